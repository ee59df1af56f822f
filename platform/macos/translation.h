#pragma once

#include <cstdint>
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
