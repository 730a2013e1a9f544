// Download throughput against curl, measured in the same run: a 64 MiB body served over loopback
// is fetched through the Java connection proxy (a real VM hosts the proxy fixture, whose
// connection object reads a socket) with the download client's 128000-byte receive buffer, once
// through the connection layer alone and once through the HTTP client over it, as the download
// client fetches a package; after each, the curl command fetches the same body from the same
// server. The ratio is ours / curl's (below 1 means faster than curl).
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
#include "dm/sdk/source/platform/jnu.h"
#include "dm/sdk/source/platform/qxa_comm_pl_conn.h"
#include "tests/support/http_server.h"

namespace {

using tavi::bench::dm::fetchThroughHttpClient;
using tavi::bench::dm::fetchWithCurl;
using tavi::bench::dm::quietObserver;
using tavi::bench::dm::startJava;

constexpr size_t kBodySize = 64u << 20;
constexpr int32_t kReceiveBuffer = 128000;

// One download through the layer: the body bytes that arrived before the peer's close.
size_t downloadOurs(const std::string &url, std::vector<uint8_t> &buffer) {
    const QXA_CommObserver observer = quietObserver();
    QXA_Comm_PL_ConnParams params{nullptr, "bench ", 0, nullptr, 30000, 0};
    QXA_Comm_PL_ConnContext *context = nullptr;
    if (QXA_Comm_PL_Conn_init(&context, &observer, &params) != 0) return 0;
    int32_t id = -1;
    size_t total = 0;
    const std::string request =
        "GET /package.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Connection: close\r\n\r\n";
    const std::string origin = url.substr(0, url.find('/', url.find("://") + 3));
    if (QXA_Comm_PL_Conn_open(context, &id, origin.c_str()) == 0 && id != 999 &&
        QXA_Comm_PL_Conn_send(context, id, reinterpret_cast<const uint8_t *>(request.data()),
                              static_cast<int32_t>(request.size())) == 0) {
        for (;;) {
            int32_t length = -1;
            QXA_Comm_PL_Conn_receive(context, id, buffer.data(), kReceiveBuffer, &length);
            if (length <= 0) break;
            total += static_cast<size_t>(length);
        }
    }
    QXA_Comm_PL_Conn_close(context, id);
    QXA_Comm_PL_Conn_term(context);
    return total;
}

// One download through the HTTP client: the body bytes it handed out.
size_t downloadThroughClient(const std::string &url, std::vector<uint8_t> &buffer) {
    QXA_CommParams params{};
    params.userAgent = const_cast<char *>("bench");
    return fetchThroughHttpClient(url.c_str(), params, buffer, kReceiveBuffer, 1 << 20);
}

// The server's one reply: a header and the 64 MiB body.
std::string packageReply(size_t *headerLength) {
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) +
                        "\r\nConnection: close\r\n\r\n";
    *headerLength = reply.size();
    reply.resize(reply.size() + kBodySize, 'p');
    return reply;
}

// Serves the package on a fresh server and times fetch(url) against curl on it; fetch answers the
// bytes it handed out, which must be the body (and the header, when the fetch sees it).
template <typename Fetch>
void compareDownloads(benchmark::State &state, const char *what, bool countsHeader, Fetch fetch) {
    size_t header = 0;
    tavi::test::HttpServer server({tavi::test::HttpReply{packageReply(&header), {}}});
    const std::string url = server.url("/package.bin");
    size_t received = 0;
    tavi::bench::compareWithPeerMedian(
        state, "curl", [&] { received = fetch(url); }, [&] { fetchWithCurl(url); });
    if (received != (countsHeader ? header : 0) + kBodySize) {
        state.SkipWithError(
            (std::string("the download through the ") + what + " came out short").c_str());
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

void BM_Download64MiB_Layer(benchmark::State &state) {
    if (!startJava()) {
        state.SkipWithError("the Java VM or the proxy fixture could not be started");
        return;
    }
    std::vector<uint8_t> buffer(kReceiveBuffer);
    compareDownloads(state, "layer", true,
                     [&](const std::string &url) { return downloadOurs(url, buffer); });
}
BENCHMARK(BM_Download64MiB_Layer)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

void BM_Download64MiB_HttpClient(benchmark::State &state) {
    if (!startJava() ||
        (QXA_getEngineState() == QXA_ENGINE_STATE_STOPPED && QXA_create(nullptr) != 0)) {
        state.SkipWithError("the Java VM, the proxy fixture or the engine could not be started");
        return;
    }
    std::vector<uint8_t> buffer(kReceiveBuffer);
    compareDownloads(state, "HTTP client", false,
                     [&](const std::string &url) { return downloadThroughClient(url, buffer); });
}
BENCHMARK(BM_Download64MiB_HttpClient)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15)
    ->UseRealTime();

}  // namespace
