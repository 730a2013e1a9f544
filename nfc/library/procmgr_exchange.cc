/*
 * The process manager's raw exchange with the activated tag and its presence check (see
 * procmgr.h). The largest frame the client may send, by target type and frame kind (1 NFC-A,
 * 2 NFC-B, 3 ISO-DEP, 4 NFC-F; the tag operations ask it too, for the send limit of the tag
 * facts). Frames go out as tag-reader data (answers 0x92, 0x93) or as proprietary-mode frames
 * (answer 0xB4, exit 0xB5). Each exchange is guarded by the controller's RF timeout code or, for
 * long timeouts and proprietary frames, by the library's transceive timer; each presence check
 * but type 1's by the presence timer. An answer and its timer's expiry race through the timer id:
 * whichever side takes it acts. The client's receive buffer holds 317 bytes; nothing more is
 * written into it.
 *
 * Threads: requests on the client thread, answers on the frame-assembler thread, expiries on
 * detached threads.
 */
#include <algorithm>
#include <cstring>

#include "nfc/controller/ahconv.h"
#include "nfc/controller/hcidc.h"
#include "nfc/controller/nfc_log.h"
#include "nfc/library/libtop.h"
#include "nfc/library/procmgr.h"
#include "nfc/library/procmgr_state.h"

namespace {

// The upper limit for ISO-DEP data, used for every type 4A card and as the ceiling for type 4B.
constexpr uint16_t kIsoDepMax = 261;
// Frame sizes FSC of ISO/IEC 14443-4 for FSCI 0 to 8.
constexpr uint16_t kFsc[9] = {16, 24, 32, 40, 48, 64, 96, 128, 256};

// Type 4B over ISO-DEP: the frame size the card announced, times the blocks MBLI allows.
int sizeType4B(const TagReaderDiscoverParam &d, uint16_t *out) {
    // The block count sits in the high nibble of the first ATTRIB response byte. With no response
    // stored it counts as 0, the same as a card that states no buffer size, and the plain ISO-DEP
    // limit applies.
    const uint8_t mbli = d.v.b.attribLength > 0 ? static_cast<uint8_t>(d.v.b.attrib[0] >> 4) : 0;
    if (mbli == 0) {
        *out = kIsoDepMax;
        return kPmOk;
    }
    const uint8_t fsci = static_cast<uint8_t>(d.v.b.protocolInfo[1] >> 4);
    // The table ends at FSCI 8, so a larger value must be refused before it becomes an index.
    // PROCMGR_sendDataToRf turns this failure into kPmBadArgument.
    if (fsci > 8) return kPmFail;
    const uint16_t m = mbli == 1 ? 1 : static_cast<uint16_t>(2u << (mbli - 1));
    // With FSCI 8 and MBLI 1 this gives 256 * 1 - 3 = 253. A size of 262 or more is cut to 261.
    const uint16_t size = static_cast<uint16_t>(kFsc[fsci] * m - 3);
    *out = size >= 262 ? kIsoDepMax : size;
    return kPmOk;
}

}  // namespace

// Tells a missing target (kPmNotNow) from a frame kind that does not fit the target
// (kPmBadArgument). The output is written only on success, so a caller must check the result
// before using it.
extern "C" int PROCMGR_getDataSizeToRf(int32_t kind, uint16_t *out) {
    if (out == nullptr) return kPmBadArgument;
    const TagReaderDiscoverParam *d = AHCONV_getDiscoverParam_tagReader();
    // No discovery record is treated like target type 255: both fall to the default case.
    const uint32_t target = d != nullptr ? d->targetType : 255;
    uint16_t size = 0;
    switch (target) {
        case 0:
            size = kind == 1 ? 255 : 0;
            break;
        case 1:
            size = kind == 1 ? 261 : 0;
            break;
        case 2:
        case 3:
            size = kind == 4 ? 254 : 0;
            break;
        case 4:
            size = kind == 1 ? 285 : kind == 3 ? kIsoDepMax : 0;
            break;
        case 5:
            if (kind == 2) size = 285;
            // This limit comes from the card's own answer, so the helper writes the output and its
            // result is final. The pointer is not null here, since type 5 can only have been read
            // from it.
            if (kind == 3) return sizeType4B(*d, out);
            break;
        default:
            return kPmNotNow;
    }
    // No row of the switch permits a size of 0, so 0 serves as the mark for a kind that the target
    // does not take.
    if (size == 0) return kPmBadArgument;
    *out = size;
    return kPmOk;
}

