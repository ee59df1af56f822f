#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>

#include "dictation/dictation.h"
#include "platform/main_queue.h"
#include "platform/mutex.h"
#include "protocol/command.h"

// Calls `onCommand` for every line read from `fd` that is a command, until
// end of input or a read failure. A last line without a line feed still
// counts. Lines may be of any length: each is parsed as it is read, through a
// buffer of a fixed size, and never held whole.
void readCommands(int fd, const std::function<void(Command&& command)>& onCommand);

// The commands read and not yet run on the main queue, counted in the bytes
// they keep. While the queue cannot run them (it waits to write to a host
// that does not read its events), the reader waits too, so the host's lines
// wait in its own pipe rather than in this process's memory. One command
// always fits, whatever its size.
class CommandBacklog {
 public:
  static constexpr std::size_t limit = std::size_t{1} << 20;

  void waitForRoom(std::size_t bytes) EXCLUDES(mutex);
  void release(std::size_t bytes) EXCLUDES(mutex);

 private:
  Mutex mutex;
  std::condition_variable room;
  std::size_t held GUARDED_BY(mutex) = 0;
};

// The body of the reader thread: each command line read from `fd` becomes
// one dispatch job for `dictation` on `queue`, once the backlog has room; the
// end of input becomes one last job that tells the dictation. Touches no
// dictation state and writes nothing.
void readerLoop(int fd, MainQueue& queue, const std::shared_ptr<Dictation>& dictation);
