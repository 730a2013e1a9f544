/*
 * The tag-operation engine: turns one NDEF operation (check, read, write, set read-only,
 * is-formatable, format) on an activated NFC Forum tag of type 1 to 4 into a sequence of single
 * tag commands. It never talks to the controller: the process manager (procmgr_tagope.cc) calls
 * a preset, then NFCSPEC_TAGOPE_requestNextCmd once for the first command and once per tag
 * answer. Each call hands back the next command (1), ends the operation with its result (0) or
 * refuses the request (3).
 *
 * Ownership: the engine keeps pointers to the caller's read buffer, write data and check record
 * for the length of one operation; the caller keeps them alive until the operation's completion
 * has run. Every command it hands back lives in a block of the allocation manager
 * (g_TAGOPE_alloc_mng) until the answer to it has been checked or the operation ends; blocks come
 * from LIBCOM_malloc and go back through LIBCOM_free, each exactly once.
 *
 * Threads: one operation at a time in the whole process; the first call runs on the client's
 * thread, every later one on the frame-assembler thread. The engine takes no lock.
 *
 * Results in TagOpeData.result: 0 success, 1 failure or not formatted, 2 write refused before any
 * command, 3 a read or write step failed.
 */
#pragma once

#include <cstdint>

#include "nfc/library/nfc_lib_types.h"

// The record passed between the process manager and the engine (one instance, the process
// manager's). fourBit holds byte 2 of a tag-reader answer: 1 when the tag answered with a 4-bit
// ACK or NAK instead of data.
struct TagOpeData {
    int32_t result;
    void *tagInfo;  // NdefCheckInfo* of a check
    int32_t dataFlag;
    NdefDataBuffer *actualData;
    int32_t fourBit;
    int32_t passiveAck;  // -1: the command in actualData is acknowledged by silence
};

// Operations (the column of the procedure table).
using TagOpeCmdType = uint32_t;
constexpr TagOpeCmdType kTagOpeCheck = 0;
constexpr TagOpeCmdType kTagOpeRead = 1;
constexpr TagOpeCmdType kTagOpeWrite = 2;
constexpr TagOpeCmdType kTagOpeCheckRead = 3;
constexpr TagOpeCmdType kTagOpeCheckWrite = 4;
constexpr TagOpeCmdType kTagOpeReadOnly = 5;
constexpr TagOpeCmdType kTagOpeCancel = 6;
constexpr TagOpeCmdType kTagOpeIsFormat = 7;
constexpr TagOpeCmdType kTagOpeFormat = 8;
constexpr uint8_t kTagOpeNone = 255;  // no operation in progress (the process manager's mark)

// Tag types (the row of the procedure table).
constexpr int32_t kTagOpeType1 = 0;
constexpr int32_t kTagOpeType2 = 1;
constexpr int32_t kTagOpeType3 = 2;
constexpr int32_t kTagOpeType4 = 3;

// What TagOpeData.actualData holds.
constexpr int32_t kDataAnswer = 0;
constexpr int32_t kDataCommand = 1;
constexpr int32_t kDataRead = 2;
constexpr int32_t kDataWrite = 3;
constexpr int32_t kNoDat = 4;
constexpr int32_t kDataSilence = 5;

// Operation results.
constexpr int32_t kTagOpeOk = 0;
constexpr int32_t kTagOpeFailed = 1;
constexpr int32_t kTagOpeRefused = 2;
constexpr int32_t kTagOpeStepFailed = 3;

// A type 2 tag's answer check: 0 as awaited, a NACK, or an answer of no form the type defines.
constexpr int kTagOpeAnswerNack = -1;
constexpr int kTagOpeAnswerNotSpec = 8;

// Returns of the dispatcher and the procedures.
constexpr int kTagOpeEnd = 0;
constexpr int kTagOpeContinue = 1;
constexpr int kTagOpeReject = 3;

// The caller's record of an NDEF check.
struct NdefCheckInfo {
    int32_t writable;  // -1 yes, 0 no
    int32_t readOnly;  // -1 yes, 0 no
    int32_t reserved;  // left untouched
    int32_t maxSize;   // the largest NDEF message the tag holds
};

// The tag facts of the is-formatable preset. Type 1: HR0, HR1, UID length, UID; type 2: SAK, UID
// length, UID; type 3: IDm, PMm; type 4: unused.
struct TagOpeTagParam {
    uint8_t param[16];
    uint16_t sendMaxSize;
};

constexpr size_t kTmpWriteDataSize = 2048;
constexpr int kAllocSlots = 10;

