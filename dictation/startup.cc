#include <cmath>
#include <string>

#include "dictation/dictation.h"
#include "protocol/out.h"

namespace {
constexpr double tickInterval = 0.2;
}  // namespace

void Dictation::start(const std::string& lang) {
  if (running) return;
  auto chosen = makeRecognizer(lang);
  if (!chosen) {
    Out::error("language-not-supported", "no recogniser for " + lang);
    finish();
    return;
  }
  recognizer = chosen;
  recognizer->setDefaultTaskHint(dictationTaskHint);
  onDevice = recognizer->supportsOnDeviceRecognition();

  // Each answer arrives on a platform thread and only hops to the main queue.
  // The chain holds the dictation and its own recogniser strongly until done.
  platform.speech->requestAuthorization(
      [self = shared_from_this(), chosen, queue = platform.queue](int status) {
        queue->post([self, chosen, status] { self->onSpeechAuthorization(status, chosen); });
      });
}

void Dictation::onSpeechAuthorization(int status, const std::shared_ptr<Recognizer>& chosen) {
  if (status != speechAuthorized) {
    Out::error("not-allowed", "speech recognition " + std::to_string(status));
    finish();
    return;
  }
  platform.microphone->requestAccess(
      [self = shared_from_this(), chosen, queue = platform.queue](bool granted) {
        queue->post([self, chosen, granted] { self->onMicrophoneAccess(granted, chosen); });
      });
}

void Dictation::onMicrophoneAccess(bool granted, const std::shared_ptr<Recognizer>& chosen) {
  if (!granted) {
    Out::error("not-allowed", "microphone access denied");
    finish();
    return;
  }
  begin(chosen->localeIdentifier());
}

void Dictation::begin(const std::string& lang) {
  // A second permission chain, from a "start" sent while the first one
  // waited, finds capture already running: one tap, one "start" event.
  if (running) return;
  if (!recognizer) return;
  if (!recognizer->isAvailable()) {
    Out::error("network", "recogniser unavailable");
    finish();
    return;
  }

  InputNode& input = engine->inputNode();
  const AudioFormat format = input.outputFormat(inputBus);
  // `!(rate > 0)` also refuses a rate that is not a number.
  if (format.channelCount == 0 || !(format.sampleRate > 0)) {
    Out::error("audio-capture", "no audio input device");
    finish();
    return;
  }

  // Runs on the audio thread for every buffer: one weak lock, one guarded
  // read, one append.
  input.installTap(inputBus, tapBufferFrames, format,
                   [weak = weak_from_this()](const AudioBuffer& buffer) {
                     const auto self = weak.lock();
                     if (!self) return;
                     if (const auto current = self->currentRequest()) current->append(buffer);
                   });
  engine->prepare();
  if (const auto failure = engine->start()) {
    Out::error("audio-capture", "audio engine: " + failure->description);
    finish();
    return;
  }

  running = true;
  Out::send({{"ev", "start"}, {"lang", lang}, {"onDevice", onDevice}});
  startSegment();
  startTicker();
}

void Dictation::startTicker() {
  ticker = queue.startTimer(tickInterval, tickInterval, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->tick();
  });
}
