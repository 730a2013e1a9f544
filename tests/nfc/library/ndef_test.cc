// NDEF operations played by the NFC service: a tag is discovered over the simulated front-end,
// the service asks is-formatable first and then checks, reads, writes, locks or formats, and the
// HCI model routes the tag reader's data commands to a tag model. What reaches the tag, the
// answer windows sent with each command and the tag's memory are compared byte for byte.
#include <gtest/gtest.h>

#include "nfc/library/tagope.h"
#include "tests/nfc/library/library_env.h"
#include "tests/support/tag_models.h"

namespace tavi::test::nfc {
namespace {

// Runs the library's NDEF calls against in-memory models of type 1 to 4 tags, then compares the
// commands sent and the bytes the tag holds. Each test puts a tag in the simulated field, has it
// discovered, and asks LIBTOP_isFormatable before the check, and the check before a read, write or
// lock. The results follow two schemes: isFormatable and the check answer -1 for yes, while read,
// write, lock and format answer 0 for success. Calling forget() just before an operation limits
// tagCommands() to what was sent from then on.
testing::Environment *const g_link = testing::AddGlobalTestEnvironment(new LinkEnv);
// gtest sets environments up in the order they were added and tears them down in reverse, so the
// link must stay registered ahead of the library that runs over it. gtest owns and deletes both
// objects.
testing::Environment *const g_library = testing::AddGlobalTestEnvironment(new LibraryEnv);

// An NDEF TLV: type 0x03, length 0x0C, a 12-byte text record ("en", "Hello") and the terminator
// 0xFE. Tests that compare only the message skip the first two bytes and the last.
const Bytes kHello = {0x03, 0x0C, 0xD1, 0x01, 0x08, 0x54, 0x02, 0x65,
                      0x6E, 0x48, 0x65, 0x6C, 0x6C, 0x6F, 0xFE};

class NdefTest : public LibraryTest {
  protected:
    void TearDown() override {
        // The tag models are locals of the test body and are already destroyed here, so the
        // pointer to them is dropped before the base class does its own teardown.
        model().setTagModel(nullptr);
        LibraryTest::TearDown();
    }
    // The tag reader's data commands sent since forget(): the RF timeout byte and the command.
    std::vector<std::pair<uint8_t, Bytes>> tagCommands() {
        std::vector<std::pair<uint8_t, Bytes>> out;
        for (const Bytes &p : sent()) {
            // The size test keeps p[2] and begin() + 3 inside the packet. For example, the pipe,
            // 0x21, 0x1A, 0x30, 0x04 becomes the pair 0x1A and {0x30, 0x04}.
            if (p.size() >= 3 && p[0] == kPipeTagReader && p[1] == 0x21)
                out.emplace_back(p[2], Bytes(p.begin() + 3, p.end()));
            if (p.size() >= 4 && p[0] == kPipeTagReader && p[1] == 0x22)  // type 1: length first
                out.emplace_back(p[3], Bytes(p.begin() + 4, p.end()));
        }
        return out;
    }
};

TEST_F(NdefTest, Type2CheckReadWriteThroughTheClient) {
    Type2Tag tag = Type2Tag::make(64, {0xE1, 0x10, 0x06, 0x00}, kHello);
    activateTag(tag, type2Tlvs());
    EXPECT_EQ(LIBTOP_isFormatable(), 0);
    // The fields start with values the check has to replace, so a field it left alone would show.
    // The exception is reserved, which must still hold 0x1234 afterwards.
    NdefCheckInfo info{7, 7, 0x1234, 7};
    EXPECT_EQ(LIBTOP_checkNdefData(reinterpret_cast<intptr_t>(&info)), -1);
    EXPECT_EQ(info.writable, -1);
    EXPECT_EQ(info.readOnly, 0);
    EXPECT_EQ(info.reserved, 0x1234);
    // The size byte 0x06 in the capability container counts units of 8 bytes: 48 bytes of data
    // area, less 2 for the TLV's type and length, leave 46.
    EXPECT_EQ(info.maxSize, 46);

    // The buffer is longer than the size given to the read, and the guard bytes behind it reveal a
    // write past the twelfth byte.
    Bytes buf(12 + kGuardBytes, kGuard);
    NdefDataBuffer rd{12, buf.data()};
    forget();
    EXPECT_EQ(LIBTOP_readNdefData(&rd), 0);
    EXPECT_EQ(rd.size, 12);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 12), Bytes(kHello.begin() + 2, kHello.end() - 1));
    EXPECT_EQ(Bytes(buf.begin() + 12, buf.end()), Bytes(kGuardBytes, kGuard));
    const auto reads = tagCommands();
    ASSERT_EQ(reads.size(), 1u);
    // One READ of page 4 returns 16 bytes, which already covers the whole 15-byte TLV, so no
    // second command may follow.
    EXPECT_EQ(reads[0], std::make_pair(uint8_t{0x1A}, Bytes({0x30, 0x04})));

