/*
 * The legacy-compatible management and remote-device calls: the library context and its state
 * machine, argument and state checks with that interface's status values, and the service's
 * callbacks kept. No call reaches the controller: where a hardware step would be, a debug line
 * names the call that is skipped.
 */
#include <unistd.h>

#include <cstring>
#include <new>

#include "nfc/controller/nfc_log.h"
#include "nfc/library/phlibnfc.h"

// Owns the one library context that the LLCP calls share, from its creation in newContext to its
// release in freeContext. Most of its life is described by two fields: phLibNfc_UpdateNextState
// records a permitted request in nextState, and phLibNfc_UpdateCurState later settles it into
// curState. A nextState of kLegacyStateNone doubles as the shutdown request, which makes most
// other calls refuse to work. The driver configuration calls belong before a context exists or
// after it has been freed.
phLibNfc_LibContext_t *gpphLibContext = nullptr;

namespace {

constexpr char kTag[] = "NFC";
constexpr int32_t kDevMifare = 12;
constexpr int32_t kDevNfcipInitiator = 20;

// Returns a reference to the global pointer, so that newContext and freeContext can assign through
// it.
phLibNfc_LibContext_t *&ctx() { return gpphLibContext; }

// Without a context both tests are false, so a caller that must tell "no context" from "not
// shutting down" has to test the pointer itself.
bool initialised() { return ctx() != nullptr && ctx()->curState != kLegacyStateNone; }
bool shutdownRequested() { return ctx() != nullptr && ctx()->nextState == kLegacyStateNone; }

// Builds a context and publishes it. Both callers make sure that none exists, since the old
// pointer would be overwritten and its memory lost.
NFCSTATUS newContext(void *hwReference, pphLibNfc_RspCb_t callback, void *context) {
    auto *c = new (std::nothrow) phLibNfc_LibContext_t();
    auto *hw = new (std::nothrow) phLibNfc_HwBlock_t();
    auto *lower = new (std::nothrow) phFriNfc_OvrHal_t();
    // Either all three blocks exist or none is kept; deleting a null pointer does nothing, so the
    // ones that failed need no test.
    if (c == nullptr || hw == nullptr || lower == nullptr) {
        delete c;
        delete hw;
        delete lower;
        return kLegacyNoResources;
    }
    hw->hwReference = hwReference;
    c->psHwReference = hw;
    c->psLower = lower;
    c->pInitCb = callback;
    c->pInitContext = context;
    // Both states must be set, because kLegacyStateNone would read as a shutdown request in
    // nextState and as uninitialised in curState.
    c->nextState = kLegacyStateInit;
    c->curState = kLegacyStateInit;
    // Marks that no timer exists yet, so that freeContext does not try to delete one.
    c->sLlcp.hSymmTimer = kOsalNoTimer;
    NFC_LOGD(kTag, "not call phHal4Nfc_Open()");
    // The global is set last, so a partly filled context is not visible through it.
    ctx() = c;
    return kLegacyOk;
}

void freeContext() {
    phLibNfc_LibContext_t *c = ctx();
    if (c == nullptr) return;
    // Teardown runs from the user to the used: sockets first, then the link's timer, then what the
    // lower layer holds, and only then the memory. The lower context must be released before its
    // block is deleted, since the release call takes that pointer.
    phFriNfc_LlcpTransport_CloseAll(&c->sLlcpTransport);
    if (c->sLlcp.hSymmTimer != kOsalNoTimer) phOsalNfc_Timer_Delete(c->sLlcp.hSymmTimer);
    if (c->psLower != nullptr) LLCP_releaseLowerContext(c->psLower);
    delete c->psLower;
    delete c->psHwReference;
    delete c->psTransceiveCopy;
    delete c->psMifareBlock;
    delete c;
    // With the pointer null, later calls report that the library is not initialised and late LLCP
    // completions are refused.
    ctx() = nullptr;
}

// The common opening of the remote-device calls: 49, 1, 145 or 0.
NFCSTATUS checkRemote(bool argumentsGiven) {
    // Arguments are judged before the shutdown here, the reverse of the LLCP calls: a zero handle
    // during a requested shutdown returns 1, not 145.
    if (!initialised()) return kLegacyNotInitialised;
    if (!argumentsGiven) return kLegacyInvalidParameter;
    if (shutdownRequested()) return kLegacyShutdown;
    return kLegacyOk;
}

// Empty slots hold 0 and are skipped, so a zero handle cannot match one of them.
bool isDiscovered(phLibNfc_Handle device) {
    for (phLibNfc_Handle h : ctx()->discovered)
        if (h != 0 && h == device) return true;
    return false;
}

// Reads the type through the handle, which must therefore be the address of a live record; callers
// compare it with connectedDevice first.
int32_t deviceType(phLibNfc_Handle device) {
    return reinterpret_cast<const LlcpParamRecord *>(device)->remoteDevType;
}

}  // namespace

