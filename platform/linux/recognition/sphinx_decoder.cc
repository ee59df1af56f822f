#include "platform/linux/recognition/sphinx_decoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "platform/linux/memory/large_pages.h"
#include "platform/linux/pronunciation/letter_to_sound.h"

namespace {

// A file that lives in memory only, open by its path while this lives.
class MemoryFile {
 public:
  MemoryFile() : descriptor(::memfd_create("dictation-dictionary", MFD_CLOEXEC)) {}
  ~MemoryFile() {
    if (descriptor >= 0) ::close(descriptor);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  bool usable() const { return descriptor >= 0; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(descriptor); }
  bool write(std::string_view text) const {
    while (!text.empty()) {
      const ssize_t written = ::write(descriptor, text.data(), text.size());
      if (written <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

 private:
  const int descriptor;
};

// Copies to `out` the lines of `dictionary` whose word `language` knows;
// "word(2)", a second pronunciation, counts as "word". A line at a time, and
// the model's own word table for the look-up: loading is where memory peaks,
// so no copy of the dictionary or of the model's words is made. Says whether
// any line was kept.
bool copyKnownEntries(const std::filesystem::path& dictionary, ngram_model_t* language,
                      MemoryFile& out) {
  constexpr std::size_t flushAt = std::size_t{64} * 1024;
  std::ifstream in(dictionary, std::ios::binary);
  const std::int32_t unknown = ngram_unknown_wid(language);
  std::string kept;
  std::string word;
  bool any = false;
  for (std::string line; std::getline(in, line);) {
    word.assign(dictionaryWord(line));
    if (word.empty() || ngram_wid(language, word.c_str()) == unknown) continue;
    kept.append(line).push_back('\n');
    any = true;
    if (kept.size() >= flushAt) {
      if (!out.write(kept)) return false;
      kept.clear();
    }
  }
  return any && out.write(kept);
}

// The language model of the decoder's word search. ps_get_search would name
// that search, but it leaks its iterator in this version of the library; a
// walk to the end of the searches frees its own.
ngram_model_t* wordSearchModel(ps_decoder_t* decoder) {
  ngram_model_t* found = nullptr;
  for (ps_search_iter_t* search = ps_search_iter(decoder); search != nullptr;
       search = ps_search_iter_next(search)) {
    if (found == nullptr) found = ps_get_lm(decoder, ps_search_iter_val(search));
  }
  return found;
}

// The member of the word search's model set that the model file gave, and
// its name there.
std::pair<ngram_model_t*, std::string> generalModel(ngram_model_t* set) {
  ngram_model_t* found = nullptr;
  std::string name;
  if (ngram_model_set_iter_t* member = ngram_model_set_iter(set)) {
    const char* memberName = nullptr;
    found = ngram_model_set_iter_model(member, &memberName);
    if (memberName != nullptr) name = memberName;
    ngram_model_set_iter_free(member);
  }
  return {found, name};
}

// The share of the phrases' model in the interpolated probabilities. A word
// of the phrases gets at least a tenth of its probability among them; every
// other word keeps nine tenths of its own.
constexpr float phraseModelWeight = 0.1F;

// The weight of the model's own cepstral mean at the start, in frames of
// speech: one second.
constexpr int modelMeanFrames = 100;

void weighModelMean(ps_decoder_t* decoder) {
  cmn_t* const mean = ps_get_feat(decoder)->cmn_struct;
  for (int i = 0; i < mean->veclen; ++i) mean->sum[i] = mean->cmn_mean[i] * modelMeanFrames;
  mean->nframe = modelMeanFrames;
}

// The sizes of the feature streams that the model's Gaussians see: the
// subvectors when the model splits its one stream into them.
std::vector<std::size_t> gaussianStreamSizes(feat_t* features) {
  std::vector<std::size_t> sizes;
  if (features->n_sv > 0) {
    for (int i = 0; i < features->n_sv; ++i) sizes.push_back(features->sv_len[i]);
  } else {
    for (int i = 0; i < features->n_stream; ++i) sizes.push_back(features->stream_len[i]);
  }
  return sizes;
}

}  // namespace

ps_decoder_t* loadSphinxDecoder(const SphinxModel& model) {
  useHugePagesForLargeTables();
  MemoryFile noWords;
  if (!noWords.usable()) return nullptr;
  const std::string noWordsPath = noWords.path();
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE,             //
                  "-hmm", model.acousticModel.c_str(),  //
                  "-lm", model.languageModel.c_str(),   //
                  // The words come once the language model is in.
                  "-dict", noWordsPath.c_str(),
                  // The final text equals the last partial, and ending an
                  // utterance costs milliseconds.
                  "-fwdflat", "no", "-bestpath", "no",
                  // A short phone lookahead, a cap on active models and a
                  // narrow word-exit beam bound the work per frame; on
                  // recordings of people and of synthetic voices they cost
                  // no words.
                  "-pl_window", "5", "-maxhmmpf", "3000", "-wbeam", "1e-20", nullptr);
  if (config == nullptr) return nullptr;
  ps_decoder_t* decoder = ps_init(config);
  cmd_ln_free_r(config);
  if (decoder == nullptr) return nullptr;

  // The search holds its model in a set; the words are the member's.
  ngram_model_t* set = wordSearchModel(decoder);
  ngram_model_t* const language = set != nullptr ? generalModel(set).first : nullptr;
  MemoryFile words;
  const bool written =
      language != nullptr && words.usable() && copyKnownEntries(model.dictionary, language, words);
  if (!written || ps_load_dict(decoder, words.path().c_str(), nullptr, nullptr) < 0) {
    ps_free(decoder);
    return nullptr;
  }
  weighModelMean(decoder);
  return decoder;
}

std::string applyVoiceProfile(ps_decoder_t* decoder, const VoiceProfile& profile) {
  feat_t* const features = ps_get_feat(decoder);
  cmn_t* const mean = features->cmn_struct;
  std::string why =
      misfit(profile, static_cast<std::size_t>(mean->veclen), gaussianStreamSizes(features));
  if (!why.empty()) return why;
  // The library reads only a transform written from numbers checked here.
  MemoryFile transform;
  if (!transform.usable() || !transform.write(mllrText(profile.streams))) {
    return "no memory for the transform";
  }
  ps_mllr_t* const mllr = ps_mllr_read(transform.path().c_str());
  if (mllr == nullptr) return "the library refused the transform";
  ps_update_mllr(decoder, mllr);  // takes it over, and frees the one it replaces
  for (int i = 0; i < mean->veclen; ++i) {
    mean->cmn_mean[i] = profile.mean[static_cast<std::size_t>(i)];
  }
  weighModelMean(decoder);
  return {};
}

bool decodeSpeech(ps_decoder_t* decoder, const std::int16_t* samples, std::size_t count) {
  if (ps_process_raw(decoder, samples, count, FALSE, FALSE) < 0) return false;
  cmn_live_update(ps_get_feat(decoder)->cmn_struct);
  return true;
}

namespace {

// The dictionary lines of the phrases' words that the decoder cannot say yet:
// from the model's full dictionary, which holds more words than its language
// model, else, for English, by rule. Words that neither pronounces leave
// their phrases, and phrases left with no word go.
std::string pronounceNewWords(ps_decoder_t* decoder, const SphinxModel& model,
                              std::vector<Phrase>& phrases) {
  std::vector<std::string> unknown;
  for (const auto& phrase : phrases) {
    for (const auto& word : phrase) {
      char* known = ps_lookup_word(decoder, word.key.c_str());
      if (known == nullptr) {
        unknown.push_back(word.key);
      } else {
        ckd_free(known);
      }
    }
  }
  std::string newEntries;
  std::set<std::string, std::less<>> pronounced;
  for (const auto& line : dictionaryLinesFor(model.dictionary, unknown)) {
    newEntries.append(line).push_back('\n');
    pronounced.insert(std::string(dictionaryWord(line)));
  }
  const bool english = model.locale.languageCode == "en";
  for (auto& phrase : phrases) {
    std::erase_if(phrase, [&](const PhraseWord& word) {
      if (pronounced.contains(word.key) ||
          std::find(unknown.begin(), unknown.end(), word.key) == unknown.end()) {
        return false;  // known, or found in the dictionary
      }
      const auto phones = english ? englishPronunciation(word.spelling) : std::nullopt;
      if (!phones) return true;
      newEntries.append(word.key).append(" ").append(*phones).append("\n");
      pronounced.insert(word.key);
      return false;
    });
  }
  std::erase_if(phrases, [](const Phrase& phrase) { return phrase.empty(); });
  return newEntries;
}

// Adds the phrases' own model to the decoder's set, beside the general model
// `generalName`, read with the decoder's settings so that its scores weigh as
// the general model's do. Says whether the set holds it; on failure the set
// is as it was.
bool addPhraseModel(ps_decoder_t* decoder, ngram_model_t* set, const std::string& generalName,
                    const std::vector<Phrase>& phrases) {
  MemoryFile text;
  if (!text.usable() || !text.write(phraseLanguageModel(phrases))) return false;
  // The model takes a reference of its own to the decoder's log tables.
  ngram_model_t* phrasesModel = ngram_model_read(ps_get_config(decoder), text.path().c_str(),
                                                 NGRAM_ARPA, ps_get_logmath(decoder));
  if (phrasesModel == nullptr) return false;
  if (ngram_model_set_add(set, phrasesModel, "phrases", 1.0F, TRUE) == nullptr) {
    ngram_model_free(phrasesModel);
    return false;
  }
  std::array<const char*, 2> names = {generalName.c_str(), "phrases"};
  std::array<float, 2> weights = {1.0F - phraseModelWeight, phraseModelWeight};
  if (ngram_model_set_interp(set, names.data(), weights.data()) == nullptr) {
    // Left in at the weight it was added with, it would outweigh the
    // general model.
    ngram_model_free(ngram_model_set_remove(set, "phrases", TRUE));
    return false;
  }
  return true;
}

}  // namespace

bool favourPhrases(ps_decoder_t* decoder, const SphinxModel& model, std::vector<Phrase>& phrases) {
  ngram_model_t* set = wordSearchModel(decoder);
  if (set == nullptr) return false;
  const auto [language, languageName] = generalModel(set);
  if (language == nullptr) return false;
  const std::string newEntries = pronounceNewWords(decoder, model, phrases);
  if (phrases.empty() || !addPhraseModel(decoder, set, languageName, phrases)) return false;

  // The dictionary again, with the new words: loading it rebuilds the search
  // over the set as it is now.
  MemoryFile words;
  if (!words.usable() || !copyKnownEntries(model.dictionary, language, words) ||
      !words.write(newEntries)) {
    return false;
  }
  return ps_load_dict(decoder, words.path().c_str(), nullptr, nullptr) >= 0;
}
