// Binding of the outside scan engine "libzrs.so" and the adapter between client sessions and
// the engine: the engine's environment and data directories, the per-session `ScanContext`, and
// the operations a session asks for (scan of one path, directory walk, removal, check of a path,
// clear of the engine data, update from a file or from the configured URL).
#pragma once

#include <cstdint>

#include <zrs/zrs.h>

#include "scan/scanbroker/broker_result.h"

namespace scanbroker {

// Results of scanPath and scanDirectory (canScanFile answers the first two).
constexpr int kScanDone = 0;        // scanned
constexpr int kScanNotScanned = 1;  // the path cannot be scanned
constexpr int kScanStopped = 2;     // a callback asked to stop

// Results of updateFromFile and updateFromUrl (clearEngineData gives kUpdateApplied or
// kUpdateFailed).
constexpr int kUpdateApplied = 0;
constexpr int kUpdateFailed = 1;
constexpr int kUpdateServerUnreachable = 2;  // engine error ZRS_UPD_DOWNLOAD_FAILED (URL only)
constexpr int kUpdateUnchanged = 3;          // the engine's data versions did not change

// Scan flags of scanPath and scanDirectory.
constexpr int kScanClean = 1;   // the engine's clean action instead of detect
constexpr int kScanOption = 2;  // the engine's scan option (parameter ZRS_PARAM_OPTION = -1)

// Callbacks of one adapter call; any entry may be null. Each answers kCallbackGoOn to let the
// engine go on and kCallbackStop to end the scan (the engine's own event callbacks answer the
// same).
constexpr int kCallbackGoOn = 0;
constexpr int kCallbackStop = -1;
struct ScanCallbacks {
    void *user;
    int (*pathCheck)(void *user, const char *path);
    int (*scanError)(void *user, const char *path);
    int (*progress)(void *user, const char *path, const char *inner, uint64_t first,
                    uint64_t second, uint64_t third);
    int (*detection)(void *user, const char *path, const char *inner, const char *name, int kind,
                     int codeHigh, int codeLow);
};

struct ScanContext {
    ZRSLibrary *library;
    ZRSScan *scan;
    const char *requestedPath;  // of the current scan
    const char *resolvedPath;
    ScanCallbacks outer;           // of a running walk
    const ScanCallbacks *current;  // of the current scan
    uint64_t done, failed, total;  // walk counters
};

// The 30 engine entry points, bound by name.
// clang-format off
#define SCANBROKER_ENGINE_ENTRIES(X) \
    X(ZRSParamsAdd) \
    X(ZRSParamsAlloc) \
    X(ZRSParamsFree) \
    X(ZRSxLibraryOpen) \
    X(ZRSLibraryClose) \
    X(ZRSGetLastError) \
    X(ZRSSetDbgOutProc) \
    X(ZRSConfigOpen) \
    X(ZRSConfigClose) \
    X(ZRSConfigGet) \
    X(ZRSConfigSet) \
    X(ZRSxScanOpen) \
    X(ZRSScanClose) \
    X(ZRSScanVersion) \
    X(ZRSxScanData) \
    X(ZRSxScanUpdate) \
    X(ZRSScanEnumDB) \
    X(ZRSEngRegisterGet) \
    X(ZRSEngRegisterSet) \
    X(ZRSEngXRegisterGet) \
    X(ZRSEngXRegisterSet) \
    X(ZRSEngVmaAddress) \
    X(ZRSEngVmaRegister) \
    X(ZRSSystemInit) \
    X(ZRSLibraryOpen) \
    X(ZRSScanOpen) \
    X(ZRSScanData) \
    X(ZRSScanFile) \
    X(ZRSScanUpdate) \
    X(ZRSScanUpdateFile)
// clang-format on

#define SCANBROKER_DECLARE_ENTRY(name) extern decltype(&::name) pf##name;
SCANBROKER_ENGINE_ENTRIES(SCANBROKER_DECLARE_ENTRY)
#undef SCANBROKER_DECLARE_ENTRY

extern void *pHandle;

int bindEngine();
int prepareEnvironment();
void fixDataModes();

ScanContext *scanContextOpen();
void scanContextFree(ScanContext *context);
int engineSetConfig(ScanContext *context, const char *name, const char *value);
int engineReloadConfig(ScanContext *context);

int scanPath(ScanContext *context, const char *path, int scanFlags, const ScanCallbacks *callbacks);
int scanDirectory(ScanContext *context, const char *dirPath, int scanFlags,
                  const ScanCallbacks *callbacks);
// kScanDone when the path resolves to a file that opens, kScanNotScanned otherwise.
int canScanFile(const char *path, const ScanCallbacks *callbacks);
int clearEngineData(ScanContext *context);
int updateFromFile(ScanContext *context, const char *path);
int updateFromUrl(ScanContext *context, ZRSCallbackRecord *events);
int removeFileChain(ScanContext *context, const char *path);

// Helpers with their own tests.
int detectionRank(int kind);
const char *innerItemName(const char *item, const char *resolvedPath);

// The built-in update package that resets the engine's data.
extern const unsigned char wipedat[];
extern const unsigned int wipedatSize;

}  // namespace scanbroker
