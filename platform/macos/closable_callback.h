#pragma once

#include <functional>
#include <mutex>
#include <utility>

// A callback that a thread of the system calls and its owner closes. Each call
// runs under a lock, so `close` waits for a call in progress: once `close` has
// returned, the callback is not running and does not run again until it is
// opened anew. The callback must not open or close its own holder.
template <typename... Args>
class ClosableCallback {
 public:
  using Function = std::function<void(Args...)>;

  void open(Function function) {
    const std::scoped_lock guard(mutex);
    callback = std::move(function);
  }

  // Runs the callback if it is open; says whether it ran.
  bool call(Args... args) {
    const std::scoped_lock guard(mutex);
    if (!callback) return false;
    callback(args...);
    return true;
  }

  // Runs the callback if it is open and closes it, so that it runs at most
  // once for each `open`.
  bool callOnce(Args... args) {
    const std::scoped_lock guard(mutex);
    if (!callback) return false;
    const Function once = std::exchange(callback, nullptr);
    once(args...);
    return true;
  }

  void close() {
    Function closed;
    {
      const std::scoped_lock guard(mutex);
      closed = std::exchange(callback, nullptr);
    }
    // `closed` is released here, outside the lock: what it holds may take
    // other locks as it goes.
  }

 private:
  std::mutex mutex;
  Function callback;  // guarded by mutex
};
