/*
 * Response parsing and chunked decoding for the engine's HTTP client (see http_response.h).
 *
 * The header block is searched for its blank line across the join of two calls, so the result
 * never depends on where the connection layer cut the bytes; until the blank line arrives the
 * bytes are gathered in a growing block, capped at 64 KiB. The block is parsed from a terminated
 * copy, so no read runs past the bytes a peer sent. A chunked body is decoded by a small state
 * machine (size line, data, the CR LF after the data) whose state survives the end of a call;
 * decoded bytes never overtake the bytes still to be read, so the decoding works in place.
 */
#include "dm/sdk/source/engine/http/http_response.h"

#include <string.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr uint32_t kStatusOk = 200;
constexpr uint32_t kStatusPartial = 206;
constexpr uint32_t kStatusFound = 302;
constexpr uint32_t kStatusUnauthorized = 401;
constexpr uint32_t kStatusNotFound = 404;
constexpr uint32_t kStatusProxyAuth = 407;
constexpr uint8_t kEndOfHeader[] = {'\r', '\n', '\r', '\n'};

bool reducedErrors() { return QXA_Config_getIBool("reduced_http_errors") != 0; }

uint16_t httpStatusToResult(uint32_t status) {
    switch (status) {
        case kStatusOk:
        case kStatusPartial:
            return QXA_ERR_OK;
        case kStatusUnauthorized:
        case kStatusProxyAuth:
            return QXA_ERR_HTTP_AUTH;
        case kStatusNotFound:
            return reducedErrors() ? QXA_ERR_HTTP_EXCHANGE : QXA_ERR_HTTP_NOT_FOUND;
        default:
            return QXA_ERR_HTTP_EXCHANGE;
    }
}

/* Position of the first CR LF CR LF in bytes[from, length), or -1. */
int64_t findHeaderEnd(const uint8_t *bytes, uint32_t from, uint32_t length) {
    for (uint32_t i = from; i + sizeof kEndOfHeader <= length; ++i) {
        if (memcmp(bytes + i, kEndOfHeader, sizeof kEndOfHeader) == 0) return i;
    }
    return -1;
}

/* Appends bytes to the gathered header block, growing it geometrically. */
uint16_t appendPartialHeader(QXA_HTTP_Response *r, const uint8_t *bytes, uint32_t length) {
    const uint32_t needed = r->partialHeaderLength + length;
    if (needed > r->partialHeaderCapacity) {
        uint32_t capacity = r->partialHeaderCapacity < 256 ? 256 : r->partialHeaderCapacity;
        while (capacity < needed) capacity *= 2;
        auto *grown = static_cast<uint8_t *>(QXA_PL_malloc(capacity));
        if (grown == nullptr) return QXA_ERR_NO_MEMORY;
        if (r->partialHeaderLength > 0) memcpy(grown, r->partialHeader, r->partialHeaderLength);
        QXA_PL_free(r->partialHeader);
        r->partialHeader = grown;
        r->partialHeaderCapacity = capacity;
    }
    memcpy(r->partialHeader + r->partialHeaderLength, bytes, length);
    r->partialHeaderLength = needed;
    return QXA_ERR_OK;
}

void freePartialHeader(QXA_HTTP_Response *r) {
    QXA_PL_free(r->partialHeader);
    r->partialHeader = nullptr;
    r->partialHeaderLength = 0;
    r->partialHeaderCapacity = 0;
}

uint16_t httpHandleRedirectStatus(QXA_HTTP_Response *r) {
    uint16_t result = QXA_ERR_OK;
    if (r->redirectCount < r->maxRedirections) {
        r->redirectCount++;
        r->isRedirect = 1;
        void *location = nullptr;
        if (!QXA_UTL_Map_find(r->headersMap, "Location", &location)) {
            result = QXA_ERR_BAD_REDIRECT;
        } else {
            QXA_PL_free(r->redirectUrl);
            r->redirectUrl = QXA_UTL_strdup(static_cast<const char *>(location));
            if (r->redirectUrl == nullptr) return QXA_ERR_NO_MEMORY;
        }
    } else {
        QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "redirect exceeds max redirections allowed\n");
        r->statusCode = kStatusNotFound;
        result = QXA_ERR_BAD_REDIRECT;
    }
    if (result == QXA_ERR_BAD_REDIRECT && reducedErrors()) result = QXA_ERR_HTTP_EXCHANGE;
    return result;
}

/* Parses the terminated header block text (length bytes up to and including the blank line):
 * status line, then one "name: value" pair per line into a new header map. */
