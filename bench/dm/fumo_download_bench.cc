// A 50 MB firmware download through the firmware-update object against curl, measured in the same
// run.
//
// The engine runs on its own engine thread in a real VM with the Java connection proxy fixture,
// as in the end-to-end tests, against the scripted server (tests/dm/support/dm_server.py with its
// download side). The firmware-update object lives on "./FwUpdate/FwPkg", made after QXA_start
// with the test application's recording callbacks (tests/dm/support/fumo_app.h). A client session
// of the object lets the server replace DownloadAndUpdate/PkgURL with a descriptor URL and Exec
// DownloadAndUpdate; the download that follows runs through the object's callbacks: State 30 when
// it starts, confirmDownloadCB, every chunk written into the package file while the State is read
// back, the download client's resume record, State 40 and 60 when it ends, then confirmUpdateCB
// and executeUpdateCB (which answers "later"). The measured time runs from the download session's
// start report to the moment executeUpdateCB is handed the package. The peer is "curl -o" of the
// same object from the same server into the same directory. Set-up (server start, tree file, engine
// start, the management session) is outside the measured time. The benchmark reports the medians of
// ours and curl's and the median of the iterations' ratios ours / curl's in time (below 1 means
// faster than curl), curl running first on every other iteration; the ratio is printed again when
// the program ends.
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
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/mo/fumo/fumo.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/jnu.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/fumo_app.h"
#include "bench/dm/dm_bench_support.h"
#include "bench/support/compare.h"
#include "tests/dm/support/session_tree.h"

