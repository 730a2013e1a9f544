// Chunked-reply throughput of the lock-and-wipe engine's HTTP client against curl, in the same
// run: a 20 MB body served over loopback as 16 KiB chunks is fetched through the release's HTTP
// client over the Java connection proxy (a real VM hosts the proxy fixture), with the connection
// sent to the loopback server by a connection-URL observer and a receive buffer of the release's
// "maxmsgsize" (32768 bytes); then curl fetches the same body from the same server. The ratio is
// ours / curl's (below 1 means faster than curl).
#include <benchmark/benchmark.h>
#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/dm/dm_bench_support.h"
#include "bench/dm/http_fetch_bench.h"
#include "bench/support/compare.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/http/http_client.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/support/http_server.h"

namespace {

using tavi::bench::dm::fetchThroughHttpClient;
using tavi::bench::dm::fetchWithCurl;
using tavi::bench::dm::startJava;

constexpr size_t kBodySize = 20u * 1000 * 1000;
constexpr size_t kChunkSize = 16384;
constexpr uint32_t kReceiveBuffer = 32768;

// Sends every connection to the loopback server named by the context.
uint16_t toLoopback(void *context, char **url) {
    char *target = QXA_UTL_strdup(static_cast<const std::string *>(context)->c_str());
    if (target == nullptr) return 0x11;
    QXA_PL_free(*url);
    *url = target;
    return 0;
}

// One fetch through the HTTP client: the decoded body bytes it handed out.
size_t fetchThroughClient(const std::string &origin, std::vector<uint8_t> &buffer) {
    QXA_CommParams params{};
    params.userAgent = const_cast<char *>("bench");
    params.connUrlObserver = toLoopback;
    params.connUrlObserverContext = const_cast<std::string *>(&origin);
    return fetchThroughHttpClient("http://dm.invalid:8080/package.bin", params, buffer,
                                  kReceiveBuffer, 1 << 22);
}

// The server's one reply: a chunked header and the body in 16 KiB chunks.
std::string chunkedReply() {
    std::string reply =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    reply.reserve(kBodySize + kBodySize / kChunkSize * 10 + 100);
    char size[16];
    for (size_t sent = 0; sent < kBodySize;) {
        const size_t chunk = kBodySize - sent < kChunkSize ? kBodySize - sent : kChunkSize;
        snprintf(size, sizeof size, "%zx\r\n", chunk);
        reply += size;
        reply.append(chunk, 'c');
        reply += "\r\n";
        sent += chunk;
    }
    return reply + "0\r\n\r\n";
}

void BM_Chunked20MB_LawHttpClient(benchmark::State &state) {
    if (!startJava() ||
        (QXA_getEngineState() == QXA_ENGINE_STATE_STOPPED && QXA_create(nullptr) != 0)) {
        state.SkipWithError("the Java VM, the proxy fixture or the engine could not be started");
        return;
    }
    tavi::test::HttpServer server({tavi::test::HttpReply{chunkedReply(), {}}});
    const std::string origin = server.url("");
    const std::string url = server.url("/package.bin");
    std::vector<uint8_t> buffer(kReceiveBuffer);
    size_t received = 0;
    tavi::bench::compareWithPeerMedian(
        state, "curl", [&] { received = fetchThroughClient(origin, buffer); },
        [&] { fetchWithCurl(url); });
    if (received != kBodySize) {
        state.SkipWithError("the chunked reply through the HTTP client came out short");
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_Chunked20MB_LawHttpClient)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15)
    ->UseRealTime();

}  // namespace
