/*
 * Timer table (see tim.h): slot reservation under the table lock, arming, the expiry handler,
 * stop and wait, each working on its own slot under the slot's lock.
 */
#include "nfc/controller/tim.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "nfc/controller/nfc_log.h"

#define TIM_TAG "TIM"

namespace {

constexpr int kStartAttempts = 3;
constexpr int kGenShift = 4;  // notification value: generation << 4 | slot
constexpr uint8_t kWakeByte = 1;

struct TimerSlot {
    int active;  // armed and neither expired nor stopped
    timer_t timer;
    TimerCallback callback;  // non-null while the slot is taken
    int wakeRead;
    int wakeWrite;
    bool created;  // the POSIX timer exists
    bool firing;   // the handler claimed the expiry and runs the callback
    uint32_t generation;
    std::mutex lock;
};

TimerSlot g_TIM_tbl[kTimerSlots];
// Taking a free slot: held while the table is searched, each slot's own lock taken under it in
// turn. A slot's lock guards that slot's fields; no other lock is taken under a slot's lock.
std::mutex g_TIM_update_tbl_lock;

int tid() { return static_cast<int>(syscall(SYS_gettid)); }

void closeWrite(TimerSlot &s) {
    if (s.wakeWrite != 0) {
        if (close(s.wakeWrite) != 0) {
            NFC_LOGE(TIM_TAG, "pipe close[1](%d)(errno=%d)\n", s.wakeWrite, errno);
        }
        s.wakeWrite = 0;
    }
}

void TIM_notifyExpired(sigval value) {
    const int slot = value.sival_int & ((1 << kGenShift) - 1);
    const uint32_t gen = static_cast<uint32_t>(value.sival_int) >> kGenShift;
    if (slot >= kTimerSlots) {
        NFC_LOGE(TIM_TAG, "timerId over max(%d)\n", slot);
        return;
    }
    TimerSlot &s = g_TIM_tbl[slot];
    TimerCallback cb;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.active == 0 || s.generation != gen || s.callback == nullptr) return;
        if (timer_delete(s.timer) != 0) {
            NFC_LOGE(TIM_TAG, "timer delete fail(errno=%d)\n", errno);
            return;
        }
        s.created = false;
        s.active = 0;
        s.firing = true;
        cb = s.callback;
    }
    cb(slot);
    std::lock_guard<std::mutex> guard(s.lock);
    s.firing = false;
    s.callback = nullptr;
    if (s.wakeWrite != 0) {
        if (write(s.wakeWrite, &kWakeByte, 1) != 1) {
            NFC_LOGE(TIM_TAG, "pipe write fail(errno=%d)(tid=%d)\n", errno, tid());
        }
        closeWrite(s);
    }
}

// One attempt of a start: reserve a slot and create its timer. Returns the slot or a result.
int startAttempt(TimerCallback callback, int *slotOut) {
    int slot = -1;
    uint32_t gen = 0;
    {
        std::lock_guard<std::mutex> guard(g_TIM_update_tbl_lock);
        for (int i = 0; i < kTimerSlots; ++i) {
            std::lock_guard<std::mutex> slotGuard(g_TIM_tbl[i].lock);
            if (g_TIM_tbl[i].callback == nullptr) {
                slot = i;
                g_TIM_tbl[i].callback = callback;
                gen = ++g_TIM_tbl[i].generation;
                break;
            }
        }
    }
    if (slot < 0) {
        NFC_LOGE(TIM_TAG, "timerId over max\n");
        return -1;
    }
    TimerSlot &s = g_TIM_tbl[slot];
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD;
    ev.sigev_notify_function = TIM_notifyExpired;
    ev.sigev_value.sival_int = static_cast<int>(((gen & 0x7FFFFFF) << kGenShift) | slot);
    std::lock_guard<std::mutex> guard(s.lock);
    if (timer_create(CLOCK_REALTIME, &ev, &s.timer) != 0) {
        NFC_LOGE(TIM_TAG, "timer create fail(errno=%d)\n", errno);
        s.callback = nullptr;  // the reservation is given back
        return -2;
    }
    s.created = true;
    *slotOut = slot;
    return 0;
}

}  // namespace

