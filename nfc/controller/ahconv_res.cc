/*
 * The adapter's answer side (see ahconv.h): the dispatch tables of AHCONV_cmdRes, the
 * notifications of AHCONV_notifyData, the decoding of sense results and activations into the
 * adapter's records, the SIM's transactions and accepts, and the proprietary raw-frame exchange.
 * Every message is checked against its size before a byte of it is read.
 */
#include <unistd.h>

#include <climits>
#include <cstring>

#include "nfc/controller/ahconv_state.h"
#include "nfc/controller/nfc_log.h"
#include "nfc/controller/procmgr.h"
#include "nfc/controller/vnfc_occupation.h"

// Holds the adapter's single state object and turns what the HCI layer delivers into what the
// process manager receives. AHCONV_cmdRes picks a handler from the answer code's two nibbles, and
// AHCONV_notifyData switches on the whole code unless thru mode passes the packet on untouched.
// Sense results fill the shared tag and initiator records, and ahconvTechnology and
// ahconvFrameMode later read the tag record to set up a raw-frame exchange. That exchange is a
// chain of enter, send, data and exit steps spread over several calls, with expectedCode naming
// the message accepted next, so it must be stored before each command goes out.
AhconvState &ahconvState() {
    // A function-local static is built on the first call, and C++11 guarantees that this happens
    // once even when several threads arrive together.
    static AhconvState s;
    return s;
}

// Only 0 and the refusal 4 survive; any other result of the process manager becomes 2, so a
// handler can return this value directly.
int ahconvForward(int size, uint8_t *msg) {
    const int rc = PROCMGR_cmdRes(size, msg);
    return rc == 0 || rc == kAhcRefused ? rc : kAhcFail;
}

// The same result mapping as ahconvForward, but for events, which enter the process manager
// through a different function.
int ahconvNotify(unsigned size, uint8_t *msg) {
    const int rc = PROCMGR_notifyData(size, msg);
    return rc == 0 || rc == kAhcRefused ? rc : kAhcFail;
}

int ahconvState_pm(void) { return PROCMGR_getProcMgrState(); }

