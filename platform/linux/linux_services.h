#pragma once

#include <memory>

#include "platform/audio.h"
#include "platform/speech.h"

// The services that need the large libraries (PulseAudio, PocketSphinx and
// what they pull in). They live in a module of their own, loaded after the
// process has announced itself: linked into the program, those libraries
// alone took longer to load than the whole start-up may.
struct LinuxServices {
  std::shared_ptr<SpeechService> (*makeSpeechService)();
  std::unique_ptr<AudioEngine> (*makeAudioEngine)();
};

// The module's one entry point.
extern "C" __attribute__((visibility("default"))) const LinuxServices* dictationLinuxServices();

// File name of the module, found beside the program.
inline constexpr const char* linuxServicesModule = "libdictation_linux_services.so";
