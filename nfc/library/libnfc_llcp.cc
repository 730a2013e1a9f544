/*
 * The legacy-compatible LLCP calls: each checks the library context's state and, where it names
 * the remote device, that the handle is the connected device, then calls the link or the
 * transport and returns the low byte of its status. SetLlcp_ConfigParams prepares the link and
 * the transport of the context. All of them run on the client's LLCP thread.
 */
#include <cstring>

#include "nfc/controller/nfc_log.h"
#include "nfc/library/libtop.h"
#include "nfc/library/phlibnfc.h"

namespace {

// Stands between the client and the LLCP link and transport layers and keeps its state in the one
// global library context. The working order is phLibNfc_Mgt_SetLlcp_ConfigParams, then
// phLibNfc_Llcp_CheckLlcp, whose completion records in bLlcpConfirmed whether the device answered,
// and then the calls guarded by checkAll, which are refused while the link is unconfirmed or busy.
// Calls that take no device, or ignore it, need no confirmed link. Socket callbacks go straight to
// the transport with the client's context, while link events, check results and discovery results
// pass through callbacks here first.
constexpr char kTag[] = "NFC";

// Read anew on each use, since the pointer becomes null once the context is freed.
phLibNfc_LibContext_t *ctx() { return gpphLibContext; }

// Drops everything above the low 8 bits, so that a link or transport status compares with the
// one-byte values used here. An upper byte alone disappears: 0x2800 would become 0 and read as
// success.
NFCSTATUS lowByte(NFCSTATUS status) { return status & 0xFF; }

// State check: 49 without an initialised context, 145 when a shutdown is requested.
NFCSTATUS static_CheckState() {
    // The null test has to come first, because the rest dereferences the context; a caller that
    // gets kLegacyOk may dereference it too.
    if (ctx() == nullptr || ctx()->curState == kLegacyStateNone) return kLegacyNotInitialised;
    if (ctx()->nextState == kLegacyStateNone) return kLegacyShutdown;
    return kLegacyOk;
}

// The device-type test alone: a remote NFCIP-1 target must be the connected device.
NFCSTATUS checkDeviceType(phLibNfc_Handle device) {
    // The handle is the address of the device's LlcpParamRecord, so it must be non-zero and point
    // to a live record. Both callers test for zero before they come here.
    const auto *record = reinterpret_cast<const LlcpParamRecord *>(device);
    // A record of another type passes without its handle being compared with connectedDevice.
    if (record->remoteDevType == kRemoteDevNfcipTarget) {
        if (ctx()->connectedDevice == 0) return kLegacyNotConnected;
        if (ctx()->connectedDevice != device) return kLegacyInvalidHandle;
    }
    return kLegacyOk;
}

// Adds the condition of the link to the type test: a busy flag or an unconfirmed link gives
// kLegacyRejected. Handle errors are found first, so a target that is not the connected device
// gives kLegacyInvalidHandle even while the context is busy.
NFCSTATUS static_CheckDevice(phLibNfc_Handle device) {
    if (device == 0) return kLegacyInvalidParameter;
    const NFCSTATUS type = checkDeviceType(device);
    if (type != kLegacyOk) return type;
    if ((ctx()->flags & kLegacyFlagBusy) || !ctx()->bLlcpConfirmed) return kLegacyRejected;
    return kLegacyOk;
}

// Both checks for the calls that name the remote device: the first refusal, or 0.
NFCSTATUS checkAll(phLibNfc_Handle device, bool argumentsGiven) {
    // The order decides which error the caller sees: state, then arguments, then device. A null
    // socket passed while a shutdown is requested therefore returns 145, not
    // kLegacyInvalidParameter.
    const NFCSTATUS state = static_CheckState();
    if (state != kLegacyOk) return state;
    if (!argumentsGiven) return kLegacyInvalidParameter;
    return static_CheckDevice(device);
}

// Serves the calls that do not depend on a device; they pass even while the busy flag is set or
// before the link is confirmed.
NFCSTATUS checkStateAndArguments(bool argumentsGiven) {
    const NFCSTATUS state = static_CheckState();
    if (state != kLegacyOk) return state;
    return argumentsGiven ? kLegacyOk : kLegacyInvalidParameter;
}

// Completes phLibNfc_Llcp_DiscoverServices. The context is the client's own pointer, handed
// through the transport, so it cannot be compared with the library context as the other two
// callbacks do.
void discoverDone(void *context, NFCSTATUS status, uint8_t /*count*/) {
    phLibNfc_LibContext_t *c = ctx();
    if (c == nullptr) return;
    phLibNfc_UpdateCurState(status, c);
    // The stored callback is taken out before it is called, so that a client starting another
    // discovery from inside it does not have its new callback erased.
    const pphLibNfc_RspCb_t cb = c->pDiscoverCb;
    c->pDiscoverCb = nullptr;
    if (cb != nullptr) cb(context, status);
}

}  // namespace

