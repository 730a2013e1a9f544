/*
 * The engine's HTTP client (see http_client.h): the context, the order of a connection's life,
 * the observer through which the connection layer's events reach the caller, the rules by which
 * received bytes reach the caller's buffer, and the following of redirects.
 *
 * Broken connections: every failure the caller must hear about goes through reportBroken, which
 * records the error in lastError; the layer's own reports arrive through QXA_HTTP_onSocketBrokenEx,
 * which records it too. While lastError stands nothing is reported again and receive calls do not
 * touch the connection, so a caller hears of one broken connection once, until it closes.
 *
 * URLs come from servers (the DM server's RespURI, a package URL, a redirect's Location), so a URL
 * is checked before it is opened: one token of visible ASCII with an http:// or https:// host, and
 * never http:// while HTTPS is mandatory.
 */
#include "dm/sdk/source/engine/http/http_client.h"

#include <string.h>

#include <string_view>

#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Carries one HTTP exchange at a time over a connection layer, passing that layer's events on to
// the caller's observer. An exchange runs open, send, one or more receives, then close, which
// resets the request and response for the next one. A receive that completes a redirect header
// closes the connection, opens the target and sends the kept request again before it returns. The
// isRedirect flag tells the shared open, send and reset steps whether they serve a new exchange or
// continue a chain. Termination comes before the context is destroyed, since destroying does not
// end the connection layer.
constexpr uint32_t kMethodCount = 3;
/* How much of an outgoing request the verbose log shows. */
constexpr uint32_t kDumpBytes = 100;
constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";

// The comparison is case-sensitive, so a scheme in capitals does not match and such a URL gets no
// host in QXA_HTTP_getHost. A text shorter than the prefix is read no further than its terminating
// zero.
bool startsWith(const char *text, std::string_view prefix) {
    return text != nullptr && strncmp(text, prefix.data(), prefix.size()) == 0;
}

/* One token of visible ASCII: a control byte or a space would change the request line. */
bool isVisibleToken(const char *url) {
    // An empty text passes, so redirectTargetAllowed tests for that itself. The cast makes bytes
    // from 0x80 up compare as 128 to 255; as negative chars they would fall under the space and be
    // refused.
    for (const char *p = url; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c == 0x7F) return false;
    }
    return true;
}

/* Host (ASCII case folded away by the comparison) and port of an absolute http(s) URL. */
struct Origin {
    std::string_view host;
    uint32_t port = 0;
};

// Splits the authority part of a URL into host and port without copying, so the result is valid
// only as long as the url text. Port 0 marks a URL that cannot be compared: another scheme or an
// unusable port. A missing port becomes 443 or 80, which makes "host" and "host:443" the same
// origin under https. User information before the host stays part of it.
Origin originOf(const char *url) {
    Origin origin;
    const bool secure = startsWith(url, kHttps);
    if (!secure && !startsWith(url, kHttp)) return origin; /* not opened at all: no port */
    const char *start = url + (secure ? kHttps.size() : kHttp.size());
    const char *end = start;
    while (*end != '\0' && *end != '/' && *end != '?' && *end != '#') ++end;
    std::string_view authority(start, static_cast<size_t>(end - start));
    origin.port = secure ? 443 : 80;
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    // A colon inside brackets belongs to an IPv6 literal: "[a::b]" keeps its default port, while
    // "[a::b]:81" has its last colon after the bracket and gives port 81.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        uint32_t port = 0;
        bool digits = colon + 1 < authority.size();
        for (size_t i = colon + 1; i < authority.size() && digits; ++i) {
            const char c = authority[i];
            // The bound is tested before the multiplication, so an accepted number is at most
            // 999999 and cannot overflow. "host:" and "host:8x" both end with digits false and get
            // port 0.
            digits = c >= '0' && c <= '9' && port < 100000;
            port = port * 10 + static_cast<uint32_t>(c - '0');
        }
        origin.port = digits ? port : 0;
        authority = authority.substr(0, colon);
    }
    origin.host = authority;
    return origin;
}

// A port of 0 on the first side fails at once, so two unusable URLs never count as equal. The
// lengths are compared before the text because the views are not zero-terminated and the
// comparison needs one common length.
bool sameOrigin(const char *a, const char *b) {
    const Origin x = originOf(a);
    const Origin y = originOf(b);
    return x.port != 0 && x.port == y.port && x.host.size() == y.host.size() &&
           (x.host.empty() || QXA_PL_strncasecmp(x.host.data(), y.host.data(), x.host.size()) == 0);
}

/* A redirect target must be one token (it becomes the next request line), and may not leave
 * TLS, nor lead to http while HTTPS is mandatory. */
bool redirectTargetAllowed(const QXA_HTTP_Context *context, const char *target) {
    if (target[0] == '\0' || !isVisibleToken(target)) return false;
    if (!startsWith(target, kHttp)) return true; /* https, or refused later by the open */
    if (context->request.isHttpsMandatory) return false;
    // With no current URL startsWith gives false and the http target is allowed, as there is no
    // TLS connection to leave.
    return !startsWith(context->request.url, kHttps);
}

