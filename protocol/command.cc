#include "protocol/command.h"

#include <nlohmann/json.hpp>

namespace {

// Deeper than any command needs. A line nested past it is refused while it
// is read: a line of a million "[" would otherwise cost a frame per bracket.
constexpr std::size_t maxNesting = 32;

// `text` without the white space around it.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::size_t wordCount(std::string_view text) {
  std::size_t words = 0;
  bool inWord = false;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

// Reads a line as the parser walks it and keeps only the members a command
// needs, so nothing of the rest is ever built. Gives up at the first sign
// that the line is not standard JSON or is nested too deep.
class CommandReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The command read, once the parse has succeeded.
  std::optional<Command> command() {
    if (!topIsObject || !cmd) return std::nullopt;
    found.cmd = std::move(*cmd);
    return std::move(found);
  }

  bool null() override { return scalar(nullptr, false); }
  bool boolean(bool truth) override { return scalar(nullptr, truth); }
  bool number_integer(number_integer_t) override { return scalar(nullptr, false); }
  bool number_unsigned(number_unsigned_t) override { return scalar(nullptr, false); }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr, false); }
  bool binary(binary_t&) override { return scalar(nullptr, false); }
  bool string(string_t& text) override { return scalar(&text, false); }
  bool start_object(std::size_t) override { return open(Container::object); }
  bool start_array(std::size_t) override { return open(Container::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth == 1) {
      member = name == "cmd"       ? Member::cmd
               : name == "lang"    ? Member::lang
               : name == "phrases" ? Member::phrases
               : name == "levels"  ? Member::levels
                                   : Member::other;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    overflowed = error.id == numberOverflow;
    return false;
  }

  // The parse stopped at a number too large for a double.
  bool overflowed = false;

 private:
  static constexpr int numberOverflow = 406;  // the parser's own code
  enum class Member { other, cmd, lang, phrases, levels };
  enum class Container { object, array };

  // A member's value, a scalar (`text` when it is a string, `truth` when it
  // is true) or a container. A later member of the same name replaces what
  // an earlier one gave, whatever its type.
  void memberValue(std::string* text, bool truth) {
    switch (member) {
      case Member::cmd:
        cmd = text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
        break;
      case Member::lang:
        // Taken from the parser, not copied: a huge tag costs its size once.
        found.lang = text != nullptr ? std::move(*text) : std::string();
        break;
      case Member::levels:
        found.levels = truth;
        break;
      case Member::phrases:
        found.phrases.clear();
        break;
      case Member::other:
        break;
    }
    member = Member::other;
  }

  bool scalar(std::string* text, bool truth) {
    if (depth == 1) memberValue(text, truth);
    if (depth == 2 && inPhrases) addPhrase(text);
    return true;
  }

  bool open(Container container) {
    if (depth == 0) topIsObject = container == Container::object;
    if (depth == 1) {
      if (member == Member::phrases && container == Container::array) {
        found.phrases.clear();
        entries = 0;
        inPhrases = true;
        member = Member::other;
      } else {
        memberValue(nullptr, false);
      }
    }
    if (depth == 2 && inPhrases) addPhrase(nullptr);  // an entry that is no string
    return ++depth <= maxNesting;
  }

  bool close() {
    if (--depth == 1) inPhrases = false;
    return true;
  }

  // One entry of the phrases, kept when it is text that passes the limits.
  void addPhrase(const std::string* text) {
    if (entries++ >= PhraseLimits::entries || text == nullptr) return;
    const std::string_view phrase = trimmed(*text);
    if (!phrase.empty() && phrase.size() <= PhraseLimits::bytes &&
        wordCount(phrase) <= PhraseLimits::words) {
      found.phrases.emplace_back(phrase);
    }
  }

  std::size_t depth = 0;
  bool topIsObject = false;
  Member member = Member::other;
  bool inPhrases = false;
  std::size_t entries = 0;  // of the phrases read so far
  std::optional<std::string> cmd;
  Command found;
};

// `line` with every number outside its strings written as 0. No member a
// command reads is a number, so the command is the same, and no number is
// then too large for the parser to hold.
std::string withNumbersZeroed(std::string_view line) {
  std::string zeroed;
  zeroed.reserve(line.size());
  bool inString = false;
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (inString) {
      zeroed += c;
      if (c == '\\' && at + 1 < line.size()) {
        zeroed += line[++at];
      } else if (c == '"') {
        inString = false;
      }
    } else if ((c >= '0' && c <= '9') ||
               (c == '-' && at + 1 < line.size() && line[at + 1] >= '0' && line[at + 1] <= '9')) {
      const auto end = line.find_first_not_of("+-.0123456789eE", at);
      at = (end == std::string_view::npos ? line.size() : end) - 1;
      zeroed += '0';
    } else {
      zeroed += c;
      inString = c == '"';
    }
  }
  return zeroed;
}

std::optional<Command> parse(std::string_view line, bool& overflowed) {
  CommandReader reader;
  const bool parsed = nlohmann::json::sax_parse(line, &reader);
  overflowed = reader.overflowed;
  if (!parsed) return std::nullopt;
  return reader.command();
}

}  // namespace

std::optional<Command> parseCommand(std::string_view line) {
  // The parser stops at a NUL byte and would take what came before it for
  // the whole line.
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  bool overflowed = false;
  auto command = parse(line, overflowed);
  // Rare, so the copy is made only then.
  if (overflowed) command = parse(withNumbersZeroed(line), overflowed);
  return command;
}
