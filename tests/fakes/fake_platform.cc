#include "tests/fakes/fake_platform.h"

#include <algorithm>
#include <vector>

std::shared_ptr<RecognitionTask> FakeRecognizer::recognitionTask(
    std::shared_ptr<RecognitionRequest> request, ResultHandler handler) {
  auto task = std::make_shared<FakeTask>();
  task->request = std::dynamic_pointer_cast<FakeRequest>(std::move(request));
  task->handler = std::move(handler);
  tasks.push_back(task);
  return task;
}

std::shared_ptr<Recognizer> FakeSpeechService::makeRecognizer(const Locale& locale) {
  if (const auto failing = unmakeable.find(locale.identifier);
      failing != unmakeable.end() && failing->second > 0) {
    --failing->second;
    return nullptr;
  }
  auto recognizer = std::make_shared<FakeRecognizer>(locale.identifier);
  recognizer->onDeviceSupported = onDeviceSupported;
  recognizer->punctuation = punctuation;
  recognizers.push_back(recognizer);
  return recognizer;
}

void FakeSpeechService::answerAuthorization(SpeechAuthorization answer) {
  authorizationRequests.at(authorizationsAnswered++)(answer);
}

void FakeMicrophone::answer(bool granted) {
  requests.at(answered++)(granted);
}

Locale FakeLocales::locale(const std::string& identifier) {
  if (const auto named = languageCodes.find(identifier); named != languageCodes.end()) {
    return {identifier, named->second};
  }
  const auto end = identifier.find_first_of("-_");
  std::string language = identifier.substr(0, end);
  if (language.empty()) return {identifier, std::nullopt};
  return {identifier, language};
}

void FakeInputNode::queryFormat(int, FormatAnswer answer) {
  opened = true;
  if (holdAnswers) {
    heldQueries.push_back(std::move(answer));
  } else {
    answer(found());
  }
}

void FakeInputNode::answerFormat() {
  const FormatAnswer answer = heldQueries.at(0);
  heldQueries.erase(heldQueries.begin());
  answer(found());
}

InputFormat FakeInputNode::found() const {
  const bool offered =
      device.empty() || std::any_of(inputs.begin(), inputs.end(),
                                    [&](const auto& input) { return input.id == device; });
  if (!offered) return {};
  return {format, unavailableReason};
}

void FakeInputNode::installTap(int bus, std::uint32_t bufferFrames, AudioFormat, TapBlock block) {
  opened = true;
  const MutexLock guard(tapLock);
  tapBus = bus;
  tapFrames = bufferFrames;
  tap = std::move(block);
}

void FakeInputNode::removeTap(int) {
  const MutexLock guard(tapLock);
  tap = nullptr;
}

void FakeInputNode::capture(std::size_t frames, float value) {
  const std::vector<float> samples(frames * format.channelCount, value);
  const MutexLock guard(tapLock);
  if (!tap || !capturing || stalled) return;
  tap(AudioBuffer{samples, format});
  framesDelivered += frames;
}

FakeAudioEngine::FakeAudioEngine(MainQueue& queue)
    : feeder(queue.startTimer(feedInterval, feedInterval, [this] {
        if (input.live) {
          input.capture(static_cast<std::size_t>(input.format.sampleRate * feedInterval));
        }
      })) {}

FakeAudioEngine::~FakeAudioEngine() {
  feeder->cancel();
}

void FakeAudioEngine::start(StartAnswer done) {
  input.opened = true;
  changedWhileStarting = false;
  if (holdAnswers) {
    heldStarts.push_back(std::move(done));
    return;
  }
  if (!startFailure) input.capturing = true;
  done(startFailure);
}

void FakeAudioEngine::answerStart() {
  const StartAnswer done = heldStarts.at(0);
  heldStarts.erase(heldStarts.begin());
  if (!startFailure) input.capturing = !changedWhileStarting;
  done(startFailure);
}

void FakeAudioEngine::stop() {
  input.capturing = false;
  input.stalled = false;
  // As the engine promises: a start still waiting never answers.
  heldStarts.clear();
}

void FakeAudioEngine::listInputs(InputListAnswer answer) {
  if (holdInputLists) {
    heldInputLists.push_back(std::move(answer));
  } else {
    answer(input.inputs);
  }
}

void FakeAudioEngine::answerInputList() {
  const InputListAnswer answer = heldInputLists.at(0);
  heldInputLists.erase(heldInputLists.begin());
  answer(input.inputs);
}

void FakeAudioEngine::changeConfiguration() {
  input.capturing = false;
  changedWhileStarting = !heldStarts.empty();
  changed();
}

std::vector<Event> FakeEvents::take() {
  std::vector<Event> fresh(sent.begin() + static_cast<std::ptrdiff_t>(taken), sent.end());
  taken = sent.size();
  return fresh;
}

FakePlatform::FakePlatform() = default;

FakePlatform::~FakePlatform() {
  queue->discardAll();
  speech->authorizationRequests.clear();
  speech->readyWaiters.clear();
  microphone->requests.clear();
  for (const auto& recognizer : speech->recognizers) recognizer->tasks.clear();
}

Platform FakePlatform::platform() {
  Platform made;
  made.queue = queue;
  made.speech = speech;
  made.microphone = microphone;
  made.locales = locales;
  made.makeAudioEngine = [this] {
    auto made = std::make_unique<FakeAudioEngine>(*queue);
    engine = made.get();
    return made;
  };
  return made;
}
