#include "platform/linux/pronunciation/pronunciation_module.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/mutex.h"

namespace {

// The library reads a user's own espeak-ng-data before the system's, and
// data of another version crash it: it is given the system's folder, the
// one its package installed, and only once that holds the phoneme data of
// the version it reads (1.48.01, the format of every release since 1.48).
constexpr const char* systemDataParent = ESPEAK_DATA_PARENT;
constexpr std::uint32_t phonemeDataVersion = 0x014801;

bool systemDataFits() {
  std::ifstream phondata(std::string(systemDataParent) + "/espeak-ng-data/phondata",
                         std::ios::binary);
  std::array<char, 4> bytes{};
  if (!phondata.read(bytes.data(), bytes.size())) return false;
  // Little-endian, whatever this machine's order.
  std::uint32_t version = 0;
  unsigned shift = 0;
  for (const char byte : bytes) {
    version |= std::uint32_t{static_cast<unsigned char>(byte)} << shift;
    shift += 8;
  }
  return version == phonemeDataVersion;
}

}  // namespace

long dictationEnglishPhonemes(const char* word, char* out, std::size_t capacity) {
  // The library keeps its state in globals: one caller at a time, and one
  // set-up for the process.
  static Mutex oneAtATime;
  const MutexLock guard(oneAtATime);
  static const bool ready = [] {
    if (!systemDataFits()) return false;
    if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, systemDataParent,
                          espeakINITIALIZE_DONT_EXIT) < 0) {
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
