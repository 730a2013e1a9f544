// Save and load of a 10,000-node tree file against expat parsing the same bytes in the same run.
//
// The tree has 1,000 accounts of nine leaves (text, integer and "bin" values, ACLs, Types), built
// once. "save" writes it to memory, "load" reads those bytes back into an empty tree, and "expat"
// parses the same bytes without handlers. When the program ends it prints the ratios of our load
// and of our save to expat's parse (below 1 means faster than expat).
#include <benchmark/benchmark.h>
#include <expat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"

namespace {

uint16_t toString(void *storage, const void *bytes, uint32_t length) {
    static_cast<std::string *>(storage)->append(static_cast<const char *>(bytes), length);
    return 0;
}

struct Source {
    const std::string *bytes;
    size_t position;
};

uint16_t fromString(void *storage, void *buffer, uint32_t size, uint32_t *count) {
    auto *s = static_cast<Source *>(storage);
    const size_t n = std::min<size_t>(size, s->bytes->size() - s->position);
    std::memcpy(buffer, s->bytes->data() + s->position, n);
    s->position += n;
    *count = static_cast<uint32_t>(n);
    return 0;
}

// The tree file of 10,000 nodes, made once with an engine holding the tree context.
const std::string &treeFile() {
    static const std::string text = [] {
        QXA_create(nullptr);
        TREE_Context_create();
        TREE_Mutex_create();
        std::string source =
            "<tdmtree><version>1.02</version>\n<node><name>.</name><add/><get/>"
            "<acl>Add=*&amp;Get=*</acl></node></tdmtree>\n";
        Source s{&source, 0};
        TREE_readXml(fromString, &s);
        int nodes = 1;
        for (int a = 0; nodes < 10000; ++a) {
            const std::string acc = "./DMAcc/acc" + std::to_string(a);
            for (int l = 0; l < 9 && nodes < 10000; ++l) {
                const std::string leaf = acc + "/leaf" + std::to_string(l);
                const std::string value = l % 3 == 0   ? "server-" + std::to_string(a) + "&<x>"
                                          : l % 3 == 1 ? std::to_string(a * 31 + l)
                                                       : std::string("\x01\x02\xFF\x00secret", 10);
                const char *format = l % 3 == 0 ? "chr" : l % 3 == 1 ? "int" : "bin";
                TMAN_addNode("", leaf.c_str(), l == 0 ? "text/plain" : nullptr, format,
                             value.data(), static_cast<uint32_t>(value.size()), 1);
            }
            nodes = 0;
            TREE_walkTreeOnce(
                ".",
                [](TREE_Node *, int32_t, void *c) -> uint16_t {
                    ++*static_cast<int *>(c);
                    return 0;
                },
                &nodes);
        }
        std::string out;
        TREE_writeXml(toString, &out);
        return out;
    }();
    return text;
}

std::map<std::string, double> g_seconds;

void record(benchmark::State &state, const char *name,
            std::chrono::steady_clock::time_point start) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * treeFile().size()));
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_seconds["bytes"] = static_cast<double>(treeFile().size());
    if (state.iterations() > 0) g_seconds[name] = total / static_cast<double>(state.iterations());
}

void BM_TreeSave(benchmark::State &state) {
    treeFile();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::string out;
        out.reserve(treeFile().size());
        benchmark::DoNotOptimize(TREE_writeXml(toString, &out));
    }
    record(state, "save", start);
}

void BM_TreeLoad(benchmark::State &state) {
    const std::string &text = treeFile();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        TREE_term();
        Source s{&text, 0};
        benchmark::DoNotOptimize(TREE_readXml(fromString, &s));
    }
    record(state, "load", start);
}

void BM_ExpatParse(benchmark::State &state) {
    const std::string &text = treeFile();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        benchmark::DoNotOptimize(XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1));
        XML_ParserFree(parser);
    }
    record(state, "expat", start);
}

BENCHMARK(BM_TreeSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpatParse)->Unit(benchmark::kMillisecond);

// Prints the ratios when the program ends (the last, longest run of each case counts).
struct RatioPrinter {
    ~RatioPrinter() {
        if (g_seconds["expat"] <= 0) return;
        std::printf("tree file of %.0f bytes, 10000 nodes\n", g_seconds["bytes"]);
        std::printf("ratio load / expat parse: %.2f\n", g_seconds["load"] / g_seconds["expat"]);
        std::printf("ratio save / expat parse: %.2f\n", g_seconds["save"] / g_seconds["expat"]);
    }
} g_printer;

}  // namespace