struct TagOpeType1Area {
    int32_t T1doState;
    uint8_t idStored;  // 255 once HR and UID are stored
    uint8_t hr0, hr1, uidLength;
    uint8_t uid[10];
    uint8_t ccOffset;
    uint8_t nmn, vno;
    uint16_t tms;
    uint8_t rwa;
    uint8_t dynamicMemory;
    uint8_t checkDone;
    uint8_t ndefCapable;
    uint8_t formatNeeded, ndefAbsent;
    uint8_t ndefTlvFound;
    uint32_t tlvPosition;  // of the NDEF TLV's T byte, from memory byte 12
    uint8_t formatBlockRead;
    int32_t skipped;
    uint32_t afterTlvs;  // the memory address after the last TLV skipped
    uint8_t tlvBlock[8];
    uint8_t block1[8];
    uint8_t lockCount;
    uint32_t lockAddr[8];
    uint8_t lockBytes[8];
    uint8_t memCount;
    uint32_t memAddr[8];
    uint8_t memBytes[8];
    uint8_t segCounter, nextReadBlock, nextWriteBlock, lockPhase, lockIndex;
    uint32_t writeAddr;  // memory byte or block the last write went to
};

struct TagOpeType2Area {
    uint32_t T2doState;
    uint8_t cc0, cc1;
    uint16_t cc2;
    uint8_t cc3;
    uint8_t dynamicMemory;
    int32_t ulFormatStep;
    uint8_t mifareKind;  // 1 the Ultralight family, 2 any other
    uint8_t blankCc;
    uint8_t ulVariant;
    uint8_t blankPages[12];
    uint8_t checkDone;
    uint8_t formatNeeded;
    uint8_t ndefAbsent;
    uint8_t ndefTlvFound;
    uint32_t tlvPosition;  // of the NDEF TLV's T byte, from byte 16
    uint8_t formatBlockRead;
    int32_t skippedBytes;
    int32_t nullCount;
    uint8_t lengthNextPage;
    uint8_t currentSector;
    uint8_t selectedSector;
    uint8_t tlvPage[8];
    uint8_t page2[4];
    uint8_t page3[4];
    uint8_t pasiveAck;
    uint8_t termPending;
    uint8_t lengthContinuation;
    // Progress of the TLV scan across answers (a TLV may run on into the next READ), the
    // closing steps of a write, and the two packets of a sector select.
    uint8_t scanPhase;
    uint32_t scanCount;  // value bytes still to skip, or the NDEF length being assembled
    uint8_t imageWanted;
    uint8_t finalStep;
    uint8_t selectStage;
    uint32_t afterSelectState;
    uint32_t imageLength;  // bytes of the TLV image in g_tmpWriteData, from the T byte's page
    uint32_t readAddr;     // tag byte address of the next READ
    uint32_t lengthAddr;   // tag byte address of the next NDEF length byte
};

struct TagOpeType3Area {
    uint32_t T3doState;
    uint8_t idm[8];
    uint8_t pmm[8];
    uint8_t ver, nbr, nbw;
    uint16_t nmaxb;
    uint8_t writeFlag, rwFlag;
    uint32_t ln;
    uint8_t checkDone;
    uint8_t formatNeeded;
    uint8_t ndefAbsent;
    uint16_t nextBlock;
    uint8_t nbrLimit;
    uint8_t nbwLimit;
};

struct TagOpeType4Area {
    int32_t T4doState;
    uint8_t fallback;
    uint8_t keep;
    uint16_t ccLen;
    uint8_t version;
    uint16_t mle, mlc;
    uint16_t fileId, fileSize;
    uint8_t readAccess, writeAccess;
};

struct TagopeTagInfoTbl {
    TagOpeCmdType cmdType;
    uint32_t tagType;
    uint32_t tagState;  // 3 read-only, 1 or 2 writable, 0 unknown
    uint16_t sendMaxSize;
    uint16_t maxNdefSize;
    uint32_t writeState;  // 0 idle, 1 writing, 5 all data written
    uint16_t writeIndex;
    uint16_t writeSize;
    const uint8_t *writeData;
    int32_t readState;  // 0 idle, 1 more to read, 2 complete
    uint16_t readSize;
    uint16_t readReserved;
    uint32_t ndefSize;
    int16_t cmdSize;
    uint8_t *cmd;
    NdefDataBuffer *readBuffer;
    NdefCheckInfo *checkInfo;
    TagOpeType1Area t1;
    TagOpeType2Area t2;
    TagOpeType3Area t3;
    TagOpeType4Area t4;
};

struct TagOpeAllocMng {
    uint8_t count;
    void *blocks[kAllocSlots];
};

