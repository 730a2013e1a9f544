/*
 * HCI layer of the NFC controller link: the HciPacket format ([routing][instruction][0 to 318
 * data bytes]), the one send primitive HCIDC_Set_Event, the fixed pipe map, the multi-step
 * procedures that open the links, open the UIM link and clear all pipes, every single command the
 * adapter issues, and the receive routing that turns each controller packet into a CmdResMessage
 * ([CmdResCode][result][data]) for the adapter.
 *
 * Threads: commands run on the caller's thread; answers and procedure continuations on the
 * serial-line frame assembler; pseudo responses on the acknowledgement notifier. Every shared word
 * is an atomic, and a continuation waits on a lock while the first step of a procedure is still
 * being sent.
 *
 * Command results: 0 sent, 1 or 2 bad argument, 3 not ready (links not open), 4 internal step
 * error, 8 send failed. HCIDC_Set_Event: 0 sent, 1 packet too long for the serial line (nothing
 * written, not counted as a failure), 2 write failed, 5 no occupation held, 7 occupation ending.
 *
 * Locks (hcidc.cc), outermost first:
 *   - g_openStepLock: one open-link step at a time. A continuation on the frame assembler waits
 *     on it until the step before has sent its packet and recorded its successor in the link
 *     step. Under it a step takes g_noResTimerLock and, to send, the serial line's locks (urt.h).
 *   - g_noResTimerLock: the no-response timer's id (g_timerId_noResCheck) across a start, a stop
 *     and an expiry. Under it only the timer table's locks are taken (tim.h).
 * Never the reverse: no lock of this module is taken under another module's.
 */
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kHciPacketMax = 320;
constexpr size_t kHciDataMax = 318;
// The serial line carries packets shorter than this (two header bytes included).
constexpr size_t kHciSendMax = 315;
constexpr size_t kHciRawFrameMax = 312;  // [0x82][0x33][mode][frame]
constexpr size_t kHciBitFrameMax = 307;  // [0x82][0x34][mode][a][b][n16][bits][frame]
constexpr int kHciSendErrLimit = 19;

// Results of the commands (see above).
constexpr int kHciOk = 0;
constexpr int kHciArgErr = 1;
constexpr int kHciArgErr2 = 2;
constexpr int kHciNotReady = 3;
constexpr int kHciStepErr = 4;
constexpr int kHciSendErr = 8;
// Results of HCIDC_Set_Event other than 0.
constexpr int kSetEventTooLong = 1;
constexpr int kSetEventFailed = 2;
constexpr int kSetEventNoOcc = 5;
constexpr int kSetEventEnding = 7;

// Message types in the instruction byte.
constexpr uint8_t kHciAnyOk = 0x80;
constexpr uint8_t kHciPipeExists = 0x84;
// Administration instructions.
constexpr uint8_t kHciSetParam = 0x01;
constexpr uint8_t kHciGetParam = 0x02;
constexpr uint8_t kHciOpenPipe = 0x03;
constexpr uint8_t kHciCreatePipe = 0x10;
constexpr uint8_t kHciPipeCreated = 0x12;
constexpr uint8_t kHciPipeDeleted = 0x13;
constexpr uint8_t kHciClearAllPipes = 0x14;
constexpr uint8_t kHciAllPipesCleared = 0x15;
constexpr uint8_t kHciEvtTransaction = 0x52;

// Routing bytes of the fixed pipes.
constexpr uint8_t kPipeAdmin = 0x81;
constexpr uint8_t kPipeOption = 0x82;
constexpr uint8_t kPipeIdMng = 0x83;
constexpr uint8_t kPipeTagReader = 0x85;
constexpr uint8_t kPipeItr = 0x86;
constexpr uint8_t kPipeTgt = 0x87;
constexpr uint8_t kPipeTgtModeSet = 0x88;
constexpr uint8_t kPipeUimMng = 0x89;
constexpr uint8_t kPipeProp = 0x8A;

