// The shipped library loading written projects through a real JVM (-Xcheck:jni) and the Java
// fixture: a project read through the asset methods starts and Java hears its stage size, a path
// that opens only with its suffix loads too, a content plays its frames and then answers its end,
// a missing project fails once in the log, and the temporary files of MIDI and movie casts go
// when the instance closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <dirent.h>

#include "content/base/cast_records.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/prism_jvm.h"
#include "tests/support/file_util.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::content::ContentWriter;

class EngineLoadTest : public tavi::test::content::PrismJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_PATH); }
    void SetUp() override {
        PrismJvm::SetUp();
        folder_ = useScratchAssetFolder("assets");
        ASSERT_FALSE(folder_.empty());
        // The instance's temporary folder: the fixture's folder itself.
        useTemporaryFolder(folder_);
        ContentWriter w;
        w.mode(18).stageSize(320, 240).propInt(18, 30).endProperties().scoreCount(1);
        w.section(0x20, std::string("\x20\x10\x00\x00\x00\x00\xff\xff", 8)).endBody();
        w.writeAsset(folder_, "sample.pze");
    }
    void TearDown() override {
        std::string command = "rm -rf '" + folder_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        PrismJvm::TearDown();
    }
    std::string folder_;
};

TEST_F(EngineLoadTest, AnAssetProjectStartsAndJavaHearsItsSize) {
    for (const char *path : {"/assets/sample.pze", "/assets/sample"}) {
        SCOPED_TRACE(path);
        LogCapture log;
        int h = open(path);
        ASSERT_NE(h, 0);
        calls();
        EXPECT_EQ(prepare(h), 0);
        std::string heard = calls();
        EXPECT_NE(heard.find("assetOpen("), std::string::npos) << heard;
        EXPECT_NE(heard.find("pzeContentLoaded(0x140, 0xf0)"), std::string::npos) << heard;
        EXPECT_FALSE(log.contains("ERR_")) << log.dump();
        // A frame at 30 frames per second renders and waits at most one interval.
        const int wait = update(h);
        EXPECT_GE(wait, 0);
        EXPECT_LE(wait, 33);
        close(h);
    }
}

TEST_F(EngineLoadTest, CloseRemovesTheTemporaryFilesOfMidiAndMovieCasts) {
    using tavi::test::content::ByteWriter;
    using tavi::test::content::castBlock;
    using tavi::test::content::castPacket;
    ContentWriter w;
    w.stageSize(16, 16).endProperties().tableSize(0xE5, 1).tableSize(0xE9, 1).scoreCount(1);
    w.section(
        0x10,
        castBlock(5,
                  {{0,
                    {castPacket("tune", 0,
                                ByteWriter().u8(16).i32(4).u8(32).raw("MThd").u8(255).bytes())}}}));
    w.section(
        0x10,
        castBlock(
            9,
            {{0,
              {castPacket("clip", -1,
                          ByteWriter().u8(24).u8(1).u8(32).i32(4).raw("RIFF").u8(255).bytes())}}}));
    w.endBody();
    w.writeAsset(folder_, "media.pze");
    auto temporaries = [&] {
        std::string listing;
        DIR *d = opendir(folder_.c_str());
        for (dirent *e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != ".." && name.find(".pze") == std::string::npos)
                listing += name + " ";
        }
        if (d != nullptr) closedir(d);
        return listing;
    };
    int h = open("/assets/media.pze");
    ASSERT_NE(h, 0);
    ASSERT_EQ(prepare(h), 0);
    const std::string made = temporaries();
    EXPECT_EQ(std::count(made.begin(), made.end(), ' '), 2) << made;  // the piece and the movie
    close(h);
    EXPECT_EQ(temporaries(), "");
}

TEST_F(EngineLoadTest, AContentPlaysItsFramesAndThenAnswersItsEnd) {
    using tavi::test::content::bitmapRecord;
    using tavi::test::content::bitmapStride;
    using tavi::test::content::castPacket;
    using tavi::test::content::castSection;
    using tavi::test::content::scoreBlock;
    using tavi::test::content::ScoreWriter;
    using tavi::test::content::TrackWriter;
    // A 320 x 240 content of 20 frames: one bitmap track over its whole length.
    const std::string pixels(static_cast<size_t>(bitmapStride(8, 8)) * 4, '\1');
    ContentWriter w;
    w.stageSize(320, 240).propInt(18, 30).endProperties().tableSize(0xE2, 1).scoreCount(1);
    const std::string track = TrackWriter().length(20).type(1).cast(0).parent(-1).end();
    w.section(0x20, scoreBlock({ScoreWriter().name("main").tracks(1).track(track).end()}));
    w.body().raw(castSection(
        kCastBitmap, {{0, {castPacket("b0", 16, bitmapRecord(8, 4, 8, {0, 0xFFFFFF}, pixels))}}}));
    w.endBody();
    w.writeAsset(folder_, "play.pze");
    int h = open("/assets/play.pze");
    ASSERT_NE(h, 0);
    ASSERT_EQ(prepare(h), 0);
    calls();
    // Frames 0 to 19 each answer their wait; from frame 20 on the content has ended.
    for (int frame = 0; frame < 20; ++frame) {
        SCOPED_TRACE(frame);
        const int wait = update(h);
        EXPECT_GE(wait, 0);
        EXPECT_LE(wait, 33);
    }
    for (int frame = 20; frame < 23; ++frame) EXPECT_EQ(update(h), -1) << frame;
    close(h);
}

TEST_F(EngineLoadTest, AMissingProjectFailsOnceInTheLog) {
    LogCapture log;
    int h = open("/assets/none.pze");
    ASSERT_NE(h, 0);
    calls();
    EXPECT_EQ(prepare(h), 6);
    EXPECT_EQ(log.count("ERR_FILENOTFOUND(6)"), 1u) << log.dump();
    EXPECT_EQ(calls().find("pzeContentLoaded"), std::string::npos);
    close(h);
}

}  // namespace
