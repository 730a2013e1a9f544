/*
 * HCI layer (see hcidc.h): sending, the link procedures, the single commands and the receive
 * routing of controller packets into CmdResMessages for the adapter.
 */
#include "nfc/controller/hcidc.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "nfc/controller/ahconv.h"
#include "nfc/controller/nfc_log.h"
#include "nfc/controller/tim.h"
#include "nfc/controller/urt.h"
#include "nfc/controller/vnfc_ctrl.h"
#include "nfc/controller/vnfc_occupation.h"

#define HCIDC_TAG "HCIDC"
#define VNFC_TAG "VNFC"

namespace {

// Upper bound on the payload of the tag, initiator and target data calls. The tag path puts a
// timeout byte in front, so its buffer holds one byte more.
constexpr size_t kTagDataMax = 261;
constexpr uint8_t kGtMax = 237;
constexpr uint16_t kAdjustMax = 313;
constexpr int kAckWaitTries = 3;
constexpr useconds_t kAckWaitSleepUs = 50 * 1000;
constexpr int kNoResCheckSec = 1;
constexpr int kPropDfLimit = 10;
constexpr uint8_t kPropDfByte = 0xDF;

// Code of the command whose answer is awaited. stampAnswer writes it into the first byte of the
// response. It is 0 when nothing is pending, and also when the response code comes from the
// answer's own pipe or instruction, as for target sensing and most option commands.
std::atomic<uint8_t> g_hostCmd{0};
// Position in a procedure of several packets: the high nibble picks the row in runRow, the low
// nibble the action (5 create pipe, 3 open pipe, 8 and 9 parameter or event packets). 0x53, for
// example, opens the pipe of row 5, and 0 means idle.
std::atomic<uint8_t> g_linkStep{0};
// 1 while a success answer should trigger the next step, 0 when the next answer is the final one.
// Last steps clear it before they send, because stampAnswer reads it on the receiving thread
// without taking g_openStepLock.
std::atomic<int> g_loopFlag{0};
// 0 until the host link is open, then -1. Test it against 0, not for a positive value.
std::atomic<int> g_readyFlag{0};
// Response code for commands that finish without an answer packet. It is stored before the send
// and consumed by HCIDC_pseudoSendCmdRes.
std::atomic<uint8_t> g_pseudoCode{0};
// Connectivity pipe number without the top bit, learned from a pipe-created notice or from the
// last packet received on such a pipe. Senders set 0x80 again to form the routing byte.
std::atomic<uint8_t> g_connPipeId{0};
// Second value of a two-packet command: the wait mask for HCIDC_setWait, or the last parameter of
// HCIDC_setP2PTgtParam. It has to be stored before the step runs, as the step reads it from here.
std::atomic<uint8_t> g_savedParam2{0};
uint8_t g_savedNfcid[10];  // first packet of HCIDC_setP2PTgtParam, written before the step runs
std::atomic<uint8_t> g_savedNfcidLength{0};
// Counts consecutive failed sends; one successful send sets it back to 0.
std::atomic<int> g_sendErrCount{0};
std::atomic<int> g_propDfCount{0};
std::atomic<TimerId> g_timerId_noResCheck{kTimerIdNone};
// Held while an open-link step is being sent; a continuation waits for it.
std::mutex g_openStepLock;
// The no-response timer's id (g_timerId_noResCheck) across start, stop and expiry; the timer
// module's locks are taken under it.
std::mutex g_noResTimerLock;

static_assert(sizeof(std::atomic<uint8_t>) == 1 && std::atomic<uint8_t>::is_always_lock_free,
              "the serial driver stores the awaited sequence number through a byte pointer");

int send(uint8_t routing, uint8_t instruction, const uint8_t *data, size_t length) {
    return HCIDC_Set_Event(routing, instruction, static_cast<uint16_t>(length), data);
}

int sendOr8(uint8_t routing, uint8_t instruction, const uint8_t *data, size_t length) {
    return send(routing, instruction, data, length) == kHciOk ? kHciOk : kHciSendErr;
}

bool ready() { return g_readyFlag.load() != 0; }

// Starts the acknowledgement wait, three tries 50 ms apart; its last result.
int startAckWait() {
    // The sleep also follows the last failed try, so a complete failure blocks the caller for
    // about 150 ms.
    int rc = 0;
    for (int i = 0; i < kAckWaitTries; ++i) {
        rc = VNFC_startUartAckWait();
        if (rc == 0) return 0;
        usleep(kAckWaitSleepUs);
    }
    return rc;
}

// Sends a command that completes by the serial line's acknowledgement.
int sendAcked(uint8_t pseudo, uint8_t routing, uint8_t instruction, const uint8_t *data,
              size_t length, const char *waitErr) {
    // The wait has to be open before the send: HCIDC_Set_Event looks at it to decide whether the
    // sequence number goes into the global that the wait uses. If it cannot be opened, its own
    // error code is returned and nothing is sent.
    const int rc = startAckWait();
    if (rc != 0) {
        NFC_LOGE(HCIDC_TAG, "%s", waitErr);
        return rc;
    }
    // Stored before the packet leaves, since the acknowledgement may be handled on another thread
    // before send returns.
    g_pseudoCode.store(pseudo);
    if (send(routing, instruction, data, length) != kHciOk) {
        // Nothing went out, so no acknowledgement can come and the wait has to be closed again.
        VNFC_stopUartAckWait();
        return kHciSendErr;
    }
    return kHciOk;
}

// Sends a command that completes at once with its pseudo response.
int sendImmediate(uint8_t pseudo, uint8_t routing, uint8_t instruction, const uint8_t *data,
                  size_t length) {
    g_pseudoCode.store(pseudo);
    if (send(routing, instruction, data, length) != kHciOk) return kHciSendErr;
    // The adapter gets the success response on the caller's thread, before this function returns.
    // It confirms the hand-over to the serial line, not an answer of the controller.
    HCIDC_pseudoSendCmdRes();
    return kHciOk;
}

void expiredNoResCheck(TimerId timerId);

int startNoResCheck() {
    std::lock_guard<std::mutex> g(g_noResTimerLock);
    // A running timer is left as it is, not restarted. In the UIM link, steps 0x18 and 0x98
    // therefore share one period of a second, counted from the first of them.
    if (g_timerId_noResCheck.load() != kTimerIdNone) {
        NFC_LOGD(HCIDC_TAG, "HCIDC_startTimer_noResCheck() already timer start");
        return 0;
    }
    TimerId id = kTimerIdNone;
    // The lock stays held until the id is stored. A timer that fires at once then waits in
    // expiredNoResCheck and finds its own id, instead of taking itself for an unknown timer.
    const int rc = TIM_startTimer(&id, kNoResCheckSec, 0, expiredNoResCheck);
    if (rc != 0) {
        NFC_LOGE(HCIDC_TAG, "HCIDC_startTimer_noResCheck() timer err, return = %d", rc);
        LIBCOM_exitNfc();
    }
    g_timerId_noResCheck.store(id);
    return 0;
}

int stopNoResCheck() {
    std::lock_guard<std::mutex> g(g_noResTimerLock);
    // Taking the id out under the lock also disarms an expiry that has already fired but has not
    // yet compared its id: it will find no match and return.
    const TimerId id = g_timerId_noResCheck.exchange(kTimerIdNone);
    if (id != kTimerIdNone) TIM_stopTimer(id);
    return 0;
}

void expiredNoResCheck(TimerId timerId) {
    {
        std::lock_guard<std::mutex> g(g_noResTimerLock);
        const TimerId current = g_timerId_noResCheck.load();
        if (current != timerId) {
            NFC_LOGE(HCIDC_TAG,
                     "HCIDC_expiredTimerAction_noResCheck() err timerId unknown, timerId = %x, "
                     "g_timerId_noResCheck = %x",
                     static_cast<unsigned>(timerId), static_cast<unsigned>(current));
            return;  // stopped or replaced while it fired
        }
        g_timerId_noResCheck.store(kTimerIdNone);
    }
    // With no command pending but the loop flag still set, a late success answer reaches the
    // default case of continueProcedure and starts no further step. The timer lock is already
    // released here, so the adapter call below may lead to a new start or stop without a deadlock.
    g_hostCmd.store(0);
    // Step 0x35 means the admin pipe's open packet of the host link went out and its answer is
    // missing. The other timed steps belong to the UIM link.
    uint8_t msg[2] = {g_linkStep.load() == 0x35 ? uint8_t{kCmdReadyHost} : uint8_t{kCmdReadyUim},
                      kCmdResStepFailed};
    AHCONV_cmdRes(sizeof msg, msg);
}

// --- link procedures -------------------------------------------------------------------------

// The fixed pipe map: controller gate, routing byte, host source gate of the create command (0
// for the administration gate, which is never created) and whether parameters are set on it.
struct GatePipe {
    uint8_t gate;
    uint8_t pipe;
    uint8_t source;
    bool settable;
};
// Gates 0x15 and 0x16 are marked as not settable, so setParameter refuses them. A new gate needs a
// row here before openPipe, createPipe or setParameter accepts it.
constexpr GatePipe kGatePipes[] = {
    {0x00, kPipeAdmin, 0x00, true},      {0x02, kPipeProp, 0x20, true},
    {0x05, kPipeIdMng, 0x05, true},      {0x15, kPipeTagReader, 0x17, false},
    {0x16, kPipeItr, 0x18, false},       {0x22, kPipeTgt, 0x19, true},
    {0x31, kPipeTgtModeSet, 0x31, true}, {0x32, kPipeUimMng, 0x32, true},
};

const GatePipe *gatePipe(uint8_t gate) {
    for (const GatePipe &g : kGatePipes)
        if (g.gate == gate) return &g;
    return nullptr;
}

// An unknown gate gives kHciArgErr2 without sending. Success means that the packet went out; the
// controller's answer arrives later through stampAnswer.
int openPipe(uint8_t gate) {
    const GatePipe *g = gatePipe(gate);
    if (g == nullptr) return kHciArgErr2;
    if (send(g->pipe, kHciOpenPipe, nullptr, 0) != kHciOk) {
        NFC_LOGE(HCIDC_TAG, "HCIDC_setOpenPipePacket() end err");
        return kHciSendErr;
    }
    return kHciOk;
}

int createPipe(uint8_t gate) {
    const GatePipe *g = gatePipe(gate);
    if (g == nullptr || g->source == 0) return kHciArgErr2;
    // The request travels on the admin pipe, not on the pipe being created. For gate 0x22 the data
    // is 19 00 22.
    const uint8_t data[3] = {g->source, 0x00, gate};
    return sendOr8(kPipeAdmin, kHciCreatePipe, data, sizeof data);
}

int setParameter(uint8_t gate, uint8_t index, const uint8_t *value, size_t length) {
    const GatePipe *g = gatePipe(gate);
    if (g == nullptr || !g->settable) return kHciStepErr;
    const uint8_t pipe = g->pipe;
    // The index takes the first byte, which leaves room for 11 value bytes. The longest value
    // passed in this file is a 10-byte NFCID.
    uint8_t data[12] = {index};
    if (length + 1 > sizeof data) return kHciStepErr;
    if (length > 0) std::memcpy(data + 1, value, length);
    return sendOr8(pipe, kHciSetParam, data, length + 1);
}

// One open/create step of a gate's row: low nibble 5 create, 3 open and go on to `next`.
int gateStep(uint8_t gate, uint8_t row, uint8_t next) {
    // The next step is recorded only if the send succeeded, so a failed packet leaves the step
    // unchanged. For row 5 with next 0x65 the sequence is 0x55 create, 0x53 open, then 0x65, which
    // is the create step of row 6.
    const uint8_t step = g_linkStep.load();
    int rc;
    switch (step & 0x0F) {
        case 0x05:
            rc = createPipe(gate);
            if (rc == kHciOk) g_linkStep.store(static_cast<uint8_t>(row << 4 | 0x03));
            return rc;
        case 0x03:
            rc = openPipe(gate);
            if (rc == kHciOk) g_linkStep.store(next);
            return rc;
        default:
            return kHciStepErr;
    }
}

int openLinkAdmin() {
    // Entered with 0x13. The admin pipe is opened but not created, and 0x35 leads on to the create
    // step of gate 0x05.
    if ((g_linkStep.load() & 0x0F) != 0x03) return kHciStepErr;
    const int rc = openPipe(0x00);
    if (rc == kHciOk) g_linkStep.store(0x35);
    return rc;
}

int openLinkTgtModeSet() {
    // Serves two procedures, told apart by g_hostCmd. The host link runs 0x85, 0x83, 0x88, 0x89
    // and leaves for 0x95; HCIDC_setWait enters at 0x88 and ends in this row.
    const uint8_t step = g_linkStep.load();
    static const uint8_t kParam1 = 0x07;
    static const uint8_t kParam2 = 0x01;
    int rc;
    switch (step & 0x0F) {
        case 0x05:
            rc = createPipe(0x31);
            if (rc == kHciOk) g_linkStep.store(0x83);
            return rc;
        case 0x03:
            rc = openPipe(0x31);
            if (rc == kHciOk) g_linkStep.store(0x88);
            return rc;
        case 0x08:
            // The target-mode wait mask: the link opening's first parameter, or HCIDC_setWait's.
            if (g_hostCmd.load() == kCmdTgtSet) {
                const uint8_t mask = g_savedParam2.load();
                // Bits 0x08 and 0x10 of the mask call for a second packet. Mask 0x07 ends after
                // this one, while mask 0x18 goes on to 0x89. The state is changed before the send
                // because HCIDC_setWait does not hold g_openStepLock, so a quick answer must
                // already find the new step.
                if ((mask & 0x18) != 0) {
                    g_linkStep.store(0x89);
                } else {
                    g_linkStep.store(0);
                    g_loopFlag.store(0);
                }
                return setParameter(0x31, 0x01, &mask, 1);
            }
            NFC_LOGD(HCIDC_TAG, "setParam1");
            rc = setParameter(0x31, 0x01, &kParam1, 1);
            if (rc == kHciOk) g_linkStep.store(0x89);
            return rc;
        case 0x09:
            if (g_hostCmd.load() == kCmdTgtSet) {
                // This is the last packet of HCIDC_setWait. With the loop flag cleared first, its
                // answer is passed to the adapter as the final result.
                g_linkStep.store(0);
                g_loopFlag.store(0);
                static const uint8_t kTgtWait = 0x02;
                return setParameter(0x22, 0x01, &kTgtWait, 1);
            }
            NFC_LOGD(HCIDC_TAG, "setParam2");
            rc = setParameter(0x31, 0x02, &kParam2, 1);
            if (rc == kHciOk) g_linkStep.store(0x95);
            return rc;
        default:
            return kHciStepErr;
    }
}

int openLinkNfcip1Tgt() {
    const uint8_t step = g_linkStep.load();
    if (g_hostCmd.load() == kCmdP2pTgtParam) {
        // The two packets of HCIDC_setP2PTgtParam: the NFCID, then the second value.
        if ((step & 0x0F) == 0x08) {
            // The successor is stored before the send, as this path runs without g_openStepLock
            // and the answer may be read on another thread.
            g_linkStep.store(0x79);
            return setParameter(0x22, 0x02, g_savedNfcid, g_savedNfcidLength.load());
        }
        if ((step & 0x0F) != 0x09) return kHciStepErr;
        // The second packet ends the command, so the loop is switched off before sending and the
        // coming answer is reported under kCmdP2pTgtParam.
        g_linkStep.store(0);
        g_loopFlag.store(0);
        const uint8_t v = g_savedParam2.load();
        return setParameter(0x22, 0x25, &v, 1);
    }
    // In the host link this row creates and opens gate 0x22 through 0x75 and 0x73, then moves to
    // 0x85.
    return gateStep(0x22, 7, 0x85);
}

int openLinkUimMng() {
    // Steps 0x98 and 0x99 are the tail of the UIM link. 0x95 and 0x93 belong to the host link,
    // which creates and opens the pipe here.
    const uint8_t step = g_linkStep.load();
    if (step == 0x98) {
        static const uint8_t kIdRef[2] = {0xFF, 0xFF};
        NFC_LOGD(HCIDC_TAG, "setParam1(ID_REF_DATA)");
        const int rc = setParameter(0x32, 0x03, kIdRef, 2);
        if (rc == kHciOk) g_linkStep.store(0x99);
        return rc;
    }
    if (step == 0x99) {
        // The UIM link ends with this event and sends the adapter no result of its own.
        // routeConnectivity sends a notice with kCmdReadyUim when an open-pipe packet arrives on a
        // connectivity pipe.
        g_linkStep.store(0);
        g_loopFlag.store(0);
        g_hostCmd.store(0);
        static const uint8_t kSwio[3] = {0x01, 0x01, 0x01};
        NFC_LOGD(HCIDC_TAG, "setParam2(EVT_REACTIVATE_SWIO)");
        return sendOr8(kPipeUimMng, 0x61, kSwio, sizeof kSwio);
    }
    return gateStep(0x32, 9, 0xA5);
}

int openLinkVeskProp() {
    const uint8_t step = g_linkStep.load();
    if ((step & 0x0F) == 0x03 && step == 0xA3) {
        // Last step of the host link. The loop flag is cleared while g_hostCmd keeps
        // kCmdOpenLinkHost, the combination by which stampAnswer recognises the finished link and
        // sets the ready flag.
        g_linkStep.store(0);
        g_loopFlag.store(0);
        return openPipe(0x02);
    }
    if (step == 0xA5) {
        const int rc = createPipe(0x02);
        if (rc == kHciOk) g_linkStep.store(0xA3);
        return rc;
    }
    return kHciStepErr;
}

int runRow(uint8_t step) {
    // The host link visits rows 1, 3, 5, 6, 7, 8, 9 and 10. Rows 0, 2 and 4 send nothing and still
    // report success.
    switch (step >> 4) {
        case 0:
            return kHciOk;
        case 1:
            // Row 1 also carries the UIM link's white-list step.
            if (step == 0x18) {
                static const uint8_t kWhite = 0x02;
                NFC_LOGD(HCIDC_TAG, "setParam1(WHITELIST");
                const int rc = setParameter(0x00, 0x03, &kWhite, 1);
                if (rc == kHciOk) g_linkStep.store(0x98);
                return rc;
            }
            return openLinkAdmin();
        case 2:
            return kHciOk;
        case 3:
            return gateStep(0x05, 3, 0x55);
        case 4:
            return kHciOk;
        case 5:
            return gateStep(0x15, 5, 0x65);
        case 6:
            return gateStep(0x16, 6, 0x75);
        case 7:
            return openLinkNfcip1Tgt();
        case 8:
            return openLinkTgtModeSet();
        case 9:
            return openLinkUimMng();
        case 10:
            return openLinkVeskProp();
        default:
            return kHciStepErr;
    }
}

int localOpenLink() {
    // Held across the send and the update of g_linkStep. An answer that arrives at once waits
    // here, then reads the new step instead of repeating the old one. The mutex is not recursive,
    // so a step must not call back into this function.
    std::lock_guard<std::mutex> busy(g_openStepLock);
    const uint8_t step = g_linkStep.load();
    // Just the first packet is timed here. Every later step starts with an answer having arrived,
    // so the timer is stopped.
    const int t = step == 0x13 ? startNoResCheck() : stopNoResCheck();
    if (t != 0) return kHciStepErr;
    if (runRow(step) != kHciOk) {
        // The adapter's own no-response timer reports the stalled procedure.
        return stopNoResCheck() == 0 ? kHciOk : kHciStepErr;
    }
    return kHciOk;
}

int localUimOpenLink() {
    // A step records its successor only after its packet is out: the answer, read on the receiving
    // thread, must not run the continuation before then, or it would send the same step again.
    std::lock_guard<std::mutex> busy(g_openStepLock);
    const uint8_t step = g_linkStep.load();
    // The timer covers the white list and the ID reference data, and is stopped when the closing
    // event 0x99 is due.
    const int t = (step == 0x18 || step == 0x98) ? startNoResCheck() : stopNoResCheck();
    if (t != 0) return kHciStepErr;
    // A failed step is not passed back as an error: the timer is stopped and kHciOk returned, as
    // in localOpenLink.
    if (runRow(step) != kHciOk) return stopNoResCheck() == 0 ? kHciOk : kHciStepErr;
    return kHciOk;
}

void appendTlv(uint8_t *buf, size_t &n, uint8_t tag, const uint8_t *value, size_t len) {
    // Writes tag, one length byte and the value, then moves n past them. Value 0x05 under tag 0x82
    // becomes 82 01 05. There is no bounds check, so the caller must have len + 2 bytes free, and
    // len must fit in one byte.
    buf[n++] = tag;
    buf[n++] = static_cast<uint8_t>(len);
    if (len > 0) std::memcpy(buf + n, value, len);
    n += len;
}

void appendTlv1(uint8_t *buf, size_t &n, uint8_t tag, uint8_t value) {
    appendTlv(buf, n, tag, &value, 1);
}

void putBe32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The adapter's message for a packet: [code][result][packet data].
int forwardResponse(uint8_t code, uint16_t size, uint8_t *packet, bool notify) {
    // Overwrites the instruction byte and drops the routing byte, so the packet's first data byte
    // lands in the result position. A packet r i 00 12 of size 4 becomes code 00 12 of size 3. The
    // caller's buffer is changed.
    packet[1] = code;
    return notify ? AHCONV_notifyData(static_cast<uint16_t>(size - 1), packet + 1)
                  : AHCONV_cmdRes(static_cast<uint16_t>(size - 1), packet + 1);
}

int resultOf(int rc) {
    if (rc == 0) return 0;
    // Return value 4 of the adapter call is logged and counted as success; other non-zero values
    // become -1.
    if (rc == 4) {
        NFC_LOGD(HCIDC_TAG, "HCIDC_recvData_FromHCI() nfc not start end");
        return 0;
    }
    NFC_LOGE(HCIDC_TAG, "HCIDC_recvData_FromHCI() err end");
    return -1;
}

int routeOption(uint16_t size, uint8_t *packet) {
    NFC_LOGD(HCIDC_TAG, "HCIDC_recvData_FromHCI() -> Receive_VeskOptionCmd (0x82)");
    const uint8_t i = packet[1];
    uint8_t code;
    switch (i) {
        case kOptVersion:
            code = kCmdClfVersion;
            break;
        case kOptTgtOptions:
            code = kCmdTgtOptions;
            break;
        case kOptAbnormal:
            forwardResponse(kCmdAbnormal, size, packet, true);
            return 0;
        case kOptStatus:
            // Two commands share this instruction, so the answer alone cannot tell them apart. The
            // code that HCIDC_sendGetClfStatus saved in g_hostCmd decides.
            code = g_hostCmd.load();
            break;
        case kOptAllReset:
            code = kCmdAllReset;
            break;
        case kOptEnterProp:
            code = kCmdPropEnter;
            break;
        case kOptRawData:
            code = kCmdPropRaw;
            break;
        case kOptBitData:
            code = kCmdPropBit;
            break;
        case kOptPropData: {
            // A run consists of one-byte packets holding 0xDF; any other packet on this
            // instruction resets the count to 0.
            if (size == 3 && packet[2] == kPropDfByte) {
                g_propDfCount.fetch_add(1);
            } else {
                g_propDfCount.store(0);
            }
            // The count before this packet decides, so eleven such packets in a row are all
            // answered.
            const int before =
                g_propDfCount.load() - (size == 3 && packet[2] == kPropDfByte ? 1 : 0);
            // For the eleventh 0xDF packet in a row the count is 11 and before is 10, so it is
            // answered. For the twelfth before is 11: no answer goes out, but the adapter still
            // receives the packet.
            if (before <= kPropDfLimit) {
                static const uint8_t kAck = 0x00;
                // If the answer cannot be sent, the packet is dropped here and the adapter does
                // not see it.
                if (send(kPipeOption, kOptPropData, &kAck, 1) != kHciOk) return 0;
            }
            forwardResponse(kCmdPropData, size, packet, true);
            return 0;
        }
        case kOptExitProp:
            code = kCmdPropExit;
            break;
        case kOptTestPoll:
            code = kCmdTestPoll;
            break;
        case kOptReadAdr:
            code = kCmdReadAdr;
            break;
        case kOptWriteAdr:
            code = kCmdWriteAdr;
            break;
        default:
            // For an unlisted instruction the routing byte is replaced instead, so the adapter
            // still sees which instruction came in, and the size stays the same.
            packet[0] = kCmdOptOther;
            return resultOf(AHCONV_cmdRes(size, packet));
    }
    return resultOf(forwardResponse(code, size, packet, false));
}

int routeAdminNotice(uint16_t size, uint8_t *packet) {
    const uint8_t i = packet[1];
    bool valid = false;
    if (i == kHciPipeCreated) {
        // A created pipe is accepted only with exactly these bytes, and packet[6] then becomes the
        // connectivity pipe. packet[3] is not compared.
        if (size == 7 && packet[2] == 0x02 && packet[4] == 0x01 && packet[5] == 0x41) {
            g_connPipeId.store(packet[6]);
            NFC_LOGD(HCIDC_TAG, "native  -> PID = 0x%x", packet[6]);
            valid = true;
        }
    } else {
        // The other admin notices are checked by length alone and leave g_connPipeId as it was.
        valid = size == 3;
    }
    if (!valid) {
        NFC_LOGE(HCIDC_TAG, "HCIDC_sendNotifyData() NotifyData check error");
        return 0;
    }
    // The third byte is the same code that makes HCIDC_sendAccept answer on the admin pipe.
    uint8_t msg[3] = {kCmdConnNotice, 0x00, kCmdAcceptSent};
    AHCONV_notifyData(sizeof msg, msg);
    return 0;
}

int routeConnectivity(uint16_t size, uint8_t *packet) {
    // Each packet on a connectivity pipe renews the number, so later replies go to the pipe that
    // spoke last. Routing byte 0xC3 is stored as 0x43.
    g_connPipeId.store(packet[0] & 0x7F);
    const uint8_t i = packet[1];
    if (i == kHciOpenPipe) {
        NFC_LOGD(HCIDC_TAG, "HCIDC_sendNotifyData() -> Connectivity Open");
        // The third byte, kCmdReadyUim, is also the code that makes HCIDC_sendAccept answer on the
        // connectivity pipe instead of the admin pipe.
        uint8_t msg[3] = {kCmdConnNotice, 0x00, kCmdReadyUim};
        AHCONV_notifyData(sizeof msg, msg);
        return 0;
    }
    if (i == kHciEvtTransaction) {
        NFC_LOGD(HCIDC_TAG, "HCIDC_sendNotifyData() -> Connectivity EVT_TRANSACTION");
        forwardResponse(kCmdTransaction, size, packet, true);
        return 0;
    }
    NFC_LOGD(HCIDC_TAG, "HCIDC_sendNotifyData() -> Connectivity ??");
    forwardResponse(kCmdConnNotice, size, packet, true);
    return 0;
}

int continueProcedure(uint8_t pending) {
    // The two link procedures go through their locking wrappers, which also handle the timer. The
    // two target commands run the row directly, having stored their next step before sending.
    switch (pending) {
        case kCmdOpenLinkHost:
            return localOpenLink();
        case kCmdUimLinkHost:
            return localUimOpenLink();
        case kCmdTgtSet:
        case kCmdP2pTgtParam:
            return runRow(g_linkStep.load()) == kHciOk ? 0 : kHciStepErr;
        default:
            // Reached when no procedure is pending, for example when an answer comes in after the
            // no-response timer has cleared g_hostCmd. Nothing is sent.
            return 0;
    }
}

int stampAnswer(uint16_t size, uint8_t *packet) {
    NFC_LOGD(HCIDC_TAG, "HCIDC_recvData_FromHCI() -> Receive cmdRes");
    const uint8_t i = packet[1];
    const uint8_t pending = g_hostCmd.load();
    if (g_loopFlag.load() == 0) {
        if (i == kHciAnyOk) {
            if (pending == kCmdOpenLinkHost) {
                // The last pipe of the host link is open. Both flags are set before the adapter is
                // told, so a command it issues in reaction already passes the ready check.
                g_hostCmd.store(0);
                g_readyFlag.store(-1);
                uint8_t msg[2] = {kCmdReadyHost, 0x00};
                return resultOf(AHCONV_cmdRes(sizeof msg, msg));
            }
            NFC_LOGD(HCIDC_TAG, "HCIDC_sendCmdRes() -> Loop Off & AnyOK & !OpenLink");
            // The pending command and result 0 replace routing and instruction; any data behind
            // them stays in place.
            packet[0] = pending;
            packet[1] = 0x00;
        } else {
            NFC_LOGD(HCIDC_TAG, "HCIDC_sendCmdRes() -> Loop Off & !AnyOK");
            // The second byte keeps the controller's own answer code, which the adapter receives
            // as the result.
            packet[0] = pending;
        }
        // Cleared before the adapter call, so that a new command started from that call does not
        // lose its code.
        g_hostCmd.store(0);
        return resultOf(AHCONV_cmdRes(size, packet));
    }
    // While the host link opens, an already existing pipe counts as created. g_linkStep has moved
    // on to the open step by then, so the procedure simply continues.
    if (i == kHciAnyOk || (i == kHciPipeExists && pending == kCmdOpenLinkHost)) {
        NFC_LOGD(HCIDC_TAG, i == kHciAnyOk ? "HCIDC_sendCmdRes() -> Loop On & AnyOK"
                                           : "HCIDC_sendCmdRes() -> Loop On & already pipe create");
        return continueProcedure(pending) == 0 ? 0 : -1;
    }
    NFC_LOGD(HCIDC_TAG, "HCIDC_sendCmdRes() -> Loop On & !AnyOK");
    stopNoResCheck();
    // A failed host link is reported as kCmdReadyHost, the same code as its success; other
    // procedures are reported under their own command code.
    packet[0] = pending == kCmdOpenLinkHost ? uint8_t{kCmdReadyHost} : pending;
    packet[1] = kCmdResStepFailed;
    g_hostCmd.store(0);
    return resultOf(AHCONV_cmdRes(size, packet));
}

}  // namespace

