// Any bytes as standard input, split into lines and parsed as commands, must
// never crash, and the reader must agree with a full parse of each line: a
// line is a command only when it is a JSON object, nested no deeper than a
// command needs, with a string "cmd", and the members it keeps are those of
// the object. A number too large for a double stands for 0.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "protocol/command.h"

namespace {

std::size_t nesting(const nlohmann::json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, nesting(item));
  return deepest + 1;
}

void checkAgainstFullParse(std::string_view line) {
  const auto command = parseCommand(line);
  nlohmann::json whole;
  try {
    whole = nlohmann::json::parse(line);
  } catch (const nlohmann::json::out_of_range&) {
    return;  // a number no double holds, which the reader reads as 0
  } catch (const nlohmann::json::exception&) {
    whole = nlohmann::json(nlohmann::json::value_t::discarded);
  }
  const bool isCommand = line.find('\0') == std::string_view::npos && whole.is_object() &&
                         whole.contains("cmd") && whole["cmd"].is_string() && nesting(whole) <= 32;
  if (command.has_value() != isCommand) std::abort();
  if (!command) return;
  if (command->cmd != whole["cmd"].get<std::string>()) std::abort();
  const auto lang = whole.find("lang");
  if (command->lang != (lang != whole.end() && lang->is_string() ? lang->get<std::string>() : "")) {
    std::abort();
  }
  if (command->levels != (whole.value("levels", nlohmann::json()) == true)) std::abort();
  const auto phrases = whole.find("phrases");
  if (phrases == whole.end() || !phrases->is_array()) {
    if (!command->phrases.empty()) std::abort();
  }
  if (command->phrases.size() > PhraseLimits::entries) std::abort();
  for (const auto& phrase : command->phrases) {
    if (phrase.empty() || phrase.size() > PhraseLimits::bytes) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const auto end = input.find('\n');
    checkAgainstFullParse(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return 0;
}
