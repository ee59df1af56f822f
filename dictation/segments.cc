#include "dictation/dictation.h"
#include "text/unicode_text.h"

#include <utility>

using DictationPolicy::errorsThatEndDictation;
using DictationPolicy::errorsThatLeaveDevice;

void Dictation::startSegment() {
  if (!recognizer) return;
  auto next = platform.speech->makeRequest();
  next->setShouldReportPartialResults(true);
  next->setTaskHint(TaskHint::dictation);
  next->setRequiresOnDeviceRecognition(onDevice);
  if (recognizer->canAddPunctuation()) next->setAddsPunctuation(true);
  if (!startOptions.phrases.empty()) next->setContextualStrings(startOptions.phrases);
  if (startOptions.alternatives > 0) next->setAlternativeCount(startOptions.alternatives);
  if (startOptions.words) next->setReportsWords(true);
  if (!startOptions.profile) next->setUsesVoiceProfile(false);
  if (startOptions.speechEvents) {
    next->setSpeechActivityHandler(onMainQueue<bool>(&Dictation::onSpeechActivity));
  }
  // The tap moves to the new request in one step: no buffer falls between
  // two segments.
  setRequest(next);

  lastText.clear();
  lastAlternatives.clear();
  lastWords.clear();
  lastChange = queue.now();
  segmentStart = queue.now();
  heardAtChange = 0;

  // The callback runs on a recogniser thread: it only hops to the main queue,
  // carrying the index that ties its results to this segment.
  const std::int64_t index = segment;
  task = recognizer->recognitionTask(
      std::move(next),
      onMainQueue<std::optional<RecognitionResult>, std::optional<RecognitionError>>(
          [index](Dictation& self, std::optional<RecognitionResult> result,
                  std::optional<RecognitionError> error) {
            self.handle(index, std::move(result), std::move(error));
          }));
}

void Dictation::handle(std::int64_t index, std::optional<RecognitionResult> result,
                       std::optional<RecognitionError> error) {
  if (index != segment || !running) return;  // a closed segment, or after the end

  if (result) {
    errorsInARow = 0;
    const bool textChanged = !UnicodeText::equivalent(result->transcript, lastText);
    takeDetails(*result, textChanged);
    if (textChanged) {
      lastText = std::move(result->transcript);
      lastChange = queue.now();
      // Read now, it may already count audio past this result: the quiet
      // then looks shorter, and the segment settles later, never early.
      if (const auto heard = progress()) heardAtChange = heard->heard;
      if (!lastText.empty() && startOptions.speechEvents) speechStarts();
      events.send(
          {{"ev", "result"}, {"index", index}, {"transcript", lastText}, {"isFinal", false}});
    }
    if (result->isFinal) rotate();
    return;
  }

  if (error) {
    if (error->kind != RecognitionError::Kind::noSpeech) ++errorsInARow;
    if (errorsInARow < errorsThatEndDictation) {
      if (onDevice && errorsInARow == errorsThatLeaveDevice) onDevice = false;
      rotate();
      return;
    }
    // The host has seen the open text only as a partial: keep it.
    settleCurrent();
    events.error(ErrorCode::network, error->description);
    finish();
  }
}

// The old task is cancelled once the next segment holds the tap, so that
// audio it has not reported on can go on to the next task, in order.
void Dictation::rotate() {
  settleCurrent();
  const auto closing = std::exchange(task, nullptr);
  ++segment;
  startSegment();
  if (!task) setRequest(nullptr);  // no recogniser: nothing listens
  if (closing) closing->cancel();
}

std::optional<RecognitionProgress> Dictation::progress() const {
  if (!task) return std::nullopt;
  return task->progress();
}

// How long the speaker has been quiet: in audio the recogniser has reported
// on, where it tells, so that a recogniser running behind (a busy machine, a
// paused process) never has a segment settled under words it has not decoded
// yet; otherwise by the clock.
bool Dictation::quietEnough(const std::optional<RecognitionProgress>& heard) const {
  const double quietTime =
      heard ? heard->heard - heardAtChange : secondsBetween(lastChange, queue.now());
  const double segmentAge = secondsBetween(segmentStart, queue.now());
  return quietTime >= settleAfter ||
         (segmentAge >= maxSegmentAge && quietTime >= DictationPolicy::quietTimeOfOldSegment);
}

void Dictation::tick() {
  if (!running || ending) return;
  watchCapture();
  if (lastText.empty()) return;  // nothing heard: never closed by time
  const auto heard = progress();
  if (!quietEnough(heard)) return;
  // Results for the audio counted in `heard` may still wait on the queue:
  // judge again behind them, on the same count.
  queue.post([weak = weak_from_this(), index = segment, heard] {
    const auto self = weak.lock();
    if (!self || self->segment != index || !self->running || self->ending) return;
    if (!self->lastText.empty() && self->quietEnough(heard)) self->rotate();
  });
}

// The alternatives and words of the latest result, kept for the final. A
// recogniser may tell them with a later result of the same text only, so a
// result without them keeps those of its text.
void Dictation::takeDetails(RecognitionResult& result, bool textChanged) {
  if (textChanged || !result.alternatives.empty()) {
    lastAlternatives = std::move(result.alternatives);
  }
  if (textChanged || !result.words.empty()) lastWords = std::move(result.words);
}

// The recogniser's own voice detection. Speech that ends while its text is
// open ends with the text's final, so that its results stay between the two.
void Dictation::onSpeechActivity(bool speechBegins) {
  if (!running) return;
  if (speechBegins) {
    speechStarts();
  } else if (lastText.empty()) {
    speechEnds();
  }
}

void Dictation::speechStarts() {
  if (speaking) return;
  speaking = true;
  events.send({{"ev", "speechstart"}});
}

void Dictation::speechEnds() {
  if (!speaking) return;
  speaking = false;
  events.send({{"ev", "speechend"}});
}
