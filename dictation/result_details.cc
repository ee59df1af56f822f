#include "dictation/result_details.h"

#include <algorithm>
#include <cmath>

#include "text/unicode_text.h"

namespace {

// `value` to the nearest `1 / parts`, as a host reads it: 0.7, not
// 0.7000000000000001.
double rounded(double value, double parts) {
  return std::round(value * parts) / parts;
}

// A confidence the host can read, or nothing: a recogniser that does not
// know one gives a value outside 0..1, or no number at all.
std::optional<double> confidenceOf(double given) {
  if (!(given >= 0 && given <= 1)) return std::nullopt;
  return rounded(given, 1000);
}

Event alternative(const std::string& transcript, std::optional<double> confidence) {
  Event entry{{"transcript", transcript}};
  if (confidence) entry.emplace("confidence", *confidence);
  return entry;
}

}  // namespace

std::optional<EventList> alternativesOf(const std::vector<RecognitionAlternative>& given,
                                        const std::string& transcript, int most) {
  if (given.empty() || most <= 0) return std::nullopt;
  const bool firstIsBest = UnicodeText::equivalent(given.front().transcript, transcript);
  EventList list{
      alternative(transcript, firstIsBest ? confidenceOf(given.front().confidence) : std::nullopt)};
  std::vector<std::string> seen{transcript};
  for (const auto& other : given) {
    if (list.size() >= static_cast<std::size_t>(most)) break;
    const bool repeated = std::any_of(seen.begin(), seen.end(), [&](const std::string& text) {
      return UnicodeText::equivalent(text, other.transcript);
    });
    if (repeated || other.transcript.empty()) continue;
    seen.push_back(other.transcript);
    list.push_back(alternative(other.transcript, confidenceOf(other.confidence)));
  }
  return list;
}

std::optional<EventList> wordsOf(const std::vector<RecognizedWord>& given,
                                 const std::string& transcript) {
  if (given.empty()) return std::nullopt;
  std::string spelled;
  for (const auto& word : given) {
    if (!spelled.empty()) spelled.push_back(' ');
    spelled.append(word.word);
  }
  if (!UnicodeText::equivalent(spelled, transcript)) return std::nullopt;
  EventList list;
  for (const auto& word : given) {
    const double start = rounded(std::max(word.start, 0.0), 100);
    Event entry{
        {"word", word.word}, {"start", start}, {"end", std::max(start, rounded(word.end, 100))}};
    if (const auto confidence = confidenceOf(word.confidence)) {
      entry.emplace("confidence", *confidence);
    }
    list.push_back(std::move(entry));
  }
  return list;
}
