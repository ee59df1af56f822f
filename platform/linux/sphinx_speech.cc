#include "platform/linux/sphinx_speech.h"

#include <err.h>
#include <pocketsphinx.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/linux/speech_converter.h"

namespace {

// Audio kept for a task that cannot decode yet, at most: two minutes at 48 kHz
// stereo. Past it, new audio is dropped rather than memory exhausted.
constexpr std::size_t maxQueuedSamples = 2 * 60 * 48000 * 2;

// A wake-up call for the decoding thread: raised by anyone, consumed by the
// one waiter.
class Signal {
 public:
  void raise() {
    {
      const std::scoped_lock guard(mutex);
      raised = true;
    }
    wake.notify_one();
  }
  void wait() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [this] { return raised; });
    raised = false;
  }

 private:
  std::mutex mutex;
  std::condition_variable wake;
  bool raised = false;  // guarded by mutex
};

struct AudioChunk {
  std::vector<float> samples;
  AudioFormat format;
};

class SphinxRequest final : public RecognitionRequest {
 public:
  // Partial results are always reported, recognition always runs here and
  // punctuation is never added: the settings change nothing.
  void setShouldReportPartialResults(bool) override {}
  void setTaskHint(int) override {}
  void setRequiresOnDeviceRecognition(bool) override {}
  void setAddsPunctuation(bool) override {}

  void append(const AudioBuffer& buffer) override {
    std::shared_ptr<Signal> wake;
    {
      const std::scoped_lock guard(mutex);
      if (closed || queuedSamples + buffer.samples.size() > maxQueuedSamples) return;
      chunks.push_back({{buffer.samples.begin(), buffer.samples.end()}, buffer.format});
      queuedSamples += buffer.samples.size();
      wake = listener;
    }
    if (wake) wake->raise();
  }

  // Called when a task takes the request: from then on appends wake it.
  void attach(std::shared_ptr<Signal> signal) {
    const std::scoped_lock guard(mutex);
    listener = std::move(signal);
  }

  std::deque<AudioChunk> take() {
    const std::scoped_lock guard(mutex);
    queuedSamples = 0;
    return std::exchange(chunks, {});
  }

  void close() {
    const std::scoped_lock guard(mutex);
    closed = true;
    chunks.clear();
  }

 private:
  std::mutex mutex;
  std::deque<AudioChunk> chunks;  // guarded by mutex
  std::size_t queuedSamples = 0;  // guarded by mutex
  bool closed = false;            // guarded by mutex
  std::shared_ptr<Signal> listener;
};

class SphinxTask final : public RecognitionTask {
 public:
  SphinxTask(std::shared_ptr<SphinxRequest> request, ResultHandler handler,
             std::shared_ptr<Signal> signal)
      : request(std::move(request)), handler(std::move(handler)), signal(std::move(signal)) {}

  void cancel() override {
    cancelled = true;
    request->close();
    signal->raise();
  }

  std::atomic<bool> cancelled{false};
  const std::shared_ptr<SphinxRequest> request;
  const ResultHandler handler;

 private:
  const std::shared_ptr<Signal> signal;
};

// The decoder and the thread that owns it. The thread holds it too, so a
// recogniser released during a model load never waits for the load.
class DecoderWorker : public std::enable_shared_from_this<DecoderWorker> {
 public:
  explicit DecoderWorker(SphinxModel model) : model(std::move(model)) {}

  void startThread() {
    std::thread([self = shared_from_this()] { self->run(); }).detach();
  }

  void submit(std::shared_ptr<SphinxTask> task) {
    {
      const std::scoped_lock guard(mutex);
      if (!loadFailed) {
        pending.push_back(std::move(task));
        signal->raise();
        return;
      }
    }
    reportLoadFailure(*task);
  }

  // Marks the model as failed and fails every task, waiting or to come.
  void failLoad() {
    std::deque<std::shared_ptr<SphinxTask>> waiting;
    {
      const std::scoped_lock guard(mutex);
      loadFailed = true;
      waiting.swap(pending);
    }
    for (const auto& task : waiting) reportLoadFailure(*task);
  }

  // Lets the thread end once it is done with what it is doing.
  void shutdown() {
    stopping = true;
    signal->raise();
  }

  bool failed() const { return loadFailed; }

  const std::shared_ptr<Signal> signal = std::make_shared<Signal>();

 private:
  void run() {
    load();
    while (!stopping) {
      signal->wait();
      if (!stopping) serve();
    }
    if (decoder != nullptr) {
      if (current) ps_end_utt(decoder);
      ps_free(decoder);
    }
  }

