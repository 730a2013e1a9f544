/*
 * The LLCP link layer: the remote's parameters from the activation's general bytes, the version
 * agreement, one PDU in every turn (SYMM when there is nothing else), the link timeout, AGF
 * unpacking and the end of the link on DISC, timeout or any send or receive failure.
 *
 * The link timer's expiries come on timer threads; each is posted to the client's LLCP thread
 * with the timer generation it belongs to, and does nothing when the timer has since been
 * restarted, stopped or deleted. So the context is only touched on the LLCP thread.
 */
#include <cstring>
#include <new>

#include "nfc/controller/nfc_log.h"
#include "nfc/library/llcp_link.h"

namespace {

constexpr char kTag[] = "LLCP";
// Three bytes more than the default MIU of 128: two header bytes and one sequence byte on top of
// the smallest information field a link must carry.
constexpr uint16_t kMinBuffer = 131;

// The counter is shared by every link and does not restart with a context, so a context that
// phFriNfc_Llcp_Reset has zeroed does not get back a number that an old expiry may still carry.
uint32_t nextGeneration() {
    static uint32_t counter = 0;
    return __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED);
}
// The generation is read on timer threads and written on the LLCP thread, hence the atomic load
// here and the matching atomic store below.
uint32_t loadGeneration(const phFriNfc_Llcp_t *llcp) {
    return __atomic_load_n(&llcp->timerGeneration, __ATOMIC_ACQUIRE);
}
void storeGeneration(phFriNfc_Llcp_t *llcp, uint32_t g) {
    __atomic_store_n(&llcp->timerGeneration, g, __ATOMIC_RELEASE);
}

void linkStatusCb(void *context, uint32_t status, phNfc_sData_t *params, uint32_t peerType);
void receiveCb(void *context, NFCSTATUS status, phNfc_sData_t *data);
NFCSTATUS internalDeactivate(phFriNfc_Llcp_t *llcp);

void report(phFriNfc_Llcp_t *llcp, uint32_t status) {
    if (llcp->pfLink_CB != nullptr) llcp->pfLink_CB(llcp->pLinkContext, status);
}

// Moving the generation on matters as much as stopping the timer: an expiry that is already queued
// can no longer be stopped, but expiryWork sees that its number is out of date and drops it.
void stopTimer(phFriNfc_Llcp_t *llcp) {
    storeGeneration(llcp, nextGeneration());
    if (llcp->hSymmTimer != kOsalNoTimer) phOsalNfc_Timer_Stop(llcp->hSymmTimer);
}

// One expiry on its way from a timer thread to the LLCP thread. timerCb allocates it; once it is
// posted, expiryWork owns and deletes it.
struct Expiry {
    phFriNfc_Llcp_t *llcp;
    uint32_t generation;
};

void sendSymm(phFriNfc_Llcp_t *llcp);

// What an expiry means depends on whose turn it is. In Recv the remote has used up its timeout and
// the link ends; in Send the phone has had nothing to say and a SYMM hands the turn over. In other
// states it does nothing.
void expiryWork(void *context) {
    auto *e = static_cast<Expiry *>(context);
    phFriNfc_Llcp_t *llcp = e->llcp;
    const bool current = loadGeneration(llcp) == e->generation;
    delete e;
    if (!current) return;
    if (llcp->state == kLinkStateRecv) {
        NFC_LOGE(kTag, "link timeout: the remote stayed silent");
        internalDeactivate(llcp);
    } else if (llcp->state == kLinkStateSend) {
        sendSymm(llcp);
    }
}

void timerCb(uint32_t /*index*/, void *context) {
    auto *llcp = static_cast<phFriNfc_Llcp_t *>(context);
    auto *e = new (std::nothrow) Expiry{llcp, loadGeneration(llcp)};
    if (e == nullptr) return;
    // If the post is refused, expiryWork will not run, so the record is still owned here and has
    // to be freed here.
    if (!LLCP_postWork(expiryWork, e)) {
        NFC_LOGE(kTag, "link timer expiry could not be posted");
        delete e;
    }
}

