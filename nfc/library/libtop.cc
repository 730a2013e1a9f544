/*
 * The client interface of the NFC library (see libtop.h): the module state, the wait-and-complete
 * hand-off, the table of calls, the completions and notifications, the library start with its
 * parameter sequence, the controller's pins and start status, the power-down sequence and the
 * SIM-boot sequence. Everything below the process manager is reached through procmgr.h.
 */
#include "nfc/library/libtop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "nfc/controller/ahconv.h"
#include "nfc/controller/hcidc.h"
#include "nfc/controller/nfc_log.h"
#include "nfc/controller/termconf.h"
#include "nfc/controller/tim.h"
#include "nfc/controller/vnfc_ctrl.h"
#include "nfc/controller/vnfc_occupation.h"
#include "nfc/library/procmgr.h"
#include "platform/vnfc/vnfc_node.h"

// Turns the process manager's asynchronous requests into blocking calls. A call marks one shared
// wait flag as pending, issues a PROCMGR request and sleeps until the matching
// LIBTOP_notifyFinish_ function stores a result and frees the flag; it then reads the result cell
// and resets the cells for the next call. Flag and cells are one shared set, so ordinary waiting
// calls turn away a second caller, while stop, reset and reader stop force the flag. Discovery
// does not wait: it registers buffers and callbacks which later notifications fill and run. The RF
// block built at start is kept so that it can be sent again with its card-disable bit changed.
#define LT_TAG "LIBTOP"

