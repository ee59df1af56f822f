/*
 * Turns recordings of known sentences into a voice profile, with the speech model's own training
 * programs run as separate processes. Recordings become Utterance entries, which lose those that
 * cannot be read, pronounced or aligned; the rest are measured into feature files in a scratch
 * folder that every later step shares through Workspace. The solve step runs twice: first on about
 * four fifths, whose trial profile is tested by decoding the held-out fifth, then on everything
 * that is left. The order matters, as solve reads the dictionary, features, model definition and
 * mixture weights that trainVoiceProfile has written before.
 */
#include "platform/linux/profile/profile_training.h"

#include <algorithm>
#include <cstdlib>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include <pocketsphinx.h>

#include "platform/linux/profile/training_features.h"
#include "platform/linux/profile/training_model.h"
#include "platform/linux/pronunciation/letter_to_sound.h"
#include "platform/linux/recognition/sphinx_decoder.h"
#include "platform/linux/recognition/sphinx_phrases.h"

namespace {

namespace fs = std::filesystem;

// A private folder, removed with all it holds when this goes.
class ScratchFolder {
 public:
  // Failure shows as an empty path, which the caller must test; the destructor then has nothing to
  // remove. mkdtemp replaces the X's in pattern itself, so the string holds the real name
  // afterwards.
  explicit ScratchFolder(const fs::path& parent) {
    std::string pattern = (parent / "dictation-profile-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;  // made 0700
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  // A copy would remove the folder while the other object still used it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  fs::path path;
};

// One recording on its way through training.
struct Utterance {
  // Points into the caller's list of pairs, which must outlive the training.
  const TrainingPair* pair;
  std::vector<std::string> words;
  std::vector<std::int16_t> samples;  // kept for those that check the profile
  double seconds = 0;
  // Set once the unpronounceable recordings are gone. It names the feature file and ties together
  // the control file, the transcription and the aligner's log.
  std::string id;  // its name for the training programs
  CepstralSum cepstra;
  bool heldOut = false;  // trained on only once the check is done
};

std::string lineOf(const TrainingPair& pair) {
  return "line " + std::to_string(pair.line) + " (" + pair.recording.filename().string() + ")";
}

// The pronunciation of every word of `utterances`, as dictionary lines; an
// utterance with a word that neither the dictionary nor the rules can say
// is left out.
std::string pronounce(std::vector<Utterance>& utterances, const TrainingSetup& setup) {
  // A set, so that a word said in several recordings is looked up once and gets its dictionary
  // lines once.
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
    // Letter-to-sound rules exist here for English alone; in another language a word outside the
    // dictionary costs its recording.
    const auto phones = english ? englishPronunciation(word) : std::nullopt;
    if (phones) {
      lines.append(word).append(" ").append(*phones).push_back('\n');
    } else {
      unpronounceable.insert(word);
    }
  }
  // One unknown word drops the whole recording, as the aligner needs a pronunciation for each word
  // of a sentence. The message names the first such word.
  std::erase_if(utterances, [&](const Utterance& utterance) {
    const auto word =
        std::find_if(utterance.words.begin(), utterance.words.end(),
                     [&](const std::string& w) { return unpronounceable.contains(w); });
    if (word == utterance.words.end()) return false;
    setup.leftOut(lineOf(*utterance.pair) + ": no pronunciation is known for \"" + *word + "\"");
    return true;
  });
  return lines;
}

bool writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Flushing before the test brings out errors in writing the buffered text, which the destructor
  // would swallow. A file that did not open fails here too.
  return static_cast<bool>(out.flush());
}

// A file that cannot be opened reads as empty text, so callers see no separate error.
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
    // Both ends of the line must match, so other errors and other lines that end in the same word
    // are passed over.
    if (line.rfind("ERROR:", 0) != 0 || !line.ends_with(suffix)) continue;
    line.erase(line.size() - suffix.size());
    // With the suffix cut, the id is what follows the last space: "ERROR: ...: r7 ignored" becomes
    // "ERROR: ...: r7" and gives "r7".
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

std::string toolFailure(ToolEnd end, const std::string& what, const fs::path& log) {
  switch (end) {
    case ToolEnd::timedOut:
      return what + " took too long, and was stopped";
    // Left without the name of the step, so the text is the same as when the reading of recordings
    // is interrupted.
    case ToolEnd::interrupted:
      return "interrupted";
    case ToolEnd::notStarted:
      return what + " could not be started (is sphinxtrain installed?)";
    default:
      // The log is read only for an ordinary failure, where the program's own last words tell the
      // most.
      return what + " failed: " + logTail(readText(log));
  }
}

std::string tooFew(std::size_t usable) {
  return "only " + std::to_string(usable) + " recordings could be used; at least " +
         std::to_string(fewestRecordings) + " are needed, and 20 to 40 teach best";
}

// What the training programs work in: the scratch folder, the model's
// settings, and the files that every pass shares.
struct Workspace {
  // References, not copies: the setup and the flag must outlive the workspace, as they do in
  // trainVoiceProfile, which owns or was given both.
  const TrainingSetup& setup;
  const std::atomic<bool>& interrupted;
  fs::path folder;
  std::map<std::string, std::string> settings;

