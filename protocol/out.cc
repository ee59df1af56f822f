#include "protocol/out.h"

#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string_view>
#include <type_traits>

namespace {

nlohmann::json toJson(const EventValue& value);

nlohmann::json toJson(const Event& event) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : event) object[name] = toJson(value);
  return object;
}

nlohmann::json toJson(const EventValue& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using Type = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<Type, EventList>) {
          nlohmann::json list = nlohmann::json::array();
          for (const auto& item : v) list.push_back(toJson(item));
          return list;
        } else {
          return v;
        }
      },
      value.variant());
}

// Writes all of `line` to `fd`, carrying on after partial writes and
// interrupts. Any other failure gives up; says whether it was that the pipe
// has no reader any more.
bool writeAll(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = ::write(fd, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno != EPIPE;
    }
    line.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

Out::Out(int fd) : fd(fd) {}

std::optional<std::string> Out::format(const Event& event) {
  try {
    std::string line = toJson(event).dump();
    line.push_back('\n');
    return line;
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;  // text that is not valid UTF-8
  }
}

void Out::onHostGone(std::function<void()> handler) {
  const MutexLock guard(lock);
  hostGone = std::move(handler);
}

void Out::send(const Event& event) {
  const MutexLock guard(lock);
  if (gone) return;
  const auto line = format(event);
  if (!line || writeAll(fd, *line)) return;
  gone = true;
  if (hostGone) hostGone();
}