    Bytes msg(30);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(0x40 + i);
    NdefDataBuffer wr{30, msg.data()};
    forget();
    EXPECT_EQ(LIBTOP_writeNdefData(&wr), 0);
    // ErrorsAndSilenceEndTheOperationOnce fails each command of a write of this size in turn, so
    // its loop bound of 11 has to change together with this count.
    EXPECT_EQ(tagCommands().size(), 11u);
    EXPECT_EQ(Bytes(tag.memory().begin() + 16, tag.memory().begin() + 18), Bytes({0x03, 30}));
    EXPECT_EQ(Bytes(tag.memory().begin() + 18, tag.memory().begin() + 48), msg);
    EXPECT_EQ(tag.memory()[48], 0xFE);
    EXPECT_EQ(client().count("tag"), 1u);
}

// A sector holds 256 pages of 4 bytes, so byte 1024 is the first one that needs a sector select.
// The message is long enough to cross that border.
TEST_F(NdefTest, Type2SectorSelectGoesOutWithTheShortWindowAndSilenceAcknowledges) {
    Type2Tag tag = Type2Tag::make(2048, {0xE1, 0x10, 0xFE, 0x00}, {0x03, 0x00, 0xFE});
    activateTag(tag, type2Tlvs());
    EXPECT_EQ(LIBTOP_isFormatable(), 0);
    NdefCheckInfo info{};
    EXPECT_EQ(LIBTOP_checkNdefData(reinterpret_cast<intptr_t>(&info)), -1);
    Bytes msg(1500);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 13);
    NdefDataBuffer wr{1500, msg.data()};
    forget();
    ASSERT_EQ(LIBTOP_writeNdefData(&wr), 0);
    const auto cmds = tagCommands();
    size_t selects = 0;
    // A select takes two packets, C2 FF and then four bytes naming the sector. Stopping one short
    // of the end keeps cmds[i + 1] valid.
    for (size_t i = 0; i + 1 < cmds.size(); ++i) {
        if (cmds[i].second != Bytes({0xC2, 0xFF})) continue;
        ++selects;
        EXPECT_EQ(cmds[i].first, 0x12);
        EXPECT_EQ(cmds[i + 1].first, 0x12);
        EXPECT_EQ(cmds[i + 1].second.size(), 4u);
    }
    // One select enters the second sector and the other returns to the first.
    EXPECT_EQ(selects, 2u);
    // A length of 1500 does not fit in one byte, so the TLV header is four bytes (03 FF 05 DC) and
    // the message starts at 16 + 4 = 20.
    EXPECT_EQ(Bytes(tag.memory().begin() + 20, tag.memory().begin() + 1520), msg);

    Bytes buf(1500);
    NdefDataBuffer rd{1500, buf.data()};
    // The earlier check saw an empty message, so the tag is checked again before the new one is
    // read.
    EXPECT_EQ(LIBTOP_checkNdefData(reinterpret_cast<intptr_t>(&info)), -1);
    EXPECT_EQ(LIBTOP_readNdefData(&rd), 0);
    EXPECT_EQ(buf, msg);
}

