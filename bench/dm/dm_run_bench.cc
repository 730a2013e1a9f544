// Whole DM runs over loopback against curl, measured in the same run.
//
// The engine runs on its own engine thread in a real VM with the Java connection proxy fixture,
// as in the end-to-end tests, against the scripted server (tests/dm/support/dm_server.py):
// - Management exchange: a client session whose server sends, after package 1, several packages
//   of fifty commands (Replace and Get on the session tree's bulk leaves) and then ends it; the
//   engine's client messages per second, in WBXML and in XML. The peer is curl posting the very
//   messages the engine sent (as the server kept them) to a fresh server on the same scenario, one
//   curl process for the whole sequence.
// - Download: a 50 MB object fetched through a download session (descriptor, confirmation, object)
//   into a file, against "curl -o" of the same object from the same server.
// Set-up (server start, tree file, engine start) is outside the measured time. Each benchmark
// reports the medians of ours and curl's and the median of the iterations' ratios ours / curl's
// in time (below 1 means faster than curl); the download runs curl first on every other
// iteration. The ratios are printed again when the program ends.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jni.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/jnu.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "bench/dm/dm_bench_support.h"
#include "bench/support/compare.h"
#include "tests/dm/support/session_tree.h"

namespace {

using namespace tavi::bench::dm;
using namespace tavi::test::dm;

constexpr int kCommandsPerPackage = 50;
constexpr int kManagementPackages = 5;
constexpr size_t kObjectSize = 50u << 20;
constexpr auto kSessionTimeout = std::chrono::seconds(120);

// ---- The VM and the engine --------------------------------------------------------------------

// The session-state reports of the engine, for waiting on a session's end.
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<std::pair<int32_t, int32_t>> g_ends;  // (type, state) of every end report

int32_t observe(int32_t type, int32_t state, int16_t, uintptr_t, void *) {
    if (state == QXA_SESSION_STATE_STARTED) return 0;
    {
        std::lock_guard guard(g_lock);
        g_ends.emplace_back(type, state);
    }
    g_changed.notify_all();
    return 0;
}

// Waits for the end of a session of the type; true when it ended complete.
bool waitForEnd(int32_t type) {
    std::unique_lock guard(g_lock);
    const bool ended = g_changed.wait_for(guard, kSessionTimeout, [type] {
        for (const auto &e : g_ends) {
            if (e.first == type) return true;
        }
        return false;
    });
    if (!ended) return false;
    for (const auto &e : g_ends) {
        if (e.first == type) return e.second == QXA_SESSION_STATE_COMPLETE;
    }
    return false;
}

int32_t runEngine(void *) {
    (void)QXA_run();
    return 1;
}

// The engine on its thread, started on the tree file in the current directory.
class Engine {
  public:
    ~Engine() { stop(); }
    bool start(const std::vector<std::pair<std::string, std::string>> &config) {
        {
            std::lock_guard guard(g_lock);
            g_ends.clear();
        }
        thread_ = TG_PL_Thread_create();
        if (thread_ == nullptr) return false;
        TG_PL_Thread_setEventFunc(thread_, runEngine, nullptr);
        uint16_t r = QXA_create(thread_);
        if (r != 0) {
            TG_PL_Thread_destroy(thread_);
            thread_ = nullptr;
            return false;
        }
        // TAVI_DM_VERBOSE=1 turns on every log line, as in the end-to-end tests.
        if (const char *verbose = getenv("TAVI_DM_VERBOSE");
            verbose != nullptr && *verbose == '1') {
            QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_VERBOSE);
        }
        for (const auto &[name, value] : config) {
            if (r == 0) r = QXA_Config_setStr(name.c_str(), value.c_str());
        }
        if (r == 0) r = QXA_Config_setOMADMUserAgentName("TaviBench/1.0");
        if (r == 0) r = QXA_registerSessionStateObserver(observe);
        if (r == 0) r = QXA_start();
        if (r != 0) stop();
        return r == 0;
    }
    void stop() {
        if (thread_ == nullptr) return;
        QXA_stop();
        QXA_destroy();
        TG_PL_Thread_destroy(thread_);
        thread_ = nullptr;
    }