namespace {

// Compared with both the firmware and the hardware value from the version completion; a match in
// either one selects the longer RF block and skips the CID setting.
constexpr int32_t kVersionLater = 0x200;
constexpr uint32_t kStartStatusPowerDown = 10;
// Mask within byte 14 of the RF block. Clearing ANDs with 0xF7 and setting ORs with 0x08, so the
// other seven bits of that byte survive.
constexpr uint8_t kCardDisableBit = 0x08;
// Byte positions in the RF block; localSetParam copies byte 5 over byte 11 before the block is
// sent.
constexpr size_t kRfTypeAValue = 5;
constexpr size_t kRfTypeFValue = 11;
constexpr size_t kRfCardDisable = 14;
// Inclusive limit: LIBTOP_setSPDTimeSetting accepts 128 and rejects 129.
constexpr unsigned kSpdMax = 128;

// One instance serves the whole process. Each cell is atomic by itself, but the group is not, so
// correctness rests on order: a completion stores its result first and frees waitFlag last.
struct LibtopState {
    std::atomic<int32_t> waitFlag{kWaitFree};
    // What counts as success depends on the request: localGeneralCall expects -1, while for the
    // version query 0 means failure and anything else passes.
    std::atomic<int32_t> generalResult{0};
    // 0 means failure for the start, RF and target-wait requests; LIBTOP_stopNfcLib and
    // LIBTOP_setRfSetting are stricter and accept -1 alone.
    std::atomic<int32_t> libraryResult{0};
    std::atomic<int32_t> transceiveResult{kTransceiveNoAnswer};
    // Raw outcome of an NDEF operation. Resets leave it at 1, the same value tagOpeResult gives
    // for missing data.
    std::atomic<int32_t> resultLong{0};
    std::atomic<int32_t> currentRole{kRoleNone};
    // Set together with currentRole but left alone by LIBTOP_clearLlcpMode, so the last role can
    // still be asked for after a link has ended.
    std::atomic<int32_t> previousRole{kRoleNone};
    std::atomic<int32_t> nfcOn{kFlagOff};
    std::atomic<int32_t> cancel{kFlagOff};
    // Points into the client's memory, as roleOut does. Both are written by later notifications,
    // so the client must keep them valid for as long as discovery can report.
    std::atomic<DiscoveredTagInfo *> tagInfo{nullptr};
    std::atomic<int32_t *> roleOut{nullptr};
    std::atomic<UimTransactionData *> uimRecord{nullptr};
    std::atomic<LibtopCallback> abnormalReset{nullptr};
    std::atomic<LibtopCallback> cenCtrl{nullptr};
    std::atomic<LibtopCallback> afterRecovery{nullptr};
    std::atomic<LibtopCallback> uimCallback{nullptr};
    std::atomic<LibtopCallback> tagCallback{nullptr};
    std::atomic<LibtopCallback> p2pCallback{nullptr};
    std::atomic<LibtopThruCallback> thruCallback{nullptr};
    std::atomic<int32_t> firmware{0};
    std::atomic<int32_t> hardware{0};
    std::atomic<uint8_t> spdTime{0};
    std::atomic<int32_t> waitSimBootRunning{kFlagOff};
    std::mutex rfLock;  // guards rfBlock
    // Has room for the longer layout. localSetParam fills it and sendRfBlockCardDisable changes
    // one bit of it; blocks sent through LIBTOP_setRfSetting are not recorded here.
    uint8_t rfBlock[kRfBlockLater] = {};
};

// The local static is built on first use, and the language makes that construction thread-safe, so
// whichever exported call or completion comes first finds initialised state.
LibtopState &lt() {
    static LibtopState s;
    return s;
}

// Takes the wait flag if it is free: one atomic step, so that of two callers only one passes.
bool takeWaitFlag() {
    // Must be set afresh on each call, because a failed compare_exchange_strong overwrites it with
    // the value it found.
    int32_t expected = kWaitFree;
    return lt().waitFlag.compare_exchange_strong(expected, kWaitPending);
}

void freeWaitFlag() { lt().waitFlag.store(kWaitFree); }

bool ready() { return PROCMGR_checkReady() != 0; }

// Called after the caller has read its cell. The transceive cell goes back to "no answer", so a
// later wait that ends without a transceive completion can be told from a finished exchange.
void resetResults() {
    lt().transceiveResult = kTransceiveNoAnswer;
    lt().generalResult = 0;
    lt().libraryResult = 0;
    lt().resultLong = 1;
}

// Issues a request under the already-taken wait flag and waits for its completion; a failed
// request frees the flag at once. The process manager's result.
template <typename F>
int issueAndWait(F request) {
    // The flag has to be pending before the request goes out. If the completion arrives before the
    // wait starts, the flag is already free and the wait returns at once; taking the flag
    // afterwards would lose that completion and wait for one that had already come.
    const int rc = request();
    if (rc != kPmOk) {
        freeWaitFlag();
        return rc;
    }
    LIBTOP_waitFinishAction();
    return kPmOk;
}

// The common pattern: ready check, atomic busy check, request, wait. kLibOk when the completion
// came, else the caller's failure result.
template <typename F>
int waitingCall(F request, int failResult) {
    // Readiness is tested before the flag is taken, so this exit has nothing to release.
    if (!ready()) return kLibNotReady;
    if (!takeWaitFlag()) return kLibBusy;
    return issueAndWait(request) == kPmOk ? kLibOk : failResult;
}

// Translates the internal role to the client's numbers: initiator 1, target 0, anything else
// kRoleNone.
int32_t reportedRole(int32_t role) {
    if (role == kRoleInitiator) return 1;
    if (role == kRoleTarget) return 0;
    return kRoleNone;
}

// The timer in LIBTOP_waitFinishAction is there only to be waited on, so its expiry has no work to
// do.
void noop(TimerId) {}

// Copies bytes rather than storing through an int32_t pointer, because the record's offsets need
// not be aligned. The value is laid down in the machine's own byte order.
void put32(uint8_t *p, int32_t v) { std::memcpy(p, &v, sizeof v); }

// Shared ending of the completions. The result must be stored before the flag is freed: the waiter
// reads the cell as soon as it sees the flag change and would otherwise pick up the reset value. A
// null cell is for completions that carry no result.
void finish(const char *name, std::atomic<int32_t> *cell, int32_t result) {
    NFC_LOGD(LT_TAG, "%s() start, flag = %x", name, lt().waitFlag.load());
    if (cell != nullptr) cell->store(result);
    freeWaitFlag();
    NFC_LOGD(LT_TAG, "%s() end, flag = %x", name, lt().waitFlag.load());
}

// Turns an operation result into a yes/no answer: result 0 gives -1, while a non-zero result or
// null data gives 0.
int32_t tagOpeOk(const TagOpeData *data) { return data != nullptr && data->result == 0 ? -1 : 0; }
// Keeps the operation's own result code, with 1 standing in when there is no data.
int32_t tagOpeResult(const TagOpeData *data) { return data != nullptr ? data->result : 1; }

// Both values are 0 until the version completion has run, so before that the answer is false and
// the plain block length applies.
bool laterVariant() {
    return lt().firmware.load() == kVersionLater || lt().hardware.load() == kVersionLater;
}

// --- start steps --------------------------------------------------------------------------------

int localStartNfcLib() {
    // There is no ready check here, unlike in waitingCall, because this request is what brings the
    // process manager to the ready state.
    if (!takeWaitFlag()) return kLibBusy;
    const int rc = issueAndWait(PROCMGR_start);
    if (rc == kPmRefused) return kLibNotReady;
    if (rc != kPmOk) return kLibInternal;
    const int32_t result = lt().libraryResult.load();
    resetResults();
    if (result == 0) return kLibFailed;
    // A good completion is not enough: readiness is tested once more, since the parameter requests
    // that follow depend on it.
    return ready() ? kLibOk : kLibNotReady;
}

int localSetRfSetting(int length, const uint8_t *block) {
    const int rc = waitingCall([&] { return PROCMGR_setRfSetting(length, block); }, kLibInternal);
    if (rc != kLibOk) return rc;
    // Only 0 is a failure here; any other value passes, unlike in LIBTOP_setRfSetting.
    const int32_t result = lt().libraryResult.load();
    resetResults();
    return result == 0 ? kLibFailed : kLibOk;
}

// A waiting SIM or option request whose completion stores the general result (-1 success).
template <typename F>
int localGeneralCall(F request) {
    // Readiness is left to the callers: LIBTOP_startUimConnectivity checks it first, and
    // LIBTOP_waitSimBoot starts the library when it is missing.
    if (!takeWaitFlag()) return kLibBusy;
    if (issueAndWait(request) != kPmOk) return kLibInternal;
    const int32_t result = lt().generalResult.load();
    resetResults();
    return result == -1 ? kLibOk : kLibInternal;
}

int localCheckSimExist() { return localGeneralCall(PROCMGR_checkSimExist); }
int localCheckSessionId(int source) {
    return localGeneralCall([source] { return PROCMGR_checkSessionId(source); });
}
int localSetCIDSetting() {
    // The later variant gets no CID request at all and counts as done.
    if (laterVariant()) return kLibOk;
    return localGeneralCall([] { return PROCMGR_setCIDSetting(0); });
}

int localSetParam() {
    // The version must be asked for first: its completion stores the firmware and hardware values
    // from which the RF block length below is worked out.
    int rc = waitingCall(PROCMGR_getClfVersion, kLibInternal);
    if (rc != kLibOk) return rc;
    const int32_t version = lt().generalResult.load();
    resetResults();
    // For this request 0 means that no version was obtained. The cells have already been reset, so
    // the local copy is the one to test.
    if (version == 0) return kLibInternal;

    const int length = LIBTOP_local_rfBlockLength();
    // Zeroed because the whole buffer is copied into rfBlock later, whichever of the two lengths
    // is in use.
    uint8_t block[kRfBlockLater] = {};
    if (VNFC_getRfSetting(length, block) != 0) return kLibInternal;
    NFC_LOGD(LT_TAG, "LIBTOP_local_setParam() typeA = %x, typeF = %x", block[kRfTypeAValue],
             block[kRfTypeFValue]);
    // The type F entry always follows the type A one. With 0x12 in byte 5 and 0x34 in byte 11,
    // both hold 0x12 from here on.
    block[kRfTypeFValue] = block[kRfTypeAValue];

    uint8_t pollType = 0;
    uint16_t times[kTermconfPollTimes] = {};
    PollListenRecord listen{};
    if (VNFC_getPollListenSetting(&pollType, kTermconfPollTimes, times, &listen) != 0)
        return kLibInternal;
    // Published for LIBTOP_getSpdTime. Each new start replaces a value set earlier through
    // LIBTOP_setSPDTimeSetting.
    lt().spdTime = listen.spdTime;
    int16_t signedTimes[kTermconfPollTimes];
    // Keeps the bit pattern and changes only the type the request expects: 1000 stays 1000, while
    // 0xFFFF becomes -1.
    for (int i = 0; i < kTermconfPollTimes; ++i) signedTimes[i] = static_cast<int16_t>(times[i]);
    // Flags 3 include bit 0x02, which is the bit that makes the times array mandatory.
    rc = LIBTOP_setPollSetting(3, pollType, signedTimes);
    if (rc != kLibOk) return rc;
    // Replaces whatever was read for this field; the rest of the listen record is passed on as
    // stored.
    listen.first = 0x3F;
    rc = LIBTOP_setListenSetting(listen);
    if (rc != kLibOk) return rc;

    // Every start begins with cards enabled, whatever the stored setting held: 0x0C in byte 14
    // becomes 0x04.
    block[kRfCardDisable] &= static_cast<uint8_t>(~kCardDisableBit);
    {
        // Kept so that the power-down sequence can resend the same block. The lock ends with this
        // scope and so is not held while the request below waits for its completion.
        std::lock_guard<std::mutex> g(lt().rfLock);
        std::memcpy(lt().rfBlock, block, sizeof block);
    }
    rc = localSetRfSetting(length, block);
    if (rc != kLibOk) return rc;

    // Last step of the sequence. As with the RF setting, a completion value of 0 is the failure.
    rc = waitingCall([] { return PROCMGR_setTgtWaitSetting(0); }, kLibFailed);
    if (rc != kLibOk) return rc;
    const int32_t result = lt().libraryResult.load();
    resetResults();
    return result == 0 ? kLibFailed : kLibOk;
}

// Sends the stored RF block (18 bytes) with the card-disable bit set or clear.
int sendRfBlockCardDisable(bool disable) {
    uint8_t block[kRfBlockLater];
    {
        // The stored block is changed and copied in one locked step, then sent from the copy, so
        // no thread is held up on rfLock during the blocking request. The stored bit keeps its new
        // value even if the send fails.
        std::lock_guard<std::mutex> g(lt().rfLock);
        if (disable)
            lt().rfBlock[kRfCardDisable] |= kCardDisableBit;
        else
            lt().rfBlock[kRfCardDisable] &= static_cast<uint8_t>(~kCardDisableBit);
        std::memcpy(block, lt().rfBlock, sizeof block);
    }
    // Byte 14 lies within the first 18 bytes, so the plain length is enough to carry the changed
    // bit.
    return localSetRfSetting(static_cast<int>(kRfBlockPlain), block);
}

// --- the discovered tag -------------------------------------------------------------------------

void fillTagInfo(uint8_t *d, const TagReaderDiscoverParam &p) {
    // Common part of the type 1, 2 and 4A records. The ID is capped at 10 bytes and the capped
    // length is what gets stored, so a reported length of 12 yields 10 in both places. ATQA is
    // split high byte first: 0x0344 is stored as 03, 44.
    const auto idA = [&](int32_t cls, int32_t sub, uint8_t sak) {
        put32(d + kDtiClass, cls);
        put32(d + kDtiSubKind, sub);
        const uint8_t n = std::min<uint8_t>(p.v.a.uidLength, 10);
        d[kDtiIdLength] = n;
        std::memcpy(d + kDtiId, p.v.a.uid, n);
        d[kDtiSak] = sak;
        d[kDtiAtqa] = static_cast<uint8_t>(p.v.a.atqa >> 8);
        d[kDtiAtqa + 1] = static_cast<uint8_t>(p.v.a.atqa & 0xFF);
    };
    // The discovered type decides the layout of the bytes that follow, so a reader of the record
    // has to look at class and sub kind before anything else.
    switch (p.targetType) {
        case 0:
            // This type has no SAK to report, so 0 is stored and the previous tag's value does not
            // linger.
            idA(kTagClassType1, kSubKindType12, 0);
            break;
        case 1:
            idA(kTagClassType2, kSubKindType12, p.v.a.sak);
            break;
        // Both target types yield the same record: an 8-byte IDm as the ID, an 8-byte PMm, and the
        // system code high byte first, so 0x12FC is stored as 12, FC.
        case 2:
        case 3:
            put32(d + kDtiClass, kTagClassType3);
            put32(d + kDtiSubKind, kSubKindType3);
            d[kDtiIdLength] = 8;
            std::memcpy(d + kDtiId, p.v.f.idm, 8);
            // The PMm starts at the offset that holds the SAK in type A records; type 4B uses the
            // same place for its application data.
            std::memcpy(d + kDtiSak, p.v.f.pmm, 8);
            d[kDtiSystemCode] = static_cast<uint8_t>(p.v.f.systemCode >> 8);
            d[kDtiSystemCode + 1] = static_cast<uint8_t>(p.v.f.systemCode & 0xFF);
            break;
        case 4: {
            idA(kTagClassType4, kSubKindType4A, p.v.a.sak);
            // The room after offset 27 is 255 bytes: no reported length writes past it.
            const uint8_t n = p.v.a.atsLength;
            d[kDtiHistLength] = n;
            std::memcpy(d + kDtiHist, p.v.a.ats, n);
            break;
        }
        // Type B has a fixed 4-byte PUPI as its ID and no ATQA or SAK. Its variable part is the
        // attrib response, stored behind its own length byte.
        case 5: {
            put32(d + kDtiClass, kTagClassType4);
            put32(d + kDtiSubKind, kSubKindType4B);
            d[kDtiIdLength] = 4;
            std::memcpy(d + kDtiId, p.v.b.pupi, 4);
            std::memcpy(d + kDtiSak, p.v.b.appData, 4);
            std::memcpy(d + kDtiProtocolInfo, p.v.b.protocolInfo, 3);
            const uint8_t n = p.v.b.attribLength;
            d[kDtiAttribLength] = n;
            std::memcpy(d + kDtiAttrib, p.v.b.attrib, n);
            break;
        }
        // For an unknown type the record keeps its earlier contents apart from the result field,
        // which the caller has already written.
        default:
            break;
    }
}

// Both variable parts carry a one-byte length, so 255 is the most they can copy. These checks stop
// the build if an offset or the record size changes so that such a copy would no longer fit.
static_assert(kDtiHist + 255 <= kDiscoveredTagInfoSize);
static_assert(kDtiAttrib + 255 <= kDiscoveredTagInfoSize);

// Common part of both peer-to-peer notifications. A failed result changes no role and runs no
// callback. On success the roles and the client's variable are written first, because the callback
// takes no arguments and has to read them itself.
void p2pActivated(const char *name, int32_t result, int32_t role, int32_t reported) {
    if (result != 0) {
        NFC_LOGE(LT_TAG, "%s() err discover result", name);
        return;
    }
    lt().currentRole = role;
    if (int32_t *out = lt().roleOut.load(); out != nullptr) *out = reported;
    lt().previousRole = role;
    if (LibtopCallback cb = lt().p2pCallback.load(); cb != nullptr) cb();
}

}  // namespace

