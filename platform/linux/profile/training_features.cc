#include "platform/linux/profile/training_features.h"

#include <pocketsphinx.h>
#include <sphinxbase/fe.h>

#include <algorithm>
#include <fstream>

// Half a bit of noise, as the model's training used: a stretch of digital
// silence (a synthetic voice's pauses) has no spectrum to take the log of,
// and the aligner cannot place it. A fixed seed: the same recordings always
// train the same profile.
FeatureWriter::FeatureWriter(const std::filesystem::path& acousticModel)
    : config(cmd_ln_init(nullptr, ps_args(), TRUE, "-dither", "yes", "-seed", "1", nullptr)) {
  if (config == nullptr) return;
  const std::string settings = (acousticModel / "feat.params").string();
  if (cmd_ln_parse_file_r(config, ps_args(), settings.c_str(), FALSE) == nullptr) {
    // Whether the parser freed it on failure is not said: it is let go
    // rather than freed twice.
    config = nullptr;
    return;
  }
  frontEnd = fe_init_auto_r(config);
  if (frontEnd != nullptr) {
    size = static_cast<std::size_t>(fe_get_output_size(frontEnd));
  }
}

FeatureWriter::~FeatureWriter() {
  if (frontEnd != nullptr) fe_free(frontEnd);
  if (config != nullptr) cmd_ln_free_r(config);
}

CepstralSum FeatureWriter::write(const std::vector<std::int16_t>& samples,
                                 const std::filesystem::path& file) {
  if (frontEnd == nullptr || fe_start_utt(frontEnd) < 0) return {};
  int shift = 0;
  int length = 0;
  fe_get_input_size(frontEnd, &shift, &length);
  // Room for every frame the samples can make, and for the last partial
  // one that ending the utterance makes.
  const std::size_t most = samples.size() / static_cast<std::size_t>(std::max(shift, 1)) + 2;
  std::vector<mfcc_t> values((most + 1) * size);
  std::vector<mfcc_t*> rows(most + 1);
  for (std::size_t i = 0; i <= most; ++i) rows[i] = values.data() + i * size;

  const std::int16_t* next = samples.data();
  std::size_t left = samples.size();
  auto made = static_cast<int32>(most);
  if (fe_process_frames(frontEnd, &next, &left, rows.data(), &made, nullptr) < 0) return {};
  int32 last = 0;
  fe_end_utt(frontEnd, rows[static_cast<std::size_t>(made)], &last);
  const std::size_t count = static_cast<std::size_t>(made) + static_cast<std::size_t>(last);
  if (count == 0) return {};

  // The training programs' cepstrum file: the count of numbers, then the
  // numbers, in this machine's byte order.
  std::ofstream out(file, std::ios::binary);
  const auto numbers = static_cast<std::int32_t>(count * size);
  out.write(reinterpret_cast<const char*>(&numbers), sizeof numbers);
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(count * size * sizeof(mfcc_t)));
  if (!out.flush()) return {};
  CepstralSum cepstra{std::vector<double>(size, 0.0), count};
  for (std::size_t frame = 0; frame < count; ++frame) {
    for (std::size_t i = 0; i < size; ++i) cepstra.sum[i] += rows[frame][i];
  }
  return cepstra;
}

void CepstralSum::add(const CepstralSum& other) {
  sum.resize(std::max(sum.size(), other.sum.size()), 0.0);
  for (std::size_t i = 0; i < other.sum.size(); ++i) sum[i] += other.sum[i];
  frames += other.frames;
}

std::vector<float> CepstralSum::mean() const {
  std::vector<float> result(sum.size(), 0.0F);
  if (frames == 0) return result;
  for (std::size_t i = 0; i < sum.size(); ++i) {
    result[i] = static_cast<float>(sum[i] / static_cast<double>(frames));
  }
  return result;
}