  void load() {
    static std::once_flag once;
    std::call_once(once, [] {
      // The library logs to standard error unless told otherwise, and
      // standard error is not ours to write.
      err_set_logfp(nullptr);
      std::atexit(onLibraryExit);
    });
    loadingWorker = this;
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE,             //
                                   "-hmm", model.acousticModel.c_str(),  //
                                   "-lm", model.languageModel.c_str(),   //
                                   "-dict", model.dictionary.c_str(),    //
                                   // The final text equals the last partial, and
                                   // ending an utterance costs milliseconds.
                                   "-fwdflat", "no", "-bestpath", "no",
                                   // A shorter phone lookahead and a cap on active
                                   // models halve the decoding time with no loss
                                   // of words on the test recordings.
                                   "-pl_window", "5", "-maxhmmpf", "5000", nullptr);
    if (config != nullptr) {
      decoder = ps_init(config);
      cmd_ln_free_r(config);
    }
    loadingWorker = nullptr;
    if (decoder == nullptr) failLoad();
  }

  // The library ends the process with exit(1) on some broken model files. On
  // the loading thread that exit becomes a failed load: the tasks hear of it,
  // the dictation ends the process its own way, and this thread never returns.
  static void onLibraryExit() {
    DecoderWorker* const worker = loadingWorker;
    if (worker == nullptr) return;  // any other exit goes ahead
    worker->failLoad();
    for (;;) ::pause();
  }

  void reportLoadFailure(const SphinxTask& task) const {
    task.handler(std::nullopt, RecognitionError{modelLoadFailedCode, "the speech model for " +
                                                                         model.locale.identifier +
                                                                         " could not be loaded"});
  }

  static thread_local DecoderWorker* loadingWorker;

  std::shared_ptr<SphinxTask> nextTask() {
    const std::scoped_lock guard(mutex);
    if (pending.empty()) return nullptr;
    auto task = std::move(pending.front());
    pending.pop_front();
    return task;
  }

  // Decodes whatever audio the current task has, moving on to later tasks as
  // tasks are cancelled, until nothing is left to do.
  void serve() {
    for (;;) {
      if (!current) {
        if (decoder == nullptr) return;  // failed: tasks are failed as they come
        current = nextTask();
        if (!current) return;
        ps_start_utt(decoder);
        hypothesis.clear();
      }
      if (current->cancelled) {
        ps_end_utt(decoder);
        current.reset();
        continue;
      }
      auto chunks = current->request->take();
      if (chunks.empty()) return;
      samples.clear();
      for (const auto& chunk : chunks) converter.convert(chunk.samples, chunk.format, samples);
      ps_process_raw(decoder, samples.data(), samples.size(), FALSE, FALSE);
      const char* text = ps_get_hyp(decoder, nullptr);
      if (text != nullptr && hypothesis != text) {
        hypothesis = text;
        current->handler(RecognitionResult{hypothesis, false}, std::nullopt);
      }
    }
  }

  const SphinxModel model;
  std::atomic<bool> stopping{false};
  std::atomic<bool> loadFailed{false};
  std::mutex mutex;
  std::deque<std::shared_ptr<SphinxTask>> pending;  // guarded by mutex, with loadFailed

  // Owned by the thread.
  ps_decoder_t* decoder = nullptr;
  std::shared_ptr<SphinxTask> current;
  std::string hypothesis;
  SpeechConverter converter;
  std::vector<std::int16_t> samples;
};

thread_local DecoderWorker* DecoderWorker::loadingWorker = nullptr;

// A model, loaded or loading, with the thread that decodes with it. Every
// recogniser made for its locale shares it while any of them lives, so a host
// that repeats "start" never has two copies of a model loading.
class LoadedModel {
 public:
  explicit LoadedModel(SphinxModel model)
      : worker(std::make_shared<DecoderWorker>(std::move(model))) {
    worker->startThread();
  }
  ~LoadedModel() { worker->shutdown(); }
  LoadedModel(const LoadedModel&) = delete;
  LoadedModel& operator=(const LoadedModel&) = delete;

  const std::shared_ptr<DecoderWorker> worker;
};

class SphinxRecognizer final : public Recognizer {
 public:
  SphinxRecognizer(std::string identifier, std::shared_ptr<LoadedModel> model)
      : identifier(std::move(identifier)), model(std::move(model)) {}

  void setDefaultTaskHint(int) override {}
  bool supportsOnDeviceRecognition() const override { return true; }
  bool isAvailable() const override { return !model->worker->failed(); }
  std::string localeIdentifier() const override { return identifier; }

  std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<RecognitionRequest> request,
                                                   ResultHandler handler) override {
    auto own = std::dynamic_pointer_cast<SphinxRequest>(std::move(request));
    if (!own) own = std::make_shared<SphinxRequest>();  // not ours: nothing to hear
    const auto& worker = model->worker;
    own->attach(worker->signal);
    auto task = std::make_shared<SphinxTask>(own, std::move(handler), worker->signal);
    worker->submit(task);
    return task;
  }

 private:
  const std::string identifier;
  const std::shared_ptr<LoadedModel> model;
};

}  // namespace

struct SphinxSpeechService::LoadedModels {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<LoadedModel>> byLocale;  // guarded by mutex
};

SphinxSpeechService::SphinxSpeechService(std::filesystem::path modelRoot)
    : modelRoot(std::move(modelRoot)), loaded(std::make_unique<LoadedModels>()) {}

SphinxSpeechService::~SphinxSpeechService() = default;

void SphinxSpeechService::requestAuthorization(std::function<void(int)> answer) {
  std::thread([answer = std::move(answer)] { answer(speechAuthorized); }).detach();
}

std::vector<Locale> SphinxSpeechService::supportedLocales() {
  std::vector<Locale> locales;
  for (auto& model : findSphinxModels(modelRoot)) locales.push_back(std::move(model.locale));
  return locales;
}

std::shared_ptr<Recognizer> SphinxSpeechService::makeRecognizer(const Locale& locale) {
  for (auto& model : findSphinxModels(modelRoot)) {
    if (model.locale.identifier != locale.identifier) continue;
    const std::scoped_lock guard(loaded->mutex);
    auto& slot = loaded->byLocale[locale.identifier];
    auto shared = slot.lock();
    if (!shared) {
      shared = std::make_shared<LoadedModel>(std::move(model));
      slot = shared;
    }
    return std::make_shared<SphinxRecognizer>(locale.identifier, std::move(shared));
  }
  return nullptr;
}

std::shared_ptr<RecognitionRequest> SphinxSpeechService::makeRequest() {
  return std::make_shared<SphinxRequest>();
}
