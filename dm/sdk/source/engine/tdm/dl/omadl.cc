/*
 * OMA download client. One download at a time walks the steps descriptor (or HEAD), object
 * request, object data, install-notify report and finished; each step opens its own connection
 * and every connection event comes back as a trigger that the DM control's dispatcher hands to one
 * TDL_ entry point. No step waits inside a call: where a step ends its connection it stores what
 * comes next in onClosed, and the CLOSED event runs it; where no connection is open the next
 * action runs at once, because no close event will come.
 *
 * Object bytes are never accumulated: each received block is written at its offset through the
 * downloader context, and the resume record ("dlresume.dat") follows in steps, each after a sync
 * of the package (QXA_Downloader_advanceResumeInfo), so an interrupted download continues with a
 * byte range and the object's validator from a point whose bytes are all on the device. The step
 * held back is written before the record is read again and when the object phase ends.
 *
 * Everything runs on the engine thread inside the scheduler's trigger runs; nothing here locks.
 */
#include "dm/sdk/source/engine/tdm/dl/omadl.h"

#include <string.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/core/qxa_downloader.h"
#include "dm/sdk/source/engine/core/qxa_mmi.h"
#include "dm/sdk/source/engine/core/qxa_session.h"
#include "dm/sdk/source/engine/tdm/dl/omadl_parsedd.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/map.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr uint32_t kDebugAreaDownload = 0x800;
constexpr int32_t kLog = E_QXA_COMPONENT_CORE_DL;

#define DL_DEBUG(...) TDM_DEBUG_LINE(kDebugAreaDownload, __VA_ARGS__)

constexpr int32_t kSessionTypeDownload = 2;
constexpr int32_t kSessionStarted = 0;
constexpr int32_t kSessionComplete = 1;
constexpr int32_t kSessionAborted = 2;
constexpr uint32_t kEnableModeLowPriorityOnly = 2;
constexpr int32_t kAlternativeDlHarbor = 1;

constexpr uint32_t kMethodPost = 0;
constexpr uint32_t kMethodGet = 1;
constexpr uint32_t kMethodHead = 2;

constexpr uint32_t kHttpOk = 200;
constexpr uint32_t kHttpPartial = 206;
constexpr uint32_t kHttpUnauthorized = 401;
constexpr uint32_t kHttpPreconditionFailed = 412;

constexpr char kDescriptorAccept[] = "application/vnd.oma.dd+xml";
// isDescriptorType compares these as case-sensitive prefixes, so a value with parameters such as
// "application/vnd.oma.dd+xml; charset=utf-8" still counts as a descriptor.
constexpr const char *kDescriptorTypes[] = {"application/vnd.oma.dd+xml",
                                            "application/vnd.oma.dd2+xml"};

// Indexed by the TDL_STATUS_ constants, so the entries must stay in the order of that enumeration.
// The text is sent as it stands as the body of the install-notify POST, and its length becomes
// that request's Content-Length.
constexpr const char *kStatusTexts[TDL_STATUS_COUNT] = {
    "900 Success",           "901 Insufficient memory", "902 User cancelled",
    "903 Loss of Service",   "905 Attribute mismatch",  "906 Invalid descriptor",
    "951 Invalid DDVersion", "952 Device Aborted",      "953 Non-Acceptable Content",
    "954 Loader Error",
};

// The download's state, or null before TDL_download has published it and after releaseRecord. Most
// helpers below dereference the result unchecked, so the TDL_ entry points test for null before
// they call them.
TDM_DlState *dl() { return TDM_Context_getDlState(); }

bool isAlternativeMode() { return QXA_Config_getEnum("alternativeDL") == kAlternativeDlHarbor; }

QXA_DownloadDescriptor *descriptor() { return QXA_Downloader_getDD(); }

// 0 stands both for a missing descriptor and for an object whose size is unknown. Callers treat 0
// as unknown and then skip the comparisons that need a size.
uint32_t descriptorSize() {
    const QXA_DownloadDescriptor *dd = descriptor();
    return dd != nullptr ? dd->size : 0;
}

// The field constants count from 1 and the array from 0, hence the shift. The result points into
// the descriptor, so callers must not free it, and null means the field or the whole descriptor is
// absent.
const char *descriptorField(int32_t index) {
    const QXA_DownloadDescriptor *dd = descriptor();
    return dd != nullptr ? dd->fields[index - 1] : nullptr;
}

void setDescriptorSize(uint32_t size) {
    // Room for the ten digits of 4294967295 and the terminator. Descriptor attributes are set as
    // text, so the number has to be converted first.
    char text[11];
    QXA_PL_IU32toa(size, text, 10);
    (void)QXA_Downloader_setDdAttribute(E_QXA_DDField_size, text);
}

// The object URL: the descriptor's objectURI when it has one, else the download's own URL.
const char *getObjectUrl() {
    const char *objectUri = descriptorField(E_QXA_DDField_objectURI);
    return objectUri != nullptr ? objectUri : dl()->url;
}

// Sets the two outcomes together: the index picks the text reported to the server, the error is
// what the session ends with. The error is stored signed, so code that compares it with a QXA_ERR_
// constant casts it back to uint16_t.
void setInstallStatus(uint32_t index, uint16_t error) {
    TDM_DlState *state = dl();
    QXA_ASSERT(index < TDL_STATUS_COUNT);
    state->installStatus = index;
    state->error = static_cast<int16_t>(error);
}

// Stores the new id only on success, so after a failure connId is unchanged. Clearing
// isRequestSent is what lets TDL_onOpened send a request on the new connection.
uint16_t openConnection(const char *url) {
    TDM_DlState *state = dl();
    int32_t connId = -1;
    uint16_t result = QXA_HTTP_open(state->httpContext, &connId, url);
    DL_DEBUG("openConnection(%s) returned 0x%x, connId=%d\n", url, result, (int)connId);
    if (result != 0) return result;
    state->connId = connId;
    state->isRequestSent = 0;
    return 0;
}

void closeConnection() {
    TDM_DlState *state = dl();
    if (state->connId == -1) return;
    int32_t connId = state->connId;
    // The id is cleared before the close call, so from here on the state counts as unconnected: a
    // second closeConnection does nothing and TDL_onReceived ignores data still queued for the old
    // connection.
    state->connId = -1;
    QXA_HTTP_close(state->httpContext, connId);
}

// Ends the current connection and runs next once its close arrived, or at once without one.
uint16_t closeThen(TDL_Continuation next) {
    TDM_DlState *state = dl();
    // Without a connection the caller gets the result of next itself. In the other case 0 only
    // says that the close was started, and next's result goes to TDL_onClosed.
    if (state->connId == -1) return next();
    // Replaces a continuation that was still waiting, so the latest decision wins. An abort relies
    // on this to override a step that was about to start.
    state->onClosed = next;
    closeConnection();
    return 0;
}

void clearResumeRecord() {
    (void)QXA_Downloader_setResumeInfo(0, "", QXA_DL_VALIDATOR_NONE, "", 0);
}

// Writes the record directly instead of in steps. It is used when an object starts over at offset
// 0, and a failure is only logged because the download itself can go on without a record.
void saveResumeRecord(uint32_t offset) {
    TDM_DlState *state = dl();
    uint16_t result =
        QXA_Downloader_setResumeInfo(offset, state->eTag, static_cast<int32_t>(state->eTagType),
                                     getObjectUrl(), descriptorSize());
    if (result != 0) DL_DEBUG("DL resume: QXA_Downloader_setResumeInfo returned 0x%x\n", result);
}

