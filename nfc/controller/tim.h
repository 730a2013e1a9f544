/*
 * Timer table: ten one-shot timers with a callback, and a way for a thread to block until a given
 * timer has expired. Every time-out of the NFC stack uses it.
 *
 * Timers are POSIX timers on the realtime clock; each expiry runs TIM's handler on a fresh
 * notification thread, which calls the slot's callback while the slot is still reserved (so a
 * timer started from a callback gets another slot). Callers keep kTimerIdNone in their timer-id
 * variables while no timer of theirs runs.
 *
 * Each slot carries a generation number in its timer's notification value: an expiry that lost a
 * race with TIM_stopTimer finds a newer generation and does nothing, even when a later timer has
 * taken the slot meanwhile. A waiter's pipe has one owner per end: the waiter closes the read
 * end, the expiry or the stop closes the write end (which wakes the waiter), all under the slot's
 * lock.
 *
 * Results: 0; -1 bad argument, no free slot or a second waiter; -2 system failure. Nothing here
 * ends the process; all functions are thread-safe.
 *
 * Locks (tim.cc): g_TIM_update_tbl_lock is held while a start searches the table for a free
 * slot, each slot's own lock taken under it in turn. A slot's lock guards that slot's fields
 * (active, timer, callback, pipe ends, created, firing, generation); nothing is taken under it,
 * and a callback runs with no lock of this module held, so that it may start and stop timers.
 * These are the innermost locks of the controller link: the adapter's g_timerLock, the HCI
 * layer's g_noResTimerLock and the occupation's start lock are held above them, never the reverse.
 */
#pragma once

#include <cstdint>

typedef int TimerId;
typedef void (*TimerCallback)(TimerId timerId);

constexpr TimerId kTimerIdNone = 0x0FFFFFFF;
constexpr int kTimerSlots = 10;

extern "C" {
int TIM_startTimer(TimerId *timerId, int sec, int nsec, TimerCallback callback);
int TIM_stopTimer(TimerId timerId);
int TIM_waitExpired(TimerId timerId);
}

// True when every slot is free (for tests between cases).
bool TIM_allFree(void);
