// A 3D track puppeted by a frame script, drawn by the GL stage inside the library and driven
// through the Java fixture: the puppet is hidden until the script shows it, then drawn at its own
// position and scale, and the timeline's pose returns when puppet mode ends.
#include <GLES/gl.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "content/bridge/pze_frame.h"
#include "content/player/pz_player.h"
#include "content/stage/pz_stage.h"
#include "tests/content/bridge/engine_gl_hooks.h"
#include "tests/content/script/model_content.h"
#include "tests/content/support/prism_jvm.h"
#include "tests/content/support/script_assembler.h"
#include "tests/support/file_util.h"
#include "tests/support/gl_offscreen.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::GlOffscreen;
using tavi::test::LogCapture;
using tavi::test::Rgba;
using tavi::test::content::ScriptAssembler;
namespace wc = tavi::test::content;
namespace ss = tavi::test::content::ss;
namespace sx = tavi::test::content::sx;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kFrames = 12;
constexpr int kInfoLog = 4099;
constexpr uint8_t kTrackProperty = 112;
constexpr int kModelTrack = 1;
constexpr char kScriptTag[] = "prismengine-script";

// Track properties the rows write.
constexpr int kPuppetMode = 17;
constexpr int kVisible = 32;
constexpr int kPositionX = 36;
constexpr int kPositionZ = 38;
constexpr int kScaleX = 42;
constexpr int kScaleY = 43;

uint32_t g_now = 5000;
uint32_t testClock() { return g_now; }
void testSleep(uint32_t ms) { g_now += ms; }

// What a frame handler does on its run `run` (0 is the first frame's; -1 every run): writes to
// track 1's properties, in order, then the statements of `more`, which get the run counter.
struct Writes {
    int run;
    std::vector<std::pair<int, double>> properties;
    std::function<void(ScriptAssembler &, int runs)> more = nullptr;
};

// A track-property statement on track 1 whose value is pushed by `value`.
void writeProperty(ScriptAssembler &a, int p, const std::function<void()> &value) {
    a.stmt(ss::kExtended).u8(kTrackProperty).intExpr(0).intExpr(kModelTrack);
    a.u8(static_cast<uint8_t>(p));
    value();
    a.end();
}

// Object 0's frame-end handler: each entry on its run.
void propertyHandler(ScriptAssembler &a, const std::vector<Writes> &writes) {
    const int runs = a.global("runs", wc::kSvInteger);
    const int l = a.newLabel();
    a.body(l);
    for (const Writes &w : writes) {
        const int skip = a.newLabel();
        if (w.run >= 0)
            a.stmt(ss::kIfNot).readGlobal(runs).pushInt(w.run).op(sx::kEq).end().ref(skip);
        for (auto [p, v] : w.properties) writeProperty(a, p, [&] { a.pushFloat(v); });
        if (w.more) w.more(a, runs);
        a.bind(skip);
    }
    a.stmt(ss::kSymbol).global(runs).readGlobal(runs).pushInt(1).op(sx::kAdd).end();
    a.endBody();
    a.event(0, 0, l);
}

class ScriptSceneGlTest : public wc::PrismJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_GL_TEST_PATH); }
    void SetUp() override {
        PrismJvm::SetUp();
        ASSERT_TRUE(GlOffscreen::get(kWidth, kHeight).ready());
        dir_ = tavi::test::scratchDir("script_scene_gl");
        ASSERT_FALSE(dir_.empty());
        pzeGlTestSetClock(testClock, testSleep);
    }
    void TearDown() override {
        if (handle_ != 0) close(handle_);
        pzeGlTestSetClock(nullptr, nullptr);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        PrismJvm::TearDown();
    }
    // Opens and prepares the square's content with the frame handler of `writes`.
    bool start(const std::vector<Writes> &writes) {
        ScriptAssembler a;
        propertyHandler(a, writes);
        if (handle_ != 0) close(handle_);
        wc::ContentWriter::writeRaw(dir_ + "/p.pze",
                                    wc::squareModelContent(a, kWidth, kHeight, kFrames));
        handle_ = open(dir_ + "/p.pze");
        if (handle_ == 0) return false;
        setOptionInt(handle_, kInfoLog, 1);
        if (prepare(handle_) != 0) return false;
        setScalingParams(handle_, kPzeScalingScreen, kWidth, kHeight, 1.0f, 1.0f);
        return true;
    }
    // Draws `n` frames 100 ms apart on the test clock.
    void draw(int n, const LogCapture &log) {
        for (int frame = 0; frame < n; ++frame) {
            g_now += 100;
            EXPECT_GE(update(handle_), 0) << frame << log.dump();
        }
        glFinish();
    }
    // Whether the white square lights the surface's pixel at (x, y) (the stage clears to black).
    static bool lit(int x, int y) {
        const Rgba p = GlOffscreen::get().pixel(x, y);
        return p.r > 200 && p.g > 200 && p.b > 200;
    }
    // The stage behind the open content.
    CStage *stage() const {
        PZE_INSTANCE *instance = pzeGlTestInstance(handle_);
        return instance && instance->player ? instance->player->stage : nullptr;
    }
    std::string dir_;
    int handle_ = 0;
};

