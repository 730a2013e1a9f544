// ION allocator stand-in: each allocation on an opened device descriptor is an anonymous memory
// file of the requested length, so that a map request can hand out a real shareable descriptor
// and the caller can mmap it. The secure-environment stand-in finds a buffer again by one of its
// descriptors (same file) or by the 32-bit address it wrote into a request.
#include <ion/ion.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/qseecom/qsee_internal.h"

#define ION_API extern "C" __attribute__((visibility("default")))

namespace tavi::qsee {
namespace {

constexpr size_t kPage = 4096;
constexpr unsigned kQsecomHeapMask = ION_HEAP(ION_QSECOM_HEAP_ID);
// Buffers get addresses in a window that no host pointer of interest would be mistaken for; the
// application only ever sees these 32-bit values.
constexpr uint32_t kTokenBase = 0x0F000000u;
constexpr uint32_t kTokenStride = 0x00010000u;

struct IonBuffer {
    int deviceFd;
    int memfd;
    size_t length;
    ino_t inode;
    uint32_t token;
};

std::map<ion_user_handle_t, IonBuffer> g_buffers;
ion_user_handle_t g_nextHandle = 1;
int g_dirtyFrees = 0;

bool isOpenDescriptor(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

bool isZeroed(const IonBuffer &b) {
    void *p = mmap(nullptr, b.length, PROT_READ, MAP_SHARED, b.memfd, 0);
    if (p == MAP_FAILED) return false;
    const auto *bytes = static_cast<const uint8_t *>(p);
    bool zero = true;
    for (size_t i = 0; i < b.length && zero; ++i) zero = bytes[i] == 0;
    munmap(p, b.length);
    return zero;
}

int fail(int error) {
    errno = error;
    return -1;
}

}  // namespace

bool ionFindByFd(int fd, IonRef *out) {
    struct stat st;
    if (fd <= 0 || fstat(fd, &st) != 0) return false;
    for (const auto &[handle, b] : g_buffers) {
        if (b.inode == st.st_ino) {
            *out = {b.memfd, b.length, b.token};
            return true;
        }
    }
    return false;
}

bool ionFindByToken(uint32_t token, IonRef *out) {
    for (const auto &[handle, b] : g_buffers) {
        if (b.token == token) {
            *out = {b.memfd, b.length, b.token};
            return true;
        }
    }
    return false;
}

int ionLiveCount() { return static_cast<int>(g_buffers.size()); }
int ionDirtyFrees() { return g_dirtyFrees; }
void ionResetCounters() { g_dirtyFrees = 0; }

}  // namespace tavi::qsee

using namespace tavi::qsee;

ION_API int ion_alloc(int fd, struct ion_allocation_data *data) {
    std::lock_guard<std::mutex> hold(stateLock());
    recordEvent("ion_alloc");
    if (data == nullptr || !isOpenDescriptor(fd)) return fail(EINVAL);
    int error = 0;
    if (shouldFail(Step::IonAlloc, &error)) return fail(error);
    if (data->len == 0 || data->len % kPage != 0 || data->align != kPage ||
        data->heap_id_mask != kQsecomHeapMask || data->flags != 0) {
        return fail(EINVAL);
    }
    if (shouldFail(Step::IonAllocNullHandle, &error)) {
        data->handle = 0;
        return 0;
    }
    int memfd = memfd_create("ion-qsecom", MFD_CLOEXEC);
    if (memfd < 0) return -1;
    struct stat st;
    if (ftruncate(memfd, static_cast<off_t>(data->len)) != 0 || fstat(memfd, &st) != 0) {
        int saved = errno;
        close(memfd);
        return fail(saved);
    }
    ion_user_handle_t handle = g_nextHandle++;
    uint32_t token = kTokenBase + static_cast<uint32_t>(handle) * kTokenStride;
    g_buffers[handle] = {fd, memfd, data->len, st.st_ino, token};
    data->handle = handle;
    return 0;
}

ION_API int ion_map(int fd, ion_user_handle_t handle, int *share_fd) {
    std::lock_guard<std::mutex> hold(stateLock());
    auto it = g_buffers.find(handle);
    if (share_fd == nullptr || it == g_buffers.end() || it->second.deviceFd != fd) {
        return fail(EINVAL);
    }
    int error = 0;
    if (shouldFail(Step::IonMap, &error)) return fail(error);
    int out;
    if (shouldFail(Step::IonMapReadOnly, &error)) {
        std::string self = "/proc/self/fd/" + std::to_string(it->second.memfd);
        out = open(self.c_str(), O_RDONLY | O_CLOEXEC);
    } else {
        out = fcntl(it->second.memfd, F_DUPFD_CLOEXEC, 3);
    }
    if (out < 0) return -1;
    *share_fd = out;
    return 0;
}

ION_API int ion_free(int fd, ion_user_handle_t handle) {
    std::lock_guard<std::mutex> hold(stateLock());
    recordEvent("ion_free");
    auto it = g_buffers.find(handle);
    if (it == g_buffers.end() || it->second.deviceFd != fd) return fail(EINVAL);
    // A failed free request still releases the buffer, as a driver does when its descriptor
    // goes away; only the request reports the failure.
    int error = 0;
    bool failed = shouldFail(Step::IonFree, &error);
    if (!isZeroed(it->second)) ++g_dirtyFrees;
    close(it->second.memfd);
    g_buffers.erase(it);
    return failed ? fail(error) : 0;
}

ION_API const char *ion_device_path(void) {
    const char *value = getenv("TAVI_ION_DEVICE");
    return (value != nullptr && value[0] != '\0') ? value : "/dev/ion";
}
