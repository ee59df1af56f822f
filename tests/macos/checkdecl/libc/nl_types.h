// Check-only declarations: <nl_types.h>, the message catalogues that libc++'s
// messages facet opens.
#pragma once

#include "check_libc.h"

CHECK_LIBC_BEGIN

typedef struct check_catalogue* nl_catd;
typedef int nl_item;

#define NL_CAT_LOCALE 1

nl_catd catopen(const char* name, int flag);
char* catgets(nl_catd catalogue, int set, int number, const char* message);
int catclose(nl_catd catalogue);

CHECK_LIBC_END
