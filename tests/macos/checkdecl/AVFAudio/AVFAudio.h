// Check-only declarations: the part of AVFAudio that the macOS backend uses.
// Pointers are non-null unless marked: nullable where the documentation says
// that nil may come or go.
#pragma once

#import <AudioToolbox/AudioToolbox.h>
#import <Foundation/Foundation.h>
#include <check_availability.h>

#pragma clang assume_nonnull begin

typedef uint32_t AVAudioFrameCount MACOS_SINCE(10.10);
typedef uint32_t AVAudioChannelCount MACOS_SINCE(10.10);
typedef NSUInteger AVAudioNodeBus MACOS_SINCE(10.10);

MACOS_SINCE(10.10)
@interface AVAudioFormat : NSObject
@property(readonly) AVAudioChannelCount channelCount MACOS_SINCE(10.10);
@property(readonly) double sampleRate MACOS_SINCE(10.10);
@property(readonly, getter=isInterleaved) BOOL interleaved MACOS_SINCE(10.10);
@end

MACOS_SINCE(10.10)
@interface AVAudioBuffer : NSObject
@property(readonly) AVAudioFormat* format MACOS_SINCE(10.10);
@end

MACOS_SINCE(10.10)
@interface AVAudioPCMBuffer : AVAudioBuffer
// nil when the buffer's samples are not 32-bit floats.
@property(readonly) float* const _Nonnull* _Nullable floatChannelData MACOS_SINCE(10.10);
@property AVAudioFrameCount frameLength MACOS_SINCE(10.10);
@end

MACOS_SINCE(10.10)
@interface AVAudioTime : NSObject
@end

typedef void (^AVAudioNodeTapBlock)(AVAudioPCMBuffer* buffer, AVAudioTime* when) MACOS_SINCE(10.10);

MACOS_SINCE(10.10)
@interface AVAudioNode : NSObject
- (AVAudioFormat*)inputFormatForBus:(AVAudioNodeBus)bus MACOS_SINCE(10.10);
- (AVAudioFormat*)outputFormatForBus:(AVAudioNodeBus)bus MACOS_SINCE(10.10);
// A nil format takes the bus's own.
- (void)installTapOnBus:(AVAudioNodeBus)bus
             bufferSize:(AVAudioFrameCount)bufferSize
                 format:(nullable AVAudioFormat*)format
                  block:(AVAudioNodeTapBlock)tapBlock MACOS_SINCE(10.10);
- (void)removeTapOnBus:(AVAudioNodeBus)bus MACOS_SINCE(10.10);
@end

MACOS_SINCE(10.10)
@interface AVAudioIONode : AVAudioNode
// The I/O audio unit under the node; nil when it has none (an engine that
// renders offline).
@property(nullable, readonly) AudioUnit audioUnit MACOS_SINCE(10.10);
@end

MACOS_SINCE(10.10)
@interface AVAudioInputNode : AVAudioIONode
@end

MACOS_SINCE(10.10)
@interface AVAudioEngine : NSObject
@property(readonly) AVAudioInputNode* inputNode MACOS_SINCE(10.10);
@property(readonly, getter=isRunning) BOOL running MACOS_SINCE(10.10);
- (void)prepare MACOS_SINCE(10.10);
- (BOOL)startAndReturnError:(NSError**)outError MACOS_SINCE(10.10);
- (void)stop MACOS_SINCE(10.10);
@end

extern NSNotificationName const AVAudioEngineConfigurationChangeNotification MACOS_SINCE(10.10);

#pragma clang assume_nonnull end