// The error is stored before the observer runs, so an observer that closes the connection from
// inside the callback leaves lastError at 0 and not at a stale code. The signed cast only fits the
// callback's type; the same 16 bits are passed.
uint16_t reportBroken(QXA_HTTP_Context *context, int32_t connId, uint16_t error) {
    context->lastError = error;
    return context->observer.notifyCommBrokenEx(context->observer.context, connId,
                                                static_cast<int16_t>(error));
}

/* The first bytes of an outgoing request for the verbose log, with credential values masked. */
void dumpRequestStart(const uint8_t *bytes, uint32_t length) {
    if (!QXA_UTL_Logger_isAboveThreshold(E_QXA_COMPONENT_HTTP, QXA_LOG_LEVEL_VERBOSE)) return;
    // Masking is done on a local copy, so the bytes that are about to be sent stay unchanged.
    uint8_t shown[kDumpBytes];
    const uint32_t count = length < kDumpBytes ? length : kDumpBytes;
    memcpy(shown, bytes, count);
    static const std::string_view kSecretHeaders[] = {"authorization:", "proxy-authorization:"};
    for (uint32_t line = 0; line < count;) {
        for (std::string_view name : kSecretHeaders) {
            // Near the end of the copy fewer bytes remain than the name has, so the comparison is
            // cut to what is there and does not read past count. The loop condition guarantees at
            // least one byte.
            const uint32_t room = count - line;
            const uint32_t compared =
                room < name.size() ? room : static_cast<uint32_t>(name.size());
            /* A name cut by the end of the dump is masked too: its value may follow unseen. */
            if (QXA_PL_strncasecmp(reinterpret_cast<const char *>(shown + line), name.data(),
                                   compared) != 0) {
                continue;
            }
            uint32_t at = line + compared;
            while (at < count && shown[at] == ' ') ++at;
            // Everything after the name up to the line break is starred, the scheme word included:
            // "Authorization: Basic abc" shows nine stars. The line break itself stays, as the
            // search for the next line start depends on it.
            for (; at < count && shown[at] != '\r' && shown[at] != '\n'; ++at) shown[at] = '*';
        }
        const auto *lf = static_cast<const uint8_t *>(memchr(shown + line, '\n', count - line));
        if (lf == nullptr) break;
        line = static_cast<uint32_t>(lf - shown) + 1;
    }
    QXA_UTL_Logger_lock();
    QXA_UTL_Logger_dumpFormattedHex(shown, count);
    QXA_UTL_Logger_unlock();
}

/* Moves what the call produced into the caller's outputs. */
void httpSetOutputs(QXA_HTTP_Context *context, uint8_t *buffer, uint32_t bufferSize,
                    uint32_t received, uint32_t *outDataLength, uint32_t *outContentLength) {
    // Turns the analysed response into the data length and content length the caller sees, with
    // body bytes at the front of the buffer. It runs only after a successful analysis that did not
    // start a redirect.
    QXA_HTTP_Response &r = context->response;
    // A chunked body has no total until its last chunk, so the content length is 0 before then.
    // The answer to a HEAD request has no body whatever its headers say, so it takes the plain
    // path below.
    if (r.isChunked && context->request.method != QXA_HTTP_METHOD_HEAD) {
        *outContentLength = r.isLastChunk ? r.chunkedTotal : 0;
        *outDataLength = r.bodyState != QXA_HTTP_BODY_NONE ? r.dataLength : 0;
#if QXA_ENGINE_RELEASE_LAW
        /* A call without body bytes hands over a cleared buffer, as for a plain body. */
        if (r.bodyState == QXA_HTTP_BODY_NONE) memset(buffer, 0, bufferSize);
#endif
        return;
    }
    if (r.bodyState == QXA_HTTP_BODY_AFTER_HDR) {
        // The read held both the header end and the first body bytes. With 500 bytes received and
        // a header of 180, the remaining 320 move to the front; source and target can overlap,
        // hence memmove. headerEnd has to point into this same buffer.
        const auto headerBytes = static_cast<uint32_t>(r.headerEnd - buffer);
        memmove(buffer, r.headerEnd, received - headerBytes);
        *outDataLength = received - headerBytes;
    } else if (r.bodyState == QXA_HTTP_BODY_ONLY) {
        *outDataLength = received;
    } else {
        *outDataLength = 0;
        memset(buffer, 0, bufferSize);
    }
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP,
                    "QXA_HTTP_analyzeReceive received %d bytes and buffer size %d\n",
                    (int)*outDataLength, (int)bufferSize);
    *outContentLength = r.contentLength;
}

