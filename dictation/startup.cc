#include <algorithm>
#include <string>
#include <utility>

#include "dictation/dictation.h"
#include "dictation/level_meter.h"

void Dictation::start(const std::string& lang, const StartOptions& options) {
  if (running || finished) return;
  if (!speechReady) speechReady = platform.speech->isReady();
  if (!speechReady) {
    // The latest start counts, as for starts already on their way.
    waitingStart = WaitingStart{lang, options};
    askWhenSpeechReady();
    return;
  }
  if (startPending && lang == pendingTag) {
    startOptions = options;
    return;
  }
  auto chosen = makeRecognizer(lang, *platform.speech, *platform.locales, options.fallback);
  if (!chosen) {
    std::string message = "no recogniser for " + lang;
    // A service that cannot recognise at all is not the language's fault:
    // say what failed.
    if (const auto reason = platform.speech->unavailableReason()) message += " (" + *reason + ")";
    events.error(ErrorCode::languageNotSupported, message);
    finish();
    return;
  }
  recognizer = std::move(chosen);
  recognizer->setDefaultTaskHint(TaskHint::dictation);
  onDevice = recognizer->supportsOnDeviceRecognition();
  startOptions = options;
  pendingTag = lang;
  // The permissions asked already will be the same answers.
  if (startPending) return;
  startPending = true;

  // Each answer arrives on a platform thread and only hops to the main queue.
  // The chain holds the dictation strongly until done; the recogniser it
  // starts is whichever `recognizer` holds then.
  platform.speech->requestAuthorization(
      [self = shared_from_this(), queue = platform.queue](SpeechAuthorization answer) {
        queue->post([self, answer] { self->onSpeechAuthorization(answer); });
      });
}

void Dictation::askWhenSpeechReady() {
  if (askedSpeechReady) return;
  askedSpeechReady = true;
  platform.speech->whenReady(onMainQueue<>(&Dictation::onSpeechReady));
}

void Dictation::onSpeechReady() {
  speechReady = true;
  for (const auto& tags : std::exchange(waitingAvailability, {})) answerAvailability(tags);
  if (!waitingStart) return;
  const WaitingStart waiting = std::move(*waitingStart);
  waitingStart.reset();
  start(waiting.lang, waiting.options);
}

void Dictation::onSpeechAuthorization(SpeechAuthorization answer) {
  if (finished) return;
  if (answer.status != SpeechAuthorizationStatus::authorized) {
    events.error(ErrorCode::notAllowed, "speech recognition " +
                                            std::to_string(answer.platformStatus) + " (" +
                                            std::string(meaningOf(answer.status)) + ")");
    finish();
    return;
  }
  platform.microphone->requestAccess(
      [self = shared_from_this(), queue = platform.queue](bool granted) {
        queue->post([self, granted] { self->onMicrophoneAccess(granted); });
      });
}

void Dictation::onMicrophoneAccess(bool granted) {
  if (finished) return;
  if (!granted) {
    events.error(ErrorCode::notAllowed, "microphone access denied");
    finish();
    return;
  }
  // A later "start" during the wait may have replaced the recogniser: the
  // "start" event names the one that will actually run.
  if (recognizer) begin(recognizer->localeIdentifier());
}

// Hands an answer of the engine, from whatever thread it comes on, to `then`
// on the main queue; answers that come after the dictation is gone, or after
// a later attempt to open capture began, are dropped.
template <typename Answer, typename Then>
std::function<void(Answer)> Dictation::onQueue(Then then) {
  return [weak = weak_from_this(), queue = platform.queue, attempt = captureAttempt,
          then = std::move(then)](Answer answer) {
    queue->post([weak, attempt, then, answer = std::move(answer)] {
      const auto self = weak.lock();
      if (self && self->captureAttempt == attempt) then(*self, answer);
    });
  };
}

namespace {
bool usable(AudioFormat format) {
  // `!(rate > 0)` also refuses a rate that is not a number.
  return format.channelCount != 0 && format.sampleRate > 0;
}
}  // namespace

