#ifndef __APPLE__
#error "The macOS backend builds for macOS only."
#endif

#import <AVFAudio/AVFAudio.h>
#import <Foundation/Foundation.h>
#import <Speech/Speech.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/macos/cocoa_values.h"
#include "platform/macos/macos_services.h"

namespace {

SFSpeechRecognitionTaskHint taskHintOf(TaskHint hint) {
  switch (hint) {
    case TaskHint::unspecified:
      return SFSpeechRecognitionTaskHintUnspecified;
    case TaskHint::dictation:
      return SFSpeechRecognitionTaskHintDictation;
    case TaskHint::search:
      return SFSpeechRecognitionTaskHintSearch;
    case TaskHint::confirmation:
      return SFSpeechRecognitionTaskHintConfirmation;
  }
  return SFSpeechRecognitionTaskHintUnspecified;
}

// What a task's delegate hands on, and what it was asked for: taken from the
// request as the task starts.
struct TaskListeners {
  ResultHandler results;
  std::function<void(bool speaking)> speaking;
  int alternativeCount = 0;
  bool reportsWords = false;
  std::shared_ptr<const RequestAudioStart> audio;
};

TranscriptionFacts factsOf(SFTranscription* transcription) {
  TranscriptionFacts facts{stdStringOf([transcription formattedString]), {}};
  // The loop sets `segment`, which ARC starts at nil besides.
  // NOLINTNEXTLINE(cppcoreguidelines-init-variables)
  for (SFTranscriptionSegment* segment in [transcription segments]) {
    facts.segments.push_back({stdStringOf([segment substring]), [segment timestamp],
                              [segment duration], [segment confidence]});
  }
  return facts;
}

// The recogniser gives confidence only with the final result, so only the
// final one carries alternatives and words.
RecognitionResult finalResultOf(SFSpeechRecognitionResult* result, const TaskListeners& listeners) {
  const TranscriptionFacts best = factsOf([result bestTranscription]);
  RecognitionResult heard{best.text, true};
  if (listeners.alternativeCount > 0) {
    // The list holds the best one too; the repeat is dropped as a duplicate.
    std::vector<TranscriptionFacts> transcriptions{best};
    // NOLINTNEXTLINE(cppcoreguidelines-init-variables)
    for (SFTranscription* transcription in [result transcriptions]) {
      transcriptions.push_back(factsOf(transcription));
    }
    heard.alternatives = alternativesOf(transcriptions, listeners.alternativeCount);
  }
  if (listeners.reportsWords) {
    if (const auto start = listeners.audio->seconds()) heard.words = wordsOf(best, *start);
  }
  return heard;
}

// A task that failed without saying why still ends its segment as a failure.
RecognitionError failureOf(NSError* error) {
  if (error == nil) return recognitionErrorOf(nullptr, 0, nullptr);
  return recognitionErrorOf([[error domain] UTF8String], [error code],
                            [[error localizedDescription] UTF8String]);
}

}  // namespace

// Hands a task's news on to the platform interface's handlers. The recogniser
// calls it on its queue, one call at a time, in the order of the task's
// events. Prefixed: the process's Objective-C classes share one namespace
// with the system's.
@interface DictationSpeechTaskDelegate : NSObject <SFSpeechRecognitionTaskDelegate>
- (instancetype)initWithListeners:(TaskListeners)taskListeners;
@end

@implementation DictationSpeechTaskDelegate {
  TaskListeners listeners;
  // Itself, until the task has finished: the handlers live as long as the
  // task whoever lets go of it, and the documentation does not say that the
  // task keeps its delegate.
  DictationSpeechTaskDelegate* untilFinished;
}

- (instancetype)initWithListeners:(TaskListeners)taskListeners {
  self = [super init];
  listeners = std::move(taskListeners);
  untilFinished = self;
  return self;
}

