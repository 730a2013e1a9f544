// Allocation of the model objects' arrays: zeroed, null on failure (never an exception), with a
// ceiling so that a hostile count cannot ask for more than the stage will ever draw.
#pragma once

#include <cstdint>
#include <new>

struct MODELDATA;

namespace pzstage {

constexpr int64_t kArrayCeiling = int64_t{1} << 28;

template <typename T>
T *allocArray(int64_t count) {
    if (count <= 0 || count > kArrayCeiling) return nullptr;
    return new (std::nothrow) T[static_cast<size_t>(count)]();
}

template <typename T>
void freeArray(T *&p) {
    delete[] p;
    p = nullptr;
}

// The table's entry at index, or null when the table is missing or the index lies outside it.
template <typename T>
T *entry(T *const *table, int count, int index) {
    return table && index >= 0 && index < count ? table[index] : nullptr;
}

// The material-link word of a sector record when it names another sector, else -1.
int32_t materialLinkOf(const MODELDATA *data, int sector);

}  // namespace pzstage
