// Any bytes as standard input: split into lines, each parsed as a command and
// dispatched by word, must never crash, and a line is a command only when it
// is a JSON object with a string "cmd".

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const auto end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    if (auto command = parseCommand(line)) {
      if (!command->message.is_object() || !command->message.at("cmd").is_string() ||
          command->message.at("cmd").get<std::string>() != command->cmd) {
        std::abort();
      }
      if (command->cmd == CommandWord::start) (void)languageTag(command->message);
    }
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return 0;
}
