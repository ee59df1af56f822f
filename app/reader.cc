#include "app/reader.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <utility>

#include "app/dispatcher.h"
#include "platform/mutex.h"

namespace {

// The bytes of `fd`, line after line, through a buffer.
class FdLines final : public LineBytes {
 public:
  explicit FdLines(int fd) : fd(fd) {}

  std::string_view nextPiece() override {
    if (lineOver) return {};
    if (!fill()) {
      lineOver = true;
      return {};
    }
    const std::string_view rest(buffer.data() + at, filled - at);
    const auto feed = rest.find('\n');
    lineOver = feed != std::string_view::npos;
    const auto piece = rest.substr(0, feed);
    at += lineOver ? feed + 1 : rest.size();
    return piece;
  }

  // Moves past what is left of the current line, to the start of the next;
  // false once input has ended.
  bool nextLine() {
    while (!lineOver) nextPiece();
    lineOver = false;
    return fill();
  }

 private:
  // Whether a byte is there to read, reading more when none is left.
  bool fill() {
    while (at == filled) {
      const ssize_t count = ::read(fd, buffer.data(), buffer.size());
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return false;
      at = 0;
      filled = static_cast<std::size_t>(count);
    }
    return true;
  }

  int fd;
  std::array<char, std::size_t{64} * 1024> buffer{};
  std::size_t at = 0;
  std::size_t filled = 0;
  // The current line has been read to its line feed. At the start of input
  // there is no previous line to finish, so it counts as over.
  bool lineOver = true;
};

// What a command keeps while it waits for the main queue, in bytes.
std::size_t keptBytes(const Command& command) {
  std::size_t bytes = sizeof(Command) + command.cmd.size() + command.lang.size();
  for (const auto& phrase : command.phrases) bytes += sizeof(std::string) + phrase.size();
  for (const auto& tag : command.langs) bytes += sizeof(std::string) + tag.size();
  if (command.device) bytes += command.device->size();
  return bytes;
}

}  // namespace

void readCommands(int fd, const std::function<void(Command&& command)>& onCommand) {
  FdLines lines(fd);
  while (lines.nextLine()) {
    if (auto command = parseCommand(lines)) onCommand(std::move(*command));
  }
}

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
  readCommands(fd, [&](Command&& command) {
    const std::size_t bytes = keptBytes(command);
    backlog->waitForRoom(bytes);
    queue.post([dictation, backlog, bytes, command = std::move(command)] {
      backlog->release(bytes);
      dispatchCommand(*dictation, command);
    });
  });
  queue.post([dictation] { dictation->endOfInput(); });
}
