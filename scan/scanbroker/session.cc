// Client sessions of the scan daemon (see session.h): the request dispatcher with its checks of
// every request, and the callbacks through which the engine adapter reports progress, scan
// errors and detections to the client.
#include "scan/scanbroker/session.h"

#include <android/log.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "scan/scanbroker/config.h"

namespace scanbroker {

// Runs one client's session from its first packet to the clean-up: serveSession receives a packet,
// dispatch picks the handler, and the handler does the work and sends any reply. Scans and updates
// run inside their handler, and the engine adapter calls back into functions that send notices and
// look for a stop request. Handler and callbacks share the Session: its counters feed the final
// scan reply, and its error flag ends the session even when the handler reports success. This
// counter is shared between sessions; it is raised when engine data changes, so that a session
// holding an older number reloads its configuration before its next scan.
std::atomic<int> g_engineGeneration{0};

namespace {

constexpr char kTag[] = "scanbrokerd";

#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

// Request results of the dispatcher: a failed request ends the session.
enum class Outcome { kOk, kFailed };

bool sendU16(Session *s, uint16_t type, uint16_t value) {
    unsigned char payload[2];
    putU16(payload, value);
    return sendPacket(s->connection, type, sizeof payload, payload);
}

// Appends a NUL-terminated string (null counts as empty).
void putString(std::vector<unsigned char> &out, const char *text) {
    if (text != nullptr) out.insert(out.end(), text, text + strlen(text));
    out.push_back(0);
}

// The adapter's scan flags for a request's flags: the request's scan option, and the engine's
// clean action when the item is to be removed.
int engineScanFlags(uint16_t requestFlags, bool clean) {
    return (clean ? kScanClean : 0) | ((requestFlags & kScanFlagOption) != 0 ? kScanOption : 0);
}

// Wall-clock time in milliseconds: 12 s and 345678 us give 12345. On failure *now is left unset,
// so callers must test the result first.
bool nowMillis(uint64_t *now) {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return false;
    *now = static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
    return true;
}

ScanCallbacks sessionCallbacks(Session *s) {
    return {s, isPathAllowed, onScanError, onScanProgress, onDetection};
}

// Needs an open scan context, so ensureScanner has to run first. Several changes since the last
// scan cost one reload, because only the difference between the numbers matters.
void checkGeneration(Session *s) {
    int current = g_engineGeneration.load();
    if (s->generation != current) {
        s->generation = current;
        engineReloadConfig(s->scanContext);
    }
}

// A last notice time of 0 lets the first progress notice of a request through without waiting for
// the interval.
void resetCounters(Session *s, uint64_t interval) {
    s->scanned = s->failed = s->total = s->events = 0;
    s->lastNoticeTime = 0;
    s->progressInterval = interval;
}

// Walks to the terminating null, so it also frees a list that was only partly filled: calloc left
// the remaining slots null. Clearing the pointer makes a second call do nothing.
void freeRequestExclusions(Session *s) {
    if (s->requestExclusions == nullptr) return;
    for (char **e = s->requestExclusions; *e != nullptr; e++) free(*e);
    free(s->requestExclusions);
    s->requestExclusions = nullptr;
}

Outcome handleReady(Session *s, const Packet *p) {
    if (p->length != 0) {
        LOGE("ready command packet error");
        return Outcome::kFailed;
    }
    return sendPacket(s->connection, CMD_READY, 0, nullptr) ? Outcome::kOk : Outcome::kFailed;
}

// Configuration requests set the client's storage layout for this session only; the daemon's
// own environment and the engine's variables are not the client's to change.
Outcome handleConfig(Session *s, const Packet *p) {
    const unsigned char *cursor = p->payload;
    size_t remaining = p->length;
    while (remaining > 0) {
        const char *name = takeString(&cursor, &remaining);
        const char *value = name != nullptr ? takeString(&cursor, &remaining) : nullptr;
        // One test covers both a name and a value without its NUL, since the value stays null when
        // the name is missing.
        if (value == nullptr) {
            LOGE("config command packet error");
            return Outcome::kFailed;
        }
        std::optional<std::string> *slot = nullptr;
        if (strcmp(name, "EMULATED_STORAGE_SOURCE") == 0)
            slot = &s->storage.source;
        else if (strcmp(name, "EMULATED_STORAGE_TARGET") == 0)
            slot = &s->storage.target;
        else if (strcmp(name, "EXTERNAL_STORAGE") == 0)
            slot = &s->storage.external;
        // An unknown name fails the request. Pairs stored before it are not undone, but the
        // failure ends the session and its storage settings with it.
        if (slot == nullptr) {
            LOGE("setting environment variable failed");
            return Outcome::kFailed;
        }
        *slot = std::string(value);
    }
    return Outcome::kOk;
}

Outcome handleScanFile(Session *s, const Packet *p) {
    if (p->length < 2) {
        LOGE("scan file command packet error");
        return Outcome::kFailed;
    }
    uint16_t flags = static_cast<uint16_t>((p->payload[0] << 8) | p->payload[1]);
    const unsigned char *cursor = p->payload + 2;
    size_t remaining = p->length - 2u;
    const char *path = takeString(&cursor, &remaining);
    // The path must be the last thing in the packet; even one byte after its NUL makes the request
    // invalid.
    if (path == nullptr || remaining != 0) {
        LOGE("scan file command packet error");
        return Outcome::kFailed;
    }
    // The known flags are 1 and 2, so flags of 5 leave 4 here and the request is refused before
    // any scanner is opened.
    if ((flags & ~kScanFlagsKnown) != 0) {
        LOGE("invalid scan file flags 0x%x", flags & ~kScanFlagsKnown);
        return Outcome::kFailed;
    }
    if (path[0] != '/') {
        LOGE("scan file path is not full path");
        return Outcome::kFailed;
    }
    // The receive buffer is reused by the polls during the scan: work on a copy of the path.
    std::string target(path);
    s->requestFlags = flags;
    resetCounters(s, 0);
    if (ensureScanner(s) != kBrokerOk) {
        LOGE("scanner creation fault");
        return Outcome::kFailed;
    }
    checkGeneration(s);
    ScanCallbacks callbacks = sessionCallbacks(s);
    // The scan is started without the clean action even if the client asked for removal;
    // onDetection reads requestFlags and leaves the removal to removeItem.
    int result =
        scanPath(s->scanContext, target.c_str(), engineScanFlags(flags, false), &callbacks);
    // Replaces whatever the progress callbacks stored, so that the reply speaks of one file:
    // scanned and failed are 1 and 0 when done, 0 and 0 when stopped, and 0 and 1 for any other
    // result. The events count is kept.
    s->total = 1;
    s->scanned = result == kScanDone ? 1 : 0;
    s->failed = (result != kScanDone && result != kScanStopped) ? 1 : 0;
    return sendScanResult(s, RSP_SCAN_FILE, result) == kBrokerOk ? Outcome::kOk : Outcome::kFailed;
}

Outcome handleScanDir(Session *s, const Packet *p) {
    if (p->length < 2) {
        LOGE("scan directory command packet error");
        return Outcome::kFailed;
    }
    uint16_t flags = static_cast<uint16_t>((p->payload[0] << 8) | p->payload[1]);
    const unsigned char *cursor = p->payload + 2;
    size_t remaining = p->length - 2u;
    const char *path = takeString(&cursor, &remaining);
    std::vector<const char *> exclusions;
    while (path != nullptr && remaining > 0) {
        const char *exclusion = takeString(&cursor, &remaining);
        // An exclusion without its NUL leaves the remaining count above zero, which the check
        // after the loop then rejects.
        if (exclusion == nullptr) break;
        exclusions.push_back(exclusion);
    }
    if (path == nullptr || remaining != 0) {
        LOGE("scan dir command packet error");
        return Outcome::kFailed;
    }
    if ((flags & ~kScanFlagsKnown) != 0) {
        LOGE("invalid scan dir flags 0x%x", flags & ~kScanFlagsKnown);
        return Outcome::kFailed;
    }
    if (path[0] != '/') {
        LOGE("scan dir path is not full path");
        return Outcome::kFailed;
    }
    std::string target(path);
    s->requestFlags = flags;
    // A directory scan sends progress notices at least 100 ms apart; a file scan uses 0 and is not
    // held back this way.
    resetCounters(s, 100);
    if (ensureScanner(s) != kBrokerOk) {
        LOGE("scanner creation fault");
        return Outcome::kFailed;
    }
    checkGeneration(s);

    // The extra slot stays null and ends the list, so a request without exclusions still gets a
    // valid empty list rather than a null pointer.
    s->requestExclusions = static_cast<char **>(calloc(exclusions.size() + 1, sizeof(char *)));
    if (s->requestExclusions == nullptr) {
        LOGE("short memory");
        return Outcome::kFailed;
    }
    for (size_t i = 0; i < exclusions.size(); i++) {
        // The collected pointers lead into the receive buffer, which the polls during the scan
        // overwrite; the session needs its own copies before scanDirectory starts.
        s->requestExclusions[i] = strdup(exclusions[i]);
        if (s->requestExclusions[i] == nullptr) {
            LOGE("short memory");
            freeRequestExclusions(s);
            return Outcome::kFailed;
        }
        // Path exclusions compare with normalised paths; digests are left as they are.
        normalizePath(s->requestExclusions[i]);
    }
    ScanCallbacks callbacks = sessionCallbacks(s);
    int result =
        scanDirectory(s->scanContext, target.c_str(), engineScanFlags(flags, false), &callbacks);
    freeRequestExclusions(s);
    // Matches the count in the progress notices, which is taken before the increment: the fifth
    // counted callback reports 4, and after five of them the reply also says 4.
    if (s->events > 0) s->events--;
    return sendScanResult(s, RSP_SCAN_DIR, result) == kBrokerOk ? Outcome::kOk : Outcome::kFailed;
}

Outcome handleClearData(Session *s, const Packet *p) {
    if (p->length != 0) {
        LOGE("clear data command packet error");
        return Outcome::kFailed;
    }
    if (ensureScanner(s) != kBrokerOk) {
        LOGE("scanner creation fault");
        return Outcome::kFailed;
    }
    uint16_t value = kResultFailed;
    // The number is raised only if the data really changed; a failed reset is reported to the
    // client but does not end the session.
    if (clearEngineData(s->scanContext) == kUpdateApplied) {
        value = kResultOk;
        g_engineGeneration.fetch_add(1);
    }
    return sendU16(s, RSP_CLEAR_DATA, value) ? Outcome::kOk : Outcome::kFailed;
}

Outcome handleCanScanFile(Session *s, const Packet *p) {
    const unsigned char *cursor = p->payload;
    size_t remaining = p->length;
    const char *path = takeString(&cursor, &remaining);
    if (path == nullptr || remaining != 0) {
        LOGE("can scan file command packet error");
        return Outcome::kFailed;
    }
    if (path[0] != '/') {
        LOGE("can scan file path is not full path");
        return Outcome::kFailed;
    }
    // With no progress, error or detection callback set, the polls that reuse the receive buffer
    // do not run, so the path can be used in place without a copy.
    ScanCallbacks callbacks = {s, isPathAllowed, nullptr, nullptr, nullptr};
    uint16_t value = canScanFile(path, &callbacks) == kScanDone ? kResultOk : kResultFailed;
    return sendU16(s, RSP_CAN_SCAN_FILE, value) ? Outcome::kOk : Outcome::kFailed;
}

Outcome handleUpdate(Session *s, const Packet *p) {
    const unsigned char *cursor = p->payload;
    size_t remaining = p->length;
    const char *url = takeString(&cursor, &remaining);
    if (url == nullptr || remaining != 0) {
        LOGE("update command packet error");
        return Outcome::kFailed;
    }
    // onUpdateProgress polls the connection and may overwrite the receive buffer, so the address
    // is copied before the update begins.
    std::string target(url);
    if (ensureScanner(s) != kBrokerOk) {
        LOGE("scanner creation fault");
        return Outcome::kFailed;
    }
    if (engineSetConfig(s->scanContext, "UpdateURL", target.c_str()) != kBrokerOk) {
        LOGE("error in setting update url");
        return Outcome::kFailed;
    }
    ZRSCallbackRecord events = {s, onUpdateProgress};
    int result = updateFromUrl(s->scanContext, &events);
    uint16_t value;
    switch (result) {
        case kUpdateApplied:
            value = kResultUpdated;
            // This session's own remembered number is left behind as well, so its next scan
            // reloads the configuration just as other sessions do.
            g_engineGeneration.fetch_add(1);
            break;
        case kUpdateUnchanged:
            value = kResultNothingNewer;
            break;
        case kUpdateServerUnreachable:
            value = kResultServerUnreachable;
            break;
        default:
            value = kResultFailed;
            break;
    }
    return sendU16(s, RSP_UPDATE, value) ? Outcome::kOk : Outcome::kFailed;
}

Outcome handleUpdateFile(Session *s, const Packet *p) {
    const unsigned char *cursor = p->payload;
    size_t remaining = p->length;
    const char *path = takeString(&cursor, &remaining);
    if (path == nullptr || remaining != 0) {
        LOGE("update file command packet error");
        return Outcome::kFailed;
    }
    if (path[0] != '/') {
        LOGE("update file path is not full path");
        return Outcome::kFailed;
    }
    std::string target(path);
    if (ensureScanner(s) != kBrokerOk) {
        LOGE("scanner creation fault");
        return Outcome::kFailed;
    }
    int result = updateFromFile(s->scanContext, target.c_str());
    // Any result other than applied or unchanged is reported as a plain failure; there is no
    // separate code for an unreachable server here.
    uint16_t value = kResultFailed;
    if (result == kUpdateApplied) {
        value = kResultUpdated;
        g_engineGeneration.fetch_add(1);
    } else if (result == kUpdateUnchanged) {
        value = kResultNothingNewer;
    }
    return sendU16(s, RSP_UPDATE_FILE, value) ? Outcome::kOk : Outcome::kFailed;
}

Outcome dispatch(Session *s, const Packet *p) {
    switch (p->type) {
        case CMD_READY:
            return handleReady(s, p);
        case CMD_CONFIG:
            return handleConfig(s, p);
        case CMD_SCAN_FILE:
            return handleScanFile(s, p);
        case CMD_SCAN_DIR:
            return handleScanDir(s, p);
        case CMD_CLEAR_DATA:
            return handleClearData(s, p);
        case CMD_CAN_SCAN_FILE:
            return handleCanScanFile(s, p);
        case CMD_UPDATE:
            return handleUpdate(s, p);
        case CMD_UPDATE_FILE:
            return handleUpdateFile(s, p);
        case CMD_STOP_SCAN:
        case CMD_STOP_UPDATE:
            // A stop request that arrives after its scan or update has ended is accepted without a
            // reply; failing it would end the session over a matter of timing.
            return Outcome::kOk;
        default:
            return Outcome::kFailed;
    }
}

}  // namespace

void *clientThreadMain(void *connection) {
    serveSession(static_cast<Connection *>(connection));
    return nullptr;
}

// Takes over the connection and frees it on every way out of the loop. The scan context, opened by
// the first request that needs one, lives until the session ends.
void serveSession(Connection *connection) {
    Session session{};
    session.connection = connection;
    session.generation = g_engineGeneration.load();
    session.storage = storageEnvFromProcess();
    // Set before the first packet, so that the path mapping on this thread uses the session's
    // layout from the start.
    setThreadStorageEnv(&session.storage);
    for (;;) {
        Packet *packet = receivePacket(connection);
        if (packet == nullptr) break;
        Outcome outcome = dispatch(&session, packet);
        if (connBroken(connection)) break;
        // A handler can succeed although a callback failed to send or met an unexpected packet, so
        // the error flag is tested separately from the outcome.
        if (outcome == Outcome::kFailed || session.error) {
            LOGE("error in communication");
            break;
        }
    }
    // The session object is about to go away; the thread goes back to the process environment
    // first.
    setThreadStorageEnv(nullptr);
    connFree(connection);
    if (session.scanContext != nullptr) scanContextFree(session.scanContext);
}

int ensureScanner(Session *s) {
    if (s->scanContext == nullptr) s->scanContext = scanContextOpen();
    return s->scanContext != nullptr ? kBrokerOk : kBrokerFailed;
}

// Builds the five-number reply from the session's counters, so these must be final before the
// call. A failed send also sets the error flag.
int sendScanResult(Session *s, uint16_t type, int adapterResult) {
    uint64_t status = adapterResult == kScanDone      ? kResultOk
                      : adapterResult == kScanStopped ? kResultStopped
                                                      : kResultFailed;
    unsigned char payload[kScanReplySize];
    putU64(payload, status);
    putU64(payload + 8, s->scanned);
    putU64(payload + 16, s->failed);
    putU64(payload + 24, s->total);
    putU64(payload + 32, s->events);
    if (!sendPacket(s->connection, type, sizeof payload, payload)) {
        s->error = true;
        return kBrokerFailed;
    }
    return kBrokerOk;
}

int onScanProgress(void *session, const char *path, const char *inner, uint64_t first,
                   uint64_t second, uint64_t third) {
    auto *s = static_cast<Session *>(session);
    s->scanned = first;
    s->failed = second;
    s->total = third;
    uint64_t remembered = s->events;
    if (third != 0) s->events++;

    uint64_t now;
    if (nowMillis(&now)) {
        // With an interval of 100 and the last notice at 5000, calls up to 5099 return here and
        // the one at 5100 sends. A skipped call does not look for a stop request either, so a stop
        // waits for the next call that polls. The counters above are updated in both cases.
        if (s->lastNoticeTime + s->progressInterval > now) return kCallbackGoOn;
        s->lastNoticeTime = now;
    }
    std::vector<unsigned char> payload(kProgressFixedSize);
    putU64(payload.data(), first);
    putU64(payload.data() + 8, second);
    putU64(payload.data() + 16, third);
    // Only the low 32 bits of the count are sent, widened with their sign: 7 stays 7, while
    // 2147483648 goes out as 0xffffffff80000000.
    int32_t low = static_cast<int32_t>(static_cast<uint32_t>(remembered));
    putU64(payload.data() + 24, static_cast<uint64_t>(static_cast<int64_t>(low)));
    putString(payload, path);
    putString(payload, inner);
    if (payload.size() > kMaxPayload) return kCallbackGoOn;  // cannot be framed: skip this notice
    if (!sendPacket(s->connection, MSG_SCAN_PROGRESS, payload.size(), payload.data())) {
        s->error = true;
        return kCallbackStop;
    }
    return pollStopScan(s);
}

int onScanError(void *session, const char *path) {
    auto *s = static_cast<Session *>(session);
    if (path != nullptr) {
        size_t length = strlen(path) + 1;
        // The length includes the closing NUL. Unlike an oversized progress notice, which is
        // skipped, an error path too long to frame stops the scan and ends the session.
        if (length > kMaxPayload || !sendPacket(s->connection, MSG_SCAN_ERROR, length, path)) {
            s->error = true;
            return kCallbackStop;
        }
    }
    return pollStopScan(s);
}

// Does not wait: a packet that has arrived only in part stays buffered for the next poll. Once the
// socket is closed this answers "go on", and the next send fails and stops the scan. Any whole
// packet other than a stop request is a protocol error that ends the session.
int pollStopScan(Session *s) {
    if (!connHasPacket(s->connection)) return kCallbackGoOn;
    s->lastPacket = receivePacket(s->connection);
    if (s->lastPacket != nullptr && s->lastPacket->type == CMD_STOP_SCAN) return kCallbackStop;
    LOGE("illegal packet received during scanning");
    s->error = true;
    return kCallbackStop;
}

int onDetection(void *session, const char *path, const char *inner, const char *name, int kind,
                int codeHigh, int codeLow) {
    auto *s = static_cast<Session *>(session);
    // In remove mode the client is not asked and gets no detection message, only the removal
    // result.
    if ((s->requestFlags & kScanFlagRemove) != 0)
        return removeItem(s, path) == kBrokerOk ? kCallbackGoOn : kCallbackStop;

    std::vector<unsigned char> payload(kDetectionFixedSize);
    putU16(payload.data(), static_cast<uint16_t>(kind));
    putU16(payload.data() + 2, static_cast<uint16_t>(codeHigh));
    putU16(payload.data() + 4, static_cast<uint16_t>(codeLow));
    putString(payload, name);
    putString(payload, path);
    putString(payload, inner);
    if (payload.size() > kMaxPayload ||
        !sendPacket(s->connection, MSG_DETECTION, payload.size(), payload.data())) {
        s->error = true;
        return kCallbackStop;
    }

    bool stopRequested = false;
    Packet *answer;
    for (;;) {
        // Waits for the client's answer with the scan held up. Each receive reuses the same
        // Packet, so the answer must be read before anything else is received.
        answer = receivePacket(s->connection);
        s->lastPacket = answer;
        if (answer == nullptr) {
            s->error = true;
            return kCallbackStop;
        }
        if (answer->type == CMD_STOP_SCAN) {
            // The client still owes an answer to the detection, so the stop is remembered and
            // takes effect after that answer has been read and carried out.
            stopRequested = true;
            continue;
        }
        if (answer->type != CMD_DETECTION_ANSWER || answer->length != kAnswerSize) {
            LOGE("protocol mismatch");
            s->error = true;
            return kCallbackStop;
        }
        break;
    }
    uint16_t value = static_cast<uint16_t>((answer->payload[0] << 8) | answer->payload[1]);
    bool removalFailed = false;
    switch (value) {
        case kAnswerGoOn:
            break;
        case kAnswerRemove:
            // removeItem fails only when its result could not be sent; a file that could not be
            // removed is reported to the client and the scan goes on.
            removalFailed = removeItem(s, path) != kBrokerOk;
            break;
        case kAnswerStop:
            return kCallbackStop;
        default:
            LOGE("protocol mismatch");
            s->error = true;
            return kCallbackStop;
    }
    if (stopRequested || removalFailed) return kCallbackStop;
    return pollStopScan(s);
}

// Scans the item again on the same context with the clean action on, and unlinks it if that does
// not settle the matter. The return value tells whether the client got the result, not whether the
// item is gone.
int removeItem(Session *s, const char *path) {
    uint16_t value = kResultFailed;
    s->detected = false;
    // markDetected replaces onDetection here; otherwise a detection in this inner scan would ask
    // the client again or call removeItem without end.
    ScanCallbacks callbacks = {s, nullptr, nullptr, nullptr, markDetected};
    int result = scanPath(s->scanContext, path, engineScanFlags(s->requestFlags, true), &callbacks);
    // Both conditions are needed: a finished scan that still reported a detection, or a scan that
    // did not finish, leads to unlinkChain.
    if (result == kScanDone && !s->detected) {
        value = kResultOk;  // the engine cleaned the item
    } else {
        value = unlinkChain(path) == kBrokerOk ? kResultOk : kResultFailed;
    }
    if (!sendU16(s, MSG_REMOVE_RESULT, value)) {
        s->error = true;
        return kBrokerFailed;
    }
    return kBrokerOk;
}

int markDetected(void *session, const char *, const char *, const char *, int, int, int) {
    static_cast<Session *>(session)->detected = true;
    return kCallbackGoOn;
}

// Events of other kinds, or without values, send nothing but still look for a stop request. Only
// CMD_STOP_UPDATE is accepted here; any other packet, CMD_STOP_SCAN included, ends the session.
int onUpdateProgress(void *session, int kind, void *values) {
    auto *s = static_cast<Session *>(session);
    if (kind == ZRS_EVENT_UPDATE_PROGRESS && values != nullptr) {
        const auto *v = static_cast<const uint32_t *>(values);
        unsigned char payload[kUpdateProgressSize];
        putU32(payload, v[0]);
        putU32(payload + 4, v[1]);
        if (!sendPacket(s->connection, MSG_UPDATE_PROGRESS, sizeof payload, payload)) {
            s->error = true;
            return kCallbackStop;
        }
    }
    if (connHasPacket(s->connection)) {
        s->lastPacket = receivePacket(s->connection);
        if (s->lastPacket != nullptr && s->lastPacket->type == CMD_STOP_UPDATE)
            return kCallbackStop;
        LOGE("illegal packet received during update");
        s->error = true;
        return kCallbackStop;
    }
    return kCallbackGoOn;
}

}  // namespace scanbroker
