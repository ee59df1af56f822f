#include "dictation/level_meter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

double LevelMeter::decibels(double meanSquare) {
  if (!(meanSquare > 0)) return silence;
  const double db = 10 * std::log10(meanSquare);
  return std::clamp(std::round(db * 10) / 10, silence, 0.0);
}

namespace {

// The sum of the squares of `samples`, in eight running sums that the
// compiler keeps in vector registers: one running sum would make each
// addition wait for the one before. A buffer holds a few thousand samples,
// far from where single precision loses count.
float sumOfSquaresOf(std::span<const float> samples) {
  constexpr std::size_t lanes = 8;
  std::array<float, lanes> sums{};
  std::size_t at = 0;
  for (; at + lanes <= samples.size(); at += lanes) {
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      sums[lane] += samples[at + lane] * samples[at + lane];
    }
  }
  float sum = 0;
  for (; at < samples.size(); ++at) sum += samples[at] * samples[at];
  for (const float lane : sums) sum += lane;
  return sum;
}

}  // namespace

void LevelMeter::add(const AudioBuffer& buffer) {
  const double rate = buffer.format.sampleRate;
  if (!(rate > 0)) return;
  const double stretch = interval * rate;  // in frames, whole at the usual rates
  if (first) framesLeft = stretch;
  const std::size_t frames = buffer.frameCount();
  bool gaveLevel = false;
  for (std::size_t at = 0; at < frames;) {
    // The frames that complete the stretch, or the rest of the buffer.
    const auto missing = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(framesLeft)));
    const std::size_t count = std::min(frames - at, missing);
    measure(buffer, at, count);
    at += count;
    framesLeft -= double(count);
    if (framesLeft > 0) break;
    giveLevel();
    // What a stretch took past its end, less than a frame, counts towards
    // the next one, so that the levels keep their pace.
    framesLeft += stretch;
    gaveLevel = true;
  }
  if (first && !gaveLevel) {
    giveLevel();
    framesLeft = stretch;
  }
  first = false;
}

void LevelMeter::measure(const AudioBuffer& buffer, std::size_t from, std::size_t count) {
  if (buffer.planes.empty()) {
    const std::size_t channels = buffer.format.channelCount;
    sumOfSquares += sumOfSquaresOf(buffer.samples.subspan(from * channels, count * channels));
    samples += count * channels;
    return;
  }
  for (const float* plane : buffer.planes) {
    sumOfSquares += sumOfSquaresOf({plane + from, count});
    samples += count;
  }
}

void LevelMeter::giveLevel() {
  onLevel(decibels(samples == 0 ? 0 : sumOfSquares / double(samples)));
  sumOfSquares = 0;
  samples = 0;
}
