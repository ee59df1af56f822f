#include "platform/linux/linux_services.h"

#include "platform/linux/capture/pulse_capture.h"
#include "platform/linux/recognition/sphinx_speech.h"

extern "C" const LinuxServices* dictationLinuxServices() {
  static const LinuxServices services{
      [] { return std::shared_ptr<SpeechService>(std::make_shared<SphinxSpeechService>()); },
      [] { return makePulseAudioEngine(); },
  };
  return &services;
}
