// The dictation process: started by the host for one dictation, it reads
// JSON-line commands on standard input and writes JSON-line events on
// standard output until the dictation ends, then exits with status 0.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "app/reader.h"
#include "app/signals.h"
#include "platform/host_output.h"
#include "platform/platform.h"
#include "protocol/out.h"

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

namespace {

// Standard error is not ours to write, and the libraries we load write to it
// on their own (the speech library when it fails, the sound library when
// asked to log): it goes nowhere, unless DICTATION_STDERR is set to keep it
// for debugging. A sanitizer's report still reaches the real one.
void silenceStandardError() {
  const char* keep = std::getenv("DICTATION_STDERR");
  if (keep != nullptr && *keep != '\0') return;
  const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere < 0) return;  // nothing to point it at: it stays as it was
#ifdef DICTATION_SANITIZED
  const int real = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (real >= 0) __sanitizer_set_report_fd(reinterpret_cast<void*>(std::intptr_t{real}));
#endif
  ::dup2(nowhere, STDERR_FILENO);
  ::close(nowhere);
}

}  // namespace

int main(int argc, char** argv) {
  // The one argument the program knows; any other is ignored.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("dictation %s\n", DICTATION_VERSION);
    return 0;
  }
  // Blocked already as the program loaded (see signals.h); asked again for
  // the answer, before any thread exists, so that none of them takes them.
  const bool signalsBlocked = blockTerminationSignals();
  silenceStandardError();
  // A host that closes our standard output must not kill us with SIGPIPE:
  // writes then fail quietly and the dictation still ends with status 0.
  std::signal(SIGPIPE, SIG_IGN);

  const auto out = std::make_shared<Out>(STDOUT_FILENO);
  Platform platform = makeSystemPlatform();
  platform.events = out;
  const std::shared_ptr<MainQueue> queue = platform.queue;
  const auto runMainQueue = platform.runMainQueue;
  const auto prepareServices = platform.prepare;
  // The one dictation of the process; the jobs that reach it hold it, and
  // this frame never ends.
  const auto dictation = Dictation::make(std::move(platform));
  // The host closed our output: no one hears the dictation any more.
  const auto hostGone = [queue, dictation] { queue->post([dictation] { dictation->abort(); }); };
  out->onHostGone(hostGone);
  out->send({{"ev", "ready"}});
  watchHostOutput(STDOUT_FILENO, hostGone);
  try {
    // Nobody joins it: the process ends through the exit job, possibly while
    // the reader still waits for input.
    std::thread([queue, dictation] { readerLoop(STDIN_FILENO, *queue, dictation); }).detach();
  } catch (const std::system_error&) {
    // No commands can be read: as at the end of input.
    queue->post([dictation] { dictation->endOfInput(); });
  }
  if (signalsBlocked) watchTerminationSignals(*queue, [dictation] { dictation->abort(); });
  // Last: a load that hangs in the system's loader would hold up the making
  // of the threads above.
  prepareServices();
  runMainQueue();
}
