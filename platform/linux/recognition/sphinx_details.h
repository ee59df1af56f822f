#pragma once

#include <string>
#include <vector>

struct ps_decoder_s;

// A word the decoder heard: as it spells it, without the marker of an
// alternate pronunciation ("was", not "was(2)"), with its first and last
// frames (100 a second) in its utterance, and how sure the decoder is of it,
// from 0 to 1, or -1 where it cannot tell yet.
struct DecodedWord {
  std::string text;
  int firstFrame = 0;
  int lastFrame = 0;
  double confidence = -1;
};

// A whole text the decoder may have heard, its words space separated as the
// decoder spells them, and how sure it is of it, from 0 to 1.
struct DecodedAlternative {
  std::string text;
  double confidence = 0;
};

struct UtteranceDetails {
  std::vector<DecodedWord> words;
  // Best first, distinct.
  std::vector<DecodedAlternative> alternatives;
};

// Whether the decoder's `word` is a silence, a noise or a sentence mark,
// which no transcript shows.
bool isFillerWord(const std::string& word);

// The words of the utterance under way, from the search's own history: as
// cheap as the hypothesis, and without confidences.
std::vector<DecodedWord> wordsSoFar(ps_decoder_s* decoder);

// The words and up to `alternatives` texts of the utterance the decoder has
// just ended, from its word lattice: each word's confidence is its posterior
// in the lattice; a text's is the product of its words', as a share of that
// of every distinct text among the lattice's best paths. The decoder's own
// text comes first. Empty when the decoder made no lattice.
UtteranceDetails detailsOfEndedUtterance(ps_decoder_s* decoder, int alternatives);
