/*
 * The legacy-compatible management, remote-device and LLCP calls of the NFC library, with that
 * interface's records and status values. They keep one library context and its state machine;
 * management and remote-device calls drive no controller traffic (tag and card work goes through
 * the LIBTOP_ calls), the LLCP calls run the link and transport of the context. Every call runs
 * on the client's LLCP thread or the service's threads; the busy bit is the only guard.
 */
#pragma once

#include <cstdint>

#include "nfc/controller/nfc_export.h"
#include "nfc/library/llcp.h"
#include "nfc/library/llcp_link.h"

// Status values of the legacy interface.
constexpr NFCSTATUS kLegacyOk = 0;
constexpr NFCSTATUS kLegacyInvalidParameter = 1;
constexpr NFCSTATUS kLegacyNoResources = 12;
// Pending is non-zero, so a caller that treats every value other than kLegacyOk as a failure would
// also reject a request that was merely taken on. Compare with this constant before handling
// errors.
constexpr NFCSTATUS kLegacyPending = 13;
// Written in hex among decimal neighbours: 0x11 is 17, which lies between kLegacyPending (13) and
// kLegacyNotInitialised (49) and clashes with neither.
constexpr NFCSTATUS kLegacyBadTransition = 0x11;
constexpr NFCSTATUS kLegacyNotInitialised = 49;
constexpr NFCSTATUS kLegacyAlreadyInitialised = 50;
constexpr NFCSTATUS kLegacyBusy = 111;
constexpr NFCSTATUS kLegacyShutdown = 145;
constexpr NFCSTATUS kLegacyTargetLost = 146;
constexpr NFCSTATUS kLegacyRejected = 147;
constexpr NFCSTATUS kLegacyNotConnected = 148;
constexpr NFCSTATUS kLegacyInvalidHandle = 149;
constexpr NFCSTATUS kLegacyAborted = 150;
constexpr NFCSTATUS kLegacyNotSupported = 151;
constexpr NFCSTATUS kLegacyFailed = 255;

// Library states.
constexpr uint8_t kLegacyStateNone = 0;
// The state numbers have gaps (0, 4, 7, 9, 10), so compare them by name and do not use them as
// indexes into a dense table.
constexpr uint8_t kLegacyStateInit = 4;
constexpr uint8_t kLegacyStateDevConnected = 7;  // next state: an operation on the connected device
constexpr uint8_t kLegacyStateDisconnect = 9;    // next state: a disconnection
constexpr uint8_t kLegacyStateNoTransition = 10;
// Single-bit masks, unlike the state numbers above. A flag byte can hold both as 0x22, and
// clearing busy with & ~0x20 leaves 0x02 standing, so set and clear them with masks and not by
// assigning the whole byte.
constexpr uint8_t kLegacyFlagBusy = 0x20;
constexpr uint8_t kLegacyFlagReleaseToInit = 0x02;

// Sizes both LLCP buffers embedded in the library context. Raising it by one byte therefore grows
// the context by two, before padding.
constexpr uint32_t kLlcpBufferSize = 2178;
// Length of the discovered handle array in the context, so its valid indexes are 0 to 9. Code that
// fills the array from a larger set of devices has to stop at this bound.
constexpr uint32_t kLegacyDiscovered = 10;

using phLibNfc_Handle = uintptr_t;
using pphLibNfc_RspCb_t = void (*)(void *context, NFCSTATUS status);
using pphLibNfc_NtfCb_t = void (*)(void *context, phLibNfc_Handle *devices, uint32_t count,
                                   NFCSTATUS status);
using pphLibNfc_LlcpLinkStatusCb_t = void (*)(void *context, uint32_t linkStatus);
using pphLibNfc_TransceiveCb_t = void (*)(void *context, phLibNfc_Handle device,
                                          phNfc_sData_t *response, NFCSTATUS status);

// A remote-device exchange request: the command byte, block address and count, the bytes to send
// and the buffer for the answer.
struct phLibNfc_sTransceiveInfo_t {
    // The three one-byte fields can each hold 0 to 255, so a block address or count above 255
    // cannot be expressed in this record.
    uint8_t cmd;
    uint8_t addr;
    uint8_t NumBlock;
    phNfc_sData_t sSendData;
    // The answer buffer belongs to the request itself, so the request and the memory it refers to
    // have to stay valid for as long as the exchange may still write an answer.
    phNfc_sData_t sRecvData;
};

