/*
 * Drives a dictation on faked platform services through its ways of ending, checking which events
 * it writes and when the process exits. Tests move the fake queue's time by hand, so both sides of
 * a deadline can be checked. A stop while running waits half a second to settle the pending text,
 * whereas an abort, or a stop before capture runs, ends at once; exit status 0 follows 0.05 s
 * after the end. Reading the events also drains them, so a later check sees only what came since.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/dictation_fixture.h"

namespace {

using Shutdown = DictationTest;

TEST_F(Shutdown, StopBeforeStartEndsAtOnceAndExitsAfterFiftyMilliseconds) {
  dictation->stop();
  EXPECT_EQ(events(), Events{endEvent});
  advance(0.049);
  EXPECT_FALSE(fakes.queue->exitStatus);
  // The two steps add up to exactly 0.05 s: no exit yet at 0.049 s, and status 0 at the deadline
  // itself.
  advance(0.001);
  EXPECT_EQ(fakes.queue->exitStatus, 0);
}

TEST_F(Shutdown, StopSettlesPendingTextHalfASecondLater) {
  startRunning();
  hear("hello there");
  // Drops the start and partial events, so the checks below see only what the stop causes.
  events();
  dictation->stop();
  EXPECT_TRUE(fakes.engine->input.released()) << "the microphone is held past the stop";
  advance(0.49);
  EXPECT_TRUE(events().empty());
  advance(0.01);
  EXPECT_EQ(events(), (Events{final(0, "hello there"), endEvent}));
  EXPECT_TRUE(currentTask().cancelled);
  advance(0.05);
  EXPECT_EQ(fakes.queue->exitStatus, 0);
}

TEST_F(Shutdown, StopWithNothingToSettleOnlyEnds) {
  startRunning();
  events();
  dictation->stop();
  // No text is pending, so the full wait yields the end alone and no empty final for the open
  // segment.
  advance(0.5);
  EXPECT_EQ(events(), Events{endEvent});
}

TEST_F(Shutdown, LateResultsDuringTheStopAreStillReported) {
  startRunning();
  hear("hello");
  dictation->stop();
  // The new result comes 0.3 s into the wait and the remaining 0.2 s completes it: a late result
  // replaces the text to be settled without starting the half second anew.
  advance(0.3);
  hear("hello world");
  advance(0.2);
  EXPECT_EQ(events(), (Events{startEvent("en-US", false), partial(0, "hello"),
                              partial(0, "hello world"), final(0, "hello world"), endEvent}));
}

TEST_F(Shutdown, ASecondStopOrAnAbortEndsAtOnceWithoutSettling) {
  for (const bool secondStop : {true, false}) {
    SCOPED_TRACE(secondStop ? "second stop" : "abort");
    // Hides the fixture's platform. Each pass needs a dictation of its own, since one that has
    // ended does not start again.
    FakePlatform fakes;
    auto dictation = Dictation::make(fakes.platform(), fakes.events);
    startWithPermissions(*dictation, fakes);
    fakes.speech->recognizers.back()->tasks.back()->say("unsettled");
    fakes.queue->runReady();
    fakes.events->take();
    if (secondStop) dictation->stop();
    // In the second-stop pass this is 0.1 s into the 0.5 s wait, so an end seen now cannot come
    // from the first stop's timer.
    fakes.queue->advance(0.1);
    secondStop ? dictation->stop() : dictation->abort();
    // No final for the unsettled text comes before the end: ending at once gives it up.
    EXPECT_EQ(fakes.events->take(), Events{endEvent});
    fakes.queue->advance(0.05);
    EXPECT_EQ(fakes.queue->exitStatus, 0);
  }
}

TEST_F(Shutdown, OnlyTheFirstFinishWritesEnd) {
  dictation->finish();
  // Lies inside the 0.05 s between end and exit, so the second finish meets a dictation that has
  // ended while its queue still runs.
  advance(0.03);
  dictation->finish();
  advance(0.5);
  EXPECT_EQ(events(), Events{endEvent});
  EXPECT_EQ(fakes.queue->exitStatus, 0);
}

TEST_F(Shutdown, ASegmentSettledByItsFinalResultIsNotSettledAgainByTheStop) {
  startRunning();
  hear("once");
  // The final result settles segment 0 by itself and leaves the stop nothing pending; a second
  // final would show in the list below.
  hear("once", /*isFinal=*/true);
  dictation->stop();
  advance(0.5);
  EXPECT_EQ(events(),
            (Events{startEvent("en-US", false), partial(0, "once"), final(0, "once"), endEvent}));
}

