#include "platform/linux/recognition/speech_converter.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>

namespace {
// Speech needs little of the resampler's quality range; this keeps the cost
// of conversion far below that of decoding.
constexpr int resamplerQuality = SPEEX_RESAMPLER_QUALITY_VOIP;

std::int16_t toSample(float value) {
  const float scaled = std::round(value * 32767.0F);
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0F, 32767.0F));
}
}  // namespace

SpeechConverter::~SpeechConverter() {
  if (resampler != nullptr) speex_resampler_destroy(resampler);
}

bool SpeechConverter::convert(std::span<const float> samples, AudioFormat format,
                              std::vector<std::int16_t>& out) {
  const std::uint32_t channels = format.channelCount;
  if (channels == 0 || !(format.sampleRate > 0)) return true;
  const auto rate = static_cast<std::uint32_t>(std::lround(format.sampleRate));

  const std::size_t frames = samples.size() / channels;
  mono.resize(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = 0;
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
      sum += samples[frame * channels + channel];
    }
    mono[frame] = sum / static_cast<float>(channels);
  }

  if (rate == outputRate) {
    std::transform(mono.begin(), mono.end(), std::back_inserter(out), toSample);
    return true;
  }
  if (resampler == nullptr || rate != inputRate) {
    if (resampler != nullptr) speex_resampler_destroy(resampler);
    int error = 0;
    resampler = speex_resampler_init(1, rate, outputRate, resamplerQuality, &error);
    inputRate = rate;
    if (resampler == nullptr) return false;
    speex_resampler_skip_zeros(resampler);
  }

  // A little more room than the rate ratio asks, for the filter's carry.
  resampled.resize(frames * outputRate / rate + 64);
  const float* input = mono.data();
  auto remaining = static_cast<spx_uint32_t>(frames);
  while (remaining > 0) {
    spx_uint32_t consumed = remaining;
    auto produced = static_cast<spx_uint32_t>(resampled.size());
    if (speex_resampler_process_float(resampler, 0, input, &consumed, resampled.data(),
                                      &produced) != RESAMPLER_ERR_SUCCESS) {
      return false;
    }
    std::transform(resampled.begin(), resampled.begin() + produced, std::back_inserter(out),
                   toSample);
    if (consumed == 0 && produced == 0) break;  // never spin on a stuck resampler
    input += consumed;
    remaining -= consumed;
  }
  return true;
}
