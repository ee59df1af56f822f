// Check-only declarations: the part of AVFoundation that the macOS backend
// uses.
#pragma once

#import <AVFAudio/AVFAudio.h>
#import <Foundation/Foundation.h>
#include <check_availability.h>

#pragma clang assume_nonnull begin

typedef NSString* AVMediaType MACOS_SINCE(10.7);
extern AVMediaType const AVMediaTypeAudio MACOS_SINCE(10.7);

MACOS_SINCE(10.7)
@interface AVCaptureDevice : NSObject
+ (void)requestAccessForMediaType:(AVMediaType)mediaType
                completionHandler:(void (^)(BOOL granted))handler MACOS_SINCE(10.14);
@end

#pragma clang assume_nonnull end