uint16_t parseHeaderBlock(QXA_HTTP_Response *r, const char *text, uint32_t length) {
    const char *end = text + length - 2; /* the final CR LF of the blank line */
    /* Found: the block ends in CR LF CR LF (a NUL byte from the peer does not end the search). */
    const char *lineEnd = text;
    while (!(lineEnd[0] == '\r' && lineEnd[1] == '\n')) ++lineEnd;
    const char *status = text;
    while (status < lineEnd && *status != ' ' && *status != '\t') ++status;
    r->statusCode = status < lineEnd ? QXA_UTL_getDecNumber(status, nullptr) : 0;
    QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP, "inResponse->statusCode = %d\n", (int)r->statusCode);

    QXA_UTL_Map_destroy(&r->headersMap);
    r->headersMap = QXA_UTL_StringMap_create(true);
    if (r->headersMap == nullptr) return QXA_ERR_NO_MEMORY;

    /* Every line ends in CR LF: the block was found by its CR LF CR LF and a line may not hold a
     * bare CR (it would be read as the end of the line and leave a stray LF). */
    const char *line = lineEnd + 2;
    while (line < end) {
        const char *eol = static_cast<const char *>(memchr(line, '\r', end - line + 1));
        if (eol == nullptr || eol[1] != '\n') return QXA_ERR_HTTP_EXCHANGE;
        const char *colon = nullptr;
        for (const char *p = line; p + 1 < eol; ++p) {
            if (p[0] == ':' && p[1] == ' ') {
                colon = p;
                break;
            }
        }
        if (colon == nullptr || memchr(line, '\n', eol - line) != nullptr) {
            QXA_LOG_ERROR(E_QXA_COMPONENT_HTTP, "Error: malformed HTTP header line\n");
            return QXA_ERR_HTTP_EXCHANGE;
        }
        char *name = QXA_UTL_strndup(line, static_cast<uint32_t>(colon - line));
        char *value = QXA_UTL_strndup(colon + 2, static_cast<uint32_t>(eol - colon - 2));
        if (name == nullptr || value == nullptr) {
            QXA_PL_free(name);
            QXA_PL_free(value);
            return QXA_ERR_NO_MEMORY;
        }
        const uint16_t added = QXA_UTL_Map_add(r->headersMap, name, value);
        if (added != QXA_ERR_OK) {
            QXA_PL_free(name);
            QXA_PL_free(value);
            return added;
        }
        line = eol + 2;
    }
    return QXA_ERR_OK;
}

/* Finds the end of the header block in this call (across the join with earlier calls), gathers
 * the bytes while it is missing, and analyses the block once it is complete. */
uint16_t httpAnalyzeHeader(QXA_HTTP_Response *r) {
    const uint32_t held = r->partialHeader != nullptr ? r->partialHeaderLength : 0;
    int64_t endInCall = -1; /* bytes of this call up to and including the blank line */

    /* A CR LF CR LF that began in the held bytes ends within this call's first three bytes. */
    if (held > 0) {
        uint8_t join[6];
        const uint32_t fromHeld = held < 3 ? held : 3;
        const uint32_t fromCall = r->dataLength < 3 ? r->dataLength : 3;
        memcpy(join, r->partialHeader + held - fromHeld, fromHeld);
        memcpy(join + fromHeld, r->buffer, fromCall);
        const int64_t at = findHeaderEnd(join, 0, fromHeld + fromCall);
        /* An end wholly within the held bytes would have been found by an earlier call. */
        if (at >= 0 && at + 4 > fromHeld) endInCall = at + 4 - fromHeld;
    }
    if (endInCall < 0) {
        const int64_t at = findHeaderEnd(r->buffer, 0, r->dataLength);
        if (at >= 0) endInCall = at + 4;
    }

    if (endInCall < 0) {
        r->bodyState = QXA_HTTP_BODY_NONE;
        if (static_cast<uint64_t>(held) + r->dataLength > QXA_HTTP_MAX_HEADER_BLOCK) {
            QXA_LOG_ERROR(E_QXA_COMPONENT_HTTP, "Error: HTTP header block exceeds %u bytes\n",
                          QXA_HTTP_MAX_HEADER_BLOCK);
            return QXA_ERR_HTTP_EXCHANGE;
        }
        const uint16_t appended = appendPartialHeader(r, r->buffer, r->dataLength);
        if (appended != QXA_ERR_OK) return appended;
        r->headerLength += r->dataLength;
        return QXA_ERR_OK;
    }

    const uint64_t blockLength = static_cast<uint64_t>(held) + static_cast<uint64_t>(endInCall);
    if (blockLength > QXA_HTTP_MAX_HEADER_BLOCK) {
        QXA_LOG_ERROR(E_QXA_COMPONENT_HTTP, "Error: HTTP header block exceeds %u bytes\n",
                      QXA_HTTP_MAX_HEADER_BLOCK);
        return QXA_ERR_HTTP_EXCHANGE;
    }
    r->headerLength = static_cast<uint32_t>(blockLength);
    r->headerEnd = r->buffer + endInCall;
    r->bodyState = static_cast<uint32_t>(endInCall) < r->dataLength ? QXA_HTTP_BODY_AFTER_HDR
                                                                    : QXA_HTTP_BODY_NONE;

    /* The whole block as one terminated text. */
    auto *text = static_cast<char *>(QXA_PL_malloc(r->headerLength + 1));
    if (text == nullptr) return QXA_ERR_NO_MEMORY;
    if (held > 0) memcpy(text, r->partialHeader, held);
    memcpy(text + held, r->buffer, static_cast<size_t>(endInCall));
    text[r->headerLength] = '\0';
    freePartialHeader(r);
    uint16_t result = parseHeaderBlock(r, text, r->headerLength);
    QXA_PL_free(text);
    if (result != QXA_ERR_OK) return result;

    r->isRedirect = 0;
    if (r->statusCode == kStatusFound) {
        result = httpHandleRedirectStatus(r);
        if (result != QXA_ERR_OK || r->isRedirect) return result;
    }
    void *encoding = nullptr;
    if (QXA_UTL_Map_find(r->headersMap, "Transfer-Encoding", &encoding) &&
        strcmp(static_cast<const char *>(encoding), "chunked") == 0) {
        r->isChunked = 1;
    }
    result = QXA_HTTP_Response_handleContentLength(r->headersMap, &r->contentLength);
    if (result != QXA_ERR_OK) return result;
    result = httpStatusToResult(r->statusCode);
    if (result != QXA_ERR_OK) {
        QXA_LOG_ERROR(E_QXA_COMPONENT_HTTP, "Unexpected HTTP Object response code %d!\n",
                      (int)r->statusCode);
    }
    return result;
}

