// The recording process manager of procmgr_double.h.
#include "tests/nfc/controller/procmgr_double.h"

#include <cstring>

#include "tests/support/fake_vnfc_driver.h"

namespace tavi::test::nfc {

ProcMgrDouble &pm() {
    static ProcMgrDouble d;
    return d;
}

// Until the first reset the transaction does not point at aid and parameter, so this must run
// before a test uses them. The 0xEE fill also covers the 16 bytes beyond
// kUimTransactionBufferSize, which makes a write past that size visible.
void ProcMgrDouble::reset() {
    std::lock_guard<std::mutex> g(lock);
    messages.clear();
    results.clear();
    followUp = nullptr;
    pnis.clear();
    state = 0;
    resetAction = 0;
    waitSimBoot = 0;
    thruMode = 0;
    cenCtrlCalls = 0;
    haveTransaction = true;
    std::memset(aid, 0xEE, sizeof aid);
    std::memset(parameter, 0xEE, sizeof parameter);
    transaction = {0, aid, 0, parameter};
}

std::vector<PmMessage> ProcMgrDouble::all() {
    std::lock_guard<std::mutex> g(lock);
    return messages;
}

size_t ProcMgrDouble::count() {
    std::lock_guard<std::mutex> g(lock);
    return messages.size();
}

// The condition takes the lock through count(), so a caller must not hold it while waiting.
bool ProcMgrDouble::waitCount(size_t n, int timeoutMs) {
    return tavi::test::FakeVnfcDriver::waitFor([this, n] { return count() >= n; }, timeoutMs);
}

// Scripted results are used up in call order: with {4, 2} queued, three calls return 4, 2 and then
// 0.
int ProcMgrDouble::record(bool notify, const uint8_t *msg, size_t size) {
    PmMessage m{notify, std::vector<uint8_t>(msg, msg + size), std::this_thread::get_id()};
    std::function<void(const PmMessage &)> f;
    int rc = 0;
    {
        std::lock_guard<std::mutex> g(lock);
        messages.push_back(m);
        if (!results.empty()) {
            rc = results.front();
            results.pop_front();
        }
        f = std::move(followUp);
        // Cleared before the follow-up runs, so a nested call does not start it again; the
        // follow-up may install a successor.
        followUp = nullptr;
    }
    // Runs unlocked because a nested request enters record() again. The outer message and result
    // are already taken, so with {4, 2} the outer call returns 4 and the nested one 2.
    if (f) f(m);
    return rc;
}

}  // namespace tavi::test::nfc

using tavi::test::nfc::pm;

extern "C" int PROCMGR_cmdRes(int size, uint8_t *msg) {
    return pm().record(false, msg, static_cast<size_t>(size));
}
extern "C" int PROCMGR_notifyData(unsigned size, uint8_t *msg) {
    return pm().record(true, msg, size);
}
extern "C" int PROCMGR_getProcMgrState(void) { return pm().state.load(); }
extern "C" int PROCMGR_isResetAction(void) { return pm().resetAction.load(); }
extern "C" int PROCMGR_isWaitSimBootAction(void) { return pm().waitSimBoot.load(); }
extern "C" int PROCMGR_isThruMode(void) { return pm().thruMode.load(); }
extern "C" UimTransactionData *PROCMGR_getUimTransactionDataPointer(void) {
    return pm().haveTransaction.load() ? &pm().transaction : nullptr;
}
// Kept apart from messages, so these calls do not count towards waitCount().
extern "C" int PROCMGR_notifyPni_propSend(unsigned pni) {
    std::lock_guard<std::mutex> g(pm().lock);
    pm().pnis.push_back(pni);
    return 0;
}
extern "C" int PROCMGR_notifyCenCtrl(void) {
    ++pm().cenCtrlCalls;
    return 0;
}
