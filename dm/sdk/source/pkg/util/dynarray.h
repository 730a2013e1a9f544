/*
 * Growable array of pointers indexed by small integers.
 *
 * The engine keeps several small lookup tables in this shape: the logger's per-component levels,
 * the per-component context slots and the HTTP header-observer lists. The array never owns what it
 * holds and has no lock; whoever owns an array serialises access to it.
 *
 * Capacity starts at 8 and always grows by multiples of 8. The count is one more than the highest
 * index ever set (and lowered again when trailing slots are removed); unset slots read as null.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QXA_UTL_DynArray {
    uint32_t capacity; /* number of slots allocated, a multiple of 8 */
    uint32_t count;    /* highest set index + 1, 0 when empty */
    void **items;      /* capacity slots, zero-filled when allocated */
} QXA_UTL_DynArray;

/* New empty array of capacity 8, or null when out of memory. */
QXA_UTL_DynArray *QXA_UTL_DynArray_create(void);

/* Frees the slot storage and the record, never the items. Null is ignored. */
void QXA_UTL_DynArray_destroy(QXA_UTL_DynArray *array);

/*
 * Stores item at index, growing the array when needed.
 * Returns 0; 0x6001 for a null array; 0x8003 for an index of 2147483647 or more; 0x11 when growing
 * fails (the array is then unchanged).
 */
uint16_t QXA_UTL_DynArray_setItem(QXA_UTL_DynArray *array, uint32_t index, void *item);

/* Stores item at index == count. Returns the new count, or -1 for a null array or a failed store.
 */
int32_t QXA_UTL_DynArray_appendItem(QXA_UTL_DynArray *array, void *item);

/* The item at index, or null for a null array, an index at or beyond the count, or an empty slot.
 */
void *QXA_UTL_DynArray_getItem(const QXA_UTL_DynArray *array, uint32_t index);

/*
 * Clears the slot and returns what it held (null when none or out of range). Removing the last
 * slot lowers the count past every trailing empty slot. Storage never shrinks.
 */
void *QXA_UTL_DynArray_removeItem(QXA_UTL_DynArray *array, uint32_t index);

#ifdef __cplusplus
}
#endif
