#pragma once

#include <cstdint>
#include <functional>

#include "platform/audio.h"

// The sound level of captured audio, for a host's meter: the RMS level in
// dBFS of each stretch of about `interval` seconds, rounded to 0.1 dB, from
// -100 (digital silence, and anything quieter) up to 0.
//
// Fed on the audio thread, one buffer at a time: one pass over the samples
// already there, no allocation, no lock. Each buffer counts whole, so a
// stretch ends with the first buffer that takes it to `interval` or past it,
// and the time past it counts towards the next one: the levels come every
// `interval` on average, each within one buffer of it. The first buffer gives
// a level of its own, however short, so that a meter comes alive as soon as
// there is audio.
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
  const double interval;
  const std::function<void(double)> onLevel;
  double sumOfSquares = 0;
  std::uint64_t samples = 0;
  double seconds = 0;  // of audio in the stretch, counted from its start
  bool first = true;
};
