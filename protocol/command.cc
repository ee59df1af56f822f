#include "protocol/command.h"

std::optional<Command> parseCommand(std::string_view line) {
  // No exceptions: most junk lines fail here, and failing must stay cheap.
  auto message = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return std::nullopt;  // also a failed parse
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::nullopt;
  std::string word = cmd->get<std::string>();
  return Command{std::move(word), std::move(message)};
}

std::string languageTag(const nlohmann::json& message) {
  const auto lang = message.find("lang");
  if (lang == message.end() || !lang->is_string()) return {};
  return lang->get<std::string>();
}