// --- the raw exchange ---------------------------------------------------------------------------

namespace {

constexpr uint16_t kTagReaderAnswerMax = kTransceiveReceiveSize;
constexpr uint16_t kPropAnswerMax = 285;
constexpr uint32_t kTargetType1 = 0, kTargetType2 = 1, kTargetType3a = 2, kTargetType3b = 3,
                   kTargetType4A = 4, kTargetType4B = 5;

// The client's receive descriptor of the exchange in progress (it lives until the completion).
TransceiveBuffer *g_receive = nullptr;

// The controller's RF timeout code for a transceive timeout in ms; 0 means the library's own
// timer guards the exchange.
uint8_t rfTimeoutCode(uint32_t ms) {
    // The bounds are exclusive and ascending, and the first match wins: 38 ms gives 0x17, 39 ms
    // gives 0x18. The rows must stay sorted, or a long timeout would get a short code.
    static const struct {
        uint32_t below;
        uint8_t code;
    } kTable[] = {{2, 0x12},   {3, 0x13},   {5, 0x14},   {10, 0x15},   {39, 0x17},   {78, 0x18},
                  {155, 0x19}, {310, 0x1A}, {619, 0x1B}, {1238, 0x1C}, {2475, 0x1D}, {4950, 0x1E}};
    for (const auto &e : kTable)
        if (ms < e.below) return e.code;
    // Reached from 4950 ms up, beyond the longest code in the table.
    return 0;
}

// The library's timer runs 10 ms longer than the client asked. The sum is taken in 64 bits so that
// the addition cannot wrap. For 4950 ms the total is 4960, split into 4 s and 960000000 ns.
void startTransceiveTimer(uint32_t ms) {
    const uint64_t total = static_cast<uint64_t>(ms) + 10;
    pmStartTimer(pmv().timerTransceive, static_cast<int>(total / 1000),
                 static_cast<int>(total % 1000) * 1000000, PROCMGR_expiredTimerAction_transceive,
                 "PROCMGR_sendDataToRf_startDriverTimer");
    // Tells the answer and cancel paths that a library timer guards this exchange. When the flag
    // is 0 the controller does the timing and there is no timer to take.
    pmv().transceiveTimerFlag = -1;
}

void stopTransceiveTimer() {
    pmTakeTimer(pmv().timerTransceive);
    pmv().transceiveTimerFlag = 0;
}

// Copies an answer into the client's receive buffer, never more than `max` bytes.
void deliver(const uint8_t *bytes, size_t n, size_t max, const uint8_t *prefix) {
    TransceiveBuffer *r = g_receive;
    // Without a buffer the bytes are dropped, but the caller still reports the completion.
    if (r == nullptr || r->data == nullptr) return;
    size_t at = 0;
    // The prefix takes its place out of the same limit, so with a limit of 317 at most 316 answer
    // bytes follow it. This also keeps the subtraction below from going under zero.
    if (prefix != nullptr && max > 0) r->data[at++] = *prefix;
    const size_t copy = std::min(n, max - at);
    if (copy > 0) std::memcpy(r->data + at, bytes, copy);
    // The length counts the prefix as well. An answer that was cut shows only in this length, not
    // in the completion code.
    r->length = static_cast<uint16_t>(at + copy);
}

// Undoes the preparations of a frame that never went out: its timer must not report a timeout
// later, the former tag operation mark returns, and no answer is awaited. The client learns of it
// from the return value alone.
int sendFailed(bool timer, uint8_t keptCmd) {
    if (timer) stopTransceiveTimer();
    pmv().tagOpeCmdType = keptCmd;
    pmv().waitResCode = 0;
    return kPmFail;
}

}  // namespace

