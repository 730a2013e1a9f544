// What the HTTP client throughput benchmarks share: an observer that answers every report with
// success, one fetch through the HTTP client (open, send a GET, receive until the message is whole
// or a failure is reported, close and term) and curl's fetch of the same URL as the peer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/dm/dm_bench_support.h"
#include "dm/sdk/source/engine/http/http_client.h"

namespace tavi::bench::dm {

// An observer whose reports all answer 0: the benchmarks drive the client's steps themselves.
inline QXA_CommObserver quietObserver() {
    return QXA_CommObserver{nullptr,
                            [](void *) -> uint16_t { return 0; },
                            [](void *, int32_t) -> uint16_t { return 0; },
                            [](void *, int32_t) -> uint16_t { return 0; },
                            [](void *, int32_t, int32_t) -> uint16_t { return 0; },
                            [](void *, int32_t, int16_t) -> uint16_t { return 0; },
                            [](void *, int32_t) -> uint16_t { return 0; },
                            [](void *) -> uint16_t { return 0; }};
}

// One fetch of the URL through the HTTP client on the parameters, receiving into the buffer at
// most receiveSize bytes a call and at most rounds calls: the body bytes it handed out.
inline size_t fetchThroughHttpClient(const char *url, const QXA_CommParams &params,
                                     std::vector<uint8_t> &buffer, uint32_t receiveSize,
                                     int rounds) {
    const QXA_CommObserver observer = quietObserver();
    QXA_HTTP_Context *context = nullptr;
    if (QXA_HTTP_init(&context, &observer, &params) != 0) return 0;
    int32_t id = -1;
    size_t total = 0;
    if (QXA_HTTP_open(context, &id, url) == 0 && id != 999 &&
        QXA_HTTP_send(context, id, nullptr, 0, QXA_HTTP_METHOD_GET, nullptr) == 0) {
        for (int round = 0; round < rounds; ++round) {
            uint32_t length = 0, contentLength = 0;
            QXA_HTTP_receive(context, &id, buffer.data(), receiveSize, &length, &contentLength,
                             nullptr);
            total += length;
            if (context->lastError != 0 || (contentLength != 0 && total >= contentLength)) break;
        }
    }
    QXA_HTTP_close(context, id);
    QXA_HTTP_term(context);
    QXA_HTTP_destoryContext(&context);
    return total;
}

// curl's fetch of the same URL, its output dropped.
inline void fetchWithCurl(const std::string &url) { run({"curl", "-s", "-o", "/dev/null", url}); }

}  // namespace tavi::bench::dm
