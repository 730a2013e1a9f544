/*
 * The LLCP stack's lower layer over the process manager's NFCIP-1 data paths, the local general
 * bytes, the record of the remote side of the activation, and the completion mailbox.
 *
 * The phone as initiator exchanges frames by transceive (each frame sent is answered by the
 * target's next frame), as target by separate sends and receives. Data upcalls come on the serial
 * line's threads; each queues a copy of its data with the routine that delivers it, and the
 * client's LLCP thread runs them one by one from LLCP_waitCallback, in the order posted, send
 * completions (slot 0) first.
 */
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "nfc/controller/ahconv.h"
#include "nfc/controller/nfc_log.h"
#include "nfc/library/llcp.h"
#include "nfc/library/procmgr.h"

namespace {

constexpr char kTag[] = "LLCP";
constexpr uint8_t kMagic[3] = {0x46, 0x66, 0x6D};
constexpr uint8_t kGeneralBytesLength = 13;
constexpr int kRoleInitiator = 0;
constexpr int kRoleTarget = 1;
// LIBTOP_getLlcpMode's reports.
constexpr int32_t kModeInitiator = 1;
constexpr int32_t kModeTarget = 0;
// The most entries the mailbox holds; a post beyond fails (the link then times out).
constexpr size_t kMailboxDepth = 64;
constexpr int32_t kDeviceTypeNoEmpty = 17;  // the handle's type that may send empty frames

// One posted routine with what it needs.
struct Entry {
    // Null in the entry that LLCP_doDeactivate posts; LLCP_waitCallback then returns null.
    LlcpRoutine routine = nullptr;
    void (*work)(void *) = nullptr;  // internal work item (routine is then runWork)
    void *workContext = nullptr;
    // A copy owned by the entry, since the routine runs later and on another thread than the
    // upcall that supplied the bytes.
    std::vector<uint8_t> data;
    NFCSTATUS status = 0;
};

// The lock guards both queues and the change of current. Routines read current without the lock,
// so a single thread must both take entries and run their routines.
struct Mailbox {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Entry> slot0;
    std::deque<Entry> slot1;
    // Its data and status must last until the routine has returned; taking the next entry replaces
    // them.
    Entry current;  // the entry whose routine LLCP_waitCallback returned last
};

Mailbox &mb() {
    static Mailbox m;
    return m;
}

// The lower context each completion routine works on. They are atomic because upcalls test them
// from other threads. A registration outlives its completion, until a later operation replaces it
// or LLCP_releaseLowerContext clears it.
std::atomic<phFriNfc_OvrHal_t *> g_transceiveCtx{nullptr};
std::atomic<phFriNfc_OvrHal_t *> g_receiveCtx{nullptr};
std::atomic<phFriNfc_OvrHal_t *> g_sendCtx{nullptr};

// One record for the whole process: each LLCP_getLLCPParam call writes to the same object that
// earlier callers still point to.
LlcpParamRecord &paramRecord() {
    static LlcpParamRecord r;
    return r;
}

// An LlcpRoutine takes no arguments, so the function and its context are fetched from the current
// entry.
void runWork() {
    Entry &e = mb().current;
    if (e.work != nullptr) e.work(e.workContext);
}

// The depth limit counts both slots together: 60 entries in slot 1 and 4 in slot 0 refuse the next
// post to either. The waiter is notified after the lock is released, so it does not wake only to
// block on it.
bool post(int slot, Entry entry) {
    Mailbox &m = mb();
    {
        std::lock_guard<std::mutex> g(m.lock);
        std::deque<Entry> &q = slot == 0 ? m.slot0 : m.slot1;
        if (m.slot0.size() + m.slot1.size() >= kMailboxDepth) return false;
        q.push_back(std::move(entry));
    }
    m.ready.notify_one();
    return true;
}

// Takes the next entry (slot 0 first) into `current`; false when none is posted.
bool takeLocked(Mailbox &m) {
    // The caller holds m.lock. Slot 1 is served only when slot 0 is empty, and the move frees
    // whatever data the previous entry held.
    std::deque<Entry> &q = !m.slot0.empty() ? m.slot0 : m.slot1;
    if (q.empty()) return false;
    m.current = std::move(q.front());
    q.pop_front();
    return true;
}

// Runs on the caller's thread and touches none of the context's fields; copying into the
// receiver's buffer is left to the routine. An RF error queues nothing and still returns 0.
int upcall(const char *name, std::atomic<phFriNfc_OvrHal_t *> &registered, LlcpRoutine routine,
           int result, int size, const uint8_t *bytes) {
    if (result != 0) {
        NFC_LOGE(kTag, "%s() RF error", name);
        return 0;
    }
    if (registered.load() == nullptr) {
        NFC_LOGE(kTag, "%s() not get callBackFunc yet", name);
        return kGlueNotRegistered;
    }
    Entry e;
    e.routine = routine;
    // A size of zero or a null pointer leaves the data empty, which is delivered as a frame of
    // length 0.
    if (size > 0 && bytes != nullptr) e.data.assign(bytes, bytes + size);
    e.status = kLlcpOk;
    return post(1, std::move(e)) ? 0 : kGluePostFailed;
}

// Copies the current entry's data into a recorded buffer: the status to complete with.
NFCSTATUS deliver(uint8_t *buffer, uint16_t capacity, uint16_t *length) {
    const Entry &e = mb().current;
    // A frame that does not fit is refused whole: 200 bytes for a capacity of 128 give length 0
    // and kOvrHalInvalid. An empty frame passes even without a buffer.
    if (e.data.size() > capacity || (!e.data.empty() && buffer == nullptr)) {
        NFC_LOGE(kTag, "frame of %zu bytes longer than the receive buffer", e.data.size());
        if (length != nullptr) *length = 0;
        return kOvrHalInvalid;
    }
    if (!e.data.empty() && buffer != e.data.data())
        std::memcpy(buffer, e.data.data(), e.data.size());
    if (length != nullptr) *length = static_cast<uint16_t>(e.data.size());
    // For a deactivation the data is empty, so the length becomes 0 and the status is the one
    // stored when the entry was posted.
    return e.status;
}

// The routine may start the next operation and overwrite c, so c is not read again after the call.
void complete(const phFriNfc_CplRt_t &c, NFCSTATUS status) {
    if (c.CompletionRoutine != nullptr) c.CompletionRoutine(c.Context, status);
}

// The handle must point to an LlcpParamRecord, such as the one LLCP_getLLCPParam returns; callers
// have ruled out null.
int32_t handleType(void *remoteHandle) {
    return static_cast<const LlcpParamRecord *>(remoteHandle)->remoteDevType;
}

}  // namespace

