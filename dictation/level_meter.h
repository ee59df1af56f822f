#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/audio.h"

// The sound level of captured audio, for a host's meter: the RMS level in
// dBFS of each stretch of about `interval` seconds, rounded to 0.1 dB, from
// -100 (digital silence, and anything quieter) up to 0.
//
// Fed on the audio thread, one buffer at a time: one pass over the samples
// already there, no allocation, no lock. Stretches are cut at the frame that
// ends them, so a buffer longer than `interval` gives a level for each
// stretch it completes, and the levels come every `interval` of audio
// whatever the buffers' size. The first buffer gives a level of its own,
// however short, so that a meter comes alive as soon as there is audio.
class LevelMeter {
 public:
  static constexpr double silence = -100.0;

  // `onLevel` receives each stretch's level on the audio thread; it must only
  // hand it on.
  LevelMeter(double interval, std::function<void(double db)> onLevel)
      : interval(interval), onLevel(std::move(onLevel)) {}

  void add(const AudioBuffer& buffer);

  // The level of a mean square, in dBFS as reported.
  static double decibels(double meanSquare);

 private:
  // Adds `count` frames of `buffer` from frame `from` to the stretch.
  void measure(const AudioBuffer& buffer, std::size_t from, std::size_t count);
  void giveLevel();

  const double interval;
  const std::function<void(double)> onLevel;
  double sumOfSquares = 0;
  std::uint64_t samples = 0;
  double framesLeft = 0;  // until the stretch is complete
  bool first = true;
};
