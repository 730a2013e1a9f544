// The content byte stream over memory, file and asset sources: short reads, strings and their
// capacities, inflated sections read across window borders, and range-coded data written by the
// test content writer.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "content/base/pz_file.h"
#include "content/base/pze_instance.h"
#include "tests/content/base/folder_assets.h"
#include "tests/content/support/content_writer.h"
#include "tests/support/file_util.h"

namespace {

using tavi::test::content::ByteWriter;
using tavi::test::content::FolderAssets;
using tavi::test::content::RangeFrequencies;
using tavi::test::content::rangeSection;
using tavi::test::content::zlibCompress;

// Memory streams are set up with FMInit, the other two with FLReadOpen. Tests loop over these
// values because the sources must agree on valid data but differ on short reads.
enum class Source { memory, file, asset };

const char *nameOf(Source s) {
    return s == Source::memory ? "memory" : s == Source::file ? "file" : "asset";
}

class StreamTest : public ::testing::Test {
  protected:
    // The instance gets its callbacks before it becomes the thread's global, so a stream opened in
    // a test can already reach the folder that stands in for the assets.
    void SetUp() override {
        dir_ = tavi::test::scratchDir("stream");
        ASSERT_FALSE(dir_.empty());
        assets_ = std::make_unique<FolderAssets>(dir_, "/data/app/lib");
        instance_.callbacks = assets_.get();
        SetThreadGlobals(&instance_);
    }
    // The thread's pointer must not outlive instance_, which is destroyed with the fixture right
    // after this.
    void TearDown() override { SetThreadGlobals(nullptr); }

    // Puts `bytes` behind `stream` from the given source. Memory keeps the bytes in bytes_.
    void open(CPZFile &stream, Source source, const std::string &bytes) {
        // A memory stream reads these bytes in place, so they have to stay alive and unmoved in
        // the fixture. Opening another stream replaces them, and a test must be done with its
        // earlier memory stream by then.
        bytes_ = bytes;
        switch (source) {
            case Source::memory:
                stream.FMInit(bytes_.data(), static_cast<long>(bytes_.size()));
                break;
            case Source::file:
                tavi::test::put((dir_ + "/data.bin").c_str(), bytes);
                // A failed ASSERT here returns from open() only; the calling test goes on with a
                // stream that is not open.
                ASSERT_EQ(stream.FLReadOpen(nullptr, (dir_ + "/data.bin").c_str()), 1);
                break;
            case Source::asset:
                tavi::test::put((dir_ + "/data.bin").c_str(), bytes);
                ASSERT_EQ(stream.FLReadOpen(nullptr, "/assets/data.bin"), 1);
                break;
        }
    }