void Dictation::begin(const std::string& lang) {
  // A second permission chain, from a "start" sent while the first one
  // waited, finds capture running or on its way: one tap, one "start" event.
  if (running || opening) return;
  if (!recognizer) return;
  if (!recognizer->isAvailable()) {
    events.error(ErrorCode::network, "recogniser unavailable");
    finish();
    return;
  }

  // Heard on an engine thread.
  engine->setCaptureLostHandler(onMainQueue<AudioEngineError>(&Dictation::onCaptureLost));
  engine->setConfigurationChangeHandler(onMainQueue<>(&Dictation::onConfigurationChange));

  // The audio system may be slow or hung: each of its answers comes back
  // through the main queue, which meanwhile serves the host.
  opening = true;
  ++captureAttempt;
  engine->useInput(startOptions.device.value_or(""));
  engine->inputNode().queryFormat(
      inputBus, onQueue<InputFormat>([lang](Dictation& self, const InputFormat& found) {
        self.onInputFormat(lang, found);
      }));
}

void Dictation::onInputFormat(const std::string& lang, const InputFormat& found) {
  if (finished) return;
  if (!usable(found.format)) {
    opening = false;
    std::string message = "no audio input device";
    if (startOptions.device) message += " named " + *startOptions.device;
    if (!found.unavailableReason.empty()) message += " (" + found.unavailableReason + ")";
    events.error(ErrorCode::audioCapture, message);
    finish();
    return;
  }
  captureFormat = found.format;
  installTap(found.format);
  engine->prepare();
  engine->start(onQueue<std::optional<AudioEngineError>>(
      [lang](Dictation& self, const std::optional<AudioEngineError>& failure) {
        self.onCaptureStarted(lang, failure);
      }));
}

void Dictation::onCaptureStarted(const std::string& lang,
                                 const std::optional<AudioEngineError>& failure) {
  if (finished) return;
  opening = false;
  if (failure) {
    if (failure->inputMissing && startOptions.device) {
      events.error(ErrorCode::audioCapture, "no audio input device named " + *startOptions.device);
    } else {
      events.error(ErrorCode::audioCapture, "audio engine: " + failure->description);
    }
    finish();
    return;
  }

  running = true;
  startPending = false;
  events.send({{"ev", "start"}, {"lang", lang}, {"onDevice", onDevice}});
  startSegment();
  startTicker();
  // (A start that failed has finished the dictation: the change is moot.)
  if (std::exchange(changedWhileOpening, false)) rebuildCapture();
}

void Dictation::installTap(AudioFormat format) {
  // Only a host that asked for levels pays for them. The meter is the audio
  // thread's; what it measures hops to the main queue.
  std::shared_ptr<LevelMeter> meter;
  if (startOptions.levels) {
    meter = std::make_shared<LevelMeter>(DictationPolicy::levelInterval,
                                         onMainQueue<double>(&Dictation::onLevel));
  }
  // Runs on the audio thread for every buffer: one weak lock, one guarded
  // read, one append, and the level's one pass when asked for.
  engine->inputNode().installTap(inputBus, tapBufferFrames, format,
                                 [weak = weak_from_this(), meter](const AudioBuffer& buffer) {
                                   const auto self = weak.lock();
                                   if (!self) return;
                                   self->appendToRequest(buffer);
                                   if (meter) meter->add(buffer);
                                 });
}

// Under the lock, so that once the main queue has moved the tap to another
// request, no buffer still reaches the one before: a rotation hands over in
// order.
void Dictation::appendToRequest(const AudioBuffer& buffer) {
  buffersCaptured.fetch_add(1, std::memory_order_relaxed);
  const MutexLock guard(requestLock);
  if (request) request->append(buffer);
}

void Dictation::onLevel(double db) {
  // None before "start" or after "end".
  if (!running) return;
  events.send({{"ev", "level"}, {"db", db}});
}

