// The scan engine library: library, configuration and scan handles over libclamav, and the scans
// themselves. Signature data lives under XM_HOME (see zrs.h); every library handle compiles its
// own libclamav engine from it and recompiles when the installed data changes (noticed when a
// configuration handle is closed, or at once after an install through the same handle).
//
// Built twice: normally over libclamav, and with ZRS_NOOP as an engine that neither stats nor
// opens the items it is given and finds nothing, used to measure the daemon's own cost.
#include "platform/engines/scan/zrs_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifndef ZRS_NOOP
#include <clamav.h>
#endif

// Callers open a library handle, which compiles a libclamav engine from the signature files, and
// then open scan and configuration handles that point back to it. A scan passes libclamav two
// callbacks and a per-scan record: one callback notes each layer as it is entered, the other ties
// each match to its layer, and the collected matches become a linked list the caller releases.
// Scans hold the library's engine lock shared and a reload takes it exclusively to swap engines.
// Failures return -1 or null, usually leaving an error word in the library. The parameter-less
// calls at the end build a small block on the stack and forward it.
#define ZRS_API extern "C" __attribute__((visibility("default")))

namespace zrs {

// One error word serves the whole library handle, so a later failure on any of its scans
// overwrites it, and the successful calls here do not clear it. Read it straight after the call
// that failed. A null library is ignored.
void setError(ZRSLibrary *library, uint32_t module, uint32_t code) {
    if (library != nullptr) library->lastError.store(ZRS_ERROR(module, code));
}

// Returns the first slot with this id, so when an id was added twice the earlier value wins. A
// null block, a wrong version or a count beyond the slots gives null, the same answer as an id
// that is absent; callers that need the parameter therefore report both cases as one error.
const ZRSParamSlot *findParam(const ZRSParams *params, int32_t id) {
    if (params == nullptr || params->version != 1) return nullptr;
    uint32_t count = params->count;
    if (count > params->slots || count > ZRS_PARAMS_MAX_SLOTS) return nullptr;
    for (uint32_t i = 0; i < count; i++) {
        if (params->slot[i].id == id) return &params->slot[i];
    }
    return nullptr;
}

// Writers must check slots as well as count: ZRSParamsAdd relies on slots being at most the array
// size when it stores at index count.
bool paramsValid(const ZRSParams *params) {
    return params != nullptr && params->version == 1 && params->slots <= ZRS_PARAMS_MAX_SLOTS &&
           params->count <= params->slots;
}

// Reads at most the first 256 bytes and strips line ends and blanks from the end, so "27\n"
// compares equal to "27". A file that is missing or cannot be opened gives an empty text, which
// installedVersion turns into "0".
std::string readSmallFile(const std::string &path) {
    std::string text;
    FILE *file = fopen(path.c_str(), "re");
    if (file == nullptr) return text;
    char buffer[256];
    size_t n = fread(buffer, 1, sizeof buffer, file);
    fclose(file);
    text.assign(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// What identifies one installed state of the data: the version text and the identity of the
// version file, which every install replaces by rename.
std::string dataStamp(const std::string &home) {
    std::string path = home + "/cfg/sdb.version";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "none";
    char text[96];
    snprintf(text, sizeof text, "%llu:%lld.%ld:", static_cast<unsigned long long>(st.st_ino),
             static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    return text + readSmallFile(path);
}

std::string installedVersion(const std::string &home) {
    std::string version = readSmallFile(home + "/cfg/sdb.version");
    return version.empty() ? "0" : version;
}

namespace {

// libclamav's setup is per process, not per handle, so every path that needs it goes through this
// one flag.
std::once_flag g_initOnce;

#ifndef ZRS_NOOP
// Swallows libclamav's own messages, which it would otherwise print to the standard error of the
// process that loaded this library.
void dropLibraryMessage(enum cl_msg, const char *, const char *, void *) {}

// The state of one scan. It lives on the stack of ZRSxScanData and reaches both callbacks through
// libclamav's context pointer, so concurrent scans on the same engine do not share any of it. The
// events record and its user pointer stay the caller's and must outlive the call.
struct ScanRun {
    const ZRSCallbackRecord *events = nullptr;
    std::string path;
    bool stopped = false;
    std::vector<std::pair<int, std::string>> layers;         // descriptor -> item string
    std::vector<std::pair<std::string, std::string>> found;  // item string, signature name
};

// Builds the item string for a layer. Level 0 is the scanned file and gives its bare path, which
// the cleaning step later compares against. Deeper layers list their containers from level 1 down:
// a.txt in in.zip in /t/out.zip is level 2 and gives "/t/out.zip|in.zip/a.txt". The loop starts at
// 1 because the outer file is already in the path, and a layer without a name shows as "?".
std::string itemForLayer(const ScanRun &run, const char **ancestors, const char *name,
                         uint32_t level) {
    if (level == 0) return run.path;
    std::string member;
    for (uint32_t i = 1; i < level; i++) {
        member += (ancestors != nullptr && ancestors[i] != nullptr) ? ancestors[i] : "?";
        member += '/';
    }
    member += name != nullptr ? name : "?";
    return run.path + "|" + member;
}

// libclamav calls this for each layer before scanning its content, so the layer is on record by
// the time onFound looks for it.
cl_error_t onInspect(int fd, const char *, const char **ancestors, size_t, const char *name, size_t,
                     const char *, uint32_t level, uint32_t, void *context) {
    auto *run = static_cast<ScanRun *>(context);
    if (run == nullptr) return CL_CLEAN;
    // CL_BREAK only makes libclamav skip the layer at hand. The flag makes the remaining layers
    // skip too, without calling the caller's function again, and lets ZRSxScanData report the stop
    // whatever status the scan ends with.
    if (run->stopped) return CL_BREAK;
    std::string item = itemForLayer(*run, ancestors, name, level);
    run->layers.emplace_back(fd, item);
    // The outer file was announced before the scan started.
    if (level > 0 && run->events != nullptr && run->events->function != nullptr) {
        if (run->events->function(run->events->user, ZRS_EVENT_SCAN_ITEM,
                                  const_cast<char *>(item.c_str())) != 0) {
            run->stopped = true;
            return CL_BREAK;
        }
    }
    return CL_CLEAN;
}

// Records one match, tying it to a layer by file descriptor. A descriptor that belongs to no
// recorded layer is charged to the outer file.
void onFound(int fd, const char *name, void *context) {
    auto *run = static_cast<ScanRun *>(context);
    if (run == nullptr || name == nullptr) return;
    std::string item = run->path;
    // Searches newest first because descriptor numbers are reused: once one member's temporary
    // file is closed, the next may get the same number, and the older entry would name the wrong
    // member.
    for (auto it = run->layers.rbegin(); it != run->layers.rend(); ++it) {
        if (it->first == fd) {
            item = it->second;
            break;
        }
    }
    std::string signature = name;
    // libclamav appends this suffix to names from signature files that are not officially signed.
    // It has to go before the name is split, or ".UNOFFICIAL" would become the variant and hide
    // the number codeOf looks for.
    static const char kUnofficial[] = ".UNOFFICIAL";
    size_t suffix = sizeof kUnofficial - 1;
    if (signature.size() > suffix &&
        signature.compare(signature.size() - suffix, suffix, kUnofficial) == 0) {
        signature.resize(signature.size() - suffix);
    }
    // The same signature can match one item more than once in an all-matches scan; the caller gets
    // one record per pair of item and signature.
    for (const auto &entry : run->found) {
        if (entry.first == item && entry.second == signature) return;
    }
    run->found.emplace_back(item, signature);
}
#endif

void initOnce() {
    std::call_once(g_initOnce, [] {
#ifndef ZRS_NOOP
        // Set before cl_init so that messages from the initialisation itself are dropped as well.
        cl_set_clcb_msg(dropLibraryMessage);
        cl_init(CL_INIT_DEFAULT);
#endif
    });
}

#ifndef ZRS_NOOP
// Tells whether there is anything to load. The suffix test is case-sensitive and needs at least
// one character before the suffix. reloadSignatures skips cl_load when this is false, so a new or
// emptied data directory gives a working engine without signatures instead of a load error.
bool hasSignatureFiles(const std::string &dir) {
    static const char *const kSuffixes[] = {".hdb",  ".hsb", ".mdb", ".msb", ".ndb",  ".ldb",
                                            ".cdb",  ".fp",  ".sfp", ".ign", ".ign2", ".yar",
                                            ".yara", ".cvd", ".cld", ".cud"};
    std::vector<std::string> names = listFiles(dir);
    for (const std::string &name : names) {
        for (const char *suffix : kSuffixes) {
            size_t n = strlen(suffix);
            if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) return true;
        }
    }
    return false;
}

// Category words of signature names ("Platform.Category.Family-N") and their kind indexes.
const char *const kCategories[] = {"Test",   "Adware", "Spyware", "Riskware", "Exploit",
                                   "Trojan", "Worm",   "Virus",   "Joke"};

// Takes the text between the first two dots and looks it up without regard to case. For
// "Win.Trojan.Agent-123" the dots are at 3 and 10, the category is the 6 characters from 4,
// "Trojan", and the kind is 5. With a single dot the rest of the name is the category. A name
// without a dot or with an unknown word gives 0.
int32_t kindOf(const std::string &signature) {
    size_t first = signature.find('.');
    if (first == std::string::npos) return 0;
    size_t second = signature.find('.', first + 1);
    std::string category = signature.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    for (size_t i = 0; i < sizeof kCategories / sizeof kCategories[0]; i++) {
        if (strcasecmp(category.c_str(), kCategories[i]) == 0) return static_cast<int32_t>(i);
    }
    return 0;
}

// Reads the decimal number after the last dash: "Agent-123" gives 123 and "Agent-123-4" gives 4.
// Anything but digits there, or no dash, gives 0. The mask keeps the low 16 bits at every step, so
// the sum cannot overflow and "-70000" gives 70000 - 65536 = 4464.
uint32_t codeOf(const std::string &signature) {
    size_t dash = signature.rfind('-');
    if (dash == std::string::npos || dash + 1 >= signature.size()) return 0;
    uint32_t code = 0;
    for (size_t i = dash + 1; i < signature.size(); i++) {
        if (signature[i] < '0' || signature[i] > '9') return 0;
        code = (code * 10 + static_cast<uint32_t>(signature[i] - '0')) & 0xFFFFu;
    }
    return code;
}

// Uses malloc because freeDetections releases the texts with free. Returns null when memory runs
// out, and the caller must check.
char *copyText(const std::string &text) {
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    if (copy != nullptr) memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

#endif

// Also takes half-built records: they come from calloc, so a text that was not set is null and
// free ignores it.
void freeDetections(ZRSDetection *head) {
    while (head != nullptr) {
        ZRSDetection *next = head->next;
        free(head->name);
        free(head->variant);
        free(head->item);
        free(head);
        head = next;
    }
}

// Handed to the caller as the result's release function, so that the list is freed by the library
// that allocated it. Clearing the pointer makes a second release harmless; the result struct
// itself stays the caller's.
void releaseResult(ZRSScanResult *result) {
    if (result == nullptr) return;
    freeDetections(result->detections);
    result->detections = nullptr;
}

}  // namespace

// Lists names in directory order, unsorted, without "." and ".." or other names that start with a
// dot. Subdirectories are listed like files. A directory that cannot be opened looks the same as
// an empty one.
std::vector<std::string> listFiles(const std::string &dir) {
    std::vector<std::string> names;
    DIR *stream = opendir(dir.c_str());
    if (stream == nullptr) return names;
    while (struct dirent *entry = readdir(stream)) {
        if (entry->d_name[0] == '.') continue;
        names.emplace_back(entry->d_name);
    }
    closedir(stream);
    return names;
}

// Compiles a fresh engine from the installed data and swaps it in.
bool reloadSignatures(ZRSLibrary *library) {
    // The stamp is taken before the files are read. If an install lands during the load, the
    // recorded stamp is then the older one and the next check reloads; taken afterwards, it would
    // mark data as loaded that was not.
    std::string stamp = dataStamp(library->home);
    std::string version = installedVersion(library->home);
#ifdef ZRS_NOOP
    std::unique_lock lock(library->engineLock);
    library->stamp = stamp;
    library->version = version;
    library->signatureCount = 0;
    return true;
#else
    struct cl_engine *engine = cl_engine_new();
    if (engine == nullptr) {
        setError(library, ZRS_MOD_LIBRARY, ZRS_LIB_NO_MEMORY);
        return false;
    }
    struct stat st;
    // The scratch directory is set only if it exists now; otherwise libclamav keeps its own
    // default for temporary files.
    if (!library->swap.empty() && stat(library->swap.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        cl_engine_set_str(engine, CL_ENGINE_TMPDIR, library->swap.c_str());
    }
    unsigned int signatures = 0;
    std::string sdb = library->home + "/sdb";
    if (hasSignatureFiles(sdb) &&
        cl_load(sdb.c_str(), engine, &signatures, CL_DB_STDOPT) != CL_SUCCESS) {
        cl_engine_free(engine);
        setError(library, ZRS_MOD_LIBRARY, ZRS_LIB_DATA_LOAD);
        return false;
    }
    if (cl_engine_compile(engine) != CL_SUCCESS) {
        cl_engine_free(engine);
        setError(library, ZRS_MOD_LIBRARY, ZRS_LIB_DATA_LOAD);
        return false;
    }
    // Callbacks belong to an engine, so each fresh one needs them again. Without them scans would
    // still run, but no match would reach the result list.
    cl_engine_set_clcb_file_inspection(engine, onInspect);
    cl_engine_set_clcb_virus_found(engine, onFound);
    struct cl_engine *old;
    {
        // Waits until running scans have let go of the shared lock, then changes engine, stamp,
        // version and count together so that readers never see a mix of two installs.
        std::unique_lock lock(library->engineLock);
        old = static_cast<struct cl_engine *>(library->engine);
        library->engine = engine;
        library->stamp = stamp;
        library->version = version;
        library->signatureCount = signatures;
    }
    // No scan can still hold the old engine here, since each one uses it only under the shared
    // lock and new scans pick up the replacement. Freeing it outside the lock keeps them from
    // waiting.
    if (old != nullptr) cl_engine_free(old);
    return true;
#endif
}

}  // namespace zrs

using namespace zrs;

// Appends without looking for an earlier slot with the same id. Texts and records are stored as
// addresses, not copied, so they must stay valid until the call that uses the block returns. A
// full or malformed block gives -1 and is left unchanged.
ZRS_API int ZRSParamsAdd(ZRSParams *params, int32_t id, intptr_t value, int32_t length) {
    if (!paramsValid(params) || params->count >= params->slots) return -1;
    ZRSParamSlot &slot = params->slot[params->count++];
    slot.id = id;
    slot.length = length;
    slot.value = value;
    return 0;
}

// The block has room for all eight slots whatever is asked for; slots is only the limit
// ZRSParamsAdd enforces. Zero or more than eight gives null.
ZRS_API ZRSParams *ZRSParamsAlloc(uint32_t slots) {
    if (slots == 0 || slots > ZRS_PARAMS_MAX_SLOTS) return nullptr;
    auto *params = static_cast<ZRSParams *>(calloc(1, sizeof(ZRSParams)));
    if (params == nullptr) return nullptr;
    params->version = 1;
    params->slots = slots;
    return params;
}

ZRS_API void ZRSParamsFree(ZRSParams *params) { free(params); }

// Needs a version parameter and XM_HOME in the environment. Both directories are copied into the
// handle, so later changes to the environment do not affect it. The first engine is compiled here,
// which makes opening slow with large signature data, and a failure to load that data fails the
// open.
ZRS_API ZRSLibrary *ZRSxLibraryOpen(ZRSParams *params, uint32_t *error_out) {
    // No library handle exists yet to hold an error, so failures go to error_out, which may be
    // null.
    auto fail = [error_out](uint32_t module, uint32_t code) -> ZRSLibrary * {
        if (error_out != nullptr) *error_out = ZRS_ERROR(module, code);
        return nullptr;
    };
    const ZRSParamSlot *version = findParam(params, ZRS_PARAM_VERSION);
    if (version == nullptr || version->value == 0) {
        return fail(ZRS_MOD_LIBRARY, ZRS_LIB_BAD_ARGUMENT);
    }
    const char *text = reinterpret_cast<const char *>(version->value);
    // Any 3.x interface is accepted: "3.1" and "3.20" pass, "31" and "4.0" do not.
    if (strncmp(text, "3.", 2) != 0) return fail(ZRS_MOD_LIBRARY, ZRS_LIB_BAD_VERSION);
    const char *home = getenv("XM_HOME");
    if (home == nullptr || home[0] == '\0') return fail(ZRS_MOD_LIBRARY, ZRS_LIB_BAD_ARGUMENT);
    initOnce();
    auto *library = new (std::nothrow) ZRSLibrary;
    if (library == nullptr) return fail(ZRS_MOD_LIBRARY, ZRS_LIB_NO_MEMORY);
    library->home = home;
    const char *swap = getenv("ZRS_PGM_SWAPDIR");
    library->swap = swap != nullptr ? swap : "";
    if (!reloadSignatures(library)) {
        // The reason is stored inside the library, so it has to be read before the delete.
        uint32_t error = library->lastError.load();
        delete library;
        if (error_out != nullptr) *error_out = error;
        return nullptr;
    }
    if (error_out != nullptr) *error_out = 0;
    return library;
}

// Scan and configuration handles keep a plain pointer to the library, and no lock is taken here.
// Close them all and let running scans end before this call.
ZRS_API int ZRSLibraryClose(ZRSLibrary *library) {
    if (library == nullptr) return -1;
#ifndef ZRS_NOOP
    if (library->engine != nullptr)
        cl_engine_free(static_cast<struct cl_engine *>(library->engine));
#endif
    delete library;
    return 0;
}

// A null library gives the word 0x01000001: module 1, code 1.
ZRS_API uint32_t ZRSGetLastError(ZRSLibrary *library) {
    return library != nullptr ? library->lastError.load()
                              : ZRS_ERROR(ZRS_MOD_LIBRARY, ZRS_LIB_BAD_ARGUMENT);
}

ZRS_API int ZRSSetDbgOutProc(ZRSLibrary *library, void (*proc)(void *, const char *), void *user) {
    if (library == nullptr) return -1;
    std::lock_guard lock(library->configLock);
    library->debugProc = proc;
    library->debugUser = user;
    return 0;
}

// The handle holds no settings of its own, only the library pointer. Values live in the library,
// so a set through one handle is seen by the others at once, without a close.
ZRS_API ZRSConfig *ZRSConfigOpen(ZRSLibrary *library) {
    if (library == nullptr) return nullptr;
    auto *config = new (std::nothrow) ZRSConfig;
    if (config == nullptr) {
        setError(library, ZRS_MOD_LIBRARY, ZRS_LIB_NO_MEMORY);
        return nullptr;
    }
    config->library = library;
    return config;
}

// Closing a configuration handle applies it: the library picks up data installed since it last
// compiled its engine (by another library handle, another process or an update tool).
ZRS_API int ZRSConfigClose(ZRSConfig *config) {
    if (config == nullptr) return -1;
    ZRSLibrary *library = config->library;
    delete config;
    // The handle is already gone at this point, so it must not be closed again even when the
    // result is -1; that result means the reload failed, not the close.
    std::string stamp = dataStamp(library->home);
    bool changed;
    {
        // The shared lock guards only the comparison. It must be released before reloadSignatures,
        // which takes the same lock exclusively and would otherwise wait for this thread.
        std::shared_lock lock(library->engineLock);
        changed = stamp != library->stamp;
    }
    if (changed && !reloadSignatures(library)) return -1;
    return 0;
}

ZRS_API int ZRSConfigGet(ZRSConfig *config, const char *name, char *value, size_t size) {
    if (config == nullptr || name == nullptr || value == nullptr || size == 0) return -1;
    ZRSLibrary *library = config->library;
    std::lock_guard lock(library->configLock);
    auto it = library->config.find(name);
    if (it == library->config.end()) {
        setError(library, ZRS_MOD_CONFIG, ZRS_CFG_BAD_NAME);
        return -1;
    }
    // The buffer must also hold the terminating zero: "abc" needs size 4. A value is never cut
    // short; a buffer that is too small gives -1 and leaves both buffer and last error as they
    // were.
    if (it->second.size() + 1 > size) return -1;
    memcpy(value, it->second.c_str(), it->second.size() + 1);
    return 0;
}

// Replaces an earlier value of the same name. An empty name is refused, while an empty value is
// stored as such.
ZRS_API int ZRSConfigSet(ZRSConfig *config, const char *name, const char *value) {
    if (config == nullptr || name == nullptr || name[0] == '\0' || value == nullptr) return -1;
    ZRSLibrary *library = config->library;
    std::lock_guard lock(library->configLock);
    library->config[name] = value;
    return 0;
}

// The block has to be well formed, but its parameters are not read, so an empty one will do. A
// null block is refused.
ZRS_API ZRSScan *ZRSxScanOpen(ZRSLibrary *library, ZRSParams *params) {
    if (library == nullptr) return nullptr;
    if (!paramsValid(params)) {
        setError(library, ZRS_MOD_LIBRARY, ZRS_LIB_BAD_ARGUMENT);
        return nullptr;
    }
    auto *scan = new (std::nothrow) ZRSScan;
    if (scan == nullptr) {
        setError(library, ZRS_MOD_LIBRARY, ZRS_LIB_NO_MEMORY);
        return nullptr;
    }
    scan->library = library;
    return scan;
}

ZRS_API int ZRSScanClose(ZRSScan *scan) {
    if (scan == nullptr) return -1;
    delete scan;
    return 0;
}

ZRS_API int ZRSScanVersion(ZRSScan *scan, ZRSVersion *version) {
    if (scan == nullptr || version == nullptr) return -1;
    ZRSLibrary *library = scan->library;
    memset(version, 0, sizeof *version);
    version->size = sizeof *version;
    snprintf(version->engine, sizeof version->engine, "%s", "zrs");
#ifdef ZRS_NOOP
    snprintf(version->library, sizeof version->library, "%s", "noop");
#else
    snprintf(version->library, sizeof version->library, "clamav %s", cl_retver());
#endif
    // Held over all three fields so that count and version describe the same loaded engine, which
    // may be older than the files on disk until the next reload. Texts longer than their field are
    // cut and still end in a zero.
    std::shared_lock lock(library->engineLock);
    snprintf(version->signatures, sizeof version->signatures, "%u", library->signatureCount);
    snprintf(version->dataVersion, sizeof version->dataVersion, "%s", library->version.c_str());
    snprintf(version->dataStamp, sizeof version->dataStamp, "%s", library->version.c_str());
    return 0;
}

// Scans one file. Returns -1 with no detections on failure or a stop; 0 means the scan ran, and
// the detection list tells whether anything was found.
ZRS_API int ZRSxScanData(ZRSScan *scan, ZRSParams *params, ZRSScanResult *result) {
    if (scan == nullptr) return -1;
    ZRSLibrary *library = scan->library;
    if (result != nullptr) {
        // Filled in before the other checks, so that a caller with a valid scan handle may call
        // release after a failed scan too.
        result->status = 0;
        result->detections = nullptr;
        result->release = releaseResult;
    }
    // No separate validity check is needed: in a malformed block findParam finds no path, and that
    // is refused just below.
    const ZRSParamSlot *path = findParam(params, ZRS_PARAM_PATH);
    if (result == nullptr || path == nullptr || path->value == 0) {
        setError(library, ZRS_MOD_LIBRARY, ZRS_LIB_BAD_ARGUMENT);
        return -1;
    }
    const ZRSParamSlot *action = findParam(params, ZRS_PARAM_ACTION);
    const ZRSParamSlot *option = findParam(params, ZRS_PARAM_OPTION);
    const ZRSParamSlot *events = findParam(params, ZRS_PARAM_SCAN_EVENTS);
    bool clean = action != nullptr && action->value == ZRS_ACTION_CLEAN;
    const char *target = reinterpret_cast<const char *>(path->value);

#ifdef ZRS_NOOP
    // The no-op engine touches no file: it announces the item and finds nothing, so that a
    // measurement with it sees the daemon's own system calls only.
    (void)clean;
    (void)option;
    // A stop asked for by a callback is reported under the update module even for a scan, so
    // callers must look for that pair of module and code in both cases.
    if (events != nullptr && events->value != 0) {
        auto *record = reinterpret_cast<const ZRSCallbackRecord *>(events->value);
        if (record->function != nullptr &&
            record->function(record->user, ZRS_EVENT_SCAN_ITEM, const_cast<char *>(target)) != 0) {
            setError(library, ZRS_MOD_UPDATE, ZRS_UPD_STOPPED);
            return -1;
        }
    }
    return 0;
#else
    struct stat st;
    if (stat(target, &st) != 0) {
        setError(library, ZRS_MOD_SCAN, ZRS_SCAN_CANNOT_OPEN);
        return -1;
    }
    // Directories, devices and pipes are refused before libclamav opens anything; opening a pipe
    // without a writer could block.
    if (!S_ISREG(st.st_mode)) {
        setError(library, ZRS_MOD_SCAN, ZRS_SCAN_NOT_REGULAR);
        return -1;
    }
    ScanRun run;
    run.path = target;
    if (events != nullptr && events->value != 0) {
        run.events = reinterpret_cast<const ZRSCallbackRecord *>(events->value);
    }
    struct cl_scan_options options;
    memset(&options, 0, sizeof options);
    // Without the all-matches flag libclamav would end at the first match and the list could miss
    // members. Heuristic detections stay off unless the option is exactly -1. All parser bits are
    // set so that every supported container format is unpacked.
    options.general = CL_SCAN_GENERAL_ALLMATCHES;
    if (option != nullptr && option->value == -1) options.general |= CL_SCAN_GENERAL_HEURISTICS;
    options.parse = ~0u;
    options.heuristic = 0;
    // The outer file is announced here, before the lock is taken and the engine opens it, so a
    // refusal costs no scan. onInspect skips level 0 for that reason.
    if (run.events != nullptr && run.events->function != nullptr &&
        run.events->function(run.events->user, ZRS_EVENT_SCAN_ITEM, const_cast<char *>(target)) !=
            0) {
        setError(library, ZRS_MOD_UPDATE, ZRS_UPD_STOPPED);
        return -1;
    }
    const char *name = nullptr;
    unsigned long scanned = 0;
    cl_error_t status;
    {
        // Held for the whole scan to keep the engine alive. Events for inner members are called
        // while it is held, so a callback must not trigger a reload of the same library, for
        // example by closing a configuration handle: the exclusive lock would wait for this very
        // scan.
        std::shared_lock lock(library->engineLock);
        auto *engine = static_cast<struct cl_engine *>(library->engine);
        status = cl_scanfile_callback(target, &name, &scanned, engine, &options, &run);
    }
    // Tested before the status, because a scan cut short by CL_BREAK can end as clean and would
    // otherwise pass for a complete one.
    if (run.stopped) {
        setError(library, ZRS_MOD_UPDATE, ZRS_UPD_STOPPED);
        return -1;
    }
    if (status != CL_CLEAN && status != CL_VIRUS) {
        setError(library, ZRS_MOD_SCAN,
                 status == CL_EOPEN ? ZRS_SCAN_CANNOT_OPEN : ZRS_SCAN_ENGINE_FAILURE);
        return -1;
    }

    // Build the records in the order the matches were found.
    ZRSDetection *head = nullptr;
    // Points at the link to fill next, so records are appended without a special case for the
    // first. Each record is linked before its texts are copied, so freeing from head on an error
    // covers the unfinished one too.
    ZRSDetection **tail = &head;
    bool topLevel = false;
    for (const auto &[item, signature] : run.found) {
        auto *record = static_cast<ZRSDetection *>(calloc(1, sizeof(ZRSDetection)));
        if (record == nullptr) {
            freeDetections(head);
            setError(library, ZRS_MOD_LIBRARY, ZRS_LIB_NO_MEMORY);
            return -1;
        }
        *tail = record;
        tail = &record->next;
        // Splits at the last dot: "Win.Trojan.Agent-123" becomes the name "Win.Trojan" and the
        // variant "Agent-123". With no dot, or one at either end, the whole text is the name and
        // the variant stays null. Kind and code are taken from the full signature, not from these
        // parts.
        size_t dot = signature.rfind('.');
        if (dot != std::string::npos && dot > 0 && dot + 1 < signature.size()) {
            record->name = copyText(signature.substr(0, dot));
            record->variant = copyText(signature.substr(dot + 1));
        } else {
            record->name = copyText(signature);
        }
        record->kind = kindOf(signature);
        record->code = codeOf(signature);
        record->item = copyText(item);
        if (record->name == nullptr || record->item == nullptr) {
            freeDetections(head);
            setError(library, ZRS_MOD_LIBRARY, ZRS_LIB_NO_MEMORY);
            return -1;
        }
        // Only a match in the outer file itself has an item equal to the bare path; a match in a
        // member has '|' and the member name after it.
        if (item == run.path) topLevel = true;
    }
    result->detections = head;
    // Cleaning: an infected file is deleted. Archives are not rewritten, so a detection only
    // inside members leaves the item as it is and says so in the status.
    if (clean && head != nullptr) {
        // After a successful delete the list is dropped, so a cleaned file comes back as status 0
        // with no detections. When the match is only inside a member, or the delete fails, status
        // 1 comes with the full list.
        if (topLevel && unlink(target) == 0) {
            freeDetections(head);
            result->detections = nullptr;
            result->status = 0;
        } else {
            result->status = 1;
        }
    }
    return 0;
#endif
}

// Lists the files in the data directory at this moment, not what the engine has loaded. A non-zero
// answer from the callback ends the listing early and still counts as success.
ZRS_API int ZRSScanEnumDB(ZRSScan *scan, int (*each)(void *, const char *), void *user) {
    if (scan == nullptr || each == nullptr) return -1;
    for (const std::string &name : listFiles(scan->library->home + "/sdb")) {
        if (each(user, name.c_str()) != 0) break;
    }
    return 0;
}

// The registers are plain storage in the scan handle, in separate 32-bit and 64-bit banks with the
// same index range; the scan code here does not use them. An index outside the range gives -1. No
// lock is taken, so threads that share a handle must take turns.
ZRS_API int ZRSEngRegisterGet(ZRSScan *scan, uint32_t index, uint32_t *value) {
    if (scan == nullptr || value == nullptr || index >= ZRSScan::kRegisters) return -1;
    *value = scan->registers[index];
    return 0;
}

ZRS_API int ZRSEngRegisterSet(ZRSScan *scan, uint32_t index, uint32_t value) {
    if (scan == nullptr || index >= ZRSScan::kRegisters) return -1;
    scan->registers[index] = value;
    return 0;
}

ZRS_API int ZRSEngXRegisterGet(ZRSScan *scan, uint32_t index, uint64_t *value) {
    if (scan == nullptr || value == nullptr || index >= ZRSScan::kRegisters) return -1;
    *value = scan->xregisters[index];
    return 0;
}

ZRS_API int ZRSEngXRegisterSet(ZRSScan *scan, uint32_t index, uint64_t value) {
    if (scan == nullptr || index >= ZRSScan::kRegisters) return -1;
    scan->xregisters[index] = value;
    return 0;
}

// This engine runs no emulated code, so it has no virtual memory areas to offer.
ZRS_API int ZRSEngVmaAddress(ZRSScan *scan, uint32_t, uintptr_t *) {
    if (scan != nullptr) setError(scan->library, ZRS_MOD_LIBRARY, ZRS_LIB_UNSUPPORTED);
    return -1;
}

ZRS_API int ZRSEngVmaRegister(ZRSScan *scan, void *, size_t) {
    if (scan != nullptr) setError(scan->library, ZRS_MOD_LIBRARY, ZRS_LIB_UNSUPPORTED);
    return -1;
}

// Optional, as opening a library does the same setup, and harmless to repeat.
ZRS_API int ZRSSystemInit(void) {
    initOnce();
    return 0;
}

// A null version ends up as value 0 and is refused like a missing one. The error word is dropped,
// so the caller learns only that the open failed.
ZRS_API ZRSLibrary *ZRSLibraryOpen(const char *version) {
    ZRSParams params{};
    params.version = 1;
    params.slots = 4;
    ZRSParamsAdd(&params, ZRS_PARAM_VERSION, reinterpret_cast<intptr_t>(version), -1);
    uint32_t error = 0;
    return ZRSxLibraryOpen(&params, &error);
}

// Passes an empty but well-formed block, because ZRSxScanOpen refuses a null one.
ZRS_API ZRSScan *ZRSScanOpen(ZRSLibrary *library) {
    ZRSParams params{};
    params.version = 1;
    params.slots = 4;
    return ZRSxScanOpen(library, &params);
}

// Any action other than ZRS_ACTION_CLEAN only detects. No events or option are passed, so such a
// scan cannot be stopped by a callback and runs without heuristics.
ZRS_API int ZRSScanData(ZRSScan *scan, const char *path, int action, ZRSScanResult *result) {
    ZRSParams params{};
    params.version = 1;
    params.slots = 8;
    ZRSParamsAdd(&params, ZRS_PARAM_ACTION, action, -1);
    ZRSParamsAdd(&params, ZRS_PARAM_PATH, reinterpret_cast<intptr_t>(path), -1);
    return ZRSxScanData(scan, &params, result);
}

ZRS_API int ZRSScanFile(ZRSScan *scan, const char *path, ZRSScanResult *result) {
    return ZRSScanData(scan, path, ZRS_ACTION_DETECT, result);
}

// The block lives on this stack frame and holds only the address of events, so the record must
// stay valid until the update returns.
ZRS_API int ZRSScanUpdate(ZRSScan *scan, ZRSCallbackRecord *events) {
    ZRSParams params{};
    params.version = 1;
    params.slots = 4;
    ZRSParamsAdd(&params, ZRS_PARAM_UPDATE_EVENTS, reinterpret_cast<intptr_t>(events), -1);
    return ZRSxScanUpdate(scan, &params);
}

ZRS_API int ZRSScanUpdateFile(ZRSScan *scan, const char *path) {
    ZRSParams params{};
    params.version = 1;
    params.slots = 4;
    ZRSParamsAdd(&params, ZRS_PARAM_PACKAGE, reinterpret_cast<intptr_t>(path), -1);
    return ZRSxScanUpdate(scan, &params);
}