    std::string dir_;
    std::string bytes_;
    // instance_ holds a plain pointer to this object. Declared after it, instance_ is destroyed
    // first.
    std::unique_ptr<FolderAssets> assets_;
    PZE_INSTANCE instance_{};
};

constexpr Source kSources[] = {Source::memory, Source::file, Source::asset};

TEST_F(StreamTest, NumbersAreLittleEndianOnEverySource) {
    ByteWriter w;
    // The fields take 1, 2, 3, 4 and 4 bytes, so the reads below end exactly on the last of 14
    // bytes. That alone does not set the end flag; the fifteenth byte does.
    w.u8(0xAB).u16(0x1234).u24(0x563412).i32(-2).f32(1.5f);
    for (Source source : kSources) {
        SCOPED_TRACE(nameOf(source));
        CPZFile s;
        open(s, source, w.bytes());
        EXPECT_EQ(s.FMReadByte(), 0xAB);
        EXPECT_EQ(s.FMReadWord(), 0x1234);
        EXPECT_EQ(s.FMRead3Byte(), 0x563412);
        EXPECT_EQ(s.FMReadInt(), -2);
        EXPECT_EQ(s.FMReadFloat(), 1.5f);
        EXPECT_FALSE(s.FMEof());
        s.FMReadByte();
        EXPECT_TRUE(s.FMEof());
    }
}

TEST_F(StreamTest, MemoryShortReadsSetTheEndFlagAndReadZero) {
    const std::string three("\x01\x02\x03", 3);
    CPZFile s;
    open(s, Source::memory, three);
    // A number that does not fit in the remaining memory gives 0 and no partial value, and the
    // cursor stays where it was, here at the start of the block.
    EXPECT_EQ(s.FMReadInt(), 0);
    EXPECT_TRUE(s.FMEof());
    EXPECT_EQ(s.FMGetMemoryPtr(), reinterpret_cast<const uint8_t *>(bytes_.data()));

    CPZFile exact;
    open(exact, Source::memory, three);
    EXPECT_EQ(exact.FMRead3Byte(), 0x030201);
    EXPECT_FALSE(exact.FMEof());

    // A buffer read that passes the end is clipped; one that reaches it sets the flag.
    CPZFile clip;
    open(clip, Source::memory, three);
    // The nines mark untouched bytes: three are overwritten and the fourth must still be 9,
    // although eight were asked for.
    char out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    clip.FMReadBuff(out, 8);
    EXPECT_TRUE(clip.FMEof());
    EXPECT_EQ(std::string(out, 4), std::string("\x01\x02\x03\x09", 4));
}

TEST_F(StreamTest, FileShortReadFillsTheMissingBytesWithZero) {
    for (Source source : {Source::file, Source::asset}) {
        SCOPED_TRACE(nameOf(source));
        CPZFile s;
        open(s, source, std::string("\x01\x02\x03", 3));
        // Unlike the memory source, the file layer keeps the three bytes it got and takes the
        // missing top byte as zero, giving 0x00030201.
        EXPECT_EQ(s.FLReadInt(), 0x030201);
        EXPECT_TRUE(s.FLEof());
    }
}

TEST_F(StreamTest, StringsOnEverySource) {
    ByteWriter w;
    // The long string is written as a separate count and body, the same layout as text(). The
    // strings and the number after it show whether each skip moved the stream by exactly the right
    // length.
    w.text("").text("hello").count(40000).raw(std::string(40000, 'x')).text("after");
    w.text("0123456789").i32(77);
    for (Source source : kSources) {
        SCOPED_TRACE(nameOf(source));
        CPZFile s;
        open(s, source, w.bytes());
        // With a true last argument the stream allocates the result, and the caller has to release
        // it with delete[].
        char *empty = s.FMReadStr(nullptr, 0, true);  // length 0: an allocated buffer is empty
        ASSERT_NE(empty, nullptr);
        EXPECT_STREQ(empty, "");
        delete[] empty;
        char buf[16] = "untouched";
        EXPECT_EQ(s.FMReadStr(buf, sizeof buf, false), buf);
        EXPECT_STREQ(buf, "hello");
        char big[16] = "untouched";
        // Both oversize strings leave an empty buffer, but the return value differs: this one
        // gives the buffer back, while the ten-character string below gives null.
        EXPECT_EQ(s.FMReadStr(big, sizeof big, false), big);  // 40000 bytes: skipped
        EXPECT_STREQ(big, "");
        char *after = s.FMReadStr(nullptr, 0, true);
        EXPECT_STREQ(after, "after");
        delete[] after;
        // Ten characters do not fit in eight bytes: skipped, emptied, null; the stream moves on.
        char small[8] = "xxxxxxx";
        EXPECT_EQ(s.FMReadStr(small, sizeof small, false), nullptr);
        EXPECT_STREQ(small, "");
        EXPECT_EQ(s.FMReadInt(), 77);
    }
}

TEST_F(StreamTest, WideStringsAndNegativeCounts) {
    ByteWriter w;
    // The count of -5 has no body behind it. The number follows at once, so reading 0x11223344
    // proves that the stream moved neither back nor forward.
    w.wideText(u"AB").count(-5).i32(0x11223344);
    for (Source source : kSources) {
        SCOPED_TRACE(nameOf(source));
        CPZFile s;
        open(s, source, w.bytes());
        wchar_t *wide = s.FMReadWStr(nullptr, 0, true);
        ASSERT_NE(wide, nullptr);
        EXPECT_EQ(wide[0], L'A');
        EXPECT_EQ(wide[1], L'B');
        EXPECT_EQ(wide[2], 0);
        delete[] wide;
        // Checked before the bad count is read, so that the error seen further down can come only
        // from it.
        EXPECT_EQ(s.FMError(), 0);
        // A negative count moves nothing and sets the error state.
        wchar_t *none = s.FMReadWStr(nullptr, 0, true);
        // The caller still gets an allocated empty string to delete, not null, even though the
        // read failed.
        ASSERT_NE(none, nullptr);
        EXPECT_EQ(none[0], 0);
        delete[] none;
        EXPECT_NE(s.FMError(), 0);
        EXPECT_EQ(s.FMReadInt(), 0x11223344);
    }
}

TEST_F(StreamTest, WideTextStringsReadAsEmptyOrAreSkipped) {
    ByteWriter w;
    w.wideText(u"wide").wideText(u"skipped").i32(5);
    CPZFile s;
    open(s, Source::memory, w.bytes());
    char buf[16] = "xx";
    EXPECT_EQ(s.FMReadTStr(buf, sizeof buf, false, true), buf);
    EXPECT_STREQ(buf, "");  // no wide-to-8-bit conversion on this platform
    // With no buffer and no allocation there is nowhere to put the text, so null comes back, yet
    // the string is still skipped and the 5 after it reads correctly.
    EXPECT_EQ(s.FMReadTStr(nullptr, 0, false, true), nullptr);
    EXPECT_EQ(s.FMReadInt(), 5);
}

TEST_F(StreamTest, FileLayerSeeksAndStrings) {
    ByteWriter w;
    w.i32(1).text("abc");
    CPZFile s;
    open(s, Source::file, w.bytes());
    // The number takes four bytes, so offset 4 is where the string begins.
    s.FLSeek(4);
    s.FLSeek(-1);  // ignored
    EXPECT_EQ(s.FLGetPos(), 4);
    char *text = s.FLReadStr(nullptr, 0, true);
    EXPECT_STREQ(text, "abc");
    delete[] text;
    EXPECT_EQ(s.FLGetFileSize(), static_cast<long>(w.size()));
    EXPECT_EQ(s.FLError(), 0);

    CPZFile missing;
    EXPECT_EQ(missing.FLReadOpen(nullptr, (dir_ + "/none").c_str()), 0);
    EXPECT_EQ(missing.FLError(), -1);
    // Reading from a stream whose open failed is allowed and gives 0.
    EXPECT_EQ(missing.FMReadInt(), 0);
}

TEST_F(StreamTest, WrittenFilesReadBack) {
    std::string path = dir_ + "/out.bin";
    {
        // The inner block ends the stream's life before the file is read back. The error state is
        // therefore checked inside it.
        CPZFile out;
        ASSERT_EQ(out.FLWriteOpen(nullptr, path.c_str()), 1);
        out.FLWriteByte(7);
        out.FLWriteWord(0x1234);
        out.FLWriteInt(-9);
        out.FLWriteFloat(2.25f);
        out.FLWriteStr("text");
        out.FLWriteWStr(L"wi");
        EXPECT_EQ(out.FLError(), 0);
    }
    // The expected bytes come from the independent ByteWriter and not from reading with CPZFile,
    // so an error made alike in writing and reading would still show.
    ByteWriter expect;
    expect.u8(7).u16(0x1234).i32(-9).f32(2.25f).text("text").wideText(u"wi");
    EXPECT_EQ(tavi::test::slurp(path.c_str()), expect.bytes());
}

// ---------------------------------------------------------------------------------------------
// Inflated sections

std::string pattern(size_t n) {
    // The fixed seed gives the same bytes on each run. The period of 251 and the random low two
    // bits make a repeated, lost or shifted piece of a window visible in the comparison.
    std::string s(n, '\0');
    std::mt19937 rng(7);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251 ^ (rng() & 3));
    return s;
}