// The stack capability record (the offsets the service reads).
struct phLibNfc_StackCapabilities_t {
    // A plain byte array gives the record an alignment of 1. A multi-byte value at some offset
    // should be copied out byte by byte or with memcpy, not read through a cast pointer. Changing
    // the size or order of the bytes breaks readers that rely on fixed offsets.
    uint8_t bytes[68];
};

// The context reaches this block through a pointer, so the block has its own lifetime, separate
// from that of the context.
struct phLibNfc_HwBlock_t {
    void *hwReference;
    uint8_t versions[64];  // the controller's version fields; never read from a controller here
};

// The one record behind the legacy calls, found through gpphLibContext. The two LLCP buffers alone
// take 4356 bytes inside it, so it suits static or heap storage better than a small thread stack.
// Callbacks are kept as function and context pairs; replace both halves together, or a callback
// runs with another registration's context.
struct phLibNfc_LibContext_t {
    phLibNfc_HwBlock_t *psHwReference;
    uint8_t flags;
    uint8_t curState;
    // Kept apart from curState so that a wanted transition can be noted before its outcome is
    // known. phLibNfc_UpdateNextState is given the wanted state, and phLibNfc_UpdateCurState is
    // given the status with which the operation ended.
    uint8_t nextState;
    uint32_t recovery;
    // Four bytes held by the context, while phLibNfc_RemoteDev_NtfRegister receives only a bare
    // pointer. The length is not part of that signature, so both sides have to agree on it.
    uint8_t ntfRegistration[4];
    pphLibNfc_NtfCb_t pNtfCb;
    void *pNtfContext;
    pphLibNfc_RspCb_t pInitCb;
    void *pInitContext;
    pphLibNfc_RspCb_t pDeInitCb;
    void *pDeInitContext;
    pphLibNfc_RspCb_t pP2pCb;
    void *pP2pContext;
    // phLibNfc_Mgt_SetP2P_ConfigParams also takes a pointer without a length. If this array
    // changes size, the block that callers hand in has to change with it.
    uint8_t p2pConfig[75];
    // A handle is an integer as wide as a pointer, so handles are compared by value. Equality says
    // nothing about whether the device behind the handle is still present.
    phLibNfc_Handle connectedDevice;
    phLibNfc_Handle discovered[kLegacyDiscovered];
    uint32_t releaseType;
    // A pointer to a request record, unlike sLlcpParams below, which is embedded. Whoever replaces
    // or clears this field has to account for the record it pointed to.
    phLibNfc_sTransceiveInfo_t *psTransceiveCopy;
    phLibNfc_sTransceiveInfo_t *psMifareBlock;
    // LLCP.
    phFriNfc_Llcp_sLinkParameters_t sLlcpParams;
    uint8_t bLlcpConfirmed;
    // phLibNfc_Llcp_CheckLlcp takes two callbacks but a single context argument, whereas the
    // record has one context slot for the check and another for the link. Both slots have to be
    // filled, or one of the callbacks runs with a stale context.
    pphLibNfc_RspCb_t pCheckCb;
    void *pCheckContext;
    pphLibNfc_LlcpLinkStatusCb_t pLinkCb;
    void *pLinkContext;
    pphLibNfc_RspCb_t pDiscoverCb;
    void *pDiscoverContext;
    // The transport and the link are embedded objects, so they live exactly as long as the
    // context. Freeing or moving the context while the link is in use would invalidate their
    // addresses.
    phFriNfc_LlcpTransport_t sLlcpTransport;
    phFriNfc_Llcp_t sLlcp;
    uint8_t rxBuffer[kLlcpBufferSize];
    uint8_t txBuffer[kLlcpBufferSize];
    phFriNfc_OvrHal_t *psLower;
};

