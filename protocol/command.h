#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The command words the host may send, compared exactly.
namespace CommandWord {
inline constexpr std::string_view start = "start";
inline constexpr std::string_view stop = "stop";
inline constexpr std::string_view abort = "abort";
inline constexpr std::string_view available = "available";
inline constexpr std::string_view devices = "devices";
}  // namespace CommandWord

// What a host may ask of the phrases it names in a "start": past these, an
// entry, or the rest of the list, is dropped.
namespace PhraseLimits {
inline constexpr std::size_t entries = 100;
inline constexpr std::size_t words = 10;
inline constexpr std::size_t bytes = 100;
}  // namespace PhraseLimits

// How many alternatives a "start" may ask for.
namespace AlternativeLimits {
inline constexpr std::int64_t most = 5;
}  // namespace AlternativeLimits

// How many language tags an "available" asks about at most.
namespace LangLimits {
inline constexpr std::size_t entries = 100;
}  // namespace LangLimits

// One accepted input line: the value of "cmd" and the members a command
// reads. Nothing else of the line is kept.
struct Command {
  std::string cmd;
  // "lang", or the empty tag when it is absent or not a string.
  std::string lang;
  // "phrases": the entries that are strings, non-empty once trimmed of white
  // space, of at most `PhraseLimits::words` words and `PhraseLimits::bytes`
  // bytes, among the first `PhraseLimits::entries`; trimmed. Empty when the
  // member is absent or not an array.
  std::vector<std::string> phrases;
  // "levels": true only when the member is the JSON value true.
  bool levels = false;
  // "langs": the entries that are strings, among the first
  // `LangLimits::entries`. Empty when the member is absent or not an array.
  std::vector<std::string> langs;
  // "device", when it is a string.
  std::optional<std::string> device;
  // "fallback": false only when the member is the JSON value false.
  bool fallback = true;
  // "alternatives", when it is a whole number from 1 to
  // `AlternativeLimits::most`; 0 otherwise.
  int alternatives = 0;
  // "words" and "speechEvents": true only when the member is the JSON value
  // true.
  bool words = false;
  bool speechEvents = false;
  // "profile": false only when the member is the JSON value false.
  bool profile = true;
};

// The bytes of one input line, handed over a piece at a time as the parser
// asks for them, so that no line need be held whole.
class LineBytes {
 public:
  virtual ~LineBytes() = default;
  // The next piece of the line, without its line feed: empty once the line
  // is over (at its line feed, or at the end of input), and from then on.
  // Valid until the next call.
  virtual std::string_view nextPiece() = 0;
};

// The command in one input line (without its line feed), or nothing when the
// line is not standard JSON, holds a NUL byte, is nested deeper than any
// command needs, is not an object, or has no string "cmd". The word itself
// is not checked here: unknown words are the dispatcher's to ignore. When a
// member appears twice, the last one counts. The one number a command reads
// is a small whole one, so a number the parser could not hold (1e400) does
// not spoil the line: it reads as 0.
//
// The line is read once, piece by piece, and only the members above are kept,
// so no copy of the line is ever made: what it costs is the string being
// read, once as the text of the line and once decoded, whatever its shape.
// Stops reading at the first byte that shows the line is no command, and
// leaves the rest of the line unread.
std::optional<Command> parseCommand(LineBytes& line);
std::optional<Command> parseCommand(std::string_view line);