// Starts one exchange and returns at once. kPmOk means only that the frame was handed over; the
// outcome follows through LIBTOP_notifyFinish_transceiveData. The receive descriptor and its
// buffer must therefore stay valid after the return.
extern "C" int PROCMGR_sendDataToRf(int32_t kind, TransceiveBuffer *send, TransceiveBuffer *receive,
                                    int32_t timeout) {
    if (send == nullptr || receive == nullptr || send->data == nullptr ||
        receive->data == nullptr || send->length == 0) {
        NFC_LOGE(PM_TAG, "PROCMGR_sendDataToRf() parameter error");
        return kPmBadArgument;
    }
    uint16_t max = 0;
    const int sizeRc = PROCMGR_getDataSizeToRf(kind, &max);
    if (sizeRc == kPmNotNow) return kPmNotNow;
    if (sizeRc != kPmOk) {
        NFC_LOGE(PM_TAG, "PROCMGR_sendDataToRf() parameter error type");
        return kPmBadArgument;
    }
    // A frame over the limit is answered with kPmNotNow, not with the argument error used for a
    // wrong kind.
    if (send->length > max) return kPmNotNow;
    // Stored only after the size checks, so a call refused above leaves the descriptor of an
    // earlier exchange in place.
    g_receive = receive;
    const TagReaderDiscoverParam *d = AHCONV_getDiscoverParam_tagReader();
    const uint32_t target = d->targetType;
    // The answer handler reads this later to decide whether the data needs a length byte in front.
    pmv().targetType = target;
    if (target == 255) return kPmNotNow;
    // A negative timeout is looked up as 0 and gets the shortest code, 0x12.
    const uint8_t code = rfTimeoutCode(static_cast<uint32_t>(std::max(timeout, 0)));
    // Remembered before the cases below overwrite it, so that a failed send can put it back.
    const uint8_t kept = pmv().tagOpeCmdType.load();
    const uint16_t n = send->length;
    const uint8_t *bytes = send->data;
    bool timer = false;
    int a = kAhcOk;
    switch (kind) {
        case 1:
            pmv().tagOpeCmdType = kTagOpeNone;
            if (target == kTargetType1 || target == kTargetType2) {
                timer = code == 0;
                // The timer and the expected answer code are set before the send in each case. The
                // answer comes in on another thread and could otherwise arrive before they are in
                // place.
                if (timer) startTransceiveTimer(static_cast<uint32_t>(timeout));
                pmv().waitResCode = target == kTargetType1 ? kCmdTagDataT1 : kCmdTagData;
                a = target == kTargetType1 ? AHCONV_sendData_tagRw_tag1(n, bytes, code)
                                           : AHCONV_sendData_tagRw(n, bytes, code);
            } else if (target == kTargetType4A) {
                // NFC-A frames to a type 4A tag go out in proprietary mode, whose send call takes
                // no RF timeout code. The library's timer is thus needed whatever the length of
                // the timeout.
                timer = true;
                startTransceiveTimer(static_cast<uint32_t>(timeout));
                pmv().waitResCode = kCmdPropData;
                a = AHCONV_sendItrPropData(n, bytes, 1);
            } else {
                pmv().tagOpeCmdType = kept;
                return kPmBadArgument;
            }
            break;
        case 2:
            if (target != kTargetType4B) return kPmBadArgument;
            // As with type 4A, the proprietary send has no timeout code, so the timer runs even
            // for short timeouts.
            timer = true;
            startTransceiveTimer(static_cast<uint32_t>(timeout));
            pmv().waitResCode = kCmdPropData;
            a = AHCONV_sendItrPropData(n, bytes, 1);
            break;
        case 3:
            if (target != kTargetType4A && target != kTargetType4B) return kPmBadArgument;
            timer = code == 0;
            if (timer) startTransceiveTimer(static_cast<uint32_t>(timeout));
            pmv().waitResCode = kCmdTagData;
            pmv().tagOpeCmdType = kTagOpeNone;
            a = AHCONV_sendData_tagRw(n, bytes, code);
            break;
        case 4:
            if (target != kTargetType3a && target != kTargetType3b) return kPmBadArgument;
            // An NFC-F frame starts with its own length, which counts itself: a 6-byte frame must
            // begin with 0x06. This refusal differs from the others in this function, as it also
            // reports a completion to the client.
            if (n < 2 || bytes[0] != n) {
                LIBTOP_notifyFinish_transceiveData(kTransceiveRfError);
                return kPmBadArgument;
            }
            timer = code == 0;
            if (timer) startTransceiveTimer(static_cast<uint32_t>(timeout));
            pmv().waitResCode = kCmdTagData;
            pmv().tagOpeCmdType = kTagOpeNone;
            // The length byte stays behind, so of a 6-byte frame 5 bytes are passed on. The answer
            // path puts a length byte in front again, which gives the client the same layout in
            // both directions.
            a = AHCONV_sendData_tagRw(static_cast<uint16_t>(n - 1), bytes + 1, code);
            break;
        default:
            return kPmFail;
    }
    if (a != kAhcOk) return sendFailed(timer, kept);
    return kPmOk;
}