// Option-pipe instructions.
constexpr uint8_t kOptVersion = 0x01;
constexpr uint8_t kOptTgtOptions = 0x07;
constexpr uint8_t kOptAbnormal = 0x08;
constexpr uint8_t kOptStatus = 0x09;
constexpr uint8_t kOptAllReset = 0x0A;
constexpr uint8_t kOptEnterProp = 0x31;
constexpr uint8_t kOptRawData = 0x33;
constexpr uint8_t kOptBitData = 0x34;
constexpr uint8_t kOptPropData = 0x35;
constexpr uint8_t kOptExitProp = 0x36;
constexpr uint8_t kOptTestPoll = 0x42;
constexpr uint8_t kOptReadAdr = 0x4A;
constexpr uint8_t kOptWriteAdr = 0x4B;

// The value the controller requires with the all-reset instruction.
constexpr uint8_t kHcidcResetGuard[4] = {0x5A, 0xC3, 0x3C, 0xA5};

// CmdResCode values: high nibble the group, low nibble the handler index + 1.
enum CmdResCode : uint8_t {
    kCmdOpenLinkHost = 0x61,  // pending codes only
    kCmdUimLinkHost = 0x62,
    kCmdReadyHost = 0x71,
    kCmdTgtSet = 0x72,
    kCmdP2pTgtParam = 0x73,
    kCmdSelRes = 0x74,
    kCmdAdjustValue = 0x75,
    kCmdAllReset = 0x76,
    kCmdSimSessionId = 0x77,
    kCmdCloseLink = 0x78,
    kCmdClearIdRefData = 0x79,
    kCmdWhiteList = 0x7A,
    kCmdReactivateSwio = 0x7B,
    kCmdSimvccOn = 0x7C,
    kCmdSimvccOff = 0x7D,
    kCmdTgtRecvData = 0x81,
    kCmdTgtSendData = 0x82,
    kCmdTgtSendGt = 0x83,
    kCmdTgtActivated = 0x84,
    kCmdTgtDeactivated = 0x85,
    kCmdTagSense = 0x91,
    kCmdTagData = 0x92,
    kCmdTagDataT1 = 0x93,
    kCmdTagEnd = 0x94,
    kCmdItrSense = 0xA1,
    kCmdItrData = 0xA2,
    kCmdItrEnd = 0xA3,
    kCmdPropEnter = 0xB1,
    kCmdPropRaw = 0xB2,
    kCmdPropBit = 0xB3,
    kCmdPropData = 0xB4,
    kCmdPropExit = 0xB5,
    kCmdOptReady = 0xC1,
    kCmdOptOther = 0xC2,
    kCmdTestPoll = 0xC3,
    kCmdReadAdr = 0xC4,
    kCmdWriteAdr = 0xC5,
    kCmdTgtOptions = 0xC6,
    kCmdSwpStatus = 0xC7,
    kCmdClfStatus = 0xC8,
    kCmdClfVersion = 0xC9,
    kCmdAbnormal = 0xD1,
    kCmdReadyUim = 0xE1,
    kCmdConnNotice = 0xE2,
    kCmdUimSendData = 0xE3,
    kCmdTransaction = 0xE4,
    kCmdAcceptSent = 0xE5,
};
constexpr uint8_t kCmdResStepFailed = 0x80;

struct TagReaderHciParam {
    uint8_t targetTypes;
    uint8_t optionFlags;  // bit 0 0x11, 1 0x12, 2 0x42, 3 0x45, 4 0x21, 5 0x22, 6 0x23, 7 0x24
    uint8_t trailerFlags;
    uint32_t valueA;
    uint8_t identifier[6];
    uint8_t blockLength;
    const uint8_t *block;
    uint8_t pair[2];
    uint8_t valueB;
    uint32_t typeFRequest;
    uint8_t typeFSpeeds;
    uint8_t option;
};

struct P2pItrHciParam {
    uint8_t speedCode;
    uint8_t optionFlags;  // bit 0 0x11, 1 0x12, 2 0x22, 3 0x24, 4 0x35, 5 0x82
    uint32_t valueA;
    uint8_t nfcid3[10];
    uint8_t valueB;
    uint8_t speeds;
    uint8_t generalBytesLength;
    const uint8_t *generalBytes;
    uint8_t option;
};

