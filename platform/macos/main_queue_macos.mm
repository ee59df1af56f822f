#ifndef __APPLE__
#error "The macOS backend builds for macOS only."
#endif

#include <CoreFoundation/CoreFoundation.h>
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>

#include "platform/job_schedule.h"
#include "platform/macos/macos_services.h"
#include "platform/mutex.h"

namespace {

// The main dispatch queue as the process's main queue, drained by the main
// thread's run loop. libdispatch supplies the wake-ups: a post is an async
// dispatch, a delayed job a dispatch after its delay, a timer a dispatch
// timer source with no leeway.
// What runs when is the schedule's alone: every wake-up runs one turn of it,
// so the order is the one main_queue.h describes whatever order, or how late,
// the wake-ups come in. A wake-up that finds nothing due does nothing.
class DispatchMainQueue final : public MainQueue,
                                public std::enable_shared_from_this<DispatchMainQueue> {
 public:
  void post(Job job) override {
    {
      const MutexLock guard(mutex);
      schedule.post(now(), std::move(job));
    }
    const auto self = shared_from_this();
    dispatch_async(dispatch_get_main_queue(), ^{
      self->runTurn();
    });
  }

  void postAfter(double seconds, Job job) override {
    const Instant deadline = now() + queueDuration(seconds);
    {
      const MutexLock guard(mutex);
      schedule.postAt(deadline, std::move(job));
    }
    wakeAt(deadline);
  }

  std::unique_ptr<Timer> startTimer(double first, double interval, Job handler) override {
    const Instant firstDeadline = now() + queueDuration(first);
    // The schedule makes a zero interval one tick of its clock; so does this.
    const auto period = std::max(queueDuration(interval), JobSchedule::Duration(1));
    std::unique_ptr<Timer> scheduled;
    std::uint64_t id = 0;
    {
      const MutexLock guard(mutex);
      scheduled = schedule.startTimer(firstDeadline, period, std::move(handler));
      id = nextTimerId++;
    }
    // An ordinary timer source: its ticks lie on the grid of the first
    // deadline, as the schedule's do, and none is given any leeway. NULL
    // comes only for a handle or mask that the type refuses, and a timer's
    // are 0.
    dispatch_source_t source =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    dispatch_source_set_timer(source, dispatchTimeOf(firstDeadline), nanosecondsOf(period), 0);
    const auto self = shared_from_this();
    dispatch_source_set_event_handler(source, ^{
      self->runTurn();
    });
    {
      // A source nobody holds goes away; the queue holds it until `cancel`.
      const MutexLock guard(mutex);
      liveSources.emplace(id, source);
    }
    dispatch_resume(source);
    return std::make_unique<DispatchTimer>(std::move(scheduled), weak_from_this(), id);
  }

  Instant now() const override { return Clock::now(); }

  [[noreturn]] void exitProcess(int status) override {
    // Every event was written with its own unbuffered write, so nothing is
    // pending; skipping destructors keeps exit from racing the reader thread
    // and the system's audio and recognition threads.
    ::_exit(status);
  }

 private:
  class DispatchTimer final : public Timer {
   public:
    DispatchTimer(std::unique_ptr<Timer> scheduled, std::weak_ptr<DispatchMainQueue> queue,
                  std::uint64_t id)
        : scheduled(std::move(scheduled)), queue(std::move(queue)), id(id) {}
    void cancel() override {
      scheduled->cancel();
      if (const auto owner = queue.lock()) owner->cancelSource(id);
    }

   private:
    const std::unique_ptr<Timer> scheduled;
    const std::weak_ptr<DispatchMainQueue> queue;
    const std::uint64_t id;
  };

  static std::int64_t nanosecondsOf(JobSchedule::Duration duration) {
    return std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
  }

  dispatch_time_t dispatchTimeOf(Instant deadline) const {
    return dispatch_time(DISPATCH_TIME_NOW, nanosecondsOf(deadline - now()));
  }

  // dispatch_after may run its block late (the system adds a leeway of its
  // own), never early: its deadline is taken after the schedule's, on a clock
  // that counts no faster than this one. Should it come early all the same,
  // it waits again rather than run a turn with nothing due.
  void wakeAt(Instant deadline) {
    const auto self = shared_from_this();
    dispatch_after(dispatchTimeOf(deadline), dispatch_get_main_queue(), ^{
      if (self->now() < deadline) {
        self->wakeAt(deadline);
        return;
      }
      self->runTurn();
    });
  }

  void runTurn() {
    std::vector<Job> turn;
    {
      const MutexLock guard(mutex);
      turn = schedule.takeTurn(now());
    }
    // What the jobs leave to be autoreleased goes with the turn.
    @autoreleasepool {
      for (auto& job : turn) job();
    }
  }

  void cancelSource(std::uint64_t id) {
    const MutexLock guard(mutex);
    const auto found = liveSources.find(id);
    if (found == liveSources.end()) return;
    dispatch_source_cancel(found->second);
    liveSources.erase(found);
  }

  Mutex mutex;
  JobSchedule schedule GUARDED_BY(mutex);
  std::map<std::uint64_t, dispatch_source_t> liveSources GUARDED_BY(mutex);
  std::uint64_t nextTimerId GUARDED_BY(mutex) = 0;
};

}  // namespace

std::shared_ptr<MainQueue> makeDispatchMainQueue() {
  return std::make_shared<DispatchMainQueue>();
}

void runMainRunLoop() {
  // The run loop returns when its mode holds no source and no timer. One that
  // is never signalled keeps it from ever finding itself empty, whatever the
  // system's own sources come and go; a stop that some framework might ask
  // for only ends one run.
  CFRunLoopSourceContext context = {};
  context.perform = [](void*) {};
  // Never released: it lasts as long as the process.
  CFRunLoopSourceRef keepRunning = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
  CFRunLoopAddSource(CFRunLoopGetMain(), keepRunning, kCFRunLoopCommonModes);
  for (;;) CFRunLoopRun();
}
