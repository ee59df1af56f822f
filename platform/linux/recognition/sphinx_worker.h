#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/recognition/speech_converter.h"
#include "platform/linux/recognition/sphinx_decoder.h"
#include "platform/linux/recognition/sphinx_details.h"
#include "platform/linux/recognition/sphinx_models.h"
#include "platform/linux/recognition/sphinx_speech.h"
#include "platform/mutex.h"
#include "platform/speech.h"

struct ps_decoder_s;

// A wake-up call for the decoding thread: raised by anyone, consumed by the
// one waiter.
class Signal {
 public:
  void raise();
  void wait();
  // Waits until raised or until `limit` passes, whichever comes first.
  void waitAtMost(std::chrono::milliseconds limit);

 private:
  Mutex mutex;
  std::condition_variable wake;
  bool raised GUARDED_BY(mutex) = false;
};

struct AudioChunk {
  std::vector<float> samples;
  AudioFormat format;
  std::int64_t micros = 0;  // how long it plays
  // When it was captured: microseconds of audio appended to the service's
  // requests before it.
  std::int64_t startMicros = 0;
};

// The audio appended to a service's requests so far, in microseconds: the
// clock that word times count on.
using AudioClock = std::atomic<std::int64_t>;

// What a request asks for besides its text.
struct ResultDetailsWanted {
  int alternatives = 0;
  bool words = false;
  std::function<void(bool speaking)> speaking;
  bool any() const { return alternatives > 0 || words; }
};

// Audio appended to a worker's requests and not yet reported on, across all
// of them: what a stop waits for. Counted in whole microseconds per chunk, so
// that it comes back to exactly zero.
class Backlog {
 public:
  void add(std::int64_t micros) { waiting += micros; }
  void remove(std::int64_t micros) { waiting -= micros; }
  // The decoder broke down: nothing will ever be heard, so nothing waits.
  void abandon() { abandoned = true; }
  double seconds() const { return abandoned ? 0 : double(waiting.load()) / 1e6; }

 private:
  std::atomic<std::int64_t> waiting{0};
  std::atomic<bool> abandoned{false};
};

// The audio of one segment, appended on the audio thread and taken by the
// decoding thread.
class SphinxRequest final : public RecognitionRequest {
 public:
  // `clock` is shared by the service's requests; a request of its own starts
  // one at zero.
  explicit SphinxRequest(std::shared_ptr<AudioClock> clock = std::make_shared<AudioClock>(0))
      : clock(std::move(clock)) {}

  // Partial results are always reported, recognition always runs here and
  // punctuation is never added: the settings change nothing.
  void setShouldReportPartialResults(bool) override {}
  void setTaskHint(TaskHint) override {}
  void setRequiresOnDeviceRecognition(bool) override {}
  void setAddsPunctuation(bool) override {}
  // The decoder takes the phrases of the first request that names any, and
  // keeps them for the later ones.
  void setContextualStrings(const std::vector<std::string>& given) override;
  void setAlternativeCount(int count) override;
  void setReportsWords(bool value) override;
  void setUsesVoiceProfile(bool value) override;
  void setSpeechActivityHandler(std::function<void(bool speaking)> speaking) override;
  void append(const AudioBuffer& buffer) override;

  std::vector<std::string> contextualStrings();
  ResultDetailsWanted detailsWanted();
  bool usesVoiceProfile();

  // Called when a task takes the request: from then on appends wake it, and
  // its audio counts in `counter`, what was queued before included.
  void attach(std::shared_ptr<Signal> signal, std::shared_ptr<Backlog> counter);
  std::deque<AudioChunk> take();
  // Puts audio of an earlier request ahead of this one's. It joins this
  // request's queue, and not the backlog, which has counted it since it was
  // captured.
  void prepend(std::deque<AudioChunk> earlier);
  bool hasAudio();
  // Refuses whatever is appended from now on; what is queued stays.
  void close();
  // The decoder has reported on `micros` more of this request's audio.
  void markHeard(std::int64_t micros) { heardMicros += micros; }
  double heardSeconds() const { return double(heardMicros.load()) / 1e6; }

 private:
  Mutex mutex;
  std::deque<AudioChunk> chunks GUARDED_BY(mutex);
  std::size_t queuedSamples GUARDED_BY(mutex) = 0;
  std::int64_t queuedMicros GUARDED_BY(mutex) = 0;
  bool closed GUARDED_BY(mutex) = false;
  std::shared_ptr<Signal> listener GUARDED_BY(mutex);
  std::shared_ptr<Backlog> backlog GUARDED_BY(mutex);
  std::vector<std::string> phrases GUARDED_BY(mutex);
  ResultDetailsWanted wanted GUARDED_BY(mutex);
  bool voiceProfile GUARDED_BY(mutex) = true;
  std::atomic<std::int64_t> heardMicros{0};
  const std::shared_ptr<AudioClock> clock;
};