/* Opens url for the current exchange; a redirect reopens through here without ending it. */
uint16_t openConnection(QXA_HTTP_Context *context, int32_t *outConnId, const char *url) {
    *outConnId = QXA_HTTP_NO_CONNECTION;
    const char *host = nullptr;
    const char *path = nullptr;
    uint32_t hostLength = 0;
    QXA_HTTP_getHost(url, &host, &hostLength, &path);
    // The checks up to the HTTPS rule come before any change to the context, so a refused URL
    // leaves the previous request and response as they were.
    if (host == nullptr || hostLength == 0) {
        QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "Unable to determine host\n");
        return QXA_HTTP_ERR_BAD_URL;
    }
    if (!isVisibleToken(url)) {
        QXA_LOG_ERROR(E_QXA_COMPONENT_HTTP, "Error: URL holds control bytes or spaces\n");
        return QXA_HTTP_ERR_BAD_URL;
    }
    if (context->request.isHttpsMandatory && startsWith(url, kHttp)) {
        QXA_LOG_ERROR(E_QXA_COMPONENT_HTTP, "Error: HTTPS is mandatory, http URL refused\n");
        return QXA_HTTP_ERR_BAD_URL;
    }

    // The old texts are freed before url is copied, so url must not be the context's own
    // request.url. The redirect path passes the response's separate redirectUrl.
    QXA_PL_free(context->request.path);
    QXA_PL_free(context->request.url);
    context->request.path = path != nullptr ? QXA_UTL_strdup(path) : nullptr;
    // Only scheme and authority are kept as the connection URL, and the rest goes to path: a URL
    // ending in "host/a?b" is stored up to "host", with "/a?b" as its path. Without a slash the
    // path is null, which is not an error.
    context->request.url = QXA_UTL_strndup(url, static_cast<uint32_t>(host + hostLength - url));
    // Either copy may have failed, so both are dropped and set to null; a later open or destroy
    // then frees nothing twice.
    if (context->request.url == nullptr || (path != nullptr && context->request.path == nullptr)) {
        QXA_PL_free(context->request.path);
        QXA_PL_free(context->request.url);
        context->request.path = nullptr;
        context->request.url = nullptr;
        return QXA_ERR_NO_MEMORY;
    }
    QXA_HTTP_Response_reset(&context->response);
#if QXA_ENGINE_RELEASE_LAW
    QXA_PL_free(context->host);
    // The host is copied before the observer below may replace the connection URL, so it keeps the
    // name from the URL that was asked for.
    context->host = QXA_UTL_strndup(host, hostLength);
    if (context->host == nullptr) {
        QXA_PL_free(context->request.path);
        QXA_PL_free(context->request.url);
        context->request.path = nullptr;
        context->request.url = nullptr;
        return QXA_ERR_NO_MEMORY;
    }
    if (context->connUrlObserver != nullptr) {
        /* The observer may put another heap text in place of the connection URL; the request owns
         * whatever it leaves there. */
        const uint16_t refused =
            context->connUrlObserver(context->connUrlObserverContext, &context->request.url);
        if (refused != QXA_ERR_OK) return refused;
        if (context->request.url == nullptr) {
            QXA_LOG_ERROR(E_QXA_COMPONENT_HTTP, "Error: no connection URL left by the observer\n");
            return QXA_HTTP_ERR_BAD_URL;
        }
    }
    {
        /* User information before an '@' may hold a password: the log shows what follows it. */
        const char *shown = context->request.url;
        const char *at = strrchr(shown, '@');
        QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP,
                        "Calling QXA_Comm_PL_Conn_open: inContext=%p, inUrl=%s%s\n",
                        static_cast<void *>(context->connContext), at != nullptr ? "***@" : "",
                        at != nullptr ? at + 1 : shown);
    }
#endif
    // connContext is null once QXA_HTTP_term has run, so an open after termination ends here.
    if (context->connContext == nullptr) return QXA_ERR_NO_CONTEXT;
    const uint16_t result =
        QXA_Comm_PL_Conn_open(context->connContext, &context->connId, context->request.url);
#if QXA_ENGINE_RELEASE_LAW
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "QXA_Comm_PL_Conn_open returned 0x%x. outConnId=%d\n",
                    result, (int)context->connId);
#endif
    // On a failed open the caller keeps the no-connection value set at the start, whatever the
    // layer wrote into context->connId.
    if (result == QXA_ERR_OK) *outConnId = context->connId;
    return result;
}

}  // namespace

