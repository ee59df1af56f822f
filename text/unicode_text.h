#pragma once

#include <string>
#include <string_view>

// Text comparisons the way a reader sees text: canonically equivalent strings
// (a precomposed "é" and "e" with a combining accent) are the same text.
namespace UnicodeText {

// Whether `a` and `b` are canonically equivalent. Text that is not valid
// UTF-8 is compared byte for byte.
bool equivalent(std::string_view a, std::string_view b);

// `text` with every character mapped to lower case by the Unicode tables,
// independent of the user's locale. Invalid UTF-8 is returned unchanged.
std::string lowercase(std::string_view text);

}  // namespace UnicodeText