  fs::path features() const { return folder / "features"; }
  fs::path log() const { return folder / "tool.log"; }
  // The model's own value wins; the fallback stands in for a setting that its feat.params does not
  // name.
  std::string setting(const std::string& name, const std::string& otherwise) const {
    const auto found = settings.find(name);
    return found != settings.end() ? found->second : otherwise;
  }
};

// Aligns `utterances` with their words and solves for the transform that
// fits them; the utterances the aligner rejects are named, and taken out.
std::variant<std::vector<StreamTransform>, std::string> solve(const Workspace& work,
                                                              std::vector<Utterance*>& utterances) {
  const TrainingSetup& setup = work.setup;
  const fs::path& model = setup.model.acousticModel;
  // The control file and the transcription are built in one loop, so their lines keep the same
  // order. A recording r1 of "hello world" gives "r1" in one and "<s> hello world </s> (r1)" in
  // the other.
  std::string ids;
  std::string transcription;
  double seconds = 0;
  for (const auto* utterance : utterances) {
    ids.append(utterance->id).push_back('\n');
    transcription.append("<s>");
    for (const auto& word : utterance->words) transcription.append(" ").append(word);
    transcription.append(" </s> (").append(utterance->id).append(")\n");
    seconds += utterance->seconds;
  }
  const fs::path counts = work.folder / "counts";
  std::error_code error;
  // The second pass uses the same folder as the first. Counts left from the trial would mix with
  // the new ones and weigh those recordings twice.
  fs::remove_all(counts, error);
  fs::create_directory(counts, error);
  if (error || !writeText(work.folder / "ids", ids) ||
      !writeText(work.folder / "transcription", transcription)) {
    return "cannot write in " + work.folder.string();
  }
  // The model definition and mixture weights come from the scratch folder, where they were
  // converted for these programs; the other parameters are read straight from the model. The
  // feature settings must be those the model was made with, or its means would be compared with
  // different features.
  std::vector<std::string> alignment = {"-moddeffn", work.folder / "mdef.txt",
                                        "-ts2cbfn",  "." + work.setting("-model", "cont") + ".",
                                        "-meanfn",   model / "means",
                                        "-varfn",    model / "variances",
                                        "-mixwfn",   work.folder / "mixture_weights",
                                        "-tmatfn",   model / "transition_matrices",
                                        "-feat",     work.setting("-feat", "1s_c_d_dd"),
                                        "-cmn",      "current",
                                        "-agc",      work.setting("-agc", "none"),
                                        "-dictfn",   work.folder / "dictionary",
                                        "-fdictfn",  model / "noisedict",
                                        "-ctlfn",    work.folder / "ids",
                                        "-lsnfn",    work.folder / "transcription",
                                        "-cepdir",   work.features(),
                                        "-cepext",   "mfc",
                                        "-accumdir", counts};
  // Passed on only when the model splits its features into streams this way; there is no default
  // to fall back on.
  if (work.settings.contains("-svspec")) {
    alignment.insert(alignment.end(), {"-svspec", work.settings.at("-svspec")});
  }
  // About three seconds for twenty sentences here; a loaded machine gets
  // plenty more.
  ToolEnd end = runTool(setup.tools.baumWelch, alignment, work.log(),
                        std::chrono::seconds(120 + static_cast<long>(seconds)), work.interrupted);
  if (end != ToolEnd::succeeded) return toolFailure(end, "aligning the recordings", work.log());
  // Read before the solver runs, since that program is given the same log file.
  const auto ignored = ignoredUtterances(readText(work.log()));
  // Changes the caller's list, so that the caller's counts and profileOf see only the recordings
  // that shaped the transform. The match is on the whole id: r1 is not taken for r11.
  std::erase_if(utterances, [&](Utterance* utterance) {
    if (!ignored.contains(utterance->id)) return false;
    setup.leftOut(lineOf(*utterance->pair) +
                  " does not sound like its words: is it the right recording?");
    utterance->words.clear();  // never tried again
    return true;
  });
  if (utterances.empty()) return std::string("no recording sounds like its words");

  const fs::path matrix = work.folder / "transform";
  end = runTool(setup.tools.mllrSolve,
                {"-meanfn", model / "means", "-varfn", model / "variances", "-outmllrfn", matrix,
                 "-accumdir", counts},
                work.log(), std::chrono::seconds(120), work.interrupted);
  if (end != ToolEnd::succeeded) return toolFailure(end, "solving for the transform", work.log());
  auto solved = readMllr(readText(matrix));
  if (auto* why = std::get_if<std::string>(&solved)) {
    return "the solver's transform is unusable: " + *why;
  }
  // An identity transform would leave the model's means as they are, so a profile with it is
  // refused.
  if (isIdentity(std::get<std::vector<StreamTransform>>(solved))) {
    return std::string("nothing could be learnt from the recordings");
  }
  return solved;
}

// The edits (words put in, left out or changed) that turn `heard` into
// `said`.
std::size_t wordErrors(const std::vector<std::string>& said,
                       const std::vector<std::string>& heard) {
  // Edit distance kept in a single row: after turn i, row[j] is the cost between the first i words
  // said and the first j heard. Said "a b c" and heard "a c", the row goes from 0 1 2 to 1 0 1,
  // then 2 1 1, then 3 2 1, and the answer is 1.
  std::vector<std::size_t> row(heard.size() + 1);
  for (std::size_t j = 0; j <= heard.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= said.size(); ++i) {
    // Holds the value up and to the left, which the single row is about to overwrite.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= heard.size(); ++j) {
      const std::size_t above = row[j];
      // The three choices are a word said but not heard, a word heard but not said, and a match or
      // a changed word.
      row[j] =
          std::min({row[j] + 1, row[j - 1] + 1, diagonal + (said[i - 1] == heard[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[heard.size()];
}

// The word errors in decoding `utterances` with the model as it is, and
// with `profile`: what the profile does to speech it was not made from.
std::optional<std::pair<std::size_t, std::size_t>> errorsWithoutAndWith(
    const SphinxModel& model, const std::vector<Utterance*>& utterances,
    const VoiceProfile& profile) {
  ps_decoder_t* decoder = loadSphinxDecoder(model);
  if (decoder == nullptr) return std::nullopt;
  // Frees the decoder on each way out, the early return included.
  const std::unique_ptr<ps_decoder_t, int (*)(ps_decoder_t*)> owned(decoder, ps_free);
  std::pair<std::size_t, std::size_t> errors{0, 0};
  // The plain pass has to come first, because applying the profile changes the decoder for what
  // follows.
  for (const bool adapted : {false, true}) {
    // One decoder for both: the profile also restarts its cepstral mean, at
    // the speaker's, as a fresh decoder's would start at the model's.
    if (adapted && !applyVoiceProfile(decoder, profile).empty()) return std::nullopt;
    for (const auto* utterance : utterances) {
      ps_start_utt(decoder);
      // Needs the samples, which are kept for held-out recordings; the others had theirs emptied
      // after measuring.
      decodeSpeech(decoder, utterance->samples.data(), utterance->samples.size());
      ps_end_utt(decoder);
      const char* text = ps_get_hyp(decoder, nullptr);
      const std::size_t wrong =
          wordErrors(utterance->words, promptWords(text != nullptr ? text : ""));
      (adapted ? errors.second : errors.first) += wrong;
    }
  }
  return errors;
}

VoiceProfile profileOf(const Workspace& work, const std::vector<Utterance*>& utterances,
                       std::vector<StreamTransform> streams) {
  VoiceProfile profile;
  profile.language = work.setup.model.locale.identifier;
  profile.model = modelFingerprint(work.setup.model.acousticModel);
  profile.made = work.setup.now;
  // The count, the seconds and the mean come from the list as solve left it, so this must be
  // called after solve.
  profile.recordings = static_cast<int>(utterances.size());
  // The sums are joined first and the mean taken once, instead of averaging the means of single
  // recordings.
  CepstralSum cepstra;
  for (const auto* utterance : utterances) {
    profile.speechSeconds += utterance->seconds;
    cepstra.add(utterance->cepstra);
  }
  profile.mean = cepstra.mean();
  profile.streams = std::move(streams);
  return profile;
}

}  // namespace

std::variant<VoiceProfile, std::string> trainVoiceProfile(const std::vector<TrainingPair>& pairs,
                                                          const TrainingSetup& setup) {
  // Stands in when the caller gives no flag, so the code below can test a reference without asking
  // for null. It lives as long as this call, and so outlasts the workspace that refers to it.
  const std::atomic<bool> never{false};
  const std::atomic<bool>& interrupted = setup.interrupted != nullptr ? *setup.interrupted : never;

  setup.progress("Reading " + std::to_string(pairs.size()) + " recordings");
  std::vector<Utterance> utterances;
  for (const auto& pair : pairs) {
    if (interrupted) return std::string("interrupted");
    auto read = readRecording(pair.recording);
    if (auto* why = std::get_if<std::string>(&read)) {
      setup.leftOut(lineOf(pair) + " " + *why);
      // A bad recording is reported and passed over; the count is tested once the pronunciations
      // are known.
      continue;
    }
    auto& samples = std::get<std::vector<std::int16_t>>(read);
    // Samples are at 16000 a second, so 48000 of them last 3 seconds.
    const double length = static_cast<double>(samples.size()) / 16000;
    utterances.push_back({&pair, promptWords(pair.said), std::move(samples), length, {}, {}});
  }
  const std::string dictionary = pronounce(utterances, setup);
  // Tested before the scratch folder is made or a program started. It also ensures that the split
  // below finds at least one recording to hold out, the fifth.
  if (utterances.size() < fewestRecordings) return tooFew(utterances.size());

  // Declared before the workspace that holds its path, and removed on each return below.
  const ScratchFolder scratch(setup.scratchParent);
  if (scratch.path.empty())
    return "cannot make a scratch folder in " + setup.scratchParent.string();
  Workspace work{setup, interrupted, scratch.path,
                 readFeatureSettings(setup.model.acousticModel / "feat.params")};
  std::error_code error;
  fs::create_directory(work.features(), error);
  if (error || !writeText(work.folder / "dictionary", dictionary)) {
    return "cannot write in " + work.folder.string();
  }

  double seconds = 0;
  for (const auto& utterance : utterances) seconds += utterance.seconds;
  std::ostringstream measuring;
  measuring.precision(1);
  measuring << std::fixed << "Measuring the voice in " << utterances.size() << " recordings ("
            << seconds << " s)";
  setup.progress(measuring.str());
  FeatureWriter writer(setup.model.acousticModel);
  if (!writer.usable()) return std::string("the model's feature settings cannot be read");
  for (std::size_t i = 0; i < utterances.size(); ++i) {
    auto& utterance = utterances[i];
    utterance.id = "r" + std::to_string(i + 1);
    // One in five checks the profile made from the others.
    utterance.heldOut = i % 5 == 4;
    utterance.cepstra = writer.write(utterance.samples, work.features() / (utterance.id + ".mfc"));
    if (utterance.cepstra.frames == 0) {
      return "cannot write the features of " + lineOf(*utterance.pair);
    }
    if (!utterance.heldOut) utterance.samples = {};  // no longer needed: let the memory go
  }

  setup.progress("Preparing the model's statistics");
  const fs::path& model = setup.model.acousticModel;
  // Done once for both passes: neither the definition nor the mixture weights depend on which
  // recordings are used.
  const ToolEnd end = runTool(setup.tools.mdefConvert,
                              {"-text", (model / "mdef").string(), work.folder / "mdef.txt"},
                              work.log(), std::chrono::seconds(60), interrupted);
  if (end != ToolEnd::succeeded) {
    return toolFailure(end, "converting the model's definition", work.log());
  }
  if (auto why = writeMixtureWeights(model / "sendump", work.folder / "mixture_weights");
      !why.empty()) {
    return why;
  }

  // First from four in five, checked on the fifth: a profile that makes
  // speech it has not heard worse is not kept.
  std::vector<Utterance*> taught;
  std::vector<Utterance*> checking;
  // The pointers go into the vector, which must not grow or shrink from here on; solve erases from
  // these lists of pointers and leaves the vector alone.
  for (auto& utterance : utterances) (utterance.heldOut ? checking : taught).push_back(&utterance);
  setup.progress("Aligning " + std::to_string(taught.size()) + " recordings with their words");
  auto trial = solve(work, taught);
  // Tested ahead of solve's own error, as the count explains more when rejections caused it. With
  // 6 recordings, 1 held out and 2 of the other 5 rejected, 3 + 1 = 4 are left, under the fewest
  // of 5.
  if (taught.size() + checking.size() < fewestRecordings) {
    return tooFew(taught.size() + checking.size());
  }
  if (auto* why = std::get_if<std::string>(&trial)) return *why;
  setup.progress("Checking it on " + std::to_string(checking.size()) +
                 " recordings it was not made from");
  const VoiceProfile tried =
      profileOf(work, taught, std::get<std::vector<StreamTransform>>(std::move(trial)));
  const auto errors = errorsWithoutAndWith(setup.model, checking, tried);
  if (!errors) return std::string("the profile could not be checked with the model");
  setup.progress("  word errors: " + std::to_string(errors->first) + " without it, " +
                 std::to_string(errors->second) + " with it");
  // A tie is kept: 7 errors before and 7 after pass, 7 and 8 do not.
  if (errors->second > errors->first) {
    return "the profile made recognition of your own recordings worse, so it was not kept: "
           "are they quiet, noisy, or read differently from their words?";
  }

  setup.progress("Aligning all " + std::to_string(taught.size() + checking.size()) +
                 " recordings with their words");
  // What the trial rejected is already gone from taught, so it does not come back here.
  std::vector<Utterance*> all = taught;
  for (auto* utterance : checking) all.push_back(utterance);
  auto solved = solve(work, all);
  // Counted again, because the held-out recordings meet the aligner for the first time in this
  // pass and may be rejected by it.
  if (all.size() < fewestRecordings) return tooFew(all.size());
  if (auto* why = std::get_if<std::string>(&solved)) return *why;
  VoiceProfile profile =
      profileOf(work, all, std::get<std::vector<StreamTransform>>(std::move(solved)));
  // The tried profile fitted the decoder; this one is of the same solver
  // and model, and must have its shape.
  std::vector<std::size_t> shape;
  // One length for each stream, taken from the trial profile that the decoder accepted.
  for (const auto& stream : tried.streams) shape.push_back(stream.b.size());
  if (auto why = misfit(profile, tried.mean.size(), shape); !why.empty()) {
    return "the solver's transform does not fit the model: " + why;
  }
  return profile;
}
