// Check-only declarations: <inttypes.h>, which a library the program uses
// includes for the fixed-width integer types of <stdint.h>.
#pragma once

#include <stdint.h>