struct TestPollingParam {
    uint16_t technology;
    uint32_t count;
    uint8_t reserved;
    uint16_t rfOnToPollTime;
    uint32_t finalByte;
    uint32_t extended;
    uint8_t firstBlockLength;
    const uint8_t *firstBlock;
    uint8_t blockTag;
    uint8_t secondBlockLength;
    const uint8_t *secondBlock;
};
constexpr size_t kTestPollBlockMax = 151;

extern "C" {
int HCIDC_Set_Event(uint8_t routing, uint8_t instruction, uint16_t length, const uint8_t *data);
int HCIDC_init(void);
int HCIDC_openLink(void);
int HCIDC_uimOpenLink(void);
int HCIDC_rebootSim(void);
int HCIDC_closeLink(void);
int HCIDC_checkReadyDriver(void);
int HCIDC_clearReadyDriver(void);

int HCIDC_TagReader_senseTarget(const TagReaderHciParam *param);
int HCIDC_TagReader_sendData(uint16_t size, const uint8_t *data, uint8_t rfTimeout);
int HCIDC_TagReader_sendData_Tag1(uint8_t command, uint8_t n, const uint8_t *data,
                                  uint8_t rfTimeout);
int HCIDC_TagReader_endOperation(void);
int HCIDC_P2PItr_senseTarget(const P2pItrHciParam *param);
int HCIDC_P2PItr_sendData(uint16_t size, const uint8_t *data);
int HCIDC_P2PItr_endOperation(void);
int HCIDC_sendP2PTgtData(uint16_t size, const uint8_t *data);
int HCIDC_sendP2PTgtGT(uint8_t n, const uint8_t *generalBytes);
int HCIDC_setP2PTgtParam_selRes(uint8_t selRes);
int HCIDC_setWait(uint8_t mask);
int HCIDC_setP2PTgtParam(uint8_t n, const uint8_t *nfcid, uint8_t second);
int HCIDC_clearIdRefData(void);
int HCIDC_setWhiteList(int on);
int HCIDC_getSimSessionId(void);
int HCIDC_reactivateSwio(int on);
int HCIDC_activateSimvcco(void);
int HCIDC_deactivateSimvcco(void);
int HCIDC_sendUimData(uint16_t n, const uint8_t *bytes);
int HCIDC_sendAccept(uint8_t code, uint8_t pseudoCode);
int HCIDC_setAdjustValue(uint16_t n, const uint8_t *block);
int HCIDC_getClfVersion(void);
int HCIDC_setTgtOptions(uint8_t value);
int HCIDC_sendGetClfStatus(uint8_t kind, uint8_t first, uint8_t second, uint8_t code);
int HCIDC_allReset(void);
int HCIDC_enterPropMode(uint8_t mode, uint16_t technology, uint8_t value);
int HCIDC_sendPropRawData(uint8_t frameMode, uint16_t n, const uint8_t *bytes);
int HCIDC_sendPropBitData(uint8_t frameMode, uint8_t a, uint8_t b, uint32_t nAndBits,
                          const uint8_t *bytes);
int HCIDC_exitPropMode(uint8_t value);
int HCIDC_testPolling(const TestPollingParam *param);
int HCIDC_readAdr(uint32_t address);
int HCIDC_writeAdr(uint32_t address, uint32_t value);
int HCIDC_sendThruData(uint16_t size, const uint8_t *packet);

int HCIDC_recvData_FromHCI(uint16_t size, uint8_t *packet);
int HCIDC_pseudoSendCmdRes(void);
}

// Module state, for the adapter's tests and the fuzz target.
struct HcidcStateView {
    uint8_t hostCmd;
    uint8_t linkStep;
    int loopFlag;
    int readyFlag;
    uint8_t pseudoCode;
    uint8_t connPipeId;
    int sendErrCount;
};
HcidcStateView HCIDC_stateForTest(void);
void HCIDC_setStateForTest(const HcidcStateView &view);
