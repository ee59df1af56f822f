// Check-only declarations: the part of Core Foundation that the macOS backend
// uses, the main thread's run loop. Pointers are non-null unless marked.
#pragma once

#include <check_availability.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma clang assume_nonnull begin

typedef long CFIndex MACOS_SINCE(10.0);
typedef unsigned long CFHashCode MACOS_SINCE(10.0);
typedef unsigned char Boolean MACOS_SINCE(10.0);

typedef const struct __CFAllocator* CFAllocatorRef MACOS_SINCE(10.0);
typedef const struct __CFString* CFStringRef MACOS_SINCE(10.0);
typedef struct __CFRunLoop* CFRunLoopRef MACOS_SINCE(10.0);
typedef struct __CFRunLoopSource* CFRunLoopSourceRef MACOS_SINCE(10.0);
typedef CFStringRef CFRunLoopMode MACOS_SINCE(10.0);

// The default allocator is NULL itself, which every allocator argument takes.
extern const CFAllocatorRef _Nullable kCFAllocatorDefault MACOS_SINCE(10.0);
extern const CFRunLoopMode kCFRunLoopDefaultMode MACOS_SINCE(10.0);
extern const CFRunLoopMode kCFRunLoopCommonModes MACOS_SINCE(10.0);

// A version 0 source: its owner signals it by hand, and it fires `perform`.
// Every callback is optional.
typedef struct {
  CFIndex version;
  void* _Nullable info;
  const void* _Nullable (*_Nullable retain)(const void* _Nullable info);
  void (*_Nullable release)(const void* _Nullable info);
  CFStringRef _Nullable (*_Nullable copyDescription)(const void* _Nullable info);
  Boolean (*_Nullable equal)(const void* _Nullable info1, const void* _Nullable info2);
  CFHashCode (*_Nullable hash)(const void* _Nullable info);
  void (*_Nullable schedule)(void* _Nullable info, CFRunLoopRef rl, CFRunLoopMode mode);
  void (*_Nullable cancel)(void* _Nullable info, CFRunLoopRef rl, CFRunLoopMode mode);
  void (*_Nullable perform)(void* _Nullable info);
} CFRunLoopSourceContext MACOS_SINCE(10.0);

CFRunLoopRef CFRunLoopGetMain(void) MACOS_SINCE(10.0);
void CFRunLoopRun(void) MACOS_SINCE(10.0);
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef _Nullable allocator, CFIndex order,
                                         CFRunLoopSourceContext* context) MACOS_SINCE(10.0);
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode)
    MACOS_SINCE(10.0);

#pragma clang assume_nonnull end

#ifdef __cplusplus
}
#endif
