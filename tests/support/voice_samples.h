#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/profile/voice_profile.h"
#include "tests/support/wav.h"

// What the profile program (DICTATION_PROFILE_BINARY) printed and how it
// ended, run with `dataHome` as its XDG_DATA_HOME and its scratch folder
// in `dataHome`/tmp.
struct TrainingRun {
  int status = -1;
  std::string output;  // standard output and error, interleaved
};
TrainingRun runProfileProgram(const std::vector<std::string>& arguments,
                              const std::filesystem::path& dataHome);

// One synthetic voice (eSpeak NG's) saying sentences of our own, as 16 kHz
// recordings in `folder`, and the profile the profile program trains on the
// first `trainingCount` of them, in `dataHome()`, when first asked for.
class VoiceSamples {
 public:
  static constexpr std::size_t trainingCount = 10;

  explicit VoiceSamples(const std::filesystem::path& folder);

  std::vector<Recording> training() const;
  std::vector<Recording> heldOut() const;
  std::filesystem::path dataHome() const { return folder / "data"; }

  // The trained profile; nothing when training failed, and then
  // `trainingOutput` says why.
  const std::optional<VoiceProfile>& profile();
  std::string trainingOutput;

 private:
  bool trained = false;
  std::optional<VoiceProfile> trainedProfile;
  std::filesystem::path folder;
  std::vector<Recording> recordings;
};