extern "C" {

// Builds the context, copies the parameters into the request and starts the connection layer with
// this client as its observer. A failure after the context is allocated frees it and leaves
// *outContext null, so the caller has nothing to clean up. A null params is accepted.
uint16_t QXA_HTTP_init(QXA_HTTP_Context **outContext, const QXA_CommObserver *observer,
                       const QXA_CommParams *params) {
    if (outContext == nullptr) return QXA_ERR_INVALID_ARG;
    *outContext = nullptr;
    // notifyCommBroken is the one callback not demanded here; QXA_HTTP_onSocketBroken falls back
    // to notifyCommBrokenEx when it is null. The other callbacks are later called without a null
    // test.
    if (observer == nullptr || observer->notifyCommInit == nullptr ||
        observer->notifyCommOpen == nullptr || observer->notifyCommBrokenEx == nullptr ||
        observer->notifyTransport == nullptr || observer->notifyCommClosed == nullptr ||
        observer->notifyCommTerminated == nullptr) {
        return QXA_ERR_INVALID_ARG;
    }
    // Zeroed memory matters: if filling the parameters fails halfway, QXA_HTTP_destoryContext must
    // find null in the pointers that were not yet set.
    auto *context = static_cast<QXA_HTTP_Context *>(QXA_UTL_calloc(sizeof(QXA_HTTP_Context)));
    if (context == nullptr) return QXA_ERR_NO_MEMORY;
    *outContext = context;
    context->connId = QXA_HTTP_NO_CONNECTION;

    QXA_Comm_PL_ConnParams connParams = {};
    if (params != nullptr) {
        // Proxy credentials and level are passed only together with a proxy; otherwise they keep
        // the zeros of the initializer.
        if (httpProxyIsSet(params->proxy)) {
            connParams.proxy = params->proxy;
            connParams.proxyAuthLevel = params->proxyAuthLevel;
            connParams.proxyUsernamePassword = params->proxyUsernamePassword;
        }
        connParams.userAgent = params->userAgent;
        connParams.connTimeoutMS = params->connTimeoutMS;
        connParams.isHttpsMandatory = params->isHttpsMandatory;
    }
    uint16_t result = QXA_HTTP_Request_fillParams(&context->request, params);
    if (result == QXA_ERR_OK) {
        // The observer is copied by value, so the caller's struct need not outlive this call,
        // though what its context points to must. It is in place before the layer starts, in case
        // the layer notifies during its own initialization.
        context->observer = *observer;
        context->response.maxRedirections = QXA_HTTP_DEFAULT_MAX_REDIRECTIONS;
#if QXA_ENGINE_RELEASE_LAW
        if (params != nullptr) {
            context->connUrlObserver = params->connUrlObserver;
            context->connUrlObserverContext = params->connUrlObserverContext;
        }
#endif
        // The initializers are positional and must follow the field order of QXA_CommObserver. The
        // first one hands the HTTP context to the layer, which the onSocket callbacks receive back
        // as their context argument.
        const QXA_CommObserver clientObserver = {
            context,
            QXA_HTTP_onSocketInit,
            QXA_HTTP_onSocketOpen,
            QXA_HTTP_onSocketTransport,
            QXA_HTTP_onSocketBroken,
            QXA_HTTP_onSocketBrokenEx,
            QXA_HTTP_onSocketClose,
            QXA_HTTP_onSocketTerm,
        };
        QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP,
                        "Calling QXA_Comm_PL_Conn_init: connParams.proxy=%s, "
                        "connParams.userAgent=%s, connParams.proxyAuthLevel=%d\n",
                        QXA_UTL_stringPrintNull(connParams.proxy),
                        QXA_UTL_stringPrintNull(connParams.userAgent),
                        (int)connParams.proxyAuthLevel);
        result = QXA_Comm_PL_Conn_init(&context->connContext, &clientObserver, &connParams);
    }
    if (result != QXA_ERR_OK) QXA_HTTP_destoryContext(outContext);
    return result;
}

uint16_t QXA_HTTP_open(QXA_HTTP_Context *context, int32_t *outConnId, const char *url) {
    if (context == nullptr || outConnId == nullptr || url == nullptr) return QXA_ERR_INVALID_ARG;
    /* A new exchange: what a redirect chain that ended without an answer kept (the flag, the
     * body and Accept type, the withheld credentials) must not shape it. */
    if (context->response.isRedirect) {
        context->response.isRedirect = 0;
        // The 0 says that no redirect is in progress, so nothing is held back from the reset for a
        // resend.
        QXA_HTTP_Request_reset(&context->request, 0);
    }
    return openConnection(context, outConnId, url);
}

// Builds headers and body into one buffer and sends it. Apart from invalid arguments, a new
// failure is reported to the observer and the function still returns 0, so the return value alone
// does not prove that the request went out.
uint16_t QXA_HTTP_send(QXA_HTTP_Context *context, int32_t connId, const uint8_t *body,
                       uint32_t bodyLength, uint32_t method, const char *acceptMimeType) {
    if (context == nullptr || method >= kMethodCount) return QXA_ERR_INVALID_ARG;
    QXA_HTTP_Request &request = context->request;
    // The method is remembered because the response analysis depends on it and a redirect repeats
    // it.
    request.method = method;
    if (body == nullptr) bodyLength = 0;
    uint16_t result = QXA_ERR_OK;
    // During a redirect the acceptMimeType argument is request.acceptMimeType itself; freeing it
    // here and then duplicating it would read freed memory. A new exchange replaces it and drops
    // the previous response's header map, so a map pointer from an earlier receive must not be
    // used after this.
    if (!context->response.isRedirect) {
        QXA_PL_free(request.acceptMimeType);
        request.acceptMimeType = nullptr;
        if (acceptMimeType != nullptr) {
            request.acceptMimeType = QXA_UTL_strdup(acceptMimeType);
            if (request.acceptMimeType == nullptr) result = QXA_ERR_NO_MEMORY;
        }
        QXA_UTL_Map_destroy(&context->response.headersMap);
    }
    if (result == QXA_ERR_OK) result = QXA_HTTP_Request_createHeaders(&request);

    uint8_t *bytes = nullptr;
    uint64_t length = 0;
    if (result == QXA_ERR_OK) {
        // The sum is made in 64 bits: 300 header bytes plus a body of 4294967280 would wrap to 284
        // in 32 bits and leave the buffer far too small. The limit also keeps the length within
        // the int32_t the layer takes, with room for the extra zero byte.
        length = static_cast<uint64_t>(request.headersLength) + bodyLength;
        if (length >= INT32_MAX) result = QXA_ERR_FAILURE;
    }
    if (result == QXA_ERR_OK) {
        bytes = static_cast<uint8_t *>(QXA_UTL_calloc(static_cast<uint32_t>(length + 1)));
        if (bytes == nullptr) result = QXA_ERR_NO_MEMORY;
    }
    if (result == QXA_ERR_OK) {
        memcpy(bytes, request.headers, request.headersLength);
        if (bodyLength > 0) memcpy(bytes + request.headersLength, body, bodyLength);
        // The body is kept so that a redirect can send it again after the caller's buffer is gone.
        // In the resend itself, body already is request.body, so it is neither copied nor freed.
        // The new copy is complete before the old one is released.
        if (bodyLength > 0 && !context->response.isRedirect) {
            auto *kept = static_cast<uint8_t *>(QXA_PL_malloc(bodyLength));
            if (kept == nullptr) {
                result = QXA_ERR_NO_MEMORY;
            } else {
                memcpy(kept, body, bodyLength);
                QXA_PL_free(request.body);
                request.body = kept;
                request.bodyLength = bodyLength;
            }
        }
    }
    if (result == QXA_ERR_OK) {
        QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP,
                        "Calling QXA_Comm_PL_Conn_send: inContext=%p, inConnId=%ld, "
                        "inDataLen=%ld, inData:\n",
                        static_cast<void *>(context->connContext), (long)context->connId,
                        (long)length);
        dumpRequestStart(bytes, static_cast<uint32_t>(length));
        result = context->connContext != nullptr
                     ? QXA_Comm_PL_Conn_send(context->connContext, context->connId, bytes,
                                             static_cast<int32_t>(length))
                     : QXA_ERR_NO_CONTEXT;
    }
    // Every path past the argument checks comes through here, so the buffer is released after a
    // failure as well. It is wiped first because the request may carry credentials.
    QXA_PL_wipeFree(bytes, static_cast<uint32_t>(length));
    if (context->lastError != 0) return result; /* the layer reported it */
    // Nothing has been reported for this failure yet, so the observer hears it here and the caller
    // gets 0.
    if (result != QXA_ERR_OK) reportBroken(context, connId, result);
    return QXA_ERR_OK;
}

