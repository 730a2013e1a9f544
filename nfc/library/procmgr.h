/*
 * The process manager: between the client interface (libtop.h) and the adapter
 * (nfc/controller/ahconv.h). It turns each client request into one adapter request, remembers
 * which answer it awaits (g_waitResCode), keeps the state of the NFC link, runs the discovery
 * cycle with the timing activity (prop_activity.h), senses and activates remotes and stops them.
 * Every request the client waits for ends in exactly one LIBTOP_notifyFinish_ completion.
 *
 * Threads: request entries run on the client thread (one pending at a time); answers and
 * notifications arrive on the serial line's frame-assembler thread through PROCMGR_cmdRes and
 * PROCMGR_notifyData (nfc/controller/procmgr.h); timer expiries start detached action threads;
 * the discovery thread only starts the cycle. The words several threads read are atomics, and a
 * timer id is taken with one atomic exchange, so that an answer and its timer's expiry never both
 * act.
 *
 * Request results: 0 sent (a completion follows), 1 bad argument or rejected message, 2 failure,
 * 3 not possible now, 4 the adapter refused the controller (no completion follows).
 */
#pragma once

#include <cstdint>

#include "nfc/controller/procmgr.h"
#include "nfc/controller/termconf.h"
#include "nfc/library/nfc_lib_types.h"
#include "nfc/library/tagope.h"

constexpr int kPmOk = 0;
constexpr int kPmBadArgument = 1;
constexpr int kPmFail = 2;
constexpr int kPmNotNow = 3;
constexpr int kPmRefused = 4;
constexpr int kPmNoStep = 5;

// The controller's result byte of an exchange answer (0 the exchange went through).
constexpr uint8_t kPmResRfError = 0x83;  // an RF error
constexpr uint8_t kPmResTimeout = 0x89;  // no answer from the target in time

// Reasons of a reader or initiator stop.
constexpr int32_t kStopTransceiveTimeout = 0;
constexpr int32_t kStopTransceiveCancel = 1;
constexpr int32_t kStopRequest = 2;
constexpr int32_t kStopLlcpEnd = 3;

// What follows the answer to an RF-setting request.
constexpr int32_t kRfReasonClient = 1;
constexpr int32_t kRfReasonSense = 2;
constexpr int32_t kRfReasonRestart = 3;
constexpr int32_t kRfReasonStop = 4;

extern "C" {
// Life cycle and getters.
int PROCMGR_init(void);
int PROCMGR_start(void);
int PROCMGR_stop(void);
int PROCMGR_reset(void);
void PROCMGR_clearParam(void);
void PROCMGR_clearKestraBlockParam(void);
void PROCMGR_setProcMgrState(int state);
int PROCMGR_checkReady(void);
int PROCMGR_getCenStatus(int32_t *out);
int PROCMGR_Recovery(int arg);
int PROCMGR_Recovery_swp_activation(void);
void PROCMGR_setStartDisableAction(void);
void PROCMGR_clearStartDisableAction(void);
void PROCMGR_waitDisableAction(void);

// UIM link, SIM, SWP and option commands.
int PROCMGR_startUimConnectivity(void);
int PROCMGR_cancelUimConnectivity(void);
int PROCMGR_clearIdRefData(void);
int PROCMGR_setWhiteList(int on);
int PROCMGR_reactivateSwio(int flag);
int PROCMGR_checkSimExist(void);
int PROCMGR_checkSessionId(int source);
int PROCMGR_checkNfcLock(void);
int PROCMGR_setCIDSetting(int wanted);
int PROCMGR_getClfVersion(void);
int PROCMGR_setRfSetting(int length, const uint8_t *block);
int PROCMGR_setPollSetting(unsigned flags, unsigned selectPollType, const int16_t times[4]);
int PROCMGR_setListenSetting(PollListenRecord record);

// Thru mode.
int PROCMGR_enterThruMode(void);
int PROCMGR_sendThruCmd(int size, const uint8_t *bytes);
int PROCMGR_exitThruMode(void);

// LLCP parameters and the P2P target.
int PROCMGR_setLlcpParam(const LlcpLinkParam *param);
void *PROCMGR_getLlcpParam(int32_t role, int32_t *error);
int PROCMGR_getLlcpMode(int32_t *out);
int PROCMGR_deactivateP2pTgt(void);
void *PROCMGR_getP2pItr_discoverParam(void);
void *PROCMGR_getP2pTgt_activatedParam(void);

// Discovery, sense and stop.
int PROCMGR_startDiscover(int32_t arg);
int PROCMGR_restartDiscover(void);
int PROCMGR_clearDiscoverParam(void);
int PROCMGR_setTgtWaitSetting(int32_t w);
int PROCMGR_setSPDTime(unsigned t);
int PROCMGR_stopReaderAction(void);

// NDEF operations on the activated tag (procmgr_tagope.cc): 0 started or finished (the completion
// is or will be called; also 0 without one when discovery is being stopped), 2 failure, 3 no tag.
int PROCMGR_checkNdefData(intptr_t arg);
int PROCMGR_readNdefData(NdefDataBuffer *buffer);
int PROCMGR_writeNdefData(NdefDataBuffer *buffer);
int PROCMGR_setNdefReadOnly(void);
int PROCMGR_isFormatable(void);
int PROCMGR_doFormatable(void);
int PROCMGR_getTagOpeTagType(int32_t *out);
// The largest frame of `kind` the activated tag may be sent: 0 with the size, 1 null pointer or
// kind not possible, 2 an ISO-DEP frame size the card cannot have, 3 no tag.
int PROCMGR_getDataSizeToRf(int32_t kind, uint16_t *out);
int PROCMGR_sendData_TagOperation(int targetType);
int PROCMGR_tagOpeNextAction(int r);
int PROCMGR_tagOpeAction_recvData_tagRw(int size, const uint8_t *bytes, int status);

// Completion codes of the raw exchange, given to LIBTOP_notifyFinish_transceiveData: the answer
// was delivered; no answer came (a timeout); the exchange failed; the controller answered an RF
// error (0x83, or 2 in proprietary mode), or an NFC-F frame's length byte was wrong.
constexpr int32_t kTransceiveDone = 0;
constexpr int32_t kTransceiveNoAnswer = 1;
constexpr int32_t kTransceiveFailed = 2;
constexpr int32_t kTransceiveRfError = 3;

// The raw exchange (kind 1 NFC-A, 2 NFC-B, 3 ISO-DEP, 4 NFC-F; timeout in ms) and its cancel,
// and the presence check (procmgr_exchange.cc): 0 sent (a completion follows), 1 bad argument or
// kind not possible for the tag, 2 failure, 3 frame too long or no tag (presence: not
// activated).
int PROCMGR_sendDataToRf(int32_t kind, TransceiveBuffer *send, TransceiveBuffer *receive,
                         int32_t timeout);
int PROCMGR_cancelSendDataToRf(int32_t *out);
int PROCMGR_presenceCheck(void);

// The NFCIP-1 data paths (procmgr_p2p.cc): 0 sent (also for a link that has already ended: the
// frame is dropped), 2 failure. The initiator's end waits for the stop's answer.
int PROCMGR_sendP2pItrData(int size, const uint8_t *bytes);
int PROCMGR_sendP2pTgtData(int size, const uint8_t *bytes);
int PROCMGR_deactivateP2pItr(void);
}
