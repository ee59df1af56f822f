#pragma once

#include <memory>

#include "platform/audio.h"

// Capture of the default source through PulseAudio's client library, which
// PipeWire desktops serve as well. The input's format is the default source's;
// no reachable server, or no default source, reads as a format with no
// channels. Fragments are kept small so that each tap buffer is delivered as
// soon as it is captured. The tap runs on the library's own thread.
std::unique_ptr<AudioEngine> makePulseAudioEngine();
