#include "platform/host_output.h"

#include <poll.h>

#include <cerrno>

#include "platform/detached_thread.h"

void watchHostOutput(int fd, std::function<void()> onGone) {
  // Without a thread only the writer tells.
  runDetached([fd, onGone = std::move(onGone)] {
    // No events asked: poll reports only what is always reported, the
    // error of a pipe whose reader is gone, or a hang-up.
    pollfd watched{fd, 0, 0};
    for (;;) {
      const int ready = ::poll(&watched, 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (watched.revents & POLLNVAL) != 0) return;
      if ((watched.revents & (POLLERR | POLLHUP)) != 0) break;
    }
    onGone();
  });
}