extern "C" int HCIDC_Set_Event(uint8_t routing, uint8_t instruction, uint16_t length,
                               const uint8_t *data) {
    NFC_LOGD(VNFC_TAG, "HCIDC_Set_Event() start");
    NFC_LOGD(VNFC_TAG, "HCIDC_Set_Event() routing = %x, instruction = %x", routing, instruction);
    // Sending requires the serial line to be occupied, and no end procedure may be running. Both
    // are checked before the packet is built.
    if (VNFC_getStartProcStatus() == kOccHolderNone) {
        NFC_LOGE(VNFC_TAG,
                 "HCIDC_Set_Event() uart send call but not have uart occupation(already "
                 "endProc call)");
        return kSetEventNoOcc;
    }
    if (VNFC_isEndProcDoing() != 0) {
        NFC_LOGE(VNFC_TAG, "HCIDC_Set_Event() endProc process doing so now startProc can't call");
        return kSetEventEnding;
    }
    // The limit covers the routing and instruction bytes as well as the data. A null pointer is
    // accepted if the length is 0.
    if (static_cast<size_t>(length) + 2 > kHciSendMax || (length > 0 && data == nullptr)) {
        NFC_LOGE(VNFC_TAG, "HCIDC_Set_Event() packet of %u bytes refused", length + 2u);
        return kSetEventTooLong;
    }
    uint8_t packet[kHciPacketMax];
    packet[0] = routing;
    packet[1] = instruction;
    if (length > 0) std::memcpy(packet + 2, data, length);
    uint8_t localSeq = 0;
    uint8_t *seq = &localSeq;
    if (VNFC_isUartAckWaiting() != 0) {
        NFC_LOGD(VNFC_TAG, "HCIDC_Set_Event() seqNo global set");
        // While an acknowledgement is awaited, the driver writes the sequence number straight into
        // the shared variable, so it is in place before the acknowledgement can be matched.
        // Otherwise the number goes into a local and is discarded.
        seq = reinterpret_cast<uint8_t *>(&g_VNFC_expectedSeqNo);
    } else {
        NFC_LOGD(VNFC_TAG, "HCIDC_Set_Event() seqNo local set");
    }
    if (URT_send(g_VNFC_UART_fileDiscriptor.load(), static_cast<uint16_t>(length + 2), packet,
                 seq) != 0) {
        const int count = g_sendErrCount.fetch_add(1) + 1;
        NFC_LOGE(VNFC_TAG, "HCIDC_Set_Event() end error send() errCnt = %x", count);
        // Failures add up across commands and threads, because this function is the sending path
        // of the whole file. Reaching the limit without a success in between calls LIBCOM_exitNfc.
        if (count >= kHciSendErrLimit) {
            NFC_LOGE(VNFC_TAG, "HCIDC_Set_Event() end error send() over VNFC_UART_SEND_ERR_LIMIT");
            LIBCOM_exitNfc();
        }
        return kSetEventFailed;
    }
    g_sendErrCount.store(0);
    NFC_LOGD(VNFC_TAG, "HCIDC_Set_Event() end success");
    return kHciOk;
}

