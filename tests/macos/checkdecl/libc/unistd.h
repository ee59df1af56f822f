// Check-only declarations: <unistd.h>, the part that the program uses.
#pragma once

#include <sys/types.h>

#include "check_libc.h"

CHECK_LIBC_BEGIN

#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2

ssize_t read(int fd, void* buffer, size_t count);
ssize_t write(int fd, const void* buffer, size_t count);
int close(int fd);
int dup2(int fd, int fd2);
pid_t getpid(void);
void _exit(int status) __attribute__((noreturn));

CHECK_LIBC_END