extern "C" {

NFCSTATUS phLibNfc_Mgt_SetLlcp_ConfigParams(const phFriNfc_Llcp_sLinkParameters_t *params,
                                            pphLibNfc_RspCb_t callback, void * /*context*/) {
    const NFCSTATUS checked = checkStateAndArguments(params != nullptr && callback != nullptr);
    if (checked != kLegacyOk) return checked;
    phLibNfc_LibContext_t *c = ctx();
    // The link is given the address of this copy, so the caller's structure need not outlive the
    // call.
    c->sLlcpParams = *params;
    // The general bytes are encoded once as a check of the parameters; those sent on the air are
    // built by the lower layer at each activation.
    uint8_t generalBytes[48] = {0x46, 0x66, 0x6D};
    // The first three bytes hold the LLCP magic, which leaves the encoder 48 - 3 = 45 bytes. A
    // status other than kLlcpOk ends the call before the link is touched.
    phNfc_sData_t out{generalBytes + 3, sizeof generalBytes - 3};
    NFCSTATUS result = phFriNfc_Llcp_EncodeLinkParams(&out, &c->sLlcpParams, 0x11);
    if (result != kLlcpOk) return lowByte(result);
    // phLibNfc_Mgt_Reset releases the lower layer and leaves this pointer null, so the link cannot
    // be prepared again until newContext has built a fresh context.
    if (c->psLower == nullptr) return kLegacyNotInitialised;
    // The link works on buffers and parameters inside the context and must not be used after the
    // context is freed. Passing c as the callback context is what lets phLibNfc_Llcp_Link_Cb
    // accept the event.
    result =
        phFriNfc_Llcp_Reset(&c->sLlcp, c->psLower, &c->sLlcpParams, c->rxBuffer, kLlcpBufferSize,
                            c->txBuffer, kLlcpBufferSize, phLibNfc_Llcp_Link_Cb, c);
    if (result != kLlcpOk) return lowByte(result);
    // The transport is attached to the link, so it is reset after it. Immediate success and a
    // pending status are both reported as kLegacyPending.
    result = phFriNfc_LlcpTransport_Reset(&c->sLlcpTransport, &c->sLlcp);
    if (result != kLlcpOk && result != kLlcpPending) return lowByte(result);
    return kLegacyPending;
}

// Starts the test whether the device answers as an LLCP peer and makes it the connected device.
// The one context pointer is kept for both callbacks, the single check result and the later link
// events.
NFCSTATUS phLibNfc_Llcp_CheckLlcp(phLibNfc_Handle device, pphLibNfc_RspCb_t checkCb,
                                  pphLibNfc_LlcpLinkStatusCb_t linkCb, void *context) {
    NFC_LOGD(kTag, "%s:start", __func__);
    NFCSTATUS result =
        checkStateAndArguments(device != 0 && checkCb != nullptr && linkCb != nullptr);
    if (result != kLegacyOk) return result;
    // The type read here is the one already in the record; it is overwritten further down. A
    // record marked as a target must therefore be the connected device already, while one of
    // another type may become it.
    result = checkDeviceType(device);
    if (result != kLegacyOk) return result;
    phLibNfc_LibContext_t *c = ctx();
    c->pCheckCb = checkCb;
    c->pCheckContext = context;
    c->pLinkCb = linkCb;
    c->pLinkContext = context;
    c->sLlcp.state = kLinkStateReset;
    // The state is forced to 6 because phLibNfc_UpdateNextState picks the permitted successors
    // from curState, and the request just below would otherwise depend on what ran before.
    c->curState = 6;
    c->connectedDevice = device;
    result = phLibNfc_UpdateNextState(c, kLegacyStateDevConnected);
    if (result != kLegacyOk) return result;
    auto *record = reinterpret_cast<LlcpParamRecord *>(device);
    // This choice governs the later checks: in remote mode 1 the record becomes a target, and
    // checkDeviceType compares its handle from then on; in another mode it becomes an initiator
    // and that comparison is skipped.
    record->remoteDevType =
        LIBTOP_getLlcpRemoteMode() == 1 ? kRemoteDevNfcipTarget : kRemoteDevNfcipInitiator;
    result = lowByte(phFriNfc_Llcp_ChkLlcp(&c->sLlcp, record, phLibNfc_Llcp_CheckLlcp_Cb, c));
    // While the answer is outstanding the busy flag makes checkAll refuse the link calls, and
    // phLibNfc_Llcp_CheckLlcp_Cb clears it. kLlcpOk and kLlcpFailed are returned as they are;
    // another status becomes kLegacyTargetLost.
    if (result == kLlcpPending) {
        c->flags |= kLegacyFlagBusy;
    } else if (result != kLlcpOk && result != kLlcpFailed) {
        result = kLegacyTargetLost;
    }
    return result;
}

void phLibNfc_Llcp_CheckLlcp_Cb(void *context, NFCSTATUS status) {
    phLibNfc_LibContext_t *c = ctx();
    // A completion counts only for the context now in use, so one that arrives after the context
    // was freed is logged and raised, and no client callback runs.
    if (c == nullptr || context != c) {
        NFC_LOGE(kTag, "LLCP check completion for a foreign context");
        phOsalNfc_RaiseException(1, 0);
        return;
    }
    status = lowByte(status);  // the link's failures (0x28FF: no LLCP magic) as 255
    // A requested shutdown outranks a requested disconnect, and both outrank the link's own
    // answer. Only kLlcpFailed and kLlcpOk change bLlcpConfirmed; the other branches leave it as
    // it was.
    if (c->nextState == kLegacyStateNone) {
        phLibNfc_Pending_Shutdown();
        status = kLegacyShutdown;
    } else if (c->nextState == kLegacyStateDisconnect) {
        status = kLegacyAborted;
    } else if (status == kLlcpFailed) {
        c->bLlcpConfirmed = 0;
    } else if (status != kLlcpOk) {
        status = kLegacyTargetLost;
    } else {
        c->bLlcpConfirmed = 1;
    }
    // Busy is cleared before the client's callback runs, since static_CheckDevice would otherwise
    // reject a phLibNfc_Llcp_Activate made from inside it.
    c->flags &= static_cast<uint8_t>(~kLegacyFlagBusy);
    phLibNfc_UpdateCurState(status, c);
    // Emptied before the call, as in discoverDone, because the client may begin a new check that
    // stores a new pointer.
    const pphLibNfc_RspCb_t cb = c->pCheckCb;
    c->pCheckCb = nullptr;
    if (cb != nullptr) cb(c->pCheckContext, status);
}

void phLibNfc_Llcp_Link_Cb(void *context, uint32_t status) {
    phLibNfc_LibContext_t *c = ctx();
    if (c == nullptr || context != c) {
        NFC_LOGE(kTag, "LLCP link status for a foreign context");
        phOsalNfc_RaiseException(1, 0);
        return;
    }
    // The sockets are closed before the client hears of the event, whatever the status value is,
    // so a client must not count on sockets it opened earlier.
    phFriNfc_LlcpTransport_CloseAll(&c->sLlcpTransport);
    // Unlike the check callback, pLinkCb stays in place, so that later link events reach the
    // client as well.
    if (c->pLinkCb != nullptr) c->pLinkCb(c->pLinkContext, status);
}

NFCSTATUS phLibNfc_Llcp_Activate(phLibNfc_Handle device) {
    const NFCSTATUS checked = checkAll(device, device != 0);
    if (checked != kLegacyOk) return checked;
    phLibNfc_LibContext_t *c = ctx();
    // Puts the receive descriptor back to the whole buffer, in case its length was changed since
    // the link was prepared.
    c->sLlcp.sRxBuffer = {c->rxBuffer, kLlcpBufferSize};
    return lowByte(phFriNfc_Llcp_Activate(&c->sLlcp));
}

NFCSTATUS phLibNfc_Llcp_Deactivate(phLibNfc_Handle device) {
    const NFCSTATUS checked = checkAll(device, device != 0);
    if (checked != kLegacyOk) return checked;
    return lowByte(phFriNfc_Llcp_Deactivate(&ctx()->sLlcp));
}

// The device is ignored, so the local parameters can be read before a peer has been confirmed;
// phLibNfc_Llcp_GetRemoteInfo does need one.
NFCSTATUS phLibNfc_Llcp_GetLocalInfo(phLibNfc_Handle /*device*/,
                                     phFriNfc_Llcp_sLinkParameters_t *out) {
    const NFCSTATUS checked = checkStateAndArguments(out != nullptr);
    if (checked != kLegacyOk) return checked;
    return lowByte(phFriNfc_Llcp_GetLocalInfo(&ctx()->sLlcp, out));
}

NFCSTATUS phLibNfc_Llcp_GetRemoteInfo(phLibNfc_Handle device,
                                      phFriNfc_Llcp_sLinkParameters_t *out) {
    const NFCSTATUS checked = checkAll(device, device != 0 && out != nullptr);
    if (checked != kLegacyOk) return checked;
    return lowByte(phFriNfc_Llcp_GetRemoteInfo(&ctx()->sLlcp, out));
}

NFCSTATUS phLibNfc_Llcp_DiscoverServices(phLibNfc_Handle device, phNfc_sData_t *names,
                                         uint8_t *saps, uint8_t count, pphLibNfc_RspCb_t callback,
                                         void *context) {
    NFCSTATUS result = checkAll(device, device != 0 && names != nullptr && saps != nullptr &&
                                            count != 0 && callback != nullptr);
    if (result != kLegacyOk) return result;
    phLibNfc_LibContext_t *c = ctx();
    c->pDiscoverCb = callback;
    c->pDiscoverContext = context;
    // The transition is requested before the transport starts, so that discoverDone finds it in
    // nextState and brings curState back to 6.
    result = phLibNfc_UpdateNextState(c, kLegacyStateDevConnected);
    if (result != kLegacyOk) return result;
    result = phFriNfc_LlcpTransport_DiscoverServices(&c->sLlcpTransport, names, saps, count,
                                                     discoverDone, context);
    // These three statuses reach the client unchanged; another one is reported as a lost target.
    if (result != kLlcpOk && result != kLlcpPending && result != kLlcpFailed)
        result = kLegacyTargetLost;
    return result;
}

// The place for the socket pointer and the error callback are required. The options and the
// working buffer go to the transport as given, null included.
NFCSTATUS phLibNfc_Llcp_Socket(uint32_t type, phFriNfc_LlcpTransport_sSocketOptions_t *options,
                               phNfc_sData_t *workingBuffer,
                               phFriNfc_LlcpTransport_Socket_t **socket,
                               pphFriNfc_LlcpTransportSocketErrCb_t errorCb, void *context) {
    const NFCSTATUS checked = checkStateAndArguments(socket != nullptr && errorCb != nullptr);
    if (checked != kLegacyOk) return checked;
    return lowByte(phFriNfc_LlcpTransport_Socket(&ctx()->sLlcpTransport, type, options,
                                                 workingBuffer, socket, errorCb, context));
}

// Names no device, so this layer lets a socket be closed even when the link is no longer
// confirmed.
NFCSTATUS phLibNfc_Llcp_Close(phFriNfc_LlcpTransport_Socket_t *socket) {
    const NFCSTATUS checked = checkStateAndArguments(socket != nullptr);
    if (checked != kLegacyOk) return checked;
    return lowByte(phFriNfc_LlcpTransport_Close(socket));
}

NFCSTATUS phLibNfc_Llcp_SocketGetLocalOptions(phFriNfc_LlcpTransport_Socket_t *socket,
                                              phFriNfc_LlcpTransport_sSocketOptions_t *out) {
    const NFCSTATUS checked = checkStateAndArguments(socket != nullptr && out != nullptr);
    if (checked != kLegacyOk) return checked;
    return lowByte(phFriNfc_LlcpTransport_SocketGetLocalOptions(socket, out));
}

NFCSTATUS phLibNfc_Llcp_SocketGetRemoteOptions(phLibNfc_Handle device,
                                               phFriNfc_LlcpTransport_Socket_t *socket,
                                               phFriNfc_LlcpTransport_sSocketOptions_t *out) {
    const NFCSTATUS checked = checkAll(device, device != 0 && socket != nullptr && out != nullptr);
    if (checked != kLegacyOk) return checked;
    return lowByte(phFriNfc_LlcpTransport_SocketGetRemoteOptions(socket, out));
}

NFCSTATUS phLibNfc_Llcp_Bind(phFriNfc_LlcpTransport_Socket_t *socket, uint8_t sap,
                             phNfc_sData_t *serviceName) {
    const NFCSTATUS checked = checkStateAndArguments(socket != nullptr);
    if (checked != kLegacyOk) return checked;
    return lowByte(phFriNfc_LlcpTransport_Bind(socket, sap, serviceName));
}

NFCSTATUS phLibNfc_Llcp_Listen(phFriNfc_LlcpTransport_Socket_t *socket,
                               pphFriNfc_LlcpTransportSocketListenCb_t callback, void *context) {
    const NFCSTATUS checked = checkStateAndArguments(socket != nullptr && callback != nullptr);
    if (checked != kLegacyOk) return checked;
    return lowByte(phFriNfc_LlcpTransport_Listen(socket, callback, context));
}

// Stricter than phLibNfc_Llcp_Socket: the options and the working buffer must be given too. No
// device is named, whereas phLibNfc_Llcp_Reject insists on the connected one.
NFCSTATUS phLibNfc_Llcp_Accept(phFriNfc_LlcpTransport_Socket_t *socket,
                               phFriNfc_LlcpTransport_sSocketOptions_t *options,
                               phNfc_sData_t *workingBuffer,
                               pphFriNfc_LlcpTransportSocketErrCb_t errorCb,
                               pphFriNfc_LlcpTransportSocketDoneCb_t acceptCb, void *context) {
    const NFCSTATUS checked = checkStateAndArguments(socket != nullptr && options != nullptr &&
                                                     workingBuffer != nullptr &&
                                                     errorCb != nullptr && acceptCb != nullptr);
    if (checked != kLegacyOk) return checked;
    return lowByte(
        phFriNfc_LlcpTransport_Accept(socket, options, workingBuffer, errorCb, acceptCb, context));
}

NFCSTATUS phLibNfc_Llcp_Reject(phLibNfc_Handle device, phFriNfc_LlcpTransport_Socket_t *socket,
                               pphFriNfc_LlcpTransportSocketDoneCb_t callback, void *context) {
    const NFCSTATUS checked =
        checkAll(device, device != 0 && socket != nullptr && callback != nullptr);
    if (checked != kLegacyOk) return checked;
    return lowByte(phFriNfc_LlcpTransport_Reject(socket, callback, context));
}

// The callback goes directly to the transport, so the status it later delivers is neither masked
// nor translated here, unlike the return value.
NFCSTATUS phLibNfc_Llcp_Connect(phLibNfc_Handle device, phFriNfc_LlcpTransport_Socket_t *socket,
                                uint8_t dsap, pphFriNfc_LlcpTransportSocketConnectCb_t callback,
                                void *context) {
    const NFCSTATUS checked =
        checkAll(device, device != 0 && socket != nullptr && callback != nullptr);
    if (checked != kLegacyOk) return checked;
    return lowByte(phFriNfc_LlcpTransport_Connect(socket, dsap, callback, context));
}

NFCSTATUS phLibNfc_Llcp_ConnectByUri(phLibNfc_Handle device,
                                     phFriNfc_LlcpTransport_Socket_t *socket, phNfc_sData_t *uri,
                                     pphFriNfc_LlcpTransportSocketConnectCb_t callback,
                                     void *context) {
    const NFCSTATUS checked =
        checkAll(device, device != 0 && socket != nullptr && uri != nullptr && callback != nullptr);
    if (checked != kLegacyOk) return checked;
    return lowByte(phFriNfc_LlcpTransport_ConnectByUri(socket, uri, callback, context));
}

// Refused once a check has recorded the link as unconfirmed; phLibNfc_Llcp_Close remains usable
// then.
NFCSTATUS phLibNfc_Llcp_Disconnect(phLibNfc_Handle device, phFriNfc_LlcpTransport_Socket_t *socket,
                                   pphFriNfc_LlcpTransportSocketDoneCb_t callback, void *context) {
    const NFCSTATUS checked =
        checkAll(device, device != 0 && socket != nullptr && callback != nullptr);
    if (checked != kLegacyOk) return checked;
    return lowByte(phFriNfc_LlcpTransport_Disconnect(socket, callback, context));
}

// Only the descriptor pointer is tested. A descriptor with a null buffer or a length of 0 is
// passed on to the transport, and the same holds for the other receive and send calls.
NFCSTATUS phLibNfc_Llcp_Recv(phLibNfc_Handle device, phFriNfc_LlcpTransport_Socket_t *socket,
                             phNfc_sData_t *buffer, pphFriNfc_LlcpTransportSocketRecvCb_t callback,
                             void *context) {
    const NFCSTATUS checked = checkAll(
        device, device != 0 && socket != nullptr && buffer != nullptr && callback != nullptr);
    if (checked != kLegacyOk) return checked;
    return lowByte(phFriNfc_LlcpTransport_Recv(socket, buffer, callback, context));
}

NFCSTATUS phLibNfc_Llcp_RecvFrom(phLibNfc_Handle device, phFriNfc_LlcpTransport_Socket_t *socket,
                                 phNfc_sData_t *buffer,
                                 pphFriNfc_LlcpTransportSocketRecvFromCb_t callback,
                                 void *context) {
    const NFCSTATUS checked = checkAll(
        device, device != 0 && socket != nullptr && buffer != nullptr && callback != nullptr);
    if (checked != kLegacyOk) return checked;
    return lowByte(phFriNfc_LlcpTransport_RecvFrom(socket, buffer, callback, context));
}

NFCSTATUS phLibNfc_Llcp_Send(phLibNfc_Handle device, phFriNfc_LlcpTransport_Socket_t *socket,
                             phNfc_sData_t *data, pphFriNfc_LlcpTransportSocketSendCb_t callback,
                             void *context) {
    const NFCSTATUS checked = checkAll(
        device, device != 0 && socket != nullptr && data != nullptr && callback != nullptr);
    if (checked != kLegacyOk) return checked;
    return lowByte(phFriNfc_LlcpTransport_Send(socket, data, callback, context));
}

// The dsap is not range-checked here; the transport receives whatever 8-bit value the client gave.
NFCSTATUS phLibNfc_Llcp_SendTo(phLibNfc_Handle device, phFriNfc_LlcpTransport_Socket_t *socket,
                               uint8_t dsap, phNfc_sData_t *data,
                               pphFriNfc_LlcpTransportSocketSendCb_t callback, void *context) {
    const NFCSTATUS checked = checkAll(
        device, device != 0 && socket != nullptr && data != nullptr && callback != nullptr);
    if (checked != kLegacyOk) return checked;
    return lowByte(phFriNfc_LlcpTransport_SendTo(socket, dsap, data, callback, context));
}

}  // extern "C"
