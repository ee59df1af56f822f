#ifndef __APPLE__
#error "The macOS backend builds for macOS only."
#endif

#import <AVFAudio/AVFAudio.h>
#import <Foundation/Foundation.h>
#import <Speech/Speech.h>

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

class SpeechFrameworkRequest final : public RecognitionRequest {
 public:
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
  // The engine's own buffer goes to the recogniser as it is, on the audio
  // thread. A buffer without one comes from no engine of this platform and
  // has nothing the recogniser could take.
  void append(const AudioBuffer& buffer) override {
    if (buffer.native == nullptr) return;
    [request appendAudioPCMBuffer:(__bridge AVAudioPCMBuffer*)buffer.native];
  }

  SFSpeechAudioBufferRecognitionRequest* const request =
      [[SFSpeechAudioBufferRecognitionRequest alloc] init];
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
    SFSpeechRecognitionTask* task = [recognizer
        recognitionTaskWithRequest:ours->request
                     resultHandler:^(SFSpeechRecognitionResult* result, NSError* error) {
                       std::optional<RecognitionResult> heard;
                       if (result != nil) {
                         heard = RecognitionResult{
                             stdStringOf([[result bestTranscription] formattedString]),
                             [result isFinal] != NO};
                       }
                       std::optional<RecognitionError> failed;
                       if (error != nil) {
                         failed = recognitionErrorOf([[error domain] UTF8String], [error code],
                                                     [[error localizedDescription] UTF8String]);
                       }
                       handler(std::move(heard), std::move(failed));
                     }];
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
    return std::make_shared<SpeechFrameworkRequest>();
  }

 private:
  // Where every recogniser of the service calls its result handlers.
  NSOperationQueue* const handlers = [[NSOperationQueue alloc] init];
};

}  // namespace

std::shared_ptr<SpeechService> makeSpeechFrameworkService() {
  return std::make_shared<SpeechFrameworkService>();
}
