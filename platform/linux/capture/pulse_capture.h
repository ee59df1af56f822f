#pragma once

#include <chrono>
#include <memory>

#include "platform/audio.h"

// Capture of the default source through PulseAudio's client library, which
// PipeWire desktops serve as well. The input's format is 16 kHz mono, which
// the server converts the default source's audio to; no default source reads
// as a format with no channels, and so does a server that cannot be reached
// or does not answer within `answerDeadline`, with the reason. Tap buffers hold at most
// 40 ms of audio (fewer frames than asked for when that is more), and
// fragments are kept small, so each buffer is delivered as soon as it is
// captured.
//
// Nothing waits on the server: the format query and the start do their work
// on the library's own thread and answer there, as the tap and the loss
// handler run there, with its loop locked. The loss of capture after a
// successful start (the server gone, the source removed, the stream failed)
// is reported once per start, in lower case words for the user.
//
// The deadline is long: a server that is merely slow on a busy machine is not
// a missing one, and nothing waits for it meanwhile.
inline constexpr std::chrono::milliseconds pulseAnswerDeadline{8000};
std::unique_ptr<AudioEngine> makePulseAudioEngine(
    std::chrono::milliseconds answerDeadline = pulseAnswerDeadline);
