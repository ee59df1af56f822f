#include "platform/macos/translation.h"

#include "text/unicode_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <utility>

namespace {

// The recogniser's "no speech detected": this code in this domain, as the
// Speech framework's documentation of a recognition task's errors lists it.
constexpr std::string_view noSpeechDomain = "kAFAssistantErrorDomain";
constexpr std::int64_t noSpeechCode = 1110;

// Status codes that an audio input's start fails with, from Core Audio's
// audio unit and hardware errors, some of them four letters read as a number.
struct KnownAudioStatus {
  std::int64_t code;
  std::string_view words;
};
constexpr auto knownAudioStatuses = std::to_array<KnownAudioStatus>({
    // kAudioUnitErr_FormatNotSupported, as a restart after a change of
    // hardware may fail with.
    {-10868, "the input's audio format is not supported"},
    // kAudioUnitErr_FailedInitialization
    {-10875, "the audio unit could not be initialised"},
    // kAudioUnitErr_InvalidPropertyValue
    {-10851, "the audio unit refused a setting"},
    // '!dev', kAudioHardwareBadDeviceError
    {0x21646576, "the input device is not available"},
    // 'stop', kAudioHardwareNotRunningError
    {0x73746f70, "the audio hardware is not running"},
    // 'what', kAudioHardwareUnspecifiedError
    {0x77686174, "the audio hardware failed"},
    // 'nope', kAudioHardwareIllegalOperationError
    {0x6e6f7065, "the audio hardware refused the operation"},
});

std::string withCode(std::string_view words, std::int64_t code) {
  return std::string(words) + " (error " + std::to_string(code) + ")";
}

std::string describedOrCode(const char* description, std::string_view what, std::int64_t code) {
  std::string text = textOf(description);
  if (text.empty()) text = withCode(what, code);
  return text;
}

// A probability as the recogniser hands it, kept within 0 to 1; NaN is 0.
double probability(double value) {
  return value > 0 ? std::min(value, 1.0) : 0;
}

// A time into the audio, or a length of it: NaN, infinite or negative is 0.
double audioSeconds(double seconds) {
  return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}
}  // namespace

std::string textOf(const char* utf8) {
  return utf8 == nullptr ? std::string() : std::string(utf8);
}

std::optional<std::string> optionalTextOf(const char* utf8) {
  if (utf8 == nullptr || *utf8 == '\0') return std::nullopt;
  return std::string(utf8);
}

std::string identifierWithoutKeywords(std::string_view identifier) {
  return std::string(identifier.substr(0, identifier.find('@')));
}

std::vector<Locale> sortedByIdentifier(std::vector<Locale> locales) {
  std::stable_sort(locales.begin(), locales.end(),
                   [](const Locale& a, const Locale& b) { return a.identifier < b.identifier; });
  return locales;
}

SpeechAuthorization speechAuthorizationOf(std::int64_t status) {
  // SFSpeechRecognizerAuthorizationStatus, in the order the system numbers it.
  constexpr std::array byNumber = {
      SpeechAuthorizationStatus::notDetermined,
      SpeechAuthorizationStatus::denied,
      SpeechAuthorizationStatus::restricted,
      SpeechAuthorizationStatus::authorized,
  };
  const bool known = status >= 0 && status < static_cast<std::int64_t>(byNumber.size());
  return {
      known ? byNumber.at(static_cast<std::size_t>(status)) : SpeechAuthorizationStatus::unknown,
      status};
}

RecognitionError recognitionErrorOf(const char* domain, std::int64_t code,
                                    const char* localizedDescription) {
  const bool noSpeech = code == noSpeechCode && textOf(domain) == noSpeechDomain;
  const auto kind = noSpeech ? RecognitionError::Kind::noSpeech : RecognitionError::Kind::failure;
  return {kind, code, describedOrCode(localizedDescription, "speech recognition failed", code)};
}

AudioEngineError audioEngineErrorOf(std::int64_t code, const char* localizedDescription) {
  for (const auto& known : knownAudioStatuses) {
    if (known.code == code) return {withCode(known.words, code)};
  }
  return {describedOrCode(localizedDescription, "the audio engine failed", code)};
}

