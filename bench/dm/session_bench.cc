// Speed of one DM session exchange: the fifty-command server message (without its Gets) decoded
// through the session's intake and run against a management tree of 1,000 nodes, in WBXML and in
// XML, against two independent parsers reading the same bytes in the same run (the WBXML
// library's parser without callbacks, and expat without handlers). The tree and the session are
// reset between messages outside the measured time. When the program ends it prints, per
// encoding, the ratio ours / peer in messages per second (above 1 means ours is faster, though
// ours also runs every command). The peers are loaded at run time.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/sess/sess_process.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "tests/dm/support/server_message.h"
#include "tests/dm/support/session_tree.h"

namespace {

using namespace tavi::test::dm;
using Clock = std::chrono::steady_clock;

constexpr int kTreeNodes = 1000;

struct Setup {
    SessionEngine engine;
    SessionTree tree;
    std::string treeText;
    Bytes wbxml;
    Bytes xml;
    Setup() {
        if (engine.start() != 0) return;
        treeText = sessionTreeTextOfSize(kTreeNodes);
        wbxml = fiftyCommandBytes(Form::ToolkitWbxml, false);
        xml = fiftyCommandBytes(Form::ToolkitXml, false);
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

// Messages per second of each run, by label; the ratios are printed when the program ends.
struct RatioPrinter {
    std::map<std::string, double> rates;
    ~RatioPrinter() {
        for (const char *enc : {"wbxml", "xml"}) {
            const std::string ours = std::string("ours/") + enc;
            const std::string peer = std::string("peer/") + enc;
            if (rates.count(ours) != 0 && rates.count(peer) != 0 && rates[peer] > 0) {
                std::printf("ratio %s fifty-command message on a %d-node tree (ours/peer): %.3f\n",
                            enc, kTreeNodes, rates[ours] / rates[peer]);
            }
        }
    }
} printer;

void report(benchmark::State &state, const std::string &label, int64_t n, double seconds,
            size_t bytes) {
    if (seconds > 0) printer.rates[label] = static_cast<double>(n) / seconds;
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(n) / seconds);
    state.SetLabel(std::to_string(bytes) + " bytes");
}

void BM_Session(benchmark::State &state, bool wbxml) {
    Setup &s = setup();
    const Bytes &message = wbxml ? s.wbxml : s.xml;
    if (!s.engine.running() || message.empty()) {
        state.SkipWithError("no session engine or message");
        return;
    }
    int64_t n = 0;
    Clock::duration measured{};
    for (auto _ : state) {
        state.PauseTiming();
        s.engine.resetSession();
        const bool ready = s.tree.load(s.treeText.c_str()) == 0 && openSessionInstance(wbxml) == 0;
        state.ResumeTiming();
        if (!ready) {
            state.SkipWithError("set-up failed");
            return;
        }
        const auto start = Clock::now();
        const uint16_t decoded = decodeWithSessionInstance(message);
        const uint16_t ran = decoded == 0 ? SESS_processCmdQ() : decoded;
        measured += Clock::now() - start;
        if (ran != 0) {
            state.SkipWithError("the message did not run");
            return;
        }
        n++;
    }
    s.engine.resetSession();
    report(state, std::string("ours/") + (wbxml ? "wbxml" : "xml"), n,
           std::chrono::duration<double>(measured).count(), message.size());
}

// ---- Peers, bound at run time -----------------------------------------------------------------

template <typename Create, typename Parse, typename Destroy>
struct Peer {
    Create create = nullptr;
    Parse parse = nullptr;
    Destroy destroy = nullptr;
    Peer(const char *library, const char *createName, const char *parseName,
         const char *destroyName) {
        void *lib = dlopen(library, RTLD_NOW);
        if (lib == nullptr) return;
        create = reinterpret_cast<Create>(dlsym(lib, createName));
        parse = reinterpret_cast<Parse>(dlsym(lib, parseName));
        destroy = reinterpret_cast<Destroy>(dlsym(lib, destroyName));
    }
    bool ok() const { return create != nullptr && parse != nullptr && destroy != nullptr; }
};

using WbxmlPeer = Peer<void *(*)(), int (*)(void *, uint8_t *, unsigned long), void (*)(void *)>;
using ExpatPeer =
    Peer<void *(*)(const char *), int (*)(void *, const char *, int, int), void (*)(void *)>;

template <typename F>
void measurePeer(benchmark::State &state, const std::string &label, size_t bytes, F &&parseOnce) {
    int64_t n = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!parseOnce()) {
            state.SkipWithError("the peer refused the message");
            return;
        }
        n++;
    }
    report(state, label, n, std::chrono::duration<double>(Clock::now() - start).count(), bytes);
}

void BM_Peer(benchmark::State &state, bool wbxml) {
    Setup &s = setup();
    Bytes message = wbxml ? s.wbxml : s.xml;
    if (message.empty()) {
        state.SkipWithError("no message");
        return;
    }
    if (wbxml) {
        static WbxmlPeer peer("libwbxml2.so.1", "wbxml_parser_create", "wbxml_parser_parse",
                              "wbxml_parser_destroy");
        if (!peer.ok()) {
            state.SkipWithError("WBXML peer not available");
            return;
        }
        measurePeer(state, "peer/wbxml", message.size(), [&] {
            void *parser = peer.create();
            const int error = peer.parse(parser, message.data(), message.size());
            peer.destroy(parser);
            return error == 0;
        });
    } else {
        static ExpatPeer peer("libexpat.so.1", "XML_ParserCreate", "XML_Parse", "XML_ParserFree");
        if (!peer.ok()) {
            state.SkipWithError("expat not available");
            return;
        }
        measurePeer(state, "peer/xml", message.size(), [&] {
            void *parser = peer.create(nullptr);
            const int status = peer.parse(parser, reinterpret_cast<const char *>(message.data()),
                                          static_cast<int>(message.size()), 1);
            peer.destroy(parser);
            return status == 1;
        });
    }
}

BENCHMARK_CAPTURE(BM_Session, wbxml, true);
BENCHMARK_CAPTURE(BM_Peer, wbxml, true);
BENCHMARK_CAPTURE(BM_Session, xml, false);
BENCHMARK_CAPTURE(BM_Peer, xml, false);

}  // namespace
