// Check-only declarations: <xlocale.h>, the locale objects and the functions
// of an explicit locale (the _l suffix) that libc++'s locales call on macOS.
#pragma once

#include <stddef.h>

#include "check_libc.h"
#include "locale.h"

CHECK_LIBC_BEGIN

typedef struct check_locale* locale_t;

#define LC_COLLATE_MASK (1 << 0)
#define LC_CTYPE_MASK (1 << 1)
#define LC_MESSAGES_MASK (1 << 2)
#define LC_MONETARY_MASK (1 << 3)
#define LC_NUMERIC_MASK (1 << 4)
#define LC_TIME_MASK (1 << 5)
#define LC_ALL_MASK                                                                          \
  (LC_COLLATE_MASK | LC_CTYPE_MASK | LC_MESSAGES_MASK | LC_MONETARY_MASK | LC_NUMERIC_MASK | \
   LC_TIME_MASK)
#define LC_GLOBAL_LOCALE ((locale_t)-1)

locale_t newlocale(int mask, const char* locale, locale_t base);
locale_t duplocale(locale_t locale);
int freelocale(locale_t locale);
locale_t uselocale(locale_t locale);
struct lconv* localeconv_l(locale_t locale);

// What libc++'s facets call with the locale they stand for.
int isdigit_l(int c, locale_t locale);
int isxdigit_l(int c, locale_t locale);
long long strtoll_l(const char* s, char** end, int base, locale_t locale);
unsigned long long strtoull_l(const char* s, char** end, int base, locale_t locale);
float strtof_l(const char* s, char** end, locale_t locale);
double strtod_l(const char* s, char** end, locale_t locale);
long double strtold_l(const char* s, char** end, locale_t locale);
int snprintf_l(char* s, size_t n, locale_t locale, const char* format, ...);
int asprintf_l(char** s, locale_t locale, const char* format, ...);
int sscanf_l(const char* s, locale_t locale, const char* format, ...);

CHECK_LIBC_END
