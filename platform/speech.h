#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio.h"
#include "platform/locale.h"

// The speech recogniser service and the objects it hands out. Each exists as
// an interface so that tests can script a recogniser and fire its callbacks.
//
// Threads: every method is called on the main queue (or before it runs), one
// call at a time, except `RecognitionRequest::append`, which the audio thread
// calls. No method waits for the user or for recognition: prompts and results
// come back later through the callbacks, on threads of the service's choosing,
// and a callback must only hand its news on (post a job). Objects are shared:
// the service keeps what it needs of anything it hands out for as long as it
// needs it, whatever its caller releases.

// The user's answer on speech recognition, as each platform's own status
// reads in these terms. Only `authorized` lets a dictation go on.
enum class SpeechAuthorizationStatus { authorized, denied, restricted, notDetermined, unknown };

struct SpeechAuthorization {
  SpeechAuthorizationStatus status = SpeechAuthorizationStatus::unknown;
  // The platform's own number for the answer, shown beside its meaning in
  // messages so that a user can look it up.
  std::int64_t platformStatus = 0;
};

// "denied", "not determined": the meaning of a status in words for the user.
constexpr std::string_view meaningOf(SpeechAuthorizationStatus status) {
  switch (status) {
    case SpeechAuthorizationStatus::authorized:
      return "authorized";
    case SpeechAuthorizationStatus::denied:
      return "denied";
    case SpeechAuthorizationStatus::restricted:
      return "restricted";
    case SpeechAuthorizationStatus::notDetermined:
      return "not determined";
    case SpeechAuthorizationStatus::unknown:
      break;
  }
  return "unknown";
}

// What the recogniser is told to expect; dictation is the one used here.
enum class TaskHint { unspecified, dictation, search, confirmation };

// One way the recogniser heard the speech, with how sure it is: the
// probability, from 0 to 1, that this is what was said.
struct RecognitionAlternative {
  std::string transcript;
  double confidence = 0;
};

// A word of a transcript, with when it was said, in seconds of audio since
// capture began, and the probability, from 0 to 1, that it is right.
struct RecognizedWord {
  std::string word;
  double start = 0;
  double end = 0;
  double confidence = 0;
};

struct RecognitionResult {
  std::string transcript;  // the best transcription, formatted
  bool isFinal = false;
  // Only when the request asked for them, and where the recogniser knows
  // them (it may for some results and not others). The alternatives come best
  // first, their texts distinct, the first being `transcript`; the words are
  // those of `transcript`, in order.
  std::vector<RecognitionAlternative> alternatives{};
  std::vector<RecognizedWord> words{};
};

struct RecognitionError {
  enum class Kind {
    // Anything that went wrong.
    failure,
    // The recogniser heard no speech: it closes a segment but is not counted
    // as a failure.
    noSpeech,
  };
  Kind kind = Kind::failure;
  std::int64_t code = 0;    // the platform's own number, for support
  std::string description;  // readable, shown to the user as it is
};

// Called for every partial result, final result and error of a task, on a
// thread of the recogniser's choosing, possibly many times, one call at a time
// and in order. Usually one of the two is set; a handler copes with both or
// neither. The recogniser owns the handler until the task has ended.
using ResultHandler =
    std::function<void(std::optional<RecognitionResult>, std::optional<RecognitionError>)>;

