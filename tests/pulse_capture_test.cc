// The PulseAudio engine on a private sound server: how capture ends when the
// server, the device or the stream goes away, and how long a silent server
// may hold a caller.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/capture/pulse_capture.h"
#include "tests/support/sound_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The tests of a silent server wait out its deadline: theirs is short.
constexpr auto shortDeadline = 1500ms;

// Points the library at `environment` ("PULSE_SERVER=...") for one test.
class PulseServerVariable {
 public:
  explicit PulseServerVariable(const std::string& environment) {
    ::setenv("PULSE_SERVER", environment.substr(environment.find('=') + 1).c_str(), 1);
  }
  ~PulseServerVariable() { ::unsetenv("PULSE_SERVER"); }
  PulseServerVariable(const PulseServerVariable&) = delete;
  PulseServerVariable& operator=(const PulseServerVariable&) = delete;
};

// The answer of an engine's format query, waited for.
InputFormat formatOf(AudioEngine& engine) {
  auto answered = std::make_shared<std::promise<InputFormat>>();
  engine.inputNode().queryFormat(inputBus,
                                 [answered](InputFormat found) { answered->set_value(found); });
  return answered->get_future().get();
}

// The answer of an engine's start, waited for.
std::optional<AudioEngineError> startOf(AudioEngine& engine) {
  auto answered = std::make_shared<std::promise<std::optional<AudioEngineError>>>();
  engine.start([answered](std::optional<AudioEngineError> failure) {
    answered->set_value(std::move(failure));
  });
  return answered->get_future().get();
}

// What an engine's loss handler and tap heard, from the library's thread.
class Capture {
 public:
  Capture() : engine(makePulseAudioEngine()) {
    engine->setCaptureLostHandler([this](AudioEngineError what) {
      const std::scoped_lock guard(mutex);
      losses.push_back(what.description);
      changed.notify_all();
    });
  }

  // Starts capture of the default source; false if it did not start.
  bool start() {
    auto& input = engine->inputNode();
    const AudioFormat format = formatOf(*engine).format;
    if (format.channelCount == 0) return false;
    input.installTap(inputBus, tapBufferFrames, format, [this](const AudioBuffer&) {
      const std::scoped_lock guard(mutex);
      ++buffers;
      changed.notify_all();
    });
    engine->prepare();
    return !startOf(*engine).has_value();
  }
  void stop() {
    engine->inputNode().removeTap(inputBus);
    engine->stop();
  }

  // Waits until `done` holds, or `limit` passes.
  template <typename Done>
  bool waitFor(Done done, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, done);
  }
  std::vector<std::string> heardLosses() {
    const std::scoped_lock guard(mutex);
    return losses;
  }

  std::unique_ptr<AudioEngine> engine;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> losses;  // guarded by mutex
  int buffers = 0;                  // guarded by mutex
};

int pactl(const SoundServer& server, const std::string& arguments) {
  return std::system(
      ("env " + server.environment() + " pactl " + arguments + " >/dev/null 2>&1").c_str());
}

// Removes the sink, and with it the source, that the server started with.
void unplugDevice(const SoundServer& server) {
  std::system(("env " + server.environment() +
               " sh -c 'pactl unload-module $(pactl list short modules |"
               " awk \"/sink_name=dictation_test/{print \\$1}\")'")
                  .c_str());
}

