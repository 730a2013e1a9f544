/*
 * The adapter between the process manager and the HCI layer. Each request takes the serial line's
 * occupation of its kind, starts a no-response timer, converts its parameters and sends one HCI
 * command; it returns once the packet is out. Every answer comes back through AHCONV_cmdRes (a
 * dispatch table per CmdResCode group) and every unsolicited event through AHCONV_notifyData;
 * their handlers stop the timer, give the occupation back and forward the answer to the process
 * manager. A timer that expires produces the answer itself (a pseudo response), so the process
 * manager gets exactly one answer per request. The adapter also decodes sense results and
 * activations into the three records below, fills the client's SIM transaction record, and runs
 * the proprietary raw-frame exchange.
 *
 * Request results: 0 sent, 1 bad argument, 2 failure, 3 not applicable, 4 refused by the RF field
 * or the CEN line. Handler results: 0 handled, 4 the process manager's follow-up was refused,
 * anything else turned into 2 (1 and 3 where a handler rejects its input).
 *
 * Locks: g_timerLock (ahconv.cc) guards the adapter's two no-response timer ids (timerId,
 * asyncTimerId) and the expiry count's reset across a start, a stop and an expiry. Under it only
 * the timer table's locks are taken (tim.h); every other word of the adapter state is an atomic.
 */
#pragma once

#include <cstdint>

constexpr int kAhcOk = 0;
constexpr int kAhcArg = 1;
constexpr int kAhcFail = 2;
constexpr int kAhcNotApplicable = 3;
constexpr int kAhcRefused = 4;

constexpr uint8_t kTargetNone = 255;
constexpr uint8_t kPniNone = 0xF0;
constexpr uint8_t kBitRateNone = 0xF0;
constexpr uint8_t kPseudoNg = 0x83;

constexpr uint32_t kRegNfcLock = 0x020E020C;
constexpr uint32_t kRegCidTypeA = 0x020E047C;
constexpr uint32_t kRegCidTypeB = 0x020E0494;
constexpr uint32_t kRegHwState = 0x020E0100;

struct TagReaderSenseParam {
    int32_t mode;
    uint8_t targetTypes;
    uint8_t option;
};

struct P2pItrSenseParam {
    uint8_t speeds;
    int32_t generalBytesWanted;
    uint8_t generalBytesLength;
    const uint8_t *generalBytes;
    uint8_t option;
};

struct TagReaderDiscoverParam {
    uint32_t targetType;
    uint8_t detection;
    union {
        struct {
            uint8_t uidLength;
            uint8_t uid[10];
            uint8_t sak;
            uint16_t atqa;
            uint16_t headerBytes;  // type 1
            uint8_t atsLength;     // type 4A
            uint8_t ats[256];
            uint8_t tag36;
            uint8_t bitRate;
        } a;
        struct {
            uint8_t idm[8];
            uint8_t pmm[8];
            uint16_t systemCode;
        } f;
        struct {
            uint8_t pupi[4];
            uint8_t appData[4];
            uint8_t attribLength;
            uint8_t attrib[256];
            uint8_t tag46;
            uint8_t protocolInfo[3];
            uint8_t bitRate;
        } b;
    } v;
    uint8_t status;
};

struct P2pItrDiscoverParam {
    uint32_t kind;
    uint8_t detection;
    union {
        struct {
            uint8_t nfcid1Length;
            uint8_t nfcid1[10];
            uint8_t sak;
            uint16_t atqa;
            uint8_t generalBytesLength;
            uint8_t generalBytes[256];
            uint8_t tag36;
            uint8_t tag37;
        } k0;
        struct {
            uint8_t generalBytesLength;
            uint8_t generalBytes[256];
            uint8_t tag36;
            uint8_t tag37;
            uint8_t nfcid2[8];
            uint8_t tag23[8];
        } k12;
    } v;
    uint8_t status;
};

struct P2pTgtActivatedParam {
    uint32_t first;
    uint8_t nfcid3[10];
    uint8_t generalBytesLength;
    uint8_t generalBytes[255];
};

