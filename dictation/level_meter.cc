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
  if (!(buffer.format.sampleRate > 0)) return;
  float sum = sumOfSquaresOf(buffer.samples);
  std::uint64_t counted = buffer.samples.size();
  for (const float* plane : buffer.planes) {
    sum += sumOfSquaresOf({plane, buffer.planeFrames});
    counted += buffer.planeFrames;
  }
  sumOfSquares += sum;
  samples += counted;
  seconds += double(buffer.frameCount()) / buffer.format.sampleRate;
  if (seconds < interval && !first) return;
  onLevel(decibels(samples == 0 ? 0 : sumOfSquares / double(samples)));
  sumOfSquares = 0;
  samples = 0;
  // A long buffer covers several stretches; the level speaks for the last.
  // The first buffer's stretch ends with it.
  seconds = first ? 0 : std::fmod(seconds - interval, interval);
  first = false;
}