uint16_t QXA_HTTP_preReceive(QXA_HTTP_Context *context, uint8_t *buffer, uint32_t *outDataLength,
                             uint32_t *outContentLength) {
    if (context == nullptr || buffer == nullptr || outDataLength == nullptr ||
        outContentLength == nullptr) {
        return QXA_ERR_INVALID_ARG;
    }
    // outContentLength is only checked for null and not written, so after a receive that ends
    // early it still holds the caller's old value.
    context->response.buffer = buffer;
    context->response.dataLength = 0;
    *outDataLength = 0;
    return QXA_ERR_OK;
}

uint16_t QXA_HTTP_receive(QXA_HTTP_Context *context, int32_t *ioConnId, uint8_t *buffer,
                          uint32_t bufferSize, uint32_t *outDataLength, uint32_t *outContentLength,
                          QXA_UTL_StringMap **outHeadersMap) {
    if (ioConnId == nullptr) return QXA_ERR_INVALID_ARG;
    // This call also rejects a null context, so it has to come before lastError is read.
    const uint16_t ready = QXA_HTTP_preReceive(context, buffer, outDataLength, outContentLength);
    if (ready != QXA_ERR_OK) return ready;
    /* A reported failure stands until the close: the connection is not read again. */
    if (context->lastError != 0) return QXA_ERR_OK;
    // If the layer returns success without writing a count, the -1 is treated like a closed
    // connection and not as received data.
    int32_t received = -1;
    // The layer takes a signed size, so a buffer of 3000000000 bytes is offered as 2147483647
    // instead of turning negative.
    const int32_t size = bufferSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bufferSize);
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP,
                    "Calling QXA_Comm_PL_Conn_receive: socketContext=%p, socketRef=%d, "
                    "inMsgBufSize=%d\n",
                    static_cast<void *>(context->connContext), (int)context->connId, (int)size);
    const uint16_t result = context->connContext != nullptr
                                ? QXA_Comm_PL_Conn_receive(context->connContext, context->connId,
                                                           buffer, size, &received)
                                : QXA_ERR_NO_CONTEXT;
    return QXA_HTTP_analyzeReceive(context, ioConnId, buffer, bufferSize, outDataLength,
                                   outContentLength, outHeadersMap, received, result);
}

