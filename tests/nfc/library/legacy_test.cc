// The legacy-compatible management, remote-device and LLCP calls of the library: the library
// context's states and refusals, and the LLCP calls' checks in front of the link and transport.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nfc/library/phlibnfc.h"

namespace {

// These tests drive the phLibNfc calls without hardware and check the status each returns, the
// fields of the one global context, gpphLibContext, and the statuses collected by callbacks.
// Initialize or test mode 1 creates that context and DeInitialize frees it, so each test starts
// with none. Where a state would otherwise need a real peer, the test writes the context fields
// itself. Device handles are mostly addresses of local LlcpParamRecord objects, filled in to look
// like the remote wanted.
int hw = 1;
// The tests need only some non-null address here, since null is refused as an invalid parameter.
void *const kHw = &hw;

struct Calls {
    std::vector<NFCSTATUS> statuses;
};
void onDone(void *c, NFCSTATUS st) { static_cast<Calls *>(c)->statuses.push_back(st); }
// Link events are stored with 0x100 added, so in the shared list they cannot be mistaken for
// completion statuses, which onDone stores unchanged.
void onLink(void *c, uint32_t st) { static_cast<Calls *>(c)->statuses.push_back(0x100 + st); }
void onError(void *, uint8_t) {}
void onSent(void *, NFCSTATUS) {}
void onReceived(void *, uint8_t, NFCSTATUS) {}

class Legacy : public ::testing::Test {
  protected:
    // The context is global, so one left behind by an earlier test would turn the first Initialize
    // into kLegacyAlreadyInitialised.
    void SetUp() override { ASSERT_EQ(gpphLibContext, nullptr); }
    void TearDown() override {
        if (gpphLibContext != nullptr) {
            // A test may stop in any state, so both state fields are forced to init before the
            // context is released. The flags are not reset here.
            gpphLibContext->nextState = kLegacyStateInit;
            gpphLibContext->curState = kLegacyStateInit;
            phLibNfc_Mgt_DeInitialize(kHw, nullptr, nullptr);
        }
    }
    Calls calls;
};

TEST_F(Legacy, InitialiseOnceAndDeInitialiseWithoutCallbackFreesTheContext) {
    EXPECT_EQ(phLibNfc_Mgt_Initialize(kHw, onDone, &calls), kLegacyOk);
    EXPECT_EQ(phLibNfc_Mgt_Initialize(kHw, onDone, &calls), kLegacyAlreadyInitialised);
    EXPECT_EQ(phLibNfc_Mgt_ConfigureDriver(nullptr, nullptr), kLegacyAlreadyInitialised);
    EXPECT_TRUE(calls.statuses.empty());  // the initialisation callback is not called
    // The refused call must leave the context alone; the next line can still release it.
    EXPECT_EQ(phLibNfc_Mgt_DeInitialize(nullptr, nullptr, nullptr), kLegacyInvalidParameter);
    EXPECT_EQ(phLibNfc_Mgt_DeInitialize(kHw, nullptr, nullptr), kLegacyOk);
    EXPECT_EQ(gpphLibContext, nullptr);

    phLibNfc_StackCapabilities_t caps;
    phFriNfc_Llcp_sLinkParameters_t params{128, 0x13, 100, 0};
    uint8_t reg[4] = {};
    // The arguments are filled in so that the missing context is the reason for each refusal.
    // Handle 1 is no record's address, so the context has to be checked before a handle is
    // followed.
    const NFCSTATUS afterwards[] = {
        phLibNfc_Mgt_DeInitialize(kHw, nullptr, nullptr),
        phLibNfc_Mgt_Reset(kHw),
        phLibNfc_Mgt_GetstackCapabilities(&caps, nullptr),
        phLibNfc_Mgt_SetP2P_ConfigParams(reg, onDone, nullptr),
        phLibNfc_RemoteDev_NtfRegister(
            reg, [](void *, phLibNfc_Handle *, uint32_t, NFCSTATUS) {}, nullptr),
        phLibNfc_RemoteDev_NtfUnregister(),
        phLibNfc_RemoteDev_Connect(1, onDone, nullptr),
        phLibNfc_Mgt_SetLlcp_ConfigParams(&params, onDone, nullptr),
        phLibNfc_Llcp_Activate(1),
        phLibNfc_Llcp_GetLocalInfo(0, &params),
    };
    for (NFCSTATUS st : afterwards) EXPECT_EQ(st, kLegacyNotInitialised);
    // The driver can be configured only while no context exists: the same call was refused above,
    // between Initialize and DeInitialize.
    EXPECT_EQ(phLibNfc_Mgt_ConfigureDriver(nullptr, nullptr), kLegacyOk);
}

TEST_F(Legacy, NextStateTransitionsFollowTheTable) {
    ASSERT_EQ(phLibNfc_Mgt_Initialize(kHw, onDone, &calls), kLegacyOk);
    phLibNfc_LibContext_t *c = gpphLibContext;
    struct Case {
        uint8_t current, requested;
        NFCSTATUS result;
    };
    const Case cases[] = {{4, 6, kLegacyBadTransition},
                          {4, 5, kLegacyOk},
                          {5, 6, kLegacyOk},
                          {6, 9, kLegacyOk},
                          {6, 4, kLegacyBadTransition},
                          {8, 7, kLegacyOk},
                          {7, 0, kLegacyBadTransition},
                          {0, 4, kLegacyOk}};
    for (const Case &k : cases) {
        c->curState = k.current;
        // 3 is requested by no row, so it serves as a marker: 4 to 5 must replace it with 5, while
        // the refused 4 to 6 must leave it at 3.
        c->nextState = 3;
        EXPECT_EQ(phLibNfc_UpdateNextState(c, k.requested), k.result)
            << int(k.current) << " -> " << int(k.requested);
        EXPECT_EQ(c->nextState, k.result == kLegacyOk ? k.requested : 3);
    }
    // The current state after a request: 9 → 4 or 5 by the flag, 7 → 6, a failed one stays.
    c->curState = 6;
    c->nextState = kLegacyStateDisconnect;
    // This flag makes a finished disconnect end in 4 rather than 5.
    c->flags = kLegacyFlagReleaseToInit;
    phLibNfc_UpdateCurState(kLegacyOk, c);
    EXPECT_EQ(c->curState, 4);
    // A completed request is used up, so the next state goes back to no transition.
    EXPECT_EQ(c->nextState, kLegacyStateNoTransition);
    c->nextState = 5;
    phLibNfc_UpdateCurState(kLegacyFailed, c);
    EXPECT_EQ(c->curState, 4);
    // Unlike the failed request for 5 just above, a failed connect does move the current state, to
    // 6.
    c->nextState = kLegacyStateDevConnected;
    phLibNfc_UpdateCurState(kLegacyFailed, c);
    EXPECT_EQ(c->curState, 6);
    // TearDown resets the two states but not the flags, so the flag set above is cleared here.
    c->flags = 0;
    c->curState = c->nextState = kLegacyStateInit;
}

TEST_F(Legacy, CapabilitiesAndRemoteDeviceRefusals) {
    ASSERT_EQ(phLibNfc_Mgt_Initialize(kHw, onDone, &calls), kLegacyOk);
    phLibNfc_StackCapabilities_t caps;
    // The fill shows which bytes the call wrote: an untouched byte would read 0xAA, which is
    // neither of the full values expected below and has bit 0 clear, so the masked checks would
    // fail too.
    std::memset(&caps, 0xAA, sizeof caps);
    EXPECT_EQ(phLibNfc_Mgt_GetstackCapabilities(nullptr, nullptr), kLegacyInvalidParameter);
    // The call reports failure and still fills in the structure, so the contents are checked
    // despite the status.
    EXPECT_EQ(phLibNfc_Mgt_GetstackCapabilities(&caps, nullptr), kLegacyFailed);
    uint32_t magic = 0;
    // Copying avoids an unaligned or wrongly typed read. The value is in host byte order: on a
    // little-endian machine the bytes are 00 01 15 08.
    std::memcpy(&magic, caps.bytes, 4);
    EXPECT_EQ(magic, 0x08150100u);
    EXPECT_EQ(caps.bytes[4], 0);
    EXPECT_EQ(caps.bytes[60], 0xDF);
    EXPECT_EQ(caps.bytes[61] & 1, 1);
    EXPECT_EQ(caps.bytes[64], 7);
    EXPECT_EQ(caps.bytes[65] & 1, 1);

    // A MIFARE exchange with a command it does not know: 151.
    LlcpParamRecord mifare{};
    mifare.remoteDevType = 12;
    const auto handle = reinterpret_cast<phLibNfc_Handle>(&mifare);
    uint8_t send[2] = {}, recv[16] = {};
    phLibNfc_sTransceiveInfo_t request{0x50, 4, 1, {send, 2}, {recv, 16}};
    auto tcb = [](void *, phLibNfc_Handle, phNfc_sData_t *, NFCSTATUS) {};
    // Without a connected device the call is refused before the unknown command 0x50 matters; once
    // the handle is set as connected, the same request gives kLegacyNotSupported.
    EXPECT_EQ(phLibNfc_RemoteDev_Transceive(handle, &request, tcb, nullptr), kLegacyNotConnected);
    gpphLibContext->connectedDevice = handle;
    EXPECT_EQ(phLibNfc_RemoteDev_Transceive(handle, &request, tcb, nullptr), kLegacyNotSupported);
    request.cmd = 0x30;
    EXPECT_EQ(phLibNfc_RemoteDev_Transceive(handle, &request, tcb, nullptr), kLegacyOk);
    request.sRecvData.buffer = nullptr;
    EXPECT_EQ(phLibNfc_RemoteDev_Transceive(handle, &request, tcb, nullptr),
              kLegacyInvalidParameter);
    EXPECT_EQ(phLibNfc_RemoteDev_Transceive(handle + 8, &request, tcb, nullptr),
              kLegacyInvalidParameter);

    // Disconnect: another device 149, release type 3 recorded and 255, others 147.
    EXPECT_EQ(phLibNfc_RemoteDev_Disconnect(handle + 8, 3, onDone, nullptr), kLegacyInvalidHandle);
    EXPECT_EQ(phLibNfc_RemoteDev_Disconnect(handle, 1, onDone, nullptr), kLegacyRejected);
    EXPECT_EQ(phLibNfc_RemoteDev_Disconnect(handle, 3, onDone, nullptr), kLegacyFailed);
    EXPECT_EQ(gpphLibContext->releaseType, 3u);
    // Even the handle that the exchanges above were made with is refused.
    EXPECT_EQ(phLibNfc_RemoteDev_Connect(handle, onDone, nullptr), kLegacyInvalidHandle);
}

TEST_F(Legacy, ConfigureTestModeCases) {
    EXPECT_EQ(phLibNfc_Mgt_ConfigureTestMode(nullptr, onDone, 1, nullptr), kLegacyInvalidParameter);
    // Mode 0 ends test mode, so without a context there is nothing to end; mode 1 on the next line
    // creates one.
    EXPECT_EQ(phLibNfc_Mgt_ConfigureTestMode(kHw, onDone, 0, nullptr), kLegacyNotInitialised);
    EXPECT_EQ(phLibNfc_Mgt_ConfigureTestMode(kHw, onDone, 1, &calls), kLegacyOk);
    ASSERT_NE(gpphLibContext, nullptr);
    EXPECT_EQ(gpphLibContext->nextState, kLegacyStateInit);
    EXPECT_EQ(phLibNfc_Mgt_ConfigureTestMode(kHw, onDone, 1, &calls), kLegacyAlreadyInitialised);
    EXPECT_EQ(phLibNfc_Mgt_ConfigureTestMode(kHw, onDone, 2, &calls), kLegacyAlreadyInitialised);
    // Ending test mode only requests the shutdown: the result is pending and the context stays,
    // which the following refusals rely on.
    EXPECT_EQ(phLibNfc_Mgt_ConfigureTestMode(kHw, onDone, 0, &calls), kLegacyPending);
    // Shutdown requested: every call gives 145, and a second test-mode end too.
    EXPECT_EQ(phLibNfc_Mgt_ConfigureTestMode(kHw, onDone, 0, &calls), kLegacyShutdown);
    // The shutdown takes precedence over other refusals: Initialize no longer answers
    // kLegacyAlreadyInitialised, and Close does not get as far as its null socket.
    EXPECT_EQ(phLibNfc_Mgt_Initialize(kHw, onDone, &calls), kLegacyShutdown);
    EXPECT_EQ(phLibNfc_Llcp_Close(nullptr), kLegacyShutdown);
    EXPECT_EQ(phLibNfc_isShuttingDown(), 1);
    EXPECT_NE(gpphLibContext->flags & kLegacyFlagBusy, 0);
    // The busy flag stays set after the request until this call clears it.
    phLibNfc_Pending_Shutdown();
    EXPECT_EQ(gpphLibContext->flags & kLegacyFlagBusy, 0);
}

TEST_F(Legacy, LlcpCallsCheckArgumentsDeviceAndPassTransportStatusLowByte) {
    EXPECT_EQ(phLibNfc_Llcp_Send(1, nullptr, nullptr, onSent, nullptr), kLegacyNotInitialised);
    ASSERT_EQ(phLibNfc_Mgt_Initialize(kHw, onDone, &calls), kLegacyOk);
    phFriNfc_Llcp_sLinkParameters_t params{128, 0x13, 100, 0};
    EXPECT_EQ(phLibNfc_Mgt_SetLlcp_ConfigParams(nullptr, onDone, nullptr), kLegacyInvalidParameter);
    // Pending is the good result here. The link parameters have to be set before the local info
    // and the socket calls below; the MIU of 128 is read back from them.
    ASSERT_EQ(phLibNfc_Mgt_SetLlcp_ConfigParams(&params, onDone, nullptr), kLegacyPending);
    phFriNfc_Llcp_sLinkParameters_t local{};
    EXPECT_EQ(phLibNfc_Llcp_GetLocalInfo(0, &local), kLegacyOk);
    EXPECT_EQ(local.miu, 128);

    phFriNfc_LlcpTransport_Socket_t *s = nullptr;
    // 258 bytes, which is twice the link's MIU of 128 plus one.
    static uint8_t ring[2 * 129];
    phNfc_sData_t w{ring, sizeof ring};
    ASSERT_EQ(phLibNfc_Llcp_Socket(kSocketConnectionless, nullptr, &w, &s, onError, nullptr),
              kLegacyOk);
    EXPECT_EQ(phLibNfc_Llcp_Bind(s, 1, nullptr), 0x01);  // 0x2901 → 0x01
    // The refused bind leaves the socket unbound, so it can still take SAP 32.
    ASSERT_EQ(phLibNfc_Llcp_Bind(s, 32, nullptr), kLegacyOk);

    LlcpParamRecord remote{};
    remote.remoteDevType = kRemoteDevNfcipTarget;
    const auto handle = reinterpret_cast<phLibNfc_Handle>(&remote);
    uint8_t out[128];
    phNfc_sData_t buffer{out, sizeof out};
    // Not connected, then another device, then not confirmed as LLCP.
    EXPECT_EQ(phLibNfc_Llcp_RecvFrom(handle, s, &buffer, onReceived, nullptr), kLegacyNotConnected);
    // handle + 1 is never followed, only compared with the handle passed in.
    gpphLibContext->connectedDevice = handle + 1;
    EXPECT_EQ(phLibNfc_Llcp_RecvFrom(handle, s, &buffer, onReceived, nullptr),
              kLegacyInvalidHandle);
    gpphLibContext->connectedDevice = handle;
    EXPECT_EQ(phLibNfc_Llcp_RecvFrom(handle, s, &buffer, onReceived, nullptr), kLegacyRejected);
    // Set by hand in place of a successful CheckLlcp, so the calls below get past the last of the
    // three refusals.
    gpphLibContext->bLlcpConfirmed = 1;

    // A null completion is refused before the transport sees the call.
    phNfc_sData_t data{out, 4};
    EXPECT_EQ(phLibNfc_Llcp_Send(handle, s, &data, nullptr, nullptr), kLegacyInvalidParameter);
    EXPECT_EQ(phLibNfc_Llcp_SendTo(handle, s, 40, &data, nullptr, nullptr),
              kLegacyInvalidParameter);
    // The socket holds no send callback, which shows that neither refused call left anything
    // behind in it.
    EXPECT_EQ(s->pfSocketSend_Cb, nullptr);

    EXPECT_EQ(phLibNfc_Llcp_RecvFrom(handle, s, &buffer, onReceived, nullptr), kLegacyPending);
    // The first receive is still waiting, so a second on the same socket is refused; 0x93 is 147,
    // the value of kLegacyRejected.
    EXPECT_EQ(phLibNfc_Llcp_RecvFrom(handle, s, &buffer, onReceived, nullptr), 0x93u);
    // Closing works with that receive still outstanding.
    EXPECT_EQ(phLibNfc_Llcp_Close(s), kLegacyOk);
}

TEST_F(Legacy, ARemoteWithoutTheMagicFailsTheCheckAndActivateIsRejected) {
    ASSERT_EQ(phLibNfc_Mgt_Initialize(kHw, onDone, &calls), kLegacyOk);
    phFriNfc_Llcp_sLinkParameters_t params{128, 0x13, 100, 0};
    ASSERT_EQ(phLibNfc_Mgt_SetLlcp_ConfigParams(&params, onDone, nullptr), kLegacyPending);
    LlcpParamRecord remote{};
    // LLCP general bytes begin with the magic 46 66 6D; here the third byte is 6E. The rest is a
    // well-formed version parameter, type 1, length 1, value 0x11 for version 1.1, so only the
    // magic can make the check fail.
    const uint8_t gb[] = {0x46, 0x66, 0x6E, 0x01, 0x01, 0x11};
    std::memcpy(remote.generalBytes, gb, sizeof gb);
    remote.generalBytesLength = sizeof gb;
    const auto handle = reinterpret_cast<phLibNfc_Handle>(&remote);
    EXPECT_EQ(phLibNfc_Llcp_CheckLlcp(handle, nullptr, onLink, &calls), kLegacyInvalidParameter);
    EXPECT_EQ(phLibNfc_Llcp_CheckLlcp(handle, onDone, onLink, &calls), kLegacyFailed);
    // The failure is both returned and passed to onDone before CheckLlcp returns. A single entry
    // also shows that the call refused for its null callback reported nothing and that onLink was
    // not called.
    EXPECT_EQ(calls.statuses, std::vector<NFCSTATUS>{kLegacyFailed});
    EXPECT_EQ(gpphLibContext->bLlcpConfirmed, 0);
    EXPECT_EQ(gpphLibContext->curState, 6);
    // Activation needs the confirmed flag, which the failed check left at 0.
    EXPECT_EQ(phLibNfc_Llcp_Activate(handle), kLegacyRejected);
}

}  // namespace
