/*
 * The LLCP MAC over NFCIP-1: the link layer's sends and receives mapped onto the lower layer.
 * With the remote as NFCIP-1 target (the phone initiates) a send and a receive pair up into one
 * transceive, whichever comes second starting it; with the remote as initiator they are separate,
 * and a send waits until a receive is posted.
 */
#include <cstring>

#include "nfc/controller/nfc_log.h"
#include "nfc/library/llcp_link.h"

// What the MAC asks of the library context. Weak, so that the LLCP stack also runs without it
// (its own tests): absent, the library is never shutting down.
extern "C" int phLibNfc_isShuttingDown(void) __attribute__((weak));
extern "C" void phLibNfc_Pending_Shutdown(void) __attribute__((weak));

namespace {

constexpr char kTag[] = "LLCP";
// The first three general bytes a remote must present to pass nfcipChk. The link parameters are
// read from the byte right after them, so the length of this array also fixes where those begin.
constexpr uint8_t kMagic[3] = {0x46, 0x66, 0x6D};

bool shuttingDown() { return phLibNfc_isShuttingDown != nullptr && phLibNfc_isShuttingDown() != 0; }

// Runs the callback of the posted send at most once. The pair is copied out and cleared first, so
// the callback may post its next send at once: nfcipSend refuses one towards a target while
// MacSend_Cb is set, and clearing afterwards would wipe out the new registration.
void triggerSend(phFriNfc_LlcpMac_t *mac, NFCSTATUS status) {
    const pphFriNfc_LlcpMac_Send_CB_t cb = mac->MacSend_Cb;
    void *context = mac->MacSend_Context;
    mac->MacSend_Cb = nullptr;
    mac->MacSend_Context = nullptr;
    if (cb != nullptr) cb(context, status);
}

// Clears before calling, as triggerSend does, so that the callback can get the next receive past
// the check in nfcipReceive. The receive and transceive completions set the buffer's length before
// they come here.
void triggerRecv(phFriNfc_LlcpMac_t *mac, NFCSTATUS status) {
    const pphFriNfc_LlcpMac_Reveive_CB_t cb = mac->MacReceive_Cb;
    void *context = mac->MacReceive_Context;
    mac->MacReceive_Cb = nullptr;
    mac->MacReceive_Context = nullptr;
    if (cb != nullptr) cb(context, status, mac->psReceiveBuffer);
}

// Needs both halves posted, as it reads psSendBuffer and psReceiveBuffer without a test; nfcipSend
// and nfcipReceive call it only when the other half's pending flag is up. One completion,
// phFriNfc_LlcpMac_Nfcip_Transceive_Cb, then ends both.
NFCSTATUS transceive(phFriNfc_LlcpMac_t *mac) {
    mac->transceiveWord = 0;
    mac->command = static_cast<uint8_t>(mac->command & ~3u);
    mac->MacCompletionInfo = {phFriNfc_LlcpMac_Nfcip_Transceive_Cb, mac};
    phNfc_sData_t *rx = mac->psReceiveBuffer;
    // receiveLength goes down as the room in the buffer and is read by the completion as the
    // number of bytes received. It is clamped before the cast: a buffer of 70000 bytes offers
    // 65535, where the bare cast would offer 4464.
    mac->receiveLength = static_cast<uint16_t>(rx->length > 0xFFFF ? 0xFFFF : rx->length);
    return phFriNfc_OvrHal_Transceive(
        mac->LowerDevice, &mac->MacCompletionInfo, mac->psRemoteDevInfo, mac->command, nullptr,
        mac->psSendBuffer->buffer, static_cast<uint16_t>(mac->psSendBuffer->length), rx->buffer,
        &mac->receiveLength);
}

NFCSTATUS lowerSend(phFriNfc_LlcpMac_t *mac) {
    mac->MacCompletionInfo = {phFriNfc_LlcpMac_Nfcip_Send_Cb, mac};
    return phFriNfc_OvrHal_Send(mac->LowerDevice, &mac->MacCompletionInfo, mac->psRemoteDevInfo,
                                mac->psSendBuffer->buffer,
                                static_cast<uint16_t>(mac->psSendBuffer->length));
}

// A lower-layer start that failed has no completion: the send is no longer outstanding.
NFCSTATUS sendStarted(phFriNfc_LlcpMac_t *mac, NFCSTATUS rc) {
    // The callback is dropped without being run, so the caller learns of the failed start from the
    // return code alone.
    if (rc != kLlcpPending && rc != kLlcpOk) {
        mac->SendPending = 0;
        mac->MacSend_Cb = nullptr;
        mac->MacSend_Context = nullptr;
    }
    return rc;
}

// The result goes out twice, through the callback when there is one and as the return value, so
// the check is over by the time the call returns.
NFCSTATUS nfcipChk(phFriNfc_LlcpMac_t *mac, pphFriNfc_LlcpMac_Chk_CB_t callback, void *context) {
    const LlcpParamRecord *r = mac->psRemoteDevInfo;
    NFCSTATUS result = kMacFailed;
    // A handle with fewer general bytes than the magic fails the check.
    if (r->generalBytesLength >= sizeof kMagic && r->generalBytesLength <= sizeof r->generalBytes &&
        std::memcmp(r->generalBytes, kMagic, sizeof kMagic) == 0) {
        // Points into the remote's own record, not at a copy, so that record must outlive the use
        // of sConfigParam, which nfcipActivate hands to the link callback. With 11 general bytes,
        // 3 are magic and 8 are left as parameters.
        mac->sConfigParam.buffer = mac->psRemoteDevInfo->generalBytes + sizeof kMagic;
        mac->sConfigParam.length = r->generalBytesLength - sizeof kMagic;
        result = kLlcpOk;
    }
    if (callback != nullptr) callback(context, result);
    return result;
}

NFCSTATUS nfcipActivate(phFriNfc_LlcpMac_t *mac) {
    mac->LinkState = kMacLinkActivated;
    if (mac->LinkStatus_Cb != nullptr)
        mac->LinkStatus_Cb(mac->LinkStatus_Context, kMacLinkActivated, &mac->sConfigParam,
                           mac->PeerRemoteDevType);
    return kLlcpOk;
}

// Fails whatever is still outstanding, the send first, and reports the link down last, so the
// link's owner hears of it after both requests have ended.
NFCSTATUS nfcipDeactivate(phFriNfc_LlcpMac_t *mac) {
    mac->LinkState = kMacLinkDeactivated;
    if (mac->SendPending) {
        mac->SendPending = 0;
        triggerSend(mac, kLlcpFailed);
    }
    if (mac->RecvPending) {
        mac->RecvPending = 0;
        triggerRecv(mac, kLlcpFailed);
    }
    if (mac->LinkStatus_Cb != nullptr)
        mac->LinkStatus_Cb(mac->LinkStatus_Context, kMacLinkDeactivated, nullptr,
                           mac->PeerRemoteDevType);
    return kLlcpOk;
}

NFCSTATUS nfcipSend(phFriNfc_LlcpMac_t *mac, phNfc_sData_t *data,
                    pphFriNfc_LlcpMac_Send_CB_t callback, void *context) {
    // The lower layer takes a 16-bit length, so a longer buffer is refused here rather than cut
    // short by the casts in transceive and lowerSend.
    if (data->length > 0xFFFF) return kMacInvalid;
    if (mac->PeerRemoteDevType == kMacPeerTarget && mac->MacSend_Cb != nullptr) return kMacRejected;
    mac->MacSend_Cb = callback;
    mac->MacSend_Context = context;
    mac->psSendBuffer = data;
    mac->SendPending = 1;
    // No receive is posted yet, so the send is only recorded. Towards a target nfcipReceive starts
    // it as part of a transceive; towards an initiator phFriNfc_LlcpMac_Nfcip_Receive_Cb sends it.
    if (!mac->RecvPending) return kLlcpPending;
    if (mac->PeerRemoteDevType == kMacPeerTarget) return sendStarted(mac, transceive(mac));
    return sendStarted(mac, lowerSend(mac));
}

// Allows one receive at a time. Towards an initiator the lower receive starts at once; towards a
// target the buffer is only recorded until a send makes up the pair.
NFCSTATUS nfcipReceive(phFriNfc_LlcpMac_t *mac, phNfc_sData_t *buffer,
                       pphFriNfc_LlcpMac_Reveive_CB_t callback, void *context) {
    if (mac->MacReceive_Cb != nullptr) return kMacRejected;
    mac->MacReceive_Cb = callback;
    mac->MacReceive_Context = context;
    mac->psReceiveBuffer = buffer;
    mac->RecvPending = 1;
    if (mac->PeerRemoteDevType == kMacPeerInitiator) {
        mac->MacCompletionInfo = {phFriNfc_LlcpMac_Nfcip_Receive_Cb, mac};
        mac->receiveLength =
            static_cast<uint16_t>(buffer->length > 0xFFFF ? 0xFFFF : buffer->length);
        const NFCSTATUS rc =
            phFriNfc_OvrHal_Receive(mac->LowerDevice, &mac->MacCompletionInfo, mac->psRemoteDevInfo,
                                    buffer->buffer, &mac->receiveLength);
        if (rc != kLlcpPending) {
            mac->RecvPending = 0;
            mac->MacReceive_Cb = nullptr;
            mac->MacReceive_Context = nullptr;
        }
        return rc;
    }
    if (!mac->SendPending) return kLlcpPending;
    const NFCSTATUS rc = transceive(mac);
    // The transceive stood for both halves, so a failed start withdraws the send posted earlier as
    // well as this receive; neither callback is run.
    if (rc != kLlcpPending) {
        mac->RecvPending = 0;
        mac->MacReceive_Cb = nullptr;
        mac->MacReceive_Context = nullptr;
        sendStarted(mac, rc);
    }
    return rc;
}

}  // namespace

