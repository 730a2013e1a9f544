// Fuzzes a whole client session: the input is what a client sends, the daemon's session serves
// it over a socket pair. The engine is scripted (it opens, fails every scan and update) and the
// global exclusions refuse every path, so no request reaches files outside the walk's root.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "scan/scanbroker/config.h"
#include "scan/scanbroker/engine.h"
#include "scan/scanbroker/session.h"

using namespace scanbroker;

namespace {

int g_dummy;

int fakeParamsAdd(ZRSParams *p, int32_t id, intptr_t value, int32_t length) {
    if (p->count >= p->slots) return -1;
    p->slot[p->count++] = {id, length, value};
    return 0;
}
ZRSLibrary *fakeLibraryOpen(ZRSParams *, uint32_t *) {
    return reinterpret_cast<ZRSLibrary *>(&g_dummy);
}
ZRSScan *fakeScanOpen(ZRSLibrary *, ZRSParams *) { return reinterpret_cast<ZRSScan *>(&g_dummy); }
int fakeScanClose(ZRSScan *) { return 0; }
int fakeLibraryClose(ZRSLibrary *) { return 0; }
uint32_t fakeLastError(ZRSLibrary *) { return ZRS_ERROR(ZRS_MOD_UPDATE, ZRS_UPD_DOWNLOAD_FAILED); }
ZRSConfig *fakeConfigOpen(ZRSLibrary *) { return reinterpret_cast<ZRSConfig *>(&g_dummy); }
int fakeConfigClose(ZRSConfig *) { return 0; }
int fakeConfigSet(ZRSConfig *, const char *, const char *) { return 0; }
int fakeVersion(ZRSScan *, ZRSVersion *v) {
    memset(v, 0, sizeof *v);
    return 0;
}
int fakeScanData(ZRSScan *, ZRSParams *, ZRSScanResult *) { return -1; }
int fakeUpdate(ZRSScan *, ZRSParams *p) {
    // An update by URL reports progress once, so the stop polling runs.
    for (uint32_t i = 0; i < p->count; i++) {
        if (p->slot[i].id == ZRS_PARAM_UPDATE_EVENTS) {
            auto *events = reinterpret_cast<ZRSCallbackRecord *>(p->slot[i].value);
            uint32_t values[2] = {1, 2};
            if (events->function(events->user, ZRS_EVENT_UPDATE_PROGRESS, values) != 0) break;
        }
    }
    return -1;
}

bool setUp() {
    pfZRSParamsAdd = fakeParamsAdd;
    pfZRSxLibraryOpen = fakeLibraryOpen;
    pfZRSxScanOpen = fakeScanOpen;
    pfZRSScanClose = fakeScanClose;
    pfZRSLibraryClose = fakeLibraryClose;
    pfZRSGetLastError = fakeLastError;
    pfZRSConfigOpen = fakeConfigOpen;
    pfZRSConfigClose = fakeConfigClose;
    pfZRSConfigSet = fakeConfigSet;
    pfZRSScanVersion = fakeVersion;
    pfZRSxScanData = fakeScanData;
    pfZRSxScanUpdate = fakeUpdate;
    const char *text = "exclude = /\n";
    bool ok = false;
    ConfigEntry *list = configParse(text, strlen(text), &ok);
    buildExclusionList(list);
    configFree(list);
    setenv("TAVI_SCANBROKERD_TEMP", "/nonexistent-scanbroker-fuzz", 1);
    setenv("TAVI_ZRS_HOME", "/nonexistent-scanbroker-fuzz", 1);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = setUp();
    (void)ready;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    // The client side: send the input, then drain whatever the daemon answers.
    std::thread client([fd = fds[1], data, size] {
        size_t sent = 0;
        while (sent < size) {
            ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        shutdown(fd, SHUT_WR);
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
        close(fd);
    });
    Connection *connection = connNew(fds[0]);
    if (connection != nullptr) {
        serveSession(connection);  // closes the socket
    } else {
        close(fds[0]);
    }
    client.join();
    return 0;
}