namespace {

constexpr useconds_t kAbnormalExitSleepUs = 500 * 1000;
constexpr useconds_t kPropSendSleepUs = 50 * 1000;
constexpr int kSessionRetryLimit = 500;
constexpr useconds_t kSessionRetrySleepUs = 20 * 1000;
constexpr uint16_t kTransactionMin = 10;
constexpr uint16_t kTransactionMax = 277;

AhconvState &st() { return ahconvState(); }

bool ended(int kind) { return VNFC_local_endProc(kind) == 0; }
int held() { return VNFC_getStartProcStatus(); }
// Ends the occupation held now, if any.
bool endHeld() {
    const int h = held();
    // Holding nothing counts as success, so callers fail only when an occupation exists and cannot
    // be ended.
    return h == kOccHolderNone || ended(h);
}

// Reads four bytes, most significant first: 02 0E 01 00 gives 0x020E0100. The casts come before
// the shifts because a byte promoted to int and shifted by 24 could reach the sign bit.
uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

using Handler = int (*)(uint16_t size, uint8_t *msg);

// Fills table slots whose answers are not expected; unlike a missing slot it keeps the positions
// of the entries after it.
int reject(uint16_t, uint8_t *) { return kAhcFail; }
// Takes an answer that needs no action: no timer, no occupation, and nothing forwarded.
int accept(uint16_t, uint8_t *) { return kAhcOk; }

// Stops the timer, ends the held occupation where allowed and forwards the answer. It also serves
// as the second half of asyncThenReady.
int readyHost(uint16_t size, uint8_t *msg) {
    if (AHCONV_checkNoRespose_stopTimer() != 0) return kAhcFail;
    // The occupation stays held when borrowedOccupation is -1 or the process manager is in the
    // Activated state. Otherwise whatever is held now is ended, and holding nothing is fine.
    if (st().borrowedOccupation.load() != -1 && ahconvState_pm() != kProcMgrStateActivated &&
        !endHeld())
        return kAhcFail;
    // The mark covers one answer only, so it returns to 0 before the process manager can react to
    // the forwarded message.
    st().borrowedOccupation.store(0);
    return ahconvForward(size, msg);
}

// For answers that have to stop both timers: the asynchronous one here, the other inside
// readyHost.
int asyncThenReady(uint16_t size, uint8_t *msg) {
    if (AHCONV_checkNoRespose_async_stopTimer() != 0) return kAhcFail;
    return readyHost(size, msg);
}

// Shortens the answer by one byte before forwarding it. A message {code, s, r, d} of size 4 leaves
// as {kCmdAdjustValue, r, d} of size 3; the byte s is dropped.
int adjustValue(uint16_t size, uint8_t *msg) {
    if (AHCONV_checkNoRespose_stopTimer() != 0) return kAhcFail;
    if (ahconvState_pm() != kProcMgrStateActivated && !endHeld()) return kAhcFail;
    // Guards msg[2] below and keeps size - 2 from being zero or wrapping.
    if (size < 3) return kAhcArg;
    uint8_t out[2] = {kCmdAdjustValue, msg[2]};
    // The controller's result travels in the answer's first data byte.
    std::memmove(msg + 1, msg + 2, size - 2u);
    // The header is written after the move, since the move reads from and writes to the same
    // buffer; memmove is needed because the two ranges overlap.
    msg[0] = out[0];
    msg[1] = out[1];
    return ahconvForward(size - 1, msg);
}

// Only checks the length and forwards; this answer touches neither a timer nor the occupation.
int allReset(uint16_t size, uint8_t *msg) {
    if (size != 2) return kAhcArg;
    return ahconvForward(size, msg);
}

// Asks for the session id once more after a pause of 20 ms, which blocks the calling thread. The
// occupation stays held across the retries.
int sendSessionIdAgain() {
    usleep(kSessionRetrySleepUs);
    // The pending code is stored before the timer starts, and the timer starts before the command
    // is sent, so neither an expiry nor a quick answer can find them unset.
    st().pendingCode.store(kCmdSimSessionId);
    if (AHCONV_checkNoRespose_startTimer() != 0) return kAhcFail;
    return HCIDC_getSimSessionId() == 0 ? kAhcOk : kAhcFail;
}

// Polls until the session id is no longer all ones, then reports one two-byte answer: result 0 for
// a changed id, 1 for a bad answer or for giving up. While it retries, the process manager hears
// nothing.
int checkSimSessionId(uint16_t size, uint8_t *msg) {
    AHCONV_checkNoRespose_stopTimer();
    uint8_t result = 1;
    // A usable answer is exactly 10 bytes: code, zero status and two 32-bit halves. Anything else
    // keeps result 1 and is still reported, so the requester is not left waiting.
    if (size == 10 && msg[1] == 0) {
        const uint32_t upper = be32(msg + 2);
        const uint32_t lower = be32(msg + 6);
        NFC_LOGD(AHCONV_TAG,
                 "AHCONV_cmdResAction_waitSet_checkSimSessionId() session id upper = %x", upper);
        NFC_LOGD(AHCONV_TAG,
                 "AHCONV_cmdResAction_waitSet_checkSimSessionId() session id lower = %x", lower);
        if (upper == 0xFFFFFFFFu && lower == 0xFFFFFFFFu) {
            // The counter is raised before the comparison: answers 1 to 499 with all ones each
            // cause a resend and the 500th gives up. The pauses alone then add up to 499 * 20 ms,
            // just under 10 seconds.
            if (st().sessionRetry.fetch_add(1) + 1 < kSessionRetryLimit) {
                NFC_LOGD(AHCONV_TAG,
                         "AHCONV_cmdResAction_waitSet_checkSimSessionId() SESSION_ID not change");
                return sendSessionIdAgain();
            }
            NFC_LOGE(AHCONV_TAG,
                     "AHCONV_cmdResAction_waitSet_checkSimSessionId() loop cnt over limit times");
            result = 1;
        } else {
            NFC_LOGD(AHCONV_TAG,
                     "AHCONV_cmdResAction_waitSet_checkSimSessionId() SESSION_ID set by SIM");
            result = 0;
        }
    } else {
        NFC_LOGE(AHCONV_TAG, "AHCONV_cmdResAction_waitSet_checkSimSessionId() error response");
    }
    // Every final outcome resets the count, so the next check starts with its full number of
    // retries.
    st().sessionRetry.store(0);
    const int h = held();
    // Only these two kinds are ended here. Another kind belongs to some other operation and stays
    // held, yet the answer is forwarded all the same.
    if (h == kOccSetting || h == kOccWaitSimBoot) {
        if (!ended(h)) return kAhcFail;
    } else {
        NFC_LOGD(AHCONV_TAG,
                 "AHCONV_cmdResAction_waitSet_checkSimSessionId() other source startProc doing");
    }
    uint8_t out[2] = {kCmdSimSessionId, result};
    return ahconvForward(sizeof out, out);
}

// The length is tested first, so a malformed message returns with the timer still running. The
// second byte is not judged here but passed on as it is.
int closeLink(uint16_t size, uint8_t *msg) {
    if (size != 2) return kAhcArg;
    if (AHCONV_checkNoRespose_async_stopTimer() != 0) return kAhcFail;
    if (!ended(kOccSetting)) return kAhcFail;
    return ahconvForward(size, msg);
}

// Serves two slots of its table, 0x79 and 0x7A, and differs from closeLink only in the kind of
// occupation it ends.
int waitSimBootAnswer(uint16_t size, uint8_t *msg) {
    if (size != 2) return kAhcArg;
    if (AHCONV_checkNoRespose_async_stopTimer() != 0) return kAhcFail;
    if (!ended(kOccWaitSimBoot)) return kAhcFail;
    return ahconvForward(size, msg);
}

// Ends whichever occupation is held instead of naming a kind, and accepts that none is held.
int reactivateSwio(uint16_t size, uint8_t *msg) {
    if (size != 2) return kAhcArg;
    if (AHCONV_checkNoRespose_async_stopTimer() != 0) return kAhcFail;
    if (!endHeld()) return kAhcFail;
    return ahconvForward(size, msg);
}

// Forwards only a two-byte answer with zero status. No timer or occupation is involved, so the
// target occupation stays held between sends.
int tgtSendAnswer(uint16_t size, uint8_t *msg) {
    if (size != 2 || msg[1] != 0) return kAhcArg;
    return ahconvForward(size, msg);
}

// Shared by the reader (0x94) and the initiator (0xA3), which both run under the reader/writer
// occupation. A refusal by the process manager is reported as 2 here, not as 4.
int endOperation(uint16_t size, uint8_t *msg) {
    if (size != 2 || msg[1] != 0) return kAhcArg;
    if (AHCONV_checkNoRespose_async_stopTimer() != 0) return kAhcFail;
    if (!ended(kOccReaderWriter)) {
        NFC_LOGE(AHCONV_TAG, "AHCONV_cmdResAction_TagRw_endOperation() endProc error");
        return kAhcFail;
    }
    return ahconvForward(size, msg) == 0 ? kAhcOk : kAhcFail;
}

// Strips the trailing RF indicator from a tag's answer. With indicator 0, {code, 00, 90, 00, 00}
// of size 5 is forwarded as its first 4 bytes; indicator 1 replaces the whole answer with {code,
// FF}.
int tagRecvData(uint16_t size, uint8_t *msg) {
    NFC_LOGD(AHCONV_TAG, "AHCONV_cmdResAction_TagRw_recvData() start");
    const uint8_t expected = st().expectedCode.load();
    // Either data code may be the expected one. Outside a data exchange the answer is turned away
    // before the timer is touched.
    if (expected != kCmdTagData && expected != kCmdTagDataT1) return kAhcNotApplicable;
    if (size < 2) return kAhcArg;
    if (AHCONV_checkNoRespose_stopTimer() != 0) return kAhcFail;
    int rc;
    if (msg[1] != 0) {
        // A failed answer is cut to code and status, as no indicator byte is looked for in it.
        rc = ahconvForward(2, msg);
    } else {
        // With only code and status, the last byte would be the status itself and would be
        // mistaken for the indicator.
        if (size < 3) return kAhcArg;
        const uint8_t indicator = msg[size - 1];
        if (indicator == 0) {
            rc = ahconvForward(size - 1, msg);
        } else if (indicator == 1) {
            NFC_LOGE(AHCONV_TAG, "AHCONV_cmdResAction_TagRw_recvData() rf error idicator = %x",
                     indicator);
            uint8_t out[2] = {msg[0], 0xFF};
            rc = ahconvForward(sizeof out, out);
        } else {
            return kAhcArg;
        }
    }
    return rc == 0 ? kAhcOk : kAhcFail;
}

// The initiator's answers carry no trailing indicator, so a good one is forwarded whole and a
// failed one is cut to code and status. No timer is stopped here.
int itrRecvData(uint16_t size, uint8_t *msg) {
    if (size < 2) return kAhcArg;
    const int rc = msg[1] != 0 ? ahconvForward(2, msg) : ahconvForward(size, msg);
    return rc == 0 ? kAhcOk : kAhcFail;
}

int passThrough(uint16_t size, uint8_t *msg) { return ahconvForward(size, msg); }

// The timer is stopped before the auto-polling occupation is ended, and only then does the process
// manager learn the result, so it may start its next operation from that call.
int testPolling(uint16_t size, uint8_t *msg) {
    if (AHCONV_checkNoRespose_stopTimer() != 0) return kAhcFail;
    if (!ended(kOccAutoPolling)) return kAhcFail;
    return ahconvForward(size, msg);
}

// Turns a register value into a three-byte answer: code, result, kind. The answer does not say
// which register was read; only registerAddress tells, so it must still hold the address of this
// request.
int readAdr(uint16_t size, uint8_t *msg) {
    if (AHCONV_checkNoRespose_stopTimer() != 0) return kAhcFail;
    if (!ended(kOccSetting)) return kAhcFail;
    // Checked after the timer and the occupation are released, so a malformed answer does not
    // leave the line occupied.
    if (size != 6) {
        NFC_LOGE(AHCONV_TAG, "AHCONV_cmdResAction_option_readAdr() invalid parameter");
        return kAhcArg;
    }
    uint8_t result = 0;
    uint8_t kind = 0;
    if (msg[1] != 0) {
        NFC_LOGE(AHCONV_TAG, "AHCONV_cmdResAction_option_readAdr() response error");
        // A failed read reports result 2 with kind 0 whichever register was asked for, so the kind
        // is meaningful only with results 0 and 1.
        result = 2;
    } else {
        const uint32_t value = be32(msg + 2);
        NFC_LOGD(AHCONV_TAG, "AHCONV_cmdResAction_option_readAdr() readData = %x", value);
        switch (st().registerAddress.load()) {
            case kRegNfcLock:
                // Only bit 1 decides: 0x03 gives 1, 0x01 gives 0.
                result = (value & 0x02) != 0;
                NFC_LOGD(AHCONV_TAG, result ? "AHCONV_cmdResAction_option_readAdr() NFC LOCK"
                                            : "AHCONV_cmdResAction_option_readAdr() not NFC LOCK");
                break;
            case kRegCidTypeA:
                kind = 1;
                // The whole word is kept, not just the tested bit; 0x00010000 gives result 1 with
                // kind 1.
                st().cidTypeA.store(value);
                result = (value & 0x10000) != 0;
                if (result)
                    NFC_LOGD(AHCONV_TAG, "AHCONV_cmdResAction_option_readAdr() TypeA CID support");
                break;
            case kRegCidTypeB:
                kind = 2;
                st().cidTypeB.store(value);
                result = (value & 0x01) != 0;
                if (result)
                    NFC_LOGD(AHCONV_TAG, "AHCONV_cmdResAction_option_readAdr() TypeB CID support");
                break;
            default:
                return kAhcFail;
        }
    }
    uint8_t out[3] = {kCmdReadAdr, result, kind};
    return ahconvForward(sizeof out, out);
}

// The counterpart of readAdr for writes. The controller's status is passed on as the result even
// when it is not zero, and any held occupation is ended, not just the setting one.
int writeAdr(uint16_t size, uint8_t *msg) {
    const int stop = AHCONV_checkNoRespose_stopTimer();
    if (stop != 0) return stop;
    if (!endHeld()) return kAhcFail;
    if (size != 2) {
        NFC_LOGE(AHCONV_TAG, "AHCONV_cmdResAction_option_writeAdr() invalid parameter");
        return kAhcArg;
    }
    uint8_t kind;
    // Kinds 1 and 2 match those of readAdr, but kind 0 stands for a different register here, so
    // the answer code is needed to tell them apart.
    switch (st().registerAddress.load()) {
        case kRegHwState:
            kind = 0;
            break;
        case kRegCidTypeA:
            kind = 1;
            break;
        case kRegCidTypeB:
            kind = 2;
            break;
        default:
            return kAhcFail;
    }
    uint8_t out[3] = {kCmdWriteAdr, msg[1], kind};
    return ahconvForward(sizeof out, out);
}

// Serves both 0xC7 and 0xC8 and answers under the code it received. The four data bytes are
// reduced to 0 when they equal the expected pattern and 1 otherwise.
int clfStatus(uint16_t size, uint8_t *msg) {
    if ((msg[0] != kCmdSwpStatus && msg[0] != kCmdClfStatus) || size < 2 || msg[1] != 0)
        return kAhcArg;
    if (AHCONV_checkNoRespose_stopTimer() != 0) return kAhcFail;
    if (!endHeld()) return kAhcFail;
    // The exchange reads and clears the mark in one step, so one request swallows one answer. It
    // comes after the timer and occupation are released, because a swallowed answer must still
    // free them.
    if (st().statusIgnore.exchange(0) != 0) return kAhcOk;
    if (size != 6) return kAhcArg;
    static const uint8_t kSwpOk[4] = {0x01, 0x10, 0x00, 0x03};
    const bool ok = std::memcmp(msg + 2, kSwpOk, sizeof kSwpOk) == 0;
    NFC_LOGD(AHCONV_TAG, ok ? "AHCONV_cmdResAction_option_sendGetClfStatus() swp check success"
                            : "AHCONV_cmdResAction_option_sendGetClfStatus() swp check error");
    uint8_t out[2] = {msg[0], static_cast<uint8_t>(ok ? 0 : 1)};
    return ahconvForward(sizeof out, out);
}

int clfVersion(uint16_t size, uint8_t *msg) {
    if (AHCONV_checkNoRespose_stopTimer() != 0) return kAhcFail;
    if (!ended(kOccSetting)) return kAhcFail;
    return ahconvForward(size, msg);
}

// Common end of readyUim and acceptSent. Nothing is forwarded to the process manager; the answer
// only releases the adapter's own resources.
int acceptAnswer(uint16_t size, uint8_t *msg, const char *endErr) {
    if (size != 2 || msg[1] != 0) return kAhcArg;
    if (AHCONV_checkNoRespose_async_stopTimer() != 0) return kAhcFail;
    // connNotice stores -1 when the setting occupation was already held. Ending it here would then
    // take it away from its earlier holder.
    if (st().acceptOccupation.load() != -1 && !ended(kOccSetting)) {
        NFC_LOGE(AHCONV_TAG, "%s", endErr);
        return kAhcFail;
    }
    st().acceptOccupation.store(0);
    return kAhcOk;
}

int readyUim(uint16_t size, uint8_t *msg) {
    const int rc =
        acceptAnswer(size, msg, "AHCONV_cmdResAction_connectivity_readyUim() endProc error");
    if (rc == kAhcOk)
        NFC_LOGD(AHCONV_TAG, "AHCONV_cmdResAction_connectivity_readyUim() connectivity connect");
    return rc;
}

int acceptSent(uint16_t size, uint8_t *msg) {
    const int rc =
        acceptAnswer(size, msg, "AHCONV_cmdResAction_connectivity_sendAccept() endProc error");
    // The flag is cleared only once the accept has been fully processed, so a failed answer leaves
    // it as it was.
    if (rc == kAhcOk) st().rebootSim.store(0);
    return rc;
}

// --- sense results ---------------------------------------------------------------------------

// Reads the TLVs of a sense result in order; `pos` stays after the last header or value read.
struct TlvReader {
    const uint8_t *msg;
    size_t size;
    size_t pos;
    // True while tag and len describe a header whose value nobody has consumed. parseVariant
    // relies on it to offer the same header to the next field.
    bool haveHeader = false;
    uint8_t tag = 0;
    uint8_t len = 0;

