#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/hosted_process.h"
#include "tests/support/sound_server.h"
#include "tests/support/wav.h"

namespace {

using Lines = std::vector<std::string>;
const std::string ready = R"({"ev":"ready"})";
const std::string end = R"({"ev":"end"})";

TEST(Process, EmptyInputGivesReadyThenEndAndStatusZero) {
  HostedProcess process(DICTATION_BINARY);
  process.closeInput();
  EXPECT_EQ(process.readAll(), (Lines{ready, end}));
  EXPECT_EQ(process.waitExit(), 0);
  EXPECT_EQ(process.errorText(), "");
}

TEST(Process, VersionIsTheOneArgumentAndOthersAreIgnored) {
  FILE* const version = ::popen(DICTATION_BINARY " --version", "r");
  ASSERT_NE(version, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, version), nullptr);
  EXPECT_STREQ(line, "dictation " DICTATION_VERSION "\n");
  EXPECT_EQ(::pclose(version), 0);

  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{DICTATION_BINARY, "--verbose"},
        std::vector<std::string>{DICTATION_BINARY, "--version", "extra"}}) {
    SCOPED_TRACE(argv.back());
    HostedProcess process(argv, {});
    process.closeInput();
    EXPECT_EQ(process.readAll(), (Lines{ready, end}));
    EXPECT_EQ(process.waitExit(), 0);
  }
}

TEST(Process, ReadyComesBeforeAnyInputIsWritten) {
  HostedProcess process(DICTATION_BINARY);
  EXPECT_EQ(process.readLine(), ready);
  process.send(R"({"cmd":"abort"})");
  EXPECT_EQ(process.readLine(), end);
  EXPECT_EQ(process.waitExit(), 0);
}

TEST(Process, JunkAndUnknownCommandsPrintNothing) {
  HostedProcess process(DICTATION_BINARY);
  process.write(
      "\n   \nnot json\n[1,2]\n{\"lang\":\"en\"}\n{\"cmd\":7}\n{\"cmd\":\"STOP\"}\n"
      "{\"cmd\":\"pause\"}\n\xff\xfe\n{\"cmd\":\"stop\"}{\"cmd\":\"stop\"}\n");
  process.closeInput();
  EXPECT_EQ(process.readAll(), (Lines{ready, end}));
  EXPECT_EQ(process.waitExit(), 0);
}

TEST(Process, StopAndAbortEndTheProcessWhileInputStaysOpen) {
  for (const std::string command : {R"({"cmd":"stop"})", R"({"cmd":"abort"})"}) {
    SCOPED_TRACE(command);
    HostedProcess process(DICTATION_BINARY);
    process.send(command);
    EXPECT_EQ(process.readLine(), ready);
    EXPECT_EQ(process.readLine(), end);
    EXPECT_EQ(process.waitExit(), 0);
  }
}

TEST(Process, ALastLineWithoutLineFeedIsDispatchedBeforeTheEndOfInput) {
  HostedProcess process(DICTATION_BINARY);
  process.write(R"({"cmd":"stop"})");
  process.closeInput();
  // The stop ends the dictation; the end of input behind it finds it over.
  EXPECT_EQ(process.readAll(), (Lines{ready, end}));
  EXPECT_EQ(process.waitExit(), 0);
}

TEST(Process, AClosedStandardOutputStillExitsZero) {
  HostedProcess process(DICTATION_BINARY);
  process.closeOutput();
  process.send(R"({"cmd":"stop"})");
  process.closeInput();
  EXPECT_EQ(process.waitExit(), 0);
  EXPECT_EQ(process.errorText(), "");
}

// A host that closes its end of the program's output has gone, or has no use
// for the events: the program stops capture and exits, though its input
// stays open.
TEST(Process, AHostThatStopsReadingEndsTheDictation) {
  SoundServer server;
  ASSERT_TRUE(server.running());
  enum class When { beforeStart, inSilence, whileResultsAreWritten };
  for (const auto when : {When::beforeStart, When::inSilence, When::whileResultsAreWritten}) {
    SCOPED_TRACE(static_cast<int>(when));
    HostedProcess process(DICTATION_BINARY, {server.environment()});
    EXPECT_EQ(process.readLine(), ready);
    pid_t player = -1;
    if (when != When::beforeStart) {
      process.send(R"({"cmd":"start","lang":"en-US"})");
      process.readEventsThrough("start");
    }
    if (when == When::whileResultsAreWritten) {
      player = server.playInBackground(librivoxRecordings()[0].path);
      process.readEventsThrough("result");
    }
    process.closeOutput();
    EXPECT_EQ(process.waitExit(), 0);
    EXPECT_EQ(process.errorText(), "");
    SoundServer::stop(player);
  }
}

