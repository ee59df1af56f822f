#ifndef __APPLE__
#error "The macOS backend builds for macOS only."
#endif

#include "platform/host_output.h"

#include <sys/event.h>
#include <unistd.h>

#include <cerrno>

#include "platform/detached_thread.h"

namespace {

// kevent, again after a signal's interruption.
int keventUninterrupted(int queue, const struct kevent* changes, int changeCount,
                        struct kevent* events, int eventCount) {
  for (;;) {
    const int result = ::kevent(queue, changes, changeCount, events, eventCount, nullptr);
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Waits on `queue`, which watches `fd` for writing, until the reader is gone;
// says whether it is, or whether the watch failed instead.
bool waitForReaderGone(int queue, int fd) {
  // EV_CLEAR: the filter reports a change of the descriptor's state once
  // (the host read some output, the reader went away), instead of for as
  // long as there is room to write, which is nearly always.
  struct kevent watch {};
  EV_SET(&watch, static_cast<uintptr_t>(fd), EVFILT_WRITE, EV_ADD | EV_CLEAR, 0, 0, nullptr);
  // A descriptor without a write filter (a device such as /dev/null) is
  // refused here, and is never watched.
  if (keventUninterrupted(queue, &watch, 1, nullptr, 0) < 0) return false;
  for (;;) {
    struct kevent event {};
    if (keventUninterrupted(queue, nullptr, 0, &event, 1) < 0) return false;
    if ((event.flags & EV_ERROR) != 0) return false;
    // The reader closed its end, or died: for a pipe and for a socket alike.
    if ((event.flags & EV_EOF) != 0) return true;
  }
}

}  // namespace

void watchHostOutput(int fd, std::function<void()> onGone) {
  // Without a thread (or a kqueue) only the writer tells, when a write fails.
  runDetached([fd, onGone = std::move(onGone)] {
    const int queue = ::kqueue();
    if (queue < 0) return;
    const bool gone = waitForReaderGone(queue, fd);
    // A failed close leaves the descriptor to the process's end, which is all
    // the harm: nothing uses it again.
    ::close(queue);
    if (gone) onGone();
  });
}
