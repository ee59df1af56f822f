#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/dictation_fixture.h"

// A recogniser that falls behind the speaker (a busy machine, a paused
// process) still has audio to report on: nothing may settle or end under it.

namespace {

using RecognizerLag = DictationTest;

void report(FakeTask& task, double heard, double waiting) {
  task.reported = RecognitionProgress{heard, waiting};
}

TEST_F(RecognizerLag, TheQuietThatSettlesIsCountedInAudioTheRecognizerReportedOn) {
  struct Row {
    const char* name;
    double heardAfter;  // heard when the text last changed: 1.0
    double clock;       // seconds that pass meanwhile
    bool settles;
  };
  const Row rows[] = {
      {"stuck behind the speaker while the clock runs", 1.0, 10.0, false},
      {"1.0 s of quiet heard", 2.0, 1.4, false},
      {"1.4 s of quiet heard", 2.4, 1.4, true},
      {"catching up faster than the clock", 2.4, 0.2, true},
      {"a 40 s old segment, 0.5 s of quiet heard", 1.5, 40.0, false},
      {"a 40 s old segment, 0.6 s of quiet heard", 1.6, 40.0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakePlatform fakes;
    auto dictation = Dictation::make(fakes.platform(), fakes.events);
    startWithPermissions(*dictation, fakes);
    auto& task = *fakes.speech->recognizers.back()->tasks.back();
    report(task, 1.0, 3.0);
    task.say("words so far");
    fakes.queue->runReady();
    report(task, row.heardAfter, 1.0);
    fakes.queue->advance(row.clock);
    Events expected = {startEvent("en-US", false), partial(0, "words so far")};
    if (row.settles) expected.push_back(final(0, "words so far"));
    EXPECT_EQ(fakes.events->take(), expected);
  }
}

TEST_F(RecognizerLag, ResultsStillOnTheQueueComeBeforeTheSettle) {
  startRunning();
  report(currentTask(), 1.0, 0);
  hear("one");
  // The main thread is busy while a tick falls due; meanwhile the recogniser
  // posts a result, then counts its audio as heard.
  fakes.queue->stall(0.3);
  currentTask().say("one two");
  report(currentTask(), 3.0, 0);
  fakes.queue->runReady();
  advance(0.5);
  EXPECT_EQ(events(),
            (Events{startEvent("en-US", false), partial(0, "one"), partial(0, "one two")}));
}

TEST_F(RecognizerLag, StopAndLostCaptureWaitForEverythingCapturedBefore) {
  enum class Ending { stop, captureLost };
  struct Row {
    const char* name;
    Ending ending;
    std::optional<double> waiting;  // at the stop; nothing: the platform cannot tell
    double catchUpAt;               // seconds after the stop; 0: never
    double endAt;                   // seconds after the stop
    Events expected;
  };
  const Event lost = errorEvent("audio-capture", "audio input lost: the input device was removed");
  const Row rows[] = {
      {"stop, caught up", Ending::stop, 0.0, 0, 0.5, {final(0, "spoken"), endEvent}},
      {"stop, cannot tell", Ending::stop, std::nullopt, 0, 0.5, {final(0, "spoken"), endEvent}},
      {"stop, behind",
       Ending::stop,
       2.0,
       1.22,
       1.25,
       {partial(0, "spoken late"), final(0, "spoken late"), endEvent}},
      {"stop, never catches up", Ending::stop, 2.0, 0, 10.0, {final(0, "spoken"), endEvent}},
      {"capture lost, caught up",
       Ending::captureLost,
       0.0,
       0,
       0,
       {final(0, "spoken"), lost, endEvent}},
      {"capture lost, behind",
       Ending::captureLost,
       2.0,
       0.72,
       0.75,
       {partial(0, "spoken late"), final(0, "spoken late"), lost, endEvent}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakePlatform fakes;
    auto dictation = Dictation::make(fakes.platform(), fakes.events);
    startWithPermissions(*dictation, fakes);
    auto& task = *fakes.speech->recognizers.back()->tasks.back();
    task.say("spoken");
    fakes.queue->runReady();
    fakes.events->take();
    if (row.waiting) report(task, 1.0, *row.waiting);

    if (row.ending == Ending::stop) {
      dictation->stop();
    } else {
      fakes.engine->loseCapture("the input device was removed");
      fakes.queue->runReady();
    }
    // Capture stops at once: nothing said afterwards reaches the recogniser.
    EXPECT_TRUE(fakes.engine->input.released());
    fakes.engine->input.capture(160);
    EXPECT_EQ(task.request->framesAppended, 0U);

    double elapsed = 0;
    std::optional<double> endedAt;
    Events seen;
    while (!endedAt && elapsed < 15) {
      if (row.catchUpAt > 0 && std::abs(elapsed - row.catchUpAt) < 0.005) {
        task.say("spoken late");
        report(task, 2.0, 0);
      }
      fakes.queue->advance(0.01);
      elapsed += 0.01;
      for (const auto& event : fakes.events->take()) {
        seen.push_back(event);
        if (event == endEvent) endedAt = elapsed;
      }
    }
    EXPECT_EQ(seen, row.expected);
    ASSERT_TRUE(endedAt.has_value());
    EXPECT_NEAR(*endedAt, row.endAt, 0.015);
  }
}

}  // namespace
