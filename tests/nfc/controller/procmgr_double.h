// A recording, scripted process manager for the adapter's tests: it defines the process-manager
// calls the adapter makes. Every answer (PROCMGR_cmdRes) and notification (PROCMGR_notifyData) is
// recorded byte for byte with the thread it came on; each call answers the next scripted result
// (0, 4 or 2; 0 when none is scripted) and may run a follow-up request from inside the call, as
// the discovery cycle does. State and flags are scripted; the transaction record has two
// 255-byte client buffers.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "nfc/controller/procmgr.h"
#include "tests/support/fake_vnfc_driver.h"

namespace tavi::test::nfc {

struct PmMessage {
    bool notify;  // PROCMGR_notifyData, else PROCMGR_cmdRes
    std::vector<uint8_t> bytes;
    std::thread::id thread;
};

struct ProcMgrDouble {
    std::mutex lock;
    std::vector<PmMessage> messages;
    std::deque<int> results;
    std::function<void(const PmMessage &)> followUp;  // runs inside the call, once
    std::vector<unsigned> pnis;
    std::atomic<int> state{0};
    std::atomic<int> resetAction{0};
    std::atomic<int> waitSimBoot{0};
    std::atomic<int> thruMode{0};
    std::atomic<int> cenCtrlCalls{0};
    std::atomic<bool> haveTransaction{true};
    uint8_t aid[kUimTransactionBufferSize + 16];
    uint8_t parameter[kUimTransactionBufferSize + 16];
    UimTransactionData transaction{};

    void reset();
    std::vector<PmMessage> all();
    size_t count();
    // Waits until at least n messages were recorded.
    bool waitCount(size_t n, int timeoutMs = kGenerousWaitMs);
    int record(bool notify, const uint8_t *msg, size_t size);
};

ProcMgrDouble &pm();

}  // namespace tavi::test::nfc