    // Moves past the two header bytes but does not check that the value fits, so the caller has to
    // compare pos + len with size before reading. With fewer than two bytes left it returns false
    // and pos stays put.
    bool readHeader() {
        haveHeader = false;
        if (pos + 2 > size) return false;
        tag = msg[pos];
        len = msg[pos + 1];
        pos += 2;
        haveHeader = true;
        return true;
    }
};

// One expected TLV and where its value goes. The order of an array of these is the order expected
// in the message.
struct FieldSpec {
    uint8_t tag;
    uint8_t minLen;  // accepted lengths: minLen..maxLen, or one of {4, 7, 10} when uid
    uint8_t maxLen;
    bool uid;
    // Must have room for maxLen bytes, since both the copied value and the default fill may be
    // that long.
    uint8_t *dst;
    uint8_t *lenOut;  // length for variable fields
    uint8_t defaultValue;
    bool bigEndian16;  // stored as a 16-bit big-endian number into dst (2 bytes, host order)
    bool littleEndian16;
};

bool lengthOk(const FieldSpec &f, uint8_t len) {
    // Lengths between these three, such as 5, are refused, which a plain minimum and maximum could
    // not express.
    if (f.uid) return len == 4 || len == 7 || len == 10;
    return len >= f.minLen && len <= f.maxLen;
}

// The records are reused from one sense to the next, so a field missing from this result has to be
// overwritten or it would show the previous target's value.
void setDefault(const FieldSpec &f) {
    // A variable field gets only its length reset; the old bytes remain in the buffer, so readers
    // have to go by the length.
    if (f.lenOut != nullptr) *f.lenOut = 0;
    if (f.bigEndian16 || f.littleEndian16) {
        const uint16_t zero = 0;
        std::memcpy(f.dst, &zero, 2);
    } else if (f.dst != nullptr && f.lenOut == nullptr) {
        std::memset(f.dst, f.defaultValue, f.maxLen);
    }
}

// Parses a variant's fields; the reader holds the header of the first field when called. After
// the call, the reader holds the next unread header (haveHeader) or has run out.
void parseVariant(TlvReader &r, FieldSpec *fields, size_t count) {
    size_t i = 0;
    for (; i < count; ++i) {
        FieldSpec &f = fields[i];
        // A header with another tag is kept for the next field. If 0x34 is followed by 0x36, the
        // spec for 0x35 takes its default and the one for 0x36 then matches. TLVs may therefore be
        // left out, but one that comes out of order is not picked up.
        if (!r.haveHeader || r.tag != f.tag) {
            setDefault(f);
            continue;
        }
        // Both limits are needed: lengthOk protects the destination buffer, the second test
        // protects the message.
        if (!lengthOk(f, r.len) || r.pos + r.len > r.size) {
            // The value is not read: the parse goes on right after this header.
            for (size_t j = i; j < count; ++j) setDefault(fields[j]);
            r.haveHeader = false;
            return;
        }
        const uint8_t *v = r.msg + r.pos;
        if (f.bigEndian16 || f.littleEndian16) {
            // Bytes 12 34 become 0x1234 when big-endian and 0x3412 when little-endian.
            const uint16_t x = f.bigEndian16 ? static_cast<uint16_t>(v[0] << 8 | v[1])
                                             : static_cast<uint16_t>(v[1] << 8 | v[0]);
            // Copied bytewise because dst is a byte pointer to a 16-bit member; the value is
            // stored in host order.
            std::memcpy(f.dst, &x, 2);
        } else {
            std::memcpy(f.dst, v, r.len);
            if (f.lenOut != nullptr) *f.lenOut = r.len;
        }
        r.pos += r.len;
        r.haveHeader = false;
        // After the last field no further header is read, which leaves pos at the detection TLV
        // where finishSense expects it.
        if (i + 1 < count) r.readHeader();
    }
}

// Only fixed fields carry a default of their own; it fills all len bytes when the TLV is missing.
FieldSpec fixed(uint8_t tag, uint8_t len, void *dst, uint8_t def = 0) {
    return {tag, len, len, false, static_cast<uint8_t *>(dst), nullptr, def, false, false};
}
// A minimum of 0 accepts an empty value, which reads the same as a missing one: length 0.
FieldSpec var(uint8_t tag, uint8_t maxLen, uint8_t *dst, uint8_t *lenOut) {
    return {tag, 0, maxLen, false, dst, lenOut, 0, false, false};
}
FieldSpec uid(uint8_t tag, uint8_t *dst, uint8_t *lenOut) {
    return {tag, 4, 10, true, dst, lenOut, 0, false, false};
}
// Sets exactly one of the two byte-order flags, and parseVariant and setDefault recognise a 16-bit
// field by them.
FieldSpec u16(uint8_t tag, void *dst, bool big) {
    return {tag, 2, 2, false, static_cast<uint8_t *>(dst), nullptr, 0, big, !big};
}

// The detection and status TLVs after the variant; false when the result is malformed.
bool finishSense(TlvReader &r, bool none, bool statusAlways, uint8_t *detection, uint8_t *status,
                 const char *detectErr, const char *statusErr) {
    // The parse goes on after the last header or value read: a header the variant read and did
    // not use is not read again, so a result without the variant's last TLV fails here.
    const size_t remaining = r.size - r.pos;
    // Three bytes are exactly one status TLV, so a result without a target may leave out the
    // detection TLV. For example 81 01 05 after the target type goes straight to the status and
    // gives 5.
    if (!(none && remaining == 3)) {
        if (!r.readHeader()) {
            NFC_LOGE(AHCONV_TAG, detectErr, 0, 0);
            return false;
        }
        if (r.tag != 0x89 || r.len != 1 || r.pos + 1 > r.size) {
            NFC_LOGE(AHCONV_TAG, detectErr, r.tag, r.len);
            return false;
        }
        *detection = r.msg[r.pos++];
        r.haveHeader = false;
    }
    // A found tag carries no status TLV and gets status 0, while the initiator's results have to
    // carry one in every case.
    if (none || statusAlways) {
        if (!r.readHeader() || r.tag != 0x81 || r.len != 1 || r.pos + 1 > r.size) {
            NFC_LOGE(AHCONV_TAG, statusErr, r.tag, r.len);
            return false;
        }
        *status = r.msg[r.pos++];
    } else {
        *status = 0;
    }
    return true;
}

// Checks the answer, decodes the target into the tag record and sends the process manager a
// three-byte summary. The details are fetched separately through
// AHCONV_getDiscoverParam_tagReader.
int tagSense(uint16_t size, uint8_t *msg) {
    // A late or repeated result does not match and is turned away before it can stop a timer that
    // belongs to another request.
    if (msg[0] != st().expectedCode.load()) {
        NFC_LOGE(AHCONV_TAG, "AHCONV_cmdResAction_TagRw_senseTgt() expectCmd Check NG");
        return kAhcNotApplicable;
    }
    if (size <= 6) return kAhcArg;
    const int stop = AHCONV_checkNoRespose_stopTimer();
    if (stop != 0) return stop;
    if (msg[1] != 0) return kAhcArg;
    if (msg[2] != 0x82 || msg[3] != 0x01) {
        NFC_LOGE(AHCONV_TAG, "AHCONV_cmdResAction_TagRw_senseTgt() TARGET TYPES check err");
        return kAhcArg;
    }
    TagReaderDiscoverParam &d = st().tag;
    const uint8_t type = msg[4];
    // targetType also tells which union member is valid: a for types 0, 1 and 4, f for 2 and 3, b
    // for 5. It must be read before the member.
    d.targetType = type;
    TlvReader r{msg, size, 5};
    const bool none = type == kTargetNone;
    auto &a = d.v.a;
    auto &f = d.v.f;
    auto &b = d.v.b;
    if (type <= 5) {
        // parseVariant expects the first header to be loaded already.
        r.readHeader();
        switch (type) {
            case 0: {
                NFC_LOGD(AHCONV_TAG, "AHCONV_setDiscoverParam_type1Tag() start");
                FieldSpec s[] = {uid(0x32, a.uid, &a.uidLength), u16(0x34, &a.atqa, false),
                                 u16(0x37, &a.headerBytes, true)};
                parseVariant(r, s, 3);
                break;
            }
            case 1: {
                NFC_LOGD(AHCONV_TAG, "AHCONV_setDiscoverParam_type2Tag() start");
                FieldSpec s[] = {uid(0x32, a.uid, &a.uidLength), fixed(0x33, 1, &a.sak),
                                 u16(0x34, &a.atqa, false)};
                parseVariant(r, s, 3);
                break;
            }
            case 2:
            // Both types have the same TLVs and record layout; they differ later, in the
            // technology and frame mode chosen for raw frames.
            case 3: {
                NFC_LOGD(AHCONV_TAG, "AHCONV_setDiscoverParam_type3Tag() start");
                FieldSpec s[] = {u16(0x21, &f.systemCode, true), fixed(0x22, 8, f.idm),
                                 fixed(0x23, 8, f.pmm)};
                parseVariant(r, s, 3);
                break;
            }
            case 4: {
                NFC_LOGD(AHCONV_TAG, "AHCONV_setDiscoverParam_type4ATag() start");
                // A bit rate left at its default 0xF0 is 240, above the highest accepted value 15,
                // so ahconvTechnology and ahconvFrameMode return -1 and no raw-frame exchange is
                // started with it.
                FieldSpec s[] = {
                    uid(0x32, a.uid, &a.uidLength), fixed(0x33, 1, &a.sak),
                    u16(0x34, &a.atqa, false),      var(0x35, 255, a.ats, &a.atsLength),
                    fixed(0x36, 1, &a.tag36, 0xFF), fixed(0x51, 1, &a.bitRate, kBitRateNone)};
                parseVariant(r, s, 6);
                break;
            }
            default: {
                NFC_LOGD(AHCONV_TAG, "AHCONV_setDiscoverParam_type4BTag() start");
                FieldSpec s[] = {fixed(0x43, 4, b.pupi),
                                 fixed(0x44, 4, b.appData),
                                 var(0x41, 255, b.attrib, &b.attribLength),
                                 fixed(0x46, 1, &b.tag46),
                                 fixed(0x48, 3, b.protocolInfo),
                                 fixed(0x51, 1, &b.bitRate, kBitRateNone)};
                parseVariant(r, s, 6);
                break;
            }
        }
    } else if (none) {
        NFC_LOGD(AHCONV_TAG, "AHCONV_cmdResAction_TagRw_senseTgt() discover not found");
        // Without a target the operation is over and the occupation is given back here. With a
        // target it stays held until endOperation.
        if (!ended(kOccReaderWriter)) return kAhcFail;
    } else {
        NFC_LOGE(AHCONV_TAG, "AHCONV_cmdResAction_TagRw_senseTgt() discover type  err");
        return kAhcArg;
    }
    if (!finishSense(r, none, false, &d.detection, &d.status,
                     "AHCONV_cmdResAction_TagRw_senseTgt() other detect Err, tag = %x, len = %x",
                     "AHCONV_cmdResAction_TagRw_senseTgt() not found err"))
        return kAhcArg;
    // Every byte has to be accounted for; trailing data makes the result invalid even when all
    // TLVs were readable.
    if (r.pos != size) {
        NFC_LOGE(AHCONV_TAG, "AHCONV_cmdResAction_TagRw_senseTgt() dataSize Check Err");
        return kAhcArg;
    }
    // Cleared only after the whole result has been accepted, so a second copy of it fails the test
    // at the top.
    st().expectedCode.store(0);
    NFC_LOGD(AHCONV_TAG, "AHCONV_sendResCmd_tagRw_senseTgt() start");
    // A type 2 tag is reported as {kCmdTagSense, 02, 00}; without a target the second byte is 255
    // and the third is the status that was read.
    uint8_t out[3] = {kCmdTagSense, type, d.status};
    return ahconvForward(sizeof out, out);
}

// The initiator's counterpart of tagSense, with the same order of checks. Kind 0 fills k0, kinds 1
// and 2 share k12, and the status TLV is required for each of them.
int itrSense(uint16_t size, uint8_t *msg) {
    if (msg[0] != st().expectedCode.load()) return kAhcNotApplicable;
    if (size <= 6) return kAhcArg;
    const int stop = AHCONV_checkNoRespose_stopTimer();
    if (stop != 0) return stop;
    if (msg[1] != 0 || msg[2] != 0x82 || msg[3] != 0x01) return kAhcArg;
    P2pItrDiscoverParam &d = st().itr;
    const uint8_t kind = msg[4];
    NFC_LOGD(AHCONV_TAG, "AHCONV_cmdResAction_p2pItr_senseTgt() targetTypes = %x", kind);
    d.kind = kind;
    TlvReader r{msg, size, 5};
    const bool none = kind == kTargetNone;
    if (kind == 0) {
        auto &k = d.v.k0;
        r.readHeader();
        // Tag 0x34 is read big-endian here but little-endian in tagSense: bytes 44 00 give 0x4400
        // in this record and 0x0044 in the tag record.
        FieldSpec s[] = {uid(0x32, k.nfcid1, &k.nfcid1Length),
                         fixed(0x33, 1, &k.sak),
                         u16(0x34, &k.atqa, true),
                         var(0x35, 255, k.generalBytes, &k.generalBytesLength),
                         fixed(0x36, 1, &k.tag36),
                         fixed(0x37, 1, &k.tag37)};
        parseVariant(r, s, 6);
    } else if (kind == 1 || kind == 2) {
        auto &k = d.v.k12;
        r.readHeader();
        // The specs follow the order of the TLVs in the message, not of their tag numbers: 0x22
        // and 0x23 come last.
        FieldSpec s[] = {var(0x35, 255, k.generalBytes, &k.generalBytesLength),
                         fixed(0x36, 1, &k.tag36), fixed(0x37, 1, &k.tag37),
                         fixed(0x22, 8, k.nfcid2), fixed(0x23, 8, k.tag23)};
        parseVariant(r, s, 5);
    } else if (none) {
        NFC_LOGD(AHCONV_TAG, "AHCONV_cmdResAction_p2pItr_senseTgt() target not found");
        if (!ended(kOccReaderWriter)) return kAhcFail;
    } else {
        return kAhcArg;
    }
    if (!finishSense(r, none, true, &d.detection, &d.status,
                     "AHCONV_cmdResAction_p2pItr_senseTgt() other detected Err, tag = %x, len = %x",
                     "AHCONV_cmdResAction_p2pItr_senseTgt() status Err, tag = %x, len = %x"))
        return kAhcArg;
    if (r.pos != size) {
        NFC_LOGE(AHCONV_TAG,
                 "AHCONV_cmdResAction_p2pItr_senseTgt() dataSize check error, dataSize = %x, "
                 "compSize = %x",
                 size, static_cast<unsigned>(r.pos));
        return kAhcArg;
    }
    st().expectedCode.store(0);
    uint8_t out[3] = {kCmdItrSense, kind, d.status};
    return ahconvForward(sizeof out, out);
}

// --- raw-frame exchange ----------------------------------------------------------------------

void togglePni() { st().pni.store(st().pni.load() == 0 ? 1 : 0); }

// Callers have no code after this call and rely on it not returning.
[[noreturn]] void exitWith(const char *text) {
    NFC_LOGE(AHCONV_TAG, "%s", text);
    LIBCOM_exitNfc();
}

// Leaves the proprietary mode; the timer started here is stopped by propExit. The timer and the
// expected code are set before the command, so the answer finds both. If the command cannot be
// sent, the process ends.
int sendExit(const char *exitText) {
    if (AHCONV_checkNoRespose_async_startTimer() != 0) return kAhcFail;
    st().expectedCode.store(kCmdPropExit);
    if (HCIDC_exitPropMode(st().pni.load()) != 0) exitWith(exitText);
    return kAhcOk;
}

// Second step of the exchange: the mode has been entered, so the frame kept by the request is sent
// now. Failure to enter is reported as an event {kCmdPropData, 02}, the same form as a failed
// send.
int propEnter(uint16_t size, uint8_t *msg) {
    if (msg[0] != st().expectedCode.load()) return kAhcNotApplicable;
    if (size != 3) return kAhcArg;
    // Stored first because sendExit and the cancel request need it to leave the mode again.
    st().pni.store(msg[2]);
    if (PROCMGR_notifyPni_propSend(msg[2]) != 0) return kAhcFail;
    if (msg[1] != 0) {
        uint8_t out[2] = {kCmdPropData, 0x02};
        return ahconvNotify(sizeof out, out);
    }
    const int mode = ahconvFrameMode();
    if (mode < 0) return kAhcFail;
    int rc;
    if (st().propMode.load() == 1) {
        NFC_LOGD(AHCONV_TAG, "AHCONV_cmdResAction_propMode_enterProp() raw size = %u",
                 st().frameSize);
        st().expectedCode.store(kCmdPropRaw);
        // Blocks the calling thread for 50 ms between entering the mode and sending. The expected
        // code is already set, so the send's answer is recognised however soon it comes.
        usleep(kPropSendSleepUs);
        rc = HCIDC_sendPropRawData(static_cast<uint8_t>(mode), st().frameSize, st().frame);
    } else {
        st().expectedCode.store(kCmdPropBit);
        usleep(kPropSendSleepUs);
        // The fourth argument packs two values: the frame size in the low 16 bits and the bit
        // count of the last byte above them. Size 3 with 4 bits gives 0x00040003.
        rc = HCIDC_sendPropBitData(
            static_cast<uint8_t>(mode), 0, 0,
            static_cast<uint32_t>(st().frameSize) | static_cast<uint32_t>(st().lastByteBits) << 16,
            st().frame);
    }
    if (rc != 0) {
        // No answer will come for a frame that was not sent, so nothing is expected any more.
        st().expectedCode.store(0);
        return kAhcFail;
    }
    return kAhcOk;
}

// Handles the send's answer for raw frames and, through propBit, for bit frames. On success it
// only moves the expected code on to the data event, which arrives through AHCONV_notifyData.
int propSend(uint16_t size, uint8_t *msg) {
    if (msg[0] != st().expectedCode.load()) return kAhcNotApplicable;
    if (size != 2) return kAhcArg;
    if (msg[1] == 0) {
        st().expectedCode.store(kCmdPropData);
        return kAhcOk;
    }
    // The failure is stored, not reported: the mode has to be left first, and propExit then
    // delivers it through reportKept.
    st().kept[0] = kCmdPropData;
    st().kept[1] = 0x02;
    st().keptSize = 2;
    // Switches the number between 0 and 1 when the exchange is the last one, before sendExit
    // passes it to the exit command.
    if (st().endOfExchange == 1) togglePni();
    return sendExit("AHCONV_cmdResAction_propMode_sendRawData() exit()");
}

int propBit(uint16_t size, uint8_t *msg) {
    NFC_LOGD(AHCONV_TAG, "AHCONV_cmdResAction_propMode_sendBitData() start");
    return propSend(size, msg);
}

// Delivers the result held back until the mode was left. Good data loses its third and fourth
// bytes: {code, 00, x, y, 11, 22} goes out as {kCmdPropData, 00, 11, 22}.
int reportKept() {
    uint8_t *k = st().kept;
    const uint16_t n = st().keptSize;
    int rc;
    if (n < 2) return kAhcFail;
    // A failure, or a message too short to hold those two bytes, is forwarded unchanged; this also
    // keeps n - 4 from wrapping.
    if (k[1] != 0 || n < 4) {
        rc = ahconvNotify(n, k);
    } else {
        uint8_t out[kHciPacketMax];
        out[0] = kCmdPropData;
        out[1] = 0x00;
        std::memcpy(out + 2, k + 4, n - 4u);
        rc = ahconvNotify(n - 2u, out);
    }
    return rc == 0 ? kAhcOk : kAhcFail;
}

// Last step of the exchange. Only now, with the mode left, does the process manager get the
// result, so it can start a new exchange from within that call.
int propExit(uint16_t size, uint8_t *msg) {
    if (msg[0] != st().expectedCode.load()) return kAhcNotApplicable;
    if (size != 2) return kAhcArg;
    if (AHCONV_checkNoRespose_async_stopTimer() != 0) return kAhcFail;
    st().expectedCode.store(0);
    if (msg[1] != 0) {
        NFC_LOGE(AHCONV_TAG, "AHCONV_cmdResAction_propMode_exitProp() exit prop send duplicated");
    } else {
        // Only a confirmed exit forgets the number; kPniNone is what makes a later cancel request
        // answer that it does not apply.
        st().pni.store(kPniNone);
    }
    // A cancelled exchange forwards the exit answer itself, as the reply to the cancel request,
    // and whatever data was kept is not reported.
    if (st().cancel.load() != 0) {
        const int rc = ahconvForward(size, msg);
        st().cancel.store(0);
        st().propMode.store(0);
        return rc;
    }
    st().propMode.store(0);
    return reportKept();
}

int propData(uint16_t size, uint8_t *msg) {
    // Data is welcome once, after propSend has accepted the send. From then on the expected code
    // is kCmdPropExit, so a repeated packet ends up here.
    if (msg[0] != st().expectedCode.load()) {
        NFC_LOGE(AHCONV_TAG, "AHCONV_notifyAction_propMode_recvData() invalid recv timing");
        return kAhcFail;
    }
    if (size < 3 || size > sizeof st().kept) return kAhcFail;
    // Copied because the data is reported only when the exit answer arrives, in a later call.
    std::memcpy(st().kept, msg, size);
    st().keptSize = size;
    if (st().endOfExchange == 1) togglePni();
    return sendExit("AHCONV_notifyAction_propMode_recvData() exit()");
}

// --- dispatch tables -------------------------------------------------------------------------

const Handler kGroup7[] = {readyHost,         asyncThenReady, accept,
                           asyncThenReady,    adjustValue,    allReset,
                           checkSimSessionId, closeLink,      waitSimBootAnswer,
                           waitSimBootAnswer, reactivateSwio};
// The position in these tables is the code's low nibble minus one: 0x93 reaches kGroup9[2],
// tagRecvData. Inserting or removing an entry shifts all codes after it, so unused places are
// filled with reject.
const Handler kGroup8[] = {reject, tgtSendAnswer, tgtSendAnswer, reject, reject};
const Handler kGroup9[] = {tagSense, tagRecvData, tagRecvData, endOperation};
const Handler kGroupA[] = {itrSense, itrRecvData, endOperation};
const Handler kGroupB[] = {propEnter, propSend, propBit, reject, propExit};
const Handler kGroupC[] = {readyHost,      passThrough, testPolling, readAdr,   writeAdr,
                           asyncThenReady, clfStatus,   clfStatus,   clfVersion};
const Handler kGroupE[] = {readyUim, reject, accept, reject, acceptSent};

template <size_t N>
Handler pick(const Handler (&table)[N], uint8_t low) {
    // Low nibble 0 and those past the end have no handler. The size comes from the table itself:
    // kGroup7 has 11 entries, so 0x7B is found and 0x7C is not.
    return low >= 1 && low <= N ? table[low - 1] : nullptr;
}

// The high nibble selects the table and the low one the entry; 0xC3 leads to kGroupC and there to
// testPolling. Any other group returns null, which AHCONV_cmdRes reports as 2.
Handler handlerFor(uint8_t code) {
    const uint8_t low = code & 0x0F;
    switch (code >> 4) {
        case 0x7:
            return pick(kGroup7, low);
        case 0x8:
            return pick(kGroup8, low);
        case 0x9:
            return pick(kGroup9, low);
        case 0xA:
            return pick(kGroupA, low);
        case 0xB:
            return pick(kGroupB, low);
        case 0xC:
            return pick(kGroupC, low);
        case 0xE:
            return pick(kGroupE, low);
        default:
            return nullptr;
    }
}

// --- notifications ---------------------------------------------------------------------------

int tgtRecvData(uint16_t size, uint8_t *msg) {
    if (size < 2) return kAhcFail;
    // Data that arrives outside the target state is dropped and counts as handled, not as an
    // error.
    if (ahconvState_pm() != kProcMgrStateTarget) {
        NFC_LOGD(AHCONV_TAG, "AHCONV_notifyAction_p2pTgt_recvData() unexpect recv");
        return kAhcOk;
    }
    // The peer's data stays out of the ordinary log.
    NFC_LOGD(AHCONV_TAG, "AHCONV_notifyAction_p2pTgt_recvData() size = %u", size);
    for (uint16_t i = 0; i < size; ++i)
        NFC_LOGD(AHCONV_TAG, "AHCONV_notifyAction_p2pTgt_recvData() data[%u] = %02x", i, msg[i]);
    return ahconvNotify(size, msg) == 0 ? kAhcOk : kAhcFail;
}

int tgtActivated(uint16_t size, uint8_t *msg) {
    if (size < 16) return kAhcFail;
    // A peer's activation claims the line without a request from this side, so the occupation is
    // taken here and tgtDeactivated gives it back. A refusal is passed on as 4.
    const int rc = VNFC_local_startProc(kOccTarget, 0);
    if (rc != kOccOk) return rc == kOccRefused ? kAhcRefused : kAhcFail;
    static const uint8_t kHead[3] = {kCmdTgtActivated, 0x82, 0x01};
    if (std::memcmp(msg, kHead, 3) != 0 || msg[4] != 0x32 || msg[5] != 0x0A) return kAhcFail;
    uint8_t gbLength = 0;
    if (size != 16) {
        // Sixteen bytes mean no general bytes. Otherwise tag 0x35 and its length follow, and the
        // length must match exactly: a message of 20 bytes has to say 2. Being a byte, it cannot
        // exceed the record's 255.
        if (size < 18 || msg[16] != 0x35 || msg[17] != size - 18u) return kAhcFail;
        gbLength = msg[17];
    }
    P2pTgtActivatedParam &t = st().tgt;
    t.first = msg[3];
    std::memcpy(t.nfcid3, msg + 6, 10);
    t.generalBytesLength = gbLength;
    if (gbLength > 0) std::memcpy(t.generalBytes, msg + 18, gbLength);
    // The event carries only a zero status; the details are read through
    // AHCONV_getActivatedParam_p2pTgt, so the record is filled first.
    uint8_t out[2] = {kCmdTgtActivated, 0x00};
    return ahconvNotify(sizeof out, out);
}

int tgtDeactivated(uint16_t size, uint8_t *) {
    if (size != 1) return kAhcFail;
    // Outside the target state the event is taken as handled and the occupation is left alone,
    // since it may belong to another operation.
    if (ahconvState_pm() != kProcMgrStateTarget) {
        NFC_LOGD(AHCONV_TAG, "AHCONV_notifyAction_p2pTgt_deactivated() unexpect recv");
        return kAhcOk;
    }
    if (!ended(kOccTarget)) return kAhcFail;
    uint8_t out[2] = {kCmdTgtDeactivated, 0x00};
    return ahconvNotify(sizeof out, out);
}

// Has three outcomes: during a reset action the event is forwarded, a marked one is ignored, and
// any other ends the process after half a second. The asynchronous timer is stopped first in all
// three.
int abnormal(uint16_t size, uint8_t *msg) {
    if (size != 2) return kAhcFail;
    NFC_LOGW(AHCONV_TAG, "AHCONV_notifyAction_abnormal() abnormal source = %d", msg[1]);
    if (AHCONV_checkNoRespose_async_stopTimer() != 0) return kAhcFail;
    if (PROCMGR_isResetAction() != 0) {
        if (!ended(kOccSetting)) return kAhcFail;
        return ahconvNotify(size, msg);
    }
    // Reading and clearing in one step makes the mark good for a single event.
    if (st().ignoreNextAbnormal.exchange(0) != 0) {
        NFC_LOGD(AHCONV_TAG, "AHCONV_notifyAction_abnormal() ignore abnormal");
        return kAhcOk;
    }
    usleep(kAbnormalExitSleepUs);
    exitWith("AHCONV_notifyAction_abnormal() exit()");
}

// Answers the notice with an accept under the setting occupation. acceptAnswer completes it when
// the controller replies.
int connNotice(uint16_t size, uint8_t *msg) {
    if (size != 3 || msg[1] != 0) return kAhcFail;
    // Has to be read before the start below, which would itself make an occupation appear held.
    const bool heldOnEntry = held() != kOccHolderNone;
    st().acceptOccupation.store(0);
    const int rc = VNFC_local_startProc(kOccSetting, 0);
    // The setting occupation was already held by someone else. The mark -1 tells acceptAnswer and
    // the failure path not to end it.
    if (rc == kOccDuplicate) {
        st().acceptOccupation.store(-1);
    } else if (rc != kOccOk) {
        return kAhcFail;
    }
    if (AHCONV_checkNoRespose_async_startTimer() != 0) return kAhcFail;
    const uint8_t c = msg[2];
    if (HCIDC_sendAccept(c, heldOnEntry ? c : uint8_t{kCmdAcceptSent}) != 0) {
        // Undoes only what this call took: an occupation held before the notice stays with its
        // holder.
        if (st().acceptOccupation.load() != -1) VNFC_local_endProc(kOccSetting);
        st().acceptOccupation.store(0);
        return kAhcFail;
    }
    return kAhcOk;
}

// Splits the message into AID and parameters and copies both into the process manager's record.
// All lengths are checked before the first copy, so a malformed message leaves that record
// unchanged.
int transaction(uint16_t size, uint8_t *msg) {
    if (msg[0] != kCmdTransaction) {
        NFC_LOGE(AHCONV_TAG,
                 "AHCONV_notifyAction_connectivity_transactionData() expectCmd Check NG");
        return kAhcFail;
    }
    if (size < kTransactionMin || size > kTransactionMax) {
        NFC_LOGE(AHCONV_TAG, "AHCONV_notifyAction_connectivity_transactionData() dataSize NG = %d",
                 size);
        return kAhcFail;
    }
    // [0xE4][0x81][AID length][AID][0x82][length or 0x81 length][parameters]
    if (msg[1] != 0x81) return kAhcFail;
    const size_t aidLength = msg[2];
    // With a 5-byte AID the next tag is at offset 8. If 82 03 follows, the parameters start at 10
    // and the message has to be 13 bytes long.
    size_t pos = 3 + aidLength;
    // Makes sure that both the tag and the first length byte can be read.
    if (pos + 2 > size) {
        NFC_LOGE(AHCONV_TAG,
                 "AHCONV_notifyAction_connectivity_transactionData() dataSize Check Err");
        return kAhcFail;
    }
    if (msg[pos] != 0x82) {
        NFC_LOGE(AHCONV_TAG,
                 "AHCONV_notifyAction_connectivity_transactionData() PARAMETER Tag is not 0x82");
        return kAhcFail;
    }
    ++pos;
    size_t paramLength = msg[pos++];
    // As in BER, 0x81 is not a length but says that the length is in the next byte, which needs
    // its own bounds check.
    if (paramLength == 0x81) {
        if (pos + 1 > size) return kAhcFail;
        paramLength = msg[pos++];
    }
    // The parameters must end exactly at the end of the message; missing and surplus bytes are
    // both refused.
    if (pos + paramLength != size) {
        NFC_LOGE(AHCONV_TAG,
                 "AHCONV_notifyAction_connectivity_transactionData() dataSize Check Err");
        return kAhcFail;
    }
    UimTransactionData *u = PROCMGR_getUimTransactionDataPointer();
    // The record and its two buffers belong to the process manager, and any of the three pointers
    // may be null.
    if (u == nullptr || u->aid == nullptr || u->parameter == nullptr) return kAhcFail;
    // Both lengths are bytes, so neither write passes the client's 255-byte buffers.
    u->aidLength = static_cast<uint8_t>(aidLength);
    std::memcpy(u->aid, msg + 3, aidLength);
    for (size_t i = 0; i < aidLength; ++i) NFC_LOGD(AHCONV_TAG, "AHCONV AID = 0x%x", msg[3 + i]);
    NFC_LOGD(AHCONV_TAG, "AHCONV_AID DataSet check OK");
    u->parameterLength = static_cast<uint8_t>(paramLength);
    std::memcpy(u->parameter, msg + pos, paramLength);
    NFC_LOGD(AHCONV_TAG, "AHCONV_PARAMETER DataSet check OK");
    // The event goes out whole as well, after the record has been filled, so the process manager
    // can use the record during this call.
    return ahconvNotify(size, msg);
}

}  // namespace

