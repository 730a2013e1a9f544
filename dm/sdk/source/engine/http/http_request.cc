/*
 * Request settings and header text for the engine's HTTP client (see http_request.h).
 *
 * The header set is a string map in insertion order, so the text comes out in the order the
 * defaults were set, then in the order the observers added theirs; QXA_UTL_StringMap_set moves a
 * replaced default to the end. The text's length is computed from the map before a single
 * allocation, then written with bounded formatting. Texts that hold credentials (the Base64
 * credentials and the header text that carries them) are zeroed before they are freed.
 */
#include "dm/sdk/source/engine/http/http_request.h"

#include <string.h>

#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {
// The only authentication level for which a credential is copied and a header is sent. With
// another level the credential is ignored.
constexpr int32_t kAuthBasic = 1;
/* " " between method and target, and " HTTP/1.1\r\n" after the target. */
constexpr uint32_t kRequestLineExtra = 12;
/* ": " and CR LF of one header line. */
constexpr uint32_t kHeaderLineExtra = 4;

// Indexed by request->method, so the order is part of the interface.
// QXA_HTTP_Request_createHeaders refuses a method beyond the table's size before anything reads an
// entry, and an added entry widens that range by itself.
const char *const kMethodText[] = {"POST", "GET", "HEAD"};

// Takes the pointer by reference and clears it, so a second call finds null and does nothing. The
// length is measured before the text is zeroed.
void wipeAndFree(char *&text) {
    if (text != nullptr) QXA_PL_wipeFree(text, QXA_PL_strlen(text));
    text = nullptr;
}

// Wipes by the stored headersLength, which is why text and length must change together. The text
// may carry Authorization lines, so a plain free is not enough.
void freeHeaders(QXA_HTTP_Request *request) {
    if (request->headers != nullptr) QXA_PL_wipe(request->headers, request->headersLength);
    QXA_PL_free(request->headers);
    request->headers = nullptr;
    request->headersLength = 0;
}

void freeText(char *&text) {
    QXA_PL_free(text);
    text = nullptr;
}

// A null text counts as success and leaves the field as it was. The field's earlier content is not
// freed, so it must be empty on entry.
uint16_t copyText(char *&field, const char *text) {
    if (text == nullptr) return QXA_ERR_OK;
    field = QXA_UTL_strdup(text);
    return field != nullptr ? QXA_ERR_OK : QXA_ERR_NO_MEMORY;
}

// Stores the level first, then copies the credential only for Basic. Basic without a credential is
// an error here, so that basicValue later has a text to measure.
uint16_t copyCredential(int32_t level, const char *credential, int32_t *outLevel, char **out) {
    *outLevel = level;
    if (level != kAuthBasic) return QXA_ERR_OK;
    if (credential == nullptr) {
        QXA_LOG_ERROR(E_QXA_COMPONENT_HTTP,
                      "Error: Required username and password for HTTP "
                      "Basic authentication are missing.\n");
        return QXA_ERR_INVALID_ARG;
    }
    *out = QXA_UTL_strdup(credential);
    return *out != nullptr ? QXA_ERR_OK : QXA_ERR_NO_MEMORY;
}

// Finds either CR or LF alone, since one of them may already end a line for the receiver. Null
// holds none.
bool holdsLineBreak(const char *text) {
    return text != nullptr && strpbrk(text, "\r\n") != nullptr;
}

/* "Basic <credential>" into a new text, or null. */
char *basicValue(const char *credential) {
    // Six characters of prefix, the credential and the terminator: a credential of 8 characters
    // needs 15 bytes.
    const size_t size = strlen("Basic ") + strlen(credential) + 1;
    auto *value = static_cast<char *>(QXA_PL_malloc(size));
    if (value != nullptr && QXA_PL_snprintf(value, size, "Basic %s", credential) < 0) {
        QXA_PL_free(value);
        return nullptr;
    }
    return value;
}

// The formatted value is wiped as soon as it is in the map, so this relies on the map keeping its
// own copy.
uint16_t setSecret(QXA_UTL_StringMap *map, const char *name, const char *credential) {
    char *value = basicValue(credential);
    if (value == nullptr) return QXA_ERR_NO_MEMORY;
    const uint16_t result = QXA_UTL_StringMap_set(map, name, value);
    wipeAndFree(value);
    return result;
}