// Passed as the callback's user pointer; it carries the stream so that the callback can read from
// it.
struct EndCount {
    CPZFile *stream;
    int calls = 0;
    int trailer = 0;
};

// Reads the number stored right behind the packed section. That works only if the stream has
// already left the inflating mode and stands after the section when it makes this call.
void countEnd(void *user) {
    auto *end = static_cast<EndCount *>(user);
    ++end->calls;
    end->trailer = end->stream->FMReadInt();
}

TEST_F(StreamTest, InflatedReadsStraddleTheWindowFromMemoryAndFile) {
    // Three full windows and a partial one, so the reads cross several borders and the last refill
    // comes up short.
    const std::string plain = pattern(3 * kPzFileWindow + 123);
    const std::string packed = zlibCompress(plain);
    ByteWriter w;
    w.raw(packed).i32(0x5A5A5A5A);
    for (Source source : {Source::memory, Source::file}) {
        SCOPED_TRACE(nameOf(source));
        CPZFile s;
        open(s, source, w.bytes());
        EndCount end{&s};
        ASSERT_EQ(s.FMEnterUncompressMode(static_cast<int>(packed.size()), countEnd, &end), 0);
        EXPECT_TRUE(s.FMIsInflating());
        std::string got;
        // Ints first, until one sits across the first window border.
        for (int i = 0; i < 1025; ++i) {
            ASSERT_TRUE(s.cursorValid());
            uint32_t v = static_cast<uint32_t>(s.FMReadInt());
            // Splits the number low byte first, which restores the order the bytes had in the
            // section.
            for (int b = 0; b < 4; ++b) got.push_back(static_cast<char>(v >> (8 * b)));
        }
        // After 1025 numbers, 4100 bytes, this single byte puts the large read at an odd offset,
        // 4101.
        got.push_back(static_cast<char>(s.FMReadByte()));
        std::string rest(plain.size() - got.size(), '\0');
        s.FMReadBuff(rest.data(), static_cast<int>(rest.size()));
        got += rest;
        EXPECT_EQ(got, plain);
        EXPECT_TRUE(s.cursorValid());
        // Taking the last plain byte is enough to leave the mode; no further read is needed to
        // trigger the callback.
        EXPECT_FALSE(s.FMIsInflating());
        EXPECT_EQ(end.calls, 1);
        EXPECT_EQ(end.trailer, 0x5A5A5A5A);
        if (source == Source::memory) {
            // The cursor stands past the packed bytes and also past the four bytes that the
            // callback consumed.
            EXPECT_EQ(s.FMGetMemoryPtr(),
                      reinterpret_cast<const uint8_t *>(bytes_.data()) + packed.size() + 4);
        }
    }
}

