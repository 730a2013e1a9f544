/*
 * Growable array of pointers (see dynarray.h).
 *
 * Growth is in steps of 8 slots so that the small tables the engine keeps (31 component slots,
 * a handful of observers) need at most a few reallocations, and a failed growth leaves the array
 * exactly as it was.
 */
#include "dm/sdk/source/pkg/util/dynarray.h"

#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr uint32_t kGrowStep = 8;
constexpr uint32_t kIndexLimit = 2147483647u;  // indexes at or above this are refused

void **AllocateSlots(uint32_t capacity) {
    const size_t bytes = static_cast<size_t>(capacity) * sizeof(void *);
    void **slots = static_cast<void **>(QXA_PL_malloc(bytes));
    if (slots != nullptr) QXA_PL_memset(slots, 0, bytes);
    return slots;
}

}  // namespace

extern "C" {

QXA_UTL_DynArray *QXA_UTL_DynArray_create(void) {
    QXA_UTL_DynArray *array = static_cast<QXA_UTL_DynArray *>(QXA_PL_malloc(sizeof *array));
    if (array == nullptr) return nullptr;
    array->items = AllocateSlots(kGrowStep);
    if (array->items == nullptr) {
        QXA_PL_free(array);
        return nullptr;
    }
    array->capacity = kGrowStep;
    array->count = 0;
    return array;
}

void QXA_UTL_DynArray_destroy(QXA_UTL_DynArray *array) {
    if (array == nullptr) return;
    QXA_PL_free(array->items);
    QXA_PL_free(array);
}

uint16_t QXA_UTL_DynArray_setItem(QXA_UTL_DynArray *array, uint32_t index, void *item) {
    if (array == nullptr) return QXA_ERR_INVALID_ARG;
    if (index >= kIndexLimit) return QXA_ERR_INDEX_RANGE;

    if (index >= array->capacity) {
        // Grow by the smallest multiple of 8 that makes the capacity exceed the index. The index
        // is below 2^31, so the new capacity stays below 2^31 + 8.
        const uint32_t steps = (index - array->capacity) / kGrowStep + 1;
        const uint32_t newCapacity = array->capacity + steps * kGrowStep;
        if (static_cast<uint64_t>(newCapacity) * sizeof(void *) > SIZE_MAX)
            return QXA_ERR_NO_MEMORY;
        void **slots = AllocateSlots(newCapacity);
        if (slots == nullptr) return QXA_ERR_NO_MEMORY;
        QXA_PL_memcpy(slots, array->items, static_cast<size_t>(array->capacity) * sizeof(void *));
        QXA_PL_free(array->items);
        array->items = slots;
        array->capacity = newCapacity;
    }

    array->items[index] = item;
    if (index >= array->count) array->count = index + 1;
    return 0;
}

int32_t QXA_UTL_DynArray_appendItem(QXA_UTL_DynArray *array, void *item) {
    if (array == nullptr) return -1;
    const uint32_t index = array->count;
    if (QXA_UTL_DynArray_setItem(array, index, item) != 0) return -1;
    return static_cast<int32_t>(index + 1);
}

void *QXA_UTL_DynArray_getItem(const QXA_UTL_DynArray *array, uint32_t index) {
    if (array == nullptr || index >= array->count) return nullptr;
    return array->items[index];
}

void *QXA_UTL_DynArray_removeItem(QXA_UTL_DynArray *array, uint32_t index) {
    if (array == nullptr || index >= array->count) return nullptr;
    void *item = array->items[index];
    array->items[index] = nullptr;
    if (index == array->count - 1) {
        uint32_t count = index;
        while (count > 0 && array->items[count - 1] == nullptr) --count;
        array->count = count;
    }
    return item;
}

}  // extern "C"
