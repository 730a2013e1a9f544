/*
 * The LLCP transport: the socket table of one link, SAP and service-name binding, the checks of
 * every socket call before it goes to the connection-oriented or connectionless half, the
 * dispatch of every PDU the link receives, the discovery service at SAP 1 (SNL requests and
 * answers) and the transport's own link PDUs (FRMR, DM, SNL). One link PDU of the transport is
 * outstanding at a time; when it completes, the waiting FRMR or DM goes first, then discovery,
 * then the sockets in rotation.
 */
#include <cstring>

#include "nfc/controller/nfc_log.h"
#include "nfc/library/llcp.h"
#include "nfc/library/llcp_link.h"

namespace {

constexpr char kTag[] = "LLCP";
constexpr char kSdpName[] = "urn:nfc:sn:sdp";
// Named sockets draw their SAP from 16 to 31, unnamed ones from 32 to 63. The search for a free
// SAP covers just these two ranges; 2 to 15 are for callers of Bind that ask for a particular
// number.
constexpr uint8_t kSapNamedFirst = 16, kSapNamedLast = 31;
constexpr uint8_t kSapUnnamedFirst = 32, kSapUnnamedLast = 63;
constexpr uint8_t kSapWellKnownFirst = 2, kSapWellKnownLast = 15;

// A null buffer matches nothing, not even an empty name, which keeps free cache slots and unnamed
// sockets out of the comparisons. Lengths are compared first, so memcmp stays within both names.
bool sameName(const phNfc_sData_t &a, const uint8_t *bytes, uint32_t length) {
    return a.buffer != nullptr && a.length == length &&
           (length == 0 || std::memcmp(a.buffer, bytes, length) == 0);
}

// Null, buffer-less and empty names all count as no name, and that decides which SAP range Bind
// and GetFreeSap use.
bool hasName(const phNfc_sData_t *name) {
    return name != nullptr && name->buffer != nullptr && name->length != 0;
}

// A private copy of `length` bytes (null when out of memory).
uint8_t *copyOf(const uint8_t *bytes, uint32_t length) {
    auto *copy = static_cast<uint8_t *>(phOsalNfc_GetMemory(length));
    if (copy != nullptr) std::memcpy(copy, bytes, length);
    return copy;
}

// Names in sockets and in the cache are owned copies made by copyOf, hence freed here. The reset
// to null makes a repeated call do nothing and marks a cache slot as free.
void freeName(phNfc_sData_t &name) {
    if (name.buffer != nullptr) phOsalNfc_FreeMemory(name.buffer);
    name = {nullptr, 0};
}

void clearCache(phFriNfc_LlcpTransport_t *t) {
    for (phFriNfc_LlcpTransport_sNameCacheEntry_t &e : t->pCachedServiceNames) {
        freeName(e.sServiceName);
        e.nSap = 0;
    }
}

bool isConnectionOriented(const phFriNfc_LlcpTransport_Socket_t *s) {
    return s->eSocket_Type == kSocketConnectionOriented;
}

bool isConnectionless(const phFriNfc_LlcpTransport_Socket_t *s) {
    return s->eSocket_Type == kSocketConnectionless;
}

NFCSTATUS closeConnectionOriented(phFriNfc_LlcpTransport_Socket_t *s) {
    return phFriNfc_LlcpTransport_ConnectionOriented_Close(s);
}

// The link send of the transport's own PDUs, completed by phFriNfc_LlcpTransport_Send_CB.
NFCSTATUS sendOwn(phFriNfc_LlcpTransport_t *t, phFriNfc_Llcp_sPacketHeader_t *header,
                  phNfc_sData_t *info) {
    // Raised before the call, because a completion that ran inside phFriNfc_Llcp_Send would lower
    // it, and raising it afterwards would leave it stuck at 1. A refused send has no completion,
    // so the flag is then taken down by hand.
    t->bSendPending = 1;
    const NFCSTATUS result =
        phFriNfc_Llcp_Send(t->pLlcp, header, nullptr, info, phFriNfc_LlcpTransport_Send_CB, t);
    if (result != kLlcpOk && result != kLlcpPending) t->bSendPending = 0;
    return result;
}

// Builds the DM from the addresses and reason kept by phFriNfc_LlcpTransport_SendDisconnectMode.
// They are copied into members of their own, which stay unchanged while the link sends even if
// another DM is recorded meanwhile.
NFCSTATUS sendDm(phFriNfc_LlcpTransport_t *t) {
    t->sDmHeader = llcpHeader(t->DmDsap, kPtypeDm, t->DmSsap);
    t->DmInfoBuffer[0] = t->DmReason;
    t->sDmInfo = {t->DmInfoBuffer, 1};
    return sendOwn(t, &t->sDmHeader, &t->sDmInfo);
}

// Moves the waiting FRMR into the members the link reads from. Two sets are kept so that a second
// reject, recorded while this one is on its way, changes only the pending set.
NFCSTATUS sendFrmr(phFriNfc_LlcpTransport_t *t) {
    t->sFrmrHeader = t->sFrmrPendingHeader;
    std::memcpy(t->FrmrInfoBuffer, t->FrmrPendingInfo, sizeof t->FrmrInfoBuffer);
    t->sFrmrInfo = {t->FrmrInfoBuffer, sizeof t->FrmrInfoBuffer};
    return sendOwn(t, &t->sFrmrHeader, &t->sFrmrInfo);
}

// Encodes one SDREQ (transaction identifier, then the name); false when it does not fit.
bool encodeSdreq(phNfc_sData_t *out, uint32_t *offset, uint8_t tid, const phNfc_sData_t &name) {
    // The identifier takes one byte of the value, so a name of 254 bytes makes 255, the most a
    // one-byte TLV length can state.
    if (name.length > 254 || (name.length != 0 && name.buffer == nullptr)) return false;
    // Type, length and identifier take 3 bytes besides the name. A 20-byte name needs 23, so at
    // offset 110 of a 128-byte buffer it would end at 133 and is refused, with the offset
    // untouched for the caller.
    if (*offset + 2 + 1 + name.length > out->length) return false;
    // Kept because the append has to find the start of the TLV it lengthens, while the offset has
    // by then moved past the identifier.
    const uint32_t tlvOffset = *offset;
    if (phFriNfc_Llcp_EncodeTLV(out, offset, kTlvSdreq, 1, &tid) != kLlcpOk) return false;
    if (name.length == 0) return true;
    return phFriNfc_Llcp_AppendTLV(out, tlvOffset, offset, static_cast<uint8_t>(name.length),
                                   name.buffer) == kLlcpOk;
}

// An answer is the asker's identifier followed by the SAP, 0 when no serving socket has the name.
// The identifier is echoed so that the asker can match the answer to its request.
bool encodeSdres(phNfc_sData_t *out, uint32_t *offset, uint8_t tid, uint8_t sap) {
    const uint8_t value[2] = {tid, sap};
    return phFriNfc_Llcp_EncodeTLV(out, offset, kTlvSdres, 2, value) == kLlcpOk;
}

// Once every requested name has its answer: takes and clears the discovery completion and runs it.
void finishDiscovery(phFriNfc_LlcpTransport_t *t) {
    // With 3 names asked and 2 answers counted the discovery goes on; the third lets it through. A
    // null callback means that none is running or that it has already finished. The callback is
    // cleared before it runs, so it may start the next discovery.
    if (t->pfDiscover_Cb == nullptr || t->nDiscoveryResOffset < t->nDiscoveryListSize) return;
    const pphFriNfc_Cr_Discover_t callback = t->pfDiscover_Cb;
    void *context = t->pDiscoverContext;
    t->pfDiscover_Cb = nullptr;
    t->pDiscoverContext = nullptr;
    callback(context, kLlcpOk, t->nDiscoveryListSize);
}

void snlHeader(phFriNfc_LlcpTransport_t *t) {
    t->sLlcpHeader = llcpHeader(kSapDiscovery, kPtypeSnl, kSapDiscovery);
}

}  // namespace

