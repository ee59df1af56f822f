// Check-only: the attribute that says since which version of macOS a
// declaration of the stand-ins exists, as Apple's documentation gives it.
// Every declaration of the stand-in frameworks carries one (scripts/
// check-macos fails on any that does not): with it, a call to an API newer
// than the program's deployment target fails the check unless an
// `@available` test guards it.
#pragma once

#define MACOS_SINCE(version) __attribute__((availability(macos, introduced = version)))
