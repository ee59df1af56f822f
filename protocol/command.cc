#include "protocol/command.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "text/ascii.h"

namespace {

// Deeper than any command needs. A line nested past it is refused while it
// is read: a line of a million "[" would otherwise cost a frame per bracket.
constexpr std::size_t maxNesting = 32;

// `text` without the white space around it.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(asciiSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(asciiSpace) - first + 1);
}

std::size_t wordCount(std::string_view text) {
  std::size_t words = 0;
  bool inWord = false;
  for (const char c : text) {
    const bool space = isAsciiSpace(c);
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

  bool null() override { return scalar(nullptr, Literal::other); }
  bool boolean(bool truth) override { return scalar(nullptr, truth ? Literal::yes : Literal::no); }
  bool number_integer(number_integer_t value) override {
    integer = value;
    return scalar(nullptr, Literal::other);
  }
  bool number_unsigned(number_unsigned_t value) override {
    // Past what any member counts: as good as out of range.
    integer = value <= 1000 ? static_cast<std::int64_t>(value) : 1001;
    return scalar(nullptr, Literal::other);
  }
  bool number_float(number_float_t, const string_t&) override {
    return scalar(nullptr, Literal::other);
  }
  bool binary(binary_t&) override { return scalar(nullptr, Literal::other); }
  bool string(string_t& text) override { return scalar(&text, Literal::other); }
  bool start_object(std::size_t) override { return open(Container::object); }
  bool start_array(std::size_t) override { return open(Container::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth == 1) {
      member = name == "cmd"            ? Member::cmd
               : name == "lang"         ? Member::lang
               : name == "phrases"      ? Member::phrases
               : name == "levels"       ? Member::levels
               : name == "langs"        ? Member::langs
               : name == "device"       ? Member::device
               : name == "fallback"     ? Member::fallback
               : name == "alternatives" ? Member::alternatives
               : name == "words"        ? Member::words
               : name == "speechEvents" ? Member::speechEvents
               : name == "profile"      ? Member::profile
                                        : Member::other;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Member {
    other,
    cmd,
    lang,
    phrases,
    levels,
    langs,
    device,
    fallback,
    alternatives,
    words,
    speechEvents,
    profile
  };
  enum class Container { object, array };
  // The JSON values true and false, told apart from every other scalar.
  enum class Literal { other, yes, no };

  // A member's value, a scalar (`text` when it is a string) or a container.
  // A later member of the same name replaces what an earlier one gave,
  // whatever its type.
  void memberValue(std::string* text, Literal literal) {
    switch (member) {
      case Member::cmd:
        cmd = text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
        break;
      case Member::lang:
        // Taken from the parser, not copied: a huge tag costs its size once.
        found.lang = text != nullptr ? std::move(*text) : std::string();
        break;
      case Member::levels:
        found.levels = literal == Literal::yes;
        break;
      case Member::phrases:
        found.phrases.clear();
        break;
      case Member::langs:
        found.langs.clear();
        break;
      case Member::device:
        found.device =
            text != nullptr ? std::optional<std::string>(std::move(*text)) : std::nullopt;
        break;
      case Member::fallback:
        found.fallback = literal != Literal::no;
        break;
      case Member::alternatives:
        found.alternatives =
            integer && *integer >= 1 && *integer <= AlternativeLimits::most ? int(*integer) : 0;
        break;
      case Member::words:
        found.words = literal == Literal::yes;
        break;
      case Member::speechEvents:
        found.speechEvents = literal == Literal::yes;
        break;
      case Member::profile:
        found.profile = literal != Literal::no;
        break;
      case Member::other:
        break;
    }
    member = Member::other;
  }

  bool scalar(std::string* text, Literal literal) {
    if (depth == 1) memberValue(text, literal);
    if (depth == 2) addEntry(text);
    integer.reset();
    return true;
  }

  bool open(Container container) {
    if (depth == 0) topIsObject = container == Container::object;
    if (depth == 1) {
      const bool listMember = member == Member::phrases || member == Member::langs;
      if (listMember && container == Container::array) {
        list = member;
        (list == Member::phrases ? found.phrases : found.langs).clear();
        entries = 0;
        member = Member::other;
      } else {
        memberValue(nullptr, Literal::other);
      }
    }
    if (depth == 2) addEntry(nullptr);  // an entry that is no string
    return ++depth <= maxNesting;
  }

  bool close() {
    if (--depth == 1) list = Member::other;
    return true;
  }

  // One entry of the list being read, if any: kept when it is text that
  // passes the list's limits.
  void addEntry(const std::string* text) {
    if (list == Member::phrases) addPhrase(text);
    if (list == Member::langs && entries++ < LangLimits::entries && text != nullptr) {
      found.langs.push_back(*text);
    }
  }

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
  Member list = Member::other;  // the list member whose entries are being read
  std::size_t entries = 0;      // of that list, read so far
  std::optional<std::string> cmd;
  // The scalar being read, when it is a whole number.
  std::optional<std::int64_t> integer;
  Command found;
};

// Where a number written as 0 in the same shape stands in for another:
// digits of the integer part after the first are dropped, the first and every
// other digit become 0, signs, points and exponent marks stay. "12.5e400"
// becomes "0.0e000". The result is exactly as valid JSON as the original, and
// no parser ever fails to hold it.
class NumberZeroer {
 public:
  // The byte that stands for `byte`, the next of the number, or nothing when
  // it is dropped.
  std::optional<char> pass(char byte) {
    if (byte >= '0' && byte <= '9') {
      switch (part) {
        case Part::sign:
          part = byte == '0' ? Part::leadingZero : Part::integer;
          return '0';
        case Part::leadingZero:
          return byte;  // "01" is no JSON number, and "01" stays
        case Part::integer:
          return std::nullopt;
        case Part::fraction:
        case Part::exponent:
          return '0';
      }
    }
    if (byte == '.') part = Part::fraction;
    if (byte == 'e' || byte == 'E') part = Part::exponent;
    return byte;
  }

  std::string zeroed(std::string_view number) {
    std::string out;
    for (const char byte : number) {
      if (const auto kept = pass(byte)) out += *kept;
    }
    return out;
  }

 private:
  enum class Part { sign, integer, leadingZero, fraction, exponent };
  Part part = Part::sign;
};

// The bytes of a line as the parser reads them: unchanged, except that a
// number outside a string that no double holds (1e400), or one written in
// more than `longestNumber` bytes, reaches the parser as 0 in its own shape.
// No member a command reads is a number, so the command is the same, and the
// parse never stops at a number too large. A number is looked at as a whole
// only up to `longestNumber` bytes, so a line of digits is not held either.
class ParserInput {
 public:
  static constexpr std::size_t longestNumber = 64;

  explicit ParserInput(LineBytes& line) : line(line) {}

  // The next piece for the parser, empty at the end of the line. Valid until
  // the next call.
  std::string_view next() {
    if (zeroing) {
      const auto zeroed = zeroRestOfNumber();
      if (!zeroed.empty()) return zeroed;
    }
    if (raw.empty()) raw = line.nextPiece();
    if (raw.empty()) return {};
    // Up to the next number outside a string, as it stands.
    std::size_t at = 0;
    for (; at < raw.size(); ++at) {
      const char byte = raw[at];
      if (byte == '\0') sawNul = true;
      if (inString) {
        if (escaped) {
          escaped = false;
        } else if (byte == '\\') {
          escaped = true;
        } else if (byte == '"') {
          inString = false;
        }
      } else if (byte == '"') {
        inString = true;
      } else if (byte == '-' || isDigit(byte)) {
        break;
      }
    }
    if (at == 0) return readNumber();
    const auto piece = raw.substr(0, at);
    raw.remove_prefix(at);
    return piece;
  }

  // The line held a NUL byte, which no command may.
  bool sawNul = false;

 private:
  static bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }
  static bool isNumberByte(char byte) {
    return isDigit(byte) || byte == '-' || byte == '+' || byte == '.' || byte == 'e' || byte == 'E';
  }

  // The next byte of the number being read, taken from the line, or nothing
  // where the number ends (the byte after it stays to be read).
  std::optional<char> takeNumberByte() {
    if (raw.empty()) raw = line.nextPiece();
    if (raw.empty() || !isNumberByte(raw.front())) return std::nullopt;
    const char byte = raw.front();
    raw.remove_prefix(1);
    return byte;
  }

  // Reads the number that starts the line's rest, up to `longestNumber`
  // bytes, and gives what the parser is to read of it.
  std::string_view readNumber() {
    // Most numbers lie whole in the piece at hand and, without an exponent,
    // always fit: they pass as they stand, uncopied.
    std::size_t end = 0;
    while (end < raw.size() && end <= longestNumber && isNumberByte(raw[end])) ++end;
    if (end < raw.size() && end <= longestNumber &&
        raw.substr(0, end).find_first_of("eE") == std::string_view::npos) {
      const auto number = raw.substr(0, end);
      raw.remove_prefix(end);
      return number;
    }
    queued.clear();
    zeroer = NumberZeroer();
    while (queued.size() <= longestNumber) {
      const auto byte = takeNumberByte();
      if (!byte) break;
      queued += *byte;
    }
    if (queued.size() > longestNumber) {
      // The rest of it passes through the zeroer as it is read.
      queued = zeroer.zeroed(queued);
      zeroing = true;
      return queued;
    }
    // Without an exponent, a number this short always fits: most never need
    // reading. Otherwise the C library's reader, as the parser's own: the C++
    // one for doubles is missing from some standard libraries the program is
    // built with. The program never changes the C locale, whose decimal point
    // is JSON's.
    if (queued.find_first_of("eE") == std::string::npos) return queued;
    errno = 0;
    std::strtod(queued.c_str(), nullptr);
    if (errno == ERANGE) queued = zeroer.zeroed(queued);
    return queued;
  }

  // What the zeroer keeps of the next stretch of a long number; empty once
  // the number has ended.
  std::string_view zeroRestOfNumber() {
    constexpr std::size_t stretch = 4096;
    queued.clear();
    while (queued.size() < stretch) {
      const auto byte = takeNumberByte();
      if (!byte) {
        zeroing = false;
        break;
      }
      if (const auto kept = zeroer.pass(*byte)) queued += *kept;
    }
    return queued;
  }

  LineBytes& line;
  std::string_view raw;  // what is left of the line's current piece
  bool inString = false;
  bool escaped = false;
  std::string queued;    // what the parser reads next of a number
  bool zeroing = false;  // the rest of a long number passes through the zeroer
  NumberZeroer zeroer;
};

// The parser's view of a `ParserInput`: an input iterator over its bytes,
// equal to the default one at the end of the line.
class InputIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  InputIterator() = default;
  explicit InputIterator(ParserInput& input) : input(&input) { nextPiece(); }

  reference operator*() const { return piece.front(); }
  InputIterator& operator++() {
    piece.remove_prefix(1);
    if (piece.empty()) nextPiece();
    return *this;
  }
  bool operator==(const InputIterator& other) const { return input == other.input; }

 private:
  void nextPiece() {
    piece = input->next();
    if (piece.empty()) input = nullptr;
  }

  ParserInput* input = nullptr;
  std::string_view piece;
};

// The bytes of a line held whole.
class BytesOfText final : public LineBytes {
 public:
  explicit BytesOfText(std::string_view text) : text(text) {}
  std::string_view nextPiece() override { return std::exchange(text, {}); }

 private:
  std::string_view text;
};

}  // namespace

std::optional<Command> parseCommand(LineBytes& line) {
  ParserInput input(line);
  CommandReader reader;
  const bool parsed = nlohmann::json::sax_parse(InputIterator(input), InputIterator(), &reader);
  if (!parsed || input.sawNul) return std::nullopt;
  return reader.command();
}

std::optional<Command> parseCommand(std::string_view line) {
  BytesOfText bytes(line);
  return parseCommand(bytes);
}
