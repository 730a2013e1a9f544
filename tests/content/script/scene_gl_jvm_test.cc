// A 3D track puppeted by a frame script, drawn by the GL stage inside the library and driven
// through the Java fixture: the puppet is hidden until the script shows it, then drawn at its own
// position and scale, and the timeline's pose returns when puppet mode ends.
#include <GLES/gl.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "content/bridge/pze_frame.h"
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

// Property writes a frame handler makes on its run `run` (0 is the first frame's).
struct Writes {
    int run;
    std::vector<std::pair<int, double>> properties;
};

// Object 0's frame-end handler: on run `w.run` of each entry, its writes to track 1's
// properties, in order.
void propertyHandler(ScriptAssembler &a, const std::vector<Writes> &writes) {
    const int runs = a.global("runs", wc::kSvInteger);
    const int l = a.newLabel();
    a.body(l);
    for (const Writes &w : writes) {
        const int skip = a.newLabel();
        a.stmt(ss::kIfNot).readGlobal(runs).pushInt(w.run).op(sx::kEq).end().ref(skip);
        for (auto [p, v] : w.properties) {
            a.stmt(ss::kExtended)
                .u8(kTrackProperty)
                .intExpr(0)
                .intExpr(kModelTrack)
                .u8(static_cast<uint8_t>(p));
            a.pushFloat(v).end();
        }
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

}  // namespace