// The record after a stored chunk, in steps: 0, or 0x6402 when the package could not be made
// durable (a failed record write is only noted, as above).
uint16_t advanceResumeRecord(uint32_t offset, bool force) {
    TDM_DlState *state = dl();
    uint16_t result =
        QXA_Downloader_advanceResumeInfo(offset, state->eTag, static_cast<int32_t>(state->eTagType),
                                         getObjectUrl(), descriptorSize(), force ? 1 : 0);
    if (result == QXA_ERR_STORAGE) return result;
    if (result != 0) DL_DEBUG("DL resume: QXA_Downloader_setResumeInfo returned 0x%x\n", result);
    return 0;
}

// Writes the step held back, if any, so that the record says all that is durable.
void flushResumeRecord() {
    TDM_DlState *state = dl();
    uint16_t result = QXA_Downloader_flushResumeInfo(
        state->eTag, static_cast<int32_t>(state->eTagType), getObjectUrl(), descriptorSize());
    if (result != 0) DL_DEBUG("DL resume: QXA_Downloader_setResumeInfo returned 0x%x\n", result);
}

// An error of 0 is reported as a completed session and every other value as an aborted one, so
// state->error must hold the final outcome before this is called.
void reportEnd(int16_t error) {
    TDM_TRG_sessionStateChange(kSessionTypeDownload,
                               error != 0 ? kSessionAborted : kSessionComplete, error, 0);
}

// Stops the HTTP context after the end was reported; its TERMINATED event frees the record.
void terminateHttp() {
    TDM_DlState *state = dl();
    (void)QXA_setSessionEnableMode(kEnableModeLowPriorityOnly);
    (void)QXA_HTTP_term(state->httpContext);
    // TDL_STEP_FINISHED marks the end as already reported: TDL_onAbort and TDL_term then report
    // nothing more, and TDL_onTerminate only releases the record.
    state->step = TDL_STEP_FINISHED;
}

// Reports the end first and stops HTTP second. The state stays allocated until releaseRecord, so
// callers may still read it after this returns. It takes no arguments and returns 0, which lets it
// serve as a continuation of closeThen.
uint16_t finishSession() {
    TDM_DlState *state = dl();
    QXA_ASSERT(state != nullptr);
    // A download that ends, however it ends, leaves the record where a write per chunk would
    // have left it: the next download resumes from there.
    flushResumeRecord();
    // In this mode startInstallNotify opens the report only when the object succeeded, so an error
    // present in this step came after that success. A report answered with 500, for example, sets
    // QXA_ERR_COMM_FATAL, and the session still ends as complete.
    if (state->step == TDL_STEP_INSTALL_NOTIFY && QXA_Config_getIBool("installnotifysuccessonly")) {
        state->error = 0;
    }
    DL_DEBUG("finishSession: error=0x%x\n", (unsigned)(uint16_t)state->error);
    reportEnd(state->error);
    terminateHttp();
    return 0;
}

// Must come after finishSession, because the flush there needs the validator and URL that are
// freed here. Once this returns dl() is null, so no helper that uses the state may be called.
void releaseRecord() {
    TDM_DlState *state = dl();
    // A step still held back here stays unwritten: the record only lags, never leads.
    QXA_Downloader_dropResumeInfo();
    QXA_Client_PL_Dlpkg_close();
    QXA_PL_free(state->url);
    QXA_PL_free(state->eTag);
    state->url = nullptr;
    state->eTag = nullptr;
    state->eTagType = QXA_DL_VALIDATOR_NONE;
    QXA_HTTP_destoryContext(&state->httpContext);
    // The shared pointer is cleared before the memory is freed, so dl() cannot hand out a released
    // state.
    TDM_Context_setDlState(nullptr);
    QXA_PL_free(state);
}

// Turns the stored record into the offset, validator and full size of the next request. The offset
// is cut to what the package file really holds, and everything is dropped when the record does not
// fit the present object.
void loadResumeInfo() {
    TDM_DlState *state = dl();
    flushResumeRecord();
    bool ignoreMissingEtag = QXA_Config_getIBool("ignore_missing_etag") != 0;
    char *storedUrl = nullptr;
    int32_t validatorType = QXA_DL_VALIDATOR_NONE;
    uint32_t offset = 0;
    uint32_t fullSize = 0;
    uint16_t result =
        QXA_Downloader_getResumeInfo(&offset, &state->eTag, &validatorType, &storedUrl, &fullSize);
    // Without a readable record the offset in memory is left as it is. After a broken connection
    // that is the position reached so far.
    if (result != 0) {
        DL_DEBUG("DL resume: QXA_Downloader_getResumeInfo returned 0x%x\n", result);
        QXA_PL_free(storedUrl);
        return;
    }
    state->offset = offset;
    state->resumeFileSize = fullSize;
    state->eTagType = static_cast<uint32_t>(validatorType);

    char *path = nullptr;
    uint32_t stored = 0;
    result = QXA_Downloader_getFilePath(&path);
    if (result == 0) result = QXA_Client_PL_Dlpkg_getPkgSize(path, &stored);
    QXA_PL_free(path);
    if (result != 0) {
        QXA_PL_free(storedUrl);
        return;
    }
    // The file decides when it is shorter than the record: with 65536 recorded and 40000 bytes
    // stored, the download resumes at 40000. A longer file changes nothing, and the bytes past the
    // record are fetched and written again.
    if (stored < state->offset) state->offset = stored;
    DL_DEBUG(
        "DL resume: got offset=%lu, eTag=<%s>, isIgnoreMissingETag=%d , url=\"%s\", full "
        "file size=%lu \n",
        (unsigned long)state->offset, QXA_UTL_stringPrintNull(state->eTag), (int)ignoreMissingEtag,
        QXA_UTL_stringPrintNull(storedUrl), (unsigned long)state->resumeFileSize);

    bool urlMatches = true;
    if (storedUrl != nullptr) {
        // The two comparisons have opposite results: the application's callback returns nonzero
        // for the same object, while QXA_PL_strcasecmp returns 0 for equal text. A record without
        // a URL counts as matching here and is judged below.
        QXA_DLResumeCmpUrlCB compare = QXA_Downloader_getDlResumeCmpUrlFunc();
        urlMatches = compare != nullptr ? compare(QXA_Downloader_getDlResumeCmpUrlContext(),
                                                  getObjectUrl(), storedUrl) != 0
                                        : QXA_PL_strcasecmp(getObjectUrl(), storedUrl) == 0;
    }
    bool noValidator = state->eTag == nullptr || state->eTag[0] == '\0';
    uint32_t size = descriptorSize();
    // The record is dropped when it belongs to another URL, when it has no validator and
    // ignore_missing_etag is off, when that setting is on but no URL was stored, when nothing was
    // stored yet, or when no byte is left to ask for. The alternative mode keeps a record at
    // offset 0, because TDL_onOpened still uses its full size to skip the HEAD.
    bool discard = (storedUrl != nullptr && !urlMatches) || (noValidator && !ignoreMissingEtag) ||
                   (storedUrl == nullptr && ignoreMissingEtag) ||
                   (state->offset == 0 && !isAlternativeMode()) ||
                   (size != 0 && state->offset >= size);
    if (discard) {
        state->offset = 0;
        state->resumeFileSize = 0;
        QXA_PL_free(state->eTag);
        state->eTag = nullptr;
        state->eTagType = QXA_DL_VALIDATOR_NONE;
    }
    QXA_PL_free(storedUrl);
}

// The choice decides how a changed object shows up. A failed If-Match or If-Unmodified-Since is
// answered with 412 and goes to onPreconditionFailed, while a failed If-Range brings the whole
// object with 200, which onObjectResponse restarts from byte 0.
const char *conditionHeaderName() {
    if (QXA_Config_getIBool("if_range_instead_of_if_match")) return "If-Range";
    return dl()->eTagType != QXA_DL_VALIDATOR_ETAG ? "If-Unmodified-Since" : "If-Match";
}

