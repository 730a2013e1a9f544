// Secure-environment client stand-in: loads the one secure application this machine knows
// ("mlserverapp" in "/system/etc/firmware"), checks each request the way the driver does (the
// handle is live, request and reply lie inside the 2048-byte shared buffer, lengths are 64, ION
// entries sit at request offsets 4 and 8 and name live buffers), writes each ION buffer's 32-bit
// address into the request and runs the application on it. Every call is recorded for tests.
#include <QSEEComAPI.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/mman.h>

#include "platform/qseecom/qsee_internal.h"

#define QSEECOM_API extern "C" __attribute__((visibility("default")))

namespace tavi::qsee {
namespace {

constexpr const char *kAppFolder = "/system/etc/firmware";
constexpr const char *kAppName = "mlserverapp";
constexpr uint32_t kSharedSize = 2048;
constexpr uint32_t kMessageLength = 64;
// The application reads the buffer's address from offset 4 and its length from offset 12, so an
// entry with offset 12 is refused before it could overwrite the length.
constexpr uint32_t kIonOffsets[] = {4, 8};

// A loaded application; the public handle is its first member, so the handle's address is the
// instance's.
struct Instance {
    QSEECom_handle handle;
    // Both messages of a send have to lie in here. The client reaches it through
    // `handle.ion_sbuffer`, and it goes away with the instance at shutdown.
    alignas(64) uint8_t shared[kSharedSize];
    // The last vote that succeeded. It is only copied into the request records; a send works the
    // same with either value.
    bool bandwidthHigh;
};

struct Fault {
    bool armed = false;
    int error = 0;
};

// Owns the instances: start inserts, shutdown erases and deletes. Membership here is what makes a
// handle valid.
std::set<Instance *> g_instances;
// Indexed by Step and sized from IonFree, so IonFree has to stay the last enumerator.
Fault g_faults[static_cast<int>(Step::IonFree) + 1];
std::vector<Request> g_requests;
std::vector<std::string> g_events;
// Runs inside a send with stateLock() held. The lock is not recursive, so a hook must not call
// requests(), events(), reset() or another function that takes it.
ReplyHook g_hook;

int fail(int error) {
    errno = error;
    return -1;
}

// Compares the address without reading through it, so a null handle or one already shut down
// yields null instead of a bad memory access.
Instance *liveInstance(QSEECom_handle *handle) {
    auto *instance = reinterpret_cast<Instance *>(handle);
    return g_instances.count(instance) != 0 ? instance : nullptr;
}

// The order of the tests matters: the length is fixed at 64 before it is subtracted, and `at >=
// begin` keeps the difference from wrapping. Offset 1984 is the last accepted (1984 + 64 = 2048);
// 1985 is refused.
bool insideShared(const Instance &instance, const void *p, uint32_t length) {
    auto begin = reinterpret_cast<uintptr_t>(instance.shared);
    auto at = reinterpret_cast<uintptr_t>(p);
    return length == kMessageLength && at >= begin && at - begin <= kSharedSize - length;
}

// The live instance whose shared buffer holds both messages, or null.
Instance *checkedSend(QSEECom_handle *handle, const void *request, uint32_t requestLength,
                      const void *reply, uint32_t replyLength) {
    Instance *instance = liveInstance(handle);
    if (instance == nullptr || !insideShared(*instance, request, requestLength) ||
        !insideShared(*instance, reply, replyLength)) {
        return nullptr;
    }
    return instance;
}

// Copies the 64 bytes now because a plain command may be answered in place over its own request.
// The ION fields stay empty for the caller to fill.
Request received(const Instance &instance, const uint8_t *request, bool modified) {
    Request seen;
    seen.modified = modified;
    memcpy(seen.bytes.data(), request, kMessageLength);
    seen.bandwidthHigh = instance.bandwidthHigh;
    return seen;
}

bool isIonOffset(uint32_t offset) {
    for (uint32_t allowed : kIonOffsets) {
        if (offset == allowed) return true;
    }
    return false;
}

// Maps the ION buffer for the application while a command runs.
class IonMapping {
  public:
    explicit IonMapping(const IonRef &ref) : length_(ref.length) {
        // MAP_SHARED lets what the application writes reach the memory file, and so the client's
        // own mapping of it.
        void *p = mmap(nullptr, ref.length, PROT_READ | PROT_WRITE, MAP_SHARED, ref.memfd, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
    }
    ~IonMapping() {
        if (data_ != nullptr) munmap(data_, length_);
    }
    // A copy would unmap the same pages a second time.
    IonMapping(const IonMapping &) = delete;
    IonMapping &operator=(const IonMapping &) = delete;
    // Empty when mmap failed; the application answers an empty span with kResultBadRequest, so
    // that failure shows in the reply and not in the call's return value.
    std::span<uint8_t> bytes() const {
        return data_ != nullptr ? std::span<uint8_t>(data_, length_) : std::span<uint8_t>();
    }

  private:
    uint8_t *data_;
    size_t length_;
};

}  // namespace

std::mutex &stateLock() {
    // Built on first use, so the lock is ready even for a call made while other static objects are
    // still being constructed.
    static std::mutex lock;
    return lock;
}

// Leaves `*error` alone when the step is not armed. Asking does not disarm the step, so it fails
// each time until reset().
bool shouldFail(Step step, int *error) {
    const Fault &f = g_faults[static_cast<int>(step)];
    if (f.armed) *error = f.error;
    return f.armed;
}

void recordEvent(std::string event) { g_events.push_back(std::move(event)); }

// Live instances and ION buffers survive a reset, so handles stay valid and liveInstances() and
// liveIonBuffers() keep their counts.
void reset() {
    std::lock_guard<std::mutex> hold(stateLock());
    for (Fault &f : g_faults) f = Fault{};
    g_requests.clear();
    g_events.clear();
    g_hook = nullptr;
    ionResetCounters();
}

void failStep(Step step, int error) {
    std::lock_guard<std::mutex> hold(stateLock());
    g_faults[static_cast<int>(step)] = {true, error};
}

void setReplyHook(ReplyHook hook) {
    std::lock_guard<std::mutex> hold(stateLock());
    g_hook = std::move(hook);
}

std::vector<Request> requests() {
    std::lock_guard<std::mutex> hold(stateLock());
    return g_requests;
}

std::vector<std::string> events() {
    std::lock_guard<std::mutex> hold(stateLock());
    return g_events;
}

int liveInstances() {
    std::lock_guard<std::mutex> hold(stateLock());
    return static_cast<int>(g_instances.size());
}

int liveIonBuffers() {
    std::lock_guard<std::mutex> hold(stateLock());
    return ionLiveCount();
}

int dirtyIonFrees() {
    std::lock_guard<std::mutex> hold(stateLock());
    return ionDirtyFrees();
}

// Must not take stateLock(): the application calls this to find its files while a send already
// holds the lock. The variable is read on each call, so a changed store folder applies from the
// next lookup.
std::string storePath() {
    const char *value = getenv("TAVI_QSEE_STORE");
    return (value != nullptr && value[0] != '\0') ? value : "/data/misc/qsee/mlserverapp";
}

}  // namespace tavi::qsee

using namespace tavi::qsee;

// The event is recorded before any check, so refused starts show in the log too. `*handle` is
// written only on success, and each success gives a separate instance with its own zeroed buffer.
QSEECOM_API int QSEECom_start_app(QSEECom_handle **handle, const char *path, const char *appname,
                                  uint32_t size) {
    std::lock_guard<std::mutex> hold(stateLock());
    recordEvent(std::string("start ") + (appname != nullptr ? appname : "(null)"));
    if (handle == nullptr) return fail(EINVAL);
    int error = 0;
    if (shouldFail(Step::Start, &error)) return fail(error);
    if (path == nullptr || appname == nullptr || strcmp(path, kAppFolder) != 0 ||
        strcmp(appname, kAppName) != 0) {
        return fail(ENOENT);
    }
    if (size != kSharedSize) return fail(EINVAL);
    auto *instance = new Instance{};
    instance->handle.ion_sbuffer = instance->shared;
    g_instances.insert(instance);
    *handle = &instance->handle;
    return 0;
}

QSEECOM_API int QSEECom_shutdown_app(QSEECom_handle **handle) {
    std::lock_guard<std::mutex> hold(stateLock());
    recordEvent("shutdown");
    if (handle == nullptr) return fail(EINVAL);
    Instance *instance = liveInstance(*handle);
    if (instance == nullptr) return fail(EINVAL);
    // A failed unload still ends the instance, as the driver does when its client goes away;
    // only the call reports the failure.
    int error = 0;
    bool failed = shouldFail(Step::Shutdown, &error);
    // Erased before the delete so that the set never holds the address of freed memory.
    g_instances.erase(instance);
    delete instance;
    *handle = nullptr;
    return failed ? fail(error) : 0;
}

// Logged even for a dead handle or an armed failure, but the stored vote changes only when the
// call succeeds.
QSEECOM_API int QSEECom_set_bandwidth(QSEECom_handle *handle, bool high) {
    std::lock_guard<std::mutex> hold(stateLock());
    recordEvent(high ? "bandwidth 1" : "bandwidth 0");
    Instance *instance = liveInstance(handle);
    if (instance == nullptr) return fail(EINVAL);
    int error = 0;
    if (shouldFail(Step::Bandwidth, &error)) return fail(error);
    instance->bandwidthHigh = high;
    return 0;
}

// A send that fails the handle or range checks leaves neither event nor request record, while one
// stopped by an armed fault leaves both, because the fault is consulted after recording.
QSEECOM_API int QSEECom_send_cmd(QSEECom_handle *handle, void *send_buf, uint32_t sbuf_len,
                                 void *rcv_buf, uint32_t rbuf_len) {
    std::lock_guard<std::mutex> hold(stateLock());
    Instance *instance = checkedSend(handle, send_buf, sbuf_len, rcv_buf, rbuf_len);
    if (instance == nullptr) return fail(EINVAL);
    auto *request = static_cast<uint8_t *>(send_buf);
    // Read before the application runs, since its answer overwrites word 0 and the hook still
    // needs the command id.
    uint32_t command = loadWord(request);
    recordEvent("send " + std::to_string(command));
    g_requests.push_back(received(*instance, request, false));
    int error = 0;
    if (shouldFail(Step::SendCmd, &error)) return fail(error);
    // The application answers in the reply buffer; this one's commands answer in place.
    auto *reply = static_cast<uint8_t *>(rcv_buf);
    if (reply != request) memcpy(reply, request, kMessageLength);
    appPlainCommand(std::span<uint8_t, 64>(reply, kMessageLength));
    if (g_hook) g_hook(command, std::span<uint8_t>(reply, kMessageLength), {});
    return 0;
}

// Works in two passes over the ION entries: the first checks them all, the second writes
// addresses. A refused or fault-stopped command therefore leaves the client's request bytes
// untouched.
QSEECOM_API int QSEECom_send_modified_cmd(QSEECom_handle *handle, void *send_buf, uint32_t sbuf_len,
                                          void *resp_buf, uint32_t rbuf_len,
                                          QSEECom_ion_fd_info *ifd) {
    std::lock_guard<std::mutex> hold(stateLock());
    Instance *instance = checkedSend(handle, send_buf, sbuf_len, resp_buf, rbuf_len);
    if (instance == nullptr || ifd == nullptr) return fail(EINVAL);
    auto *request = static_cast<uint8_t *>(send_buf);
    uint32_t command = loadWord(request);
    recordEvent("send_modified " + std::to_string(command));
    Request seen = received(*instance, request, true);
    memcpy(seen.ion.data(), ifd->data, sizeof ifd->data);

    IonRef ion;
    bool haveIon = false;
    for (const QSEECom_ion_fd_data &entry : ifd->data) {
        // Descriptor 0 marks an unused entry.
        if (entry.fd == 0) continue;
        IonRef ref;
        // All used entries must name one buffer. Tokens are compared, not descriptors, so two
        // descriptors that ion_map returned for the same handle pass, while descriptors of two
        // buffers give EINVAL.
        if (!isIonOffset(entry.cmd_buf_offset) || !ionFindByFd(entry.fd, &ref) ||
            (haveIon && ref.token != ion.token)) {
            // The refused command is still recorded, with ionToken left at 0.
            g_requests.push_back(seen);
            return fail(EINVAL);
        }
        ion = ref;
        haveIon = true;
    }
    if (haveIon) seen.ionToken = ion.token;
    g_requests.push_back(seen);
    int error = 0;
    if (shouldFail(Step::SendModified, &error)) return fail(error);
    for (const QSEECom_ion_fd_data &entry : ifd->data) {
        // For the buffer with handle 1 the token is 0x0F000000 + 0x00010000 = 0x0F010000, stored
        // low byte first as 00 00 01 0F.
        if (entry.fd != 0) storeWord(request + entry.cmd_buf_offset, ion.token);
    }
    auto *reply = static_cast<uint8_t *>(resp_buf);
    // Without a buffer the application answers kResultBadRequest, yet the call returns 0: the
    // return value covers delivery, the reply's result word the outcome.
    if (!haveIon) {
        appModifiedCommand(std::span<const uint8_t, 64>(request, kMessageLength),
                           std::span<uint8_t, 64>(reply, kMessageLength), {});
        if (g_hook) g_hook(command, std::span<uint8_t>(reply, kMessageLength), {});
        return 0;
    }
    // Stays mapped until the function returns, so the hook can inspect or change the ION bytes
    // after the application wrote them.
    IonMapping mapping(ion);
    appModifiedCommand(std::span<const uint8_t, 64>(request, kMessageLength),
                       std::span<uint8_t, 64>(reply, kMessageLength), mapping.bytes());
    if (g_hook) g_hook(command, std::span<uint8_t>(reply, kMessageLength), mapping.bytes());
    return 0;
}
