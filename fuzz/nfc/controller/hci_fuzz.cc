// Fuzz target of the HCI receive routing and the adapter's answer side: one controller packet
// into HCIDC_recvData_FromHCI, with the HCI layer's, the adapter's and the process manager's
// state taken from the input's first bytes. The layers below are the doubles of link_doubles.h,
// so that nothing below the HCI layer is linked. Nothing may be read past the packet, or written
// past a record or a 255-byte client buffer.
#include <android/log.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nfc/controller/ahconv.h"
#include "nfc/controller/ahconv_state.h"
#include "nfc/controller/hcidc.h"
#include "nfc/controller/procmgr.h"
#include "nfc/controller/tim.h"
#include "nfc/controller/urt.h"
#include "nfc/controller/vnfc_ctrl.h"
#include "nfc/controller/vnfc_occupation.h"
#include "fuzz/nfc/controller/link_doubles.h"

namespace {

using namespace tavi::fuzz::nfc;

struct World {
    int state = 0;
    int resetAction = 0;
    int thru = 0;
    UimTransactionData transaction{};
} g_world;

}  // namespace

// --- the process manager ------------------------------------------------------------------------

extern "C" int PROCMGR_cmdRes(int size, uint8_t *msg) {
    if (size <= 0 || size > static_cast<int>(kHciPacketMax)) abort();
    return touch(msg, static_cast<size_t>(size));
}
extern "C" int PROCMGR_notifyData(unsigned size, uint8_t *msg) {
    if (size == 0 || size > kHciPacketMax) abort();
    return touch(msg, size);
}
extern "C" int PROCMGR_getProcMgrState(void) { return g_world.state; }
extern "C" int PROCMGR_isResetAction(void) { return g_world.resetAction; }
extern "C" int PROCMGR_isWaitSimBootAction(void) { return 0; }
extern "C" int PROCMGR_isThruMode(void) { return g_world.thru; }
extern "C" UimTransactionData *PROCMGR_getUimTransactionDataPointer(void) {
    return &g_world.transaction;
}
extern "C" int PROCMGR_notifyPni_propSend(unsigned) { return 0; }
extern "C" int PROCMGR_notifyCenCtrl(void) { return 0; }

// Input: [loop flag and link step][pending code][expected code][flags][packet...]. Flags: bit 0
// thru mode, bits 1-3 manager state, bit 4 reset awaited, bit 5 ignore-next-abnormal, bit 6 no
// occupation held, bit 7 proprietary mode entered with a type 4A tag.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tavi_log_set_sink(quiet, nullptr);
    if (size < 4) return 0;
    const uint8_t step = data[0];
    const uint8_t flags = data[3];
    HCIDC_setStateForTest({data[1], static_cast<uint8_t>(step & 0xFE), step & 1, -1, 0, 0x43, 0});
    AhconvState &s = ahconvState();
    s.expectedCode.store(data[2]);
    s.pendingCode.store(data[1]);
    s.ignoreNextAbnormal.store((flags & 0x20) != 0 ? -1 : 0);
    g_world.thru = flags & 1;
    g_world.state = (flags >> 1) & 7;
    g_world.resetAction = (flags & 0x10) != 0 ? -1 : 0;
    link().holder = (flags & 0x40) != 0 ? kOccHolderNone : kOccSetting;
    link().ackWait = 0;
    static const uint8_t kFrame[4] = {0x02, 0x00, 0xA4, 0x00};
    if ((flags & 0x80) != 0) {
        s.tag.targetType = 4;
        s.tag.v.a.bitRate = 5;
        s.frame = kFrame;
        s.frameSize = sizeof kFrame;
        s.propMode.store(1);
        s.pni.store(0);
    } else {
        s.propMode.store(0);
        s.pni.store(kPniNone);
    }
    // Client buffers of exactly 255 bytes: a write past them is caught.
    std::vector<uint8_t> aid(kUimTransactionBufferSize);
    std::vector<uint8_t> parameter(kUimTransactionBufferSize);
    g_world.transaction = {0, aid.data(), 0, parameter.data()};
    // The packet in a buffer of its own size: a read past it is caught.
    std::vector<uint8_t> packet(data + 4, data + size);
    try {
        HCIDC_recvData_FromHCI(
            static_cast<uint16_t>(packet.size() > 0xFFFF ? 0xFFFF : packet.size()),
            packet.empty() ? nullptr : packet.data());
    } catch (const ProcessEnded &) {
    }
    return 0;
}
