#include "platform/linux/pronunciation_module.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <string>

#include "platform/mutex.h"

long dictationEnglishPhonemes(const char* word, char* out, std::size_t capacity) {
  // The library keeps its state in globals: one caller at a time, and one
  // set-up for the process.
  static Mutex oneAtATime;
  const MutexLock guard(oneAtATime);
  static const bool ready = [] {
    if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) < 0) {
      return false;
    }
    return espeak_SetVoiceByName("en-us") == EE_OK;
  }();
  if (!ready) return -1;

  const void* rest = word;
  std::string phonemes;
  // Separated by "_" between the phonemes of a word.
  constexpr int asciiNamesSeparated = ('_' << 8);
  while (rest != nullptr) {
    const char* clause = espeak_TextToPhonemes(&rest, espeakCHARS_UTF8, asciiNamesSeparated);
    if (clause == nullptr) break;
    phonemes += clause;
    phonemes += ' ';
  }
  if (capacity > 0) {
    const std::size_t copied = std::min(phonemes.size(), capacity - 1);
    phonemes.copy(out, copied);
    out[copied] = '\0';
  }
  return static_cast<long>(phonemes.size());
}