// The recogniser's voice detection tells only of speech beginning: the end of
// speech is the end of the segment, which its final result marks.
- (void)speechRecognitionDidDetectSpeech:(SFSpeechRecognitionTask*)task {
  if (listeners.speaking) listeners.speaking(true);
}

- (void)speechRecognitionTask:(SFSpeechRecognitionTask*)task
    didHypothesizeTranscription:(SFTranscription*)transcription {
  listeners.results(RecognitionResult{stdStringOf([transcription formattedString]), false},
                    std::nullopt);
}

- (void)speechRecognitionTask:(SFSpeechRecognitionTask*)task
         didFinishRecognition:(SFSpeechRecognitionResult*)result {
  listeners.results(finalResultOf(result, listeners), std::nullopt);
}

// Comes last, after the final result or a failure. A cancelled task fails
// too: its handler hears the error, as a cancelled task's handler may.
- (void)speechRecognitionTask:(SFSpeechRecognitionTask*)task
        didFinishSuccessfully:(BOOL)successfully {
  if (successfully == NO) listeners.results(std::nullopt, failureOf([task error]));
  untilFinished = nil;
}

@end

namespace {

class SpeechFrameworkRequest final : public RecognitionRequest {
 public:
  explicit SpeechFrameworkRequest(std::shared_ptr<AudioTimeline> timeline)
      : audioStart(std::make_shared<RequestAudioStart>(std::move(timeline))) {}

  void setShouldReportPartialResults(bool value) override {
    [request setShouldReportPartialResults:value ? YES : NO];
  }
  void setTaskHint(TaskHint hint) override { [request setTaskHint:taskHintOf(hint)]; }
  void setRequiresOnDeviceRecognition(bool value) override {
    [request setRequiresOnDeviceRecognition:value ? YES : NO];
  }
  void setAddsPunctuation(bool value) override {
    // The dictation asks only where the recogniser says it can; the test
    // here keeps the compiler's availability check satisfied as well.
    if (@available(macOS 13.0, *)) [request setAddsPunctuation:value ? YES : NO];
  }
  void setContextualStrings(const std::vector<std::string>& phrases) override {
    NSMutableArray<NSString*>* strings = [NSMutableArray arrayWithCapacity:phrases.size()];
    for (const auto& phrase : phrases) {
      if (NSString* string = nsStringOf(phrase)) [strings addObject:string];
    }
    [request setContextualStrings:strings];
  }
  // The recogniser has no setting for these: it gives every final result
  // its transcriptions and segments, and its delegate hears of speech.
  void setAlternativeCount(int count) override { alternativeCount = count; }
  void setReportsWords(bool value) override { reportsWords = value; }
  void setSpeechActivityHandler(std::function<void(bool speaking)> handler) override {
    speaking = std::move(handler);
  }
  // The engine's own buffer goes to the recogniser as it is, on the audio
  // thread. A buffer without one comes from no engine of this platform and
  // has nothing the recogniser could take.
  void append(const AudioBuffer& buffer) override {
    if (buffer.native == nullptr) return;
    auto* samples = (__bridge AVAudioPCMBuffer*)buffer.native;
    // Counted before the recogniser has it, so that no result for it comes
    // before the request knows where its audio starts.
    audioStart->add([samples frameLength] / [[samples format] sampleRate]);
    [request appendAudioPCMBuffer:samples];
  }

  // On the main queue, as the task starts.
  TaskListeners listenersFor(ResultHandler handler) const {
    return {std::move(handler), speaking, alternativeCount, reportsWords, audioStart};
  }

  SFSpeechAudioBufferRecognitionRequest* const request =
      [[SFSpeechAudioBufferRecognitionRequest alloc] init];

 private:
  const std::shared_ptr<RequestAudioStart> audioStart;
  int alternativeCount = 0;
  bool reportsWords = false;
  std::function<void(bool speaking)> speaking;
};

class SpeechFrameworkTask final : public RecognitionTask {
 public:
  explicit SpeechFrameworkTask(SFSpeechRecognitionTask* task) : task(task) {}
  void cancel() override { [task cancel]; }

