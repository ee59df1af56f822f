/*
 * Prepares the user's material for training: a list of recordings with their prompts, the audio
 * itself, and the prompts split into words. The list reader uses the same word splitter to refuse
 * a prompt that would give no words. Audio is read in blocks, passed through one converter into a
 * single run of samples, and only then measured for silence. Problems come back as text in the
 * variant's second alternative, phrased to follow the name of the line or recording.
 */
#include "platform/linux/profile/training_recordings.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/linux/recognition/speech_converter.h"
#include "text/ascii.h"

std::variant<std::vector<TrainingPair>, std::string> readTrainingList(
    std::string_view text, const std::filesystem::path& folder) {
  std::vector<TrainingPair> pairs;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a final newline `end` is npos: the line was all that remained, and the text is
    // emptied so that the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // `all_of` holds for an empty line, so `front()` is reached only when there is a character.
    // Skipped lines have already been counted, which keeps reported numbers true to the list.
    if (std::all_of(line.begin(), line.end(), isAsciiSpace) || line.front() == '#') continue;
    const std::size_t tab = line.find('\t');
    const std::string where = "line " + std::to_string(number) + ": ";
    if (tab == std::string_view::npos || tab == 0) {
      return where + "expected a recording, a tab, and what it says";
    }
    const std::filesystem::path recording(std::string(line.substr(0, tab)));
    std::string said(line.substr(tab + 1));
    if (promptWords(said).empty()) return where + "it gives no words for its recording";
    pairs.push_back(
        {recording.is_absolute() ? recording : folder / recording, std::move(said), number});
  }
  if (pairs.empty()) return std::string("the list holds no recordings");
  return pairs;
}

namespace {

struct SoundFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

// The loudest 30 ms of a recording below this level (about -50 dB of full
// scale) holds no speech that a model can learn from.
constexpr double silentLevel = 0.003;

// Gives the highest root mean square of any full window. At 16 kHz, 480 samples are 30 ms; windows
// start every 240 so that a sound split by one is whole in another. Under 480 samples the result
// is 0.
double loudestWindow(const std::vector<std::int16_t>& samples) {
  constexpr std::size_t window = 480;
  double loudest = 0;
  for (std::size_t start = 0; start + window <= samples.size(); start += window / 2) {
    double energy = 0;
    for (std::size_t i = start; i < start + window; ++i) {
      const double value = samples[i] / 32768.0;
      energy += value * value;
    }
    // A steady sample value of 98 gives 0.00299, just below `silentLevel`; 99 gives 0.00302 and
    // passes.
    loudest = std::max(loudest, std::sqrt(energy / window));
  }
  return loudest;
}

}  // namespace

std::variant<std::vector<std::int16_t>, std::string> readRecording(
    const std::filesystem::path& path) {
  SF_INFO info{};
  const std::unique_ptr<SNDFILE, SoundFileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  // No handle exists after a failed open, and a null one asks libsndfile for that failure's
  // message.
  if (!file) return std::string("cannot be read as audio: ") + sf_strerror(nullptr);
  if (info.channels < 1 || info.samplerate < 8000 || info.samplerate > 192000) {
    return std::string("has a format that holds no usable speech");
  }
  const double seconds = static_cast<double>(info.frames) / info.samplerate;
  if (seconds < RecordingLimits::shortest) return std::string("is shorter than a second");
  if (seconds > RecordingLimits::longest) return std::string("is longer than 30 seconds");

  const AudioFormat format{static_cast<std::uint32_t>(info.channels),
                           static_cast<double>(info.samplerate)};
  SpeechConverter converter;
  std::vector<std::int16_t> samples;
  std::vector<float> block(std::size_t{4096} * static_cast<std::size_t>(info.channels));
  for (;;) {
    // The count is in frames, not values: 4096 stereo frames fill 8192 floats.
    const sf_count_t frames = sf_readf_float(file.get(), block.data(), 4096);
    if (frames <= 0) break;
    const std::span<const float> read(block.data(),
                                      static_cast<std::size_t>(frames) * info.channels);
    if (!converter.convert(read, format, samples)) {
      return std::string("cannot be converted to the model's rate");
    }
  }
  if (loudestWindow(samples) < silentLevel) return std::string("is silent");
  return samples;
}

std::vector<std::string> promptWords(std::string_view said) {
  std::vector<std::string> words;
  std::string word;
  // Apostrophes are trimmed at the ends only, so "'tis" gives "tis" but "don't" stays whole.
  const auto finish = [&] {
    while (!word.empty() && word.back() == '\'') word.pop_back();
    while (!word.empty() && word.front() == '\'') word.erase(word.begin());
    if (!word.empty()) words.push_back(std::move(word));
    // A moved-from string has no specified content, so it is cleared before the next word.
    word.clear();
  };
  for (const char c : said) {
    const auto byte = static_cast<unsigned char>(c);
    if (c >= 'A' && c <= 'Z') {
      word.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'' || byte >= 0x80) {
      word.push_back(c);  // letters of other scripts go as they are
    } else {
      finish();
    }
  }
  // A word that ends the prompt has no separator after it to finish it.
  finish();
  return words;
}
