#pragma once

#include <optional>
#include <string>

struct Locale {
  std::string identifier;                   // such as "en-US" or "en_GB"
  std::optional<std::string> languageCode;  // such as "en"; may be absent
};

// The user's locale and the platform's reading of identifiers. An interface
// so that tests can set the current locale.
class LocaleService {
 public:
  virtual ~LocaleService() = default;
  virtual std::string currentIdentifier() = 0;
  // The locale the platform builds from `identifier`.
  virtual Locale locale(const std::string& identifier) = 0;
};
