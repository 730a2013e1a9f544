/*
 * Recursive mutex of the engine.
 *
 * Shared engine structures (the logger, message queues, the scheduler) are guarded by this mutex.
 * It remembers its owning thread and a count over a plain platform mutex, so a thread that already
 * holds it may take it again (up to 65535 times) and must release it as often. Misuse - unlocking
 * from a thread that does not own it, unlocking a free mutex, finding a held count after taking the
 * platform mutex, or taking it more often than the count can hold - is an internal invariant
 * violation: "ASSERTION FAILED" is logged and the process ends.
 *
 * Invariant: count is 0 exactly when owner is -1 and the platform mutex is free.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "dm/sdk/source/platform/qxa_pl.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QXA_UTL_Mutex {
    QXA_PL_Mutex *platformMutex;
    int32_t owner;  /* thread id of the holder, -1 when free */
    uint16_t count; /* times the owner has taken it, 0 when free */
} QXA_UTL_Mutex;

/* New free mutex, or null when the record or the platform mutex cannot be made. */
QXA_UTL_Mutex *QXA_UTL_Mutex_create(void);
/* The new count; -1 for a null mutex; 0 (nothing done) when the caller's thread id is -1. */
int32_t QXA_UTL_Mutex_lock(QXA_UTL_Mutex *mutex);
/* The new count; -1 for a null mutex; 0 (nothing done) when the caller's thread id is -1. */
int32_t QXA_UTL_Mutex_unlock(QXA_UTL_Mutex *mutex);
/* True when the calling thread holds the mutex, or when its thread id is -1 (locking does nothing
 * for such a thread, so it must act as one that holds the mutex); false for a null mutex. */
bool QXA_UTL_Mutex_heldByCaller(const QXA_UTL_Mutex *mutex);
/* Destroys the platform mutex and frees the record; null is ignored. */
void QXA_UTL_Mutex_close(QXA_UTL_Mutex *mutex);

#ifdef __cplusplus
}
#endif