// --- entry points ----------------------------------------------------------------------------

int ahconvTechnology(void) {
    // Works from the last tag sense, so its result changes when a new sense or
    // AHCONV_clearDiscoverParam rewrites the record.
    const TagReaderDiscoverParam &d = st().tag;
    static const int kA[4] = {0x0040, 0x0020, 0x0010, 0x0008};
    static const int kB[4] = {0x0400, 0x0200, 0x0100, 0x0080};
    switch (d.targetType) {
        case 0:
        case 1:
            return 0x0040;
        case 2:
            return 0x0004;
        case 3:
            return 0x0002;
        case 4:
        case 5: {
            const uint8_t rate = d.targetType == 4 ? d.v.a.bitRate : d.v.b.bitRate;
            // Only 0, 5, 10 and 15 pass and become table indexes 0 to 3. Rate 10 gives 0x0010 for
            // type 4 and 0x0100 for type 5.
            if (rate > 15 || rate % 5 != 0) return -1;
            return (d.targetType == 4 ? kA : kB)[rate / 5];
        }
        case kTargetNone:
            return -1;
        default:
            return 0;
    }
}

// Gives the mode byte for the send commands, where ahconvTechnology gives the value for entering
// the mode. Both accept the same bit rates and return -1 without a target.
int ahconvFrameMode(void) {
    const TagReaderDiscoverParam &d = st().tag;
    switch (d.targetType) {
        case 2:
            return 0x48;
        case 3:
            return 0x88;
        case 4:
        case 5: {
            const uint8_t rate = d.targetType == 4 ? d.v.a.bitRate : d.v.b.bitRate;
            if (rate > 15 || rate % 5 != 0) return -1;
            // The rate index goes into the top two bits and type 5 sets bit 2: type 5 with rate 10
            // gives 2 << 6 | 4 = 0x84. The largest value, 0xC4, still fits the byte it is cast to.
            return (rate / 5) << 6 | (d.targetType == 5 ? 0x04 : 0x00);
        }
        case kTargetNone:
            return -1;
        default:
            return 0;
    }
}

