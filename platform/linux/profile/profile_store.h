#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/linux/profile/voice_profile.h"

// Where a user's voice profiles live: one file a language, such as
// "voice-en-US.profile", in $XDG_DATA_HOME/dictation/, else in
// ~/.local/share/dictation/. The folder and the files are the user's alone.

// The folder, or nothing when neither variable names an absolute path.
std::optional<std::filesystem::path> profileFolder();

std::filesystem::path profilePath(const std::filesystem::path& folder, const std::string& language);

// Writes `text` to `path` whole or not at all (a new file renamed over the
// old), readable by the user alone, making the folder (the user's alone) if
// need be. The reason on failure; empty on success.
std::string saveProfileText(const std::filesystem::path& path, const std::string& text);

// The profile at `path`, or why it cannot be used: missing, unreadable,
// larger than any profile, or damaged.
std::variant<VoiceProfile, std::string> loadProfile(const std::filesystem::path& path);

// The profile at `path` if it was made for the model of `language` whose
// acoustic model is in `acousticModel`; why not otherwise. A profile of
// another language or another model's files is foreign here.
std::variant<VoiceProfile, std::string> loadProfileFor(const std::filesystem::path& path,
                                                       const std::string& language,
                                                       const std::filesystem::path& acousticModel);
