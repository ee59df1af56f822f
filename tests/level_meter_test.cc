#include "dictation/level_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "tests/support/dictation_fixture.h"

namespace {

// The levels a meter gives for `buffers`, each of `frames` frames of 16 kHz
// mono made by `sample(i)`.
std::vector<double> levelsOf(std::size_t buffers, std::size_t frames,
                             const std::function<float(std::size_t)>& sample) {
  std::vector<double> levels;
  LevelMeter meter(0.05, [&](double db) { levels.push_back(db); });
  std::size_t at = 0;
  for (std::size_t b = 0; b < buffers; ++b) {
    std::vector<float> samples(frames);
    for (auto& s : samples) s = sample(at++);
    meter.add(AudioBuffer{samples, {1, 16000}});
  }
  return levels;
}

TEST(LevelMeter, ReadsDecibelsOfFullScaleRoundedToATenth) {
  struct Row {
    const char* name;
    std::function<float(std::size_t)> sample;
    double db;
  };
  const Row rows[] = {
      {"digital silence", [](std::size_t) { return 0.0F; }, -100.0},
      {"below the floor", [](std::size_t) { return 1e-6F; }, -100.0},
      {"full-scale square", [](std::size_t i) { return i % 2 == 0 ? 1.0F : -1.0F; }, 0.0},
      {"past full scale", [](std::size_t) { return 2.0F; }, 0.0},
      {"a tenth of full scale", [](std::size_t i) { return i % 2 == 0 ? 0.1F : -0.1F; }, -20.0},
      {"full-scale sine",
       [](std::size_t i) {
         return float(std::sin(2 * std::numbers::pi * 1000 * double(i) / 16000));
       },
       -3.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto levels = levelsOf(4, 800, row.sample);
    ASSERT_EQ(levels.size(), 4U);
    for (const double db : levels) EXPECT_DOUBLE_EQ(db, row.db);
  }
}

TEST(LevelMeter, ComesAtTheFirstBufferThenEveryFiftyMillisecondsOfAudio) {
  struct Row {
    const char* name;
    std::size_t buffers;
    std::size_t frames;
    std::size_t levels;
  };
  const Row rows[] = {
      {"one 10 ms buffer: a level at once", 1, 160, 1},
      {"10 ms buffers: the first, then one per 50 ms", 21, 160, 5},
      {"40 ms buffers: the first, then one after 40 or 80 ms each", 50, 640, 40},
      {"128 ms buffers: one per 50 ms all the same", 10, 2048, 25},
      {"400 ms buffers: eight each", 5, 6400, 40},
      {"buffers of exactly 50 ms: one each", 7, 800, 7},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(levelsOf(row.buffers, row.frames, [](std::size_t) { return 0.5F; }).size(),
              row.levels);
  }
}

// A long buffer is measured in the stretches it spans, each for its own
// audio: a loud first 50 ms then silence read as two levels, not one mean.
TEST(LevelMeter, ALongBufferGivesEachStretchItsOwnLevel) {
  const auto levels = levelsOf(1, 1600, [](std::size_t i) { return i < 800 ? 0.5F : 0.0F; });
  EXPECT_EQ(levels, (std::vector<double>{-6.0, -100.0}));
  const auto planar = [] {
    std::vector<double> levels;
    LevelMeter meter(0.05, [&](double db) { levels.push_back(db); });
    std::vector<float> left(1600, 0.0F);
    std::fill_n(left.begin(), 800, 0.5F);
    const float* planes[] = {left.data()};
    meter.add(AudioBuffer{{}, {1, 16000}, nullptr, planes, 1600});
    return levels;
  }();
  EXPECT_EQ(planar, levels);
}

TEST(LevelMeter, ChannelsKeptApartReadAsInterleavedOnes) {
  std::vector<double> levels;
  LevelMeter meter(0.05, [&](double db) { levels.push_back(db); });
  const std::vector<float> left(800, 0.5F);
  const std::vector<float> right(800, 0.05F);
  std::vector<float> interleaved;
  for (std::size_t i = 0; i < 800; ++i) interleaved.insert(interleaved.end(), {0.5F, 0.05F});
  meter.add(AudioBuffer{interleaved, {2, 16000}});
  const float* planes[] = {left.data(), right.data()};
  meter.add(AudioBuffer{{}, {2, 16000}, nullptr, planes, 800});
  ASSERT_EQ(levels.size(), 2U);
  EXPECT_DOUBLE_EQ(levels[0], levels[1]);
}

using Levels = DictationTest;

// Levels go to the host only when asked for, and only while capture runs.
TEST_F(Levels, OnlyWhenAskedAndOnlyWhileCaptureRuns) {
  for (const bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "asked" : "not asked");
    FakePlatform fakes;
    auto dictation = Dictation::make(fakes.platform(), fakes.events);
    dictation->start("en-US", {.levels = asked});
    fakes.speech->answerAuthorization();
    fakes.queue->runReady();
    fakes.microphone->answer(true);
    fakes.queue->runReady();
    ASSERT_TRUE(dictation->isRunning());
    fakes.events->take();
    for (int buffer = 0; buffer < 10; ++buffer) fakes.engine->input.capture(800, 0.1F);
    fakes.queue->runReady();
    const Events expected(asked ? 10 : 0, Event{{"ev", "level"}, {"db", -20.0}});
    EXPECT_EQ(fakes.events->take(), expected);

    // Buffers that the engine still delivers after the end say nothing.
    fakes.engine->input.capture(800, 0.1F);
    dictation->abort();
    fakes.engine->input.capture(800, 0.1F);
    fakes.queue->runReady();
    EXPECT_EQ(fakes.events->take(), Events{endEvent});
  }
}

}  // namespace
