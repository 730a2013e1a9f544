/*
 * The response half of the engine's HTTP client: joins the pieces in which a response arrives.
 *
 * Each receive call of the client (http_client.h) hands over whatever the connection layer read
 * into the caller's buffer; the header block, a chunk-size line or the CR LF that ends a chunk may
 * be cut anywhere between two calls. This module collects the header block (across calls, capped
 * at 64 KiB), parses the status line and the header lines into a case-insensitive header map,
 * accepts a 302 by keeping its "Location", reads Transfer-Encoding and Content-Length, turns the
 * status into an engine result, and decodes a chunked body in place at the start of the caller's
 * buffer. The download client also reads Content-Length of header maps it holds through
 * QXA_HTTP_Response_handleContentLength.
 *
 * The result of a call does not depend on where the calls cut the bytes: a response fed in one
 * call, in two calls cut at any byte, or one byte per call yields the same header map, the same
 * status and the same body bytes in order.
 *
 * No locking: a response belongs to one HTTP context on the engine thread.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/pkg/util/map.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A response analysis gives the engine's QXA_ERR_HTTP_AUTH (401 or 407), QXA_ERR_HTTP_NOT_FOUND
 * (404), QXA_ERR_BAD_REDIRECT (a redirect that cannot be followed) or QXA_ERR_HTTP_EXCHANGE (any
 * other failed exchange). */

/* The header block (status line, header lines and blank line) may hold at most this many bytes. */
#define QXA_HTTP_MAX_HEADER_BLOCK 65536u
/* Room for the start of a chunk-size line (its CR included) that a call cut off; also the longest
 * size line accepted at all. */
#define QXA_HTTP_CHUNK_SIZE_HOLD 12u

/* Values of bodyState. */
#define QXA_HTTP_BODY_NONE 0      /* the current call holds no body bytes */
#define QXA_HTTP_BODY_AFTER_HDR 1 /* body bytes follow the header's blank line in this call */
#define QXA_HTTP_BODY_ONLY 2      /* the current call holds only body bytes */

/* Request methods as the response needs them (a HEAD answer has no body to decode). */
#define QXA_HTTP_METHOD_POST 0
#define QXA_HTTP_METHOD_GET 1
#define QXA_HTTP_METHOD_HEAD 2

typedef struct QXA_HTTP_Response {
    /* Header map of the last analysed header: names compared ASCII case-insensitively,
     * duplicates kept in arrival order (a look-up finds the first). Owned. */
    QXA_UTL_StringMap *headersMap;
    uint8_t *buffer;        /* the caller's buffer of the current call (not owned) */
    uint32_t dataLength;    /* bytes of the call; after decoding, the body bytes at buffer */
    uint32_t contentLength; /* Content-Length of the response, 0 when absent */
    /* Bytes of the header block so far over all calls; once it is complete, the whole block with
     * its blank line. */
    uint32_t headerLength;
    /* Null while the header block is incomplete; once it is complete, the first byte of the
     * current call's buffer after the blank line (the blank line itself may have begun in an
     * earlier call). Only compared with null after the call that found it. */
    const uint8_t *headerEnd;
    /* Header bytes gathered over several calls (owned, partialHeaderCapacity bytes, the first
     * partialHeaderLength in use); null when the header arrived in one call. */
    uint8_t *partialHeader;
    uint32_t bodyState;
    uint32_t isLastChunk;   /* the zero-size chunk was seen */
    int32_t chunkRemaining; /* data bytes of the current chunk still to come */
    uint32_t isChunked;     /* Transfer-Encoding is "chunked" */
    uint32_t chunkedTotal;  /* sum of the chunk sizes read so far */
    uint32_t statusCode;    /* status of the last analysed status line, 0 none */
    uint32_t redirectCount; /* 302s accepted during the context's whole life */
    uint32_t isRedirect;    /* a 302 is being followed */
    char *redirectUrl;      /* owned copy of the accepted "Location" */
    uint32_t maxRedirections;
    uint8_t chunkSizeHold[QXA_HTTP_CHUNK_SIZE_HOLD];
    uint32_t chunkSizeHoldLength;
    /* What must come before the next chunk-size line: 0 nothing, 1 the CR LF (or a lone LF)
     * that ends a chunk's data, 2 the LF after that CR. */
    uint32_t expectChunkEnd;
    uint32_t partialHeaderLength;
    uint32_t partialHeaderCapacity;
} QXA_HTTP_Response;

/*
 * Analyses the dataLength bytes at buffer for a request of the given method. While the header is
 * incomplete the bytes are kept and bodyState is 0. Once it is complete the map, status, redirect,
 * chunked flag and Content-Length are set, and a chunked body (not for HEAD) is decoded to the
 * start of buffer with dataLength its decoded count. When a 302 was accepted isRedirect is set,
 * 0 is returned and nothing is decoded.
 * Returns 0; 0x6001 for a null response; 0x11 out of memory; 0x6340 for a malformed header block
 * (a header line without ": ", a block over 64 KiB, a Content-Length that is not a plain decimal
 * number) or an unexpected status; the status's result (0x6011, 0x6306); 0x6406 for a 302 without
 * "Location" or beyond maxRedirections (statusCode then reads 404); the chunk decoding's
 * failure. With "reduced_http_errors" 0x6306 and 0x6406 become 0x6340.
 */
uint16_t QXA_HTTP_Response_analyze(QXA_HTTP_Response *response, uint32_t method);

/* Clears the per-response state (status, header and chunk state) and frees the gathered header
 * bytes; keeps the header map, contentLength and the redirect fields. A null response is ignored.
 */
void QXA_HTTP_Response_reset(QXA_HTTP_Response *response);

/* Frees the header map, the gathered header bytes and redirectUrl. */
void QXA_HTTP_Response_free(QXA_HTTP_Response *response);

/*
 * outContentLength = 0, then the value of the first "Content-Length" header when there is one.
 * Returns 0; 0x6340 (logged) for a value that is not a plain unsigned decimal number; 0x6001 for
 * a null outContentLength.
 */
uint16_t QXA_HTTP_Response_handleContentLength(const QXA_UTL_StringMap *headersMap,
                                               uint32_t *outContentLength);

/*
 * Decodes the chunked body bytes of the current call in place (those after the header's blank
 * line when bodyState is 1, all of them when it is 2) and sets dataLength to the decoded count.
 * Returns 0; 0x6001 for chunk data not followed by CR LF (or LF), or a size line over 12 bytes;
 * 0x10 for a size that is not a whole hexadecimal number (chunk extensions included) or that
 * would take the total past 32 bits. After a failure the data decoded before it stay at buffer.
 */
uint16_t QXA_HTTP_ChunkedResponse_parseBuffer(QXA_HTTP_Response *response);

/*
 * Steps over the CR LF, or a lone LF, at *cursor within *length bytes: moves *cursor on and
 * shortens *length by 2 or 1. Returns 0, or 0x6001 (logged) when neither is there.
 */
uint16_t QXA_HTTP_ChunkedResponse_handleEndSymbol(const uint8_t **cursor, uint32_t *length);

#ifdef __cplusplus
}
#endif
