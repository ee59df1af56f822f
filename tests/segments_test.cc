#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/dictation_fixture.h"

namespace {

class Segments : public DictationTest {
 protected:
  void SetUp() override {
    startRunning();
    events();  // the start event
  }
};

TEST_F(Segments, UnchangedTextSettlesAtTheFirstTickAfterOnePointFourSeconds) {
  advance(0.1);
  hear("hello");
  advance(1.3);   // t = 1.4, quiet 1.3 at the tick
  hear("hello");  // a repeat does not restart the quiet time
  advance(0.19);
  EXPECT_EQ(events(), Events{partial(0, "hello")});
  advance(0.01);  // the tick at t = 1.6
  EXPECT_EQ(events(), Events{final(0, "hello")});
  EXPECT_EQ(dictation->currentSegment(), 1);
  EXPECT_TRUE(recognizer().tasks[0]->cancelled);
  hear("next");
  EXPECT_EQ(events(), Events{partial(1, "next")});
}

TEST_F(Segments, AnOldSegmentSettlesAfterAShorterQuiet) {
  // Text that changes every second never gets 1.4 s of quiet; once the
  // segment is 40 s old, 0.6 s are enough.
  for (int second = 0; second < 40; ++second) {
    advance(second == 0 ? 0.1 : 1.0);
    hear("word " + std::to_string(second));
  }
  advance(0.79);  // t = 39.89, quiet 0.79 but the segment is younger than 40 s
  EXPECT_EQ(events().size(), 40U);
  advance(0.11);  // the tick at t = 40.0
  EXPECT_EQ(events(), Events{final(0, "word 39")});
}

TEST_F(Segments, NothingHeardIsNeverSettled) {
  advance(120);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(dictation->currentSegment(), 0);
}

TEST_F(Segments, AnEmptyTranscriptLeavesNothingToSettle) {
  hear("spoken");
  hear("");
  advance(5);
  EXPECT_EQ(events(), (Events{partial(0, "spoken"), partial(0, "")}));
  EXPECT_EQ(dictation->currentSegment(), 0);
}

TEST_F(Segments, CanonicallyEquivalentTextIsNotAChange) {
  hear("caf\xC3\xA9");   // precomposed é
  hear("cafe\xCC\x81");  // e and a combining acute accent
  EXPECT_EQ(events(), Events{partial(0, "caf\xC3\xA9")});
}

TEST_F(Segments, FinalResultsRotate) {
  struct Row {
    const char* name;
    std::vector<std::string> partials;  // heard before the final result
    std::string finalText;
    Events expected;
  };
  const Row rows[] = {
      {"new text", {}, "one", {partial(0, "one"), final(0, "one")}},
      {"same text", {"two"}, "two", {partial(0, "two"), final(0, "two")}},
      {"nothing at all", {}, "", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = dictation->currentSegment();
    for (const auto& text : row.partials) hear(text);
    hear(row.finalText, /*isFinal=*/true);
    Events expected;
    for (const auto& event : row.expected) {
      // Rows are written for index 0; shift them to this row's segment.
      auto shifted = event;
      shifted["index"] = before;
      expected.push_back(shifted);
    }
    EXPECT_EQ(events(), expected);
    EXPECT_EQ(dictation->currentSegment(), before + 1);
  }
}

TEST_F(Segments, ErrorPolicy) {
  // Each step fires on the current task: E a counted error, N the "no speech"
  // code, R a result with fresh text.
  struct Row {
    std::string steps;
    bool ends;
    std::int64_t errorsInARow;
  };
  const Row rows[] = {
      {"NNNNNNNNNN", false, 0}, {"EE", false, 2}, {"EER", false, 0},   {"EEREE", false, 2},
      {"EENE", true, 3},        {"EEE", true, 3}, {"ENNNEE", true, 3}, {"REEE", true, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.steps);
    FakePlatform fakes;
    auto dictation = Dictation::make(fakes.platform(), fakes.events);
    startWithPermissions(*dictation, fakes);
    int heard = 0;
    for (const char step : row.steps) {
      auto& task = *fakes.speech->recognizers.back()->tasks.back();
      if (step == 'R') task.say("heard " + std::to_string(++heard));
      if (step == 'E') task.fail("the service failed");
      if (step == 'N') task.hearNoSpeech();
      fakes.queue->runReady();
    }
    EXPECT_EQ(!dictation->isRunning(), row.ends);
    EXPECT_EQ(dictation->countedErrorsInARow(), row.errorsInARow);
    const auto all = fakes.events->take();
    if (row.ends) {
      ASSERT_GE(all.size(), 2U);
      EXPECT_EQ(all[all.size() - 2], errorEvent("network", "the service failed"));
      EXPECT_EQ(all.back(), endEvent);
    }
  }
}

TEST_F(Segments, TheSecondCountedErrorGivesUpOnDeviceRecognitionBeforeRotating) {
  FakePlatform fakes;
  fakes.speech->onDeviceSupported = true;
  auto dictation = Dictation::make(fakes.platform(), fakes.events);
  startWithPermissions(*dictation, fakes);
  auto& tasks = fakes.speech->recognizers.back()->tasks;
  std::vector<bool> onDevice;
  for (int error = 0; error < 2; ++error) {
    onDevice.push_back(tasks.back()->request->requiresOnDevice);
    tasks.back()->fail();
    fakes.queue->runReady();
  }
  onDevice.push_back(tasks.back()->request->requiresOnDevice);
  EXPECT_EQ(onDevice, (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(dictation->requiresOnDevice());
  fakes.events->take();
}

TEST_F(Segments, CallbacksOfClosedSegmentsAreIgnoredEntirely) {
  hear("first", /*isFinal=*/true);
  events();
  auto& closed = *recognizer().tasks[0];
  for (int i = 0; i < 5; ++i) closed.fail();
  closed.say("late text", /*isFinal=*/true);
  fakes.queue->runReady();
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(dictation->countedErrorsInARow(), 0);
  EXPECT_EQ(dictation->currentSegment(), 1);
}

TEST_F(Segments, AResultWithAnErrorCountsAsAResultAndNeitherDoesNothing) {
  currentTask().fail();
  fakes.queue->runReady();
  currentTask().handler(RecognitionResult{"both", false},
                        RecognitionError{RecognitionError::Kind::failure, 1, "ignored"});
  currentTask().handler(std::nullopt, std::nullopt);
  fakes.queue->runReady();
  EXPECT_EQ(events(), Events{partial(1, "both")});
  EXPECT_EQ(dictation->countedErrorsInARow(), 0);
}

TEST_F(Segments, WhileEndingOnlyTheClockStopsSettling) {
  hear("before stop");
  dictation->stop();
  advance(0.2);
  hear("more", /*isFinal=*/true);  // still rotates
  hear("after");
  advance(0.3);  // the final settle
  EXPECT_EQ(events(), (Events{partial(0, "before stop"), partial(0, "more"), final(0, "more"),
                              partial(1, "after"), final(1, "after"), endEvent}));
}

TEST_F(Segments, AfterTheEndCallbacksAndTicksDoNothing) {
  hear("text");
  dictation->abort();
  hear("late");
  currentTask().fail();
  advance(0.04);
  EXPECT_EQ(events(), (Events{partial(0, "text"), endEvent}));
}

}  // namespace