namespace {

using namespace tavi::bench::dm;
using namespace tavi::test::dm;

constexpr size_t kObjectSize = 50u << 20;
constexpr auto kSessionTimeout = std::chrono::seconds(120);
// The package file the platform layer makes for the descriptor's name.
constexpr char kPackageName[] = "fw.bin";

// ---- The VM and the engine --------------------------------------------------------------------

// The session-state reports of the engine, each with the moment it arrived (on the engine
// thread), for timing the download session and waiting on its end.
struct SessionReport {
    int32_t type;
    int32_t state;
    int16_t error;
    Clock::time_point at;
};
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<SessionReport> g_reports;

int32_t observe(int32_t type, int32_t state, int16_t error, uintptr_t, void *) {
    const auto now = Clock::now();
    {
        std::lock_guard guard(g_lock);
        g_reports.push_back({type, state, error, now});
    }
    g_changed.notify_all();
    return 0;
}

// Waits for the end of the first session of the type; its report, or none.
bool waitForEnd(int32_t type, SessionReport *end) {
    std::unique_lock guard(g_lock);
    const auto found = [type, end] {
        for (const SessionReport &r : g_reports) {
            if (r.type == type && r.state != QXA_SESSION_STATE_STARTED) {
                *end = r;
                return true;
            }
        }
        return false;
    };
    return g_changed.wait_for(guard, kSessionTimeout, found);
}

// The start report of the first session of the type, if one came.
bool startOf(int32_t type, SessionReport *start) {
    std::lock_guard guard(g_lock);
    for (const SessionReport &r : g_reports) {
        if (r.type == type && r.state == QXA_SESSION_STATE_STARTED) {
            *start = r;
            return true;
        }
    }
    return false;
}

// executeUpdateCB of the test application, wrapped to take the moment the object hands over the
// package: the end of the measured time, after the object's handlers of the download's end (State
// 40 and 60, confirmUpdateCB) have run.
QXA_FUMO_ExecuteUpdateCB g_appExecute = nullptr;
bool g_executed = false;
Clock::time_point g_executedAt;

int32_t timedExecute(const char *packagePath, QXA_FUMO_Instance *instance, void *appData,
                     int32_t *resultCode) {
    // Taken before the application's callback, which copies the whole package to record it.
    const auto now = Clock::now();
    const int32_t answer = g_appExecute(packagePath, instance, appData, resultCode);
    {
        std::lock_guard guard(g_lock);
        g_executed = true;
        g_executedAt = now;
    }
    g_changed.notify_all();
    return answer;
}

// Waits for the package to be handed over; its moment, or none.
bool waitForExecute(Clock::time_point *at) {
    std::unique_lock guard(g_lock);
    if (!g_changed.wait_for(guard, kSessionTimeout, [] { return g_executed; })) return false;
    *at = g_executedAt;
    return true;
}

int32_t runEngine(void *) {
    (void)QXA_run();
    return 1;
}

// The engine on its thread, started on the tree file in the current directory, and the
// firmware-update object made on it after QXA_start. The object goes after the engine has
// stopped.
class Engine {
  public:
    ~Engine() { stop(); }
    bool start(FumoApp *app) {
        {
            std::lock_guard guard(g_lock);
            g_reports.clear();
            g_executed = false;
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
        r = QXA_Config_setOMADMUserAgentName("TaviBench/1.0");
        if (r == 0) r = QXA_registerSessionStateObserver(observe);
        if (r == 0) r = QXA_start();
        if (r == 0) {
            callbacks_ = app->callbacks();
            g_appExecute = callbacks_.executeUpdateCB;
            callbacks_.executeUpdateCB = timedExecute;
            fumo_ = QXA_FUMO_createInstance(kFumoRoot, &callbacks_, app);
            if (fumo_ == nullptr) r = 1;
        }
        if (r != 0) stop();
        return r == 0;
    }
    void stop() {
        if (thread_ == nullptr) return;
        QXA_stop();
        QXA_FUMO_destroyInstance(&fumo_);
        QXA_destroy();
        TG_PL_Thread_destroy(thread_);
        thread_ = nullptr;
    }
    QXA_FUMO_Instance *fumo() const { return fumo_; }

  private:
    TG_PL_Thread *thread_ = nullptr;
    QXA_FUMO_Callbacks callbacks_{};
    QXA_FUMO_Instance *fumo_ = nullptr;
};

// The session tree pointed at the server (plain HTTP on its port), with the FUMO subtree.
std::string treeFile(const std::string &serverUrl) {
    return withFumoSubtree(benchTreeText(serverUrl));
}

// ---- The object and the scenario --------------------------------------------------------------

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

// The object's client session: the server replaces DownloadAndUpdate/PkgURL with the
// descriptor's URL and Execs DownloadAndUpdate (202); the download side serves the descriptor,
// which names the package, and the object.
std::string scenario() {
    const std::string root = kFumoRoot;
    const std::string body = "<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>" + root +
                             "/DownloadAndUpdate/PkgURL</LocURI></Target><Data>{base}/dl/dd/pkg"
                             "</Data></Item></Replace><Exec><CmdID>{id}</CmdID><Correlator>"
                             "bench-corr</Correlator><Item><Target><LocURI>" +
                             root + "/DownloadAndUpdate</LocURI></Target></Item></Exec>";
    return std::string("{\"encoding\": \"wbxml\", \"auth\": \"md5\", \"client\": {\"name\": \"") +
           kClientName + "\", \"secret\": \"" + kClientSecret + "\", \"nonce\": \"" + kClientNonce +
           "\"}, \"server\": {\"name\": \"" + kServerId + "\", \"secret\": \"" + kServerSecret +
           "\", \"nonce\": \"" + kServerNonce +
           "\"}, \"steps\": [{\"name\": \"package 1\", \"expect\": {\"cred\": true, "
           "\"commands\": [{\"cmd\": \"Alert\", \"data\": \"1201\"}]}, \"reply\": "
           "{\"hdrStatus\": \"212\", \"body\": \"" +
           body +
           "\"}}, {\"name\": \"statuses\", \"expect\": {\"statuses\": [{\"cmd\": \"Replace\", "
           "\"data\": \"200\"}, {\"cmd\": \"Exec\", \"data\": \"202\"}]}, \"reply\": "
           "{\"hdrStatus\": \"200\"}}], \"download\": {\"objects\": {\"pkg\": {\"file\": \"" +
           objectPath() +
           "\"}}, \"descriptors\": {\"pkg\": {\"installNotify\": false, \"extra\": \"<name>" +
           kPackageName + "</name>\"}}}}";
}

bool sameFile(const std::string &a, const std::string &b) {
    struct stat sa {
    }, sb{};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0 || sa.st_size != sb.st_size) {
        return false;
    }
    return run({"cmp", "-s", a, b});
}

// ---- Ratio printed at the end -----------------------------------------------------------------

struct RatioPrinter {
    double ratio = -1;
    ~RatioPrinter() {
        if (ratio >= 0) {
            std::printf("ratio 50 MB firmware download (ours/curl, time): %.3f\n", ratio);
        }
    }
} g_printer;

void BM_FirmwareDownload50MB(benchmark::State &state) {
    if (workDirectory().empty() || !startJava() || objectPath().empty()) {
        state.SkipWithError("no scratch directory, VM or object");
        return;
    }
    const std::string script = scenario();
    tavi::bench::PairedTimes times;
    for (auto _ : state) {
        // Every run starts from nothing stored: State 10, no registry values, no resume record
        // and no package.
        unlink("reg.conf");
        unlink("dlresume.dat");
        unlink(kPackageName);
        Server server;
        Engine engine;
        FumoApp app;
        if (!server.start(script) || !writeFile("tree.xml", treeFile(server.url("/dm"))) ||
            !engine.start(&app)) {
            state.SkipWithError(
                "the server, the engine or the firmware-update object did not start");
            return;
        }
        // curl's fetch from the same server into the same directory, before ours on every other
        // iteration.
        const std::string theirs = workDirectory() + "/curl.bin";
        CurlFetch peer;
        const auto fetchWithCurl = [&] {
            peer = fetchToFileWithCurl(server.url("/dl/obj/pkg"), theirs);
        };
        const bool peerFirst = tavi::bench::PairedTimes::peerFirst(times.size());
        if (peerFirst) fetchWithCurl();
        SessionReport dmEnd{}, dlStart{}, dlEnd{};
        const bool triggered = QXA_FUMO_triggerSession(engine.fumo(), nullptr, 0, 2) == 0;
        Clock::time_point handedOver;
        const bool ended = triggered && waitForEnd(QXA_SESSION_TYPE_DM, &dmEnd) &&
                           waitForEnd(QXA_SESSION_TYPE_DL, &dlEnd);
        const bool timed = ended && startOf(QXA_SESSION_TYPE_DL, &dlStart) &&
                           dlEnd.state == QXA_SESSION_STATE_COMPLETE && waitForExecute(&handedOver);
        // Stopping the engine lets the object's handlers of the end report finish.
        engine.stop();
        if (!peerFirst) fetchWithCurl();
        server.stop();
        const bool complete = timed && dmEnd.state == QXA_SESSION_STATE_COMPLETE &&
                              dlEnd.state == QXA_SESSION_STATE_COMPLETE &&
                              count(server, "FAIL") == 0;
        if (!complete) {
            std::fprintf(stderr, "%s\n", logText(server).c_str());
            const std::string why =
                std::string("the firmware download did not run as scripted (management ") +
                (dmEnd.state == QXA_SESSION_STATE_COMPLETE ? "complete" : "not complete") +
                ", download " +
                (dlEnd.state == QXA_SESSION_STATE_COMPLETE ? "complete" : "not complete") +
                ", error 0x" +
                [&] {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "%x",
                                  static_cast<unsigned>(dlEnd.error) & 0xffff);
                    return std::string(hex);
                }() +
                ")";
            state.SkipWithError(why.c_str());
            return;
        }
        // The object handed its package to the update agent in State 60, and it is the object.
        if (app.count("executeUpdate") != 1 || app.stateAtExecute != 60 ||
            !sameFile(app.executedPath, objectPath())) {
            state.SkipWithError("the update agent did not get the whole package");
            return;
        }
        if (!peer.fetched || !sameFile(theirs, objectPath())) {
            state.SkipWithError("curl's copy differs");
            return;
        }
        const double measured = std::chrono::duration<double>(handedOver - dlStart.at).count();
        times.add(measured, peer.seconds);
        state.SetIterationTime(measured);
        unlink(theirs.c_str());
    }
    const double mib = static_cast<double>(kObjectSize) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kObjectSize));
    g_printer.ratio = times.report(state, "curl");
    const double ours = state.counters["ours_ms"] / 1e3, curl = state.counters["curl_ms"] / 1e3;
    if (ours > 0) state.counters["ours_MiB/s"] = mib / ours;
    if (curl > 0) state.counters["curl_MiB/s"] = mib / curl;
}
BENCHMARK(BM_FirmwareDownload50MB)->Unit(benchmark::kMillisecond)->Iterations(9)->UseManualTime();

}  // namespace