extern "C" int HCIDC_init(void) {
    if (VNFC_init() != 0) {
        NFC_LOGE(HCIDC_TAG, "HCIDC_init() error");
        return kHciStepErr;
    }
    return kHciOk;
}

extern "C" int HCIDC_openLink(void) {
    // Loop flag, step and command are set before the first packet, as the answer may be handled on
    // another thread. The return value covers the first step; completion is reported later as
    // kCmdReadyHost.
    g_loopFlag.store(1);
    g_linkStep.store(0x13);
    g_hostCmd.store(kCmdOpenLinkHost);
    return localOpenLink();
}

extern "C" int HCIDC_uimOpenLink(void) {
    // Does not check the ready flag, so it can also run before the host link is open;
    // HCIDC_rebootSim adds that check.
    g_loopFlag.store(1);
    g_linkStep.store(0x18);
    g_hostCmd.store(kCmdUimLinkHost);
    return localUimOpenLink();
}

extern "C" int HCIDC_rebootSim(void) {
    if (!ready()) return kHciNotReady;
    return HCIDC_uimOpenLink();
}

extern "C" int HCIDC_closeLink(void) {
    // The answer comes back stamped kCmdCloseLink. The ready flag is not touched here;
    // HCIDC_clearReadyDriver resets it.
    g_loopFlag.store(0);
    g_hostCmd.store(kCmdCloseLink);
    NFC_LOGD(HCIDC_TAG, "HCIDC_setClearAllPipePacket() start");
    static const uint8_t kIdRef[2] = {0xFF, 0xFF};
    const int rc = sendOr8(kPipeAdmin, kHciClearAllPipes, kIdRef, sizeof kIdRef);
    NFC_LOGD(HCIDC_TAG, "HCIDC_setClearAllPipePacket() end");
    return rc;
}

