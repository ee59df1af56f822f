#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/mutex.h"
#include "protocol/event.h"

// The event writer: every line the program writes on its standard output
// passes through one `Out`, so that each event leaves as one compact JSON
// line, written whole with one unbuffered write, in the order it was sent,
// whichever thread sends it.
class Out final : public EventSink {
 public:
  // Writes to the descriptor `fd`, which the writer does not own.
  explicit Out(int fd);

  // An event that cannot be serialised (text that is not valid UTF-8) writes
  // nothing. A failed write is not retried. A write that finds no reader
  // (EPIPE) means the host is gone: `onHostGone` hears of it once, and
  // nothing is written any more. Blocks while the pipe is full, for as long
  // as the host does not read.
  void send(const Event& event) override EXCLUDES(lock);

  // Called at most once, on the sending thread, with the writer's lock held:
  // it must only hand the news on.
  void onHostGone(std::function<void()> handler) EXCLUDES(lock);

  // The line `send` would write, line feed included, or nothing when the
  // event cannot be serialised. Exposed for the tests and the benchmarks.
  static std::optional<std::string> format(const Event& event);

 private:
  const int fd;
  // Held from serialisation through the write. Not re-entrant: nothing
  // called under it writes.
  Mutex lock;
  std::function<void()> hostGone GUARDED_BY(lock);
  bool gone GUARDED_BY(lock) = false;
};