TEST_F(Shutdown, NothingFollowsTheFirstEnd) {
  enum class Until { permissionWait, running };
  // The loop below brings a dictation to the state in until, then after does the rest. Nothing is
  // drained in between, so expected lists the events from the very start.
  struct Row {
    const char* name;
    Until until;
    std::function<void(Dictation&, FakePlatform&)> after;  // what comes after the end
    Events expected;
  };
  const auto answerBoth = [](Dictation&, FakePlatform& f) {
    f.speech->answerAuthorization();
    f.queue->runReady();
    // A request here would itself be the failure. Answering only one that exists lets the count
    // check in the loop report it.
    if (!f.microphone->requests.empty()) f.microphone->answer(true);
    f.queue->runReady();
  };
  // On a running dictation the stop begins the wait and the abort behind it ends without settling,
  // so the text stays a partial. The remaining commands then meet an ended dictation.
  const auto everyCommand = [](Dictation& d, FakePlatform& f) {
    d.stop();
    d.abort();
    d.endOfInput();
    d.start("en-US");
    f.queue->advance(0.01);
  };
  const Event started = startEvent("en-US", false);
  const Row rows[] = {
      {"permission answers after a stop during the wait",
       Until::permissionWait,
       answerBoth,
       {endEvent}},
      {"every command after the end", Until::permissionWait, everyCommand, {endEvent}},
      {"every command after the end of a running dictation",
       Until::running,
       everyCommand,
       {started, partial(0, "text"), endEvent}},
      {"the stop's settle after an abort in its last moment",
       Until::running,
       [](Dictation& d, FakePlatform& f) {
         d.stop();
         // The abort comes at 0.46 s and the clock then reaches 0.50 s, when the stop's settle
         // would fall due. The exit is due at 0.51 s, so that moment passes before it.
         f.queue->advance(0.46);
         d.abort();
         f.queue->advance(0.04);
       },
       {started, partial(0, "text"), endEvent}},
      {"the stop's settle after a fatal recognition error",
       Until::running,
       [](Dictation& d, FakePlatform& f) {
         d.stop();
         f.queue->advance(0.3);
         // Three failures lead to a single error event. The newest task is looked up on each pass,
         // so a failure reaches whichever task is current by then.
         for (int error = 0; error < 3; ++error) {
           f.speech->recognizers.back()->tasks.back()->fail("gone");
           f.queue->runReady();
         }
         f.queue->advance(0.04);
       },
       {started, partial(0, "text"), final(0, "text"), errorEvent("network", "gone"), endEvent}},
      {"results, errors, ticks and a lost capture after an abort",
       Until::running,
       [](Dictation& d, FakePlatform& f) {
         d.abort();
         f.speech->recognizers.back()->tasks.back()->say("late", true);
         f.speech->recognizers.back()->tasks.back()->fail();
         f.engine->loseCapture("the input device was removed");
         f.queue->advance(0.04);
       },
       {started, partial(0, "text"), endEvent}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakePlatform fakes;
    auto dictation = Dictation::make(fakes.platform(), fakes.events);
    if (row.until == Until::running) {
      startWithPermissions(*dictation, fakes);
      fakes.speech->recognizers.back()->tasks.back()->say("text");
      fakes.queue->runReady();
    } else {
      dictation->start("en-US");
      // Speech recognition is still unanswered, so this writes the end before the row's own steps
      // run.
      dictation->stop();
    }
    // Counted before the row's steps, because a running dictation has been through the microphone
    // request and a waiting one has not; only a further request fails.
    const std::size_t asked = fakes.microphone->requests.size();
    row.after(*dictation, fakes);
    EXPECT_EQ(fakes.events->take(), row.expected);
    EXPECT_EQ(fakes.microphone->requests.size(), asked)
        << "the user was asked for the microphone after the end";
    EXPECT_EQ(fakes.speech->authorizationRequests.size(), 1U)
        << "the user was asked for speech recognition after the end";
    EXPECT_EQ(fakes.engine->input.opened, row.until == Until::running)
        << "the input was opened after the end";
    EXPECT_FALSE(fakes.engine->input.capturing) << "the microphone runs after the end";
    fakes.queue->advance(0.05);
    EXPECT_EQ(fakes.queue->exitStatus, 0);
  }
}

TEST_F(Shutdown, TheEndOfInputLetsAStopSettleAndOtherwiseAborts) {
  for (const bool stopFirst : {true, false}) {
    SCOPED_TRACE(stopFirst ? "stop, then the end of input" : "the end of input alone");
    FakePlatform fakes;
    auto dictation = Dictation::make(fakes.platform(), fakes.events);
    startWithPermissions(*dictation, fakes);
    fakes.speech->recognizers.back()->tasks.back()->say("last words");
    fakes.queue->runReady();
    fakes.events->take();
    if (stopFirst) dictation->stop();
    dictation->endOfInput();
    // After a stop, the end of input neither adds an event nor cuts the wait short. Alone, it ends
    // at once and gives up the last words.
    EXPECT_EQ(fakes.events->take(), stopFirst ? Events{} : Events{endEvent});
    fakes.queue->advance(0.5);
    EXPECT_EQ(fakes.events->take(),
              stopFirst ? (Events{final(0, "last words"), endEvent}) : Events{});
    fakes.queue->advance(0.05);
    EXPECT_EQ(fakes.queue->exitStatus, 0);
  }
}

TEST_F(Shutdown, LostCaptureSettlesWhatWasHeardThenReportsIt) {
  for (const bool stopping : {false, true}) {
    SCOPED_TRACE(stopping ? "during a stop" : "while running");
    FakePlatform fakes;
    auto dictation = Dictation::make(fakes.platform(), fakes.events);
    startWithPermissions(*dictation, fakes);
    fakes.speech->recognizers.back()->tasks.back()->say("heard so far");
    fakes.queue->runReady();
    fakes.events->take();
    if (stopping) dictation->stop();
    fakes.engine->loseCapture("the input device was removed");
    EXPECT_TRUE(fakes.events->take().empty()) << "the engine's thread wrote an event";
    fakes.queue->runReady();
    EXPECT_EQ(fakes.events->take(),
              (Events{final(0, "heard so far"),
                      errorEvent("audio-capture", "audio input lost: the input device was removed"),
                      endEvent}));
    EXPECT_TRUE(fakes.engine->input.released());
    // Goes past the exit delay and, in the stopping pass, the stop's own settle time, which must
    // not write a second final or end.
    fakes.queue->advance(0.5);
    EXPECT_TRUE(fakes.events->take().empty());
    EXPECT_EQ(fakes.queue->exitStatus, 0);
  }
}

// A dictation that ends while the user is being asked never reaches for the
// microphone, whatever the user answers afterwards.
TEST_F(Shutdown, FinishBeforeCaptureLeavesTheMicrophoneAlone) {
  dictation->start("en-US");
  dictation->finish();
  // In a live dictation this answer leads on to the microphone request; the finish has to break
  // that chain.
  fakes.speech->answerAuthorization();
  fakes.queue->runReady();
  EXPECT_TRUE(fakes.microphone->requests.empty()) << "the user was asked for the microphone";
  EXPECT_FALSE(fakes.engine->input.opened);
  EXPECT_EQ(events(), Events{endEvent});
}

}  // namespace
