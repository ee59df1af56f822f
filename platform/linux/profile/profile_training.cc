#include "platform/linux/profile/profile_training.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "platform/linux/profile/training_features.h"
#include "platform/linux/profile/training_model.h"
#include "platform/linux/pronunciation/letter_to_sound.h"
#include "platform/linux/recognition/sphinx_phrases.h"

namespace {

namespace fs = std::filesystem;

// A private folder, removed with all it holds when this goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(const fs::path& parent) {
    std::string pattern = (parent / "dictation-profile-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;  // made 0700
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  fs::path path;
};

// One recording on its way through training.
struct Utterance {
  const TrainingPair* pair;
  std::vector<std::string> words;
  std::vector<std::int16_t> samples;
  double seconds = 0;
  std::string id;  // its name for the training programs
};

std::string lineOf(const TrainingPair& pair) {
  return "line " + std::to_string(pair.line) + " (" + pair.recording.filename().string() + ")";
}

// The pronunciation of every word of `utterances`, as dictionary lines; an
// utterance with a word that neither the dictionary nor the rules can say
// is left out.
std::string pronounce(std::vector<Utterance>& utterances, const TrainingSetup& setup) {
  std::set<std::string> words;
  for (const auto& utterance : utterances)
    words.insert(utterance.words.begin(), utterance.words.end());
  std::string lines;
  std::set<std::string, std::less<>> pronounced;
  for (const auto& line :
       dictionaryLinesFor(setup.model.dictionary, {words.begin(), words.end()})) {
    lines.append(line).push_back('\n');
    pronounced.insert(std::string(dictionaryWord(line)));
  }
  const bool english = setup.model.locale.languageCode == "en";
  std::set<std::string> unpronounceable;
  for (const auto& word : words) {
    if (pronounced.contains(word)) continue;
    const auto phones = english ? englishPronunciation(word) : std::nullopt;
    if (phones) {
      lines.append(word).append(" ").append(*phones).push_back('\n');
    } else {
      unpronounceable.insert(word);
    }
  }
  std::erase_if(utterances, [&](const Utterance& utterance) {
    for (const auto& word : utterance.words) {
      if (unpronounceable.contains(word)) {
        setup.leftOut(lineOf(*utterance.pair) + ": no pronunciation is known for \"" + word + "\"");
        return true;
      }
    }
    return false;
  });
  return lines;
}

bool writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The utterances that the statistics program could not align with their
// words, by id, from its log: "ERROR: ...: ID ignored".
std::set<std::string> ignoredUtterances(const std::string& log) {
  std::set<std::string> ignored;
  std::istringstream lines(log);
  constexpr std::string_view suffix = " ignored";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("ERROR:", 0) != 0 || !line.ends_with(suffix)) continue;
    line.erase(line.size() - suffix.size());
    ignored.insert(line.substr(line.rfind(' ') + 1));
  }
  return ignored;
}

// The last lines of a tool's log, for an error message.
std::string logTail(const std::string& log) {
  std::size_t start = log.size();
  for (int lines = 0; lines < 3 && start > 0; ++lines) start = log.rfind('\n', start - 2);
  return start == std::string::npos ? log : log.substr(start + 1);
}

// The sizes of the streams that the model's Gaussians see, from its
// "-svspec" ("0-12/13-25/26-38" gives 13, 13, 13), else the one stream of
// all its features.
std::vector<std::size_t> streamSizes(const std::map<std::string, std::string>& settings) {
  const auto spec = settings.find("-svspec");
  if (spec == settings.end()) return {39};
  std::vector<std::size_t> sizes;
  std::istringstream parts(spec->second);
  for (std::string part; std::getline(parts, part, '/');) {
    const auto dash = part.find('-');
    if (dash == std::string::npos) return {};
    sizes.push_back(std::stoul(part.substr(dash + 1)) - std::stoul(part.substr(0, dash)) + 1);
  }
  return sizes;
}

std::string toolFailure(ToolEnd end, const std::string& what, const fs::path& log) {
  switch (end) {
    case ToolEnd::timedOut:
      return what + " took too long, and was stopped";
    case ToolEnd::interrupted:
      return "interrupted";
    case ToolEnd::notStarted:
      return what + " could not be started (is sphinxtrain installed?)";
    default:
      return what + " failed: " + logTail(readText(log));
  }
}

}  // namespace

