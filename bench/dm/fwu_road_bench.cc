// One firmware update through the shipped libfotaclient.so with a 50 MB package, against
// "curl -o" of the same package from the same server in the same run.
//
// The client runs as in the road tests (tests/dm/fwuclient/road/): a real VM, the Java service
// RoadHost over ClientService with the Utils, AlarmHandler, Ipl and connection-proxy fixtures, and
// the scripted DM server with its download side. One measured road: Java hands the client the
// server's push; the pushed session runs (package 1, the server's Replace of PkgURL and Exec of
// DownloadAndUpdate); the client offers the download, Java accepts it, the 50 MB package is
// fetched and written; the client asks for the install, Java accepts it and the package reaches
// the update agent ("iplUpdateAgentHandoff"). Then, as after the agent's restart, the client is
// stopped, started again with the result 200 and sends its report session. The time runs from the
// push to the report's last server step. The peer is "curl -o" of the package from the same
// server, right after. The benchmark reports ours, curl's and the ratio ours / curl's in time; the
// ratio is printed again when the program ends.
#include <benchmark/benchmark.h>
#include <jni.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/dm/dm_bench_support.h"
#include "bench/support/java_vm.h"
#include "dm/dma/core/dma_names.h"
#include "tests/dm/fwuclient/road/road_fixture.h"
#include "tests/dm/fwuclient/road/road_host.h"

// The VM of this program, for road_host.h (the tests take it from their JVM host).
namespace tavi::test {
namespace {
JavaVM *g_vm = nullptr;
}  // namespace

JavaVM *jvm() { return g_vm; }

JNIEnv *env() {
    JNIEnv *e = nullptr;
    if (g_vm != nullptr &&
        g_vm->GetEnv(reinterpret_cast<void **>(&e), JNI_VERSION_1_6) == JNI_EDETACHED) {
        g_vm->AttachCurrentThread(reinterpret_cast<void **>(&e), nullptr);
    }
    return e;
}

jclass findClass(const char *name) {
    JNIEnv *e = env();
    jclass local = e->FindClass(name);
    if (local == nullptr) {
        e->ExceptionClear();
        return nullptr;
    }
    auto global = static_cast<jclass>(e->NewGlobalRef(local));
    e->DeleteLocalRef(local);
    return global;
}
}  // namespace tavi::test

namespace {

using namespace tavi::test::fwu::road;
using tavi::bench::dm::Clock;
using tavi::bench::dm::count;
using tavi::bench::dm::logText;
using tavi::bench::dm::Server;
using tavi::bench::dm::workDirectory;

constexpr uint32_t kPackageSize = 50u << 20;
constexpr int kTimeoutMs = 300000;
constexpr char kCorrelator[] = "bench-corr";

bool startJava() {
    return tavi::test::g_vm != nullptr ||
           tavi::bench::createJavaVm(&tavi::test::g_vm, ROAD_FIXTURES_JAR) != nullptr;
}

const std::string &packagePath() {
    static const std::string path = [] {
        const std::string p = workDirectory() + "/package.bin";
        return writeFile(p, packageBytes(kPackageSize)) ? p : std::string();
    }();
    return path;
}

// The pushed session with the server's operation and, after the restart, the report session.
std::string scenario() {
    auto q = [](const std::string &s) { return "\"" + s + "\""; };
    const std::string root = kFumoRoot;
    const std::string operation =
        "<Replace><CmdID>{id}</CmdID><Item><Target><LocURI>" + root +
        "/DownloadAndUpdate/PkgURL</LocURI></Target><Data>{base}/dl/obj/pkg</Data></Item>"
        "</Replace><Exec><CmdID>{id}</CmdID><Correlator>" +
        kCorrelator + "</Correlator><Item><Target><LocURI>" + root +
        "/DownloadAndUpdate</LocURI></Target></Item></Exec>";
    const std::string getState = "<Get><CmdID>{id}</CmdID><Item><Target><LocURI>" + root +
                                 "/State</LocURI></Target></Item></Get>";
    auto stepText = [&](const char *name, const std::string &session, const char *alert,
                        const std::string &hdr, const std::string &body) {
        return "{\"name\": " + q(name) +
               ", \"expect\": {\"cred\": true, \"secret\": " + q(clientPassword(session)) +
               ", \"commands\": [{\"cmd\": \"Alert\", \"data\": " + q(alert) +
               "}]}, \"reply\": {\"hdrStatus\": " + q(hdr) + ", \"body\": " + q(body) + "}}";
    };
    const std::string steps =
        stepText("nia package 1", "0ab3", "1200", "212", operation) +
        ", {\"name\": \"operation accepted\", \"expect\": {\"statuses\": [{\"cmd\": \"Exec\", "
        "\"data\": \"202\"}]}, \"reply\": {\"hdrStatus\": \"200\"}}, " +
        // The report is the first client-started session: ./Ext/LastSessionID 2A + 1.
        stepText("report", "2B", "1226", "212", getState) +
        ", {\"name\": \"state after the report\", \"expect\": {\"statuses\": [{\"cmd\": \"Get\", "
        "\"data\": \"200\"}]}, \"reply\": {\"hdrStatus\": \"200\"}}";
    return "{\"encoding\": \"wbxml\", \"auth\": \"md5\", \"client\": {\"name\": " + q(kClientName) +
           ", \"secret\": \"per-step\", \"nonce\": " + q(base64(kClientNonceText)) +
           "}, \"server\": {\"name\": " + q(kServerId) + ", \"secret\": " + q(kServerSecret) +
           ", \"nonce\": " + q(base64(kServerNonceText)) + "}, \"steps\": [" + steps +
           "], \"download\": {\"objects\": {\"pkg\": {\"file\": " + q(packagePath()) + "}}}}";
}

// The push for session 0x0AB3 as bytes (dm_push.py, signed with the server's password and nonce).
std::string pushBytes() {
    const std::optional<std::string> hexText = commandOutput(
        std::string("python3 -B ") + TAVI_SOURCE_ROOT +
        "/tests/dm/support/dm_push.py --server-id " + kServerId + " --password " + kServerSecret +
        " --nonce-hex " + hex(kServerNonceText) + " --session-id 0x0ab3 --ui-mode 0");
    std::string bytes;
    if (!hexText) return bytes;
    for (size_t i = 0; i + 1 < hexText->size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hexText->substr(i, 2), nullptr, 16));
    }
    return bytes;
}

