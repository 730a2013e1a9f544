// The stage-size pre-reader over files written by the test content writer, from a file and from
// "/assets/": every magic and compression mode, the optional platform block, wide strings,
// refused tags and files cut short, with the log lines the scan writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/base/pze_instance.h"
#include "content/bridge/stage_size.h"
#include "tests/content/base/folder_assets.h"
#include "tests/content/support/content_writer.h"
#include "tests/support/file_util.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::content::ContentWriter;
using tavi::test::content::FolderAssets;

// Writes small content files and checks what CheckStageSize returns, stores and logs for them. The
// fixture serves its scratch folder as assets through the instance's callbacks and makes that
// instance the thread globals, which must be in place before a scan of an "/assets/" path. Tests
// built on check() scan the same bytes twice, from disk and as an asset, while those for missing,
// hand-assembled or cut files call CheckStageSize themselves. In the failure tests the size starts
// at a marker value, so that a write on a failed scan shows up.
class StageSizeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = tavi::test::scratchDir("stagesize");
        // A fatal failure in SetUp skips the test body, so no test writes files under an empty
        // folder name.
        ASSERT_FALSE(dir_.empty());
        assets_ = std::make_unique<FolderAssets>(dir_, "/data/app/lib");
        instance_.callbacks = assets_.get();
        SetThreadGlobals(&instance_);
    }
    // The globals point at a member of this fixture, so they are cleared before the fixture is
    // destroyed.
    void TearDown() override { SetThreadGlobals(nullptr); }

    // Checks the file from disk and as an asset: both must agree. *size only changes on success.
    int32_t check(const ContentWriter &w, POINT *size) {
        w.writeAsset(dir_, "c.pze");
        // Each scan gets its own copy of the caller's size. With a shared one, a value stored by
        // the first scan could hide that the second stored nothing.
        POINT fromFile = *size, fromAsset = *size;
        int32_t a = CheckStageSize(nullptr, (dir_ + "/c.pze").c_str(), &fromFile, kPzeHeaderLength);
        int32_t b = CheckStageSize(nullptr, "/assets/c.pze", &fromAsset, kPzeHeaderLength);
        EXPECT_EQ(a, b);
        EXPECT_EQ(fromFile.x, fromAsset.x);
        EXPECT_EQ(fromFile.y, fromAsset.y);
        *size = fromFile;
        return a;
    }

    std::string dir_;
    // Declared before instance_, which holds a raw pointer to it: members are destroyed in reverse
    // order, so the callbacks outlive the instance.
    std::unique_ptr<FolderAssets> assets_;
    PZE_INSTANCE instance_{};
};

// Properties that every accepted file of the tests carries before the stage size.
ContentWriter &usualProperties(ContentWriter &w) {
    // Integer, text, byte and block values are mixed so that the scan has to step over each kind
    // by its own length. One wrong step would make it take a tag from the middle of a value.
    return w.propInt(18, 30)
        .propText(49, "title")
        .propByte(112, 1)
        .propBlock(162, std::string(300, 'b'))
        .propInt(152, 7)
        .propByte(253, 2);
}

TEST_F(StageSizeTest, EveryMagicAndModeGivesTheSize) {
    const char *magics[] = {"VORNAKELPLY", "PZENGINEPZR", "PZ-EMBEDDED"};
    const int modes[] = {0, 17, 18, 21};
    // Three magics, four modes and the block present or not give 24 files, all of which must
    // answer the same size.
    for (const char *magic : magics) {
        for (int mode : modes) {
            for (bool block : {true, false}) {
                SCOPED_TRACE(std::string(magic) + " mode " + std::to_string(mode) +
                             (block ? " with block" : " without block"));
                ContentWriter w;
                w.magic(magic).mode(mode).platformBlock(block).headerWords(1, -2, 3);
                usualProperties(w).stageSize(640, 360).endProperties().scoreCount(1).endBody();
                // Starts at -1 so that a scan answering ERR_OK without storing anything still
                // fails the test.
                POINT size{-1, -1};
                EXPECT_EQ(check(w, &size), ERR_OK);
                EXPECT_EQ(size.x, 640);
                EXPECT_EQ(size.y, 360);
            }
        }
    }
}

