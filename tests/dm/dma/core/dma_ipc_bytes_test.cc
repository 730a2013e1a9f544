// Tests of the event bytes: the writer's output byte for byte, its behaviour with a short buffer,
// events that write and read back equal, and the reader's refusal of every malformed input
// without reading past the end or allocating for sizes the input does not hold.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "dm/dma/core/dma_ipc.h"
#include "dm/dma/core/dma_sm.h"
#include "tests/dm/dma/core/dma_ipc_fixture.h"

namespace {

using namespace tavi::test::ipc;

// Only the low eight bits of each int are kept, so a listed 256 would become 0 without any error.
std::vector<uint8_t> hex(std::initializer_list<int> bytes) {
    std::vector<uint8_t> out;
    for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// One event given twice, as a description for makeEvent and as bytes spelled out by hand, so the
// format is pinned independently of the writer.
struct ExactCase {
    const char *name;
    int eventId;
    std::vector<ValueSpec> values;
    std::vector<uint8_t> bytes;
};

// An event is its id and value count, then for each value an id, a kind and the content, all
// big-endian 32-bit fields. An integer's content is one field, so id 6 = -1 takes 8 + 12 = 20
// bytes. Strings and byte strings have a length field followed by the raw run, without a
// terminating NUL.
TEST(EventBytes, WriterProducesTheDocumentedBytes) {
    const ExactCase cases[] = {
        {"0x401 without values", 0x401, {}, hex({0, 0, 4, 1, 0, 0, 0, 0})},
        {"0x801 with id 6 = -1",
         0x801,
         {{6, int32_t{-1}}},
         hex({0, 0, 8, 1, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"string ab with id 0x1a",
         0x80c,
         {{0x1a, std::string("ab")}},
         hex({0, 0, 8, 0x0c, 0, 0, 0, 1, 0, 0, 0, 0x1A, 0, 0, 0, 2, 0, 0, 0, 2, 0x61, 0x62})},
        {"value without string",
         0x80c,
         {{0x1a, nullptr}},
         hex({0, 0, 8, 0x0c, 0, 0, 0, 1, 0, 0, 0, 0x1A, 0, 0, 0, 2, 0, 0, 0, 0})},
        {"byte string and integer in list order",
         0xa01,
         {{0x11, Bytes{{0xDE, 0x00, 0xAD}}}, {0x10, int32_t{INT32_MIN}}},
         hex({0, 0, 0x0a, 0x01, 0,    0, 0, 2, 0,    0, 0, 0x11, 0, 0,    0, 3, 0, 0,
              0, 3, 0xDE, 0x00, 0xAD, 0, 0, 0, 0x10, 0, 0, 0,    1, 0x80, 0, 0, 0})},
    };
    for (const ExactCase &c : cases) {
        SCOPED_TRACE(c.name);
        EventPtr event = makeEvent(c.eventId, c.values);
        EXPECT_EQ(generate(event.get()), c.bytes);
        // Parses the handwritten bytes, not the writer's output, so a mistake shared by writer and
        // reader cannot cancel itself out.
        EventPtr back = parseExact(c.bytes);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(describe(back.get()), describe(event.get()));
    }
}

TEST(EventBytes, ValueWithoutStringReadsBackWithoutString) {
    EventPtr event = makeEvent(0x80c, {{0x1a, nullptr}, {0x1b, std::string("")}});
    EventPtr back = parseExact(generate(event.get()));
    ASSERT_NE(back, nullptr);
    for (const DMA_Value *v = back->values; v != nullptr; v = v->next) {
        EXPECT_EQ(v->kind, DMA_KIND_STR);
        // Both values are written with length 0, so the bytes cannot tell an empty string from a
        // missing one, and the reader gives a null text for either.
        EXPECT_EQ(v->value.text, nullptr);
    }
}

// A short buffer receives exactly the fields and runs that end within it; the result is always the
// full length.
TEST(EventBytes, ShortBufferGetsWholeFieldsOnlyAndTheFullLength) {
    EventPtr event = makeEvent(0x801, {{6, int32_t{-1}}, {7, std::string("hello")}});
    const std::vector<uint8_t> full = generate(event.get());
    // The header takes 8 bytes, the integer value 12, and the string value 12 plus the 5 letters
    // of "hello", 37 in all.
    ASSERT_EQ(full.size(), 8u + 12u + 17u);

    // A null buffer with capacity 0 asks for the size alone; generate relies on this to size its
    // vector before the real call.
    EXPECT_EQ(ipc_genEvent(event.get(), nullptr, 0), 37);
    for (int capacity = 0; capacity <= 37; ++capacity) {
        SCOPED_TRACE(capacity);
        // Three bytes more than the event needs, so a small overrun lands inside the vector and is
        // seen. 0xEE occurs nowhere in this event, which tells untouched bytes from written ones.
        std::vector<uint8_t> buffer(40, 0xEE);
        EXPECT_EQ(ipc_genEvent(event.get(), buffer.data(), capacity), 37);
        // Fields end at 4, 8, ..., 28, 32; the run "hello" at 37.
        const int boundaries[] = {4, 8, 12, 16, 20, 24, 28, 32, 37};
        // Ends up as the last boundary within the capacity: 3 gives 0, 30 gives 28, and 36 gives
        // 32 because "hello" is left out whole.
        int written = 0;
        for (int end : boundaries) {
            if (end <= capacity) written = end;
        }
        for (int i = 0; i < 40; ++i) {
            if (i < written) {
                EXPECT_EQ(buffer[i], full[i]) << "byte " << i;
            } else {
                EXPECT_EQ(buffer[i], 0xEE) << "byte " << i << " written past the last whole field";
            }
        }
    }
}

TEST(EventBytes, WriterLeavesOutWhatHasNoByteForm) {
    EventPtr event = makeEvent(0x501, {{1, int32_t{5}}, {2, Bytes{{1, 2}}}, {3, int32_t{9}}});
    // The second value becomes one of no kind; the third a byte string that lost its data.
    DMA_Value *second = event->values->next;
    // This must release only what the value holds and keep the DMA_Value and its next link, since
    // both are used straight afterwards.
    DMA_freeValue(second);
    second->data = nullptr;
    second->kind = DMA_KIND_UNSET;
    DMA_Value *third = second->next;
    third->kind = DMA_KIND_BIN;
    // The size claims 40 bytes while data is null; the writer has to go by the missing data and
    // write length 0.
    third->value.size = 40;
    third->data = nullptr;
    // The count is 2, not 3: the value of no kind is left out of the count as well as the bytes,
    // or a reader would look for a value that is not there. The total is 8 + 12 + 12 = 32 bytes.
    EXPECT_EQ(generate(event.get()), hex({0, 0, 5, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1,
                                          0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0}));
    // An error is -1, which cannot be mistaken for a length, as even an event without values takes
    // 8 bytes.
    EXPECT_EQ(ipc_genEvent(nullptr, nullptr, 0), -1);
}

struct RoundTrip {
    const char *name;
    int eventId;
    std::vector<ValueSpec> values;
    int length;  // expected byte length, 0: not checked
};

TEST(EventBytes, EventsWriteAndReadBackEqual) {
    std::string longText(300, 'x');
    // The alphabet repeats every 26 letters, so a run that is shifted by a few bytes no longer
    // compares equal.
    for (size_t i = 0; i < longText.size(); ++i) longText[i] = static_cast<char>('a' + i % 26);
    // Lengths add up from 8 for the header and 12 for each value plus its run, so "ab" counts 14
    // and the long text 312. A single byte string therefore has an overhead of 20, and
    // pattern(1460 - 20) makes an event of exactly 1460 bytes.
    const RoundTrip cases[] = {
        {"no values", 0x102, {}, 8},
        {"integers",
         0x801,
         {{6, int32_t{0}}, {7, int32_t{INT32_MAX}}, {8, int32_t{INT32_MIN}}},
         44},
        {"strings", 0x80c, {{0x1a, std::string("ab")}, {0x1b, longText}}, 8 + 14 + 312},
        {"empty string", 0x80c, {{0x1a, std::string("")}}, 20},
        {"no string", 0x80c, {{0x1a, nullptr}}, 20},
        {"bytes with NULs", 0xa02, {{0x11, Bytes{{0, 0, 0xFF, 0}}}}, 24},
        {"empty bytes", 0xa02, {{0x11, Bytes{}}}, 20},
        {"every kind",
         0x4501,
         {{0xfaa, int32_t{-12345}}, {0x1a, std::string("text")}, {0x11, pattern(17)}, {0, nullptr}},
         8 + 12 + 16 + 29 + 12},
        {"1460 bytes", 0xa01, {{0x11, pattern(1460 - 20)}}, 1460},
        {"1461 bytes", 0xa01, {{0x11, pattern(1461 - 20)}}, 1461},
        {"ids of every width", -1, {{-2, int32_t{1}}, {0x7fffffff, std::string("z")}}, 8 + 12 + 13},
    };
    for (const RoundTrip &c : cases) {
        SCOPED_TRACE(c.name);
        EventPtr event = makeEvent(c.eventId, c.values);
        const std::vector<uint8_t> bytes = generate(event.get());
        if (c.length != 0) {
            EXPECT_EQ(static_cast<int>(bytes.size()), c.length);
        }
        EventPtr back = parseExact(bytes);
        ASSERT_NE(back, nullptr);
        // For the empty string this also needs the value built from "" to hold a null text,
        // because describe prints a null and an empty text differently.
        EXPECT_EQ(describe(back.get()), describe(event.get()));
        // The byte form has no field for the sender, so the reader must set it to null itself.
        EXPECT_EQ(back->sender, nullptr);
        // Comparing bytes again is stricter than describe, which reduces a byte string to its size
        // and a checksum.
        EXPECT_EQ(generate(back.get()), bytes);
    }
}

// The event used to cut malformed inputs from: one value of every kind.
std::vector<uint8_t> sampleBytes() {
    EventPtr event = makeEvent(
        0x801, {{6, int32_t{-1}}, {0x1a, std::string("abc")}, {0x11, Bytes{{9, 8, 7, 6}}}});
    return generate(event.get());
}

TEST(EventBytes, EveryCutOfAnEventIsNoEvent) {
    const std::vector<uint8_t> whole = sampleBytes();
    // Without this check the cuts below would prove nothing if the reader refused the sample
    // itself.
    ASSERT_NE(parseExact(whole), nullptr);
    for (size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        // Some cuts fall between values: the first 20 bytes hold the header and a complete
        // integer, and are refused because the count still says 3.
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
        EXPECT_EQ(parseExact(cut), nullptr);
    }
}

struct Malformed {
    const char *name;
    std::vector<uint8_t> bytes;
};

// The count is written as given and nothing ties it to the values appended later, which lets a
// case announce too many or too few.
std::vector<uint8_t> header(uint32_t id, uint32_t count) {
    std::vector<uint8_t> out;
    put32(out, id);
    put32(out, count);
    return out;
}

// Takes the bytes by value and returns them extended, so calls can be nested to append several
// values. The run is appended without a length of its own; the caller passes that in fields, where
// it may disagree with the run.
std::vector<uint8_t> withValue(std::vector<uint8_t> out, uint32_t id, uint32_t kind,
                               std::initializer_list<uint32_t> fields,
                               const std::string &run = "") {
    put32(out, id);
    put32(out, kind);
    for (uint32_t f : fields) put32(out, f);
    putText(out, run);
    return out;
}

TEST(EventBytes, MalformedInputGivesNoEventAndAllocatesNoAnnouncedSize) {
    std::vector<uint8_t> trailing = sampleBytes();
    trailing.push_back(0);
    const Malformed cases[] = {
        {"empty", {}},
        {"three bytes", hex({0, 0, 4})},
        {"id only", hex({0, 0, 4, 1})},
        {"count without values", header(0x401, 1)},
        {"count larger than the bytes left", withValue(header(0x401, 2), 1, 1, {5})},
        {"largest count", withValue(header(0x401, 0xFFFFFFFF), 1, 1, {5})},
        {"value without kind",
         [] {
             auto v = header(0x401, 1);
             put32(v, 1);
             return v;
         }()},
        {"value without content",
         [] {
             auto v = header(0x401, 1);
             put32(v, 1);
             put32(v, 2);
             return v;
         }()},
        {"integer cut",
         [] {
             auto v = withValue(header(0x401, 1), 1, 1, {5});
             v.pop_back();
             return v;
         }()},
        {"string run past the end", withValue(header(0x401, 1), 1, 2, {4}, "abc")},
        {"string of the largest length", withValue(header(0x401, 1), 1, 2, {0xFFFFFFFF}, "abc")},
        {"bytes run past the end", withValue(header(0x401, 1), 1, 3, {0x7FFFFFF0}, "abcd")},
        {"bytes of the largest length", withValue(header(0x401, 1), 1, 3, {0xFFFFFFFF}, "ab")},
        {"kind 0", withValue(header(0x401, 1), 1, 0, {5})},
        {"kind 4", withValue(header(0x401, 1), 1, 4, {0})},
        {"negative kind", withValue(header(0x401, 1), 1, 0xFFFFFFFF, {0})},
        {"unknown kind after a good value",
         withValue(withValue(header(0x401, 2), 1, 1, {5}), 2, 9, {0})},
        {"NUL inside a string", withValue(header(0x401, 1), 1, 2, {3}, std::string("a\0b", 3))},
        {"NUL ending a string", withValue(header(0x401, 1), 1, 2, {2}, std::string("a\0", 2))},
        {"a byte after the last value", trailing},
        {"a value more than counted", withValue(header(0x401, 0), 1, 1, {5})},
    };
    for (const Malformed &c : cases) {
        SCOPED_TRACE(c.name);
        // Tracking starts just before the parse and largestAllocation stops it again, so only
        // blocks requested through QXA_PL_malloc in between are counted.
        trackAllocations();
        EventPtr event = parseExact(c.bytes);
        const size_t largest = largestAllocation();
        EXPECT_EQ(event, nullptr) << describe(event.get());
        // The bound grows with the input, not with the lengths it announces: the 23 bytes that
        // claim a string of 0xFFFFFFFF may cost no block larger than 23 plus the two struct sizes.
        EXPECT_LE(largest, c.bytes.size() + sizeof(DMA_Value) + sizeof(DMA_Event));
    }
}

TEST(EventBytes, ReaderRejectsBadArguments) {
    const std::vector<uint8_t> bytes = sampleBytes();
    EXPECT_EQ(ipc_parseEvent(nullptr, 8), nullptr);
    EXPECT_EQ(ipc_parseEvent(bytes.data(), -1), nullptr);
    EXPECT_EQ(ipc_parseEvent(bytes.data(), INT_MIN), nullptr);
    // Fewer bytes than the event has: the length is honoured, not the event's own counts.
    EXPECT_EQ(ipc_parseEvent(bytes.data(), static_cast<int>(bytes.size()) - 1), nullptr);
}

// Every allocation of the reader fails in turn: no event, nothing leaked (LeakSanitizer), and
// once every allocation succeeds the event is whole.
TEST(EventBytes, OutOfMemoryWhileReadingGivesNoEvent) {
    const std::vector<uint8_t> bytes = sampleBytes();
    DMA_Event *event = nullptr;
    const long allocations = tavi::test::forEachAllocationFailure(
        [] {}, [&] { event = ipc_parseEvent(bytes.data(), static_cast<int>(bytes.size())); },
        [&](long n, bool refused) {
            // The run in which nothing was refused keeps its event, which is checked and freed
            // after the loop.
            if (!refused) return;
            EXPECT_EQ(event, nullptr) << "allocation " << n;
            // Normally event is null here, so DMA_freeEvent has to accept null; an event returned
            // by mistake is freed, so that it is not reported as a leak too.
            DMA_freeEvent(event);
            event = nullptr;
        },
        {.refuseLater = true, .limit = 100});
    ASSERT_NE(allocations, -1) << "every one of 100 runs refused an allocation";
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(generate(event), bytes);
    DMA_freeEvent(event);
    // Zero would mean that no allocation was ever refused, and the test would have passed without
    // trying a failure.
    EXPECT_GT(allocations, 0);
}

}  // namespace
