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
  // The queue is busy past the deadline, and a command arrives meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  queue.post([&] { ran.push_back("posted after the deadline"); });
  queue.runOneTurn();
  EXPECT_EQ(ran, (std::vector<std::string>{"posted before the deadline", "delayed",
                                           "posted after the deadline"}));
}

}  // namespace
