#pragma once

#include <string_view>

// ASCII white space, as the C locale's isspace knows it, without a locale.
inline constexpr std::string_view asciiSpace = " \t\n\r\f\v";

inline bool isAsciiSpace(char c) {
  return asciiSpace.find(c) != std::string_view::npos;
}
