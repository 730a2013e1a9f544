// Client sessions of the scan daemon: one `Session` per connected client, served on a thread of
// its own. A session reads one request at a time, carries it out through the engine adapter and
// streams progress, scan errors and detections back; while a scan runs it polls the client for
// a stop, and a detection waits for the client's answer (go on, remove, stop).
#pragma once

#include <atomic>
#include <cstdint>

#include "scan/scanbroker/engine.h"
#include "scan/scanbroker/fsops.h"
#include "scan/scanbroker/packet.h"

namespace scanbroker {

extern std::atomic<int> g_engineGeneration;

struct Session {
    Connection *connection;
    ScanContext *scanContext;  // null until a request first needs it
    int generation;            // g_engineGeneration last seen
    Packet *lastPacket;        // most recently received inside a callback
    uint16_t requestFlags;
    char **requestExclusions;  // null-terminated, during a directory scan only
    uint64_t scanned, failed, total, events;
    bool detected;
    bool error;
    uint64_t lastNoticeTime, progressInterval;  // milliseconds
    StorageEnv storage;  // this client's storage layout (CMD_CONFIG changes it)
};

void *clientThreadMain(void *connection);
void serveSession(Connection *connection);

// Session callbacks (user data: the Session).
int onScanProgress(void *session, const char *path, const char *inner, uint64_t first,
                   uint64_t second, uint64_t third);
int onScanError(void *session, const char *path);
int onDetection(void *session, const char *path, const char *inner, const char *name, int kind,
                int codeHigh, int codeLow);
int onUpdateProgress(void *session, int kind, void *values);
int markDetected(void *session, const char *path, const char *inner, const char *name, int kind,
                 int codeHigh, int codeLow);
int pollStopScan(Session *session);
int removeItem(Session *session, const char *path);
int ensureScanner(Session *session);
int sendScanResult(Session *session, uint16_t type, int adapterResult);

}  // namespace scanbroker