// --- general bytes and the parameter record -----------------------------------------------------

extern "C" int LLCP_createGeneralBytes(uint8_t *buffer, uint8_t *length,
                                       const LlcpLinkParam *param) {
    if (buffer == nullptr || length == nullptr || param == nullptr) return -1;
    // The size adds up as 3 magic bytes, 3 fixed ones, 2 fixed plus the two wks bytes, and 2 fixed
    // plus lto: 13. wks goes high byte first, so 0x0013 is written as 0x00, 0x13.
    const uint8_t bytes[kGeneralBytesLength] = {kMagic[0],
                                                kMagic[1],
                                                kMagic[2],
                                                0x01,
                                                0x01,
                                                0x11,
                                                0x03,
                                                0x02,
                                                static_cast<uint8_t>(param->wks >> 8),
                                                static_cast<uint8_t>(param->wks & 0xFF),
                                                0x04,
                                                0x01,
                                                param->lto};
    // The incoming value of *length is not read as a capacity; the caller must provide at least 13
    // bytes.
    std::memcpy(buffer, bytes, sizeof bytes);
    *length = kGeneralBytesLength;
    return 0;
}

// The returned pointer is never null, so success shows only in *error. After an error the NFCID
// and general bytes of an earlier call may still be in the record.
extern "C" void *LLCP_getLLCPParam(int32_t role, int32_t *error) {
    int32_t dummy = 0;
    int32_t &err = error != nullptr ? *error : dummy;
    err = 0;
    LlcpParamRecord &r = paramRecord();
    r.remoteDevType = 0;
    auto take = [&](const uint8_t *nfcid, size_t nfcidLength, const uint8_t *gb, size_t gbLength) {
        // The record holds 10 NFCID bytes and 48 general bytes; longer ones are refused whole.
        if (nfcidLength > sizeof r.nfcid || gbLength > sizeof r.generalBytes) {
            NFC_LOGE(kTag, "LLCP_getLLCPParam() invalid status");
            err = 3;
            return;
        }
        // Both lengths have been checked against the arrays by now, so neither the copies nor the
        // narrowing to uint8_t can lose anything.
        std::memcpy(r.nfcid, nfcid, nfcidLength);
        r.nfcidLength = static_cast<uint8_t>(nfcidLength);
        std::memcpy(r.generalBytes, gb, gbLength);
        r.generalBytesLength = static_cast<uint8_t>(gbLength);
    };
    if (role == kRoleTarget) {
        const P2pTgtActivatedParam *p = AHCONV_getActivatedParam_p2pTgt();
        if (p == nullptr) {
            err = 3;
        } else {
            take(p->nfcid3, sizeof p->nfcid3, p->generalBytes, p->generalBytesLength);
        }
    } else if (role == kRoleInitiator) {
        // The discovery parameters are a union chosen by kind: kind 0 carries an NFCID with its
        // own length, kinds 1 and 2 share a layout whose NFCID has a fixed size.
        const P2pItrDiscoverParam *p = AHCONV_getDiscoverParam_p2pItr();
        if (p == nullptr) {
            err = 3;
        } else if (p->kind == 0) {
            take(p->v.k0.nfcid1, p->v.k0.nfcid1Length, p->v.k0.generalBytes,
                 p->v.k0.generalBytesLength);
        } else if (p->kind == 1 || p->kind == 2) {
            take(p->v.k12.nfcid2, sizeof p->v.k12.nfcid2, p->v.k12.generalBytes,
                 p->v.k12.generalBytesLength);
        } else {
            NFC_LOGE(kTag, "LLCP_getLLCPParam() invalid status");
            err = 3;
        }
    } else {
        NFC_LOGE(kTag, "LLCP_getLLCPParam() invalid status(not P2P)");
        err = 3;
    }
    return &r;
}

