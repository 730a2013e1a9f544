/*
 * The connection-oriented half of the LLCP transport: data-link connections (CONNECT, CC, DISC,
 * DM, FRMR, I, RR, RNR) with modulo-16 sequence numbers. Only one frame of the transport is on
 * the link at a time; a PDU that finds the link busy is kept as a pending flag on its socket and
 * sent when the transport's send completion offers the socket its turn.
 *
 * Received information goes to a waiting receive, into the receive-window ring (one slot of MIU
 * bytes per window entry), or, with a linear buffer, through the ring into its byte FIFO. A
 * socket that has to hold a frame it cannot pass on says so with RNR and with RR once freed.
 */
#include <cstring>
#include <initializer_list>

#include "nfc/controller/nfc_log.h"
#include "nfc/library/llcp.h"
#include "nfc/library/llcp_link.h"

namespace {

constexpr char kTag[] = "LLCP";

// Socket states of a connection.
constexpr uint32_t kCreated = kSocketCreated, kIncoming = kSocketBound,
                   kListening = kSocketListening, kConnected = kSocketConnected,
                   kConnecting = kSocketConnecting, kAccepting = 6, kFrameRejected = 7,
                   kDisconnecting = 8, kRejecting = 9;

using Socket = phFriNfc_LlcpTransport_Socket_t;

// Wraps sequence arithmetic into 0 to 15, also when a subtraction went negative: -1 becomes 15.
// The differences of V(S), V(SA), V(R) and V(RA) below depend on this to survive the step from 15
// back to 0.
uint8_t mod16(int value) { return static_cast<uint8_t>(value & 0x0F); }

// The difference counts I PDUs sent but not yet acknowledged. With V(S) 1 and V(SA) 15 it is 2, so
// a remote window of 2 is closed and one of 3 still takes a frame. A remote window of 0 never
// opens.
bool windowOpen(const Socket *s) { return mod16(s->socket_VS - s->socket_VSA) < s->remoteRW; }

// Hands one PDU of `s` to the transport's link send.
NFCSTATUS linkSend(Socket *s, uint8_t ptype, bool withSequence, phNfc_sData_t *info) {
    // The completion gets the transport as its context, not the socket, so socketInFlight has to
    // name the sender before the send starts. Header and sequence live in the socket rather than
    // on the stack because the link may still need them after this call returns pending.
    phFriNfc_LlcpTransport_t *t = s->psTransport;
    t->socketInFlight = s->index;
    s->sCoHeader = llcpHeader(s->socket_dSap, ptype, s->socket_sSap);
    return phFriNfc_LlcpTransport_LinkSend(
        t, &s->sCoHeader, withSequence ? &s->sCoSequence : nullptr, info,
        phFriNfc_LlcpTransport_ConnectionOriented_SendLlcp_CB, t);
}

// Sends the buffer stored by Send as one I PDU. It checks nothing itself: the caller must have
// found the window open and the link idle.
NFCSTATUS performSendInfo(Socket *s) {
    // N(S) goes in the low nibble and N(R) in the high one: V(S) 3 and V(R) 5 give 0x53.
    s->sCoSequence.value = static_cast<uint8_t>(mod16(s->socket_VS) | mod16(s->socket_VR) << 4);
    // Every I, RR and RNR carries V(R), so each records it as acknowledged. handleI measures the
    // receive window from this value.
    s->socket_VRA = s->socket_VR;
    s->bSocketSendPending = 0;
    const NFCSTATUS result = linkSend(s, kPtypeI, true, &s->sSocketSendBuffer);
    // V(S) moves on only when the link took the frame. After a refused send the number stays
    // unused and goes to the next I PDU, so the remote sees no gap.
    if (result == kLlcpOk || result == kLlcpPending) s->socket_VS = mod16(s->socket_VS + 1);
    return result;
}

// Sends RR or RNR, or leaves a flag for HandlePendingOperations when the link is busy. The
// sequence byte is built at the moment of sending, so a delayed frame carries the V(R) of that
// moment and not the one from when it was requested.
NFCSTATUS sendReady(Socket *s, uint8_t ptype) {
    if (s->psTransport->bSendPending) {
        (ptype == kPtypeRr ? s->bSocketRRPending : s->bSocketRNRPending) = 1;
        return kLlcpPending;
    }
    (ptype == kPtypeRr ? s->bSocketRRPending : s->bSocketRNRPending) = 0;
    // Just N(R) is carried, in the high nibble: V(R) 5 gives 0x50.
    s->sCoSequence.value = static_cast<uint8_t>(mod16(s->socket_VR) << 4);
    s->socket_VRA = s->socket_VR;
    return linkSend(s, ptype, true, nullptr);
}

NFCSTATUS sendDisc(Socket *s) {
    s->bSocketDiscPending = 0;
    return linkSend(s, kPtypeDisc, false, nullptr);
}

// The reason byte is sent from the socket's dmReason field, which must be set beforehand and stay
// unchanged until the send completes.
NFCSTATUS sendDmOfSocket(Socket *s) {
    s->bSocketDmPending = 0;
    s->sDmInfo = {&s->dmReason, 1};
    return linkSend(s, kPtypeDm, false, &s->sDmInfo);
}

// The CONNECT or CC information: MIUX when not 0, RW when not 1, the service name when given.
NFCSTATUS encodeParams(Socket *s, const phNfc_sData_t *serviceName) {
    // The TLVs are written into the socket's own buffer, which lets a CONNECT or CC wait for the
    // link without being encoded again. With MIUX 0, RW 1 and no name, the information part is
    // empty.
    phNfc_sData_t out{s->coTlvBuffer, sizeof s->coTlvBuffer};
    uint32_t offset = 0;
    if (s->localMIUX != 0) {
        uint8_t miux[2];
        phFriNfc_Llcp_EncodeMIUX(s->localMIUX, miux);
        if (phFriNfc_Llcp_EncodeTLV(&out, &offset, kTlvMiux, 2, miux) != kLlcpOk)
            return kTransportNoLinkInfo;
    }
    if (s->sSocketOption.rw != 1) {
        phFriNfc_Llcp_EncodeRW(&s->sSocketOption.rw);
        if (phFriNfc_Llcp_EncodeTLV(&out, &offset, kTlvRw, 1, &s->sSocketOption.rw) != kLlcpOk)
            return kTransportNoLinkInfo;
    }
    if (serviceName != nullptr && serviceName->length != 0) {
        // A TLV length is a single byte, so a longer name would be cut by the cast below. Such a
        // name fails the whole encoding instead.
        if (serviceName->length > 255 ||
            phFriNfc_Llcp_EncodeTLV(&out, &offset, kTlvSn,
                                    static_cast<uint8_t>(serviceName->length),
                                    serviceName->buffer) != kLlcpOk)
            return kTransportNoLinkInfo;
    }
    s->sCoTlvInfo = {s->coTlvBuffer, offset};
    return kLlcpOk;
}

// The initial values hold when a TLV is absent. They mirror encodeParams, which leaves out a MIUX
// of 0 and an RW of 1.
struct RemoteParams {
    uint16_t miu = kLlcpDefaultMiu;
    uint8_t rw = 1;
    phNfc_sData_t sn{nullptr, 0};
};

// Reads the MIUX, RW and SN TLVs of a CONNECT or CC; false on a malformed TLV.
bool getSocketParams(phNfc_sData_t *info, RemoteParams *out) {
    uint32_t offset = 0;
    // TLVs may come in any order. Unknown types are skipped, and of a repeated type the last one
    // counts.
    while (offset < info->length) {
        uint8_t type = 0;
        phNfc_sData_t value{nullptr, 0};
        if (phFriNfc_Llcp_DecodeTLV(info, &offset, &type, &value) != kLlcpOk) return false;
        if (type == kTlvMiux) {
            if (value.length != 2) return false;
            // MIUX is an 11-bit big-endian addition to the default MIU: the bytes 0x00 0x78 add
            // 120. The mask drops the upper five bits.
            out->miu = static_cast<uint16_t>(kLlcpDefaultMiu +
                                             ((value.buffer[0] << 8 | value.buffer[1]) & 0x07FF));
        } else if (type == kTlvRw) {
            if (value.length != 1) return false;
            out->rw = value.buffer[0] & 0x0F;
        } else if (type == kTlvSn) {
            // Only pointer and length are taken over here, so the name must be used while the
            // decoded data is still valid. handleConnect compares it at once and does not keep it.
            out->sn = value;
        }
    }
    return true;
}

// Finds the socket for a received frame, so dsap is compared with the local SAP and ssap with the
// remote one. Callers pass matchRemote as false while the remote SAP may still be unknown: a
// CONNECT sent to the discovery SAP can be answered from another SAP.
Socket *findSocket(phFriNfc_LlcpTransport_t *t, uint8_t dsap, uint8_t ssap,
                   std::initializer_list<uint32_t> states, bool matchRemote) {
    for (Socket &s : t->pSocketTable) {
        if (s.eSocket_Type != kSocketConnectionOriented || s.socket_sSap != dsap) continue;
        if (matchRemote && s.socket_dSap != ssap) continue;
        for (uint32_t state : states)
            if (s.eSocket_State == state) return &s;
    }
    return nullptr;
}

// Ends a waiting send and receive with kLlcpFailed. Callbacks and contexts are copied and the
// fields cleared before either is called, so each fires once and nothing a callback newly
// registers is wiped afterwards.
void cancelTransfers(Socket *s) {
    const pphFriNfc_LlcpTransportSocketSendCb_t send = s->pfSocketSend_Cb;
    void *sendContext = s->pSendContext;
    const pphFriNfc_LlcpTransportSocketRecvCb_t recv = s->pfSocketRecv_Cb;
    void *recvContext = s->pRecvContext;
    s->bSocketSendPending = 0;
    s->bSocketRecvPending = 0;
    s->pfSocketSend_Cb = nullptr;
    s->pfSocketRecv_Cb = nullptr;
    s->sSocketRecvBuffer = nullptr;
    if (send != nullptr) send(sendContext, kLlcpFailed);
    if (recv != nullptr) recv(recvContext, kLlcpFailed);
}

// After received information was passed on: acknowledge it, with the waiting I PDU when the
// window and the link allow, else with RR.
void acknowledge(Socket *s) {
    // An I PDU carries N(R) as well, so it acknowledges without a separate RR. If the link is
    // busy, sendReady leaves the RR pending.
    if (s->bSocketSendPending && windowOpen(s) && !s->psTransport->bSendPending) {
        performSendInfo(s);
    } else {
        sendReady(s, kPtypeRr);
    }
}

// Both indices only count upwards and are reduced modulo localRW when a slot is addressed. Equal
// therefore means empty, and a difference of localRW means full.
bool ringEmpty(const Socket *s) { return s->indexRwRead == s->indexRwWrite; }

// Moves held slots into the FIFO in ring order while each fits.
void drainRingIntoFifo(Socket *s) {
    // Stops at the first frame that does not fit, even if a later one would, because the FIFO must
    // receive the bytes in the order they arrived. A frame is moved whole or not at all.
    while (!ringEmpty(s)) {
        const uint32_t at = s->indexRwRead % s->localRW;
        const uint32_t length = s->bufferRwLength[at];
        if (length > phFriNfc_Llcp_CyclicFifoAvailable(&s->sCyclicFifoBuffer)) break;
        phFriNfc_Llcp_CyclicFifoWrite(&s->sCyclicFifoBuffer, s->sSocketRwBufferTable[at].buffer,
                                      length);
        s->bufferRwLength[at] = 0;
        s->indexRwRead++;
        // V(R) advances when a held frame leaves the ring, not when it arrived. The next RR or I
        // PDU then acknowledges exactly the frames that were passed on.
        s->socket_VR = mod16(s->socket_VR + 1);
    }
}

// Holds a frame in the next ring slot and tells the remote the socket is busy (once).
bool holdInRing(Socket *s, const phNfc_sData_t *info) {
    // False means the frame was not stored and V(R) is unchanged. With localRW 4, write index 9
    // and read index 5 the ring is full; with read index 6 the frame goes to slot 9 % 4 = 1.
    if (s->localRW == 0 || s->indexRwWrite - s->indexRwRead >= s->localRW) return false;
    const uint32_t at = s->indexRwWrite % s->localRW;
    phNfc_sData_t &slot = s->sSocketRwBufferTable[at];
    if (info->length > slot.length || s->bufferRwLength[at] != 0) return false;
    if (info->length != 0) std::memcpy(slot.buffer, info->buffer, info->length);
    s->bufferRwLength[at] = info->length;
    s->indexRwWrite++;
    // V(R) is not advanced for the held frame, so the RNR does not acknowledge it yet. The flag
    // keeps further held frames from repeating the RNR until Recv clears it.
    if (!s->bSocketLocalBusy) {
        s->bSocketLocalBusy = 1;
        sendReady(s, kPtypeRnr);
    }
    return true;
}

void frameReject(phFriNfc_LlcpTransport_t *t, uint8_t dsap, uint8_t ptype, uint8_t ssap,
                 const phFriNfc_Llcp_sPacketSequence_t *seq, uint8_t w, uint8_t i, uint8_t r,
                 uint8_t sflag, const Socket *s) {
    // Without a socket the four sequence variables are reported as 0.
    const uint8_t vs = s ? s->socket_VS : 0, vr = s ? s->socket_VR : 0;
    const uint8_t vsa = s ? s->socket_VSA : 0, vra = s ? s->socket_VRA : 0;
    phFriNfc_LlcpTransport_SendFrameReject(t, dsap, ptype, ssap, seq, w, i, r, sflag, vs, vr, vsa,
                                           vra);
}

// N(R) may only acknowledge frames that were sent: it must lie between V(SA) and V(S), counted
// modulo 16. With V(SA) 14 and V(S) 1, the values 14, 15, 0 and 1 pass, while 2 gives 4 > 3 and
// fails.
bool nrValid(const Socket *s, uint8_t nr) {
    return mod16(nr - s->socket_VSA) <= mod16(s->socket_VS - s->socket_VSA);
}

// Matches a CONNECT to a listening socket and prepares a free table entry for the new connection.
// Nothing is confirmed to the remote here: the entry waits in kIncoming until the listener's owner
// calls Accept or Reject. Each refusal answers with a DM whose SAPs are the received ones swapped.
void handleConnect(phFriNfc_LlcpTransport_t *t, phNfc_sData_t *info, uint8_t dsap, uint8_t ssap) {
    RemoteParams p;
    if (!getSocketParams(info, &p)) {
        frameReject(t, dsap, kPtypeConnect, ssap, nullptr, 0, 0, 0, 0, nullptr);
        phFriNfc_LlcpTransport_SendDisconnectMode(t, ssap, dsap, 2);
        return;
    }
    Socket *listener = nullptr;
    for (Socket &s : t->pSocketTable) {
        if (s.eSocket_Type != kSocketConnectionOriented || s.eSocket_State != kListening) continue;
        // A CONNECT to the discovery SAP selects the listener by service name, with equal length
        // and bytes. One to any other SAP selects it by that SAP, and a name it may carry is
        // ignored.
        const bool match =
            dsap == kSapDiscovery
                ? p.sn.length != 0 && s.sServiceName.length == p.sn.length &&
                      s.sServiceName.buffer != nullptr &&
                      std::memcmp(s.sServiceName.buffer, p.sn.buffer, p.sn.length) == 0
                : s.socket_sSap == dsap;
        if (match) {
            listener = &s;
            break;
        }
    }
    if (listener == nullptr) {
        phFriNfc_LlcpTransport_SendDisconnectMode(t, ssap, dsap, 2);
        return;
    }
    // A connection of that pair already exists: refused rather than doubled.
    for (const Socket &s : t->pSocketTable) {
        if (s.eSocket_Type == kSocketConnectionOriented &&
            (s.eSocket_State == kConnected || s.eSocket_State == kAccepting) &&
            s.socket_sSap == listener->socket_sSap && s.socket_dSap == ssap) {
            phFriNfc_LlcpTransport_SendDisconnectMode(t, ssap, dsap, 0x21);
            return;
        }
    }
    Socket *incoming = nullptr;
    for (Socket &s : t->pSocketTable) {
        if (s.eSocket_State == kSocketFree) {
            incoming = &s;
            break;
        }
    }
    if (incoming == nullptr) {
        phFriNfc_LlcpTransport_SendDisconnectMode(t, ssap, dsap, 0x21);
        return;
    }
    incoming->index = static_cast<uint8_t>(incoming - t->pSocketTable);
    incoming->psTransport = t;
    incoming->remoteMIU = p.miu;
    incoming->remoteRW = p.rw;
    incoming->socket_dSap = ssap;
    // The new socket shares the listener's SAP, also when it was found by name. Several
    // connections can thus have the same local SAP and are told apart by the remote one, which is
    // why the pair must be unique.
    incoming->socket_sSap = listener->socket_sSap;
    incoming->eSocket_State = kIncoming;
    incoming->eSocket_Type = kSocketConnectionOriented;
    if (listener->pfSocketListen_Cb != nullptr)
        listener->pfSocketListen_Cb(listener->pListenContext, incoming);
}

void handleDisc(phFriNfc_LlcpTransport_t *t, uint8_t dsap, uint8_t ssap) {
    Socket *s = findSocket(t, dsap, ssap, {kConnected}, true);
    if (s == nullptr) return;
    // The waiting send and receive are failed first, so their owners hear of it before the error
    // callback reports the disconnect with code 0.
    cancelTransfers(s);
    s->eSocket_State = kDisconnecting;
    phFriNfc_LlcpTransport_SendDisconnectMode(t, ssap, dsap, 0);
    if (s->pSocketErrCb != nullptr) s->pSocketErrCb(s->pContext, 0);
}

// Completes Connect. The socket is found by its local SAP alone, and the sender's SAP becomes the
// remote SAP from then on, replacing the discovery SAP if the CONNECT went there.
void handleCc(phFriNfc_LlcpTransport_t *t, phNfc_sData_t *info, uint8_t dsap, uint8_t ssap) {
    RemoteParams p;
    if (!getSocketParams(info, &p)) {
        frameReject(t, dsap, kPtypeCc, ssap, nullptr, 0, 0, 0, 0, nullptr);
        return;
    }
    Socket *s = findSocket(t, dsap, ssap, {kConnecting}, false);
    if (s == nullptr) return;
    s->socket_dSap = ssap;
    s->eSocket_State = kConnected;
    // All four counters start at 0 with a new connection, as Accept does on the other side. This
    // must happen before the callback, which may already send.
    s->socket_VS = s->socket_VSA = s->socket_VR = s->socket_VRA = 0;
    s->remoteMIU = p.miu;
    s->remoteRW = p.rw;
    const pphFriNfc_LlcpTransportSocketConnectCb_t cb = s->pfSocketConnect_Cb;
    // The field is cleared before the call, so a later Abort or DM cannot report the same connect
    // twice, and the callback may register a new one.
    s->pfSocketConnect_Cb = nullptr;
    if (cb != nullptr) cb(s->pConnectContext, 0, kLlcpOk);
}

void handleDm(phFriNfc_LlcpTransport_t *t, phNfc_sData_t *info, uint8_t dsap, uint8_t ssap) {
    if (info->length != 1) {
        frameReject(t, dsap, kPtypeDm, ssap, nullptr, 0, 0, 0, 0, nullptr);
        return;
    }
    Socket *s = findSocket(t, dsap, ssap, {kDisconnecting, kConnecting}, false);
    if (s == nullptr) return;
    const uint8_t reason = info->buffer[0];
    // Reason 0 completes a Disconnect. The reasons listed in the other branch end a Connect and
    // are passed to its callback with kLlcpFailed. Both return the socket to kCreated; any other
    // value leaves the socket as it is.
    if (reason == 0) {
        s->eSocket_State = kCreated;
        const pphFriNfc_LlcpTransportSocketDoneCb_t cb = s->pfSocketDisconnect_Cb;
        s->pfSocketDisconnect_Cb = nullptr;
        if (cb != nullptr) cb(s->pDisconnectContext, kLlcpOk);
    } else if (reason == 1 || reason == 2 || reason == 3 || reason == 0x20 || reason == 0x21) {
        s->eSocket_State = kCreated;
        const pphFriNfc_LlcpTransportSocketConnectCb_t cb = s->pfSocketConnect_Cb;
        s->pfSocketConnect_Cb = nullptr;
        if (cb != nullptr) cb(s->pConnectContext, reason, kLlcpFailed);
    }
}

void handleFrmr(phFriNfc_LlcpTransport_t *t, uint8_t dsap, uint8_t ssap) {
    for (Socket &s : t->pSocketTable) {
        if (s.eSocket_Type == kSocketConnectionOriented && s.eSocket_State != kSocketFree &&
            s.socket_sSap == dsap && s.socket_dSap == ssap) {
            // The state leaves kConnected before the close, because the connection-oriented Close
            // sends a DISC for a connected socket and frees the others at once. The error callback
            // runs first since resetSocket clears it.
            s.eSocket_State = kFrameRejected;
            if (s.pSocketErrCb != nullptr) s.pSocketErrCb(s.pContext, 1);
            phFriNfc_LlcpTransport_Close(&s);
            return;
        }
    }
}

// Checks an I PDU against both windows and the size limits, then passes its data on or holds it.
// V(R) advances just for data passed on. kAccepting is allowed too, because the remote may send as
// soon as it has the CC, before the local send completion has run.
void handleI(phFriNfc_LlcpTransport_t *t, phNfc_sData_t *info, uint8_t dsap, uint8_t ssap) {
    Socket *s = findSocket(t, dsap, ssap, {kConnected, kAccepting}, true);
    if (s == nullptr || info->length < 1) return;
    phFriNfc_Llcp_sPacketSequence_t seq{};
    phFriNfc_Llcp_Buffer2Sequence(info->buffer, 0, &seq);
    const uint8_t ns = seq.value & 0x0F, nr = seq.value >> 4;
    phNfc_sData_t data{info->buffer + 1, info->length - 1};
    // N(S) must fall within localRW frames of the last acknowledged number. With V(RA) 14 and
    // localRW 4, the values 14, 15, 0 and 1 pass and 2 is rejected. A localRW of 0 rejects every
    // frame.
    const bool badS = mod16(ns - s->socket_VRA) >= s->localRW;
    const bool badR = !nrValid(s, nr);
    // Longer than the advertised MIU, or than a receive slot: either would overrun the socket.
    const uint32_t slotLength = s->localRW != 0 ? s->sSocketRwBufferTable[0].length : 0;
    const bool tooLong = data.length > 128u + s->localMIUX || data.length > slotLength;
    if (badS || badR || tooLong) {
        frameReject(t, dsap, kPtypeI, ssap, &seq, 0, tooLong, badR, badS, s);
        return;
    }
    // Set only after N(R) was found valid. It frees send window, which acknowledge may use right
    // away for a waiting I PDU.
    s->socket_VSA = nr;
    if (s->sSocketLinearBuffer.buffer != nullptr) {
        // In order: straight into the FIFO only when nothing older is held in the ring.
        if (ringEmpty(s) &&
            data.length <= phFriNfc_Llcp_CyclicFifoAvailable(&s->sCyclicFifoBuffer)) {
            phFriNfc_Llcp_CyclicFifoWrite(&s->sCyclicFifoBuffer, data.buffer, data.length);
            s->socket_VR = mod16(s->socket_VR + 1);
            // The data is already in the FIFO, so the waiting receive is simply run again through
            // Recv. The pending flag and callback are cleared beforehand because Recv may register
            // a new wait, as it does after an empty frame.
            if (s->bSocketRecvPending && s->sSocketRecvBuffer != nullptr) {
                s->bSocketRecvPending = 0;
                phNfc_sData_t *buffer = s->sSocketRecvBuffer;
                const pphFriNfc_LlcpTransportSocketRecvCb_t cb = s->pfSocketRecv_Cb;
                s->pfSocketRecv_Cb = nullptr;
                phFriNfc_LlcpTransport_ConnectionOriented_Recv(s, buffer, cb, s->pRecvContext);
            }
            acknowledge(s);
        } else if (!holdInRing(s, &data)) {
            NFC_LOGE(kTag, "I PDU for SAP %u: no receive slot, dropped", dsap);
        }
        return;
    }
    // Direct delivery needs an empty ring, otherwise this frame would overtake older ones. A frame
    // larger than the waiting buffer is held instead of being cut.
    if (s->bSocketRecvPending && ringEmpty(s) && s->sSocketRecvBuffer != nullptr &&
        data.length <= s->sSocketRecvBuffer->length) {
        phNfc_sData_t *buffer = s->sSocketRecvBuffer;
        if (data.length != 0) std::memcpy(buffer->buffer, data.buffer, data.length);
        buffer->length = data.length;
        // V(R) advances before the callback, so an I PDU sent from inside it already acknowledges
        // this frame.
        s->socket_VR = mod16(s->socket_VR + 1);
        s->bSocketRecvPending = 0;
        s->sSocketRecvBuffer = nullptr;
        const pphFriNfc_LlcpTransportSocketRecvCb_t cb = s->pfSocketRecv_Cb;
        s->pfSocketRecv_Cb = nullptr;
        if (cb != nullptr) cb(s->pRecvContext, kLlcpOk);
        acknowledge(s);
    } else if (!holdInRing(s, &data)) {
        NFC_LOGE(kTag, "I PDU for SAP %u: no receive slot, dropped", dsap);
    }
}

void handleReady(phFriNfc_LlcpTransport_t *t, phNfc_sData_t *info, uint8_t dsap, uint8_t ptype,
                 uint8_t ssap) {
    Socket *s = findSocket(t, dsap, ssap, {kConnected}, true);
    if (s == nullptr) return;
    // RR and RNR carry exactly one information byte, the sequence. Both a missing and an
    // additional byte are answered with FRMR.
    if (info->length < 1) {
        frameReject(t, dsap, ptype, ssap, nullptr, 1, 1, 0, 0, s);
        return;
    }
    phFriNfc_Llcp_sPacketSequence_t seq{};
    phFriNfc_Llcp_Buffer2Sequence(info->buffer, 0, &seq);
    const uint8_t nr = seq.value >> 4;
    const bool extra = info->length > 1;
    const bool badR = !nrValid(s, nr);
    if (extra || badR) {
        frameReject(t, dsap, ptype, ssap, &seq, extra, extra, badR, 0, s);
        return;
    }
    if (ptype == kPtypeRr) {
        // The error callback gets 3 only when the remote stops being busy, so the RRs of normal
        // traffic are not reported. Each RNR reports 2.
        if (s->bSocketRemoteBusy) {
            s->bSocketRemoteBusy = 0;
            if (s->pSocketErrCb != nullptr) s->pSocketErrCb(s->pContext, 3);
        }
    } else {
        s->bSocketRemoteBusy = 1;
        if (s->pSocketErrCb != nullptr) s->pSocketErrCb(s->pContext, 2);
    }
    // An RNR acknowledges too, so V(SA) is updated for both types. It has to precede the check
    // below: the new value may be what opens the window for the waiting I PDU, including one
    // queued by the callback above.
    s->socket_VSA = nr;
    if (s->bSocketSendPending && windowOpen(s) && !s->bSocketRemoteBusy && !t->bSendPending)
        performSendInfo(s);
}

// Keeps the caller's buffer and callback until information arrives.
NFCSTATUS waitForData(Socket *s, phNfc_sData_t *buffer,
                      pphFriNfc_LlcpTransportSocketRecvCb_t callback, void *context) {
    // Only the pointer is kept, so the caller's descriptor and memory must stay valid until the
    // callback. Its length is the capacity until then and the received length afterwards. There is
    // room for one waiting receive; another call replaces it.
    s->bSocketRecvPending = 1;
    s->sSocketRecvBuffer = buffer;
    s->pfSocketRecv_Cb = callback;
    s->pRecvContext = context;
    return kLlcpPending;
}

// Makes the table entry free for handleConnect. Apart from the error callback, the callback fields
// stay set, so Abort can still report them after a reset. The caller's working memory is only let
// go, while the service name belongs to the socket and is freed.
void resetSocket(Socket *s) {
    s->eSocket_State = kSocketFree;
    s->eSocket_Type = 0;
    s->pSocketErrCb = nullptr;
    s->pContext = nullptr;
    s->socket_sSap = kNoSap;
    s->socket_dSap = kNoSap;
    s->bSocketRecvPending = s->bSocketSendPending = s->bSocketListenPending = 0;
    s->bSocketConnectPending = s->bSocketAcceptPending = s->bSocketDiscPending = 0;
    s->bSocketDmPending = s->bSocketRRPending = s->bSocketRNRPending = 0;
    s->bSocketLocalBusy = s->bSocketRemoteBusy = 0;
    s->socket_VS = s->socket_VSA = s->socket_VR = s->socket_VRA = 0;
    s->indexRwRead = s->indexRwWrite = 0;
    for (uint32_t &length : s->bufferRwLength) length = 0;
    s->sSocketOption = {0, 0};
    s->localRW = 0;
    s->localMIUX = 0;
    s->remoteMIU = 0;
    s->remoteRW = 0;
    s->sSocketLinearBuffer = {nullptr, 0};
    if (s->sServiceName.buffer != nullptr) phOsalNfc_FreeMemory(s->sServiceName.buffer);
    s->sServiceName = {nullptr, 0};
}

}  // namespace

