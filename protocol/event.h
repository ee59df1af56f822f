#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

// One event line for the host: member name to value. The member "ev" names
// the event; values are strings, signed 64-bit integers or booleans.
using EventValue = std::variant<std::string, std::int64_t, bool>;
using Event = std::map<std::string, EventValue, std::less<>>;