// Returns -1 when the host link is open and 0 when it is not, so a negative value here is no
// error.
extern "C" int HCIDC_checkReadyDriver(void) { return g_readyFlag.load(); }
extern "C" int HCIDC_clearReadyDriver(void) {
    g_readyFlag.store(0);
    return 0;
}

// --- tag reader, initiator, target ----------------------------------------------------------

extern "C" int HCIDC_TagReader_senseTarget(const TagReaderHciParam *p) {
    if (p == nullptr) return kHciArgErr2;
    if (!ready()) return kHciNotReady;
    g_loopFlag.store(0);
    // No code is stored because a found target arrives as instruction 0x61 on the tag reader pipe,
    // which HCIDC_recvData_FromHCI labels kCmdTagSense itself.
    g_hostCmd.store(0);
    uint8_t buf[kHciDataMax];
    size_t n = 0;
    // The types entry is mandatory, and each option bit adds one more entry in a fixed order.
    // Types 0x03 with option 0x01 and valueA 0x26 give 81 01 03 11 01 26. Options 0x01 and 0x04
    // both send the low byte of valueA, under different tags.
    appendTlv1(buf, n, 0x81, p->targetTypes & 0x1F);
    const uint8_t a = static_cast<uint8_t>(p->valueA);
    if (p->optionFlags & 0x01) appendTlv1(buf, n, 0x11, a);
    if (p->optionFlags & 0x02) appendTlv(buf, n, 0x12, p->identifier, 6);
    if (p->optionFlags & 0x04) appendTlv1(buf, n, 0x42, a);
    if (p->optionFlags & 0x08) {
        if (p->block == nullptr && p->blockLength > 0) return kHciArgErr2;
        appendTlv(buf, n, 0x45, p->block, p->blockLength);
    }
    if (p->optionFlags & 0x10) appendTlv(buf, n, 0x21, p->pair, 2);
    if (p->optionFlags & 0x20) appendTlv1(buf, n, 0x22, p->valueB);
    if (p->optionFlags & 0x40) appendTlv1(buf, n, 0x23, static_cast<uint8_t>(p->typeFRequest));
    if (p->optionFlags & 0x80) appendTlv1(buf, n, 0x24, p->typeFSpeeds & 0x06);
    if (p->trailerFlags & 0x01) appendTlv1(buf, n, 0x82, p->option);
    return sendOr8(kPipeTagReader, 0x61, buf, n);
}

