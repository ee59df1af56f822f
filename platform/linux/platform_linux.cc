#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/detached_thread.h"
#include "platform/linux/beside_program.h"
#include "platform/linux/linux_services.h"
#include "platform/linux/locale_linux.h"
#include "platform/linux/main_queue_linux.h"
#include "platform/mutex.h"
#include "platform/platform.h"

namespace {

// The services module, loaded once by whoever needs it first, or why it could
// not be: without it there is no recogniser and no input.
struct LoadedServices {
  const LinuxServices* services = nullptr;
  std::string failure;  // when `services` is null
};

const LoadedServices& loadServices() {
  static LoadedServices loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    auto* entry = entryBesideProgram<const LinuxServices*()>(
        linuxServicesModule, "dictationLinuxServices", "the speech module", loaded.failure);
    if (entry != nullptr) loaded.services = entry();
  });
  return loaded;
}

// Stands in for the speech service until its module is loaded and its
// models are listed and checked, which a thread of its own does however long
// they take (a module on a hung file system, a huge model file): the main
// queue never waits on them, and a start waits for `whenReady`.
class DeferredSpeech final : public SpeechService,
                             public std::enable_shared_from_this<DeferredSpeech> {
 public:
  // Starts the preparation, once.
  void prepare() {
    std::call_once(started, [this] {
      // No thread to do it on: here, then.
      if (!runDetached([self = shared_from_this()] { self->prepareNow(); })) prepareNow();
    });
  }

  bool isReady() override {
    const MutexLock guard(mutex);
    return service != nullptr;
  }
  void whenReady(std::function<void()> ready) override {
    prepare();
    {
      const MutexLock guard(mutex);
      if (service == nullptr) {
        waiting.push_back(std::move(ready));
        return;
      }
    }
    ready();
  }
  void requestAuthorization(std::function<void(SpeechAuthorization)> answer) override {
    real().requestAuthorization(std::move(answer));
  }
  std::vector<Locale> supportedLocales() override { return real().supportedLocales(); }
  std::shared_ptr<Recognizer> makeRecognizer(const Locale& locale) override {
    return real().makeRecognizer(locale);
  }
  std::shared_ptr<RecognitionRequest> makeRequest() override { return real().makeRequest(); }
  std::optional<std::string> unavailableReason() override { return real().unavailableReason(); }

 private:
  // Without the module: no locale, so every start ends in
  // "language-not-supported", with the loader's reason.
  class Missing final : public SpeechService {
   public:
    explicit Missing(std::string reason) : reason(std::move(reason)) {}
    void requestAuthorization(std::function<void(SpeechAuthorization)> answer) override {
      answer({SpeechAuthorizationStatus::authorized});
    }
    std::vector<Locale> supportedLocales() override { return {}; }
    std::shared_ptr<Recognizer> makeRecognizer(const Locale&) override { return nullptr; }
    std::shared_ptr<RecognitionRequest> makeRequest() override { return nullptr; }
    std::optional<std::string> unavailableReason() override { return reason; }

   private:
    const std::string reason;
  };

  void prepareNow() {
    const LoadedServices& loaded = loadServices();
    std::shared_ptr<SpeechService> made = loaded.services != nullptr
                                              ? loaded.services->makeSpeechService()
                                              : std::make_shared<Missing>(loaded.failure);
    made->supportedLocales();  // lists and checks the models, here
    std::vector<std::function<void()>> ready;
    {
      const MutexLock guard(mutex);
      service = std::move(made);
      ready.swap(waiting);
    }
    prepared.notify_all();
    for (const auto& answer : ready) answer();
  }

  // Used once the service is ready; before that it would wait for it.
  SpeechService& real() {
    prepare();
    const MutexLock guard(mutex);
    while (service == nullptr) mutex.wait(prepared);
    return *service;
  }

  std::once_flag started;
  Mutex mutex;
  std::condition_variable prepared;
  std::shared_ptr<SpeechService> service GUARDED_BY(mutex);
  std::vector<std::function<void()>> waiting GUARDED_BY(mutex);
};

// Stands in for the audio engine until its module is needed.
class DeferredEngine final : public AudioEngine {
 public:
  InputNode& inputNode() override { return real().inputNode(); }
  void prepare() override { real().prepare(); }
  void start(StartAnswer done) override { real().start(std::move(done)); }
  void stop() override { real().stop(); }
  void setCaptureLostHandler(CaptureLostHandler handler) override {
    real().setCaptureLostHandler(std::move(handler));
  }
  void setConfigurationChangeHandler(ConfigurationChangeHandler handler) override {
    real().setConfigurationChangeHandler(std::move(handler));
  }
  void listInputs(InputListAnswer answer) override { real().listInputs(std::move(answer)); }
  void useInput(const std::string& id) override { real().useInput(id); }

 private:
  // Without the module: an input with no channels, so a start ends in
  // "no audio input device", with the loader's reason.
  class Missing final : public AudioEngine, public InputNode {
   public:
    explicit Missing(std::string reason) : reason(std::move(reason)) {}
    InputNode& inputNode() override { return *this; }
    void prepare() override {}
    void start(StartAnswer done) override { done(AudioEngineError{reason}); }
    void stop() override {}
    void setCaptureLostHandler(CaptureLostHandler) override {}
    void setConfigurationChangeHandler(ConfigurationChangeHandler) override {}
    void listInputs(InputListAnswer answer) override { answer({}); }
    void useInput(const std::string&) override {}
    void queryFormat(int, FormatAnswer answer) override { answer({{}, reason}); }
    void installTap(int, std::uint32_t, AudioFormat, TapBlock) override {}
    void removeTap(int) override {}

   private:
    const std::string reason;
  };

  AudioEngine& real() {
    if (!engine) {
      const LoadedServices& loaded = loadServices();
      engine = loaded.services != nullptr ? loaded.services->makeAudioEngine()
                                          : std::make_unique<Missing>(loaded.failure);
    }
    return *engine;
  }
  std::unique_ptr<AudioEngine> engine;  // used on the main queue only
};

// Calls `answer` with `value` on a thread of its own, as a platform that asks
// the user answers; on the calling thread when no thread can be started.
template <typename Value>
void answerOnThreadOfItsOwn(std::function<void(Value)> answer, Value value) {
  if (!runDetached([answer, value] { answer(value); })) answer(value);
}

// There is no microphone prompt on this platform: access is granted, on a
// thread of its own as a prompting platform would answer.
class OpenMicrophone final : public MicrophonePermission {
 public:
  void requestAccess(std::function<void(bool)> answer) override {
    answerOnThreadOfItsOwn(std::move(answer), true);
  }
};

}  // namespace

Platform makeSystemPlatform() {
  Platform platform;
  auto queue = std::make_shared<LinuxMainQueue>();
  platform.queue = queue;
  const auto speech = std::make_shared<DeferredSpeech>();
  platform.speech = speech;
  // The module and the models, readied as the program starts, so that they
  // are in by the time the host's "start" arrives.
  platform.prepare = [speech] { speech->prepare(); };
  platform.microphone = std::make_shared<OpenMicrophone>();
  platform.locales = std::make_shared<PosixLocales>();
  platform.makeAudioEngine = [] { return std::make_unique<DeferredEngine>(); };
  platform.runMainQueue = [queue] { queue->run(); };
  return platform;
}
