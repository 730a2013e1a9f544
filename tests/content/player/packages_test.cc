// Cast packages and delayed data in a running project: package casts replacing equally named
// casts or taking empty slots, package scores and tracks replacing or extending the project's, a
// failing package in the render step's queue, and delayed pixels read through the stage's
// callback, also from a project opened without its ".pze" suffix.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/bridge/pze_error.h"
#include "content/player/pz_player.h"
#include "content/stage/pz_stage.h"
#include "tests/content/support/content_writer.h"
#include "tests/support/file_util.h"

namespace {

using tavi::test::content::bitmapRecord;
using tavi::test::content::ByteWriter;
using tavi::test::content::castPackage;
using tavi::test::content::castPacket;
using tavi::test::content::castSection;
using tavi::test::content::ContentWriter;
using tavi::test::content::delayedData;
using tavi::test::content::packageCasts;
using tavi::test::content::scoreBlock;
using tavi::test::content::ScoreWriter;
using tavi::test::content::TrackWriter;

// A stage that starts and renders, and records which cast objects it is asked to drop and make.
class CastStage : public CStageNull {
  public:
    int EXCreateStage() override { return 0; }
    int EXRenderStageView(STAGEVIEWPORT *, int, int, int) override {
        ++renders;
        return 0;
    }
    // Each call is appended with a closing ";", so a test that compares the whole string checks
    // the order of the calls and that no others were made. The type is written as its number: a
    // bitmap in slot 4 gives "delete 2:4;".
    void EXDeleteCast(int type, int index) override {
        calls += "delete " + std::to_string(type) + ":" + std::to_string(index) + ";";
    }
    bool EXReCreateCast(int type, int index, bool) override {
        calls += "make " + std::to_string(type) + ":" + std::to_string(index) + ";";
        return true;
    }
    std::string calls;
    // Counts EXRenderStageView calls, so a test can tell that a frame was still rendered after a
    // package failed.
    int renders = 0;
};

// Builds an 8-bit bitmap packet of two rows, every pixel index 1. Only the width varies, and the
// tests read it back through biWidth to tell which bitmap a slot holds, so two bitmaps to be told
// apart need different widths.
std::string bitmapPacket(const char *name, int width) {
    const size_t bytes = static_cast<size_t>(tavi::test::content::bitmapStride(8, width)) * 2;
    return castPacket(name, 16, bitmapRecord(width, 2, 8, {0, 0xFFFFFF}, std::string(bytes, '\1')));
}

class Packages : public testing::Test {
  protected:
    // The instance is made the thread's globals before any test body calls the player, and its
    // tempDir points into the scratch directory that TearDown deletes.
    void SetUp() override {
        dir_ = tavi::test::scratchDir("packages");
        ASSERT_FALSE(dir_.empty());
        snprintf(instance_.tempDir, sizeof instance_.tempDir, "%s", dir_.c_str());
        SetThreadGlobals(&instance_);
    }
    // The project is released while the thread globals still point at instance_. Only then are
    // they cleared and the directory with the project and package files removed.
    void TearDown() override {
        player_.ReleaseProject();
        SetThreadGlobals(nullptr);
        std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    std::string path(const std::string &name) { return dir_ + "/" + name; }
    void write(const std::string &name, const std::string &bytes) {
        ContentWriter::writeRaw(path(name), bytes);
    }

    // Nested-score tracks are type 9 in the file (the player numbers them 10).
    // A project of `bitmapSlots` bitmap slots holding the named bitmaps at their numbers, three
    // scores ("main", "one", "two") with score 0's track 0 showing score 2, and `after` after
    // the body; started on the stage.
    void startProject(int bitmapSlots, const std::vector<std::pair<int, const char *>> &bitmaps,
                      const std::string &after = {}, const char *file = "p.pze",
                      const char *openAs = "p.pze") {
        std::vector<tavi::test::content::CastList> lists;
        // Each bitmap goes into a list of its own that starts at its slot number, so the numbers
        // may leave gaps and the skipped slots stay empty. Width 4 marks a bitmap as the project's
        // own.
        for (auto [number, name] : bitmaps) lists.push_back({number, {bitmapPacket(name, 4)}});
        ContentWriter w;
        // The table size sets how many bitmap slots exist, independently of how many are filled: 3
        // slots with one bitmap at number 1 leave 0 and 2 free.
        w.stageSize(320, 240).endProperties().tableSize(0xE2, bitmapSlots).scoreCount(3);
        const std::string nest = TrackWriter().type(9).cast(2).parent(-1).end();
        w.section(0x20, scoreBlock({ScoreWriter().name("main").tracks(1).track(nest).end(),
                                    ScoreWriter().name("one").tracks(0).end(),
                                    ScoreWriter().name("two").tracks(0).end()}));
        w.body().raw(castSection(kCastBitmap, lists));
        w.endBody();
        if (!after.empty()) w.after(after);
        write(file, w.build());
        // The three calls depend on each other in this order, and the first to fail ends the
        // helper.
        ASSERT_EQ(player_.LoadProject(path(openAs).c_str()), ERR_OK);
        ASSERT_EQ(player_.StageInit(nullptr, nullptr, false), ERR_OK);
        ASSERT_EQ(player_.ProjectInit(nullptr, nullptr, 0, true), ERR_OK);
    }
    int32_t load(const std::string &name, bool *changed) {
        // LoadCabinet takes a writable buffer, so the name is copied into a local string first. It
        // is passed bare, without dir_.
        std::string n = name;
        return player_.LoadCabinet(n.data(), changed);
    }

    std::string dir_;
    PZE_INSTANCE instance_{};
    CastStage stage_;
    // Declared last because it is built with pointers to instance_ and stage_: members are
    // constructed in order and destroyed in reverse, so both outlive the player.
    CPlayer player_{&instance_, 0, &stage_, nullptr, nullptr};
};

TEST_F(Packages, ANamedBitmapReplacesItsNamesake) {
    startProject(16, {{4, "b4"}, {5, "b5"}});
    write("k.pck",
          castPackage("\x10" + packageCasts(kCastBitmap, {bitmapPacket("b4", 8)}) + "\xFF"));
    bool changed = false;
    ASSERT_EQ(load("k.pck", &changed), ERR_OK);
    // Replacing casts alone does not report a change; the score and track packages below do.
    EXPECT_FALSE(changed);
    ASSERT_NE(player_.casts.bitmaps[4], nullptr);
    EXPECT_EQ(player_.casts.bitmaps[4]->header->biWidth, 8);
    EXPECT_EQ(player_.casts.bitmaps[5]->header->biWidth, 4);
    // The stage is told to drop the old bitmap before it makes the new one, and only for slot 4.
    // Slot 5 causes no call.
    EXPECT_EQ(stage_.calls, "delete 2:4;make 2:4;");
}

TEST_F(Packages, ANewNameTakesTheFirstEmptySlotOrIsFreed) {
    startProject(3, {{1, "b1"}});
    write("k.pck",
          castPackage("\x10" +
                      packageCasts(kCastBitmap, {bitmapPacket("new", 8), bitmapPacket("newer", 6),
                                                 bitmapPacket("newest", 2)}) +
                      "\xFF"));
    bool changed = false;
    ASSERT_EQ(load("k.pck", &changed), ERR_OK);
    // Slots 0 and 2 were empty; the third cast finds none and is freed (LeakSanitizer checks).
    EXPECT_EQ(player_.casts.bitmaps[0]->header->biWidth, 8);
    EXPECT_EQ(player_.casts.bitmaps[2]->header->biWidth, 6);
    EXPECT_EQ(player_.casts.bitmaps[1]->header->biWidth, 4);
    // The name table is filled at the same index as the bitmap.
    EXPECT_STREQ(player_.castNames[kCastBitmap][0], "new");
    EXPECT_STREQ(player_.castNames[kCastBitmap][2], "newer");
    // A slot that was empty still gets its delete before the make. The third cast, which found no
    // slot, causes no call at all.
    EXPECT_EQ(stage_.calls, "delete 2:0;make 2:0;delete 2:2;make 2:2;");
}

TEST_F(Packages, ANamedScoreReplacesItsNamesakeAndItsNestingTrack) {
    startProject(2, {});
    ASSERT_EQ(player_.scores[0].tracks[0].type, 10);
    ASSERT_EQ(player_.scores[0].tracks[0].castIndex, 2);
    // The score is written without a name, so the match with the project's "two" can only come
    // from the file name "two.pck".
    const std::string score = ScoreWriter().tracks(0).end();
    // Length 7 marks the package's track. Its cast number is written as 0 but is expected as 2
    // after loading, the index of the score that was replaced.
    const std::string track = TrackWriter().length(7).type(9).cast(0).parent(-1).end();
    write("two.pck", castPackage("\x40\x42\x20" + score + track + "\xFF"));
    bool changed = false;
    ASSERT_EQ(load("two.pck", &changed), ERR_OK);
    EXPECT_TRUE(changed);
    // The score is replaced in place, so the count stays 3. The track showing it is likewise
    // replaced and not added, so score 0 keeps one track.
    EXPECT_EQ(player_.scoreCount, 3);
    EXPECT_STREQ(player_.scores[2].name, "two");  // named after the package file
    ASSERT_EQ(player_.scores[0].trackCount, 1);
    EXPECT_EQ(player_.scores[0].tracks[0].length, 7);
    EXPECT_EQ(player_.scores[0].tracks[0].castIndex, 2);
    // The render records are rebuilt over the new layout.
    player_.ReleaseRenderScore();
    EXPECT_EQ(player_.InitializeTrack(), ERR_OK);
}

TEST_F(Packages, ATrackOnlyPackageAppendsANestingTrack) {
    startProject(2, {});
    const std::string track = TrackWriter().length(3).type(9).cast(0).parent(-1).end();
    write("t.pck", castPackage("\x20" + track + "\xFF"));
    bool changed = false;
    ASSERT_EQ(load("t.pck", &changed), ERR_OK);
    EXPECT_TRUE(changed);
    // Score 0 began with one track, the one showing score 2, so the package's track lands at index
    // 1. Its written cast 0 becomes 2, which is the score count 3 less 1.
    ASSERT_EQ(player_.scores[0].trackCount, 2);
    EXPECT_EQ(player_.scores[0].tracks[1].castIndex, 2);  // the last score
    EXPECT_EQ(player_.scores[0].tracks[1].length, 3);
}

TEST_F(Packages, AFailingPackageStopsTheQueueAndTheFrameStillRenders) {
    startProject(4, {{0, "b0"}});
    write("good.pck",
          castPackage("\x10" + packageCasts(kCastBitmap, {bitmapPacket("b0", 8)}) + "\xFF"));
    write("bad.pck", "PZENGINEPCX and more");
    // The queue entries are heap copies, not literals, since the player disposes of them itself
    // and leaves the pointer null. The missing file comes first so that a loadable package is
    // still waiting behind the failure.
    player_.packageQueue[0] = strdup("missing.pck");
    player_.packageQueue[1] = strdup("good.pck");
    player_.packageQueueCount = 2;
    // The package failure does not show in the result: the frame answers ERR_OK, and the whole
    // queue is dropped, including the entry never tried.
    EXPECT_EQ(player_.RenderStage(), ERR_OK);
    EXPECT_EQ(player_.packageQueueCount, 0);
    EXPECT_EQ(player_.packageQueue[0], nullptr);
    EXPECT_EQ(player_.casts.bitmaps[0]->header->biWidth, 4);  // the good one never loaded
    EXPECT_EQ(stage_.renders, 1);
    // Refusals as a table, each leaving the next package free to load.
    struct Case {
        const char *name;
        std::string bytes;
        int32_t result;
    };
    // The first two cases spell out the header by hand to spoil it. The others keep the header
    // castPackage writes and break what follows; "cut" leaves off the closing 0xFF.
    const Case cases[] = {
        {"magic", "PZENGINEPCX" + std::string(20, '\0'), ERR_FILETYPEERROR},
        {"mark", "PZENGINEPCK" + std::string(12, '\0') + "\x44" + std::string(8, '\0'),
         ERR_FILETYPEERROR},
        {"tag", castPackage("\x77\xFF"), ERR_FILEFORMAT},
        {"cast type", castPackage("\x10\x10" + ByteWriter().i32(10).bytes() + "\xFF\xFF"),
         ERR_FILEFORMAT},
        {"packet before count",
         castPackage("\x10\x10" + ByteWriter().i32(2).bytes() + "\x80\x10" + bitmapPacket("x", 2) +
                     "\xFF\xFF\xFF"),
         ERR_FILEFORMAT},
        {"extra packet",
         castPackage("\x10" + packageCasts(kCastBitmap, {bitmapPacket("x", 2)}).substr(0, 10) +
                     "\x80\x10" + bitmapPacket("x", 2) + "\xFF\x80\x10" + bitmapPacket("y", 2) +
                     "\xFF\xFF\xFF"),
         ERR_FILEFORMAT},
        {"second count",
         castPackage("\x10\x10" + ByteWriter().i32(2).u8(0x11).i32(0).u8(0x11).i32(0).bytes() +
                     "\xFF\xFF"),
         ERR_FILEREAD},
        {"cut", castPackage("\x10" + packageCasts(kCastBitmap, {bitmapPacket("b0", 8)})),
         ERR_FILEREACHDEOF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write("bad.pck", c.bytes);
        bool changed = false;
        const int32_t r = load("bad.pck", &changed);
        // For the cut package the table's code only marks the case: any failure is accepted, while
        // the other cases must give their exact code.
        if (c.result == ERR_FILEREACHDEOF) {
            EXPECT_NE(r, ERR_OK);
        } else {
            EXPECT_EQ(r, c.result);
        }
        // A refused package must not leave its stream behind, whichever point the reading had
        // reached.
        EXPECT_EQ(player_.contentStream, nullptr);
    }
    bool changed = false;
    EXPECT_EQ(load("good.pck", &changed), ERR_OK);
    EXPECT_EQ(player_.casts.bitmaps[0]->header->biWidth, 8);
}

// A bitmap packet of 4 by 2 pixels at 8 bits that carries no pixels, only the number of the
// delayed item holding them. Items are counted from 0 here, whereas the loaded record holds the
// number plus one: item 1 is read back as delayedItem 2.
std::string delayedBitmap(int item) {
    return castPacket("d", 16,
                      ByteWriter()
                          .u8(16)
                          .i32(4)
                          .u8(17)
                          .i32(2)
                          .u8(18)
                          .u16(8)
                          .u8(19)
                          .i32(0)
                          .u8(49)
                          .i32(0)
                          .i32(-1)
                          .i32(item)
                          .u8(255)
                          .bytes());
}

TEST_F(Packages, DelayedPixelsLoadWhenTheStageAsks) {
    // The file is written as "d.pze" in both passes; only the name it is opened by differs.
    for (const char *openAs : {"d.pze", "d"}) {
        SCOPED_TRACE(openAs);
        // Eight bytes are 4 by 2 pixels at one byte each. The other item is shorter and has
        // different bytes, and it stands first, so reading the wrong index would show in both size
        // and content.
        const std::string pixels(8, '\x5A');
        const std::string other(3, '\x01');
        // On the second pass this releases the project opened by the first.
        player_.ReleaseProject();
        ContentWriter w;
        w.stageSize(320, 240).endProperties().tableSize(0xE2, 2).scoreCount(1);
        w.section(0x20, scoreBlock({ScoreWriter().tracks(0).end()}));
        w.body().raw(castSection(kCastBitmap, {{0, {delayedBitmap(1)}}}));
        w.endBody();
        w.after(delayedData({other, pixels}));
        write("d.pze", w.build());
        ASSERT_EQ(player_.LoadProject(path(openAs).c_str()), ERR_OK);
        ASSERT_EQ(player_.StageInit(nullptr, nullptr, false), ERR_OK);
        ASSERT_EQ(player_.ProjectInit(nullptr, nullptr, 0, true), ERR_OK);
        BMPDATA *b = player_.casts.bitmaps[0];
        ASSERT_EQ(b->delayedItem, 2);
        // Loading the project leaves the pixels unread; they appear only once the callback has
        // run.
        EXPECT_EQ(b->pixels, nullptr);
        ASSERT_EQ(LoadDelayPixDataCB(b, &player_), ERR_OK);
        ASSERT_NE(b->pixels, nullptr);
        EXPECT_EQ(b->pixelSize, 8);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(b->pixels), 8), pixels);
        // An item at the table's count, and a negative one, are not there.
        int32_t size = 0;
        uint8_t *data = nullptr;
        // The table holds two items, so 0 and 1 are the valid indices and 2 is the first one past
        // the end.
        EXPECT_EQ(player_.LoadDelayedData(2, &size, &data), ERR_OBJECT);
        EXPECT_EQ(player_.LoadDelayedData(-1, &size, &data), ERR_OBJECT);
        EXPECT_EQ(data, nullptr);
        // The callback answers the load's failure.
        b->delayedItem = 3;
        EXPECT_EQ(LoadDelayPixDataCB(b, &player_), ERR_OBJECT);
        b->delayedItem = 2;
    }
}

TEST_F(Packages, DelayedItemsCutOrOversizedAreRefused) {
    struct Case {
        const char *name;
        std::string extension;
        int32_t result;
    };
    const std::string z = tavi::test::content::zlibCompress(std::string(64, 'x'));
    // The first two extensions stop right after the size field, so the size alone must cause the
    // refusal. The third has a sound stream that ends 36 bytes short of the size it announces.
    const Case cases[] = {
        {"negative size", ByteWriter().u8(0xB0).i32(0).i32(0).i32(1).i32(0).i32(-4).bytes(),
         ERR_FILEFORMAT},
        {"huge size", ByteWriter().u8(0xB0).i32(0).i32(0).i32(1).i32(0).i32(0x7FFFFFFF).bytes(),
         ERR_FILEFORMAT},
        // 64 bytes announced, the stream holds 64 but the size asks for 100.
        {"short stream",
         ByteWriter()
             .u8(0xB0)
             .i32(0)
             .i32(0)
             .i32(1)
             .i32(0)
             .i32(100)
             .i32(static_cast<int32_t>(z.size()))
             .raw(z)
             .bytes(),
         ERR_FILEREAD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        player_.ReleaseProject();
        ContentWriter w;
        w.stageSize(320, 240).endProperties().tableSize(0xE2, 2).scoreCount(1);
        w.section(0x20, scoreBlock({ScoreWriter().tracks(0).end()}));
        w.body().raw(castSection(kCastBitmap, {{0, {delayedBitmap(0)}}}));
        w.endBody();
        w.after(c.extension);
        write("e.pze", w.build());
        // The project itself loads despite the bad item; the error comes only when the item is
        // read.
        ASSERT_EQ(player_.LoadProject(path("e.pze").c_str()), ERR_OK);
        int32_t size = 0;
        uint8_t *data = nullptr;
        EXPECT_EQ(player_.LoadDelayedData(0, &size, &data), c.result);
        // A refused item hands no buffer back, so the caller has nothing to free.
        EXPECT_EQ(data, nullptr);
    }
}

}  // namespace