extern "C" int HCIDC_TagReader_sendData(uint16_t size, const uint8_t *data, uint8_t rfTimeout) {
    if (size > kTagDataMax || (size > 0 && data == nullptr)) return kHciArgErr;
    if (!ready()) return kHciNotReady;
    g_loopFlag.store(0);
    g_hostCmd.store(kCmdTagData);
    // The timeout byte comes first, so 261 data bytes make a 262-byte block.
    uint8_t buf[kTagDataMax + 1] = {rfTimeout};
    if (size > 0) std::memcpy(buf + 1, data, size);
    return sendOr8(kPipeTagReader, 0x21, buf, size + 1u);
}

extern "C" int HCIDC_TagReader_sendData_Tag1(uint8_t command, uint8_t n, const uint8_t *data,
                                             uint8_t rfTimeout) {
    if (n > 0 && data == nullptr) return kHciArgErr2;
    if (!ready()) return kHciNotReady;
    g_loopFlag.store(0);
    g_hostCmd.store(kCmdTagDataT1);
    // Layout is count, timeout, command, data. The count is a single byte, so 255 data bytes are
    // the most that can follow and the buffer covers them.
    uint8_t buf[3 + 255] = {n, rfTimeout, command};
    if (n > 0) std::memcpy(buf + 3, data, n);
    return sendOr8(kPipeTagReader, 0x22, buf, 3u + n);
}