// Passes the turn to the other side and restarts the timer for it, so it is to be called once for
// each PDU sent or received: a second call would flip the turn back. The phone's own turn gets
// half its announced LTO, so that SYMM leaves before the remote gives up; the remote gets its full
// LTO. With both at the default of 10, the timeouts are 50 and 100.
void resetLto(phFriNfc_Llcp_t *llcp) {
    stopTimer(llcp);
    uint32_t timeout;
    switch (llcp->state) {
        case kLinkStateRecv:
            llcp->state = kLinkStateSend;
            timeout = llcp->sLocalParams.lto * 5u;
            break;
        case kLinkStateSend:
            llcp->state = kLinkStateRecv;
            timeout = llcp->sRemoteParams.lto * 10u;
            break;
        case kLinkStateReset:
        case kLinkStateDeactivated:
            timeout = llcp->sLocalParams.lto * 5u;
            break;
        // First call after activation: the state is still Activating and the role decides who
        // begins. A remote initiator speaks first, so the phone waits; otherwise the phone has the
        // first turn.
        default:
            if (llcp->eRole == kMacPeerInitiator) {
                llcp->state = kLinkStateRecv;
                timeout = llcp->sRemoteParams.lto * 10u;
            } else {
                llcp->state = kLinkStateSend;
                timeout = llcp->sLocalParams.lto * 5u;
            }
            break;
    }
    // The turn has been flipped by now, so the state stays right even without a timer.
    if (llcp->hSymmTimer == kOsalNoTimer) return;
    storeGeneration(llcp, nextGeneration());
    phOsalNfc_Timer_Start(llcp->hSymmTimer, timeout, timerCb, llcp);
}

void sendCb(void *context, NFCSTATUS status) {
    auto *llcp = static_cast<phFriNfc_Llcp_t *>(context);
    // A stored PDU means that the send just finished was some other one, such as a SYMM, and that
    // pfSendCB belongs to the PDU still waiting. The callback is then left in place until that PDU
    // has gone out itself.
    if (llcp->psSendHeader == nullptr) {
        const pphFriNfc_Llcp_Send_CB_t cb = llcp->pfSendCB;
        void *cbContext = llcp->pSendContext;
        // Cleared before the call, because phFriNfc_Llcp_Send rejects while pfSendCB is set and
        // the upper layer may want to send again from inside its callback.
        llcp->pfSendCB = nullptr;
        llcp->pSendContext = nullptr;
        if (cb != nullptr) cb(cbContext, status);
    }
    if (status != kLlcpOk) internalDeactivate(llcp);
}

// Builds the PDU in sTxBuffer and gives it to the MAC. The information field is copied, so the
// caller may free its own buffer as soon as this returns.
NFCSTATUS internalSend(phFriNfc_Llcp_t *llcp, const phFriNfc_Llcp_sPacketHeader_t *header,
                       const phFriNfc_Llcp_sPacketSequence_t *sequence, const phNfc_sData_t *info) {
    const uint32_t infoLength = info != nullptr ? info->length : 0;
    // Two header bytes, an optional sequence byte and the information: with a sequence and 258
    // information bytes that is 261. The check comes before resetLto, so a refused PDU leaves turn
    // and timer as they were.
    const uint32_t total = 2u + (sequence != nullptr ? 1u : 0u) + infoLength;
    if (total > llcp->nTxBufferLength || (infoLength != 0 && info->buffer == nullptr))
        return kLlcpInvalid;
    // The turn passes before the MAC is called, so the state is already right if a callback runs
    // before the send returns.
    resetLto(llcp);
    uint32_t at = phFriNfc_Llcp_Header2Buffer(header, llcp->sTxBuffer.buffer, 0);
    if (sequence != nullptr)
        at += phFriNfc_Llcp_Sequence2Buffer(sequence, llcp->sTxBuffer.buffer, at);
    if (infoLength != 0) std::memmove(llcp->sTxBuffer.buffer + at, info->buffer, infoLength);
    // Only the length of this PDU; the capacity is kept apart in nTxBufferLength.
    llcp->sTxBuffer.length = total;
    return phFriNfc_LlcpMac_Send(&llcp->MAC, &llcp->sTxBuffer, sendCb, llcp);
}

// Ends the link itself if the MAC refuses the frame, since its callers have no one to hand an
// error to. sendDisc leaves that to its caller.
void sendSymm(phFriNfc_Llcp_t *llcp) {
    const phFriNfc_Llcp_sPacketHeader_t symm = llcpHeader(0, kPtypeSymm, 0);
    const NFCSTATUS rc = internalSend(llcp, &symm, nullptr, nullptr);
    if (rc != kLlcpPending && rc != kLlcpOk) internalDeactivate(llcp);
}