// A host's signal in the process's first moments must not end it before it
// can answer: the signals are blocked before any library is set up.
TEST(Process, TerminationSignalsAreBlockedBeforeAnyLibraryIsSetUp) {
  const std::string report = "/tmp/dictation-probe-" + std::to_string(::getpid());
  ::unlink(report.c_str());
  HostedProcess process(DICTATION_BINARY,
                        {"LD_PRELOAD=" SIGNAL_PROBE, "DICTATION_SIGNAL_PROBE=" + report,
                         // AddressSanitizer wants its runtime first.
                         "ASAN_OPTIONS=verify_asan_link_order=0"});
  process.closeInput();
  EXPECT_EQ(process.waitExit(), 0);
  std::ifstream probe(report);
  std::string found;
  probe >> found;
  EXPECT_EQ(found, "blocked");
  ::unlink(report.c_str());
}

// The speech module opens slowly (a file system that hangs): only the start
// waits for it, never "ready", the host's other commands or the signals.
TEST(Process, ASlowSpeechModuleHoldsOnlyTheStart) {
  enum class Ending { abort, endOfInput, signal };
  for (const auto ending : {Ending::abort, Ending::endOfInput, Ending::signal}) {
    SCOPED_TRACE(static_cast<int>(ending));
    const auto launched = std::chrono::steady_clock::now();
    HostedProcess process(DICTATION_BINARY,
                          {"LD_PRELOAD=" SLOW_MODULE_OPEN, "DICTATION_SLOW_OPEN_SECONDS=20",
                           "ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_EQ(process.readLine(), ready);
    process.send(R"({"cmd":"start","lang":"en-US"})");
    const auto asked = std::chrono::steady_clock::now();
    if (ending == Ending::abort) process.send(R"({"cmd":"abort"})");
    if (ending == Ending::endOfInput) process.closeInput();
    if (ending == Ending::signal) ::kill(process.processId(), SIGTERM);
    EXPECT_EQ(process.readAll(std::chrono::seconds(10)), (Lines{end}));
    EXPECT_EQ(process.waitExit(), 0);
    const auto seconds = [](auto from) {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    };
    // The promise is 50 ms; the margin is for a loaded machine.
    EXPECT_LT(seconds(asked), 2.0);
    EXPECT_LT(seconds(launched), 5.0);
  }
}

TEST(Process, TerminationSignalsEndTheDictationLikeAbort) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    HostedProcess process(DICTATION_BINARY);
    EXPECT_EQ(process.readLine(), ready);
    ::kill(process.processId(), signal);
    EXPECT_EQ(process.readAll(), (Lines{end}));
    EXPECT_EQ(process.waitExit(), 0);
    EXPECT_EQ(process.errorText(), "");
  }
}

TEST(Process, AMissingOrDamagedSpeechModuleSaysWhatFailed) {
  namespace fs = std::filesystem;
  const fs::path module =
      fs::path(DICTATION_BINARY).parent_path() / "libdictation_linux_services.so";
  struct Row {
    const char* name;
    std::optional<std::uintmax_t> moduleBytes;  // nothing: no module
    std::string reason;
  };
  const Row rows[] = {
      {"missing", std::nullopt, "the speech module could not be loaded: "},
      {"cut short", fs::file_size(module) / 2,
       "the speech module libdictation_linux_services.so is damaged: "},
      {"cut to its first bytes", 100,
       "the speech module libdictation_linux_services.so is damaged: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The program away from the module it loads from its own folder, or
    // beside a copy of it cut short.
    char folder[] = "/tmp/dictation-alone-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const fs::path alone = fs::path(folder) / "dictation";
    fs::copy_file(DICTATION_BINARY, alone);
    if (row.moduleBytes) {
      fs::copy_file(module, fs::path(folder) / module.filename());
      fs::resize_file(fs::path(folder) / module.filename(), *row.moduleBytes);
    }
    {
      HostedProcess process(alone.string());
      process.send(R"({"cmd":"start","lang":"en-US"})");
      const auto events = process.readEventsThrough("end");
      ASSERT_EQ(events.size(), 3U);
      EXPECT_EQ(events[1].value("error", ""), "language-not-supported");
      const std::string message = events[1].value("message", "");
      EXPECT_EQ(message.rfind("no recogniser for en-US (" + row.reason, 0), 0U) << message;
      EXPECT_NE(message.find("libdictation_linux_services.so"), std::string::npos) << message;
      EXPECT_NE(message.find("(reinstall the dictation program with its modules)"),
                std::string::npos)
          << message;
      EXPECT_EQ(process.waitExit(), 0);
      EXPECT_EQ(process.errorText(), "");
    }
    fs::remove_all(folder);
  }
}

}  // namespace