extern "C" NFCSTATUS phFriNfc_LlcpMac_Reset(phFriNfc_LlcpMac_t *mac, phFriNfc_OvrHal_t *lowerDevice,
                                            pphFriNfc_LlcpMac_LinkStatus_CB_t callback,
                                            void *context) {
    NFC_LOGD(kTag, "%s:start", __func__);
    if (mac == nullptr) return kMacInvalid;
    // Wipes LlcpMacInterface too, so Activate, Deactivate, Send and Receive answer kMacInvalid
    // until phFriNfc_LlcpMac_Nfcip_Register, which the LLCP check calls, has filled it again.
    std::memset(mac, 0, sizeof *mac);
    mac->LowerDevice = lowerDevice;
    mac->LinkStatus_Cb = callback;
    mac->LinkStatus_Context = context;
    NFC_LOGD(kTag, "%s:end", __func__);
    return kLlcpOk;
}

extern "C" NFCSTATUS phFriNfc_LlcpMac_Nfcip_Register(phFriNfc_LlcpMac_t *mac) {
    if (mac == nullptr) return kMacFailed;
    mac->LlcpMacInterface = {nfcipChk, nfcipActivate, nfcipDeactivate, nfcipSend, nfcipReceive};
    return kLlcpOk;
}

// Has to come before activation and any transfer: it records the remote, takes the peer's role
// from the device type and installs the function table, which stays installed even when the magic
// check then fails.
extern "C" NFCSTATUS phFriNfc_LlcpMac_ChkLlcp(phFriNfc_LlcpMac_t *mac, void *remoteHandle,
                                              pphFriNfc_LlcpMac_Chk_CB_t callback, void *context) {
    NFC_LOGD(kTag, "%s:start", __func__);
    if (mac == nullptr || remoteHandle == nullptr) return kMacInvalid;
    auto *handle = static_cast<LlcpParamRecord *>(remoteHandle);
    mac->psRemoteDevInfo = handle;
    mac->checkWord = 0;
    if (handle->remoteDevType == kRemoteDevNfcipInitiator) {
        mac->PeerRemoteDevType = kMacPeerInitiator;
    } else if (handle->remoteDevType == kRemoteDevNfcipTarget) {
        mac->PeerRemoteDevType = kMacPeerTarget;
    } else {
        return kMacBadDevice;
    }
    phFriNfc_LlcpMac_Nfcip_Register(mac);
    const NFCSTATUS rc = mac->LlcpMacInterface.chk(mac, callback, context);
    NFC_LOGD(kTag, "%s:end", __func__);
    return rc;
}

