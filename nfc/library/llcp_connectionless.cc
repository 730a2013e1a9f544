/*
 * The connectionless half of the LLCP transport: UI PDUs (PTYPE 3) out through the transport's
 * link send, one at a time per socket, and in to a waiting receive or into the socket's receive
 * ring. A ring slot holds the source SAP and then the information; a PDU longer than a slot, or
 * than the caller's buffer, is dropped with a log, never cut or copied past the end.
 */
#include <cstring>

#include "nfc/controller/nfc_log.h"
#include "nfc/library/llcp.h"

namespace {

constexpr char kTag[] = "LLCP";

// Callback and context are copied to locals and the socket's send fields cleared before the
// callback runs. The callback may therefore call SendTo again on the same socket; clearing
// afterwards would wipe the callback and buffer of that new send.
void sendDone(void *context, NFCSTATUS status) {
    auto *socket = static_cast<phFriNfc_LlcpTransport_Socket_t *>(context);
    const pphFriNfc_LlcpTransportSocketSendCb_t callback = socket->pfSocketSend_Cb;
    void *callbackContext = socket->pSendContext;
    socket->pfSocketSend_Cb = nullptr;
    socket->pSendContext = nullptr;
    socket->sSocketSendBuffer = {nullptr, 0};
    socket->bSocketSendPending = 0;
    if (callback != nullptr) callback(callbackContext, status);
}

// Both callers have already checked that psTransport is set and that the link has no send in
// progress. The pending mark goes first, because the PDU no longer waits once it is handed over.
NFCSTATUS sendUi(phFriNfc_LlcpTransport_Socket_t *socket) {
    socket->bSocketSendPending = 0;
    // The header lives in the socket: the link may keep it until the phone's turn.
    socket->sUiHeader = llcpHeader(socket->socket_dSap, kPtypeUi, socket->socket_sSap);
    // The link gets the addresses of fields inside the socket, not copies, so the header and the
    // buffer descriptor have to stay unchanged until sendDone clears them.
    return phFriNfc_LlcpTransport_LinkSend(socket->psTransport, &socket->sUiHeader, nullptr,
                                           &socket->sSocketSendBuffer, sendDone, socket);
}

// The slot of ring counter `counter`: the ring has localRW slots (0: none).
uint32_t slotOf(const phFriNfc_LlcpTransport_Socket_t *socket, uint32_t counter) {
    // With localRW 4, counter 5 maps to slot 1. Callers test localRW for zero first, since a zero
    // here would divide by zero.
    return counter % socket->localRW;
}

}  // namespace

// Only the descriptor in buffer is copied. The bytes it points to must stay valid until the
// callback, and the next send belongs after that callback because the socket has room for one.
extern "C" NFCSTATUS phFriNfc_LlcpTransport_Connectionless_SendTo(
    phFriNfc_LlcpTransport_Socket_t *socket, uint8_t dsap, phNfc_sData_t *buffer,
    pphFriNfc_LlcpTransportSocketSendCb_t callback, void *context) {
    if (socket == nullptr || buffer == nullptr || socket->psTransport == nullptr)
        return kLlcpInvalid;
    socket->pfSocketSend_Cb = callback;
    socket->pSendContext = context;
    socket->socket_dSap = dsap;
    socket->sSocketSendBuffer = *buffer;
    // While the link is busy the PDU stays parked in the socket; HandlePendingOperations sends it
    // once bSendPending is clear.
    if (socket->psTransport->bSendPending) {
        socket->bSocketSendPending = 1;
        return kLlcpPending;
    }
    return sendUi(socket);
}

// kLlcpFailed also covers the ordinary cases of nothing parked or a link that is still busy. A
// parked PDU is left in place then, so the call can be repeated.
extern "C" NFCSTATUS phFriNfc_LlcpTransport_Connectionless_HandlePendingOperations(
    phFriNfc_LlcpTransport_Socket_t *socket) {
    if (socket == nullptr || socket->psTransport == nullptr) return kLlcpFailed;
    if (socket->pfSocketSend_Cb == nullptr || !socket->bSocketSendPending ||
        socket->psTransport->bSendPending)
        return kLlcpFailed;
    return sendUi(socket);
}

