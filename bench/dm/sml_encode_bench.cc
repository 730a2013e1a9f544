// Throughput of the SyncML encoder: Status commands and a 50-command management message per
// second, in WBXML and XML, and the XML encoder against libxml2's text writer producing the same
// document in the same run (the ratio is printed as a counter: our time / the peer's time).
#include <benchmark/benchmark.h>
#include <libxml/xmlwriter.h>

#include <chrono>
#include <cstring>
#include <string>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/syncml/sml/sml_cmd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/pkg/util/dynarray.h"
#include "dm/sdk/source/platform/qxa_pl_global.h"

namespace {

// Used both to size the instances and, in writeMessage, to work out the bytes written; the two
// uses must stay the same value.
constexpr uint32_t kWorkspace = 64 * 1024;

// The engine state the toolkit lives in, made once for the whole program.
struct Engine {
    // The configuration store comes first, then the context and the toolkit, and only then the two
    // instances that depend on them.
    Engine() {
        QXA_create(nullptr);  // holds the configuration store the toolkit reads
        SML_Context_create();
        SmlOptions options{0, 0};
        TG_smlInit(&options);
        // These instances only encode, so no decoding callback is set.
        SmlCallbacks none{};
        SmlInstanceOptions wbxml{SML_WBXML, kWorkspace, const_cast<char *>("W")};
        SmlInstanceOptions xml{SML_XML, kWorkspace, const_cast<char *>("X")};
        TG_smlInitInstance(&none, &wbxml, nullptr, &wbxmlId);
        TG_smlInitInstance(&none, &xml, nullptr, &xmlId);
    }
    SmlInstanceId wbxmlId = 0;
    SmlInstanceId xmlId = 0;
};

// Built on the first call and shared by the benchmarks, so both instances live until the program
// ends.
Engine &engine() {
    static Engine e;
    return e;
}

SmlPcdata *str(const char *text) { return TG_smlString2Pcdata(text); }
// Replaces a text field of a record. The old value is freed before the pointer is overwritten,
// since nothing else would release it; the new one is freed along with the record.
void setStr(SmlPcdata **field, const char *text) {
    TG_smlFreePcdata(*field);
    *field = str(text);
}

// Builds the header, which the caller frees. Its texts are repeated by hand in writeWithLibxml2
// and have to change together with them, or the two writers no longer produce the same content.
SmlSyncHdr *header() {
    SmlSyncHdr *h = TG_smlAllocSyncHdr();
    setStr(&h->verDTD, "1.2");
    setStr(&h->verProto, "DM/1.2");
    setStr(&h->sessionID, "1A");
    setStr(&h->msgID, "2");
    setStr(&h->target->locURI, "https://dm.example.com/dm");
    setStr(&h->source->locURI, "IMEI:350000000000001");
    return h;
}

// Builds one Status whose number serves as both CmdID and CmdRef. The caller owns it.
SmlStatus *status(int i) {
    SmlStatus *s = TG_smlAllocStatus();
    std::string id = std::to_string(i);
    setStr(&s->cmdID, id.c_str());
    setStr(&s->msgRef, "1");
    setStr(&s->cmdRef, id.c_str());
    setStr(&s->cmd, "Replace");
    s->targetRefList = TG_smlAllocTargetRefList();
    // The list element is a generic pointer; the cast lets setStr replace it in place with a text.
    setStr(reinterpret_cast<SmlPcdata **>(&s->targetRefList->element), "./DevDetail/SwV");
    setStr(&s->data, "200");
    return s;
}

SmlResults *results(int i) {
    SmlResults *r = TG_smlAllocResults();
    std::string id = std::to_string(i);
    setStr(&r->cmdID, id.c_str());
    r->msgRef = str("1");
    setStr(&r->cmdRef, id.c_str());
    // Relies on TG_smlAllocResults having already made an item list with one item in it.
    SmlItem *item = static_cast<SmlItem *>(r->itemList->element);
    item->source = TG_smlAllocSource();
    setStr(&item->source->locURI, "./DevInfo/Mod");
    item->data = str("Model-9 rev 3");
    return r;
}

// The 50 commands of the management message: Status, Results alternating.
struct Message {
    // The header and the command records are owned here and built once, outside the timed loops.
    // Pass a Message by reference, as writeMessage does, because the destructor frees everything
    // it points to.
    SmlSyncHdr *hdr = header();
    SmlStatus *statuses[25];
    SmlResults *results_[25];
    Message() {
        for (int i = 0; i < 25; ++i) {
            // Statuses take the odd numbers and Results the even ones: i = 0 gives 1 and 2, i = 24
            // gives 49 and 50.
            statuses[i] = status(2 * i + 1);
            results_[i] = results(2 * i + 2);
        }
    }
    ~Message() {
        TG_smlFreeSyncHdr(hdr);
        for (int i = 0; i < 25; ++i) {
            TG_smlFreeProtoElement(statuses[i]);
            TG_smlFreeProtoElement(results_[i]);
        }
    }
};

size_t writeMessage(SmlInstanceId id, const Message &m) {
    // Drops the previous message, so each call starts from an empty workspace and the size
    // computed at the end covers this message alone.
    TG_mgrResetWorkspace(id);
    TG_smlStartMessageExt(id, m.hdr, SML_VERS_1_2);
    for (int i = 0; i < 25; ++i) {
        TG_smlStatusCmd(id, m.statuses[i]);
        TG_smlResultsCmd(id, m.results_[i]);
    }
    TG_smlEndMessage(id, 1);
    // What is no longer free has been written: with 60,000 of the 65,536 bytes free, the result is
    // 5,536.
    return kWorkspace - TG_smlGetFreeBuffer(id);
}

// The same document through libxml2's text writer.
size_t writeWithLibxml2() {
    xmlBufferPtr buffer = xmlBufferCreate();
    // The writer appends to the memory buffer; 0 turns compression off.
    xmlTextWriterPtr w = xmlNewTextWriterMemory(buffer, 0);
    xmlTextWriterStartDocument(w, "1.0", "UTF-8", nullptr);
    xmlTextWriterStartElement(w, BAD_CAST "SyncML");
    xmlTextWriterWriteAttribute(w, BAD_CAST "xmlns", BAD_CAST "SYNCML:SYNCML1.2");
    xmlTextWriterStartElement(w, BAD_CAST "SyncHdr");
    xmlTextWriterWriteElement(w, BAD_CAST "VerDTD", BAD_CAST "1.2");
    xmlTextWriterWriteElement(w, BAD_CAST "VerProto", BAD_CAST "DM/1.2");
    xmlTextWriterWriteElement(w, BAD_CAST "SessionID", BAD_CAST "1A");
    xmlTextWriterWriteElement(w, BAD_CAST "MsgID", BAD_CAST "2");
    xmlTextWriterStartElement(w, BAD_CAST "Target");
    xmlTextWriterWriteElement(w, BAD_CAST "LocURI", BAD_CAST "https://dm.example.com/dm");
    xmlTextWriterEndElement(w);
    xmlTextWriterStartElement(w, BAD_CAST "Source");
    xmlTextWriterWriteElement(w, BAD_CAST "LocURI", BAD_CAST "IMEI:350000000000001");
    xmlTextWriterEndElement(w);
    // The end call before this one closed Source; this one closes SyncHdr.
    xmlTextWriterEndElement(w);
    xmlTextWriterStartElement(w, BAD_CAST "SyncBody");
    for (int i = 0; i < 25; ++i) {
        // Same numbering as in Message, so the commands carry identical ids in both documents.
        std::string a = std::to_string(2 * i + 1), b = std::to_string(2 * i + 2);
        xmlTextWriterStartElement(w, BAD_CAST "Status");
        xmlTextWriterWriteElement(w, BAD_CAST "CmdID", BAD_CAST a.c_str());
        xmlTextWriterWriteElement(w, BAD_CAST "MsgRef", BAD_CAST "1");
        xmlTextWriterWriteElement(w, BAD_CAST "CmdRef", BAD_CAST a.c_str());
        xmlTextWriterWriteElement(w, BAD_CAST "Cmd", BAD_CAST "Replace");
        xmlTextWriterWriteElement(w, BAD_CAST "TargetRef", BAD_CAST "./DevDetail/SwV");
        xmlTextWriterWriteElement(w, BAD_CAST "Data", BAD_CAST "200");
        xmlTextWriterEndElement(w);
        xmlTextWriterStartElement(w, BAD_CAST "Results");
        xmlTextWriterWriteElement(w, BAD_CAST "CmdID", BAD_CAST b.c_str());
        xmlTextWriterWriteElement(w, BAD_CAST "MsgRef", BAD_CAST "1");
        xmlTextWriterWriteElement(w, BAD_CAST "CmdRef", BAD_CAST b.c_str());
        xmlTextWriterStartElement(w, BAD_CAST "Item");
        xmlTextWriterStartElement(w, BAD_CAST "Source");
        xmlTextWriterWriteElement(w, BAD_CAST "LocURI", BAD_CAST "./DevInfo/Mod");
        xmlTextWriterEndElement(w);
        xmlTextWriterWriteElement(w, BAD_CAST "Data", BAD_CAST "Model-9 rev 3");
        // Closes Item; the next call closes Results.
        xmlTextWriterEndElement(w);
        xmlTextWriterEndElement(w);
    }
    // Null content gives an empty element.
    xmlTextWriterWriteElement(w, BAD_CAST "Final", nullptr);
    // Also closes the elements still open, SyncBody and SyncML, which is why they have no end
    // calls of their own.
    xmlTextWriterEndDocument(w);
    // Freeing the writer flushes its pending output into the buffer, so the length is read only
    // afterwards. The buffer is a separate object and is freed last.
    xmlFreeTextWriter(w);
    size_t size = static_cast<size_t>(xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    return size;
}

void BM_StatusCommand(benchmark::State &state) {
    const SmlInstanceId id = state.range(0) == SML_WBXML ? engine().wbxmlId : engine().xmlId;
    SmlSyncHdr *h = header();
    SmlStatus *s = status(7);
    TG_mgrResetWorkspace(id);
    // The message is opened once, before the loop, so that the timing covers the Status command
    // and not the header.
    TG_smlStartMessageExt(id, h, SML_VERS_1_2);
    for (auto _ : state) {
        // Starts over before the workspace runs out. The threshold must stay above the size of one
        // encoded Status. The reset also discards the header, which does not matter here because
        // the output is never read.
        if (TG_smlGetFreeBuffer(id) < 512) TG_mgrResetWorkspace(id);
        benchmark::DoNotOptimize(TG_smlStatusCmd(id, s));
    }
    TG_smlEndMessage(id, 1);
    // One item is one Status command.
    state.SetItemsProcessed(state.iterations());
    TG_smlFreeSyncHdr(h);
    TG_smlFreeProtoElement(s);
}
BENCHMARK(BM_StatusCommand)->Arg(SML_WBXML)->Arg(SML_XML)->ArgName("encoding");

void BM_ManagementMessage(benchmark::State &state) {
    const SmlInstanceId id = state.range(0) == SML_WBXML ? engine().wbxmlId : engine().xmlId;
    Message m;
    size_t bytes = 0;
    // Each pass writes the same records, so the size from the last one stands for all in the byte
    // count below.
    for (auto _ : state) bytes = writeMessage(id, m);
    // An item here is a whole 50-command message, not a single command.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ManagementMessage)->Arg(SML_WBXML)->Arg(SML_XML)->ArgName("encoding");

void BM_ManagementMessageLibxml2(benchmark::State &state) {
    size_t bytes = 0;
    // Creating and freeing the buffer and writer is timed on every pass, while our encoder reuses
    // its workspace.
    for (auto _ : state) bytes = writeWithLibxml2();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ManagementMessageLibxml2);

// Both XML writers, interleaved in rounds so that both see the same machine load.
void BM_XmlRatioToLibxml2(benchmark::State &state) {
    Message m;
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, peer{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Twenty messages from each writer per round keep clock reads small next to the work. The
        // reading t1 ends our share and starts the peer's.
        for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(writeMessage(engine().xmlId, m));
        auto t1 = Clock::now();
        for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(writeWithLibxml2());
        auto t2 = Clock::now();
        ours += t1 - t0;
        peer += t2 - t1;
    }
    // Taken from the summed clocks, since the benchmark's own time covers both writers together.
    // 30 ms against 40 ms gives 0.75, and below 1 our encoder is faster. The zero check avoids a
    // division by zero.
    state.counters["ours_over_libxml2"] =
        peer.count() == 0 ? 0.0
                          : static_cast<double>(ours.count()) / static_cast<double>(peer.count());
}
BENCHMARK(BM_XmlRatioToLibxml2);

}  // namespace