class SphinxTask final : public RecognitionTask {
 public:
  SphinxTask(std::shared_ptr<SphinxRequest> request, ResultHandler handler,
             std::shared_ptr<Signal> signal,
             std::shared_ptr<Backlog> backlog = std::make_shared<Backlog>())
      : request(std::move(request)),
        handler(std::move(handler)),
        signal(std::move(signal)),
        backlog(std::move(backlog)) {}

  // What the request still holds goes on to the worker's next task.
  void cancel() override;
  std::optional<RecognitionProgress> progress() const override {
    return RecognitionProgress{request->heardSeconds(), backlog->seconds()};
  }

  std::atomic<bool> cancelled{false};
  const std::shared_ptr<SphinxRequest> request;
  const ResultHandler handler;

 private:
  const std::shared_ptr<Signal> signal;
  const std::shared_ptr<Backlog> backlog;
};

// The decoder of one model and the thread that owns it, which loads the model
// and then decodes the tasks submitted, one after the other. The thread holds
// the worker too, so a recogniser released during a model load never waits
// for the load.
//
// The model loads on a thread of its own, which the worker waits for at most
// `loadDeadline`: a load that takes longer (a file on a hung network share)
// fails the worker, and the loading thread is left to end when it can.
//
// The library ends the process with exit(1) on some errors, and crashes on
// some damage in its model files. On a worker's threads both are caught: the
// worker fails its current task and every later one, and the thread never
// touches the library again.
class DecoderWorker : public std::enable_shared_from_this<DecoderWorker> {
 public:
  using Loader = std::function<ps_decoder_s*(const SphinxModel&)>;
  static constexpr std::chrono::milliseconds defaultLoadDeadline{15000};

  explicit DecoderWorker(SphinxModel model, Loader loader = loadSphinxDecoder,
                         std::chrono::milliseconds loadDeadline = defaultLoadDeadline)
      : model(std::move(model)), loader(std::move(loader)), loadDeadline(loadDeadline) {}

  void startThread();
  void submit(std::shared_ptr<SphinxTask> task);
  // Lets the thread end once it is done with what it is doing.
  void shutdown();
  // The model could not be loaded, or the decoder has broken down.
  bool failed() const { return broken; }

  const std::shared_ptr<Signal> signal = std::make_shared<Signal>();
  const std::shared_ptr<Backlog> backlog = std::make_shared<Backlog>();

 private:
  struct Load;
  void run();
  void load();
  RecognitionError loadFailure(const std::string& why) const;
  void serve();
  std::shared_ptr<SphinxTask> nextTask();
  void carryOver(SphinxTask& cancelled);
  bool beginTask();
  void describe(bool always = false);
  RecognitionResult resultOf(const std::string& said);
  std::vector<RecognizedWord> wordsOf(const std::string& transcript);
  std::vector<RecognitionAlternative> alternatives();
  bool noticeSpeech();
  bool endUtteranceAtPause();
  void takePhrases(SphinxRequest& request);
  void takeVoiceProfile(SphinxRequest& request);
  void breakDown();
  void stopWorking();
  // Fails every task, waiting or to come, with `error`.
  void fail(RecognitionError error);
  static void onLibraryExit();

  const SphinxModel model;
  const Loader loader;
  const std::chrono::milliseconds loadDeadline;
  std::atomic<bool> stopping{false};
  std::atomic<bool> broken{false};
  Mutex mutex;
  std::deque<std::shared_ptr<SphinxTask>> pending GUARDED_BY(mutex);
  std::optional<RecognitionError> failure GUARDED_BY(mutex);

  // Owned by the thread.
  ps_decoder_s* decoder = nullptr;
  std::shared_ptr<SphinxTask> current;
  std::string hypothesis;
  bool phrasesTaken = false;
  bool voiceProfileTaken = false;
  std::vector<Phrase> phrases;  // as the decoder favours them
  // Decoded since the last hypothesis: heard only once that is reported, and
  // decoded again by the next task if this one is cancelled first.
  std::deque<AudioChunk> undescribed;
  std::int64_t undescribedMicros = 0;
  // Audio of cancelled tasks that they had not reported on, for the next task.
  std::deque<AudioChunk> carried;
  // What the current task asks for besides its text.
  ResultDetailsWanted wanted;
  // The decoder's voice detection at its last look.
  bool inSpeech = false;
  // The current task's utterances that the decoder ended at pauses, for
  // their words and alternatives, which only an ended utterance has.
  struct EndedUtterance {
    std::string text;
    UtteranceDetails details;
    std::int64_t startMicros = 0;
  };
  std::vector<EndedUtterance> ended;
  // When the utterance under way began, on the capture clock; none before
  // its first audio.
  std::optional<std::int64_t> utteranceStart;
  SpeechConverter converter;
  std::vector<std::int16_t> samples;
};