// A waiting receive takes the PDU directly, otherwise the ring holds it. This keeps arrival order,
// because RecvFrom empties the ring before it marks itself as waiting.
extern "C" void Handle_Connectionless_IncommingFrame(phFriNfc_LlcpTransport_t *transport,
                                                     phNfc_sData_t *info, uint8_t dsap,
                                                     uint8_t ssap) {
    if (transport == nullptr || info == nullptr) return;
    phFriNfc_LlcpTransport_Socket_t *socket = nullptr;
    // The first match wins. Close sets the local SAP to 0xFF, beyond LLCP's six-bit addresses, so
    // a closed socket is not found.
    for (phFriNfc_LlcpTransport_Socket_t &s : transport->pSocketTable) {
        if (s.eSocket_Type == kSocketConnectionless && s.socket_sSap == dsap) {
            socket = &s;
            break;
        }
    }
    if (socket == nullptr) return;
    if (socket->bSocketRecvPending) {
        phNfc_sData_t *out = socket->sSocketRecvBuffer;
        // On entry out->length is the capacity. These tests come before the pending flag is
        // cleared, so a 200-byte PDU for a 128-byte buffer is dropped and the receive goes on
        // waiting for the next one.
        if (out == nullptr || info->length > out->length ||
            (info->length != 0 && out->buffer == nullptr)) {
            NFC_LOGE(kTag, "UI PDU of %u bytes longer than the receive buffer: dropped",
                     static_cast<unsigned>(info->length));
            return;
        }
        socket->bSocketRecvPending = 0;
        if (info->length != 0) std::memcpy(out->buffer, info->buffer, info->length);
        out->length = info->length;
        // RecvFrom in this transport sets this pointer to null and reports the length through
        // out->length alone.
        if (socket->receivedLength != nullptr) *socket->receivedLength = info->length;
        // The receive fields are emptied before the call so that the callback can start the next
        // RecvFrom at once.
        const pphFriNfc_LlcpTransportSocketRecvFromCb_t callback = socket->pfSocketRecvFrom_Cb;
        void *context = socket->pRecvContext;
        socket->pfSocketRecvFrom_Cb = nullptr;
        socket->pRecvContext = nullptr;
        socket->sSocketRecvBuffer = nullptr;
        if (callback != nullptr) callback(context, ssap, kLlcpOk);
        return;
    }
    // The counters run freely and their difference is the number of PDUs held: write 6 and read 2
    // with localRW 4 means a full ring. Testing localRW first also keeps zero away from slotOf.
    if (socket->localRW == 0 || socket->indexRwWrite - socket->indexRwRead >= socket->localRW) {
        NFC_LOGD(kTag, "UI PDU for SAP %u: no free receive buffer, dropped", dsap);
        return;
    }
    phNfc_sData_t &slot = socket->sSocketRwBufferTable[slotOf(socket, socket->indexRwWrite)];
    // One byte of the slot is taken by the source SAP, so a 129-byte slot holds at most 128 bytes
    // of information. Testing for an empty slot first keeps the subtraction from wrapping.
    if (slot.buffer == nullptr || slot.length < 1 || info->length > slot.length - 1) {
        NFC_LOGE(kTag, "UI PDU of %u bytes longer than a receive buffer: dropped",
                 static_cast<unsigned>(info->length));
        return;
    }
    slot.buffer[0] = ssap;
    if (info->length != 0) std::memcpy(slot.buffer + 1, info->buffer, info->length);
    // The information length is kept apart because slot.length must remain the slot's capacity.
    socket->bufferRwLength[slotOf(socket, socket->indexRwWrite)] = info->length;
    socket->indexRwWrite++;
}

