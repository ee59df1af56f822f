// Check-only declarations: the Objective-C runtime's basic types, as the
// runtime's documentation gives them.
#pragma once

#include <check_availability.h>

// BOOL is the C++ bool on Apple silicon and a signed char on Intel Macs. Code
// that assumes either one compiles for one architecture only, which is why
// the check compiles for both.
#if defined(__arm64__)
typedef bool BOOL MACOS_SINCE(10.0);
#elif defined(__x86_64__)
typedef signed char BOOL MACOS_SINCE(10.0);
#else
#error "The check knows BOOL for arm64 and x86_64 only."
#endif

// The compiler's own literals, which take the type of BOOL above.
#define YES __objc_yes
#define NO __objc_no
#define nil nullptr