extern "C" int HCIDC_TagReader_endOperation(void) {
    if (!ready()) return kHciNotReady;
    g_loopFlag.store(0);
    // The release is confirmed by the serial line's acknowledgement, so the code goes into
    // g_pseudoCode and g_hostCmd is left alone.
    return sendAcked(kCmdTagEnd, kPipeTagReader, 0x62, nullptr, 0,
                     "HCIDC_sendPacket_tagRW_endOperation() not start wait Ack");
}

extern "C" int HCIDC_P2PItr_senseTarget(const P2pItrHciParam *p) {
    if (p == nullptr) return kHciArgErr2;
    if (!ready()) return kHciNotReady;
    g_loopFlag.store(0);
    g_hostCmd.store(0);
    uint8_t buf[kHciDataMax];
    size_t n = 0;
    appendTlv1(buf, n, 0x81, p->speedCode & 0x03);
    if (p->optionFlags & 0x01) appendTlv1(buf, n, 0x11, static_cast<uint8_t>(p->valueA));
    if (p->optionFlags & 0x02) appendTlv(buf, n, 0x12, p->nfcid3, 10);
    if (p->optionFlags & 0x04) appendTlv1(buf, n, 0x22, p->valueB);
    if (p->optionFlags & 0x08) appendTlv1(buf, n, 0x24, p->speeds & 0x06);
    if (p->optionFlags & 0x10) {
        if (p->generalBytes == nullptr && p->generalBytesLength > 0) return kHciArgErr2;
        // Reserves 2 bytes for this entry's tag and length and 3 for the option entry that may
        // follow, so the general bytes cannot push either past the buffer.
        if (n + 2 + p->generalBytesLength + 3 > sizeof buf) return kHciArgErr;
        appendTlv(buf, n, 0x35, p->generalBytes, p->generalBytesLength);
    }
    if (p->optionFlags & 0x20) appendTlv1(buf, n, 0x82, p->option);
    return sendOr8(kPipeItr, 0x61, buf, n);
}

extern "C" int HCIDC_P2PItr_sendData(uint16_t size, const uint8_t *data) {
    if (size > kTagDataMax || (size > 0 && data == nullptr)) return kHciArgErr;
    if (!ready()) return kHciNotReady;
    g_loopFlag.store(0);
    // The reply is recognised by its instruction: 0x62 and 0x63 on this pipe both become
    // kCmdItrData, the latter with result 0xA0.
    g_hostCmd.store(0);
    return sendOr8(kPipeItr, 0x62, data, size);
}

extern "C" int HCIDC_P2PItr_endOperation(void) {
    if (!ready()) return kHciNotReady;
    g_loopFlag.store(0);
    return sendAcked(kCmdItrEnd, kPipeItr, 0x63, nullptr, 0,
                     "HCIDC_sendPacket_p2pItr_endOperation() not start wait Ack");
}

extern "C" int HCIDC_sendP2PTgtData(uint16_t size, const uint8_t *data) {
    if (size > kTagDataMax || (size > 0 && data == nullptr)) return kHciArgErr;
    if (!ready()) return kHciNotReady;
    g_loopFlag.store(0);
    // The adapter gets its response as soon as the packet is sent. Data from the other side
    // arrives separately as kCmdTgtRecvData.
    return sendImmediate(kCmdTgtSendData, kPipeTgt, 0x61, data, size);
}

extern "C" int HCIDC_sendP2PTgtGT(uint8_t n, const uint8_t *generalBytes) {
    if (n > kGtMax || (n > 0 && generalBytes == nullptr)) return kHciArgErr;
    if (!ready()) return kHciNotReady;
    g_loopFlag.store(0);
    // A fixed 0x01 and the length come before the general bytes, so 237 bytes give a block of 239.
    uint8_t buf[2 + kGtMax] = {0x01, n};
    if (n > 0) std::memcpy(buf + 2, generalBytes, n);
    return sendImmediate(kCmdTgtSendGt, kPipeTgt, 0x62, buf, 2u + n);
}

extern "C" int HCIDC_setP2PTgtParam_selRes(uint8_t selRes) {
    if (!ready()) return kHciNotReady;
    g_loopFlag.store(0);
    g_hostCmd.store(kCmdSelRes);
    const uint8_t data[2] = {0x03, selRes};
    return sendOr8(kPipeTgt, kHciSetParam, data, sizeof data);
}

extern "C" int HCIDC_setWait(uint8_t mask) {
    // Five mask bits are allowed, 0 to 31.
    if (mask > 31) return kHciArgErr2;
    if (!ready()) return kHciNotReady;
    g_hostCmd.store(kCmdTgtSet);
    g_savedParam2.store(mask);
    // This test has to match the one in openLinkTgtModeSet. If the two differed, the second packet
    // would be left out or its answer treated as final too early.
    g_loopFlag.store((mask & 0x18) != 0 ? 1 : 0);
    g_linkStep.store(0x88);
    return runRow(0x88) == kHciOk ? kHciOk : kHciSendErr;
}

extern "C" int HCIDC_setP2PTgtParam(uint8_t n, const uint8_t *nfcid, uint8_t second) {
    // The NFCID must be 4, 7 or 10 bytes long, and the second value must lie between 4 and 14.
    if ((n != 4 && n != 7 && n != 10) || nfcid == nullptr || second < 4 || second > 14)
        return kHciArgErr2;
    if (!ready()) return kHciNotReady;
    g_hostCmd.store(kCmdP2pTgtParam);
    g_savedParam2.store(second);
    // The value is copied before step 0x78 runs, because that step reads the saved bytes and not
    // the caller's pointer.
    std::memcpy(g_savedNfcid, nfcid, n);
    g_savedNfcidLength.store(n);
    g_loopFlag.store(1);
    g_linkStep.store(0x78);
    return runRow(0x78) == kHciOk ? kHciOk : kHciSendErr;
}

// --- UIM, administration, connectivity ------------------------------------------------------

extern "C" int HCIDC_clearIdRefData(void) {
    g_loopFlag.store(0);
    g_hostCmd.store(kCmdClearIdRefData);
    // Parameter 0x03 with FF FF is the same setting the UIM link makes in step 0x98, sent here as
    // a single command.
    static const uint8_t kData[3] = {0x03, 0xFF, 0xFF};
    return sendOr8(kPipeUimMng, kHciSetParam, kData, sizeof kData);
}

extern "C" int HCIDC_setWhiteList(int on) {
    g_loopFlag.store(0);
    g_hostCmd.store(kCmdWhiteList);
    // Writes the same admin parameter as step 0x18 of the UIM link: 0x02 for on, 0x00 for off.
    const uint8_t data[2] = {0x03, static_cast<uint8_t>(on != 0 ? 0x02 : 0x00)};
    return sendOr8(kPipeAdmin, kHciSetParam, data, sizeof data);
}

