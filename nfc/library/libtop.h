/*
 * The NFC library's client interface: the LIBTOP_ calls that the phone's NFC service makes, their
 * completions (LIBTOP_notifyFinish_, called by the process manager) and the notifications of
 * unsolicited events. A waiting call checks readiness and the single pending-call flag, hands one
 * request to the process manager and blocks, polling every 10 ms, until a completion has stored
 * its result and freed the flag. Taking the flag is one atomic exchange, so of two callers only
 * one passes; a completion stores its result before it frees the flag.
 *
 * Results: 0 success, 5 invalid argument or failed result, 6 internal error, 7 busy or refused,
 * 8 not ready, 9 no result (2 for LIBTOP_getTransceiveMaxDataSize's refusal).
 *
 * Completions and the client's callbacks run on the thread that finished the request: the serial
 * line's frame-assembler thread, or a timer-action thread.
 */
#pragma once

#include <cstdint>

#include "nfc/controller/nfc_export.h"
#include "nfc/controller/termconf.h"
#include "nfc/library/nfc_lib_types.h"

typedef void (*LibtopCallback)(void);
typedef void (*LibtopThruCallback)(int32_t size, uint8_t *bytes);

constexpr int kLibOk = 0;
constexpr int kLibFailed = 5;
constexpr int kLibInternal = 6;
constexpr int kLibBusy = 7;
constexpr int kLibNotReady = 8;
constexpr int kLibNoResult = 9;

constexpr int32_t kFlagOn = -1;
constexpr int32_t kFlagOff = 0;
// The wait flag: 0 while a waiting call is pending, -1 when free.
constexpr int32_t kWaitPending = 0;
constexpr int32_t kWaitFree = -1;

constexpr int32_t kRoleInitiator = 0;
constexpr int32_t kRoleTarget = 1;
constexpr int32_t kRoleNone = 255;

struct TagReaderDiscoverParam;
struct P2pItrDiscoverParam;
struct P2pTgtActivatedParam;
struct TagOpeData;