TEST_F(StreamTest, InflatingModeEdges) {
    const std::string packed = zlibCompress("abcdefgh");
    CPZFile s;
    open(s, Source::memory, packed);
    // A length of 0 counts as success but does not switch the mode, so the first packed byte is
    // read as it is.
    EXPECT_EQ(s.FMEnterUncompressMode(0, nullptr, nullptr), 0);
    EXPECT_FALSE(s.FMIsInflating());  // nothing to inflate: reads stay on the block
    EXPECT_EQ(s.FMReadByte(), static_cast<unsigned char>(packed[0]));

    CPZFile big;
    open(big, Source::memory, packed);
    EndCount end{&big};
    ASSERT_EQ(big.FMEnterUncompressMode(static_cast<int>(packed.size()), countEnd, &end), 0);
    // Sections do not nest: a second entry is refused with -1 and the first stays active. Asking
    // for more than one window then fails with -5 and ends the mode, which still runs the callback
    // once.
    EXPECT_EQ(big.FMEnterUncompressMode(1, nullptr, nullptr), -1);
    EXPECT_EQ(big.FMUncompress(kPzFileWindow + 1), -5);
    EXPECT_FALSE(big.FMIsInflating());
    EXPECT_EQ(end.calls, 1);

    // The stream ends with fewer bytes than a read needs: the read gives 0 and the end flag.
    const std::string six = zlibCompress("abcdef");
    CPZFile shortRead;
    open(shortRead, Source::memory, six);
    ASSERT_EQ(shortRead.FMEnterUncompressMode(static_cast<int>(six.size()), nullptr, nullptr), 0);
    // "abcd" read low byte first is 0x64636261. Only "ef" is left after it, too little for a
    // number, so the next read gives 0 and not a partial value.
    EXPECT_EQ(shortRead.FMReadInt(), 0x64636261);
    EXPECT_EQ(shortRead.FMReadInt(), 0);
    EXPECT_TRUE(shortRead.FMEof());
}