// Polls the flag, sleeping on a timer between looks, so it can return up to one timer period after
// the completion. It has no time limit: each accepted request has to end in a completion or in an
// explicit freeing of the flag. If the flag is already free it returns at once.
void LIBTOP_waitFinishAction(void) {
    while (lt().waitFlag.load() == kWaitPending) {
        TimerId id = kTimerIdNone;
        const int rc = TIM_startTimer(&id, 0, 10000000, noop);
        // The wait below needs a started timer, so a failure to start one is handed to
        // LIBCOM_exitNfc.
        if (rc != 0) {
            NFC_LOGE(LT_TAG, "LIBTOP_waitFinishAction() timerStart err = %d", rc);
            LIBCOM_exitNfc();
        }
        TIM_waitExpired(id);
    }
}

int LIBTOP_local_rfBlockLength(void) {
    return laterVariant() ? static_cast<int>(kRfBlockLater) : static_cast<int>(kRfBlockPlain);
}

// --- life cycle ---------------------------------------------------------------------------------

extern "C" int LIBTOP_initNfcLib(LibtopCallback abnormalReset, LibtopCallback cenCtrl,
                                 LibtopCallback afterRecovery) {
    NFC_LOGD(LT_TAG, "LIBTOP_initNfcLib() start");
    // Stored before PROCMGR_init, so that a notification raised during initialisation already
    // finds its callback.
    lt().abnormalReset = abnormalReset;
    lt().cenCtrl = cenCtrl;
    lt().afterRecovery = afterRecovery;
    const int rc = PROCMGR_init();
    // Done whatever the result, so a flag left pending from earlier use does not make later calls
    // report busy.
    freeWaitFlag();
    NFC_LOGD(LT_TAG, "LIBTOP_initNfcLib() end");
    return rc == kPmOk ? kLibOk : kLibInternal;
}

// Brings the library up in a fixed order: LLCP parameters, then the start request, then the
// settings in localSetParam, which need a ready process manager. The first failing step ends the
// sequence and its code is returned.
extern "C" int LIBTOP_startNfcLib(const LlcpLinkParam *param, LibtopCallback abnormalReset,
                                  LibtopCallback cenCtrl, LibtopCallback afterRecovery) {
    NFC_LOGD(LT_TAG, "LIBTOP_startNfcLib() start");
    // Only a look at the flag, made so that callbacks are not replaced while another call is
    // waiting; localStartNfcLib takes the flag itself.
    if (lt().waitFlag.load() == kWaitPending) return kLibBusy;
    lt().abnormalReset = abnormalReset;
    lt().cenCtrl = cenCtrl;
    lt().afterRecovery = afterRecovery;
    int rc = PROCMGR_setLlcpParam(param);
    if (rc != kPmOk) {
        NFC_LOGE(LT_TAG, "LIBTOP_startNfcLib() keep parameter err end");
        return rc;
    }
    rc = localStartNfcLib();
    if (rc != kLibOk) {
        NFC_LOGE(LT_TAG, "LIBTOP_startNfcLib() start err end");
        return rc;
    }
    rc = localSetParam();
    if (rc != kLibOk) {
        NFC_LOGE(LT_TAG, "LIBTOP_startNfcLib() set param err end");
        return rc;
    }
    NFC_LOGD(LT_TAG, "LIBTOP_startNfcLib() success end");
    return kLibOk;
}