  private:
    TG_PL_Thread *thread_ = nullptr;
};

// The session tree pointed at the server (plain HTTP on its port), optionally with the
// descriptor URL in ./Ext/Leaf1.
std::string treeFile(const std::string &serverUrl, const std::string &leaf1 = "") {
    std::string text = benchTreeText(serverUrl);
    if (!leaf1.empty()) {
        replaceAll(text,
                   "<name>Leaf1</name><add/><copy/><delete/><exec/><get/><replace/>"
                   "<format>chr</format><value>one</value>",
                   "<name>Leaf1</name><add/><copy/><delete/><exec/><get/><replace/>"
                   "<format>chr</format><value>" +
                       leaf1 + "</value>");
    }
    return text;
}

// ---- Ratios printed at the end ----------------------------------------------------------------

struct RatioPrinter {
    std::map<std::string, double> ratios;
    ~RatioPrinter() {
        for (const auto &[what, ratio] : ratios) {
            std::printf("ratio %s (ours/curl, time): %.3f\n", what.c_str(), ratio);
        }
    }
} g_printer;

// The medians, the throughputs at the medians and the ratio (median of the iterations' ratios).
void report(benchmark::State &state, const std::string &what, const tavi::bench::PairedTimes &times,
            double unitsPerRun, const char *unit) {
    const double ratio = times.report(state, "curl");
    const double ours = state.counters["ours_ms"] / 1e3, curl = state.counters["curl_ms"] / 1e3;
    if (ours > 0) state.counters[std::string("ours_") + unit] = unitsPerRun / ours;
    if (curl > 0) state.counters[std::string("curl_") + unit] = unitsPerRun / curl;
    g_printer.ratios[what] = ratio;
}

// ---- The management exchange ------------------------------------------------------------------

// Fifty commands on the bulk leaves: a Replace and a Get of each of twenty-five leaf visits.
std::string fiftyCommands(int package) {
    std::string body;
    for (int i = 0; i < kCommandsPerPackage; ++i) {
        char leaf[32];
        std::snprintf(leaf, sizeof leaf, "./Ext/Bulk/L%02d", (i / 2) % 20);
        if (i % 2 == 0) {
            body += "<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>" + std::string(leaf) +
                    "</LocURI></Target><Meta><Format xmlns=\\\"syncml:metinf\\\">chr</Format>"
                    "</Meta><Data>value-" +
                    std::to_string(package) + "-" + std::to_string(i) + "</Data></Item></Replace>";
        } else {
            body += "<Get><CmdID>{id}</CmdID><Item><Target><LocURI>" + std::string(leaf) +
                    "</LocURI></Target></Item></Get>";
        }
    }
    return body;
}

std::string exchangeScenario(bool wbxml) {
    std::string steps =
        "{\"name\": \"package 1\", \"reply\": {\"hdrStatus\": \"212\", \"body\": \"" +
        fiftyCommands(0) + "\"}}";
    // Each answer must carry the Statuses of the fifty commands and the value just replaced.
    auto answered = [](int package) {
        return "\"expect\": {\"statuses\": [{\"cmd\": \"Replace\", \"data\": \"200\"}, "
               "{\"cmd\": \"Get\", \"data\": \"200\"}], \"results\": [{\"source\": "
               "\"./Ext/Bulk/L00\", \"data\": \"value-" +
               std::to_string(package) + "-0\"}]}, ";
    };
    for (int p = 1; p < kManagementPackages; ++p) {
        steps += ", {\"name\": \"management " + std::to_string(p) + "\", " + answered(p - 1) +
                 "\"reply\": {\"hdrStatus\": \"200\", \"body\": \"" + fiftyCommands(p) + "\"}}";
    }
    steps += ", {\"name\": \"last\", " + answered(kManagementPackages - 1) +
             "\"reply\": {\"hdrStatus\": \"200\"}}";
    return std::string("{\"encoding\": \"") + (wbxml ? "wbxml" : "xml") +
           "\", \"auth\": \"md5\", \"client\": {\"name\": \"" + kClientName + "\", \"secret\": \"" +
           kClientSecret + "\", \"nonce\": \"" + kClientNonce + "\"}, \"server\": {\"name\": \"" +
           kServerId + "\", \"secret\": \"" + kServerSecret + "\", \"nonce\": \"" + kServerNonce +
           "\"}, \"steps\": [" + steps + "]}";
}

