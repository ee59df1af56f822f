#include "platform/linux/recognition/sphinx_worker.h"

#include <pocketsphinx.h>
#include <pthread.h>
#include <sphinxbase/err.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "platform/detached_thread.h"
#include "platform/linux/recognition/sphinx_decoder.h"
#include "platform/linux/recognition/transcript_format.h"

namespace {

// Audio kept for a task that cannot decode yet, at most: two minutes at 48 kHz
// stereo. Past it, new audio is dropped rather than memory exhausted.
constexpr std::size_t maxQueuedSamples = std::size_t{2} * 60 * 48000 * 2;

// The decoder wakes for 80 ms of audio, two capture buffers, and no less
// often than every 100 ms while a task has audio coming: each wake-up costs
// the decoder its warm caches, and a partial every 80 ms is as much as a
// reader follows.
constexpr std::int64_t decodeBatchMicros = 80'000;
constexpr auto longestWait = std::chrono::milliseconds(100);

// Audio decoded between two partial hypotheses, at most: one batch. Less
// when the request has nothing more queued, so that the last words of a
// stretch are never left unreported.
constexpr std::int64_t hypothesisEveryMicros = decodeBatchMicros;

std::int64_t microsOf(const AudioBuffer& buffer) {
  if (!(buffer.format.sampleRate > 0)) return 0;
  return std::llround(double(buffer.frameCount()) * 1e6 / buffer.format.sampleRate);
}

std::int64_t microsOf(const std::deque<AudioChunk>& chunks) {
  std::int64_t total = 0;
  for (const auto& chunk : chunks) total += chunk.micros;
  return total;
}

// The worker whose thread this is, or whose model this thread loads; none on
// any other thread.
thread_local DecoderWorker* threadWorker = nullptr;
thread_local DecoderWorker* threadLoader = nullptr;

// The library trusts its model files: damage that no check of their headers
// shows (a byte inside the model definition, the language model's order)
// makes it read out of bounds or smash its stack. On a worker's threads, while
// they are in the library, such a crash lands here instead: the worker fails
// its tasks, the dictation ends its own way, and the thread never touches the
// library again. A crash anywhere else goes to the handler that was there
// before, as if this one never existed.
thread_local sigjmp_buf* crashLanding = nullptr;
constexpr std::array crashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::array<struct sigaction, crashSignals.size()> previousActions{};

extern "C" void onCrash(int signal) {
  if (crashLanding != nullptr) siglongjmp(*crashLanding, signal);
  // Returning runs the faulting instruction again, or lets abort() raise
  // again, now under the handler of before, which sigaction cannot refuse
  // since it held it.
  const auto* previous = previousActions.begin();
  for (const int crash : crashSignals) {
    if (crash == signal) ::sigaction(signal, previous, nullptr);
    ++previous;
  }
}

void landCrashesOfTheLibrary() {
  struct sigaction action {};
  action.sa_handler = onCrash;
  sigemptyset(&action.sa_mask);
  auto* previous = previousActions.begin();
  for (const int crash : crashSignals) {
    // Without it the library's crashes stay crashes, as before.
    (void)::sigaction(crash, &action, previous++);
  }
}

}  // namespace

void Signal::raise() {
  {
    const MutexLock guard(mutex);
    raised = true;
  }
  wake.notify_one();
}

void Signal::wait() {
  const MutexLock guard(mutex);
  while (!raised) mutex.wait(wake);
  raised = false;
}

void Signal::waitAtMost(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const MutexLock guard(mutex);
  while (!raised && std::chrono::steady_clock::now() < deadline) mutex.waitUntil(wake, deadline);
  raised = false;
}

void SphinxRequest::append(const AudioBuffer& buffer) {
  std::shared_ptr<Signal> wake;
  {
    const MutexLock guard(mutex);
    if (closed || queuedSamples + buffer.samples.size() > maxQueuedSamples) return;
    const std::int64_t micros = microsOf(buffer);
    chunks.push_back({{buffer.samples.begin(), buffer.samples.end()}, buffer.format, micros});
    queuedSamples += buffer.samples.size();
    queuedMicros += micros;
    if (backlog) backlog->add(micros);
    if (queuedMicros >= decodeBatchMicros) wake = listener;
  }
  if (wake) wake->raise();
}

void SphinxRequest::setContextualStrings(const std::vector<std::string>& given) {
  const MutexLock guard(mutex);
  phrases = given;
}

std::vector<std::string> SphinxRequest::contextualStrings() {
  const MutexLock guard(mutex);
  return phrases;
}

void SphinxRequest::attach(std::shared_ptr<Signal> signal, std::shared_ptr<Backlog> counter) {
  const MutexLock guard(mutex);
  listener = std::move(signal);
  if (backlog == nullptr) {
    backlog = std::move(counter);
    backlog->add(microsOf(chunks));
  }
}

