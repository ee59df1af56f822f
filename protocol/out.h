#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/event.h"

// The event writer. Every line on standard output passes through here, so
// that each event leaves as one compact JSON line, written whole, in the order
// it was sent, whichever thread sends it.
namespace Out {

// The process-wide lock held from serialisation through the write. Made on
// first use, never destroyed. Not re-entrant: nothing called under it writes.
std::mutex& lock();

// Writes `event` as one line on standard output. An event that cannot be
// serialised (text that is not valid UTF-8) writes nothing. A failed write is
// neither reported nor retried.
void send(const Event& event);

// Writes {"ev":"error","error":code,"message":message}.
void error(std::string_view code, std::string_view message);

// The line `send` would write, line feed included, or nothing when the event
// cannot be serialised. Exposed for the tests and the benchmarks.
std::optional<std::string> format(const Event& event);

}  // namespace Out
