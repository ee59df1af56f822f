#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/locale.h"

// The speech recogniser service and the objects it hands out. Each exists as
// an interface so that tests can script a recogniser and fire its callbacks.

// The authorisation status that grants speech recognition; any other refuses.
inline constexpr int speechAuthorized = 3;
// The task hint for dictation, set on the recogniser and on every request.
inline constexpr int dictationTaskHint = 1;
// The recogniser's "no speech" code: it closes a segment but is not counted
// as a failure.
inline constexpr std::int64_t noSpeechErrorCode = 1110;

struct RecognitionResult {
  std::string transcript;  // the best transcription, formatted
  bool isFinal = false;
};

struct RecognitionError {
  std::int64_t code = 0;
  std::string description;  // readable, shown to the user as it is
};

// Called for every partial result, final result and error of a task, on a
// thread of the recogniser's choosing, possibly many times.
using ResultHandler =
    std::function<void(std::optional<RecognitionResult>, std::optional<RecognitionError>)>;

// The audio of one segment. The audio tap appends to it from the audio thread
// while the main queue configures it and hands it to a recogniser.
class RecognitionRequest {
 public:
  virtual ~RecognitionRequest() = default;
  virtual void setShouldReportPartialResults(bool value) = 0;
  virtual void setTaskHint(int hint) = 0;
  virtual void setRequiresOnDeviceRecognition(bool value) = 0;
  virtual void setAddsPunctuation(bool value) = 0;
  // Called on the audio thread for each captured buffer; copies what it keeps.
  virtual void append(const AudioBuffer& buffer) = 0;
};

// The recognition of one request. After `cancel` the handler may still be
// called; callers tell such calls apart themselves.
class RecognitionTask {
 public:
  virtual ~RecognitionTask() = default;
  virtual void cancel() = 0;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  virtual void setDefaultTaskHint(int hint) = 0;
  virtual bool supportsOnDeviceRecognition() const = 0;
  virtual bool isAvailable() const = 0;
  // Identifier of the locale this recogniser was made for.
  virtual std::string localeIdentifier() const = 0;
  // Starts recognising `request`; `handler` receives its results and errors.
  // `request` comes from the same service's `makeRequest`.
  virtual std::shared_ptr<RecognitionTask> recognitionTask(
      std::shared_ptr<RecognitionRequest> request, ResultHandler handler) = 0;
};

class SpeechService {
 public:
  virtual ~SpeechService() = default;
  // Asks the user for speech recognition permission; `answer` receives the
  // status on a thread of the service's choosing.
  virtual void requestAuthorization(std::function<void(int status)> answer) = 0;
  // The locales recognisers can be made for, in the service's own order.
  virtual std::vector<Locale> supportedLocales() = 0;
  // A recogniser for one of the supported locales, or nothing.
  virtual std::shared_ptr<Recognizer> makeRecognizer(const Locale& locale) = 0;
  virtual std::shared_ptr<RecognitionRequest> makeRequest() = 0;
  // Why the service can recognise nothing at all (its engine could not be
  // loaded), in words for the user; nothing while it works.
  virtual std::optional<std::string> unavailableReason() { return std::nullopt; }
};