 private:
  SFSpeechRecognitionTask* const task;
};

class SpeechFrameworkRecognizer final : public Recognizer {
 public:
  explicit SpeechFrameworkRecognizer(SFSpeechRecognizer* recognizer) : recognizer(recognizer) {}

  void setDefaultTaskHint(TaskHint hint) override {
    [recognizer setDefaultTaskHint:taskHintOf(hint)];
  }
  bool supportsOnDeviceRecognition() const override {
    return [recognizer supportsOnDeviceRecognition] != NO;
  }
  // Requests take `addsPunctuation` from macOS 13 on.
  bool canAddPunctuation() const override {
    // @available is valid only as the condition of an if.
    // NOLINTNEXTLINE(readability-simplify-boolean-expr)
    if (@available(macOS 13.0, *)) return true;
    return false;
  }
  bool isAvailable() const override { return [recognizer isAvailable] != NO; }
  std::string localeIdentifier() const override {
    return stdStringOf([[recognizer locale] localeIdentifier]);
  }

  std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<RecognitionRequest> request,
                                                   ResultHandler handler) override {
    const auto* ours = dynamic_cast<const SpeechFrameworkRequest*>(request.get());
    if (ours == nullptr) return nullptr;
    DictationSpeechTaskDelegate* delegate = [[DictationSpeechTaskDelegate alloc]
        initWithListeners:ours->listenersFor(std::move(handler))];
    SFSpeechRecognitionTask* task = [recognizer recognitionTaskWithRequest:ours->request
                                                                  delegate:delegate];
    return std::make_shared<SpeechFrameworkTask>(task);
  }

 private:
  SFSpeechRecognizer* const recognizer;
};

class SpeechFrameworkService final : public SpeechService {
 public:
  SpeechFrameworkService() {
    // One at a time, so that each task's results arrive in order; the main
    // thread is left to the main queue.
    [handlers setMaxConcurrentOperationCount:1];
  }

  void requestAuthorization(std::function<void(SpeechAuthorization)> answer) override {
    [SFSpeechRecognizer requestAuthorization:^(SFSpeechRecognizerAuthorizationStatus status) {
      answer(speechAuthorizationOf(status));
    }];
  }

  std::vector<Locale> supportedLocales() override {
    std::vector<Locale> locales;
    // The loop sets `locale`, which ARC starts at nil besides.
    // NOLINTNEXTLINE(cppcoreguidelines-init-variables)
    for (NSLocale* locale in [SFSpeechRecognizer supportedLocales]) {
      locales.push_back(localeOf(locale));
    }
    return sortedByIdentifier(std::move(locales));
  }

  std::shared_ptr<Recognizer> makeRecognizer(const Locale& locale) override {
    NSString* identifier = nsStringOf(locale.identifier);
    if (identifier == nil) return nullptr;
    SFSpeechRecognizer* recognizer = [[SFSpeechRecognizer alloc]
        initWithLocale:[NSLocale localeWithLocaleIdentifier:identifier]];
    if (recognizer == nil) return nullptr;
    [recognizer setQueue:handlers];
    return std::make_shared<SpeechFrameworkRecognizer>(recognizer);
  }

  std::shared_ptr<RecognitionRequest> makeRequest() override {
    return std::make_shared<SpeechFrameworkRequest>(timeline);
  }

 private:
  // Where every recogniser of the service calls its tasks' delegates.
  NSOperationQueue* const handlers = [[NSOperationQueue alloc] init];
  // The process runs one dictation: every request of the service is one of
  // its segments, and their audio follows on from one another's.
  const std::shared_ptr<AudioTimeline> timeline = std::make_shared<AudioTimeline>();
};

}  // namespace

std::shared_ptr<SpeechService> makeSpeechFrameworkService() {
  return std::make_shared<SpeechFrameworkService>();
}
