// The dictation process: started by the host for one dictation, it reads
// JSON-line commands on standard input and writes JSON-line events on
// standard output until the dictation ends, then exits with status 0.

#include <csignal>

#include "app/dispatcher.h"
#include "app/reader.h"
#include "app/signals.h"
#include "platform/platform.h"
#include "protocol/out.h"

int main() {
  // Before any thread exists, so that none of them takes these signals.
  blockTerminationSignals();
  // A host that closes our standard output must not kill us with SIGPIPE:
  // writes then fail quietly and the dictation still ends with status 0.
  std::signal(SIGPIPE, SIG_IGN);

  Platform platform = makeSystemPlatform();
  const std::shared_ptr<MainQueue> queue = platform.queue;
  const auto runMainQueue = platform.runMainQueue;
  dictation = Dictation::make(std::move(platform));
  Out::send({{"ev", "ready"}});
  reader = std::thread([queue = queue.get()] { readerLoop(*queue); });
  // Nobody joins it: the process ends through the exit job, possibly while
  // the reader still waits for input.
  reader.detach();
  watchTerminationSignals(*queue, [] { dictation->abort(); });
  runMainQueue();
}
