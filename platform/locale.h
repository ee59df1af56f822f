#pragma once

#include <optional>
#include <string>

struct Locale {
  std::string identifier;                   // such as "en-US" or "en_GB"
  std::optional<std::string> languageCode;  // such as "en"; may be absent
};

// The user's locale and the platform's reading of identifiers. An interface
// so that tests can set the current locale. Called on the main queue; never
// blocks.
class LocaleService {
 public:
  virtual ~LocaleService() = default;
  // The user's locale, such as "en_GB", without the platform's extras (a
  // codeset, a modifier, keywords); empty when there is none.
  virtual std::string currentIdentifier() = 0;
  // The locale the platform builds from `identifier`, whatever text it is:
  // the identifier as given, with the language code the platform reads in it,
  // if any.
  virtual Locale locale(const std::string& identifier) = 0;
};