void Dictation::startTicker() {
  lastWatch = queue.now();
  buffersAtWatch = buffersCaptured.load(std::memory_order_relaxed);
  ticker = queue.startTimer(DictationPolicy::tickInterval, DictationPolicy::tickInterval,
                            [weak = weak_from_this()] {
                              if (auto self = weak.lock()) self->tick();
                            });
}

void Dictation::onCaptureLost(const AudioEngineError& what) {
  failCapture("audio input lost: " + what.description);
}

void Dictation::failCapture(const std::string& message) {
  if (!running) return;  // already over, or a loss from an engine never started
  // What was captured before the failure is kept, as a stop would keep it.
  stopCapture();
  finishOnceHeard(queue.now(), message);
}

CaptureRebuild rebuildAfterChange(AudioFormat before, AudioFormat now) {
  if (!usable(now)) return CaptureRebuild::giveUp;
  return now == before ? CaptureRebuild::resume : CaptureRebuild::rotateThenResume;
}

// The engine stopped itself for a new hardware configuration: capture is
// built again on what the input delivers now. A change while capture opens
// may come before the engine's start answers, and that start then runs
// nothing: capture is built again once it has answered.
void Dictation::onConfigurationChange() {
  if (opening && !running) changedWhileOpening = true;
  rebuildCapture();
}

// Takes capture down and builds it again on what the input delivers now,
// unless that has happened too often of late.
void Dictation::rebuildCapture() {
  if (!running || captureStopped) return;  // capture stopped for good stays stopped
  const auto now = queue.now();
  while (!recentRebuilds.empty() &&
         secondsBetween(recentRebuilds.front(), now) >= DictationPolicy::rebuildWindow) {
    recentRebuilds.pop_front();
  }
  if (recentRebuilds.size() >= DictationPolicy::rebuildsPerWindow) {
    failCapture("the input device keeps changing");
    return;
  }
  recentRebuilds.push_back(now);
  ++captureAttempt;  // answers of an earlier rebuild no longer count
  engine->inputNode().removeTap(inputBus);
  // Capture gone quiet may still count as running in the engine, whose next
  // start would then open nothing: stopped first, it starts afresh. After a
  // change of configuration the engine has stopped itself already.
  engine->stop();
  engine->inputNode().queryFormat(
      inputBus, onQueue<InputFormat>(
                    [](Dictation& self, const InputFormat& found) { self.resumeCapture(found); }));
}

void Dictation::resumeCapture(const InputFormat& found) {
  if (!running || captureStopped) return;
  switch (rebuildAfterChange(captureFormat, found.format)) {
    case CaptureRebuild::giveUp:
      onCaptureLost({found.unavailableReason.empty() ? "the input device was removed"
                                                     : found.unavailableReason});
      return;
    case CaptureRebuild::rotateThenResume:
      rotate();
      break;
    case CaptureRebuild::resume:
      break;
  }
  captureFormat = found.format;
  installTap(found.format);
  engine->prepare();
  engine->start(onQueue<std::optional<AudioEngineError>>(
      [](Dictation& self, const std::optional<AudioEngineError>& failure) {
        if (failure) self.onCaptureLost(*failure);
      }));
}

// Runs with each tick: capture that has delivered nothing for the limit is
// built again once, and given up if that brings nothing either. Only time
// in which the process ran counts, so a machine too busy to run it for a
// while, or a pause, never reads as a dead input.
void Dictation::watchCapture() {
  const auto now = queue.now();
  const double sinceLastWatch = secondsBetween(lastWatch, now);
  lastWatch = now;
  const auto captured = buffersCaptured.load(std::memory_order_relaxed);
  if (captured != buffersAtWatch || captureStopped) {
    buffersAtWatch = captured;
    silentFor = 0;
    rebuiltForSilence = false;
    return;
  }
  silentFor += std::min(sinceLastWatch, DictationPolicy::lateTickCounts);
  if (silentFor < DictationPolicy::silentCaptureLimit) return;
  silentFor = 0;
  if (std::exchange(rebuiltForSilence, true)) {
    failCapture("no audio from the input");
  } else {
    rebuildCapture();
  }
}
