#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/dictation_fixture.h"

namespace {

TEST(RecognizerChoice, CandidatesAndMatching) {
  struct Row {
    std::string tag;
    std::vector<Locale> supported;  // in the order the service yields them
    std::string current;
    // How many times each identifier's recogniser fails to be made before
    // one is: which candidates ask for it shows in which one gets it.
    std::map<std::string, int> unmakeable;
    std::string chosen;  // the recogniser the dictation runs in; empty: none
  };
  const Locale enUS{"en-US", "en"}, enGB{"en-GB", "en"}, frFR{"fr-FR", "fr"}, frCA{"fr_CA", "fr"};
  const Row rows[] = {
      // The empty tag: the user's locale, then "en-US".
      {"", {frFR, enUS}, "fr_FR", {}, "fr-FR"},
      // A whole identifier beats a language match of the same candidate.
      {"en-US", {enGB, enUS}, "fr_FR", {}, "en-US"},
      // Case and "_" against "-" do not matter.
      {"EN_us", {frFR, enUS}, "fr_FR", {}, "en-US"},
      {"fr-ca", {frFR, frCA}, "en_US", {}, "fr_CA"},
      // An unsupported region takes the language's first locale, even when
      // the user's own locale is another of them.
      {"en-AU", {frFR, enGB, enUS}, "en_US", {}, "en-GB"},
      // Nothing of the tag's language: the user's locale.
      {"de-DE", {enUS, frFR}, "fr_FR", {}, "fr-FR"},
      // A tag that begins with "-": the base language is its first piece.
      {"-fr-BE", {enUS, frFR}, "en_US", {}, "fr-FR"},
      // Only hyphens: no base language, and no language code to match.
      {"---", {frFR, enUS}, "xx", {}, "en-US"},
      // All four candidates lead to the same locale, and each asks for it
      // again: a recogniser that fails three times is had at the fourth,
      // one that fails four times not at all.
      {"en-US", {enUS}, "en_US", {{"en-US", 3}}, "en-US"},
      {"en-US", {enUS}, "en_US", {{"en-US", 4}}, ""},
      // A locale that fails to be made sends the search on to the next
      // candidate, even one that matches the same locale: the base
      // language, then the user's locale.
      {"en-US", {enUS, enGB}, "en_GB", {{"en-US", 1}}, "en-US"},
      {"en-US", {enUS, enGB}, "en_GB", {{"en-US", 2}}, "en-GB"},
      // Without a "-" there is no base language to ask again.
      {"fr_CA", {enUS, frFR}, "xx", {{"fr-FR", 1}}, "en-US"},
      // A tag far longer than any identifier still leads to its language.
      {"en-" + std::string(100000, 'x'), {frFR, enGB, enUS}, "fr_FR", {}, "en-GB"},
      {"\u212A" + std::string(100000, 'x'), {frFR}, "xx", {}, ""},
      // No supported locale at all.
      {"en-US", {}, "en_US", {}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("tag \"" + row.tag.substr(0, 20) + "\", current " + row.current);
    FakePlatform fakes;
    fakes.speech->locales = row.supported;
    fakes.speech->unmakeable = row.unmakeable;
    fakes.locales->current = row.current;
    const auto recognizer = makeRecognizer(row.tag, *fakes.speech, *fakes.locales);
    EXPECT_EQ(recognizer ? recognizer->localeIdentifier() : "", row.chosen);
  }
}

TEST(RecognizerChoice, NoLanguageCodeMatchesTheFirstLocaleWithoutOne) {
  FakePlatform fakes;
  fakes.speech->locales = {{"en-US", "en"}, {"zz-Private", std::nullopt}, {"yy", std::nullopt}};
  fakes.locales->languageCodes["*"] = std::nullopt;
  EXPECT_EQ(makeRecognizer("*", *fakes.speech, *fakes.locales)->localeIdentifier(), "zz-Private");
}

}  // namespace