// Each step runs only while the earlier ones succeeded. On failure the map stays partly filled,
// and QXA_HTTP_Request_createHeaders destroys it.
uint16_t httpAddDefaultHeaders(QXA_HTTP_Request *request, QXA_UTL_StringMap *map) {
    uint16_t result = QXA_UTL_StringMap_set(map, "Cache-Control", "no-cache");
    if (result == QXA_ERR_OK) {
        /* The User-Agent always goes out with one trailing space. */
        const char *agent = request->userAgent != nullptr ? request->userAgent : "";
        // Two more than the agent: the added space and the terminator, so "abc" takes 5 bytes.
        const size_t size = strlen(agent) + 2;
        auto *value = static_cast<char *>(QXA_PL_malloc(size));
        if (value == nullptr) return QXA_ERR_NO_MEMORY;
        if (request->userAgent != nullptr) {
            QXA_PL_snprintf(value, size, "%s ", agent);
        } else {
            // Without an agent the value is empty, because the ": " that httpWriteHeaderText puts
            // after the name already supplies the trailing space.
            value[0] = '\0';
        }
        result = QXA_UTL_StringMap_set(map, "User-Agent", value);
        QXA_PL_free(value);
    }
    if (result == QXA_ERR_OK && request->acceptMimeType != nullptr) {
        const size_t size = strlen(request->acceptMimeType) + strlen(", */*") + 1;
        auto *value = static_cast<char *>(QXA_PL_malloc(size));
        if (value == nullptr) return QXA_ERR_NO_MEMORY;
        QXA_PL_snprintf(value, size, "%s, */*", request->acceptMimeType);
        result = QXA_UTL_StringMap_set(map, "Accept", value);
        QXA_PL_free(value);
    }
    if (result == QXA_ERR_OK) result = QXA_UTL_StringMap_set(map, "Accept-Language", "en");
    if (result == QXA_ERR_OK) result = QXA_UTL_StringMap_set(map, "Accept-Charset", "utf-8");
    if (result == QXA_ERR_OK) {
        const char *scheme = QXA_UTL_utf8casestr(request->url, "://");
        if (scheme == nullptr || scheme[3] == '\0') return QXA_ERR_BAD_REDIRECT;
        result = QXA_UTL_StringMap_set(map, "Host", scheme + 3);
    }
    if (result == QXA_ERR_OK) result = QXA_UTL_StringMap_set(map, "Connection", "close");
    // omitAuthorization holds the server credentials back for one exchange while leaving them
    // stored in the request.
    if (result == QXA_ERR_OK && request->authLevel == kAuthBasic && !request->omitAuthorization) {
        result = setSecret(map, "Authorization", request->userNamePassword);
    }
    // Proxy credentials go out only when the URL is not https. Inside an https connection the
    // request is read by the origin server, which would then receive them.
    if (result == QXA_ERR_OK && request->proxyAuthLevel == kAuthBasic &&
        strncmp(request->url, "https://", 8) != 0) {
        result = setSecret(map, "Proxy-Authorization", request->proxyUsernamePassword);
    }
    return result;
}

// Runs after the defaults are set, so an observer can replace them as well as add headers. The
// first non-zero result stops the round and fails the request.
uint16_t httpCallObservers(QXA_HTTP_Request *request, QXA_UTL_StringMap *map) {
    /* The count is read on every round: an observer may register another one. */
    for (uint32_t i = 0;
         request->headersObservers != nullptr && i < request->headersObservers->count; ++i) {
        const auto *observer = static_cast<const QXA_HttpHeadersObserver *>(
            QXA_UTL_DynArray_getItem(request->headersObservers, i));
        if (observer == nullptr || observer->callback == nullptr) continue;
        const int32_t result = observer->callback(observer->context, map);
        if (result != 0) return static_cast<uint16_t>(result);
    }
    return QXA_ERR_OK;
}

