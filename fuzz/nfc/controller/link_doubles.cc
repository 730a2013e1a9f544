// The lower-layer doubles of link_doubles.h.
#include "fuzz/nfc/controller/link_doubles.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "nfc/controller/hcidc.h"
#include "nfc/controller/tim.h"
#include "nfc/controller/urt.h"
#include "nfc/controller/vnfc_ctrl.h"
#include "nfc/controller/vnfc_occupation.h"

// Replaces the layers under the HCI code with stubs that share one LinkWorld record, reached
// through link(). Procedure start and end move its holder, the acknowledgement calls flip its
// ackWait, and sends are checked and counted. The record outlives a single input, so a target has
// to reset the fields it depends on before delivering a packet.
std::atomic<int> g_VNFC_UART_fileDiscriptor{3};
std::atomic<uint8_t> g_VNFC_expectedSeqNo{0};
std::atomic<int> recovery_running{kRecoveryIdle};

namespace tavi::fuzz::nfc {

// Built on first use with the occupation held as kOccSetting, so a start is refused until the
// holder is released or overwritten.
LinkWorld &link() {
    static LinkWorld w{kOccSetting, 0, 0, 0};
    return w;
}

int touch(const uint8_t *msg, size_t size) {
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum += msg[i];
    // Multiplying by 0 makes the result 0 whatever the bytes are; callers pass it on as their own
    // return value.
    return static_cast<int>(sum & 1) * 0;
}

void quiet(int, const char *, const char *, void *) {}

}  // namespace tavi::fuzz::nfc

using tavi::fuzz::nfc::link;
using tavi::fuzz::nfc::ProcessEnded;
using tavi::fuzz::nfc::touch;

// --- the layers below ---------------------------------------------------------------------------

extern "C" int URT_send(int, uint16_t len, const uint8_t *packet, uint8_t *seqOut) {
    // Lengths from 2 up to kUrtSendLenLimit - 1 pass.
    if (len >= kUrtSendLenLimit || len < 2) abort();  // the HCI layer must never ask for this
    touch(packet, len);
    // Every send reports the same sequence number, and ackWait is left alone: only the start and
    // stop calls below change it.
    if (seqOut != nullptr) *seqOut = 2;
    ++link().sends;
    return 0;
}
// The callback is dropped, so no timeout path runs from here.
extern "C" int TIM_startTimer(TimerId *timerId, int, int, TimerCallback) {
    *timerId = 1;
    return 0;
}
extern "C" int TIM_stopTimer(TimerId) { return 0; }
// Unwinds through the calling code, so the target must catch ProcessEnded around its call.
extern "C" void LIBCOM_exitNfc(void) { throw ProcessEnded{}; }
extern "C" intptr_t LIBCOM_printDB(intptr_t value) { return value; }
extern "C" int VNFC_init(void) { return 0; }
extern "C" int VNFC_local_startProc(int kind, int) {
    // A second start is refused even for the same kind, and the current holder stays.
    if (link().holder != kOccHolderNone) return kOccDuplicate;
    link().holder = kind;
    return kOccOk;
}
// Releases whatever is held, ignoring the argument.
extern "C" int VNFC_local_endProc(int) {
    link().holder = kOccHolderNone;
    return 0;
}
extern "C" int VNFC_getStartProcStatus(void) { return link().holder; }
int VNFC_isEndProcDoing(void) { return 0; }
extern "C" int VNFC_isUartAckWaiting(void) { return link().ackWait; }
extern "C" int VNFC_startUartAckWait(void) {
    link().ackWait = -1;
    return 0;
}
extern "C" int VNFC_stopUartAckWait(void) {
    link().ackWait = 0;
    return 0;
}
extern "C" int VNFC_getRfStatus(int *out) {
    *out = 0;
    return 0;
}
extern "C" int VNFC_getCenStatus(int *out) {
    *out = 1;
    return 0;
}
extern "C" int VNFC_clearVnfcAvailableDevice(void) { return 0; }
extern "C" int VNFC_isAutoPollDoing(void) { return link().autoPoll; }
extern "C" int kve_nfc_tavi_boot_pre(void) { return 0; }
extern "C" int usleep(useconds_t) { return 0; }
