#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

struct cmd_ln_s;
struct fe_s;

// The cepstra of recordings as the decoder's own front end computes them
// from the model's settings, written where the training programs read them,
// and their running mean: where the speaker's voice sits.
class FeatureWriter {
 public:
  // From the settings in the acoustic model's feat.params.
  explicit FeatureWriter(const std::filesystem::path& acousticModel);
  ~FeatureWriter();
  FeatureWriter(const FeatureWriter&) = delete;
  FeatureWriter& operator=(const FeatureWriter&) = delete;

  bool usable() const { return frontEnd != nullptr; }
  // Writes the cepstra of 16 kHz mono `samples` to `file` and counts them
  // in the mean. The number of frames written; 0 when there were none or
  // the file could not be written.
  std::size_t write(const std::vector<std::int16_t>& samples, const std::filesystem::path& file);
  // The mean cepstrum of every frame written so far.
  std::vector<float> mean() const;

 private:
  cmd_ln_s* config = nullptr;
  fe_s* frontEnd = nullptr;
  std::size_t size = 0;
  std::vector<double> sum;
  std::size_t frames = 0;
};