NFCSTATUS sendDisc(phFriNfc_Llcp_t *llcp) {
    const phFriNfc_Llcp_sPacketHeader_t disc = llcpHeader(0, kPtypeDisc, 0);
    return internalSend(llcp, &disc, nullptr, nullptr);
}

// Only the information field is freed, as it is a private copy. Header and sequence belong to the
// upper layer, so just the pointers are forgotten.
void dropStoredPdu(phFriNfc_Llcp_t *llcp) {
    phOsalNfc_FreeMemory(llcp->sSendInfo.buffer);
    llcp->sSendInfo = {nullptr, 0};
    llcp->psSendHeader = nullptr;
    llcp->psSendSequence = nullptr;
}

NFCSTATUS internalDeactivate(phFriNfc_Llcp_t *llcp) {
    // Acts from Activating to Send only. As the state changes to Deactivated before any callback
    // runs, a nested call from a callback or a failing send returns here, and the upper layer is
    // not told twice.
    if (llcp->state < kLinkStateActivating || llcp->state > kLinkStateSend) return kLlcpOk;
    llcp->state = kLinkStateDeactivated;
    stopTimer(llcp);
    LLCP_doDeactivate();
    dropStoredPdu(llcp);
    // A send that is still open, stored or already with the MAC, is completed with kLlcpFailed
    // before the link's end is reported. The slot is emptied first so that the callback cannot be
    // called again.
    const pphFriNfc_Llcp_Send_CB_t cb = llcp->pfSendCB;
    void *cbContext = llcp->pSendContext;
    llcp->pfSendCB = nullptr;
    llcp->pSendContext = nullptr;
    if (cb != nullptr) cb(cbContext, kLlcpFailed);
    report(llcp, kLinkDeactivated);
    phFriNfc_LlcpMac_Deactivate(&llcp->MAC);
    return kLlcpOk;
}

// Starts from the defaults and overrides them with each TLV found. Unknown types and known types
// of another length are skipped, and a repeated TLV replaces the earlier one. A TLV that cannot be
// decoded fails the whole list, and so does a missing version, which covers null or empty
// parameters.
NFCSTATUS parseLinkParams(const phNfc_sData_t *params, phFriNfc_Llcp_sLinkParameters_t *out,
                          uint8_t *version) {
    *out = {kLlcpDefaultMiu, 0x0001, kLlcpDefaultLto, 0};
    bool haveVersion = false;
    uint32_t offset = 0;
    while (params != nullptr && offset < params->length) {
        uint8_t type = 0;
        phNfc_sData_t value{nullptr, 0};
        if (phFriNfc_Llcp_DecodeTLV(params, &offset, &type, &value) != kLlcpOk) return kLlcpFailed;
        const uint8_t *v = value.buffer;
        if (type == kTlvVersion && value.length == 1) {
            *version = v[0];
            haveVersion = true;
        } else if (type == kTlvMiux && value.length == 2) {
            // MIUX is the 11-bit excess over 128, high byte first: the bytes 00 78 give 128 + 120
            // = 248. The mask drops the five upper bits, so the largest result is 2175.
            out->miu = static_cast<uint16_t>(kLlcpDefaultMiu + ((v[0] << 8 | v[1]) & 0x7FF));
        } else if (type == kTlvWks && value.length == 2) {
            // Bit 0 stands for the link management service at SAP 0, which is present on any link,
            // so it is set whatever the remote sent.
            out->wks = static_cast<uint16_t>((v[0] << 8 | v[1]) | 0x0001);
        } else if (type == kTlvLto && value.length == 1) {
            out->lto = v[0];
        } else if (type == kTlvOpt && value.length == 1) {
            out->option = v[0] & 3;
        }
    }
    return haveVersion ? kLlcpOk : kLlcpFailed;
}

// The high nibble is the major version, the low one the minor. Major 0 is refused, 0x10 is taken
// as it is, and anything newer is brought down to 0x11: both 0x12 and 0x20 give 0x11.
NFCSTATUS versionAgreement(uint8_t remote, uint8_t *agreed) {
    const uint8_t major = remote >> 4;
    if (major == 0) return kLlcpFailed;
    *agreed = major == 1 && (remote & 0x0F) == 0 ? 0x10 : 0x11;
    return kLlcpOk;
}

