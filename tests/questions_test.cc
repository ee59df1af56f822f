// What a host may ask before it starts: which languages have a recogniser of
// their own, and which inputs there are; and the start options that act on
// the answers.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/dictation_fixture.h"

namespace {

using Questions = DictationTest;

Event availableEvent(EventTable langs) {
  return {{"ev", "available"}, {"langs", std::move(langs)}};
}

TEST_F(Questions, AvailableAnswersEachTagByItsOwnLanguageOnlyAndOpensNothing) {
  fakes.speech->locales = {{"en-US", "en"}, {"en-GB", "en"}, {"fr_FR", "fr"}};
  fakes.locales->current = "fr_FR";
  dictation->available({"en-US", "EN_gb", "en-AU", "fr", "-fr-BE", "de-DE", "", "en-US", "xx"});
  fakes.queue->runReady();
  // "de-DE" and "xx" would reach French or English only as fallbacks.
  EXPECT_EQ(events(), Events{availableEvent({{"en-US", "available"},
                                             {"EN_gb", "available"},
                                             {"en-AU", "available"},
                                             {"fr", "available"},
                                             {"-fr-BE", "available"},
                                             {"de-DE", "unavailable"},
                                             {"", "unavailable"},
                                             {"xx", "unavailable"}})});
  EXPECT_TRUE(fakes.speech->authorizationRequests.empty()) << "the user was asked";
  EXPECT_FALSE(fakes.engine->input.opened);
}

// Questions asked while the speech service readies itself are answered in
// the order asked, even one asked once it is ready but before the others are
// answered.
TEST_F(Questions, AvailabilityIsAnsweredInTheOrderAsked) {
  fakes.speech->ready = false;
  dictation->available({"en-US"});
  fakes.speech->ready = true;  // its word to the waiting ones is on its way
  dictation->available({"fr-FR"});
  fakes.speech->becomeReady();
  fakes.queue->runReady();
  EXPECT_EQ(events(), (Events{availableEvent({{"en-US", "available"}}),
                              availableEvent({{"fr-FR", "unavailable"}})}));
}

TEST_F(Questions, DevicesListsTheInputsAndOpensNone) {
  fakes.engine->input.inputs = {{"usb-7", "USB Headset", false}, {"built-in", "Built-in", true}};
  dictation->devices();
  fakes.queue->runReady();
  const EventList expected = {{{"id", "usb-7"}, {"name", "USB Headset"}, {"default", false}},
                              {{"id", "built-in"}, {"name", "Built-in"}, {"default", true}}};
  EXPECT_EQ(events(), (Events{{{"ev", "devices"}, {"devices", expected}}}));
  EXPECT_FALSE(fakes.engine->input.opened);
  EXPECT_FALSE(dictation->isRunning());
}

// A host may start the program only to ask, and close its input at once: the
// answers come before "end". An abort does not wait for them.
TEST(QuestionsAtTheEnd, TheEndOfInputWaitsForTheAnswersAndAnAbortDoesNot) {
  enum class Ending { endOfInput, abort };
  enum class Question { available, devices };
  for (const auto question : {Question::available, Question::devices}) {
    for (const auto ending : {Ending::endOfInput, Ending::abort}) {
      SCOPED_TRACE(std::string(question == Question::available ? "available, " : "devices, ") +
                   (ending == Ending::abort ? "abort" : "end of input"));
      FakePlatform fakes;
      auto dictation = Dictation::make(fakes.platform(), fakes.events);
      // Each answer waits: the speech service is still loading, the sound
      // server has not answered.
      fakes.speech->ready = false;
      if (question == Question::available) {
        dictation->available({"en-US"});
      } else {
        fakes.engine->holdInputLists = true;
        dictation->devices();
      }
      if (ending == Ending::abort) {
        dictation->abort();
      } else {
        dictation->endOfInput();
      }
      fakes.queue->runReady();
      const Events before = fakes.events->take();
      if (question == Question::available) {
        fakes.speech->becomeReady();
      } else {
        fakes.engine->answerInputList();
      }
      fakes.queue->advance(1);
      const Events after = fakes.events->take();
      if (ending == Ending::abort) {
        EXPECT_EQ(before, Events{endEvent});
        EXPECT_TRUE(after.empty());
        continue;
      }
      EXPECT_TRUE(before.empty()) << "ended before answering";
      ASSERT_EQ(after.size(), 2U);
      EXPECT_EQ(std::get<std::string>(after[0].at("ev")),
                question == Question::available ? "available" : "devices");
      EXPECT_EQ(after[1], endEvent);
      EXPECT_EQ(fakes.queue->exitStatus, 0);
    }
  }
}

// Without the fallbacks, a tag is served by a recogniser of its own language
// or not at all, before any permission is asked.
TEST(NoFallback, ALanguageWithoutARecogniserOfItsOwnEndsBeforeAnyPermission) {
  struct Row {
    std::string tag;
    bool fallback;
    Events expected;   // before any permission is answered
    std::string runs;  // the recogniser's locale once permitted; empty: none
  };
  const Row rows[] = {
      {"de-DE",
       false,
       {errorEvent("language-not-supported", "no recogniser for de-DE"), endEvent},
       ""},
      {"de-DE", true, {}, "fr_FR"},
      {"en-AU", false, {}, "en-US"},
      {"fr", false, {}, "fr_FR"},
      // The empty tag stands for the user's locale, which is no fallback.
      {"", false, {}, "fr_FR"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("\"" + row.tag + (row.fallback ? "\", fallback" : "\", no fallback"));
    FakePlatform fakes;
    auto dictation = Dictation::make(fakes.platform(), fakes.events);
    fakes.speech->locales = {{"en-US", "en"}, {"fr_FR", "fr"}};
    fakes.locales->current = "fr_FR";
    dictation->start(row.tag, {.fallback = row.fallback});
    fakes.queue->runReady();
    EXPECT_EQ(fakes.events->take(), row.expected);
    if (row.runs.empty()) {
      EXPECT_TRUE(fakes.speech->authorizationRequests.empty());
      continue;
    }
    fakes.speech->answerAuthorization();
    fakes.queue->runReady();
    fakes.microphone->answer(true);
    fakes.queue->runReady();
    EXPECT_EQ(fakes.events->take(), Events{startEvent(row.runs, false)});
  }
}

TEST(ChosenInput, CaptureComesFromTheInputAskedForOrNotAtAll) {
  struct Row {
    const char* name;
    std::string device;
    std::optional<AudioEngineError> startFailure;
    Events expected;
  };
  const Row rows[] = {
      {"an input offered", "usb-7", std::nullopt, {startEvent("en-US", false)}},
      {"an input not offered",
       "usb-9",
       std::nullopt,
       {errorEvent("audio-capture", "no audio input device named usb-9"), endEvent}},
      {"an input gone before capture started",
       "usb-7",
       AudioEngineError{"No such entity", true},
       {errorEvent("audio-capture", "no audio input device named usb-7"), endEvent}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakePlatform fakes;
    auto dictation = Dictation::make(fakes.platform(), fakes.events);
    fakes.engine->input.inputs = {{"built-in", "Built-in", true}, {"usb-7", "USB Headset", false}};
    fakes.engine->startFailure = row.startFailure;
    dictation->start("en-US", {.device = row.device});
    fakes.speech->answerAuthorization();
    fakes.queue->runReady();
    fakes.microphone->answer(true);
    fakes.queue->runReady();
    EXPECT_EQ(fakes.events->take(), row.expected);
    EXPECT_EQ(fakes.engine->input.device, row.device) << "captured from another input";
  }
}

}  // namespace
