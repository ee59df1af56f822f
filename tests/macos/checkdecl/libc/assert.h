// Check-only declarations: <assert.h>. Nothing here runs, so the check takes
// the form that NDEBUG gives, whether or not it is defined.
#pragma once

#define assert(e) ((void)0)
