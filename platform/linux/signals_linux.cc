#include <pthread.h>

#include <csignal>

#include "platform/detached_thread.h"
#include "platform/process.h"
#include "platform/termination_signals.h"

namespace {

void blockAtLoad(int /*argc*/, char** /*argv*/, char** /*envp*/) {
  // Asked again by the entry point, which acts on the answer.
  blockTerminationSignals();
}

}  // namespace

// The executable's pre-initialisation array runs before the initialisers of
// every library it loads, and before its own. The entry point's call of
// `watchTerminationSignals` links this file into the program.
[[gnu::used,
  gnu::section(".preinit_array")]] void (*const blockSignalsAtLoad)(int, char**,
                                                                    char**) = blockAtLoad;

void watchTerminationSignals(MainQueue& queue, std::function<void()> onSignal) {
  const sigset_t set = terminationSet();
  const bool watching = runDetached([&queue, set, onSignal = std::move(onSignal)] {
    for (;;) {
      int signal = 0;
      // sigwait fails only for a set holding no valid signal.
      if (::sigwait(&set, &signal) == 0) queue.post(onSignal);
    }
  });
  // Cannot fail for a valid set: the signals end the process as by default.
  if (!watching) ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
