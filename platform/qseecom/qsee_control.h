// What tests and fuzz targets see of the secure-environment stand-in: the requests it received,
// the order of loads, bandwidth votes, sends and unloads, the live instances and ION buffers, and
// the means to make any step fail or to rewrite the application's reply before the client reads
// it. The state is the stand-in library's own, shared by every user in one process.
#pragma once

#include <QSEEComAPI.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#define QSEE_CONTROL_API __attribute__((visibility("default")))

namespace tavi::qsee {

// The steps a test can make fail. IonMapReadOnly hands out a descriptor that cannot be mapped
// for writing, so that the caller's own mmap fails; IonAllocNullHandle reports success with a
// null handle.
enum class Step {
    Start,
    Shutdown,
    SendCmd,
    SendModified,
    Bandwidth,
    IonAlloc,
    IonAllocNullHandle,
    IonMap,
    IonMapReadOnly,
    IonFree,
};

// One command as the stand-in received it, before the ION addresses were written into it.
struct Request {
    bool modified = false;
    std::array<uint8_t, 64> bytes{};
    std::array<QSEECom_ion_fd_data, QSEECOM_ION_FD_ENTRIES> ion{};
    bool bandwidthHigh = false;  // the vote when the command arrived
    uint32_t ionToken = 0;       // the address written at the ION offsets (modified commands)
};

// Called after the application answered a command: `reply` is the 64-byte reply (for a plain
// command the request itself, answered in place), `ion` the command's ION buffer (empty for a
// plain command).
using ReplyHook =
    std::function<void(uint32_t command, std::span<uint8_t> reply, std::span<uint8_t> ion)>;

QSEE_CONTROL_API void reset();  // records, faults and hook cleared
QSEE_CONTROL_API void failStep(Step step, int error = 5 /* EIO */);  // fails until reset()
QSEE_CONTROL_API void setReplyHook(ReplyHook hook);

QSEE_CONTROL_API std::vector<Request> requests();
// "start <app>", "bandwidth 1", "send <id>", "send_modified <id>", "bandwidth 0", "shutdown",
// "ion_alloc", "ion_free": one entry per call that reached the stand-in.
QSEE_CONTROL_API std::vector<std::string> events();
QSEE_CONTROL_API int liveInstances();
QSEE_CONTROL_API int liveIonBuffers();
QSEE_CONTROL_API int dirtyIonFrees();  // buffers that reached their free request not zeroed

// The application's store folder: "/data/misc/qsee/mlserverapp", or TAVI_QSEE_STORE. It holds
// "attest_key.pem" (RSA private key), "attest_pub.pem" (its public key), "device.key" (32 bytes)
// and one 20-byte file "pcr<N>" per written PCR.
QSEE_CONTROL_API std::string storePath();

}  // namespace tavi::qsee
