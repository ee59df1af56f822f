#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/recognition/transcript_format.h"

// A host's phrases as the decoder takes them: each phrase's words as the
// dictionary writes them (lower case, without the punctuation around them),
// beside the host's own spelling of each, and a small language model that
// makes the words and their sequences likelier.

// One word of a phrase: the dictionary's key for it and the host's spelling.
struct PhraseWord {
  std::string key;       // "mcallister"
  std::string spelling;  // "McAllister"
};

// A phrase, as the words the decoder can say of it, in order.
using Phrase = std::vector<PhraseWord>;

// The words of `phrase` split at white space, each with its dictionary key;
// words with nothing but punctuation are left out.
Phrase phraseWords(std::string_view phrase);

// The dictionary key of one written word: lower case, and without the
// punctuation around it (an apostrophe or hyphen inside it stays).
std::string dictionaryKey(std::string_view word);

// A language model in ARPA text over the words of `phrases`: every word
// equally likely on its own, and each word likely to be followed by the word
// that follows it in a phrase.
std::string phraseLanguageModel(const std::vector<Phrase>& phrases);

// `decoded` (the decoder's words, space separated) as words, every run of
// them that spells a phrase's keys written as the host spelled it; the
// longest phrase wins where several match. The words view `decoded` and
// `phrases`.
std::vector<TranscriptWord> spelledAsGiven(std::string_view decoded,
                                           const std::vector<Phrase>& phrases);

// The word a dictionary line gives a pronunciation of: "word" of both
// "word phones" and "word(2) phones", a second pronunciation.
std::string_view dictionaryWord(std::string_view line);

// The pronunciations of `keys` found in a dictionary file, as its lines give
// them ("word phones", "word(2) phones"), in the order of the file.
std::vector<std::string> dictionaryLinesFor(const std::string& dictionary,
                                            const std::vector<std::string>& keys);