// --- the lower layer ----------------------------------------------------------------------------

extern "C" void phFriNfc_OvrHal_SetComplInfo(phFriNfc_OvrHal_t *ovr, phFriNfc_CplRt_t *completion,
                                             uint8_t type) {
    if (ovr == nullptr || completion == nullptr) return;
    // The completion is copied by value, so the caller's structure need not outlive the call. A
    // type other than send or receive counts as transceive.
    if (type == kOvrHalSend)
        ovr->sendCompletion = *completion;
    else if (type == kOvrHalReceive)
        ovr->receiveCompletion = *completion;
    else
        ovr->transceiveCompletion = *completion;
    ovr->lastType = type;
}

// *receiveLength is the capacity on entry and the received length at completion. The pointer and
// the receive buffer are kept, so both must stay valid until the completion routine runs.
extern "C" NFCSTATUS phFriNfc_OvrHal_Transceive(phFriNfc_OvrHal_t *ovr,
                                                phFriNfc_CplRt_t *completion, void *remoteHandle,
                                                uint8_t command, void * /*info*/,
                                                const uint8_t *send, uint16_t sendLength,
                                                uint8_t *receive, uint16_t *receiveLength) {
    if (ovr == nullptr || completion == nullptr || remoteHandle == nullptr || send == nullptr ||
        receive == nullptr || receiveLength == nullptr)
        return kOvrHalInvalid;
    ovr->remoteDevType = handleType(remoteHandle);
    if (sendLength == 0 && ovr->remoteDevType != kDeviceTypeNoEmpty) return kOvrHalInvalid;
    phFriNfc_OvrHal_SetComplInfo(ovr, completion, kOvrHalTransceive);
    ovr->command = command;
    ovr->transceiveSend = send;
    ovr->transceiveSendLength = sendLength;
    ovr->transceiveReceive = receive;
    ovr->transceiveCapacity = *receiveLength;
    ovr->transceiveLength = receiveLength;
    // Registered before the send because the answer may arrive on another thread before
    // PROCMGR_sendP2pItrData returns; unregistered, it would be refused with kGlueNotRegistered.
    g_transceiveCtx = ovr;
    if (PROCMGR_sendP2pItrData(sendLength, send) != kPmOk) return kOvrHalInvalid;
    return kLlcpPending;
}