extern "C" int AHCONV_cmdRes(uint16_t size, uint8_t *msg) {
    if (size == 0 || msg == nullptr) return kAhcArg;
    const Handler h = handlerFor(msg[0]);
    if (h == nullptr) return kAhcFail;
    const int rc = h(size, msg);
    // Handlers use 1 and 3 to tell why they rejected an answer; the HCI layer sees both as 2. Only
    // an empty or null message gives it a 1.
    return rc == 0 || rc == kAhcRefused ? rc : kAhcFail;
}

extern "C" int AHCONV_notifyData(uint16_t size, uint8_t *msg) {
    if (size == 0 || msg == nullptr) return kAhcArg;
    // In thru mode the codes are not interpreted, so this test has to come before the switch. The
    // process manager's result is ignored.
    if (AHCONV_isThruMode() != 0) {
        ahconvNotify(size, msg);
        return kAhcOk;
    }
    switch (msg[0]) {
        case kCmdTgtRecvData:
            return tgtRecvData(size, msg);
        case kCmdTgtActivated:
            return tgtActivated(size, msg);
        case kCmdTgtDeactivated:
            return tgtDeactivated(size, msg);
        case kCmdPropData:
            return propData(size, msg);
        case kCmdOptOther:
            return ahconvNotify(size, msg);
        case kCmdAbnormal:
            return abnormal(size, msg);
        case kCmdConnNotice:
            return connNotice(size, msg);
        case kCmdTransaction:
            return transaction(size, msg);
        default:
            return kAhcFail;
    }
}

