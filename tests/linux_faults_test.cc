// The real program when its surroundings fail: the sound server dies, the
// model is missing or broken, the host repeats itself, or sends hostile tags.
// Every road ends in "end" and exit status 0, and nothing on standard error.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/event_order.h"
#include "tests/support/hosted_process.h"
#include "tests/support/sound_server.h"
#include "tests/support/wav.h"

namespace {

namespace fs = std::filesystem;
using Events = std::vector<nlohmann::json>;

// Whether `done` holds within `limit`. For what no event of the program
// tells of: looked at every 10 ms until then.
bool becomesTrue(const std::function<bool()>& done,
                 std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::size_t count(const Events& events, const std::string& ev) {
  return std::count_if(events.begin(), events.end(),
                       [&](const auto& e) { return e.value("ev", "") == ev; });
}

TEST(LinuxFaults, TheSoundServerDyingMidDictationEndsItKeepingWhatWasHeard) {
  const auto recordings = librivoxRecordings();
  SoundServer server;
  ASSERT_TRUE(server.running());
  HostedProcess process(DICTATION_BINARY, {server.environment()});
  process.send(R"({"cmd":"start","lang":"en-US"})");
  Events events = process.readEventsThrough("start");
  const pid_t player = server.playInBackground(recordings[0].path);
  const Events heard = process.readEventsThrough("result");
  events.insert(events.end(), heard.begin(), heard.end());
  server.crash();
  SoundServer::stop(player);
  // No command: the loss alone ends the dictation.
  const Events rest = process.readEventsThrough("end");
  events.insert(events.end(), rest.begin(), rest.end());
  EXPECT_EQ(eventOrderViolations(events), std::vector<std::string>{});
  ASSERT_GE(events.size(), 3U);
  const auto& error = events[events.size() - 2];
  EXPECT_EQ(error.value("error", ""), "audio-capture") << nlohmann::json(events).dump();
  EXPECT_EQ(error.value("message", "").rfind("audio input lost: ", 0), 0U) << error.dump();
  const auto& settled = events[events.size() - 3];
  EXPECT_EQ(settled.value("isFinal", false), true) << settled.dump();
  EXPECT_EQ(process.waitExit(), 0);
  EXPECT_EQ(process.errorText(), "");
}

// However the sound server hangs, what the host asks meanwhile is answered at
// once: an abort, the end of input or a signal ends the dictation without an
// error, while the start still waits for the server. Left alone, the start
// fails once the server has had its time.
TEST(LinuxFaults, AHungSoundServerNeverHoldsTheHostsCommands) {
  enum class Hang { silentSocket, frozenServer };
  enum class Ending { abort, endOfInput, signal, none };
  for (const auto hang : {Hang::silentSocket, Hang::frozenServer}) {
    for (const auto ending : {Ending::abort, Ending::endOfInput, Ending::signal, Ending::none}) {
      SCOPED_TRACE(std::string(hang == Hang::silentSocket ? "silent socket, " : "frozen server, ") +
                   std::to_string(static_cast<int>(ending)));
      std::optional<SoundServer> server;
      std::optional<SilentSoundServer> silent;
      if (hang == Hang::frozenServer) {
        server.emplace();
        server->freeze();
      } else {
        silent.emplace();
      }
      const std::string socket = server ? server->socketPath() : silent->socketPath();
      const int connectedBefore = connectionsTo(socket);
      HostedProcess process(DICTATION_BINARY,
                            {server ? server->environment() : silent->environment()});
      EXPECT_EQ(process.readEvent(), (nlohmann::json{{"ev", "ready"}}));
      process.send(R"({"cmd":"start","lang":"en-US"})");
      // The start waits now: the program has connected to the server, which
      // never answers.
      ASSERT_TRUE(becomesTrue([&] { return connectionsTo(socket) > connectedBefore; }))
          << "the start never reached the sound server";
      const auto asked = std::chrono::steady_clock::now();
      if (ending == Ending::abort) process.send(R"({"cmd":"abort"})");
      if (ending == Ending::endOfInput) process.closeInput();
      if (ending == Ending::signal) ::kill(process.processId(), SIGTERM);
      const Events rest = process.readEventsThrough("end");
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
      if (ending == Ending::none) {
        ASSERT_EQ(rest.size(), 2U) << nlohmann::json(rest).dump();
        EXPECT_EQ(rest[0].value("error", ""), "audio-capture");
        EXPECT_EQ(rest[0].value("message", "").rfind("no audio input device (", 0), 0U)
            << rest[0].dump();
      } else {
        EXPECT_EQ(rest, (Events{nlohmann::json{{"ev", "end"}}}));
        // The promise is 50 ms; the margin is for a loaded machine. A start
        // that held the queue took the sound server's deadline.
        EXPECT_LT(seconds, 1.0);
      }
      EXPECT_EQ(process.waitExit(), 0);
      EXPECT_EQ(process.errorText(), "");
    }
  }
}

TEST(LinuxFaults, StartRepeatedDuringThePermissionWaitAndWhileRunningStartsOnce) {
  SoundServer server;
  HostedProcess process(DICTATION_BINARY, {server.environment()});
  process.send(R"({"cmd":"start","lang":"en-US"})");
  process.send(R"({"cmd":"start","lang":"en-GB"})");
  Events events = process.readEventsThrough("start");
  process.send(R"({"cmd":"start","lang":"en-US"})");
  process.send(R"({"cmd":"abort"})");
  const Events rest = process.readEventsThrough("end");
  events.insert(events.end(), rest.begin(), rest.end());
  EXPECT_EQ(count(events, "start"), 1U) << nlohmann::json(events).dump();
  EXPECT_EQ(count(events, "error"), 0U);
  EXPECT_EQ(process.waitExit(), 0);
}

// Runs the program with `models` mounted over the system's model folder, in a
// mount namespace of its own, so the machine's models stay untouched.
std::vector<std::string> withModels(const std::string& models) {
  return {"/usr/bin/unshare",
          "--mount",
          "--propagation",
          "private",
          "--",
          "/bin/sh",
          "-c",
          "mount --bind \"$0\" /usr/share/pocketsphinx/model && exec \"$1\"",
          models,
          DICTATION_BINARY};
}

class ModelFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a model folder needs root";
    char name[] = "/tmp/dictation-models-XXXXXX";
    root = ::mkdtemp(name);
  }
  void TearDown() override {
    if (!root.empty()) fs::remove_all(root);
  }
  fs::path root;
};

