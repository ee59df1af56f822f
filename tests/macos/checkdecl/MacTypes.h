// Check-only declarations: the fixed-size integers and the result type of
// Apple's C interfaces (Core Audio's, the audio units'), as the documentation
// of MacTypes gives them. The documentation gives them no version: they are
// as old as macOS.
#pragma once

#include <check_availability.h>

typedef unsigned int UInt32 MACOS_SINCE(10.0);
typedef signed int SInt32 MACOS_SINCE(10.0);

// A function's result: noErr, or a code that says what failed.
typedef SInt32 OSStatus MACOS_SINCE(10.0);
enum : OSStatus { noErr MACOS_SINCE(10.0) = 0 };