// Judges the outcome of one read, whether QXA_HTTP_receive or the caller made it. New failures go
// to the observer and give a return of 0 with data length 0. Invalid arguments and a failed
// redirect are returned directly, and with an error already standing the read's own result is
// passed back.
uint16_t QXA_HTTP_analyzeReceive(QXA_HTTP_Context *context, int32_t *ioConnId, uint8_t *buffer,
                                 uint32_t bufferSize, uint32_t *outDataLength,
                                 uint32_t *outContentLength, QXA_UTL_StringMap **outHeadersMap,
                                 int32_t receivedLength, uint16_t receiveResult) {
    if (context == nullptr || ioConnId == nullptr || buffer == nullptr ||
        outDataLength == nullptr || outContentLength == nullptr) {
        return QXA_ERR_INVALID_ARG;
    }
    *outDataLength = 0;
    if (context->lastError != 0) return receiveResult;

    /* A count of 0 or less without an error code is the peer closing before the message was
     * whole; a count beyond the buffer cannot be trusted. */
    uint16_t failure = receiveResult;
    if (failure == QXA_ERR_OK && receivedLength <= 0) failure = QXA_ERR_COMM_NOT_FATAL;
    if (failure == QXA_ERR_OK && static_cast<uint32_t>(receivedLength) > bufferSize) {
        failure = QXA_ERR_FAILURE;
    }
    QXA_HTTP_Response &r = context->response;
    // Taken before the analysis, which can set headerEnd. Comparing the two states singles out the
    // read that completes the header block, so a redirect starts at most once per answer and not
    // again on its later body bytes.
    const bool headerBefore = r.headerEnd != nullptr;
    if (failure == QXA_ERR_OK) {
        r.buffer = buffer;
        r.dataLength = static_cast<uint32_t>(receivedLength);
        failure = QXA_HTTP_Response_analyze(&r, context->request.method);
    }
    const bool redirectNow = failure == QXA_ERR_OK && !headerBefore && r.headerEnd != nullptr &&
                             r.isRedirect && r.redirectUrl != nullptr;
    // Refusing the target here sends the failure through the observer like any other broken
    // connection. The check inside QXA_HTTP_redirectRequest would only return it.
    if (redirectNow && !redirectTargetAllowed(context, r.redirectUrl)) {
        QXA_LOG_ERROR(E_QXA_COMPONENT_HTTP, "Error: unusable redirect location refused\n");
        failure = QXA_ERR_BAD_REDIRECT;
    }
    if (failure != QXA_ERR_OK) {
        QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "QXA_HTTP_analyzeReceive notify broken - 0x%x\n",
                        failure);
        reportBroken(context, *ioConnId, failure);
        return QXA_ERR_OK;
    }

    if (redirectNow) {
        // On success *ioConnId names the new connection, and the caller's next receive reads the
        // answer from there.
        const uint16_t result = QXA_HTTP_redirectRequest(context, ioConnId, buffer);
        if (result != QXA_ERR_OK) {
            QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP,
                            "Parsing the redirection header from the HTTP "
                            "response header failed\n");
            return result;
        }
        // Body bytes of the redirect answer are not handed over: the buffer is cleared and the
        // data length stays 0.
        memset(buffer, 0, bufferSize);
        QXA_HTTP_Response_handleContentLength(r.headersMap, outContentLength);
    } else {
        httpSetOutputs(context, buffer, bufferSize, static_cast<uint32_t>(receivedLength),
                       outDataLength, outContentLength);
    }
    // This is the map the response itself holds, not a copy.
    if (outHeadersMap != nullptr) *outHeadersMap = r.headersMap;
    return QXA_ERR_OK;
}

uint16_t QXA_HTTP_redirectRequest(QXA_HTTP_Context *context, int32_t *ioConnId,
                                  [[maybe_unused]] uint8_t *buffer) {
    if (context == nullptr || ioConnId == nullptr || context->response.redirectUrl == nullptr) {
        return QXA_ERR_INVALID_ARG;
    }
    QXA_HTTP_Response &r = context->response;
    uint16_t result = QXA_ERR_OK;
    // The limit itself is still followed: with a maximum of 3, a count of 3 passes and 4 is
    // refused.
    if (r.redirectCount > r.maxRedirections) {
        QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP,
                        "QXA_HTTP_redirectRequest: reached maximum HTTP redirections (%d)- abort "
                        "the session\n",
                        (int)r.maxRedirections);
        result = QXA_ERR_BAD_REDIRECT;
    } else if (!redirectTargetAllowed(context, r.redirectUrl)) {
        result = QXA_ERR_BAD_REDIRECT;
    }
    if (result == QXA_ERR_OK) {
        /* The server credentials stay with the origin they were configured for. */
        if (context->request.url == nullptr || !sameOrigin(context->request.url, r.redirectUrl)) {
            context->request.omitAuthorization = 1;
        }
        // Saved first, since the close below resets the request.
        const uint32_t method = context->request.method;
        // isRedirect is still set, so the close keeps what the resend needs. It also clears
        // lastError, which means the test after the open sees only errors of the new connection.
        QXA_HTTP_close(context, *ioConnId);
        result = openConnection(context, ioConnId, r.redirectUrl);
        QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP,
                        "QXA_HTTP_redirectRequest: redirect to connection ID(%d)\n",
                        (int)*ioConnId);
        /* A refused open was reported already; sending on it would report again. */
        if (result == QXA_ERR_OK && context->lastError == 0) {
            result =
                QXA_HTTP_send(context, *ioConnId, context->request.body,
                              context->request.bodyLength, method, context->request.acceptMimeType);
        }
    }
    // The open reads the target after the response has been reset, so it is released only now.
    // Clearing it also stops the same target from being followed twice.
    QXA_PL_free(r.redirectUrl);
    r.redirectUrl = nullptr;
    return result;
}

bool QXA_HTTP_isRedirect(const QXA_HTTP_Context *context) {
    return context != nullptr && context->response.isRedirect != 0;
}

uint16_t QXA_HTTP_getStatusCode(const QXA_HTTP_Context *context, uint32_t *outStatus) {
    if (context == nullptr || outStatus == nullptr) return QXA_ERR_INVALID_ARG;
    *outStatus = context->response.statusCode;
    return QXA_ERR_OK;
}

