#include <algorithm>
#include <string_view>
#include <vector>

#include "dictation/dictation.h"
#include "dictation/unicode_text.h"

namespace {

constexpr std::string_view lastResortLocale = "en-US";

// The identifiers to try for `tag`, best first: the tag, its base language,
// the user's locale and "en-US". Entries may repeat; each is tried anyway.
std::vector<std::string> candidateIdentifiers(const std::string& tag,
                                              const std::string& currentLocale) {
  std::vector<std::string> candidates;
  if (!tag.empty()) candidates.push_back(tag);

  // The first piece between hyphens, when it is not the whole tag.
  const auto start = tag.find_first_not_of('-');
  if (start != std::string::npos) {
    const auto end = tag.find('-', start);
    std::string base = tag.substr(start, end == std::string::npos ? end : end - start);
    if (base != tag) candidates.push_back(std::move(base));
  }

  candidates.push_back(currentLocale);
  candidates.emplace_back(lastResortLocale);
  return candidates;
}

// The form under which identifiers match: "_" read as "-", case ignored.
std::string normalizedIdentifier(std::string identifier) {
  std::replace(identifier.begin(), identifier.end(), '_', '-');
  return UnicodeText::lowercase(identifier);
}

bool sameLanguage(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return UnicodeText::equivalent(*a, *b);
}

const Locale* matchingLocale(const Locale& candidate, const std::vector<Locale>& supported) {
  const std::string wanted = normalizedIdentifier(candidate.identifier);
  for (const auto& locale : supported) {
    if (UnicodeText::equivalent(normalizedIdentifier(locale.identifier), wanted)) return &locale;
  }
  for (const auto& locale : supported) {
    if (sameLanguage(locale.languageCode, candidate.languageCode)) return &locale;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<Recognizer> makeRecognizer(const std::string& lang, SpeechService& speech,
                                           LocaleService& locales) {
  const std::vector<Locale> supported = speech.supportedLocales();
  for (const auto& identifier : candidateIdentifiers(lang, locales.currentIdentifier())) {
    const Locale* match = matchingLocale(locales.locale(identifier), supported);
    if (match == nullptr) continue;
    if (auto made = speech.makeRecognizer(*match)) return made;
  }
  return nullptr;
}
