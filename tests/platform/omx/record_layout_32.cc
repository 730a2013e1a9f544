// Compile-only check (g++ -m32 -fsyntax-only, a ctest entry) that on a 32-bit target, as on the
// phone, the component record is the standard's 88 bytes of 22 words.
#include "tests/platform/omx/record_layout.h"

static_assert(sizeof(void *) == 4, "compile this file with -m32");
static_assert(sizeof(OMX_COMPONENTTYPE) == 88);
