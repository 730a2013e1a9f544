// Hooks of the test build of the content player library. Its foundation core is linked in with
// hidden symbols, so a test program cannot reach the library's own clock or temporary names
// directly; these functions, compiled into the test build only, reach them from inside the
// library. The shipped library has none of them.
#pragma once

#include <cstdint>

extern "C" {
// While `clock` is set the library's PZGetTime answers its value; null restores the real clock.
void pzeTestSetClock(uint32_t (*clock)());
// The next temporary file name of the calling thread's current instance (the instance of the
// native running, or of the last one run on this thread) into `out` of kPzTempNameSize bytes: its
// number, or 0 without a current instance.
unsigned int pzeTestNextTempName(const char *prefix, char *out);
}