// Starts the exchange by entering the proprietary mode; propEnter sends the frame when that is
// confirmed. It needs a tag record with a known technology, so a tag has to be sensed first.
extern "C" int AHCONV_sendItrPropData(uint16_t size, const uint8_t *frame, int endOfExchange) {
    if (frame == nullptr) return kAhcArg;
    const int tech = ahconvTechnology();
    if (tech < 0) return kAhcFail;
    // Only the pointer is kept. The caller's buffer must stay valid and unchanged until propEnter
    // has sent it, after this function has returned.
    st().frame = frame;
    st().frameSize = size;
    st().endOfExchange = endOfExchange;
    st().propMode.store(1);
    st().expectedCode.store(kCmdPropEnter);
    if (HCIDC_enterPropMode(0, static_cast<uint16_t>(tech), 0) != 0) {
        // No answer will follow a command that was not sent, so the expected code must not go on
        // admitting one.
        st().expectedCode.store(0);
        return kAhcFail;
    }
    return kAhcOk;
}

extern "C" int AHCONV_sendItrPropBitData(uint16_t size, const uint8_t *frame,
                                         uint8_t lastByteBits) {
    if (frame == nullptr) return kAhcArg;
    const int tech = ahconvTechnology();
    if (tech < 0) return kAhcFail;
    st().frame = frame;
    st().frameSize = size;
    // A bit frame never counts as the end of an exchange, so propSend and propData leave the
    // number alone.
    st().endOfExchange = 0;
    st().lastByteBits = lastByteBits;
    // Any value but 1 makes propEnter take the bit-frame branch, which also uses lastByteBits.
    st().propMode.store(2);
    st().expectedCode.store(kCmdPropEnter);
    if (HCIDC_enterPropMode(1, static_cast<uint16_t>(tech), 0) != 0) {
        st().expectedCode.store(0);
        return kAhcFail;
    }
    return kAhcOk;
}

