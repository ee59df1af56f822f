#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What a model learnt of one user's voice: where the speaker's cepstra sit
// on average, which moves the decoder's starting mean from the model's to
// theirs, and a linear transform of the model's Gaussian means (MLLR, one
// class) that moves the model towards how they say each sound.
//
// On disk it is a short text, read back strictly: a profile that does not
// fit the model at hand, or that holds anything but finite numbers where
// numbers belong, is refused as a whole. The decoding library's own reader
// trusts its input (a transform of the wrong size crashes it), so it only
// ever reads what `mllrText` writes of a profile checked here.

// The transform of one feature stream: x' = a·x + b, and a scale of the
// variances, which the solver leaves at one.
struct StreamTransform {
  std::vector<std::vector<float>> a;  // size × size
  std::vector<float> b;               // size
  std::vector<float> varianceScale;   // size
};

struct VoiceProfile {
  std::string language;       // the model's locale, "en-US"
  std::string model;          // the model's fingerprint, `modelFingerprint`
  std::string made;           // when, UTC, "2026-12-17T21:40:00Z"
  double speechSeconds = 0;   // the recordings' length
  int recordings = 0;         // how many were used
  std::vector<float> mean{};  // the speaker's mean cepstrum
  std::vector<StreamTransform> streams{};
};

// An identification of the acoustic model in `folder`, from the files a
// profile depends on (its means and its feature settings): a profile made
// for other files is foreign to it. Empty when they cannot be read.
std::string modelFingerprint(const std::filesystem::path& folder);

std::string writeVoiceProfile(const VoiceProfile& profile);

// The profile in `text`, or why it is not one.
std::variant<VoiceProfile, std::string> readVoiceProfile(std::string_view text);

// The transform as the solver writes it and the decoding library reads it:
// the class count, the stream count, then for each stream its size, `a`,
// `b` and the variance scale. `readMllr` reads that text into streams, or
// says why it cannot.
std::string mllrText(const std::vector<StreamTransform>& streams);
std::variant<std::vector<StreamTransform>, std::string> readMllr(std::string_view text);

// Whether `profile` fits a decoder whose cepstra have `cepstra` values and
// whose features come in streams of `streamSizes`; the reason when not.
std::string misfit(const VoiceProfile& profile, std::size_t cepstra,
                   const std::vector<std::size_t>& streamSizes);

// Whether the transform changes anything: a solver given no usable speech
// writes the identity.
bool isIdentity(const std::vector<StreamTransform>& streams);