/* Reads one complete size line (without its LF; a final CR is dropped). */
uint16_t chunkedReadSize(QXA_HTTP_Response *r, const uint8_t *line, uint32_t length,
                         uint32_t *outSize) {
    if (length > 0 && line[length - 1] == '\r') --length;
    char text[QXA_HTTP_CHUNK_SIZE_HOLD + 1];
    memcpy(text, line, length);
    text[length] = '\0';
    bool whole = false;
    const uint32_t size = QXA_PL_atoIU32(text, 16, &whole);
    if (!whole) return QXA_ERR_FAILURE;
    /* The remainder is a signed 32-bit count and the total an unsigned one. */
    if (size > INT32_MAX || size > UINT32_MAX - r->chunkedTotal) return QXA_ERR_FAILURE;
    r->chunkedTotal += size;
    *outSize = size;
    return QXA_ERR_OK;
}

void logChunkEndMissing() {
    QXA_LOG_ERROR(E_QXA_COMPONENT_HTTP,
                  "QXA_HTTP_ChunkedResponse_handleEndSymbol: \\r\\n not found, chunk corrupted\n");
}

}  // namespace

extern "C" {

uint16_t QXA_HTTP_ChunkedResponse_handleEndSymbol(const uint8_t **cursor, uint32_t *length) {
    if (*length >= 2 && (*cursor)[0] == '\r' && (*cursor)[1] == '\n') {
        *cursor += 2;
        *length -= 2;
        return QXA_ERR_OK;
    }
    if (*length >= 1 && (*cursor)[0] == '\n') {
        *cursor += 1;
        *length -= 1;
        return QXA_ERR_OK;
    }
    logChunkEndMissing();
    return QXA_ERR_INVALID_ARG;
}

uint16_t QXA_HTTP_ChunkedResponse_parseBuffer(QXA_HTTP_Response *response) {
    QXA_HTTP_Response *r = response;
    const uint8_t *cursor = r->buffer;
    if (r->bodyState == QXA_HTTP_BODY_AFTER_HDR) cursor = r->headerEnd;
    const uint8_t *end = r->buffer + r->dataLength;
    uint8_t *out = r->buffer;
    uint16_t result = QXA_ERR_OK;

    while (cursor < end && result == QXA_ERR_OK && !r->isLastChunk) {
        uint32_t left = static_cast<uint32_t>(end - cursor);
        if (r->expectChunkEnd == 2) { /* the CR came at the end of the previous call */
            if (*cursor != '\n') {
                logChunkEndMissing();
                result = QXA_ERR_INVALID_ARG;
                break;
            }
            ++cursor;
            r->expectChunkEnd = 0;
        } else if (r->expectChunkEnd == 1) {
            if (left == 1 && *cursor == '\r') {
                ++cursor;
                r->expectChunkEnd = 2;
            } else {
                result = QXA_HTTP_ChunkedResponse_handleEndSymbol(&cursor, &left);
                r->expectChunkEnd = 0;
            }
        } else if (r->chunkRemaining > 0) {
            const uint32_t take =
                left < static_cast<uint32_t>(r->chunkRemaining) ? left : r->chunkRemaining;
            memmove(out, cursor, take); /* out never passes cursor */
            out += take;
            cursor += take;
            r->chunkRemaining -= static_cast<int32_t>(take);
            if (r->chunkRemaining == 0) r->expectChunkEnd = 1;
        } else {
            const auto *lf = static_cast<const uint8_t *>(memchr(cursor, '\n', left));
            const uint32_t lineBytes = lf != nullptr ? static_cast<uint32_t>(lf - cursor) : left;
            if (r->chunkSizeHoldLength + lineBytes > QXA_HTTP_CHUNK_SIZE_HOLD) {
                QXA_LOG_ERROR(E_QXA_COMPONENT_HTTP,
                              "QXA_HTTP_ChunkedResponse_parseBuffer: "
                              "length not found, chunk corrupted\n");
                result = QXA_ERR_INVALID_ARG;
                break;
            }
            memcpy(r->chunkSizeHold + r->chunkSizeHoldLength, cursor, lineBytes);
            r->chunkSizeHoldLength += lineBytes;
            cursor += lineBytes;
            if (lf == nullptr) break; /* the line goes on in the next call */
            ++cursor;
            uint32_t size = 0;
            result = chunkedReadSize(r, r->chunkSizeHold, r->chunkSizeHoldLength, &size);
            r->chunkSizeHoldLength = 0;
            if (result != QXA_ERR_OK) break;
            if (size == 0) {
                r->isLastChunk = 1;
                QXA_LOG_VERBOSE(E_QXA_COMPONENT_HTTP,
                                "QXA_HTTP_ChunkedResponse_parseBuffer: last chunk\n");
            } else {
                r->chunkRemaining = static_cast<int32_t>(size);
            }
        }
    }
    r->dataLength = static_cast<uint32_t>(out - r->buffer);
    return result;
}

uint16_t QXA_HTTP_Response_handleContentLength(const QXA_UTL_StringMap *headersMap,
                                               uint32_t *outContentLength) {
    if (outContentLength == nullptr) return QXA_ERR_INVALID_ARG;
    *outContentLength = 0;
    void *value = nullptr;
    if (headersMap == nullptr || !QXA_UTL_Map_find(headersMap, "Content-Length", &value)) {
        return QXA_ERR_OK;
    }
    bool number = false;
    const uint32_t length = QXA_UTL_getDecNumber(static_cast<const char *>(value), &number);
    if (!number) {
        QXA_LOG_ERROR(E_QXA_COMPONENT_HTTP,
                      "Error: HTTP Content-Length field has invalid value '%s'",
                      static_cast<const char *>(value));
        return QXA_ERR_HTTP_EXCHANGE;
    }
    *outContentLength = length;
    return QXA_ERR_OK;
}

uint16_t QXA_HTTP_Response_analyze(QXA_HTTP_Response *response, uint32_t method) {
    if (response == nullptr) return QXA_ERR_INVALID_ARG;
    if (response->headerEnd != nullptr) {
        response->bodyState = QXA_HTTP_BODY_ONLY;
    } else {
        const uint16_t result = httpAnalyzeHeader(response);
        if (result != QXA_ERR_OK) return result;
        /* An incomplete header is never an accepted redirect, whatever isRedirect still holds. */
        if (response->headerEnd == nullptr || response->isRedirect) return QXA_ERR_OK;
    }
    if (response->bodyState != QXA_HTTP_BODY_NONE && method != QXA_HTTP_METHOD_HEAD &&
        response->isChunked) {
        return QXA_HTTP_ChunkedResponse_parseBuffer(response);
    }
    return QXA_ERR_OK;
}

void QXA_HTTP_Response_reset(QXA_HTTP_Response *response) {
    if (response == nullptr) return;
    response->statusCode = 0;
    response->isChunked = 0;
    response->chunkedTotal = 0;
    response->isLastChunk = 0;
    response->chunkRemaining = 0;
    response->headerLength = 0;
    response->bodyState = QXA_HTTP_BODY_NONE;
    response->chunkSizeHoldLength = 0;
    response->expectChunkEnd = 0;
    response->headerEnd = nullptr;
    memset(response->chunkSizeHold, 0, sizeof response->chunkSizeHold);
    freePartialHeader(response);
}

void QXA_HTTP_Response_free(QXA_HTTP_Response *response) {
    if (response == nullptr) return;
    QXA_HTTP_Response_reset(response);
    QXA_UTL_Map_destroy(&response->headersMap);
    QXA_PL_free(response->redirectUrl);
    response->redirectUrl = nullptr;
}

}  // extern "C"
