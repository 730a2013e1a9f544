// Internals shared by the stand-in's ION layer, its QSEECom calls and the attestation application
// that runs behind them: the one lock, the fault switches, the event log and the ION table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "platform/qseecom/qsee_control.h"

namespace tavi::qsee {

std::mutex &stateLock();
// True (and *error set) when `step` is made to fail. Caller holds stateLock().
bool shouldFail(Step step, int *error);
void recordEvent(std::string event);  // caller holds stateLock()

// A live ION buffer found by one of its descriptors or by its 32-bit address.
struct IonRef {
    int memfd = -1;
    size_t length = 0;
    uint32_t token = 0;
};
bool ionFindByFd(int fd, IonRef *out);  // caller holds stateLock()
bool ionFindByToken(uint32_t token, IonRef *out);
int ionLiveCount();
int ionDirtyFrees();
void ionResetCounters();

// The attestation application "mlserverapp". A plain command is answered in place in `request`;
// a modified one in `reply`, with its ION buffer in `ion`. Its result word (word 1 of the answer)
// is one of these.
constexpr uint32_t kResultOk = 0;
constexpr uint32_t kResultBadRequest = 0x10;
constexpr uint32_t kResultNoKey = 0x11;
constexpr uint32_t kResultKeyMismatch = 0x12;
constexpr uint32_t kResultStoreError = 0x13;
constexpr uint32_t kResultCryptoError = 0x14;
void appPlainCommand(std::span<uint8_t, 64> request);
void appModifiedCommand(std::span<const uint8_t, 64> request, std::span<uint8_t, 64> reply,
                        std::span<uint8_t> ion);

inline uint32_t loadWord(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void storeWord(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace tavi::qsee
