#ifndef __APPLE__
#error "This file builds for macOS only."
#endif

#include <dispatch/dispatch.h>
#include <pthread.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <utility>

#include "platform/process.h"
#include "platform/termination_signals.h"

// libdispatch's own worker threads block signals already, but the system's
// frameworks start threads of their own from their initialisers, which dyld
// runs before any code of ours, so before the signals are blocked: a signal
// delivered to one of those, left to its default action, ends the process
// without "end". So the signals are ignored, for every thread whatever its
// mask, and dispatch sources, which hear of a signal without changing how it
// is delivered, tell the main queue.

// Before the program's other initialisers: there is no pre-initialisation
// array here, and the libraries' own initialisers have run by then.
[[gnu::constructor(101)]] static void blockSignalsAtStart() {
  // Asked again by the entry point, which acts on the answer.
  blockTerminationSignals();
}

void watchTerminationSignals(MainQueue& queue, std::function<void()> onSignal) {
  // Held for the life of the process: a source nobody holds goes away.
  static std::array<dispatch_source_t, terminationSignals.size()> sources;
  MainQueue* const target = &queue;
  for (std::size_t i = 0; i < terminationSignals.size(); ++i) {
    dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL,
                                                      static_cast<uintptr_t>(terminationSignals[i]),
                                                      0, dispatch_get_main_queue());
    // Without a source the signal is not ignored below: once unblocked it
    // ends the process as by default, as on Linux without a thread.
    if (source == nil) continue;
    // The handler runs on the main dispatch queue, outside the main queue's
    // order: it only posts, as any other news does.
    dispatch_source_set_event_handler(source, ^{
      target->post(onSignal);
    });
    dispatch_resume(source);
    sources[i] = source;
  }

  // A signal that came during startup waits, blocked; ignoring it would drop
  // it, so it is taken now. One that comes between here and the ignoring may
  // be heard twice, which is harmless: an abort after an abort does nothing.
  // sigpending fails only for a bad address.
  sigset_t pending{};
  if (::sigpending(&pending) == 0) {
    for (const int signal : terminationSignals) {
      if (sigismember(&pending, signal) == 1) {
        queue.post(std::move(onSignal));
        break;
      }
    }
  }

  for (std::size_t i = 0; i < terminationSignals.size(); ++i) {
    // Fails only for a signal that cannot be caught, which none of these is.
    if (sources[i] != nil) std::signal(terminationSignals[i], SIG_IGN);
  }
  const sigset_t set = terminationSet();
  // Fails only for an unknown `how`; the signals would stay blocked on this
  // thread alone.
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
