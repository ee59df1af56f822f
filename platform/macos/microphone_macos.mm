#ifndef __APPLE__
#error "The macOS backend builds for macOS only."
#endif

#import <AVFoundation/AVFoundation.h>

#include "platform/macos/macos_services.h"

namespace {

// The first request shows the system's prompt, which names the application
// that started this process; later ones are answered from the user's earlier
// choice. Either way the answer comes on a thread of the system's.
class CaptureDevicePermission final : public MicrophonePermission {
 public:
  void requestAccess(std::function<void(bool)> answer) override {
    [AVCaptureDevice requestAccessForMediaType:AVMediaTypeAudio
                             completionHandler:^(BOOL granted) {
                               answer(granted != NO);
                             }];
  }
};

}  // namespace

std::shared_ptr<MicrophonePermission> makeCaptureDevicePermission() {
  return std::make_shared<CaptureDevicePermission>();
}
