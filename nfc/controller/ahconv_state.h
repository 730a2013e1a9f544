/*
 * The adapter's module state, shared by its request side (ahconv.cc) and its answer side
 * (ahconv_res.cc). Words that several threads touch (request caller, frame assembler,
 * acknowledgement notifier, timer threads) are atomics.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "nfc/controller/ahconv.h"
#include "nfc/controller/hcidc.h"
#include "nfc/controller/tim.h"

#define AHCONV_TAG "AHCONV"

struct AhconvState {
    std::atomic<uint8_t> pendingCode{0};
    std::atomic<uint8_t> expectedCode{0};
    std::atomic<TimerId> timerId{kTimerIdNone};
    std::atomic<TimerId> asyncTimerId{kTimerIdNone};
    std::atomic<int> expiryCount{0};
    std::atomic<int> sessionRetry{0};
    std::atomic<int> ignoreNextAbnormal{0};
    std::atomic<int> acceptOccupation{0};
    std::atomic<int> rebootSim{0};
    std::atomic<int> borrowedOccupation{0};
    std::atomic<uint32_t> registerAddress{0};
    std::atomic<uint32_t> cidTypeA{0};
    std::atomic<uint32_t> cidTypeB{0};
    std::atomic<int> statusIgnore{0};
    // Raw-frame exchange.
    const uint8_t *frame = nullptr;
    uint16_t frameSize = 0;
    int endOfExchange = 1;
    uint8_t lastByteBits = 0;
    std::atomic<int> propMode{0};
    std::atomic<uint8_t> pni{kPniNone};
    std::atomic<int> cancel{0};
    uint16_t keptSize = 0;
    uint8_t kept[kHciPacketMax] = {};
    TagReaderDiscoverParam tag{};
    P2pItrDiscoverParam itr{};
    P2pTgtActivatedParam tgt{};
};

AhconvState &ahconvState();

// Forwards to the process manager: 0 and 4 as they are, anything else (or no process manager) 2.
int ahconvForward(int size, uint8_t *msg);
int ahconvNotify(unsigned size, uint8_t *msg);
int ahconvState_pm(void);  // process manager state, 0 when absent
// Frame mode or technology of the activated tag for the raw-frame exchange; -1 when none fits.
int ahconvTechnology(void);
int ahconvFrameMode(void);
