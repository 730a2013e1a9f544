// What the HTTP receive-analysis fuzz targets of both engine builds share: the input's reading
// (one byte choosing the method, one byte giving the number of cuts in its low four bits, two bytes
// per cut as a little-endian offset taken modulo the response's length, then the response bytes),
// the analysis of the response cut into calls where the input says and again in one call, and the
// checks that hold in both builds: no call hands over more bytes than it received, and both runs
// report the same failures and, when neither failed, deliver the same body.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/http/http_client.h"
#include "dm/sdk/source/pkg/util/text.h"

namespace tavi::fuzz::http {

struct Outcome {
    std::string body;
    std::vector<int32_t> errors;
    bool stopped = false; /* a result ended the exchange (a redirect, whose open has no layer) */
};

// How a target sets up each receive call and what more it checks after one.
struct Setup {
    const char *url;
    uint8_t bufferFill;         // the receive buffer's bytes before the call copies the piece in
    uint32_t dataLengthBefore;  // the length the call is handed before it sets it
    // Runs after each call (nullptr: nothing more); quiet means the call reported no failure and
    // none was pending from an earlier one. It aborts on a fault.
    void (*afterCall)(const QXA_HTTP_Context &context, const std::vector<uint8_t> &buffer,
                      uint16_t result, uint32_t dataLength, bool quiet);
};

inline uint16_t ignore(void *) { return 0; }
inline uint16_t ignoreId(void *, int32_t) { return 0; }
inline uint16_t ignoreBroken(void *, int32_t, int32_t) { return 0; }
inline uint16_t recordBroken(void *context, int32_t, int16_t error) {
    static_cast<Outcome *>(context)->errors.push_back(static_cast<uint16_t>(error));
    return 0;
}

inline Outcome analyse(const uint8_t *bytes, size_t size, std::vector<size_t> cuts, uint32_t method,
                       const Setup &setup) {
    Outcome outcome;
    auto *context = static_cast<QXA_HTTP_Context *>(QXA_UTL_calloc(sizeof(QXA_HTTP_Context)));
    if (context == nullptr) abort();
    context->observer = {&outcome,     ignore,       ignoreId, ignoreId,
                         ignoreBroken, recordBroken, ignoreId, ignore};
    context->connId = 7;
    context->response.maxRedirections = QXA_HTTP_DEFAULT_MAX_REDIRECTIONS;
    context->request.url = QXA_UTL_strdup(setup.url);
    context->request.method = method;

    cuts.push_back(size);
    size_t start = 0;
    for (size_t end : cuts) {
        if (end <= start) continue;
        const size_t piece = end - start;
        std::vector<uint8_t> buffer(piece + 3, setup.bufferFill);
        std::memcpy(buffer.data(), bytes + start, piece);
        uint32_t dataLength = setup.dataLengthBefore;
        uint32_t contentLength = 0;
        QXA_UTL_StringMap *map = nullptr;
        int32_t connId = context->connId;
        const size_t errorsBefore = outcome.errors.size();
        const bool reportedBefore = context->lastError != 0;
        const uint16_t result = QXA_HTTP_analyzeReceive(
            context, &connId, buffer.data(), static_cast<uint32_t>(buffer.size()), &dataLength,
            &contentLength, &map, static_cast<int32_t>(piece), 0);
        if (dataLength > piece) abort();
        if (setup.afterCall != nullptr) {
            const bool quiet = !reportedBefore && outcome.errors.size() == errorsBefore;
            setup.afterCall(*context, buffer, result, dataLength, quiet);
        }
        outcome.body.append(reinterpret_cast<const char *>(buffer.data()), dataLength);
        if (result != 0) {
            outcome.stopped = true;
            break;
        }
        start = end;
    }
    QXA_HTTP_destoryContext(&context);
    return outcome;
}

// One fuzz input: the response cut as the input says against the same response in one call.
inline int fuzzOneInput(const uint8_t *data, size_t size, const Setup &setup) {
    if (size < 2) return 0;
    const uint32_t method = data[0] % 3;
    const size_t cutCount = data[1] & 0x0F;
    const size_t header = 2 + 2 * cutCount;
    if (size < header) return 0;
    const uint8_t *response = data + header;
    const size_t length = size - header;
    if (length == 0) return 0;
    std::vector<size_t> cuts;
    for (size_t i = 0; i < cutCount; ++i) {
        cuts.push_back((data[2 + 2 * i] | (data[3 + 2 * i] << 8)) % length);
    }
    std::sort(cuts.begin(), cuts.end());

    const Outcome split = analyse(response, length, cuts, method, setup);
    const Outcome whole = analyse(response, length, {}, method, setup);
    if (split.stopped != whole.stopped || split.errors != whole.errors) abort();
    if (split.errors.empty() && !split.stopped && split.body != whole.body) abort();
    return 0;
}

}  // namespace tavi::fuzz::http
