// Any text as a transcript: the event is one line of valid JSON that reads
// back to the same text, or nothing at all when the text is not UTF-8.

#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "protocol/out.h"

namespace {
// Checked with another library than the writer's own.
bool isUtf8(const std::string& text) {
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto remaining = static_cast<utf8proc_ssize_t>(text.size());
  while (remaining > 0) {
    utf8proc_int32_t codepoint = 0;
    const auto used = utf8proc_iterate(bytes, remaining, &codepoint);
    if (used <= 0) return false;
    bytes += used;
    remaining -= used;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto line = Out::format(
      {{"ev", "result"}, {"index", std::int64_t{3}}, {"transcript", text}, {"isFinal", false}});
  if (!line) {
    if (isUtf8(text)) std::abort();  // refused text that was fine
    return 0;
  }
  if (!isUtf8(text)) std::abort();                         // wrote text that was not UTF-8
  if (line->find('\n') != line->size() - 1) std::abort();  // not exactly one line
  const auto event = nlohmann::json::parse(*line, nullptr, false);
  if (event.is_discarded() || event.at("transcript") != text) std::abort();
  return 0;
}
