#pragma once

#include <functional>

// A host that closes its end of the program's standard output has gone, or
// has no use for the events: the dictation then ends as on "abort", so the
// microphone is not kept open for no one. A failed write tells it (the event
// writer's `onHostGone`); so does this watch, which also hears it while
// nothing is written, as in a silent room.
//
// One implementation per system, each asking its own system's way: Linux
// polls for the error or hang-up that poll(2) always reports; macOS, whose
// poll is built on kqueue and does not promise to report what no one asked
// for, waits for the end-of-file of kqueue's write filter.

// Starts a thread that waits until `fd`, the write end of a pipe or socket,
// has no reader any more, then calls `onGone` once, from that thread. On a
// regular file it never calls. Without a thread (the system would not start
// one) only the writer tells.
void watchHostOutput(int fd, std::function<void()> onGone);