extern "C" int HCIDC_getSimSessionId(void) {
    g_loopFlag.store(0);
    g_hostCmd.store(kCmdSimSessionId);
    static const uint8_t kIndex = 0x01;
    return sendOr8(kPipeUimMng, kHciGetParam, &kIndex, 1);
}

extern "C" int HCIDC_reactivateSwio(int on) {
    g_loopFlag.store(0);
    // With a non-zero argument this is the event that closes the UIM link. The third byte carries
    // the on or off state.
    const uint8_t data[3] = {0x01, 0x01, static_cast<uint8_t>(on != 0 ? 0x01 : 0x00)};
    return sendAcked(kCmdReactivateSwio, kPipeUimMng, 0x61, data, sizeof data,
                     "HCIDC_local_reactivateSwio() VNFC_startUartAckWait err");
}

extern "C" int HCIDC_activateSimvcco(void) {
    if (!ready()) return kHciNotReady;
    g_loopFlag.store(0);
    g_hostCmd.store(kCmdSimvccOn);
    return sendOr8(kPipeUimMng, 0x62, nullptr, 0);
}

extern "C" int HCIDC_deactivateSimvcco(void) {
    if (!ready()) return kHciNotReady;
    g_loopFlag.store(0);
    g_hostCmd.store(kCmdSimvccOff);
    return sendOr8(kPipeUimMng, 0x63, nullptr, 0);
}

extern "C" int HCIDC_sendUimData(uint16_t n, const uint8_t *bytes) {
    if (n == 0 || n > 255 || bytes == nullptr) return kHciArgErr;
    g_loopFlag.store(0);
    // The caller's first byte becomes the instruction, the rest the data: 50 AA BB goes out as
    // instruction 0x50 with data AA BB. A single byte gives length 0, for which HCIDC_Set_Event
    // does not read the pointer.
    return sendImmediate(kCmdUimSendData, static_cast<uint8_t>(g_connPipeId.load() | 0x80),
                         bytes[0], bytes + 1, n - 1u);
}

extern "C" int HCIDC_sendAccept(uint8_t code, uint8_t pseudoCode) {
    if (code != kCmdReadyUim && code != kCmdAcceptSent) return kHciArgErr2;
    if (startAckWait() != 0) {
        NFC_LOGE(HCIDC_TAG, "HCIDC_setAnyokPacket() not start wait Ack");
        VNFC_stopUartAckWait();
        return kHciSendErr;
    }
    g_pseudoCode.store(pseudoCode);
    int rc;
    if (code == kCmdReadyUim) {
        const uint8_t pipe = g_connPipeId.load();
        static const uint8_t kZero = 0x00;
        // Pipe 1 gets an empty acknowledgement, any other pipe one zero byte.
        rc = send(static_cast<uint8_t>(pipe | 0x80), kHciAnyOk, &kZero, pipe == 1 ? 0 : 1);
    } else {
        rc = send(kPipeAdmin, kHciAnyOk, nullptr, 0);
    }
    if (rc != kHciOk) {
        VNFC_stopUartAckWait();
        return kHciSendErr;
    }
    return kHciOk;
}

extern "C" int HCIDC_setAdjustValue(uint16_t n, const uint8_t *block) {
    // The block must consist of 6-byte groups, so the longest accepted one is 312 bytes although
    // the limit reads 313. Length 0 passes too, provided the pointer is not null.
    if (n % 6 != 0 || block == nullptr || n > kAdjustMax) return kHciArgErr2;
    g_loopFlag.store(0);
    g_hostCmd.store(kCmdAdjustValue);
    return sendOr8(kPipeProp, 0x21, block, n);
}

// --- option pipe ----------------------------------------------------------------------------

namespace {
int optionCmd(uint8_t instruction, const uint8_t *data, size_t length, uint8_t host = 0) {
    g_loopFlag.store(0);
    // The host code is normally 0, because routeOption derives the response code from the
    // instruction. The status request passes its own, as two commands share that instruction.
    g_hostCmd.store(host);
    return sendOr8(kPipeOption, instruction, data, length);
}
}  // namespace

extern "C" int HCIDC_getClfVersion(void) { return optionCmd(kOptVersion, nullptr, 0); }

extern "C" int HCIDC_setTgtOptions(uint8_t value) { return optionCmd(kOptTgtOptions, &value, 1); }

extern "C" int HCIDC_sendGetClfStatus(uint8_t kind, uint8_t first, uint8_t second, uint8_t code) {
    if (kind > 4 || (code != kCmdSwpStatus && code != kCmdClfStatus)) return kHciArgErr2;
    const uint8_t data[3] = {kind, first, second};
    // Kind 2 sends all three bytes; the other kinds send the kind alone and ignore first and
    // second.
    return optionCmd(kOptStatus, data, kind == 2 ? 3 : 1, code);
}

extern "C" int HCIDC_allReset(void) {
    return optionCmd(kOptAllReset, kHcidcResetGuard, sizeof kHcidcResetGuard);
}

extern "C" int HCIDC_enterPropMode(uint8_t mode, uint16_t technology, uint8_t value) {
    // The technology goes out high byte first, so 0x0102 becomes 01 02.
    const uint8_t data[4] = {mode, static_cast<uint8_t>(technology >> 8),
                             static_cast<uint8_t>(technology), value};
    return optionCmd(kOptEnterProp, data, sizeof data);
}

namespace {
bool narrowFrameMode(uint8_t frameMode) {
    // The three values differ only in the top two bits (01, 10, 11) over a common 0x08. Plain 0x08
    // does not match. Callers limit these modes to 254 bytes.
    return frameMode == 0x48 || frameMode == 0x88 || frameMode == 0xC8;
}
}  // namespace

extern "C" int HCIDC_sendPropRawData(uint8_t frameMode, uint16_t n, const uint8_t *bytes) {
    if (n < 1 || n > kHciRawFrameMax || (narrowFrameMode(frameMode) && n > 254)) return kHciArgErr;
    if (bytes == nullptr) return kHciArgErr2;
    uint8_t data[1 + kHciRawFrameMax] = {frameMode};
    std::memcpy(data + 1, bytes, n);
    return optionCmd(kOptRawData, data, 1u + n);
}

extern "C" int HCIDC_sendPropBitData(uint8_t frameMode, uint8_t a, uint8_t b, uint32_t nAndBits,
                                     const uint8_t *bytes) {
    // The argument packs two values: the low 16 bits are the byte count, the next 8 the bit value,
    // and the top byte is ignored. 0x00030010 means 16 bytes and bits 3, sent as 00 10 03 after
    // the mode, a and b.
    const uint16_t n = static_cast<uint16_t>(nAndBits & 0xFFFF);
    const uint8_t bits = static_cast<uint8_t>(nAndBits >> 16);
    if (n < 1 || n > kHciBitFrameMax || (narrowFrameMode(frameMode) && n > 254)) return kHciArgErr;
    if (bytes == nullptr) return kHciArgErr2;
    uint8_t data[6 + kHciBitFrameMax] = {
        frameMode, a, b, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), bits};
    std::memcpy(data + 6, bytes, n);
    return optionCmd(kOptBitData, data, 6u + n);
}

extern "C" int HCIDC_exitPropMode(uint8_t value) {
    // A failed send leads to LIBCOM_exitNfc instead of an error code, so a caller cannot detect it
    // from the return value.
    if (optionCmd(kOptExitProp, &value, 1) != kHciOk) {
        NFC_LOGE(HCIDC_TAG, "HCIDC_exitPropMode() send error exit()");
        LIBCOM_exitNfc();
    }
    return kHciOk;
}

