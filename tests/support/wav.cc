#include "tests/support/wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {
const std::string librivoxFolder = "/usr/share/pocketsphinx/test/data/librivox/";

template <typename T>
T readLittle(const std::string& bytes, std::size_t at) {
  T value{};
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}
}  // namespace

Wav readWav(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  Wav wav;
  EXPECT_GE(bytes.size(), 12U) << path;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    ADD_FAILURE() << path << " is not a WAV file";
    return wav;
  }
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const auto size = readLittle<std::uint32_t>(bytes, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt ") {
      EXPECT_EQ(readLittle<std::uint16_t>(bytes, body), 1) << "PCM";
      wav.channels = readLittle<std::uint16_t>(bytes, body + 2);
      wav.sampleRate = readLittle<std::uint32_t>(bytes, body + 4);
      EXPECT_EQ(readLittle<std::uint16_t>(bytes, body + 14), 16) << "16-bit";
    } else if (id == "data") {
      const std::size_t available = std::min<std::size_t>(size, bytes.size() - body);
      wav.samples.resize(available / 2);
      std::memcpy(wav.samples.data(), bytes.data() + body, wav.samples.size() * 2);
    }
    at = body + size + (size & 1U);
  }
  return wav;
}

void writeWav(const std::string& path, const Wav& wav) {
  std::ofstream file(path, std::ios::binary);
  auto put = [&](auto value) { file.write(reinterpret_cast<const char*>(&value), sizeof value); };
  const auto dataBytes = static_cast<std::uint32_t>(wav.samples.size() * 2);
  file.write("RIFF", 4);
  put(std::uint32_t{36 + dataBytes});
  file.write("WAVEfmt ", 8);
  put(std::uint32_t{16});
  put(std::uint16_t{1});
  put(wav.channels);
  put(wav.sampleRate);
  put(std::uint32_t{wav.sampleRate * wav.channels * 2U});
  put(static_cast<std::uint16_t>(wav.channels * 2));
  put(std::uint16_t{16});
  file.write("data", 4);
  put(dataBytes);
  file.write(reinterpret_cast<const char*>(wav.samples.data()), dataBytes);
}

std::vector<Recording> librivoxRecordings() {
  std::ifstream lines(librivoxFolder + "transcription");
  const std::regex row(R"(<s>\s*(.*?)\s*</s>\s*\((.+)\))");
  std::vector<Recording> recordings;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, row)) {
      recordings.push_back({librivoxFolder + match[2].str() + ".wav", match[1].str()});
    }
  }
  EXPECT_FALSE(recordings.empty()) << "pocketsphinx-testdata is not installed";
  return recordings;
}

void appendRecording(RecognitionRequest& request, const std::string& path) {
  const Wav wav = readWav(path);
  std::vector<float> samples;
  for (const auto sample : wav.samples) samples.push_back(float(sample) / 32768.0F);
  const AudioFormat format{wav.channels, double(wav.sampleRate)};
  const std::size_t bufferSamples = std::size_t{tapBufferFrames} * wav.channels;
  for (std::size_t at = 0; at < samples.size(); at += bufferSamples) {
    const std::size_t count = std::min(bufferSamples, samples.size() - at);
    request.append(AudioBuffer{std::span(samples).subspan(at, count), format});
  }
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    words.push_back(word == "mister" ? "mr" : word);
  }
  return words;
}

double wordRecall(const std::string& reference, const std::string& heard) {
  std::map<std::string, int> available;
  for (const auto& word : wordsOf(heard)) ++available[word];
  const auto wanted = wordsOf(reference);
  int found = 0;
  for (const auto& word : wanted) {
    if (available[word]-- > 0) ++found;
  }
  return wanted.empty() ? 1.0 : double(found) / double(wanted.size());
}
