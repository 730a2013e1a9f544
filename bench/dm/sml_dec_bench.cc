// Decoding speed of the SyncML decoder: management messages of about 3,000 and 10,000 bytes, in
// WBXML and in XML, decoded through TG_smlProcessData into records, against two independent
// decoders run on the same bytes in the same process (the WBXML library's parser without
// callbacks, and expat without handlers). Each pair prints the ratio ours / peer in messages per
// second; above 1 means our decoder is faster. The peers are loaded at run time.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"
#include "dm/sdk/source/pkg/util/dynarray.h"
#include "dm/sdk/source/platform/qxa_pl_global.h"

namespace {

using Bytes = std::vector<uint8_t>;

// SyncML document type declaration put in front of each generated message; xml2wbxml reads it
// along with the rest of the document.
const char kProlog[] =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE SyncML PUBLIC \"-//SYNCML//DTD SyncML 1.2//EN\" "
    "\"http://www.openmobilealliance.org/tech/DTD/OMA-TS-SyncML_RepPro_DTD-V1_2.dtd\">\n";

// A server package: header with credentials, a Status, then Replace and Get commands.
std::string serverMessage(int commands) {
    // Fixed opening: one header and one Status. This Status takes CmdID 1, which is why the
    // numbering of the generated commands starts at 2.
    std::string s = std::string(kProlog) +
                    "<SyncML xmlns=\"SYNCML:SYNCML1.2\"><SyncHdr><VerDTD>1.2</VerDTD>"
                    "<VerProto>DM/1.2</VerProto><SessionID>1A</SessionID><MsgID>2</MsgID>"
                    "<Target><LocURI>IMEI:493005100592800</LocURI></Target>"
                    "<Source><LocURI>https://dm.example.com/dm</LocURI></Source>"
                    "<Cred><Meta><Type xmlns=\"syncml:metinf\">syncml:auth-md5</Type>"
                    "<Format xmlns=\"syncml:metinf\">b64</Format></Meta><Data>Zm9vYmFy</Data>"
                    "</Cred></SyncHdr><SyncBody><Status><CmdID>1</CmdID><MsgRef>1</MsgRef>"
                    "<CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd><Data>212</Data></Status>";
    for (int i = 0; i < commands; i++) {
        const std::string id = std::to_string(i + 2);
        // Even indexes give a Replace and odd ones a Get, so commands = 3 yields Replace 2, Get 3,
        // Replace 4. The id also goes into the URI and value, so no two commands carry the same
        // text.
        if (i % 2 == 0) {
            s += "<Replace><CmdID>" + id + "</CmdID><Item><Target><LocURI>./Vendor/Settings/Key" +
                 id +
                 "</LocURI></Target><Meta><Format xmlns=\"syncml:metinf\">chr</Format></Meta>"
                 "<Data>value-" +
                 id + "-abcdefghijklmnop</Data></Item></Replace>";
        } else {
            s += "<Get><CmdID>" + id + "</CmdID><Item><Target><LocURI>./DevInfo/Ext" + id +
                 "</LocURI></Target></Item></Get>";
        }
    }
    return s + "<Final/></SyncBody></SyncML>";
}

Bytes toWbxml(const std::string &xml) {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/smlbenchXXXXXX";
    if (mkdtemp(dir) == nullptr) return {};
    const std::string in = std::string(dir) + "/m.xml";
    const std::string out = std::string(dir) + "/m.wbxml";
    std::ofstream(in, std::ios::binary) << xml;
    const std::string command = "xml2wbxml -v 1.2 -o " + out + " " + in + " > /dev/null 2>&1";
    Bytes result;
    // Only a zero exit status lets the output be read. If the tool is absent or rejects the input,
    // result stays empty, which callers take as "no message".
    if (std::system(command.c_str()) == 0) {
        std::ifstream f(out, std::ios::binary);
        result.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Both files have to go before rmdir, which removes only an empty directory.
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    return result;
}

// The smallest message of the encoding that reaches the size.
Bytes messageOfSize(size_t target, bool wbxml) {
    // Adds one command at a time and rebuilds the whole message, so the result passes the target
    // by less than one command's size. For WBXML each step runs the external converter, which is
    // why the benchmarks cache the result. A failed conversion gives 0 bytes, below the target, so
    // the loop moves on and the function finally returns an empty array.
    for (int commands = 1; commands < 1000; commands++) {
        const std::string xml = serverMessage(commands);
        Bytes bytes = wbxml ? toWbxml(xml) : Bytes(xml.begin(), xml.end());
        if (bytes.size() >= target) return bytes;
    }
    return {};
}

// ---- Our decoder ------------------------------------------------------------------------------

uint16_t takeHeader(SmlInstanceId, void *, SmlSyncHdr *hdr) {
    // The decoded header belongs to the callback, which frees it here; the cost of releasing
    // records is therefore part of our measured time.
    TG_smlFreeSyncHdr(hdr);
    return 0;
}
uint16_t takeEnd(SmlInstanceId, void *, uint8_t) { return 0; }
// One body for each command callback: R is deduced from the callback's signature, and the record
// is freed as soon as it is delivered.
template <typename R>
uint16_t take(SmlInstanceId, void *, R *record) {
    TG_smlFreeProtoElement(record);
    return 0;
}

// Returns the decoder instance for an encoding, making it on first use. The 3,000 and 10,000 byte
// runs of one encoding share an instance, so its setup is not repeated.
SmlInstanceId instanceFor(uint32_t encoding) {
    static bool started = false;
    if (!started) {
        // The order matters: the configuration store must exist before the toolkit that reads it
        // is initialised, and the toolkit before an instance is made.
        QXA_create(nullptr);  // holds the configuration store the toolkit reads
        SML_Context_create();
        SmlOptions options{0, 0};
        TG_smlInit(&options);
        started = true;
    }
    static std::map<uint32_t, SmlInstanceId> ids;
    if (ids.count(encoding) != 0) return ids[encoding];
    // Zeroed first, so callbacks not set below stay null. The five that are set match what
    // serverMessage generates: header, Status, Replace, Get and the end of the message. A new
    // command kind there needs its callback here.
    SmlCallbacks cb{};
    cb.startMessageFunc = takeHeader;
    cb.endMessageFunc = takeEnd;
    cb.statusCmdFunc = take<SmlStatus>;
    cb.replaceCmdFunc = take<SmlGenericCmd>;
    cb.getCmdFunc = take<SmlGetPut>;
    // The 64 KiB workspace leaves ample room for the largest message, about 10,000 bytes. Each
    // encoding gets its own instance name.
    SmlInstanceOptions options{encoding, 64 * 1024,
                               const_cast<char *>(encoding == SML_XML ? "BXML" : "BWBXML")};
    SmlInstanceId id = 0;
    TG_smlInitInstance(&cb, &options, nullptr, &id);
    return ids[encoding] = id;
}

// Feeds one message through the instance: lock the write buffer to get a position, copy the bytes
// in, unlock with the count written, then process. The copy is inside the timed section, while the
// peers parse straight from the source array.
bool decodeOurs(SmlInstanceId id, const Bytes &message) {
    uint8_t *position = nullptr;
    uint32_t free = 0;
    TG_smlLockWriteBuffer(id, &position, &free);
    std::memcpy(position, message.data(), message.size());
    TG_smlUnlockWriteBuffer(id, static_cast<uint32_t>(message.size()));
    return TG_smlProcessData(id, 4) == 0;
}

// ---- Peers, bound at run time -----------------------------------------------------------------

struct WbxmlPeer {
    // dlsym returns bare addresses, so the compiler cannot check these hand-written signatures;
    // they must match the library's C interface.
    void *(*create)() = nullptr;
    int (*parse)(void *, uint8_t *, unsigned long) = nullptr;
    void (*destroy)(void *) = nullptr;
    WbxmlPeer() {
        // RTLD_NOW resolves symbols at load time, keeping that work out of the timed loop. The
        // handle is never closed, so the function pointers stay valid until the program ends.
        void *lib = dlopen("libwbxml2.so.1", RTLD_NOW);
        if (lib == nullptr) return;
        create = reinterpret_cast<void *(*)()>(dlsym(lib, "wbxml_parser_create"));
        parse = reinterpret_cast<int (*)(void *, uint8_t *, unsigned long)>(
            dlsym(lib, "wbxml_parser_parse"));
        destroy = reinterpret_cast<void (*)(void *)>(dlsym(lib, "wbxml_parser_destroy"));
    }
    // False when the library or one of the three symbols was not found; BM_Peer then skips the
    // run.
    bool ok() const { return create && parse && destroy; }
};

struct ExpatPeer {
    void *(*create)(const char *) = nullptr;
    int (*parse)(void *, const char *, int, int) = nullptr;
    void (*destroy)(void *) = nullptr;
    ExpatPeer() {
        // If the library cannot be loaded the pointers keep their null defaults and ok() is false.
        void *lib = dlopen("libexpat.so.1", RTLD_NOW);
        if (lib == nullptr) return;
        create = reinterpret_cast<void *(*)(const char *)>(dlsym(lib, "XML_ParserCreate"));
        parse = reinterpret_cast<int (*)(void *, const char *, int, int)>(dlsym(lib, "XML_Parse"));
        destroy = reinterpret_cast<void (*)(void *)>(dlsym(lib, "XML_ParserFree"));
    }
    bool ok() const { return create && parse && destroy; }
};

// Messages per second of each run, by label; the ratios are printed when the program ends.
struct RatioPrinter {
    // Keys have the form "ours/wbxml/3000". BM_Ours and BM_Peer build the same strings, and a size
    // or encoding missing from the destructor's lists is never printed.
    std::map<std::string, double> rates;
    ~RatioPrinter() {
        for (const char *size : {"3000", "10000"}) {
            for (const char *enc : {"wbxml", "xml"}) {
                const std::string ours = std::string("ours/") + enc + "/" + size;
                const std::string peer = std::string("peer/") + enc + "/" + size;
                // A filtered or skipped benchmark leaves no entry, so its pair is left out. With
                // ours at 30,000 and the peer at 20,000 messages per second the line shows 1.50.
                if (rates.count(ours) && rates.count(peer) && rates[peer] > 0) {
                    std::printf("ratio %s %s-byte message (ours/peer): %.2f\n", enc, size,
                                rates[ours] / rates[peer]);
                }
            }
        }
    }
} printer;

std::map<std::string, double> &rates() { return printer.rates; }

template <typename F>
void measure(benchmark::State &state, const std::string &label, size_t bytes, F &&decodeOnce) {
    int64_t n = 0;
    // A separate clock, because the rate has to be kept for RatioPrinter after this run is over.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A failed decode ends the run before its rate is stored, so a partial count never enters
        // the ratio.
        if (!decodeOnce()) {
            state.SkipWithError("decoding failed");
            return;
        }
        n++;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The benchmark library may call the function several times with growing iteration counts;
    // each call overwrites the entry, so the last one remains.
    if (seconds > 0) rates()[label] = static_cast<double>(n) / seconds;
    state.counters["msgs/s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(n * static_cast<int64_t>(bytes));
    state.SetLabel(std::to_string(bytes) + " bytes");
}

void BM_Ours(benchmark::State &state, bool wbxml, size_t size) {
    // Static, so repeated calls for the same case reuse the message; the preparation happens
    // before measure starts its clock.
    static std::map<std::pair<bool, size_t>, Bytes> cache;
    Bytes &m = cache[{wbxml, size}];
    if (m.empty()) m = messageOfSize(size, wbxml);
    if (m.empty()) {
        state.SkipWithError("no message");
        return;
    }
    // Fetched before measuring, so creating the instance is not timed.
    const SmlInstanceId id = instanceFor(wbxml ? SML_WBXML : SML_XML);
    measure(state, std::string("ours/") + (wbxml ? "wbxml/" : "xml/") + std::to_string(size),
            m.size(), [&] { return decodeOurs(id, m); });
}

void BM_Peer(benchmark::State &state, bool wbxml, size_t size) {
    static std::map<std::pair<bool, size_t>, Bytes> cache;
    Bytes &m = cache[{wbxml, size}];
    if (m.empty()) m = messageOfSize(size, wbxml);
    const std::string label =
        std::string("peer/") + (wbxml ? "wbxml/" : "xml/") + std::to_string(size);
    if (wbxml) {
        static WbxmlPeer peer;
        if (!peer.ok() || m.empty()) {
            state.SkipWithError("WBXML peer not available");
            return;
        }
        // A parser is created and destroyed for each message and both steps are timed, whereas our
        // decoder keeps its instance between messages.
        measure(state, label, m.size(), [&] {
            void *parser = peer.create();
            const int error = peer.parse(parser, m.data(), m.size());
            peer.destroy(parser);
            return error == 0;
        });
    } else {
        static ExpatPeer peer;
        if (!peer.ok() || m.empty()) {
            state.SkipWithError("expat not available");
            return;
        }
        measure(state, label, m.size(), [&] {
            void *parser = peer.create(nullptr);
            // The final argument 1 tells expat that this is the whole document, so an unfinished
            // one is an error. XML_Parse reports success as 1, unlike the WBXML parser's 0.
            const int status = peer.parse(parser, reinterpret_cast<const char *>(m.data()),
                                          static_cast<int>(m.size()), 1);
            peer.destroy(parser);
            return status == 1;
        });
    }
}

// Each Ours/Peer pair must use the same encoding and size, or RatioPrinter finds no match.
BENCHMARK_CAPTURE(BM_Ours, wbxml_3000, true, 3000);
BENCHMARK_CAPTURE(BM_Peer, wbxml_3000, true, 3000);
BENCHMARK_CAPTURE(BM_Ours, xml_3000, false, 3000);
BENCHMARK_CAPTURE(BM_Peer, xml_3000, false, 3000);
BENCHMARK_CAPTURE(BM_Ours, wbxml_10000, true, 10000);
BENCHMARK_CAPTURE(BM_Peer, wbxml_10000, true, 10000);
BENCHMARK_CAPTURE(BM_Ours, xml_10000, false, 10000);
BENCHMARK_CAPTURE(BM_Peer, xml_10000, false, 10000);

}  // namespace
