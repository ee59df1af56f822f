#pragma once

#include <optional>
#include <string>
#include <string_view>

// Pronunciations of English words that no dictionary holds, by rule: eSpeak
// NG's phonemiser reads the word, and a table of our own turns its phonemes
// into the phones of the CMU dictionary that the English model speaks in
// ("Dashwood": d'aSwUd, "D AE SH W UH D").

// The CMU phones for `word`, space separated, or nothing when eSpeak NG gives
// none or gives a phoneme the table does not know. Safe from any thread; the
// calls are taken one at a time.
std::optional<std::string> englishPronunciation(std::string_view word);

// eSpeak NG's phonemes (its ASCII names, separated by `_` or white space,
// with stress and syllable marks) as CMU phones, or nothing when one of them
// is not in the table.
std::optional<std::string> cmuPhonesOf(std::string_view espeakPhonemes);