extern "C" int TIM_startTimer(TimerId *timerId, int sec, int nsec, TimerCallback callback) {
    if (callback == nullptr || timerId == nullptr) {
        NFC_LOGE(TIM_TAG, "callBack is NULL\n");
        return -1;
    }
    int slot = -1;
    int rc = 0;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        rc = startAttempt(callback, &slot);
        if (rc == 0) break;
        NFC_LOGE(TIM_TAG, "timer create fail(retrycnt=%d)(ret=%d)", attempt, rc);
    }
    if (rc != 0) return rc;
    TimerSlot &s = g_TIM_tbl[slot];
    std::lock_guard<std::mutex> guard(s.lock);
    *timerId = slot;
    s.active = 1;
    s.callback = callback;
    itimerspec spec{};
    spec.it_value.tv_sec = sec;
    spec.it_value.tv_nsec = nsec;
    if (sec == 0 && nsec == 0) spec.it_value.tv_nsec = 1;
    if (timer_settime(s.timer, 0, &spec, nullptr) != 0) {
        NFC_LOGE(TIM_TAG, "timer settime fail(errno=%d)\n", errno);
        timer_delete(s.timer);
        s.created = false;
        s.active = 0;
        s.callback = nullptr;
        return -2;
    }
    return 0;
}

extern "C" int TIM_stopTimer(TimerId timerId) {
    if (timerId < 0 || timerId >= kTimerSlots) {
        NFC_LOGE(TIM_TAG, "timerId over max\n");
        return -1;
    }
    TimerSlot &s = g_TIM_tbl[timerId];
    std::lock_guard<std::mutex> guard(s.lock);
    s.active = 0;
    if (s.firing || s.callback == nullptr) return 0;  // the expiry won the race, or nothing runs
    ++s.generation;
    int rc = 0;
    if (s.created) {
        itimerspec zero{};
        if (timer_settime(s.timer, 0, &zero, nullptr) != 0) {
            NFC_LOGE(TIM_TAG, "timer settime fail(errno=%d)\n", errno);
            rc = -2;
        }
        if (timer_delete(s.timer) != 0) {
            NFC_LOGE(TIM_TAG, "timer delete fail(errno=%d)\n", errno);
            NFC_LOGE(TIM_TAG, "deleteTimer fail\n");
            rc = -2;
        }
        s.created = false;
    }
    closeWrite(s);  // wakes a waiter, which closes its own read end
    s.callback = nullptr;
    return rc;
}

extern "C" int TIM_waitExpired(TimerId timerId) {
    if (timerId < 0 || timerId >= kTimerSlots) {
        NFC_LOGE(TIM_TAG, "timerId over max\n");
        return -1;
    }
    TimerSlot &s = g_TIM_tbl[timerId];
    int fds[2];
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.active == 0 && !s.firing) return 0;  // already expired or stopped
        if (s.wakeWrite != 0) {
            NFC_LOGE(TIM_TAG, "second waiter refused(%d)\n", timerId);
            return -1;
        }
        if (pipe(fds) != 0) {
            NFC_LOGE(TIM_TAG, "pipe fail(errno=%d)\n", errno);
            return -2;
        }
        s.wakeRead = fds[0];
        s.wakeWrite = fds[1];
    }
    uint8_t byte = 0;
    ssize_t n;
    do {
        n = read(fds[0], &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) NFC_LOGE(TIM_TAG, "pipe read fail(errno=%d)(tid=%d)\n", errno, tid());
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.wakeRead == fds[0]) s.wakeRead = 0;
    }
    if (close(fds[0]) != 0) NFC_LOGE(TIM_TAG, "pipe close fail[0](%d)(errno=%d)\n", fds[0], errno);
    return 0;
}

bool TIM_allFree(void) {
    for (auto &s : g_TIM_tbl) {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.callback != nullptr) return false;
    }
    return true;
}
