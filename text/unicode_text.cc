#include "text/unicode_text.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>

namespace UnicodeText {
namespace {

struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }  // NOLINT: utf8proc allocates
};

std::optional<std::string> composed(std::string_view text) {
  utf8proc_uint8_t* out = nullptr;
  const auto length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &out,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (length < 0) return std::nullopt;
  const std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(out);
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
}

bool isAscii(std::string_view text) {
  // Not std::ranges::all_of, which libc++ 14 lacks.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

bool equivalent(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // ASCII text has a single canonical form, so differing bytes mean differing
  // text; recognisers mostly write ASCII, and this keeps them off the tables.
  if (isAscii(a) && isAscii(b)) return false;
  const auto composedA = composed(a);
  const auto composedB = composed(b);
  if (!composedA || !composedB) return false;
  return *composedA == *composedB;
}

std::string lowercase(std::string_view text) {
  std::string lowered;
  lowered.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto remaining = static_cast<utf8proc_ssize_t>(text.size());
  while (remaining > 0) {
    utf8proc_int32_t codepoint = 0;
    const auto used = utf8proc_iterate(bytes, remaining, &codepoint);
    if (used <= 0) return std::string(text);
    std::array<utf8proc_uint8_t, 4> encoded{};
    const auto written = utf8proc_encode_char(utf8proc_tolower(codepoint), encoded.data());
    lowered.append(reinterpret_cast<const char*>(encoded.data()), static_cast<size_t>(written));
    bytes += used;
    remaining -= used;
  }
  return lowered;
}

}  // namespace UnicodeText