// The completion is queued here as soon as the process manager has accepted the data. It therefore
// reports that acceptance, not that the remote side has received the frame.
extern "C" NFCSTATUS phFriNfc_OvrHal_Send(phFriNfc_OvrHal_t *ovr, phFriNfc_CplRt_t *completion,
                                          void *remoteHandle, const uint8_t *bytes,
                                          uint16_t length) {
    if (ovr == nullptr || completion == nullptr || remoteHandle == nullptr || bytes == nullptr)
        return kOvrHalInvalid;
    ovr->remoteDevType = handleType(remoteHandle);
    phFriNfc_OvrHal_SetComplInfo(ovr, completion, kOvrHalSend);
    ovr->sendBytes = bytes;
    ovr->sendLength = length;
    g_sendCtx = ovr;
    if (PROCMGR_sendP2pTgtData(length, bytes) != kPmOk) return kOvrHalInvalid;
    // Slot 0 puts this completion ahead of received frames already waiting in slot 1.
    return LLCP_doCallback(0, LLCP_send_cb) == 0 ? kLlcpPending : kGluePostFailed;
}

// Nothing is sent or awaited here. The buffer is only recorded, and LLCP_notifyRcvP2pTgtData later
// queues the routine that fills it, so buffer and length must stay valid until then.
extern "C" NFCSTATUS phFriNfc_OvrHal_Receive(phFriNfc_OvrHal_t *ovr, phFriNfc_CplRt_t *completion,
                                             void *remoteHandle, uint8_t *buffer,
                                             uint16_t *length) {
    if (ovr == nullptr || completion == nullptr || remoteHandle == nullptr || buffer == nullptr ||
        length == nullptr)
        return kOvrHalInvalid;
    ovr->remoteDevType = handleType(remoteHandle);
    phFriNfc_OvrHal_SetComplInfo(ovr, completion, kOvrHalReceive);
    ovr->receiveBuffer = buffer;
    ovr->receiveCapacity = *length;
    ovr->receiveLength = length;
    g_receiveCtx = ovr;
    return kLlcpPending;
}

// Clears a registration only if it still names this context, leaving one that another context has
// since made. Entries already queued then find null, and their routines return without completing.
void LLCP_releaseLowerContext(const phFriNfc_OvrHal_t *ovr) {
    for (std::atomic<phFriNfc_OvrHal_t *> *r : {&g_transceiveCtx, &g_receiveCtx, &g_sendCtx}) {
        // Set anew for each pass, because a failed compare_exchange_strong overwrites it with the
        // value it found.
        phFriNfc_OvrHal_t *expected = const_cast<phFriNfc_OvrHal_t *>(ovr);
        r->compare_exchange_strong(expected, nullptr);
    }
}

// --- upcalls from the process manager -----------------------------------------------------------

extern "C" int LLCP_notifyRcvP2pItrData(int result, int size, const uint8_t *bytes) {
    // The initiator receives only as the answer to a transceive, so the frame goes to the
    // transceive context.
    return upcall("LLCP_notifyRcvP2pItrData", g_transceiveCtx, LLCP_transceive_cb, result, size,
                  bytes);
}

extern "C" int LLCP_notifyRcvP2pTgtData(int result, int size, const uint8_t *bytes) {
    return upcall("LLCP_notifyRcvP2pTgtData", g_receiveCtx, LLCP_recv_cb, result, size, bytes);
}

// Ends the receive of the target role. Going through slot 1 keeps it behind frames that arrived
// earlier, so those are delivered before the deactivation status.
extern "C" int LLCP_notifyRcvP2pTgtDeactivated(void) {
    if (g_receiveCtx.load() == nullptr) {
        NFC_LOGE(kTag, "LLCP_notifyRcvP2pTgtDeactivated() not get callBackFunc yet");
        return kGlueNotRegistered;
    }
    Entry e;
    e.routine = LLCP_recv_cb;
    e.status = kGlueDeactivatedStatus;
    return post(1, std::move(e)) ? 0 : kGluePostFailed;
}

