// Replacement operator new and delete for test programs that reach out-of-memory paths of C++
// code: allocation through malloc, refused with std::bad_alloc when the program's injector
// (fault_injection.h) says so. A program takes it by listing this file among its sources.
#include <cstdlib>
#include <new>

#include "tests/support/fault_injection.h"

void *operator new(std::size_t n) {
    if (tavi::test::allocFaults().shouldFail()) throw std::bad_alloc();
    void *p = std::malloc(n ? n : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
// The nothrow forms: refused with a null pointer.
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    if (tavi::test::allocFaults().shouldFail()) return nullptr;
    return std::malloc(n ? n : 1);
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept {
    return ::operator new(n, t);
}
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
