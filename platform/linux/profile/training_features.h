#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

struct cmd_ln_s;
struct fe_s;

// The sum of a recording's cepstra, frame by frame, and its frame count:
// what the speaker's mean cepstrum, where their voice sits, is made of.
struct CepstralSum {
  std::vector<double> sum;
  std::size_t frames = 0;

  void add(const CepstralSum& other);
  std::vector<float> mean() const;
};

// The cepstra of recordings as the decoder's own front end computes them
// from the model's settings, written where the training programs read them.
class FeatureWriter {
 public:
  // From the settings in the acoustic model's feat.params.
  explicit FeatureWriter(const std::filesystem::path& acousticModel);
  ~FeatureWriter();
  FeatureWriter(const FeatureWriter&) = delete;
  FeatureWriter& operator=(const FeatureWriter&) = delete;

  bool usable() const { return frontEnd != nullptr; }
  // Writes the cepstra of 16 kHz mono `samples` to `file`. Their sum; no
  // frames when there were none or the file could not be written.
  CepstralSum write(const std::vector<std::int16_t>& samples, const std::filesystem::path& file);

 private:
  cmd_ln_s* config = nullptr;
  fe_s* frontEnd = nullptr;
  std::size_t size = 0;
};
