#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/audio.h"

struct SpeexResamplerState_;

// Turns captured audio, in whatever format the device delivers, into what the
// decoder reads: mono, 16 kHz, signed 16-bit. Keeps the resampler's state
// between calls, so consecutive buffers join without clicks. One thread at a
// time.
class SpeechConverter {
 public:
  static constexpr std::uint32_t outputRate = 16000;

  SpeechConverter() = default;
  ~SpeechConverter();
  SpeechConverter(const SpeechConverter&) = delete;
  SpeechConverter& operator=(const SpeechConverter&) = delete;

  // Appends the converted form of `samples` (interleaved, in `format`) to
  // `out`. A change of format starts a fresh resampler. Says whether the
  // audio could be converted: a format without channels or rate has nothing
  // to convert, and a rate the resampler cannot take (gigahertz) fails.
  [[nodiscard]] bool convert(std::span<const float> samples, AudioFormat format,
                             std::vector<std::int16_t>& out);

 private:
  SpeexResamplerState_* resampler = nullptr;
  std::uint32_t inputRate = 0;
  std::vector<float> mono;
  std::vector<float> resampled;
};
