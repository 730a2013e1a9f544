// The script machine inside the library with the GL stage, driven through the Java fixture with the
// information log on: the order of a frame's events after pointer and key input on a picked
// bitmap, the extended statements' viewport words and player fields as the player keeps them, the
// screen colour around a shrunk viewport on the surface, and the frame rate a script sets as the
// wait `update` answers under a test clock.
#include <GLES/gl.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/base/cast_records.h"
#include "content/bridge/pze_frame.h"
#include "content/player/pz_player.h"
#include "tests/content/bridge/engine_gl_hooks.h"
#include "tests/content/script/script_gl_frames.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/script_assembler.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::content::firstFrameHandler;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptSettings;
namespace wc = tavi::test::content;
namespace ss = tavi::test::content::ss;
namespace sx = tavi::test::content::sx;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 4;
constexpr int kSide = 8;
constexpr int kX = 20;
constexpr int kY = 12;

uint32_t g_now = 5000;
uint32_t testClock() { return g_now; }
void testSleep(uint32_t ms) { g_now += ms; }

// Stage 64 x 48 at 30 frames per second. Track 0 shows an 8 x 8 green bitmap at (20, 12) and track
// 1 shows nothing; both name script object 0 in every frame.
std::string scriptedContent(const ScriptAssembler &a) {
    const std::string pixels(static_cast<size_t>(wc::bitmapStride(8, kSide)) * kSide, '\1');
    wc::ByteWriter places, shown, sizes;
    for (int f = 0; f < kFrames; ++f) {
        places.i32(kX).i32(kY);
        shown.i32(0);
        sizes.i32(kSide).i32(kSide);
    }
    const std::vector<int16_t> cells(kFrames, 0);
    wc::TrackWriter bitmap;
    bitmap.length(kFrames)
        .type(2)
        .cast(0)
        .parent(-1)
        .frames(33, kFrames, places.bytes())
        .frames(34, kFrames, shown.bytes())
        .frames(37, kFrames, sizes.bytes());
    wc::scriptTrack(bitmap, cells);
    wc::TrackWriter plain;
    plain.length(kFrames).type(0).parent(-1);
    wc::scriptTrack(plain, cells);
    wc::ScoreWriter score;
    score.name("main").tracks(2).track(bitmap.end()).track(plain.end());
    wc::ContentWriter w;
    w.stageSize(kWidth, kHeight).propInt(18, 30);
    ScriptSettings{0, 2, 0}.properties(w);
    w.endProperties().tableSize(0xE2, 1).scoreCount(1);
    w.section(0x20, wc::scoreBlock({score.end()}));
    w.body().raw(wc::castSection(
        kCastBitmap,
        {{0,
          {wc::castPacket("green", 16,
                          wc::bitmapRecord(kSide, kSide, 8, {0x000000, 0x00FF00}, pixels))}}}));
    ScriptSettings::code(w, a.build());
    w.endBody();
    return w.build();
}

// A handler of object 0 for `event` that logs `tag`.
void logHandler(ScriptAssembler &a, int event, const std::string &tag) {
    const int l = a.newLabel();
    a.body(l);
    a.stmt(ss::kDebug).pushString(tag).end();
    a.endBody();
    a.event(0, event, l);
}

