#include "app/reader.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "app/dispatcher.h"
#include "platform/mutex.h"
#include "protocol/command.h"

void readLines(int fd, const std::function<void(std::string_view line)>& onLine) {
  std::array<char, std::size_t{64} * 1024> chunk{};
  std::string pending;  // the start of a line whose end has not arrived yet
  for (;;) {
    const ssize_t count = ::read(fd, chunk.data(), chunk.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    std::string_view data(chunk.data(), static_cast<size_t>(count));
    for (auto end = data.find('\n'); end != std::string_view::npos; end = data.find('\n')) {
      if (pending.empty()) {
        onLine(data.substr(0, end));
      } else {
        pending.append(data.substr(0, end));
        onLine(pending);
        pending.clear();
      }
      data.remove_prefix(end + 1);
    }
    pending.append(data);
  }
  if (!pending.empty()) onLine(pending);
}

namespace {

// What a command keeps while it waits for the main queue, in bytes.
std::size_t keptBytes(const Command& command) {
  std::size_t bytes = sizeof command + command.cmd.size() + command.lang.size();
  for (const auto& phrase : command.phrases) bytes += sizeof phrase + phrase.size();
  return bytes;
}

}  // namespace

void CommandBacklog::waitForRoom(std::size_t bytes) {
  const MutexLock guard(mutex);
  while (held > 0 && held + bytes > limit) mutex.wait(room);
  held += bytes;
}

void CommandBacklog::release(std::size_t bytes) {
  {
    const MutexLock guard(mutex);
    held -= bytes;
  }
  room.notify_one();
}

void readerLoop(int fd, MainQueue& queue, const std::shared_ptr<Dictation>& dictation) {
  const auto backlog = std::make_shared<CommandBacklog>();
  readLines(fd, [&](std::string_view line) {
    auto command = parseCommand(line);
    if (!command) return;
    const std::size_t bytes = keptBytes(*command);
    backlog->waitForRoom(bytes);
    queue.post([dictation, backlog, bytes, command = std::move(*command)] {
      backlog->release(bytes);
      dispatchCommand(*dictation, command);
    });
  });
  queue.post([dictation] { dictation->endOfInput(); });
}
