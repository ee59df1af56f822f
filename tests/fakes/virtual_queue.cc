#include "tests/fakes/virtual_queue.h"

void VirtualQueue::post(Job job) {
  const MutexLock guard(mutex);
  schedule.post(clock, std::move(job));
}

void VirtualQueue::postAfter(double seconds, Job job) {
  const MutexLock guard(mutex);
  schedule.postAt(clock + queueDuration(seconds), std::move(job));
}

std::unique_ptr<MainQueue::Timer> VirtualQueue::startTimer(double first, double interval,
                                                           Job handler) {
  const MutexLock guard(mutex);
  return schedule.startTimer(clock + queueDuration(first), queueDuration(interval),
                             std::move(handler));
}

MainQueue::Instant VirtualQueue::now() const {
  const MutexLock guard(mutex);
  return clock;
}

void VirtualQueue::exitProcess(int status) {
  if (!exitStatus) exitStatus = status;
}

void VirtualQueue::runReady() {
  while (!exitStatus) {
    std::vector<Job> turn;
    {
      const MutexLock guard(mutex);
      turn = schedule.takeTurn(clock);
    }
    if (turn.empty()) return;
    for (auto& job : turn) {
      if (exitStatus) return;
      job();
    }
  }
}

void VirtualQueue::advance(double seconds) {
  const Instant target = now() + queueDuration(seconds);
  for (;;) {
    runReady();
    if (exitStatus) return;
    std::optional<Instant> next;
    {
      const MutexLock guard(mutex);
      next = schedule.nextDeadline();
      if (!next || *next > target) break;
      clock = *next;
    }
  }
  {
    const MutexLock guard(mutex);
    clock = target;
  }
  runReady();
}

void VirtualQueue::stall(double seconds) {
  const MutexLock guard(mutex);
  clock += queueDuration(seconds);
}

void VirtualQueue::discardAll() {
  const MutexLock guard(mutex);
  schedule = JobSchedule();
}