extern "C" NFCSTATUS phFriNfc_LlcpMac_Activate(phFriNfc_LlcpMac_t *mac) {
    if (mac == nullptr || mac->LlcpMacInterface.activate == nullptr) return kMacInvalid;
    return mac->LlcpMacInterface.activate(mac);
}

extern "C" NFCSTATUS phFriNfc_LlcpMac_Deactivate(phFriNfc_LlcpMac_t *mac) {
    if (mac == nullptr || mac->LlcpMacInterface.deactivate == nullptr) return kMacInvalid;
    return mac->LlcpMacInterface.deactivate(mac);
}

extern "C" NFCSTATUS phFriNfc_LlcpMac_Send(phFriNfc_LlcpMac_t *mac, phNfc_sData_t *data,
                                           pphFriNfc_LlcpMac_Send_CB_t callback, void *context) {
    if (mac == nullptr || data == nullptr || callback == nullptr ||
        mac->LlcpMacInterface.send == nullptr)
        return kMacInvalid;
    return mac->LlcpMacInterface.send(mac, data, callback, context);
}

extern "C" NFCSTATUS phFriNfc_LlcpMac_Receive(phFriNfc_LlcpMac_t *mac, phNfc_sData_t *buffer,
                                              pphFriNfc_LlcpMac_Reveive_CB_t callback,
                                              void *context) {
    if (mac == nullptr || buffer == nullptr || callback == nullptr ||
        mac->LlcpMacInterface.receive == nullptr)
        return kMacInvalid;
    return mac->LlcpMacInterface.receive(mac, buffer, callback, context);
}

