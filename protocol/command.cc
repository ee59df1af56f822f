#include "protocol/command.h"

#include <cstddef>

namespace {

// Deeper than any command needs. A line nested past it is refused while it
// is read, before any of it is built: a line of a million "[" would otherwise
// cost a tree node per bracket.
constexpr std::size_t maxNesting = 32;

// Reads a line through without building anything, and gives up at the first
// sign that it is not standard JSON or is nested too deep.
class NestingCheck final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth <= maxNesting; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override { return ++depth <= maxNesting; }
  bool end_array() override { return --depth, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::size_t depth = 0;
};

}  // namespace

std::optional<Command> parseCommand(std::string_view line) {
  // The parser stops at a NUL byte and would take what came before it for
  // the whole line.
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  NestingCheck check;
  if (!nlohmann::json::sax_parse(line, &check)) return std::nullopt;
  // No exceptions: failing must stay cheap.
  auto message = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return std::nullopt;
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
