/*
 * The LLCP MAC over NFCIP-1 and the LLCP link layer (see llcp.h for the threads). The MAC maps
 * the link's sends and receives onto the lower layer: as initiator each exchange is one
 * transceive (a send waits for a receive buffer, a receive for a frame to send); as target sends
 * and receives are separate. The link checks the remote's general bytes, agrees the version,
 * keeps one PDU in every turn (SYMM when idle), watches the link timeout and unpacks AGF frames.
 */
#pragma once

#include <cstdint>

#include "nfc/library/llcp.h"

extern "C" {

// --- MAC ----------------------------------------------------------------------------------------

constexpr uint32_t kMacLinkActivated = 1;
constexpr uint32_t kMacLinkDeactivated = 2;
constexpr uint32_t kMacPeerTarget = 0;     // the remote is an NFCIP-1 target (phone initiator)
constexpr uint32_t kMacPeerInitiator = 1;  // the remote is an NFCIP-1 initiator (phone target)

struct phFriNfc_LlcpMac_t;
using pphFriNfc_LlcpMac_LinkStatus_CB_t = void (*)(void *context, uint32_t status,
                                                   phNfc_sData_t *params, uint32_t peerType);
using pphFriNfc_LlcpMac_Chk_CB_t = void (*)(void *context, NFCSTATUS status);
using pphFriNfc_LlcpMac_Send_CB_t = void (*)(void *context, NFCSTATUS status);
using pphFriNfc_LlcpMac_Reveive_CB_t = void (*)(void *context, NFCSTATUS status,
                                                phNfc_sData_t *data);

using pphFriNfc_LlcpMac_Chk_t = NFCSTATUS (*)(phFriNfc_LlcpMac_t *mac,
                                              pphFriNfc_LlcpMac_Chk_CB_t callback, void *context);
using pphFriNfc_LlcpMac_Activate_t = NFCSTATUS (*)(phFriNfc_LlcpMac_t *mac);
using pphFriNfc_LlcpMac_Send_t = NFCSTATUS (*)(phFriNfc_LlcpMac_t *mac, phNfc_sData_t *data,
                                               pphFriNfc_LlcpMac_Send_CB_t callback, void *context);
using pphFriNfc_LlcpMac_Receive_t = NFCSTATUS (*)(phFriNfc_LlcpMac_t *mac, phNfc_sData_t *buffer,
                                                  pphFriNfc_LlcpMac_Reveive_CB_t callback,
                                                  void *context);
struct phFriNfc_LlcpMac_Interface_t {
    pphFriNfc_LlcpMac_Chk_t chk;
    pphFriNfc_LlcpMac_Activate_t activate;
    pphFriNfc_LlcpMac_Activate_t deactivate;
    pphFriNfc_LlcpMac_Send_t send;
    pphFriNfc_LlcpMac_Receive_t receive;
};

struct phFriNfc_LlcpMac_t {
    uint32_t LinkState;
    LlcpParamRecord *psRemoteDevInfo;
    pphFriNfc_LlcpMac_LinkStatus_CB_t LinkStatus_Cb;
    void *LinkStatus_Context;
    phFriNfc_LlcpMac_Interface_t LlcpMacInterface;
    uint32_t PeerRemoteDevType;
    uint32_t checkWord;
    phFriNfc_CplRt_t MacCompletionInfo;
    phFriNfc_OvrHal_t *LowerDevice;
    pphFriNfc_LlcpMac_Send_CB_t MacSend_Cb;
    void *MacSend_Context;
    pphFriNfc_LlcpMac_Reveive_CB_t MacReceive_Cb;
    void *MacReceive_Context;
    phNfc_sData_t *psReceiveBuffer;
    phNfc_sData_t *psSendBuffer;
    phNfc_sData_t sConfigParam;  // the remote's general bytes after the magic
    uint8_t RecvPending;
    uint8_t SendPending;
    uint32_t transceiveWord;
    uint8_t command;
    uint16_t receiveLength;  // the lower layer's 16-bit receive length (capacity in, length out)
};

NFCSTATUS phFriNfc_LlcpMac_Reset(phFriNfc_LlcpMac_t *mac, phFriNfc_OvrHal_t *lowerDevice,
                                 pphFriNfc_LlcpMac_LinkStatus_CB_t callback, void *context);
NFCSTATUS phFriNfc_LlcpMac_ChkLlcp(phFriNfc_LlcpMac_t *mac, void *remoteHandle,
                                   pphFriNfc_LlcpMac_Chk_CB_t callback, void *context);
NFCSTATUS phFriNfc_LlcpMac_Activate(phFriNfc_LlcpMac_t *mac);
NFCSTATUS phFriNfc_LlcpMac_Deactivate(phFriNfc_LlcpMac_t *mac);
NFCSTATUS phFriNfc_LlcpMac_Send(phFriNfc_LlcpMac_t *mac, phNfc_sData_t *data,
                                pphFriNfc_LlcpMac_Send_CB_t callback, void *context);
NFCSTATUS phFriNfc_LlcpMac_Receive(phFriNfc_LlcpMac_t *mac, phNfc_sData_t *buffer,
                                   pphFriNfc_LlcpMac_Reveive_CB_t callback, void *context);
NFCSTATUS phFriNfc_LlcpMac_Nfcip_Register(phFriNfc_LlcpMac_t *mac);
void phFriNfc_LlcpMac_Nfcip_Transceive_Cb(void *context, NFCSTATUS status);
void phFriNfc_LlcpMac_Nfcip_Send_Cb(void *context, NFCSTATUS status);
void phFriNfc_LlcpMac_Nfcip_Receive_Cb(void *context, NFCSTATUS status);

// --- link ---------------------------------------------------------------------------------------

// phFriNfc_Llcp_Reset's refusals: a missing argument or a MIU below the default, and a buffer
// too small for the link.
constexpr NFCSTATUS kLinkResetBadArgument = 1;
constexpr NFCSTATUS kLinkResetBadBuffer = 3;

constexpr uint8_t kLinkStateReset = 0;
constexpr uint8_t kLinkStateChecked = 1;
constexpr uint8_t kLinkStateActivating = 2;
constexpr uint8_t kLinkStateRecv = 4;  // waiting for the remote's PDU
constexpr uint8_t kLinkStateSend = 5;  // the phone's turn
constexpr uint8_t kLinkStateDeactivated = 6;
constexpr uint32_t kLinkActivated = 1;
constexpr uint32_t kLinkDeactivated = 2;
constexpr uint16_t kLlcpDefaultMiu = 128;
constexpr uint8_t kLlcpDefaultLto = 10;
// The P2P data commands carry at most 261 bytes: header, sequence and 258 information bytes.
constexpr uint16_t kLlcpRemoteMiuMax = 258;

struct phFriNfc_Llcp_sLinkParameters_t {
    uint16_t miu;
    uint16_t wks;
    uint8_t lto;
    uint8_t option;
};

using pphFriNfc_Llcp_LinkStatus_CB_t = void (*)(void *context, uint32_t status);
using pphFriNfc_Llcp_Check_CB_t = void (*)(void *context, NFCSTATUS status);
using pphFriNfc_Llcp_Send_CB_t = void (*)(void *context, NFCSTATUS status);
using pphFriNfc_Llcp_Recv_CB_t = void (*)(void *context, phNfc_sData_t *pdu, NFCSTATUS status);

struct phFriNfc_Llcp_t {
    uint8_t state;
    phFriNfc_LlcpMac_t MAC;
    uint32_t eRole;  // MAC peer type of the last link-status event
    phFriNfc_Llcp_sLinkParameters_t sLocalParams;
    phFriNfc_Llcp_sLinkParameters_t sRemoteParams;
    uint8_t version;
    phNfc_sData_t sRxBuffer;
    uint16_t nRxBufferLength;
    phNfc_sData_t sTxBuffer;
    uint16_t nTxBufferLength;
    pphFriNfc_Llcp_LinkStatus_CB_t pfLink_CB;
    void *pLinkContext;
    uint32_t hSymmTimer;
    uint8_t bDiscPendingFlag;
    pphFriNfc_Llcp_Send_CB_t pfSendCB;
    void *pSendContext;
    phFriNfc_Llcp_sPacketHeader_t *psSendHeader;
    phFriNfc_Llcp_sPacketSequence_t *psSendSequence;
    phNfc_sData_t sSendInfo;  // private copy of the stored PDU's information field
    pphFriNfc_Llcp_Recv_CB_t pfRecvCB;
    void *pRecvContext;
    pphFriNfc_Llcp_Check_CB_t pfChk_CB;
    void *pChkContext;
    // Every (re)start of the link timer and every stop or reset moves this on; a posted expiry
    // of an older one does nothing.
    uint32_t timerGeneration;
};

NFCSTATUS phFriNfc_Llcp_EncodeLinkParams(phNfc_sData_t *buffer,
                                         const phFriNfc_Llcp_sLinkParameters_t *params,
                                         uint8_t version);
NFCSTATUS phFriNfc_Llcp_Reset(phFriNfc_Llcp_t *llcp, void *lowerDevice,
                              const phFriNfc_Llcp_sLinkParameters_t *localParams,
                              uint8_t *receiveBuffer, uint16_t receiveSize, uint8_t *sendBuffer,
                              uint16_t sendSize, pphFriNfc_Llcp_LinkStatus_CB_t callback,
                              void *context);
NFCSTATUS phFriNfc_Llcp_ChkLlcp(phFriNfc_Llcp_t *llcp, void *remoteHandle,
                                pphFriNfc_Llcp_Check_CB_t callback, void *context);
NFCSTATUS phFriNfc_Llcp_Activate(phFriNfc_Llcp_t *llcp);
NFCSTATUS phFriNfc_Llcp_Deactivate(phFriNfc_Llcp_t *llcp);
NFCSTATUS phFriNfc_Llcp_GetLocalInfo(phFriNfc_Llcp_t *llcp, phFriNfc_Llcp_sLinkParameters_t *out);
NFCSTATUS phFriNfc_Llcp_GetRemoteInfo(phFriNfc_Llcp_t *llcp, phFriNfc_Llcp_sLinkParameters_t *out);
NFCSTATUS phFriNfc_Llcp_Send(phFriNfc_Llcp_t *llcp, phFriNfc_Llcp_sPacketHeader_t *header,
                             phFriNfc_Llcp_sPacketSequence_t *sequence, phNfc_sData_t *info,
                             pphFriNfc_Llcp_Send_CB_t callback, void *context);
NFCSTATUS phFriNfc_Llcp_Recv(phFriNfc_Llcp_t *llcp, pphFriNfc_Llcp_Recv_CB_t callback,
                             void *context);
}