TEST_F(ModelFolder, NoModelInstalledIsLanguageNotSupported) {
  HostedProcess process(withModels(root), {});
  process.send(R"({"cmd":"start","lang":"en-US"})");
  const Events events = process.readEventsThrough("end");
  ASSERT_EQ(events.size(), 3U) << process.errorText();
  EXPECT_EQ(events[1], (nlohmann::json{{"ev", "error"},
                                       {"error", "language-not-supported"},
                                       {"message", "no recogniser for en-US"}}));
  EXPECT_EQ(process.waitExit(), 0);
  EXPECT_EQ(process.errorText(), "");
}

// A model whose files are whole but that the library cannot load fails after
// "start": capture runs while a model loads, so no first word is lost.
TEST_F(ModelFolder, AModelThatFailsToLoadEndsWithAnErrorAfterStart) {
  // No word of the dictionary is in the language model.
  fs::copy("/usr/share/pocketsphinx/model/en-us", root / "en-us", fs::copy_options::recursive);
  std::ofstream(root / "en-us" / "cmudict-en-us.dict", std::ios::trunc) << "xyzzy X Y Z\n";
  SoundServer server;
  HostedProcess process(withModels(root), {server.environment()});
  process.send(R"({"cmd":"start","lang":"en-US"})");
  const Events events = process.readEventsThrough("end");
  ASSERT_EQ(events.size(), 4U) << nlohmann::json(events).dump();
  EXPECT_EQ(events[1].value("ev", ""), "start");
  EXPECT_EQ(events[2],
            (nlohmann::json{{"ev", "error"},
                            {"error", "network"},
                            {"message", "the speech model for en-US could not be loaded"}}));
  EXPECT_EQ(process.waitExit(), 0);
  EXPECT_EQ(process.errorText(), "");
}

// Damage that the library itself does not survive, or waits on forever: the
// model is not offered, and the dictation ends as a failed start does.
// Damage inside a file's length that the library reads without noticing,
// and crashes on: the dictation ends with an error as a failed load does.
TEST_F(ModelFolder, DamageThatCrashesTheLibraryEndsWithAnErrorNotACrash) {
  const auto overwrite = [](const fs::path& file, std::size_t at, const std::string& bytes) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(at));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  struct Row {
    const char* name;
    std::function<void(const fs::path& model)> damage;
  };
  const Row rows[] = {
      {"the language model's order 9, past what the library's reader holds (refused)",
       [&](const fs::path& model) { overwrite(model / "en-us.lm.bin", 19, "\x09"); }},
      {"the language model's order 2 (the load fails)",
       [&](const fs::path& model) { overwrite(model / "en-us.lm.bin", 19, "\x02"); }},
      {"the acoustic model's definition overwritten inside its tables (a crash, contained)",
       [&](const fs::path& model) {
         overwrite(model / "en-us" / "mdef", 1500000, std::string(2000, '\xff'));
       }},
  };
  SoundServer server;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path model = root / "en-us";
    fs::remove_all(model);
    fs::copy("/usr/share/pocketsphinx/model/en-us", model, fs::copy_options::recursive);
    row.damage(model);
    // The library asks for absurd sizes on some damage and copes when it
    // gets nothing, as the system's allocator gives it: so must the
    // sanitizers'.
    const auto withNullAllocations = [](const char* variable) {
      const char* given = std::getenv(variable);
      return std::string(variable) + "=" + (given != nullptr ? given : "") +
             " allocator_may_return_null=1";
    };
    HostedProcess process(withModels(root),
                          {server.environment(), withNullAllocations("ASAN_OPTIONS"),
                           withNullAllocations("TSAN_OPTIONS")});
    process.send(R"({"cmd":"start","lang":"en-US"})");
    const Events events = process.readEventsThrough("end", std::chrono::seconds(60));
    ASSERT_GE(events.size(), 3U) << nlohmann::json(events).dump();
    EXPECT_EQ(events[events.size() - 2].value("ev", ""), "error") << nlohmann::json(events).dump();
    EXPECT_EQ(events.back().value("ev", ""), "end");
    EXPECT_EQ(process.waitExit(), 0);
    // Nothing of the library's; the sanitizer's own warning of the refused
    // allocation (its lines begin "==") is not the program's.
    std::istringstream errors(process.errorText());
    for (std::string line; std::getline(errors, line);) {
      EXPECT_EQ(line.rfind("==", 0), 0U) << line;
    }
  }
}