// Cancels by one of two routes and tells the caller which: 1 for leaving proprietary mode, 0 for
// the general RF stop.
extern "C" int PROCMGR_cancelSendDataToRf(int32_t *out) {
    if (out == nullptr) return kPmBadArgument;
    if (pmv().transceiveTimerFlag.load() != 0) {
        // If the timer is already gone, its expiry owns the exchange and there is nothing left to
        // cancel. Going on would lead to two completions.
        if (!pmTakeTimer(pmv().timerTransceive)) {
            NFC_LOGE(PM_TAG, "PROCMGR_cancelSendDataToRf() transceive not doing");
            return kPmNotNow;
        }
        pmv().transceiveTimerFlag = 0;
    }
    if (pmv().waitResCode.load() == kCmdPropData) {
        // Both values are set before the request goes out. The exit answer is the same for a
        // timeout and a cancel, and pmPropExitDecision tells them apart by this reason.
        pmv().waitResCode = kCmdPropExit;
        pmv().stopRfReason = kStopTransceiveCancel;
        const int a = AHCONV_cancelSendItrPropData();
        *out = 1;
        // The adapter had nothing to cancel, so the completion is reported here without waiting
        // for an exit answer.
        if (a == kAhcNotApplicable) {
            LIBTOP_notifyFinish_cancelTransceiveData();
            return kPmOk;
        }
        return a == kAhcOk ? kPmOk : a;
    }
    *out = 0;
    return PROCMGR_stopRFAction(kStopTransceiveCancel);
}

// A tag-reader answer (0x92, or 0x93 for a type 1 tag) of the raw exchange.
extern "C" int PROCMGR_local_recvData_transceive(int size, const uint8_t *msg) {
    const bool type1 = msg[0] == kCmdTagDataT1;
    // A type 1 presence check and a raw type 1 exchange share the answer code 0x93; only a running
    // presence step tells them apart. This comes before the cancel test because the presence
    // handler must clear its step even when cancelled.
    if (type1 && pmv().pChckStatus.load() != 0) return pmPresenceType1Answer(size, msg);
    if (pmCancelled()) {
        NFC_LOGD(PM_TAG, "PROCMGR_cmdResAction_TagRw_recvData() discovery cancelled");
        return kPmOk;
    }
    // The timer is taken only if this exchange started one. With a controller timeout code the
    // flag is 0, and a failed take would wrongly discard the answer.
    if (pmv().transceiveTimerFlag.load() != 0) {
        pmv().transceiveTimerFlag = 0;
        if (!pmTakeTimer(pmv().timerTransceive)) {
            NFC_LOGD(PM_TAG, "uart receive and timeout at same time");
            return kPmOk;
        }
    }
    int32_t code = kTransceiveDone;
    // Byte 1 is the result, 0 for success. An answer too short to hold it is given 0xFF and ends
    // as a general failure.
    if (size < 2 || msg[1] != 0) {
        const uint8_t r = size >= 2 ? msg[1] : 0xFF;
        code = r == kPmResRfError   ? kTransceiveRfError
               : r == kPmResTimeout ? kTransceiveNoAnswer
                                    : kTransceiveFailed;
    } else if (type1) {
        // Type 1 data starts right after the result byte; for the other types it starts one byte
        // later.
        deliver(msg + 2, static_cast<size_t>(size - 2), kTagReaderAnswerMax, nullptr);
    } else if (size >= 3) {
        const uint32_t target = pmv().targetType.load();
        if (target == kTargetType3a || target == kTargetType3b) {
            // The rebuilt length counts itself: an answer of 19 bytes carries 16 data bytes, and
            // the prefix is 17.
            const uint8_t length = static_cast<uint8_t>(size - 2);
            deliver(msg + 3, static_cast<size_t>(size - 3), kTagReaderAnswerMax, &length);
        } else {
            deliver(msg + 3, static_cast<size_t>(size - 3), kTagReaderAnswerMax, nullptr);
        }
    } else {
        // Success was reported, but the byte before the data is missing, so the answer is not
        // usable.
        code = kTransceiveFailed;
    }
    LIBTOP_notifyFinish_transceiveData(code);
    return kPmOk;
}