AudioEngineError audioEngineExceptionOf(const char* name, const char* reason) {
  if (auto text = optionalTextOf(reason)) return {*std::move(text)};
  if (auto text = optionalTextOf(name)) return {"the audio engine raised " + *std::move(text)};
  return {"the audio engine raised an exception"};
}

std::vector<InputDevice> inputDevicesOf(const std::vector<AudioDeviceFacts>& devices,
                                        std::uint32_t defaultInput) {
  std::vector<InputDevice> inputs;
  for (const auto& device : devices) {
    if (device.uid.empty()) continue;
    inputs.push_back({device.uid, device.name.empty() ? device.uid : device.name,
                      defaultInput != 0 && device.object == defaultInput});
  }
  return inputs;
}

std::span<const float> samplesInPlace(const float* const* channels, std::uint32_t channelCount,
                                      std::uint32_t frames, bool interleaved) {
  if (channels == nullptr || channelCount == 0 || frames == 0) return {};
  if (!interleaved && channelCount != 1) return {};
  return {channels[0], std::size_t{channelCount} * frames};
}

std::uint32_t tapFramesAt(double sampleRate) {
  // The highest rate any input runs at is far below this; the bound keeps
  // the conversion defined whatever the system says.
  constexpr double highestRate = 10'000'000;
  if (!(sampleRate > 0)) return 0;
  return static_cast<std::uint32_t>(std::lround(std::min(sampleRate, highestRate) / 10));
}

bool tapFormatFits(AudioFormat requested, AudioFormat delivered) {
  return requested.channelCount != 0 && requested.sampleRate > 0 &&
         requested.channelCount == delivered.channelCount &&
         requested.sampleRate == delivered.sampleRate;
}

double transcriptionConfidence(const TranscriptionFacts& transcription) {
  if (transcription.segments.empty()) return 0;
  double sum = 0;
  for (const auto& segment : transcription.segments) sum += probability(segment.confidence);
  return sum / static_cast<double>(transcription.segments.size());
}

std::vector<RecognitionAlternative> alternativesOf(
    const std::vector<TranscriptionFacts>& transcriptions, int count) {
  std::vector<RecognitionAlternative> alternatives;
  for (const auto& transcription : transcriptions) {
    if (std::cmp_greater_equal(alternatives.size(), count)) break;
    const bool first = alternatives.empty();
    const bool taken = std::any_of(
        alternatives.begin(), alternatives.end(), [&](const RecognitionAlternative& before) {
          return UnicodeText::equivalent(before.transcript, transcription.text);
        });
    if (!first && (transcription.text.empty() || taken)) continue;
    alternatives.push_back({transcription.text, transcriptionConfidence(transcription)});
  }
  return alternatives;
}

std::vector<RecognizedWord> wordsOf(const TranscriptionFacts& transcription, double audioStart) {
  const std::string_view text = transcription.text;
  std::vector<RecognizedWord> words;
  std::size_t from = 0;
  for (const auto& segment : transcription.segments) {
    const std::string_view word = trimmed(segment.text);
    if (word.empty()) continue;
    const auto at = text.find(word, from);
    if (at == std::string_view::npos) return {};
    from = at + word.size();
    const double start = audioStart + audioSeconds(segment.timestamp);
    words.push_back({std::string(word), start, start + audioSeconds(segment.duration),
                     probability(segment.confidence)});
  }
  return words;
}

double AudioTimeline::add(double seconds) {
  const double added = audioSeconds(seconds);
  double before = total.load();
  // No fetch_add for a double in libc++ 14.
  while (!total.compare_exchange_weak(before, before + added)) {
  }
  return before;
}

RequestAudioStart::RequestAudioStart(std::shared_ptr<AudioTimeline> timeline)
    : timeline(std::move(timeline)) {}

void RequestAudioStart::add(double seconds) {
  double expected = unset;
  start.compare_exchange_strong(expected, timeline->add(seconds));
}

std::optional<double> RequestAudioStart::seconds() const {
  const double at = start.load();
  if (at == unset) return std::nullopt;
  return at;
}
