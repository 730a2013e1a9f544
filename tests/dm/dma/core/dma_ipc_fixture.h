// Shared pieces of the event-byte and TCP event tests: events built from a compact description,
// their comparison, the Part of the byte format that tests spell out by hand (big-endian fields),
// and the allocation hook that records the largest block asked for and can refuse allocations.
//
// Include this header from exactly one source file of a test program: it defines QXA_PL_malloc,
// interposing it over the client library's, so every allocation of the code under test is seen.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "dm/dma/core/dma_ipc.h"
#include "dm/dma/core/dma_sm.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/support/fault_injection.h"

namespace tavi::test::ipc {

// While armed, the largest block any allocation asked for.
inline std::atomic<bool> g_trackSizes{false};
inline std::atomic<size_t> g_largestAllocation{0};

inline void trackAllocations() {
    g_largestAllocation = 0;
    g_trackSizes = true;
}
inline size_t largestAllocation() {
    g_trackSizes = false;
    return g_largestAllocation.load();
}

}  // namespace tavi::test::ipc

extern "C" __attribute__((visibility("default"))) void *QXA_PL_malloc(size_t size) {
    using namespace tavi::test::ipc;
    if (g_trackSizes.load()) {
        size_t seen = g_largestAllocation.load();
        while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
    return tavi::test::faultyMalloc(size);
}

namespace tavi::test::ipc {

struct Bytes {
    std::vector<uint8_t> data;
};

// One value of an event description: an integer, a string (nullptr_t: a value without string) or a
// byte string.
using Content = std::variant<int32_t, std::string, std::nullptr_t, Bytes>;
struct ValueSpec {
    int id;
    Content content;
};

struct EventDeleter {
    void operator()(DMA_Event *event) const { DMA_freeEvent(event); }
};
using EventPtr = std::unique_ptr<DMA_Event, EventDeleter>;

// A new event owned the way the framework owns its events.
inline EventPtr makeEvent(int id, const std::vector<ValueSpec> &values) {
    auto *event = static_cast<DMA_Event *>(QXA_PL_malloc(sizeof(DMA_Event)));
    memset(event, 0, sizeof *event);
    event->id = id;
    DMA_Value **tail = &event->values;
    for (const ValueSpec &spec : values) {
        DMA_Value *value = nullptr;
        if (const auto *integer = std::get_if<int32_t>(&spec.content)) {
            value = DMA_allocVarInt(spec.id, *integer);
        } else if (const auto *text = std::get_if<std::string>(&spec.content)) {
            value = DMA_allocVarStr(spec.id, text->c_str());
        } else if (std::holds_alternative<std::nullptr_t>(spec.content)) {
            value = DMA_allocVarStr(spec.id, nullptr);
        } else {
            const auto &bytes = std::get<Bytes>(spec.content).data;
            value = DMA_allocVarBin(spec.id, bytes.empty() ? nullptr : bytes.data(),
                                    static_cast<int32_t>(bytes.size()));
        }
        EXPECT_NE(value, nullptr);
        *tail = value;
        tail = &value->next;
    }
    return EventPtr(event);
}

// The event as text, for comparisons and failure messages.
inline std::string describe(const DMA_Event *event) {
    if (event == nullptr) return "(no event)";
    std::string out = "event " + std::to_string(event->id) + ":";
    for (const DMA_Value *v = event->values; v != nullptr; v = v->next) {
        out += " [" + std::to_string(v->id) + " kind " + std::to_string(v->kind) + " ";
        if (v->kind == DMA_KIND_INT) {
            out += std::to_string(v->value.integer);
        } else if (v->kind == DMA_KIND_STR) {
            out += v->value.text != nullptr ? "\"" + std::string(v->value.text) + "\"" : "(none)";
        } else if (v->kind == DMA_KIND_BIN) {
            out += "size " + std::to_string(v->value.size);
            if (v->data == nullptr) {
                out += " (no data)";
            } else {
                uint32_t sum = 0;
                for (int32_t i = 0; i < v->value.size; ++i) sum = sum * 31 + v->data[i];
                out += " sum " + std::to_string(sum);
            }
        }
        out += "]";
    }
    return out;
}

// Builders of event bytes by hand.
inline void put32(std::vector<uint8_t> &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}
inline void putText(std::vector<uint8_t> &out, const std::string &text) {
    out.insert(out.end(), text.begin(), text.end());
}

// A byte string of n bytes with a pattern that shows misplaced bytes.
inline Bytes pattern(size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.data.push_back(static_cast<uint8_t>(i * 7 + 3));
    return b;
}

// The event's bytes by the writer.
inline std::vector<uint8_t> generate(const DMA_Event *event) {
    const int length = ipc_genEvent(event, nullptr, 0);
    EXPECT_GE(length, IPC_EVENT_HEADER_SIZE);
    std::vector<uint8_t> out(static_cast<size_t>(length));
    EXPECT_EQ(ipc_genEvent(event, out.data(), length), length);
    return out;
}

// Parses from a heap block of exactly the input's size, so that AddressSanitizer reports any read
// past the end.
inline EventPtr parseExact(const std::vector<uint8_t> &bytes) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
    if (!bytes.empty()) memcpy(exact.get(), bytes.data(), bytes.size());
    return EventPtr(ipc_parseEvent(exact.get(), static_cast<int>(bytes.size())));
}

}  // namespace tavi::test::ipc