// --- presence check -----------------------------------------------------------------------------

namespace {

// Step 0 means that no presence check runs. The SELECT steps must stay consecutive: the cascade
// level is the distance from the first, and the next level is the step plus one. Types 3 and 4 are
// recognised by the high nibble.
constexpr uint8_t kStepType1 = 0x10, kStepHlta = 0x20, kStepWupa = 0x21, kStepSel1 = 0x22,
                  kStepSel2 = 0x23, kStepSel3 = 0x24, kStepType3 = 0x40, kStepType4 = 0x80;
constexpr int kNsSelect = 550000100;

// Clears the step before telling the client, so that a later answer is not mistaken for part of
// this check. The result is -1 for present and 0 for absent.
void presenceEnd(int32_t present) {
    pmv().pChckStatus = 0;
    LIBTOP_notifyFinish_presenceCheck(present);
}

void startPresenceTimer(int64_t ns) {
    // The nanosecond part has to stay below one second, and a type 4 wait can exceed that. With
    // FWI 14 the total is 10448062000 ns, split into 10 s and 448062000 ns.
    pmStartTimer(pmv().timerPchck, static_cast<int>(ns / 1000000000),
                 static_cast<int>(ns % 1000000000), PROCMGR_expiredTimerAction_pChck,
                 "PROCMGR_presenceCheck");
}

// Sends one step of a check. The frame may have at most 7 bytes, the size of the shared frame
// buffer. On failure the timer and the step are undone but the client is not told; callers in the
// middle of a check must end it themselves.
int sendPropFrame(uint8_t step, const uint8_t *frame, uint16_t n, int64_t ns, bool bits) {
    ProcMgrVars &v = pmv();
    std::memcpy(v.presenceFrame, frame, n);
    v.presenceLength = n;
    // Step, timer and awaited code come before the send, because the answer handler looks at the
    // step first and then needs a running timer to take.
    v.pChckStatus = step;
    startPresenceTimer(ns);
    v.waitResCode = kCmdPropData;
    // WUPA is a short frame of 7 bits, so it needs the bit-wise call. The other presence frames
    // consist of whole bytes.
    const int a = bits ? AHCONV_sendItrPropBitData(n, v.presenceFrame, 6)
                       : AHCONV_sendItrPropData(n, v.presenceFrame, 1);
    if (a != kAhcOk) {
        pmTakeTimer(v.timerPchck);
        v.pChckStatus = 0;
        return kPmFail;
    }
    return kPmOk;
}

// SELECT of cascade level 1 to 3 for the UID of the activated type 2 tag.
int sendTypeASelect(uint8_t step) {
    const TagReaderDiscoverParam *d = AHCONV_getDiscoverParam_tagReader();
    const uint8_t *uid = d->v.a.uid;
    const uint8_t len = d->v.a.uidLength;
    // Levels 0 to 2 carry the UID in pieces. Seven bytes go as 3 + 4, ten bytes as 3 + 3 + 4, and
    // a UID of four fits in level 0. Any other pairing of length and level fails without sending.
    const int level = step - kStepSel1;
    uint8_t part[4];
    if (len == 4 && level == 0) {
        std::memcpy(part, uid, 4);
    } else if ((len == 7 && level == 0) || (len == 10 && level <= 1)) {
        // The cascade tag 0x88 fills the first place and tells the tag that more of the UID
        // follows. For a 10-byte UID, level 1 takes bytes 3 to 5.
        part[0] = 0x88;
        std::memcpy(part + 1, uid + level * 3, 3);
    } else if (len == 7 && level == 1) {
        std::memcpy(part, uid + 3, 4);
    } else if (len == 10 && level == 2) {
        std::memcpy(part, uid + 6, 4);
    } else {
        return kPmFail;
    }
    // The select codes are 0x93, 0x95 and 0x97. The 0x70 says that the full UID part is included,
    // so only a tag with exactly these bytes responds.
    uint8_t frame[7] = {
        static_cast<uint8_t>(0x93 + 2 * level), 0x70, part[0], part[1], part[2], part[3], 0};
    // The check byte is the XOR of the four before it: 88 04 11 22 gives BF.
    frame[6] = static_cast<uint8_t>(part[0] ^ part[1] ^ part[2] ^ part[3]);
    return sendPropFrame(step, frame, sizeof frame, kNsSelect, false);
}

int64_t fwiAllowanceNs() {
    const TagReaderDiscoverParam *d = AHCONV_getDiscoverParam_tagReader();
    // Type A and type B cards announce the waiting time in different bytes, but both keep it in
    // the high nibble.
    const uint8_t fwiByte = d->targetType == kTargetType4A ? d->v.a.tag36 : d->v.b.protocolInfo[2];
    const int fwi = fwiByte >> 4;
    // Twice the frame waiting time in microseconds, as nanoseconds.
    return static_cast<int64_t>((2 << fwi) * 302.06489675516224) * 1000;
}

// The end of a type 2 SELECT step: present, absent, or the next cascade level.
int selectAnswer(uint8_t step, bool oneByte, uint8_t sak) {
    const uint8_t len = AHCONV_getDiscoverParam_tagReader()->v.a.uidLength;
    pmv().pChckStatus = 0;
    // A valid SAK is one byte with result 0; anything else counts as absent.
    if (!oneByte) {
        presenceEnd(0);
        return kPmOk;
    }
    // This SAK bit says that the UID is not complete yet.
    const bool more = (sak & 0x04) != 0;
    // UID bytes covered once this level is selected. The SAK must end the cascade exactly where
    // the known UID ends. For a 7-byte UID, level 1 must ask for more and level 2 must not, which
    // then reports present.
    const uint8_t complete = step == kStepSel1 ? 4 : step == kStepSel2 ? 7 : 10;
    if (!more) {
        if (len != complete) NFC_LOGD(PM_TAG, "uid error");
        presenceEnd(len == complete ? -1 : 0);
        return kPmOk;
    }
    // The tag wants another level although the known UID has no bytes left for it, so it is not
    // the tag that was activated.
    if (step == kStepSel3 || len <= complete) {
        presenceEnd(0);
        return kPmOk;
    }
    if (sendTypeASelect(static_cast<uint8_t>(step + 1)) != kPmOk) {
        presenceEnd(0);
        return kPmFail;
    }
    return kPmOk;
}

}  // namespace