// A held PDU is delivered within this call, the callback running before kLlcpOk is returned.
// Otherwise the buffer pointer is kept, so the descriptor and its bytes must live until the
// callback.
extern "C" NFCSTATUS phLibNfc_LlcpTransport_Connectionless_RecvFrom(
    phFriNfc_LlcpTransport_Socket_t *socket, phNfc_sData_t *buffer,
    pphFriNfc_LlcpTransportSocketRecvFromCb_t callback, void *context) {
    if (socket == nullptr || buffer == nullptr) return kLlcpInvalid;
    if (socket->bSocketRecvPending) return kTransportRejected;
    // Oldest first. With PDUs of 200 and 50 bytes held and a 128-byte buffer, the first is dropped
    // and the second delivered.
    while (socket->localRW != 0 && socket->indexRwRead != socket->indexRwWrite) {
        const uint32_t at = slotOf(socket, socket->indexRwRead);
        const phNfc_sData_t &slot = socket->sSocketRwBufferTable[at];
        const uint32_t length = socket->bufferRwLength[at];
        // The slot is given back before the callback, so a nested RecvFrom starts at the next PDU.
        socket->indexRwRead++;
        socket->bufferRwLength[at] = 0;
        if (length > buffer->length || (length != 0 && buffer->buffer == nullptr)) {
            NFC_LOGE(kTag, "held UI PDU of %u bytes longer than the receive buffer: dropped",
                     static_cast<unsigned>(length));
            continue;
        }
        const uint8_t ssap = slot.buffer[0];
        if (length != 0) std::memcpy(buffer->buffer, slot.buffer + 1, length);
        // The capacity is overwritten with the received length; a caller reusing the descriptor
        // has to set it again.
        buffer->length = length;
        if (callback != nullptr) callback(context, ssap, kLlcpOk);
        return kLlcpOk;
    }
    socket->bSocketRecvPending = 1;
    socket->sSocketRecvBuffer = buffer;
    socket->receivedLength = nullptr;
    socket->pfSocketRecvFrom_Cb = callback;
    socket->pRecvContext = context;
    return kLlcpPending;
}

// Callbacks of an unfinished send and receive are saved, the socket is reset, and each is then
// told kLlcpAborted.
extern "C" NFCSTATUS phFriNfc_LlcpTransport_Connectionless_Close(
    phFriNfc_LlcpTransport_Socket_t *socket) {
    if (socket == nullptr) return kLlcpInvalid;
    const pphFriNfc_LlcpTransportSocketSendCb_t send = socket->pfSocketSend_Cb;
    void *sendContext = socket->pSendContext;
    const pphFriNfc_LlcpTransportSocketRecvFromCb_t recv = socket->pfSocketRecvFrom_Cb;
    void *recvContext = socket->pRecvContext;
    socket->eSocket_State = kSocketFree;
    socket->eSocket_Type = 0;
    socket->socket_sSap = 0xFF;
    socket->socket_dSap = 0xFF;
    socket->bSocketRecvPending = 0;
    socket->bSocketSendPending = 0;
    socket->socket_VS = socket->socket_VR = socket->socket_VSA = socket->socket_VRA = 0;
    socket->sSocketOption = {0, 0};
    socket->localRW = 0;
    socket->localMIUX = 0;
    socket->indexRwRead = socket->indexRwWrite = 0;
    // The socket owns the service name, which must come from the allocator that matches this free.
    if (socket->sServiceName.buffer != nullptr) phOsalNfc_FreeMemory(socket->sServiceName.buffer);
    socket->sServiceName = {nullptr, 0};
    socket->pfSocketSend_Cb = nullptr;
    socket->pSendContext = nullptr;
    socket->pfSocketRecvFrom_Cb = nullptr;
    socket->pfSocketRecv_Cb = nullptr;
    socket->pRecvContext = nullptr;
    socket->sSocketRecvBuffer = nullptr;
    socket->sSocketSendBuffer = {nullptr, 0};
    // These run last, when the socket is already free, and use only the saved locals, so a
    // callback may take the socket into use again.
    if (send != nullptr) send(sendContext, kLlcpAborted);
    if (recv != nullptr) recv(recvContext, 0, kLlcpAborted);
    return kLlcpOk;
}
