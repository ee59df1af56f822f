#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.h"

// One dictation: capture of the default microphone, streamed to a recogniser,
// reported to the host as numbered segments that settle by themselves when
// the speaker pauses.
//
// Every method runs on the main queue. The one field touched from another
// thread is `request`, read by the audio tap; it is guarded by `requestLock`.
// Platform callbacks hold the object weakly or strongly as noted at each one,
// and only ever post a job.
class Dictation : public std::enable_shared_from_this<Dictation> {
 public:
  static std::shared_ptr<Dictation> make(Platform platform);

  // Chooses a recogniser for `lang`, asks for both permissions and starts
  // capture. Ignored while capture runs.
  void start(const std::string& lang);
  // Ends gently: late results are still handled for 0.5 s, then the current
  // segment settles and the dictation finishes.
  void stop();
  // Ends at once, without settling.
  void abort();
  // Tears capture down, writes "end" and exits the process 0.05 s later.
  // Every call writes its own "end".
  void finish();
  // Writes the current segment's text once more as final, if it has any.
  void settleCurrent();

  // Segments; public so that tests can drive the recogniser's side.
  void startSegment();
  void handle(std::int64_t index, std::optional<RecognitionResult> result,
              std::optional<RecognitionError> error);
  void rotate();
  void tick();

  // The recogniser for `lang`, or nothing: the tag, its base language, the
  // user's locale and "en-US" are tried in turn.
  std::shared_ptr<Recognizer> makeRecognizer(const std::string& lang);

  // Starts capture with the recogniser chosen by `start`, once both
  // permissions are granted. `lang` is the recogniser's locale identifier.
  void begin(const std::string& lang);

  // State, read by tests.
  bool isRunning() const { return running; }
  bool isEnding() const { return ending; }
  bool requiresOnDevice() const { return onDevice; }
  std::int64_t currentSegment() const { return segment; }
  std::int64_t errorCount() const { return errorsInARow; }
  std::shared_ptr<RecognitionRequest> currentRequest() const;

 private:
  explicit Dictation(Platform platform);

  void setRequest(std::shared_ptr<RecognitionRequest> next);
  void onSpeechAuthorization(int status, const std::shared_ptr<Recognizer>& chosen);
  void onMicrophoneAccess(bool granted, const std::shared_ptr<Recognizer>& chosen);
  void startTicker();

  const Platform platform;
  MainQueue& queue;

  const std::unique_ptr<AudioEngine> engine;
  std::shared_ptr<Recognizer> recognizer;
  mutable std::mutex requestLock;
  std::shared_ptr<RecognitionRequest> request;  // guarded by requestLock
  std::shared_ptr<RecognitionTask> task;
  bool onDevice = false;
  bool running = false;
  bool ending = false;
  std::int64_t segment = 0;
  std::string lastText;
  MainQueue::Instant lastChange;
  MainQueue::Instant segmentStart;
  std::int64_t errorsInARow = 0;
  const double settleAfter = 1.4;
  const double maxSegmentAge = 40.0;
  std::unique_ptr<MainQueue::Timer> ticker;
};
