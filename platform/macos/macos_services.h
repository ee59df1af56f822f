#pragma once

#include <memory>

#include "platform/audio.h"
#include "platform/locale.h"
#include "platform/main_queue.h"
#include "platform/permissions.h"
#include "platform/speech.h"

// The macOS services, one to each Objective-C++ file, each reached only
// through its factory here. `makeSystemPlatform` puts them together.

// The main dispatch queue, kept in the order main_queue.h describes.
std::shared_ptr<MainQueue> makeDispatchMainQueue();
// Runs the main thread's run loop for good, on the calling thread, the
// process's main thread. The run loop drains the main dispatch queue, and
// delivers what the system sends through it (audio hardware notifications and
// property listeners among them), which dispatch_main alone would leave
// waiting.
[[noreturn]] void runMainRunLoop();

// The Speech framework's recognisers.
std::shared_ptr<SpeechService> makeSpeechFrameworkService();

// The default input, or one chosen by its Core Audio unique id, through an
// AVAudioEngine of its own, driven from a private queue so that no call of
// the main queue waits on the audio system.
std::unique_ptr<AudioEngine> makeAVAudioEngine();

// The system's microphone prompt, through AVCaptureDevice.
std::shared_ptr<MicrophonePermission> makeCaptureDevicePermission();

// Locales as Foundation reads them.
std::shared_ptr<LocaleService> makeFoundationLocales();
