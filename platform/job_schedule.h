#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/main_queue.h"

// The bookkeeping of a main queue without its clock or its threads. Posted
// jobs, delayed jobs and timer ticks wait in one order: by the instant they
// became due (a posted job is due when it is posted, a delayed job at its
// deadline), then by the order in which they were scheduled. A delayed job
// that fell due therefore runs before a job posted after its deadline, however
// late the queue gets to either. Shared by the real queue and the
// virtual-clock queue of the tests, so both follow the same rules. Not thread
// safe: its owner locks.
class JobSchedule {
 public:
  using Instant = MainQueue::Instant;
  using Duration = MainQueue::Clock::duration;
  using Job = MainQueue::Job;

  // `now` is the instant of posting.
  void post(Instant now, Job job) { postAt(now, std::move(job)); }
  void postAt(Instant deadline, Job job);
  std::unique_ptr<MainQueue::Timer> startTimer(Instant first, Duration interval, Job handler);

  // One turn: hands out every job and tick due at `now`, in order.
  std::vector<Job> takeTurn(Instant now);

  // The earliest instant at which a job or a live timer falls due, if any.
  std::optional<Instant> nextDeadline() const;

 private:
  struct TimerState;
  struct Entry {
    Job job;                            // a delayed job, or
    std::shared_ptr<TimerState> timer;  // a timer's next tick
  };
  using Key = std::pair<Instant, std::uint64_t>;

  void schedule(Instant deadline, Entry entry);

  std::map<Key, Entry> scheduled;
  std::uint64_t nextSequence = 0;
};

// Seconds as the queue's own duration.
inline JobSchedule::Duration queueDuration(double seconds) {
  return std::chrono::round<JobSchedule::Duration>(std::chrono::duration<double>(seconds));
}
