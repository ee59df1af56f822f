#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "platform/termination_signals.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DICTATION_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DICTATION_SANITIZED 1
#endif
#ifdef DICTATION_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

bool blockTerminationSignals() {
  const sigset_t set = terminationSet();
  return ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

void ignoreBrokenPipe() {
  // Cannot fail for a valid signal and SIG_IGN.
  std::signal(SIGPIPE, SIG_IGN);
}

void silenceStandardError() {
  // Read before any thread starts, so no one changes the environment under it.
  const char* keep = std::getenv("DICTATION_STDERR");  // NOLINT(concurrency-mt-unsafe)
  if (keep != nullptr && *keep != '\0') return;
  const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere < 0) return;  // nothing to point it at: it stays as it was
#ifdef DICTATION_SANITIZED
  const int real = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  // The sanitizers take a descriptor in a pointer's clothing.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (real >= 0) __sanitizer_set_report_fd(reinterpret_cast<void*>(std::intptr_t{real}));
#endif
  // A failure leaves standard error where it was, which only costs quiet.
  ::dup2(nowhere, STDERR_FILENO);
  ::close(nowhere);
}