// Points of the 64 x 48 stage: the square's middle as the timeline places it, 12 pixels to its
// right (inside the square once it moves 0.75 along x, 16 pixels a unit at depth 2), and 6
// pixels to its left (inside only once it is scaled by 2).
struct Point {
    int x, y;
};
constexpr Point kMiddle{32, 24};
constexpr Point kRight{44, 24};
constexpr Point kLeftEdge{26, 24};

TEST_F(ScriptSceneGlTest, APuppetIsDrawnAtItsOwnValuesOnceShown) {
    struct Row {
        const char *name;
        std::vector<Writes> writes;
        bool middle, right, leftEdge;  // lit after the writes
    } rows[] = {
        {"timeline", {}, true, false, false},
        // Position x written while not a puppet changes nothing on screen.
        {"not a puppet", {{0, {{kPositionZ, 2}, {kPositionX, 0.75}}}}, true, false, false},
        // Puppet mode alone: the puppet score is invisible until property 32 is written.
        {"puppet, not shown", {{0, {{kPuppetMode, 1}, {kPositionZ, 2}}}}, false, false, false},
        // Shown at its own values: position (0, 0, 0) is the camera's own place.
        {"shown at the camera", {{0, {{kPuppetMode, 1}, {kVisible, 1}}}}, false, false, false},
        {"shown", {{0, {{kPuppetMode, 1}, {kVisible, 1}, {kPositionZ, 2}}}}, true, false, false},
        {"shown and moved",
         {{0, {{kPuppetMode, 1}, {kVisible, 1}, {kPositionZ, 2}, {kPositionX, 0.75}}}},
         false,
         true,
         false},
        {"shown and scaled",
         {{0, {{kPuppetMode, 1}, {kVisible, 1}, {kPositionZ, 2}, {kScaleX, 2}, {kScaleY, 2}}}},
         true,
         false,
         true},
        // Values written before puppet mode are the puppet's once it is on.
        {"moved, then a puppet",
         {{0, {{kPositionZ, 2}, {kPositionX, 0.75}}}, {2, {{kPuppetMode, 1}, {kVisible, 1}}}},
         false,
         true,
         false},
        {"shown, then hidden",
         {{0, {{kPuppetMode, 1}, {kVisible, 1}, {kPositionZ, 2}}}, {2, {{kVisible, 0}}}},
         false,
         false,
         false},
        // Puppet mode off: the timeline's record is drawn again.
        {"moved, then not a puppet",
         {{0, {{kPuppetMode, 1}, {kVisible, 1}, {kPositionZ, 2}, {kPositionX, 0.75}}},
          {2, {{kPuppetMode, 0}}}},
         true,
         false,
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        ASSERT_TRUE(start(row.writes)) << log.dump();
        draw(6, log);
        EXPECT_EQ(lit(kMiddle.x, kMiddle.y), row.middle);
        EXPECT_EQ(lit(kRight.x, kRight.y), row.right);
        EXPECT_EQ(lit(kLeftEdge.x, kLeftEdge.y), row.leftEdge);
        EXPECT_EQ(log.count("SCRERR: "), 0u) << log.dump();
    }
}

// A motion blend of 4 frames on track 1 (1 / count weights), on puppets when `puppets`, set in
// the same run that moves the puppet 1.0 along x. The frame of that run draws the written pose;
// from the next frame the blend glides from the earlier pose, 0.25, 0.5, 0.75 and 1.0 of the
// way (4 pixels a frame). Without a blend, or with one that leaves puppets alone, the square
// stays where it was written.
TEST_F(ScriptSceneGlTest, APuppetBlendGlidesToTheScriptsPose) {
    struct Row {
        const char *name;
        bool blend, puppets;
        std::vector<int> left;  // the square's left edge after each update from the move on
    } rows[] = {
        {"no blend", false, false, {44, 44, 44, 44, 44, 44}},
        {"a blend on puppets", true, true, {44, 32, 36, 40, 44, 44}},
        {"a blend that leaves puppets", true, false, {44, 44, 44, 44, 44, 44}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Writes move{2, {}, [&](ScriptAssembler &a, int) {
                        if (row.blend) {
                            a.stmt(ss::kExtended).u8(107).intExpr(0).intExpr(kModelTrack);
                            a.intExpr(kModelTrack).intExpr(4).intExpr(0);
                            a.u8(sx::kFalse).end();
                            a.u8(row.puppets ? sx::kTrue : sx::kFalse).end();
                            a.u8(sx::kFalse).end();
                        }
                        writeProperty(a, kPositionX, [&] { a.pushFloat(1.0); });
                    }};
        LogCapture log;
        ASSERT_TRUE(start({{0, {{kPuppetMode, 1}, {kVisible, 1}, {kPositionZ, 2}}}, move}))
            << log.dump();
        draw(2, log);
        EXPECT_TRUE(lit(kMiddle.x, kMiddle.y));
        std::vector<int> left;
        for (size_t k = 0; k < row.left.size(); ++k) {
            draw(1, log);
            int x = 0;
            while (x < kWidth && !lit(x, 24)) ++x;
            left.push_back(x);
        }
        EXPECT_EQ(left, row.left);
        EXPECT_EQ(log.count("SCRERR: "), 0u) << log.dump();
    }
}

// Statements of the effect operations on track 1, each logged as its result in hexadecimal.
void logCall(ScriptAssembler &a, const std::function<void()> &call) {
    a.stmt(ss::kDebug);
    call();
    a.pushInt(2).op(sx::kHex).end();
}
void motionBlur(ScriptAssembler &a, int copies, double strength) {
    logCall(a, [&] {
        a.u8(sx::kCall).u8(241).u8(63).u8(18).intExpr(0).intExpr(kModelTrack).intExpr(copies);
        a.pushFloat(strength).end();
    });
}
void motionBlurOff(ScriptAssembler &a) {
    logCall(a, [&] { a.u8(sx::kCall).u8(241).u8(63).u8(19).intExpr(0).intExpr(kModelTrack); });
}
// Screen sub-command `sub` as a statement, with its integer operands.
void screen(ScriptAssembler &a, uint8_t sub, const std::vector<int> &operands = {}) {
    a.stmt(ss::kExtended).u8(61).u8(sub);
    for (int v : operands) a.intExpr(v);
}

// The shown puppet 2 units in front of the camera; with `moving`, its x is 0.25 times the run
// counter (4 pixels further right each frame).
Writes shownPuppet(bool moving) {
    Writes w{-1, {{kPuppetMode, 1}, {kVisible, 1}, {kPositionZ, 2}}};
    if (moving) {
        w.more = [](ScriptAssembler &a, int runs) {
            writeProperty(a, kPositionX, [&] { a.readGlobal(runs).pushFloat(0.25).op(sx::kMul); });
        };
    }
    return w;
}

// Motion blur on the moving square leaves fading copies behind it, at the places of earlier
// frames; without blur, after a reset, or on a square that stays put, nothing is drawn beside it.
TEST_F(ScriptSceneGlTest, MotionBlurLeavesFadingCopiesWhereTheModelWas) {
    struct Row {
        const char *name;
        bool moving;
        std::vector<Writes> effects;
        const char *logged;  // the effect calls' results, in order
        bool ghost;          // a copy lit just behind the square
    } rows[] = {
        {"moving, no blur", true, {}, "", false},
        {"three copies",
         true,
         {{0, {}, [](ScriptAssembler &a, int) { motionBlur(a, 3, 1.0); }}},
         "01,",
         true},
        {"three copies, then reset",
         true,
         {{0, {}, [](ScriptAssembler &a, int) { motionBlur(a, 3, 1.0); }},
          {2, {}, [](ScriptAssembler &a, int) { motionBlurOff(a); }}},
         "01,01,",
         false},
        {"no copies",
         true,
         {{0, {}, [](ScriptAssembler &a, int) { motionBlur(a, 0, 1.0); }}},
         "01,",
         false},
        {"too many copies",
         true,
         {{0, {}, [](ScriptAssembler &a, int) { motionBlur(a, 101, 1.0); }}},
         "00,",
         false},
        {"standing still",
         false,
         {{0, {}, [](ScriptAssembler &a, int) { motionBlur(a, 3, 1.0); }}},
         "01,",
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Writes> writes = {shownPuppet(row.moving)};
        writes.insert(writes.end(), row.effects.begin(), row.effects.end());
        LogCapture log;
        ASSERT_TRUE(start(writes)) << log.dump();
        draw(6, log);
        // The square: the eight full-white pixels ending at the rightmost one of row 24.
        auto red = [](int x) { return x >= 0 ? GlOffscreen::get().pixel(x, 24).r : 0; };
        int right = kWidth - 1;
        while (right >= 0 && red(right) != 255) --right;
        ASSERT_GE(right, 7);
        const int left = right - 7;
        for (int x = left; x <= right; ++x) EXPECT_TRUE(lit(x, 24)) << x;
        EXPECT_EQ(left > 28, row.moving) << left;
        // Behind it, one band of 4 pixels per earlier frame: the newest copy the most opaque.
        const int bands[4] = {red(left - 2), red(left - 6), red(left - 10), red(left - 14)};
        if (row.ghost) {
            EXPECT_GT(bands[0], bands[1]);
            EXPECT_GT(bands[1], bands[2]);
            EXPECT_GT(bands[2], 0);
            EXPECT_EQ(bands[3], 0) << "three copies only";
        } else {
            EXPECT_EQ(bands[0], 0);
        }
        EXPECT_EQ(red(right + 2), 0) << "nothing ahead of the square";
        std::string results;
        for (const tavi::test::LogLine &line : log.lines())
            if (line.tag == kScriptTag) results += line.text + ",";
        EXPECT_EQ(results, row.logged);
        EXPECT_EQ(log.count("SCRERR: "), 0u) << log.dump();
    }
}

// This stage keeps no back-scene copy: a capture request only marks the buffer as failed, no
// view starts from a copy, and a moved square leaves nothing at its earlier place.
TEST_F(ScriptSceneGlTest, TheBackSceneBufferRestoresNoEarlierView) {
    struct Row {
        const char *name;
        std::function<void(ScriptAssembler &)> run0, run1;
        int state, valid, rectMode;  // the stage's back-scene words at the end
    } rows[] = {
        {"not asked", nullptr, nullptr, 0, 0, 0},
        {"capture", [](ScriptAssembler &a) { screen(a, 16); }, nullptr, -1, 1, 0},
        {"capture of a rectangle",
         [](ScriptAssembler &a) {
             screen(a, 18, {1, -4, 8, 40, 90});
             screen(a, 16);
         },
         nullptr, -1, 1, 1},
        {"capture, then off", [](ScriptAssembler &a) { screen(a, 16); },
         [](ScriptAssembler &a) { screen(a, 17); }, -1, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The square is drawn in the middle on the captured frame and moves right two frames on.
        std::vector<Writes> writes = {{0, {{kPuppetMode, 1}, {kVisible, 1}, {kPositionZ, 2}}},
                                      {2, {{kPositionX, 0.75}}}};
        if (row.run0) writes.push_back({0, {}, [&](ScriptAssembler &a, int) { row.run0(a); }});
        if (row.run1) writes.push_back({3, {}, [&](ScriptAssembler &a, int) { row.run1(a); }});
        LogCapture log;
        ASSERT_TRUE(start(writes)) << log.dump();
        draw(6, log);
        EXPECT_FALSE(lit(kMiddle.x, kMiddle.y));
        EXPECT_TRUE(lit(kRight.x, kRight.y));
        CStage *st = stage();
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->backSceneState, row.state);
        EXPECT_EQ(st->backSceneValid, row.valid);
        EXPECT_EQ(st->backSceneRectMode, row.rectMode);
        if (row.rectMode == 1) {
            EXPECT_EQ(st->backSceneRect.left, 0);
            EXPECT_EQ(st->backSceneRect.top, 8);
            EXPECT_EQ(st->backSceneRect.right, 40);
            EXPECT_EQ(st->backSceneRect.bottom, kHeight);
        }
        EXPECT_EQ(log.count("SCRERR: "), 0u) << log.dump();
    }
}

}  // namespace