extern "C" {
// The synchronous interface.
NFC_EXPORT int LIBTOP_initNfcLib(LibtopCallback abnormalReset, LibtopCallback cenCtrl,
                                 LibtopCallback afterRecovery);
NFC_EXPORT int LIBTOP_startNfcLib(const LlcpLinkParam *param, LibtopCallback abnormalReset,
                                  LibtopCallback cenCtrl, LibtopCallback afterRecovery);
NFC_EXPORT int LIBTOP_stopNfcLib(void);
NFC_EXPORT int LIBTOP_resetNfcLib(void);
NFC_EXPORT int LIBTOP_startDiscover(int32_t selection, DiscoveredTagInfo *info, int32_t *role,
                                    LibtopCallback tagCallback, LibtopCallback p2pCallback);
NFC_EXPORT int LIBTOP_restartAutoPolling(int32_t flag);
NFC_EXPORT int LIBTOP_restartDiscover(void);
NFC_EXPORT int LIBTOP_stopReaderAction(void);
NFC_EXPORT int LIBTOP_cancelNfc(void);
NFC_EXPORT int LIBTOP_transceiveData(int32_t type, TransceiveBuffer *send,
                                     TransceiveBuffer *receive, int32_t extra);
NFC_EXPORT int LIBTOP_cancelTransceiveData(void);
NFC_EXPORT int LIBTOP_getTransceiveMaxDataSize(int32_t type, uint16_t *out);
NFC_EXPORT int LIBTOP_presenceCheck(void);
NFC_EXPORT int LIBTOP_checkNdefData(intptr_t arg);
NFC_EXPORT int LIBTOP_isFormatable(void);
NFC_EXPORT int LIBTOP_readNdefData(NdefDataBuffer *buffer);
NFC_EXPORT int LIBTOP_writeNdefData(NdefDataBuffer *buffer);
NFC_EXPORT int LIBTOP_setNdefReadOnly(void);
NFC_EXPORT int LIBTOP_doFormatable(void);
NFC_EXPORT int LIBTOP_setPollSetting(unsigned flags, uint8_t selectPollType,
                                     const int16_t times[4]);
NFC_EXPORT int LIBTOP_setListenSetting(PollListenRecord record);
NFC_EXPORT int LIBTOP_setRfSetting(int length, const uint8_t *block);
NFC_EXPORT int LIBTOP_setSPDTimeSetting(unsigned t);
NFC_EXPORT int LIBTOP_getSpdTime(void);
NFC_EXPORT int LIBTOP_getRfTypeASetValue(int32_t flag, uint8_t *length, uint8_t *data);
NFC_EXPORT int LIBTOP_getCenStatus(int32_t *out);
NFC_EXPORT int LIBTOP_isVeskVersion(void);
NFC_EXPORT int LIBTOP_enterThruMode(LibtopThruCallback callback);
NFC_EXPORT int LIBTOP_sendThruData(int32_t size, const uint8_t *bytes);
NFC_EXPORT int LIBTOP_exitThruMode(void);
NFC_EXPORT int LIBTOP_startUimConnectivity(UimTransactionData *record, LibtopCallback callback);
NFC_EXPORT int LIBTOP_setBootParam(const LlcpLinkParam *param, LibtopCallback abnormalReset,
                                   LibtopCallback cenCtrl, UimTransactionData *record,
                                   LibtopCallback uimCallback);
NFC_EXPORT void *LIBTOP_getLlcpHandle(int32_t *error);
NFC_EXPORT int LIBTOP_getLlcpMode(int32_t *out);
NFC_EXPORT int LIBTOP_getPreLlcpMode(int32_t *out);
NFC_EXPORT int LIBTOP_getLlcpRemoteMode(void);
NFC_EXPORT int LIBTOP_clearLlcpMode(void);
NFC_EXPORT int LIBTOP_isNfcCheckBoxOn(void);
NFC_EXPORT int LIBTOP_isCancelNfc(void);
NFC_EXPORT UimTransactionData *LIBTOP_getUimTransactionDataPointer(void);
NFC_EXPORT int LIBTOP_setWaitFlagOn(void);
NFC_EXPORT int LIBTOP_setWaitFlagOff(void);
NFC_EXPORT int LIBTOP_getWaitFlagStatus(void);
NFC_EXPORT int LIBTOP_restartNfcLib(void);
NFC_EXPORT int LIBTOP_isEnableNfcLib(void);
NFC_EXPORT int LIBTOP_getLibStatus(void);
NFC_EXPORT int LIBTOP_isDiscoverAction(void);

// Start, pins, power-down and SIM boot.
NFC_EXPORT int LIBTOP_waitSimBoot(int32_t lock);
NFC_EXPORT void LIBTOP_waitSimBootAction(void);
NFC_EXPORT int LIBTOP_isWaitSimBootAction(void);
NFC_EXPORT int LIBTOP_setHsel(int level);
NFC_EXPORT int LIBTOP_setPon(int level);
NFC_EXPORT int LIBTOP_setCen(int type);
NFC_EXPORT int LIBTOP_getCen(uint8_t *out);
NFC_EXPORT int LIBTOP_CheckAbnormal(void);
NFC_EXPORT int LIBTOP_writeAbnormal(int32_t status);
NFC_EXPORT void LIBTOP_Set_HVDD_Down(void);
NFC_EXPORT void LIBTOP_SWP_Recover(void);
NFC_EXPORT void LIBTOP_Set_sim_recover_activateswp(void);

// Completions.
NFC_EXPORT void LIBTOP_notifyFinish_startNfcLib(int32_t result);
NFC_EXPORT void LIBTOP_notifyFinish_stopNfcLib(int32_t result);
NFC_EXPORT void LIBTOP_notifyFinish_resetNfcLib(void);
NFC_EXPORT void LIBTOP_notifyFinish_getClfVersion(int32_t result, int32_t firmware,
                                                  int32_t hardware);
NFC_EXPORT void LIBTOP_notifyFinish_setRfSetting(int32_t result);
NFC_EXPORT void LIBTOP_notifyFinish_setTgtWaitSetting(int32_t result);
NFC_EXPORT void LIBTOP_notifyFinish_checkSimExist(int32_t result);
NFC_EXPORT void LIBTOP_notifyFinish_clearIdRefData(int32_t result);
NFC_EXPORT void LIBTOP_notifyFinish_setWhiteList(int32_t result);
NFC_EXPORT void LIBTOP_notifyFinish_reactivateSwio(int32_t result);
NFC_EXPORT void LIBTOP_notifyFinish_checkSessionId(int32_t result);
NFC_EXPORT void LIBTOP_notifyFinish_checkNfcLock(int32_t result);
NFC_EXPORT void LIBTOP_notifyFinish_setCIDSetting(int32_t result);
NFC_EXPORT void LIBTOP_notifyFinish_presenceCheck(int32_t result);
NFC_EXPORT void LIBTOP_notifyFinish_transceiveData(int32_t result);
NFC_EXPORT void LIBTOP_notifyFinish_cancelTransceiveData(void);
NFC_EXPORT void LIBTOP_notifyFinish_stopReaderAction(void);
NFC_EXPORT void LIBTOP_notifyFinish_checkNdefData(const TagOpeData *data);
NFC_EXPORT void LIBTOP_notifyFinish_isFormatable(const TagOpeData *data);
NFC_EXPORT void LIBTOP_notifyFinish_readNdefData(const TagOpeData *data);
NFC_EXPORT void LIBTOP_notifyFinish_writeNdefData(const TagOpeData *data);
NFC_EXPORT void LIBTOP_notifyFinish_setNdefReadOnly(const TagOpeData *data);
NFC_EXPORT void LIBTOP_notifyFinish_doFormatable(const TagOpeData *data);
NFC_EXPORT void LIBTOP_notifyFinish_startDiscover_tagRw(int32_t result,
                                                        const TagReaderDiscoverParam *param);
NFC_EXPORT void LIBTOP_notifyFinish_startDiscover_p2pItr(int32_t result,
                                                         const P2pItrDiscoverParam *param);
NFC_EXPORT void LIBTOP_notifyFinish_startDiscover_p2pTgt(int32_t result,
                                                         const P2pTgtActivatedParam *param);
NFC_EXPORT void LIBTOP_notifyFinish_uimTransaction(void);
// Notifications.
NFC_EXPORT void LIBTOP_notify_abnormalReset(void);
NFC_EXPORT void LIBTOP_notify_cenCtrl(void);
NFC_EXPORT void LIBTOP_notify_recvThruData(int32_t size, uint8_t *bytes);
}

// Hidden helpers of the client interface that the process manager uses.
// Blocks until the wait flag is free again (10 ms polls).
void LIBTOP_waitFinishAction(void);
// The RF setting block as sent at start (30 bytes, 18 or 30 in use) and its length.
int LIBTOP_local_rfBlockLength(void);