extern "C" int LIBTOP_stopNfcLib(void) {
    NFC_LOGD(LT_TAG, "LIBTOP_stopNfcLib() start");
    // Forced rather than taken, and with no ready check, so a stop is not refused because another
    // call is still waiting.
    lt().waitFlag = kWaitPending;
    if (issueAndWait(PROCMGR_stop) != kPmOk) return kLibInternal;
    const int32_t result = lt().libraryResult.load();
    resetResults();
    NFC_LOGD(LT_TAG, "LIBTOP_stopNfcLib() end");
    return result == -1 ? kLibOk : kLibInternal;
}

extern "C" int LIBTOP_resetNfcLib(void) {
    NFC_LOGD(LT_TAG, "LIBTOP_resetNfcLib() start");
    // Forced for the same reason as in LIBTOP_stopNfcLib. The reset completion carries no result,
    // so having waited for it is itself the success.
    lt().waitFlag = kWaitPending;
    if (issueAndWait(PROCMGR_reset) != kPmOk) return kLibInternal;
    resetResults();
    NFC_LOGD(LT_TAG, "LIBTOP_resetNfcLib() end");
    return kLibOk;
}

// --- discovery ----------------------------------------------------------------------------------

extern "C" int LIBTOP_startDiscover(int32_t selection, DiscoveredTagInfo *info, int32_t *role,
                                    LibtopCallback tagCallback, LibtopCallback p2pCallback) {
    NFC_LOGD(LT_TAG, "LIBTOP_startDiscover() start");
    if (info == nullptr || role == nullptr) return kLibFailed;
    if (!ready()) return kLibNotReady;
    // The flag is tested but not taken, because discovery has no completion to wait for: tags and
    // peers are reported later through the startDiscover notifications.
    if (lt().waitFlag.load() == kWaitPending) return kLibBusy;
    lt().tagInfo = info;
    lt().roleOut = role;
    lt().tagCallback = tagCallback;
    lt().p2pCallback = p2pCallback;
    // Pointers, callbacks and flags are all in place before the request, since a notification may
    // come before this call returns.
    lt().nfcOn = kFlagOn;
    lt().cancel = kFlagOff;
    if (PROCMGR_startDiscover(selection) != kPmOk) return kLibInternal;
    NFC_LOGD(LT_TAG, "LIBTOP_startDiscover() end");
    return kLibOk;
}

extern "C" int LIBTOP_restartAutoPolling(int32_t flag) {
    NFC_LOGD(LT_TAG, "LIBTOP_restartAutoPolling() start");
    if (!ready()) return kLibNotReady;
    // Restarting reuses the buffers and callbacks from LIBTOP_startDiscover; a null pointer here
    // shows that no discovery has been set up yet.
    if (lt().tagInfo.load() == nullptr) return kLibBusy;
    lt().cancel = kFlagOff;
    lt().nfcOn = kFlagOn;
    PROCMGR_clearDiscoverParam();
    // A non-zero flag moves a manager that is still discovering back to idle before the restart;
    // with 0 its state is left as it is.
    if (flag != 0 && PROCMGR_getProcMgrState() == kProcMgrStateDiscovering)
        PROCMGR_setProcMgrState(kProcMgrStateIdle);
    if (PROCMGR_restartDiscover() != kPmOk) return kLibInternal;
    NFC_LOGD(LT_TAG, "LIBTOP_restartAutoPolling() end");
    return kLibOk;
}

// Always takes the path that resets the discovering state, and folds every failure into
// kLibInternal.
extern "C" int LIBTOP_restartDiscover(void) {
    return LIBTOP_restartAutoPolling(-1) == kLibOk ? kLibOk : kLibInternal;
}

extern "C" int LIBTOP_stopReaderAction(void) {
    NFC_LOGD(LT_TAG, "LIBTOP_stopReaderAction() start");
    if (!ready()) return kLibNotReady;
    // Forced, so the reader can be stopped while another call, such as a data exchange, is still
    // waiting. The completion then frees the one flag for both.
    lt().waitFlag = kWaitPending;
    const int rc = PROCMGR_stopReaderAction();
    if (rc != kPmOk) {
        freeWaitFlag();
        PROCMGR_clearDiscoverParam();
        return kLibInternal;
    }
    // A plain stop turns NFC off for LIBTOP_isNfcCheckBoxOn and LIBTOP_waitSimBoot. When the stop
    // comes from LIBTOP_cancelNfc, cancel is already on and nfcOn keeps its value.
    if (lt().cancel.load() == kFlagOff) lt().nfcOn = kFlagOff;
    LIBTOP_waitFinishAction();
    // The discovery parameters are dropped only after the completion has come; the failure path
    // above drops them at once because there is nothing to wait for.
    PROCMGR_clearDiscoverParam();
    NFC_LOGD(LT_TAG, "LIBTOP_stopReaderAction() end");
    return kLibOk;
}

extern "C" int LIBTOP_cancelNfc(void) {
    NFC_LOGD(LT_TAG, "LIBTOP_cancelNfc() start");
    // Must be set before the stop, which reads it to decide about nfcOn. It stays on until
    // discovery is started or restarted, and until then LIBTOP_presenceCheck returns 0.
    lt().cancel = kFlagOn;
    return LIBTOP_stopReaderAction() == kLibOk ? kLibOk : kLibInternal;
}

// --- data exchange and NDEF ---------------------------------------------------------------------

extern "C" int LIBTOP_transceiveData(int32_t type, TransceiveBuffer *send,
                                     TransceiveBuffer *receive, int32_t extra) {
    // An empty send is rejected as well as null pointers, before the flag is touched.
    if (send == nullptr || receive == nullptr || send->data == nullptr || send->length == 0 ||
        receive->data == nullptr)
        return kLibFailed;
    const int rc =
        waitingCall([&] { return PROCMGR_sendDataToRf(type, send, receive, extra); }, kLibInternal);
    if (rc != kLibOk) return rc;
    const int32_t result = lt().transceiveResult.load();
    resetResults();
    // Three outcomes: done, no answer, and anything else as an internal error. If the wait is
    // ended by a cancel or a reader stop, the cell still holds its reset value and the caller gets
    // kLibNoResult.
    if (result == kTransceiveDone) return kLibOk;
    return result == kTransceiveNoAnswer ? kLibNoResult : kLibInternal;
}

extern "C" int LIBTOP_cancelTransceiveData(void) {
    if (!ready()) return kLibNotReady;
    // Starts at -1, so the discovery parameters are cleared only when the process manager has
    // actually reported 0.
    int32_t out = -1;
    const int rc = PROCMGR_cancelSendDataToRf(&out);
    if (rc != kPmOk) return kLibInternal;
    // Waits on the flag held by the exchange being cancelled rather than taking one of its own;
    // with nothing pending this returns at once.
    LIBTOP_waitFinishAction();
    if (out == 0) PROCMGR_clearDiscoverParam();
    return kLibOk;
}

// Answered directly, without the wait flag, so it can be asked while an exchange is pending.
extern "C" int LIBTOP_getTransceiveMaxDataSize(int32_t type, uint16_t *out) {
    if (out == nullptr) return kLibFailed;
    const int rc = PROCMGR_getDataSizeToRf(type, out);
    return rc == kPmOk ? kLibOk : 2;
}

