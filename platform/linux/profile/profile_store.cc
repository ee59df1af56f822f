/*
 * Keeps voice profiles on disk, one file a language, and hands them back checked. Saving goes
 * through a temporary file in the profile's own folder that is renamed into place, so a reader
 * finds the old profile or the new one. Loading runs in two layers: loadProfile bounds the size
 * and parses, and loadProfileFor adds the match of language and acoustic model. Failures travel as
 * text for the user, not as exceptions thrown here.
 */
#include "platform/linux/profile/profile_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

namespace {

// A profile is a few kilobytes; a file far larger is not one, and is not
// read into memory.
constexpr std::uintmax_t largestProfile = 1 << 20;

// Unset, empty and relative values all count as absent, so a relative XDG_DATA_HOME falls through
// to HOME and is not resolved against the working directory.
std::optional<std::filesystem::path> absoluteVariable(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// write may take fewer bytes than it is offered: of 5000 bytes it might take 4096, and the next
// turn offers the 904 left. Empty text succeeds without a call.
bool writeAll(int descriptor, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

std::string errorText(int number) {
  return std::error_code(number, std::generic_category()).message();
}

}  // namespace

std::optional<std::filesystem::path> profileFolder() {
  if (auto data = absoluteVariable("XDG_DATA_HOME")) return *data / "dictation";
  if (auto home = absoluteVariable("HOME")) return *home / ".local" / "share" / "dictation";
  return std::nullopt;
}

std::filesystem::path profilePath(const std::filesystem::path& folder,
                                  const std::string& language) {
  return folder / ("voice-" + language + ".profile");
}

std::string saveProfileText(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path folder = path.parent_path();
  std::error_code error;
  // A folder that is already there is no error here.
  std::filesystem::create_directories(folder, error);
  if (error) return "cannot make " + folder.string() + ": " + error.message();
  // Made by us or not, the folder holds what the user's voice taught: theirs
  // alone.
  if (::chmod(folder.c_str(), S_IRWXU) != 0) {
    return "cannot make " + folder.string() + " private: " + errorText(errno);
  }
  // The temporary file sits beside its target because rename replaces a file in one step only
  // within a single file system.
  std::string temporary = (folder / ".voice-profile-XXXXXX").string();
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  // mkstemp makes the file readable and writable by the user alone.
  const int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
  if (descriptor < 0) {
    return "cannot write in " + folder.string() + ": " + errorText(errno);
  }
  temporary = name.data();
  // The data is synced before the rename, so that the new name does not come to stand for contents
  // still unwritten after a crash.
  const bool written = writeAll(descriptor, text) && ::fsync(descriptor) == 0;
  // Saved at once, since close may set errno itself.
  const int writeError = errno;
  ::close(descriptor);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // A failed write or sync left its reason in writeError; otherwise it was rename that failed,
    // and errno is still its own.
    const int why = written ? errno : writeError;
    ::unlink(temporary.c_str());
    return "cannot write " + path.string() + ": " + errorText(why);
  }
  return {};
}

std::variant<VoiceProfile, std::string> loadProfile(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return "there is none at " + path.string();
  if (size > largestProfile) return path.string() + " is too large to be a voice profile";
  std::ifstream in(path, std::ios::binary);
  std::string text(size, '\0');
  // The read must deliver as many bytes as were measured: a file that shrank in between fails here
  // and is not parsed half empty.
  if (!in.read(text.data(), static_cast<std::streamsize>(size))) {
    return "cannot read " + path.string();
  }
  auto profile = readVoiceProfile(text);
  if (auto* why = std::get_if<std::string>(&profile)) {
    return path.string() + " is damaged: " + *why;
  }
  return profile;
}

std::variant<VoiceProfile, std::string> loadProfileFor(const std::filesystem::path& path,
                                                       const std::string& language,
                                                       const std::filesystem::path& acousticModel) {
  auto loaded = loadProfile(path);
  auto* profile = std::get_if<VoiceProfile>(&loaded);
  if (profile == nullptr) return loaded;
  if (profile->language != language) {
    return path.string() + " was made for " + profile->language + ", not " + language;
  }
  const std::string fingerprint = modelFingerprint(acousticModel);
  // An empty fingerprint is refused outright, or it would match a profile that holds an empty one.
  if (fingerprint.empty() || profile->model != fingerprint) {
    return path.string() + " was made for another version of the " + language +
           " model: train it again";
  }
  return loaded;
}