/* Every header name and value, and the request target, must stay on its own line. */
uint16_t httpCheckLineBreaks(const QXA_HTTP_Request *request, const QXA_UTL_StringMap *map) {
    // The URL and path are tested apart from the map because they form the request line.
    if (holdsLineBreak(request->url) || holdsLineBreak(request->path)) return QXA_ERR_INVALID_ARG;
    QXA_UTL_MapCursor cursor = nullptr;
    void *name = nullptr;
    void *value = nullptr;
    // A null cursor both starts the walk and marks its end, so the loop must leave on null after
    // handling the entry. Going round again would start from the first entry.
    while (QXA_UTL_Map_getNext(map, &cursor, &name, &value) == QXA_ERR_OK) {
        if (holdsLineBreak(static_cast<const char *>(name)) ||
            holdsLineBreak(static_cast<const char *>(value))) {
            QXA_LOG_ERROR(E_QXA_COMPONENT_HTTP, "Error: line break in an HTTP header\n");
            return QXA_ERR_INVALID_ARG;
        }
        if (cursor == nullptr) break;
    }
    return QXA_ERR_OK;
}

// Works in two passes over the same map, one to measure and one to write, so the map must not
// change between them.
uint16_t httpWriteHeaderText(QXA_HTTP_Request *request, const QXA_UTL_StringMap *map) {
    const char *method = kMethodText[request->method];
    const char *target = request->proxy != nullptr ? request->url : "";
    const char *path = request->path != nullptr ? request->path : "/";
    // The final 2 is the blank line that ends the headers. "POST" with path "/" and no proxy gives
    // 4 + 0 + 1 + 12 + 2 = 19, and a "Connection: close" entry adds 10 + 5 + 4 = 19.
    uint64_t length = strlen(method) + strlen(target) + strlen(path) + kRequestLineExtra + 2;
    QXA_UTL_MapCursor cursor = nullptr;
    void *name = nullptr;
    void *value = nullptr;
    while (QXA_UTL_Map_getNext(map, &cursor, &name, &value) == QXA_ERR_OK) {
        length += strlen(static_cast<const char *>(name)) +
                  strlen(static_cast<const char *>(value)) + kHeaderLineExtra;
        if (cursor == nullptr) break;
    }
    // The sum is kept in 64 bits so that it cannot wrap before this test. UINT32_MAX itself is
    // refused too, because length + 1 would become 0 when narrowed for the allocation.
    if (length >= UINT32_MAX) return QXA_ERR_FAILURE;

    auto *text = static_cast<char *>(QXA_UTL_calloc(static_cast<uint32_t>(length + 1)));
    if (text == nullptr) return QXA_ERR_NO_MEMORY;
    size_t at = 0;
    int written = QXA_PL_snprintf(text, length + 1, "%s %s%s HTTP/1.1\r\n", method, target, path);
    uint16_t result = written < 0 ? QXA_ERR_FAILURE : QXA_ERR_OK;
    at += written < 0 ? 0 : static_cast<size_t>(written);
    cursor = nullptr;
    while (result == QXA_ERR_OK && QXA_UTL_Map_getNext(map, &cursor, &name, &value) == QXA_ERR_OK) {
        written =
            QXA_PL_snprintf(text + at, length + 1 - at, "%s: %s\r\n",
                            static_cast<const char *>(name), static_cast<const char *>(value));
        if (written < 0) result = QXA_ERR_FAILURE;
        at += written < 0 ? 0 : static_cast<size_t>(written);
        if (cursor == nullptr) break;
    }
    if (result == QXA_ERR_OK && QXA_PL_snprintf(text + at, length + 1 - at, "\r\n") < 0) {
        result = QXA_ERR_FAILURE;
    }
    if (result != QXA_ERR_OK) {
        // Credentials may already have been written when a later line fails, so the whole buffer
        // is wiped, not just the part up to at.
        QXA_PL_wipe(text, length);
        QXA_PL_free(text);
        return result;
    }
    // The old text is released only once the new one is whole. headersLength leaves out the
    // terminator.
    freeHeaders(request);
    request->headers = text;
    request->headersLength = static_cast<uint32_t>(length);
    return QXA_ERR_OK;
}

}  // namespace

