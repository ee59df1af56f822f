// The profile program: teaches the recogniser its user's voice from
// recordings of known sentences, and shows or removes what it learnt.
//   dictation-profile train LIST [--language TAG]
//   dictation-profile show [--language TAG]
//   dictation-profile remove [--language TAG]
// Progress goes to standard output, errors to standard error. Exit status:
// 0 done, 1 failed (or, for show, no profile), 2 wrong usage.

#include <sphinxbase/err.h>
#include <array>
#include <atomic>
#include <cctype>

#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/linux/profile/profile_store.h"
#include "platform/linux/profile/profile_training.h"
#include "platform/linux/recognition/sphinx_models.h"

namespace {

constexpr const char* usage =
    "usage: dictation-profile train LIST [--language TAG]\n"
    "       dictation-profile show [--language TAG]\n"
    "       dictation-profile remove [--language TAG]\n"
    "LIST holds one line per recording: the recording's file, a tab, and what it says.\n"
    "TAG is the model's language, en-US unless given.\n";

std::atomic<bool> interrupted{false};

extern "C" void onInterrupt(int /*signal*/) {
  interrupted = true;
}

// Ctrl-C and a closed terminal stop the step under way; the scratch folder
// then goes as on any other failure.
void stopOnInterrupt() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int fail(const std::string& why) {
  std::cerr << "dictation-profile: " << why << '\n';
  return 1;
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  std::array<char, 32> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return {text.data(), length};
}

// "en-us", "en_US" and "EN-US" all name the model of en-US.
std::optional<SphinxModel> modelFor(const std::string& tag) {
  const auto same = [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto fold = [](char c) {
        return c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      };
      if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
  };
  for (auto& model : findSphinxModels(systemModelRoot)) {
    if (same(model.locale.identifier, tag)) return model;
  }
  return std::nullopt;
}

int train(const std::filesystem::path& list, const SphinxModel& model,
          const std::filesystem::path& destination) {
  std::ifstream in(list, std::ios::binary);
  if (!in) return fail("cannot read " + list.string());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto pairs = readTrainingList(text, list.parent_path());
  if (auto* why = std::get_if<std::string>(&pairs)) return fail(list.string() + ", " + *why);

  stopOnInterrupt();
  err_set_logfp(nullptr);  // the decoder that checks the profile logs otherwise
  TrainingSetup setup;
  setup.model = model;
  setup.interrupted = &interrupted;
  setup.now = utcNow();
  setup.progress = [](std::string_view line) { std::cout << line << std::endl; };
  setup.leftOut = [](std::string_view line) { std::cout << "  left out: " << line << std::endl; };
  auto trained = trainVoiceProfile(std::get<std::vector<TrainingPair>>(pairs), setup);
  if (auto* why = std::get_if<std::string>(&trained)) return fail(*why);
  const auto& profile = std::get<VoiceProfile>(trained);
  if (auto why = saveProfileText(destination, writeVoiceProfile(profile)); !why.empty()) {
    return fail(why);
  }
  std::cout << "Saved the voice profile for " << profile.language << " in " << destination.string()
            << std::endl;
  return 0;
}

int show(const SphinxModel& model, const std::filesystem::path& path) {
  auto loaded = loadProfile(path);
  if (auto* why = std::get_if<std::string>(&loaded)) {
    std::cout << "No usable voice profile for " << model.locale.identifier << ": " << *why << '\n';
    return 1;
  }
  const auto& profile = std::get<VoiceProfile>(loaded);
  std::cout << "Voice profile for " << profile.language << ": " << path.string() << '\n'
            << "  made " << profile.made << " from " << profile.recordings << " recordings, "
            << std::lround(profile.speechSeconds) << " s of recordings\n";
  auto fits = loadProfileFor(path, model.locale.identifier, model.acousticModel);
  if (auto* why = std::get_if<std::string>(&fits)) {
    std::cout << "  not used by dictation: " << *why << '\n';
    return 1;
  }
  std::cout << "  used by dictation unless a start says \"profile\":false\n";
  return 0;
}

int removeProfile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::remove(path, error)) {
    if (error) return fail("cannot remove " + path.string() + ": " + error.message());
    std::cout << "There was no voice profile at " << path.string() << '\n';
    return 0;
  }
  std::cout << "Removed " << path.string() << '\n';
  return 0;
}

int run(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::cout << usage;
    return 0;
  }
  std::string tag = "en-US";
  std::vector<std::string> words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--language" && i + 1 < arguments.size()) {
      tag = arguments[++i];
    } else {
      words.push_back(arguments[i]);
    }
  }
  const std::string command = words.empty() ? "" : words[0];
  const std::size_t expected = command == "train" ? 2 : 1;
  if ((command != "train" && command != "show" && command != "remove") ||
      words.size() != expected) {
    std::cerr << usage;
    return 2;
  }
  const auto model = modelFor(tag);
  if (!model) return fail("no speech model for " + tag + " is installed");
  const auto folder = profileFolder();
  if (!folder) return fail("neither XDG_DATA_HOME nor HOME names a folder for the profile");
  const auto path = profilePath(*folder, model->locale.identifier);
  if (command == "train") return train(words[1], *model, path);
  if (command == "show") return show(*model, path);
  return removeProfile(path);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {  // out of memory, say
    return fail(error.what());
  }
}