extern "C" int LIBTOP_presenceCheck(void) {
    // The flag is taken last in this chain, so an exit for one of the earlier reasons leaves it
    // untouched. 0 therefore covers cancelled, not ready and busy as well as an absent tag.
    if (lt().cancel.load() != kFlagOff || !ready() || !takeWaitFlag()) return 0;
    if (issueAndWait([] { return PROCMGR_presenceCheck(); }) != kPmOk) return 0;
    const int32_t result = lt().generalResult.load();
    resetResults();
    // Only a completed check that found no tag clears the discovery parameters; the early exits
    // above leave them in place.
    if (result == 0) PROCMGR_clearDiscoverParam();
    return result;
}

namespace {
// Yes/no questions about the tag: -1 is yes, through tagOpeOk. 0 means no, but also not ready,
// busy or a refused request.
template <typename F>
int queryCall(F request) {
    if (!ready() || !takeWaitFlag()) return 0;
    if (issueAndWait(request) != kPmOk) return 0;
    const int32_t result = lt().generalResult.load();
    resetResults();
    return result;
}

// Operations on the tag's NDEF content. Once the completion has come, the operation's own code is
// returned unchanged; before that, failures are the library's codes.
template <typename F>
int ndefCall(F request) {
    const int rc = waitingCall(request, kLibInternal);
    if (rc != kLibOk) return rc;
    const int32_t result = lt().resultLong.load();
    resetResults();
    return result;
}
}  // namespace

extern "C" int LIBTOP_checkNdefData(intptr_t arg) {
    return queryCall([arg] { return PROCMGR_checkNdefData(arg); });
}

extern "C" int LIBTOP_isFormatable(void) {
    return queryCall([] { return PROCMGR_isFormatable(); });
}

extern "C" int LIBTOP_readNdefData(NdefDataBuffer *buffer) {
    if (buffer == nullptr) return kLibFailed;
    return ndefCall([buffer] { return PROCMGR_readNdefData(buffer); });
}

extern "C" int LIBTOP_writeNdefData(NdefDataBuffer *buffer) {
    if (buffer == nullptr) return kLibFailed;
    return ndefCall([buffer] { return PROCMGR_writeNdefData(buffer); });
}

extern "C" int LIBTOP_setNdefReadOnly(void) {
    return ndefCall([] { return PROCMGR_setNdefReadOnly(); });
}

extern "C" int LIBTOP_doFormatable(void) {
    return ndefCall([] { return PROCMGR_doFormatable(); });
}

// --- settings -----------------------------------------------------------------------------------

extern "C" int LIBTOP_setPollSetting(unsigned flags, uint8_t selectPollType,
                                     const int16_t times[4]) {
    // Bit 0x02 says that the times are to be applied: flags 1 with a null array is accepted, flags
    // 3 with a null array is not. The setting is finished when the request returns, so the wait
    // flag is not involved.
    if ((flags & 0x02) != 0 && times == nullptr) return kLibFailed;
    if (!ready()) return kLibNotReady;
    return PROCMGR_setPollSetting(flags, selectPollType, times) == kPmOk ? kLibOk : kLibInternal;
}

extern "C" int LIBTOP_setListenSetting(PollListenRecord record) {
    if (!ready()) return kLibNotReady;
    return PROCMGR_setListenSetting(record) == kPmOk ? kLibOk : kLibInternal;
}

extern "C" int LIBTOP_setRfSetting(int length, const uint8_t *block) {
    NFC_LOGD(LT_TAG, "LIBTOP_setRfSetting() start");
    // Only the two known block lengths are accepted, so the process manager is not asked to take a
    // partial block.
    if (block == nullptr ||
        (length != static_cast<int>(kRfBlockPlain) && length != static_cast<int>(kRfBlockLater)))
        return kLibFailed;
    // Done before the flag is taken, so that other callers are not turned away as busy during this
    // wait.
    PROCMGR_waitDisableAction();
    const int rc = waitingCall([&] { return PROCMGR_setRfSetting(length, block); }, kLibInternal);
    if (rc != kLibOk) return rc;
    const int32_t result = lt().libraryResult.load();
    resetResults();
    NFC_LOGD(LT_TAG, "LIBTOP_setRfSetting() end");
    // Success has to be exactly -1 here; the start sequence accepts any non-zero value.
    return result == -1 ? kLibOk : kLibFailed;
}

extern "C" int LIBTOP_setSPDTimeSetting(unsigned t) {
    if (t > kSpdMax) return kLibFailed;
    lt().spdTime = static_cast<uint8_t>(t);
    return kLibOk;
}

extern "C" int LIBTOP_getSpdTime(void) { return lt().spdTime.load(); }

extern "C" int LIBTOP_getRfTypeASetValue(int32_t flag, uint8_t *length, uint8_t *data) {
    if (length == nullptr || data == nullptr) return kLibFailed;
    {
        std::lock_guard<std::mutex> g(lt().rfLock);
        // Copied under the lock so that the entry is not read halfway through a change. The
        // caller's buffer needs room for kRfEntrySize bytes.
        std::memcpy(data, lt().rfBlock, kRfEntrySize);
    }
    // Alters the caller's copy only: 0x04 in byte 2 becomes 0x44 there, while the stored block
    // stays as it was.
    if (flag == -1) data[2] |= 0x40;
    *length = static_cast<uint8_t>(kRfEntrySize);
    return kLibOk;
}

extern "C" int LIBTOP_getCenStatus(int32_t *out) {
    if (out == nullptr) return kLibFailed;
    return PROCMGR_getCenStatus(out) == kPmOk ? kLibOk : kLibInternal;
}

// The answer is -1 for yes and 0 for no. Until a version completion has come it is -1, because
// both version values are still 0.
extern "C" int LIBTOP_isVeskVersion(void) { return laterVariant() ? 0 : -1; }

// --- thru mode ----------------------------------------------------------------------------------

extern "C" int LIBTOP_enterThruMode(LibtopThruCallback callback) {
    if (callback == nullptr) return kLibFailed;
    PROCMGR_waitDisableAction();
    // Registered before the mode is entered, so that data arriving straight away finds its
    // callback.
    lt().thruCallback = callback;
    return PROCMGR_enterThruMode() == kPmOk ? kLibOk : kLibBusy;
}

extern "C" int LIBTOP_sendThruData(int32_t size, const uint8_t *bytes) {
    return PROCMGR_sendThruCmd(size, bytes) == kPmOk ? kLibOk : kLibInternal;
}

extern "C" int LIBTOP_exitThruMode(void) {
    return PROCMGR_exitThruMode() == kPmOk ? kLibOk : kLibInternal;
}

// --- SIM and boot parameters --------------------------------------------------------------------

extern "C" int LIBTOP_startUimConnectivity(UimTransactionData *record, LibtopCallback callback) {
    NFC_LOGD(LT_TAG, "LIBTOP_startUimConnectivity() start");
    lt().uimRecord = record;
    lt().uimCallback = callback;
    if (!ready()) return kLibNotReady;
    // Tested but not taken: each of the three steps below takes the flag itself and would report
    // busy if it were already held here.
    if (lt().waitFlag.load() == kWaitPending) return kLibBusy;
    if (localCheckSimExist() != kLibOk) {
        NFC_LOGE(LT_TAG, "LIBTOP_startUimConnectivity() SIM no exist err end");
        return kLibInternal;
    }
    // A failed session check does not end the sequence. The CID setting still runs and the session
    // code is returned at the end, unless the CID setting fails too, in which case its code is
    // returned.
    const int session = localCheckSessionId(0);
    if (session != kLibOk) NFC_LOGE(LT_TAG, "LIBTOP_startUimConnectivity() session id err");
    const int cid = localSetCIDSetting();
    if (cid != kLibOk) {
        NFC_LOGE(LT_TAG, "LIBTOP_startUimConnectivity() CID setting err end");
        return cid;
    }
    NFC_LOGD(LT_TAG, "LIBTOP_startUimConnectivity() end");
    return session;
}

