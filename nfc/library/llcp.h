/*
 * The LLCP peer-to-peer stack below the transport: the operating-system layer (memory, exception
 * exit, one-shot timers), the PDU utilities (header, sequence, TLV, MIUX/RW, the byte ring), the
 * connectionless socket half, the lower layer over the process manager's NFCIP-1 data paths with
 * its completion mailbox, the MAC that hides the NFCIP-1 role, and the link layer that runs the
 * symmetric exchange with its link timeout.
 *
 * Threads: everything above the lower layer runs on the client's LLCP thread, which loops on
 * LLCP_waitCallback and runs each routine it returns. Upcalls from the serial line's threads only
 * queue their data and post; link-timeout expiries are posted the same way, so the link context
 * is only ever touched by that one thread.
 *
 * Status values are those of each layer (see the constants below); 13 is "pending" everywhere.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "nfc/controller/nfc_export.h"
#include "nfc/library/nfc_lib_types.h"  // LlcpLinkParam

using NFCSTATUS = uint32_t;

constexpr NFCSTATUS kLlcpOk = 0;
constexpr NFCSTATUS kLlcpPending = 13;
constexpr NFCSTATUS kLlcpFailed = 255;      // failed, aborted by deactivation, nothing to do
constexpr NFCSTATUS kLlcpAborted = 150;     // a closed socket's outstanding operations
constexpr NFCSTATUS kLlcpInvalid = 0x2701;  // utilities and link: invalid parameter
constexpr NFCSTATUS kLlcpBadState = 0x2711;
constexpr NFCSTATUS kLlcpRejected = 0x2793;  // a send or receive is already outstanding
constexpr NFCSTATUS kMacInvalid = 0x2801;
constexpr NFCSTATUS kMacBadDevice = 0x2806;
constexpr NFCSTATUS kMacFailed = 0x28FF;
constexpr NFCSTATUS kMacRejected = 147;
constexpr NFCSTATUS kMacShutdown = 145;
constexpr NFCSTATUS kOvrHalInvalid = 0x2001;
constexpr NFCSTATUS kTransportRejected = 0x2993;

// The mailbox glue's results (LLCP_doCallback and the posts of the link's events): 0 posted.
constexpr int kGlueNotRegistered = 3;  // no routine registered for the event
constexpr int kGluePostFailed = 2;     // the mailbox is full or stopped
// The status a posted deactivation hands to the link's routine.
constexpr NFCSTATUS kGlueDeactivatedStatus = 2;

// Bytes and their count.
struct phNfc_sData_t {
    uint8_t *buffer;
    uint32_t length;
};

// A completion handed to a lower layer: routine and context.
using pphFriNfc_Cr_t = void (*)(void *context, NFCSTATUS status);
struct phFriNfc_CplRt_t {
    pphFriNfc_Cr_t CompletionRoutine;
    void *Context;
};

extern "C" {

// --- operating-system layer ---------------------------------------------------------------------

constexpr uint32_t kOsalTimers = 16;
constexpr uint32_t kOsalNoTimer = 0xFFFF;
constexpr uint32_t kOsalExceptionRestart = 3;
using ppCallBck_t = void (*)(uint32_t index, void *context);

void *phOsalNfc_GetMemory(uint32_t size);
void phOsalNfc_FreeMemory(void *block);
// Type 3 logs, runs the library's recovery and aborts the process; any other type only logs.
void phOsalNfc_RaiseException(uint32_t type, uint32_t reason);
void phOsalNfc_PrintData(const char *name, uint32_t length, const uint8_t *bytes, uint32_t level);
// The index 0-15 of a new one-shot timer, or kOsalNoTimer.
uint32_t phOsalNfc_Timer_Create(void);
// Arms the timer once (0 ms: 1 ns); the callback gets (index, context) on a timer thread. 0 or
// -1; an index above 15, a free entry or a null callback returns the index and arms nothing.
int32_t phOsalNfc_Timer_Start(uint32_t index, uint32_t ms, ppCallBck_t callback, void *context);
// Disarms a running timer; once it returns, that arming's callback has either finished or will
// never run (unless called from the callback itself). The index for a free or stopped entry.
int32_t phOsalNfc_Timer_Stop(uint32_t index);
// Deletes the timer and frees its entry: 0, or the index when it was not in use.
int32_t phOsalNfc_Timer_Delete(uint32_t index);

// --- PDU utilities ------------------------------------------------------------------------------

// PDU types.
constexpr uint8_t kPtypeSymm = 0;
constexpr uint8_t kPtypePax = 1;
constexpr uint8_t kPtypeAgf = 2;
constexpr uint8_t kPtypeUi = 3;
constexpr uint8_t kPtypeConnect = 4;
constexpr uint8_t kPtypeDisc = 5;
constexpr uint8_t kPtypeCc = 6;
constexpr uint8_t kPtypeDm = 7;
constexpr uint8_t kPtypeFrmr = 8;
constexpr uint8_t kPtypeSnl = 9;
constexpr uint8_t kPtypeI = 12;
constexpr uint8_t kPtypeRr = 13;
constexpr uint8_t kPtypeRnr = 14;

// Parameter (TLV) types.
constexpr uint8_t kTlvVersion = 1;
constexpr uint8_t kTlvMiux = 2;
constexpr uint8_t kTlvWks = 3;
constexpr uint8_t kTlvLto = 4;
constexpr uint8_t kTlvRw = 5;
constexpr uint8_t kTlvSn = 6;
constexpr uint8_t kTlvOpt = 7;
constexpr uint8_t kTlvSdreq = 8;
constexpr uint8_t kTlvSdres = 9;

// No service access point: a socket not yet bound or connected, an unresolved name.
constexpr uint8_t kNoSap = 0xFF;

// The header in memory: DSAP bits 0-5, PTYPE bits 6-9, SSAP bits 10-15.
struct phFriNfc_Llcp_sPacketHeader_t {
    uint16_t value;
};
inline phFriNfc_Llcp_sPacketHeader_t llcpHeader(uint8_t dsap, uint8_t ptype, uint8_t ssap) {
    return {static_cast<uint16_t>((dsap & 0x3F) | (ptype & 0x0F) << 6 | (ssap & 0x3F) << 10)};
}
inline uint8_t llcpDsap(phFriNfc_Llcp_sPacketHeader_t h) { return h.value & 0x3F; }
inline uint8_t llcpPtype(phFriNfc_Llcp_sPacketHeader_t h) { return (h.value >> 6) & 0x0F; }
inline uint8_t llcpSsap(phFriNfc_Llcp_sPacketHeader_t h) { return (h.value >> 10) & 0x3F; }
// The sequence in memory: N(S) bits 0-3, N(R) bits 4-7.
struct phFriNfc_Llcp_sPacketSequence_t {
    uint8_t value;
};

NFCSTATUS phFriNfc_Llcp_DecodeTLV(const phNfc_sData_t *buffer, uint32_t *offset, uint8_t *type,
                                  phNfc_sData_t *value);
NFCSTATUS phFriNfc_Llcp_EncodeTLV(phNfc_sData_t *buffer, uint32_t *offset, uint8_t type,
                                  uint8_t length, const uint8_t *value);
NFCSTATUS phFriNfc_Llcp_AppendTLV(phNfc_sData_t *buffer, uint32_t tlvOffset, uint32_t *offset,
                                  uint8_t length, const uint8_t *value);
void phFriNfc_Llcp_EncodeMIUX(uint16_t miux, uint8_t *out);
void phFriNfc_Llcp_EncodeRW(uint8_t *rw);
uint32_t phFriNfc_Llcp_Header2Buffer(const phFriNfc_Llcp_sPacketHeader_t *header, uint8_t *buffer,
                                     uint32_t offset);
uint32_t phFriNfc_Llcp_Buffer2Header(const uint8_t *buffer, uint32_t offset,
                                     phFriNfc_Llcp_sPacketHeader_t *header);
uint32_t phFriNfc_Llcp_Sequence2Buffer(const phFriNfc_Llcp_sPacketSequence_t *sequence,
                                       uint8_t *buffer, uint32_t offset);
uint32_t phFriNfc_Llcp_Buffer2Sequence(const uint8_t *buffer, uint32_t offset,
                                       phFriNfc_Llcp_sPacketSequence_t *sequence);

// The byte ring: the write position is the last byte written, the read position the last byte
// read; both start at the first byte, so a full ring holds every byte.
struct phFriNfc_Llcp_CyclicFifoBuffer {
    uint8_t *pbufferStart;
    uint8_t *pbufferEnd;  // last byte
    uint8_t *pIn;
    uint8_t *pOut;
    uint8_t bFull;
};
void phFriNfc_Llcp_CyclicFifoInit(phFriNfc_Llcp_CyclicFifoBuffer *fifo, uint8_t *buffer,
                                  uint32_t size);
void phFriNfc_Llcp_CyclicFifoClear(phFriNfc_Llcp_CyclicFifoBuffer *fifo);
uint32_t phFriNfc_Llcp_CyclicFifoWrite(phFriNfc_Llcp_CyclicFifoBuffer *fifo, const uint8_t *data,
                                       uint32_t count);
uint32_t phFriNfc_Llcp_CyclicFifoFifoRead(phFriNfc_Llcp_CyclicFifoBuffer *fifo, uint8_t *buffer,
                                          uint32_t count);
uint32_t phFriNfc_Llcp_CyclicFifoUsage(const phFriNfc_Llcp_CyclicFifoBuffer *fifo);
uint32_t phFriNfc_Llcp_CyclicFifoAvailable(const phFriNfc_Llcp_CyclicFifoBuffer *fifo);

// --- sockets and the connectionless half --------------------------------------------------------

constexpr uint32_t kLlcpSockets = 10;
constexpr uint32_t kLlcpMaxRw = 15;
constexpr uint32_t kSocketConnectionOriented = 1;
constexpr uint32_t kSocketConnectionless = 2;
// Socket states both halves of the transport share; a connection adds its own from 6 on.
constexpr uint32_t kSocketFree = 0, kSocketCreated = 1, kSocketBound = 2, kSocketListening = 3,
                   kSocketConnected = 4, kSocketConnecting = 5;

struct phFriNfc_LlcpTransport_t;
using pphFriNfc_LlcpTransportSocketErrCb_t = void (*)(void *context, uint8_t error);
using pphFriNfc_LlcpTransportSocketSendCb_t = void (*)(void *context, NFCSTATUS status);
using pphFriNfc_LlcpTransportSocketRecvFromCb_t = void (*)(void *context, uint8_t ssap,
                                                           NFCSTATUS status);
using pphFriNfc_LlcpTransportSocketRecvCb_t = void (*)(void *context, NFCSTATUS status);
using pphFriNfc_LlcpTransportLinkSendCb_t = void (*)(void *context, NFCSTATUS status);
struct phFriNfc_LlcpTransport_Socket_t;
using pphFriNfc_LlcpTransportSocketListenCb_t = void (*)(void *context,
                                                         phFriNfc_LlcpTransport_Socket_t *incoming);
using pphFriNfc_LlcpTransportSocketConnectCb_t = void (*)(void *context, uint8_t reason,
                                                          NFCSTATUS status);
using pphFriNfc_LlcpTransportSocketDoneCb_t = void (*)(void *context, NFCSTATUS status);

struct phFriNfc_LlcpTransport_sSocketOptions_t {
    uint16_t miu;
    uint8_t rw;
};

// One socket of the transport's table. A connectionless socket's receive ring is laid out at
// creation: localRW slots of (link local MIU + 1) bytes, each the source SAP then the data.
struct phFriNfc_LlcpTransport_Socket_t {
    uint32_t eSocket_State;  // kSocketFree, kSocketCreated, ... (see above)
    uint32_t eSocket_Type;   // 1 connection-oriented, 2 connectionless
    phFriNfc_LlcpTransport_sSocketOptions_t sSocketOption;
    pphFriNfc_LlcpTransportSocketErrCb_t pSocketErrCb;
    void *pContext;
    uint8_t socket_sSap;  // local SAP (255 none)
    uint8_t socket_dSap;  // remote SAP (255 none; for connectionless the pending SendTo's DSAP)
    phNfc_sData_t sServiceName;
    uint8_t localRW;
    uint16_t localMIUX;
    uint8_t index;
    uint8_t bSocketRecvPending;
    uint8_t bSocketSendPending;
    uint16_t remoteMIU;
    uint8_t remoteRW;
    uint8_t socket_VS, socket_VR, socket_VSA, socket_VRA;
    // Connectionless send: the waiting data, its completion and context (set while waiting).
    phNfc_sData_t sSocketSendBuffer;
    phFriNfc_Llcp_sPacketHeader_t sUiHeader;
    pphFriNfc_LlcpTransportSocketSendCb_t pfSocketSend_Cb;
    void *pSendContext;
    // Connectionless receive: the caller's buffer (capacity in, length out) while it waits.
    phNfc_sData_t *sSocketRecvBuffer;
    uint32_t *receivedLength;
    pphFriNfc_LlcpTransportSocketRecvFromCb_t pfSocketRecvFrom_Cb;
    pphFriNfc_LlcpTransportSocketRecvCb_t pfSocketRecv_Cb;
    void *pRecvContext;
    // The receive ring: read and write counters and the slots.
    uint32_t indexRwRead;
    uint32_t indexRwWrite;
    phNfc_sData_t sSocketRwBufferTable[kLlcpMaxRw];
    uint32_t bufferRwLength[kLlcpMaxRw];  // stored information length of each slot
    phNfc_sData_t sSocketSendBufferCo;
    phNfc_sData_t sSocketLinearBuffer;
    phFriNfc_Llcp_CyclicFifoBuffer sCyclicFifoBuffer;
    phFriNfc_LlcpTransport_t *psTransport;
    // Connection-oriented: the PDUs waiting for the link, the busy states of both sides, the
    // PDU being sent (its header, sequence and TLVs live here until it is out) and the callbacks.
    uint8_t bSocketListenPending;
    uint8_t bSocketConnectPending, bSocketAcceptPending, bSocketDiscPending, bSocketDmPending;
    uint8_t bSocketRRPending, bSocketRNRPending;
    uint8_t bSocketLocalBusy, bSocketRemoteBusy;
    phFriNfc_Llcp_sPacketHeader_t sCoHeader;
    phFriNfc_Llcp_sPacketSequence_t sCoSequence;
    uint8_t coTlvBuffer[4 + 3 + 2 + 255];  // MIUX, RW and SN TLVs of a CONNECT or CC
    phNfc_sData_t sCoTlvInfo;
    phNfc_sData_t sDmInfo;
    uint8_t dmReason;
    pphFriNfc_LlcpTransportSocketListenCb_t pfSocketListen_Cb;
    void *pListenContext;
    pphFriNfc_LlcpTransportSocketConnectCb_t pfSocketConnect_Cb;
    void *pConnectContext;
    pphFriNfc_LlcpTransportSocketDoneCb_t pfSocketDisconnect_Cb;
    void *pDisconnectContext;
    pphFriNfc_LlcpTransportSocketDoneCb_t pfSocketAccept_Cb;
    void *pAcceptContext;
    pphFriNfc_LlcpTransportSocketDoneCb_t pfSocketReject_Cb;
    void *pRejectContext;
};

struct phFriNfc_Llcp_t;

constexpr uint8_t kSapDiscovery = 1;
constexpr uint32_t kLlcpNameCache = 16;
constexpr uint32_t kLlcpSnlInfo = 128;
constexpr uint32_t kLlcpDiscoveryAnswers = 256;

// Transport status values.
constexpr NFCSTATUS kTransportInvalid = 0x2901;
constexpr NFCSTATUS kTransportBufferTooSmall = 0x2903;
constexpr NFCSTATUS kTransportNoSocket = 0x290C;
constexpr NFCSTATUS kTransportBadState = 0x2911;
constexpr NFCSTATUS kTransportSapInUse = 0x2935;
constexpr NFCSTATUS kTransportNoLinkInfo = 0x29FF;
constexpr NFCSTATUS kTransportNoSap = 12;
constexpr NFCSTATUS kTransportNoMemory = 31;
constexpr NFCSTATUS kTransportNameConflict = 1;
constexpr NFCSTATUS kTransportBusy = 111;

struct phFriNfc_LlcpTransport_sNameCacheEntry_t {
    phNfc_sData_t sServiceName;  // private copy; null when the entry is free
    uint8_t nSap;
};

using pphFriNfc_Cr_Discover_t = void (*)(void *context, NFCSTATUS status, uint8_t count);

// The transport of one link: its sockets, the service-name cache, its own link PDUs (FRMR, DM,
// SNL) and the discovery request and answers. bSendPending is the frame-on-the-link flag: a link
// send of the transport is outstanding.
struct phFriNfc_LlcpTransport_t {
    phFriNfc_LlcpTransport_Socket_t pSocketTable[kLlcpSockets];
    phFriNfc_LlcpTransport_sNameCacheEntry_t pCachedServiceNames[kLlcpNameCache];
    phFriNfc_Llcp_t *pLlcp;
    uint8_t bSendPending;
    uint8_t bDmPending;
    uint8_t bFrmrPending;
    pphFriNfc_LlcpTransportLinkSendCb_t pfLinkSendCb;
    void *pLinkSendContext;
    uint8_t socketIndex;     // the socket served last
    uint8_t socketInFlight;  // the connection-oriented socket whose PDU is on the link
    uint8_t FrmrInfoBuffer[4];
    // SNL and FRMR each keep a header of their own: the link holds a PDU's header until it goes
    // out, and a FRMR may be built while an SNL still waits for the phone's turn.
    phFriNfc_Llcp_sPacketHeader_t sLlcpHeader;
    phFriNfc_Llcp_sPacketHeader_t sFrmrHeader;
    phNfc_sData_t sFrmrInfo;
    // A FRMR built while the link is busy waits here, so that it cannot overwrite one that
    // is still on its way out.
    phFriNfc_Llcp_sPacketHeader_t sFrmrPendingHeader;
    uint8_t FrmrPendingInfo[4];
    phFriNfc_Llcp_sPacketHeader_t sDmHeader;
    uint8_t DmInfoBuffer[1];
    phNfc_sData_t sDmInfo;
    uint8_t DmDsap, DmSsap, DmReason;
    // The discovery request.
    phNfc_sData_t *psDiscoveryServiceNameList;
    uint8_t *pnDiscoverySapList;
    uint8_t nDiscoveryListSize;
    uint8_t nDiscoveryReqOffset;  // the next name to send
    uint8_t nDiscoveryResOffset;  // answers received
    // The pending discovery answers.
    uint16_t nDiscoveryResListSize;
    uint8_t nDiscoveryResTidList[kLlcpDiscoveryAnswers];
    uint8_t nDiscoveryResSapList[kLlcpDiscoveryAnswers];
    uint8_t pDiscoveryBuffer[kLlcpSnlInfo];
    phNfc_sData_t sDiscoveryInfo;
    pphFriNfc_Cr_Discover_t pfDiscover_Cb;
    void *pDiscoverContext;
};

NFCSTATUS phFriNfc_LlcpTransport_Reset(phFriNfc_LlcpTransport_t *transport, phFriNfc_Llcp_t *llcp);
NFCSTATUS phFriNfc_LlcpTransport_Socket(phFriNfc_LlcpTransport_t *transport, uint32_t type,
                                        const phFriNfc_LlcpTransport_sSocketOptions_t *options,
                                        const phNfc_sData_t *workingBuffer,
                                        phFriNfc_LlcpTransport_Socket_t **socket,
                                        pphFriNfc_LlcpTransportSocketErrCb_t errorCb,
                                        void *context);
NFCSTATUS phFriNfc_LlcpTransport_Close(phFriNfc_LlcpTransport_Socket_t *socket);
NFCSTATUS phFriNfc_LlcpTransport_CloseAll(phFriNfc_LlcpTransport_t *transport);
NFCSTATUS phFriNfc_LlcpTransport_GetFreeSap(phFriNfc_LlcpTransport_t *transport,
                                            const phNfc_sData_t *serviceName, uint8_t *sap);
NFCSTATUS phFriNfc_LlcpTransport_RegisterName(phFriNfc_LlcpTransport_Socket_t *socket, uint8_t sap,
                                              const phNfc_sData_t *serviceName);
NFCSTATUS phFriNfc_LlcpTransport_Bind(phFriNfc_LlcpTransport_Socket_t *socket, uint8_t sap,
                                      const phNfc_sData_t *serviceName);
NFCSTATUS phFriNfc_LlcpTransport_Listen(phFriNfc_LlcpTransport_Socket_t *socket,
                                        pphFriNfc_LlcpTransportSocketListenCb_t callback,
                                        void *context);
NFCSTATUS phFriNfc_LlcpTransport_Accept(phFriNfc_LlcpTransport_Socket_t *socket,
                                        const phFriNfc_LlcpTransport_sSocketOptions_t *options,
                                        const phNfc_sData_t *workingBuffer,
                                        pphFriNfc_LlcpTransportSocketErrCb_t errorCb,
                                        pphFriNfc_LlcpTransportSocketDoneCb_t callback,
                                        void *context);
NFCSTATUS phFriNfc_LlcpTransport_Reject(phFriNfc_LlcpTransport_Socket_t *socket,
                                        pphFriNfc_LlcpTransportSocketDoneCb_t callback,
                                        void *context);
NFCSTATUS phFriNfc_LlcpTransport_Connect(phFriNfc_LlcpTransport_Socket_t *socket, uint8_t dsap,
                                         pphFriNfc_LlcpTransportSocketConnectCb_t callback,
                                         void *context);
NFCSTATUS phFriNfc_LlcpTransport_ConnectByUri(phFriNfc_LlcpTransport_Socket_t *socket,
                                              const phNfc_sData_t *uri,
                                              pphFriNfc_LlcpTransportSocketConnectCb_t callback,
                                              void *context);
NFCSTATUS phFriNfc_LlcpTransport_Disconnect(phFriNfc_LlcpTransport_Socket_t *socket,
                                            pphFriNfc_LlcpTransportSocketDoneCb_t callback,
                                            void *context);
NFCSTATUS phFriNfc_LlcpTransport_Send(phFriNfc_LlcpTransport_Socket_t *socket,
                                      phNfc_sData_t *buffer,
                                      pphFriNfc_LlcpTransportSocketSendCb_t callback,
                                      void *context);
NFCSTATUS phFriNfc_LlcpTransport_Recv(phFriNfc_LlcpTransport_Socket_t *socket,
                                      phNfc_sData_t *buffer,
                                      pphFriNfc_LlcpTransportSocketRecvCb_t callback,
                                      void *context);
NFCSTATUS phFriNfc_LlcpTransport_SendTo(phFriNfc_LlcpTransport_Socket_t *socket, uint8_t dsap,
                                        phNfc_sData_t *buffer,
                                        pphFriNfc_LlcpTransportSocketSendCb_t callback,
                                        void *context);
NFCSTATUS phFriNfc_LlcpTransport_RecvFrom(phFriNfc_LlcpTransport_Socket_t *socket,
                                          phNfc_sData_t *buffer,
                                          pphFriNfc_LlcpTransportSocketRecvFromCb_t callback,
                                          void *context);
NFCSTATUS phFriNfc_LlcpTransport_SocketGetLocalOptions(
    phFriNfc_LlcpTransport_Socket_t *socket, phFriNfc_LlcpTransport_sSocketOptions_t *out);
NFCSTATUS phFriNfc_LlcpTransport_SocketGetRemoteOptions(
    phFriNfc_LlcpTransport_Socket_t *socket, phFriNfc_LlcpTransport_sSocketOptions_t *out);
// Asks the remote's discovery service for the SAPs of `count` names; 13, and the completion gets
// (context, 0, count) once every answer is in `saps`.
NFCSTATUS phFriNfc_LlcpTransport_DiscoverServices(phFriNfc_LlcpTransport_t *transport,
                                                  phNfc_sData_t *names, uint8_t *saps,
                                                  uint8_t count, pphFriNfc_Cr_Discover_t callback,
                                                  void *context);
// One link PDU of the transport; 111 while one is outstanding.
NFCSTATUS phFriNfc_LlcpTransport_LinkSend(phFriNfc_LlcpTransport_t *transport,
                                          phFriNfc_Llcp_sPacketHeader_t *header,
                                          phFriNfc_Llcp_sPacketSequence_t *sequence,
                                          phNfc_sData_t *info,
                                          pphFriNfc_LlcpTransportLinkSendCb_t completion,
                                          void *context);
// `sequence` is the rejected PDU's (null without one).
NFCSTATUS phFriNfc_LlcpTransport_SendFrameReject(phFriNfc_LlcpTransport_t *transport, uint8_t dsap,
                                                 uint8_t ptype, uint8_t ssap,
                                                 const phFriNfc_Llcp_sPacketSequence_t *sequence,
                                                 uint8_t w, uint8_t i, uint8_t r, uint8_t s,
                                                 uint8_t vs, uint8_t vr, uint8_t vsa, uint8_t vra);
NFCSTATUS phFriNfc_LlcpTransport_SendDisconnectMode(phFriNfc_LlcpTransport_t *transport,
                                                    uint8_t dsap, uint8_t ssap, uint8_t reason);
// The link layer's one-shot receive callback: dispatches one PDU and re-arms the receive.
void phFriNfc_LlcpTransport__Recv_CB(void *context, phNfc_sData_t *pdu, NFCSTATUS status);
// The completion of every link send of the transport: the waiting FRMR or DM, discovery, then
// the sockets' turns in rotation.
void phFriNfc_LlcpTransport_Send_CB(void *context, NFCSTATUS status);

// The connection-oriented half: data-link connections with CONNECT, CC, DISC, DM, FRMR, I, RR
// and RNR, modulo-16 sequence numbers and receive windows.
void Handle_ConnectionOriented_IncommingFrame(phFriNfc_LlcpTransport_t *transport,
                                              phNfc_sData_t *info, uint8_t dsap, uint8_t ptype,
                                              uint8_t ssap);
NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_HandlePendingOperations(
    phFriNfc_LlcpTransport_Socket_t *socket);
NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_Close(phFriNfc_LlcpTransport_Socket_t *socket);
NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_SocketGetLocalOptions(
    phFriNfc_LlcpTransport_Socket_t *socket, phFriNfc_LlcpTransport_sSocketOptions_t *out);
NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_SocketGetRemoteOptions(
    phFriNfc_LlcpTransport_Socket_t *socket, phFriNfc_LlcpTransport_sSocketOptions_t *out);
NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_Listen(
    phFriNfc_LlcpTransport_Socket_t *socket, pphFriNfc_LlcpTransportSocketListenCb_t callback,
    void *context);
// Lays a connection-oriented socket's options and its working buffer out as the receive window
// slots, the send buffer and the linear ring (none when nothing is left); the caller has checked
// that the buffer holds the window and the send buffer.
void llcpCoCarveBuffers(phFriNfc_LlcpTransport_Socket_t *s,
                        const phFriNfc_LlcpTransport_sSocketOptions_t *options,
                        const phNfc_sData_t *working);
NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_Accept(
    phFriNfc_LlcpTransport_Socket_t *socket, const phFriNfc_LlcpTransport_sSocketOptions_t *options,
    const phNfc_sData_t *workingBuffer, pphFriNfc_LlcpTransportSocketErrCb_t errorCb,
    pphFriNfc_LlcpTransportSocketDoneCb_t callback, void *context);
NFCSTATUS phLibNfc_LlcpTransport_ConnectionOriented_Reject(
    phFriNfc_LlcpTransport_Socket_t *socket, pphFriNfc_LlcpTransportSocketDoneCb_t callback,
    void *context);
NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_Connect(
    phFriNfc_LlcpTransport_Socket_t *socket, uint8_t dsap, const phNfc_sData_t *serviceName,
    pphFriNfc_LlcpTransportSocketConnectCb_t callback, void *context);
NFCSTATUS phLibNfc_LlcpTransport_ConnectionOriented_Disconnect(
    phFriNfc_LlcpTransport_Socket_t *socket, pphFriNfc_LlcpTransportSocketDoneCb_t callback,
    void *context);
NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_Send(
    phFriNfc_LlcpTransport_Socket_t *socket, phNfc_sData_t *buffer,
    pphFriNfc_LlcpTransportSocketSendCb_t callback, void *context);
NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_Recv(
    phFriNfc_LlcpTransport_Socket_t *socket, phNfc_sData_t *buffer,
    pphFriNfc_LlcpTransportSocketRecvCb_t callback, void *context);

NFCSTATUS phFriNfc_LlcpTransport_ConnectionOriented_Abort(phFriNfc_LlcpTransport_Socket_t *socket);
void phFriNfc_LlcpTransport_ConnectionOriented_DisconnectClose_CB(void *context, NFCSTATUS status);
// The completion of every connection-oriented link send (context: the transport).
void phFriNfc_LlcpTransport_ConnectionOriented_SendLlcp_CB(void *context, NFCSTATUS status);
// Sends through the link and marks the transport's link busy while pending (unused here).
NFCSTATUS phFriNfc_LlcpConnTransport_Send(phFriNfc_Llcp_t *llcp,
                                          phFriNfc_Llcp_sPacketHeader_t *header,
                                          phFriNfc_Llcp_sPacketSequence_t *sequence,
                                          phNfc_sData_t *info, pphFriNfc_Cr_t completion,
                                          phFriNfc_LlcpTransport_t *transport);

NFCSTATUS phFriNfc_LlcpTransport_Connectionless_SendTo(
    phFriNfc_LlcpTransport_Socket_t *socket, uint8_t dsap, phNfc_sData_t *buffer,
    pphFriNfc_LlcpTransportSocketSendCb_t callback, void *context);
NFCSTATUS phFriNfc_LlcpTransport_Connectionless_HandlePendingOperations(
    phFriNfc_LlcpTransport_Socket_t *socket);
void Handle_Connectionless_IncommingFrame(phFriNfc_LlcpTransport_t *transport, phNfc_sData_t *info,
                                          uint8_t dsap, uint8_t ssap);
NFCSTATUS phLibNfc_LlcpTransport_Connectionless_RecvFrom(
    phFriNfc_LlcpTransport_Socket_t *socket, phNfc_sData_t *buffer,
    pphFriNfc_LlcpTransportSocketRecvFromCb_t callback, void *context);
NFCSTATUS phFriNfc_LlcpTransport_Connectionless_Close(phFriNfc_LlcpTransport_Socket_t *socket);

// --- the lower layer over the process manager ---------------------------------------------------

// The LLCP parameter record: the remote side of the current P2P activation, by fixed offsets
// (the MAC reads the device type at 4 and the general bytes at 19).
constexpr size_t kLlcpParamGeneralBytes = 48;
struct LlcpParamRecord {
    uint8_t unused[4];
    int32_t remoteDevType;  // 19 the remote is an NFCIP-1 target, 20 an initiator
    uint8_t nfcid[10];
    uint8_t nfcidLength;
    uint8_t generalBytes[kLlcpParamGeneralBytes];
    uint8_t generalBytesLength;
};
static_assert(offsetof(LlcpParamRecord, remoteDevType) == 4);
static_assert(offsetof(LlcpParamRecord, nfcid) == 8);
static_assert(offsetof(LlcpParamRecord, nfcidLength) == 18);
static_assert(offsetof(LlcpParamRecord, generalBytes) == 19);
static_assert(offsetof(LlcpParamRecord, generalBytesLength) == 67);
constexpr int32_t kRemoteDevNfcipTarget = 19;
constexpr int32_t kRemoteDevNfcipInitiator = 20;

// Completion types of phFriNfc_OvrHal_SetComplInfo.
constexpr uint8_t kOvrHalTransceive = 8;
constexpr uint8_t kOvrHalSend = 10;
constexpr uint8_t kOvrHalReceive = 11;

struct phFriNfc_OvrHal_t {
    uint8_t lastType;
    phFriNfc_CplRt_t transceiveCompletion;
    phFriNfc_CplRt_t receiveCompletion;
    phFriNfc_CplRt_t sendCompletion;
    uint8_t command;
    const uint8_t *transceiveSend;
    uint16_t transceiveSendLength;
    uint8_t *transceiveReceive;
    uint16_t transceiveCapacity;
    uint16_t *transceiveLength;
    uint8_t *receiveBuffer;
    uint16_t receiveCapacity;
    uint16_t *receiveLength;
    const uint8_t *sendBytes;
    uint16_t sendLength;
    int32_t remoteDevType;
};

int LLCP_createGeneralBytes(uint8_t *buffer, uint8_t *length, const LlcpLinkParam *param);
void *LLCP_getLLCPParam(int32_t role, int32_t *error);

NFCSTATUS phFriNfc_OvrHal_Transceive(phFriNfc_OvrHal_t *ovr, phFriNfc_CplRt_t *completion,
                                     void *remoteHandle, uint8_t command, void *info,
                                     const uint8_t *send, uint16_t sendLength, uint8_t *receive,
                                     uint16_t *receiveLength);
NFCSTATUS phFriNfc_OvrHal_Send(phFriNfc_OvrHal_t *ovr, phFriNfc_CplRt_t *completion,
                               void *remoteHandle, const uint8_t *bytes, uint16_t length);
NFCSTATUS phFriNfc_OvrHal_Receive(phFriNfc_OvrHal_t *ovr, phFriNfc_CplRt_t *completion,
                                  void *remoteHandle, uint8_t *buffer, uint16_t *length);
void phFriNfc_OvrHal_SetComplInfo(phFriNfc_OvrHal_t *ovr, phFriNfc_CplRt_t *completion,
                                  uint8_t type);

int LLCP_notifyRcvP2pItrData(int result, int size, const uint8_t *bytes);
int LLCP_notifyRcvP2pTgtData(int result, int size, const uint8_t *bytes);
int LLCP_notifyRcvP2pTgtDeactivated(void);
int LLCP_doDeactivate(void);
void LLCP_send_cb(void);
void LLCP_recv_cb(void);
void LLCP_transceive_cb(void);

// The completion mailbox. Slot 0 (send completions) runs before slot 1 (upcalls); every post
// runs once, in order, with the data queued at its post.
using LlcpRoutine = void (*)(void);
NFC_EXPORT int LLCP_init_waitCallback(void);
int LLCP_doCallback(int slot, LlcpRoutine routine);
NFC_EXPORT LlcpRoutine LLCP_waitCallback(void);
}

// Not part of the exported interface.
// Posts `fn(context)` to slot 1 (for the link's timer expiries); false when it cannot be posted.
bool LLCP_postWork(void (*fn)(void *), void *context);
// Runs, on the calling thread, every routine already posted (a null one is skipped); the count.
int LLCP_runPendingCallbacks(void);
// Forgets the lower-layer context `ovr` where it is registered (before the context goes away).
void LLCP_releaseLowerContext(const phFriNfc_OvrHal_t *ovr);
