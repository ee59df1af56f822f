#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

TEST(Process, AMissingSpeechModuleSaysWhatFailed) {
  // The program alone, away from the module it loads from its own folder.
  char folder[] = "/tmp/dictation-alone-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::filesystem::path alone = std::filesystem::path(folder) / "dictation";
  std::filesystem::copy_file(DICTATION_BINARY, alone);
  {
    HostedProcess process(alone.string());
    process.send(R"({"cmd":"start","lang":"en-US"})");
    const auto events = process.readEventsThrough("end");
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[1].value("error", ""), "language-not-supported");
    const std::string message = events[1].value("message", "");
    EXPECT_EQ(message.rfind("no recogniser for en-US (the speech module could not be loaded: ", 0),
              0U)
        << message;
    EXPECT_NE(message.find("libdictation_linux_services.so"), std::string::npos) << message;
    EXPECT_EQ(process.waitExit(), 0);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
