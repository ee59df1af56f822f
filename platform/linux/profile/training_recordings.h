#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The user's recordings and what each says, as the profile program reads
// them, with the reasons a recording cannot teach anything.

struct TrainingPair {
  std::filesystem::path recording;  // absolute, or relative to the list's folder
  std::string said;
  int line = 0;  // in the list, from 1
};

// The lines "recording<TAB>what was said" of `text`; blank lines and lines
// starting with '#' are passed over. Relative paths are taken from `folder`.
// The first malformed line's reason when there is one.
std::variant<std::vector<TrainingPair>, std::string> readTrainingList(
    std::string_view text, const std::filesystem::path& folder);

// What a recording may last.
namespace RecordingLimits {
constexpr double shortest = 1.0;
constexpr double longest = 30.0;
}  // namespace RecordingLimits

// The recording at `path` as 16 kHz mono, from any format and rate that
// libsndfile reads; or why it cannot be used: unreadable, too short or too
// long, or silent.
std::variant<std::vector<std::int16_t>, std::string> readRecording(
    const std::filesystem::path& path);

// The words of a prompt as the dictionary writes them: lower case, without
// the punctuation around them ("Don't, Ann!" gives "don't" and "ann").
std::vector<std::string> promptWords(std::string_view said);