// The audio of one segment. The audio tap appends to it from the audio thread
// while the main queue configures it and hands it to a recogniser. The
// settings are made before the request goes to `recognitionTask`.
class RecognitionRequest {
 public:
  virtual ~RecognitionRequest() = default;
  virtual void setShouldReportPartialResults(bool value) = 0;
  virtual void setTaskHint(TaskHint hint) = 0;
  virtual void setRequiresOnDeviceRecognition(bool value) = 0;
  // Only where the recogniser says it can add punctuation.
  virtual void setAddsPunctuation(bool value) = 0;
  // Words and short phrases the user is likely to say, which the recogniser
  // favours and writes as given ("McAllister", "Norland Park"). Each is
  // non-empty text of at most a few words.
  virtual void setContextualStrings(const std::vector<std::string>& phrases) = 0;
  // Asks for up to `count` alternatives, with their confidence, in the
  // results; 0 asks for none. Where the recogniser cannot tell, it does
  // nothing.
  virtual void setAlternativeCount(int /*count*/) {}
  // Asks for the words of the results with their times and confidence.
  virtual void setReportsWords(bool /*value*/) {}
  // Whether the recogniser may use the voice profile that its user trained,
  // where it keeps one; it may, unless told otherwise.
  virtual void setUsesVoiceProfile(bool /*value*/) {}
  // Asks for `speaking` to hear when the recogniser's own voice detection
  // finds speech beginning (true) or ending (false), on the thread and in the
  // order of the task's results. A recogniser without one never calls it.
  // By value: a recogniser that has detection keeps it.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  virtual void setSpeechActivityHandler(std::function<void(bool speaking)> /*speaking*/) {}
  // Called on the audio thread for each captured buffer, possibly while the
  // main queue uses the request; never blocks for long. It keeps what it
  // needs past the call: a copy of the samples, or, for a buffer of its own
  // platform's engine, `buffer.native` retained by that platform's means.
  virtual void append(const AudioBuffer& buffer) = 0;
};

// How far a recogniser has come through the audio it was given, in seconds
// of audio.
struct RecognitionProgress {
  // Of the task's own audio, what the recogniser has reported on: every
  // result for it has been handed to the handler.
  double heard = 0;
  // Of all the audio appended to the service's requests, what it has not
  // reported on yet: queued, being decoded, or moved on to the next task.
  double waiting = 0;
};

// The recognition of one request. After `cancel` the handler may still be
// called; callers tell such calls apart themselves.
class RecognitionTask {
 public:
  virtual ~RecognitionTask() = default;
  // Ends the task without waiting for it; calling it again does nothing.
  // Audio appended that it has not reported on is not lost: a service that
  // can hand it to the next task it is given does.
  virtual void cancel() = 0;
  // Nothing where the platform cannot tell; then only the clock says how long
  // the speaker has been quiet.
  virtual std::optional<RecognitionProgress> progress() const { return std::nullopt; }
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  virtual void setDefaultTaskHint(TaskHint hint) = 0;
  // Whether it can recognise without the network.
  virtual bool supportsOnDeviceRecognition() const = 0;
  // Whether its requests can be asked to add punctuation to their text.
  virtual bool canAddPunctuation() const = 0;
  // Whether it can recognise now; this may change at any time.
  virtual bool isAvailable() const = 0;
  // Identifier of the locale this recogniser was made for.
  virtual std::string localeIdentifier() const = 0;
  // Starts recognising `request`; `handler` receives its results and errors.
  // `request` comes from the same service's `makeRequest` and is shared with
  // the task, which keeps it while it recognises. Returns at once.
  virtual std::shared_ptr<RecognitionTask> recognitionTask(
      std::shared_ptr<RecognitionRequest> request, ResultHandler handler) = 0;
};

class SpeechService {
 public:
  virtual ~SpeechService() = default;
  // Asks the user for speech recognition permission; `answer` receives the
  // status once, on a thread of the service's choosing, possibly before this
  // returns. The first request may show a prompt; later ones answer from the
  // user's earlier choice.
  virtual void requestAuthorization(std::function<void(SpeechAuthorization)> answer) = 0;
  // The locales recognisers can be made for, in the service's own order, the
  // same order at every call while the set stays the same.
  virtual std::vector<Locale> supportedLocales() = 0;
  // A recogniser for one of the supported locales, or nothing. It may start to
  // load its model at once, but returns without waiting for it.
  virtual std::shared_ptr<Recognizer> makeRecognizer(const Locale& locale) = 0;
  // A fresh request, unconfigured.
  virtual std::shared_ptr<RecognitionRequest> makeRequest() = 0;
  // Why the service can recognise nothing at all (its engine could not be
  // loaded), in words for the user; nothing while it works.
  virtual std::optional<std::string> unavailableReason() { return std::nullopt; }
  // Whether the other methods answer without waiting now. A service that
  // loads its engine or checks its models first does that in the background,
  // however long it takes, and is not ready meanwhile.
  virtual bool isReady() { return true; }
  // Calls `ready` once it is, on a thread of the service's choosing, possibly
  // before this returns. By value: a service that waits keeps it.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  virtual void whenReady(std::function<void()> ready) { ready(); }
};