class ScriptGlFramesTest : public wc::ScriptGlFrames {
  protected:
    void TearDown() override {
        ScriptGlFrames::TearDown();
        pzeGlTestSetClock(nullptr, nullptr);
    }
    // Opens and prepares the content of `a` with the script log on; the instance behind it.
    PZE_INSTANCE *start(const ScriptAssembler &a) {
        return startContent(scriptedContent(a)) ? pzeGlTestInstance(handle_) : nullptr;
    }
    void call(const char *name, int value) {
        e_->CallVoidMethod(host_, method(name, "(II)V"), handle_, value);
        noException();
    }
    void move(int x, int y, int pointer) {
        e_->CallVoidMethod(host_, method("eventMouseMove", "(IIII)V"), handle_, x, y, pointer);
        noException();
    }
    // Draws three frames 100 ms apart on the test clock, each over a blue screen, and waits for
    // the drawing to finish.
    void drawThreeFrames(const LogCapture &log) {
        pzeGlTestSetClock(testClock, testSleep);
        for (int frame = 0; frame < 3; ++frame) {
            g_now += 100;
            glClearColor(0, 0, 1, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            EXPECT_GE(update(handle_), 0) << frame << log.dump();
        }
        glFinish();
    }
};

TEST_F(ScriptGlFramesTest, InputEventsComeInTheOrderOfAFrame) {
    ScriptAssembler a;
    for (int e : {0, 1, 2, 3, 8, 11, 12, 13}) logHandler(a, e, std::to_string(e));
    // Key down: "5:<key>:<modifiers>" in hexadecimal, two digits and one.
    const int key = a.newLabel();
    a.body(key);
    a.stmt(ss::kDebug)
        .pushString("5:")
        .readLocal(2)
        .pushInt(2)
        .op(sx::kHex)
        .op(sx::kAdd)
        .pushString(":")
        .op(sx::kAdd)
        .readLocal(3)
        .pushInt(1)
        .op(sx::kHex)
        .op(sx::kAdd)
        .end();
    a.endBody();
    a.event(0, 5, key);
    LogCapture log;
    ASSERT_NE(start(a), nullptr);
    // The first update runs the frame-end phase only, once per scripted cell.
    EXPECT_GE(update(handle_), 0) << log.dump();
    EXPECT_EQ(scriptLines(log), "0,0,");
    log.clear();
    // A press on the bitmap, a move and a key: the picked track's events first, then per cell
    // the press, move and key events, then the late event per cell, then the frame end.
    call("eventMouseDown", 0);
    move(kX + 2, kY + 2, 0);
    call("eventKeyDown", 65);
    EXPECT_GE(update(handle_), 0) << log.dump();
    EXPECT_EQ(scriptLines(log), "1,11,2,12,3,13,5:41:0,2,12,3,13,5:41:0,8,8,0,0,") << log.dump();
    // Without input only the late and frame-end events run.
    log.clear();
    EXPECT_GE(update(handle_), 0) << log.dump();
    EXPECT_EQ(scriptLines(log), "8,8,0,0,");
}

TEST_F(ScriptGlFramesTest, ViewportStatementsReachThePlayersRecords) {
    auto bits = [](float f) {
        int32_t w;
        memcpy(&w, &f, sizeof w);
        return w;
    };
    struct Case {
        uint8_t sub;
        std::function<void(ScriptAssembler &)> operands;
        std::vector<std::pair<int, int32_t>> words;  // viewport 0's words after the frame
    } cases[] = {
        {32,
         [](ScriptAssembler &a) { a.intExpr(6); },
         {{15, 6}, {19, bits(1)}, {20, bits(1)}, {12, 3}}},
        {33, [](ScriptAssembler &a) { a.intExpr(4).intExpr(5); }, {{17, 4}, {18, 5}}},
        {34,
         [](ScriptAssembler &a) { a.intExpr(8).intExpr(6).intExpr(30).intExpr(20).intExpr(2); },
         {{5, 8}, {6, 6}, {7, 38}, {8, 26}, {9, 2}, {10, 1}, {0, -1}}},
        {38, [](ScriptAssembler &a) { a.pushFloat(0.5).end(); }, {{19, bits(0.5f)}}},
        {40,
         [](ScriptAssembler &a) { a.intExpr(-3).pushFloat(2.0).end(); },
         {{13, -3}, {14, bits(2.0f)}, {12, 1}}},
        {40, [](ScriptAssembler &a) { a.intExpr(2).pushFloat(0.0).end(); }, {{13, 2}, {12, 4}}},
        {42, [](ScriptAssembler &a) { a.pushFloat(0.25).end(); }, {{20, bits(0.25f)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sub);
        ScriptAssembler a;
        firstFrameHandler(a, [&](ScriptAssembler &s) {
            s.stmt(ss::kExtended).u8(c.sub);
            c.operands(s);
        });
        LogCapture log;
        PZE_INSTANCE *instance = start(a);
        ASSERT_NE(instance, nullptr);
        EXPECT_GE(update(handle_), 0) << log.dump();
        EXPECT_EQ(log.count("SCRERR: "), 0u) << log.dump();
        const auto *w = reinterpret_cast<const int32_t *>(&instance->player->viewports[0]);
        for (const auto &[word, value] : c.words) EXPECT_EQ(w[word], value) << "word " << word;
        EXPECT_EQ(w[22], 1) << "the change flag";
    }
}

TEST_F(ScriptGlFramesTest, RateFlipAndClearStatementsReachThePlayer) {
    struct Case {
        uint8_t sub;
        std::function<void(ScriptAssembler &)> operands;
        std::function<int32_t(const CPlayer &)> field;
        int32_t want;
    } cases[] = {
        {39, [](ScriptAssembler &a) { a.intExpr(10); },
         [](const CPlayer &p) { return p.frameInterval; }, 100},
        {39, [](ScriptAssembler &a) { a.intExpr(10); },
         [](const CPlayer &p) { return p.framesPerSecond; }, 10},
        // A rate of 0 or less keeps the content's.
        {39, [](ScriptAssembler &a) { a.intExpr(0); },
         [](const CPlayer &p) { return p.frameInterval; }, 33},
        {39, [](ScriptAssembler &a) { a.intExpr(-4); },
         [](const CPlayer &p) { return p.framesPerSecond; }, 30},
        // Above 1000 frames per second the interval stays 1 ms.
        {39, [](ScriptAssembler &a) { a.intExpr(5000); },
         [](const CPlayer &p) { return p.frameInterval; }, 1},
        {37, [](ScriptAssembler &a) { a.u8(sx::kTrue).end(); },
         [](const CPlayer &p) { return int32_t{p.flipOption}; }, 1},
        {41, [](ScriptAssembler &a) { a.u8(sx::kFalse).end(); },
         [](const CPlayer &p) { return int32_t{p.noClear}; }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sub);
        ScriptAssembler a;
        firstFrameHandler(a, [&](ScriptAssembler &s) {
            s.stmt(ss::kExtended).u8(c.sub);
            c.operands(s);
        });
        LogCapture log;
        PZE_INSTANCE *instance = start(a);
        ASSERT_NE(instance, nullptr);
        EXPECT_GE(update(handle_), 0) << log.dump();
        EXPECT_EQ(c.field(*instance->player), c.want);
    }
}

TEST_F(ScriptGlFramesTest, ARateOfTenMakesUpdateWaitAHundredMilliseconds) {
    // The clock stands still: every frame is on time, so the wait is the whole interval.
    pzeGlTestSetClock(testClock, testSleep);
    struct Case {
        int rate;  // 0: no statement
        int wait;
    } cases[] = {{0, 33}, {10, 100}, {-1, 33}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        ScriptAssembler a;
        firstFrameHandler(a, [&](ScriptAssembler &s) {
            if (c.rate != 0) s.stmt(ss::kExtended).u8(39).intExpr(c.rate);
        });
        LogCapture log;
        ASSERT_NE(start(a), nullptr);
        EXPECT_EQ(update(handle_), c.wait) << log.dump();
    }
}

TEST_F(ScriptGlFramesTest, TheScreenColourShowsAroundAShrunkViewport) {
    constexpr int kRed = 0xFF0000, kGreen = 0x00FF00;
    for (bool colour : {true, false}) {
        SCOPED_TRACE(colour);
        ScriptAssembler a;
        // Viewport 0 becomes (24, 16) to (48, 36); the screen colour becomes red.
        firstFrameHandler(a, [&](ScriptAssembler &s) {
            s.stmt(ss::kExtended).u8(34).intExpr(24).intExpr(16).intExpr(24).intExpr(20).intExpr(0);
            if (colour) s.stmt(ss::kExtended).u8(35).intExpr(255).intExpr(0).intExpr(0);
        });
        LogCapture log;
        ASSERT_NE(start(a), nullptr);
        drawThreeFrames(log);
        // Around the viewport: the screen colour. The 2D bitmap is drawn over it.
        for (auto [x, y] : {std::pair{2, 2}, {kWidth - 3, kHeight - 3}, {12, 40}, {50, 8}}) {
            EXPECT_EQ(rgb(x, y) == kRed, colour) << "at " << x << ", " << y;
        }
        EXPECT_EQ(rgb(25, 17), kGreen);
        pzeGlTestSetClock(nullptr, nullptr);
    }
}

TEST_F(ScriptGlFramesTest, AFrameScriptPuppetsA2DTrackWhichMovesOnScreen) {
    constexpr int kGreen = 0x00FF00;
    constexpr uint8_t kTrackProperty = 112;
    ScriptAssembler a;
    // Track 0 becomes a puppet, is shown and moves to x = 40. (The stage takes a 2D record's
    // visibility from its cast, so the puppet's own visible byte does not hide it.)
    firstFrameHandler(a, [&](ScriptAssembler &s) {
        for (auto [p, v] : {std::pair{17, 1}, {32, 1}, {34, 40}})
            s.stmt(ss::kExtended).u8(kTrackProperty).intExpr(0).intExpr(0).u8(p).intExpr(v);
    });
    LogCapture log;
    ASSERT_NE(start(a), nullptr);
    drawThreeFrames(log);
    EXPECT_EQ(rgb(44, kY + 4), kGreen);
    EXPECT_NE(rgb(kX + 4, kY + 4), kGreen);
    pzeGlTestSetClock(nullptr, nullptr);
}

// Each flag set of the pick function at a point of the stage: its result and the variables it
// stores (viewport, score, track, sector; -9 where nothing is stored), logged by the frame
// handler of every frame as "result:viewport:score:track:sector" in hexadecimal.
TEST_F(ScriptGlFramesTest, APickAtTheModelStoresWhereItIs) {
    struct Case {
        const char *name;
        std::vector<uint8_t> code;
        bool viewport, sector, layers;
    } flagSets[] = {
        {"plain", {115}, false, false, false},
        {"viewport", {111}, true, false, false},
        {"layers", {121}, false, false, true},
        {"viewport and layers", {110}, true, false, true},
        {"viewport, sector and layers", {63, 17}, true, true, true},
    };
    struct Point {
        int x, y;
        const char *logged;  // the last frame's line
    } points[] = {
        // Inside the square (stage 28..36 x 20..28), off the diagonal its two faces share.
        {35, 25, nullptr},
        {2, 2, "00:F7:F7:F7:F7"},
    };
    for (const Case &c : flagSets) {
        for (const Point &at : points) {
            ScriptAssembler a;
            const int result = a.global("result", wc::kSvInteger);
            std::vector<int> vars;
            for (const char *n : {"viewport", "score", "track", "sector"})
                vars.push_back(a.global(n, wc::kSvInteger, wc::ScriptConst::of(-9)));
            const int l = a.newLabel();
            a.body(l);
            for (int v : vars) a.stmt(ss::kSymbol).global(v).intExpr(-9);
            a.stmt(ss::kSymbol).global(result).u8(sx::kCall).u8(241);
            for (uint8_t b : c.code) a.u8(b);
            a.intExpr(at.x).intExpr(at.y);
            if (c.viewport) a.global(vars[0]);
            a.global(vars[1]).global(vars[2]);
            if (c.sector) a.global(vars[3]);
            if (c.layers) {
                for (int i = 0; i < 5; ++i) a.u8(sx::kTrue).end();
            }
            a.end();
            a.stmt(ss::kDebug).readGlobal(result).pushInt(2).op(sx::kHex);
            for (int v : vars) {
                a.pushString(":").op(sx::kAdd);
                a.readGlobal(v).pushInt(2).op(sx::kHex).op(sx::kAdd);
            }
            a.end();
            a.endBody();
            a.event(0, 0, l);
            LogCapture log;
            ASSERT_TRUE(startContent(wc::squareModelContent(a, kWidth, kHeight, kFrames)))
                << c.name;
            std::string last;
            for (int frame = 0; frame < 3; ++frame) {
                log.clear();
                EXPECT_GE(update(handle_), 0) << c.name << log.dump();
                last = scriptLines(log);
            }
            EXPECT_EQ(log.count("SCRERR: "), 0u) << c.name << log.dump();
            std::string want = at.logged ? std::string(at.logged) + "," : std::string();
            if (!at.logged) {
                want = std::string("01:") + (c.viewport ? "00" : "F7") +
                       ":00:01:" + (c.sector ? "00" : "F7") + ",";
            }
            EXPECT_EQ(last, want) << c.name << " at " << at.x << "," << at.y;
        }
    }
}

}  // namespace
