#ifndef __APPLE__
#error "This file builds for macOS only."
#endif

#include <dispatch/dispatch.h>
#include <pthread.h>

#include <csignal>
#include <iterator>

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
  blockTerminationSignals();
}

void watchTerminationSignals(MainQueue& queue, std::function<void()> onSignal) {
  // Held for the life of the process: a source nobody holds goes away.
  static dispatch_source_t sources[std::size(terminationSignals)];
  MainQueue* const target = &queue;
  for (std::size_t i = 0; i < std::size(terminationSignals); ++i) {
    dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL,
                                                      static_cast<uintptr_t>(terminationSignals[i]),
                                                      0, dispatch_get_main_queue());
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
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  for (const int signal : terminationSignals) {
    if (sigismember(&pending, signal) == 1) {
      queue.post(onSignal);
      break;
    }
  }

  for (const int signal : terminationSignals) std::signal(signal, SIG_IGN);
  const sigset_t set = terminationSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