TEST(PulseCapture, EachWayCaptureIsLostIsHeardOnce) {
  struct Row {
    const char* name;
    void (*lose)(SoundServer&);
    const char* heard;
  };
  const Row rows[] = {
      {"server crash", [](SoundServer& server) { server.crash(); }, "the sound server went away"},
      // The only source goes: the server ends the stream.
      {"device unplugged", [](SoundServer& server) { unplugDevice(server); },
       "the input device was removed"},
      // Another source is there: the server moves the stream to it.
      {"device unplugged, stream moved",
       [](SoundServer& server) {
         pactl(server, "load-module module-null-sink sink_name=spare");
         unplugDevice(server);
       },
       "the input device was removed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SoundServer server;
    ASSERT_TRUE(server.running());
    const PulseServerVariable variable(server.environment());
    Capture capture;
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(capture.waitFor([&] { return capture.buffers > 0; }));
    row.lose(server);
    ASSERT_TRUE(capture.waitFor([&] { return !capture.losses.empty(); }));
    // Nothing tells that no second report is coming: time for one, were
    // there one.
    std::this_thread::sleep_for(300ms);
    capture.stop();
    EXPECT_EQ(capture.heardLosses(), std::vector<std::string>{row.heard});
  }
}

TEST(PulseCapture, NothingIsHeardOfALossAfterStop) {
  SoundServer server;
  ASSERT_TRUE(server.running());
  const PulseServerVariable variable(server.environment());
  Capture capture;
  ASSERT_TRUE(capture.start());
  ASSERT_TRUE(capture.waitFor([&] { return capture.buffers > 0; }));
  capture.stop();
  server.crash();
  // Nothing tells that no report is coming: time for the library to hear of
  // the crash, and for a report, were there one.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(capture.heardLosses().empty());
}

TEST(PulseCapture, ASecondStartAfterALossIsHeardOfAgain) {
  SoundServer server;
  ASSERT_TRUE(server.running());
  const PulseServerVariable variable(server.environment());
  Capture capture;
  ASSERT_TRUE(capture.start());
  pactl(server, "load-module module-null-sink sink_name=spare");
  unplugDevice(server);
  ASSERT_TRUE(capture.waitFor([&] { return capture.losses.size() == 1; }));
  capture.stop();
  ASSERT_TRUE(capture.start());
  server.crash();
  ASSERT_TRUE(capture.waitFor([&] { return capture.losses.size() == 2; }));
  capture.stop();
  EXPECT_EQ(capture.heardLosses(), (std::vector<std::string>{"the input device was removed",
                                                             "the sound server went away"}));
}

TEST(PulseCapture, AServerThatNeverAnswersReadsAsNoInputAfterTheDeadline) {
  SilentSoundServer silent;
  const PulseServerVariable variable(silent.environment());
  auto engine = makePulseAudioEngine(shortDeadline);
  const auto began = Clock::now();
  const InputFormat found = formatOf(*engine);
  EXPECT_EQ(found.format.channelCount, 0U);
  EXPECT_EQ(found.unavailableReason, "the sound server did not answer");
  engine->inputNode().installTap(inputBus, tapBufferFrames, {2, 48000}, [](const AudioBuffer&) {});
  const auto failure = startOf(*engine);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->description, "the sound server did not open the input");
  engine->stop();
  EXPECT_LT(Clock::now() - began, 10s);
}

TEST(PulseCapture, NoCallWaitsOnTheServerAndAStoppedStartNeverAnswers) {
  SilentSoundServer silent;
  const PulseServerVariable variable(silent.environment());
  // Declared before the engine, so that they outlive its threads.
  std::atomic<int> queryAnswers{0};
  std::atomic<bool> startAnswered{false};
  std::promise<void> queried;
  auto engine = makePulseAudioEngine(shortDeadline);
  const auto began = Clock::now();
  engine->inputNode().queryFormat(inputBus, [&](InputFormat) {
    if (++queryAnswers == 1) queried.set_value();
  });
  engine->inputNode().installTap(inputBus, tapBufferFrames, {1, 16000}, [](const AudioBuffer&) {});
  engine->start([&](std::optional<AudioEngineError>) { startAnswered = true; });
  engine->inputNode().removeTap(inputBus);
  engine->stop();
  // Every call came back long before the server's deadline.
  EXPECT_LT(Clock::now() - began, 1s);
  // The query answers at its deadline.
  ASSERT_EQ(queried.get_future().wait_for(shortDeadline + 10s), std::future_status::ready);
  // Nothing tells that the stopped start will never answer: past its
  // deadline too, it has not, and the query has answered once.
  std::this_thread::sleep_until(began + shortDeadline + 1s);
  EXPECT_FALSE(startAnswered);
  EXPECT_EQ(queryAnswers, 1);
}

}  // namespace
