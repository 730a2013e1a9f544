// Speed of the client's reply to the fifty-command server message: its Statuses and the Results
// of ten Gets written into one outgoing message, in WBXML and in XML, against libxml2's text
// writer writing the same XML document in the same run (the document read once from our XML
// reply, then written element by element). The server message is decoded and run outside the
// measured time before every reply. When the program ends it prints, per encoding, the ratio
// ours / libxml2 in messages per second (above 1 means ours is faster).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/syncml/sml/sml_cmd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/sess/sess_get.h"
#include "dm/sdk/source/engine/tdm/sess/sess_process.h"
#include "dm/sdk/source/engine/tdm/sess/sess_statuscmd.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "tests/dm/support/server_message.h"
#include "tests/dm/support/session_tree.h"

namespace {

using namespace tavi::test::dm;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWorkspace = 64 * 1024;

// The fifty-command message with four more Gets: ten in all.
Bytes serverMessage() {
    ServerMessage m = fiftyCommandMessage(true);
    for (const char *uri : {"./DevInfo/Mod", "./DevInfo/Lang", "./DevInfo/DmV", "./Ext/Leaf1"}) {
        m.commands.push_back(command(CmdKind::Get, {targetItem(uri)}));
    }
    return writeWithToolkit(m, true);
}

struct Setup {
    SessionEngine engine;
    SessionTree tree;
    Bytes message;
    SmlInstanceId out[2] = {0, 0};  // WBXML, XML
    bool ok = false;
    Setup() {
        if (engine.start() != 0) return;
        message = serverMessage();
        SmlCallbacks none{};
        SmlInstanceOptions wbxml{SML_WBXML, kWorkspace, const_cast<char *>("RW")};
        SmlInstanceOptions xml{SML_XML, kWorkspace, const_cast<char *>("RX")};
        ok = !message.empty() && TG_smlInitInstance(&none, &wbxml, nullptr, &out[0]) == 0 &&
             TG_smlInitInstance(&none, &xml, nullptr, &out[1]) == 0 &&
             QXA_Config_setIU32("maxmsgsize", kWorkspace) == 0;
    }
    // A fresh session that has decoded and run the server message: its STATUS queue waits.
    bool prepare(bool xml) {
        // The output instance is ours: the session reset must not close it.
        SESS_Context_getSessionData()->instanceId = 0;
        engine.resetSession();
        const uint16_t loaded = tree.load();
        const uint16_t decoded = loaded == 0 ? decodeIntoSession(message) : loaded;
        const uint16_t ran = decoded == 0 ? SESS_processCmdQ() : decoded;
        if (ran != 0) {
            return false;
        }
        SESS_SessionData *s = SESS_Context_getSessionData();
        s->serverSourceUri = QXA_UTL_strdup(kServerUri);
        s->serverAuthState = 5;
        s->serverMaxMsgSize = 0;  // the whole reply in one message of the workspace's size
        s->instanceId = static_cast<uint16_t>(out[xml ? 1 : 0]);
        QXA_Config_setEnum("encode", xml ? 0 : 1);
        return true;
    }
    // Writes the reply; its size, or 0 when a step failed.
    size_t reply(bool xml) {
        SESS_SessionData *s = SESS_Context_getSessionData();
        uint16_t r = SESS_processStatusQ(s);
        if (r == 0) r = SESS_processResultQ(s);
        if (r != 0) return 0;
        const SmlInstanceId id = out[xml ? 1 : 0];
        if (TG_smlEndMessage(id, 1) != 0) return 0;
        return kWorkspace - TG_smlGetFreeBuffer(id);
    }
    // Takes the written message out of the workspace.
    void consume(bool xml) {
        uint8_t *position = nullptr;
        uint32_t length = 0;
        if (TG_smlLockReadBuffer(out[xml ? 1 : 0], &position, &length) == 0) {
            TG_smlUnlockReadBuffer(out[xml ? 1 : 0], length);
        }
    }
    std::string replyText() {
        consume(true);
        if (!prepare(true) || reply(true) == 0) return {};
        uint8_t *position = nullptr;
        uint32_t length = 0;
        if (TG_smlLockReadBuffer(out[1], &position, &length) != 0) return {};
        std::string text(reinterpret_cast<char *>(position), length);
        TG_smlUnlockReadBuffer(out[1], length);
        return text;
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

struct RatioPrinter {
    std::map<std::string, double> rates;
    ~RatioPrinter() {
        const auto peer = rates.find("libxml2");
        if (peer == rates.end() || peer->second <= 0) return;
        for (const char *enc : {"wbxml", "xml"}) {
            const auto ours = rates.find(enc);
            if (ours == rates.end()) continue;
            std::printf("ratio %s reply to the fifty-command message (ours/libxml2 writer): %.3f\n",
                        enc, ours->second / peer->second);
        }
    }
} printer;

void BM_Reply(benchmark::State &state, bool xml) {
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("no session engine or message");
        return;
    }
    int64_t n = 0;
    size_t bytes = 0;
    Clock::duration measured{};
    for (auto _ : state) {
        state.PauseTiming();
        s.consume(xml);
        const bool ready = s.prepare(xml);
        state.ResumeTiming();
        if (!ready) {
            state.SkipWithError("the server message did not run");
            return;
        }
        const auto start = Clock::now();
        bytes = s.reply(xml);
        measured += Clock::now() - start;
        if (bytes == 0) {
            state.SkipWithError("the reply was not written");
            return;
        }
        ++n;
    }
    const double seconds = std::chrono::duration<double>(measured).count();
    if (seconds > 0) printer.rates[xml ? "xml" : "wbxml"] = static_cast<double>(n) / seconds;
    state.counters["msgs/s"] = benchmark::Counter(seconds > 0 ? n / seconds : 0);
    state.SetLabel(std::to_string(bytes) + " bytes");
}

// Writes the element and its content with the text writer, as the document holds them.
void writeNode(xmlTextWriterPtr w, xmlNodePtr node) {
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            xmlTextWriterStartElement(w, node->name);
            for (xmlNsPtr ns = node->nsDef; ns != nullptr; ns = ns->next) {
                xmlTextWriterWriteAttribute(w, BAD_CAST "xmlns", ns->href);
            }
            writeNode(w, node->children);
            xmlTextWriterEndElement(w);
        } else if (node->type == XML_TEXT_NODE) {
            xmlTextWriterWriteString(w, node->content);
        } else if (node->type == XML_CDATA_SECTION_NODE) {
            xmlTextWriterWriteCDATA(w, node->content);
        }
    }
}

