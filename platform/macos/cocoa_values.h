#pragma once

// Conversions between Foundation's values and the standard library's, for
// the Objective-C++ files of the macOS backend only. Pointers are non-null
// unless marked.

#ifndef __APPLE__
#error "The macOS backend builds for macOS only."
#endif

#import <Foundation/Foundation.h>

#include <string>

#include "platform/locale.h"
#include "platform/macos/translation.h"

#pragma clang assume_nonnull begin

// Text for the system; nil when it is not UTF-8. Every byte counts, a NUL too.
inline NSString* _Nullable nsStringOf(const std::string& text) {
  return [[NSString alloc] initWithBytes:text.data()
                                  length:text.size()
                                encoding:NSUTF8StringEncoding];
}

inline std::string stdStringOf(NSString* _Nullable text) {
  return text == nil ? std::string() : textOf([text UTF8String]);
}

inline Locale localeOf(NSLocale* locale) {
  return {stdStringOf([locale localeIdentifier]),
          optionalTextOf([[locale languageCode] UTF8String])};
}

#pragma clang assume_nonnull end
