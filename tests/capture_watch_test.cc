// Capture that the hardware lets down: built again when its configuration
// changes, watched for an input gone quiet, given up when it keeps failing.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/support/dictation_fixture.h"

namespace {

// Whether audio captured now reaches the request of the open segment.
bool audioReachesCurrentRequest(FakePlatform& fakes) {
  const auto& request = *fakes.speech->recognizers.back()->tasks.back()->request;
  const std::size_t before = request.framesAppended;
  fakes.engine->input.capture(256);
  return request.framesAppended == before + 256;
}

// A dictation on `fakes` whose capture runs and whose open segment holds
// `said`; the events so far are taken.
std::shared_ptr<Dictation> runningDictation(FakePlatform& fakes, const std::string& said) {
  auto dictation = Dictation::make(fakes.platform(), fakes.events);
  startWithPermissions(*dictation, fakes);
  fakes.speech->recognizers.back()->tasks.back()->say(said);
  fakes.queue->runReady();
  fakes.events->take();
  return dictation;
}

using CaptureWatch = DictationTest;

// A new hardware configuration stops the engine; capture is built again on
// what the input delivers now.
TEST_F(CaptureWatch, ANewHardwareConfigurationRebuildsCaptureOrEndsIt) {
  struct Row {
    const char* name;
    AudioFormat now;
    std::optional<AudioEngineError> startFailure;
    Events expected;
    std::int64_t segment;  // where results go afterwards
  };
  const Row rows[] = {
      {"the same format", {1, 16000}, std::nullopt, {}, 0},
      {"another format", {2, 48000}, std::nullopt, {final(0, "before")}, 1},
      {"no channels left",
       {0, 48000},
       std::nullopt,
       {final(0, "before"),
        errorEvent("audio-capture", "audio input lost: the input device was removed"), endEvent},
       0},
      {"the engine does not start again",
       {1, 16000},
       AudioEngineError{"device busy"},
       {final(0, "before"), errorEvent("audio-capture", "audio input lost: device busy"), endEvent},
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakePlatform fakes;
    auto dictation = runningDictation(fakes, "before");

    fakes.engine->input.format = row.now;
    fakes.engine->startFailure = row.startFailure;
    fakes.engine->changeConfiguration();
    EXPECT_TRUE(fakes.events->take().empty()) << "the engine's thread wrote an event";
    fakes.queue->runReady();
    EXPECT_EQ(fakes.events->take(), row.expected);
    const bool resumed = row.expected.empty() || row.expected.back() != endEvent;
    EXPECT_EQ(dictation->isRunning(), resumed);
    if (!resumed) continue;
    EXPECT_EQ(dictation->currentSegment(), row.segment);
    // The tap feeds the segment's own request, in the new format only.
    EXPECT_TRUE(audioReachesCurrentRequest(fakes));
  }
}

// A headset opened for capture switches its profile, which is a change of
// configuration while capture opens: the engine may have stopped itself
// before its start answered, so capture is built again once it runs.
TEST_F(CaptureWatch, AChangeWhileCaptureOpensIsHandledOnceItRuns) {
  enum class Held { formatQuery, engineStart };
  for (const auto held : {Held::formatQuery, Held::engineStart}) {
    SCOPED_TRACE(held == Held::formatQuery ? "format query held" : "engine start held");
    FakePlatform fakes;
    auto dictation = Dictation::make(fakes.platform(), fakes.events);
    dictation->start("en-US");
    fakes.speech->answerAuthorization();
    fakes.queue->runReady();
    fakes.engine->input.holdAnswers = held == Held::formatQuery;
    fakes.engine->holdAnswers = held == Held::engineStart;
    fakes.microphone->answer(true);
    fakes.queue->runReady();

    fakes.engine->changeConfiguration();
    fakes.queue->runReady();
    if (held == Held::formatQuery) {
      fakes.engine->input.answerFormat();
    } else {
      fakes.engine->answerStart();
    }
    fakes.queue->runReady();
    fakes.engine->input.holdAnswers = false;
    fakes.engine->holdAnswers = false;
    fakes.queue->advance(5);
    EXPECT_EQ(fakes.events->take(), Events{startEvent("en-US", false)});
    EXPECT_TRUE(dictation->isRunning());
    EXPECT_TRUE(audioReachesCurrentRequest(fakes));
  }
}

// Capture that has ended, or is ending, is not opened again by a change.
TEST_F(CaptureWatch, AChangeAfterCaptureEndedOpensNothing) {
  struct Row {
    const char* name;
    std::function<void(Dictation&)> beforeChange;
    std::function<void(Dictation&)> afterChange;
    Events expected;
  };
  const auto nothing = [](Dictation&) {};
  const Row rows[] = {
      {"during the grace period of a stop",
       [](Dictation& dictation) { dictation.stop(); },
       nothing,
       {final(0, "said before"), endEvent}},
      {"right before an abort",
       nothing,
       [](Dictation& dictation) { dictation.abort(); },
       {endEvent}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakePlatform fakes;
    auto dictation = runningDictation(fakes, "said before");

    row.beforeChange(*dictation);
    fakes.engine->changeConfiguration();
    row.afterChange(*dictation);
    fakes.queue->advance(1);
    EXPECT_EQ(fakes.events->take(), row.expected);
    EXPECT_FALSE(fakes.engine->input.capturing) << "capture opened again after its end";
    EXPECT_EQ(fakes.queue->exitStatus, 0);
  }
}

// An input that keeps changing (a headset flipping between profiles) is
// built again five times in ten seconds at most, then given up.
TEST_F(CaptureWatch, AnInputThatKeepsChangingIsGivenUp) {
  struct Row {
    int changes;
    double apart;  // seconds between them
    bool givenUp;
  };
  const Row rows[] = {{5, 0.1, false}, {6, 0.1, true}, {6, 2.1, false}, {12, 2.1, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.changes) + " changes " + std::to_string(row.apart) +
                 " s apart");
    FakePlatform fakes;
    auto dictation = runningDictation(fakes, "kept");

    for (int change = 0; change < row.changes; ++change) {
      fakes.engine->changeConfiguration();
      fakes.queue->advance(row.apart);
    }
    fakes.queue->advance(0.5);
    if (row.givenUp) {
      EXPECT_EQ(fakes.events->take(),
                (Events{final(0, "kept"),
                        errorEvent("audio-capture", "the input device keeps changing"), endEvent}));
      continue;
    }
    EXPECT_TRUE(dictation->isRunning());
    EXPECT_TRUE(audioReachesCurrentRequest(fakes));
    const Events events = fakes.events->take();
    for (const auto& event : events) EXPECT_NE(std::get<std::string>(event.at("ev")), "error");
  }
}

// Capture that delivers nothing is built again once, and given up when that
// brings nothing either. Time in which the process did not run counts for
// nothing.
TEST_F(CaptureWatch, AnInputThatDeliversNothingIsRebuiltThenGivenUp) {
  enum class Fault { engineStoppedSilently, streamStalled, inputSilentForGood, processPaused };
  struct Row {
    const char* name;
    Fault fault;
    Events expected;  // after "start"
  };
  const Row rows[] = {
      {"the engine stopped without a word", Fault::engineStoppedSilently, {}},
      {"a stream stuck until the engine starts again", Fault::streamStalled, {}},
      {"an input that never delivers",
       Fault::inputSilentForGood,
       {errorEvent("audio-capture", "no audio from the input"), endEvent}},
      {"a process paused for ten seconds", Fault::processPaused, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakePlatform fakes;
    auto dictation = Dictation::make(fakes.platform(), fakes.events);
    startWithPermissions(*dictation, fakes);
    fakes.events->take();
    fakes.queue->advance(1);

    auto& input = fakes.engine->input;
    switch (row.fault) {
      case Fault::engineStoppedSilently:
        input.capturing = false;
        break;
      case Fault::streamStalled:
        input.stalled = true;
        break;
      case Fault::inputSilentForGood:
        input.live = false;
        break;
      case Fault::processPaused:
        // Were the pause taken for silence, the rebuild would find no input.
        input.format = {0, 16000};
        input.live = false;
        fakes.queue->stall(10);
        fakes.queue->runReady();  // the late tick, before the audio arrives
        input.live = true;
        break;
    }
    fakes.queue->advance(6);
    EXPECT_EQ(fakes.events->take(), row.expected);
    if (!row.expected.empty()) continue;
    EXPECT_TRUE(dictation->isRunning());
    input.format = {1, 16000};
    EXPECT_TRUE(audioReachesCurrentRequest(fakes));
  }
}

}  // namespace
