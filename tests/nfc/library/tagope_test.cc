// The tag-operation engine against tag models, driven as the process manager drives it: every
// operation of types 2 and 4 on its main paths, memory compared byte for byte, the fewest
// commands, bad tag memory and answers, the dispatcher's refusals, and every step failing in turn
// with the blocks released once and memory outside the write unchanged.
#include <gtest/gtest.h>

#include <numeric>

#include "nfc/library/tagope.h"
#include "tests/support/tag_models.h"
#include "tests/support/tagope_driver.h"

namespace tavi::test {
namespace {

// The is-formatable step takes this UID as one of its facts. The TLV case table passes a different
// one starting with 0x05.
const TagBytes kUid = {0x04, 0xA2, 0x24, 0xC2, 0x2D, 0x1E, 0x80};
// One complete TLV: type 0x03, length 0x0C, the 12 message bytes at index 2 to 13, then the
// terminator 0xFE. A type 2 data area starts at byte 16, so the message itself sits at bytes 18 to
// 29 of the tag.
const TagBytes kHello = {0x03, 0x0C, 0xD1, 0x01, 0x08, 0x54, 0x02, 0x65,
                         0x6E, 0x48, 0x65, 0x6C, 0x6C, 0x6F, 0xFE};

// Byte i is seed + 7i modulo 256, so seed 1 gives 1, 8, 15 and so on. As 7 is odd, the values
// repeat only after 256 bytes, and a block stored at the wrong small offset shows up in a
// comparison. Different seeds keep a new message distinct from the one it replaces.
TagBytes pattern(size_t n, uint8_t seed = 1) {
    TagBytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Copies bytes from to from + n - 1. There is no bounds check, so the caller must know that from +
// n does not exceed m.size(); several tests assert a command count before they slice into a
// command.
TagBytes slice(const TagBytes &m, size_t from, size_t n) {
    return TagBytes(m.begin() + static_cast<long>(from), m.begin() + static_cast<long>(from + n));
}

// The helpers pair a preset with a run of the same operation, because the engine refuses a request
// that does not match its preset. What one operation learns stays in the global table
// g_TAGOPE_tagInfoTbl: is-formatable supplies the tag facts, check finds the message and its
// limits, and read, write and read-only build on them. Tests therefore call them in that order on
// one tag.
class TagOpeTest : public testing::Test {
  protected:
    // The engine's state is global to the process, so a cancel comes first and an operation left
    // open by an earlier test cannot carry over. Its result does not matter here.
    void SetUp() override {
        TagOpeData cancel{};
        NFCSPEC_TAGOPE_requestNextCmd(kTagOpeCancel, &cancel);
    }
    // Checked after each test, including those that end in a refusal or a failed step: a block
    // still counted here was allocated and not released.
    void TearDown() override { EXPECT_EQ(g_TAGOPE_alloc_mng.count, 0); }

    // The facts go in through the preset, not through the request, so the request carries no data.
    // A failed preset is reported, but the run still goes ahead because EXPECT does not stop the
    // helper.
    TagOpeRun isFormat(TagModel &tag, int32_t type, const TagOpeTagParam &facts) {
        EXPECT_EQ(NFCSPEC_TAGOPE_presetIsFormatable(type, facts), 0);
        return runTagOpe(tag, kTagOpeIsFormat, noDataRequest());
    }
    // The caller owns info, and the engine fills it through the pointer, so it must outlive the
    // run.
    TagOpeRun check(TagModel &tag, int32_t type, NdefCheckInfo *info) {
        EXPECT_EQ(NFCSPEC_TAGOPE_presetCheckNDEF(type), 0);
        return runTagOpe(tag, kTagOpeCheck, checkRequest(info));
    }
    // On entry buffer->size is the capacity; after a successful read it is the message length,
    // which readBack relies on.
    TagOpeRun read(TagModel &tag, int32_t type, NdefDataBuffer *buffer) {
        EXPECT_EQ(NFCSPEC_TAGOPE_presetReadData(type), 0);
        return runTagOpe(tag, kTagOpeRead, readRequest(buffer));
    }
    // Here data->size is the message length. It is compared with the maximum found by the
    // preceding check, so a write without a check on the same tag has no valid limit to work with.
    TagOpeRun write(TagModel &tag, int32_t type, NdefDataBuffer *data) {
        EXPECT_EQ(NFCSPEC_TAGOPE_presetWriteData(type), 0);
        return runTagOpe(tag, kTagOpeWrite, writeRequest(data));
    }
    TagOpeRun readOnly(TagModel &tag, int32_t type) {
        EXPECT_EQ(NFCSPEC_TAGOPE_presetSetReadOnly(type), 0);
        return runTagOpe(tag, kTagOpeReadOnly, noDataRequest());
    }
    TagOpeRun format(TagModel &tag, int32_t type) {
        EXPECT_EQ(NFCSPEC_TAGOPE_presetDoFormatable(type), 0);
        return runTagOpe(tag, kTagOpeFormat, noDataRequest());
    }
    // The client's sequence on a new tag: is-formatable, then check.
    NdefCheckInfo newTag2(Type2Tag &tag, uint8_t sak = 0x00) {
        // The result is dropped on purpose: an already formatted tag answers that it is not
        // formatable, yet the call is still needed to hand over the facts.
        isFormat(tag, kTagOpeType2, type2Facts(sak, kUid));
        // The fields start with values that are not expected results, so a field that the check
        // leaves alone can be told from one it sets.
        NdefCheckInfo info{7, 7, 0x1234, 7};
        check(tag, kTagOpeType2, &info);
        return info;
    }
    // Reads the NDEF message back into a buffer of `capacity` bytes.
    TagBytes readBack(TagModel &tag, int32_t type, size_t capacity, TagOpeRun *out = nullptr) {
        TagBytes buf(capacity);
        // The size field has 16 bits, so a capacity above 65535 would be cut off here.
        NdefDataBuffer d{static_cast<uint16_t>(capacity), buf.data()};
        TagOpeRun r = read(tag, type, &d);
        // The run is handed out before the result is examined, so a caller can look at the
        // commands of a failed read as well.
        if (out != nullptr) *out = r;
        // A failed read gives an empty vector, which then differs from any non-empty message the
        // test expects.
        if (r.ret != kTagOpeEnd || r.data.result != kTagOpeOk) return {};
        // Trims the buffer from its capacity to the length the engine reported, so the comparison
        // also covers that length.
        buf.resize(d.size);
        return buf;
    }
};

// --- type 2 -----------------------------------------------------------------------------------

TEST_F(TagOpeTest, Type2CheckAndReadOfAShortMessage) {
    // The third capability byte 0x06 counts units of 8 bytes: 6 x 8 = 48 data bytes, which with
    // the 16 header bytes makes the 64-byte tag.
    Type2Tag tag = Type2Tag::make(64, {0xE1, 0x10, 0x06, 0x00}, kHello);
    NdefCheckInfo info{7, 7, 0x1234, 7};
    // A tag that already holds a message is not formatable. That answer does not block the check
    // that follows.
    EXPECT_EQ(isFormat(tag, kTagOpeType2, type2Facts(0, kUid)).data.result, kTagOpeFailed);
    const TagOpeRun c = check(tag, kTagOpeType2, &info);
    EXPECT_EQ(c.ret, kTagOpeEnd);
    EXPECT_EQ(c.data.result, kTagOpeOk);
    EXPECT_EQ(c.data.tagInfo, &info);
    // True is reported as -1 and false as 0, so a test against 1 would miss a writable tag.
    EXPECT_EQ(info.writable, -1);
    EXPECT_EQ(info.readOnly, 0);
    // The check must leave this field as the caller set it.
    EXPECT_EQ(info.reserved, 0x1234);
    // 48 data bytes less one type byte and one length byte.
    EXPECT_EQ(info.maxSize, 46);
    // One READ returns 16 bytes, pages 3 to 6. That covers the capability container and the first
    // 12 data bytes, enough to find the TLV and its length without a second command.
    ASSERT_EQ(c.commands, std::vector<TagBytes>({{0x30, 0x03}}));

    TagOpeRun r;
    // The capacity equals the message length, the smallest buffer that is accepted; one byte less
    // is refused in ReadBufferSmallerThanTheMessageIsRefused.
    const TagBytes got = readBack(tag, kTagOpeType2, 12, &r);
    EXPECT_EQ(got, slice(kHello, 2, 12));
    EXPECT_EQ(r.data.dataFlag, kDataRead);
    // The value starts at byte 18: one READ of page 4 holds it all.
    EXPECT_EQ(r.commands, std::vector<TagBytes>({{0x30, 0x04}}));
}

TEST_F(TagOpeTest, Type2WriteSendsLengthZeroFirstThenDataThenLengthAndCc) {
    Type2Tag tag = Type2Tag::make(64, {0xE1, 0x10, 0x06, 0x00}, kHello);
    newTag2(tag);
    // memory() gives a reference to live tag memory, so the state before the write has to be
    // copied here.
    const TagBytes before = tag.memory();
    TagBytes msg = pattern(30);
    NdefDataBuffer d{30, msg.data()};
    const TagOpeRun w = write(tag, kTagOpeType2, &d);
    ASSERT_EQ(w.ret, kTagOpeEnd);
    EXPECT_EQ(w.data.result, kTagOpeOk);
    // Pages 4..12 (T, zero length, 30 bytes, FE), then the real length in page 4, then page 3.
    ASSERT_EQ(w.commands.size(), 11u);
    // While the data pages are being written the length reads zero, so a tag removed halfway shows
    // an empty message and not a mix of old and new bytes.
    EXPECT_EQ(w.commands[0], TagBytes({0xA2, 0x04, 0x03, 0x00, msg[0], msg[1]}));
    for (size_t i = 1; i < 9; ++i) EXPECT_EQ(w.commands[i][1], 4 + i);
    // The image is 2 + 30 + 1 = 33 bytes from byte 16 and ends at byte 48, the first byte of page
    // 12. A WRITE carries a whole page, so the other three bytes go out as zeros.
    EXPECT_EQ(w.commands[8], TagBytes({0xA2, 0x0C, 0xFE, 0x00, 0x00, 0x00}));
    // Page 4 is sent a second time with the real length. It must repeat the first two message
    // bytes, because they share the page with the type and length.
    EXPECT_EQ(w.commands[9], TagBytes({0xA2, 0x04, 0x03, 30, msg[0], msg[1]}));
    EXPECT_EQ(w.commands[10], TagBytes({0xA2, 0x03, 0xE1, 0x10, 0x06, 0x00}));
    const TagBytes &m = tag.memory();
    EXPECT_EQ(slice(m, 0, 16), slice(before, 0, 16));
    EXPECT_EQ(slice(m, 16, 2), TagBytes({0x03, 30}));
    EXPECT_EQ(slice(m, 18, 30), msg);
    EXPECT_EQ(m[48], 0xFE);
    // The comparison starts at byte 52, not 49, because bytes 49 to 51 were overwritten by the
    // zero padding of page 12.
    EXPECT_EQ(slice(m, 52, 12), slice(before, 52, 12));

    // A new check makes the engine find the message from tag memory again, so the read back does
    // not depend on what the write left in the table.
    NdefCheckInfo info{};
    EXPECT_EQ(check(tag, kTagOpeType2, &info).data.result, kTagOpeOk);
    EXPECT_EQ(readBack(tag, kTagOpeType2, 30), msg);
}

TEST_F(TagOpeTest, Type2TwoKilobytesAcrossSectorOne) {
    Type2Tag tag = Type2Tag::make(2048, {0xE1, 0x10, 0xFE, 0x00}, {0x03, 0x00, 0xFE});
    NdefCheckInfo info = newTag2(tag);
    // 0xFE x 8 = 2032 data bytes. Messages of this size need the three-byte length form, so type
    // and length together cost 4 bytes where the small tag lost 2.
    EXPECT_EQ(info.maxSize, 2032 - 4);
    TagBytes msg = pattern(1500, 3);
    NdefDataBuffer d{1500, msg.data()};
    const TagOpeRun w = write(tag, kTagOpeType2, &d);
    ASSERT_EQ(w.ret, kTagOpeEnd);
    ASSERT_EQ(w.data.result, kTagOpeOk);
    // Sector 1 is selected before page 256, and sector 0 again before the length page.
    size_t selects = 0;
    // Selecting a sector takes two packets: C2 FF, then four bytes starting with the sector
    // number. The tag accepts the second by staying silent, so the driver must have been told to
    // treat silence as success, marked by -1 in passive. Without that mark the write would end as
    // a timeout.
    for (size_t i = 0; i < w.commands.size(); ++i) {
        if (w.commands[i] != TagBytes({0xC2, 0xFF})) continue;
        ++selects;
        // Guards the index i + 1 used below, should a select be the last command sent.
        ASSERT_LT(i + 1, w.commands.size());
        EXPECT_EQ(w.passive[i + 1], -1);
        EXPECT_EQ(w.commands[i + 1][1], 0);
        EXPECT_EQ(w.commands[i + 1].size(), 4u);
    }
    EXPECT_EQ(selects, 2u);
    // 377 image pages (T, 3-byte length, 1500 bytes, FE), two selects of two packets, the length
    // page and page 3.
    EXPECT_EQ(w.commands.size(), 377u + 4u + 2u);
    const TagBytes &m = tag.memory();
    // 0xFF announces a 16-bit length, high byte first: 0x05DC = 1500. The value therefore starts
    // at byte 20, not 18.
    EXPECT_EQ(slice(m, 16, 4), TagBytes({0x03, 0xFF, 0x05, 0xDC}));
    EXPECT_EQ(slice(m, 20, 1500), msg);
    EXPECT_EQ(m[1520], 0xFE);

    EXPECT_EQ(check(tag, kTagOpeType2, &info).data.result, kTagOpeOk);
    TagOpeRun r;
    EXPECT_EQ(readBack(tag, kTagOpeType2, 1500, &r), msg);
    // 16 bytes a READ from page 5, one select of two packets at byte 1024.
    EXPECT_EQ(r.commands.size(), (1520 - 20 + 15) / 16 + 2);
    // The read does not go back to sector 0 when it ends; the tag stays where the last READ was.
    EXPECT_EQ(tag.sector(), 1);
}

TEST_F(TagOpeTest, Type2SetReadOnlyWritesCcThenLockBytes) {
    Type2Tag tag = Type2Tag::make(64, {0xE1, 0x10, 0x06, 0x00}, kHello);
    newTag2(tag);
    const TagOpeRun ro = readOnly(tag, kTagOpeType2);
    EXPECT_EQ(ro.data.result, kTagOpeOk);
    ASSERT_EQ(ro.commands.size(), 3u);
    // A WRITE replaces a whole page, so page 0 is read first (16 bytes, pages 0 to 3) to learn the
    // two bytes of page 2 that stand before the lock bytes and must be sent back unchanged.
    EXPECT_EQ(ro.commands[0], TagBytes({0x30, 0x00}));
    // Only the low half of the last capability byte changes, to 0xF for no write access. This page
    // has to go before the lock bytes, since locking makes it unwritable.
    EXPECT_EQ(ro.commands[1], TagBytes({0xA2, 0x03, 0xE1, 0x10, 0x06, 0x0F}));
    EXPECT_EQ(ro.commands[2], TagBytes({0xA2, 0x02, tag.memory()[8], 0x48, 0xF8, 0xFF}));
    NdefCheckInfo info{};
    // A read-only tag still passes the check; only the two flags change places.
    EXPECT_EQ(check(tag, kTagOpeType2, &info).data.result, kTagOpeOk);
    EXPECT_EQ(info.readOnly, -1);
    EXPECT_EQ(info.writable, 0);
    TagBytes msg = pattern(4);
    NdefDataBuffer d{4, msg.data()};
    const TagOpeRun w = write(tag, kTagOpeType2, &d);
    // The refusal rests on what the check recorded, so not one command reaches the tag. A second
    // read-only request also fails, as the tag is already in that state.
    EXPECT_EQ(w.data.result, kTagOpeRefused);
    EXPECT_TRUE(w.commands.empty());
    EXPECT_EQ(readOnly(tag, kTagOpeType2).data.result, kTagOpeFailed);
}

TEST_F(TagOpeTest, BlankUltralightIsFormatableAndFormatted) {
    TagBytes data(48, 0);
    data[0] = 0xFF;
    data[1] = 0xFF;
    Type2Tag tag = Type2Tag::make(64, {0, 0, 0, 0}, data);
    const TagOpeRun f = isFormat(tag, kTagOpeType2, type2Facts(0x00, kUid));
    EXPECT_EQ(f.data.result, kTagOpeOk);
    NdefCheckInfo info{};
    // Without a capability container the check fails, even though the tag can be formatted.
    EXPECT_EQ(check(tag, kTagOpeType2, &info).data.result, kTagOpeFailed);
    // The check cleared the format mark; the service asks again before formatting.
    EXPECT_EQ(isFormat(tag, kTagOpeType2, type2Facts(0x00, kUid)).data.result, kTagOpeOk);
    const TagOpeRun fm = format(tag, kTagOpeType2);
    EXPECT_EQ(fm.data.result, kTagOpeOk);
    const TagBytes &m = tag.memory();
    // Format writes a complete container: 0xE1, the version, and 0x06 for the 48 data bytes.
    EXPECT_EQ(slice(m, 12, 4), TagBytes({0xE1, 0x11, 0x06, 0x00}));
    // The new message is the three-byte empty record D0 00 00, so a check straight after
    // formatting finds a message of non-zero length.
    EXPECT_EQ(slice(m, 16, 6), TagBytes({0x03, 0x03, 0xD0, 0x00, 0x00, 0xFE}));
    EXPECT_EQ(check(tag, kTagOpeType2, &info).data.result, kTagOpeOk);
    EXPECT_EQ(info.maxSize, 46);
    EXPECT_EQ(readBack(tag, kTagOpeType2, 3), TagBytes({0xD0, 0x00, 0x00}));
}

TEST_F(TagOpeTest, BlankUltralightCVariantGetsLockControlAndCc) {
    // Page 4 02 00: block size 0x10 x 16 blocks of extra memory, lock bits in K[7].
    TagBytes data(176, 0);
    // Page 4 selects this variant with 02 00; the bytes after it describe the extra memory from
    // which the size byte and the lock area are worked out.
    const TagBytes k = {0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x20, 0, 0, 0, 0};
    std::copy(k.begin(), k.end(), data.begin());
    Type2Tag tag = Type2Tag::make(192, {0, 0, 0, 0}, data);
    EXPECT_EQ(isFormat(tag, kTagOpeType2, type2Facts(0x00, kUid)).data.result, kTagOpeOk);
    const TagOpeRun fm = format(tag, kTagOpeType2);
    ASSERT_EQ(fm.data.result, kTagOpeOk);
    // D = 16 x 16 = 256: CC2 = (256 + 48) / 8 = 38; lock area at byte 320 = page 10 << 5.
    ASSERT_GE(fm.commands.size(), 3u);
    // The container goes out first with 0x00 in place of 0xE1 and is completed at the end, as the
    // memory comparison below shows. Until the TLVs are in place the tag does not pass as
    // formatted.
    EXPECT_EQ(fm.commands[0], TagBytes({0xA2, 0x03, 0x00, 0x11, 38, 0x00}));
    // A Lock Control TLV: type 1, length 3, 0xA0 for page 10 offset 0, and 0x20 for 32 lock bits.
    // Its fifth byte is in page 5, which is why the message TLV begins at byte 21.
    EXPECT_EQ(fm.commands[1], TagBytes({0xA2, 0x04, 0x01, 0x03, 0xA0, 0x20}));
    EXPECT_EQ(fm.commands[2][1], 0x05);
    EXPECT_EQ(slice(tag.memory(), 12, 4), TagBytes({0xE1, 0x11, 38, 0x00}));
    EXPECT_EQ(slice(tag.memory(), 21, 6), TagBytes({0x03, 0x03, 0xD0, 0x00, 0x00, 0xFE}));

    // A zero memory product cannot be prepared.
    TagBytes zero(48, 0);
    zero[0] = 0x02;
    Type2Tag bad = Type2Tag::make(64, {0, 0, 0, 0}, zero);
    EXPECT_EQ(isFormat(bad, kTagOpeType2, type2Facts(0x00, kUid)).data.result, kTagOpeOk);
    const TagBytes before = bad.memory();
    EXPECT_EQ(format(bad, kTagOpeType2).data.result, kTagOpeFailed);
    EXPECT_EQ(bad.memory(), before);
}

TEST_F(TagOpeTest, Type2TlvsSkippedAcrossAnswersAndBounded) {
    struct Case {
        const char *name;
        TagBytes data;
        uint8_t cc2;
        int32_t check;
        int32_t formatable;
        uint32_t ndefSize;
    };
    // The header is 4 bytes and 0x0014 = 20, so the resize to 24 fills exactly the value. The
    // message TLV after it is found only if the three-byte length form is skipped correctly.
    TagBytes longProp = {0xFD, 0xFF, 0x00, 0x14};  // 16-bit length 20
    longProp.resize(24, 0x55);
    longProp.insert(longProp.end(), {0x03, 0x02, 0xD0, 0x00, 0xFE});
    // The first READ returns four container bytes and 12 data bytes. Eleven NULL TLVs take index 4
    // to 14, so the type byte lands at 15 and the length has to come from the next answer. The
    // long form is used for a length of only 5, which is accepted.
    TagBytes straddle(11, 0x00);  // NULL TLVs, then the NDEF T byte at answer index 15
    straddle.insert(straddle.end(), {0x03, 0xFF, 0x00, 0x05, 1, 2, 3, 4, 5, 0xFE});
    // The data area is 48 bytes in these rows. The skipped TLV claims 0x0100 = 256 bytes and the
    // NDEF TLV 0x40 = 64, so both run past the end. Only the row with nothing but NULL TLVs is
    // formatable: there the container is valid but no message has been stored.
    const Case cases[] = {
        {"lock control then NDEF",
         {0x01, 0x03, 0xA0, 0x10, 0x44, 0x03, 0x01, 0xAB, 0xFE},
         6,
         kTagOpeOk,
         kTagOpeFailed,
         1},
        {"proprietary TLV with a 16-bit length", longProp, 6, kTagOpeOk, kTagOpeFailed, 2},
        {"T byte last in the answer, 3-byte length in the next", straddle, 6, kTagOpeOk,
         kTagOpeFailed, 5},
        {"skipped TLV running past the data area",
         {0x01, 0xFF, 0x01, 0x00},
         6,
         kTagOpeFailed,
         kTagOpeFailed,
         0},
        {"NDEF TLV longer than the data area",
         {0x03, 0x40, 0xD0},
         6,
         kTagOpeFailed,
         kTagOpeFailed,
         0},
        {"only NULL TLVs: formatable", TagBytes(48, 0x00), 6, kTagOpeFailed, kTagOpeOk, 0},
        {"unknown TLV type", {0x42, 0x00}, 6, kTagOpeFailed, kTagOpeFailed, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TagBytes data = c.data;
        // Fills the rest of the data area with NULL TLVs, so the terminator or the faulty TLV
        // decides the outcome and not leftover bytes.
        data.resize(48, 0x00);
        Type2Tag tag = Type2Tag::make(64, {0xE1, 0x10, c.cc2, 0x00}, data);
        EXPECT_EQ(
            isFormat(tag, kTagOpeType2, type2Facts(0x00, {0x05, 1, 2, 3, 4, 5, 6})).data.result,
            c.formatable);
        NdefCheckInfo info{};
        const TagOpeRun r = check(tag, kTagOpeType2, &info);
        EXPECT_EQ(r.data.result, c.check);
        // The container and 48 data bytes are 52 bytes, which four READs of 16 cover. A higher
        // count would mean that the walk left the data area or read a page twice.
        EXPECT_LE(r.commands.size(), 4u);
        if (c.check == kTagOpeOk) {
            // Taken from the engine's table, the same value that the read below uses to decide
            // whether the buffer is large enough.
            EXPECT_EQ(g_TAGOPE_tagInfoTbl.ndefSize, c.ndefSize);
            TagOpeRun rd;
            const TagBytes got = readBack(tag, kTagOpeType2, c.ndefSize, &rd);
            EXPECT_EQ(got.size(), c.ndefSize);
        }
    }
}

TEST_F(TagOpeTest, ReadBufferSmallerThanTheMessageIsRefused) {
    Type2Tag tag = Type2Tag::make(64, {0xE1, 0x10, 0x06, 0x00}, kHello);
    newTag2(tag);
    // The filler 0xEE lets the comparison below prove that the refused read put nothing into the
    // buffer, not even the part that would have fitted.
    TagBytes buf(11, 0xEE);
    NdefDataBuffer d{11, buf.data()};
    const TagOpeRun r = read(tag, kTagOpeType2, &d);
    EXPECT_EQ(r.ret, kTagOpeReject);
    EXPECT_EQ(r.data.result, kTagOpeStepFailed);
    EXPECT_TRUE(r.commands.empty());
    EXPECT_EQ(buf, TagBytes(11, 0xEE));
    // 47 is one more than the 46 bytes this tag can hold.
    TagBytes big = pattern(47);
    NdefDataBuffer w{47, big.data()};
    EXPECT_EQ(write(tag, kTagOpeType2, &w).data.result, kTagOpeRefused);
}

// --- type 4 -----------------------------------------------------------------------------------

TagBytes ndefFile(size_t size, const TagBytes &msg) {
    // The first two bytes are the message length, high byte first, and the message follows. For
    // 100 bytes they are 00 64. The size must be at least msg.size() + 2, because nothing checks
    // the copy.
    TagBytes f(size, 0);
    f[0] = static_cast<uint8_t>(msg.size() >> 8);
    f[1] = static_cast<uint8_t>(msg.size());
    std::copy(msg.begin(), msg.end(), f.begin() + 2);
    return f;
}

TEST_F(TagOpeTest, Type4FallsBackToMapping1) {
    const TagBytes msg = pattern(10);
    // The last argument makes the tag refuse the first application select and accept the second,
    // so the engine has to fall back within one check.
    Type4Tag tag(Type4Tag::cc(0xFF, 0x34, 0xE104, 0x0400, 0x00, 0x10), ndefFile(0x400, msg),
                 {false, true});
    EXPECT_EQ(isFormat(tag, kTagOpeType4, type4Facts()).data.result, kTagOpeFailed);
    NdefCheckInfo info{};
    const TagOpeRun c = check(tag, kTagOpeType4, &info);
    EXPECT_EQ(c.data.result, kTagOpeOk);
    // 0x400 file bytes less the two length bytes.
    EXPECT_EQ(info.maxSize, 0x3FE);
    // Two application selects, select and read of the capability container, then select and read
    // of the message file for its length.
    ASSERT_EQ(c.commands.size(), 6u);
    EXPECT_EQ(c.commands[1],
              TagBytes({0x00, 0xA4, 0x04, 0x00, 0x07, 0xD2, 0x76, 0x00, 0x00, 0x85, 0x01, 0x00}));
    EXPECT_EQ(c.commands[2], TagBytes({0x00, 0xA4, 0x00, 0x00, 0x02, 0xE1, 0x03}));
    EXPECT_EQ(c.commands[4], TagBytes({0x00, 0xA4, 0x00, 0x00, 0x02, 0xE1, 0x04}));
    EXPECT_EQ(readBack(tag, kTagOpeType4, 10), msg);

    Type4Tag none(Type4Tag::cc(0xFF, 0x34, 0xE104, 0x0400), ndefFile(0x400, msg), {false, false});
    EXPECT_EQ(isFormat(none, kTagOpeType4, type4Facts()).data.result, kTagOpeFailed);
    // The table outlives the first tag, so what it noted about that tag's mapping is cleared.
    // Otherwise the count of two selects below would depend on the earlier run.
    g_TAGOPE_tagInfoTbl.t4.keep = 0;
    g_TAGOPE_tagInfoTbl.t4.fallback = 0;
    const TagOpeRun n = check(none, kTagOpeType4, &info);
    EXPECT_EQ(n.data.result, kTagOpeFailed);
    // After both application selects are refused the check stops; it does not try to reach the
    // container.
    EXPECT_EQ(n.commands.size(), 2u);
}

TEST_F(TagOpeTest, Type4ReadsAtMleAndWritesAtMlc) {
    const TagBytes msg = pattern(300);
    Type4Tag tag(Type4Tag::cc(0x00FF, 0x0034, 0xE104, 0x0800), ndefFile(0x800, msg), {});
    isFormat(tag, kTagOpeType4, type4Facts(261));
    NdefCheckInfo info{};
    EXPECT_EQ(check(tag, kTagOpeType4, &info).data.result, kTagOpeOk);
    TagOpeRun r;
    EXPECT_EQ(readBack(tag, kTagOpeType4, 300, &r), msg);
    // Reading starts at offset 2, behind the length. The first command takes the limit of 255
    // bytes, the second the other 45 from offset 2 + 255 = 0x0101.
    EXPECT_EQ(r.commands, std::vector<TagBytes>(
                              {{0x00, 0xB0, 0x00, 0x02, 0xFF}, {0x00, 0xB0, 0x01, 0x01, 45}}));

    const TagBytes hundred = pattern(100, 9);
    TagBytes w = hundred;
    NdefDataBuffer d{100, w.data()};
    const TagOpeRun u = write(tag, kTagOpeType4, &d);
    EXPECT_EQ(u.data.result, kTagOpeOk);
    ASSERT_EQ(u.commands.size(), 2u);
    // The limit of 0x34 = 52 bytes includes the length field, so the first command carries the 2
    // length bytes and 50 message bytes. The second sends the other 50 at offset 52, which makes
    // 102 in total.
    EXPECT_EQ(slice(u.commands[0], 0, 7), TagBytes({0x00, 0xD6, 0x00, 0x00, 52, 0x00, 0x64}));
    EXPECT_EQ(slice(u.commands[0], 7, 50), slice(hundred, 0, 50));
    EXPECT_EQ(slice(u.commands[1], 0, 5), TagBytes({0x00, 0xD6, 0x00, 52, 50}));
    EXPECT_EQ(slice(tag.ndefFile(), 0, 102), ndefFile(102, hundred));
    // The old 300-byte message is longer than the new one, so its tail must still be there: a
    // write touches only the length and the new bytes.
    EXPECT_EQ(slice(tag.ndefFile(), 102, 200), slice(ndefFile(0x800, msg), 102, 200));

    // A send limit that leaves no room for NLEN and one byte refuses before any command.
    isFormat(tag, kTagOpeType4, type4Facts(7));
    EXPECT_EQ(check(tag, kTagOpeType4, &info).data.result, kTagOpeOk);
    const TagOpeRun small = write(tag, kTagOpeType4, &d);
    EXPECT_EQ(small.data.result, kTagOpeRefused);
    EXPECT_TRUE(small.commands.empty());
}

TEST_F(TagOpeTest, Type4CapabilityContainerCases) {
    struct Case {
        const char *name;
        TagBytes cc;
        size_t nlen;
        int32_t result;
        int32_t readOnly;
    };
    // These rows start from a valid container and change a single byte: 1 is the low byte of the
    // container's own length, 7 and 8 are the TLV's type and length, and 13 is the read access.
    TagBytes tlv5 = Type4Tag::cc(0xFF, 0xFF, 0xE104, 0x100);
    tlv5[7] = 0x05;
    TagBytes tlvLen = Type4Tag::cc(0xFF, 0xFF, 0xE104, 0x100);
    tlvLen[8] = 0x08;
    TagBytes ccLen = Type4Tag::cc(0xFF, 0xFF, 0xE104, 0x100);
    ccLen[1] = 0x0E;
    TagBytes readAccess = Type4Tag::cc(0xFF, 0xFF, 0xE104, 0x100);
    readAccess[13] = 0x80;
    // The last two rows mark the boundary: a file of 0x11 = 17 bytes holds 15 message bytes after
    // the length, so 0x0F passes and 0x10 fails. The readOnly column counts only in rows whose
    // check succeeds.
    const Case cases[] = {
        {"writable", Type4Tag::cc(0xFF, 0xFF, 0xE104, 0x100), 10, kTagOpeOk, 0},
        {"write access FF is read-only", Type4Tag::cc(0xFF, 0xFF, 0xE104, 0x100, 0xFF), 10,
         kTagOpeOk, -1},
        {"write access 80", Type4Tag::cc(0xFF, 0xFF, 0xE104, 0x100, 0x80), 10, kTagOpeFailed, 0},
        {"MLe 0x000E", Type4Tag::cc(0x0E, 0xFF, 0xE104, 0x100), 10, kTagOpeFailed, 0},
        {"MLc 0", Type4Tag::cc(0xFF, 0x00, 0xE104, 0x100), 10, kTagOpeFailed, 0},
        {"version 3.0", Type4Tag::cc(0xFF, 0xFF, 0xE104, 0x100, 0, 0x30), 10, kTagOpeFailed, 0},
        {"file id E102", Type4Tag::cc(0xFF, 0xFF, 0xE102, 0x100), 10, kTagOpeFailed, 0},
        {"file size 4", Type4Tag::cc(0xFF, 0xFF, 0xE104, 0x0004), 0, kTagOpeFailed, 0},
        {"TLV type 05", tlv5, 10, kTagOpeFailed, 0},
        {"TLV length 8", tlvLen, 10, kTagOpeFailed, 0},
        {"CCLEN 0x0E", ccLen, 10, kTagOpeFailed, 0},
        {"read access 80", readAccess, 10, kTagOpeFailed, 0},
        {"NLEN 0x10 in a file of 0x11", Type4Tag::cc(0xFF, 0xFF, 0xE104, 0x11), 0x10, kTagOpeFailed,
         0},
        {"NLEN 0x0F in a file of 0x11", Type4Tag::cc(0xFF, 0xFF, 0xE104, 0x11), 0x0F, kTagOpeOk, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file is longer than the sizes declared in the table, so a length that does not fit
        // is caught by the container's figure and not by the end of the file.
        TagBytes file(0x120, 0);
        file[0] = static_cast<uint8_t>(c.nlen >> 8);
        file[1] = static_cast<uint8_t>(c.nlen);
        Type4Tag tag(c.cc, file, {});
        // Stops the mapping choice of the previous row from carrying over to this one.
        g_TAGOPE_tagInfoTbl.t4.keep = 0;
        isFormat(tag, kTagOpeType4, type4Facts());
        NdefCheckInfo info{};
        const TagOpeRun r = check(tag, kTagOpeType4, &info);
        EXPECT_EQ(r.data.result, c.result);
        if (c.result == kTagOpeOk) {
            EXPECT_EQ(info.readOnly, c.readOnly);
        }
    }
}

// --- type 1 -----------------------------------------------------------------------------------

TagOpeTagParam type1Facts(uint8_t hr0, uint8_t hr1, const TagBytes &mem) {
    // The layout is two header bytes, the UID length 7, then the UID from the start of tag memory.
    // mem must therefore hold at least 7 bytes; it may otherwise be empty of TLVs.
    TagOpeTagParam p{};
    p.param[0] = hr0;
    p.param[1] = hr1;
    p.param[2] = 7;
    std::copy(mem.begin(), mem.begin() + 7, p.param + 3);
    p.sendMaxSize = 255;
    return p;
}

TagBytes type1Memory(size_t size, const TagBytes &cc, const TagBytes &tlvs) {
    // The UID is at byte 0, the capability container at 8 and the TLVs from 12. The size must be
    // at least 12 plus the TLV bytes. Empty containers and TLVs are allowed, which gives a cheap
    // source for the UID alone.
    TagBytes m(size, 0);
    const TagBytes uid = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD};
    std::copy(uid.begin(), uid.end(), m.begin());
    std::copy(cc.begin(), cc.end(), m.begin() + 8);
    std::copy(tlvs.begin(), tlvs.end(), m.begin() + 12);
    return m;
}

TEST_F(TagOpeTest, Type1StaticCheckReadAndWrite) {
    TagBytes tlv = {0x03, 20};
    const TagBytes msg = pattern(20, 6);
    tlv.insert(tlv.end(), msg.begin(), msg.end());
    tlv.push_back(0xFE);
    Type1Tag tag(0x11, 0x48, type1Memory(120, {0xE1, 0x10, 0x0E, 0x00}, tlv));
    EXPECT_EQ(isFormat(tag, kTagOpeType1, type1Facts(0x11, 0x48, tag.memory())).data.result,
              kTagOpeFailed);
    NdefCheckInfo info{};
    EXPECT_EQ(check(tag, kTagOpeType1, &info).data.result, kTagOpeOk);
    // The usable area runs from byte 12 to 103, as blocks 13 and 14 are reserved. That is 92
    // bytes, less type and length.
    EXPECT_EQ(info.maxSize, 90);
    EXPECT_EQ(info.writable, -1);
    TagOpeRun r;
    EXPECT_EQ(readBack(tag, kTagOpeType1, 20, &r), msg);
    // The short message comes back through a single command and not one command for each byte.
    EXPECT_EQ(r.commands.size(), 1u);

    TagBytes w = pattern(30, 9);
    NdefDataBuffer d{30, w.data()};
    const TagOpeRun wr = write(tag, kTagOpeType1, &d);
    ASSERT_EQ(wr.data.result, kTagOpeOk);
    // Invalidate byte 8 first, 33 image bytes, restore 0xE1 last.
    ASSERT_EQ(wr.commands.size(), 35u);
    // Byte 8 holds the 0xE1 that makes the container valid. It is cleared before the first data
    // byte and restored after the last, so an interrupted write leaves a tag that is not taken for
    // a complete one.
    EXPECT_EQ(slice(wr.commands.front(), 0, 3), TagBytes({0x53, 0x08, 0x00}));
    EXPECT_EQ(slice(wr.commands.back(), 0, 3), TagBytes({0x53, 0x08, 0xE1}));
    EXPECT_EQ(slice(tag.memory(), 12, 2), TagBytes({0x03, 30}));
    EXPECT_EQ(slice(tag.memory(), 14, 30), w);
    // The 33 image bytes start at byte 12, so the terminator is at 12 + 32 = 44.
    EXPECT_EQ(tag.memory()[44], 0xFE);
    EXPECT_EQ(check(tag, kTagOpeType1, &info).data.result, kTagOpeOk);
    EXPECT_EQ(readBack(tag, kTagOpeType1, 30), w);

    const TagOpeRun ro = readOnly(tag, kTagOpeType1);
    EXPECT_EQ(ro.data.result, kTagOpeOk);
    EXPECT_EQ(ro.commands.size(), 3u);
    // The access byte and both lock bytes account for the three commands.
    EXPECT_EQ(tag.memory()[11], 0x0F);
    EXPECT_EQ(slice(tag.memory(), 0x70, 2), TagBytes({0xFF, 0xFF}));
}

TEST_F(TagOpeTest, Type1DynamicReadSkipsReservedBlocks) {
    // A Lock Control TLV naming 6 lock bytes at byte 120 (block 15), then an NDEF TLV of 256.
    TagBytes tlvs = {0x01, 0x03, 0xF0, 0x30, 0x33, 0x03, 0xFF, 0x01, 0x00};
    Type1Tag tag(0x12, 0x4C, type1Memory(512, {0xE1, 0x10, 0x3F, 0x00}, tlvs));
    const TagBytes msg = pattern(256, 8);
    // The value from byte 21 up to byte 103, then from byte 128 on.
    std::copy(msg.begin(), msg.begin() + 83, tag.memory().begin() + 21);
    std::copy(msg.begin() + 83, msg.end(), tag.memory().begin() + 128);
    isFormat(tag, kTagOpeType1, type1Facts(0x12, 0x4C, tag.memory()));
    NdefCheckInfo info{};
    ASSERT_EQ(check(tag, kTagOpeType1, &info).data.result, kTagOpeOk);
    EXPECT_EQ(g_TAGOPE_tagInfoTbl.ndefSize, 256u);
    EXPECT_EQ(info.maxSize, 512 - (6 + 5 + 32));
    TagOpeRun r;
    EXPECT_EQ(readBack(tag, kTagOpeType1, 256, &r), msg);
    // The read fetches 8-byte blocks, and the second command byte is the block number. The
    // reserved blocks must not even be requested, which the data comparison alone would not show.
    for (const TagBytes &c : r.commands) {
        EXPECT_EQ(c[0], 0x02);
        EXPECT_TRUE(c[1] != 13 && c[1] != 14 && c[1] != 15) << int(c[1]);
    }

    // Without an NDEF TLV (the check reports none) the new one goes after the TLVs found: here a
    // proprietary TLV whose value runs up to the reserved blocks, so the message starts in block
    // 15, and blocks 13 and 14 are never written.
    TagBytes prop = {0xFD, 90};
    prop.resize(92, 0x11);
    Type1Tag blank(0x12, 0x4C, type1Memory(512, {0xE1, 0x10, 0x3F, 0x00}, prop));
    const TagBytes reserved(blank.memory().begin() + 104, blank.memory().begin() + 120);
    isFormat(blank, kTagOpeType1, type1Facts(0x12, 0x4C, blank.memory()));
    ASSERT_EQ(check(blank, kTagOpeType1, &info).data.result, kTagOpeFailed);  // no message
    TagBytes twenty = pattern(20, 3);
    NdefDataBuffer d{20, twenty.data()};
    // The failed check still recorded where the TLVs end, and that is enough for the write to
    // succeed.
    ASSERT_EQ(write(blank, kTagOpeType1, &d).data.result, kTagOpeOk);
    EXPECT_EQ(TagBytes(blank.memory().begin() + 104, blank.memory().begin() + 120), reserved);
    EXPECT_EQ(TagBytes(blank.memory().begin() + 120, blank.memory().begin() + 122),
              TagBytes({0x03, 20}));
    EXPECT_EQ(TagBytes(blank.memory().begin() + 122, blank.memory().begin() + 142), twenty);
    EXPECT_EQ(blank.memory()[8], 0xE1);

    // A ninth control TLV makes the tag invalid.
    TagBytes nine;
    for (int i = 0; i < 9; ++i) nine.insert(nine.end(), {0x02, 0x03, 0x80, 0x02, 0x33});
    Type1Tag many(0x12, 0x4C, type1Memory(512, {0xE1, 0x10, 0x3F, 0x00}, nine));
    isFormat(many, kTagOpeType1, type1Facts(0x12, 0x4C, many.memory()));
    EXPECT_EQ(check(many, kTagOpeType1, &info).data.result, kTagOpeFailed);
}

// --- type 3 -----------------------------------------------------------------------------------

const TagBytes kIdm = {0x01, 0x2E, 3, 4, 5, 6, 7, 8};

TagOpeTagParam type3Facts(uint16_t sendMax = 254) {
    // The first eight parameter bytes are the IDm, which the command frames repeat.
    TagOpeTagParam p{};
    std::copy(kIdm.begin(), kIdm.end(), p.param);
    p.sendMaxSize = sendMax;
    return p;
}

TEST_F(TagOpeTest, Type3AttributeBlockChecks) {
    struct Case {
        const char *name;
        uint8_t ver, nbr, nbw;
        uint16_t nmaxb;
        uint8_t writeFlag, rwFlag;
        uint32_t ln;
        int badSum;
        int32_t check, formatable;
        int32_t max;
    };
    // In the first row the sum is 0x10 + 4 + 1 + 0x0D + 0x01 + 0x14 = 0x37, and -1 asks for that
    // correct sum. Capacity is blocks x 16, so 13 x 16 = 208, and it is reported for an empty or
    // damaged block as well. In the row with Ln past Nmaxb, 17 bytes do not fit into one block of
    // 16. A max of 0 means that the row does not test it.
    const Case cases[] = {
        {"checksum 0x37", 0x10, 4, 1, 0x0D, 0x00, 0x01, 0x14, -1, kTagOpeOk, kTagOpeFailed, 208},
        {"checksum 0x38", 0x10, 4, 1, 0x0D, 0x00, 0x01, 0x14, 0x38, kTagOpeFailed, kTagOpeOk, 208},
        {"Ln 0", 0x11, 4, 1, 0x0D, 0x00, 0x01, 0, -1, kTagOpeFailed, kTagOpeOk, 208},
        {"read-only", 0x11, 4, 1, 0x0D, 0x00, 0x00, 0, -1, kTagOpeFailed, kTagOpeFailed, 208},
        {"WriteFlag 0x05", 0x11, 4, 1, 0x0D, 0x05, 0x01, 4, -1, kTagOpeFailed, kTagOpeFailed, 0},
        {"Nbr 0", 0x11, 0, 1, 0x0D, 0x00, 0x01, 4, -1, kTagOpeFailed, kTagOpeFailed, 0},
        {"Ln past Nmaxb", 0x11, 4, 1, 0x01, 0x00, 0x01, 17, -1, kTagOpeFailed, kTagOpeFailed, 0},
        {"version 2.0", 0x20, 4, 1, 0x0D, 0x00, 0x01, 4, -1, kTagOpeFailed, kTagOpeFailed, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Type3Tag tag(kIdm, 16);
        tag.setAttr(c.ver, c.nbr, c.nbw, c.nmaxb, c.writeFlag, c.rwFlag, c.ln, c.badSum);
        EXPECT_EQ(isFormat(tag, kTagOpeType3, type3Facts()).data.result, c.formatable);
        NdefCheckInfo info{};
        const TagOpeRun r = check(tag, kTagOpeType3, &info);
        EXPECT_EQ(r.data.result, c.check);
        ASSERT_EQ(r.commands.size(), 1u);
        // These bytes follow the command code and the eight-byte IDm: one service, its code 0x000B
        // low byte first, then one block, number 0.
        EXPECT_EQ(slice(r.commands[0], 9, 6), TagBytes({0x01, 0x0B, 0x00, 0x01, 0x80, 0x00}));
        if (c.max != 0) {
            EXPECT_EQ(info.maxSize, c.max);
        }
    }
    // 20 bytes at Nbr 4: one Check of blocks 1 and 2.
    Type3Tag tag(kIdm, 16);
    tag.setAttr(0x10, 4, 1, 0x0D, 0x00, 0x01, 0x14);
    const TagBytes msg = pattern(20);
    std::copy(msg.begin(), msg.end(), tag.memory().begin() + 16);
    isFormat(tag, kTagOpeType3, type3Facts());
    NdefCheckInfo info{};
    EXPECT_EQ(check(tag, kTagOpeType3, &info).data.result, kTagOpeOk);
    TagOpeRun r;
    EXPECT_EQ(readBack(tag, kTagOpeType3, 20, &r), msg);
    ASSERT_EQ(r.commands.size(), 1u);
    // 20 bytes need two blocks, and both fit into one command since Nbr is 4: the count 2, then a
    // two-byte element for each block.
    EXPECT_EQ(slice(r.commands[0], 12, 5), TagBytes({0x02, 0x80, 0x01, 0x80, 0x02}));
    EXPECT_EQ(readOnly(tag, kTagOpeType3).data.result, kTagOpeFailed);
}

TEST_F(TagOpeTest, Type3WriteMarksTheAttributeBlockAroundTheData) {
    Type3Tag tag(kIdm, 32);
    tag.setAttr(0x11, 4, 13, 30, 0x00, 0x01, 0);
    isFormat(tag, kTagOpeType3, type3Facts());
    NdefCheckInfo info{};
    check(tag, kTagOpeType3, &info);
    EXPECT_EQ(info.maxSize, 480);
    TagBytes msg = pattern(300, 4);
    NdefDataBuffer d{300, msg.data()};
    const TagOpeRun w = write(tag, kTagOpeType3, &d);
    ASSERT_EQ(w.data.result, kTagOpeOk);
    ASSERT_EQ(w.commands.size(), 4u);
    // Block 0 with WriteFlag 0x0F, blocks 1-13, blocks 14-19, block 0 with Ln 300.
    EXPECT_EQ(w.commands[0][12], 1);
    // The data starts after the 13-byte header and one two-byte element, and the write flag is
    // byte 9 of the attribute block. While it is 0x0F the tag shows a write in progress.
    EXPECT_EQ(w.commands[0][13 + 2 + 9], 0x0F);
    EXPECT_EQ(w.commands[1][12], 13);
    EXPECT_EQ(slice(w.commands[1], 13, 2), TagBytes({0x80, 0x01}));
    EXPECT_EQ(w.commands[2][12], 6);
    EXPECT_EQ(slice(w.commands[2], 13, 2), TagBytes({0x80, 0x0E}));
    // The last command has six elements of 2 bytes and 96 data bytes. The message ends after 300 -
    // 208 = 92 of them, so the last four are zero padding.
    EXPECT_EQ(slice(w.commands[2], 13 + 12 + 92, 4), TagBytes(4, 0x00));
    // A reference, not a copy, so the checks after the format below see the memory as it is then.
    const TagBytes &m = tag.memory();
    EXPECT_EQ(m[9], 0x00);
    EXPECT_EQ(slice(m, 11, 3), TagBytes({0x00, 0x01, 0x2C}));
    // The checksum is the plain sum of the first 14 attribute bytes, stored high byte first in the
    // last two. It has to be renewed whenever the flag or the length changes.
    unsigned sum = 0;
    for (int i = 0; i < 14; ++i) sum += m[static_cast<size_t>(i)];
    EXPECT_EQ(m[14] << 8 | m[15], static_cast<int>(sum));
    EXPECT_EQ(slice(m, 16, 300), msg);
    EXPECT_EQ(check(tag, kTagOpeType3, &info).data.result, kTagOpeOk);
    EXPECT_EQ(readBack(tag, kTagOpeType3, 300), msg);

    // Format writes the empty record.
    EXPECT_EQ(isFormat(tag, kTagOpeType3, type3Facts()).data.result, kTagOpeFailed);
    EXPECT_EQ(format(tag, kTagOpeType3).data.result, kTagOpeOk);
    EXPECT_EQ(slice(m, 16, 3), TagBytes({0xD0, 0x00, 0x00}));
    EXPECT_EQ(slice(m, 11, 3), TagBytes({0x00, 0x00, 0x03}));
}

TEST_F(TagOpeTest, Type3BlocksFrom255UseTheLongElement) {
    Type3Tag tag(kIdm, 300);
    // 4100 bytes take 257 blocks, numbered 1 to 257, so the read goes past the numbers that a
    // two-byte element carries.
    tag.setAttr(0x11, 15, 13, 290, 0x00, 0x01, 4100);
    const TagBytes msg = pattern(4100, 2);
    std::copy(msg.begin(), msg.end(), tag.memory().begin() + 16);
    isFormat(tag, kTagOpeType3, type3Facts());
    NdefCheckInfo info{};
    ASSERT_EQ(check(tag, kTagOpeType3, &info).data.result, kTagOpeOk);
    TagOpeRun r;
    EXPECT_EQ(readBack(tag, kTagOpeType3, 4100, &r), msg);
    bool found = false;
    for (const TagBytes &c : r.commands)
        for (size_t i = 13; i + 3 <= c.size(); ++i)
            found = found || (c[i] == 0x00 && c[i + 1] == 0xFF && c[i + 2] == 0x00);
    EXPECT_TRUE(found);
    // A Check answer holding fewer blocks than it says ends the read with 1.
    isFormat(tag, kTagOpeType3, type3Facts());
    check(tag, kTagOpeType3, &info);
    TagBytes buf(4100);
    NdefDataBuffer d{4100, buf.data()};
    // A tag whose long answers are cut to 30 bytes while the block count in them stays as it was.
    // The check ran on the intact tag, and the read can be driven against this one because the
    // engine keeps the check's findings in its own table.
    struct Short : Type3Tag {
        using Type3Tag::Type3Tag;
        TagReply answer(const TagBytes &cmd) override {
            TagReply r = Type3Tag::answer(cmd);
            if (r.bytes.size() > 30) r.bytes.resize(30);
            return r;
        }
    } shortTag(kIdm, 300);
    EXPECT_EQ(read(shortTag, kTagOpeType3, &d).data.result, kTagOpeFailed);
}

// --- dispatcher -------------------------------------------------------------------------------

TEST_F(TagOpeTest, DispatcherRefusals) {
    TagOpeData d = noDataRequest();
    // 9 is no operation. The caller is told twice: by the return value and by the result in the
    // data.
    EXPECT_EQ(NFCSPEC_TAGOPE_requestNextCmd(9, &d), kTagOpeReject);
    EXPECT_EQ(d.result, kTagOpeFailed);
    NdefDataBuffer buf{4, nullptr};
    TagOpeData rd = readRequest(&buf);
    EXPECT_EQ(NFCSPEC_TAGOPE_requestNextCmd(kTagOpeRead, &rd), kTagOpeReject);
    EXPECT_EQ(rd.result, kTagOpeStepFailed);
    // The preset is for a read, so the write request below is refused although its buffer is
    // valid.
    EXPECT_EQ(NFCSPEC_TAGOPE_presetReadData(kTagOpeType2), 0);
    uint8_t bytes[4];
    NdefDataBuffer ok{4, bytes};
    TagOpeData wrongOp = writeRequest(&ok);
    EXPECT_EQ(NFCSPEC_TAGOPE_requestNextCmd(kTagOpeWrite, &wrongOp), kTagOpeReject);
    EXPECT_EQ(NFCSPEC_TAGOPE_presetCheckNDEF(kTagOpeType2), 0);
    TagOpeData noInfo = checkRequest(nullptr);
    EXPECT_EQ(NFCSPEC_TAGOPE_requestNextCmd(kTagOpeCheck, &noInfo), kTagOpeReject);
    EXPECT_EQ(noInfo.result, kTagOpeFailed);
    EXPECT_EQ(NFCSPEC_TAGOPE_presetCheckNDEF(4), 2);
    EXPECT_EQ(NFCSPEC_TAGOPE_presetIsFormatable(kTagOpeType2, type2Facts(0, kUid, 0)), 2);
    TagOpeData cancel{};
    // A cancel is accepted with nothing in progress; the result still says failed.
    EXPECT_EQ(NFCSPEC_TAGOPE_requestNextCmd(kTagOpeCancel, &cancel), kTagOpeEnd);
    EXPECT_EQ(cancel.result, kTagOpeFailed);
    // Types this library does not carry refuse at the preset.
    EXPECT_EQ(NFCSPEC_TAGOPE_presetCheckNDEF(kTagOpeType1), 1);
}

TEST_F(TagOpeTest, CommonFunctions) {
    // Lengths up to 254 fit in one byte. 255 is the mark of the long form, so it needs three
    // itself.
    EXPECT_EQ(TAGOPE_com_getTlvLSize(254), 1);
    EXPECT_EQ(TAGOPE_com_getTlvLSize(255), 3);
    uint32_t addr = 0, count = 0;
    const uint8_t lock[3] = {0xF0, 0x30, 0x33};
    // 0xF0 is page 15 offset 0, 0x30 is 48 bits or 6 bytes, and the low half of 0x33 gives pages
    // of 2^3 = 8 bytes, so the area starts at 15 x 8 = 120. A TLV with only two value bytes is
    // rejected.
    EXPECT_EQ(TAGOPE_com_cal_lockCtrlPosition(lock, 3, &addr, &count), 0);
    EXPECT_EQ(addr, 120u);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(TAGOPE_com_cal_lockCtrlPosition(lock, 2, &addr, &count), -1);
    // The version rules depend on the tag type in the global table, so it is set by hand here. A
    // newer minor version passes, another major version does not.
    g_TAGOPE_tagInfoTbl.tagType = kTagOpeType2;
    EXPECT_EQ(TAGOPE_com_chkTagVersion(0x12), 0);
    EXPECT_EQ(TAGOPE_com_chkTagVersion(0x21), -1);
    g_TAGOPE_tagInfoTbl.tagType = kTagOpeType3;
    EXPECT_EQ(TAGOPE_com_chkTagVersion(0x10), 0);
    // For type 3 the version check also sets how many blocks one command may carry, so it has to
    // run before those limits are used.
    EXPECT_EQ(g_TAGOPE_tagInfoTbl.t3.nbrLimit, 12);
    EXPECT_EQ(g_TAGOPE_tagInfoTbl.t3.nbwLimit, 8);
    EXPECT_EQ(TAGOPE_com_chkTagVersion(0x11), 0);
    EXPECT_EQ(g_TAGOPE_tagInfoTbl.t3.nbrLimit, 15);
    // The allocator has a fixed number of slots and refuses the next request. One call to free
    // releases them together, which the count check in TearDown depends on.
    for (int i = 0; i < kAllocSlots; ++i) EXPECT_EQ(TAGOPE_com_malloc(4), 0);
    EXPECT_EQ(TAGOPE_com_malloc(4), -1);
    TAGOPE_com_free();
    g_TAGOPE_tagInfoTbl.maxNdefSize = 40;
    // A message of exactly the maximum size is allowed; one byte more is refused.
    EXPECT_EQ(TAGOPE_com_write_previousCheck(40), 0);
    EXPECT_EQ(TAGOPE_com_write_previousCheck(41), 10);
}

// --- every step failing in turn ---------------------------------------------------------------

struct Scenario {
    const char *name;
    // A factory and not a tag, because a failed operation may leave memory half written and the
    // next step must start from the same state.
    std::function<std::unique_ptr<TagModel>()> make;
    int32_t type;
    TagOpeTagParam facts;
    uint8_t op;
    size_t size;  // message size of a write, buffer of a read
};

TagBytes memoryOf(TagModel &m) {
    // The base class offers no common access to memory, so the type is tested here. The result is
    // a copy, as the comparison before and after needs. A new tag model must be added, or the last
    // cast throws.
    if (auto *t1 = dynamic_cast<Type1Tag *>(&m)) return t1->memory();
    if (auto *t2 = dynamic_cast<Type2Tag *>(&m)) return t2->memory();
    if (auto *t3 = dynamic_cast<Type3Tag *>(&m)) return t3->memory();
    return dynamic_cast<Type4Tag &>(m).ndefFile();
}

TEST_F(TagOpeTest, EveryStepFailingInTurn) {
    // The tag has 2048 bytes so that the 1100-byte write crosses into sector 1 and the select
    // packets are among the failing steps.
    auto t2 = [] {
        return std::unique_ptr<TagModel>(
            new Type2Tag(Type2Tag::make(2048, {0xE1, 0x10, 0xFE, 0x00}, kHello)));
    };
    auto blank = [] {
        TagBytes data(48, 0);
        data[0] = data[1] = 0xFF;
        return std::unique_ptr<TagModel>(new Type2Tag(Type2Tag::make(64, {0, 0, 0, 0}, data)));
    };
    auto t1 = [] {
        TagBytes tlvs = {0x01, 0x03, 0xF0, 0x30, 0x33, 0x03, 0x10};
        return std::unique_ptr<TagModel>(
            new Type1Tag(0x12, 0x4C, type1Memory(512, {0xE1, 0x10, 0x3F, 0x00}, tlvs)));
    };
    auto t1s = [] {
        return std::unique_ptr<TagModel>(
            new Type1Tag(0x11, 0x48, type1Memory(120, {0xE1, 0x10, 0x0E, 0x00}, {0x03, 0x00})));
    };
    auto t3 = [] {
        auto *t = new Type3Tag(kIdm, 300);
        t->setAttr(0x11, 4, 3, 290, 0x00, 0x01, 0);
        return std::unique_ptr<TagModel>(t);
    };
    // Limits of 64 bytes for reading and 48 for writing split the 200-byte read and the 150-byte
    // write into four commands each, so failures in the middle are reached too.
    auto t4 = [] {
        return std::unique_ptr<TagModel>(new Type4Tag(Type4Tag::cc(0x40, 0x30, 0xE104, 0x400),
                                                      ndefFile(0x400, pattern(200)), {}));
    };
    const Scenario scenarios[] = {
        {"type 2 check", t2, kTagOpeType2, type2Facts(0, kUid), kTagOpeCheck, 0},
        {"type 2 read", t2, kTagOpeType2, type2Facts(0, kUid), kTagOpeRead, 12},
        {"type 2 write across sectors", t2, kTagOpeType2, type2Facts(0, kUid), kTagOpeWrite, 1100},
        {"type 2 read-only", t2, kTagOpeType2, type2Facts(0, kUid), kTagOpeReadOnly, 0},
        {"type 2 format", blank, kTagOpeType2, type2Facts(0, kUid), kTagOpeFormat, 0},
        {"type 1 dynamic read", t1, kTagOpeType1, type1Facts(0x12, 0x4C, type1Memory(16, {}, {})),
         kTagOpeRead, 16},
        {"type 1 dynamic write", t1, kTagOpeType1, type1Facts(0x12, 0x4C, type1Memory(16, {}, {})),
         kTagOpeWrite, 100},
        {"type 1 static write", t1s, kTagOpeType1, type1Facts(0x11, 0x48, type1Memory(16, {}, {})),
         kTagOpeWrite, 20},
        {"type 1 static read-only", t1s, kTagOpeType1,
         type1Facts(0x11, 0x48, type1Memory(16, {}, {})), kTagOpeReadOnly, 0},
        {"type 3 check", t3, kTagOpeType3, type3Facts(), kTagOpeCheck, 0},
        {"type 3 write", t3, kTagOpeType3, type3Facts(), kTagOpeWrite, 200},
        {"type 3 format", t3, kTagOpeType3, type3Facts(), kTagOpeFormat, 0},
        {"type 4 check", t4, kTagOpeType4, type4Facts(), kTagOpeCheck, 0},
        {"type 4 read", t4, kTagOpeType4, type4Facts(), kTagOpeRead, 200},
        {"type 4 write", t4, kTagOpeType4, type4Facts(), kTagOpeWrite, 150},
    };
    // As long as the largest write in the table; shorter writes use its first bytes.
    const TagBytes msg = pattern(1100, 5);
    for (const Scenario &s : scenarios) {
        for (TagReply::Kind kind : {TagReply::Kind::Error, TagReply::Kind::Silence}) {
            int steps = 0;
            // There is no upper bound: n grows until the operation ends in fewer than n commands,
            // and the break below leaves the loop.
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(s.name) + " step " + std::to_string(n) +
                             (kind == TagReply::Kind::Error ? " error" : " silence"));
                std::unique_ptr<TagModel> tag = s.make();
                g_TAGOPE_tagInfoTbl.t4.keep = 0;
                isFormat(*tag, s.type, s.facts);
                NdefCheckInfo info{};
                // The other operations need the check's findings. The check scenario leaves it out
                // so that its own commands are the ones that fail.
                if (s.op != kTagOpeCheck) check(*tag, s.type, &info);
                const TagBytes before = memoryOf(*tag);
                const int seen = tag->commands();
                // Armed only after the preparation, so that n counts the commands of the operation
                // under test; seen holds the number sent before it.
                tag->failAt(n, kind);
                // One spare byte behind the stated size serves as a guard against writing past the
                // buffer, and it keeps the buffer non-empty when the size is 0.
                TagBytes buf(s.size + 1, 0xEE);
                NdefDataBuffer d{
                    static_cast<uint16_t>(s.size),
                    s.op == kTagOpeWrite ? const_cast<uint8_t *>(msg.data()) : buf.data()};
                TagOpeRun r;
                switch (s.op) {
                    case kTagOpeCheck:
                        r = check(*tag, s.type, &info);
                        break;
                    case kTagOpeRead:
                        r = read(*tag, s.type, &d);
                        break;
                    case kTagOpeWrite:
                        r = write(*tag, s.type, &d);
                        break;
                    case kTagOpeReadOnly:
                        r = readOnly(*tag, s.type);
                        break;
                    default:
                        r = format(*tag, s.type);
                        break;
                }
                // Even a failed step ends in a normal end and not in a rejection; the failure is
                // in the result. These checks also cover the last pass, in which nothing fails.
                EXPECT_EQ(r.ret, kTagOpeEnd);
                EXPECT_TRUE(r.bounded);
                EXPECT_EQ(g_TAGOPE_alloc_mng.count, 0);
                EXPECT_EQ(buf[s.size], 0xEE);
                // If fewer than n commands were sent, the armed failure did not occur and the
                // steps are used up.
                const bool reached = tag->commands() - seen >= n;
                if (!reached) break;
                ++steps;
                // A passive acknowledgement's silence is its success; any other failure ends
                // the operation with the dispatcher's result.
                const bool passive = r.commands.size() >= static_cast<size_t>(n) &&
                                     r.passive[static_cast<size_t>(n - 1)] != 0 &&
                                     kind == TagReply::Kind::Silence;
                if (!passive) {
                    // Read and write report a failed step with a code of their own; the other
                    // operations use the general failure.
                    const int32_t expected = s.op == kTagOpeRead || s.op == kTagOpeWrite
                                                 ? kTagOpeStepFailed
                                                 : kTagOpeFailed;
                    EXPECT_EQ(r.data.result, expected);
                    // The operation stops at the failing command: no repeat and no clean-up
                    // command follows.
                    EXPECT_EQ(static_cast<int>(r.commands.size()), n);
                }
                if (s.op == kTagOpeRead || s.op == kTagOpeCheck) {
                    EXPECT_EQ(memoryOf(*tag), before);
                }
                if (s.op == kTagOpeWrite && dynamic_cast<Type2Tag *>(tag.get()) != nullptr) {
                    // Nothing outside the TLV area and the capability container changes.
                    const TagBytes after = memoryOf(*tag);
                    EXPECT_EQ(slice(after, 0, 12), slice(before, 0, 12));
                    // The image is 1 + 3 + 1100 + 1 = 1105 bytes from byte 16 and ends at byte
                    // 1120. Its last page runs to 1123, so bytes from 1124 on must be unchanged
                    // whichever step failed.
                    EXPECT_EQ(slice(after, 1124, 2048 - 1124), slice(before, 1124, 2048 - 1124));
                }
            }
            // Each operation sends at least one command, so at least one step failed.
            EXPECT_GE(steps, 1) << s.name;
        }
    }
}

}  // namespace
}  // namespace tavi::test
