#pragma once

#include <string>
#include <string_view>

#include "platform/locale.h"

// Locales as POSIX systems name them.
class PosixLocales final : public LocaleService {
 public:
  // From LC_ALL, LC_MESSAGES or LANG, the first that is set.
  std::string currentIdentifier() override;
  Locale locale(const std::string& identifier) override;
};

// "en_US.UTF-8" and "en_US@euro" give "en_US": the codeset and the modifier
// say nothing of the language.
std::string identifierOfPosixLocale(std::string_view name);

// The two or three letters before the first "-" or "_", lowercased, when they
// are letters; otherwise no language code.
Locale localeOf(const std::string& identifier);