// Returns 0 on success and 1 when a header could not be stored. Leaving out the Range header is
// not a failure: the whole object is then requested.
int32_t addRangeHeaders(QXA_UTL_StringMap *headers, uint32_t offset, bool resumingAllowed) {
    TDM_DlState *state = dl();
    if (QXA_UTL_StringMap_set(headers, "Accept", "*/*") != 0) return 1;
    if (!resumingAllowed || offset == 0) return 0;
    bool hasValidator = state->eTag != nullptr && state->eTag[0] != '\0';
    // A range without a validator could join bytes of two different versions of the object, so it
    // is sent only when the configuration accepts that. Otherwise the plain request brings a 200
    // and the offset is reset there.
    if (!hasValidator && !QXA_Config_getIBool("ignore_missing_etag")) return 0;
    // The longest text, "bytes=4294967295-", takes 17 characters and a terminator. The range has
    // no end, so an offset of 5000 gives "bytes=5000-" and asks for all the rest.
    char range[32];
    (void)QXA_PL_snprintf(range, sizeof range, "bytes=%u-", (unsigned)offset);
    if (QXA_UTL_StringMap_set(headers, "Range", range) != 0) return 1;
    if (hasValidator && QXA_UTL_StringMap_set(headers, conditionHeaderName(), state->eTag) != 0) {
        return 1;
    }
    return 0;
}

// Called by the HTTP client while it builds each request of the download.
int32_t addRequestHeaders([[maybe_unused]] void *context, void *requestHeaders) {
    TDM_DlState *state = dl();
    auto *headers = static_cast<QXA_UTL_StringMap *>(requestHeaders);
    if (state == nullptr || headers == nullptr) return 0;
    switch (state->step) {
        // The length is taken from the same status text that sendRequest passes as the body, so
        // the two must be changed together. "900 Success" gives a Content-Length of 11.
        case TDL_STEP_INSTALL_NOTIFY: {
            char length[11];
            QXA_PL_IU32toa(static_cast<uint32_t>(strlen(omadl_statusText(state->installStatus))),
                           length, 10);
            return QXA_UTL_StringMap_set(headers, "Content-Length", length) != 0 ? 1 : 0;
        }
        case TDL_STEP_OBJECT_REQUEST:
            return addRangeHeaders(headers, state->offset, true);
        case TDL_STEP_DESCRIPTOR:
            // The HEAD asks about the whole package, so resuming is not allowed here and only the
            // Accept header is added. The record is loaded all the same, which refreshes the
            // offset in the state.
            if (isAlternativeMode()) {
                loadResumeInfo();
                return addRangeHeaders(headers, state->offset, false);
            }
            return 0;
        default:
            return 0;
    }
}

// The value belongs to the header map and lasts only as long as the map does, so whatever must be
// kept has to be copied. A null map gives null, like a header that is absent.
const char *findHeader(const QXA_UTL_StringMap *headers, const char *name) {
    void *value = nullptr;
    if (headers == nullptr || !QXA_UTL_Map_find(headers, name, &value)) return nullptr;
    return static_cast<const char *>(value);
}

// Whether a response's Content-Type names a descriptor.
bool isDescriptorType(const QXA_UTL_StringMap *headers) {
    const char *type = findHeader(headers, "content-type");
    if (type == nullptr) {
        DL_DEBUG("Content-Type field is missing from HTTP response header\n");
        return false;
    }
    for (const char *known : kDescriptorTypes) {
        if (strncmp(type, known, strlen(known)) == 0) {
            DL_DEBUG("Content Type is a DD content type\n");
            return true;
        }
    }
    DL_DEBUG("Content Type is not a DD content type\n");
    return false;
}

// Whether the object response's media type (without parameters, ignoring case) is the
// descriptor's type. A response without Content-Type, or a descriptor without type, passes.
bool isAcceptableContent(const QXA_UTL_StringMap *headers) {
    const char *expected = descriptorField(E_QXA_DDField_type);
    const char *actual = findHeader(headers, "content-type");
    if (expected == nullptr || actual == nullptr) return true;
    // Yields the start and length of the bare media type without copying it. For "text/plain ;
    // charset=utf-8" the text before the semicolon has 11 characters, and dropping the blank
    // leaves 10.
    auto mediaType = [](const char *text, size_t *length) {
        while (*text == ' ' || *text == '\t') ++text;
        size_t n = strcspn(text, ";");
        while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
        *length = n;
        return text;
    };
    size_t expectedLength = 0;
    size_t actualLength = 0;
    const char *e = mediaType(expected, &expectedLength);
    const char *a = mediaType(actual, &actualLength);
    // The lengths are compared first, since otherwise a type that merely begins like the expected
    // one would pass.
    return expectedLength == actualLength && QXA_PL_strncasecmp(e, a, expectedLength) == 0;
}

// Reads from the headers what the response handlers need: whether a descriptor came, how long the
// body is and which validator identifies the object. The validator goes into the state, where the
// resume record and the next range request pick it up.
uint16_t handleResponseHeaders(const QXA_UTL_StringMap *headers, bool *isDescriptor,
                               uint32_t *contentLength) {
    TDM_DlState *state = dl();
    *isDescriptor = state->step == TDL_STEP_DESCRIPTOR && isDescriptorType(headers);
    const char *encoding = findHeader(headers, "Transfer-Encoding");
    if (encoding != nullptr && strcmp(encoding, "chunked") == 0) state->isChunked = 1;
    *contentLength = 0;
    // A chunked body has no usable Content-Length, so it is not looked at and contentLength stays
    // 0, which checkObjectHeaders accepts as unknown.
    if (!state->isChunked && QXA_HTTP_Response_handleContentLength(headers, contentLength) != 0) {
        return QXA_ERR_FAILURE;
    }
    bool alternative = isAlternativeMode();
    // Only answers that describe the object itself may replace the validator: the object request,
    // and the alternative mode's HEAD. The headers of a descriptor or of an install-notify answer
    // say nothing about the object.
    if (state->step == TDL_STEP_OBJECT_REQUEST ||
        (state->step == TDL_STEP_DESCRIPTOR && alternative)) {
        QXA_PL_free(state->eTag);
        state->eTag = nullptr;
        const char *value = nullptr;
        // The type must follow the header the value came from, because conditionHeaderName chooses
        // the condition by it. ETag is preferred, then Last-Modified, then Date; the alternative
        // mode goes straight to the dates.
        state->eTagType = QXA_DL_VALIDATOR_ETAG;
        if (!alternative) value = findHeader(headers, "ETag");
        if (value == nullptr) {
            state->eTagType = QXA_DL_VALIDATOR_DATE;
            value = findHeader(headers, "Last-Modified");
            if (value == nullptr) value = findHeader(headers, "Date");
        }
        if (value == nullptr) {
            state->eTagType = QXA_DL_VALIDATOR_NONE;
        } else {
            state->eTag = QXA_UTL_strdup(value);
            if (state->eTag == nullptr) return QXA_ERR_NO_MEMORY;
        }
    }
    return 0;
}

// Declared ahead because the steps form a cycle: functions above their definitions store them as
// continuations.
uint16_t startInstallNotify();
uint16_t startObjectDownload();
uint16_t confirmAndDownload();

// Common end of the object phase, for success and failure alike. The caller must have called
// setInstallStatus before, because startInstallNotify reads both the status and the error. The
// record is flushed while the package is still open.
uint16_t endObjectPhase() {
    flushResumeRecord();
    QXA_Client_PL_Dlpkg_close();
    return closeThen(startInstallNotify);
}

