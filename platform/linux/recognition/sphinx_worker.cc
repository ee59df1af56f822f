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
#include <filesystem>
#include <iostream>
#include <iterator>
#include <system_error>
#include <utility>

#include "platform/detached_thread.h"
#include "platform/linux/profile/profile_store.h"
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
    const std::int64_t micros = microsOf(buffer);
    // The clock runs on for audio dropped too: later words keep their times.
    const std::int64_t startMicros = clock->fetch_add(micros);
    if (closed || queuedSamples + buffer.samples.size() > maxQueuedSamples) return;
    chunks.push_back(
        {{buffer.samples.begin(), buffer.samples.end()}, buffer.format, micros, startMicros});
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

void SphinxRequest::setAlternativeCount(int count) {
  const MutexLock guard(mutex);
  wanted.alternatives = count;
}

void SphinxRequest::setReportsWords(bool value) {
  const MutexLock guard(mutex);
  wanted.words = value;
}

void SphinxRequest::setSpeechActivityHandler(std::function<void(bool speaking)> speaking) {
  const MutexLock guard(mutex);
  wanted.speaking = std::move(speaking);
}

void SphinxRequest::setUsesVoiceProfile(bool value) {
  const MutexLock guard(mutex);
  voiceProfile = value;
}

bool SphinxRequest::usesVoiceProfile() {
  const MutexLock guard(mutex);
  return voiceProfile;
}