void BM_Libxml2Writer(benchmark::State &state) {
    Setup &s = setup();
    const std::string text = s.ok ? s.replyText() : std::string();
    xmlDocPtr doc = text.empty() ? nullptr
                                 : xmlReadMemory(text.data(), static_cast<int>(text.size()),
                                                 nullptr, nullptr, XML_PARSE_NONET);
    if (doc == nullptr) {
        state.SkipWithError("no reply document");
        return;
    }
    int64_t n = 0;
    size_t bytes = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        xmlBufferPtr buffer = xmlBufferCreate();
        xmlTextWriterPtr w = xmlNewTextWriterMemory(buffer, 0);
        xmlTextWriterStartDocument(w, "1.0", "UTF-8", nullptr);
        writeNode(w, xmlDocGetRootElement(doc));
        xmlTextWriterEndDocument(w);
        xmlFreeTextWriter(w);
        bytes = static_cast<size_t>(xmlBufferLength(buffer));
        xmlBufferFree(buffer);
        ++n;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    xmlFreeDoc(doc);
    if (seconds > 0) printer.rates["libxml2"] = static_cast<double>(n) / seconds;
    state.counters["msgs/s"] = benchmark::Counter(seconds > 0 ? n / seconds : 0);
    state.SetLabel(std::to_string(bytes) + " bytes");
}

BENCHMARK_CAPTURE(BM_Reply, wbxml, false);
BENCHMARK_CAPTURE(BM_Reply, xml, true);
BENCHMARK(BM_Libxml2Writer);

}  // namespace