NFCSTATUS internalActivate(phFriNfc_Llcp_t *llcp, const phNfc_sData_t *params) {
    phFriNfc_Llcp_sLinkParameters_t remote;
    uint8_t remoteVersion = 0;
    uint8_t agreed = 0;
    if (parseLinkParams(params, &remote, &remoteVersion) != kLlcpOk ||
        versionAgreement(remoteVersion, &agreed) != kLlcpOk) {
        NFC_LOGE(kTag, "remote link parameters or version refused");
        return kLlcpFailed;
    }
    llcp->version = agreed;
    // Leaves room for header and sequence in the send buffer: with a 200-byte buffer a remote MIU
    // of 300 becomes 197.
    if (remote.miu + 2u >= llcp->nTxBufferLength)
        remote.miu = static_cast<uint16_t>(llcp->nTxBufferLength - 3);
    // The process manager's data commands carry 261 bytes: a longer PDU could not be sent.
    if (remote.miu > kLlcpRemoteMiuMax) remote.miu = kLlcpRemoteMiuMax;
    // Must be stored before resetLto, which takes the receive timeout from sRemoteParams.
    llcp->sRemoteParams = remote;
    // Leaves Activating for Recv or Send, so the upper layer can already send from the status
    // callback that follows.
    resetLto(llcp);
    report(llcp, kLinkActivated);
    return kLlcpOk;
}

NFCSTATUS postReceive(phFriNfc_Llcp_t *llcp) {
    // Offers the whole buffer each time, whatever length the previous frame left here.
    llcp->sRxBuffer.length = llcp->nRxBufferLength;
    return phFriNfc_LlcpMac_Receive(&llcp->MAC, &llcp->sRxBuffer, receiveCb, llcp);
}

void handleMacLinkActivated(phFriNfc_Llcp_t *llcp, const phNfc_sData_t *params, uint32_t peer) {
    // Role and timer have to be in place before internalActivate, whose resetLto picks the first
    // turn from the one and starts the other.
    llcp->eRole = peer;
    llcp->hSymmTimer = phOsalNfc_Timer_Create();
    // Without a timer neither a silent remote nor an idle turn would be noticed, so the link is
    // not brought up.
    if (llcp->hSymmTimer == kOsalNoTimer) {
        internalDeactivate(llcp);
        return;
    }
    if (internalActivate(llcp, params) != kLlcpOk) {
        internalDeactivate(llcp);
        return;
    }
    // The upper layer may have ended the link from its status callback.
    if (llcp->state == kLinkStateRecv || llcp->state == kLinkStateSend) postReceive(llcp);
}

void handleMacLinkDeactivated(phFriNfc_Llcp_t *llcp) {
    if (llcp->hSymmTimer != kOsalNoTimer) {
        // Expiries already queued are made out of date before the timer goes, as they would
        // otherwise act on a link that has ended.
        storeGeneration(llcp, nextGeneration());
        phOsalNfc_Timer_Delete(llcp->hSymmTimer);
        llcp->hSymmTimer = kOsalNoTimer;
    }
    const uint8_t was = llcp->state;
    llcp->state = kLinkStateReset;
    // When internalDeactivate ended the link it has reported that already; the report here is for
    // an end that began in the lower layer. The state is back at Reset by then, so a new check can
    // be started from the callback.
    if (was != kLinkStateDeactivated) report(llcp, kLinkDeactivated);
}

void linkStatusCb(void *context, uint32_t status, phNfc_sData_t *params, uint32_t peerType) {
    auto *llcp = static_cast<phFriNfc_Llcp_t *>(context);
    if (status == kMacLinkActivated)
        handleMacLinkActivated(llcp, params, peerType);
    else if (status == kMacLinkDeactivated)
        handleMacLinkDeactivated(llcp);
}

void checkCb(void *context, NFCSTATUS status) {
    auto *llcp = static_cast<phFriNfc_Llcp_t *>(context);
    // Set before the callback, so that the upper layer can call phFriNfc_Llcp_Activate from inside
    // it; that call demands the Checked state.
    llcp->state = kLinkStateChecked;
    if (llcp->pfChk_CB != nullptr) llcp->pfChk_CB(llcp->pChkContext, status);
}

