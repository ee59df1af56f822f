#include "dictation/dictation.h"

#include <utility>

#include "dictation/result_details.h"

std::shared_ptr<Dictation> Dictation::make(Platform platform, std::shared_ptr<EventSink> events) {
  return std::shared_ptr<Dictation>(new Dictation(std::move(platform), std::move(events)));
}

Dictation::Dictation(Platform platform, std::shared_ptr<EventSink> events)
    : platform(std::move(platform)),
      queue(*this->platform.queue),
      eventSink(std::move(events)),
      events(*eventSink),
      engine(this->platform.makeAudioEngine()),
      lastChange(queue.now()),
      segmentStart(queue.now()) {}

std::shared_ptr<RecognitionRequest> Dictation::currentRequest() const {
  const MutexLock guard(requestLock);
  return request;
}

void Dictation::setRequest(std::shared_ptr<RecognitionRequest> next) {
  std::shared_ptr<RecognitionRequest> previous;
  {
    const MutexLock guard(requestLock);
    previous = std::exchange(request, std::move(next));
  }
  // `previous` is released here, outside the lock, so the audio thread never
  // waits on a request being torn down.
}

void Dictation::stop() {
  if (!running || ending) {
    finish();
    return;
  }
  ending = true;
  // Nothing said after the stop belongs to the dictation; everything said
  // before it does, however far behind the recogniser is.
  stopCapture();
  queue.postAfter(DictationPolicy::stopGracePeriod,
                  [self = shared_from_this(), stoppedAt = queue.now()] {
                    self->finishOnceHeard(stoppedAt, std::nullopt);
                  });
}

// Capture has stopped: once the recogniser has reported on everything
// captured before, or the ceiling has passed, the open segment settles and
// the dictation finishes, telling of a capture `failure` first.
void Dictation::finishOnceHeard(MainQueue::Instant stoppedAt,
                                const std::optional<std::string>& failure) {
  if (finished) return;  // an abort or a failure came first
  const auto heard = progress();
  if (heard && heard->waiting > 0 &&
      secondsBetween(stoppedAt, queue.now()) < DictationPolicy::stopCeiling) {
    queue.postAfter(DictationPolicy::stopPollInterval,
                    [self = shared_from_this(), stoppedAt, failure] {
                      self->finishOnceHeard(stoppedAt, failure);
                    });
    return;
  }
  // The results for what was heard are on the queue already: settle after
  // them.
  queue.post([self = shared_from_this(), failure] {
    if (self->finished) return;
    self->settleCurrent();
    if (failure) self->events.error(ErrorCode::audioCapture, *failure);
    self->finish();
  });
}

void Dictation::abort() {
  finish();
}

void Dictation::endOfInput() {
  // "stop" then closing the pipe is how a host finishes: let the stop settle.
  if (ending) return;
  if (unanswered > 0) {
    endWhenAnswered = true;
    return;
  }
  finish();
}

void Dictation::finish() {
  if (finished) return;
  finished = true;
  if (ticker) ticker->cancel();
  ticker.reset();
  if (task) task->cancel();
  task.reset();
  setRequest(nullptr);
  stopCapture();
  ++captureAttempt;  // whatever the engine still answers is dropped
  running = false;
  opening = false;
  speechEnds();
  events.send({{"ev", "end"}});
  queue.postAfter(DictationPolicy::exitDelay, [queue = platform.queue] { queue->exitProcess(0); });
}

// Capture that runs, or is on its way, stops, once; after a start that
// failed the engine is left as the failure left it.
void Dictation::stopCapture() {
  if (!(running || opening) || captureStopped) return;
  captureStopped = true;
  engine->inputNode().removeTap(inputBus);
  engine->stop();
}

// The open segment's final, with what the host asked to have with it; a
// pause long enough to settle a segment ends the speech too.
void Dictation::settleCurrent() {
  if (lastText.empty()) return;
  Event final{{"ev", "result"}, {"index", segment}, {"transcript", lastText}, {"isFinal", true}};
  if (startOptions.alternatives > 0) {
    if (auto list = alternativesOf(lastAlternatives, lastText, startOptions.alternatives)) {
      final.emplace("alternatives", std::move(*list));
    }
  }
  if (startOptions.words) {
    if (auto list = wordsOf(lastWords, lastText)) final.emplace("words", std::move(*list));
  }
  events.send(final);
  lastText.clear();
  lastAlternatives.clear();
  lastWords.clear();
  speechEnds();
}