extern TagopeTagInfoTbl g_TAGOPE_tagInfoTbl;
extern TagOpeAllocMng g_TAGOPE_alloc_mng;
extern uint8_t g_tmpWriteData[kTmpWriteDataSize];

using TagOpeProc = int (*)(TagOpeData *);

extern "C" {
// The dispatcher.
int NFCSPEC_TAGOPE_presetCheckNDEF(int32_t tagType);
int NFCSPEC_TAGOPE_presetReadData(int32_t tagType);
int NFCSPEC_TAGOPE_presetWriteData(int32_t tagType);
int NFCSPEC_TAGOPE_presetSetReadOnly(int32_t tagType);
int NFCSPEC_TAGOPE_presetDoFormatable(int32_t tagType);
int NFCSPEC_TAGOPE_presetIsFormatable(int32_t tagType, TagOpeTagParam param);
int NFCSPEC_TAGOPE_presetCheckAndReadData(int32_t tagType, TagOpeTagParam param);
int NFCSPEC_TAGOPE_presetCheckAndWriteData(int32_t tagType, TagOpeTagParam param);
int NFCSPEC_TAGOPE_requestNextCmd(uint8_t cmdType, TagOpeData *data);
}

// The common functions (tagope_com.cc).
void TAGOPE_com_initTable(void);
int TAGOPE_com_storeReadData(NdefDataBuffer *buffer);
int TAGOPE_com_storeWriteData(NdefDataBuffer *data);
int TAGOPE_com_write_previousCheck(uint32_t writeSize);
int TAGOPE_com_chkTagVersion(uint8_t version);
int TAGOPE_com_storeCCInfo(int kind, const uint8_t *bytes);
int TAGOPE_com_getTlvLSize(uint32_t length);
int TAGOPE_com_cal_lockCtrlPosition(const uint8_t *value, int length, uint32_t *byteAddr,
                                    uint32_t *count);
int TAGOPE_com_cal_memCtrlPosition(const uint8_t *value, int length, uint32_t *byteAddr,
                                   uint32_t *count);
int TAGOPE_com_malloc(uint32_t size);
void TAGOPE_com_free(void);
void TAGOPE_com_allStateReset(void);
void TAGOPE_com_setReturnInfo(TagOpeData *data, int32_t result, int32_t dataFlag);
void TAGOPE_com_setReturnTagInfo(TagOpeData *data, uint16_t maxSize, int32_t result);
int TAGOPE_com_cancelProc(TagOpeData *data);
void TAGOPE_debugPrint(uint32_t length, const uint8_t *bytes);
// Builds a command in a fresh block: 0, or -1 when no block is left.
int tagopeCommand(const uint8_t *bytes, uint32_t size);
// Ends the operation without data: the answer with `result` and NO_DAT; returns 0.
int tagopeEnd(TagOpeData *data, int32_t result);
// The end of an is-formatable's check (`r` its return): result 0 when the tag is writable and
// needs a format (the mark is then cleared), else 1.
int tagopeFormatable(TagOpeData *data, int r, uint8_t *formatNeeded);
// The answer bytes of the last call (null with 0 when there are none).
uint32_t tagopeAnswer(const TagOpeData *data, const uint8_t **bytes);

// The per-type procedures and presets.
#define TAGOPE_TYPE_DECLS(N)                                \
    int TAGOPE_type##N##_checkProc(TagOpeData *data);       \
    int TAGOPE_type##N##_readProc(TagOpeData *data);        \
    int TAGOPE_type##N##_writeProc(TagOpeData *data);       \
    int TAGOPE_type##N##_check_readProc(TagOpeData *data);  \
    int TAGOPE_type##N##_check_writeProc(TagOpeData *data); \
    int TAGOPE_type##N##_setReadOnlyProc(TagOpeData *data); \
    int TAGOPE_type##N##_isFormatProc(TagOpeData *data);    \
    int TAGOPE_type##N##_doFormatProc(TagOpeData *data);    \
    int TAGOPE_preset_chkNDEF_type##N(void);                \
    int TAGOPE_preset_readData_type##N(void);               \
    int TAGOPE_preset_writeData_type##N(void);              \
    int TAGOPE_preset_readOnly_type##N(void);               \
    int TAGOPE_preset_doFormat_type##N(void);               \
    int TAGOPE_preset_isFormat_type##N(const uint8_t *param, uint16_t sendMax);
TAGOPE_TYPE_DECLS(1)
TAGOPE_TYPE_DECLS(2)
TAGOPE_TYPE_DECLS(3)
TAGOPE_TYPE_DECLS(4)
#undef TAGOPE_TYPE_DECLS