std::deque<AudioChunk> SphinxRequest::take() {
  const MutexLock guard(mutex);
  queuedSamples = 0;
  queuedMicros = 0;
  return std::exchange(chunks, {});
}

void SphinxRequest::prepend(std::deque<AudioChunk> earlier) {
  if (earlier.empty()) return;
  const MutexLock guard(mutex);
  for (const auto& chunk : earlier) {
    queuedSamples += chunk.samples.size();
    queuedMicros += chunk.micros;
  }
  earlier.insert(earlier.end(), std::make_move_iterator(chunks.begin()),
                 std::make_move_iterator(chunks.end()));
  chunks = std::move(earlier);
}

bool SphinxRequest::hasAudio() {
  const MutexLock guard(mutex);
  return !chunks.empty();
}

void SphinxRequest::close() {
  const MutexLock guard(mutex);
  closed = true;
}

void SphinxTask::cancel() {
  cancelled = true;
  request->close();
  signal->raise();
}

void DecoderWorker::startThread() {
  if (!runDetached([self = shared_from_this()] { self->run(); })) fail(loadFailure(""));
}

void DecoderWorker::submit(std::shared_ptr<SphinxTask> task) {
  std::optional<RecognitionError> error;
  {
    const MutexLock guard(mutex);
    if (!failure) {
      pending.push_back(std::move(task));
      signal->raise();
      return;
    }
    error = failure;
  }
  task->handler(std::nullopt, std::move(error));
}

void DecoderWorker::fail(RecognitionError error) {
  backlog->abandon();
  std::deque<std::shared_ptr<SphinxTask>> waiting;
  {
    const MutexLock guard(mutex);
    if (!failure) failure = error;
    broken = true;
    waiting.swap(pending);
  }
  for (const auto& task : waiting) task->handler(std::nullopt, error);
}

void DecoderWorker::shutdown() {
  stopping = true;
  signal->raise();
}

void DecoderWorker::run() {
  // Named for profilers and the benchmark's per-thread figures.
  // A name for profilers only: nothing depends on it.
  ::pthread_setname_np(::pthread_self(), "decoder");
  threadWorker = this;
  load();
  sigjmp_buf landing;
  if (sigsetjmp(landing, 1) != 0) {
    crashLanding = nullptr;
    stopWorking();
    for (;;) ::pause();  // the library's state is no one's any more
  }
  while (!stopping) {
    if (current) {
      signal->waitAtMost(longestWait);
    } else {
      signal->wait();
    }
    if (stopping) break;
    crashLanding = &landing;
    serve();
    crashLanding = nullptr;
  }
  if (decoder != nullptr) {
    if (current) ps_end_utt(decoder);  // its result is no one's any more
    ps_free(decoder);
  }
}

// What the loading thread hands the worker: the decoder, once it is loaded,
// unless the worker stopped waiting first.
struct DecoderWorker::Load {
  Mutex mutex;
  std::condition_variable done;
  bool finished GUARDED_BY(mutex) = false;
  bool abandoned GUARDED_BY(mutex) = false;
  ps_decoder_t* decoder GUARDED_BY(mutex) = nullptr;
};

RecognitionError DecoderWorker::loadFailure(const std::string& why) const {
  return {RecognitionError::Kind::failure, modelLoadFailedCode,
          "the speech model for " + model.locale.identifier + " could not be loaded" + why};
}

void DecoderWorker::load() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The library logs to standard error unless told otherwise, and
    // standard error is not ours to write.
    err_set_logfp(nullptr);
    // glibc grows its table of exit handlers as needed: this fails only
    // without memory, and then the library's exit ends the process as it
    // would without us.
    (void)std::atexit(onLibraryExit);
    landCrashesOfTheLibrary();
  });
  const auto shared = std::make_shared<Load>();
  const bool started = runDetached([self = shared_from_this(), shared] {
    ::pthread_setname_np(::pthread_self(), "model load");  // for profilers only
    threadLoader = self.get();
    // A crash inside the library leaves `loaded` empty: the load failed.
    ps_decoder_t* volatile loaded = nullptr;
    sigjmp_buf landing;
    if (sigsetjmp(landing, 1) == 0) {
      crashLanding = &landing;
      loaded = self->loader(self->model);
    }
    crashLanding = nullptr;
    const MutexLock guard(shared->mutex);
    if (shared->abandoned) {
      if (loaded != nullptr) ps_free(loaded);
    } else {
      shared->decoder = loaded;
    }
    shared->finished = true;
    shared->done.notify_all();
  });
  if (!started) {
    fail(loadFailure(""));
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + loadDeadline;
  const MutexLock guard(shared->mutex);
  while (!shared->finished && std::chrono::steady_clock::now() < deadline) {
    shared->mutex.waitUntil(shared->done, deadline);
  }
  if (!shared->finished) {
    shared->abandoned = true;
    fail(loadFailure(" in time"));
    return;
  }
  decoder = shared->decoder;
  if (decoder == nullptr) fail(loadFailure(""));
}