TEST_F(ModelFolder, ADamagedModelIsRefusedBeforeTheLibraryReadsIt) {
  const fs::path installed = "/usr/share/pocketsphinx/model/en-us";
  const auto cutInHalf = [](const fs::path& file) {
    fs::resize_file(file, fs::file_size(file) / 2);
  };
  struct Row {
    const char* name;
    std::function<void(const fs::path& model)> damage;
  };
  const Row rows[] = {
      {"the acoustic model's definition cut in half",
       [&](const fs::path& model) { cutInHalf(model / "en-us" / "mdef"); }},
      {"the senone dump cut in half",
       [&](const fs::path& model) { cutInHalf(model / "en-us" / "sendump"); }},
      {"the language model cut short",
       [&](const fs::path& model) { cutInHalf(model / "en-us.lm.bin"); }},
      {"the definition a pipe that no one writes",
       [](const fs::path& model) {
         fs::remove(model / "en-us" / "mdef");
         ASSERT_EQ(::mkfifo((model / "en-us" / "mdef").c_str(), 0600), 0);
       }},
  };
  SoundServer server;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path model = root / "en-us";
    fs::remove_all(model);
    fs::copy(installed, model, fs::copy_options::recursive);
    row.damage(model);
    HostedProcess process(withModels(root), {server.environment()});
    process.send(R"({"cmd":"start","lang":"en-US"})");
    const Events events = process.readEventsThrough("end", std::chrono::seconds(60));
    ASSERT_EQ(events.size(), 3U) << nlohmann::json(events).dump() << process.errorText();
    EXPECT_EQ(events[1].value("error", ""), "language-not-supported") << events[1].dump();
    const std::string message = events[1].value("message", "");
    EXPECT_EQ(message.rfind("no recogniser for en-US (", 0), 0U) << message;
    EXPECT_NE(message.find("(reinstall pocketsphinx-en-us, its package on Debian)"),
              std::string::npos)
        << message;
    EXPECT_EQ(process.waitExit(), 0);
    EXPECT_EQ(process.errorText(), "");
  }
}

TEST(LinuxSecurity, HostileTagsFallBackAndOpenNothingOutsideTheModels) {
  SoundServer server;
  const std::vector<std::string> tags = {
      "../..",
      "/etc/passwd",
      "en-US/../../x",
      "../../../../etc/passwd",
      "en-us/../en-us",
      std::string(100000, 'e'),
      "en\\u0000US",
      "en-US\\n\\t",
      "\\u00ff\\u0301\\ud83c\\udf99",
      "en-US; rm -rf /",
      "$(reboot)",
      "%s%s%n",
  };
  for (const auto& tag : tags) {
    SCOPED_TRACE(tag.substr(0, 40));
    const std::string log = "/tmp/dictation-strace-" + std::to_string(::getpid());
    HostedProcess process(
        {"/usr/bin/strace", "-f", "-qq", "-e", "trace=%file", "-o", log, DICTATION_BINARY},
        {server.environment()});
    process.send(R"({"cmd":"start","lang":")" + tag + "\"}");
    const Events events = process.readEventsThrough("start");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(),
              (nlohmann::json{{"ev", "start"}, {"lang", "en-US"}, {"onDevice", true}}));
    process.send(R"({"cmd":"abort"})");
    EXPECT_EQ(process.waitExit(), 0);

    std::ifstream trace(log);
    bool sawModel = false;  // the trace works: the model's own files are in it
    for (std::string line; std::getline(trace, line);) {
      sawModel |= line.find("/usr/share/pocketsphinx/model/en-us/") != std::string::npos;
      EXPECT_EQ(line.find("passwd"), std::string::npos) << line;
      EXPECT_EQ(line.find("/../"), std::string::npos) << line;
    }
    EXPECT_TRUE(sawModel);
    ::unlink(log.c_str());
  }
}

}  // namespace