void QXA_HTTP_postClose(QXA_HTTP_Context *context) {
    if (context == nullptr) return;
    // The redirect flag is handed to the request reset before the response that holds it is reset.
    QXA_HTTP_Request_reset(&context->request, context->response.isRedirect);
    QXA_HTTP_Response_reset(&context->response);
    // With the error cleared, receives touch the connection again and the next failure is
    // reported.
    context->lastError = 0;
}

void QXA_HTTP_close(QXA_HTTP_Context *context, int32_t connId) {
    if (context == nullptr) return;
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "QXA_HTTP_close called (%p)\n",
                    static_cast<void *>(context));
    // The layer closes first, so an error it reports during the close is recorded and then cleared
    // with the rest and does not leak into the next exchange.
    if (context->connContext != nullptr) QXA_Comm_PL_Conn_close(context->connContext, connId);
    QXA_HTTP_postClose(context);
}

uint16_t QXA_HTTP_term(QXA_HTTP_Context *context) {
    if (context == nullptr) return QXA_ERR_OK;
    QXA_Comm_PL_ConnContext *connContext = context->connContext;
    // The pointer is cleared before the layer is called, so a second or nested call does nothing
    // and later opens, sends and receives find no layer. The context itself stays allocated, as
    // QXA_HTTP_onSocketTerm still needs it.
    context->connContext = nullptr;
    if (connContext != nullptr) QXA_Comm_PL_Conn_term(connContext);
    return QXA_ERR_OK;
}

// Frees the request, response and context but leaves connContext alone, so QXA_HTTP_term has to
// come first on a running client. The caller's pointer is cleared, which makes a repeated call
// harmless.
void QXA_HTTP_destoryContext(QXA_HTTP_Context **contextPointer) {
    if (contextPointer == nullptr || *contextPointer == nullptr) return;
    QXA_HTTP_Context *context = *contextPointer;
    QXA_HTTP_Request_freeParams(&context->request);
    QXA_HTTP_Response_free(&context->response);
#if QXA_ENGINE_RELEASE_LAW
    QXA_PL_free(context->host);
#endif
    QXA_PL_free(context);
    *contextPointer = nullptr;
}

// Finds host and path inside url without copying. The host runs to the first slash, so it includes
// a port and user information, and it is not zero-terminated: use the length. A URL with another
// scheme gives a null host, length 0 and a null path; each output may be null.
void QXA_HTTP_getHost(const char *url, const char **outHost, uint32_t *outHostLength,
                      const char **outPath) {
    QXA_ASSERT(url != nullptr);
    const char *host = nullptr;
    if (startsWith(url, kHttp)) {
        host = url + kHttp.size();
    } else if (startsWith(url, kHttps)) {
        host = url + kHttps.size();
    }
    const char *path = host != nullptr ? strchr(host, '/') : nullptr;
    if (outHost != nullptr) *outHost = host;
    if (outHostLength != nullptr) {
        *outHostLength = host == nullptr
                             ? 0
                             : static_cast<uint32_t>(path != nullptr ? path - host : strlen(host));
    }
    if (outPath != nullptr) *outPath = path;
}

// Looks at exactly count bytes unless the byte is found earlier, and does not stop at a zero, so
// it suits received data that is not terminated.
const char *QXA_HTTP_findchrN(const char *buffer, uint32_t count, char byte) {
    if (buffer == nullptr) return nullptr;
    return static_cast<const char *>(memchr(buffer, byte, count));
}

void QXA_HTTP_HeadersMap_destroy(QXA_UTL_StringMap **mapPointer) {
    QXA_UTL_Map_destroy(mapPointer);
}

uint16_t QXA_HTTP_Config_setMaxRedirections(QXA_HTTP_Context *context, uint32_t count) {
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "QXA_HTTP_Config_setMaxRedirections(%u)\n", count);
    if (context == nullptr) return QXA_ERR_INVALID_ARG;
    context->response.maxRedirections = count;
    return QXA_ERR_OK;
}

uint32_t QXA_HTTP_Config_getMaxRedirections(const QXA_HTTP_Context *context) {
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "QXA_HTTP_Config_getMaxRedirections\n");
    return context != nullptr ? context->response.maxRedirections : 0;
}

uint16_t QXA_HTTP_Config_setUserAgent(QXA_HTTP_Context *context, const char *userAgent) {
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "QXA_HTTP_Config_setUserAgent(%s)\n",
                    QXA_UTL_stringPrintNull(userAgent));
    if (context == nullptr) return QXA_ERR_INVALID_ARG;
    // A null leaves the present user agent in place, unlike QXA_HTTP_Config_setProxy, where null
    // removes the proxy.
    if (userAgent == nullptr) return QXA_ERR_OK;
    // Copying before freeing keeps the old value when memory runs out and allows the current user
    // agent to be passed in.
    char *copy = QXA_UTL_strdup(userAgent);
    if (copy == nullptr) return QXA_ERR_NO_MEMORY;
    QXA_PL_free(context->request.userAgent);
    context->request.userAgent = copy;
    return QXA_ERR_OK;
}

const char *QXA_HTTP_Config_getUserAgent(const QXA_HTTP_Context *context) {
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "QXA_HTTP_Config_getUserAgent\n");
    return context != nullptr ? context->request.userAgent : nullptr;
}

