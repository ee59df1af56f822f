#include "tests/support/voice_samples.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/linux/profile/profile_store.h"
#include "platform/linux/profile/training_recordings.h"

namespace {

// Everyday words, every sound of English several times over; the last two
// are never trained on.
const char* const sentences[] = {
    "the quick brown fox jumps over the lazy dog near the river",
    "please call my sister and ask her to bring the red shoes",
    "we bought fresh bread and cheese at the market this morning",
    "the children played in the yard until the sun went down",
    "a cold wind blew through the open window all night",
    "my father reads the paper every day after breakfast",
    "she found a small coin under the chair in the kitchen",
    "the train to the city leaves at half past nine",
    "they painted the fence white before the summer party",
    "our teacher showed us how to measure the garden",
    "the doctor told him to drink more water each day",
    "we walked along the beach and watched the boats come in",
};

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

TrainingRun runProfileProgram(const std::vector<std::string>& arguments,
                              const std::filesystem::path& dataHome) {
  std::filesystem::create_directories(dataHome / "tmp");
  const std::filesystem::path output = dataHome / "program-output.txt";
  std::string command = "XDG_DATA_HOME=" + quoted(dataHome) +
                        " TMPDIR=" + quoted(dataHome / "tmp") + " " +
                        quoted(DICTATION_PROFILE_BINARY);
  for (const auto& argument : arguments) command += " " + quoted(argument);
  command += " >" + quoted(output) + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(output);
  TrainingRun run;
  run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::filesystem::remove(output);
  return run;
}

VoiceSamples::VoiceSamples(const std::filesystem::path& folder) : folder(folder) {
  std::filesystem::create_directories(folder);
  std::string list;
  int number = 0;
  for (const char* sentence : sentences) {
    char name[16];
    std::snprintf(name, sizeof name, "s%02d", ++number);
    const std::filesystem::path synthesised = folder / (std::string(name) + "-22k.wav");
    const std::filesystem::path recording = folder / (std::string(name) + ".wav");
    const std::string command = "espeak-ng -v en-us -w " + quoted(synthesised) + " " +
                                quoted(sentence) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    // At the model's rate, so that tests can hand the samples to a decoder.
    auto samples = readRecording(synthesised);
    if (!std::holds_alternative<std::vector<std::int16_t>>(samples)) return;
    writeWav(recording, Wav{16000, 1, std::get<std::vector<std::int16_t>>(samples)});
    std::filesystem::remove(synthesised);
    recordings.push_back({recording, sentence});
    if (recordings.size() <= trainingCount) list += recording.string() + "\t" + sentence + "\n";
  }
  std::ofstream(folder / "training.tsv") << list;
}

const std::optional<VoiceProfile>& VoiceSamples::profile() {
  if (trained) return trainedProfile;
  trained = true;
  const TrainingRun run = runProfileProgram({"train", folder / "training.tsv"}, dataHome());
  trainingOutput = run.output;
  if (run.status != 0) return trainedProfile;
  auto loaded = loadProfile(profilePath(dataHome() / "dictation", "en-US"));
  if (auto* found = std::get_if<VoiceProfile>(&loaded)) trainedProfile = *found;
  return trainedProfile;
}

std::vector<Recording> VoiceSamples::training() const {
  return {recordings.begin(), recordings.begin() + std::min(recordings.size(), trainingCount)};
}

std::vector<Recording> VoiceSamples::heldOut() const {
  return {recordings.begin() + std::min(recordings.size(), trainingCount), recordings.end()};
}