// Only registers callbacks, the record and the link parameters, with no request to wait for; the
// afterRecovery callback is left as it was.
extern "C" int LIBTOP_setBootParam(const LlcpLinkParam *param, LibtopCallback abnormalReset,
                                   LibtopCallback cenCtrl, UimTransactionData *record,
                                   LibtopCallback uimCallback) {
    lt().abnormalReset = abnormalReset;
    lt().cenCtrl = cenCtrl;
    lt().uimRecord = record;
    lt().uimCallback = uimCallback;
    return PROCMGR_setLlcpParam(param) == kPmOk ? kLibOk : kLibInternal;
}

extern "C" int LIBTOP_waitSimBoot(int32_t lock) {
    NFC_LOGD(LT_TAG, "LIBTOP_waitSimBoot() start");
    // Refused while a call is waiting or while discovery has NFC switched on, since the steps
    // below may restart the library and change its settings.
    if (lt().waitFlag.load() == kWaitPending || lt().nfcOn.load() != kFlagOff) return kLibBusy;
    PROCMGR_waitDisableAction();
    // With the lock set there is nothing to prepare, so the call succeeds without touching the
    // library.
    if (lock != 0) {
        NFC_LOGD(LT_TAG, "LIBTOP_waitSimBoot() NFC lock action");
        return kLibOk;
    }
    NFC_LOGD(LT_TAG, "LIBTOP_waitSimBoot() NFC unlock action");
    lt().waitSimBootRunning = kFlagOn;
    // Error exits after this point go through here, because LIBTOP_waitSimBootAction loops for as
    // long as the running flag is on.
    const auto fail = [](int rc) {
        lt().waitSimBootRunning = kFlagOff;
        return rc;
    };
    bool started = false;
    if (!ready()) {
        NFC_LOGD(LT_TAG, "LIBTOP_waitSimBoot() pipe create try");
        int rc = kLibInternal;
        // Up to four attempts, ending at the first success; if none succeeds, the code of the last
        // one is returned.
        for (int attempt = 0; attempt < 4; ++attempt) {
            rc = localStartNfcLib();
            if (rc == kLibOk) break;
        }
        if (rc != kLibOk) {
            NFC_LOGE(LT_TAG, "LIBTOP_waitSimBoot() pipe create err");
            return fail(rc);
        }
        started = true;
        // The settings are sent with the manager's state set to initial. The old state is put back
        // before the result is examined, so a failure restores it too.
        const int saved = PROCMGR_getProcMgrState();
        PROCMGR_setProcMgrState(kProcMgrStateInitial);
        rc = localSetParam();
        PROCMGR_setProcMgrState(saved);
        if (rc != kLibOk) return fail(rc);
    }
    // A missing SIM is not a failure of the boot sequence: the session check is skipped, the rest
    // goes on, and this code becomes the return value.
    const int sim = localCheckSimExist();
    if (sim == kLibOk) {
        const int rc = localCheckSessionId(1);
        if (rc != kLibOk) return fail(rc);
    }
    // Needed only when this call started the library; one that was already ready keeps its CID
    // setting.
    if (started) {
        const int rc = localSetCIDSetting();
        if (rc != kLibOk) return fail(rc);
    }
    lt().waitSimBootRunning = kFlagOff;
    PROCMGR_waitDisableAction();
    NFC_LOGD(LT_TAG, "LIBTOP_waitSimBoot() end");
    return sim;
}

// Looks at the running flag every 10 ms and returns at once if no boot sequence is active.
extern "C" void LIBTOP_waitSimBootAction(void) {
    while (lt().waitSimBootRunning.load() == kFlagOn) usleep(10000);
}

extern "C" int LIBTOP_isWaitSimBootAction(void) { return lt().waitSimBootRunning.load(); }

// --- pins, start status, power-down and recovery ------------------------------------------------

extern "C" int LIBTOP_setHsel(int level) {
    // Only -2 from the controller call counts as a failure; any other value is reported as 0.
    // LIBTOP_setPon follows the same rule.
    return UrtCc_VNFC_startProc(level != 0 ? kUrtCcHselHigh : kUrtCcHselLow) == -2 ? -1 : 0;
}

extern "C" int LIBTOP_setPon(int level) {
    return UrtCc_VNFC_startProc(level != 0 ? kUrtCcPonHigh : kUrtCcPonLow) == -2 ? -1 : 0;
}

extern "C" int LIBTOP_setCen(int type) {
    const int fd = vnfcOpen(kVnfcNodeCen, O_RDWR);
    if (fd < 0) {
        NFC_LOGE(LT_TAG, "UrtCc_VNFC Open Err\n");
        return -1;
    }
    // The node takes a single byte, so only the low eight bits of type are written.
    const uint8_t v = static_cast<uint8_t>(type);
    const ssize_t w = vnfcWrite(fd, &v, 1);
    vnfcClose(fd);
    if (w != 1) {
        NFC_LOGE(LT_TAG, "write CEN fail(ret=%d)\n", static_cast<int>(w));
        return -1;
    }
    return 0;
}

extern "C" int LIBTOP_getCen(uint8_t *out) {
    if (out == nullptr) return -1;
    const int fd = vnfcOpen(kVnfcNodeCen, O_RDONLY);
    if (fd < 0) {
        NFC_LOGE(LT_TAG, "UrtCc_VNFC Open Err\n");
        return -1;
    }
    // Any non-zero byte is reported as 1. On failure the caller's variable is left untouched.
    uint8_t v = 0;
    const ssize_t r = vnfcRead(fd, &v, 1);
    vnfcClose(fd);
    if (r != 1) {
        NFC_LOGE(LT_TAG, "read CEN fail(ret=%d)\n", static_cast<int>(r));
        return -1;
    }
    if (v != 0) {
        NFC_LOGD(LT_TAG, "cen status high\n");
        *out = 1;
    } else {
        NFC_LOGD(LT_TAG, "cen status low\n");
        *out = 0;
    }
    return 0;
}

// Returns the start status when it is 0, 1, 2 or 10. Otherwise the result of the read itself is
// returned, so an unlisted status such as 5 gives 4, the number of bytes read, and a failed open
// gives -1.
extern "C" int LIBTOP_CheckAbnormal(void) {
    const int fd = __urtcc_vnfc_check_open();
    if (fd < 0) return -1;
    uint32_t status = 0xFFFFFFFF;
    const ssize_t r = vnfcRead(fd, &status, sizeof status);
    // The status is examined only after a full read; a short one would leave part of the initial
    // value in it.
    if (r == static_cast<ssize_t>(sizeof status)) {
        if (status == 0 || status == 2) {
            NFC_LOGD(LT_TAG, "Normal Start %d\n", static_cast<int>(status));
            return static_cast<int>(status);
        }
        if (status == 1) {
            NFC_LOGE(LT_TAG, "Abnormal Start %d\n", 1);
            return 1;
        }
        if (status == kStartStatusPowerDown) return static_cast<int>(status);
    }
    return static_cast<int>(r);
}

