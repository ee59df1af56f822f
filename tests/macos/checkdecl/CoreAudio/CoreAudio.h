// Check-only declarations: the part of Core Audio's hardware interface that
// the macOS backend uses, to list the audio devices and to find one by its
// unique id. Pointers are non-null unless marked: nullable where the
// documentation says that NULL may be passed.
//
// The documentation gives versions for the functions only. The types and
// constants that go with them carry the version of the property functions
// (10.4), save kAudioObjectPropertyElementMain, which replaced
// kAudioObjectPropertyElementMaster when that was deprecated, in 12.0.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <MacTypes.h>
#include <check_availability.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma clang assume_nonnull begin

// Every object of the audio hardware (the system, a device, a stream) is a
// number, valid while the object exists; the devices' unique ids are what
// lasts across runs and reconnections.
typedef UInt32 AudioObjectID MACOS_SINCE(10.4);
typedef AudioObjectID AudioDeviceID MACOS_SINCE(10.4);

enum : AudioObjectID {
  kAudioObjectUnknown MACOS_SINCE(10.4) = 0,
  kAudioObjectSystemObject MACOS_SINCE(10.4) = 1,
};

// A property is named by three parts: what (a four-character code), in which
// scope, of which element.
typedef UInt32 AudioObjectPropertySelector MACOS_SINCE(10.4);
typedef UInt32 AudioObjectPropertyScope MACOS_SINCE(10.4);
typedef UInt32 AudioObjectPropertyElement MACOS_SINCE(10.4);

typedef struct {
  AudioObjectPropertySelector mSelector;
  AudioObjectPropertyScope mScope;
  AudioObjectPropertyElement mElement;
} AudioObjectPropertyAddress MACOS_SINCE(10.4);

enum : AudioObjectPropertyScope {
  kAudioObjectPropertyScopeGlobal MACOS_SINCE(10.4) = 'glob',
  kAudioObjectPropertyScopeInput MACOS_SINCE(10.4) = 'inpt',
};

enum : AudioObjectPropertyElement {
  kAudioObjectPropertyElementMain MACOS_SINCE(12.0) = 0,
};

enum : AudioObjectPropertySelector {
  // Any object's name for people: a CFString that the caller releases.
  kAudioObjectPropertyName MACOS_SINCE(10.4) = 'lnam',
  // The system's devices: an array of AudioObjectID.
  kAudioHardwarePropertyDevices MACOS_SINCE(10.4) = 'dev#',
  // The default input device: an AudioObjectID, kAudioObjectUnknown for none.
  kAudioHardwarePropertyDefaultInputDevice MACOS_SINCE(10.4) = 'dIn ',
  // The device whose unique id is the qualifier (a CFStringRef): an
  // AudioObjectID, kAudioObjectUnknown when no device has that id.
  kAudioHardwarePropertyTranslateUIDToDevice MACOS_SINCE(10.4) = 'uidd',
  // A device's unique id: a CFString that the caller releases.
  kAudioDevicePropertyDeviceUID MACOS_SINCE(10.4) = 'uid ',
  // A device's streams in the scope asked for: an array of AudioObjectID,
  // empty in the input scope of a device without input.
  kAudioDevicePropertyStreams MACOS_SINCE(10.4) = 'stm#',
};

// Both wait for coreaudiod's answer, however long it takes. The qualifier is
// NULL, with a size of 0, for the properties that take none.
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID,
                                        const AudioObjectPropertyAddress* inAddress,
                                        UInt32 inQualifierDataSize,
                                        const void* _Nullable inQualifierData,
                                        UInt32* outDataSize) MACOS_SINCE(10.4);
OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID,
                                    const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize,
                                    const void* _Nullable inQualifierData, UInt32* ioDataSize,
                                    void* outData) MACOS_SINCE(10.4);

#pragma clang assume_nonnull end

#ifdef __cplusplus
}
#endif