extern "C" int AHCONV_cancelSendItrPropData(void) {
    NFC_LOGD(AHCONV_TAG, "AHCONV_cancelSendData_p2pItr() start");
    st().propMode.store(0);
    // The mode is already being left, so a second exit command is not sent.
    if (st().expectedCode.load() == kCmdPropExit) return kAhcFail;
    // Without a number no proprietary mode is active and there is nothing to cancel.
    if (st().pni.load() == kPniNone) return kAhcNotApplicable;
    st().expectedCode.store(kCmdPropExit);
    // Tells propExit to forward the exit answer in place of the kept data; set before the command
    // so that the answer finds it.
    st().cancel.store(-1);
    const int rc = AHCONV_checkNoRespose_async_startTimer();
    if (rc != 0) return rc;
    if (HCIDC_exitPropMode(st().pni.load()) != 0) exitWith("AHCONV_cancelSendData_p2pItr() exit()");
    return kAhcOk;
}

// These three return pointers into the shared state, not copies. They stay valid as long as the
// process runs, but the next sense or activation overwrites what they show.
extern "C" TagReaderDiscoverParam *AHCONV_getDiscoverParam_tagReader(void) { return &st().tag; }
extern "C" P2pItrDiscoverParam *AHCONV_getDiscoverParam_p2pItr(void) { return &st().itr; }
extern "C" P2pTgtActivatedParam *AHCONV_getActivatedParam_p2pTgt(void) { return &st().tgt; }

// Resets only the two type fields; the rest of the records keeps its old bytes, so readers have to
// check the type first. Afterwards ahconvTechnology returns -1 and raw-frame requests fail until a
// tag is sensed again.
extern "C" int AHCONV_clearDiscoverParam(void) {
    st().tag.targetType = kTargetNone;
    st().itr.kind = kTargetNone;
    return kAhcOk;
}
