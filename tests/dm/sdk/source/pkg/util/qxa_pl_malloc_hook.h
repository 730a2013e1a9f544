// The device-management engine's allocation hook for out-of-memory tests: every engine allocation
// (the toolkit's and the utilities' included) goes through QXA_PL_malloc, so defining it in the
// test program interposes it over the engine library's own, and this one asks the program's
// injector (tests/support/fault_injection.h) before it allocates. A test arms the injector with
// tavi::test::allocFaults().failFrom(n) or failOnce(n) and reads failed() after the run.
//
// Include this header from exactly one source file of a test program: it defines the hook.
#pragma once

#include <cstddef>

#include "tests/support/fault_injection.h"

extern "C" __attribute__((visibility("default"))) void *QXA_PL_malloc(size_t size) {
    return tavi::test::faultyMalloc(size);
}
