#include <algorithm>
#include <string_view>
#include <vector>

#include "dictation/dictation.h"
#include "text/unicode_text.h"

namespace {

constexpr std::string_view lastResortLocale = "en-US";

enum class Fallback { allowed, refused };

// The identifiers to try for `tag`, best first: the tag, its base language,
// then, as fallbacks, the user's locale and "en-US". The empty tag stands for
// the user's locale, fallback or not. Entries may repeat; each is tried
// anyway. Views into `tag` and `currentLocale`, so that a long tag is not
// copied.
std::vector<std::string_view> candidateIdentifiers(std::string_view tag,
                                                   std::string_view currentLocale,
                                                   Fallback fallback) {
  std::vector<std::string_view> candidates;
  if (!tag.empty()) candidates.push_back(tag);

  // The first piece between hyphens, when it is not the whole tag.
  const auto start = tag.find_first_not_of('-');
  if (start != std::string_view::npos) {
    const auto end = tag.find('-', start);
    const auto base = tag.substr(start, end == std::string_view::npos ? end : end - start);
    if (base != tag) candidates.push_back(base);
  }

  if (fallback == Fallback::allowed || tag.empty()) candidates.push_back(currentLocale);
  if (fallback == Fallback::allowed) candidates.push_back(lastResortLocale);
  return candidates;
}

// The form under which identifiers match: "_" read as "-", case ignored.
std::string normalizedIdentifier(std::string_view identifier) {
  std::string normalized = UnicodeText::lowercase(identifier);
  std::replace(normalized.begin(), normalized.end(), '_', '-');
  return normalized;
}

// Whether an identifier of `size` bytes may match one of `supported` at all.
// Case mapping then composition shrink text to no less than a ninth of its
// bytes and grow it to at most three times, so an identifier 32 times longer
// than every supported one matches none. This keeps a tag of megabytes from
// being copied only to be compared.
bool mayMatchAnIdentifier(std::size_t size, const std::vector<Locale>& supported) {
  return std::any_of(supported.begin(), supported.end(), [size](const Locale& locale) {
    return size <= 32 * (locale.identifier.size() + 2);
  });
}

bool sameLanguage(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return UnicodeText::equivalent(*a, *b);
}

const Locale* matchingLocale(const Locale& candidate, const std::vector<Locale>& supported) {
  if (mayMatchAnIdentifier(candidate.identifier.size(), supported)) {
    const std::string wanted = normalizedIdentifier(candidate.identifier);
    for (const auto& locale : supported) {
      if (UnicodeText::equivalent(normalizedIdentifier(locale.identifier), wanted)) return &locale;
    }
  }
  for (const auto& locale : supported) {
    if (sameLanguage(locale.languageCode, candidate.languageCode)) return &locale;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<Recognizer> makeRecognizer(const std::string& lang, SpeechService& speech,
                                           LocaleService& locales, bool fallback) {
  const std::vector<Locale> supported = speech.supportedLocales();
  const std::string currentLocale = locales.currentIdentifier();
  for (const auto identifier : candidateIdentifiers(
           lang, currentLocale, fallback ? Fallback::allowed : Fallback::refused)) {
    const Locale* match = matchingLocale(locales.locale(std::string(identifier)), supported);
    if (match == nullptr) continue;
    if (auto made = speech.makeRecognizer(*match)) return made;
  }
  return nullptr;
}

LanguageAvailability languageAvailability(const std::string& tag, SpeechService& speech,
                                          LocaleService& locales) {
  if (tag.empty()) return LanguageAvailability::unavailable;
  const std::vector<Locale> supported = speech.supportedLocales();
  for (const auto identifier : candidateIdentifiers(tag, {}, Fallback::refused)) {
    if (matchingLocale(locales.locale(std::string(identifier)), supported) != nullptr) {
      return LanguageAvailability::available;
    }
  }
  return LanguageAvailability::unavailable;
}