// Writes any status, though only 0 and 1 are logged. Returns the number of bytes written, so
// success is 4, not 0.
extern "C" int LIBTOP_writeAbnormal(int32_t status) {
    if (status == 1) NFC_LOGD(LT_TAG, "Abnormal assert\n");
    if (status == 0) NFC_LOGD(LT_TAG, "Normal assert\n");
    const int fd = __urtcc_vnfc_check_open();
    if (fd < 0) return -1;
    return static_cast<int>(vnfcWrite(fd, &status, sizeof status));
}

// Blocking power-down sequence, which does nothing while CEN is low. It records the status, waits
// for RF activity to begin, disables the card, waits for the RF status to leave -1, and then
// deactivates the SIM supply around the power-down request. A failing status read or occupation
// ends it where it stands.
extern "C" void LIBTOP_Set_HVDD_Down(void) {
    NFC_LOGD(LT_TAG, "LIBTOP_Set_HVDD_Down() start");
    int32_t cen = 0;
    if (LIBTOP_getCenStatus(&cen) != kLibOk || cen == 0) {
        NFC_LOGD(LT_TAG, "cenStatus = FALSE(NFC_LOCK)");
        return;
    }
    // Written before the pause because the first loop below watches this status: if it reads 0 by
    // then, the sequence is abandoned.
    LIBTOP_writeAbnormal(static_cast<int32_t>(kStartStatusPowerDown));
    usleep(500000);
    // Whoever still holds the occupation after the half-second pause is ended, so that the steps
    // below can claim it.
    if (const int holder = VNFC_getStartProcStatus(); holder != kOccHolderNone) {
        if (VNFC_local_endProc(holder) != 0) NFC_LOGE(LT_TAG, "endProc fail!!");
    }
    int rf = 0;
    if (VNFC_getRfStatus(&rf) != 0) return;
    // Looks about once a millisecond until the RF status is no longer 0, checking the start status
    // each time so that a return to normal ends the wait.
    while (rf == 0) {
        if (LIBTOP_CheckAbnormal() == 0) return;
        usleep(1000);
        if (VNFC_getRfStatus(&rf) != 0) return;
    }
    sendRfBlockCardDisable(true);
    if (VNFC_getRfStatus(&rf) != 0) return;
    // With the card disabled, waits for the RF status to move off -1 before the SIM supply is
    // touched.
    while (rf == -1) {
        usleep(1000);
        if (VNFC_getRfStatus(&rf) != 0) return;
    }
    // The occupation is held just for the deactivation and given back at once, because the
    // auto-polling claim below needs it.
    if (VNFC_local_startProc(kOccSetting, 0) != kOccOk) return;
    HCIDC_deactivateSimvcco();
    VNFC_local_endProc(kOccSetting);
    const int fd = __urtcc_vnfc_check_open();
    if (fd < 0) {
        NFC_LOGE(LT_TAG, "LIBTOP_Set_HVDD_Down() UrtCc_VNFC Open Err");
        return;
    }
    if (VNFC_local_startProc(kOccAutoPolling, 0) != kOccOk) return;
    vnfcRequest(fd, kUrtCcPowerDownRequest);
    // Set before the block is resent, so that the request which clears the card-disable bit runs
    // with the manager in the activated state.
    PROCMGR_setProcMgrState(kProcMgrStateActivated);
    sendRfBlockCardDisable(false);
    // Ends the auto-polling occupation claimed above, or whichever holder is registered by now, so
    // that the setting claim below can succeed.
    if (const int holder = VNFC_getStartProcStatus(); holder != kOccHolderNone)
        VNFC_local_endProc(holder);
    if (VNFC_local_startProc(kOccSetting, 0) != kOccOk) return;
    HCIDC_deactivateSimvcco();
    VNFC_local_endProc(kOccSetting);
    NFC_LOGD(LT_TAG, "LIBTOP_Set_HVDD_Down() end");
}

extern "C" void LIBTOP_SWP_Recover(void) {
    NFC_LOGW(LT_TAG, "LIBTOP_SWP_Recover() start");
    PROCMGR_Recovery(0);
    // Runs on the caller's thread once PROCMGR_Recovery has returned, so the client may take a
    // while here but holds up the caller.
    if (LibtopCallback cb = lt().afterRecovery.load(); cb != nullptr) cb();
    NFC_LOGW(LT_TAG, "LIBTOP_SWP_Recover() end");
}

extern "C" void LIBTOP_Set_sim_recover_activateswp(void) { PROCMGR_Recovery_swp_activation(); }

// --- LLCP roles and small getters ---------------------------------------------------------------

extern "C" void *LIBTOP_getLlcpHandle(int32_t *error) {
    // The current role selects which link's parameters are returned, so the answer changes once
    // LIBTOP_clearLlcpMode has been called.
    return PROCMGR_getLlcpParam(lt().currentRole.load(), error);
}

extern "C" int LIBTOP_getLlcpMode(int32_t *out) {
    if (out == nullptr) return kLibFailed;
    *out = reportedRole(lt().currentRole.load());
    return kLibOk;
}

extern "C" int LIBTOP_getPreLlcpMode(int32_t *out) {
    if (out == nullptr) return kLibFailed;
    *out = reportedRole(lt().previousRole.load());
    return kLibOk;
}

extern "C" int LIBTOP_getLlcpRemoteMode(void) { return reportedRole(lt().currentRole.load()); }

extern "C" int LIBTOP_clearLlcpMode(void) {
    lt().currentRole = kRoleNone;
    return kLibOk;
}

extern "C" int LIBTOP_isNfcCheckBoxOn(void) { return lt().nfcOn.load(); }
extern "C" int LIBTOP_isCancelNfc(void) { return lt().cancel.load(); }
extern "C" UimTransactionData *LIBTOP_getUimTransactionDataPointer(void) {
    return lt().uimRecord.load();
}
// A plain store, not the atomic take: it succeeds even if the flag is already pending, and does
// not tell the caller so.
extern "C" int LIBTOP_setWaitFlagOn(void) {
    lt().waitFlag = kWaitPending;
    return kLibOk;
}
// Releases any call waiting in LIBTOP_waitFinishAction without a completion; that call then reads
// whatever its result cell holds.
extern "C" int LIBTOP_setWaitFlagOff(void) {
    freeWaitFlag();
    return kLibOk;
}
extern "C" int LIBTOP_getWaitFlagStatus(void) { return lt().waitFlag.load(); }
extern "C" int LIBTOP_restartNfcLib(void) { return kLibOk; }
extern "C" int LIBTOP_isEnableNfcLib(void) { return kLibOk; }
extern "C" int LIBTOP_getLibStatus(void) { return kLibOk; }
extern "C" int LIBTOP_isDiscoverAction(void) { return kLibOk; }

// --- completions --------------------------------------------------------------------------------