bool validateDD() {
    TDM_DlState *state = dl();
    // The error serves as the verdict of the checks below, so one left from earlier would reject a
    // good descriptor.
    state->error = 0;
    if (QXA_Config_getIBool("dd_version_check")) {
        const char *version = descriptorField(E_QXA_DDField_DDVersion);
        // A version "1.0" passes and "2.0" is refused with status 951. A descriptor without a
        // version is not refused for that and goes on to the check of the required fields.
        if (version != nullptr && strncmp(version, "1.", 2) != 0) {
            setInstallStatus(TDL_STATUS_INVALID_DDVERSION, QXA_ERR_BAD_DESCRIPTOR);
        } else if (descriptorField(E_QXA_DDField_type) == nullptr ||
                   descriptorField(E_QXA_DDField_objectURI) == nullptr || descriptorSize() == 0) {
            setInstallStatus(TDL_STATUS_INVALID_DESCRIPTOR, QXA_ERR_BAD_DESCRIPTOR);
        }
        if (state->error != 0) return false;
    }
    uint32_t limit = 0;
    uint16_t result = QXA_Client_PL_Dlpkg_getMaxSize(&limit);
    if (result != 0) {
        DL_DEBUG("failed to get max Update Package size\n");
        // A size of 0 passes this limit, since nothing is known to compare. For such an object
        // handleObjectBodyData applies the limit to the bytes as they arrive.
        setInstallStatus(TDL_STATUS_DEVICE_ABORTED, result);
    } else if (descriptorSize() > limit) {
        DL_DEBUG("package too large\n");
        setInstallStatus(TDL_STATUS_INSUFFICIENT_MEMORY, TDL_ERR_PACKAGE_TOO_LARGE);
    }
    return state->error == 0;
}

bool parseDD(uint8_t *document, uint32_t length) {
    bool parsed = OMADL_parseDD(reinterpret_cast<char *>(document), length) != 0;
    DL_DEBUG(parsed ? "parseDD: Success!\n" : "parseDD: Failed\n");
    return parsed;
}

// Runs after a 412 to the HEAD. The step stays TDL_STEP_DESCRIPTOR, so the next opened event sends
// the HEAD again; if the URL cannot be opened, the whole download ends instead of being retried.
uint16_t reopenDescriptorUrl() {
    TDM_DlState *state = dl();
    uint16_t result = openConnection(state->url);
    if (result != 0) {
        state->error = static_cast<int16_t>(result);
        return TDL_postInitializeFailure();
    }
    return 0;
}

// Checks the announced size before a byte is written. On a nonzero result the object phase has
// already been ended here, so the caller must return at once and not end it again.
uint16_t checkObjectHeaders(uint32_t contentLength) {
    TDM_DlState *state = dl();
    uint32_t size = descriptorSize();
    DL_DEBUG("Object: size=%d len=%d, offset=%d, eTag=<%s>,  chunked=%d\n", (int)size,
             (int)contentLength, (int)state->offset, QXA_UTL_stringPrintNull(state->eTag),
             (int)state->isChunked);
    if (size == 0) {
        TDM_MMI_setMaxProgress(0);
        return 0;
    }
    // A resumed response announces only the remainder: with a size of 1000 and an offset of 400
    // the length must be 600. Onwards from a reset offset of 0 it must be the full 1000.
    if (contentLength != 0 && contentLength != size - state->offset) {
        DL_DEBUG("Object size doesn't match DD\n");
        setInstallStatus(TDL_STATUS_ATTRIBUTE_MISMATCH, QXA_ERR_BAD_DESCRIPTOR);
        (void)endObjectPhase();
        return QXA_ERR_BAD_DESCRIPTOR;
    }
    // The limit is asked for here too, because a package fetched without a descriptor did not pass
    // through validateDD.
    uint32_t limit = 0;
    uint16_t result = QXA_Client_PL_Dlpkg_getMaxSize(&limit);
    if (result != 0) {
        DL_DEBUG("failed to get max update package size\n");
        setInstallStatus(TDL_STATUS_DEVICE_ABORTED, result);
        (void)endObjectPhase();
        return result;
    }
    if (size > limit) {
        setInstallStatus(TDL_STATUS_INSUFFICIENT_MEMORY, TDL_ERR_PACKAGE_TOO_LARGE);
        (void)endObjectPhase();
        return TDL_ERR_PACKAGE_TOO_LARGE;
    }
    TDM_MMI_setMaxProgress(size);
    return 0;
}

// Writes one block, then moves the offset, then advances the record. The order matters: a record
// ahead of the data would make a resume skip bytes that were not stored. On false the install
// status is already set and the caller ends the phase.
bool writeObjectChunk(const uint8_t *data, uint32_t length) {
    TDM_DlState *state = dl();
    uint32_t next = state->offset + length;
    uint16_t result = QXA_Downloader_writeReceivedData(state->offset, data, length, &next);
    if (result != 0) {
        DL_DEBUG("QXA_Downloader_writeReceivedData failed (0x%x)\n", result);
        setInstallStatus(result == QXA_ERR_NO_MEMORY ? TDL_STATUS_INSUFFICIENT_MEMORY
                                                     : TDL_STATUS_DEVICE_ABORTED,
                         result);
        return false;
    }
    state->offset += length;
    uint32_t size = descriptorSize();
    // The last block is saved one short of the size, so a resume still asks for a byte; it is
    // recorded at once, the package synced before.
    const bool last = size != 0 && state->offset == size;
    // For an object of 1000 bytes the final block is recorded as 999. That value stays below the
    // size, so loadResumeInfo keeps the record instead of dropping it as complete.
    result = advanceResumeRecord(last ? size - 1 : next, last);
    if (result != 0) {
        setInstallStatus(TDL_STATUS_DEVICE_ABORTED, result);
        return false;
    }
    TDM_MMI_setCurrentProgress(state->offset);
    return true;
}

// Takes one block from either the header phase or the data phase and decides whether the object is
// complete. It returns 0 even when the download fails here, because the failure is kept in the
// state and the object phase has been ended.
uint16_t handleObjectBodyData(const uint8_t *data, uint32_t length, uint32_t messageLength) {
    TDM_DlState *state = dl();
    DL_DEBUG("omadl: handleObjectBodyData\n");
    QXA_ASSERT(state->error == 0);
    // Received data gives the download its full number of retries again, so maxnetretries limits
    // breaks in a row without progress and not breaks over the whole download.
    state->retryCount = 0;
    uint32_t size = descriptorSize();
    // The sum is formed in 64 bits: an offset of 4294967000 and a block of 1000 bytes would wrap
    // to 704 in 32 bits and pass both limits below.
    uint64_t end = static_cast<uint64_t>(state->offset) + length;
    // A chunked body is exempt from this check. With a size of 0 any unchunked data exceeds it, so
    // the block for unknown sizes below is reached by chunked bodies alone.
    if (!state->isChunked && end > size) {
        DL_DEBUG(
            "omadl: error: chunk exceed total size of object body!! offset=%d chunk=%d "
            "total=%d\n",
            (int)state->offset, (int)length, (int)size);
        setInstallStatus(TDL_STATUS_ATTRIBUTE_MISMATCH, QXA_ERR_COMM_FATAL);
        (void)endObjectPhase();
        return 0;
    }
    if (size == 0) {
        // Nothing says how large the object is: it may grow only up to the package limit.
        uint32_t limit = 0;
        if (QXA_Client_PL_Dlpkg_getMaxSize(&limit) != 0 || end > limit) {
            DL_DEBUG("object of unknown size passes the package limit\n");
            setInstallStatus(TDL_STATUS_INSUFFICIENT_MEMORY, TDL_ERR_PACKAGE_TOO_LARGE);
            (void)endObjectPhase();
            return 0;
        }
    }
    if (!writeObjectChunk(data, length)) {
        (void)endObjectPhase();
        return 0;
    }
    // A chunked message counts as finished only when messageLength is nonzero, even if all the
    // bytes the descriptor announced have arrived. The empty receive that may follow is then
    // completed in recvObjectData.
    if (state->offset < size || (state->isChunked && messageLength == 0)) return 0;
    setInstallStatus(TDL_STATUS_SUCCESS, 0);
    DL_DEBUG("omadl: handleObjectBodyData returns successfully\n");
    QXA_LOG_TRACE(kLog, "Download object complete, %d\n", (int)state->offset);
    (void)endObjectPhase();
    return 0;
}