// A client message as the server kept it: the file of its exact bytes and its headers.
struct KeptMessage {
    std::string raw;
    std::vector<std::string> headers;  // "Name: value"
};

std::vector<KeptMessage> keptMessages(const Server &server, int count) {
    std::vector<KeptMessage> out;
    for (int n = 1; n <= count; ++n) {
        const std::string base = server.directory() + "/msg-" + std::to_string(n);
        KeptMessage m{base + ".raw", {}};
        std::istringstream headers(fileText(base + ".hdr"));
        for (std::string line; std::getline(headers, line);) {
            if (!line.empty()) m.headers.push_back(line);
        }
        if (access(m.raw.c_str(), R_OK) != 0 || m.headers.empty()) return {};
        out.push_back(std::move(m));
    }
    return out;
}

// One curl process posting every message in turn, with its headers, to the server's DM path.
bool postWithCurl(const Server &server, const std::vector<KeptMessage> &messages) {
    std::vector<std::string> args = {"curl", "-s"};
    for (size_t i = 0; i < messages.size(); ++i) {
        if (i != 0) args.push_back("--next");
        args.insert(args.end(), {"-o", "/dev/null"});
        for (const std::string &h : messages[i].headers) args.insert(args.end(), {"-H", h});
        args.insert(args.end(), {"--data-binary", "@" + messages[i].raw, server.url("/dm")});
    }
    return run(args);
}

