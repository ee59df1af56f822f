#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/job_schedule.h"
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

TEST(VirtualQueue, ADueDelayedJobRunsBetweenTheJobsPostedBeforeAndAfterItsDeadline) {
  VirtualQueue queue;
  std::vector<std::string> ran;
  queue.postAfter(0.5, [&] { ran.push_back("due at 0.5"); });
  queue.post([&] { ran.push_back("posted at 0"); });
  queue.postAfter(0, [&] { ran.push_back("due at 0"); });
  queue.post([&] {
    ran.push_back("posted at 0, later");
    queue.post([&] { ran.push_back("posted by a job"); });
  });
  queue.runReady();
  EXPECT_EQ(ran, (std::vector<std::string>{"posted at 0", "due at 0", "posted at 0, later",
                                           "posted by a job"}));
  ran.clear();
  // The queue only gets to run again well after 0.5 s: what was posted at
  // 0.7 still comes after the job that fell due at 0.5.
  JobSchedule schedule;
  const auto origin = queue.now();
  schedule.postAt(origin + queueDuration(0.5), [&] { ran.push_back("due at 0.5"); });
  schedule.post(origin + queueDuration(0.7), [&] { ran.push_back("posted at 0.7"); });
  for (auto& job : schedule.takeTurn(origin + queueDuration(0.9))) job();
  EXPECT_EQ(ran, (std::vector<std::string>{"due at 0.5", "posted at 0.7"}));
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
