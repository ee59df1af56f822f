#include <thread>

#include "platform/linux/locale_linux.h"
#include "platform/linux/main_queue_linux.h"
#include "platform/linux/pulse_capture.h"
#include "platform/linux/sphinx_speech.h"
#include "platform/platform.h"

namespace {

// There is no microphone prompt on this platform: access is granted, on a
// thread of its own as a prompting platform would answer.
class OpenMicrophone final : public MicrophonePermission {
 public:
  void requestAccess(std::function<void(bool)> answer) override {
    std::thread([answer = std::move(answer)] { answer(true); }).detach();
  }
};

// The version test decides whether recognisers add punctuation, which the
// recognisers here never do.
class LinuxSystemVersion final : public SystemVersion {
 public:
  bool isAtLeast(int, int, int) override { return false; }
};

}  // namespace

Platform makeSystemPlatform() {
  Platform platform;
  platform.queue = std::make_shared<LinuxMainQueue>();
  platform.speech = std::make_shared<SphinxSpeechService>();
  platform.microphone = std::make_shared<OpenMicrophone>();
  platform.locales = std::make_shared<PosixLocales>();
  platform.systemVersion = std::make_shared<LinuxSystemVersion>();
  platform.makeAudioEngine = makePulseAudioEngine;
  return platform;
}

void runMainQueue(MainQueue& queue) {
  static_cast<LinuxMainQueue&>(queue).run();
}
