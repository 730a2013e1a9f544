// Sounds and MIDI of a content played by the shipped library through the Java fixture: the
// project start opens one Java sound per cast and per sound track from temporary WAVE files, the
// timeline's MIDI and sound-track events reach the Java sounds, and closing the instance closes
// them.
#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "tests/content/support/content_writer.h"
#include "tests/content/support/prism_jvm.h"
#include "tests/support/file_util.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::slurp;
using tavi::test::content::bytesIn;
using tavi::test::content::ByteWriter;
using tavi::test::content::castPacket;
using tavi::test::content::castSection;
using tavi::test::content::ContentWriter;
using tavi::test::content::named;
using tavi::test::content::scoreBlock;
using tavi::test::content::ScoreWriter;
using tavi::test::content::TrackWriter;

std::string eventTrack(int type, int cast, const std::vector<std::pair<int32_t, int32_t>> &ev) {
    TrackWriter t;
    t.parent(-1).length(static_cast<int32_t>(ev.size())).type(type).cast(cast).events(ev);
    return t.end();
}

class SoundJvmTest : public tavi::test::content::PrismJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_PATH); }
    void SetUp() override {
        PrismJvm::SetUp();
        folder_ = useScratchAssetFolder("sounds");
        ASSERT_FALSE(folder_.empty());
        useTemporaryFolder(folder_);
    }
    void TearDown() override {
        std::string command = "rm -rf '" + folder_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        PrismJvm::TearDown();
    }
    std::string folder_;
};

TEST_F(SoundJvmTest, StartEventsAndCloseReachTheJavaSounds) {
    ByteWriter pcm;
    pcm.u8(0).i32(0).u16(1).u16(2).i32(22050).i32(88200).u16(4).u16(16).u16(0).u16(0).i32(0);
    pcm.i32(1000);
    for (int i = 0; i < 1000; ++i) pcm.u8(i & 0xFF);
    ByteWriter midi;
    midi.u8(16).i32(4).u8(32).raw("MThd").u8(255);
    std::string body = ByteWriter().u8(0xE4).i32(1).u8(0xE5).i32(1).u8(0xEF).i32(1).bytes();
    body += castSection(4, {{0, {castPacket("beep", -1, pcm.bytes())}}});
    body += castSection(5, {{0, {castPacket("tune", 0, midi.bytes())}}});
    ScoreWriter s;
    s.tracks(2).name("main").frameKinds(std::string(3, '\x01'));
    s.track(eventTrack(5, 0, {{0x70000000, 0}, {0, 0}, {0, 0}}));
    s.track(eventTrack(12, 0, {{0, 0}, {0x1000000, 0}, {0, 0}}));
    body += '\x20' + scoreBlock({s.end()});
    ContentWriter w;
    w.stageSize(64, 48).propInt(18, 30).endProperties();
    w.body().raw(body);
    w.endBody();
    w.writeAsset(folder_, "s.pze");

    LogCapture log;
    const int h = open("/assets/s.pze");
    ASSERT_NE(h, 0);
    ASSERT_EQ(prepare(h), 0) << log.dump();
    std::vector<std::string> heard;
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_GE(update(h), 0) << log.dump();
        for (std::string &line : callLines()) heard.push_back(std::move(line));
    }
    // Two sounds of the cast's data (the cast's own and its track's), then the MIDI piece.
    const std::vector<std::string> opens = named(heard, "soundOpen");
    ASSERT_EQ(opens.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        const std::string file = slurp(bytesIn(opens[i]).c_str());
        ASSERT_EQ(file.size(), 1044u) << opens[i];
        EXPECT_EQ(file.substr(0, 4), "RIFF");
    }
    EXPECT_NE(bytesIn(opens[0]), bytesIn(opens[1]));
    EXPECT_EQ(slurp(bytesIn(opens[2]).c_str()), "MThd");
    EXPECT_EQ(named(heard, "soundSetStartType").size(), 2u);
    // The MIDI word plays and loops sound 3; the track's word plays sound 2.
    EXPECT_EQ(named(heard, "soundPlay"),
              (std::vector<std::string>{"soundPlay(sound#3)", "soundPlay(sound#2)"}));
    EXPECT_EQ(named(heard, "soundSetLoop"),
              std::vector<std::string>{"soundSetLoop(sound#3, true)"});
    close(h);
    const std::string closing = calls();
    for (const char *sound : {"sound#1", "sound#2", "sound#3"})
        EXPECT_NE(closing.find(std::string("soundClose(") + sound + ")"), std::string::npos)
            << closing;
}

}  // namespace
