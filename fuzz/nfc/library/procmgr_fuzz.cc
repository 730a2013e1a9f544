// Fuzz target of the process manager's answer side: one controller packet into
// HCIDC_recvData_FromHCI with the real HCI layer, adapter, process manager and client interface,
// their state taken from the input's first bytes, over the lower-layer doubles of the HCI
// target. The client's DiscoveredTagInfo is a heap block of exactly its documented size, so
// that a write past it is caught; nothing may be read past the packet.
#include <android/log.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/nfc/controller/link_doubles.h"
#include "nfc/controller/ahconv.h"
#include "nfc/controller/ahconv_state.h"
#include "nfc/controller/hcidc.h"
#include "nfc/controller/tim.h"
#include "nfc/controller/urt.h"
#include "nfc/controller/vnfc_occupation.h"
#include "nfc/library/libtop.h"
#include "nfc/library/procmgr_state.h"

using namespace tavi::fuzz::nfc;

// What the library uses of the link besides the HCI target's doubles.
extern "C" int URT_open(void) { return 3; }
extern "C" int URT_close(int) { return 0; }
extern "C" int URT_recvStart(void) { return 0; }
extern "C" int URT_recvStop(void) { return 0; }
extern "C" int TIM_waitExpired(TimerId) { return 0; }
extern "C" int UrtCc_VNFC_startProc(int) { return 0; }
extern "C" int __urtcc_vnfc_check_open(void) { return -1; }

namespace {

DiscoveredTagInfo *g_info = nullptr;
int32_t g_role = 0;
uint8_t g_aid[kUimTransactionBufferSize];
uint8_t g_parameter[kUimTransactionBufferSize];
UimTransactionData g_transaction{0, g_aid, 0, g_parameter};

void none() {}
void thru(int32_t size, uint8_t *bytes) { touch(bytes, static_cast<size_t>(size)); }

// Registers the client's records once: a discovery start that finds the controller polling on
// its own starts no thread.
void registerClient() {
    LIBTOP_initNfcLib(none, none, none);
    HCIDC_setStateForTest({0, 0, 0, -1, 0, 0x43, 0});
    g_info = static_cast<DiscoveredTagInfo *>(operator new(sizeof(DiscoveredTagInfo)));
    link().autoPoll = -1;
    LIBTOP_startDiscover(0, g_info, &g_role, none, none);
    link().autoPoll = 0;
    LIBTOP_setBootParam(nullptr, none, none, &g_transaction, none);
}

}  // namespace

// Input: [link step][pending code][adapter's expected code][adapter flags (as the HCI target)]
// [awaited code][manager state (bits 0-2), thru mode (3), discovery cancelled (4), NFC on (5),
// P2P selector (6)][poll type (bits 0-1), long listen (2), stop reason (bits 3-4), RF-setting
// reason (bits 5-7)][packet...].
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tavi_log_set_sink(quiet, nullptr);
    if (g_info == nullptr) registerClient();
    if (size < 7) return 0;
    const uint8_t flags = data[3];
    HCIDC_setStateForTest(
        {data[1], static_cast<uint8_t>(data[0] & 0xFE), data[0] & 1, -1, 0, 0x43, 0});
    AhconvState &s = ahconvState();
    s.expectedCode.store(data[2]);
    s.pendingCode.store(data[1]);
    s.ignoreNextAbnormal.store((flags & 0x20) != 0 ? -1 : 0);
    s.propMode.store(0);
    s.pni.store(kPniNone);
    link().holder = (flags & 0x40) != 0 ? kOccHolderNone : kOccSetting;
    link().ackWait = 0;

    ProcMgrVars &v = pmv();
    const uint8_t pm = data[5];
    const uint8_t step = data[6];
    if ((pm & 0x20) == 0) {
        // NFC off: a stop in the initial state clears the switch and sends nothing.
        PROCMGR_setProcMgrState(kProcMgrStateInitial);
        LIBTOP_stopReaderAction();
    }
    PROCMGR_clearParam();
    v.waitResCode = data[4];
    PROCMGR_setProcMgrState(pm & 7);
    v.thruMode = (pm & 0x08) != 0 ? -1 : 0;
    v.startDisable = 0;
    v.tagP2pSelector = (pm & 0x40) != 0 ? 0 : -1;
    v.stopRfReason = (step >> 3) & 3;
    v.rfSettingReason = step >> 5;
    NextPollListenParam next{};
    next.pollType = step & 3;
    next.listenUnit = (step & 4) != 0 ? kListenUnit100Ms : kListenUnitMs;
    next.listenTime = 1;
    next.typeBWait = 1;
    pmSetStep(next);
    NFCSPEC_PROP_ACTIVITY_restartDiscoverSetting();
    if ((pm & 0x10) != 0) NFCSPEC_PROP_ACTIVITY_cancelDiscoverAction();
    if ((pm & 0x20) != 0) {
        link().autoPoll = -1;  // the controller "polls on its own": no discovery thread starts
        LIBTOP_restartAutoPolling(0);
        link().autoPoll = 0;
    }
    if (v.thruMode.load() == -1) LIBTOP_enterThruMode(thru);
    LIBTOP_setWaitFlagOff();

    std::vector<uint8_t> packet(data + 7, data + size);
    try {
        HCIDC_recvData_FromHCI(
            static_cast<uint16_t>(packet.size() > 0xFFFF ? 0xFFFF : packet.size()),
            packet.empty() ? nullptr : packet.data());
    } catch (const ProcessEnded &) {
    }
    pmTakeTimer(v.timerListen);
    return 0;
}
