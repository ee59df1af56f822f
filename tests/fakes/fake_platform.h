#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "protocol/event.h"
#include "tests/fakes/virtual_queue.h"

// In-memory stand-ins for the operating system's services. Each records what
// the dictation did to it in plain public fields, and exposes plain fields a
// test sets to make it fail. Callbacks fire only when a test fires them.

class FakeRequest final : public RecognitionRequest {
 public:
  void setShouldReportPartialResults(bool value) override { reportsPartialResults = value; }
  void setTaskHint(TaskHint hint) override { taskHint = hint; }
  void setRequiresOnDeviceRecognition(bool value) override { requiresOnDevice = value; }
  void setAddsPunctuation(bool value) override { addsPunctuation = value; }
  void setContextualStrings(const std::vector<std::string>& phrases) override {
    contextualStrings = phrases;
  }
  void append(const AudioBuffer& buffer) override { framesAppended += buffer.frameCount(); }
  void setAlternativeCount(int count) override { alternativeCount = count; }
  void setReportsWords(bool value) override { reportsWords = value; }
  void setUsesVoiceProfile(bool value) override { usesVoiceProfile = value; }
  void setSpeechActivityHandler(std::function<void(bool)> handler) override {
    speaking = std::move(handler);
  }

  bool reportsPartialResults = false;
  std::optional<TaskHint> taskHint;
  bool requiresOnDevice = false;
  std::optional<bool> addsPunctuation;
  std::optional<std::vector<std::string>> contextualStrings;
  std::atomic<std::size_t> framesAppended{0};
  int alternativeCount = 0;
  bool reportsWords = false;
  bool usesVoiceProfile = true;
  // The recogniser's voice detection, when the dictation asked to hear it.
  std::function<void(bool)> speaking;
};

class FakeTask final : public RecognitionTask {
 public:
  void cancel() override { cancelled = true; }
  std::optional<RecognitionProgress> progress() const override { return reported; }

  // Fire the task's handler as the recogniser would, from the test's thread.
  void say(const std::string& transcript, bool isFinal = false) const {
    handler(RecognitionResult{transcript, isFinal}, std::nullopt);
  }
  void say(RecognitionResult result) const { handler(std::move(result), std::nullopt); }
  void fail(const std::string& description = "recognition failed") const {
    handler(std::nullopt, RecognitionError{RecognitionError::Kind::failure, 203, description});
  }
  void hearNoSpeech() const {
    handler(std::nullopt, RecognitionError{RecognitionError::Kind::noSpeech, 1, "no speech"});
  }

  std::shared_ptr<FakeRequest> request;
  ResultHandler handler;
  bool cancelled = false;
  // What the recogniser says of its progress; nothing, as a platform that
  // cannot tell, unless a test sets it.
  std::optional<RecognitionProgress> reported;
};

class FakeRecognizer final : public Recognizer {
 public:
  explicit FakeRecognizer(std::string identifier) : identifier(std::move(identifier)) {}
  void setDefaultTaskHint(TaskHint hint) override { defaultTaskHint = hint; }
  bool supportsOnDeviceRecognition() const override { return onDeviceSupported; }
  bool canAddPunctuation() const override { return punctuation; }
  bool isAvailable() const override { return available; }
  std::string localeIdentifier() const override { return identifier; }
  std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<RecognitionRequest> request,
                                                   ResultHandler handler) override;

  std::string identifier;
  bool onDeviceSupported = false;
  bool available = true;
  bool punctuation = true;
  std::optional<TaskHint> defaultTaskHint;
  std::vector<std::shared_ptr<FakeTask>> tasks;
};

class FakeSpeechService final : public SpeechService {
 public:
  void requestAuthorization(std::function<void(SpeechAuthorization)> answer) override {
    authorizationRequests.push_back(std::move(answer));
  }
  std::vector<Locale> supportedLocales() override { return locales; }
  std::shared_ptr<Recognizer> makeRecognizer(const Locale& locale) override;
  std::shared_ptr<RecognitionRequest> makeRequest() override {
    return std::make_shared<FakeRequest>();
  }
  std::optional<std::string> unavailableReason() override { return unavailable; }
  bool isReady() override { return ready; }
  void whenReady(std::function<void()> answer) override {
    if (ready) {
      answer();
    } else {
      readyWaiters.push_back(std::move(answer));
    }
  }
  // Readies a service made not ready, answering who waited.
  void becomeReady() {
    ready = true;
    for (auto& answer : std::exchange(readyWaiters, {})) answer();
  }

  // Answers the oldest unanswered authorisation request.
  void answerAuthorization(SpeechAuthorization answer = {SpeechAuthorizationStatus::authorized, 3});

  std::vector<Locale> locales{{"en-US", "en"}};
  std::optional<std::string> unavailable;  // set: the service cannot recognise at all
  bool ready = true;                       // false: still loading
  std::vector<std::function<void()>> readyWaiters;
  bool onDeviceSupported = false;  // given to every recogniser made
  bool punctuation = true;         // given to every recogniser made
  // Identifiers whose recogniser fails to be made, each as many more times
  // as given; asked for once more, it is made.
  std::map<std::string, int> unmakeable;
  std::vector<std::shared_ptr<FakeRecognizer>> recognizers;  // those made
  std::vector<std::function<void(SpeechAuthorization)>> authorizationRequests;
  std::size_t authorizationsAnswered = 0;
};

class FakeMicrophone final : public MicrophonePermission {
 public:
  void requestAccess(std::function<void(bool)> answer) override {
    requests.push_back(std::move(answer));
  }
  void answer(bool granted);