std::variant<VoiceProfile, std::string> trainVoiceProfile(const std::vector<TrainingPair>& pairs,
                                                          const TrainingSetup& setup) {
  const std::atomic<bool> never{false};
  const std::atomic<bool>& interrupted = setup.interrupted != nullptr ? *setup.interrupted : never;

  setup.progress("Reading " + std::to_string(pairs.size()) + " recordings");
  std::vector<Utterance> utterances;
  for (const auto& pair : pairs) {
    if (interrupted) return std::string("interrupted");
    auto read = readRecording(pair.recording);
    if (auto* why = std::get_if<std::string>(&read)) {
      setup.leftOut(lineOf(pair) + " " + *why);
      continue;
    }
    auto& samples = std::get<std::vector<std::int16_t>>(read);
    const double length = static_cast<double>(samples.size()) / 16000;
    utterances.push_back({&pair, promptWords(pair.said), std::move(samples), length, {}});
  }
  const std::string dictionary = pronounce(utterances, setup);
  const auto tooFew = [&] {
    return "only " + std::to_string(utterances.size()) + " recordings could be used; at least " +
           std::to_string(fewestRecordings) + " are needed, and 20 to 40 teach best";
  };
  if (utterances.size() < fewestRecordings) return tooFew();

  const ScratchFolder scratch(setup.scratchParent);
  if (scratch.path.empty())
    return "cannot make a scratch folder in " + setup.scratchParent.string();
  const fs::path features = scratch.path / "features";
  const fs::path counts = scratch.path / "counts";
  std::error_code error;
  fs::create_directory(features, error);
  fs::create_directory(counts, error);
  if (error) return "cannot write in " + scratch.path.string();

  double seconds = 0;
  for (const auto& utterance : utterances) seconds += utterance.seconds;
  std::ostringstream measuring;
  measuring.precision(1);
  measuring << std::fixed << "Measuring the voice in " << utterances.size() << " recordings ("
            << seconds << " s)";
  setup.progress(measuring.str());
  FeatureWriter writer(setup.model.acousticModel);
  if (!writer.usable()) return std::string("the model's feature settings cannot be read");
  std::string ids;
  std::string transcription;
  for (std::size_t i = 0; i < utterances.size(); ++i) {
    auto& utterance = utterances[i];
    utterance.id = "r" + std::to_string(i + 1);
    if (writer.write(utterance.samples, features / (utterance.id + ".mfc")) == 0) {
      return "cannot write the features of " + lineOf(*utterance.pair);
    }
    utterance.samples = {};  // no longer needed: let the memory go
    ids.append(utterance.id).push_back('\n');
    transcription.append("<s>");
    for (const auto& word : utterance.words) transcription.append(" ").append(word);
    transcription.append(" </s> (").append(utterance.id).append(")\n");
  }

  setup.progress("Preparing the model's statistics");
  const fs::path& model = setup.model.acousticModel;
  const auto settings = readFeatureSettings(model / "feat.params");
  const fs::path definitions = scratch.path / "mdef.txt";
  const fs::path weights = scratch.path / "mixture_weights";
  const fs::path log = scratch.path / "tool.log";
  ToolEnd end = runTool(setup.tools.mdefConvert, {"-text", (model / "mdef").string(), definitions},
                        log, std::chrono::seconds(60), interrupted);
  if (end != ToolEnd::succeeded) return toolFailure(end, "converting the model's definition", log);
  if (auto why = writeMixtureWeights(model / "sendump", weights); !why.empty()) return why;
  if (!writeText(scratch.path / "ids", ids) ||
      !writeText(scratch.path / "transcription", transcription) ||
      !writeText(scratch.path / "dictionary", dictionary)) {
    return "cannot write in " + scratch.path.string();
  }

  setup.progress("Aligning the recordings with their words");
  const auto setting = [&](const std::string& name, const std::string& otherwise) {
    const auto found = settings.find(name);
    return found != settings.end() ? found->second : otherwise;
  };
  std::vector<std::string> alignment = {"-moddeffn", definitions,
                                        "-ts2cbfn",  "." + setting("-model", "cont") + ".",
                                        "-meanfn",   model / "means",
                                        "-varfn",    model / "variances",
                                        "-mixwfn",   weights,
                                        "-tmatfn",   model / "transition_matrices",
                                        "-feat",     setting("-feat", "1s_c_d_dd"),
                                        "-cmn",      "current",
                                        "-agc",      setting("-agc", "none"),
                                        "-dictfn",   scratch.path / "dictionary",
                                        "-fdictfn",  model / "noisedict",
                                        "-ctlfn",    scratch.path / "ids",
                                        "-lsnfn",    scratch.path / "transcription",
                                        "-cepdir",   features,
                                        "-cepext",   "mfc",
                                        "-accumdir", counts};
  if (settings.contains("-svspec")) {
    alignment.insert(alignment.end(), {"-svspec", settings.at("-svspec")});
  }
  // About three seconds for twenty sentences here; a loaded machine gets
  // plenty more.
  end = runTool(setup.tools.baumWelch, alignment, log,
                std::chrono::seconds(120 + static_cast<long>(seconds)), interrupted);
  if (end != ToolEnd::succeeded) return toolFailure(end, "aligning the recordings", log);
  const auto ignored = ignoredUtterances(readText(log));
  std::erase_if(utterances, [&](const Utterance& utterance) {
    if (!ignored.contains(utterance.id)) return false;
    setup.leftOut(lineOf(*utterance.pair) +
                  " does not sound like its words: is it the right recording?");
    return true;
  });
  if (utterances.size() < fewestRecordings) return tooFew();

  setup.progress("Solving for the voice's transform");
  const fs::path matrix = scratch.path / "transform";
  end = runTool(setup.tools.mllrSolve,
                {"-meanfn", model / "means", "-varfn", model / "variances", "-outmllrfn", matrix,
                 "-accumdir", counts},
                log, std::chrono::seconds(120), interrupted);
  if (end != ToolEnd::succeeded) return toolFailure(end, "solving for the transform", log);
  auto solved = readMllr(readText(matrix));
  if (auto* why = std::get_if<std::string>(&solved))
    return "the solver's transform is unusable: " + *why;

  VoiceProfile profile;
  profile.language = setup.model.locale.identifier;
  profile.model = modelFingerprint(model);
  profile.made = setup.now;
  profile.recordings = static_cast<int>(utterances.size());
  for (const auto& utterance : utterances) profile.speechSeconds += utterance.seconds;
  profile.mean = writer.mean();
  profile.streams = std::get<std::vector<StreamTransform>>(std::move(solved));
  if (isIdentity(profile.streams))
    return std::string("nothing could be learnt from the recordings");
  if (auto why = misfit(profile, profile.mean.size(), streamSizes(settings)); !why.empty()) {
    return "the solver's transform does not fit the model: " + why;
  }
  return profile;
}
