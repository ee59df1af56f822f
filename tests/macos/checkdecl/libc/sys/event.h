// Check-only declarations: <sys/event.h>, kqueue(2) as macOS's manual page
// gives it: the event structure, the filters and flags the program uses, and
// the two calls.
#pragma once

#include <stdint.h>
#include <time.h>

#include "../check_libc.h"

CHECK_LIBC_BEGIN

struct kevent {
  uintptr_t ident;
  int16_t filter;
  uint16_t flags;
  uint32_t fflags;
  intptr_t data;
  void* udata;
};

#define EVFILT_READ (-1)
#define EVFILT_WRITE (-2)

#define EV_ADD 0x0001
#define EV_DELETE 0x0002
#define EV_ENABLE 0x0004
#define EV_DISABLE 0x0008
#define EV_ONESHOT 0x0010
#define EV_CLEAR 0x0020
#define EV_ERROR 0x4000
#define EV_EOF 0x8000

#define EV_SET(event, a, b, c, d, e, f)   \
  do {                                    \
    struct kevent* check_event = (event); \
    check_event->ident = (a);             \
    check_event->filter = (b);            \
    check_event->flags = (c);             \
    check_event->fflags = (d);            \
    check_event->data = (e);              \
    check_event->udata = (f);             \
  } while (0)

int kqueue(void);
int kevent(int kq, const struct kevent* changelist, int nchanges, struct kevent* eventlist,
           int nevents, const struct timespec* timeout);

CHECK_LIBC_END
