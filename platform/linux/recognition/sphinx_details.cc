#include "platform/linux/recognition/sphinx_details.h"

#include <pocketsphinx.h>
#include <ps_lattice.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace {

// The scale of acoustic scores in lattice posteriors: the decoder's own
// default for its best-path pass, under which its posteriors are calibrated.
constexpr float acousticScale = 1.0F / 20;

// How many of the lattice's best paths are read to find distinct texts:
// paths that differ only in silences or pronunciations read alike.
constexpr int pathsRead = 50;

std::string withoutPronunciation(const char* word) {
  std::string text = word != nullptr ? word : "";
  if (const auto mark = text.find('('); mark != std::string::npos && mark > 0) text.resize(mark);
  return text;
}

// Words of a segment iteration, fillers left out. Takes the iterator.
std::vector<DecodedWord> wordsOf(ps_seg_t* segment) {
  std::vector<DecodedWord> words;
  for (; segment != nullptr; segment = ps_seg_next(segment)) {
    std::string text = withoutPronunciation(ps_seg_word(segment));
    if (isFillerWord(text)) continue;
    DecodedWord word{std::move(text)};
    ps_seg_frames(segment, &word.firstFrame, &word.lastFrame);
    words.push_back(std::move(word));
  }
  return words;
}

// The posterior of every node of the lattice, by its word and its first
// frame, which is how the paths through it name it.
using Posteriors = std::map<std::pair<std::string, int>, double>;

Posteriors posteriorsOf(ps_lattice_t* dag, logmath_t* logs) {
  Posteriors found;
  for (ps_latnode_iter_t* node = ps_latnode_iter(dag); node != nullptr;
       node = ps_latnode_iter_next(node)) {
    ps_latnode_t* const here = ps_latnode_iter_node(node);
    int16 firstEnd = 0;
    int16 lastEnd = 0;
    const int firstFrame = ps_latnode_times(here, &firstEnd, &lastEnd);
    ps_latlink_t* best = nullptr;
    const double posterior = logmath_exp(logs, ps_latnode_prob(dag, here, &best));
    auto& kept = found[{ps_latnode_baseword(dag, here), firstFrame}];
    kept = std::max(kept, posterior);
  }
  return found;
}

// The confidence of each of the decoder's words, from the lattice's best
// path, matched word for word in order: the lattice counts its frames without
// the silence the decoder dropped, so frames cannot pair them. A word the
// path lacks counts as unknown.
// Says by how many frames the decoder's count runs ahead of the lattice's.
int rateBest(std::vector<DecodedWord>& words, ps_lattice_t* dag, ps_latlink_t* best,
             logmath_t* logs) {
  // The path runs back from its last link; each link ends in the word it
  // names.
  struct OnPath {
    std::string text;
    double posterior;
    int firstFrame;
  };
  std::vector<OnPath> path;
  for (ps_latlink_t* link = best; link != nullptr; link = ps_latlink_pred(link)) {
    std::string text = withoutPronunciation(ps_latlink_word(dag, link));
    if (isFillerWord(text)) continue;
    int32 acoustic = 0;
    int16 firstFrame = 0;
    ps_latlink_times(link, &firstFrame);
    path.push_back(
        {std::move(text), logmath_exp(logs, ps_latlink_prob(dag, link, &acoustic)), firstFrame});
  }
  std::reverse(path.begin(), path.end());
  std::optional<int> ahead;
  std::size_t next = 0;
  for (auto& word : words) {
    for (std::size_t at = next; at < path.size(); ++at) {
      if (path[at].text != word.text) continue;
      word.confidence = path[at].posterior;
      if (!ahead) ahead = word.firstFrame - path[at].firstFrame;
      next = at + 1;
      break;
    }
  }
  return ahead.value_or(0);
}

// The confidence of each word of a path not rated yet, from the lattice's
// node of that word at that frame; a word the lattice does not hold counts as
// unknown.
void rate(std::vector<DecodedWord>& words, ps_seg_t* segment, const Posteriors& posteriors,
          int ahead) {
  std::size_t at = 0;
  for (; segment != nullptr; segment = ps_seg_next(segment)) {
    const std::string word = withoutPronunciation(ps_seg_word(segment));
    if (isFillerWord(word) || at >= words.size()) continue;
    int first = 0;
    int last = 0;
    ps_seg_frames(segment, &first, &last);
    auto& rated = words[at++];
    if (rated.confidence >= 0) continue;
    const auto found = posteriors.find({word, first - ahead});
    if (found != posteriors.end()) rated.confidence = found->second;
  }
}

double productOf(const std::vector<DecodedWord>& words) {
  double product = 1;
  for (const auto& word : words) product *= std::max(word.confidence, 0.0);
  return product;
}

std::string textOf(const std::vector<DecodedWord>& words) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text.push_back(' ');
    text.append(word.text);
  }
  return text;
}

}  // namespace

bool isFillerWord(const std::string& word) {
  return word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+';
}

std::vector<DecodedWord> wordsSoFar(ps_decoder_s* decoder) {
  return wordsOf(ps_seg_iter(decoder));
}

UtteranceDetails detailsOfEndedUtterance(ps_decoder_s* decoder, int alternatives) {
  UtteranceDetails details;
  ps_lattice_t* const dag = ps_get_lattice(decoder);
  if (dag == nullptr) return details;
  ngram_model_t* const language = ps_get_lm(decoder, ps_get_search(decoder));
  // The posteriors need the best path's pass first.
  ps_latlink_t* const best = ps_lattice_bestpath(dag, language, 1.0F, acousticScale);
  if (best == nullptr) return details;
  ps_lattice_posterior(dag, language, acousticScale);
  logmath_t* const logs = ps_get_logmath(decoder);
  const Posteriors posteriors = posteriorsOf(dag, logs);

  details.words = wordsOf(ps_seg_iter(decoder));
  const int ahead = rateBest(details.words, dag, best, logs);
  // A word off the lattice's best path has a node of its own still.
  rate(details.words, ps_seg_iter(decoder), posteriors, ahead);
  // Every distinct text of the paths read, weighed by the product of its
  // words' posteriors; the decoder's own text first.
  std::vector<DecodedAlternative> texts{{textOf(details.words), productOf(details.words)}};
  ps_nbest_t* path = ps_nbest(decoder);
  for (int read = 0; path != nullptr && read < pathsRead; ++read) {
    auto words = wordsOf(ps_nbest_seg(path));
    rate(words, ps_nbest_seg(path), posteriors, ahead);
    std::string text = textOf(words);
    const bool seen = std::any_of(texts.begin(), texts.end(), [&](const DecodedAlternative& kept) {
      return kept.text == text;
    });
    if (!seen && !text.empty()) texts.push_back({std::move(text), productOf(words)});
    path = ps_nbest_next(path);
  }
  if (path != nullptr) ps_nbest_free(path);
  // A text's confidence is its share of their weight: the lattice's
  // probability of it among the texts its best paths read.
  double total = 0;
  for (const auto& text : texts) total += text.confidence;
  for (auto& text : texts) text.confidence = total > 0 ? text.confidence / total : -1;
  std::stable_sort(texts.begin() + 1, texts.end(),
                   [](const auto& a, const auto& b) { return a.confidence > b.confidence; });
  if (texts.size() > static_cast<std::size_t>(alternatives)) texts.resize(alternatives);
  details.alternatives = std::move(texts);
  return details;
}
