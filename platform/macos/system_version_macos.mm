#if !defined(__APPLE__) && !defined(DICTATION_MACOS_SYNTAX_CHECK)
#error "The macOS backend builds for macOS only."
#endif

#import <Foundation/Foundation.h>

#include "platform/macos/macos_services.h"

namespace {

class ProcessInfoVersion final : public SystemVersion {
 public:
  bool isAtLeast(int major, int minor, int patch) override {
    const NSOperatingSystemVersion version{major, minor, patch};
    return [[NSProcessInfo processInfo] isOperatingSystemAtLeastVersion:version] == YES;
  }
};

}  // namespace

std::shared_ptr<SystemVersion> makeProcessInfoVersion() {
  return std::make_shared<ProcessInfoVersion>();
}
