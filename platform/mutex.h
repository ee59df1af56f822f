#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A mutex that clang's thread-safety analysis can follow, with the
// annotations that name what it guards. libstdc++'s std::mutex carries no
// annotations, so a field written as GUARDED_BY one of these is checked by
// `-Wthread-safety` wherever it is touched. Other compilers see plain
// std::mutex and no annotations.

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(m) THREAD_ANNOTATION(guarded_by(m))
#define PT_GUARDED_BY(m) THREAD_ANNOTATION(pt_guarded_by(m))
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { native.lock(); }
  void unlock() RELEASE() { native.unlock(); }

  // Waits on `condition` until notified (or woken spuriously), with this
  // mutex held by the caller: it is released while waiting and held again on
  // return, so to the analysis it stays held throughout. Callers loop on
  // their own condition.
  void wait(std::condition_variable& condition) REQUIRES(this) {
    std::unique_lock adopted(native, std::adopt_lock);
    condition.wait(adopted);
    adopted.release();
  }
  // The same, waking at `deadline` at the latest.
  template <typename Clock, typename Duration>
  void waitUntil(std::condition_variable& condition,
                 const std::chrono::time_point<Clock, Duration>& deadline) REQUIRES(this) {
    std::unique_lock adopted(native, std::adopt_lock);
    condition.wait_until(adopted, deadline);
    adopted.release();
  }

 private:
  std::mutex native;
};

// Holds a capability with `lock` and `unlock`, such as a `Mutex`, for a
// scope.
template <typename Lockable>
class SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(Lockable& held) ACQUIRE(held) : held(held) { held.lock(); }
  ~ScopedLock() RELEASE() { held.unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Lockable& held;
};

using MutexLock = ScopedLock<Mutex>;