struct RatioPrinter {
    double ratio = -1;
    ~RatioPrinter() {
        if (ratio >= 0)
            std::printf("ratio 50 MB firmware-update road (ours/curl, time): %.3f\n", ratio);
    }
} g_printer;

// The road once; the time from the push to the report's end, or a negative number with the reason.
double road(const std::string &dir, const Server &server, const std::string &push,
            std::string *why) {
    RoadJava java;
    if (!java.create(FOTACLIENT_LIBRARY)) return *why = "the client did not load", -1;
    phoneOnWifi(java, dir);
    if (!java.start(dir)) return *why = "the client did not start", -1;
    const auto t0 = Clock::now();
    bool ok = java.send(FWU_MSG_NIA, {byteString(FWU_VAR_NIA_MESSAGE, push)}) &&
              java.await(DMA_MSG_DNLD_CONFIRM, kTimeoutMs) && java.send(DMA_MSG_DNLD_ACCEPT) &&
              java.await(DMA_MSG_UPD_CONFIRM_UPDATE, kTimeoutMs) && java.send(DMA_MSG_UPD_ACCEPT) &&
              java.await(FWU_MSG_UPDATING, kTimeoutMs);
    ok = ok && eventually(
                   [&] {
                       return RoadJava::takeCalls(java.ipl()).find("iplUpdateAgentHandoff()") !=
                              std::string::npos;
                   },
                   kTimeoutMs);
    java.stop();
    if (!ok) return *why = "the road stopped before the update agent:\n" + java.all(), -1;
    // After the agent's restart: the result 200 and the report.
    RoadJava::setInt(java.ipl(), "updateResult", 200);
    if (!java.start(dir)) return *why = "the client did not start again", -1;
    ok = java.send(DMA_MSG_STS_POWERED) && java.await(DMA_MSG_UPD_COMPLETED, kTimeoutMs) &&
         eventually([&] { return count(server, "STEP") + count(server, "FAIL") >= 4; }, kTimeoutMs);
    const auto t1 = Clock::now();
    java.stop();
    if (!ok || count(server, "FAIL") != 0)
        return *why = "the report failed:\n" + logText(server), -1;
    return std::chrono::duration<double>(t1 - t0).count();
}

void BM_FirmwareUpdateRoad50MB(benchmark::State &state) {
    if (workDirectory().empty() || !startJava() || packagePath().empty()) {
        state.SkipWithError("no scratch directory, VM or package");
        return;
    }
    const std::string push = pushBytes();
    double ours = 0, curl = 0;
    int n = 0;
    for (auto _ : state) {
        const std::string dir = workDirectory() + "/client-" + std::to_string(++n);
        Server server;
        const bool started = mkdir(dir.c_str(), 0700) == 0 && server.start(scenario());
        // The account names the server's address and its port ("http://127.0.0.1:<port>/dm").
        const std::string url = server.url("/dm");
        if (!started || !writeFile(dir + "/tree.xml",
                                   treeText(url, std::stoi(url.substr(url.rfind(':') + 1))))) {
            state.SkipWithError("the server or the tree file did not start");
            return;
        }
        std::string why;
        const double measured = road(dir, server, push, &why);
        if (measured < 0) {
            state.SkipWithError(why.c_str());
            return;
        }
        if (fileText(dir + "/update.zip").size() != 0) {
            state.SkipWithError("the report left the package behind");
            return;
        }
        const std::string theirs = workDirectory() + "/curl.bin";
        const auto t2 = Clock::now();
        const bool fetched =
            tavi::bench::dm::run({"curl", "-s", "-o", theirs, server.url("/dl/obj/pkg")});
        const auto t3 = Clock::now();
        server.stop();
        if (!fetched || !tavi::bench::dm::run({"cmp", "-s", theirs, packagePath()})) {
            state.SkipWithError("curl's copy differs");
            return;
        }
        unlink(theirs.c_str());
        ours += measured;
        curl += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(measured);
    }
    const double runs = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackageSize));
    state.counters["ours_ms"] = ours / runs * 1e3;
    state.counters["curl_ms"] = curl / runs * 1e3;
    const double ratio = curl > 0 ? ours / curl : 0;
    state.counters["ratio"] = ratio;
    g_printer.ratio = ratio;
}
// One road per run: the client is started twice in the process (before and after the update
// agent), which the shipped library does as the service would after a restart of its process.
BENCHMARK(BM_FirmwareUpdateRoad50MB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace
