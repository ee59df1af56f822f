// The dictation process: started by the host for one dictation, it reads
// JSON-line commands on standard input and writes JSON-line events on
// standard output until the dictation ends, then exits with status 0.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/reader.h"
#include "platform/detached_thread.h"
#include "platform/host_output.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "protocol/out.h"

int main(int argc, char** argv) {
  // The one argument the program knows; any other is ignored.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("dictation %s\n", DICTATION_VERSION);
    return 0;
  }
  // Blocked already as the program loaded (see process.h); asked again for
  // the answer, before any thread exists, so that none of them takes them.
  const bool signalsBlocked = blockTerminationSignals();
  silenceStandardError();
  ignoreBrokenPipe();

  const auto out = std::make_shared<Out>(STDOUT_FILENO);
  Platform platform = makeSystemPlatform();
  const std::shared_ptr<MainQueue> queue = platform.queue;
  const auto runMainQueue = platform.runMainQueue;
  const auto prepareServices = platform.prepare;
  // The one dictation of the process; the jobs that reach it hold it, and
  // this frame never ends.
  const auto dictation = Dictation::make(std::move(platform), out);
  // The host closed our output: no one hears the dictation any more.
  const auto hostGone = [queue, dictation] { queue->post([dictation] { dictation->abort(); }); };
  out->onHostGone(hostGone);
  out->send({{"ev", "ready"}});
  watchHostOutput(STDOUT_FILENO, hostGone);
  // The process may end while the reader still waits for input. Without a
  // thread no commands can be read: as at the end of input.
  if (!runDetached([queue, dictation] { readerLoop(STDIN_FILENO, *queue, dictation); })) {
    queue->post([dictation] { dictation->endOfInput(); });
  }
  if (signalsBlocked) watchTerminationSignals(*queue, [dictation] { dictation->abort(); });
  // Last: a load that hangs in the system's loader would hold up the making
  // of the threads above.
  prepareServices();
  runMainQueue();
}
