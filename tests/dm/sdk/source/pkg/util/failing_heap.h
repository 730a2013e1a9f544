// Test double of the platform heap for out-of-memory tests.
//
// Defining QXA_PL_malloc in the test program interposes it over the engine library's own, so
// every engine allocation passes through here. FailingHeap::Arm(n) lets n more allocations
// succeed and makes every later one fail until Disarm(). Include this header from exactly one
// source file of a test program.
#pragma once

#include <cstddef>
#include <cstdlib>

struct FailingHeap {
    static inline long remaining = -1;  // -1: never fail
    static inline bool failed = false;  // an allocation was refused since Arm

    static void Arm(long allowed) {
        remaining = allowed;
        failed = false;
    }
    static void Disarm() { remaining = -1; }
};

extern "C" __attribute__((visibility("default"))) void *QXA_PL_malloc(size_t size) {
    if (FailingHeap::remaining == 0) {
        FailingHeap::failed = true;
        return nullptr;
    }
    if (FailingHeap::remaining > 0) --FailingHeap::remaining;
    return std::malloc(size);
}
