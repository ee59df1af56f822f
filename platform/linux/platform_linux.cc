#include <thread>

#include "platform/linux/locale_linux.h"
#include "platform/linux/main_queue_linux.h"
#include "platform/platform.h"

namespace {

// Until the recogniser lands: no locale is supported.
class NoSpeechService final : public SpeechService {
 public:
  void requestAuthorization(std::function<void(int)> answer) override {
    std::thread([answer = std::move(answer)] { answer(speechAuthorized); }).detach();
  }
  std::vector<Locale> supportedLocales() override { return {}; }
  std::shared_ptr<Recognizer> makeRecognizer(const Locale&) override { return nullptr; }
  std::shared_ptr<RecognitionRequest> makeRequest() override { return nullptr; }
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
  platform.speech = std::make_shared<NoSpeechService>();
  platform.locales = std::make_shared<PosixLocales>();
  platform.systemVersion = std::make_shared<LinuxSystemVersion>();
  platform.makeAudioEngine = [] { return std::unique_ptr<AudioEngine>(); };
  return platform;
}

void runMainQueue(MainQueue& queue) {
  static_cast<LinuxMainQueue&>(queue).run();
}