extern "C" {

NFCSTATUS phFriNfc_LlcpTransport_EncodeSdreqTlv(phNfc_sData_t *out, uint32_t *offset, uint8_t tid,
                                                const phNfc_sData_t *name) {
    if (out == nullptr || offset == nullptr || name == nullptr) return kTransportInvalid;
    return encodeSdreq(out, offset, tid, *name) ? kLlcpOk : kTransportInvalid;
}

NFCSTATUS phFriNfc_LlcpTransport_EncodeSdresTlv(phNfc_sData_t *out, uint32_t *offset, uint8_t tid,
                                                uint8_t sap) {
    if (out == nullptr || offset == nullptr) return kTransportInvalid;
    return encodeSdres(out, offset, tid, sap) ? kLlcpOk : kTransportInvalid;
}

// Puts as many of the remaining requests into one SNL PDU as fit. nDiscoveryReqOffset remembers
// where to go on, and phFriNfc_LlcpTransport_Send_CB calls again for the rest. A name's position
// in the list serves as its transaction identifier, so that its answer can be stored by index.
NFCSTATUS phFriNfc_LlcpTransport_DiscoverServicesEx(phFriNfc_LlcpTransport_t *t) {
    // pDiscoveryBuffer is shared with the answers and may still be on its way out. Nothing is lost
    // by leaving, as the completion of the PDU under way comes back here.
    if (t->bSendPending) return kLlcpPending;
    phNfc_sData_t out{t->pDiscoveryBuffer, kLlcpSnlInfo};
    uint32_t offset = 0;
    while (t->nDiscoveryReqOffset < t->nDiscoveryListSize) {
        const uint8_t at = t->nDiscoveryReqOffset;
        const phNfc_sData_t &name = t->psDiscoveryServiceNameList[at];
        if (name.length + 3 > kLlcpSnlInfo || (name.length != 0 && name.buffer == nullptr)) {
            // A name no SNL PDU can carry: answered "not found" here rather than sending
            // empty SNL PDUs for ever.
            NFC_LOGE(kTag, "service name %u cannot be asked for: not found", at);
            t->pnDiscoverySapList[at] = 0;
            t->nDiscoveryResOffset++;
            t->nDiscoveryReqOffset++;
            continue;
        }
        // No room left: the name is not counted as asked and opens the next PDU.
        if (!encodeSdreq(&out, &offset, at, name)) break;
        t->nDiscoveryReqOffset++;
    }
    // No request was written. If the last names were ones that cannot be asked for, this completes
    // the discovery, so the callback can run inside phFriNfc_LlcpTransport_DiscoverServices,
    // before that call has returned.
    if (offset == 0) {
        finishDiscovery(t);
        return kLlcpOk;
    }
    t->sDiscoveryInfo = {t->pDiscoveryBuffer, offset};
    snlHeader(t);
    return sendOwn(t, &t->sLlcpHeader, &t->sDiscoveryInfo);
}

// Sends the answers gathered from the peer's requests. The callers make sure that there are some,
// as an SNL PDU without any TLV would go out otherwise. While the link is busy the list is kept,
// and the send completion tries again.
NFCSTATUS phFriNfc_LlcpTransport_DiscoveryAnswer(phFriNfc_LlcpTransport_t *t) {
    if (t->bSendPending) return kLlcpPending;
    phNfc_sData_t out{t->pDiscoveryBuffer, kLlcpSnlInfo};
    uint32_t offset = 0;
    for (uint32_t k = 0; k < t->nDiscoveryResListSize; k++) {
        if (!encodeSdres(&out, &offset, t->nDiscoveryResTidList[k], t->nDiscoveryResSapList[k]))
            break;
    }
    t->nDiscoveryResListSize = 0;
    t->sDiscoveryInfo = {t->pDiscoveryBuffer, offset};
    snlHeader(t);
    return sendOwn(t, &t->sLlcpHeader, &t->sDiscoveryInfo);
}

// The SAP of the bound socket named `name`, entered in the cache; 0 when there is none.
uint8_t phFriNfc_LlcpTransport_ServiceNameLoockup(phFriNfc_LlcpTransport_t *t, const uint8_t *name,
                                                  uint32_t length) {
    uint8_t sap = 0;
    for (const phFriNfc_LlcpTransport_Socket_t &s : t->pSocketTable) {
        // A socket counts once it can take traffic: listening when connection-oriented, bound when
        // connectionless. A connection-oriented socket that is bound but not yet listening is
        // answered as absent.
        const bool serving = (isConnectionOriented(&s) && s.eSocket_State == kSocketListening) ||
                             (isConnectionless(&s) && s.eSocket_State == kSocketBound);
        if (serving && sameName(s.sServiceName, name, length)) {
            sap = s.socket_sSap;
            break;
        }
    }
    if (sap == 0) return 0;
    // The first free slot is remembered while the whole cache is searched for the same name and
    // SAP, so a repeated request adds no second entry.
    phFriNfc_LlcpTransport_sNameCacheEntry_t *empty = nullptr;
    for (phFriNfc_LlcpTransport_sNameCacheEntry_t &e : t->pCachedServiceNames) {
        if (e.sServiceName.buffer == nullptr) {
            if (empty == nullptr) empty = &e;
        } else if (e.nSap == sap && sameName(e.sServiceName, name, length)) {
            return sap;
        }
    }
    if (empty == nullptr) return sap;  // cache full: answered without caching
    // The name points into the received PDU, so the cache needs a copy that outlasts it.
    uint8_t *copy = copyOf(name, length);
    if (copy == nullptr) return 0;
    empty->sServiceName = {copy, length};
    empty->nSap = sap;
    return sap;
}

// Walks the TLVs of one SNL PDU, which may mix the peer's requests with answers to our own.
// Requests are gathered and answered together after the loop; answers go into the SAP list of the
// running discovery and may complete it.
void Handle_Discovery_IncomingFrame(phFriNfc_LlcpTransport_t *t, phNfc_sData_t *info) {
    uint32_t offset = 0;
    while (offset < info->length) {
        uint8_t type = 0;
        phNfc_sData_t value{nullptr, 0};
        if (phFriNfc_Llcp_DecodeTLV(info, &offset, &type, &value) != kLlcpOk) {
            NFC_LOGE(kTag, "SNL PDU with a malformed TLV: rest ignored");
            break;
        }
        // A request needs the identifier and at least one byte of name; a shorter one is passed
        // over without an answer.
        if (type == kTlvSdreq && value.length >= 2) {
            const uint8_t tid = value.buffer[0];
            const uint8_t *name = value.buffer + 1;
            const uint32_t nameLength = value.length - 1;
            // sizeof counts the terminating zero, so the name compared is 14 bytes long. A request
            // for the discovery service itself thus has a 15-byte value and is answered with
            // kSapDiscovery without a look at the sockets.
            const uint8_t sap =
                nameLength == sizeof kSdpName - 1 && std::memcmp(name, kSdpName, nameLength) == 0
                    ? kSapDiscovery
                    : phFriNfc_LlcpTransport_ServiceNameLoockup(t, name, nameLength);
            // Keeps a PDU with many requests from running past the two lists. Answers still
            // waiting from an earlier PDU take up room too, and requests beyond it get no answer.
            if (t->nDiscoveryResListSize < kLlcpDiscoveryAnswers) {
                t->nDiscoveryResTidList[t->nDiscoveryResListSize] = tid;
                t->nDiscoveryResSapList[t->nDiscoveryResListSize] = sap;
                t->nDiscoveryResListSize++;
            }
        } else if (type == kTlvSdres && value.length == 2 && t->pfDiscover_Cb != nullptr) {
            const uint8_t tid = value.buffer[0];
            // The identifier comes from the peer and indexes the caller's array, so one outside
            // the list is dropped: with 3 names asked, 0, 1 and 2 are stored and 3 is not.
            if (tid < t->nDiscoveryListSize) {
                t->pnDiscoverySapList[tid] = value.buffer[1];
                t->nDiscoveryResOffset++;
            }
        }
    }
    // The answers go before finishDiscovery, whose callback may start a new discovery and so take
    // the link and the shared buffer.
    if (t->nDiscoveryResListSize != 0) phFriNfc_LlcpTransport_DiscoveryAnswer(t);
    finishDiscovery(t);
}

// Receives each PDU for the transport, sorts it by type and posts itself again. Reception goes on
// only through that last step, so every path with a transport reaches it, failed receptions
// included.
void phFriNfc_LlcpTransport__Recv_CB(void *context, phNfc_sData_t *pdu, NFCSTATUS status) {
    auto *t = static_cast<phFriNfc_LlcpTransport_t *>(context);
    if (t == nullptr) return;
    // The header takes two bytes; anything shorter cannot be decoded, and the subtraction for the
    // payload length would wrap around.
    if (status == kLlcpOk && pdu != nullptr && pdu->buffer != nullptr && pdu->length >= 2) {
        phFriNfc_Llcp_sPacketHeader_t header{};
        phFriNfc_Llcp_Buffer2Header(pdu->buffer, 0, &header);
        phNfc_sData_t info{pdu->buffer + 2, pdu->length - 2};
        const uint8_t dsap = llcpDsap(header), ptype = llcpPtype(header), ssap = llcpSsap(header);
        // Types 4 to 8 and from 10 up belong to connections. UI goes to the connectionless half,
        // and SNL is taken only between the discovery SAPs on both sides; whatever is left is
        // dropped without a reply.
        if ((ptype >= 4 && ptype <= 8) || ptype >= 10) {
            Handle_ConnectionOriented_IncommingFrame(t, &info, dsap, ptype, ssap);
        } else if (ptype == kPtypeUi) {
            Handle_Connectionless_IncommingFrame(t, &info, dsap, ssap);
        } else if (ptype == kPtypeSnl && dsap == kSapDiscovery && ssap == kSapDiscovery) {
            Handle_Discovery_IncomingFrame(t, &info);
        }
    }
    // Posted after the handlers have returned, because the payload they read lies in the received
    // PDU's buffer, which a new reception may fill.
    phFriNfc_Llcp_Recv(t->pLlcp, phFriNfc_LlcpTransport__Recv_CB, t);
}

// Completion of the transport's own PDUs and of those sent through
// phFriNfc_LlcpTransport_LinkSend, and the point where waiting work moves on. The flag has to fall
// first, since the steps that follow test it or raise it again.
void phFriNfc_LlcpTransport_Send_CB(void *context, NFCSTATUS status) {
    auto *t = static_cast<phFriNfc_LlcpTransport_t *>(context);
    if (t == nullptr) return;
    t->bSendPending = 0;
    bool ownSent = false;
    // One of the two goes out per completion. With both waiting, the DM keeps its flag and leaves
    // when the FRMR has completed.
    if (t->bFrmrPending) {
        t->bFrmrPending = 0;
        sendFrmr(t);
        // Reads the flag rather than the result: sendOwn lowers it when the link refuses, so
        // ownSent tells whether a PDU is really outstanding.
        ownSent = t->bSendPending;
    } else if (t->bDmPending) {
        t->bDmPending = 0;
        sendDm(t);
        ownSent = t->bSendPending;
    }
    // Taken out before it runs, so that the callback may use phFriNfc_LlcpTransport_LinkSend
    // again, which refuses while pfLinkSendCb is set. The status it gets belongs to the PDU just
    // finished, not to an FRMR or DM started above.
    const pphFriNfc_LlcpTransportLinkSendCb_t linkCb = t->pfLinkSendCb;
    void *linkContext = t->pLinkSendContext;
    t->pfLinkSendCb = nullptr;
    t->pLinkSendContext = nullptr;
    if (linkCb != nullptr) linkCb(linkContext, status);

    // The flag is tested again here because the link callback may have started a PDU of its own.
    // In that case the answers stay listed for the next completion.
    if (t->nDiscoveryResListSize != 0 && !t->bSendPending) {
        phFriNfc_LlcpTransport_DiscoveryAnswer(t);
        ownSent = ownSent || t->bSendPending;
    }
    // Goes on with a list that did not fit into one SNL PDU, or whose first request found the link
    // busy.
    if (t->pfDiscover_Cb != nullptr && t->nDiscoveryReqOffset < t->nDiscoveryListSize &&
        !t->bSendPending) {
        phFriNfc_LlcpTransport_DiscoverServicesEx(t);
        ownSent = ownSent || t->bSendPending;
    }

    // The sockets' turn, starting after the one served last.
    bool handlerVisited = false;
    // The walk starts one past socketIndex and wraps around, so the socket served last comes up
    // last. In a table of 8 with index 6 the order would be 7, 0, 1 and on to 6.
    uint32_t at = t->socketIndex;
    for (uint32_t n = 0; n < kLlcpSockets; n++) {
        at = (at + 1) % kLlcpSockets;
        phFriNfc_LlcpTransport_Socket_t *s = &t->pSocketTable[at];
        NFCSTATUS result = kLlcpFailed;
        if (s->eSocket_State == kSocketFree || s->eSocket_Type == 0) {
            if (ownSent && !handlerVisited) break;
            continue;
        }
        if (isConnectionOriented(s)) {
            handlerVisited = true;
            result = phFriNfc_LlcpTransport_ConnectionOriented_HandlePendingOperations(s);
        } else if (isConnectionless(s)) {
            handlerVisited = true;
            result = phFriNfc_LlcpTransport_Connectionless_HandlePendingOperations(s);
        }
        // kLlcpFailed is taken to mean that the socket had nothing to do, so the walk goes on. Any
        // other result ends it and makes this socket the one served last.
        if (result != kLlcpFailed) break;
    }
    // After a full round in which no socket acted, the index is back at its starting value, so the
    // rotation does not shift.
    t->socketIndex = static_cast<uint8_t>(at);
}

// Prepares the transport and posts the first receive, which then keeps itself going. The record
// must be zeroed or set up earlier, because the name pointers in it are freed before the wipe; on
// uninitialised memory that would free stray addresses.
NFCSTATUS phFriNfc_LlcpTransport_Reset(phFriNfc_LlcpTransport_t *t, phFriNfc_Llcp_t *llcp) {
    if (t == nullptr || llcp == nullptr) return kTransportInvalid;
    // Names held from an earlier configuration go first; the record is then set up afresh.
    for (phFriNfc_LlcpTransport_Socket_t &s : t->pSocketTable) freeName(s.sServiceName);
    clearCache(t);
    std::memset(static_cast<void *>(t), 0, sizeof *t);
    t->pLlcp = llcp;
    for (uint32_t k = 0; k < kLlcpSockets; k++) {
        phFriNfc_LlcpTransport_Socket_t &s = t->pSocketTable[k];
        // The wipe leaves both SAPs at 0, so the mark for "none" is set explicitly. The index and
        // the back pointer let a socket find its place in the rotation and its transport.
        s.socket_sSap = kNoSap;
        s.socket_dSap = kNoSap;
        s.index = static_cast<uint8_t>(k);
        s.psTransport = t;
    }
    return phFriNfc_Llcp_Recv(llcp, phFriNfc_LlcpTransport__Recv_CB, t);
}

// Claims the first free slot of the table. The state is written last, so each refusal before that
// leaves the slot free. A connection-oriented socket needs options and working memory; a
// connectionless one takes no options and may do without memory.
NFCSTATUS phFriNfc_LlcpTransport_Socket(phFriNfc_LlcpTransport_t *t, uint32_t type,
                                        const phFriNfc_LlcpTransport_sSocketOptions_t *options,
                                        const phNfc_sData_t *working,
                                        phFriNfc_LlcpTransport_Socket_t **out,
                                        pphFriNfc_LlcpTransportSocketErrCb_t errorCb,
                                        void *context) {
    if (t == nullptr || out == nullptr || errorCb == nullptr) return kTransportInvalid;
    if (type != kSocketConnectionOriented && type != kSocketConnectionless)
        return kTransportInvalid;
    if (type == kSocketConnectionOriented && (options == nullptr || working == nullptr))
        return kTransportInvalid;
    if (type == kSocketConnectionless && options != nullptr) return kTransportInvalid;
    phFriNfc_Llcp_sLinkParameters_t local{};
    // Needed for the slot size of connectionless sockets, but asked for both types, so no socket
    // of either type is created without the link's local parameters.
    if (phFriNfc_Llcp_GetLocalInfo(t->pLlcp, &local) != kLlcpOk) return kTransportNoLinkInfo;
    phFriNfc_LlcpTransport_Socket_t *s = nullptr;
    for (phFriNfc_LlcpTransport_Socket_t &candidate : t->pSocketTable) {
        if (candidate.eSocket_State == kSocketFree) {
            s = &candidate;
            break;
        }
    }
    if (s == nullptr) return kTransportNoSocket;
    if (type == kSocketConnectionOriented) {
        if (options->rw > kLlcpMaxRw) return kTransportInvalid;
        const uint32_t miu = options->miu;
        // The memory must hold one MIU plus rw windows of one MIU each; what is left over must be
        // nothing or at least 128 bytes. With an MIU of 128 and 2 windows, 384 bytes fit exactly,
        // 385 to 511 are refused, and 512 leaves 128 and passes.
        const uint32_t windows = miu * options->rw;
        if (working->length < miu + windows) return kTransportBufferTooSmall;
        const uint32_t linear = working->length - miu - windows;
        if (linear >= 1 && linear <= 127) return kTransportBufferTooSmall;
        if (working->length != 0 && working->buffer == nullptr) return kTransportInvalid;
        llcpCoCarveBuffers(s, options, working);
    } else {
        // Each slot is one byte larger than the local link MIU. With an MIU of 128 and 300 bytes
        // of memory, 300 / 129 gives 2 slots and leaves 42 bytes unused. Without memory there are
        // none, and kLlcpMaxRw caps the count.
        const uint32_t slot = local.miu + 1u;
        uint32_t count =
            working == nullptr || working->buffer == nullptr ? 0 : working->length / slot;
        if (count > kLlcpMaxRw) count = kLlcpMaxRw;
        s->localRW = static_cast<uint8_t>(count);
        for (uint32_t j = 0; j < count; j++)
            s->sSocketRwBufferTable[j] = {working->buffer + j * slot, slot};
    }
    s->eSocket_Type = type;
    s->pSocketErrCb = errorCb;
    s->pContext = context;
    s->socket_sSap = kNoSap;
    s->socket_dSap = kNoSap;
    s->indexRwRead = s->indexRwWrite = 0;
    s->index = static_cast<uint8_t>(s - t->pSocketTable);
    s->psTransport = t;
    s->eSocket_State = kSocketCreated;
    *out = s;
    return kLlcpOk;
}

// The socket's type picks the half that closes it. A slot whose type is still 0, as Reset leaves
// it, is refused.
NFCSTATUS phFriNfc_LlcpTransport_Close(phFriNfc_LlcpTransport_Socket_t *s) {
    if (s == nullptr) return kTransportInvalid;
    if (isConnectionOriented(s)) return closeConnectionOriented(s);
    if (isConnectionless(s)) return phFriNfc_LlcpTransport_Connectionless_Close(s);
    return kTransportInvalid;
}

NFCSTATUS phFriNfc_LlcpTransport_CloseAll(phFriNfc_LlcpTransport_t *t) {
    if (t == nullptr) return kTransportInvalid;
    for (phFriNfc_LlcpTransport_Socket_t &s : t->pSocketTable) {
        if (isConnectionless(&s)) {
            phFriNfc_LlcpTransport_Connectionless_Close(&s);
        } else if (isConnectionOriented(&s) && s.eSocket_State >= 4 && s.eSocket_State <= 9) {
            closeConnectionOriented(&s);
        }
    }
    // The entries name SAPs of sockets that have just been closed. If they stayed, GetFreeSap
    // would go on handing out the old SAP for a cached name, and RegisterName would refuse the
    // name at any other.
    clearCache(t);
    // If the mark stayed up with no completion to clear it, FRMR, DM and discovery would wait
    // without end, and phFriNfc_LlcpTransport_LinkSend would keep answering kTransportBusy.
    t->bSendPending = 0;
    return kLlcpOk;
}

NFCSTATUS phFriNfc_LlcpTransport_GetFreeSap(phFriNfc_LlcpTransport_t *t, const phNfc_sData_t *name,
                                            uint8_t *sap) {
    if (t == nullptr || sap == nullptr) return kTransportInvalid;
    const bool named = hasName(name);
    if (named) {
        // The cache holds pairs that were looked up for the peer's requests, so a known name gets
        // the same SAP again, whether or not a socket holds it at the moment.
        for (const phFriNfc_LlcpTransport_sNameCacheEntry_t &e : t->pCachedServiceNames) {
            if (sameName(e.sServiceName, name->buffer, name->length)) {
                *sap = e.nSap;
                return kLlcpOk;
            }
        }
    }
    const uint8_t first = named ? kSapNamedFirst : kSapUnnamedFirst;
    const uint8_t last = named ? kSapNamedLast : kSapUnnamedLast;
    // The lowest SAP not held wins: with 16 and 17 taken, a named search gives 18. Sockets below
    // state 2 do not count as holding one. If all 16 named or all 32 unnamed SAPs are held, the
    // answer is kTransportNoSap.
    for (uint32_t candidate = first; candidate <= last; candidate++) {
        bool used = false;
        for (const phFriNfc_LlcpTransport_Socket_t &s : t->pSocketTable)
            used = used || (s.eSocket_State >= 2 && s.socket_sSap == candidate);
        if (!used) {
            *sap = static_cast<uint8_t>(candidate);
            return kLlcpOk;
        }
    }
    return kTransportNoSap;
}

// Gives the socket its own copy of the name once neither the cache nor another socket contradicts
// it. The socket must be valid and tied to its transport, as neither is tested here. An empty name
// drops the earlier one and succeeds.
NFCSTATUS phFriNfc_LlcpTransport_RegisterName(phFriNfc_LlcpTransport_Socket_t *s, uint8_t sap,
                                              const phNfc_sData_t *name) {
    phFriNfc_LlcpTransport_t *t = s->psTransport;
    if (!hasName(name)) {
        freeName(s->sServiceName);
        return kLlcpOk;
    }
    for (const phFriNfc_LlcpTransport_sNameCacheEntry_t &e : t->pCachedServiceNames) {
        if (e.sServiceName.buffer == nullptr) continue;
        // A cache entry must agree in both name and SAP or in neither. With "a" cached at 17, "a"
        // at 17 passes, while "a" at 18 and "b" at 17 both conflict, because they contradict a
        // pair already looked up for the peer.
        const bool same = sameName(e.sServiceName, name->buffer, name->length);
        if (same && e.nSap == sap) break;
        if (same != (e.nSap == sap)) return kTransportNameConflict;
    }
    // Two sockets with one name would make the answer to a lookup depend on their order in the
    // table. The socket itself is left out, so it does not conflict with its own earlier name.
    for (const phFriNfc_LlcpTransport_Socket_t &other : t->pSocketTable) {
        if (&other == s ||
            (other.eSocket_State != kSocketBound && other.eSocket_State != kSocketListening))
            continue;
        if (sameName(other.sServiceName, name->buffer, name->length)) return kTransportNameConflict;
    }
    // Copied before the old name is freed: when memory runs out the socket keeps its old name, and
    // the caller may even pass that very name in.
    uint8_t *copy = copyOf(name->buffer, name->length);
    if (copy == nullptr) return kTransportNoMemory;
    freeName(s->sServiceName);
    s->sServiceName = {copy, name->length};
    return kLlcpOk;
}

// Takes a socket from created to bound. A SAP of 0 asks for a free one, chosen by whether there is
// a name. The name is registered before the SAP and state are written, so a name that is refused
// leaves the socket created and without a SAP.
NFCSTATUS phFriNfc_LlcpTransport_Bind(phFriNfc_LlcpTransport_Socket_t *s, uint8_t sap,
                                      const phNfc_sData_t *name) {
    if (s == nullptr || s->psTransport == nullptr) return kTransportInvalid;
    if (s->eSocket_State != kSocketCreated) return kTransportBadState;
    phFriNfc_LlcpTransport_t *t = s->psTransport;
    const bool named = hasName(name);
    const uint8_t first = named ? kSapNamedFirst : kSapUnnamedFirst;
    const uint8_t last = named ? kSapNamedLast : kSapUnnamedLast;
    if (sap == 0) {
        const NFCSTATUS result = phFriNfc_LlcpTransport_GetFreeSap(t, name, &sap);
        if (result != kLlcpOk) return result;
    }
    // 2 to 15 are open to named and unnamed sockets alike; above that the name decides. 20 is
    // accepted only with a name and 40 only without one. A SAP found by GetFreeSap goes through
    // the same test.
    const bool inRange =
        (sap >= first && sap <= last) || (sap >= kSapWellKnownFirst && sap <= kSapWellKnownLast);
    if (!inRange) return kTransportInvalid;
    bool held = false;
    for (phFriNfc_LlcpTransport_Socket_t &other : t->pSocketTable) {
        if (&other != s && other.eSocket_State != kSocketFree && other.socket_sSap == sap) {
            phFriNfc_LlcpTransport_Close(&other);
            held = true;
        }
    }
    if (held) return kTransportSapInUse;
    const NFCSTATUS result = phFriNfc_LlcpTransport_RegisterName(s, sap, name);
    if (result != kLlcpOk) return result;
    s->socket_sSap = sap;
    s->eSocket_State = kSocketBound;
    return kLlcpOk;
}

NFCSTATUS phFriNfc_LlcpTransport_Listen(phFriNfc_LlcpTransport_Socket_t *s,
                                        pphFriNfc_LlcpTransportSocketListenCb_t callback,
                                        void *context) {
    if (s == nullptr || callback == nullptr) return kTransportInvalid;
    if (s->eSocket_State != kSocketBound) return kTransportBadState;
    if (!isConnectionOriented(s)) return kTransportInvalid;
    return phFriNfc_LlcpTransport_ConnectionOriented_Listen(s, callback, context);
}

NFCSTATUS phFriNfc_LlcpTransport_Accept(phFriNfc_LlcpTransport_Socket_t *s,
                                        const phFriNfc_LlcpTransport_sSocketOptions_t *options,
                                        const phNfc_sData_t *working,
                                        pphFriNfc_LlcpTransportSocketErrCb_t errorCb,
                                        pphFriNfc_LlcpTransportSocketDoneCb_t callback,
                                        void *context) {
    if (s == nullptr || options == nullptr || working == nullptr || errorCb == nullptr)
        return kTransportInvalid;
    if (s->eSocket_State != kSocketBound) return kTransportBadState;
    if (!isConnectionOriented(s) || options->rw > kLlcpMaxRw) return kTransportInvalid;
    // The same memory rule as in phFriNfc_LlcpTransport_Socket, applied to the options given with
    // this call. An MIU of 128 with 1 window needs 256 bytes, and a remainder of 1 to 127 bytes is
    // refused.
    const uint32_t need = options->miu + static_cast<uint32_t>(options->miu) * options->rw;
    if (working->length < need) return kTransportBufferTooSmall;
    const uint32_t linear = working->length - need;
    if (linear >= 1 && linear <= 127) return kTransportBufferTooSmall;
    // Counts this socket as the one served last, so the next rotation begins with the slot after
    // it.
    s->psTransport->socketIndex = s->index;
    return phFriNfc_LlcpTransport_ConnectionOriented_Accept(s, options, working, errorCb, callback,
                                                            context);
}

NFCSTATUS phFriNfc_LlcpTransport_Reject(phFriNfc_LlcpTransport_Socket_t *s,
                                        pphFriNfc_LlcpTransportSocketDoneCb_t callback,
                                        void *context) {
    if (s == nullptr) return kTransportInvalid;
    if (s->eSocket_State != kSocketBound) return kTransportBadState;
    if (!isConnectionOriented(s)) return kTransportInvalid;
    return phLibNfc_LlcpTransport_ConnectionOriented_Reject(s, callback, context);
}

namespace {

// The checks and SAP choice Connect and ConnectByUri share.
NFCSTATUS prepareConnect(phFriNfc_LlcpTransport_Socket_t *s) {
    // A socket registered under a service name is there to be found by others and cannot be the
    // calling side.
    if (hasName(&s->sServiceName)) return kTransportBadState;
    if (s->eSocket_State != kSocketCreated && s->eSocket_State != kSocketBound)
        return kTransportBadState;
    // A created socket gets an unnamed SAP here without going through Bind. Its state stays
    // created, so another attempt chooses a SAP afresh.
    if (s->eSocket_State == kSocketCreated) {
        uint8_t sap = 0;
        if (phFriNfc_LlcpTransport_GetFreeSap(s->psTransport, nullptr, &sap) != kLlcpOk)
            return kTransportNoSap;
        s->socket_sSap = sap;
    }
    // Matters for a socket bound beforehand: one at SAP 40 passes, one bound to a well-known SAP
    // such as 4 is refused.
    if (s->socket_sSap < kSapUnnamedFirst || s->socket_sSap > kSapUnnamedLast)
        return kTransportInvalid;
    return kLlcpOk;
}

}  // namespace

NFCSTATUS phFriNfc_LlcpTransport_Connect(phFriNfc_LlcpTransport_Socket_t *s, uint8_t dsap,
                                         pphFriNfc_LlcpTransportSocketConnectCb_t callback,
                                         void *context) {
    // A SAP is a six-bit number, hence the upper limit of 63. 0 and 1 are kept out because the
    // link itself and the discovery service use them.
    if (s == nullptr || callback == nullptr || dsap < 2 || dsap > 63 || !isConnectionOriented(s))
        return kTransportInvalid;
    const NFCSTATUS ready = prepareConnect(s);
    if (ready != kLlcpOk) return ready;
    return phFriNfc_LlcpTransport_ConnectionOriented_Connect(s, dsap, nullptr, callback, context);
}

NFCSTATUS phFriNfc_LlcpTransport_ConnectByUri(phFriNfc_LlcpTransport_Socket_t *s,
                                              const phNfc_sData_t *uri,
                                              pphFriNfc_LlcpTransportSocketConnectCb_t callback,
                                              void *context) {
    // A name of up to 255 bytes can be stated in a one-byte TLV length. An empty one may come
    // without a buffer. Connected and connecting sockets are refused here as invalid, not as being
    // in a bad state.
    if (s == nullptr || uri == nullptr || callback == nullptr || uri->length >= 256 ||
        (uri->length != 0 && uri->buffer == nullptr) || !isConnectionOriented(s) ||
        s->eSocket_State == kSocketConnected || s->eSocket_State == kSocketConnecting)
        return kTransportInvalid;
    const NFCSTATUS ready = prepareConnect(s);
    if (ready != kLlcpOk) return ready;
    // The destination is given as kNoSap because it is not known yet: the name is passed along in
    // its place.
    return phFriNfc_LlcpTransport_ConnectionOriented_Connect(s, kNoSap, uri, callback, context);
}

NFCSTATUS phFriNfc_LlcpTransport_Disconnect(phFriNfc_LlcpTransport_Socket_t *s,
                                            pphFriNfc_LlcpTransportSocketDoneCb_t callback,
                                            void *context) {
    if (s == nullptr || callback == nullptr || !isConnectionOriented(s) ||
        s->eSocket_State != kSocketConnected)
        return kTransportInvalid;
    return phLibNfc_LlcpTransport_ConnectionOriented_Disconnect(s, callback, context);
}

NFCSTATUS phFriNfc_LlcpTransport_Send(phFriNfc_LlcpTransport_Socket_t *s, phNfc_sData_t *buffer,
                                      pphFriNfc_LlcpTransportSocketSendCb_t callback,
                                      void *context) {
    if (s == nullptr || buffer == nullptr || callback == nullptr || !isConnectionOriented(s))
        return kTransportInvalid;
    if (s->eSocket_State != kSocketConnected) return kTransportBadState;
    // A buffer larger than the peer accepts is refused, not split, so the caller has to cut its
    // data to remoteMIU.
    if (buffer->length > s->remoteMIU) return kTransportInvalid;
    // A callback still registered stands for a send in progress; a second one is turned away
    // rather than queued.
    if (s->pfSocketSend_Cb != nullptr) return kTransportRejected;
    return phFriNfc_LlcpTransport_ConnectionOriented_Send(s, buffer, callback, context);
}

NFCSTATUS phFriNfc_LlcpTransport_Recv(phFriNfc_LlcpTransport_Socket_t *s, phNfc_sData_t *buffer,
                                      pphFriNfc_LlcpTransportSocketRecvCb_t callback,
                                      void *context) {
    // Unlike Send, this does not insist on a connection: any state but free is passed on to the
    // connection-oriented half.
    if (s == nullptr || buffer == nullptr || callback == nullptr || !isConnectionOriented(s) ||
        s->eSocket_State == kSocketFree)
        return kTransportInvalid;
    if (s->pfSocketRecv_Cb != nullptr) return kTransportRejected;
    return phFriNfc_LlcpTransport_ConnectionOriented_Recv(s, buffer, callback, context);
}

NFCSTATUS phFriNfc_LlcpTransport_SocketGetLocalOptions(
    phFriNfc_LlcpTransport_Socket_t *s, phFriNfc_LlcpTransport_sSocketOptions_t *out) {
    if (s == nullptr || out == nullptr || !isConnectionOriented(s)) return kTransportInvalid;
    if (s->eSocket_State == kSocketFree) return kTransportBadState;
    return phFriNfc_LlcpTransport_ConnectionOriented_SocketGetLocalOptions(s, out);
}

NFCSTATUS phFriNfc_LlcpTransport_SocketGetRemoteOptions(
    phFriNfc_LlcpTransport_Socket_t *s, phFriNfc_LlcpTransport_sSocketOptions_t *out) {
    if (s == nullptr || out == nullptr || !isConnectionOriented(s)) return kTransportInvalid;
    // The peer's options are given out only while connected, whereas the local ones can be read as
    // soon as the socket has been created.
    if (s->eSocket_State != kSocketConnected) return kTransportBadState;
    return phFriNfc_LlcpTransport_ConnectionOriented_SocketGetRemoteOptions(s, out);
}

NFCSTATUS phFriNfc_LlcpTransport_SendTo(phFriNfc_LlcpTransport_Socket_t *s, uint8_t dsap,
                                        phNfc_sData_t *buffer,
                                        pphFriNfc_LlcpTransportSocketSendCb_t callback,
                                        void *context) {
    if (s == nullptr || buffer == nullptr || callback == nullptr || dsap < 2 || dsap > 63 ||
        !isConnectionless(s))
        return kTransportInvalid;
    if (s->eSocket_State != kSocketBound) return kTransportBadState;
    if (s->pfSocketSend_Cb != nullptr) return kTransportRejected;
    phFriNfc_Llcp_sLinkParameters_t remote{};
    // Without a connection there is no MIU agreed for the socket, so the limit is that of the
    // link, asked for anew with each datagram.
    if (phFriNfc_Llcp_GetRemoteInfo(s->psTransport->pLlcp, &remote) != kLlcpOk)
        return kTransportNoLinkInfo;
    if (buffer->length > remote.miu) return kTransportInvalid;
    return phFriNfc_LlcpTransport_Connectionless_SendTo(s, dsap, buffer, callback, context);
}

NFCSTATUS phFriNfc_LlcpTransport_RecvFrom(phFriNfc_LlcpTransport_Socket_t *s, phNfc_sData_t *buffer,
                                          pphFriNfc_LlcpTransportSocketRecvFromCb_t callback,
                                          void *context) {
    if (s == nullptr || buffer == nullptr || callback == nullptr || !isConnectionless(s))
        return kTransportInvalid;
    if (s->eSocket_State != kSocketBound) return kTransportBadState;
    if (s->bSocketRecvPending) return kTransportRejected;
    return phLibNfc_LlcpTransport_Connectionless_RecvFrom(s, buffer, callback, context);
}

// Asks the peer for the SAPs of the given names; saps[i] receives the answer for names[i]. Both
// arrays are kept by pointer, so they must stay alive until the callback has run. A callback still
// registered marks a running discovery, and a second one is rejected.
NFCSTATUS phFriNfc_LlcpTransport_DiscoverServices(phFriNfc_LlcpTransport_t *t, phNfc_sData_t *names,
                                                  uint8_t *saps, uint8_t count,
                                                  pphFriNfc_Cr_Discover_t callback, void *context) {
    if (t == nullptr || names == nullptr || saps == nullptr || count == 0 || callback == nullptr)
        return kTransportInvalid;
    if (t->pfDiscover_Cb != nullptr) return kTransportRejected;
    t->psDiscoveryServiceNameList = names;
    t->pnDiscoverySapList = saps;
    t->nDiscoveryListSize = count;
    t->nDiscoveryReqOffset = 0;
    t->nDiscoveryResOffset = 0;
    t->pfDiscover_Cb = callback;
    t->pDiscoverContext = context;
    // A busy link counts as pending, since the send completion starts the requests later. When the
    // link refuses, the callback is withdrawn without being run. Success is reported as
    // kLlcpPending even if the callback has already run inside this call.
    const NFCSTATUS result = phFriNfc_LlcpTransport_DiscoverServicesEx(t);
    if (result != kLlcpOk && result != kLlcpPending) {
        t->pfDiscover_Cb = nullptr;
        t->pDiscoverContext = nullptr;
        return result;
    }
    return kLlcpPending;
}

// Sends a PDU for a caller that wants its own completion. Unlike an FRMR or DM nothing is queued
// here: on kTransportBusy the caller has to try again.
NFCSTATUS phFriNfc_LlcpTransport_LinkSend(phFriNfc_LlcpTransport_t *t,
                                          phFriNfc_Llcp_sPacketHeader_t *header,
                                          phFriNfc_Llcp_sPacketSequence_t *sequence,
                                          phNfc_sData_t *info,
                                          pphFriNfc_LlcpTransportLinkSendCb_t completion,
                                          void *context) {
    if (t == nullptr) return kTransportInvalid;
    // The second test covers a completion not yet delivered although the flag is down, as it can
    // be after CloseAll. Overwriting it would lose that callback.
    if (t->bSendPending || t->pfLinkSendCb != nullptr) return kTransportBusy;
    t->pfLinkSendCb = completion;
    t->pLinkSendContext = context;
    t->bSendPending = 1;
    const NFCSTATUS result =
        phFriNfc_Llcp_Send(t->pLlcp, header, sequence, info, phFriNfc_LlcpTransport_Send_CB, t);
    // A refused send brings no completion, so the registration is taken back and the caller learns
    // of the failure from the result alone.
    if (result != kLlcpOk && result != kLlcpPending) {
        t->bSendPending = 0;
        t->pfLinkSendCb = nullptr;
        t->pLinkSendContext = nullptr;
    }
    return result;
}

// Takes the addresses as they stood in the offending frame: dsap is the local socket, ssap the
// peer. The FRMR goes back with the two exchanged. If no socket in use has this pair, nothing is
// sent and the answer is kLlcpOk.
NFCSTATUS phFriNfc_LlcpTransport_SendFrameReject(phFriNfc_LlcpTransport_t *t, uint8_t dsap,
                                                 uint8_t ptype, uint8_t ssap,
                                                 const phFriNfc_Llcp_sPacketSequence_t *sequence,
                                                 uint8_t w, uint8_t i, uint8_t r, uint8_t s,
                                                 uint8_t vs, uint8_t vr, uint8_t vsa, uint8_t vra) {
    if (t == nullptr) return kTransportInvalid;
    phFriNfc_LlcpTransport_Socket_t *socket = nullptr;
    for (phFriNfc_LlcpTransport_Socket_t &candidate : t->pSocketTable) {
        if (candidate.eSocket_State != kSocketFree && candidate.socket_sSap == dsap &&
            candidate.socket_dSap == ssap) {
            socket = &candidate;
            break;
        }
    }
    if (socket == nullptr) return kLlcpOk;
    socket->eSocket_State = kSocketFree;
    if (socket->pSocketErrCb != nullptr) socket->pSocketErrCb(socket->pContext, 1);
    closeConnectionOriented(socket);

    t->sFrmrPendingHeader = llcpHeader(ssap, kPtypeFrmr, dsap);
    // The four flags fill the high nibble and the type the low one: w set alone with type 12 gives
    // 0x8C. In the next byte the nibbles are swapped, so a sequence held as 0x53, N(S) 3 and N(R)
    // 5, goes out as 0x35.
    t->FrmrPendingInfo[0] = static_cast<uint8_t>((w & 1) << 7 | (i & 1) << 6 | (r & 1) << 5 |
                                                 (s & 1) << 4 | (ptype & 0x0F));
    // In memory the sequence keeps N(S) in its low nibble and N(R) in its high one; on the air
    // N(S) goes first.
    t->FrmrPendingInfo[1] =
        sequence == nullptr
            ? 0
            : static_cast<uint8_t>((sequence->value & 0x0F) << 4 | (sequence->value >> 4));
    // Send state high, receive state low: vs 2 and vr 7 give 0x27. The last byte packs vsa and vra
    // the same way.
    t->FrmrPendingInfo[2] = static_cast<uint8_t>((vs & 0x0F) << 4 | (vr & 0x0F));
    t->FrmrPendingInfo[3] = static_cast<uint8_t>((vsa & 0x0F) << 4 | (vra & 0x0F));
    // There is room for one waiting FRMR, so a later one replaces it.
    // phFriNfc_LlcpTransport_Send_CB sends it when the current PDU has completed.
    if (t->bSendPending) {
        t->bFrmrPending = 1;
        return kLlcpPending;
    }
    return sendFrmr(t);
}

// Sends a DM, or leaves it for the send completion while the link is busy. The three fields are
// overwritten on each call, so of several waiting DMs the last one goes out; a DM already handed
// to the link has its own copy and is not affected.
NFCSTATUS phFriNfc_LlcpTransport_SendDisconnectMode(phFriNfc_LlcpTransport_t *t, uint8_t dsap,
                                                    uint8_t ssap, uint8_t reason) {
    if (t == nullptr) return kTransportInvalid;
    t->DmDsap = dsap;
    t->DmSsap = ssap;
    t->DmReason = reason;
    if (t->bSendPending) {
        t->bDmPending = 1;
        return kLlcpPending;
    }
    return sendDm(t);
}

}  // extern "C"
