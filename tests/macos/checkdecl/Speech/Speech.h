// Check-only declarations: the part of the Speech framework that the macOS
// backend uses. Pointers are non-null unless marked: nullable where the
// documentation says that nil may come or go.
#pragma once

#import <AVFAudio/AVFAudio.h>
#import <Foundation/Foundation.h>
#include <check_availability.h>

#pragma clang assume_nonnull begin

// Enumerations with NSInteger underneath, as the framework declares them.
typedef enum MACOS_SINCE(10.15) SFSpeechRecognizerAuthorizationStatus : NSInteger {
  SFSpeechRecognizerAuthorizationStatusNotDetermined MACOS_SINCE(10.15) = 0,
  SFSpeechRecognizerAuthorizationStatusDenied MACOS_SINCE(10.15) = 1,
  SFSpeechRecognizerAuthorizationStatusRestricted MACOS_SINCE(10.15) = 2,
  SFSpeechRecognizerAuthorizationStatusAuthorized MACOS_SINCE(10.15) = 3,
} SFSpeechRecognizerAuthorizationStatus MACOS_SINCE(10.15);

typedef enum MACOS_SINCE(10.15) SFSpeechRecognitionTaskHint : NSInteger {
  SFSpeechRecognitionTaskHintUnspecified MACOS_SINCE(10.15) = 0,
  SFSpeechRecognitionTaskHintDictation MACOS_SINCE(10.15) = 1,
  SFSpeechRecognitionTaskHintSearch MACOS_SINCE(10.15) = 2,
  SFSpeechRecognitionTaskHintConfirmation MACOS_SINCE(10.15) = 3,
} SFSpeechRecognitionTaskHint MACOS_SINCE(10.15);

MACOS_SINCE(10.15)
@interface SFTranscriptionSegment : NSObject
@property(readonly, copy) NSString* substring MACOS_SINCE(10.15);
// Seconds from the start of the request's audio.
@property(readonly) NSTimeInterval timestamp MACOS_SINCE(10.15);
@property(readonly) NSTimeInterval duration MACOS_SINCE(10.15);
// 0 to 1; 0 until the result is final.
@property(readonly) float confidence MACOS_SINCE(10.15);
@end

MACOS_SINCE(10.15)
@interface SFTranscription : NSObject
@property(readonly, copy) NSString* formattedString MACOS_SINCE(10.15);
@property(readonly, copy) NSArray<SFTranscriptionSegment*>* segments MACOS_SINCE(10.15);
@end

MACOS_SINCE(10.15)
@interface SFSpeechRecognitionResult : NSObject
@property(readonly, copy) SFTranscription* bestTranscription MACOS_SINCE(10.15);
// Best first.
@property(readonly, copy) NSArray<SFTranscription*>* transcriptions MACOS_SINCE(10.15);
@property(readonly, getter=isFinal) BOOL final MACOS_SINCE(10.15);
@end

MACOS_SINCE(10.15)
@interface SFSpeechRecognitionTask : NSObject
// nil unless the task failed.
@property(nullable, readonly, copy) NSError* error MACOS_SINCE(10.15);
- (void)cancel MACOS_SINCE(10.15);
@end

// What a task tells as it goes, on the recogniser's queue; every method may
// be left out.
MACOS_SINCE(10.15)
@protocol SFSpeechRecognitionTaskDelegate <NSObject>
@optional
- (void)speechRecognitionDidDetectSpeech:(SFSpeechRecognitionTask*)task MACOS_SINCE(10.15);
- (void)speechRecognitionTask:(SFSpeechRecognitionTask*)task
    didHypothesizeTranscription:(SFTranscription*)transcription MACOS_SINCE(10.15);
- (void)speechRecognitionTask:(SFSpeechRecognitionTask*)task
         didFinishRecognition:(SFSpeechRecognitionResult*)recognitionResult MACOS_SINCE(10.15);
- (void)speechRecognitionTask:(SFSpeechRecognitionTask*)task
        didFinishSuccessfully:(BOOL)successfully MACOS_SINCE(10.15);
@end

MACOS_SINCE(10.15)
@interface SFSpeechRecognitionRequest : NSObject
@property SFSpeechRecognitionTaskHint taskHint MACOS_SINCE(10.15);
@property BOOL shouldReportPartialResults MACOS_SINCE(10.15);
@property BOOL requiresOnDeviceRecognition MACOS_SINCE(10.15);
@property BOOL addsPunctuation MACOS_SINCE(13.0);
@property(copy) NSArray<NSString*>* contextualStrings MACOS_SINCE(10.15);
@end

MACOS_SINCE(10.15)
@interface SFSpeechAudioBufferRecognitionRequest : SFSpeechRecognitionRequest
- (void)appendAudioPCMBuffer:(AVAudioPCMBuffer*)audioPCMBuffer MACOS_SINCE(10.15);
@end

MACOS_SINCE(10.15)
@interface SFSpeechRecognizer : NSObject
+ (NSSet<NSLocale*>*)supportedLocales MACOS_SINCE(10.15);
+ (void)requestAuthorization:(void (^)(SFSpeechRecognizerAuthorizationStatus status))handler
    MACOS_SINCE(10.15);
// nil for a locale that no recogniser serves.
- (nullable instancetype)initWithLocale:(NSLocale*)locale MACOS_SINCE(10.15);
@property(readonly, getter=isAvailable) BOOL available MACOS_SINCE(10.15);
@property(readonly, copy) NSLocale* locale MACOS_SINCE(10.15);
@property BOOL supportsOnDeviceRecognition MACOS_SINCE(10.15);
@property SFSpeechRecognitionTaskHint defaultTaskHint MACOS_SINCE(10.15);
// Where the tasks' delegates are called.
@property(strong) NSOperationQueue* queue MACOS_SINCE(10.15);
- (SFSpeechRecognitionTask*)recognitionTaskWithRequest:(SFSpeechRecognitionRequest*)request
                                              delegate:(id<SFSpeechRecognitionTaskDelegate>)delegate
    MACOS_SINCE(10.15);
@end

#pragma clang assume_nonnull end
