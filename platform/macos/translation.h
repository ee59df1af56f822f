#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio.h"
#include "platform/locale.h"
#include "platform/speech.h"

// What the macOS backend does beyond calling the system: turning the values
// the system hands over into the values of the platform interfaces. Plain C++,
// so that every system builds it and the unit tests cover it.

// Text from a UTF-8 string of the system; null (no text, or text that has no
// UTF-8 form) reads as empty.
std::string textOf(const char* utf8);
// The same where null or empty means that the system gave none.
std::optional<std::string> optionalTextOf(const char* utf8);

// "en_US@rg=gbzzzz" gives "en_US". The user's locale carries such keywords
// when a region, calendar or number system was chosen apart from the
// language; they say nothing of the language.
std::string identifierWithoutKeywords(std::string_view identifier);

// The locales sorted by identifier. The system hands its supported locales
// over as a set, without order; sorted, the same set always leads to the same
// choice of recogniser.
std::vector<Locale> sortedByIdentifier(std::vector<Locale> locales);

// The speech recogniser's authorisation status (SFSpeechRecognizerAuthorization
// Status) in the interface's terms; a value the system may add later reads as
// unknown, and so refuses.
SpeechAuthorization speechAuthorizationOf(std::int64_t status);

// Errors as the interfaces carry them. The system's description is used as it
// is; when there is none, one that names the code stands in for it. Code 1110
// in the assistant error domain, where the recogniser reports it, is its "no
// speech detected"; the same number in any other domain is a failure like any
// other. A null domain is no domain.
RecognitionError recognitionErrorOf(const char* domain, std::int64_t code,
                                    const char* localizedDescription);
// The audio system describes its own status codes only as "The operation
// couldn't be completed" with the number: the codes an input's start is
// known to fail with get words of their own, the number kept after them.
AudioEngineError audioEngineErrorOf(std::int64_t code, const char* localizedDescription);
// An exception that the audio engine raised, in words: its reason, or its name
// when it gives none.
AudioEngineError audioEngineExceptionOf(const char* name, const char* reason);

// An audio device with input, as Core Audio describes it.
struct AudioDeviceFacts {
  std::uint32_t object = 0;  // its AudioObjectID, valid while it is connected
  std::string uid;           // its unique id, the same across runs; may be empty
  std::string name;          // for people; may be empty
};

// The inputs to offer, in the system's order: each device by its unique id,
// which is what a later run asks for; a device without one cannot be asked
// for, and is left out. A device without a name goes by its id. The default
// is the device whose object is `defaultInput`; none is when that is 0
// (kAudioObjectUnknown, no default input).
std::vector<InputDevice> inputDevicesOf(const std::vector<AudioDeviceFacts>& devices,
                                        std::uint32_t defaultInput);

// The samples of a captured buffer of 32-bit floats, viewed in place where
// they already lie interleaved, as an `AudioBuffer` carries them: a mono or an
// interleaved buffer. `channels` holds one pointer per channel, or, when
// `interleaved`, one pointer to all channels interleaved. A buffer that keeps
// its channels apart gives no samples: the request of this platform appends
// the native buffer, so interleaving it would be work for nobody. No channel
// data gives no samples either.
std::span<const float> samplesInPlace(const float* const* channels, std::uint32_t channelCount,
                                      std::uint32_t frames, bool interleaved);

// Whether a tap that asks for `requested` may go on an input that delivers
// `delivered`. The system converts neither rate nor channels on an input tap,
// and refuses a tap that asks for either (it raises, it does not fail), so
// the two must agree; a format with no channels or no rate never fits.
bool tapFormatFits(AudioFormat requested, AudioFormat delivered);

// The buffer size, in frames, that an input tap asks for at `sampleRate`:
// 100 ms, the shortest of the sizes that the system supports (100 to 400
// ms); it may deliver other sizes all the same. No frames for a rate that is
// not a positive number.
std::uint32_t tapFramesAt(double sampleRate);

// A segment of a transcription as the recogniser gives it: its text, when it
// was said, in seconds from the start of its request's audio, and how sure
// the recogniser is of it, from 0 to 1 (0 until the result is final).
struct SegmentFacts {
  std::string text;
  double timestamp = 0;
  double duration = 0;
  double confidence = 0;
};

// One transcription of a result: its formatted text and the segments it is
// made of, in order.
struct TranscriptionFacts {
  std::string text;
  std::vector<SegmentFacts> segments;
};

// How sure the recogniser is of a whole transcription: the mean of its
// segments' confidences, each read as 0 to 1; 0 without segments. The mean
// rather than the product, which would make a long sentence heard well look
// less certain than a short one heard badly.
double transcriptionConfidence(const TranscriptionFacts& transcription);

// Up to `count` alternatives from the transcriptions, in the order given
// (the best first), with their confidence: the first always, it is the
// result's transcript; after it, each text that is not empty and not the
// same text (canonically equivalent) as one taken before. None for a count
// that is not positive.
std::vector<RecognitionAlternative> alternativesOf(
    const std::vector<TranscriptionFacts>& transcriptions, int count);

// The words of a transcription, timed in seconds since capture began: each
// segment's text, at its request's `audioStart` plus its own time. The words
// must be those of the text in order, so each segment must be found in the
// text after the one before it; when one is not, the segments describe some
// other text, and there are no words rather than wrong ones. A segment of
// only spaces is no word; a negative length reads as none.
std::vector<RecognizedWord> wordsOf(const TranscriptionFacts& transcription, double audioStart);

// The audio appended to the recogniser's requests of a dictation, in seconds.
// The recogniser times each request's words from that request's first
// buffer; this is how the request learns where its audio starts in the
// dictation's. Counted on the audio thread, read on the recogniser's.
class AudioTimeline {
 public:
  // Counts a buffer of `seconds` more audio (none for a length that is not a
  // positive number); gives where on the timeline the buffer starts.
  double add(double seconds);

 private:
  std::atomic<double> total{0};
};

// Where one request's audio starts on its dictation's timeline: where its
// first buffer started. Set on the audio thread, read on any.
class RequestAudioStart {
 public:
  explicit RequestAudioStart(std::shared_ptr<AudioTimeline> timeline);
  // For each buffer appended to the request, before the recogniser has it.
  void add(double seconds);
  // Nothing until the first buffer.
  std::optional<double> seconds() const;

 private:
  static constexpr double unset = -1;
  const std::shared_ptr<AudioTimeline> timeline;
  std::atomic<double> start{unset};
};