TEST_F(NdefTest, Type2ReadOnlyAndBlankFormat) {
    Type2Tag tag = Type2Tag::make(64, {0xE1, 0x10, 0x06, 0x00}, kHello);
    activateTag(tag, type2Tlvs());
    EXPECT_EQ(LIBTOP_isFormatable(), 0);
    NdefCheckInfo info{};
    EXPECT_EQ(LIBTOP_checkNdefData(reinterpret_cast<intptr_t>(&info)), -1);
    EXPECT_EQ(LIBTOP_setNdefReadOnly(), 0);
    // Byte 15 is the access byte of the capability container; 0x0F in it denies writing.
    EXPECT_EQ(tag.memory()[15], 0x0F);
    // These are the static lock bytes: 0xF8 locks pages 3 to 7 and leaves the three block-locking
    // bits clear, and 0xFF locks pages 8 to 15.
    EXPECT_EQ(Bytes(tag.memory().begin() + 10, tag.memory().begin() + 12), Bytes({0xF8, 0xFF}));
    EXPECT_EQ(LIBTOP_checkNdefData(reinterpret_cast<intptr_t>(&info)), -1);
    EXPECT_EQ(info.readOnly, -1);
    Bytes msg(4, 0x11);
    NdefDataBuffer wr{4, msg.data()};
    // A read-only tag is refused with 2, distinct from the 3 that a write failing on the air
    // returns.
    EXPECT_EQ(LIBTOP_writeNdefData(&wr), 2);

    // A blank tag of the Ultralight family: formatable, then formatted.
    Bytes data(48, 0);
    data[0] = data[1] = 0xFF;
    Type2Tag blank = Type2Tag::make(64, {0, 0, 0, 0}, data);
    // The tag is swapped under the running activation, without a new discovery.
    model().setTagModel(&blank);
    EXPECT_EQ(LIBTOP_isFormatable(), -1);
    EXPECT_EQ(LIBTOP_doFormatable(), 0);
    EXPECT_EQ(Bytes(blank.memory().begin() + 12, blank.memory().begin() + 16),
              Bytes({0xE1, 0x11, 0x06, 0x00}));
    // Formatting leaves a valid empty message: a TLV of length 3 around the empty record D0 00 00,
    // then the terminator.
    EXPECT_EQ(Bytes(blank.memory().begin() + 16, blank.memory().begin() + 22),
              Bytes({0x03, 0x03, 0xD0, 0x00, 0x00, 0xFE}));
}

TEST_F(NdefTest, Type4ThroughTheClient) {
    Bytes file(0x400, 0);
    // The first two bytes of the file are the big-endian message length, so the message starts at
    // offset 2 and the largest one is 0x400 - 2 = 0x3FE.
    file[1] = 20;
    for (size_t i = 0; i < 20; ++i) file[2 + i] = static_cast<uint8_t>(i);
    Type4Tag tag(Type4Tag::cc(0x00FF, 0x0034, 0xE104, 0x0400), file, {false, true});
    activateTag(tag, type4aTlvs());
    EXPECT_EQ(LIBTOP_isFormatable(), 0);
    NdefCheckInfo info{};
    EXPECT_EQ(LIBTOP_checkNdefData(reinterpret_cast<intptr_t>(&info)), -1);
    EXPECT_EQ(info.maxSize, 0x3FE);
    Bytes buf(20);
    NdefDataBuffer rd{20, buf.data()};
    EXPECT_EQ(LIBTOP_readNdefData(&rd), 0);
    EXPECT_EQ(buf, Bytes(file.begin() + 2, file.begin() + 22));
    Bytes msg(100, 0x77);
    NdefDataBuffer wr{100, msg.data()};
    forget();
    EXPECT_EQ(LIBTOP_writeNdefData(&wr), 0);
    // Length field and message make 102 bytes. At no more than 0x34 = 52 bytes per command they
    // need two, which leaves no room for a separate command writing the length.
    EXPECT_EQ(tagCommands().size(), 2u);
    EXPECT_EQ(tag.ndefFile()[1], 100);
    EXPECT_EQ(Bytes(tag.ndefFile().begin() + 2, tag.ndefFile().begin() + 102), msg);
}

