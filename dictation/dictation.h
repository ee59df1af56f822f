#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/platform.h"
#include "protocol/event.h"

// The timing and error policy of a dictation, in one place.
namespace DictationPolicy {
// A segment whose transcript has not changed for this long is settled.
inline constexpr double settleAfter = 1.4;
// From this age on a segment settles after a shorter quiet time, so that a
// speaker who never pauses for long still sees final text.
inline constexpr double maxSegmentAge = 40.0;
inline constexpr double quietTimeOfOldSegment = 0.6;
// How often the settle policy is applied while capture runs.
inline constexpr double tickInterval = 0.2;
// How much audio each "level" event speaks for.
inline constexpr double levelInterval = 0.05;
// How long a "stop" waits for late results before the final settle.
inline constexpr double stopGracePeriod = 0.5;
// Past the grace period a "stop" waits on for a recogniser that has not yet
// reported on all the audio captured before it, asking again this often, up
// to this long after the stop; then what exists is settled.
inline constexpr double stopPollInterval = 0.05;
inline constexpr double stopCeiling = 10.0;
// Capture that delivers no audio for this long, counted in time the process
// itself ran, is built again once; still none this long after, it is given
// up. A tick that comes late (the process was paused or starved) counts for
// at most `lateTickCounts`.
inline constexpr double silentCaptureLimit = 2.0;
inline constexpr double lateTickCounts = 1.5 * tickInterval;
// At most this many rebuilds of capture within the window; one more gives
// the input up as one that keeps changing.
inline constexpr std::size_t rebuildsPerWindow = 5;
inline constexpr double rebuildWindow = 10.0;
// From "end" to the exit of the process.
inline constexpr double exitDelay = 0.05;
// Counted recognition errors in a row that end the dictation, and after
// which on-device recognition is given up.
inline constexpr std::int64_t errorsThatEndDictation = 3;
inline constexpr std::int64_t errorsThatLeaveDevice = 2;
}  // namespace DictationPolicy

// One dictation: capture of the default microphone, streamed to a recogniser,
// reported to the host as numbered segments that settle by themselves when
// the speaker pauses.
//
// What a change of the audio hardware's configuration does to a running
// capture: it resumes as it was, resumes in a fresh segment because buffers of
// two formats must not meet in one request, or ends because no input is left.
enum class CaptureRebuild { resume, rotateThenResume, giveUp };
CaptureRebuild rebuildAfterChange(AudioFormat before, AudioFormat now);

// What a "start" asks for beside its language.
struct StartOptions {
  // Words and phrases the user is likely to say, which recognisers favour.
  std::vector<std::string> phrases{};
  // Whether the host wants "level" events while capture runs.
  bool levels = false;
  // The input to capture from, by its `InputDevice::id`; the default input
  // when absent.
  std::optional<std::string> device{};
  // Whether a tag without a recogniser of its own language may fall back to
  // the user's locale, then to "en-US".
  bool fallback = true;
  // How many alternatives, with their confidence, final results carry; none
  // when 0.
  int alternatives = 0;
  // Whether final results carry their words, with times and confidence.
  bool words = false;
  // Whether the host wants "speechstart" and "speechend" events.
  bool speechEvents = false;
  // Whether the recogniser may use the voice profile its user made, where
  // the platform keeps one.
  bool profile = true;
};

// Whether a recogniser of a tag's own language exists: here, to be had by
// the system without us, or not at all.
enum class LanguageAvailability { available, downloadable, unavailable };

// Every method runs on the main queue. The fields touched from another thread
// are `request`, read by the audio tap under `requestLock`, and the atomic
// `buffersCaptured`, which it counts up.
// Platform callbacks hold the object weakly or strongly as noted at each one,
// and only ever post a job.
//
// Once `finish` has written "end" the dictation is over for good: nothing it
// does afterwards writes an event or opens a device.
class Dictation : public std::enable_shared_from_this<Dictation> {
 public:
  // Its events go to `events`.
  static std::shared_ptr<Dictation> make(Platform platform, std::shared_ptr<EventSink> events);

