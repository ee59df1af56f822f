#include "protocol/out.h"

#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

namespace Out {
namespace {

// Writes all of `line` to standard output, carrying on after partial writes
// and interrupts. Any other failure (the host closed the pipe) gives up.
void writeAll(std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

std::mutex& lock() {
  // Leaked on purpose: the process exits without running destructors, and a
  // late writer must never find the lock gone.
  static auto* const theLock = new std::mutex;
  return *theLock;
}

std::optional<std::string> format(const Event& event) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : event) {
    std::visit([&, &name = name](const auto& v) { object[name] = v; }, value);
  }
  try {
    std::string line = object.dump();
    line.push_back('\n');
    return line;
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;  // text that is not valid UTF-8
  }
}

void send(const Event& event) {
  const std::scoped_lock guard(lock());
  if (auto line = format(event)) writeAll(*line);
}

void error(std::string_view code, std::string_view message) {
  send({{"ev", "error"}, {"error", std::string(code)}, {"message", std::string(message)}});
}

}  // namespace Out
