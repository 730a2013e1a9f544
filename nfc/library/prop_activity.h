/*
 * Discovery timing activity: keeps the poll and listen settings and decides, step by step, which
 * technology the discovery cycle polls next, how long the controller listens afterwards, which
 * listen parameters apply and which sense steps follow a successful test poll. It sends nothing
 * and holds no timers: the process manager asks and acts. It also holds the cancel state of
 * discovery that every process-manager handler tests.
 *
 * The settings are read and written by the client thread (configuration), the frame-assembler
 * thread and the timer-action threads (the cycle); one request is outstanding at a time, so the
 * cycle state is only ever moved by one thread at once. Every word is atomic so that a stop on
 * the client thread is seen at once by the others.
 */
#pragma once

#include <cstdint>

#include "nfc/controller/termconf.h"

// Poll type indexes of the cycle.
constexpr int32_t kPollTypeA = 0;
constexpr int32_t kPollTypeB = 1;
constexpr int32_t kPollTypeF424 = 2;
constexpr int32_t kPollTypeF212 = 3;
constexpr int kPollTypes = 4;

// Sense types of the activation steps.
constexpr int32_t kSenseTagA = 0;
constexpr int32_t kSenseTagB = 1;
constexpr int32_t kSenseTagF212 = 2;
constexpr int32_t kSenseTagF424 = 3;
constexpr int32_t kSenseItr106 = 4;
constexpr int32_t kSenseItr212 = 5;
constexpr int32_t kSenseItr424 = 6;

constexpr int32_t kListenUnitMs = 0;
constexpr int32_t kListenUnit100Ms = 1;

constexpr int kActivityOk = 0;
constexpr int kActivityBadArgument = 1;
constexpr int kActivityDisabled = 4;
constexpr int kActivityNoStep = 5;

struct NextPollListenParam {
    int32_t pollType;
    int16_t rfOnToPoll;
    int32_t listenParam;  // -1 send the listen parameters before the poll
    int32_t typeAWaitMode;
    uint8_t selRes;
    int32_t typeFWait;
    int32_t typeBWait;
    uint8_t listenTime;
    int32_t listenUnit;
};

extern "C" {
int NFCSPEC_PROP_ACTIVITY_init(void);
int NFCSPEC_PROP_ACTIVITY_setPollSetting(unsigned flags, unsigned selectPollType,
                                         const int16_t times[4]);
int NFCSPEC_PROP_ACTIVITY_setListenSetting(PollListenRecord record);
int NFCSPEC_PROP_ACTIVITY_requestNextPollListen(NextPollListenParam *out);
int NFCSPEC_PROP_ACTIVITY_requestNextActivation(int32_t *out);
int NFCSPEC_PROP_ACTIVITY_notifyActivation(void);
int NFCSPEC_PROP_ACTIVITY_cancelDiscoverAction(void);
int NFCSPEC_PROP_ACTIVITY_isCancelDiscoverAction(void);
int NFCSPEC_PROP_ACTIVITY_restartDiscoverSetting(void);
int NFCSPEC_PROP_ACTIVITY_getAutoPollOffListenParam(void);
int NFCSPEC_PROP_ACTIVITY_getAutoPollOffListenSelRes(void);
}