void handleIncomingPacket(phFriNfc_Llcp_t *llcp, phNfc_sData_t *pdu);

// An AGF is handled only when its lengths cover the information field exactly.
NFCSTATUS handleAggregated(phFriNfc_Llcp_t *llcp, phNfc_sData_t *pdu) {
    // The smallest useful information field is one entry of four bytes: a two-byte length and a
    // PDU that is just a header.
    if (pdu->length <= 2 || pdu->length - 2 < 4) return kLlcpFailed;
    const uint8_t *info = pdu->buffer + 2;
    const uint32_t length = pdu->length - 2;
    uint32_t offset = 0;
    // First pass, lengths only, so that nothing is delivered from a frame whose tail is bad. With
    // 9 information bytes and inner lengths 2 and 3, the offset goes 0, 4, 9 and ends exactly at
    // the end; an inner length of 4 in the second entry would exceed the 3 bytes left and refuse
    // the frame.
    while (offset < length) {
        const uint32_t remaining = length - offset;
        if (remaining < 4) return kLlcpFailed;
        const uint32_t inner = static_cast<uint32_t>(info[offset] << 8 | info[offset + 1]);
        if (inner > remaining - 2) return kLlcpFailed;
        offset += 2 + inner;
    }
    offset = 0;
    // The state is tested for each entry because an inner DISC or an upper-layer callback can end
    // the link; the remaining PDUs are then not delivered.
    while (offset < length && llcp->state >= kLinkStateRecv && llcp->state <= kLinkStateSend) {
        const uint32_t inner = static_cast<uint32_t>(info[offset] << 8 | info[offset + 1]);
        // A view into the received frame, with no copy. The descriptor is gone after this round,
        // so a receiver must not keep the pointer past its callback.
        phNfc_sData_t one{pdu->buffer + 2 + offset + 2, inner};
        handleIncomingPacket(llcp, &one);
        offset += 2 + inner;
    }
    return kLlcpOk;
}

void handleIncomingPacket(phFriNfc_Llcp_t *llcp, phNfc_sData_t *pdu) {
    if (pdu->buffer == nullptr || pdu->length < 2) {
        NFC_LOGD(kTag, "PDU of %u bytes ignored", static_cast<unsigned>(pdu->length));
        return;
    }
    phFriNfc_Llcp_sPacketHeader_t header;
    phFriNfc_Llcp_Buffer2Header(pdu->buffer, 0, &header);
    // A PDU for any SAP other than 0 goes to the upper layer unparsed, even a DISC, which there
    // concerns one connection and not the link.
    if (llcpDsap(header) != 0) {
        const pphFriNfc_Llcp_Recv_CB_t cb = llcp->pfRecvCB;
        void *context = llcp->pRecvContext;
        // A posted receive serves one PDU. Emptying the slot first lets the callback post the next
        // one, which it must do at once inside an AGF, or the PDU after it is dropped.
        llcp->pfRecvCB = nullptr;
        llcp->pRecvContext = nullptr;
        if (cb != nullptr)
            cb(context, pdu, kLlcpOk);
        else
            NFC_LOGD(kTag, "transport PDU dropped: no receive posted");
        return;
    }
    switch (llcpPtype(header)) {
        case kPtypeAgf:
            if (handleAggregated(llcp, pdu) != kLlcpOk) NFC_LOGE(kTag, "malformed AGF dropped");
            break;
        case kPtypeDisc:
            internalDeactivate(llcp);
            break;
        // SYMM and the other link PDUs need no action here; the answer comes from
        // handlePendingSend once the packet is dealt with.
        default:
            break;
    }
}

