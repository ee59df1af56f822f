#pragma once

#include <optional>
#include "platform/mutex.h"

#include "platform/job_schedule.h"
#include "platform/main_queue.h"

// A main queue on a virtual clock. Nothing runs until the test says so:
// `runReady` runs what is waiting, `advance` moves time forward and runs every
// job and tick that falls due, in order. Once a job calls `exitProcess`, the
// "process" is gone and nothing runs any more.
class VirtualQueue final : public MainQueue {
 public:
  void post(Job job) override;
  void postAfter(double seconds, Job job) override;
  std::unique_ptr<Timer> startTimer(double first, double interval, Job handler) override;
  Instant now() const override;
  void exitProcess(int status) override;

  void runReady();
  void advance(double seconds);
  // Time passes while the main thread is busy elsewhere: nothing runs, and
  // whatever falls due meanwhile waits for the next `runReady` or `advance`.
  void stall(double seconds);
  // Forgets every job and timer that has not run.
  void discardAll();

  std::optional<int> exitStatus;

 private:
  mutable Mutex mutex;
  JobSchedule schedule GUARDED_BY(mutex);
  Instant clock GUARDED_BY(mutex) = Instant{} + std::chrono::hours(1);
};
