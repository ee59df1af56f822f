// Check-only declarations: the part of the audio unit interface that the
// macOS backend uses, to point an input's audio unit at a device. Pointers
// are non-null unless marked: nullable where the documentation says that
// NULL may be passed.
//
// The documentation gives a version for the function only (10.0); the types
// and constants that go with it carry the same.
#pragma once

#include <CoreAudio/CoreAudio.h>
#include <MacTypes.h>
#include <check_availability.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma clang assume_nonnull begin

typedef struct ComponentInstanceRecord* AudioComponentInstance MACOS_SINCE(10.0);
typedef AudioComponentInstance AudioUnit MACOS_SINCE(10.0);

typedef UInt32 AudioUnitPropertyID MACOS_SINCE(10.0);
typedef UInt32 AudioUnitScope MACOS_SINCE(10.0);
typedef UInt32 AudioUnitElement MACOS_SINCE(10.0);

enum : AudioUnitPropertyID {
  // An I/O unit's device: an AudioDeviceID, in the global scope.
  kAudioOutputUnitProperty_CurrentDevice MACOS_SINCE(10.0) = 2000,
};

enum : AudioUnitScope {
  kAudioUnitScope_Global MACOS_SINCE(10.0) = 0,
};

// NULL data, with a size of 0, takes back a value that was set, for the
// properties that have a default.
OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* _Nullable inData,
                              UInt32 inDataSize) MACOS_SINCE(10.0);

#pragma clang assume_nonnull end

#ifdef __cplusplus
}
#endif