// Fills the phone's turn after a received PDU with exactly one choice, in order of priority: a
// DISC asked for meanwhile, a SYMM if the upper layer has no send open, or else its stored PDU.
void handlePendingSend(phFriNfc_Llcp_t *llcp) {
    if (llcp->bDiscPendingFlag) {
        llcp->bDiscPendingFlag = 0;
        const NFCSTATUS rc = sendDisc(llcp);
        if (rc != kLlcpPending && rc != kLlcpOk) internalDeactivate(llcp);
        return;
    }
    if (llcp->pfSendCB == nullptr) {
        sendSymm(llcp);
        return;
    }
    if (llcp->psSendHeader == nullptr) return;  // the upper layer's PDU is already on its way
    // Header and sequence are copied to the stack and the stored fields cleared before sending,
    // because sendCb reads an empty psSendHeader as the sign that the upper layer's own PDU has
    // completed.
    const phFriNfc_Llcp_sPacketHeader_t header = *llcp->psSendHeader;
    phFriNfc_Llcp_sPacketSequence_t sequence{};
    const bool haveSequence = llcp->psSendSequence != nullptr;
    if (haveSequence) sequence = *llcp->psSendSequence;
    phNfc_sData_t info = llcp->sSendInfo;
    llcp->psSendHeader = nullptr;
    llcp->psSendSequence = nullptr;
    llcp->sSendInfo = {nullptr, 0};
    const NFCSTATUS rc = internalSend(llcp, &header, haveSequence ? &sequence : nullptr, &info);
    // internalSend has copied the bytes into sTxBuffer or refused them, so the private copy is
    // done with either way.
    phOsalNfc_FreeMemory(info.buffer);
    // pfSendCB is still set on this path, so internalDeactivate also tells the upper layer that
    // its PDU failed.
    if (rc != kLlcpPending && rc != kLlcpOk) internalDeactivate(llcp);
}

// The engine of the link: each received PDU passes the turn to the phone, is handled, is answered,
// and a new receive is posted. A failed receive, or one that arrives with a disconnect already
// pending, ends the link without a DISC.
void receiveCb(void *context, NFCSTATUS status, phNfc_sData_t *data) {
    auto *llcp = static_cast<phFriNfc_Llcp_t *>(context);
    if (status != kLlcpOk || llcp->bDiscPendingFlag) {
        llcp->bDiscPendingFlag = 0;
        internalDeactivate(llcp);
        return;
    }
    if (llcp->state == kLinkStateRecv || llcp->state == kLinkStateSend) {
        // The turn passes before the packet is handled, so a phFriNfc_Llcp_Send made from a
        // receive callback finds the Send state and goes out at once.
        resetLto(llcp);
        if (data != nullptr) handleIncomingPacket(llcp, data);
        // Tested again because handling the packet may have ended the link. As initiator, the MAC
        // holds the frame sent here until the receive posted below gives it a buffer.
        if (llcp->state == kLinkStateRecv || llcp->state == kLinkStateSend) handlePendingSend(llcp);
    }
    // No further receive on a link that has ended.
    if (llcp->state == kLinkStateRecv || llcp->state == kLinkStateSend) postReceive(llcp);
}

NFCSTATUS encodeByte(phNfc_sData_t *b, uint32_t *offset, uint8_t type, uint8_t v) {
    return phFriNfc_Llcp_EncodeTLV(b, offset, type, 1, &v);
}
// High byte first, the order in which parseLinkParams reads it back.
NFCSTATUS encodeWord(phNfc_sData_t *b, uint32_t *offset, uint8_t type, uint16_t v) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)};
    return phFriNfc_Llcp_EncodeTLV(b, offset, type, 2, bytes);
}

}  // namespace

// The counterpart of parseLinkParams. MIU, LTO and option are left out when they hold the default
// that a parser assumes; version and WKS are always written.
extern "C" NFCSTATUS phFriNfc_Llcp_EncodeLinkParams(phNfc_sData_t *buffer,
                                                    const phFriNfc_Llcp_sLinkParameters_t *params,
                                                    uint8_t version) {
    if (buffer == nullptr || params == nullptr || buffer->buffer == nullptr) return 1;
    uint32_t offset = 0;
    NFCSTATUS rc = encodeByte(buffer, &offset, kTlvVersion, version);
    // A MIU of 248 is written as 120, the bytes 00 78; 128 itself produces no TLV.
    if (rc == kLlcpOk && params->miu != kLlcpDefaultMiu)
        rc = encodeWord(buffer, &offset, kTlvMiux,
                        static_cast<uint16_t>((params->miu - kLlcpDefaultMiu) & 0x7FF));
    if (rc == kLlcpOk)
        rc = encodeWord(buffer, &offset, kTlvWks, static_cast<uint16_t>(params->wks | 0x0001));
    if (rc == kLlcpOk && params->lto != kLlcpDefaultLto)
        rc = encodeByte(buffer, &offset, kTlvLto, params->lto);
    if (rc == kLlcpOk && params->option != 0)
        rc = encodeByte(buffer, &offset, kTlvOpt, params->option);
    if (rc != kLlcpOk) return kLlcpFailed;
    // From here on the length is the number of bytes encoded.
    buffer->length = offset;
    return kLlcpOk;
}