// Unlike REQA, WUPA also wakes a halted tag, which is the state the HLTA step left it in. A failed
// send is only returned; pmPropExitDecision reports the tag absent in that case.
extern "C" int PROCMGR_type2WaitHltAAction(void) {
    static const uint8_t kWupa[1] = {0x52};
    return sendPropFrame(kStepWupa, kWupa, 1, kNsSelect, true);
}

// Starts a check that fits the target type; the result arrives through
// LIBTOP_notifyFinish_presenceCheck. A failed field query both reports absent and returns the
// error. A wrong state, an unknown target or a failed first send is only returned, so no
// completion follows.
extern "C" int PROCMGR_presenceCheck(void) {
    if (PROCMGR_getProcMgrState() != kProcMgrStateActivated) return kPmNotNow;
    int field = 0;
    if (const int a = AHCONV_getRfStatus(&field); a != kAhcOk) {
        presenceEnd(0);
        return a;
    }
    // No tag can be powered without the field, so it is absent and no frame is needed.
    if (field == 0) {
        presenceEnd(0);
        return kPmOk;
    }
    const uint32_t target = AHCONV_getDiscoverParam_tagReader()->targetType;
    pmv().targetType = target;
    switch (target) {
        case kTargetType1: {
            // RID asks a type 1 tag for its two header bytes and the first four UID bytes, which
            // pmPresenceType1Answer compares with the activation data.
            static const uint8_t kRid[7] = {0x78, 0, 0, 0, 0, 0, 0};
            std::memcpy(pmv().presenceFrame, kRid, sizeof kRid);
            pmv().presenceLength = sizeof kRid;
            pmv().pChckStatus = kStepType1;
            pmv().tagOpeCmdType = kTagOpeNone;
            pmv().waitResCode = kCmdTagDataT1;
            // The controller times this exchange by the code 0x13, so no presence timer is started
            // and silence also has to come back as an answer with an error result.
            if (AHCONV_sendData_tagRw_tag1(sizeof kRid, pmv().presenceFrame, 0x13) != kAhcOk) {
                pmv().pChckStatus = 0;
                return kPmFail;
            }
            return kPmOk;
        }
        case kTargetType2: {
            // Halting first makes the tag go through wake-up and selection again, which proves
            // that it is still the same UID.
            static const uint8_t kHlta[2] = {0x50, 0x00};
            return sendPropFrame(kStepHlta, kHlta, 2, 551000000, false);
        }
        case kTargetType3a:
        case kTargetType3b: {
            // A polling command with system code FFFF, which matches any system. It is held here
            // without the leading length byte.
            static const uint8_t kPoll[5] = {0x00, 0xFF, 0xFF, 0x00, 0x00};
            return sendPropFrame(kStepType3, kPoll, 5, 553624000, false);
        }
        case kTargetType4A:
        case kTargetType4B: {
            // The block-number bit is ORed in just before the frame goes out.
            const uint8_t nak[1] = {0xB2};
            // Each check starts with block number 0; the answer handler derives the expected
            // acknowledgement from this bit.
            pmv().blockNumberBit = 0;
            // A type 4 card may use its announced waiting time before it answers, so twice that
            // time is added to the 550 ms base.
            return sendPropFrame(kStepType4, nak, 1, 550000000 + fwiAllowanceNs(), false);
        }
        default:
            return kPmNotNow;
    }
}

