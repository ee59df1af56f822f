#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/virtual_queue.h"

namespace {

TEST(VirtualQueue, DueJobsRunByDeadlineThenByOrderOfScheduling) {
  VirtualQueue queue;
  std::vector<std::string> ran;
  queue.postAfter(0.5, [&] { ran.push_back("b at 0.5"); });
  queue.postAfter(0.2, [&] { ran.push_back("a at 0.2"); });
  queue.postAfter(0.5, [&] { ran.push_back("c at 0.5"); });
  queue.post([&] { ran.push_back("now"); });
  queue.advance(0.49);
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "a at 0.2"}));
  queue.advance(0.01);
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "a at 0.2", "b at 0.5", "c at 0.5"}));
}

TEST(VirtualQueue, ADelayedJobJoinsBehindTheJobsAlreadyWaiting) {
  VirtualQueue queue;
  std::vector<std::string> ran;
  queue.post([&] { ran.push_back("first"); });
  queue.postAfter(0, [&] { ran.push_back("delayed"); });
  queue.post([&] {
    ran.push_back("second");
    queue.post([&] { ran.push_back("posted by second"); });
  });
  queue.runReady();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "delayed", "posted by second"}));
}

TEST(VirtualQueue, TimerTicksOnItsGridUntilCancelled) {
  VirtualQueue queue;
  std::vector<double> ticks;
  const auto origin = queue.now();
  auto timer =
      queue.startTimer(0.2, 0.2, [&] { ticks.push_back(secondsBetween(origin, queue.now())); });
  queue.advance(0.19);
  EXPECT_TRUE(ticks.empty());
  queue.advance(0.81);
  ASSERT_EQ(ticks.size(), 5U);
  for (size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], 0.2 * double(i + 1), 1e-9);
  timer->cancel();
  queue.advance(1.0);
  EXPECT_EQ(ticks.size(), 5U);
}

TEST(VirtualQueue, NothingRunsAfterTheExit) {
  VirtualQueue queue;
  int ran = 0;
  queue.post([&] { queue.exitProcess(0); });
  queue.post([&] { ++ran; });
  queue.postAfter(1, [&] { ++ran; });
  queue.advance(2);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(queue.exitStatus, 0);
}

}  // namespace