// If the mode cannot be read, the call returns 0 and posts nothing. In the other cases the entry
// at the end is posted, even when the deactivation reported an error or there was no activation.
extern "C" int LLCP_doDeactivate(void) {
    int32_t mode = -1;
    if (PROCMGR_getLlcpMode(&mode) != 0) {
        NFC_LOGE(kTag, "LLCP_doDeactivate() mode get error");
        return 0;
    }
    if (mode == kModeInitiator) {
        if (PROCMGR_deactivateP2pItr() != kPmOk)
            NFC_LOGE(kTag, "LLCP_doDeactivate() PROCMGR_deactivateP2pItr error");
    } else if (mode == kModeTarget) {
        if (PROCMGR_deactivateP2pTgt() != kPmOk)
            NFC_LOGE(kTag, "LLCP_doDeactivate() PROCMGR_deactivateP2pTgt error");
    } else {
        NFC_LOGD(kTag, "LLCP_doDeactivate() no activation, no activated");
    }
    // An empty entry has a null routine; it wakes the thread blocked in LLCP_waitCallback, which
    // then gets null.
    return post(1, Entry{}) ? 0 : kGluePostFailed;
}

// --- completions on the LLCP thread -------------------------------------------------------------

extern "C" void LLCP_send_cb(void) {
    // The context may have been released between post and run, hence the null test. The current
    // entry is not needed, as a send has no data to deliver.
    phFriNfc_OvrHal_t *ovr = g_sendCtx.load();
    if (ovr != nullptr) complete(ovr->sendCompletion, kLlcpOk);
}

extern "C" void LLCP_recv_cb(void) {
    phFriNfc_OvrHal_t *ovr = g_receiveCtx.load();
    if (ovr == nullptr) return;
    // Buffer and length are filled before the completion, whose routine may read them or start the
    // next receive.
    const NFCSTATUS status = deliver(ovr->receiveBuffer, ovr->receiveCapacity, ovr->receiveLength);
    complete(ovr->receiveCompletion, status);
}

// Works as LLCP_recv_cb does, on the transceive fields. An answer longer than the recorded
// capacity still completes the exchange, with kOvrHalInvalid, so the upper layer is not left
// waiting.
extern "C" void LLCP_transceive_cb(void) {
    phFriNfc_OvrHal_t *ovr = g_transceiveCtx.load();
    if (ovr == nullptr) return;
    const NFCSTATUS status =
        deliver(ovr->transceiveReceive, ovr->transceiveCapacity, ovr->transceiveLength);
    complete(ovr->transceiveCompletion, status);
}

// --- the mailbox --------------------------------------------------------------------------------

extern "C" int LLCP_init_waitCallback(void) {
    // Drops entries left from earlier use, along with the data of the current one, so no routine
    // may be running at this time. The three registered contexts are not touched.
    Mailbox &m = mb();
    std::lock_guard<std::mutex> g(m.lock);
    m.slot0.clear();
    m.slot1.clear();
    m.current = Entry{};
    return 0;
}

// A full mailbox gives -1, the same as a bad slot number; phFriNfc_OvrHal_Send turns it into
// kGluePostFailed.
extern "C" int LLCP_doCallback(int slot, LlcpRoutine routine) {
    if (slot < 0 || slot > 1) return -1;
    Entry e;
    e.routine = routine;
    return post(slot, std::move(e)) ? 0 : -1;
}

// Blocks until an entry is there. The caller must run the returned routine before calling again,
// because the routine reads its data from current.
extern "C" LlcpRoutine LLCP_waitCallback(void) {
    Mailbox &m = mb();
    std::unique_lock<std::mutex> g(m.lock);
    // The condition is tested before sleeping and after each wake, so an entry posted earlier is
    // not missed and a spurious wake does no harm.
    m.ready.wait(g, [&] { return !m.slot0.empty() || !m.slot1.empty(); });
    takeLocked(m);
    return m.current.routine;
}

// The context is passed on as a bare pointer and must live until fn has run. On false the mailbox
// was full and fn will not be called.
bool LLCP_postWork(void (*fn)(void *), void *context) {
    Entry e;
    e.routine = runWork;
    e.work = fn;
    e.workContext = context;
    return post(1, std::move(e));
}

// Does not block: it runs entries until the mailbox is empty, including those the routines post
// meanwhile. The count includes entries with a null routine.
int LLCP_runPendingCallbacks(void) {
    int n = 0;
    for (;;) {
        LlcpRoutine routine;
        {
            Mailbox &m = mb();
            // The lock ends with this block, before the routine runs; a routine that posts would
            // otherwise deadlock on the non-recursive mutex.
            std::lock_guard<std::mutex> g(m.lock);
            if (!takeLocked(m)) return n;
            routine = m.current.routine;
        }
        ++n;
        if (routine != nullptr) routine();
    }
}
