// The test build's hooks into the content player library (see engine_test_hooks.h).
#include "tests/content/bridge/engine_test_hooks.h"

#include "content/base/pz_port.h"

void pzeTestSetClock(uint32_t (*clock)()) { g_pzGetTimeHook = clock; }

unsigned int pzeTestNextTempName(const char *prefix, char *out) {
    return GetTempFileName(nullptr, prefix, 0, out);
}
