#pragma once

#include <functional>
#include <memory>

#include "platform/audio.h"
#include "platform/locale.h"
#include "platform/main_queue.h"
#include "platform/permissions.h"
#include "platform/speech.h"

// Everything the dictation needs from the operating system.
struct Platform {
  std::shared_ptr<MainQueue> queue;
  std::shared_ptr<SpeechService> speech;
  std::shared_ptr<MicrophonePermission> microphone;
  std::shared_ptr<LocaleService> locales;
  std::function<std::unique_ptr<AudioEngine>()> makeAudioEngine;
  // Hands the calling thread to `queue` for good: it never returns.
  std::function<void()> runMainQueue;
  // Starts readying the services in the background, where that takes a
  // while; called once the program's own threads run, since a load that
  // hangs in the system's loader can hold up the making of threads.
  std::function<void()> prepare = [] {};
};

// The services of the operating system this program is built for.
Platform makeSystemPlatform();
