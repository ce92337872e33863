/* The public header as a C89 caller compiles it: built with -std=c89 -pedantic -Werror, so that a
   C++ comment or an apostrophe where C89 would read a character constant fails the build. */
#include "OvelNativeFeature.h"

int ovel_c89_header_check(void) { return OVEL_DECODED_TEXT_SIZE > 0; }
