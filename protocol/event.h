#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One event line for the host: member name to value. The member "ev" names
// the event; values are strings, signed 64-bit integers, booleans, (for
// measurements) double-precision numbers, lists of objects, or tables of
// strings.
struct EventValue;
using Event = std::map<std::string, EventValue, std::less<>>;
using EventList = std::vector<Event>;
using EventTable = std::map<std::string, std::string, std::less<>>;
using EventVariant = std::variant<std::string, std::int64_t, bool, double, EventList, EventTable>;
struct EventValue : EventVariant {
  using EventVariant::EventVariant;
  const EventVariant& variant() const { return *this; }
};

// Why a dictation failed, as the "error" member of an "error" event names it.
enum class ErrorCode { languageNotSupported, notAllowed, network, audioCapture };

// The names of the codes, in the order of `ErrorCode`. The event schema
// (docs/schema/event.schema.json) and the Node client list the same names,
// and a test holds the schema to this table.
inline constexpr std::array<std::string_view, 4> errorCodeNames = {
    "language-not-supported",
    "not-allowed",
    "network",
    "audio-capture",
};

inline std::string_view nameOf(ErrorCode code) {
  return errorCodeNames.at(static_cast<std::size_t>(code));
}

// Where the dictation's events go: the host's standard output in the program
// (`Out`), a list of values in the tests. It exists as an interface so that
// tests read events as values.
//
// Threads: `send` is called on the main queue, or before it runs; an
// implementation keeps each event whole and in order whichever thread sends.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void send(const Event& event) = 0;

  // Sends {"ev":"error","error":<the code's name>,"message":message}.
  void error(ErrorCode code, std::string_view message) {
    send(
        {{"ev", "error"}, {"error", std::string(nameOf(code))}, {"message", std::string(message)}});
  }
};
