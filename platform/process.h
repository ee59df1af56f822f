#pragma once

#include <functional>

#include "platform/main_queue.h"

// What the process asks of the system for itself: how signals reach it and
// where its standard error goes.
//
// SIGTERM, SIGINT and SIGHUP (a host that quits, Ctrl-C in a terminal, a
// closed terminal) end the dictation the way "abort" does, so the host still
// reads "end" and the process still exits with status 0.
//
// The program blocks them before any initialiser of its own or of its
// libraries runs, so that a signal in its first moments waits for the
// dictation instead of ending the process; only the time the system's loader
// takes to map the program and its libraries remains. On macOS that window is
// longer: dyld runs the system frameworks' initialisers before ours.

// Blocks those signals in the calling thread and so in every thread it starts
// later, so that one sent during startup waits for the watch; says whether
// they are blocked.
bool blockTerminationSignals();

// Posts `onSignal` to `queue` for each of those signals from now on, and once
// for any that came while they were blocked. On Linux a thread of its own
// waits for them; without that thread (the system would not start one) the
// signals are unblocked again and end the process as they would by default.
// On macOS, where threads the frameworks started earlier do not keep them
// blocked, they are ignored instead and heard through dispatch sources on the
// main queue. `queue` must outlive the process's use of it. Call it after
// `blockTerminationSignals` succeeded.
void watchTerminationSignals(MainQueue& queue, std::function<void()> onSignal);

// A host that closes our standard output must not kill us with SIGPIPE:
// writes then fail quietly and the dictation still ends with status 0.
void ignoreBrokenPipe();

// Standard error is not ours to write, and the libraries we load write to it
// on their own (the speech library when it fails, the sound library when
// asked to log): it goes nowhere, unless DICTATION_STDERR is set to keep it
// for debugging. A sanitizer's report still reaches the real one.
void silenceStandardError();
