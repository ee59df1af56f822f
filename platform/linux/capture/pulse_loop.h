#pragma once

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <utility>

#include "platform/mutex.h"

// The pieces of PulseAudio's threaded main loop that capture builds on: the
// loop and its lock, a scope that holds it, deadlines on the loop, and the
// cancelling of a query under way.

// The library's threaded main loop, and its lock as the lock analysis sees
// it. The library calls every callback on the loop's thread with the lock
// held; the callers' requests take it. Before the loop starts there is no
// other thread, and locking does nothing.
class CAPABILITY("mutex") MainLoop {
 public:
  MainLoop() = default;
  ~MainLoop() {
    if (loop == nullptr) return;
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Starts the loop's thread, once; says whether it runs.
  bool start() {
    if (loop != nullptr) return true;
    loop = pa_threaded_mainloop_new();
    if (loop == nullptr) return false;
    if (pa_threaded_mainloop_start(loop) < 0) {
      pa_threaded_mainloop_free(std::exchange(loop, nullptr));
      return false;
    }
    return true;
  }
  // Stops the loop's thread: no callback runs afterwards. Never on that thread.
  void stop() {
    if (loop != nullptr) pa_threaded_mainloop_stop(loop);
  }
  void lock() ACQUIRE() {
    if (loop != nullptr) pa_threaded_mainloop_lock(loop);
  }
  void unlock() RELEASE() {
    if (loop != nullptr) pa_threaded_mainloop_unlock(loop);
  }
  // Tells the analysis what the library guarantees: in its callbacks the
  // lock is held.
  void heldInCallback() const ASSERT_CAPABILITY(this) {}
  pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop); }

 private:
  pa_threaded_mainloop* loop = nullptr;
};

// Holds the main loop's lock for a scope. Never taken on the loop's own
// thread, where the lock is already held.
using LoopLock = ScopedLock<MainLoop>;

// Cancels a query under way, if any, and lets it go.
inline void dropQuery(pa_operation*& query) {
  if (query == nullptr) return;
  pa_operation_cancel(query);
  pa_operation_unref(std::exchange(query, nullptr));
}

// A deadline on the loop: calls `fire` once, on the loop's thread, unless
// disarmed first.
class Alarm {
 public:
  using Fire = void (*)(void* owner);
  Alarm(Fire fire, void* owner) : fire(fire), owner(owner) {}

  // With the loop locked. The event belongs to the loop, not to `context`,
  // which may go first.
  void arm(pa_context* context, pa_mainloop_api* api, pa_usec_t after) {
    disarm();
    this->api = api;
    event = pa_context_rttime_new(context, pa_rtclock_now() + after, &Alarm::onTime, this);
  }
  void disarm() {
    if (event != nullptr) api->time_free(event);
    event = nullptr;
  }

 private:
  static void onTime(pa_mainloop_api*, pa_time_event*, const timeval*, void* alarm) {
    auto& self = *static_cast<Alarm*>(alarm);
    self.disarm();
    self.fire(self.owner);
  }

  const Fire fire;
  void* const owner;
  pa_mainloop_api* api = nullptr;
  pa_time_event* event = nullptr;
};