TEST_F(NdefTest, Type1StaticThroughTheClient) {
    // A static tag (HR0 0x11, TMS 0x0E) holding a 20-byte NDEF TLV; its sense answer carries the
    // UID and the header bytes the engine checks each answer against.
    Bytes mem(120, 0);
    const Bytes uid = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD};
    std::copy(uid.begin(), uid.end(), mem.begin());
    const Bytes cc = {0xE1, 0x10, 0x0E, 0x00, 0x03, 20};
    std::copy(cc.begin(), cc.end(), mem.begin() + 8);
    for (size_t i = 0; i < 20; ++i) mem[14 + i] = static_cast<uint8_t>(0x30 + i);
    Type1Tag tag(0x11, 0x48, mem);
    // Entry 0x32 carries the seven UID bytes and entry 0x37 the header bytes 0x11 0x48. Both have
    // to agree with what the tag model was built with.
    Bytes tlvs = {0x82, 0x01, 0x00, 0x32, 0x07};
    tlvs.insert(tlvs.end(), uid.begin(), uid.end());
    tlvs.insert(tlvs.end(), {0x34, 0x02, 0x0C, 0x00, 0x37, 0x02, 0x11, 0x48, 0x89, 0x01, 0x00});
    activateTag(tag, tlvs);
    EXPECT_EQ(LIBTOP_isFormatable(), 0);
    NdefCheckInfo info{};
    EXPECT_EQ(LIBTOP_checkNdefData(reinterpret_cast<intptr_t>(&info)), -1);
    // Of the 120 bytes, the UID block and the last two blocks hold no message data, leaving 96;
    // the container takes 4 and the TLV header 2, so 90 remain.
    EXPECT_EQ(info.maxSize, 90);
    EXPECT_EQ(info.writable, -1);
    Bytes buf(20);
    NdefDataBuffer rd{20, buf.data()};
    EXPECT_EQ(LIBTOP_readNdefData(&rd), 0);
    EXPECT_EQ(buf, Bytes(mem.begin() + 14, mem.begin() + 34));

    Bytes msg(10, 0x66);
    NdefDataBuffer wr{10, msg.data()};
    forget();
    EXPECT_EQ(LIBTOP_writeNdefData(&wr), 0);
    const auto cmds = tagCommands();
    // Two commands at least, so that front() and back() exist and are different ones.
    ASSERT_GE(cmds.size(), 2u);
    // The magic number is cleared first and restored last (WRITE-E of address 8).
    EXPECT_EQ(Bytes(cmds.front().second.begin(), cmds.front().second.begin() + 3),
              Bytes({0x53, 0x08, 0x00}));
    EXPECT_EQ(Bytes(cmds.back().second.begin(), cmds.back().second.begin() + 3),
              Bytes({0x53, 0x08, 0xE1}));
    EXPECT_EQ(Bytes(tag.memory().begin() + 12, tag.memory().begin() + 14), Bytes({0x03, 10}));
    EXPECT_EQ(Bytes(tag.memory().begin() + 14, tag.memory().begin() + 24), msg);
    EXPECT_EQ(tag.memory()[24], 0xFE);
    EXPECT_EQ(Bytes(tag.memory().begin(), tag.memory().begin() + 8),
              Bytes(mem.begin(), mem.begin() + 8));
}

