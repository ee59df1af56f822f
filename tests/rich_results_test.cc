#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "dictation/result_details.h"
#include "tests/support/dictation_fixture.h"

namespace {

using Alternatives = std::vector<RecognitionAlternative>;
using Words = std::vector<RecognizedWord>;

Event alternative(const std::string& transcript, std::optional<double> confidence) {
  Event entry{{"transcript", transcript}};
  if (confidence) entry.emplace("confidence", *confidence);
  return entry;
}

Event word(const std::string& text, double start, double end, std::optional<double> confidence) {
  Event entry{{"word", text}, {"start", start}, {"end", end}};
  if (confidence) entry.emplace("confidence", *confidence);
  return entry;
}

// Compares rounded numbers by what the host reads: their JSON.
std::string json(const std::optional<EventList>& list) {
  if (!list) return "nothing";
  return asJson({Event{{"list", *list}}}).front().dump();
}

TEST(ResultDetails, AlternativesComeBestFirstDistinctAndCappedWithReadableConfidences) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    Alternatives given;
    int most;
    std::optional<EventList> expected;
  };
  const Row rows[] = {
      {"none given", {}, 3, std::nullopt},
      {"the recogniser's order, rounded",
       {{"Go home", 0.87654}, {"Go Rome", 0.1}, {"No home", 0.02}},
       5,
       EventList{alternative("Go home", 0.877), alternative("Go Rome", 0.1),
                 alternative("No home", 0.02)}},
      {"at most as many as asked",
       {{"Go home", 0.8}, {"Go Rome", 0.1}},
       1,
       EventList{alternative("Go home", 0.8)}},
      {"repeats and equivalent spellings once",
       {{"Go home", 0.8}, {"Go home", 0.1}, {"caf\u00e9", 0.05}, {"cafe\u0301", 0.04}},
       5,
       EventList{alternative("Go home", 0.8), alternative("caf\u00e9", 0.05)}},
      {"confidences outside 0..1 or no number are left out",
       {{"Go home", -1}, {"Go Rome", nan}, {"No home", 1.5}},
       3,
       EventList{alternative("Go home", std::nullopt), alternative("Go Rome", std::nullopt),
                 alternative("No home", std::nullopt)}},
      {"the transcript first when the recogniser ranked another first",
       {{"Go Rome", 0.6}, {"Go home", 0.3}},
       3,
       EventList{alternative("Go home", std::nullopt), alternative("Go Rome", 0.6)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(json(alternativesOf(row.given, "Go home", row.most)), json(row.expected));
  }
}

TEST(ResultDetails, WordsAreThoseOfTheTranscriptOrNone) {
  struct Row {
    const char* name;
    Words given;
    std::optional<EventList> expected;
  };
  const Row rows[] = {
      {"none given", {}, std::nullopt},
      {"times rounded to a hundredth",
       {{"Go", 1.234, 1.4149, 0.9}, {"home", 1.42, 1.8, 0.6}},
       EventList{word("Go", 1.23, 1.41, 0.9), word("home", 1.42, 1.8, 0.6)}},
      {"words of another text", {{"Go", 1, 2, 0.9}, {"Rome", 2, 3, 0.6}}, std::nullopt},
      {"a word short", {{"Go", 1, 2, 0.9}}, std::nullopt},
      {"times before capture or ends before starts are clamped",
       {{"Go", -0.5, 0.2, 2}, {"home", 0.5, 0.4, 0.5}},
       EventList{word("Go", 0, 0.2, std::nullopt), word("home", 0.5, 0.5, 0.5)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(json(wordsOf(row.given, "Go home")), json(row.expected));
  }
}

// One dictation on fakes, started with `options`, its start event read.
struct Session {
  explicit Session(const StartOptions& options) {
    startWithPermissions(*dictation, fakes, "en-US", options);
    fakes.events->take();
  }
  FakeTask& task() { return *fakes.speech->recognizers.back()->tasks.back(); }
  void hear(RecognitionResult result) {
    task().say(std::move(result));
    fakes.queue->runReady();
  }
  void speaking(bool begins) {
    task().request->speaking(begins);
    fakes.queue->runReady();
  }
  // The events since the last call, as the host reads them.
  std::vector<nlohmann::json> events() { return asJson(fakes.events->take()); }
  // The names of the events since the last call, "result" with its kind.
  std::vector<std::string> order() {
    std::vector<std::string> names;
    for (const auto& event : events()) {
      const std::string ev = event["ev"];
      names.push_back(ev != "result" ? ev : event["isFinal"] == true ? "final" : "partial");
    }
    return names;
  }

  FakePlatform fakes;
  std::shared_ptr<Dictation> dictation = Dictation::make(fakes.platform(), fakes.events);
};

TEST(RichResults, FinalsCarryWhatTheHostAskedForAndPartialsNever) {
  const RecognitionResult heard{"Go home",
                                false,
                                {{"Go home", 0.8}, {"Go Rome", 0.15}, {"No home", 0.05}},
                                {{"Go", 0.5, 0.7, 0.9}, {"home", 0.7, 1.1, 0.7}}};
  struct Row {
    const char* name;
    StartOptions options;
    const char* expected;
  };
  const Row rows[] = {
      {"nothing asked", {}, R"({"ev":"result","index":0,"isFinal":true,"transcript":"Go home"})"},
      {"two alternatives",
       {.alternatives = 2},
       R"({"alternatives":[{"confidence":0.8,"transcript":"Go home"},)"
       R"({"confidence":0.15,"transcript":"Go Rome"}],)"
       R"("ev":"result","index":0,"isFinal":true,"transcript":"Go home"})"},
      {"words",
       {.words = true},
       R"({"ev":"result","index":0,"isFinal":true,"transcript":"Go home",)"
       R"("words":[{"confidence":0.9,"end":0.7,"start":0.5,"word":"Go"},)"
       R"({"confidence":0.7,"end":1.1,"start":0.7,"word":"home"}]})"},
      {"the voice profile left out",
       {.profile = false},
       R"({"ev":"result","index":0,"isFinal":true,"transcript":"Go home"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Session session(row.options);
    EXPECT_EQ(session.task().request->alternativeCount, row.options.alternatives);
    EXPECT_EQ(session.task().request->reportsWords, row.options.words);
    EXPECT_EQ(session.task().request->usesVoiceProfile, row.options.profile);
    session.hear(heard);
    const auto partial = session.events();
    ASSERT_EQ(partial.size(), 1U);
    EXPECT_FALSE(partial[0].contains("alternatives") || partial[0].contains("words"));
    session.fakes.queue->advance(2);
    const auto final = session.events();
    ASSERT_EQ(final.size(), 1U);
    EXPECT_EQ(final[0].dump(), row.expected);
    // The next segment's request is asked the same.
    EXPECT_EQ(session.task().request->usesVoiceProfile, row.options.profile);
    EXPECT_EQ(session.task().request->reportsWords, row.options.words);
  }
}

// A recogniser may know the details of a text only with a later result of
// the same text; a changed text drops those of the old one.
TEST(RichResults, TheFinalCarriesTheDetailsOfItsOwnText) {
  Session session({.alternatives = 3, .words = true});
  session.hear({"Go home"});
  session.hear(
      {"Go home", false, {{"Go home", 0.9}}, {{"Go", 0, 0.2, 0.9}, {"home", 0.2, 0.5, 0.8}}});
  session.hear({"Go home"});
  EXPECT_EQ(session.order(), std::vector<std::string>{"partial"});
  session.fakes.queue->advance(2);
  auto final = session.events();
  ASSERT_EQ(final.size(), 1U);
  EXPECT_EQ(final[0]["alternatives"].size(), 1U);
  EXPECT_EQ(final[0]["words"].size(), 2U);

  session.hear({"Go", false, {{"Go", 0.9}}, {{"Go", 3, 3.2, 0.9}}});
  session.hear({"Go Rome"});
  session.fakes.queue->advance(2);
  final = session.events();
  ASSERT_EQ(final.size(), 3U);
  EXPECT_EQ(final[2]["transcript"], "Go Rome");
  EXPECT_FALSE(final[2].contains("alternatives") || final[2].contains("words")) << final[2];
}

TEST(RichResults, SpeechEventsBracketTheResultsOfTheSpeech) {
  struct Row {
    const char* name;
    std::function<void(Session&)> act;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"the recogniser's detection, its end held until the final",
       [](Session& s) {
         s.speaking(true);
         s.hear({"Go"});
         s.speaking(false);
         s.fakes.queue->advance(2);
       },
       {"speechstart", "partial", "final", "speechend"}},
      {"noise: speech without words",
       [](Session& s) {
         s.speaking(true);
         s.speaking(false);
       },
       {"speechstart", "speechend"}},
      {"a recogniser that detects nothing: the text starts the speech",
       [](Session& s) {
         s.hear({"Go"});
         s.hear({"Go home"});
         s.fakes.queue->advance(2);
         s.hear({"again"});
       },
       {"speechstart", "partial", "partial", "final", "speechend", "speechstart", "partial"}},
      {"an abort while speaking ends the speech before the end",
       [](Session& s) {
         s.speaking(true);
         s.hear({"Go"});
         s.dictation->abort();
       },
       {"speechstart", "partial", "speechend", "end"}},
      {"a stop settles the text, then the speech ends",
       [](Session& s) {
         s.hear({"Go"});
         s.dictation->stop();
         s.fakes.queue->advance(2);
       },
       {"speechstart", "partial", "final", "speechend", "end"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Session session({.speechEvents = true});
    row.act(session);
    auto order = session.order();
    EXPECT_EQ(order, row.expected);
  }
}

TEST(RichResults, NoSpeechEventsUnlessAsked) {
  Session session({});
  EXPECT_FALSE(session.task().request->speaking);
  session.hear({"Go"});
  session.dictation->abort();
  EXPECT_EQ(session.order(), (std::vector<std::string>{"partial", "end"}));
}

}  // namespace
