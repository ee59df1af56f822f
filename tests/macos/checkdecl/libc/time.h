// Check-only declarations: <time.h>, the part that libc++ uses.
#pragma once

#include <stddef.h>

#include "check_libc.h"

CHECK_LIBC_BEGIN

typedef long time_t;
typedef unsigned long clock_t;

struct timespec {
  time_t tv_sec;
  long tv_nsec;
};

struct tm {
  int tm_sec;
  int tm_min;
  int tm_hour;
  int tm_mday;
  int tm_mon;
  int tm_year;
  int tm_wday;
  int tm_yday;
  int tm_isdst;
  long tm_gmtoff;
  char* tm_zone;
};

time_t time(time_t* tloc);
clock_t clock(void);
int nanosleep(const struct timespec* rqtp, struct timespec* rmtp);
size_t strftime(char* s, size_t maxsize, const char* format, const struct tm* timeptr);

CHECK_LIBC_END
