#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/main_queue_linux.h"

namespace {

TEST(LinuxMainQueue, ADueDelayedJobRunsBeforeAJobPostedAfterItsDeadline) {
  LinuxMainQueue queue;
  std::vector<std::string> ran;
  queue.post([&] { ran.push_back("posted before the deadline"); });
  queue.postAfter(0.01, [&] { ran.push_back("delayed"); });
  const auto due = queue.now() + std::chrono::milliseconds(10);  // or before
  // The queue is busy past the deadline, and a command arrives meanwhile.
  // The real queue keeps the real clock, which only waiting moves on.
  std::this_thread::sleep_until(due + std::chrono::milliseconds(1));
  queue.post([&] { ran.push_back("posted after the deadline"); });
  queue.runOneTurn();
  EXPECT_EQ(ran, (std::vector<std::string>{"posted before the deadline", "delayed",
                                           "posted after the deadline"}));
}

}  // namespace
