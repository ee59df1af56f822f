#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/linux/profile/training_recordings.h"
#include "platform/linux/profile/training_tools.h"
#include "platform/linux/profile/voice_profile.h"
#include "platform/linux/recognition/sphinx_models.h"

// Training a voice profile from the user's recordings of known sentences:
//  1. each recording is read, converted to the model's rate and checked;
//  2. each word of what it says finds a pronunciation, in the model's
//     dictionary or, for English, by rule;
//  3. the decoder's own front end measures the voice (cepstra, and their
//     mean);
//  4. the model's training programs align the speech with its words
//     (Baum–Welch statistics), and solve for the transform of the model's
//     means that fits the voice best (MLLR, one class).
// Everything made on the way lives in a private scratch folder that is gone
// when training ends, however it ends; the recordings are only read.

// At least this many usable recordings: fewer teach little and risk a
// transform that fits their few sounds only.
constexpr std::size_t fewestRecordings = 5;

struct TrainingSetup {
  SphinxModel model;
  TrainingTools tools;
  // Where the scratch folder is made.
  std::filesystem::path scratchParent = std::filesystem::temp_directory_path();
  // Set from a signal handler: the step under way is stopped.
  const std::atomic<bool>* interrupted = nullptr;
  // One line for each step, and one for each recording left out and why.
  std::function<void(std::string_view)> progress = [](std::string_view) {};
  std::function<void(std::string_view)> leftOut = [](std::string_view) {};
  // When the profile is made, as it records it.
  std::string now;
};

// The profile, or why none could be made.
std::variant<VoiceProfile, std::string> trainVoiceProfile(const std::vector<TrainingPair>& pairs,
                                                          const TrainingSetup& setup);