extern "C" {
// Answers and events from the HCI layer.
int AHCONV_cmdRes(uint16_t size, uint8_t *msg);
int AHCONV_notifyData(uint16_t size, uint8_t *msg);
int AHCONV_isWaitSimBootAction(void);
int AHCONV_isThruMode(void);

// Link and SIM.
int AHCONV_init(void);
int AHCONV_startAhconv(void);
int AHCONV_stopAhconv(void);
int AHCONV_startUimConnectivity(void);
int AHCONV_cancelUimConnectivity(void);
int AHCONV_clearIdRefData(void);
int AHCONV_setWhiteList(int on);
int AHCONV_reactivateSwio(int on);
int AHCONV_resetAhconv(void);
int AHCONV_checkSimSessionId(int source);
int AHCONV_checkSwpStatus(uint8_t code);
int AHCONV_rebootSim(void);
int AHCONV_sendGetClfStatus(uint8_t kind, uint8_t first, uint8_t second);
int AHCONV_getClfVersion(void);
// Registers.
int AHCONV_checkNfcLock(void);
int AHCONV_checkCIDSupport(int type);
int AHCONV_resetHwState(void);
int AHCONV_setCidSupport(int type, int on);
// Settings.
int AHCONV_setRfSetting(uint16_t length, const uint8_t *block);
int AHCONV_setSPDTime(uint8_t value, int synchronous);
int AHCONV_setP2PTgtParam_selRes(uint8_t selRes, int synchronous);
int AHCONV_setWaitSet(uint8_t mask, int synchronous);
int AHCONV_setP2PTgtParam(void);
// Reader, initiator, target.
int AHCONV_startTagReader(const TagReaderSenseParam *param);
int AHCONV_startP2PItr(const P2pItrSenseParam *param);
int AHCONV_stopTagReader(void);
int AHCONV_stopP2PItr(void);
int AHCONV_sendData_tagRw(uint16_t size, const uint8_t *data, uint8_t rfTimeout);
int AHCONV_sendData_tagRw_tag1(uint16_t size, const uint8_t *data, uint8_t rfTimeout);
int AHCONV_sendData_p2pItr(uint16_t size, const uint8_t *data);
int AHCONV_sendData_p2pTgt(uint16_t size, const uint8_t *data);
int AHCONV_sendGt_p2pTgt(uint8_t n, const uint8_t *generalBytes);
int AHCONV_sendPolling(uint16_t technology, uint16_t rfOnToPollTime);
int AHCONV_sendItrPropData(uint16_t size, const uint8_t *frame, int endOfExchange);
int AHCONV_sendItrPropBitData(uint16_t size, const uint8_t *frame, uint8_t lastByteBits);
int AHCONV_cancelSendItrPropData(void);
// Thru mode and state.
int AHCONV_enterThruMode(void);
int AHCONV_sendThruCmd(uint16_t size, const uint8_t *packet);
int AHCONV_exitThruMode(void);
int AHCONV_checkAhconvStop(void);
int AHCONV_clearUartCcDevice(void);
int AHCONV_isAutoPollDoing(void);
int AHCONV_isTestPollingSending_afterCheckDevice(void);
int AHCONV_getRfStatus(int *out);
int AHCONV_getCenStatus(int *out);
int AHCONV_checkReadyDriver(void);
int AHCONV_clearReadyDriver(void);
int AHCONV_clearParam(void);
int AHCONV_startRecovery(void);
int AHCONV_startRecovery_swp_activation(void);
// Records.
TagReaderDiscoverParam *AHCONV_getDiscoverParam_tagReader(void);
P2pItrDiscoverParam *AHCONV_getDiscoverParam_p2pItr(void);
P2pTgtActivatedParam *AHCONV_getActivatedParam_p2pTgt(void);
int AHCONV_clearDiscoverParam(void);
// Timers and pseudo responses.
int AHCONV_checkNoRespose_startTimer(void);
int AHCONV_checkNoRespose_stopTimer(void);
int AHCONV_checkNoRespose_async_startTimer(void);
int AHCONV_checkNoRespose_async_stopTimer(void);
int AHCONV_pseudoStartReaderRes(int kind);
int AHCONV_pseudoOnlyOkNgResponse(uint8_t result, int kind);
int AHCONV_pseudoTestPollingRes(int kind);
}