extern "C" void LIBTOP_notifyFinish_startNfcLib(int32_t result) {
    finish("LIBTOP_notifyFinish_startNfcLib", &lt().libraryResult, result);
}
extern "C" void LIBTOP_notifyFinish_stopNfcLib(int32_t result) {
    finish("LIBTOP_notifyFinish_stopNfcLib", &lt().libraryResult, result);
}
extern "C" void LIBTOP_notifyFinish_resetNfcLib(void) {
    finish("LIBTOP_notifyFinish_resetNfcLib", nullptr, 0);
}
extern "C" void LIBTOP_notifyFinish_getClfVersion(int32_t result, int32_t firmware,
                                                  int32_t hardware) {
    // Stored before finish frees the flag, because localSetParam goes straight on to derive the
    // block length from these two values.
    lt().firmware = firmware;
    lt().hardware = hardware;
    finish("LIBTOP_notifyFinish_getClfVersion", &lt().generalResult, result);
}
extern "C" void LIBTOP_notifyFinish_setRfSetting(int32_t result) {
    finish("LIBTOP_notifyFinish_setRfSetting", &lt().libraryResult, result);
}
extern "C" void LIBTOP_notifyFinish_setTgtWaitSetting(int32_t result) {
    finish("LIBTOP_notifyFinish_setTgtWaitSetting", &lt().libraryResult, result);
}
extern "C" void LIBTOP_notifyFinish_checkSimExist(int32_t result) {
    finish("LIBTOP_notifyFinish_checkSimExist", &lt().generalResult, result);
}
extern "C" void LIBTOP_notifyFinish_clearIdRefData(int32_t result) {
    finish("LIBTOP_notifyFinish_clearIdRefData", &lt().generalResult, result);
}
extern "C" void LIBTOP_notifyFinish_setWhiteList(int32_t result) {
    finish("LIBTOP_notifyFinish_setWhiteList", &lt().generalResult, result);
}
extern "C" void LIBTOP_notifyFinish_reactivateSwio(int32_t result) {
    finish("LIBTOP_notifyFinish_reactivateSwio", &lt().generalResult, result);
}
extern "C" void LIBTOP_notifyFinish_checkSessionId(int32_t result) {
    finish("LIBTOP_notifyFinish_checkSessionId", &lt().generalResult, result);
}
extern "C" void LIBTOP_notifyFinish_checkNfcLock(int32_t result) {
    finish("LIBTOP_notifyFinish_checkNfcLock", &lt().generalResult, result);
}
extern "C" void LIBTOP_notifyFinish_setCIDSetting(int32_t result) {
    finish("LIBTOP_notifyFinish_setCIDSetting", &lt().generalResult, result);
}
extern "C" void LIBTOP_notifyFinish_presenceCheck(int32_t result) {
    finish("LIBTOP_notifyFinish_presenceCheck", &lt().generalResult, result);
}
extern "C" void LIBTOP_notifyFinish_transceiveData(int32_t result) {
    finish("LIBTOP_notifyFinish_transceiveData", &lt().transceiveResult, result);
}
// Carries no result, so the transceive cell keeps "no answer" and the interrupted
// LIBTOP_transceiveData returns kLibNoResult.
extern "C" void LIBTOP_notifyFinish_cancelTransceiveData(void) {
    finish("LIBTOP_notifyFinish_cancelTransceiveData", nullptr, 0);
}
extern "C" void LIBTOP_notifyFinish_stopReaderAction(void) {
    finish("LIBTOP_notifyFinish_stopReaderAction", nullptr, 0);
}
// This and the formatable check below answer yes or no through the general result; the NDEF
// operations after them keep the raw code in resultLong.
extern "C" void LIBTOP_notifyFinish_checkNdefData(const TagOpeData *data) {
    finish("LIBTOP_notifyFinish_checkNdefData", &lt().generalResult, tagOpeOk(data));
}
extern "C" void LIBTOP_notifyFinish_isFormatable(const TagOpeData *data) {
    finish("LIBTOP_notifyFinish_isFormatable", &lt().generalResult, tagOpeOk(data));
}
extern "C" void LIBTOP_notifyFinish_readNdefData(const TagOpeData *data) {
    finish("LIBTOP_notifyFinish_readNdefData", &lt().resultLong, tagOpeResult(data));
}
extern "C" void LIBTOP_notifyFinish_writeNdefData(const TagOpeData *data) {
    finish("LIBTOP_notifyFinish_writeNdefData", &lt().resultLong, tagOpeResult(data));
}
extern "C" void LIBTOP_notifyFinish_setNdefReadOnly(const TagOpeData *data) {
    finish("LIBTOP_notifyFinish_setNdefReadOnly", &lt().resultLong, tagOpeResult(data));
}
extern "C" void LIBTOP_notifyFinish_doFormatable(const TagOpeData *data) {
    finish("LIBTOP_notifyFinish_doFormatable", &lt().resultLong, tagOpeResult(data));
}

extern "C" void LIBTOP_notifyFinish_startDiscover_tagRw(int32_t result,
                                                        const TagReaderDiscoverParam *param) {
    NFC_LOGD(LT_TAG, "LIBTOP_notifyFinish_startDiscover_tagRw() start");
    DiscoveredTagInfo *info = lt().tagInfo.load();
    if (info == nullptr) return;
    // Written even for a failed discovery, so the client's record shows the error. In that case
    // the tag fields keep their old contents and the callback does not run.
    put32(info->bytes + kDtiResult, result);
    if (result != 0) {
        NFC_LOGE(LT_TAG, "LIBTOP_notifyFinish_startDiscover_tagRw() err discover result");
        return;
    }
    // The record is filled before the callback, which takes no arguments and has to read it. The
    // wait flag is left alone, since discovery never took it.
    if (param != nullptr) fillTagInfo(info->bytes, *param);
    if (LibtopCallback cb = lt().tagCallback.load(); cb != nullptr) cb();
    NFC_LOGD(LT_TAG, "LIBTOP_notifyFinish_startDiscover_tagRw() end");
}

extern "C" void LIBTOP_notifyFinish_startDiscover_p2pItr(int32_t result,
                                                         const P2pItrDiscoverParam *) {
    p2pActivated("LIBTOP_notifyFinish_startDiscover_p2pItr", result, kRoleInitiator, 1);
}

extern "C" void LIBTOP_notifyFinish_startDiscover_p2pTgt(int32_t result,
                                                         const P2pTgtActivatedParam *) {
    p2pActivated("LIBTOP_notifyFinish_startDiscover_p2pTgt", result, kRoleTarget, 0);
}

extern "C" void LIBTOP_notifyFinish_uimTransaction(void) {
    // The pointer is loaded once, so the null test and the call use the same value even if another
    // thread registers a new callback in between. The client fetches the record through
    // LIBTOP_getUimTransactionDataPointer.
    if (LibtopCallback cb = lt().uimCallback.load(); cb != nullptr)
        cb();
    else
        NFC_LOGD(LT_TAG, "LIBTOP_notifyFinish_uimTransaction() call back func pointer is null");
}

extern "C" void LIBTOP_notify_abnormalReset(void) {
    if (LibtopCallback cb = lt().abnormalReset.load(); cb != nullptr)
        cb();
    else
        NFC_LOGE(LT_TAG, "LIBTOP_notify_abnormalReset() callBack function pointer is null");
}

extern "C" void LIBTOP_notify_cenCtrl(void) {
    if (LibtopCallback cb = lt().cenCtrl.load(); cb != nullptr)
        cb();
    else
        NFC_LOGE(LT_TAG, "LIBTOP_notify_cenCtrl() callBack function pointer is null");
}

extern "C" void LIBTOP_notify_recvThruData(int32_t size, uint8_t *bytes) {
    // The bytes are handed on as received and within this call, so the client's callback runs on
    // the notifying thread.
    if (LibtopThruCallback cb = lt().thruCallback.load(); cb != nullptr)
        cb(size, bytes);
    else
        NFC_LOGD(LT_TAG, "LIBTOP_notify_recvThruData() call back func pointer is null");
}
