#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/speech.h"

// 16-bit PCM WAV files, as the test recordings come.
struct Wav {
  std::uint32_t sampleRate = 16000;
  std::uint16_t channels = 1;
  std::vector<std::int16_t> samples;  // interleaved

  double seconds() const { return double(samples.size()) / channels / sampleRate; }
};

// Reads a canonical 16-bit PCM WAV file; fails the test on anything else.
Wav readWav(const std::string& path);
void writeWav(const std::string& path, const Wav& wav);

// The test recordings with their reference transcripts, in file order.
struct Recording {
  std::string path;
  std::string reference;  // lower case words
};
std::vector<Recording> librivoxRecordings();

// The words of `text` in lower case, "mister" spelt "mr" as the model's
// dictionary spells it: transcripts are formatted ("He", "I"), the references
// are not.
std::vector<std::string> wordsOf(const std::string& text);
// The share of `reference` words found in `heard`, each heard word used once.
double wordRecall(const std::string& reference, const std::string& heard);

// Appends a recording to `request` in tap-sized buffers, all at once, as a
// capture far ahead of the decoder would.
void appendRecording(RecognitionRequest& request, const std::string& path);
