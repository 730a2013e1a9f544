/*
 * Configuration files of the NFC stack: "auto_polling.cfg" (poll and listen timing of the
 * discovery cycle) and "rf.cfg" (RF adjust registers of the front-end), in the system's vnfc
 * configuration folder. One setting a line: name, comma, hexadecimal value; a '/' where a name is
 * expected starts a comment to the end of the line. Settings stand in a fixed order, enforced
 * through the expected name and value lengths. Any fault in a file (missing, too long, wrong
 * order, bad number, unknown name, lines ending in CR LF) gives the complete built-in default set;
 * only a wrong count or block size is an error.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// The listen part of the poll and listen setting (the third caller buffer).
struct PollListenRecord {
    uint8_t first;  // not set by the reader
    uint8_t pollGapListenTime[3];
    uint8_t listenTime;
    uint32_t typeAWait;
    uint32_t typeFWait;
    uint32_t typeBWait;
    uint8_t autoPollOffListen;
    uint8_t spdTime;
};

struct PollListenSetting {
    uint8_t selectPollType;
    uint16_t pollTime_rfOnToPoll[4];
    PollListenRecord listen;
};

constexpr int kTermconfPollTimes = 4;
constexpr size_t kRfBlockPlain = 18;  // three entries of 6 bytes
constexpr size_t kRfBlockLater = 30;  // five entries
constexpr size_t kRfEntrySize = 6;
constexpr int kTermconfFileFail = 4;

extern "C" {
int TERMCONF_readPollListenConf(uint8_t *pollType, int count, uint16_t *rfOnToPoll,
                                PollListenRecord *listen);
int TERMCONF_readRfConf(int size, uint8_t *block);
void TERMCONF_debugPrint_autoCnf(const uint8_t *pollType, const uint16_t *rfOnToPoll,
                                 const PollListenRecord *listen);
void TERMCONF_debugPrint_rfCnf(const uint8_t *block);
int VNFC_getPollListenSetting(uint8_t *pollType, int count, uint16_t *rfOnToPoll,
                              PollListenRecord *listen);
int VNFC_getRfSetting(int size, uint8_t *block);
}
