// A written content with a movie cast and a movie event track, played through the Java fixture
// over the library as shipped: the track's event words open, play, seek and pause the movie's
// Java sound frame by frame, read back from the fixture's call log.
#include <GLES/gl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/base/cast_records.h"
#include "content/bridge/pze_frame.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/bridge/content_frame.h"
#include "tests/support/gl_offscreen.h"

namespace {

using tavi::test::GlOffscreen;
namespace wc = tavi::test::content;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

struct Event {
    uint32_t command;
    int32_t value;
};

// Stage 64 x 48 at 30 frames a second; movie cast 0 ("clip.mp4", source word 1) and one movie
// event track on it with one event word per frame.
std::string movieContent(const std::vector<Event> &events) {
    const int n = static_cast<int>(events.size());
    wc::ByteWriter words;
    for (const Event &e : events) words.u32(e.command).i32(e.value);
    wc::ScoreWriter score;
    score.name("main").tracks(1);
    score.track(
        wc::TrackWriter().length(n).type(14).cast(0).parent(-1).frames(38, n, words.bytes()).end());
    wc::ByteWriter movie;
    movie.u8(17).i32(1).u8(248).text("clip.mp4").u8(255);
    wc::ContentWriter w;
    w.stageSize(kWidth, kHeight).propInt(18, 30).endProperties().tableSize(0xE9, 1).scoreCount(1);
    w.section(0x20, wc::scoreBlock({score.end()}));
    w.body().raw(wc::castSection(kCastMovie, {{0, {wc::castPacket("clip", -1, movie.bytes())}}}));
    w.endBody();
    return w.build();
}

class MovieFrame : public wc::ContentFrameJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_GL_TEST_PATH); }
    void play(const std::vector<Event> &events) {
        start("movie_frame", "movie.pze", movieContent(events), kWidth, kHeight);
    }
    // The sound calls made since the last take, soundOpen without its path.
    std::vector<std::string> soundCalls() {
        std::vector<std::string> out;
        for (std::string &line : callLines("sound")) {
            if (line.rfind("soundOpen(", 0) == 0) line = "soundOpen";
            out.push_back(line);
        }
        return out;
    }
};

using Calls = std::vector<std::string>;

TEST_F(MovieFrame, EventWordsOpenPlaySeekAndPauseTheJavaSound) {
    // Frame 0 opens and plays, frame 1 seeks to frame 30, frame 2 asks for a pause, frame 3 has
    // no event.
    play({{0x30000000u, 0}, {0x80800000u, 30}, {0x24000000u, 0}, {0, 0}});
    soundCalls();
    Calls all;
    for (int f = 0; f < 4; ++f) {
        EXPECT_GE(update(handle), 0);
        for (const std::string &c : soundCalls()) all.push_back(c);
    }
    auto at = [&](const std::string &call) {
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == call) return static_cast<int>(i);
        return -1;
    };
    const int open = at("soundOpen"), started = at("soundPlay(sound#1)");
    const int seek = at("soundSeek(sound#1, 0x3e7)"), pause = at("soundPause(sound#1)");
    ASSERT_GE(open, 0) << ::testing::PrintToString(all);
    EXPECT_GT(started, open);
    EXPECT_GT(seek, started) << "30 frames at 30 a second: 999 ms";
    EXPECT_GT(pause, seek) << ::testing::PrintToString(all);
    EXPECT_EQ(countOf(all, "soundOpen"), 1);
}

// A play-and-seek word on an open movie: the transport step comes before the seek, and the seek
// value counts frames with 0x00800000 and milliseconds without it.
TEST_F(MovieFrame, PlayAndSeekWordsPlayFirstThenSeek) {
    struct Case {
        const char *what;
        uint32_t command;
        int32_t value;
        const char *seek;
    } cases[] = {
        {"to frame 0", 0xA0800000u, 0, "soundSeek(sound, 0x0)"},
        {"to second 0", 0xA0000000u, 0, "soundSeek(sound, 0x0)"},
        {"to frame 30", 0xA0800000u, 30, "soundSeek(sound, 0x3e7)"},
        {"to millisecond 30", 0xA0000000u, 30, "soundSeek(sound, 0x1e)"},
    };
    for (const Case &c : cases) {
        // Frame 0 only opens the movie; frame 1 carries the word under test.
        play({{0x10000000u, 0}, {c.command, c.value}, {0, 0}});
        soundCalls();
        Calls all;
        for (int f = 0; f < 3; ++f) {
            EXPECT_GE(update(handle), 0);
            // Each start makes a new Java sound; its number is left out.
            for (std::string call : soundCalls()) {
                const size_t mark = call.find("#");
                if (mark != std::string::npos)
                    call.erase(mark, call.find_first_of(",)", mark) - mark);
                all.push_back(call);
            }
        }
        int open = -1, started = -1, seek = -1;
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] == "soundOpen" && open < 0) open = static_cast<int>(i);
            if (all[i] == "soundPlay(sound)" && started < 0) started = static_cast<int>(i);
            if (all[i] == c.seek && seek < 0) seek = static_cast<int>(i);
        }
        const std::string seen = std::string(c.what) + ": " + ::testing::PrintToString(all);
        EXPECT_GE(open, 0) << seen;
        EXPECT_GT(started, open) << seen;
        EXPECT_GT(seek, started) << seen;
        EXPECT_EQ(countOf(all, "soundPlay(sound)"), 1) << seen;
        EXPECT_EQ(countOf(all, "soundOpen"), 1) << seen;
        close(handle);
        handle = 0;
    }
}

}  // namespace
