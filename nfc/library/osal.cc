/*
 * The operating-system layer of the LLCP stack: heap memory, the exception exit, a debug dump of
 * HCI link frames and a table of 16 one-shot POSIX timers whose expiries run on threads the C
 * library starts.
 *
 * The timer table is guarded: an expiry runs its callback only when its entry is still used and
 * armed, and only once the deadline of the latest arming has passed, so a stale expiry never
 * runs a stopped timer's callback nor a later timer's in the same entry. Stop and delete wait
 * for a callback already running on another thread, so once they return none runs.
 */
#include <signal.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "nfc/controller/nfc_log.h"
#include "nfc/library/llcp.h"

extern "C" void phLibNfc_Mgt_Recovery(void) __attribute__((weak));

namespace {

constexpr char kTag[] = "NFC-HCI";

using Clock = std::chrono::steady_clock;

struct TimerEntry {
    timer_t handle{};
    bool used = false;
    ppCallBck_t callback = nullptr;
    void *context = nullptr;
    bool stopped = true;
    Clock::time_point deadline{};
    bool running = false;
    std::thread::id runner{};
};

struct TimerTable {
    std::mutex lock;
    std::condition_variable idle;
    TimerEntry entries[kOsalTimers];
};

TimerTable &table() {
    static TimerTable t;
    return t;
}

void waitNotRunning(std::unique_lock<std::mutex> &g, TimerEntry &e) {
    table().idle.wait(g, [&] { return !e.running || e.runner == std::this_thread::get_id(); });
}

void expiry(union sigval value) {
    const auto index = static_cast<uint32_t>(value.sival_int);
    if (index >= kOsalTimers) return;
    TimerTable &t = table();
    std::unique_lock<std::mutex> g(t.lock);
    TimerEntry &e = t.entries[index];
    // An expiry of an earlier arming that arrives after a new start finds the new deadline
    // ahead and leaves the entry to its own expiry.
    if (!e.used || e.stopped || e.callback == nullptr || Clock::now() < e.deadline) return;
    e.stopped = true;
    e.running = true;
    e.runner = std::this_thread::get_id();
    const ppCallBck_t callback = e.callback;
    void *context = e.context;
    g.unlock();
    callback(index, context);
    g.lock();
    e.running = false;
    t.idle.notify_all();
}

const char *sFrameKind(uint8_t b) {
    static const char *const kKinds[4] = {"RR ", "REJ", "RNR", "SREJ"};
    return kKinds[(b >> 3) & 3];
}

}  // namespace

extern "C" void *phOsalNfc_GetMemory(uint32_t size) { return std::malloc(size); }

extern "C" void phOsalNfc_FreeMemory(void *block) { std::free(block); }

extern "C" void phOsalNfc_RaiseException(uint32_t type, uint32_t /*reason*/) {
    if (type == kOsalExceptionRestart) {
        NFC_LOGE(kTag, "HCI Timeout - Exception raised - Force restart of NFC service");
        if (phLibNfc_Mgt_Recovery != nullptr) phLibNfc_Mgt_Recovery();
        std::abort();
    }
    NFC_LOGD(kTag, "phOsalNfc_RaiseException() called");
}

extern "C" void phOsalNfc_PrintData(const char *name, uint32_t length, const uint8_t *bytes,
                                    uint32_t level) {
    const char *label = name != nullptr ? name : "";
    std::string hex;
    char cell[8];
    for (uint32_t i = 0; bytes != nullptr && i < length; ++i) {
        std::snprintf(cell, sizeof cell, " %02X", bytes[i]);
        hex += cell;
    }
    std::string kind;
    if (level > 1 && bytes != nullptr && length >= 2) {
        int at = -1;
        if (std::strcmp(label, "SEND") == 0) at = 1;
        if (std::strcmp(label, "RECV") == 0) at = 0;
        char text[32] = "???";
        if (at >= 0) {
            const uint8_t b = bytes[at];
            if (b >= 0x80 && b <= 0xBF)
                std::snprintf(text, sizeof text, "I %d (%d)", (b >> 3) & 7, b & 7);
            else if (b >= 0xC0 && b <= 0xDF)
                std::snprintf(text, sizeof text, "S %s (%d)", sFrameKind(b), b & 7);
            else if (b >= 0xE0)
                std::snprintf(text, sizeof text, "U");
        }
        kind = text;
    }
    NFC_LOGD(kTag, "> %s:%s\t%s", label, hex.c_str(), kind.c_str());
}

extern "C" uint32_t phOsalNfc_Timer_Create(void) {
    TimerTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    for (uint32_t i = 0; i < kOsalTimers; ++i) {
        TimerEntry &e = t.entries[i];
        if (e.used || e.running) continue;
        struct sigevent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.sigev_notify = SIGEV_THREAD;
        ev.sigev_value.sival_int = static_cast<int>(i);
        ev.sigev_notify_function = expiry;
        if (timer_create(CLOCK_REALTIME, &ev, &e.handle) != 0) return kOsalNoTimer;
        e.used = true;
        e.stopped = true;
        e.callback = nullptr;
        e.context = nullptr;
        return i;
    }
    return kOsalNoTimer;
}

extern "C" int32_t phOsalNfc_Timer_Start(uint32_t index, uint32_t ms, ppCallBck_t callback,
                                         void *context) {
    if (index >= kOsalTimers || callback == nullptr) return static_cast<int32_t>(index);
    TimerTable &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    TimerEntry &e = t.entries[index];
    if (!e.used) return static_cast<int32_t>(index);
    e.callback = callback;
    e.context = context;
    e.stopped = false;
    e.deadline = Clock::now() + std::chrono::milliseconds(ms);
    struct itimerspec spec;
    std::memset(&spec, 0, sizeof spec);
    spec.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    spec.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    if (ms == 0) spec.it_value.tv_nsec = 1;
    return timer_settime(e.handle, 0, &spec, nullptr) == 0 ? 0 : -1;
}

extern "C" int32_t phOsalNfc_Timer_Stop(uint32_t index) {
    if (index >= kOsalTimers) return static_cast<int32_t>(index);
    TimerTable &t = table();
    std::unique_lock<std::mutex> g(t.lock);
    TimerEntry &e = t.entries[index];
    if (!e.used || e.stopped) {
        waitNotRunning(g, e);
        return static_cast<int32_t>(index);
    }
    e.stopped = true;
    struct itimerspec spec;
    std::memset(&spec, 0, sizeof spec);
    const int rc = timer_settime(e.handle, 0, &spec, nullptr);
    waitNotRunning(g, e);
    return rc;
}

extern "C" int32_t phOsalNfc_Timer_Delete(uint32_t index) {
    if (index >= kOsalTimers) return static_cast<int32_t>(index);
    TimerTable &t = table();
    std::unique_lock<std::mutex> g(t.lock);
    TimerEntry &e = t.entries[index];
    if (!e.used) return static_cast<int32_t>(index);
    e.stopped = true;
    timer_delete(e.handle);
    e.used = false;
    e.callback = nullptr;
    e.context = nullptr;
    waitNotRunning(g, e);
    return 0;
}
