#include "platform/linux/sphinx_decoder.h"

#include <malloc.h>
#include <pocketsphinx.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>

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
  bool write(std::string_view text) {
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

// The lines of `dictionary` whose word `known` holds; "word(2)", a second
// pronunciation, counts as "word".
std::string knownEntries(const std::filesystem::path& dictionary,
                         const std::unordered_set<std::string_view>& known) {
  std::ifstream in(dictionary, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), {});
  std::string kept;
  kept.reserve(all.size());
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = std::min(all.find('\n', at), all.size());
    const std::string_view line(all.data() + at, end - at);
    const std::string_view word = line.substr(0, line.find_first_of(" \t("));
    if (known.contains(word)) kept.append(line).push_back('\n');
    at = end + 1;
  }
  return kept;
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

}  // namespace

ps_decoder_t* loadSphinxDecoder(const SphinxModel& model) {
  // The decoder's large tables grow by reallocation as utterances lengthen:
  // with a fixed threshold, large blocks are mapped on their own and given
  // back when freed, instead of staying resident in the heap.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  MemoryFile noWords;
  if (!noWords.usable()) return nullptr;
  const std::string noWordsPath = noWords.path();
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE,             //
                                 "-hmm", model.acousticModel.c_str(),  //
                                 "-lm", model.languageModel.c_str(),   //
                                 // The words come once the language model is in.
                                 "-dict", noWordsPath.c_str(),
                                 // The final text equals the last partial, and
                                 // ending an utterance costs milliseconds.
                                 "-fwdflat", "no", "-bestpath", "no",
                                 // A shorter phone lookahead and a cap on active
                                 // models halve the decoding time with no loss
                                 // of words on the test recordings.
                                 "-pl_window", "5", "-maxhmmpf", "5000", nullptr);
  if (config == nullptr) return nullptr;
  ps_decoder_t* decoder = ps_init(config);
  cmd_ln_free_r(config);
  if (decoder == nullptr) return nullptr;

  std::string entries;
  {
    // The search holds its model in a set; the words are the member's.
    ngram_model_t* language = nullptr;
    if (ngram_model_t* set = wordSearchModel(decoder)) {
      if (ngram_model_set_iter_t* member = ngram_model_set_iter(set)) {
        const char* name = nullptr;
        language = ngram_model_set_iter_model(member, &name);
        ngram_model_set_iter_free(member);
      }
    }
    std::unordered_set<std::string_view> known;
    if (language != nullptr) {
      const auto count = static_cast<std::int32_t>(ngram_model_get_counts(language)[0]);
      known.reserve(static_cast<std::size_t>(count));
      for (std::int32_t word = 0; word < count; ++word) {
        if (const char* text = ngram_word(language, word)) known.insert(text);
      }
    }
    entries = knownEntries(model.dictionary, known);
  }
  MemoryFile words;
  const bool written = !entries.empty() && words.usable() && words.write(entries);
  std::string().swap(entries);  // before the dictionary is built from it
  if (!written || ps_load_dict(decoder, words.path().c_str(), nullptr, nullptr) < 0) {
    ps_free(decoder);
    return nullptr;
  }
  return decoder;
}