extern "C" {

NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_SocketGetLocalOptions(
    phFriNfc_LlcpTransport_Socket_t *s, phFriNfc_LlcpTransport_sSocketOptions_t *out) {
    out->miu = s->sSocketOption.miu;
    out->rw = s->sSocketOption.rw;
    return kLlcpOk;
}

// The values come from the remote's CONNECT or CC. After a reset they are 0 until one arrives.
NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_SocketGetRemoteOptions(
    phFriNfc_LlcpTransport_Socket_t *s, phFriNfc_LlcpTransport_sSocketOptions_t *out) {
    out->miu = s->remoteMIU;
    out->rw = s->remoteRW;
    return kLlcpOk;
}

// Splits the caller's working memory into localRW receive slots, one send slot and the linear
// buffer, in that order. With MIU 128, RW 2 and 512 bytes, the slots take 0 to 255, the send slot
// 256 to 383 and the linear buffer the last 128. The memory must hold at least MIU * (RW + 1)
// bytes, since the remainder is computed unsigned.
void llcpCoCarveBuffers(phFriNfc_LlcpTransport_Socket_t *s,
                        const phFriNfc_LlcpTransport_sSocketOptions_t *options,
                        const phNfc_sData_t *working) {
    s->sSocketOption = *options;
    s->localRW = options->rw & 0x0F;
    // The MIU is stored as its excess over 128: 248 gives 120. handleI adds the 128 back for its
    // length check.
    s->localMIUX = static_cast<uint16_t>((options->miu - 128) & 0x7FF);
    const uint32_t miu = options->miu;
    for (uint32_t j = 0; j < s->localRW; j++)
        s->sSocketRwBufferTable[j] = {working->buffer + j * miu, miu};
    const uint32_t windows = miu * s->localRW;
    s->sSocketSendBufferCo = {working->buffer + windows, miu};
    const uint32_t linear = working->length - windows - miu;
    // What remains decides how the socket receives. With a linear buffer, Recv reads a byte stream
    // without frame limits; without one, it returns one frame per call.
    if (linear != 0) {
        s->sSocketLinearBuffer = {working->buffer + windows + miu, linear};
        phFriNfc_Llcp_CyclicFifoInit(&s->sCyclicFifoBuffer, s->sSocketLinearBuffer.buffer, linear);
    } else {
        s->sSocketLinearBuffer = {nullptr, 0};
    }
}

// Sends nothing. The state alone makes the socket visible to handleConnect, and the callback stays
// registered, so it runs for each accepted match.
NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_Listen(
    phFriNfc_LlcpTransport_Socket_t *s, pphFriNfc_LlcpTransportSocketListenCb_t callback,
    void *context) {
    s->pfSocketListen_Cb = callback;
    s->pListenContext = context;
    s->eSocket_State = kListening;
    s->bSocketListenPending = 1;
    return kLlcpOk;
}

NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_Accept(
    phFriNfc_LlcpTransport_Socket_t *s, const phFriNfc_LlcpTransport_sSocketOptions_t *options,
    const phNfc_sData_t *working, pphFriNfc_LlcpTransportSocketErrCb_t errorCb,
    pphFriNfc_LlcpTransportSocketDoneCb_t callback, void *context) {
    llcpCoCarveBuffers(s, options, working);
    for (uint32_t j = 0; j < s->localRW; j++) s->bufferRwLength[j] = 0;
    s->pSocketErrCb = errorCb;
    // One context serves both the error callback and the accept callback.
    s->pContext = context;
    s->pfSocketAccept_Cb = callback;
    s->pAcceptContext = context;
    s->socket_VS = s->socket_VSA = s->socket_VR = s->socket_VRA = 0;
    s->indexRwRead = s->indexRwWrite = 0;
    if (encodeParams(s, nullptr) != kLlcpOk) {
        s->eSocket_State = kSocketFree;
        s->pfSocketAccept_Cb = nullptr;
        s->pSocketErrCb = nullptr;
        return kTransportNoLinkInfo;
    }
    const uint32_t previous = s->eSocket_State;
    // Set before the link is tried, because both HandlePendingOperations and the send completion
    // recognise the CC by this state. The socket becomes connected only when the CC has been sent.
    // If the link refuses it at once, the previous state is restored.
    s->eSocket_State = kAccepting;
    if (s->psTransport->bSendPending) {
        s->bSocketAcceptPending = 1;
        return kLlcpPending;
    }
    const NFCSTATUS result = linkSend(s, kPtypeCc, false, &s->sCoTlvInfo);
    if (result != kLlcpOk && result != kLlcpPending) {
        s->eSocket_State = previous;
        s->pfSocketAccept_Cb = nullptr;
    }
    return result;
}

NFCSTATUS phLibNfc_LlcpTransport_ConnectionOriented_Reject(
    phFriNfc_LlcpTransport_Socket_t *s, pphFriNfc_LlcpTransportSocketDoneCb_t callback,
    void *context) {
    s->pfSocketReject_Cb = callback;
    s->pRejectContext = context;
    s->eSocket_State = kRejecting;
    s->dmReason = 3;
    // The DM goes out as this socket's own PDU, so that its completion closes the socket.
    if (s->psTransport->bSendPending) {
        s->bSocketDmPending = 1;
        return kLlcpPending;
    }
    return sendDmOfSocket(s);
}

NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_Connect(
    phFriNfc_LlcpTransport_Socket_t *s, uint8_t dsap, const phNfc_sData_t *serviceName,
    pphFriNfc_LlcpTransportSocketConnectCb_t callback, void *context) {
    s->pfSocketConnect_Cb = callback;
    s->pConnectContext = context;
    // Without a known remote SAP the CONNECT goes to the discovery SAP, where the service name
    // selects the listener. handleCc later stores the SAP that really answered.
    s->socket_dSap = dsap == kNoSap ? kSapDiscovery : dsap;
    if (encodeParams(s, serviceName) != kLlcpOk) {
        s->pfSocketConnect_Cb = nullptr;
        return kTransportNoLinkInfo;
    }
    // handleCc and handleDm look for this state, and HandlePendingOperations sends a delayed
    // CONNECT only while it holds.
    s->eSocket_State = kConnecting;
    if (s->psTransport->bSendPending) {
        s->bSocketConnectPending = 1;
        return kLlcpPending;
    }
    const NFCSTATUS result = linkSend(s, kPtypeConnect, false, &s->sCoTlvInfo);
    if (result != kLlcpOk && result != kLlcpPending) s->pfSocketConnect_Cb = nullptr;
    return result;
}

// Sending the DISC does not finish this. The callback runs when handleDm receives a DM with reason
// 0, and until then the socket stays in kDisconnecting.
NFCSTATUS phLibNfc_LlcpTransport_ConnectionOriented_Disconnect(
    phFriNfc_LlcpTransport_Socket_t *s, pphFriNfc_LlcpTransportSocketDoneCb_t callback,
    void *context) {
    s->pfSocketDisconnect_Cb = callback;
    s->pDisconnectContext = context;
    s->eSocket_State = kDisconnecting;
    // The state has already changed, so a receive started from one of these callbacks cannot wait
    // on the closing connection.
    cancelTransfers(s);
    if (s->psTransport->bSendPending) {
        s->bSocketDiscPending = 1;
        return kLlcpPending;
    }
    const NFCSTATUS result = sendDisc(s);
    if (result != kLlcpOk && result != kLlcpPending) s->pfSocketDisconnect_Cb = nullptr;
    return result;
}

// Second half of Close for a connected socket, run once the remote has confirmed the DISC. With
// any other status, such as kLlcpAborted from Abort itself, it does nothing, which keeps Abort
// from being entered again through it.
void phFriNfc_LlcpTransport_ConnectionOriented_DisconnectClose_CB(void *context, NFCSTATUS status) {
    auto *s = static_cast<Socket *>(context);
    if (status == kLlcpOk) {
        phFriNfc_LlcpTransport_ConnectionOriented_Abort(s);
        resetSocket(s);
    }
}

// Reports kLlcpAborted to the waiting send, receive, accept, connect and disconnect, in that
// order. Listen, receive-from and reject callbacks are dropped without a call. The socket state is
// not touched; the callers reset it.
NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_Abort(phFriNfc_LlcpTransport_Socket_t *s) {
    struct Pending {
        pphFriNfc_LlcpTransportSocketDoneCb_t cb;
        void *context;
    };
    // Everything is copied before the fields are cleared and the first callback runs, so a
    // callback may use the socket again without its new registration being lost or aborted.
    const Pending done[] = {{s->pfSocketSend_Cb, s->pSendContext},
                            {s->pfSocketRecv_Cb, s->pRecvContext},
                            {s->pfSocketAccept_Cb, s->pAcceptContext},
                            {s->pfSocketDisconnect_Cb, s->pDisconnectContext}};
    const pphFriNfc_LlcpTransportSocketConnectCb_t connect = s->pfSocketConnect_Cb;
    void *connectContext = s->pConnectContext;
    s->pfSocketSend_Cb = nullptr;
    s->pfSocketRecv_Cb = nullptr;
    s->pfSocketAccept_Cb = nullptr;
    s->pfSocketDisconnect_Cb = nullptr;
    s->pfSocketConnect_Cb = nullptr;
    s->pfSocketListen_Cb = nullptr;
    s->pfSocketRecvFrom_Cb = nullptr;
    s->pfSocketReject_Cb = nullptr;
    s->sSocketRecvBuffer = nullptr;
    for (int k = 0; k < 2; k++)
        if (done[k].cb != nullptr) done[k].cb(done[k].context, kLlcpAborted);
    if (done[2].cb != nullptr) done[2].cb(done[2].context, kLlcpAborted);
    if (connect != nullptr) connect(connectContext, 0, kLlcpAborted);
    if (done[3].cb != nullptr) done[3].cb(done[3].context, kLlcpAborted);
    return kLlcpOk;
}

NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_Close(phFriNfc_LlcpTransport_Socket_t *s) {
    // A connected socket must first exchange DISC and DM, so it is still in use when this returns.
    // In any other state it is freed at once, and the aborted callbacks find it already free.
    if (s->eSocket_State == kConnected) {
        return phLibNfc_LlcpTransport_ConnectionOriented_Disconnect(
            s, phFriNfc_LlcpTransport_ConnectionOriented_DisconnectClose_CB, s);
    }
    resetSocket(s);
    phFriNfc_LlcpTransport_ConnectionOriented_Abort(s);
    return kLlcpOk;
}

NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_Send(
    phFriNfc_LlcpTransport_Socket_t *s, phNfc_sData_t *buffer,
    pphFriNfc_LlcpTransportSocketSendCb_t callback, void *context) {
    // The descriptor is copied but not the bytes, so the caller's data must stay unchanged until
    // the callback. There is room for one send at a time: a second one would replace buffer and
    // callback.
    s->sSocketSendBuffer = *buffer;
    s->pfSocketSend_Cb = callback;
    s->pSendContext = context;
    if (!windowOpen(s) || s->bSocketRemoteBusy || s->psTransport->bSendPending) {
        s->bSocketSendPending = 1;
        return kLlcpPending;
    }
    const NFCSTATUS result = performSendInfo(s);
    if (result != kLlcpOk && result != kLlcpPending) {
        s->pfSocketSend_Cb = nullptr;
        return result;
    }
    // An immediate success of the link is also returned as pending, since the result reaches the
    // caller through the callback.
    return kLlcpPending;
}

NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_Recv(
    phFriNfc_LlcpTransport_Socket_t *s, phNfc_sData_t *buffer,
    pphFriNfc_LlcpTransportSocketRecvCb_t callback, void *context) {
    if (s->sSocketLinearBuffer.buffer != nullptr) {
        const uint32_t usage = phFriNfc_Llcp_CyclicFifoUsage(&s->sCyclicFifoBuffer);
        if (usage != 0) {
            // Reads what is there, up to the buffer's size: 200 bytes held and a buffer of 128
            // give 128, and 72 remain for the next call. This happens before the state is checked,
            // so bytes already in the FIFO can be read after the connection ended.
            const uint32_t want = usage < buffer->length ? usage : buffer->length;
            const uint32_t got =
                phFriNfc_Llcp_CyclicFifoFifoRead(&s->sCyclicFifoBuffer, buffer->buffer, want);
            if (got == 0 && want != 0) return kLlcpFailed;
            buffer->length = got;
            // The read made room, so held frames move up now. This must precede the busy check,
            // because they use that room and advance the V(R) that the RR reports.
            drainRingIntoFifo(s);
            // RR waits until a full MIU fits. Sent earlier, it could invite a frame that would
            // have to be held again, followed by another RNR.
            if (s->bSocketLocalBusy &&
                phFriNfc_Llcp_CyclicFifoAvailable(&s->sCyclicFifoBuffer) >= s->sSocketOption.miu) {
                s->bSocketLocalBusy = 0;
                sendReady(s, kPtypeRr);
            }
            if (callback != nullptr) callback(context, kLlcpOk);
            return kLlcpOk;
        }
        if (s->eSocket_State != kConnected) return kLlcpFailed;
        return waitForData(s, buffer, callback, context);
    }
    if (s->eSocket_State != kConnected) return kLlcpFailed;
    // The test for 0 avoids a modulo by zero; a socket without slots then waits like one with an
    // empty ring.
    const uint32_t at = s->localRW != 0 ? s->indexRwRead % s->localRW : 0;
    if (ringEmpty(s) || s->localRW == 0) {
        return waitForData(s, buffer, callback, context);
    }
    const uint32_t length = s->bufferRwLength[at];
    // The frame stays in its slot and V(R) is unchanged, so the caller can repeat the call with a
    // larger buffer.
    if (length > buffer->length) return kTransportBufferTooSmall;
    if (length != 0) std::memcpy(buffer->buffer, s->sSocketRwBufferTable[at].buffer, length);
    buffer->length = length;
    s->socket_VR = mod16(s->socket_VR + 1);
    s->bufferRwLength[at] = 0;
    s->indexRwRead++;
    if (callback != nullptr) callback(context, kLlcpOk);
    // Reading one frame freed a slot, so the remote may send again. V(R) was advanced above, and
    // the RR therefore acknowledges the frame just read.
    if (s->bSocketLocalBusy) {
        s->bSocketLocalBusy = 0;
        sendReady(s, kPtypeRr);
    }
    return kLlcpOk;
}

// Sends at most one PDU, since the link takes one at a time; other flags wait for the next turn.
// The I PDU comes first. kLlcpFailed is also the answer when there was nothing to send.
NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_HandlePendingOperations(
    phFriNfc_LlcpTransport_Socket_t *s) {
    if (s->psTransport->bSendPending) return kLlcpFailed;
    if (s->bSocketSendPending && windowOpen(s) && !s->bSocketRemoteBusy) return performSendInfo(s);
    if (s->bSocketRRPending) return sendReady(s, kPtypeRr);
    if (s->bSocketRNRPending) return sendReady(s, kPtypeRnr);
    // The state is checked along with the flag, here and for CONNECT, DM and DISC, so a flag left
    // over from an operation that has since been given up sends nothing.
    if (s->bSocketAcceptPending && s->eSocket_State == kAccepting) {
        s->bSocketAcceptPending = 0;
        return linkSend(s, kPtypeCc, false, &s->sCoTlvInfo);
    }
    if (s->bSocketConnectPending && s->eSocket_State == kConnecting) {
        s->bSocketConnectPending = 0;
        return linkSend(s, kPtypeConnect, false, &s->sCoTlvInfo);
    }
    if (s->bSocketDmPending && s->eSocket_State == kRejecting) return sendDmOfSocket(s);
    if (s->bSocketDiscPending && s->eSocket_State == kDisconnecting) {
        const NFCSTATUS result = sendDisc(s);
        if (s->pSocketErrCb != nullptr) s->pSocketErrCb(s->pContext, 0);
        return result;
    }
    return kLlcpFailed;
}

// Runs when a PDU sent through linkSend has left. Which kind it was is not recorded: the state of
// the socket in flight tells what was completed.
void phFriNfc_LlcpTransport_ConnectionOriented_SendLlcp_CB(void *context, NFCSTATUS status) {
    auto *t = static_cast<phFriNfc_LlcpTransport_t *>(context);
    if (t == nullptr || t->socketInFlight >= kLlcpSockets) return;
    Socket *s = &t->pSocketTable[t->socketInFlight];
    if (status != kLlcpOk) {
        // A send that is still pending was not the PDU in flight, so its callback must wait. This
        // is how the completion of an RR or RNR is kept from reporting a queued I PDU as done.
        if (!s->bSocketSendPending && s->pfSocketSend_Cb != nullptr) {
            const pphFriNfc_LlcpTransportSocketSendCb_t cb = s->pfSocketSend_Cb;
            s->pfSocketSend_Cb = nullptr;
            cb(s->pSendContext, status);
        }
        return;
    }
    if (s->eSocket_State == kAccepting) {
        s->eSocket_State = kConnected;
        const pphFriNfc_LlcpTransportSocketDoneCb_t cb = s->pfSocketAccept_Cb;
        s->pfSocketAccept_Cb = nullptr;
        if (cb != nullptr) cb(s->pAcceptContext, kLlcpOk);
    } else if (s->eSocket_State == kRejecting) {
        const pphFriNfc_LlcpTransportSocketDoneCb_t cb = s->pfSocketReject_Cb;
        // The context is saved before Close, which may reset the socket, and the callback runs
        // last, when the socket has been closed.
        void *cbContext = s->pRejectContext;
        s->pfSocketReject_Cb = nullptr;
        phFriNfc_LlcpTransport_Close(s);
        if (cb != nullptr) cb(cbContext, kLlcpOk);
    } else if (s->eSocket_State == kConnected) {
        if (!s->bSocketSendPending && s->pfSocketSend_Cb != nullptr) {
            const pphFriNfc_LlcpTransportSocketSendCb_t cb = s->pfSocketSend_Cb;
            s->pfSocketSend_Cb = nullptr;
            cb(s->pSendContext, kLlcpOk);
        }
    }
}

void Handle_ConnectionOriented_IncommingFrame(phFriNfc_LlcpTransport_t *t, phNfc_sData_t *info,
                                              uint8_t dsap, uint8_t ptype, uint8_t ssap) {
    if (t == nullptr || info == nullptr) return;
    switch (ptype) {
        case kPtypeConnect:
            handleConnect(t, info, dsap, ssap);
            break;
        case kPtypeDisc:
            handleDisc(t, dsap, ssap);
            break;
        case kPtypeCc:
            handleCc(t, info, dsap, ssap);
            break;
        case kPtypeDm:
            handleDm(t, info, dsap, ssap);
            break;
        case kPtypeFrmr:
            handleFrmr(t, dsap, ssap);
            break;
        case kPtypeI:
            handleI(t, info, dsap, ssap);
            break;
        case kPtypeRr:
        case kPtypeRnr:
            handleReady(t, info, dsap, ptype, ssap);
            break;
        default:  // reserved types
            // The connected socket, if there is one, only supplies its sequence variables for the
            // FRMR. Its state does not change.
            frameReject(t, dsap, ptype, ssap, nullptr, 1, 0, 0, 0,
                        findSocket(t, dsap, ssap, {kConnected}, true));
            break;
    }
}

NFCSTATUS phFriNfc_LlcpConnTransport_Send(phFriNfc_Llcp_t *llcp,
                                          phFriNfc_Llcp_sPacketHeader_t *header,
                                          phFriNfc_Llcp_sPacketSequence_t *sequence,
                                          phNfc_sData_t *info, pphFriNfc_Cr_t completion,
                                          phFriNfc_LlcpTransport_t *transport) {
    const NFCSTATUS result =
        phFriNfc_Llcp_Send(llcp, header, sequence, info, completion, transport);
    // This sets the flag that the functions above test before sending. A send that finished or
    // failed at once does not occupy the link, so it leaves the flag alone.
    if (result == kLlcpPending && transport != nullptr) transport->bSendPending = 1;
    return result;
}

}  // extern "C"
