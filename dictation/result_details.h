#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/speech.h"
#include "protocol/event.h"

// What a final result may carry besides its text, as the host reads it.

// The "alternatives" of a final result whose text is `transcript`: the
// recogniser's, best first, at most `most`, without repeated texts, the first
// being `transcript` itself whatever the recogniser put first (with its
// confidence when the recogniser's first is that text). Confidences are kept
// within 0..1 and rounded to 3 decimals; one the recogniser does not know is
// left out. Nothing when the recogniser gave none.
std::optional<EventList> alternativesOf(const std::vector<RecognitionAlternative>& given,
                                        const std::string& transcript, int most);

// The "words" of a final result whose text is `transcript`: each word with
// its start and end in seconds (rounded to 0.01) and its confidence. Nothing
// when the recogniser gave none, or words that are not those of `transcript`.
std::optional<EventList> wordsOf(const std::vector<RecognizedWord>& given,
                                 const std::string& transcript);