// Each block is received at the start of the buffer and written out before the next receive, so
// the buffer limits the size of a block but not that of the object.
uint16_t recvObjectData() {
    TDM_DlState *state = dl();
    QXA_ASSERT(state->step == TDL_STEP_OBJECT_DATA);
    uint32_t dataLength = 0;
    uint32_t messageLength = 0;
    // The receive call gets a copy of the id, so the state's own id stays as it is. Only
    // recvHeaderData takes over a changed id, after a redirect.
    int32_t connId = state->connId;
    uint16_t result = QXA_HTTP_receive(state->httpContext, &connId, state->recvBuf,
                                       TDL_RECV_BUFFER_SIZE, &dataLength, &messageLength, nullptr);
    if (result != 0) {
        setInstallStatus(TDL_STATUS_LOSS_OF_SERVICE, result);
        return endObjectPhase();
    }
    if (dataLength > 0) return handleObjectBodyData(state->recvBuf, dataLength, messageLength);
    // Covers a last chunk that brings no data: the bytes were all written by earlier calls, which
    // returned because messageLength was still 0.
    if (state->isChunked && messageLength != 0 && state->offset == descriptorSize()) {
        setInstallStatus(TDL_STATUS_SUCCESS, 0);
        return endObjectPhase();
    }
    if (state->isChunked && messageLength != 0 && descriptorSize() == 0 && state->offset != 0) {
        // A chunked object of unknown size ends with its last chunk.
        setInstallStatus(TDL_STATUS_SUCCESS, 0);
        return endObjectPhase();
    }
    return 0;
}

// A 412 to the object request (or the alternative mode's HEAD): the object changed on the
// server, so the resume record goes and the object starts over from byte 0.
uint16_t onPreconditionFailed() {
    TDM_DlState *state = dl();
    DL_DEBUG("Got object changed from server, restarting object download from scratch!\n");
    // The record has to be cleared before the restart, because startObjectDownload reads it again
    // outside the alternative mode and would otherwise take up the stale offset once more.
    clearResumeRecord();
    state->offset = 0;
    state->resumeFileSize = 0;
    return closeThen(state->step == TDL_STEP_DESCRIPTOR ? reopenDescriptorUrl
                                                        : startObjectDownload);
}

// Three outcomes follow a good answer: the HEAD supplied the package size, the body is a
// descriptor to parse, or the URL delivers the package itself. Any other answer ends the download
// without an install-notify report.
uint16_t onDescriptorResponse(uint32_t status, bool isDescriptor, uint32_t contentLength,
                              uint32_t messageLength) {
    TDM_DlState *state = dl();
    DL_DEBUG("HTTP response code for DD was %d\n", (int)status);
    bool alternative = isAlternativeMode();
    if (status == kHttpPreconditionFailed && alternative) return onPreconditionFailed();
    // A 206 is accepted only if the offset is nonzero, that is, if there is something to resume.
    if (status == kHttpOk || (status == kHttpPartial && state->offset != 0)) {
        if (QXA_Config_getEnum("alternativeDL") != 0) {
            setDescriptorSize(contentLength);
            closeConnection();
            state->offset = 0;
            state->resumeFileSize = 0;
            // The record at offset 0 already holds the URL, the validator and the size. A download
            // broken off before its first block can therefore find the size in TDL_onOpened and
            // skip the HEAD.
            saveResumeRecord(0);
            state->onClosed = confirmAndDownload;
            return 0;
        }
        if (isDescriptor || QXA_Config_getIBool("pkgurl_is_always_dd")) {
            // An incomplete descriptor returns 0 and waits. The next receive appends at recvLen,
            // and this check runs again over the longer text.
            bool complete = state->isChunked ? messageLength != 0 : state->recvLen >= contentLength;
            if (!complete) return 0;
            closeConnection();
            DL_DEBUG("DD len=%d\n", (int)state->recvLen);
            // A completely filled buffer puts the terminator at index TDL_RECV_BUFFER_SIZE, so
            // recvBuf needs one byte more than that.
            state->recvBuf[state->recvLen] = 0;
            if (!parseDD(state->recvBuf, state->recvLen)) {
                DL_DEBUG("Failed to parse DD!\n");
                state->error = static_cast<int16_t>(QXA_ERR_BAD_DESCRIPTOR);
                // The connection is already closing and the session ends right here. Its CLOSED
                // event still comes and must find nothing to run.
                state->onClosed = nullptr;
                return finishSession();
            }
            if (!validateDD()) {
                state->onClosed = nullptr;
                // The report opens its own connection at once, without waiting for the CLOSED
                // event of the old one. That event finds no continuation and leaves the new
                // connection alone.
                return startInstallNotify();
            }
            state->onClosed = confirmAndDownload;
            return 0;
        }
        // The URL gave the package instead of a descriptor. This connection is dropped and the
        // object requested anew so that the resume headers can be sent; getObjectUrl falls back to
        // the same URL when the descriptor names none.
        setDescriptorSize(contentLength);
        return closeThen(startObjectDownload);
    }
    state->error = static_cast<int16_t>(status == kHttpUnauthorized ? QXA_ERR_HTTP_AUTH
                                                                    : QXA_ERR_HTTP_EXCHANGE);
    return closeThen(finishSession);
}

uint16_t onObjectResponse(uint32_t status, const QXA_UTL_StringMap *headers, uint32_t contentLength,
                          uint32_t messageLength) {
    TDM_DlState *state = dl();
    if (status == kHttpPreconditionFailed) return onPreconditionFailed();
    if (status == kHttpOk || (status == kHttpPartial && state->offset != 0)) {
        if (status == kHttpOk && state->offset != 0) {
            // The server ignored the range, or the validator no longer matches: from byte 0.
            state->offset = 0;
            state->resumeFileSize = 0;
            saveResumeRecord(0);
        }
        if (!isAcceptableContent(headers)) {
            DL_DEBUG("Object Content-Type is not the descriptor's type\n");
            setInstallStatus(TDL_STATUS_NON_ACCEPTABLE_CONTENT, QXA_ERR_BAD_DESCRIPTOR);
            (void)endObjectPhase();
            return QXA_ERR_BAD_DESCRIPTOR;
        }
        uint16_t result = checkObjectHeaders(contentLength);
        if (result != 0) return result;
        // From here on TDL_onReceived calls recvObjectData, which overwrites the buffer from its
        // start. Body bytes that came along with the headers must therefore be handled now.
        state->step = TDL_STEP_OBJECT_DATA;
        if (state->recvLen > 0) {
            return handleObjectBodyData(state->recvBuf, state->recvLen, messageLength);
        }
        if (state->isChunked && messageLength != 0 && descriptorSize() == state->offset) {
            setInstallStatus(TDL_STATUS_SUCCESS, 0);
            return endObjectPhase();
        }
        return 0;
    }
    DL_DEBUG("Unexpected HTTP Object response code %d!\n", (int)status);
    // A 206 to a request from byte 0 also ends here, as do all other codes. The server receives
    // status 954, and the session error tells a 401 from the rest.
    setInstallStatus(TDL_STATUS_LOADER_ERROR,
                     status == kHttpUnauthorized ? QXA_ERR_HTTP_AUTH : QXA_ERR_HTTP_EXCHANGE);
    return endObjectPhase();
}

