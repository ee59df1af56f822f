#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The command words the host may send, compared exactly.
namespace CommandWord {
inline constexpr std::string_view start = "start";
inline constexpr std::string_view stop = "stop";
inline constexpr std::string_view abort = "abort";
}  // namespace CommandWord

// One accepted input line: the value of "cmd" and the whole parsed object.
struct Command {
  std::string cmd;
  nlohmann::json message;
};

// The command in one input line (without its line feed), or nothing when the
// line is not standard JSON, holds a NUL byte, is nested deeper than any
// command needs, is not an object, or has no string "cmd". The word
// itself is not checked here: unknown words are the dispatcher's to ignore.
std::optional<Command> parseCommand(std::string_view line);

// The "lang" member of a start message, or the empty tag when it is absent or
// not a string.
std::string languageTag(const nlohmann::json& message);