ResultDetailsWanted SphinxRequest::detailsWanted() {
  const MutexLock guard(mutex);
  return wanted;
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

// The user's voice profile for the model, unless the dictation's first
// request leaves it out: like the phrases, it changes the decoder for the
// one dictation of the process. A profile that cannot be used is passed
// over; standard error, when kept, says why.
void DecoderWorker::takeVoiceProfile(SphinxRequest& request) {
  voiceProfileTaken = true;
  const auto folder = profileFolder();
  if (!request.usesVoiceProfile() || !folder) return;
  const std::filesystem::path path = profilePath(*folder, model.locale.identifier);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return;
  auto loaded = loadProfileFor(path, model.locale.identifier, model.acousticModel);
  const auto* profile = std::get_if<VoiceProfile>(&loaded);
  const std::string why =
      profile != nullptr ? applyVoiceProfile(decoder, *profile) : std::get<std::string>(loaded);
  if (!why.empty()) std::cerr << "dictation: the voice profile is not used: " << why << '\n';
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

// Starts the decoder's utterance for the task just taken; false when the
// decoder refuses.
bool DecoderWorker::beginTask() {
  if (ps_start_utt(decoder) < 0) return false;
  hypothesis.clear();
  wanted = current->request->detailsWanted();
  ended.clear();
  utteranceStart.reset();
  return true;
}

// Reports the hypothesis over everything decoded so far, `always` even when
// its text has not changed; the audio it covers counts as heard once the
// handler has it.
void DecoderWorker::describe(bool always) {
  const char* text = ps_get_hyp(decoder, nullptr);
  std::string said;
  for (const auto& utterance : ended) said.append(utterance.text).push_back(' ');
  said.append(text != nullptr ? text : "");
  while (!said.empty() && said.back() == ' ') said.pop_back();
  if ((text != nullptr || !ended.empty()) && (always || hypothesis != said)) {
    hypothesis = std::move(said);
    current->handler(resultOf(hypothesis), std::nullopt);
  }
  current->request->markHeard(undescribedMicros);
  backlog->remove(undescribedMicros);
  undescribed.clear();
  undescribedMicros = 0;
}

RecognitionResult DecoderWorker::resultOf(const std::string& said) {
  RecognitionResult result{formatTranscript(spelledAsGiven(said, phrases)), false};
  if (wanted.words) result.words = wordsOf(result.transcript);
  if (wanted.alternatives > 0) result.alternatives = alternatives();
  return result;
}

// The words of `transcript`, the task's text as written, with their times on
// the capture clock; none when the decoder's words do not line up with it.
std::vector<RecognizedWord> DecoderWorker::wordsOf(const std::string& transcript) {
  constexpr double framesPerSecond = 100;
  std::vector<RecognizedWord> words;
  const auto add = [&](const std::vector<DecodedWord>& decoded, std::int64_t startMicros) {
    for (const auto& word : decoded) {
      const double start = double(startMicros) / 1e6;
      words.push_back({word.text, start + word.firstFrame / framesPerSecond,
                       start + (word.lastFrame + 1) / framesPerSecond, word.confidence});
    }
  };
  for (const auto& utterance : ended) add(utterance.details.words, utterance.startMicros);
  if (utteranceStart) add(wordsSoFar(decoder), *utteranceStart);
  // Each written word stands for one of the decoder's, in order.
  std::size_t at = 0;
  for (auto& word : words) {
    const std::size_t end = std::min(transcript.find(' ', at), transcript.size());
    if (at >= transcript.size()) return {};
    word.word = transcript.substr(at, end - at);
    at = end + 1;
  }
  if (at < transcript.size()) return {};
  return words;
}

// The task's texts, as written, with their confidence: known once the
// decoder has ended its utterance at a pause and nothing has been said since.
// They differ in that last utterance; the earlier ones are taken as heard,
// and their confidence weighs on each.
std::vector<RecognitionAlternative> DecoderWorker::alternatives() {
  const char* text = ps_get_hyp(decoder, nullptr);
  if (ended.empty() || (text != nullptr && *text != '\0')) return {};
  std::string before;
  double sureOfBefore = 1;
  for (std::size_t i = 0; i + 1 < ended.size(); ++i) {
    before.append(ended[i].text).push_back(' ');
    const auto& best = ended[i].details.alternatives;
    sureOfBefore *= best.empty() ? 0 : best.front().confidence;
  }
  std::vector<RecognitionAlternative> found;
  for (const auto& last : ended.back().details.alternatives) {
    if (found.size() >= static_cast<std::size_t>(wanted.alternatives)) break;
    found.push_back({formatTranscript(spelledAsGiven(before + last.text, phrases)),
                     sureOfBefore * last.confidence});
  }
  return found;
}

// Follows the decoder's voice detection: tells the task's request, and, when
// the task wants what only an ended utterance has, ends the utterance at the
// pause and reports again with it. False when the decoder breaks down.
bool DecoderWorker::noticeSpeech() {
  const bool speech = ps_get_in_speech(decoder) != 0;
  if (speech == inSpeech) return true;
  inSpeech = speech;
  if (wanted.speaking) wanted.speaking(speech);
  if (speech || !wanted.any()) return true;
  return endUtteranceAtPause();
}

bool DecoderWorker::endUtteranceAtPause() {
  if (ps_end_utt(decoder) < 0) return false;
  const char* text = ps_get_hyp(decoder, nullptr);
  if (text != nullptr && *text != '\0' && utteranceStart) {
    ended.push_back({text, detailsOfEndedUtterance(decoder, std::max(wanted.alternatives, 1)),
                     *utteranceStart});
  }
  if (ps_start_utt(decoder) < 0) return false;
  utteranceStart.reset();
  describe(true);
  return true;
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
      if (!voiceProfileTaken) takeVoiceProfile(*current->request);
      if (!phrasesTaken) takePhrases(*current->request);
      current->request->prepend(std::exchange(carried, {}));
      if (!beginTask()) {
        breakDown();
        return;
      }
    }
    if (current->cancelled) {
      ps_end_utt(decoder);  // a cancelled task's words are no one's
      carryOver(*current);
      current.reset();
      continue;
    }
    auto chunks = current->request->take();
    if (chunks.empty()) return;
    if (!utteranceStart) utteranceStart = chunks.front().startMicros;
    samples.clear();
    // Not std::ranges::all_of, which clang 14 cannot build on libstdc++ 12.
    const bool converted =
        std::all_of(chunks.begin(), chunks.end(), [this](const AudioChunk& chunk) {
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
    if (!current->cancelled && !noticeSpeech()) {
      breakDown();
      return;
    }
    // Cancelled while decoding: the next task decodes this audio again.
    if (current->cancelled) continue;
    // A hypothesis walks the search's history: one per stretch of audio is
    // enough for a reader, and far cheaper than one per captured buffer.
    if (undescribedMicros < hypothesisEveryMicros && current->request->hasAudio()) continue;
    describe();
  }
}