  std::vector<std::function<void(bool)>> requests;
  std::size_t answered = 0;
};

class FakeLocales final : public LocaleService {
 public:
  std::string currentIdentifier() override { return current; }
  // The language code is the letters before the first "-" or "_", unless a
  // test names one in `languageCodes`.
  Locale locale(const std::string& identifier) override;

  std::string current = "en_US";
  std::map<std::string, std::optional<std::string>> languageCodes;
};

// Keeps every event sent, as values, in order.
class FakeEvents final : public EventSink {
 public:
  void send(const Event& event) override { sent.push_back(event); }
  // The events sent since the last call.
  std::vector<Event> take();

  std::vector<Event> sent;
  std::size_t taken = 0;
};

class FakeInputNode final : public InputNode {
 public:
  // Answers at once, unless `holdAnswers`: then `answerFormat` does.
  void queryFormat(int bus, FormatAnswer answer) override;
  void installTap(int bus, std::uint32_t bufferFrames, AudioFormat format, TapBlock block) override;
  void removeTap(int bus) override;

  // Feeds one buffer through the tap, as the audio thread would: every
  // sample `value`, silence unless given. Nothing reaches the tap while the
  // engine does not capture.
  void capture(std::size_t frames, float value = 0);
  // Answers the oldest format query held back.
  void answerFormat();
  // What a query finds now.
  InputFormat found() const;

  AudioFormat format{1, 16000};
  std::string unavailableReason;
  // The inputs the system offers, and the one asked for (empty: the
  // default). A query for an input not offered finds no channels.
  std::vector<InputDevice> inputs{{"built-in", "Built-in Microphone", true}};
  std::string device;
  bool holdAnswers = false;
  std::vector<FormatAnswer> heldQueries;
  std::atomic<std::size_t> framesDelivered{0};  // to a tap, by `capture`
  // Set once the dictation has reached for the input: a format query, a tap
  // or a start. A system may show that as the microphone in use, or ask the
  // user for it.
  std::atomic<bool> opened{false};
  // Set by the engine: capture runs, started and not stopped since.
  std::atomic<bool> capturing{false};
  // Whether the microphone delivers audio by itself as time passes, a
  // buffer of silence every `FakeAudioEngine::feedInterval`, as a real one
  // does; false for an input gone quiet without a word.
  std::atomic<bool> live{true};
  // A capture stream stuck without a word: nothing reaches the tap until the
  // engine is stopped and started again.
  std::atomic<bool> stalled{false};
  // Whether the dictation has let go of the input: capture stopped, and no
  // tap left that audio could reach.
  bool released() EXCLUDES(tapLock) {
    const MutexLock guard(tapLock);
    return !capturing && !tap;
  }
  int tapBus = -1;
  std::uint32_t tapFrames = 0;
  Mutex tapLock;
  TapBlock tap GUARDED_BY(tapLock);
};

class FakeAudioEngine final : public AudioEngine {
 public:
  static constexpr double feedInterval = 0.1;

  // Captures on the clock of `queue`.
  explicit FakeAudioEngine(MainQueue& queue);
  ~FakeAudioEngine() override;
  FakeAudioEngine(const FakeAudioEngine&) = delete;
  FakeAudioEngine& operator=(const FakeAudioEngine&) = delete;

  InputNode& inputNode() override { return input; }
  void prepare() override {}
  // Answers at once, unless `holdAnswers`: then `answerStart` does.
  void start(StartAnswer done) override;
  void stop() override;
  void setCaptureLostHandler(CaptureLostHandler handler) override { lost = std::move(handler); }
  void setConfigurationChangeHandler(ConfigurationChangeHandler handler) override {
    changed = std::move(handler);
  }
  // Answers at once with `input.inputs`, unless `holdInputLists`: then
  // `answerInputList` does.
  void listInputs(InputListAnswer answer) override;
  void useInput(const std::string& id) override { input.device = id; }
  void answerInputList();

  // Reports the loss of capture, as the engine's thread would.
  void loseCapture(const std::string& what) {
    input.capturing = false;
    lost(AudioEngineError{what});
  }
  // Reports a new hardware configuration, as the engine's thread would. The
  // engine has stopped itself, a start on its way included: its answer may
  // still say that capture runs, but none does.
  void changeConfiguration();
  // Answers the oldest start held back, with `startFailure`.
  void answerStart();

  FakeInputNode input;
  CaptureLostHandler lost;
  ConfigurationChangeHandler changed;
  std::optional<AudioEngineError> startFailure;
  bool holdAnswers = false;
  std::vector<StartAnswer> heldStarts;
  bool holdInputLists = false;
  std::vector<InputListAnswer> heldInputLists;

 private:
  bool changedWhileStarting = false;
  std::unique_ptr<MainQueue::Timer> feeder;
};

// One of every fake, wired into a `Platform` for a `Dictation`.
struct FakePlatform {
  FakePlatform();
  // Drops the callbacks and jobs still waiting: they hold the dictation,
  // which holds these fakes.
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;
  Platform platform();

  std::shared_ptr<VirtualQueue> queue = std::make_shared<VirtualQueue>();
  std::shared_ptr<FakeSpeechService> speech = std::make_shared<FakeSpeechService>();
  std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>();
  std::shared_ptr<FakeLocales> locales = std::make_shared<FakeLocales>();
  std::shared_ptr<FakeEvents> events = std::make_shared<FakeEvents>();
  // The engine the dictation made, owned by it; set once the platform is used.
  FakeAudioEngine* engine = nullptr;
};
