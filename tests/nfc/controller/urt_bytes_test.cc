// The serial-line driver's byte logic, driven directly: checksum and frame layout, block-mode and
// byte-mode reading, acknowledgement handling and frame assembly, including hostile streams.
#include <gtest/gtest.h>

#include "nfc/controller/urt.h"
#include "tests/nfc/controller/urt_pipeline.h"
#include "tests/support/sim_controller.h"

namespace {

using tavi::test::SimController;
using tavi::test::nfc::Bytes;
using tavi::test::nfc::UrtPipeline;

// Feeds hand-made byte streams to the serial-line reader and assembler through UrtPipeline and
// compares the packets and notices that come out. A stream is put together from simulator frames
// and raw bytes, passed to read(), and taken apart again by the assembler after each read.
// awaitAck() switches the pipeline to byte mode, where three-byte acknowledgements are looked for
// among the frames. Each case uses a pipeline of its own, since reader, ring and assembler keep
// state between reads.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes frame(const Bytes &packet) { return SimController::frame(packet); }

// The first value can be checked by hand: 00+04+02+81+03 is 0x8A, and its complement is 0x75. A
// length of 0 gives 0, not the complement of an empty sum, and a negative length gives 0xFF.
TEST(UrtChecksum, MatchesTheFrameExampleAndEdgeLengths) {
    const uint8_t body[] = {0x00, 0x04, 0x02, 0x81, 0x03};
    EXPECT_EQ(cal_chk_sum(body, 5), 0x75);
    EXPECT_EQ(cal_chk_sum(body, 0), 0);
    EXPECT_EQ(cal_chk_sum(body, -1), 0xFF);
    // A sum above 0xFFFF folds twice: 300 bytes of FF.
    Bytes big(300, 0xFF);
    // 300 times 255 is 76500, more than 16 bits hold. The simulator's own checksum serves as the
    // reference.
    EXPECT_EQ(cal_chk_sum(big.data(), 300), SimController::checksum(big.data(), 300));
}

// The expected packets are listed without start byte, length, sequence number and checksum, in the
// order they must be handed up.
struct BlockCase {
    const char *name;
    Bytes stream;
    std::vector<Bytes> expected;
    bool lengthOver;
};

TEST(UrtReceive, BlockModeStreams) {
    const Bytes a = {0x81, 0x80};
    const Bytes b = {0x8A, 0x80, 0x00};
    // The length field counts the sequence number and the checksum besides the packet, so 312
    // bytes give 314, or 0x013A. One more, 0x013B, must raise lengthOver, and a length below 2
    // can't even cover those two bytes.
    Bytes longPacket(312, 0x53);  // length field 0x013A, full of false start bytes
    // In the bogus frame, length 3 covers the bytes 1, 2, 3, the last of them in the checksum's
    // place. The sum 00+03+01+02 asks for 0xF9, so the frame is rejected, and the real one behind
    // it must still be found.
    const BlockCase cases[] = {
        {"port-ready then frame", cat({SimController::portReady(), frame(a)}), {a}, false},
        {"port-ready alone", SimController::portReady(), {}, false},
        {"two frames in one read", cat({frame(a), frame(b)}), {a, b}, false},
        {"leading garbage", cat({{0x01, 0xFF, 0x00}, frame(a)}), {a}, false},
        {"bad checksum, then a good frame",
         cat({SimController::frame(a, 1, true), frame(b)}),
         {b},
         false},
        {"false start byte with a short bogus frame",
         cat({{0x53, 0x00, 0x03, 1, 2, 3}, frame(a)}),
         {a},
         false},
        {"length below 2 is skipped", cat({{0x53, 0x00, 0x01}, frame(a)}), {a}, false},
        {"longest length accepted", frame(longPacket), {longPacket}, false},
        {"length 0x013B", {0x53, 0x01, 0x3B, 0x02}, {}, true},
    };
    for (const BlockCase &c : cases) {
        SCOPED_TRACE(c.name);
        UrtPipeline p;
        p.read(c.stream);
        EXPECT_EQ(p.packets, c.expected);
        EXPECT_EQ(p.lengthOver, c.lengthOver);
        EXPECT_FALSE(p.invariantBroken);
    }
}

TEST(UrtReceive, FrameSplitAtEveryPositionComesUpOnce) {
    // The packet itself contains 53 00, which looks like the start of a frame, so some cuts leave
    // a false start at the head of the second part.
    const Bytes packet = {0x81, 0x10, 0x20, 0x00, 0x02, 0x53, 0x00};
    const Bytes f = cat({SimController::portReady(), frame(packet)});
    // The cut runs from 1 to size - 1, so neither part is empty.
    for (size_t cut = 1; cut < f.size(); ++cut) {
        SCOPED_TRACE(cut);
        UrtPipeline p;
        p.read(f.data(), cut);
        p.read(f.data() + cut, f.size() - cut);
        ASSERT_EQ(p.packets.size(), 1u);
        EXPECT_EQ(p.packets[0], packet);
    }
    UrtPipeline bytewise;
    for (uint8_t byte : frame(packet)) bytewise.read(&byte, 1);
    ASSERT_EQ(bytewise.packets.size(), 1u);
    EXPECT_EQ(bytewise.packets[0], packet);
}

// Notices and packets are recorded in separate lists, so the order string is what tells NP from
// PN. counterAfter is the sequence counter once the stream has been read.
struct AckCase {
    const char *name;
    Bytes stream;  // arrives while the acknowledgement of frame 5 is awaited
    std::vector<uint8_t> notices;
    std::vector<Bytes> packets;
    std::string order;
    uint8_t counterAfter;
    bool gateOpen;
};

TEST(UrtReceive, ByteModeAcknowledgements) {
    const Bytes ans = {0x81, 0x80};
    const Bytes withStart = {0x53, 0x53, 0x00, 0x53};  // start bytes inside a frame's body
    // An acknowledgement is 53, the awaited number, then a status. Status 0 gives a notice and
    // moves the counter from 5 to 6. In the two rows without a notice but with an open gate, the
    // driver has to open it itself, because the pipeline's hook does so only when a notice is
    // posted.
    const AckCase cases[] = {
        {"accepted", {0x53, 5, 0x00}, {5}, {}, "N", 6, true},
        {"accepted, then its answer",
         cat({{0x53, 5, 0x00}, frame(ans)}),
         {5},
         {ans},
         "NP",
         6,
         true},
        {"non-zero status: no notice, counter advanced", {0x53, 5, 0x01}, {}, {}, "", 6, true},
        {"reset form: no notice, counter kept", {0x53, 0x00, 0xFE}, {}, {}, "", 5, true},
        {"port-ready pattern before the acknowledgement",
         cat({SimController::portReady(), {0x53, 5, 0x00}}),
         {5},
         {},
         "N",
         6,
         true},
        {"frame data byte 53 right before the acknowledgement",
         {0x53, 0x53, 5, 0x00},
         {5},
         {},
         "N",
         6,
         true},
        {"controller frame inside the awaited acknowledgement",
         cat({frame(ans), {0x53, 5, 0x00}}),
         {5},
         {ans},
         "PN",
         6,
         true},
        {"frame whose body holds start bytes, inside the wait",
         cat({frame(withStart), {0x53, 5, 0x00}}),
         {5},
         {withStart},
         "PN",
         6,
         true},
        {"no acknowledgement yet", frame(ans), {}, {ans}, "P", 5, false},
    };
    for (const AckCase &c : cases) {
        SCOPED_TRACE(c.name);
        UrtPipeline p;
        // Must come before the read: it sets the counter to 5, closes the gate and makes read()
        // choose byte mode.
        p.awaitAck(5);
        p.read(c.stream);
        EXPECT_EQ(p.notices, c.notices);
        EXPECT_EQ(p.packets, c.packets);
        EXPECT_EQ(p.order, c.order);
        EXPECT_EQ(p.m.seqCounter.load(), c.counterAfter);
        EXPECT_EQ(p.m.gate.load() == kUrtFlagClear, c.gateOpen);
        EXPECT_FALSE(p.invariantBroken);
    }
}

TEST(UrtReceive, AcknowledgementOf255WrapsTheCounter) {
    UrtPipeline p;
    p.awaitAck(255);
    p.read({0x53, 0xFF, 0x00});
    EXPECT_EQ(p.notices, std::vector<uint8_t>{255});
    EXPECT_EQ(p.m.seqCounter.load(), 0);  // the next frame then carries 2
}

TEST(UrtReceive, AcknowledgementRacedIntoBlockMode) {
    // The reader chose block mode just before a send: the acknowledgement heads the block.
    UrtPipeline p;
    const UrtHooks h = p.hooks();
    p.awaitAck(7);
    const Bytes block = cat({{0x53, 7, 0x00}, frame({0x89, 0x80})});
    // Called directly, because read() would choose byte mode while an acknowledgement is awaited.
    // drain() then has to be called by hand.
    URT_blockInput(&p.m, block.data(), block.size(), h);
    p.drain();
    EXPECT_EQ(p.notices, std::vector<uint8_t>{7});
    EXPECT_EQ(p.packets, std::vector<Bytes>{Bytes({0x89, 0x80})});
    EXPECT_EQ(p.order, "NP");
}

TEST(UrtReceive, FullRingKeepsBytesInTheDeviceOrCountsThem) {
    UrtPipeline p;
    const UrtHooks h = p.hooks();
    // 0x11 is not a start byte, so the assembler finds no frame in this filling, and no packet may
    // come out at the end.
    const Bytes junk(kUrtEntrySize, 0x11);
    size_t finished = 0;
    // Nothing is drained in this loop, so the room shrinks by one entry a round until it is 0.
    while (URT_blockRoom(&p.m, h) != 0) {
        URT_blockInput(&p.m, junk.data(), junk.size(), h);
        ++finished;
    }
    EXPECT_EQ(finished, kUrtEntryCount - 1);  // the write index never reaches the read index
    // Byte mode with every entry taken: the write entry fills, then bytes are counted as dropped.
    p.awaitAck(3);
    // The first kUrtEntrySize bytes go into the write entry; the last 10 find no room and make up
    // the count checked below.
    for (size_t i = 0; i < kUrtEntrySize + 10; ++i) {
        const uint8_t b = 0x22;
        URT_byteInput(&p.m, &b, 1, h);
    }
    EXPECT_EQ(p.m.droppedBytes, 10u);
    // The ring's indexes must still be consistent after the overflow, before the assembler empties
    // it.
    EXPECT_TRUE(URT_checkReadDataMng(&p.m));
    p.drain();
    EXPECT_TRUE(p.packets.empty());
    EXPECT_FALSE(p.invariantBroken);
}

}  // namespace