int pmPresenceType1Answer(int size, const uint8_t *msg) {
    // Cleared before the cancel test, so that a cancelled check does not leave its step behind and
    // catch the next 0x93 answer.
    pmv().pChckStatus = 0;
    if (pmCancelled()) return kPmOk;
    const TagReaderDiscoverParam *d = AHCONV_getDiscoverParam_tagReader();
    int32_t present = 0;
    // Expected are 8 bytes: code, result, two header bytes and four UID bytes. The tests run in
    // that order, so the size is known to be right before the contents are read. Each mismatch
    // leaves the tag absent.
    if (size < 2 || msg[1] != 0) {
        NFC_LOGD(PM_TAG, "rescode error");
    } else if (size != 8) {
        NFC_LOGD(PM_TAG, "data size error");
    } else if (msg[2] != (d->v.a.headerBytes >> 8) || msg[3] != (d->v.a.headerBytes & 0xFF)) {
        NFC_LOGD(PM_TAG, "hr error");
    } else if (std::memcmp(msg + 4, d->v.a.uid, 4) != 0) {
        NFC_LOGD(PM_TAG, "uid error");
    } else {
        present = -1;
    }
    presenceEnd(present);
    return kPmOk;
}

// Notification 0xB4: a presence step's answer, or the answer of a proprietary exchange.
extern "C" int PROCMGR_local_recvPropData(unsigned size, const uint8_t *msg) {
    ProcMgrVars &v = pmv();
    const uint8_t step = v.pChckStatus.load();
    if (step == 0) {
        // A proprietary exchange always has a library timer, so no flag needs checking here.
        // Failing to take it means that the expiry has acted already.
        if (!pmTakeTimer(v.timerTransceive)) {
            NFC_LOGD(PM_TAG, "uart receive and timeout at same time");
            return kPmOk;
        }
        v.transceiveTimerFlag = 0;
        int32_t code = kTransceiveDone;
        if (msg[1] != 0) {
            code = msg[1] == 2 ? kTransceiveRfError : kTransceiveFailed;
        } else {
            deliver(msg + 2, size - 2, kPropAnswerMax, nullptr);
        }
        LIBTOP_notifyFinish_transceiveData(code);
        return kPmOk;
    }
    // The step is left untouched for the expiry, which then owns this presence check.
    if (!pmTakeTimer(v.timerPchck)) {
        NFC_LOGD(PM_TAG,
                 "PROCMGR_notifyAction_propMode_recvData() timer already stop. so timer "
                 "action execute.");
        return kPmOk;
    }
    const bool oneByte = size == 3 && msg[1] == 0;
    // A tag that obeys HLTA stays silent, so an answer to it ends the check as absent.
    if (step == kStepHlta) {
        presenceEnd(0);
    } else if (step == kStepWupa) {
        // The UID is known from activation, so selection follows the wake-up directly, without
        // anticollision.
        if (sendTypeASelect(kStepSel1) != kPmOk) {
            presenceEnd(0);
            return kPmFail;
        }
    } else if (step >= kStepSel1 && step <= kStepSel3) {
        return selectAnswer(step, oneByte, oneByte ? msg[2] : 0);
    } else if (step >= 0x25 && step <= 0x2F) {
        NFC_LOGE(PM_TAG, "PROCMGR_notifyAction_propMode_recvData_pChck_type2Action() status error");
        return kPmFail;
    } else if ((step & 0xF0) == kStepType3) {
        presenceEnd(-1);
    } else if ((step & 0xF0) == kStepType4) {
        // The expected R(ACK) carries the opposite block number to the R(NAK) sent: 0xB2 with
        // number 0 is answered by 0xA3, and number 1 by 0xA2.
        const uint8_t ack = (v.blockNumberBit.load() & 1) == 0 ? 0xA3 : 0xA2;
        presenceEnd(oneByte && msg[2] == ack ? -1 : 0);
    } else {
        NFC_LOGE(PM_TAG, "PROCMGR_notifyAction_propMode_recvData() invalid Status");
        return kPmNotNow;
    }
    return kPmOk;
}