extern "C" {

// One global pointer, with C linkage and no lock of its own in this declaration. Code that uses it
// has to consider that it may be null.
extern phLibNfc_LibContext_t *gpphLibContext;

// --- management and remote devices ---
NFC_EXPORT NFCSTATUS phLibNfc_Mgt_ConfigureDriver(void *config, void **driverHandle);
NFC_EXPORT NFCSTATUS phLibNfc_Mgt_UnConfigureDriver(void *driverHandle);
NFC_EXPORT NFCSTATUS phLibNfc_HW_Reset(void);
NFC_EXPORT NFCSTATUS phLibNfc_Download_Mode(void);
NFC_EXPORT NFCSTATUS phLibNfc_Load_Firmware_Image(void);
// The outcome has two channels: the returned status tells how the request was taken, the callback
// carries a status of its own. A caller has to handle both.
NFC_EXPORT NFCSTATUS phLibNfc_Mgt_Initialize(void *hwReference, pphLibNfc_RspCb_t callback,
                                             void *context);
NFC_EXPORT NFCSTATUS phLibNfc_Mgt_DeInitialize(void *hwReference, pphLibNfc_RspCb_t callback,
                                               void *context);
NFC_EXPORT NFCSTATUS phLibNfc_Mgt_Reset(void *hwReference);
NFC_EXPORT void phLibNfc_Mgt_Recovery(void);
// This and phLibNfc_isShuttingDown lack the NFC_EXPORT marking that their neighbours carry, so
// they are meant for use inside the library.
void phLibNfc_Pending_Shutdown(void);
int phLibNfc_isShuttingDown(void);
NFC_EXPORT NFCSTATUS phLibNfc_Mgt_GetstackCapabilities(phLibNfc_StackCapabilities_t *out,
                                                       void *context);
// The mode stands between the callback and its context, whereas the other management calls put the
// context straight after the callback.
NFC_EXPORT NFCSTATUS phLibNfc_Mgt_ConfigureTestMode(void *hwReference, pphLibNfc_RspCb_t callback,
                                                    uint32_t mode, void *context);
NFC_EXPORT NFCSTATUS phLibNfc_Mgt_SetP2P_ConfigParams(const uint8_t *config,
                                                      pphLibNfc_RspCb_t callback, void *context);
NFC_EXPORT NFCSTATUS phLibNfc_RemoteDev_NtfRegister(const uint8_t *registration,
                                                    pphLibNfc_NtfCb_t callback, void *context);
NFC_EXPORT NFCSTATUS phLibNfc_RemoteDev_NtfUnregister(void);
NFC_EXPORT NFCSTATUS phLibNfc_RemoteDev_Connect(phLibNfc_Handle device, pphLibNfc_RspCb_t callback,
                                                void *context);
NFC_EXPORT NFCSTATUS phLibNfc_RemoteDev_ReConnect(phLibNfc_Handle device,
                                                  pphLibNfc_RspCb_t callback, void *context);
// releaseType is handed over with the request; the context has a field of the same name to hold it
// while the disconnection is under way.
NFC_EXPORT NFCSTATUS phLibNfc_RemoteDev_Disconnect(phLibNfc_Handle device, uint32_t releaseType,
                                                   pphLibNfc_RspCb_t callback, void *context);
// Its callback type differs from that of the other remote-device calls: it also delivers the
// device handle and the response record, so a plain status callback cannot be reused here.
NFC_EXPORT NFCSTATUS phLibNfc_RemoteDev_Transceive(phLibNfc_Handle device,
                                                   phLibNfc_sTransceiveInfo_t *request,
                                                   pphLibNfc_TransceiveCb_t callback,
                                                   void *context);
// Returns a status, so a transition can be refused; check the result before starting the
// operation. phLibNfc_UpdateCurState below takes its arguments in the opposite order, status first
// and context last.
NFCSTATUS phLibNfc_UpdateNextState(phLibNfc_LibContext_t *context, uint8_t state);
void phLibNfc_UpdateCurState(NFCSTATUS status, phLibNfc_LibContext_t *context);

// --- LLCP ---
NFC_EXPORT NFCSTATUS phLibNfc_Mgt_SetLlcp_ConfigParams(
    const phFriNfc_Llcp_sLinkParameters_t *params, pphLibNfc_RspCb_t callback, void *context);
// checkCb receives an NFCSTATUS and linkCb a 32-bit link status. Both have the same general shape,
// but their values come from different sets and must not be compared with each other.
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_CheckLlcp(phLibNfc_Handle device, pphLibNfc_RspCb_t checkCb,
                                             pphLibNfc_LlcpLinkStatusCb_t linkCb, void *context);
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_Activate(phLibNfc_Handle device);
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_Deactivate(phLibNfc_Handle device);
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_GetLocalInfo(phLibNfc_Handle device,
                                                phFriNfc_Llcp_sLinkParameters_t *out);
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_GetRemoteInfo(phLibNfc_Handle device,
                                                 phFriNfc_Llcp_sLinkParameters_t *out);
// names and saps are parallel arrays of count entries, at most 255, where saps[i] answers
// names[i]. Completion comes through the callback, so both arrays must stay valid until it has
// run.
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_DiscoverServices(phLibNfc_Handle device, phNfc_sData_t *names,
                                                    uint8_t *saps, uint8_t count,
                                                    pphLibNfc_RspCb_t callback, void *context);
// The new socket comes back through the pointer-to-pointer argument, so read it only after a
// successful return. errorCb is tied to the socket, not to one request, and its context must
// therefore live as long as the socket does.
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_Socket(uint32_t type,
                                          phFriNfc_LlcpTransport_sSocketOptions_t *options,
                                          phNfc_sData_t *workingBuffer,
                                          phFriNfc_LlcpTransport_Socket_t **socket,
                                          pphFriNfc_LlcpTransportSocketErrCb_t errorCb,
                                          void *context);
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_Close(phFriNfc_LlcpTransport_Socket_t *socket);
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_SocketGetLocalOptions(
    phFriNfc_LlcpTransport_Socket_t *socket, phFriNfc_LlcpTransport_sSocketOptions_t *out);
// Needs the device handle, unlike the local variant above, because the remote options belong to
// the peer at the other end of the link.
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_SocketGetRemoteOptions(
    phLibNfc_Handle device, phFriNfc_LlcpTransport_Socket_t *socket,
    phFriNfc_LlcpTransport_sSocketOptions_t *out);
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_Bind(phFriNfc_LlcpTransport_Socket_t *socket, uint8_t sap,
                                        phNfc_sData_t *serviceName);
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_Listen(phFriNfc_LlcpTransport_Socket_t *socket,
                                          pphFriNfc_LlcpTransportSocketListenCb_t callback,
                                          void *context);
// errorCb and acceptCb share one context argument, so that object has to serve both the end of the
// accept and later socket errors.
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_Accept(phFriNfc_LlcpTransport_Socket_t *socket,
                                          phFriNfc_LlcpTransport_sSocketOptions_t *options,
                                          phNfc_sData_t *workingBuffer,
                                          pphFriNfc_LlcpTransportSocketErrCb_t errorCb,
                                          pphFriNfc_LlcpTransportSocketDoneCb_t acceptCb,
                                          void *context);
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_Reject(phLibNfc_Handle device,
                                          phFriNfc_LlcpTransport_Socket_t *socket,
                                          pphFriNfc_LlcpTransportSocketDoneCb_t callback,
                                          void *context);
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_Connect(phLibNfc_Handle device,
                                           phFriNfc_LlcpTransport_Socket_t *socket, uint8_t dsap,
                                           pphFriNfc_LlcpTransportSocketConnectCb_t callback,
                                           void *context);
// Differs from phLibNfc_Llcp_Connect only in how the peer service is named, by URI instead of by
// SAP number. Both report through the same callback type, so one completion routine can serve
// either.
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_ConnectByUri(phLibNfc_Handle device,
                                                phFriNfc_LlcpTransport_Socket_t *socket,
                                                phNfc_sData_t *uri,
                                                pphFriNfc_LlcpTransportSocketConnectCb_t callback,
                                                void *context);
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_Disconnect(phLibNfc_Handle device,
                                              phFriNfc_LlcpTransport_Socket_t *socket,
                                              pphFriNfc_LlcpTransportSocketDoneCb_t callback,
                                              void *context);
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_Recv(phLibNfc_Handle device,
                                        phFriNfc_LlcpTransport_Socket_t *socket,
                                        phNfc_sData_t *buffer,
                                        pphFriNfc_LlcpTransportSocketRecvCb_t callback,
                                        void *context);
// The callback type differs from that of phLibNfc_Llcp_Recv, since connectionless data has no
// fixed peer and the sender has to be reported with each message.
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_RecvFrom(phLibNfc_Handle device,
                                            phFriNfc_LlcpTransport_Socket_t *socket,
                                            phNfc_sData_t *buffer,
                                            pphFriNfc_LlcpTransportSocketRecvFromCb_t callback,
                                            void *context);
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_Send(phLibNfc_Handle device,
                                        phFriNfc_LlcpTransport_Socket_t *socket,
                                        phNfc_sData_t *data,
                                        pphFriNfc_LlcpTransportSocketSendCb_t callback,
                                        void *context);
// Takes the destination SAP with each message, where phLibNfc_Llcp_Send relies on the connection
// to name the peer.
NFC_EXPORT NFCSTATUS phLibNfc_Llcp_SendTo(phLibNfc_Handle device,
                                          phFriNfc_LlcpTransport_Socket_t *socket, uint8_t dsap,
                                          phNfc_sData_t *data,
                                          pphFriNfc_LlcpTransportSocketSendCb_t callback,
                                          void *context);
// These two match the signatures of pphLibNfc_RspCb_t and pphLibNfc_LlcpLinkStatusCb_t, so they
// can be registered as callbacks. Changing a parameter here breaks that match.
void phLibNfc_Llcp_CheckLlcp_Cb(void *context, NFCSTATUS status);
void phLibNfc_Llcp_Link_Cb(void *context, uint32_t status);
}