// Receives the header phase of all three request kinds, collecting at recvLen until a handler
// takes over. Object data after the headers goes through recvObjectData instead.
uint16_t recvHeaderData() {
    TDM_DlState *state = dl();
    // A full buffer leaves no room for the next receive. A descriptor that fills it without being
    // complete therefore ends the download.
    if (state->recvLen >= TDL_RECV_BUFFER_SIZE) {
        DL_DEBUG("recvHeaderData: DD or some chunk is larger than %d bytes\n",
                 (int)TDL_RECV_BUFFER_SIZE);
        state->error = static_cast<int16_t>(QXA_ERR_COMM_FATAL);
        (void)closeThen(finishSession);
        return QXA_ERR_COMM_FATAL;
    }
    uint32_t dataLength = 0;
    uint32_t messageLength = 0;
    QXA_UTL_StringMap *headers = nullptr;
    int32_t connId = state->connId;
    // A redirect is followed inside the receive: its request carries this download's headers.
    QXA_CommParams *params = QXA_Comm_getDlParams();
    bool registered = QXA_Comm_registerHttpHeadersObserver(addRequestHeaders, nullptr, params) == 0;
    uint16_t result = QXA_HTTP_receive(state->httpContext, &connId, state->recvBuf + state->recvLen,
                                       TDL_RECV_BUFFER_SIZE - state->recvLen, &dataLength,
                                       &messageLength, &headers);
    // A failed registration does not stop the receive, since the headers are needed only if a
    // redirect is followed. What was not registered must not be removed.
    if (registered) (void)QXA_Comm_unregisterHttpHeadersObserver(addRequestHeaders, params);
    if (result != 0) {
        QXA_LOG_ERROR(kLog, "recvHeaderData: Failed to read\n");
        QXA_LOG_VERBOSE(kLog, "recvHeaderData: result 0x%x\n", result);
        state->error = static_cast<int16_t>(result);
        (void)closeThen(finishSession);
        return result;
    }
    if (QXA_HTTP_isRedirect(state->httpContext)) {
        // The HTTP client closed, opened the new location and sent the request again; the close
        // event of the old connection has nothing to continue, and the answer comes on connId.
        state->connId = connId;
        state->recvLen = 0;
        state->onClosed = nullptr;
        return 0;
    }
    if (dataLength == 0 && headers == nullptr) return 0;
    state->recvLen += dataLength;
    uint32_t status = 0;
    result = QXA_HTTP_getStatusCode(state->httpContext, &status);
    if (result != 0) return result;
    QXA_LOG_TRACE(kLog, "Got HTTP response, %d\n", (int)status);
    bool isDescriptor = false;
    uint32_t contentLength = 0;
    result = handleResponseHeaders(headers, &isDescriptor, &contentLength);
    if (result != 0) return result;

    switch (state->step) {
        case TDL_STEP_DESCRIPTOR:
            return onDescriptorResponse(status, isDescriptor, contentLength, messageLength);
        case TDL_STEP_OBJECT_REQUEST:
            return onObjectResponse(status, headers, contentLength, messageLength);
        case TDL_STEP_INSTALL_NOTIFY:
            if (status >= 200 && status <= 299) {
                DL_DEBUG("reportingStatus succeeded (%d)\n", (int)status);
            } else {
                DL_DEBUG("reportingStatus has failed (%d)\n", (int)status);
                // An error the object already had is kept, so the session ends with the first
                // cause and a failed report counts only after a successful object.
                if (state->error == 0) state->error = static_cast<int16_t>(QXA_ERR_COMM_FATAL);
            }
            return closeThen(finishSession);
        default:
            return QXA_ERR_UNEXPECTED_EVENT;
    }
}

uint16_t startObjectDownload() {
    TDM_DlState *state = dl();
    // In the alternative mode the offset was settled earlier, either from the record in
    // TDL_onOpened or reset to 0 after the HEAD.
    if (!isAlternativeMode()) loadResumeInfo();
    uint16_t result = openConnection(getObjectUrl());
    // With a result of 0 this clears the error, which handleObjectBodyData asserts, while the
    // status stays at loader error until the object is complete.
    setInstallStatus(TDL_STATUS_LOADER_ERROR, result);
    if (result != 0) {
        (void)endObjectPhase();
        return result;
    }
    state->step = TDL_STEP_OBJECT_REQUEST;
    state->retryCount = 0;
    return 0;
}

uint16_t confirmAndDownload() {
    // Nonzero means the download may go on now. With 0 the step stays TDL_STEP_DESCRIPTOR without
    // a connection, the condition TDL_onContinue checks before it starts the object.
    if (QXA_Downloader_confirmDownload() != 0) return startObjectDownload();
    DL_DEBUG("waiting for the application's confirmation\n");
    return 0;
}

uint16_t startInstallNotify() {
    TDM_DlState *state = dl();
    flushResumeRecord();
    const char *uri = descriptorField(E_QXA_DDField_installNotifyURI);
    bool successOnly = QXA_Config_getIBool("installnotifysuccessonly") != 0;
    // The session ends without a report when the descriptor names no address for one, or when only
    // successes are reported and this is not one.
    if (uri == nullptr || (successOnly && state->error != 0)) return finishSession();
    uint16_t result = openConnection(uri);
    if (result == 0) {
        state->step = TDL_STEP_INSTALL_NOTIFY;
        state->retryCount = 0;
        return 0;
    }
    // A report that could not be opened does not change state->error: the session still ends with
    // the object's own result. The open error is only returned, or 0 when just successes are
    // reported.
    state->installNotifyError = static_cast<int16_t>(successOnly ? 0 : result);
    (void)finishSession();
    return static_cast<uint16_t>(state->installNotifyError);
}

// Sends the request that belongs to the current step: GET or HEAD for the descriptor, GET for the
// object, POST with the status text for the report. The object's Accept header comes from
// addRangeHeaders and not from here.
uint16_t sendRequest() {
    TDM_DlState *state = dl();
    uint32_t method = kMethodGet;
    const char *accept = nullptr;
    char *body = nullptr;
    uint32_t bodyLength = 0;
    uint16_t result = 0;
    if (state->step == TDL_STEP_DESCRIPTOR) {
        if (!isAlternativeMode()) {
            accept = kDescriptorAccept;
        } else {
            method = kMethodHead;
        }
    } else if (state->step == TDL_STEP_INSTALL_NOTIFY) {
        method = kMethodPost;
        body = QXA_UTL_strdup(omadl_statusText(state->installStatus));
        if (body == nullptr) {
            result = QXA_ERR_NO_MEMORY;
        } else {
            bodyLength = static_cast<uint32_t>(strlen(body));
        }
    }
    QXA_CommParams *params = QXA_Comm_getDlParams();
    // The header callback is registered only around the send, so it cannot add this download's
    // headers to requests made at other times.
    if (result == 0)
        result = QXA_Comm_registerHttpHeadersObserver(addRequestHeaders, nullptr, params);
    if (result == 0) {
        uint16_t sent =
            QXA_HTTP_send(state->httpContext, state->connId,
                          reinterpret_cast<const uint8_t *>(body), bodyLength, method, accept);
        uint16_t unregistered = QXA_Comm_unregisterHttpHeadersObserver(addRequestHeaders, params);
        // An error of the send itself takes precedence over one from removing the callback, but
        // either one ends the download.
        result = sent != 0 ? sent : unregistered;
    }
    QXA_PL_free(body);
    if (result == 0) {
        state->isRequestSent = 1;
        // The answer is collected from the start of the buffer; bytes of the previous step's
        // response must not come before it.
        state->recvLen = 0;
        return 0;
    }
    setInstallStatus(TDL_STATUS_LOSS_OF_SERVICE, result);
    (void)closeThen(finishSession);
    return result;
}

