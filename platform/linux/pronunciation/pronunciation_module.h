#pragma once

#include <cstddef>

// eSpeak NG's phonemiser, in a module of its own: eSpeak NG and the audio
// libraries it links are mapped only by a dictation whose phrases hold a word
// that no dictionary has, not by every dictation.

// Writes eSpeak NG's phonemes for the UTF-8 `word` into `out`: their ASCII
// names, separated by `_` within a word and by a space after each clause.
// Returns their length, or -1 when eSpeak NG gives none; a length of
// `capacity` or more means that `out` holds only the start. Safe from any
// thread: the calls are taken one at a time.
extern "C" __attribute__((visibility("default"))) long dictationEnglishPhonemes(
    const char* word, char* out, std::size_t capacity);

// File name of the module, found beside the program.
inline constexpr const char* pronunciationModule = "libdictation_pronunciation.so";
