#include <gtest/gtest.h>

#include "tests/support/dictation_fixture.h"

namespace {

using Events = std::vector<std::string>;
using Shutdown = DictationTest;

TEST_F(Shutdown, StopBeforeStartEndsAtOnceAndExitsAfterFiftyMilliseconds) {
  dictation->stop();
  EXPECT_EQ(events(), Events{endEvent});
  advance(0.049);
  EXPECT_FALSE(fakes.queue->exitStatus);
  advance(0.001);
  EXPECT_EQ(fakes.queue->exitStatus, 0);
}

TEST_F(Shutdown, StopSettlesPendingTextHalfASecondLater) {
  startRunning();
  hear("hello there");
  events();
  dictation->stop();
  advance(0.49);
  EXPECT_TRUE(events().empty());
  advance(0.01);
  EXPECT_EQ(events(), (Events{final(0, "hello there"), endEvent}));
  EXPECT_TRUE(currentTask().cancelled);
  EXPECT_EQ(fakes.engine->input.tapsRemoved, 1);
  EXPECT_EQ(fakes.engine->stopped, 1);
  advance(0.05);
  EXPECT_EQ(fakes.queue->exitStatus, 0);
}

TEST_F(Shutdown, StopWithNothingToSettleOnlyEnds) {
  startRunning();
  events();
  dictation->stop();
  advance(0.5);
  EXPECT_EQ(events(), Events{endEvent});
}

TEST_F(Shutdown, LateResultsDuringTheStopAreStillReported) {
  startRunning();
  hear("hello");
  dictation->stop();
  advance(0.3);
  hear("hello world");
  advance(0.2);
  EXPECT_EQ(events(),
            (Events{R"({"ev":"start","lang":"en-US","onDevice":false})", partial(0, "hello"),
                    partial(0, "hello world"), final(0, "hello world"), endEvent}));
}

TEST_F(Shutdown, ASecondStopOrAnAbortEndsAtOnceWithoutSettling) {
  for (const bool secondStop : {true, false}) {
    SCOPED_TRACE(secondStop ? "second stop" : "abort");
    FakePlatform fakes;
    auto dictation = Dictation::make(fakes.platform());
    startWithPermissions(*dictation, fakes);
    fakes.speech->recognizers.back()->tasks.back()->say("unsettled");
    fakes.queue->runReady();
    events();
    if (secondStop) dictation->stop();
    fakes.queue->advance(0.1);
    secondStop ? dictation->stop() : dictation->abort();
    EXPECT_EQ(events(), Events{endEvent});
    fakes.queue->advance(0.05);
    EXPECT_EQ(fakes.queue->exitStatus, 0);
  }
}

TEST_F(Shutdown, TwoFinishesWithinTheExitDelayWriteTwoEndsAndExitOnce) {
  dictation->finish();
  advance(0.03);
  dictation->finish();
  advance(0.5);
  EXPECT_EQ(events(), (Events{endEvent, endEvent}));
  EXPECT_EQ(fakes.queue->exitCalls, 1);
  EXPECT_EQ(fakes.queue->exitStatus, 0);
}

TEST_F(Shutdown, SettlingTwiceWritesOnce) {
  startRunning();
  hear("once");
  events();
  dictation->settleCurrent();
  dictation->settleCurrent();
  EXPECT_EQ(events(), Events{final(0, "once")});
}

TEST_F(Shutdown, FinishBeforeCaptureLeavesTheEngineAlone) {
  dictation->start("en-US");
  dictation->finish();
  EXPECT_EQ(fakes.engine->input.tapsRemoved, 0);
  EXPECT_EQ(fakes.engine->stopped, 0);
}

}  // namespace