// Decides between retry and giving up once the broken connection is closed. Continuations take no
// arguments, so the error arrives through brokenError, which TDL_onBroken has set.
uint16_t postOnBroken() {
    TDM_DlState *state = dl();
    DL_DEBUG("TDL_postOnBroken: enter, error=0x%x step=%u\n",
             (unsigned)(uint16_t)state->brokenError, (unsigned)state->step);
    uint16_t broken = static_cast<uint16_t>(state->brokenError);
    // With maxnetretries at 3, breaks at counts 0, 1 and 2 are retried and the one at count 3
    // gives up. Fatal errors are not retried, and the application may refuse each retry through
    // the callback below.
    bool retry = QXA_UTL_ERR_isCommsErrorNonFatal(broken) &&
                 state->retryCount < QXA_Config_getIU32("maxnetretries");
    if (retry) {
        QXA_ConnectionRetryNotifyCB ask = QXA_Comm_getConnectionRetryNotifyCB();
        if (ask != nullptr) {
            retry = ask(QXA_Comm_getConnectionRetryNotifyContext(), kSessionTypeDownload,
                        state->brokenError, static_cast<int32_t>(state->retryCount)) != 0;
        }
    }
    uint16_t giveUpError = broken;
    const char *target = nullptr;
    switch (state->step) {
        case TDL_STEP_DESCRIPTOR:
            target = state->url;
            break;
        case TDL_STEP_OBJECT_REQUEST:
        case TDL_STEP_OBJECT_DATA:
            if (retry) {
                // A new connection needs a new request, so the data step goes back to the request
                // step. Left in the data step, the response headers would not be processed.
                state->step = TDL_STEP_OBJECT_REQUEST;
                target = getObjectUrl();
                if (QXA_DLApproveRetryCB approve = QXA_Downloader_getApproveRetryCB()) {
                    int32_t answer = approve(target, state->offset, descriptorSize());
                    // Nonzero refuses the retry, and the application's answer replaces the
                    // connection error as the reason the download ends with.
                    if (answer != 0) {
                        retry = false;
                        giveUpError = static_cast<uint16_t>(answer);
                    }
                }
            }
            break;
        case TDL_STEP_INSTALL_NOTIFY:
            target = descriptorField(E_QXA_DDField_installNotifyURI);
            break;
        default:
            return QXA_ERR_UNEXPECTED_EVENT;
    }
    uint16_t openResult = 0;
    if (retry && target != nullptr) {
        state->retryCount += 1;
        QXA_LOG_TRACE(kLog, "Connection broken, %#x, retrying.\n", broken);
        // The offset is taken from the record and the stored file again, so the new range may
        // begin earlier than the last byte received before the break.
        if (!isAlternativeMode()) loadResumeInfo();
        openResult = openConnection(target);
        if (openResult == 0) return 0;
    } else {
        QXA_LOG_TRACE(kLog, "Connection broken, %#x, giving up.\n", broken);
    }
    state->error = static_cast<int16_t>(giveUpError);
    // Only the object phase has a result worth reporting to the server, here status 903. A failed
    // descriptor or report step ends the session directly.
    if (state->step == TDL_STEP_OBJECT_REQUEST || state->step == TDL_STEP_OBJECT_DATA) {
        setInstallStatus(TDL_STATUS_LOSS_OF_SERVICE, giveUpError);
        uint16_t result = startInstallNotify();
        return giveUpError == QXA_ERR_NO_MEMORY ? QXA_ERR_NO_MEMORY : result;
    }
    (void)finishSession();
    return giveUpError == QXA_ERR_NO_MEMORY ? QXA_ERR_NO_MEMORY : openResult;
}

}  // namespace

