// Scan engine binding and adapter (see engine.h). The engine library is bound once at start and
// stays loaded; every session has its own ScanContext, so engine calls of different sessions run
// on different handles at the same time.
#include "scan/scanbroker/engine.h"

#include <android/log.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scan/scanbroker/fsops.h"
#include "scan/scanbroker/settings.h"

namespace scanbroker {

// Binds the scan engine's library at run time and wraps its calls into scans, configuration
// changes and updates. bindEngine fills one function pointer per entry point, so
// prepareEnvironment must succeed before a context is opened. A ScanContext holds the engine
// handles and the state of the scan in progress. scanPath and scanDirectory both go through
// scanResolved, which records the running scan there so that engine events reach the caller's
// callbacks. A directory walk puts its own callbacks in between to count items and report totals.
#define SCANBROKER_DEFINE_ENTRY(name) decltype(&::name) pf##name = nullptr;
// The list macro applies its argument to each entry point's name. Definitions here and binding in
// bindEngine come from the same list, so an added entry gets both.
SCANBROKER_ENGINE_ENTRIES(SCANBROKER_DEFINE_ENTRY)
#undef SCANBROKER_DEFINE_ENTRY

void *pHandle = nullptr;

// The engine fills this record in memory, so the offsets must agree with its binary layout. A
// mismatch stops the build here; otherwise the version comparison would read the wrong bytes.
static_assert(offsetof(ZRSVersion, dataVersion) == 104, "version record layout");
static_assert(offsetof(ZRSVersion, dataStamp) == 120, "version record layout");
static_assert(sizeof(ZRSVersion) == 168, "version record layout");

// Reset package in the engine's update-package format: the reset flag, data version "0" and
// three entries.
const unsigned char wipedat[] = {
    'M', 'P', 'K', 'G', 1,    1,   0,   3,   0,   7,   'V', 'E', 'R', 'S', 'I', 'O', 'N', 0, 0, 0,
    1,   '0', 0,   11,  'c',  'f', 'g', '/', 'z', 'r', 's', '.', 'c', 'f', 'g', 0,   0,   0, 6, 'r',
    'e', 's', 'e', 't', '\n', 0,   9,   'x', 'l', 'm', '/', 's', 't', 'a', 't', 'e', 0,   0, 0, 0,
};
const unsigned int wipedatSize = sizeof wipedat;

namespace {

constexpr char kTag[] = "scanbrokerd";

#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

void paramsInit(ZRSParams &params, uint32_t slots) {
    memset(&params, 0, sizeof params);
    params.version = 1;
    params.count = 0;
    params.slots = slots;
}

// A pointer passed as a value is not copied here, so what it points to must live until the engine
// call that takes the list has returned.
void addParam(ZRSParams &params, int32_t id, intptr_t value) {
    pfZRSParamsAdd(&params, id, value, -1);
}

template <typename T>
intptr_t addressOf(T *p) {
    return reinterpret_cast<intptr_t>(p);
}

// Splits the error into module and code; the format must hold two integer conversions in that
// order.
void logError(const char *format, uint32_t error) {
    LOGE(format, static_cast<int>(ZRS_ERROR_MODULE(error)),
         static_cast<int>(ZRS_ERROR_CODE(error)));
}

// The field sizes bound the comparison, so a field filled to its end without a null is not read
// past. The update functions take equal versions to mean that nothing changed.
bool sameVersions(const ZRSVersion &a, const ZRSVersion &b) {
    return strncmp(a.dataVersion, b.dataVersion, sizeof a.dataVersion) == 0 &&
           strncmp(a.dataStamp, b.dataStamp, sizeof a.dataStamp) == 0;
}

// Scan events of the engine: each item it is about to scan becomes a progress report.
int onEngineScanEvent(void *user, int kind, void *data) {
    auto *context = static_cast<ScanContext *>(user);
    // Other kinds of event are let through unanswered, and a null current means that no scan is
    // running whose callbacks could be told.
    if (kind != ZRS_EVENT_SCAN_ITEM || context == nullptr || context->current == nullptr)
        return kCallbackGoOn;
    const ScanCallbacks *cb = context->current;
    if (cb->progress == nullptr) return kCallbackGoOn;
    // The counts describe one path: none done, none failed, one in total. During a directory walk,
    // walkProgress puts the walk's own counts in their place.
    return cb->progress(cb->user, context->requestedPath,
                        innerItemName(static_cast<const char *>(data), context->resolvedPath), 0, 0,
                        1);
}

// Reports the scan error of a path that was not scanned; the callback may ask to stop.
int reportScanError(const ScanCallbacks *cb, const char *path) {
    // Only a negative answer stops; any other leaves the path as not scanned and lets the caller
    // go on.
    if (cb->scanError != nullptr && cb->scanError(cb->user, path) < 0) return kScanStopped;
    return kScanNotScanned;
}

int reportDetections(ScanContext *context, const ZRSDetection *head, const char *requestedPath,
                     const char *resolvedPath) {
    const ScanCallbacks *cb = context->current;
    // Reports one detection per item. The first record of an item opens its group, and a later one
    // replaces it only with a higher rank. If an item has kinds 3, 1 and 2, their ranks are 2, 6
    // and 5, so kind 1 is reported.
    for (const ZRSDetection *record = head; record != nullptr; record = record->next) {
        const char *item = record->item != nullptr ? record->item : "";
        bool seen = false;
        for (const ZRSDetection *earlier = head; earlier != record; earlier = earlier->next) {
            if (strcmp(earlier->item != nullptr ? earlier->item : "", item) == 0) {
                seen = true;
                break;
            }
        }
        // An earlier record with the same item means that the group has already been reported.
        if (seen) continue;
        const ZRSDetection *chosen = record;
        for (const ZRSDetection *later = record->next; later != nullptr; later = later->next) {
            // A null item is grouped as an empty string. Records of equal rank do not displace
            // each other, so the earliest one is kept.
            if (strcmp(later->item != nullptr ? later->item : "", item) == 0 &&
                detectionRank(later->kind) > detectionRank(chosen->kind)) {
                chosen = later;
            }
        }
        std::string name = chosen->name != nullptr ? chosen->name : "";
        if (chosen->variant != nullptr && chosen->variant[0] != '\0') {
            name += '.';
            name += chosen->variant;
        }
        // The low 16 bits are handed over as two bytes: 0x1234 becomes 0x12 and 0x34.
        int code = static_cast<int>(chosen->code & 0xFFFF);
        // The joined name lives only until the end of this pass, so the callback must copy it if
        // it wants to keep it. Here any answer other than kCallbackGoOn stops.
        if (cb->detection(cb->user, requestedPath, innerItemName(chosen->item, resolvedPath),
                          name.c_str(), chosen->kind, (code >> 8) & 0xFF,
                          code & 0xFF) != kCallbackGoOn) {
            return kScanStopped;
        }
    }
    return kScanDone;
}

int walkPathCheck(void *user, const char *path) {
    auto *context = static_cast<ScanContext *>(user);
    // A request without a path check allows everything.
    if (context->outer.pathCheck == nullptr) return 1;
    return context->outer.pathCheck(context->outer.user, path);
}

int walkScanError(void *user, const char *path) {
    auto *context = static_cast<ScanContext *>(user);
    int result = kCallbackGoOn;
    if (context->outer.scanError != nullptr)
        result = context->outer.scanError(context->outer.user, path);
    // Counted even when the callback asks to stop, so that the closing progress report includes
    // this path.
    context->failed++;
    return result;
}

// Ignores the incoming counts, which describe a single path, and passes on those of the whole
// walk.
int walkProgress(void *user, const char *path, const char *inner, uint64_t, uint64_t, uint64_t) {
    auto *context = static_cast<ScanContext *>(user);
    if (context->outer.progress == nullptr) return kCallbackGoOn;
    return context->outer.progress(context->outer.user, path, inner, context->done, context->failed,
                                   context->total);
}

int walkDetection(void *user, const char *path, const char *inner, const char *name, int kind,
                  int codeHigh, int codeLow) {
    auto *context = static_cast<ScanContext *>(user);
    if (context->outer.detection == nullptr) return kCallbackGoOn;
    return context->outer.detection(context->outer.user, path, inner, name, kind, codeHigh,
                                    codeLow);
}

// Mode of a data directory made here, whatever the process's file-creation mask.
void makeDirWithMode(const std::string &path, mode_t mode, bool withParents) {
    if (withParents) {
        // Missing parents get the home's mode as well, not the narrower creation mask; this runs
        // at start-up, before any other thread exists.
        mode_t previous = umask(0);
        makeDirs(path.c_str(), 0711);
        umask(previous);
    } else {
        mkdir(path.c_str(), mode);
    }
    chmod(path.c_str(), mode);
}

}  // namespace

// Orders the kinds by importance for reportDetections: kind 5 has the highest rank, 8, and kind 0
// the lowest, 0. An unknown kind gets -1, so any known one displaces it.
int detectionRank(int kind) {
    static const int kRanks[9] = {0, 6, 5, 2, 4, 8, 7, 3, 1};
    return (kind >= 0 && kind <= 8) ? kRanks[kind] : -1;
}

// Inside a container the item is the resolved path, a bar and the inner name: for "/a/x.zip" the
// item "/a/x.zip|b.txt" gives "b.txt", while the file itself gives null. The result points into
// item and lives only as long as it does.
const char *innerItemName(const char *item, const char *resolvedPath) {
    if (item == nullptr || resolvedPath == nullptr) return nullptr;
    size_t n = strlen(resolvedPath);
    size_t length = strlen(item);
    if (length > n + 1 && item[n] == '|') return item + n + 1;
    return nullptr;
}

// Looks up every entry point at once. One missing name fails the whole binding, so the calls
// elsewhere need not test their pointers.
int bindEngine() {
    pHandle = dlopen("libzrs.so", RTLD_LAZY);
    if (pHandle == nullptr) {
        const char *why = dlerror();
        LOGE("cannot load the scan engine: %s", why != nullptr ? why : "unknown error");
        return kBrokerFailed;
    }
#define SCANBROKER_BIND_ENTRY(name)                                        \
    pf##name = reinterpret_cast<decltype(&::name)>(dlsym(pHandle, #name)); \
    if (pf##name == nullptr) {                                             \
        LOGE("scan engine lacks the entry point %s", #name);               \
        return kBrokerFailed;                                              \
    }
    SCANBROKER_ENGINE_ENTRIES(SCANBROKER_BIND_ENTRY)
#undef SCANBROKER_BIND_ENTRY
    return kBrokerOk;
}

// Engine data is for the daemon's user only: the state tree "xm" gets owner-only modes; the
// signature and configuration trees stay readable as before.
void fixDataModes() {
    // Run again after the engine has been opened or updated, since files it created in the
    // meantime may carry other modes.
    std::string home = engineHomePath();
    chmodTree((home + "/sdb").c_str(), 0644, 0755);
    chmodTree((home + "/xlm").c_str(), 0644, 0755);
    chmodTree((home + "/cfg").c_str(), 0644, 0755);
    chmodTree((home + "/xm").c_str(), 0600, 0700);
}

// Sets up the process for the engine: file mask, binding, environment variables, folders and
// modes. It belongs to start-up, because changing the environment must not run beside threads that
// read it.
int prepareEnvironment() {
    restrictUmask();
    if (bindEngine() != kBrokerOk) {
        LOGE("zrs stub init failed\n");
        return kBrokerFailed;
    }
    std::string home = engineHomePath();
    std::string temp = tempDirPath();
    setenv("XM_HOME", home.c_str(), 1);
    setenv("ZRS_PGM_SWAPDIR", temp.c_str(), 1);
    unsetenv("LC_ALL");
    unsetenv("LANG");
    struct stat st;
    // lstat does not follow links, so a home that is a symbolic link counts as present and is left
    // as it is.
    if (lstat(home.c_str(), &st) != 0) {
        makeDirWithMode(home, 0711, true);
        makeDirWithMode(home + "/xlm", 0755, false);
    }
    if (lstat(temp.c_str(), &st) != 0) makeDirWithMode(temp, 0700, false);
    // Removes what an earlier run left behind. This must come before any session works in the
    // folder, as its files would go too.
    emptyDirectory(temp.c_str());
    fixDataModes();
    return kBrokerOk;
}

ScanContext *scanContextOpen() {
    ZRSParams params;
    paramsInit(params, 4);
    // The zeroed memory matters: a null current tells onEngineScanEvent that no scan is running.
    auto *context = static_cast<ScanContext *>(calloc(1, sizeof(ScanContext)));
    if (context == nullptr) {
        LOGE("short memory\n");
        return nullptr;
    }
    addParam(params, ZRS_PARAM_VERSION, addressOf("3.1"));
    uint32_t out = 0;
    context->library = pfZRSxLibraryOpen(&params, &out);
    if (context->library == nullptr) {
        LOGE("zrs library open fault\n");
        free(context);
        return nullptr;
    }
    // Empties the list again, so that the version parameter is not passed on to the scan handle.
    params.count = 0;
    context->scan = pfZRSxScanOpen(context->library, &params);
    if (context->scan == nullptr) {
        LOGE("zrs scan handle creation fault\n");
        pfZRSLibraryClose(context->library);
        free(context);
        return nullptr;
    }
    fixDataModes();
    return context;
}

void scanContextFree(ScanContext *context) {
    if (context == nullptr) return;
    // The scan handle was opened from the library handle, so it is closed first.
    pfZRSScanClose(context->scan);
    pfZRSLibraryClose(context->library);
    free(context);
}

int engineSetConfig(ScanContext *context, const char *name, const char *value) {
    ZRSConfig *config = pfZRSConfigOpen(context->library);
    if (config == nullptr) return kBrokerFailed;
    int set = pfZRSConfigSet(config, name, value);
    // Closed even when setting failed, so that the handle does not leak. A failing close makes the
    // whole call fail too.
    int closed = pfZRSConfigClose(config);
    return (set != 0 || closed != 0) ? kBrokerFailed : kBrokerOk;
}

// Opens and closes the configuration without setting anything; the result tells only whether it
// could be opened.
int engineReloadConfig(ScanContext *context) {
    ZRSConfig *config = pfZRSConfigOpen(context->library);
    if (config == nullptr) return kBrokerFailed;
    pfZRSConfigClose(config);
    return kBrokerOk;
}

namespace {

// Scans `path`, already resolved by the caller to `resolved` (null when it may not be scanned),
// which this frees.
int scanResolved(ScanContext *context, const char *path, char *resolved, int scanFlags,
                 const ScanCallbacks *callbacks) {
    if (resolved == nullptr) {
        // A path that cannot be scanned still gets one progress report before its error, so the
        // caller sees which path is being handled and may stop here already.
        if (callbacks->progress != nullptr &&
            callbacks->progress(callbacks->user, path, nullptr, 0, 0, 1) < 0) {
            return kScanStopped;
        }
        return reportScanError(callbacks, path);
    }
    // These three fields are how the event handler finds the caller's callbacks and both names
    // while the engine runs. Each way out below clears current and resolvedPath, because the
    // resolved string is freed there and a later event would otherwise read it.
    context->requestedPath = path;
    context->current = callbacks;
    context->resolvedPath = resolved;

    // Lives on the stack and is passed by address, so it is valid only until this function
    // returns.
    ZRSCallbackRecord events = {context, onEngineScanEvent};
    ZRSParams params;
    paramsInit(params, 8);
    addParam(params, ZRS_PARAM_RESERVED, 0);
    addParam(params, ZRS_PARAM_ACTION,
             (scanFlags & kScanClean) ? ZRS_ACTION_CLEAN : ZRS_ACTION_DETECT);
    addParam(params, ZRS_PARAM_PATH, addressOf(resolved));
    addParam(params, ZRS_PARAM_OPTION, (scanFlags & kScanOption) ? -1 : 0);
    addParam(params, ZRS_PARAM_SCAN_EVENTS, addressOf(&events));

    ZRSScanResult result;
    memset(&result, 0, sizeof result);
    if (pfZRSxScanData(context->scan, &params, &result) < 0) {
        uint32_t error = pfZRSGetLastError(context->library);
        int outcome;
        // The engine reports such a stop as an error of its update module. It is no fault of the
        // path, so scanError is not called for it.
        if (error == ZRS_ERROR(ZRS_MOD_UPDATE, ZRS_UPD_STOPPED)) {
            outcome = kScanStopped;  // a callback stopped the engine
        } else {
            outcome = reportScanError(callbacks, path);
        }
        context->current = nullptr;
        context->resolvedPath = nullptr;
        free(resolved);
        return outcome;
    }

    int outcome = kScanDone;
    if ((scanFlags & kScanClean) != 0 && result.status == 0) {
        struct stat st;
        // If the resolved file is gone after cleaning, what still leads to it from the requested
        // path is removed as well. Testing for ENOENT keeps any other stat failure from deleting
        // something that exists.
        if (stat(resolved, &st) != 0 && errno == ENOENT) removeFileChain(context, path);
    }
    if (callbacks->detection != nullptr && result.detections != nullptr) {
        outcome = reportDetections(context, result.detections, path, resolved);
    }
    // Gives the result back to the engine, so the detections must have been reported before this
    // point.
    if (result.release != nullptr) result.release(&result);
    context->current = nullptr;
    context->resolvedPath = nullptr;
    free(resolved);
    return outcome;
}

}  // namespace

int scanPath(ScanContext *context, const char *path, int scanFlags,
             const ScanCallbacks *callbacks) {
    // A null result is passed on as it is: scanResolved reports it as a scan error, and frees the
    // string otherwise.
    char *resolved = resolvePath(path, callbacks->pathCheck, callbacks->user);
    return scanResolved(context, path, resolved, scanFlags, callbacks);
}

// Walks the directory twice: the first pass counts the items so that progress can show a total,
// the second scans them. The counters in the context are reset first, because a session may scan
// several directories with it.
int scanDirectory(ScanContext *context, const char *dirPath, int scanFlags,
                  const ScanCallbacks *callbacks) {
    context->done = context->failed = context->total = 0;
    DirEnumerator *e = enumOpen(dirPath, callbacks->pathCheck, callbacks->user);
    if (e == nullptr) {
        LOGE("enumeration init failed");
        return kScanNotScanned;
    }
    while (enumNext(e) != nullptr) {
        // An empty report during counting gives the caller a chance to stop before anything is
        // scanned; here any answer other than zero stops.
        if (callbacks->progress != nullptr &&
            callbacks->progress(callbacks->user, nullptr, nullptr, 0, 0, 0) != 0) {
            enumFree(e);
            return kScanStopped;
        }
        context->total++;
    }

    // The walk's callbacks receive the context as their user data, so the caller's own callbacks
    // and user pointer are kept here for them to forward to.
    context->outer = *callbacks;
    ScanCallbacks walk = {context, walkPathCheck, walkScanError, walkProgress, walkDetection};
    if (enumRewind(e) != kBrokerOk) {
        LOGE("enumeration rewinding failed");
        enumFree(e);
        return kScanNotScanned;
    }
    int result = kScanDone;
    while (enumNext(e) != nullptr) {
        // The item path lives in the enumerator, which the scan does not touch. The walk's check
        // forwards to the request's, which is also the enumerator's filter: resolution is given
        // that one, so it knows the filter has just passed the item.
        char *resolved = resolveWalkItem(e, callbacks->pathCheck, callbacks->user);
        result = scanResolved(context, e->path, resolved, scanFlags, &walk);
        // Only successes are added here, since walkScanError has already counted the failures.
        if (result == kScanDone) context->done++;
        // Files may appear between the two passes. If 10 were counted and an 11th is scanned, the
        // total rises to 11, so it never falls behind the work done.
        if (context->done + context->failed > context->total) {
            context->total = context->done + context->failed;
        }
        if (result == kScanStopped) break;
    }
    enumFree(e);
    if (callbacks->progress != nullptr) {
        // Sent after a stop too, with the final counts. The answer is ignored because nothing is
        // left to stop.
        callbacks->progress(callbacks->user, nullptr, nullptr, context->done, context->failed,
                            context->total);
    }
    return result;
}

// Answers without the engine: the path must pass the check, open for reading and not be a
// directory.
int canScanFile(const char *path, const ScanCallbacks *callbacks) {
    char *resolved = resolvePath(path, callbacks->pathCheck, callbacks->user);
    if (resolved == nullptr) return kScanNotScanned;
    // Without O_NONBLOCK, opening a pipe that has no writer would hold the session for ever.
    int fd = open(resolved, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    free(resolved);
    if (fd < 0) return kScanNotScanned;
    struct stat st;
    int result = (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) ? kScanNotScanned : kScanDone;
    close(fd);
    return result;
}

// Resets the engine's data by applying the built-in package as an ordinary update. The engine
// takes a package by its path, so the bytes go into a temporary file first.
int clearEngineData(ScanContext *context) {
    ZRSParams params;
    paramsInit(params, 4);
    std::string name = tempDirPath() + "/dat.XXXXXX";
    // mkstemp writes the chosen name over the X characters, so it needs the writable buffer, and
    // name holds the real path afterwards.
    int fd = mkstemp(name.data());
    if (fd < 0) return kUpdateFailed;
    size_t written = 0;
    while (written < wipedatSize) {
        // write may take fewer bytes than asked, so the loop goes on from the bytes already
        // written; an interrupted call is simply repeated.
        ssize_t n = write(fd, wipedat + written, wipedatSize - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            unlink(name.c_str());
            return kUpdateFailed;
        }
        written += static_cast<size_t>(n);
    }
    addParam(params, ZRS_PARAM_PACKAGE, addressOf(name.c_str()));
    int status = pfZRSxScanUpdate(context->scan, &params);
    // The file has to stay in place until the update call has returned, and is removed whether or
    // not it succeeded.
    close(fd);
    unlink(name.c_str());
    fixDataModes();
    return status < 0 ? kUpdateFailed : kUpdateApplied;
}

// Applies a package file. A successful engine call does not say whether the data changed, so the
// versions before and after are compared to tell applied from unchanged.
int updateFromFile(ScanContext *context, const char *path) {
    ZRSParams params;
    paramsInit(params, 4);
    ZRSVersion before, after;
    if (pfZRSScanVersion(context->scan, &before) != 0) {
        logError("get version failed, module=%d code=%d", pfZRSGetLastError(context->library));
        return kUpdateFailed;
    }
    addParam(params, ZRS_PARAM_PACKAGE, addressOf(path));
    int result;
    if (pfZRSxScanUpdate(context->scan, &params) < 0) {
        logError("update file failed, module=%d code=%d", pfZRSGetLastError(context->library));
        result = kUpdateFailed;
    } else if (pfZRSScanVersion(context->scan, &after) != 0) {
        logError("get version failed, module=%d code=%d", pfZRSGetLastError(context->library));
        result = kUpdateFailed;
    } else {
        result = sameVersions(before, after) ? kUpdateUnchanged : kUpdateApplied;
    }
    fixDataModes();
    return result;
}

// Works like updateFromFile, but passes an event record in place of a package path.
int updateFromUrl(ScanContext *context, ZRSCallbackRecord *events) {
    ZRSParams params;
    paramsInit(params, 4);
    ZRSVersion before, after;
    if (pfZRSScanVersion(context->scan, &before) != 0) return kUpdateFailed;
    addParam(params, ZRS_PARAM_UPDATE_EVENTS, addressOf(events));
    int result;
    if (pfZRSxScanUpdate(context->scan, &params) < 0) {
        uint32_t error = pfZRSGetLastError(context->library);
        logError("Update failed, module=%d code=%d", error);
        // A failed download gets a result of its own, so that the caller can tell an unreachable
        // server from a failed update.
        result = error == ZRS_ERROR(ZRS_MOD_UPDATE, ZRS_UPD_DOWNLOAD_FAILED)
                     ? kUpdateServerUnreachable
                     : kUpdateFailed;
    } else if (pfZRSScanVersion(context->scan, &after) != 0) {
        result = kUpdateFailed;
    } else {
        result = sameVersions(before, after) ? kUpdateUnchanged : kUpdateApplied;
    }
    fixDataModes();
    return result;
}

int removeFileChain(ScanContext *, const char *path) { return unlinkChain(path); }

}  // namespace scanbroker
