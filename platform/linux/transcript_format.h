#pragma once

#include <string>
#include <string_view>

// The decoder's words, lower case and space separated, as a formatted
// transcript reads: the first letter of the segment a capital, and the
// pronoun "i" (with its contractions: "i'm", "i'll", "i've", "i'd") as "I".
// Nothing else changes: no punctuation, no other capitals.
std::string formatTranscript(std::string_view words);