// Prepares the context for a new link. Both buffers are kept by pointer and must outlive the link,
// while the local parameters are copied.
extern "C" NFCSTATUS phFriNfc_Llcp_Reset(phFriNfc_Llcp_t *llcp, void *lowerDevice,
                                         const phFriNfc_Llcp_sLinkParameters_t *localParams,
                                         uint8_t *receiveBuffer, uint16_t receiveSize,
                                         uint8_t *sendBuffer, uint16_t sendSize,
                                         pphFriNfc_Llcp_LinkStatus_CB_t callback, void *context) {
    if (llcp == nullptr || lowerDevice == nullptr || localParams == nullptr ||
        receiveBuffer == nullptr || sendBuffer == nullptr || callback == nullptr ||
        localParams->miu < kLlcpDefaultMiu)
        return kLinkResetBadArgument;
    // The receive buffer must hold the local MIU plus three bytes: a MIU of 128 needs 131, and 130
    // is refused.
    if (receiveSize < kMinBuffer || sendSize < kMinBuffer || localParams->miu + 2u >= receiveSize)
        return kLinkResetBadBuffer;
    // Also puts the state at kLinkStateReset, which is 0. A timer or stored PDU is forgotten here
    // and not released, so the previous link must have ended before.
    std::memset(static_cast<void *>(llcp), 0, sizeof *llcp);
    // Replaces the zero left by the memset with a fresh number, so expiries queued before the
    // reset no longer match.
    storeGeneration(llcp, nextGeneration());
    llcp->hSymmTimer = kOsalNoTimer;
    phFriNfc_LlcpMac_Reset(&llcp->MAC, static_cast<phFriNfc_OvrHal_t *>(lowerDevice), linkStatusCb,
                           llcp);
    llcp->sLocalParams = *localParams;
    llcp->sRxBuffer = {receiveBuffer, receiveSize};
    llcp->nRxBufferLength = receiveSize;
    llcp->sTxBuffer = {sendBuffer, sendSize};
    llcp->nTxBufferLength = sendSize;
    llcp->pfLink_CB = callback;
    llcp->pLinkContext = context;
    return kLlcpOk;
}

extern "C" NFCSTATUS phFriNfc_Llcp_ChkLlcp(phFriNfc_Llcp_t *llcp, void *remoteHandle,
                                           pphFriNfc_Llcp_Check_CB_t callback, void *context) {
    if (llcp == nullptr || remoteHandle == nullptr || callback == nullptr) return kLlcpInvalid;
    // After a link has ended, this state returns only with the MAC's deactivation event or a new
    // reset.
    if (llcp->state != kLinkStateReset) return kLlcpBadState;
    llcp->pfChk_CB = callback;
    llcp->pChkContext = context;
    return phFriNfc_LlcpMac_ChkLlcp(&llcp->MAC, remoteHandle, checkCb, llcp);
}

extern "C" NFCSTATUS phFriNfc_Llcp_Activate(phFriNfc_Llcp_t *llcp) {
    if (llcp == nullptr) return kLlcpInvalid;
    if (llcp->state != kLinkStateChecked) return kLlcpBadState;
    // Set before the MAC is called, as its link event may arrive before that call returns, and
    // internalDeactivate ignores states below Activating.
    llcp->state = kLinkStateActivating;
    return phFriNfc_LlcpMac_Activate(&llcp->MAC);
}

extern "C" NFCSTATUS phFriNfc_Llcp_Deactivate(phFriNfc_Llcp_t *llcp) {
    if (llcp == nullptr) return kLlcpInvalid;
    if (llcp->state == kLinkStateSend) {
        // The flag is read when the current turn is filled or the next receive completes. Set from
        // a receive callback, it makes handlePendingSend send a DISC in place of any other PDU.
        llcp->bDiscPendingFlag = 1;
        return kLlcpPending;
    }
    if (llcp->state != kLinkStateRecv) return kLlcpBadState;
    const NFCSTATUS rc = sendDisc(llcp);
    if (rc != kLlcpPending) {
        internalDeactivate(llcp);
        return rc;
    }
    return kLlcpPending;
}

