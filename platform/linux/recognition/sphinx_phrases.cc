/*
 * Carries a host's phrases to the decoder and back. Phrases are split into words, each with a key
 * stripped of outer punctuation and lowercased; the keys become a small bigram model, and the
 * decoder's output is later matched against the same keys to restore the host's spelling. Both
 * steps must therefore be given phrases split the same way. Separate helpers pick the lines for a
 * set of keys out of a dictionary file. Nothing here keeps state between calls.
 */
#include "platform/linux/recognition/sphinx_phrases.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include <utf8proc.h>

#include "text/ascii.h"
#include "text/unicode_text.h"

namespace {

// The length of the character `text` starts with when it is punctuation
// (of any script), else 0.
std::size_t punctuationAtStart(std::string_view text) {
  utf8proc_int32_t character = 0;
  const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                       static_cast<utf8proc_ssize_t>(text.size()), &character);
  // Empty text gives 0 and invalid UTF-8 a negative error; returning 0 for both is what ends the
  // stripping loops in dictionaryKey.
  if (length <= 0) return 0;
  switch (utf8proc_category(character)) {
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
      return static_cast<std::size_t>(length);
    default:
      return 0;
  }
}

// The length of the punctuation character `text` ends with, else 0.
std::size_t punctuationAtEnd(std::string_view text) {
  std::size_t start = text.size();
  // Back to the first byte of the last character.
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return 0;
  --start;
  const std::size_t length = punctuationAtStart(text.substr(start));
  // A shorter length means stray bytes follow the character: for "." and then a lone 0x80, the
  // length is 1 but 2 bytes remain, so nothing is stripped.
  return length == text.size() - start ? length : 0;
}

std::string logProbability(double probability) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.4f", std::log10(probability));
  return text.data();
}

}  // namespace

std::string dictionaryKey(std::string_view word) {
  while (const std::size_t length = punctuationAtStart(word)) word.remove_prefix(length);
  while (const std::size_t length = punctuationAtEnd(word)) word.remove_suffix(length);
  return UnicodeText::lowercase(std::string(word));
}

Phrase phraseWords(std::string_view phrase) {
  Phrase words;
  std::size_t at = 0;
  while (at < phrase.size()) {
    while (at < phrase.size() && isAsciiSpace(phrase[at])) ++at;
    std::size_t end = at;
    while (end < phrase.size() && !isAsciiSpace(phrase[end])) ++end;
    const std::string_view written = phrase.substr(at, end - at);
    std::string key = dictionaryKey(written);
    // White space at the end of the phrase leaves an empty `written`, which this check drops along
    // with words of bare punctuation.
    if (!key.empty()) words.push_back({std::move(key), std::string(written)});
    at = end;
  }
  return words;
}

// For "new york" and "new jersey" there are 3 words, so each unigram gets 1/4 (-0.6021). "new" has
// two followers, each given 0.9 / 2 = 0.45 (-0.3468), and a back-off weight of 0.1 (-1.0000). The
// header then counts 5 unigrams and 2 bigrams.
std::string phraseLanguageModel(const std::vector<Phrase>& phrases) {
  // Distinct words, and for each word the distinct words that follow it.
  std::set<std::string> words;
  std::map<std::string, std::set<std::string>> followers;
  for (const auto& phrase : phrases) {
    for (std::size_t i = 0; i < phrase.size(); ++i) {
      words.insert(phrase[i].key);
      if (i + 1 < phrase.size()) followers[phrase[i].key].insert(phrase[i + 1].key);
    }
  }
  // The sentence marks get unigram lines of their own below; a phrase word with the same text must
  // not list them twice.
  words.erase("<s>");
  words.erase("</s>");
  std::size_t pairs = 0;
  for (const auto& [word, next] : followers) pairs += next.size();

  // Each word and the sentence's end share the unigrams; a word with
  // followers gives them nine tenths of what follows it, and backs off to
  // the unigrams with the rest.
  const std::string unigram = logProbability(1.0 / double(words.size() + 1));
  const std::string rest = logProbability(0.1);
  // The 2 added are <s> and </s>, so that the count agrees with the lines written. The -99 given
  // to <s> is ARPA's customary log of zero: a sentence start is never predicted.
  std::string text = "\\data\\\nngram 1=" + std::to_string(words.size() + 2) + "\n";
  if (pairs > 0) text += "ngram 2=" + std::to_string(pairs) + "\n";
  text += "\n\\1-grams:\n-99 <s> 0\n";
  text.append(unigram).append(" </s> 0\n");
  for (const auto& word : words) {
    text.append(unigram).append(" ").append(word).append(" ");
    // A word without followers has no bigrams to share with, so its back-off weight is 0, the log
    // of 1.
    text.append(followers.contains(word) ? rest : "0").append("\n");
  }
  if (pairs > 0) {
    text += "\n\\2-grams:\n";
    for (const auto& [word, next] : followers) {
      const std::string each = logProbability(0.9 / double(next.size()));
      for (const auto& follower : next) {
        text.append(each).append(" ").append(word).append(" ").append(follower).append("\n");
      }
    }
  }
  text += "\n\\end\\\n";
  return text;
}

std::vector<TranscriptWord> spelledAsGiven(std::string_view decoded,
                                           const std::vector<Phrase>& phrases) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < decoded.size();) {
    const std::size_t end = std::min(decoded.find(' ', at), decoded.size());
    if (end > at) words.push_back(decoded.substr(at, end - at));
    at = end + 1;
  }
  std::vector<const Phrase*> longestFirst;
  for (const auto& phrase : phrases) {
    // An empty phrase would match at every position and advance by no words, so the loop below
    // would never end.
    if (!phrase.empty()) longestFirst.push_back(&phrase);
  }
  // The stable sort lets the phrase given first win among those of equal length.
  std::stable_sort(longestFirst.begin(), longestFirst.end(),
                   [](const Phrase* a, const Phrase* b) { return a->size() > b->size(); });

  std::vector<TranscriptWord> spelled;
  for (std::size_t i = 0; i < words.size();) {
    const Phrase* match = nullptr;
    for (const Phrase* phrase : longestFirst) {
      // Also keeps words[i + k] below within bounds.
      if (i + phrase->size() > words.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < phrase->size() && same; ++k) {
        same = words[i + k] == (*phrase)[k].key;
      }
      if (same) {
        match = phrase;
        break;
      }
    }
    if (match == nullptr) {
      spelled.push_back({words[i]});
      ++i;
      continue;
    }
    // One spelling replaces one key, so the number of words stays as decoded;
    // DecoderWorker::wordsOf relies on that to pair words with their times.
    for (const auto& word : *match) spelled.push_back({word.spelling, true});
    i += match->size();
  }
  return spelled;
}

std::string_view dictionaryWord(std::string_view line) {
  return line.substr(0, line.find_first_of(" \t("));
}

std::vector<std::string> dictionaryLinesFor(const std::string& dictionary,
                                            const std::vector<std::string>& keys) {
  // std::less<> allows the lookup by string_view, without a string made for each line of the
  // dictionary.
  const std::set<std::string, std::less<>> wanted(keys.begin(), keys.end());
  std::vector<std::string> found;
  // A file that cannot be opened yields no lines, which the caller cannot tell from keys that were
  // not found.
  std::ifstream in(dictionary, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (wanted.contains(dictionaryWord(line))) found.push_back(line);
  }
  return found;
}
