// Allocation-failure injection for out-of-memory tests: one countdown per test program that a test
// arms, and that every allocation hook of the program asks before it allocates.
//
// A hook is whatever the code under test allocates through: the engine's interposable
// QXA_PL_malloc, a module's allocation function pointer, or the replaced operator new of
// fault_new.cc. Each calls allocFaults().shouldFail() once per allocation and, when told to,
// fails that allocation the way its caller expects (a null pointer, std::bad_alloc).
//
// Two ways to arm it:
//   failFrom(n)  the next n allocations succeed, every later one fails until disarm();
//   failOnce(n)  the next n allocations succeed, the one after fails, and the injector disarms.
// The loop of an out-of-memory test arms with n = 0, 1, 2, ... until a run completes without a
// refused allocation (failed() stays false), checking after each run that nothing leaked or broke.
// The counters are atomic: hooks may be called from the threads of the code under test.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace tavi::test {

class AllocFaults {
  public:
    void failFrom(long allowed) { arm(allowed, false); }
    void failOnce(long allowed) { arm(allowed, true); }
    void disarm() { remaining_.store(-1); }

    // Counts the allocation; true when the hook must refuse it.
    bool shouldFail() {
        seen_.fetch_add(1);
        long left = remaining_.load();
        while (left >= 0) {
            if (left == 0) {
                if (once_.load()) remaining_.store(-1);
                failed_.store(true);
                return true;
            }
            if (remaining_.compare_exchange_weak(left, left - 1)) return false;
        }
        return false;
    }

    bool failed() const { return failed_.load(); }  // an allocation was refused since arming
    long seen() const { return seen_.load(); }      // allocations asked about since arming

  private:
    void arm(long allowed, bool once) {
        once_.store(once);
        failed_.store(false);
        seen_.store(0);
        remaining_.store(allowed < 0 ? 0 : allowed);
    }

    std::atomic<long> remaining_{-1};  // -1: disarmed
    std::atomic<bool> once_{false};
    std::atomic<bool> failed_{false};
    std::atomic<long> seen_{0};
};

// The program's one injector.
inline AllocFaults &allocFaults() {
    static AllocFaults faults;
    return faults;
}

// How forEachAllocationFailure arms each run.
struct AllocationRuns {
    bool refuseLater = false;  // false: only allocation n is refused (failOnce); true: allocation n
                               // and every later one of the run are refused (failFrom)
    long limit = 100000;       // runs tried before giving up
};

// The loop of an out-of-memory test: for n = 0, 1, 2, ... runs prepare() with the injector
// disarmed, then call() with allocation n refused, until a run refuses none; it hands each run to
// check(n, refused) once the injector is disarmed again. Returns the n of the run that refused
// nothing, which is the number of allocations the call makes; -1 when all of `limit` runs refused
// one.
template <typename Prepare, typename Call, typename Check>
long forEachAllocationFailure(Prepare &&prepare, Call &&call, Check &&check, AllocationRuns runs) {
    for (long n = 0; n < runs.limit; ++n) {
        prepare();
        if (runs.refuseLater) {
            allocFaults().failFrom(n);
        } else {
            allocFaults().failOnce(n);
        }
        call();
        const bool refused = allocFaults().failed();
        allocFaults().disarm();
        check(n, refused);
        if (!refused) return n;
    }
    return -1;
}

// The same loop without a per-run preparation, refusing only allocation n.
template <typename Call, typename Check>
long forEachAllocationFailure(Call &&call, Check &&check, long limit = 100000) {
    return forEachAllocationFailure([] {}, call, check, AllocationRuns{false, limit});
}

// malloc that the injector can refuse: for hooks that hand out plain C memory.
inline void *faultyMalloc(std::size_t size) {
    return allocFaults().shouldFail() ? nullptr : std::malloc(size);
}

}  // namespace tavi::test