TEST_F(StageSizeTest, LongChunkSizesAndWideStrings) {
    ContentWriter w;
    w.mode(17).longChunkSizes(true).wideStrings(true).propText(50, "wide title");
    w.propText(96, "more").stageSize(1, 2).endProperties().endBody();
    POINT size{};
    EXPECT_EQ(check(w, &size), ERR_OK);
    EXPECT_EQ(size.x, 1);
    EXPECT_EQ(size.y, 2);

    // Read as 8-bit, the same UTF-16 text would step the scan onto a wrong tag.
    ContentWriter narrow;
    // The zero byte after tag 254 declares 8-bit text, and only then is the writer switched to
    // wide, so the text that follows contradicts the declaration.
    narrow.propTag(254).propRaw(std::string(1, '\0'));
    narrow.properties().setWide(true);
    narrow.propText(50, "ab").stageSize(1, 2).endProperties();
    POINT none{5, 5};
    // Just some error is asked for, since the code depends on where the misplaced scan happens to
    // land.
    EXPECT_NE(check(narrow, &none), ERR_OK);
    EXPECT_EQ(none.x, 5);
}

TEST_F(StageSizeTest, FailuresLeaveTheSizeAlone) {
    struct Case {
        const char *what;
        ContentWriter writer;
        int32_t result;
        const char *logged;  // a line the scan writes, or null for none
    };
    // Lets each table row build its writer in a single expression; the writer is returned by
    // value, so the row owns it.
    auto make = [](auto &&edit) {
        ContentWriter w;
        edit(w);
        return w;
    };
    const Case cases[] = {
        {"magic wrong in its last byte",
         make([](ContentWriter &w) { w.magic("PZENGINEPZX").stageSize(1, 1).endProperties(); }),
         ERR_FILETYPEERROR, nullptr},
        {"unknown mode", make([](ContentWriter &w) { w.mode(19).stageSize(1, 1); }), ERR_FILEID,
         nullptr},
        {"properties end before tag 17",
         make([](ContentWriter &w) { w.propInt(16, 5).endProperties().propInt(17, 6); }),
         ERR_FILEREACHDEOF, nullptr},
        {"height cut short",
         make([](ContentWriter &w) { w.propInt(16, 5).propTag(17).propRaw("\x01\x02"); }),
         ERR_FILEREACHDEOF, "ERR_FILEREACHDEOF(9) line="},
        {"a range-coded block longer than the file", make([](ContentWriter &w) {
             // The block claims 2147483647 bytes and nothing follows, so the scan has to end with
             // the end-of-file error instead of relying on the length.
             w.mode(21).propInt(16, 5).propTag(162).properties().i32(0x7FFFFFFF);
         }),
         ERR_FILEREACHDEOF, "ERR_FILEREACHDEOF(9) line="},
        {"unknown tag 200", make([](ContentWriter &w) { w.propInt(200, 1).stageSize(1, 1); }),
         ERR_FILEID, "ERR_FILEID(11) line="},
        {"tag 249", make([](ContentWriter &w) { w.propTag(249).stageSize(1, 1); }), ERR_FILEID,
         "ERR_FILEID(11) line="},
        {"a tag only the loader knows (29)",
         make([](ContentWriter &w) { w.propFloats(29, 1.0f, 1.0f).stageSize(1, 1); }), ERR_FILEID,
         "ERR_FILEID(11) line="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Created anew for each case, so the counts below cover that case's two scans and no
        // earlier lines.
        LogCapture log;
        POINT size{-7, -7};
        EXPECT_EQ(check(c.writer, &size), c.result);
        EXPECT_EQ(size.x, -7);
        EXPECT_EQ(size.y, -7);
        if (c.logged != nullptr) {
            EXPECT_EQ(log.count(c.logged), 2u) << log.dump();  // once per source
            EXPECT_TRUE(log.contains("file=stage_size.cc")) << log.dump();
        } else {
            // A wrong magic, an unknown mode and properties that simply end are refused without a
            // log line, unlike errors met inside the property list.
            EXPECT_TRUE(log.lines().empty()) << log.dump();
        }
    }

    POINT size{-7, -7};
    EXPECT_EQ(CheckStageSize(nullptr, (dir_ + "/missing.pze").c_str(), &size, kPzeHeaderLength),
              ERR_FILENOTFOUND);
    EXPECT_EQ(CheckStageSize(nullptr, "/assets/missing.pze", &size, kPzeHeaderLength),
              ERR_FILENOTFOUND);
    EXPECT_EQ(size.x, -7);
}

TEST_F(StageSizeTest, SectionLengthsThatCannotStartInflating) {
    // A zero length or a length beyond the file: nothing to inflate, or the section breaks.
    ContentWriter w;
    w.mode(0).stageSize(3, 4).endProperties();
    // Joins a mode 18 header, a chosen section length and the body of a mode 0 file. Cutting that
    // file at head.size() relies on the headers of both modes being equally long.
    std::string head = ContentWriter().mode(18).header();
    for (int32_t length : {0, -1}) {
        SCOPED_TRACE(length);
        tavi::test::content::ByteWriter file;
        file.raw(head).i32(length).raw(w.build().substr(head.size()));
        tavi::test::put((dir_ + "/z.pze").c_str(), file.bytes());
        POINT size{-7, -7};
        EXPECT_EQ(CheckStageSize(nullptr, (dir_ + "/z.pze").c_str(), &size, kPzeHeaderLength),
                  ERR_FILEREAD);
        EXPECT_EQ(size.x, -7);
    }
}

TEST_F(StageSizeTest, EveryPrefixOfAFileFailsCleanly) {
    for (int mode : {0, 17, 18, 21}) {
        SCOPED_TRACE(mode);
        ContentWriter w;
        w.mode(mode);
        usualProperties(w).stageSize(8, 9).endProperties().endBody();
        // Every cut in the last bytes, and cuts spread over the rest of the file.
        std::vector<std::string> prefixes = w.prefixes();
        for (size_t n = 0; n < prefixes.size(); ++n) {
            // Keeps the last 16 cuts and every 23rd of the others. With 100 prefixes that is 0,
            // 23, 46 and 69, then 84 to 99.
            if (n + 16 < prefixes.size() && n % 23 != 0) continue;
            const std::string &prefix = prefixes[n];
            tavi::test::put((dir_ + "/p.pze").c_str(), prefix);
            POINT size{-7, -7};
            int32_t result =
                CheckStageSize(nullptr, (dir_ + "/p.pze").c_str(), &size, kPzeHeaderLength);
            // A prefix that still holds both values answers them; any other leaves the size.
            if (result == ERR_OK) {
                EXPECT_EQ(size.x, 8) << prefix.size();
                EXPECT_EQ(size.y, 9) << prefix.size();
            } else {
                EXPECT_EQ(size.x, -7) << prefix.size();
            }
        }
    }
}

TEST_F(StageSizeTest, ChunkSizesInBothForms) {
    struct Case {
        std::string bytes;
        int32_t size;
    };
    // A first byte below 0x80 is the size itself. Otherwise its low seven bits are the top of a
    // four-byte value and the next three bytes follow lowest first: 81 03 02 01 gives 1 << 24,
    // plus 03, plus 02 << 8, plus 01 << 16. The explicit string lengths keep the zero bytes, which
    // would otherwise end the literal.
    const Case cases[] = {
        {std::string("\x05", 1), 5},
        {std::string("\x7f", 1), 127},
        {std::string("\x80\x80\x00\x00", 4), 128},
        {std::string("\x81\x03\x02\x01", 4), (1 << 24) + 0x010203},
        {std::string("\xff\xff\xff\xff", 4), 0x7FFFFFFF},
    };
    for (const Case &c : cases) {
        CPZFile s;
        s.FMInit(c.bytes.data(), static_cast<long>(c.bytes.size()));
        EXPECT_EQ(ReadChankSize(&s), c.size);
    }
}

}  // namespace