TEST_F(NdefTest, Type3ThroughTheClient) {
    // A type 3 tag at 212 kbit/s: Nbr 4, Nbw 1, 13 data blocks, a 20-byte message.
    const Bytes idm = {0x01, 0x2E, 3, 4, 5, 6, 7, 8};
    Type3Tag tag(idm, 16);
    // Block 0 holds the attributes, so data starts at byte 16, and 0x0D = 13 blocks of 16 bytes
    // give the 208 expected from the check.
    tag.setAttr(0x10, 4, 1, 0x0D, 0x00, 0x01, 20);
    for (size_t i = 0; i < 20; ++i) tag.memory()[16 + i] = static_cast<uint8_t>(0x50 + i);
    Bytes tlvs = {0x82, 0x01, 0x02, 0x21, 0x02, 0x12, 0xFC, 0x22, 0x08};
    tlvs.insert(tlvs.end(), idm.begin(), idm.end());
    tlvs.insert(tlvs.end(), {0x23, 0x08, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7});
    tlvs.insert(tlvs.end(), {0x89, 0x01, 0x00});
    model().setTagModel(&tag);
    start();
    model().setField(tagField(0x0004, tlvs));
    discover();
    ASSERT_TRUE(waitUntil([] { return client().count("tag") == 1; }, 4000));
    EXPECT_EQ(LIBTOP_isFormatable(), 0);
    NdefCheckInfo info{};
    EXPECT_EQ(LIBTOP_checkNdefData(reinterpret_cast<intptr_t>(&info)), -1);
    EXPECT_EQ(info.maxSize, 208);
    Bytes buf(20);
    NdefDataBuffer rd{20, buf.data()};
    EXPECT_EQ(LIBTOP_readNdefData(&rd), 0);
    EXPECT_EQ(buf, Bytes(tag.memory().begin() + 16, tag.memory().begin() + 36));

    Bytes msg(40, 0x3C);
    NdefDataBuffer wr{40, msg.data()};
    EXPECT_EQ(LIBTOP_writeNdefData(&wr), 0);
    EXPECT_EQ(Bytes(tag.memory().begin() + 16, tag.memory().begin() + 56), msg);
    EXPECT_EQ(tag.memory()[9], 0x00);  // WriteFlag back to 0x00
    EXPECT_EQ(tag.memory()[13], 40);   // Ln
}

TEST_F(NdefTest, ErrorsAndSilenceEndTheOperationOnce) {
    Type2Tag tag = Type2Tag::make(64, {0xE1, 0x10, 0x06, 0x00}, kHello);
    activateTag(tag, type2Tlvs());
    EXPECT_EQ(LIBTOP_isFormatable(), 0);
    NdefCheckInfo info{};
    EXPECT_EQ(LIBTOP_checkNdefData(reinterpret_cast<intptr_t>(&info)), -1);
    for (TagReply::Kind kind : {TagReply::Kind::Error, TagReply::Kind::Silence}) {
        // Round n makes the nth command of the write fail, so every point at which the operation
        // can break off is visited, once with an error answer and once with none.
        for (int n = 1; n <= 11; ++n) {
            SCOPED_TRACE(n);
            const Bytes before = tag.memory();
            tag.failAt(n, kind);
            Bytes msg(30, static_cast<uint8_t>(n));
            NdefDataBuffer wr{30, msg.data()};
            EXPECT_EQ(LIBTOP_writeNdefData(&wr), 3);
            // Whatever the operation allocated has to be given back on the failure path too.
            EXPECT_EQ(g_TAGOPE_alloc_mng.count, 0);
            // The first 12 bytes hold the UID and the lock bytes, which a broken write must not
            // touch. The data area may be left half written and is not compared.
            EXPECT_EQ(Bytes(tag.memory().begin(), tag.memory().begin() + 12),
                      Bytes(before.begin(), before.begin() + 12));
            // A failed write ends the operation but not the activation, so the next round needs no
            // new discovery.
            EXPECT_EQ(PROCMGR_getProcMgrState(), kProcMgrStateActivated);
            // The tag is whole again for the next round.
            tag.memory() = before;
            EXPECT_EQ(LIBTOP_checkNdefData(reinterpret_cast<intptr_t>(&info)), -1);
        }
    }
}

}  // namespace
}  // namespace tavi::test::nfc