  // Chooses a recogniser for `lang`, asks for both permissions and starts
  // capture. Ignored while capture runs and once the dictation is over. A
  // start while another is on its way asks for nothing again: it changes the
  // options and, for another tag, the recogniser that the start under way
  // will run with.
  void start(const std::string& lang, const StartOptions& options = {});
  // Ends gently: late results are still handled for a moment, then the
  // current segment settles and the dictation finishes.
  void stop();
  // Ends at once, without settling.
  void abort();
  // The host closed its end of the commands: a stop already under way
  // completes, and questions asked are answered; otherwise this is an abort.
  void endOfInput();
  // Answers with one "available" event: for each of `tags`, whether a
  // recogniser of its own language exists. Asks no permission and opens no
  // input; waits for the speech service to be ready, as a start does.
  void available(std::vector<std::string> tags);
  // Answers with one "devices" event: the inputs the system offers. Opens
  // none of them.
  void devices();
  // Tears capture down, writes "end" and exits the process shortly after.
  // Only the first call does anything.
  void finish();

  // State, read by tests.
  bool isRunning() const { return running; }
  bool requiresOnDevice() const { return onDevice; }
  std::int64_t currentSegment() const { return segment; }
  std::int64_t countedErrorsInARow() const { return errorsInARow; }
  std::shared_ptr<RecognitionRequest> currentRequest() const EXCLUDES(requestLock);

 private:
  Dictation(Platform platform, std::shared_ptr<EventSink> events);

  // A callback for a platform thread: it only hops to the main queue, where
  // `then` runs with the dictation, while it exists, and the arguments.
  template <typename... Args, typename Then>
  std::function<void(Args...)> onMainQueue(Then then) {
    return [weak = weak_from_this(), queue = platform.queue, then = std::move(then)](Args... args) {
      queue->post([weak, then, ... args = std::move(args)]() mutable {
        if (const auto self = weak.lock()) std::invoke(then, *self, std::move(args)...);
      });
    };
  }

  // Questions the host may ask at any time.
  void askWhenSpeechReady();
  void answerAvailability(const std::vector<std::string>& tags);
  void answerDevices(const std::vector<InputDevice>& inputs);
  void answered();

  // Start-up, and capture.
  void onSpeechReady();
  void onSpeechAuthorization(SpeechAuthorization answer);
  void onMicrophoneAccess(bool granted);
  void begin(const std::string& lang);
  void onInputFormat(const std::string& lang, const InputFormat& found);
  void onCaptureStarted(const std::string& lang, const std::optional<AudioEngineError>& failure);
  void installTap(AudioFormat format);
  void appendToRequest(const AudioBuffer& buffer) EXCLUDES(requestLock);
  void stopCapture();
  void startTicker();
  void onCaptureLost(const AudioEngineError& what);
  void failCapture(const std::string& message);
  void onConfigurationChange();
  void rebuildCapture();
  void watchCapture();
  void onLevel(double db);
  void resumeCapture(const InputFormat& found);
  template <typename Answer, typename Then>
  std::function<void(Answer)> onQueue(Then then);

  // Segments.
  void startSegment();
  void handle(std::int64_t index, std::optional<RecognitionResult> result,
              std::optional<RecognitionError> error);
  void rotate();
  void tick();
  bool quietEnough(const std::optional<RecognitionProgress>& heard) const;
  std::optional<RecognitionProgress> progress() const;
  void finishOnceHeard(MainQueue::Instant stoppedAt, const std::optional<std::string>& failure);
  void settleCurrent();
  void takeDetails(RecognitionResult& result, bool textChanged);
  void onSpeechActivity(bool speechBegins);
  void speechStarts();
  void speechEnds();
  void setRequest(std::shared_ptr<RecognitionRequest> next) EXCLUDES(requestLock);

