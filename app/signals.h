#pragma once

#include <functional>

#include "platform/main_queue.h"

// SIGTERM, SIGINT and SIGHUP (a host that quits, Ctrl-C in a terminal, a
// closed terminal) end the dictation the way "abort" does, so the host still
// reads "end" and the process still exits with status 0.

// Blocks those signals in the calling thread and so in every thread it starts
// later. Call it first in `main`, before any thread exists.
void blockTerminationSignals();

// Starts a thread that waits for those signals and posts `onSignal` to
// `queue` for each one.
void watchTerminationSignals(MainQueue& queue, std::function<void()> onSignal);