extern "C" int HCIDC_testPolling(const TestPollingParam *p) {
    if (p == nullptr) return kHciArgErr2;
    // The two blocks are checked only when extended is set, since otherwise they are not read.
    if (p->extended != 0 &&
        (p->firstBlockLength > kTestPollBlockMax || p->secondBlockLength > kTestPollBlockMax ||
         (p->firstBlockLength > 0 && p->firstBlock == nullptr) ||
         (p->secondBlockLength > 0 && p->secondBlock == nullptr)))
        return kHciArgErr;
    int rf = 0;
    if (VNFC_getRfStatus(&rf) != 0) {
        NFC_LOGE(HCIDC_TAG,
                 "HCIDC_sendPacket_testPolling() RF check error occur, so testPolling not send");
        return kHciNotReady;
    }
    // No polling starts while an external field is present. The caller gets the same kHciNotReady
    // as for a failed field check.
    if (rf != 0) {
        NFC_LOGD(HCIDC_TAG, "HCIDC_sendPacket_testPolling() RF detect so testPolling not send");
        return kHciNotReady;
    }
    // Room for the 7-byte header, the 3 length and tag bytes of the extended form, and two blocks
    // of maximum length.
    uint8_t data[7 + 3 + 2 * kTestPollBlockMax];
    size_t n = 0;
    // 0xFFFF is sent alone as two bytes; the other parameters are left out.
    if (p->technology == 0xFFFF) {
        data[n++] = 0xFF;
        data[n++] = 0xFF;
    } else {
        // The top bit tells the controller that the extended part follows: technology 0x0001 goes
        // out as 80 01, or as 00 01 without it.
        const uint16_t tech =
            static_cast<uint16_t>(p->technology | (p->extended != 0 ? 0x8000 : 0));
        data[n++] = static_cast<uint8_t>(tech >> 8);
        data[n++] = static_cast<uint8_t>(tech);
        data[n++] = static_cast<uint8_t>(p->count);
        data[n++] = p->reserved;
        data[n++] = static_cast<uint8_t>(p->rfOnToPollTime >> 8);
        data[n++] = static_cast<uint8_t>(p->rfOnToPollTime);
        data[n++] = static_cast<uint8_t>(p->finalByte);
        if (p->extended != 0) {
            data[n++] = p->firstBlockLength;
            if (p->firstBlockLength > 0) std::memcpy(data + n, p->firstBlock, p->firstBlockLength);
            n += p->firstBlockLength;
            data[n++] = p->blockTag;
            data[n++] = p->secondBlockLength;
            if (p->secondBlockLength > 0)
                std::memcpy(data + n, p->secondBlock, p->secondBlockLength);
            n += p->secondBlockLength;
        }
    }
    return optionCmd(kOptTestPoll, data, n);
}

extern "C" int HCIDC_readAdr(uint32_t address) {
    uint8_t data[4];
    putBe32(data, address);
    return optionCmd(kOptReadAdr, data, sizeof data);
}

extern "C" int HCIDC_writeAdr(uint32_t address, uint32_t value) {
    uint8_t data[8];
    putBe32(data, address);
    putBe32(data + 4, value);
    return optionCmd(kOptWriteAdr, data, sizeof data);
}

extern "C" int HCIDC_sendThruData(uint16_t size, const uint8_t *packet) {
    if (packet == nullptr) return kHciArgErr2;
    if (size < 2 || size > kHciSendMax) return kHciArgErr;
    g_loopFlag.store(0);
    g_hostCmd.store(0);
    // The caller's packet already starts with routing and instruction, so both are split off here
    // and put back by HCIDC_Set_Event. Size counts them, hence the minimum of 2.
    return sendOr8(packet[0], packet[1], packet + 2, size - 2u);
}

// --- receive routing ------------------------------------------------------------------------

extern "C" int HCIDC_recvData_FromHCI(uint16_t size, uint8_t *packet) {
    if (packet == nullptr || size < 2 || size > kHciPacketMax) return 2;
    NFC_LOGD(HCIDC_TAG, "HCIDC_recvData_FromHCI() %02x %02x %02x size = %u", packet[0], packet[1],
             size > 2 ? packet[2] : 0, size);
    NFC_LOGD(HCIDC_TAG, "HCIDC_recvData_FromHCI() -> getHostCmd = %x", g_hostCmd.load());
    // In this mode the adapter gets the packet unchanged, and no procedure is continued or command
    // completed.
    if (AHCONV_isThruMode() != 0) {
        AHCONV_notifyData(size, packet);
        NFC_LOGD(HCIDC_TAG, "HCIDC_recvData_FromHCI() thru end");
        return 0;
    }
    const uint8_t r = packet[0];
    const uint8_t i = packet[1];
    // Packets that start on the controller's side are picked out by pipe and instruction. What
    // breaks out of the switch is taken as the answer to the pending command, so a new unsolicited
    // instruction needs a case here, or it would complete that command.
    switch (r) {
        case kPipeOption:
            return routeOption(size, packet);
        case kPipeTagReader:
            if (i == 0x61) {
                packet[0] = kCmdTagSense;
                packet[1] = 0x00;
                AHCONV_cmdRes(size, packet);
                return 0;
            }
            break;
        case kPipeItr:
            if (i == 0x61 || i == 0x62 || i == 0x63) {
                packet[0] = i == 0x61 ? uint8_t{kCmdItrSense} : uint8_t{kCmdItrData};
                // 0x63 is delivered as a data response with result 0xA0, the other two with result
                // 0.
                packet[1] = i == 0x63 ? 0xA0 : 0x00;
                AHCONV_cmdRes(size, packet);
                return 0;
            }
            break;
        case kPipeTgt:
            if (i == 0x61 || i == 0x62 || i == 0x63) {
                const uint8_t code = i == 0x61   ? uint8_t{kCmdTgtActivated}
                                     : i == 0x62 ? uint8_t{kCmdTgtDeactivated}
                                                 : uint8_t{kCmdTgtRecvData};
                forwardResponse(code, size, packet, true);
                return 0;
            }
            break;
        case kPipeProp:
            if (i == 0x61) {
                forwardResponse(kCmdAbnormal, size, packet, true);
                return 0;
            }
            break;
        case kPipeAdmin:
            if (i == kHciPipeCreated || i == kHciPipeDeleted || i == kHciAllPipesCleared)
                return routeAdminNotice(size, packet);
            break;
        default:
            // The top bit is masked off before the comparison, so 0x43 and 0xC3 both count as
            // connectivity pipe 0x43.
            if ((r & 0x7F) >= 0x43 && (r & 0x7F) <= 0x47) return routeConnectivity(size, packet);
            break;
    }
    return stampAnswer(size, packet);
}

extern "C" int HCIDC_pseudoSendCmdRes(void) {
    // Reading and clearing in one operation lets one caller take the code; a second call without a
    // new command would send code 0.
    uint8_t msg[2] = {g_pseudoCode.exchange(0), 0x00};
    return AHCONV_cmdRes(sizeof msg, msg);
}

HcidcStateView HCIDC_stateForTest(void) {
    // The fields are read one after the other, so this is a consistent picture only while no other
    // thread is changing them.
    return {g_hostCmd.load(),    g_linkStep.load(),   g_loopFlag.load(),    g_readyFlag.load(),
            g_pseudoCode.load(), g_connPipeId.load(), g_sendErrCount.load()};
}

void HCIDC_setStateForTest(const HcidcStateView &v) {
    g_hostCmd.store(v.hostCmd);
    g_linkStep.store(v.linkStep);
    g_loopFlag.store(v.loopFlag);
    g_readyFlag.store(v.readyFlag);
    g_pseudoCode.store(v.pseudoCode);
    g_connPipeId.store(v.connPipeId);
    g_sendErrCount.store(v.sendErrCount);
    // Not part of the view, but reset as well, so each restored state starts with a fresh run of
    // 0xDF packets.
    g_propDfCount.store(0);
}
