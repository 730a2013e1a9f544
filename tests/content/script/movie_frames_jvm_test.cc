// Movie operations of a frame script inside the shipped library, through the Java fixture: the
// movie cast's playback commands reach its Java sound, and the script's file movie opens by name
// in the project folder, takes its loop state at the next update and, when Java reports the end
// of its sound, runs the movie-end procedure once with true.
#include <GLES/gl.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/base/cast_records.h"
#include "tests/content/bridge/content_frame.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/script_assembler.h"
#include "tests/support/log_capture.h"

namespace {

namespace wc = tavi::test::content;
namespace ss = wc::ss;
namespace sx = wc::sx;
using Calls = std::vector<std::string>;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 40;
constexpr int kInfoLog = 4099;
constexpr uint8_t kMovie = 137, kFileMovie = 89;

// One step of the frame script: the statement it runs on the frame of that number.
using Step = std::function<void(wc::ScriptAssembler &)>;

Step movieCast(uint8_t sub) {
    return [=](wc::ScriptAssembler &a) { a.stmt(ss::kExtended).u8(kMovie).intExpr(0).u8(sub); };
}

// A content with movie cast 0 ("clip.mp4") and one track whose every frame runs object 0: its
// frame handler counts the frames and runs steps[n] on frame n (from 1). The movie-end procedure,
// label 0, logs "movie end true" or "movie end false" by its argument.
std::string content(const std::vector<std::vector<Step>> &steps) {
    wc::ScriptAssembler a;
    const int step = a.global("step", wc::kSvInteger);
    const int ended = a.newLabel();
    const int isFalse = a.newLabel();
    const int done = a.newLabel();
    a.body(ended, {wc::ScriptLocal{wc::kSvBoolean, -1, false, {}}});
    a.stmt(ss::kIfNot).readLocal(0).end().ref(isFalse);
    a.stmt(ss::kDebug).pushString("movie end true").end();
    a.stmt(ss::kJump).ref(done);
    a.bind(isFalse);
    a.stmt(ss::kDebug).pushString("movie end false").end();
    a.bind(done);
    a.endBody();
    const int frame = a.newLabel();
    a.body(frame, {wc::ScriptLocal{}, wc::ScriptLocal{}});
    a.stmt(ss::kInc).global(step).intExpr(1);
    for (size_t n = 0; n < steps.size(); ++n) {
        const int skip = a.newLabel();
        a.stmt(ss::kIfNot).readGlobal(step).pushInt(static_cast<int>(n) + 1).op(sx::kEq).end();
        a.ref(skip);
        for (const Step &s : steps[n]) s(a);
        a.bind(skip);
    }
    a.endBody();
    a.event(0, 0, frame);

    wc::TrackWriter t;
    t.length(kFrames).type(0).parent(-1);
    wc::scriptTrack(t, std::vector<int16_t>(kFrames, 0));
    wc::ByteWriter movie;
    movie.u8(17).i32(1).u8(248).text("clip.mp4").u8(255);
    wc::ContentWriter w;
    w.stageSize(kWidth, kHeight).propInt(18, 30);
    wc::ScriptSettings{0, 2, 0}.properties(w);
    w.endProperties().tableSize(0xE9, 1).scoreCount(1);
    w.section(0x20,
              wc::scoreBlock({wc::ScoreWriter().name("main").tracks(1).track(t.end()).end()}));
    w.body().raw(wc::castSection(kCastMovie, {{0, {wc::castPacket("clip", -1, movie.bytes())}}}));
    wc::ScriptSettings::code(w, a.build());
    w.endBody();
    return w.build();
}

// The path of a logged soundOpen call, which the fixture logs as its bytes in hex.
std::string openedPath(const std::string &call) {
    const size_t from = call.find('['), to = call.find(']');
    std::string out;
    if (from == std::string::npos || to == std::string::npos) return out;
    for (size_t i = from + 1; i + 1 < to; i += 3)
        out += static_cast<char>(std::stoi(call.substr(i, 2), nullptr, 16));
    return out;
}

class MovieScriptFrames : public wc::ContentFrameJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_GL_TEST_PATH); }
    // The sound calls of `updates` updates, in order; soundOpen keeps its path.
    Calls run(int updates) {
        Calls all;
        for (int f = 0; f < updates; ++f) {
            EXPECT_GE(update(handle), 0) << f;
            for (const std::string &c : callLines("sound")) all.push_back(c);
        }
        return all;
    }
    static int at(const Calls &calls, const std::string &call, int from = 0) {
        for (size_t i = static_cast<size_t>(from); i < calls.size(); ++i)
            if (calls[i] == call) return static_cast<int>(i);
        return -1;
    }
};