  const Platform platform;
  MainQueue& queue;
  const std::shared_ptr<EventSink> eventSink;
  EventSink& events;

  const std::unique_ptr<AudioEngine> engine;
  std::shared_ptr<Recognizer> recognizer;
  mutable Mutex requestLock;
  std::shared_ptr<RecognitionRequest> request GUARDED_BY(requestLock);
  std::shared_ptr<RecognitionTask> task;
  bool onDevice = false;
  StartOptions startOptions;
  // The speech service answers without waiting; until then a start waits
  // for it, off the main queue, and the host's other commands do not.
  bool speechReady = false;
  bool askedSpeechReady = false;
  struct WaitingStart {
    std::string lang;
    StartOptions options;
  };
  std::optional<WaitingStart> waitingStart;
  std::vector<std::vector<std::string>> waitingAvailability;
  // Questions asked and not yet answered, and whether the end of input came
  // meanwhile: the dictation then ends once they are answered.
  int unanswered = 0;
  bool endWhenAnswered = false;
  // A start is on its way: permissions are asked, or capture is opening.
  bool startPending = false;
  std::string pendingTag;  // the tag of the start on its way
  // Capture is being opened: the format query or the start has not answered.
  bool opening = false;
  // Tells the engine's answers for the current attempt to open capture from
  // those of earlier attempts, which are dropped.
  std::uint64_t captureAttempt = 0;
  AudioFormat captureFormat;  // what the tap receives
  // Capture was stopped ahead of the end: by a "stop", or lost.
  bool captureStopped = false;
  // The hardware changed while capture was opening: it is built again once
  // it runs, since the engine may have stopped itself meanwhile.
  bool changedWhileOpening = false;
  // When capture was last built again, within the rebuild window.
  std::deque<MainQueue::Instant> recentRebuilds;
  // Buffers the tap has received; the one other field the audio thread
  // touches, read by the watch on capture.
  std::atomic<std::uint64_t> buffersCaptured{0};
  // The watch on capture: the count at its last look, when that was, how
  // long capture has delivered nothing, and whether it was built again for
  // that already.
  std::uint64_t buffersAtWatch = 0;
  MainQueue::Instant lastWatch;
  double silentFor = 0;
  bool rebuiltForSilence = false;
  bool running = false;
  bool ending = false;
  bool finished = false;
  std::int64_t segment = 0;
  std::string lastText;
  // What the recogniser gave with its latest result of `lastText`, for the
  // final, when the host asked.
  std::vector<RecognitionAlternative> lastAlternatives;
  std::vector<RecognizedWord> lastWords;
  // A "speechstart" has been sent without its "speechend".
  bool speaking = false;
  MainQueue::Instant lastChange;
  // How much of the current task's audio the recogniser had reported on when
  // `lastText` last changed, where it tells.
  double heardAtChange = 0;
  MainQueue::Instant segmentStart;
  std::int64_t errorsInARow = 0;
  const double settleAfter = DictationPolicy::settleAfter;
  const double maxSegmentAge = DictationPolicy::maxSegmentAge;
  std::unique_ptr<MainQueue::Timer> ticker;
};

// The recogniser for the language tag `lang`, or nothing: the tag, its base
// language, the user's locale and "en-US" are tried in turn against the
// service's supported locales, each first by whole identifier, then by
// language.
// Without `fallback`, only the tag and its base language are tried (and the
// user's locale, for the empty tag).
std::shared_ptr<Recognizer> makeRecognizer(const std::string& lang, SpeechService& speech,
                                           LocaleService& locales, bool fallback = true);

// Whether a recogniser of `tag`'s own language exists: the tag and its base
// language are matched as `makeRecognizer` matches them, without fallbacks.
LanguageAvailability languageAvailability(const std::string& tag, SpeechService& speech,
                                          LocaleService& locales);
