#include "platform/linux/locale_linux.h"

#include <cstdlib>

namespace {
bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

std::string identifierOfPosixLocale(std::string_view name) {
  return std::string(name.substr(0, name.find_first_of(".@")));
}

Locale localeOf(const std::string& identifier) {
  const std::string_view language =
      std::string_view(identifier).substr(0, identifier.find_first_of("-_"));
  if (language.size() < 2 || language.size() > 3) return {identifier, std::nullopt};
  std::string code;
  for (const char c : language) {
    if (!isAsciiLetter(c)) return {identifier, std::nullopt};
    code.push_back(static_cast<char>(c | 0x20));  // ASCII lower case
  }
  return {identifier, code};
}

std::string PosixLocales::currentIdentifier() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe): read-only use
    if (value != nullptr && *value != '\0') return identifierOfPosixLocale(value);
  }
  return "";
}

Locale PosixLocales::locale(const std::string& identifier) {
  return localeOf(identifier);
}
