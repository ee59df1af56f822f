#pragma once

#include <string>
#include <string_view>
#include <vector>

// One word of a transcript: as the decoder wrote it, or spelt as the host
// wrote one of its phrases.
struct TranscriptWord {
  std::string_view text;
  bool asGiven = false;
};

// The words, space separated, as a formatted transcript reads. The decoder's
// words are lower case: they come out in UTF-8 (read as Latin-1 when, taken
// together, they are not valid UTF-8), the first word of the segment with a
// capital, and the pronoun "i" (with its contractions: "i'm", "i'll", "i've",
// "i'd") as "I". Nothing else changes: no punctuation, no other capitals.
// Words as the host gave them are kept exactly, at the start too.
std::string formatTranscript(const std::vector<TranscriptWord>& words);
// The same for the decoder's words alone, space separated.
std::string formatTranscript(std::string_view decoded);