extern "C" {

NFCSTATUS phLibNfc_Mgt_ConfigureDriver(void * /*config*/, void ** /*driverHandle*/) {
    if (ctx() != nullptr) return kLegacyAlreadyInitialised;
    NFC_LOGD(kTag, "not call phDal4Nfc_Config()");
    return kLegacyOk;
}

NFCSTATUS phLibNfc_Mgt_UnConfigureDriver(void * /*driverHandle*/) {
    // Refused while a context exists, so the library has to be deinitialised, and the context
    // really freed, before this call.
    if (ctx() != nullptr) return kLegacyAlreadyInitialised;
    NFC_LOGD(kTag, "not call phDal4Nfc_ConfigRelease()");
    return kLegacyOk;
}

NFCSTATUS phLibNfc_HW_Reset(void) {
    NFC_LOGD(kTag, "phLibNfc_HW_Reset: not call the hardware reset");
    return kLegacyOk;
}

NFCSTATUS phLibNfc_Download_Mode(void) {
    NFC_LOGD(kTag, "phLibNfc_Download_Mode: not call the download mode");
    return kLegacyOk;
}

NFCSTATUS phLibNfc_Load_Firmware_Image(void) {
    NFC_LOGD(kTag, "phLibNfc_Load_Firmware_Image: not call the firmware load");
    return kLegacyOk;
}

NFCSTATUS phLibNfc_Mgt_Initialize(void *hwReference, pphLibNfc_RspCb_t callback, void *context) {
    NFC_LOGD(kTag, "%s:start", __func__);
    // An existing context is left untouched, and the status tells whether it is still in use or
    // already marked for shutdown.
    if (ctx() != nullptr) return shutdownRequested() ? kLegacyShutdown : kLegacyAlreadyInitialised;
    return newContext(hwReference, callback, context);
}

// The callback decides the course. With one, the context stays allocated, is marked busy and for
// shutdown, and the call returns kLegacyPending; without one, it is freed at once. A later call
// with a null callback frees a context that was only marked. The hardware reference is tested for
// null, not compared with the stored one.
NFCSTATUS phLibNfc_Mgt_DeInitialize(void *hwReference, pphLibNfc_RspCb_t callback, void *context) {
    if (hwReference == nullptr) return kLegacyInvalidParameter;
    if (!initialised()) return kLegacyNotInitialised;
    NFC_LOGD(kTag, "not call phHal4Nfc_Close()");
    if (callback != nullptr) {
        ctx()->pDeInitCb = callback;
        ctx()->pDeInitContext = context;
        ctx()->flags |= kLegacyFlagBusy;
        ctx()->nextState = kLegacyStateNone;
        return kLegacyPending;
    }
    freeContext();
    return kLegacyOk;
}

// Empties the context but keeps it and its hardware block allocated, so that the library remains
// initialised with curState back at kLegacyStateInit. A null reference is reported as not
// initialised, unlike in phLibNfc_Mgt_DeInitialize.
NFCSTATUS phLibNfc_Mgt_Reset(void *hwReference) {
    if (hwReference == nullptr || !initialised()) return kLegacyNotInitialised;
    if (shutdownRequested()) return kLegacyShutdown;
    phLibNfc_LibContext_t *c = ctx();
    std::memset(c->ntfRegistration, 0, sizeof c->ntfRegistration);
    c->pNtfCb = nullptr;
    c->pNtfContext = nullptr;
    std::memset(c->discovered, 0, sizeof c->discovered);
    c->connectedDevice = 0;
    c->pInitCb = c->pDeInitCb = c->pP2pCb = nullptr;
    c->pCheckCb = c->pDiscoverCb = nullptr;
    c->pLinkCb = nullptr;
    // The pointers must be nulled after deletion: phLibNfc_RemoteDev_Transceive allocates only
    // when it finds null, and freeContext deletes them again.
    delete c->psTransceiveCopy;
    c->psTransceiveCopy = nullptr;
    delete c->psMifareBlock;
    c->psMifareBlock = nullptr;
    // The null test lets a second reset pass after the first has already removed the lower layer.
    if (c->psLower != nullptr) LLCP_releaseLowerContext(c->psLower);
    delete c->psLower;
    c->psLower = nullptr;
    c->curState = kLegacyStateInit;
    c->flags &= static_cast<uint8_t>(~kLegacyFlagBusy);
    return kLegacyOk;
}

// Blocks the calling thread for 12,000,000 microseconds, which is 12 seconds, and touches no
// context.
void phLibNfc_Mgt_Recovery(void) { usleep(12000000); }

// Clears only the busy flag; the shutdown request in nextState and the context itself stay, and
// the caller chooses the status to report.
void phLibNfc_Pending_Shutdown(void) {
    if (ctx() != nullptr) ctx()->flags &= static_cast<uint8_t>(~kLegacyFlagBusy);
}

int phLibNfc_isShuttingDown(void) { return shutdownRequested() ? 1 : 0; }

NFCSTATUS phLibNfc_Mgt_GetstackCapabilities(phLibNfc_StackCapabilities_t *out, void * /*context*/) {
    if (!initialised()) return kLegacyNotInitialised;
    if (out == nullptr) return kLegacyInvalidParameter;
    if (shutdownRequested()) return kLegacyShutdown;
    // Refused while another operation is outstanding, before anything is written to the caller's
    // block.
    if (ctx()->flags & kLegacyFlagBusy) return kLegacyBusy;
    std::memset(out->bytes, 0, sizeof out->bytes);
    const uint32_t magic = 0x08150100;
    // Copied in the machine's own byte order: on a little-endian processor bytes 0 to 3 become 00
    // 01 15 08.
    std::memcpy(out->bytes, &magic, sizeof magic);
    // The version fields of the hardware block (4, 8, 12, 13, 34 to 44) stay 0: no controller
    // was asked.
    out->bytes[60] = 0xDF;
    out->bytes[61] |= 1;
    out->bytes[64] = 7;
    out->bytes[65] |= 1;
    NFC_LOGW(kTag, "Firmware image not available: this device might be running old NFC firmware!");
    // The block has been filled by now, although the call reports kLegacyFailed.
    return kLegacyFailed;
}

NFCSTATUS phLibNfc_Mgt_ConfigureTestMode(void *hwReference, pphLibNfc_RspCb_t callback,
                                         uint32_t mode, void *context) {
    if (hwReference == nullptr || callback == nullptr) return kLegacyInvalidParameter;
    if (ctx() != nullptr && shutdownRequested()) return kLegacyShutdown;
    if (ctx() != nullptr) {
        // Mode 0 leaves test mode through phLibNfc_Mgt_DeInitialize. The callback is known to be
        // non-null here, so for an initialised context that call returns kLegacyPending and does
        // not free.
        if (mode == 0) {
            if (ctx()->pDeInitCb != nullptr) return kLegacyBusy;
            return phLibNfc_Mgt_DeInitialize(hwReference, callback, context);
        }
        // A context exists: any test mode is refused rather than leaking the context it holds.
        return kLegacyAlreadyInitialised;
    }
    // Without a context there is nothing to leave. Another mode builds the same context as
    // phLibNfc_Mgt_Initialize; the mode value itself is not kept.
    if (mode == 0) return kLegacyNotInitialised;
    return newContext(hwReference, callback, context);
}

NFCSTATUS phLibNfc_Mgt_SetP2P_ConfigParams(const uint8_t *config, pphLibNfc_RspCb_t callback,
                                           void *context) {
    if (!initialised()) return kLegacyNotInitialised;
    if (config == nullptr || callback == nullptr) return kLegacyInvalidParameter;
    if (shutdownRequested()) return kLegacyShutdown;
    phLibNfc_LibContext_t *c = ctx();
    if (c->flags & kLegacyFlagBusy) return kLegacyBusy;
    // In this state the request is only queued: the callback is kept and the configuration bytes
    // are not copied.
    if (c->nextState == 8) {
        c->pP2pCb = callback;
        c->pP2pContext = context;
        c->flags |= kLegacyFlagBusy;
        c->nextState = 5;
        return kLegacyPending;
    }
    // The first byte gives the number of bytes that follow, cut to the size of p2pConfig: a first
    // byte of 3 copies config[1] to config[3] if the array holds that many. The source must really
    // contain the bytes copied; the rest of the array keeps its old content.
    const uint32_t length = config[0] < sizeof c->p2pConfig ? config[0] : sizeof c->p2pConfig;
    std::memcpy(c->p2pConfig, config + 1, length);
    NFC_LOGD(kTag, "not call phHal4Nfc_ConfigParameters()");
    return kLegacyFailed;
}

NFCSTATUS phLibNfc_RemoteDev_NtfRegister(const uint8_t *registration, pphLibNfc_NtfCb_t callback,
                                         void *context) {
    if (registration == nullptr || callback == nullptr) return kLegacyInvalidParameter;
    if (!initialised()) return kLegacyNotInitialised;
    if (shutdownRequested()) return kLegacyShutdown;
    // A fixed number of bytes is read, so the registration must be at least as long as
    // ntfRegistration. A second registration simply replaces the first.
    std::memcpy(ctx()->ntfRegistration, registration, sizeof ctx()->ntfRegistration);
    ctx()->pNtfCb = callback;
    ctx()->pNtfContext = context;
    NFC_LOGD(kTag, "not call phHal4Nfc_ConfigureDiscovery()");
    return kLegacyOk;
}

NFCSTATUS phLibNfc_RemoteDev_NtfUnregister(void) {
    if (!initialised()) return kLegacyNotInitialised;
    if (shutdownRequested()) return kLegacyShutdown;
    // Only the callback and its context are dropped; the registration bytes stay until they are
    // overwritten or reset.
    ctx()->pNtfCb = nullptr;
    ctx()->pNtfContext = nullptr;
    return kLegacyOk;
}

NFCSTATUS phLibNfc_RemoteDev_Connect(phLibNfc_Handle device, pphLibNfc_RspCb_t callback,
                                     void * /*context*/) {
    const NFCSTATUS checked = checkRemote(device != 0 && callback != nullptr);
    if (checked != kLegacyOk) return checked;
    // The handle must be among the discovered ones. Passing this test does not set
    // connectedDevice; phLibNfc_Llcp_CheckLlcp does that.
    if (!isDiscovered(device)) return kLegacyInvalidHandle;
    NFC_LOGD(kTag, "not call phHal4Nfc_Connect()");
    return kLegacyFailed;
}

NFCSTATUS phLibNfc_RemoteDev_ReConnect(phLibNfc_Handle device, pphLibNfc_RspCb_t callback,
                                       void * /*context*/) {
    const NFCSTATUS checked = checkRemote(device != 0 && callback != nullptr);
    if (checked != kLegacyOk) return checked;
    // Some device must be connected, but the handle given may be another discovered one.
    if (ctx()->connectedDevice == 0) return kLegacyNotConnected;
    if (!isDiscovered(device)) return kLegacyInvalidHandle;
    NFC_LOGD(kTag, "not call phHal4Nfc_Connect()");
    return kLegacyFailed;
}

NFCSTATUS phLibNfc_RemoteDev_Disconnect(phLibNfc_Handle device, uint32_t releaseType,
                                        pphLibNfc_RspCb_t callback, void * /*context*/) {
    const NFCSTATUS checked = checkRemote(device != 0 && callback != nullptr);
    if (checked != kLegacyOk) return checked;
    if (ctx()->connectedDevice == 0) return kLegacyNotConnected;
    if (ctx()->connectedDevice != device) return kLegacyInvalidHandle;
    if (ctx()->nextState == kLegacyStateDisconnect) return kLegacyRejected;
    // Release type 3 is the one value accepted. Even then connectedDevice stays set, since no
    // disconnect is carried out.
    if (releaseType != 3) return kLegacyRejected;
    ctx()->releaseType = releaseType;
    NFC_LOGD(kTag, "not call phHal4Nfc_Disconnect()");
    return kLegacyFailed;
}

NFCSTATUS phLibNfc_RemoteDev_Transceive(phLibNfc_Handle device, phLibNfc_sTransceiveInfo_t *request,
                                        pphLibNfc_TransceiveCb_t callback, void * /*context*/) {
    if (!initialised()) return kLegacyNotInitialised;
    if (device == 0 || request == nullptr || callback == nullptr ||
        request->sSendData.buffer == nullptr || request->sRecvData.buffer == nullptr)
        return kLegacyInvalidParameter;
    phLibNfc_LibContext_t *c = ctx();
    if (shutdownRequested()) return kLegacyShutdown;
    if (c->connectedDevice == 0) return kLegacyNotConnected;
    if (c->connectedDevice != device) return kLegacyInvalidHandle;
    // A pending transition to kLegacyStateDevConnected means that an LLCP check or service
    // discovery is still running on the device.
    if (c->nextState == kLegacyStateDevConnected || deviceType(device) == kDevNfcipInitiator)
        return kLegacyRejected;
    // A link in the middle of receiving or sending keeps raw exchanges out.
    if (c->sLlcp.state == kLinkStateRecv || c->sLlcp.state == kLinkStateSend) return kLegacyBusy;
    // Allocated on first use and reused by later requests. The assignment copies the structure
    // alone, so its buffer pointers still refer to the caller's memory.
    if (c->psTransceiveCopy == nullptr)
        c->psTransceiveCopy = new (std::nothrow) phLibNfc_sTransceiveInfo_t();
    if (c->psTransceiveCopy == nullptr) return kLegacyNoResources;
    *c->psTransceiveCopy = *request;
    NFCSTATUS result = kLegacyOk;
    // For this device type only the eleven listed commands pass: 0x30 gives kLegacyOk, 0x31 gives
    // kLegacyNotSupported. The request has already been copied by then, and other types are not
    // filtered.
    if (deviceType(device) == kDevMifare) {
        static const uint8_t kCommands[] = {0x00, 0x30, 0x38, 0x60, 0x61, 0xA0,
                                            0xA2, 0xA8, 0xB0, 0xC0, 0xC2};
        result = kLegacyNotSupported;
        for (uint8_t command : kCommands)
            if (request->cmd == command) result = kLegacyOk;
    }
    if (c->nextState == 8) {
        c->flags &= static_cast<uint8_t>(~kLegacyFlagBusy);
        return kLegacyFailed;
    }
    // This command's request is kept in a second block, so that it survives when the next request
    // overwrites psTransceiveCopy. If the allocation fails, the block is left out without an
    // error.
    if (result == kLegacyOk && deviceType(device) == kDevMifare && request->cmd == 0x60) {
        if (c->psMifareBlock == nullptr)
            c->psMifareBlock = new (std::nothrow) phLibNfc_sTransceiveInfo_t();
        if (c->psMifareBlock != nullptr) *c->psMifareBlock = *request;
    }
    NFC_LOGD(kTag, "not call phHal4Nfc_Transceive()");
    // kLegacyOk means that the checks passed, not that data was exchanged; the receive buffer is
    // untouched.
    return result;
}

// Accepts a request only if the current state permits it, and leaves nextState alone on refusal.
// From state 6, for example, 8 is accepted and 5 is refused, while from state 8 both are accepted.
// A current state without a case of its own permits nothing.
NFCSTATUS phLibNfc_UpdateNextState(phLibNfc_LibContext_t *c, uint8_t state) {
    if (c == nullptr) return kLegacyBadTransition;
    bool allowed = false;
    switch (c->curState) {
        case 0:
            allowed = state == 0 || state == 4;
            break;
        case 4:
            allowed = state == 0 || state == 5;
            break;
        case 5:
            allowed = state == 0 || state == 4 || state == 5 || state == 6;
            break;
        case 6:
            allowed = state == 0 || state == 7 || state == 8 || state == 9;
            break;
        case 8:
            allowed = state == 0 || state == 5 || state == 7 || state == 8 || state == 9;
            break;
        default:
            break;
    }
    if (!allowed) return kLegacyBadTransition;
    c->nextState = state;
    return kLegacyOk;
}

void phLibNfc_UpdateCurState(NFCSTATUS status, phLibNfc_LibContext_t *c) {
    if (c == nullptr) return;
    // A disconnect or a connected-device transition is settled whatever the status is: the first
    // gives 4 or 5 depending on the flag, the second gives 6, so a failed LLCP check still ends in
    // state 6. Another transition takes effect only with kLegacyOk.
    if (c->nextState == kLegacyStateDisconnect) {
        c->curState = (c->flags & kLegacyFlagReleaseToInit) ? 4 : 5;
    } else if (c->nextState == kLegacyStateDevConnected) {
        c->curState = 6;
    } else if (c->nextState != kLegacyStateNoTransition && status == kLegacyOk) {
        c->curState = c->nextState;
    }
    // The request is used up even when it failed, so a retry must ask phLibNfc_UpdateNextState
    // again.
    c->nextState = kLegacyStateNoTransition;
}

}  // extern "C"