TEST_F(StreamTest, BrokenSectionsLeaveTheModeOnce) {
    std::string packed = zlibCompress(pattern(5000));
    struct Case {
        const char *what;
        std::string bytes;
        int length;
    };
    std::string corrupt = packed;
    // Bytes 10 and 11 lie behind the two-byte zlib header, so the stream starts well and breaks
    // later.
    corrupt[10] = static_cast<char>(corrupt[10] ^ 0x55);
    corrupt[11] = static_cast<char>(corrupt[11] ^ 0x55);
    // The last two cases are opposites: in "cut short" the stated length is right but half the
    // data is absent, in "length short" the data is whole but only half is declared as belonging
    // to the section.
    const Case cases[] = {
        {"not zlib", std::string(64, 'z'), 64},
        {"corrupt", corrupt, static_cast<int>(corrupt.size())},
        {"cut short", packed.substr(0, packed.size() / 2), static_cast<int>(packed.size())},
        {"length short", packed, static_cast<int>(packed.size() / 2)},
    };
    for (const Case &c : cases) {
        for (Source source : {Source::memory, Source::file}) {
            SCOPED_TRACE(std::string(c.what) + " " + nameOf(source));
            CPZFile s;
            open(s, source, c.bytes);
            int calls = 0;
            // The lambda captures nothing, so it converts to a plain function pointer; the counter
            // travels through the user pointer.
            ASSERT_EQ(s.FMEnterUncompressMode(
                          c.length, [](void *u) { ++*static_cast<int *>(u); }, &calls),
                      0);
            // The read asks for the full plain size, so it cannot finish before it meets the
            // break.
            std::string out(5000, '\0');
            s.FMReadBuff(out.data(), 5000);
            EXPECT_FALSE(s.FMIsInflating());
            EXPECT_TRUE(s.cursorValid());
            EXPECT_EQ(calls, 1);
            if (source == Source::memory) {
                EXPECT_TRUE(s.FMEof());
            }
            EXPECT_NE(s.FMError(), 0);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Range decoding

TEST_F(StreamTest, RangeCodedRoundTrips) {
    // About one byte in seven comes from the full range and the others from 16 low values, which
    // gives uneven frequencies. The other cases cover the extremes: one symbol with all the
    // weight, and 256 symbols with a frequency of 3 each.
    std::mt19937 rng(42);
    std::string random(70000, '\0');
    for (char &c : random) c = static_cast<char>(rng() % 7 == 0 ? rng() & 0xFF : rng() & 0x0F);
    std::string all(256 * 3, '\0');
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>(i & 0xFF);
    struct Case {
        const char *what;
        std::string plain;
    };
    const Case cases[] = {{"random", random}, {"one symbol", std::string(999, 'q')}, {"all", all}};
    for (const Case &c : cases) {
        for (Source source : {Source::file, Source::asset}) {
            SCOPED_TRACE(std::string(c.what) + " " + nameOf(source));
            CPZFile s;
            // The bytes behind the section leave room after the coded data, so the end flag must
            // still be clear once all symbols are decoded.
            open(s, source, rangeSection(c.plain) + "tail");
            // The table is read from the current position, so this has to come before the first
            // read. After it the usual FM reads return decoded bytes.
            s.InitRCDecoder();
            std::string got(c.plain.size(), '\0');
            s.FMReadBuff(got.data(), static_cast<int>(got.size()));
            EXPECT_EQ(got, c.plain);
            EXPECT_FALSE(s.FLEof());
            EXPECT_EQ(s.FMError(), 0);
        }
    }
}

TEST_F(StreamTest, RangeNumbersAndASingleSymbolTable) {
    ByteWriter plain;
    plain.i32(-7).u16(0xBEEF).u24(0x123456).f32(0.5f).u8(9);
    CPZFile s;
    open(s, Source::file, rangeSection(plain.bytes()));
    s.InitRCDecoder();
    EXPECT_EQ(s.FMReadInt(), -7);
    EXPECT_EQ(s.FMReadWord(), 0xBEEF);
    EXPECT_EQ(s.FMRead3Byte(), 0x123456);
    EXPECT_EQ(s.FMReadFloat(), 0.5f);
    EXPECT_EQ(s.FMReadByte(), 9);

    // One nonzero frequency: every byte decodes to that symbol, whatever the code bytes.
    RangeFrequencies one{};
    one[0x41] = 5;
    ByteWriter table;
    // The section starts with 256 frequencies and their total, 32 bits each; the code bytes
    // follow. The total of 5 equals the sum, as a usable table requires.
    for (uint32_t f : one) table.u32(f);
    table.u32(5).raw("\x12\x34\x56\x78\x9a\xbc\xde\xf0");
    CPZFile single;
    open(single, Source::file, table.bytes());
    single.InitRCDecoder();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(single.FMReadByte(), 0x41);
}

TEST_F(StreamTest, RangeTablesThatCannotDecodeAreRefused) {
    struct Case {
        const char *what;
        uint32_t f0, f1, total;
    };
    // Each row breaks one rule. The second total equals its sum, so only the limit refuses it; in
    // the third 3 + 4 is 7, not 6. In the last 0xFFFFFFFF + 2 wraps to 1 in 32 bits and would
    // match the total, so the sum has to be formed in a wider type.
    const Case cases[] = {
        {"zero total", 0, 0, 0},
        {"total above 2^24", 1u << 24, 1, (1u << 24) + 1},
        {"total unequal to the sum", 3, 4, 6},
        {"sum wrapping 32 bits", 0xFFFFFFFFu, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ByteWriter w;
        w.u32(c.f0).u32(c.f1);
        for (int i = 2; i < 256; ++i) w.u32(0);
        // Sixteen nonzero bytes follow the table, so a result of 0 comes from the refusal and not
        // from the end of the file or from reading raw bytes.
        w.u32(c.total).raw(std::string(16, '\x7f'));
        CPZFile s;
        open(s, Source::file, w.bytes());
        s.InitRCDecoder();
        EXPECT_NE(s.FMError(), 0);
        EXPECT_EQ(s.FMReadInt(), 0);
        // Filled with ones to show that a refused decoder writes zeros into the buffer and does
        // not merely leave it alone.
        char buf[4] = {1, 1, 1, 1};
        s.FMReadBuff(buf, 4);
        EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
    }
}

}  // namespace
