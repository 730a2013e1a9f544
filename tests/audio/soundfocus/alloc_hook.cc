// Replacement operator new/delete for the driver tests: normal allocation through malloc, with a
// one-shot failure that a test can arm to reach the out-of-memory paths.
#include "tests/audio/soundfocus/alloc_hook.h"

#include <cstdlib>
#include <new>

namespace tavi::test::soundfocus {
std::atomic<long> g_fail_countdown{-1};
}

void *operator new(std::size_t n) {
    if (tavi::test::soundfocus::g_fail_countdown.load() >= 0 &&
        tavi::test::soundfocus::g_fail_countdown.fetch_sub(1) == 0) {
        tavi::test::soundfocus::g_fail_countdown.store(-1);
        throw std::bad_alloc();
    }
    void *p = std::malloc(n ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