extern "C" NFCSTATUS phFriNfc_Llcp_GetLocalInfo(phFriNfc_Llcp_t *llcp,
                                                phFriNfc_Llcp_sLinkParameters_t *out) {
    if (llcp == nullptr || out == nullptr) return kLlcpInvalid;
    *out = llcp->sLocalParams;
    return kLlcpOk;
}

// Gives the values as internalActivate limited them, so the MIU may be smaller than the remote
// announced. They are all zero between a reset and the first activation.
extern "C" NFCSTATUS phFriNfc_Llcp_GetRemoteInfo(phFriNfc_Llcp_t *llcp,
                                                 phFriNfc_Llcp_sLinkParameters_t *out) {
    if (llcp == nullptr || out == nullptr) return kLlcpInvalid;
    *out = llcp->sRemoteParams;
    return kLlcpOk;
}

// Takes one PDU at a time; another is rejected until the callback of the first has been called. On
// the phone's turn it is sent at once, otherwise stored for handlePendingSend. Only kLlcpPending
// promises a callback: any other result is final.
extern "C" NFCSTATUS phFriNfc_Llcp_Send(phFriNfc_Llcp_t *llcp,
                                        phFriNfc_Llcp_sPacketHeader_t *header,
                                        phFriNfc_Llcp_sPacketSequence_t *sequence,
                                        phNfc_sData_t *info, pphFriNfc_Llcp_Send_CB_t callback,
                                        void *context) {
    if (llcp == nullptr || header == nullptr || callback == nullptr) return kLlcpInvalid;
    if (llcp->pfSendCB != nullptr) return kLlcpRejected;
    if (llcp->state != kLinkStateSend && llcp->state != kLinkStateRecv) return kLlcpBadState;
    const uint32_t infoLength = info != nullptr ? info->length : 0;
    // The same test as in internalSend, made early: a stored PDU refused only when its turn came
    // would end the link. It covers the send buffer alone; keeping to the remote's MIU is up to
    // the caller.
    if (2u + (sequence != nullptr ? 1u : 0u) + infoLength > llcp->nTxBufferLength ||
        (infoLength != 0 && info->buffer == nullptr))
        return kLlcpInvalid;
    llcp->pfSendCB = callback;
    llcp->pSendContext = context;
    if (llcp->state == kLinkStateSend) {
        const NFCSTATUS rc = internalSend(llcp, header, sequence, info);
        if (rc != kLlcpPending) {
            llcp->pfSendCB = nullptr;
            llcp->pSendContext = nullptr;
        }
        return rc;
    }
    {
        phNfc_sData_t copy{nullptr, 0};
        if (infoLength != 0) {
            copy.buffer = static_cast<uint8_t *>(phOsalNfc_GetMemory(infoLength));
            if (copy.buffer == nullptr) {
                // Sent without its information the PDU would say something else: refuse it.
                llcp->pfSendCB = nullptr;
                llcp->pSendContext = nullptr;
                return kLlcpFailed;
            }
            std::memcpy(copy.buffer, info->buffer, infoLength);
            copy.length = infoLength;
        }
        // Header and sequence are stored by pointer, unlike the information field, so the caller
        // must keep both alive until its callback.
        llcp->psSendHeader = header;
        llcp->psSendSequence = sequence;
        llcp->sSendInfo = copy;
        return kLlcpPending;
    }
}

// Only fills the slot that handleIncomingPacket empties; the MAC receive runs independently of it.
// The link state is not checked, so a receive may be posted before the link is up.
extern "C" NFCSTATUS phFriNfc_Llcp_Recv(phFriNfc_Llcp_t *llcp, pphFriNfc_Llcp_Recv_CB_t callback,
                                        void *context) {
    if (llcp == nullptr || callback == nullptr) return kLlcpInvalid;
    if (llcp->pfRecvCB != nullptr) return kLlcpRejected;
    llcp->pfRecvCB = callback;
    llcp->pRecvContext = context;
    return kLlcpOk;
}