extern "C" {

// Null for an index outside the table. Callers inside this code pass installStatus, which
// setInstallStatus asserts to be in range, before they measure the text.
const char *omadl_statusText(uint32_t index) {
    return index < TDL_STATUS_COUNT ? kStatusTexts[index] : nullptr;
}

// Prepares the state and the HTTP context but opens nothing; the first connection follows in
// TDL_onInitialized. On failure all that was allocated is released and the end is reported, so the
// caller has only the error to handle.
uint16_t TDL_download(const char *url) {
    DL_DEBUG("TDL_download: enter\n");
    QXA_ASSERT(dl() == nullptr && url != nullptr);
    auto *state = static_cast<TDM_DlState *>(QXA_UTL_calloc(sizeof(TDM_DlState)));
    if (state == nullptr) {
        reportEnd(static_cast<int16_t>(QXA_ERR_NO_MEMORY));
        return QXA_ERR_NO_MEMORY;
    }
    state->connId = -1;
    state->eTagType = QXA_DL_VALIDATOR_NONE;
    TDM_TRG_sessionStateChange(kSessionTypeDownload, kSessionStarted, 0, 0);
    QXA_CommObserver observer = {};
    // The context pointer carries the session type as a number and must not be dereferenced.
    observer.context = reinterpret_cast<void *>(static_cast<uintptr_t>(kSessionTypeDownload));
    observer.notifyCommInit = QXA_notifyCommInit;
    observer.notifyCommOpen = QXA_notifyCommOpened;
    observer.notifyTransport = QXA_notifyCommTransport;
    observer.notifyCommBroken = QXA_notifyCommBroken;
    observer.notifyCommBrokenEx = QXA_notifyCommBrokenEx;
    observer.notifyCommClosed = QXA_notifyCommClosed;
    observer.notifyCommTerminated = QXA_notifyCommTerminated;
    QXA_CommParams *params = QXA_Comm_getDlParams();
    DL_DEBUG("TDL_download: proxy=%s, userAgent=%s, proxyAuthLevel=%d\n",
             params != nullptr ? QXA_UTL_stringPrintNull(params->proxy) : "(null)",
             params != nullptr ? QXA_UTL_stringPrintNull(params->userAgent) : "(null)",
             params != nullptr ? (int)params->proxyAuthLevel : 0);
    uint16_t result = QXA_HTTP_init(&state->httpContext, &observer, params);
    if (result != 0) {
        QXA_PL_free(state);
        reportEnd(static_cast<int16_t>(result));
        return result;
    }
    state->url = QXA_UTL_strdup(url);
    if (state->url == nullptr) {
        (void)QXA_setSessionEnableMode(kEnableModeLowPriorityOnly);
        (void)QXA_HTTP_term(state->httpContext);
        QXA_HTTP_destoryContext(&state->httpContext);
        QXA_PL_free(state);
        reportEnd(static_cast<int16_t>(QXA_ERR_NO_MEMORY));
        return QXA_ERR_NO_MEMORY;
    }
    // Published last, when the HTTP context and the URL copy both exist. Until then the entry
    // points see no download, and the failure paths above can free the state directly.
    TDM_Context_setDlState(state);
    DL_DEBUG("TDL_download: return 0\n");
    return 0;
}

uint16_t TDL_onInitialized(void) {
    TDM_DlState *state = dl();
    if (state == nullptr) return QXA_ERR_NOT_HANDLED;
    DL_DEBUG("TDL_onInitialized: enter\n");
    // The HTTP context's init event belongs to a download that has not started its first step;
    // one that was cancelled meanwhile is already finished and opens nothing.
    if (state->step != TDL_STEP_CREATED) return 0;
    QXA_ASSERT(state->url != nullptr);
    state->connId = -1;
    uint16_t result = openConnection(state->url);
    if (result == 0) {
        state->step = TDL_STEP_DESCRIPTOR;
        state->retryCount = 0;
    } else {
        state->error = static_cast<int16_t>(result);
        (void)TDL_postInitializeFailure();
    }
    DL_DEBUG("TDL_onInitialized: return 0x%x\n", result);
    return result;
}

// Ends a download whose first URL could not be opened, without flushing a record or sending a
// report. An error of 0 is replaced, so that the end is not reported as a completed session.
uint16_t TDL_postInitializeFailure(void) {
    TDM_DlState *state = dl();
    if (state == nullptr) return QXA_ERR_NOT_HANDLED;
    (void)QXA_setSessionEnableMode(kEnableModeLowPriorityOnly);
    (void)QXA_HTTP_term(state->httpContext);
    state->step = TDL_STEP_FINISHED;
    reportEnd(state->error != 0 ? state->error : static_cast<int16_t>(QXA_ERR_ENDED_BY_ENGINE));
    return 0;
}

uint16_t TDL_onOpened(void) {
    TDM_DlState *state = dl();
    if (state == nullptr) return QXA_ERR_NOT_HANDLED;
    DL_DEBUG("TDL_onOpened: enter, step=%u\n", (unsigned)state->step);
    if (state->isRequestSent) {
        // A followed redirect sent the request on its new connection already.
        return QXA_HTTP_isRedirect(state->httpContext) ? 0 : QXA_ERR_INVALID_ARG;
    }
    if (state->step == TDL_STEP_DESCRIPTOR && isAlternativeMode()) {
        loadResumeInfo();
        // The connection just opened leads to the descriptor URL and has carried no request. It is
        // closed, and the object is requested on a new one with the stored size standing in for
        // the HEAD's answer.
        if (state->resumeFileSize != 0) {
            // A resumable package: no HEAD and no second confirmation.
            setDescriptorSize(state->resumeFileSize);
            return closeThen(startObjectDownload);
        }
    }
    uint16_t result = sendRequest();
    DL_DEBUG("TDL_onOpened: return 0x%x\n", result);
    return result;
}

uint16_t TDL_onReceived(void) {
    TDM_DlState *state = dl();
    if (state == nullptr) return QXA_ERR_NOT_HANDLED;
    DL_DEBUG("TDL_onReceived: enter, step=%u\n", (unsigned)state->step);
    // Data events may still be queued when a connection is closed, or arrive before a request was
    // sent. Neither has a response to read.
    if (!state->isRequestSent || state->connId == -1) return 0;
    uint16_t result = state->step == TDL_STEP_OBJECT_DATA ? recvObjectData() : recvHeaderData();
    DL_DEBUG("TDL_onReceived: return 0x%x\n", result);
    return result;
}

// Does not retry by itself: the error is stored and the connection closed, and postOnBroken
// decides after that. A 412 is the exception and restarts the object at once.
uint16_t TDL_onBroken(int16_t error) {
    TDM_DlState *state = dl();
    if (state == nullptr) return QXA_ERR_NOT_HANDLED;
    DL_DEBUG("TDL_onBroken: enter, error=0x%x\n", (unsigned)(uint16_t)error);
    // The HTTP client reports a 412 as a failed exchange before the response reaches the header
    // phase; it means the stored part of the object is stale, so the object starts over.
    uint32_t status = 0;
    bool objectRequest = state->step == TDL_STEP_OBJECT_REQUEST ||
                         (state->step == TDL_STEP_DESCRIPTOR && isAlternativeMode());
    if (objectRequest && static_cast<uint16_t>(error) == QXA_ERR_HTTP_EXCHANGE &&
        QXA_HTTP_getStatusCode(state->httpContext, &status) == 0 &&
        status == kHttpPreconditionFailed) {
        return onPreconditionFailed();
    }
    // A broken connection without an error code is the peer's close, never a success.
    state->brokenError = error != 0 ? error : static_cast<int16_t>(QXA_ERR_COMM_NOT_FATAL);
    (void)closeThen(postOnBroken);
    DL_DEBUG("TDL_onBroken: return 0\n");
    return 0;
}

uint16_t TDL_onClosed(void) {
    TDM_DlState *state = dl();
    if (state == nullptr) return QXA_ERR_NOT_HANDLED;
    DL_DEBUG("TDL_onClosed: enter\n");
    // A continuation runs once; the one it runs may store the next.
    TDL_Continuation next = state->onClosed;
    state->onClosed = nullptr;
    uint16_t result = next != nullptr ? next() : 0;
    DL_DEBUG("TDL_onClosed: return 0x%x\n", result);
    return result;
}

uint16_t TDL_onTerminate(void) {
    TDM_DlState *state = dl();
    if (state != nullptr && state->step != TDL_STEP_FINISHED) {
        // A termination the download did not ask for (the engine's shutdown): it still ends
        // reported once. finishSession's own TERMINATED restores the session-enable mode.
        if (state->error == 0) state->error = static_cast<int16_t>(QXA_ERR_ENDED_BY_ENGINE);
        // A waiting continuation would start another step during shutdown, so it is dropped before
        // the connection is closed.
        state->onClosed = nullptr;
        closeConnection();
        (void)finishSession();
        releaseRecord();
        return 0;
    }
    if (state != nullptr) releaseRecord();
    QXA_restoreSessionEnableMode();
    return 0;
}

uint16_t TDL_onContinue(void) {
    TDM_DlState *state = dl();
    if (state == nullptr) return QXA_ERR_NOT_HANDLED;
    DL_DEBUG("TDL_onContinue: enter\n");
    // Only a download waiting for its confirmation (step 1, no connection, nothing pending)
    // starts the object: a late or repeated confirmation must not open a second connection.
    if (state->step != TDL_STEP_DESCRIPTOR || state->connId != -1 || state->onClosed != nullptr) {
        DL_DEBUG("TDL_onContinue: not waiting for a confirmation, ignored\n");
        return 0;
    }
    uint16_t result = startObjectDownload();
    DL_DEBUG("TDL_onContinue: return 0x%x\n", result);
    return result;
}

// Ends a download at any step through the object phase's end, so the server can still be told 902
// or 952. Since the error is nonzero, no report is sent when only successes are reported.
uint16_t TDL_onAbort(int32_t isUserCancel) {
    TDM_DlState *state = dl();
    if (state == nullptr) return 0;
    if (state->step == TDL_STEP_FINISHED) return 0;
    // A cancellation already noted in the state keeps its own error code; every other abort ends
    // as stopped by the engine. The argument only chooses the status text.
    uint16_t error = static_cast<uint16_t>(state->error) == QXA_ERR_CANCELLED
                         ? QXA_ERR_CANCELLED
                         : QXA_ERR_ENDED_BY_ENGINE;
    setInstallStatus(isUserCancel ? TDL_STATUS_USER_CANCELLED : TDL_STATUS_DEVICE_ABORTED, error);
    return endObjectPhase();
}

uint16_t TDL_term(void) {
    TDM_DlState *state = dl();
    if (state == nullptr) return 0;
    if (state->step != TDL_STEP_FINISHED) {
        // The engine is going away and runs no more connection events: the end is reported now,
        // once, whether or not a connection was open.
        state->error = static_cast<int16_t>(QXA_ERR_ENDED_BY_ENGINE);
        state->onClosed = nullptr;
        closeConnection();
        (void)finishSession();
    }
    // Its TERMINATED event may never be dispatched, so the record goes now (a later TERMINATED
    // finds no download and only restores the session-enable mode).
    releaseRecord();
    return 0;
}

}  // extern "C"