uint16_t QXA_HTTP_Config_setProxy(QXA_HTTP_Context *context, const char *proxy) {
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "QXA_HTTP_Config_setProxy(%s)\n",
                    QXA_UTL_stringPrintNull(proxy));
    if (context == nullptr) return QXA_ERR_INVALID_ARG;
    // The old proxy is released before the new one is copied, so the argument must not be the
    // context's own text, and a failed copy leaves no proxy set.
    QXA_PL_free(context->request.proxy);
    context->request.proxy = nullptr;
    if (!httpProxyIsSet(proxy)) return QXA_ERR_OK;
    context->request.proxy = QXA_UTL_strdup(proxy);
    return context->request.proxy != nullptr ? QXA_ERR_OK : QXA_ERR_NO_MEMORY;
}

uint16_t QXA_HTTP_Config_setContext(QXA_HTTP_Context *context, void *word) {
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "QXA_HTTP_Config_setContext\n");
    if (context == nullptr) return QXA_ERR_INVALID_ARG;
    // The word is stored as given and is not freed with the context.
    context->context = word;
    return QXA_ERR_OK;
}

void *QXA_HTTP_Config_getContext(const QXA_HTTP_Context *context) {
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "QXA_HTTP_Config_getContext\n");
    return context != nullptr ? context->context : nullptr;
}

uint16_t QXA_HTTP_setUserAgent(QXA_HTTP_Context *context, const char *userAgent) {
    return QXA_HTTP_Config_setUserAgent(context, userAgent);
}

const char *QXA_HTTP_getUserAgent(const QXA_HTTP_Context *context) {
    return QXA_HTTP_Config_getUserAgent(context);
}

uint16_t QXA_HTTP_setProxy(QXA_HTTP_Context *context, const char *proxy) {
    return QXA_HTTP_Config_setProxy(context, proxy);
}

// The context argument is the one QXA_HTTP_init gave the layer, so it is not tested for null. Like
// the other callbacks, this one swaps in the caller's own observer context before passing the
// event on.
uint16_t QXA_HTTP_onSocketInit(void *context) {
    auto *http = static_cast<QXA_HTTP_Context *>(context);
    QXA_LOG_INFO(E_QXA_COMPONENT_HTTP, "Notify socket initialized\n");
    return http->observer.notifyCommInit(http->observer.context);
}

uint16_t QXA_HTTP_onSocketOpen(void *context, int32_t connId) {
    auto *http = static_cast<QXA_HTTP_Context *>(context);
    QXA_LOG_INFO(E_QXA_COMPONENT_HTTP, "Notify socket open\n");
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "QXA_HTTP_open Connection is opened\n");
    return http->observer.notifyCommOpen(http->observer.context, connId);
}

uint16_t QXA_HTTP_onSocketTransport(void *context, int32_t connId) {
    auto *http = static_cast<QXA_HTTP_Context *>(context);
    return http->observer.notifyTransport(http->observer.context, connId);
}

uint16_t QXA_HTTP_onSocketBroken(void *context, int32_t connId, int32_t isFatal) {
    auto *http = static_cast<QXA_HTTP_Context *>(context);
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "Message transport failed (is fatal=%d)\n", (int)isFatal);
    // Recorded before the observer is told, for the same reason as in reportBroken: a close made
    // inside the callback must be able to clear it.
    http->lastError = isFatal ? QXA_ERR_COMM_FATAL : QXA_ERR_COMM_NOT_FATAL;
    if (http->observer.notifyCommBroken == nullptr) {
        return http->observer.notifyCommBrokenEx(http->observer.context, connId,
                                                 static_cast<int16_t>(http->lastError));
    }
    return http->observer.notifyCommBroken(http->observer.context, connId, isFatal);
}

// A code of 0 has to be replaced, because lastError 0 means that no error stands and the failure
// would go unnoticed by later receives. The cast back to unsigned restores codes above 0x7FFF:
// 0x8001 arrives as -32767 and is stored as 0x8001 again.
uint16_t QXA_HTTP_onSocketBrokenEx(void *context, int32_t connId, int16_t error) {
    auto *http = static_cast<QXA_HTTP_Context *>(context);
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "Message transport failed (last error=0x%x)\n",
                    (unsigned)static_cast<uint16_t>(error));
    /* A report without a code is a connection that ended before the message was whole. */
    const uint16_t code = error != 0 ? static_cast<uint16_t>(error) : QXA_ERR_COMM_NOT_FATAL;
    return reportBroken(http, connId, code);
}

// Only passes the event on. The request, the response and lastError are reset by
// QXA_HTTP_postClose, not by this notification.
uint16_t QXA_HTTP_onSocketClose(void *context, int32_t connId) {
    auto *http = static_cast<QXA_HTTP_Context *>(context);
    QXA_LOG_INFO(E_QXA_COMPONENT_HTTP, "Notify socket was closed\n");
    return http->observer.notifyCommClosed(http->observer.context, connId);
}

// Neither this function nor QXA_HTTP_term touches the context after the observer has been
// notified.
uint16_t QXA_HTTP_onSocketTerm(void *context) {
    auto *http = static_cast<QXA_HTTP_Context *>(context);
    QXA_LOG_INFO(E_QXA_COMPONENT_HTTP, "Notify communication terminated\n");
    return http->observer.notifyCommTerminated(http->observer.context);
}

}  // extern "C"