namespace {
// The status a send or transceive completes with (145 while the library shuts down); neither
// half is outstanding any more.
NFCSTATUS sendCompleted(phFriNfc_LlcpMac_t *mac, NFCSTATUS status) {
    // A shutdown outranks the lower layer's result: a transfer that succeeded is still reported as
    // kMacShutdown, and the library's pending shutdown runs before the flags fall and the
    // callbacks are called.
    if (shuttingDown()) {
        if (phLibNfc_Pending_Shutdown != nullptr) phLibNfc_Pending_Shutdown();
        status = kMacShutdown;
    }
    mac->SendPending = 0;
    mac->RecvPending = 0;
    return status;
}
}  // namespace

extern "C" void phFriNfc_LlcpMac_Nfcip_Transceive_Cb(void *context, NFCSTATUS status) {
    auto *mac = static_cast<phFriNfc_LlcpMac_t *>(context);
    status = sendCompleted(mac, status);
    // The length is settled before either callback runs: the received count on success, 0 on
    // failure or shutdown, so that the buffer's capacity is not taken for data.
    if (mac->psReceiveBuffer != nullptr)
        mac->psReceiveBuffer->length = status == kLlcpOk ? mac->receiveLength : 0;
    // The send callback runs first. A send it posts finds RecvPending at 0 and waits; a receive
    // posted from the second callback then starts the next transceive.
    triggerSend(mac, status);
    triggerRecv(mac, status);
}

extern "C" void phFriNfc_LlcpMac_Nfcip_Send_Cb(void *context, NFCSTATUS status) {
    auto *mac = static_cast<phFriNfc_LlcpMac_t *>(context);
    triggerSend(mac, sendCompleted(mac, status));
}

extern "C" void phFriNfc_LlcpMac_Nfcip_Receive_Cb(void *context, NFCSTATUS status) {
    auto *mac = static_cast<phFriNfc_LlcpMac_t *>(context);
    if (mac->psReceiveBuffer != nullptr)
        mac->psReceiveBuffer->length = status == kLlcpOk ? mac->receiveLength : 0;
    if (!shuttingDown() && status != kMacShutdown) {
        mac->RecvPending = 0;
        triggerRecv(mac, status);
        // A send that waited for this receive goes out once the next receive is posted.
        if (mac->SendPending && mac->RecvPending && mac->MacSend_Cb != nullptr)
            sendStarted(mac, lowerSend(mac));
        return;
    }
    if (phLibNfc_Pending_Shutdown != nullptr && shuttingDown()) phLibNfc_Pending_Shutdown();
    const pphFriNfc_LlcpMac_Send_CB_t send = mac->MacSend_Cb;
    void *sendContext = mac->MacSend_Context;
    mac->MacSend_Cb = nullptr;
    mac->MacSend_Context = nullptr;
    mac->SendPending = 0;
    mac->RecvPending = 0;
    triggerRecv(mac, kMacShutdown);
    if (mac->SendPending && send != nullptr) send(sendContext, kMacShutdown);
}
