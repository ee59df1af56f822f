#pragma once

#include <chrono>
#include <functional>
#include <memory>

// The single serial queue on which all dictation work runs. It exists as an
// interface so that tests can run the dictation on a virtual clock.
//
// Every job waits in one order: by the instant it fell due (a posted job when
// it was posted, a delayed job or a timer tick at its deadline), then by the
// order in which it was scheduled. So a delayed job whose deadline has passed
// runs after the jobs posted before its deadline and before any job posted
// after it, however busy the queue was meanwhile.
//
// One turn of the queue:
//   1. Take every job and tick due now, in that order.
//   2. Run them. Jobs posted meanwhile, and delayed jobs that fall due
//      meanwhile, wait for the next turn.
//   3. Sleep until the next deadline or the next post.
//
// `post` may be called from any thread; everything else from the queue's own
// jobs (or before the queue runs).
//
// On macOS the queue is the main dispatch queue, and libdispatch alone cannot
// keep this order: it runs an async block, a dispatch_after block and a timer
// source's handler in the order they reach the queue, which for the last two
// is whenever their (possibly late) wake-up comes. So there each of them only
// wakes the queue, and a turn as above decides what runs. What libdispatch
// still decides: deadlines are met late, never early (dispatch_after adds a
// leeway of the system's choosing; a busy or sleeping system delays any
// wake-up), and blocks that other code puts on the main dispatch queue
// directly run between turns, outside this order.
class MainQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using Instant = Clock::time_point;
  using Job = std::function<void()>;

  // A repeating timer on the queue. Destroying the handle does not stop the
  // timer; only `cancel` does.
  class Timer {
   public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
  };

  virtual ~MainQueue() = default;

  virtual void post(Job job) = 0;
  virtual void postAfter(double seconds, Job job) = 0;

  // Fires `handler` on the queue at now + `first`, then every `interval`
  // seconds, with no leeway. Ticks are scheduled from the first deadline, so
  // they do not drift; a tick that falls due while a job runs fires once, late.
  virtual std::unique_ptr<Timer> startTimer(double first, double interval, Job handler) = 0;

  virtual Instant now() const = 0;

  // Ends the process with `status` without running destructors that could
  // race other threads. Output already sent has been written by then.
  virtual void exitProcess(int status) = 0;
};

// Seconds from `from` to `to` as a double.
inline double secondsBetween(MainQueue::Instant from, MainQueue::Instant to) {
  return std::chrono::duration<double>(to - from).count();
}
