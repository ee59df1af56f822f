#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/main_queue.h"

// The bookkeeping of a main queue without its clock or its threads: jobs
// waiting to run, delayed jobs and repeating timers ordered by deadline, then
// by the order in which they were scheduled. Shared by the real queue and the
// virtual-clock queue of the tests, so both follow the same rules. Not thread
// safe: its owner locks.
class JobSchedule {
 public:
  using Instant = MainQueue::Instant;
  using Duration = MainQueue::Clock::duration;
  using Job = MainQueue::Job;

  void post(Job job) { waiting.push_back(std::move(job)); }
  void postAt(Instant deadline, Job job);
  std::unique_ptr<MainQueue::Timer> startTimer(Instant first, Duration interval, Job handler);

  // One turn: moves every entry due at `now` behind the waiting jobs, then
  // hands out all waiting jobs in order.
  std::vector<Job> takeTurn(Instant now);

  bool hasWaiting() const { return !waiting.empty(); }
  // The earliest deadline of a delayed job or live timer, if any.
  std::optional<Instant> nextDeadline() const;

 private:
  struct TimerState;
  struct Entry {
    Job job;                            // a delayed job, or
    std::shared_ptr<TimerState> timer;  // a timer's next tick
  };
  using Key = std::pair<Instant, std::uint64_t>;

  void schedule(Instant deadline, Entry entry);

  std::deque<Job> waiting;
  std::map<Key, Entry> scheduled;
  std::uint64_t nextSequence = 0;
};

// Seconds as the queue's own duration.
inline JobSchedule::Duration queueDuration(double seconds) {
  return std::chrono::round<JobSchedule::Duration>(std::chrono::duration<double>(seconds));
}
