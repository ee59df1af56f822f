// The real program on a machine that is busy, or a process that is starved
// of CPU: the recogniser falls behind the speaker, and every word captured
// must still reach the host.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/event_order.h"
#include "tests/support/hosted_process.h"
#include "tests/support/program_on_sound_server.h"
#include "tests/support/sound_server.h"
#include "tests/support/wav.h"

namespace {

using Clock = std::chrono::steady_clock;
using Events = std::vector<nlohmann::json>;
using namespace std::chrono_literals;

// Processes that only burn CPU, for as long as they live.
class CpuHogs {
 public:
  explicit CpuHogs(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t hog = ::fork();
      if (hog == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (hog > 0) hogs.push_back(hog);
    }
  }
  ~CpuHogs() {
    for (const pid_t hog : hogs) ::kill(hog, SIGKILL);
    for (const pid_t hog : hogs) ::waitpid(hog, nullptr, 0);
  }
  CpuHogs(const CpuHogs&) = delete;
  CpuHogs& operator=(const CpuHogs&) = delete;

 private:
  std::vector<pid_t> hogs;
};

// Stops `process` for 470 ms of every 500 ms while it lives, as a machine
// far too busy for it would; the process runs freely afterwards. The
// starvation is measured in real time, so this thread sleeps through it.
class Starver {
 public:
  explicit Starver(pid_t process)
      : thread([this, process] {
          while (!done) {
            ::kill(process, SIGSTOP);
            std::this_thread::sleep_for(470ms);
            ::kill(process, SIGCONT);
            std::this_thread::sleep_for(30ms);
          }
        }) {}
  ~Starver() {
    done = true;
    thread.join();
  }
  Starver(const Starver&) = delete;
  Starver& operator=(const Starver&) = delete;

 private:
  std::atomic<bool> done{false};
  std::thread thread;
};

class BusyMachine : public ProgramOnSoundServer {
 protected:
  // What an idle machine hears of `recording`, stopped right after it.
  static std::string heardWhenIdle(const Recording& recording) {
    HostedProcess process = launch();
    process.send(R"({"cmd":"start","lang":"en-US"})");
    Events events = process.readEventsThrough("start");
    server->play(recording.path);
    process.send(R"({"cmd":"stop"})");
    return finalsThroughEnd(process, std::move(events));
  }
};

// A word of 22 may come out differently when the decoder takes its audio in
// other batches; a lost stretch of speech costs many.
constexpr double allowedRecallLoss = 0.1;

TEST_F(BusyMachine, AProcessStarvedWhileTheUserSpeaksKeepsEveryWord) {
  const auto recording = librivoxRecordings()[0];  // 22 words
  const double idle = wordRecall(recording.reference, heardWhenIdle(recording));

  HostedProcess process = launch();
  process.send(R"({"cmd":"start","lang":"en-US"})");
  Events events = process.readEventsThrough("start");
  {
    const Starver starver(process.processId());
    server->play(recording.path);
    // The speaker's pause after the words, which the starved process lives
    // through in real time before the stop.
    std::this_thread::sleep_for(1s);
  }
  process.send(R"({"cmd":"stop"})");
  const std::string heard = finalsThroughEnd(process, std::move(events));
  const double starved = wordRecall(recording.reference, heard);
  RecordProperty("idleRecall", std::to_string(idle));
  RecordProperty("starvedRecall", std::to_string(starved));
  EXPECT_GE(starved, idle - allowedRecallLoss) << heard;
}

TEST_F(BusyMachine, DictationsStoppedRightAfterSpeechOnABusyMachineKeepEveryWord) {
  const auto recording = librivoxRecordings()[0];
  const double idle = wordRecall(recording.reference, heardWhenIdle(recording));

  const CpuHogs hogs(2);
  HostedProcess first = launch();
  HostedProcess second = launch();
  HostedProcess* const dictations[] = {&first, &second};
  std::vector<Events> events;
  for (auto* process : dictations) {
    process->send(R"({"cmd":"start","lang":"en-US"})");
    events.push_back(process->readEventsThrough("start"));
  }
  server->play(recording.path);
  // The user's reach for the stop after the last word, in real time: no
  // event of the program says when it has captured that word.
  std::this_thread::sleep_for(200ms);
  for (auto* process : dictations) process->send(R"({"cmd":"stop"})");
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE("dictation " + std::to_string(i));
    const std::string heard = finalsThroughEnd(*dictations[i], std::move(events[i]));
    EXPECT_GE(wordRecall(recording.reference, heard), idle - allowedRecallLoss) << heard;
  }
}

}  // namespace