TEST_F(MovieScriptFrames, CastCommandsReachTheMoviesJavaSound) {
    start("movie_script", "cast.pze",
          content({{movieCast(32)},
                   {movieCast(33)},
                   {movieCast(34)},
                   {movieCast(34)},
                   {movieCast(35)},
                   {movieCast(33)},
                   {movieCast(36)},
                   {movieCast(37)},
                   {movieCast(50)},
                   {movieCast(41)}}),
          kWidth, kHeight);
    callLines();
    const Calls all = run(14);
    int opened = -1;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].rfind("soundOpen(", 0) == 0 && opened < 0) opened = static_cast<int>(i);
    ASSERT_GE(opened, 0) << ::testing::PrintToString(all);
    const int play = at(all, "soundPlay(sound#1)", opened);
    const int pause = at(all, "soundPause(sound#1)", play);
    const int resume = at(all, "soundPlay(sound#1)", pause);
    const int stopped = at(all, "soundPause(sound#1)", resume);
    const int again = at(all, "soundPlay(sound#1)", stopped);
    const int seekStart = at(all, "soundSeek(sound#1, 0x0)", again);
    const int rewind = at(all, "soundSeek(sound#1, 0x0)", seekStart + 1);
    const int paused = at(all, "soundPause(sound#1)", rewind);
    const int closed = at(all, "soundClose(sound#1)", paused);
    EXPECT_GT(play, opened) << ::testing::PrintToString(all);
    EXPECT_GT(pause, play) << "34 pauses a playing movie";
    EXPECT_GT(resume, pause) << "and 34 again resumes it";
    EXPECT_GT(stopped, resume) << "35 stops it at the next update";
    EXPECT_GT(again, stopped) << "33 plays it again";
    EXPECT_GT(seekStart, again) << "36 seeks to the start position";
    EXPECT_GT(rewind, seekStart) << "37 rewinds";
    EXPECT_GT(paused, rewind) << "50 pauses";
    EXPECT_GT(closed, paused) << "41 closes";
    EXPECT_EQ(countOf(all, "soundClose(sound#1)"), 1);
}

TEST_F(MovieScriptFrames, TheFileMovieOpensByNameLoopsAndReportsItsEndOnce) {
    auto fileProc = [](uint8_t sub, const Step &value) {
        return [=](wc::ScriptAssembler &a) {
            a.stmt(ss::kExtended).u8(kFileMovie).u8(sub);
            value(a);
        };
    };
    auto boolean = [](bool v) {
        return [=](wc::ScriptAssembler &a) { a.u8(v ? sx::kTrue : sx::kFalse).end(); };
    };
    // The end procedure: label 0, the first label the content's script makes.
    auto endProcedure = [](wc::ScriptAssembler &a) { a.u8(sx::kInt).ref(0).end(); };
    auto text = [](const std::string &s) {
        return [=](wc::ScriptAssembler &a) { a.pushString(s).end(); };
    };
    auto nothing = [](wc::ScriptAssembler &) {};
    start("movie_script", "file.pze",
          content({{fileProc(16, endProcedure), fileProc(17, boolean(true)),
                    fileProc(32, text("clip2.mp4")), fileProc(33, nothing)},
                   {fileProc(40, boolean(true))},
                   {fileProc(40, boolean(false))}}),
          kWidth, kHeight);
    setOptionInt(handle, kInfoLog, 1);
    callLines();
    tavi::test::LogCapture log;
    Calls all = run(4);
    int opened = -1;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].rfind("soundOpen(", 0) == 0) opened = static_cast<int>(i);
    ASSERT_GE(opened, 0) << ::testing::PrintToString(all);
    const std::string path = openedPath(all[static_cast<size_t>(opened)]);
    EXPECT_NE(path.find("/movie_script"), std::string::npos) << path;
    ASSERT_GE(path.size(), 10u) << path;
    EXPECT_EQ(path.substr(path.size() - 10), "/clip2.mp4") << "in the project folder";
    const int play = at(all, "soundPlay(sound#1)", opened);
    const int loopOn = at(all, "soundSetLoop(sound#1, true)", play);
    const int loopOff = at(all, "soundSetLoop(sound#1, false)", loopOn);
    EXPECT_GT(play, opened) << ::testing::PrintToString(all);
    EXPECT_GT(loopOn, play) << "the loop state reaches the playing file movie";
    EXPECT_GT(loopOff, loopOn);
    EXPECT_FALSE(log.contains("movie end")) << log.dump();

    // Java reports the end once; the next update runs the procedure, and only once.
    answerBool("soundGetPlayEnd", true);
    run(1);
    forget("soundGetPlayEnd");
    run(3);
    int ends = 0;
    for (const tavi::test::LogLine &line : log.lines())
        if (line.text.rfind("movie end", 0) == 0) {
            ++ends;
            EXPECT_EQ(line.text, "movie end true");
        }
    EXPECT_EQ(ends, 1) << log.dump();
}

}  // namespace