// What the end of a proprietary exchange without an answer means: the HLTA's silence leads to
// the WUPA (a present type 2 tag does not answer HLTA); any other presence step found the tag
// gone; an exchange's silence is a timeout, or the end of its cancel.
int pmPropExitDecision(void) {
    ProcMgrVars &v = pmv();
    // Read once, since presenceEnd and the next send both change the shared value.
    const uint8_t step = v.pChckStatus.load();
    if (step == 0) {
        // Both a cancel and a timeout leave proprietary mode, so the stored reason selects which
        // completion the client is waiting for.
        if (v.stopRfReason.load() == kStopTransceiveCancel)
            LIBTOP_notifyFinish_cancelTransceiveData();
        else
            LIBTOP_notifyFinish_transceiveData(kTransceiveNoAnswer);
        return kPmOk;
    }
    if (step == kStepHlta) {
        // If the wake-up cannot be sent, no further answer or expiry will end this check, so it
        // has to be ended here.
        if (PROCMGR_type2WaitHltAAction() != kPmOk) {
            presenceEnd(0);
            return kPmFail;
        }
        return kPmOk;
    }
    NFC_LOGD(PM_TAG,
             "PROCMGR_cmdResAction_propMode_exitProp() presence check 2,3,4 timeout or "
             "cancel = %x",
             step);
    presenceEnd(0);
    return kPmOk;
}

// The contents of the exit answer are not looked at; the stored step and stop reason decide alone.
extern "C" int PROCMGR_local_exitProp(int, const uint8_t *) { return pmPropExitDecision(); }