// The library calls exit() on some errors. On a worker's thread the exit
// becomes a failure of that worker: its tasks hear of it, the dictation ends
// the process its own way, and the thread never returns, so the decoder it
// left half way is never touched again. Any other exit goes ahead.
void DecoderWorker::onLibraryExit() {
  if (DecoderWorker* const loading = threadLoader) {
    loading->fail(loading->loadFailure(""));
  } else if (DecoderWorker* const worker = threadWorker) {
    worker->stopWorking();
  } else {
    return;
  }
  for (;;) ::pause();
}

// The library ended or crashed on the decoding thread: the worker fails its
// tasks, the current one first.
void DecoderWorker::stopWorking() {
  const RecognitionError error{
      RecognitionError::Kind::failure, decoderFailedCode,
      "the speech recogniser for " + model.locale.identifier + " stopped working"};
  fail(error);
  if (current && !current->cancelled) current->handler(std::nullopt, error);
}

// The decoder refused its audio, or it could not be converted for it: the
// worker fails, as on the library's own exit, and the thread decodes nothing
// more.
void DecoderWorker::breakDown() {
  stopWorking();
  current.reset();
  ps_free(std::exchange(decoder, nullptr));
}

// The phrases of the dictation, from its first request: they change the
// decoder for as long as it lives, which is the one dictation of the process.
void DecoderWorker::takePhrases(SphinxRequest& request) {
  const auto given = request.contextualStrings();
  if (given.empty()) return;
  phrasesTaken = true;
  for (const auto& text : given) phrases.push_back(phraseWords(text));
  if (!favourPhrases(decoder, model, phrases)) phrases.clear();
}

std::shared_ptr<SphinxTask> DecoderWorker::nextTask() {
  const MutexLock guard(mutex);
  if (pending.empty()) return nullptr;
  auto task = std::move(pending.front());
  pending.pop_front();
  return task;
}

// What a cancelled task had not reported on goes on to the next task, in
// order: audio decoded since its last hypothesis first, then what it still
// held.
void DecoderWorker::carryOver(SphinxTask& cancelled) {
  carried.insert(carried.end(), std::make_move_iterator(undescribed.begin()),
                 std::make_move_iterator(undescribed.end()));
  undescribed.clear();
  undescribedMicros = 0;
  auto rest = cancelled.request->take();
  carried.insert(carried.end(), std::make_move_iterator(rest.begin()),
                 std::make_move_iterator(rest.end()));
}

// Reports the hypothesis over everything decoded so far; the audio it covers
// counts as heard once the handler has it.
void DecoderWorker::describe() {
  const char* text = ps_get_hyp(decoder, nullptr);
  if (text != nullptr && hypothesis != text) {
    hypothesis = text;
    current->handler(
        RecognitionResult{formatTranscript(spelledAsGiven(hypothesis, phrases)), false},
        std::nullopt);
  }
  current->request->markHeard(undescribedMicros);
  backlog->remove(undescribedMicros);
  undescribed.clear();
  undescribedMicros = 0;
}

// Decodes whatever audio the current task has, moving on to later tasks as
// tasks are cancelled, until nothing is left to do.
void DecoderWorker::serve() {
  for (;;) {
    if (!current) {
      if (decoder == nullptr) return;  // failed: tasks are failed as they come
      current = nextTask();
      if (!current) return;
      if (current->cancelled) {  // cancelled before it began: its audio goes on
        carryOver(*current);
        current.reset();
        continue;
      }
      // Audio waits in the request meanwhile: nothing is lost.
      if (!phrasesTaken) takePhrases(*current->request);
      current->request->prepend(std::exchange(carried, {}));
      if (ps_start_utt(decoder) < 0) {
        breakDown();
        return;
      }
      hypothesis.clear();
    }
    if (current->cancelled) {
      ps_end_utt(decoder);  // a cancelled task's words are no one's
      carryOver(*current);
      current.reset();
      continue;
    }
    auto chunks = current->request->take();
    if (chunks.empty()) return;
    samples.clear();
    const bool converted = std::ranges::all_of(chunks, [this](const AudioChunk& chunk) {
      return converter.convert(chunk.samples, chunk.format, samples);
    });
    // Audio that cannot be converted would be dropped without a word.
    if (!converted || !decodeSpeech(decoder, samples.data(), samples.size())) {
      breakDown();
      return;
    }
    undescribedMicros += microsOf(chunks);
    undescribed.insert(undescribed.end(), std::make_move_iterator(chunks.begin()),
                       std::make_move_iterator(chunks.end()));
    // Cancelled while decoding: the next task decodes this audio again.
    if (current->cancelled) continue;
    // A hypothesis walks the search's history: one per stretch of audio is
    // enough for a reader, and far cheaper than one per captured buffer.
    if (undescribedMicros < hypothesisEveryMicros && current->request->hasAudio()) continue;
    describe();
  }
}
