/*
 * The process manager's module variables, shared by its sources (procmgr.cc: state, requests,
 * timers, dispatch and option traffic; procmgr_discover.cc: the discovery cycle, sense and stop).
 * Nothing outside the process manager includes this header.
 *
 * Words read by more than one thread are atomics. The current poll/listen step is written by the
 * step that asks the timing activity and read by the answers that follow; one answer or timer is
 * outstanding at a time, and the step's lock makes each copy whole.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "nfc/controller/tim.h"
#include "nfc/library/nfc_lib_types.h"
#include "nfc/library/prop_activity.h"
#include "nfc/library/procmgr.h"

#define PM_TAG "PROCMGR"

struct ProcMgrVars {
    std::atomic<uint8_t> waitResCode{0};
    std::atomic<uint8_t> state{0};
    std::atomic<uint32_t> targetType{255};
    std::atomic<int32_t> tagP2pSelector{-1};
    std::atomic<uint8_t> pChckStatus{0};
    std::atomic<uint8_t> tagOpeCmdType{kTagOpeNone};
    std::atomic<int32_t> stopRfReason{0};
    // Set when the initiator's stop for an LLCP end has been answered: the activation is over and
    // the line given back, though the state still reads 2. Any change of state clears it.
    std::atomic<bool> itrEndedByLlcp{false};
    std::atomic<int32_t> rfSettingReason{0};
    std::atomic<uint8_t> invalidResCnt{0};
    std::atomic<int32_t> spdSet{0};
    std::atomic<int32_t> discoverArg{0};
    std::atomic<int32_t> kestraMark{0};
    std::atomic<int32_t> kestraIgnore{0};
    std::atomic<int32_t> kestraLoop{0};
    std::atomic<TimerId> timerListen{kTimerIdNone};
    std::atomic<TimerId> timerTransceive{kTimerIdNone};
    std::atomic<TimerId> timerPchck{kTimerIdNone};
    std::atomic<int32_t> transceiveTimerFlag{0};
    std::atomic<int32_t> startDisable{0};
    std::atomic<int32_t> thruMode{0};
    std::atomic<int32_t> cidWanted{0};
    std::atomic<uint32_t> swpCheckCnt{0};
    std::atomic<uint32_t> swioErrCnt{0};
    std::atomic<int32_t> handshake{0};
    std::atomic<uint32_t> blockNumberBit{0};

    std::mutex llcpLock;  // guards llcp
    LlcpLinkParam llcp{};
    std::mutex stepLock;  // guards step
    NextPollListenParam step{};

    // Received P2P data and tag answers, before they are handed on (one leading byte, then up to
    // 320 bytes).
    uint8_t receiveBuffer[1 + 320] = {};
    uint8_t presenceFrame[7] = {};
    uint16_t presenceLength = 0;
    TagOpeData tagOpe{};
};

ProcMgrVars &pmv();

// The current poll/listen step (a copy) and its replacement.
NextPollListenParam pmStep();
void pmSetStep(const NextPollListenParam &step);

// Logs the end of a request and maps the adapter's result: 0 and 4 kept, anything else 2.
int pmResult(const char *name, int adapterResult);
bool pmCodeCheck(const char *name, const uint8_t *msg);
// -1 when the answer is 2 bytes long with result 0, else 0.
int32_t pmOk(int size, const uint8_t *msg);
bool pmCancelled(void);
// Stops discovery: state 3 and the stop sequence; its result.
int pmStopDiscovery(void);
// Has the tag-operation engine let go of its command (the shared record's result cleared first);
// the engine's answer, 0 when it did.
int pmCancelTagOpe(void);

// Timers: start (stopping a running one first; a start error ends the process) and take (atomic
// exchange with none; true when the caller took a running timer and stopped it).
void pmStartTimer(std::atomic<TimerId> &id, int sec, int nsec, TimerCallback callback,
                  const char *name);
bool pmTakeTimer(std::atomic<TimerId> &id);
// The expiry side: true when this expiry owns the action (the id was still stored).
bool pmExpired(std::atomic<TimerId> &id, TimerId expired, const char *name);
// Runs `action` on a detached thread.
void pmDetach(void *(*action)(void *), const char *name);

// A tag answer (0x92, or 0x93 of a type 1 tag) while a tag operation runs (procmgr_tagope.cc).
int pmTagOpeAnswer(int size, const uint8_t *msg, bool type1);
// The exchange and presence paths (procmgr_exchange.cc): a type 1 presence answer (0x93), and
// what the end of a proprietary exchange without an answer decides (the exit answer, or a
// presence expiry with nothing left to cancel).
int pmPresenceType1Answer(int size, const uint8_t *msg);
int pmPropExitDecision(void);
extern "C" int PROCMGR_local_recvData_transceive(int size, const uint8_t *msg);
extern "C" int PROCMGR_local_recvPropData(unsigned size, const uint8_t *msg);
extern "C" int PROCMGR_local_exitProp(int size, const uint8_t *msg);
extern "C" int PROCMGR_type2WaitHltAAction(void);
extern "C" void PROCMGR_expiredTimerAction_transceive(TimerId id);
extern "C" void PROCMGR_expiredTimerAction_pChck(TimerId id);

// The discovery cycle's answer handlers (procmgr_discover.cc).
int PROCMGR_startPollListen(void);
int PROCMGR_startPoll(void);
int PROCMGR_startListenTimer(void);
int PROCMGR_startSense(void);
int PROCMGR_stopRFAction(int32_t reason);
int PROCMGR_local_stopRFAction(void);
int PROCMGR_cmdResAction_waitSet_tgtSet(int size, uint8_t *msg);
int PROCMGR_cmdResAction_waitSet_p2pTgtParam_selRes(int size, uint8_t *msg);
int PROCMGR_cmdResAction_waitSet_reactivateSwio(int size, uint8_t *msg);
int PROCMGR_cmdResAction_option_sendPolling(int size, uint8_t *msg);
int PROCMGR_cmdResAction_option_setSPDTime(int size, uint8_t *msg);
int PROCMGR_recoveryWriteAnswer(int size, uint8_t *msg);
int PROCMGR_periodicSimCheckAnswer(int size, uint8_t *msg);
int PROCMGR_cmdResAction_TagRw_senseTgt(int size, uint8_t *msg);
int PROCMGR_cmdResAction_p2pItr_senseTgt(int size, uint8_t *msg);
int PROCMGR_cmdResAction_TagRw_endOperation(int size, uint8_t *msg);
int PROCMGR_cmdResAction_p2pItr_endOperation(int size, uint8_t *msg);
int PROCMGR_rfSettingAnswer(int32_t reason, int size, uint8_t *msg);
