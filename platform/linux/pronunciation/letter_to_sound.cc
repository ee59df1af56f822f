#include "platform/linux/pronunciation/letter_to_sound.h"

#include <array>
#include <cstdio>
#include <map>

#include "platform/linux/beside_program.h"
#include "platform/linux/pronunciation/pronunciation_module.h"

namespace {

// eSpeak NG's English phonemes and the CMU phones closest to them.
const std::map<std::string_view, std::string_view>& cmuPhoneOfEspeak() {
  static const std::map<std::string_view, std::string_view> table = {
      // Consonants.
      {"p", "P"},
      {"b", "B"},
      {"t", "T"},
      {"t#", "T"},  // the flap of "water"
      {"d", "D"},
      {"d#", "D"},
      {"k", "K"},
      {"g", "G"},
      {"x", "K"},  // "loch"
      {"f", "F"},
      {"v", "V"},
      {"T", "TH"},
      {"D", "DH"},
      {"s", "S"},
      {"z", "Z"},
      {"S", "SH"},
      {"Z", "ZH"},
      {"h", "HH"},
      {"tS", "CH"},
      {"dZ", "JH"},
      {"m", "M"},
      {"m-", "M"},  // syllabic
      {"n", "N"},
      {"n-", "N"},
      {"N", "NG"},
      {"l", "L"},
      {"l-", "L"},
      {"r", "R"},
      {"r-", "R"},  // the r-colouring after a vowel
      {"w", "W"},
      {"j", "Y"},
      // Vowels.
      {"a", "AE"},
      {"a#", "AH"},
      {"aa", "AA"},
      {"A:", "AA"},
      {"A@", "AA R"},
      {"0", "AA"},
      {"V", "AH"},
      {"@", "AH"},
      {"@2", "AH"},
      {"@5", "AH"},
      {"@L", "AH L"},
      {"3", "ER"},
      {"3:", "ER"},
      {"e", "EH"},
      {"E", "EH"},
      {"e@", "EH R"},
      {"eI", "EY"},
      {"i", "IY"},
      {"i:", "IY"},
      {"i@", "IH R"},
      {"i@3", "IH R"},
      {"I", "IH"},
      {"I#", "IH"},
      {"I2", "IH"},
      {"O", "AO"},
      {"O:", "AO"},
      {"O@", "AO R"},
      {"o@", "AO R"},
      {"oU", "OW"},
      {"OI", "OY"},
      {"aI", "AY"},
      {"aI@", "AY ER"},
      {"aI3", "AY ER"},
      {"aU", "AW"},
      {"aU@", "AW ER"},
      {"u", "UW"},
      {"u:", "UW"},
      {"U", "UH"},
      {"U@", "UH R"},
  };
  return table;
}

// Marks of stress, syllables and pauses, which say nothing of the phones.
bool isMark(char c) {
  return c == '\'' || c == ',' || c == '%' || c == '=' || c == ';' || c == '|' || c == '_' ||
         c == ' ';
}

}  // namespace

std::optional<std::string> cmuPhonesOf(std::string_view espeakPhonemes) {
  std::string phones;
  std::size_t at = 0;
  while (at < espeakPhonemes.size()) {
    if (isMark(espeakPhonemes[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < espeakPhonemes.size() && espeakPhonemes[end] != '_' &&
           espeakPhonemes[end] != ' ') {
      ++end;
    }
    std::string_view phoneme = espeakPhonemes.substr(at, end - at);
    while (!phoneme.empty() && isMark(phoneme.back())) phoneme.remove_suffix(1);
    while (!phoneme.empty() && isMark(phoneme.front())) phoneme.remove_prefix(1);
    at = end;
    if (phoneme.empty()) continue;
    const auto found = cmuPhoneOfEspeak().find(phoneme);
    if (found == cmuPhoneOfEspeak().end()) return std::nullopt;
    if (!phones.empty()) phones.push_back(' ');
    phones.append(found->second);
  }
  if (phones.empty()) return std::nullopt;
  return phones;
}

namespace {

using Phonemiser = decltype(dictationEnglishPhonemes);

// The pronunciation module's entry, loaded from beside the program on first
// need. Without it, no word is pronounced by rule.
Phonemiser* phonemiser() {
  // A function, which cannot be const.
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
  static Phonemiser* const entry = [] {
    std::string failure;
    auto* found = entryBesideProgram<Phonemiser>(pronunciationModule, "dictationEnglishPhonemes",
                                                 "the pronunciation module", failure);
    // The protocol has no event for it: the word is left out of the phrases,
    // and standard error, kept with DICTATION_STDERR, says why.
    if (found == nullptr) {
      std::fprintf(stderr, "dictation: %s; phrase words that no dictionary holds are left out\n",
                   failure.c_str());
    }
    return found;
  }();
  return entry;
}

}  // namespace

std::optional<std::string> englishPronunciation(std::string_view word) {
  Phonemiser* const phonemesOf = phonemiser();
  if (phonemesOf == nullptr) return std::nullopt;
  // A word of a phrase is at most 100 bytes: its phonemes fit with room.
  std::array<char, 1024> phonemes{};
  const long length = phonemesOf(std::string(word).c_str(), phonemes.data(), phonemes.size());
  if (length < 0 || static_cast<std::size_t>(length) >= phonemes.size()) return std::nullopt;
  return cmuPhonesOf({phonemes.data(), static_cast<std::size_t>(length)});
}