void BM_ManagementExchange(benchmark::State &state, bool wbxml) {
    if (workDirectory().empty() || !startJava()) {
        state.SkipWithError("no scratch directory, or the VM and proxy fixture did not start");
        return;
    }
    const std::string scenario = exchangeScenario(wbxml);
    const int messages = kManagementPackages + 1;
    // curl replays the messages our run sent, so here it always runs second.
    tavi::bench::PairedTimes times;
    for (auto _ : state) {
        Server server;
        Engine engine;
        if (!server.start(scenario) || !writeFile("tree.xml", treeFile(server.url("/dm"))) ||
            !engine.start({{"encode", wbxml ? "wbxml" : "xml"}, {"maxmsgsize", "65536"}})) {
            state.SkipWithError("the server or the engine did not start");
            return;
        }
        const auto t0 = Clock::now();
        const bool complete = QXA_triggerDMSession(nullptr, nullptr, nullptr, 0, nullptr) == 0 &&
                              waitForEnd(QXA_SESSION_TYPE_DM);
        const auto t1 = Clock::now();
        engine.stop();
        server.stop();
        if (!complete || count(server, "REQUEST") != messages || count(server, "FAIL") != 0) {
            const std::string why =
                std::string("the session did not run to its end as scripted (") +
                (complete ? "complete" : "not complete") + ", " +
                std::to_string(count(server, "REQUEST")) + " messages, " +
                std::to_string(count(server, "FAIL")) + " failed checks; see " +
                server.directory() + "/server.log)";
            std::fprintf(stderr, "%s\n", fileText(server.directory() + "/server.log").c_str());
            state.SkipWithError(why.c_str());
            return;
        }
        const auto kept = keptMessages(server, messages);
        Server peer;
        if (kept.empty() || !peer.start(scenario)) {
            state.SkipWithError("the client messages were not kept, or no second server");
            return;
        }
        const auto t2 = Clock::now();
        const bool posted = postWithCurl(peer, kept);
        const auto t3 = Clock::now();
        peer.stop();
        if (!posted || count(peer, "REQUEST") != messages) {
            state.SkipWithError("curl did not post every message");
            return;
        }
        times.add(std::chrono::duration<double>(t1 - t0).count(),
                  std::chrono::duration<double>(t3 - t2).count());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    report(state, std::string("management exchange ") + (wbxml ? "wbxml" : "xml"), times, messages,
           "msgs/s");
}
BENCHMARK_CAPTURE(BM_ManagementExchange, wbxml, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_ManagementExchange, xml, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

// ---- The download -----------------------------------------------------------------------------

// The object, made once: bytes of a simple generator, so that a short or shifted file shows.
const std::string &objectPath() {
    static std::string path = [] {
        const std::string p = workDirectory() + "/object.bin";
        std::string bytes(kObjectSize, '\0');
        uint32_t x = 0x2545F491u;
        for (char &c : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        return writeFile(p, bytes) ? p : std::string();
    }();
    return path;
}

std::string downloadScenario() {
    return "{\"steps\": [], \"download\": {\"objects\": {\"pkg\": {\"file\": \"" + objectPath() +
           "\"}}, \"descriptors\": {\"pkg\": {}}}}";
}

// The application's download callbacks: confirm at once, write chunks into the target file.
std::string g_target;
int g_targetFd = -1;

int32_t confirm(void *, QXA_SessionContext *) { return 1; }

uint16_t writeChunk(uint32_t offset, const uint8_t *data, uint32_t length, QXA_SessionContext *) {
    if (g_targetFd < 0) return 0x6402;
    return pwrite(g_targetFd, data, length, offset) == static_cast<ssize_t>(length) ? 0 : 0x6402;
}

uint16_t targetPath(void *, char **path, QXA_SessionContext *) {
    *path = static_cast<char *>(QXA_PL_malloc(g_target.size() + 1));
    if (*path == nullptr) return 0x11;
    std::memcpy(*path, g_target.c_str(), g_target.size() + 1);
    return 0;
}

bool sameFile(const std::string &a, const std::string &b) {
    struct stat sa {
    }, sb{};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0 || sa.st_size != sb.st_size) {
        return false;
    }
    return run({"cmp", "-s", a, b});
}

void BM_Download50MB(benchmark::State &state) {
    if (workDirectory().empty() || !startJava() || objectPath().empty()) {
        state.SkipWithError("no scratch directory, VM or object");
        return;
    }
    tavi::bench::PairedTimes times;
    for (auto _ : state) {
        Server server;
        Engine engine;
        if (!server.start(downloadScenario()) ||
            !writeFile("tree.xml", treeFile(server.url("/dm"), server.url("/dl/dd/pkg"))) ||
            !engine.start({})) {
            state.SkipWithError("the server or the engine did not start");
            return;
        }
        // curl's fetch from the same server, before ours on every other iteration.
        const std::string theirs = workDirectory() + "/curl.bin";
        CurlFetch peer;
        const auto fetchWithCurl = [&] {
            peer = fetchToFileWithCurl(server.url("/dl/obj/pkg"), theirs);
        };
        const bool peerFirst = tavi::bench::PairedTimes::peerFirst(times.size());
        if (peerFirst) fetchWithCurl();
        unlink("dlresume.dat");
        g_target = workDirectory() + "/ours.bin";
        g_targetFd = open(g_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const auto t0 = Clock::now();
        const bool complete =
            QXA_triggerDLSession("./Ext/Leaf1", confirm, writeChunk, targetPath, nullptr) == 0 &&
            waitForEnd(QXA_SESSION_TYPE_DL);
        const auto t1 = Clock::now();
        close(g_targetFd);
        g_targetFd = -1;
        engine.stop();
        if (!peerFirst) fetchWithCurl();
        server.stop();
        if (!complete || !sameFile(g_target, objectPath())) {
            state.SkipWithError("the download did not complete or its file differs");
            return;
        }
        if (!peer.fetched || !sameFile(theirs, objectPath())) {
            state.SkipWithError("curl's copy differs");
            return;
        }
        const double ours = std::chrono::duration<double>(t1 - t0).count();
        times.add(ours, peer.seconds);
        state.SetIterationTime(ours);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kObjectSize));
    report(state, "50 MB download", times, static_cast<double>(kObjectSize) / (1 << 20), "MiB/s");
}
BENCHMARK(BM_Download50MB)->Unit(benchmark::kMillisecond)->Iterations(9)->UseManualTime();

}  // namespace
