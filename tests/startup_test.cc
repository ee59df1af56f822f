/*
 * Takes a dictation through its start on faked platform services and checks what it asks for, in
 * which order, and which events come out. A start picks a recogniser for the language, asks for
 * speech recognition, then for the microphone, and then opens the input and starts the audio
 * engine. The tests give each answer themselves and run the queue to let it take effect. A failure
 * at one step writes one error and the end, and the later steps are not reached. Other tests send
 * commands during the waits, or answers after the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/dictation_fixture.h"

namespace {

using Startup = DictationTest;

// A service that is still loading (its engine, its models' check) holds only
// the start: the commands meanwhile are answered at once, and the latest
// start runs once the service is ready.
TEST_F(Startup, AStartWaitsForTheServiceOffTheQueue) {
  // While it loads, the service knows no language yet: a start that did not
  // wait for it would find none.
  fakes.speech->ready = false;
  fakes.speech->locales.clear();
  dictation->start("en-US");
  dictation->start("fr-FR");
  fakes.queue->runReady();
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(fakes.speech->authorizationRequests.empty()) << "the user was asked too early";
  // The languages have to be listed before the service turns ready, because the waiting start
  // picks its recogniser from them then.
  fakes.speech->locales = {{"en-US", "en"}, {"fr-FR", "fr"}};
  fakes.speech->becomeReady();
  fakes.queue->runReady();
  // Asserted, since the next line answers this request. One request for two starts shows that the
  // second replaced the first and did not queue behind it.
  ASSERT_EQ(fakes.speech->authorizationRequests.size(), 1U) << "times the user was asked";
  fakes.speech->answerAuthorization();
  fakes.queue->runReady();
  fakes.microphone->answer(true);
  fakes.queue->runReady();
  EXPECT_EQ(events(), Events{startEvent("fr-FR", false)});

  // An abort while the service loads ends at once; its readiness later
  // starts nothing.
  FakePlatform loading;
  loading.speech->ready = false;
  auto waiting = Dictation::make(loading.platform(), loading.events);
  waiting->start("en-US");
  waiting->abort();
  EXPECT_EQ(loading.events->take(), Events{endEvent});
  loading.speech->becomeReady();
  loading.queue->runReady();
  EXPECT_TRUE(loading.speech->authorizationRequests.empty()) << "the user was asked after the end";
  EXPECT_TRUE(loading.events->take().empty());
}

TEST_F(Startup, EachFailureWritesOneErrorThenEnd) {
  // The order counts: the loop compares stages with > to decide how many permission requests to
  // answer before the failure.
  enum class Stage { choice, speech, microphone, capture };
  struct Row {
    const char* name;
    // Runs before the start. Null marks the one row whose recogniser is made unavailable later, so
    // a row with nothing to arrange needs an empty function instead.
    std::function<void(FakePlatform&)> arrange;
    Stage failsAt;
    std::string code;
    std::string message;
    bool opensInput;  // reaches for the microphone before it fails
  };
  const Row rows[] = {
      {"no recogniser", [](FakePlatform& f) { f.speech->locales.clear(); }, Stage::choice,
       "language-not-supported", "no recogniser for de-CH", false},
      {"no recogniser, the engine itself missing",
       [](FakePlatform& f) {
         f.speech->locales.clear();
         // A reason given by the service is added to the message in brackets; without one the
         // message ends at the locale, as in the row above.
         f.speech->unavailable = "the speech module could not be loaded: no such file";
       },
       Stage::choice, "language-not-supported",
       "no recogniser for de-CH (the speech module could not be loaded: no such file)", false},
      {"speech refused",
       [](FakePlatform& f) {
         f.speech->locales = {{"de-CH", "de"}};
       },
       Stage::speech, "not-allowed", "speech recognition 1 (denied)", false},
      {"microphone refused", [](FakePlatform&) {}, Stage::microphone, "not-allowed",
       "microphone access denied", false},
      {"recogniser unavailable", nullptr, Stage::capture, "network", "recogniser unavailable",
       false},
      {"no channels",
       [](FakePlatform& f) {
         f.engine->input.format = {0, 48000};
       },
       Stage::capture, "audio-capture", "no audio input device", true},
      {"no channels, and the reason",
       [](FakePlatform& f) {
         f.engine->input.format = {};
         f.engine->input.unavailableReason = "the sound server did not answer";
       },
       Stage::capture, "audio-capture", "no audio input device (the sound server did not answer)",
       true},
      {"no sample rate",
       [](FakePlatform& f) {
         f.engine->input.format = {2, 0};
       },
       Stage::capture, "audio-capture", "no audio input device", true},
      {"a rate that is not a number",
       [](FakePlatform& f) {
         // Every ordering comparison with NaN is false, so a check such as rate <= 0 would let
         // this format through.
         f.engine->input.format = {1, std::nan("")};
       },
       Stage::capture, "audio-capture", "no audio input device", true},
      {"engine fails",
       [](FakePlatform& f) { f.engine->startFailure = AudioEngineError{"device busy"}; },
       Stage::capture, "audio-capture", "audio engine: device busy", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakePlatform fakes;
    fakes.speech->locales = {{"de-CH", "de"}};
    auto dictation = Dictation::make(fakes.platform(), fakes.events);
    if (row.arrange) row.arrange(fakes);
    dictation->start("de-CH");
    if (row.failsAt > Stage::choice) {
      // The recogniser exists only once the start has chosen it, so arrange cannot switch it off.
      // This failure comes after both permissions but before the input is opened.
      if (!row.arrange) fakes.speech->recognizers.back()->available = false;
      if (row.failsAt == Stage::speech) {
        // The 1 passed beside the denied status comes back in the message as "speech recognition 1
        // (denied)".
        fakes.speech->answerAuthorization({SpeechAuthorizationStatus::denied, 1});
      } else {
        fakes.speech->answerAuthorization();
      }
      fakes.queue->runReady();
    }
    if (row.failsAt > Stage::speech) {
      // Refused only in the microphone row; the capture rows get their permission and fail further
      // on.
      fakes.microphone->answer(row.failsAt != Stage::microphone);
      fakes.queue->runReady();
    }
    EXPECT_EQ(fakes.events->take(), (Events{errorEvent(row.code, row.message), endEvent}));
    // A failed step must not ask for the next permission. A failure at choice asks for nothing,
    // one at speech asks for speech alone, and the two later stages have asked for both.
    EXPECT_EQ(fakes.speech->authorizationRequests.size(), row.failsAt == Stage::choice ? 0U : 1U)
        << "times the user was asked for speech recognition";
    EXPECT_EQ(fakes.microphone->requests.size(), row.failsAt > Stage::speech ? 1U : 0U)
        << "times the user was asked for the microphone";
    EXPECT_EQ(fakes.engine->input.opened, row.opensInput);
    EXPECT_FALSE(fakes.engine->input.capturing);
    EXPECT_FALSE(dictation->isRunning());
    // A failed start exits like any other end, with status 0 after 0.05 s.
    fakes.queue->advance(0.05);
    EXPECT_EQ(fakes.queue->exitStatus, 0);
  }
}

TEST_F(Startup, ASuccessfulStartReportsTheMatchedLocaleAndOpensSegmentZero) {
  // Neither locale is Australian. The tag en_AU, written with an underscore, is matched by its
  // language to en-GB, although fr-FR stands first.
  fakes.speech->locales = {{"fr-FR", "fr"}, {"en-GB", "en"}};
  // Shows up twice below: as the true in the start event and as requiresOnDevice on the request.
  fakes.speech->onDeviceSupported = true;
  startRunning("en_AU");
  EXPECT_EQ(events(), Events{startEvent("en-GB", true)});
  EXPECT_EQ(recognizer().defaultTaskHint, TaskHint::dictation);
  EXPECT_TRUE(fakes.engine->input.capturing);
  EXPECT_EQ(fakes.engine->input.tapBus, inputBus);
  EXPECT_EQ(fakes.engine->input.tapFrames, tapBufferFrames);

  const FakeRequest& request = *currentTask().request;
  // Compares addresses: the request the dictation hands out must be the very object the task was
  // opened with, or captured audio would go where no task hears it.
  EXPECT_EQ(dictation->currentRequest().get(), &request);
  EXPECT_TRUE(request.reportsPartialResults);
  EXPECT_EQ(request.taskHint, TaskHint::dictation);
  EXPECT_TRUE(request.requiresOnDevice);
  EXPECT_EQ(request.addsPunctuation, true);

  // The tap feeds the current request.
  fakes.engine->input.capture(tapBufferFrames);
  EXPECT_EQ(request.framesAppended, tapBufferFrames);
}

TEST_F(Startup, PunctuationIsAskedOnlyOfARecogniserThatCanAddIt) {
  fakes.speech->punctuation = false;
  startRunning();
  // Left unset, which is not the same as false: the request says nothing at all about punctuation.
  EXPECT_FALSE(currentTask().request->addsPunctuation.has_value());
}

TEST_F(Startup, TheTickerFirstFiresAfterAFifthOfASecondThenEveryFifth) {
  startRunning();
  hear("now");  // at the instant the ticker was scheduled
  events();
  // Ticks fall at 0.2 s, 0.4 s and so on. 1.39 s lies between the sixth at 1.2 s and the seventh
  // at 1.4 s, so the text must still be unsettled here.
  advance(1.39);
  EXPECT_TRUE(events().empty());
  advance(0.01);  // the seventh tick, at 1.4 s of quiet
  EXPECT_EQ(events(), Events{final(0, "now")});
}

TEST_F(Startup, StartWhileRunningOrStoppingIsIgnored) {
  startRunning();
  events();
  dictation->start("en-US");
  dictation->stop();
  // No time has passed since the stop, so its half-second wait is still open and this start meets
  // a dictation that is stopping.
  dictation->start("fr-FR");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(fakes.speech->authorizationRequests.size(), 1U) << "times the user was asked";
}

TEST_F(Startup, StopDuringThePermissionWaitEndsAtOnce) {
  dictation->start("en-US");
  dictation->stop();
  // Capture never ran, so there is no text to settle and the stop skips its half-second wait.
  EXPECT_EQ(events(), Events{endEvent});
  advance(0.05);
  EXPECT_EQ(fakes.queue->exitStatus, 0);
}

// The audio system answers when it will; meanwhile the host's commands are
// served, and an answer that comes after the end changes nothing: the
// microphone stays off.
TEST_F(Startup, WhileCaptureOpensTheHostIsServedAndLateAnswersAreDropped) {
  enum class Waiting { format, start };
  enum class Ending { abort, stop, endOfInput };
  // Makes six passes: each of the two answers held back, crossed with each of the three endings.
  for (const auto waiting : {Waiting::format, Waiting::start}) {
    for (const auto ending : {Ending::abort, Ending::stop, Ending::endOfInput}) {
      SCOPED_TRACE(std::to_string(int(waiting)) + " " + std::to_string(int(ending)));
      FakePlatform fakes;
      auto dictation = Dictation::make(fakes.platform(), fakes.events);
      // Holding the format stops the dictation short of the engine start, while holding the start
      // stops it just after that was requested. Only one is held per pass.
      fakes.engine->input.holdAnswers = waiting == Waiting::format;
      fakes.engine->holdAnswers = waiting == Waiting::start;
      startWithPermissions(*dictation, fakes);
      ASSERT_TRUE(fakes.engine->input.opened);
      ASSERT_FALSE(dictation->isRunning()) << "capture ran before the audio system answered";
      if (ending == Ending::abort) dictation->abort();
      if (ending == Ending::stop) dictation->stop();
      if (ending == Ending::endOfInput) dictation->endOfInput();
      // Even a plain stop ends at once here, because capture is not running yet and nothing has
      // been heard.
      EXPECT_EQ(fakes.events->take(), Events{endEvent});
      // The audio system gives every answer it still owes: a start that
      // was not stopped then runs the microphone.
      if (waiting == Waiting::format) fakes.engine->input.answerFormat();
      while (!fakes.engine->heldStarts.empty()) fakes.engine->answerStart();
      // Runs whatever the late answers put on the queue and carries the clock to the exit.
      fakes.queue->advance(0.05);
      EXPECT_FALSE(fakes.engine->input.capturing) << "the microphone runs after the end";
      EXPECT_TRUE(fakes.events->take().empty());
      EXPECT_EQ(fakes.queue->exitStatus, 0);
    }
  }
}

// A start during the permission wait asks for nothing again: the chain under
// way runs with the latest start's recogniser and options, the same tag
// repeated included.
TEST_F(Startup, AStartDuringThePermissionWaitChangesWhatTheWaitingStartRunsWith) {
  fakes.speech->locales = {{"en-US", "en"}, {"fr-FR", "fr"}};
  dictation->start("en-US");
  // The same French start three times, then one with other phrases: neither a repeat nor changed
  // options may ask the user again.
  for (int repeat = 0; repeat < 3; ++repeat) dictation->start("fr-FR", {.phrases = {"Dashwood"}});
  dictation->start("fr-FR", {.phrases = {"Dashwood", "Norland"}});
  ASSERT_EQ(fakes.speech->authorizationRequests.size(), 1U) << "times the user was asked";
  fakes.speech->answerAuthorization();
  fakes.queue->runReady();
  ASSERT_EQ(fakes.microphone->requests.size(), 1U) << "times the user was asked";
  fakes.microphone->answer(true);
  fakes.queue->runReady();
  EXPECT_EQ(events(), Events{startEvent("fr-FR", false)});
  EXPECT_TRUE(fakes.engine->input.capturing);

  // The French recogniser alone runs, with the latest start's phrases, and
  // the microphone feeds it.
  std::vector<std::string> running;
  std::shared_ptr<FakeRequest> fed;
  // Looks through every recogniser made, replaced ones included, and notes one entry per task. The
  // list is fr-FR alone only if a single task was opened in all.
  for (const auto& made : fakes.speech->recognizers) {
    for (const auto& task : made->tasks) {
      running.push_back(made->identifier);
      fed = task->request;
    }
  }
  // Asserted because fed stays null when there is no task, and the lines below dereference it.
  ASSERT_EQ(running, std::vector<std::string>{"fr-FR"});
  EXPECT_EQ(fed->contextualStrings, (std::vector<std::string>{"Dashwood", "Norland"}));
  fakes.engine->input.capture(256);
  // One capture of 256 frames arrives as exactly 256, so the repeated starts have not led to the
  // request being fed twice.
  EXPECT_EQ(fed->framesAppended, 256U);
}

}  // namespace