extern "C" {

// Stops at the first failure and leaves the texts copied so far in the request, for
// QXA_HTTP_Request_freeParams to release. Null params keep the request's settings unchanged.
uint16_t QXA_HTTP_Request_fillParams(QXA_HTTP_Request *request, const QXA_CommParams *params) {
    if (request == nullptr) return QXA_ERR_INVALID_ARG;
    if (params == nullptr) return QXA_ERR_OK;
    uint16_t result =
        copyText(request->proxy, httpProxyIsSet(params->proxy) ? params->proxy : nullptr);
    if (result == QXA_ERR_OK) result = copyText(request->userAgent, params->userAgent);
    if (result == QXA_ERR_OK) {
        result = copyCredential(params->authLevel, params->userNamePassword, &request->authLevel,
                                &request->userNamePassword);
    }
    if (result == QXA_ERR_OK) {
        result = copyCredential(params->proxyAuthLevel, params->proxyUsernamePassword,
                                &request->proxyAuthLevel, &request->proxyUsernamePassword);
    }
    if (result == QXA_ERR_OK) {
        // The observer array is borrowed, not copied: it must outlive the request, and observers
        // added to it later take part in the next header build.
        request->headersObservers = params->httpHeadersObservers;
        request->isHttpsMandatory = params->isHttpsMandatory;
    }
    return result;
}

// The order matters: defaults, then observers, then the line break check, which has to see what
// the observers added, and only then the text.
uint16_t QXA_HTTP_Request_createHeaders(QXA_HTTP_Request *request) {
    if (request == nullptr) return QXA_ERR_INVALID_ARG;
    uint16_t result = QXA_ERR_OK;
    if (request->url == nullptr) {
        result = QXA_ERR_BAD_REDIRECT;
    } else if (request->method >= sizeof kMethodText / sizeof kMethodText[0]) {
        result = QXA_ERR_INVALID_ARG;
    } else {
        QXA_LOG_TRACE(E_QXA_COMPONENT_HTTP, "Performing HTTP %s\n", kMethodText[request->method]);
        request->headersMap = QXA_UTL_StringMap_create(false);
        if (request->headersMap == nullptr) result = QXA_ERR_NO_MEMORY;
    }
    if (result == QXA_ERR_OK) result = httpAddDefaultHeaders(request, request->headersMap);
    if (result == QXA_ERR_OK) result = httpCallObservers(request, request->headersMap);
    if (result == QXA_ERR_OK) result = httpCheckLineBreaks(request, request->headersMap);
    if (result == QXA_ERR_OK) result = httpWriteHeaderText(request, request->headersMap);
    // The map exists only during the build, on success as well as failure, so an observer must not
    // keep the pointer it was given.
    QXA_UTL_Map_destroy(&request->headersMap);
    // A failed build also drops the URL, path and body, so the request has to be filled again
    // before another try.
    if (result != QXA_ERR_OK) QXA_HTTP_Request_reset(request, 0);
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "-QXA_HTTP_Request_createHeaders [return: %x]\n", result);
    return result;
}

// A non-zero keepRedirectData keeps the body, the accepted type and omitAuthorization, which the
// repeated request needs. URL, path and header text always go, since the new location brings its
// own. Proxy, user agent and credentials survive either way.
void QXA_HTTP_Request_reset(QXA_HTTP_Request *request, uint32_t keepRedirectData) {
    if (request == nullptr) return;
    freeText(request->path);
    freeText(request->url);
    freeHeaders(request);
    if (!keepRedirectData) {
        freeText(request->acceptMimeType);
        QXA_PL_free(request->body);
        request->body = nullptr;
        request->bodyLength = 0;
        request->omitAuthorization = 0;
    }
}

// Releases the settings that a reset keeps, along with the data of the last exchange. The request
// structure and the borrowed observer array stay with their owners.
void QXA_HTTP_Request_freeParams(QXA_HTTP_Request *request) {
    if (request == nullptr) return;
    freeText(request->proxy);
    wipeAndFree(request->proxyUsernamePassword);
    freeText(request->userAgent);
    wipeAndFree(request->userNamePassword);
    QXA_PL_free(request->body);
    request->body = nullptr;
    request->bodyLength = 0;
    freeText(request->url);
    freeText(request->path);
    freeHeaders(request);
    freeText(request->acceptMimeType);
}

}  // extern "C"
