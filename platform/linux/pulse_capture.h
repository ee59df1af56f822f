#pragma once

#include <memory>

#include "platform/audio.h"

// Capture of the default source through PulseAudio's client library, which
// PipeWire desktops serve as well. The input's format is 16 kHz mono, which
// the server converts the default source's audio to; no reachable server, or
// no default source, reads as a format with no channels. Tap buffers hold at
// most 40 ms of audio (fewer frames than asked for when that is more), and
// fragments are kept small, so each buffer is delivered as soon as it is
// captured. The tap runs on the library's own thread.
//
// The loss of capture after a successful start (the server gone, the source
// removed, the stream failed) is reported once per start, in lower case words
// for the user. Like the tap, the loss handler runs on the library's thread
// with its loop locked: it hands the news on and never calls the engine.
std::unique_ptr<AudioEngine> makePulseAudioEngine();
