#include "app/signals.h"

#include <pthread.h>

#include <csignal>
#include <thread>

namespace {
sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
  return set;
}
}  // namespace

void blockTerminationSignals() {
  const sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watchTerminationSignals(MainQueue& queue, std::function<void()> onSignal) {
  // Nobody joins it: the process ends through the exit job.
  std::thread([&queue, onSignal = std::move(onSignal)] {
    const sigset_t set = terminationSignals();
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0) queue.post(onSignal);
    }
  }).detach();
}
