// Check-only declarations: <fcntl.h>, the part that the program uses.
#pragma once

#include <sys/types.h>

#include "check_libc.h"

CHECK_LIBC_BEGIN

#define O_RDONLY 0x0000
#define O_WRONLY 0x0001
#define O_RDWR 0x0002
#define O_NONBLOCK 0x0004
#define O_CLOEXEC 0x01000000

#define F_GETFD 1
#define F_SETFD 2
#define F_GETFL 3
#define F_SETFL 4
#define F_DUPFD_CLOEXEC 67
#define FD_CLOEXEC 1

int open(const char* path, int flags, ...);
int fcntl(int fd, int command, ...);

CHECK_LIBC_END
