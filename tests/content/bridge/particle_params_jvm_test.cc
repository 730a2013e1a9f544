// A written content with two tracks of one particle cast, played through the Java fixture over
// the library as shipped with the test plug-in: a float value set on one track reaches that
// track's plug-in at its next update (drawn as the particle's size) and leaves the other track
// and the cast record alone; values past the blocks read 0 and change nothing; a reset releases
// the plug-in and initialises it again.
#include <GLES/gl.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "content/base/cast_records.h"
#include "content/bridge/pze_frame.h"
#include "content/player/pz_player.h"
#include "tests/content/bridge/content_frame.h"
#include "tests/content/bridge/engine_gl_hooks.h"
#include "tests/content/bridge/stage_service_hooks.h"
#include "tests/content/support/content_writer.h"
#include "tests/support/gl_offscreen.h"

namespace {

using tavi::test::GlOffscreen;
using tavi::test::Rgba;
namespace wc = tavi::test::content;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kLength = 8;
constexpr int kLeft = 1, kRight = 2;  // the particle tracks
constexpr int kSizeValue = 10;        // the float value the test plug-in draws as its size
constexpr float kCastSize = 4;

std::string track3D(int type, float x, float z) {
    return wc::TrackWriter()
        .length(kLength)
        .type(type)
        .cast(0)
        .parent(-1)
        .block(32, wc::shownBlock3D(kLength, {{0, {x, 0, z}}}))
        .end();
}

// Stage 64 x 48; a camera at the origin looking down +z (90 degrees); two tracks of particle cast
// 0 five ahead of it, 1.5 to the left and to the right. The cast's int block (capacity 4, padded
// to 10 words by the loader) and its float block of 50 values, value 10 being 4, are the record's:
// both objects start on them.
std::string twoTrackContent() {
    wc::ScoreWriter score;
    score.name("main").tracks(3);
    score.track(track3D(7, 0, 0));
    score.track(track3D(26, -1.5f, 5));
    score.track(track3D(26, 1.5f, 5));
    wc::ByteWriter camera;
    camera.u8(18).f32(0.5f).u8(19).f32(100).u8(37).i32(1).u8(38).f32(90).u8(255);
    wc::ByteWriter particle;
    particle.u8(16).i32(-1).u8(17).i32(2).i32(0).i32(4);
    particle.u8(18).i32(50);
    for (int i = 0; i < 50; ++i) particle.f32(i == kSizeValue ? kCastSize : 0.0f);
    particle.u8(254).text("plugins\\particlegen.dll").u8(255);
    wc::ContentWriter w;
    w.stageSize(kWidth, kHeight).propInt(18, 30).endProperties();
    w.tableSize(0xE7, 1).tableSize(0xED, 1).scoreCount(1);
    w.section(0x20, wc::scoreBlock({score.end()}));
    w.body().raw(wc::castSection(kCastCamera, {{0, {wc::castPacket("eye", 0, camera.bytes())}}}));
    w.body().raw(
        wc::castSection(kCastParticle, {{0, {wc::castPacket("dust", 0, particle.bytes())}}}));
    w.endBody();
    return w.build();
}

// The red pixels of one half of the surface.
struct Sprite {
    int count = 0;
    int width = 0;
};

class ParticleParams : public wc::ContentFrameJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_GL_TEST_PATH); }
    void SetUp() override {
        ContentFrameJvm::SetUp();
        setSoLibraryPath(PRISM_TESTLIBS_DIR);
        // (No ASSERT_NO_FATAL_FAILURE: its per-thread reporter is a leak to the checker that
        // skips thread-local blocks.)
        start("particle_params", "two.pze", twoTrackContent(), kWidth, kHeight);
        ASSERT_NE(handle, 0);
        instance = pzeGlTestInstance(handle);
        ASSERT_NE(instance, nullptr);
    }
    // One update over a black surface.
    void frame() {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_GE(update(handle), 0);
        glFinish();
    }
    // The red sprite in the left (false) or right (true) half of the surface.
    static Sprite sprite(bool right) {
        Sprite s;
        int left = kWidth, last = -1;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = right ? kWidth / 2 : 0; x < (right ? kWidth : kWidth / 2); ++x) {
                const Rgba p = GlOffscreen::get().pixel(x, y);
                if (p.r > 200 && p.g < 50 && p.b < 50) {
                    ++s.count;
                    left = std::min(left, x);
                    last = std::max(last, x);
                }
            }
        }
        s.width = last < 0 ? 0 : last - left + 1;
        return s;
    }
    const PARTICLEDATA &record() const { return *instance->player->casts.particles[0]; }
    PZE_INSTANCE *instance = nullptr;
};

TEST_F(ParticleParams, AValueSetOnOneTrackReachesItsPluginOnlyAtTheNextUpdate) {
    frame();
    EXPECT_EQ(sprite(false).width, 4);
    EXPECT_EQ(sprite(true).width, 4);
    const float *current = nullptr, *handed = nullptr;
    ASSERT_TRUE(pzeGlTestParticleBlocks(instance, kLeft, &current, &handed));
    EXPECT_EQ(current, record().floatBlock) << "the object starts on the record's block";

    pzeGlTestSetParticleFloat(instance, kLeft, kSizeValue, 10);
    EXPECT_EQ(pzeGlTestParticleFloat(instance, kLeft, kSizeValue), 10.0f);
    EXPECT_EQ(pzeGlTestParticleFloat(instance, kRight, kSizeValue), kCastSize);
    EXPECT_EQ(record().floatBlock[kSizeValue], kCastSize) << "the cast record changed";
    ASSERT_TRUE(pzeGlTestParticleBlocks(instance, kLeft, &current, &handed));
    EXPECT_NE(current, record().floatBlock) << "the set did not copy the block";
    EXPECT_NE(handed, current) << "the plug-in was handed the copy before its next update";

    frame();
    ASSERT_TRUE(pzeGlTestParticleBlocks(instance, kLeft, &current, &handed));
    EXPECT_EQ(handed, current) << "the plug-in reads the object's own copy";
    EXPECT_EQ(sprite(false).width, 10);
    EXPECT_EQ(sprite(false).count, 100);
    EXPECT_EQ(sprite(true).width, 4) << "the other track of the cast changed";
    ASSERT_TRUE(pzeGlTestParticleBlocks(instance, kRight, &current, &handed));
    EXPECT_EQ(current, record().floatBlock);
    EXPECT_EQ(handed, record().floatBlock);

    // Later sets write into the copy.
    pzeGlTestSetParticleFloat(instance, kLeft, kSizeValue, 8);
    frame();
    EXPECT_EQ(sprite(false).width, 8);
    EXPECT_EQ(record().floatBlock[kSizeValue], kCastSize);
}

TEST_F(ParticleParams, IndexesPastTheBlocksReadZeroAndChangeNothing) {
    frame();
    struct Case {
        const char *name;
        bool isFloat;
        int index;
    } cases[] = {{"int 10", false, 10},
                 {"int -1", false, -1},
                 {"float 50", true, 50},
                 {"float -1", true, -1}};
    for (const Case &c : cases) {
        if (c.isFloat) {
            pzeGlTestSetParticleFloat(instance, kRight, static_cast<unsigned>(c.index), 77);
            EXPECT_EQ(pzeGlTestParticleFloat(instance, kRight, c.index), 0.0f) << c.name;
        } else {
            pzeGlTestSetParticleInt(instance, kRight, static_cast<unsigned>(c.index), 77);
            EXPECT_EQ(pzeGlTestParticleInt(instance, kRight, c.index), 0) << c.name;
        }
    }
    for (int i = 0; i < 10; ++i) EXPECT_NE(record().intBlock[i], 77) << "int " << i;
    // The right track still draws on the record's float block, unchanged.
    const float *current = nullptr, *handed = nullptr;
    ASSERT_TRUE(pzeGlTestParticleBlocks(instance, kRight, &current, &handed));
    EXPECT_EQ(current, record().floatBlock);
    for (int i = 1; i < 50; ++i)
        EXPECT_EQ(record().floatBlock[i], i == kSizeValue ? kCastSize : 0.0f) << i;
    frame();
    EXPECT_EQ(sprite(true).width, 4);
    // A camera track has no particle object: its values read 0.
    EXPECT_EQ(pzeGlTestParticleInt(instance, 0, 1), 0);
    EXPECT_EQ(pzeGlTestParticleFloat(instance, 0, kSizeValue), 0.0f);
    EXPECT_FALSE(pzeGlTestParticleBlocks(instance, 0, &current, &handed));
}

TEST_F(ParticleParams, AResetReleasesThePluginThenInitialisesItAgain) {
    frame();
    // The plug-in logs Init as 1 and Release as 2 in emitter word 0, and counts them in words 6
    // and 7. Both objects share the record's block: each was initialised once.
    EXPECT_EQ(pzeGlTestParticleInt(instance, kLeft, 0), 11);
    EXPECT_EQ(pzeGlTestParticleInt(instance, kLeft, 6), 2);
    // An int set gives the left object its own block, its log cleared.
    pzeGlTestSetParticleInt(instance, kLeft, 0, 0);
    EXPECT_EQ(record().intBlock[0], 11) << "the set wrote into the cast record";
    pzeGlTestResetParticle(instance, kLeft);
    EXPECT_EQ(pzeGlTestParticleInt(instance, kLeft, 0), 21);
    EXPECT_EQ(pzeGlTestParticleInt(instance, kLeft, 6), 3);
    EXPECT_EQ(pzeGlTestParticleInt(instance, kLeft, 7), 1);
    EXPECT_EQ(pzeGlTestParticleInt(instance, kLeft, 1), 4) << "the copy lost the capacity";
    EXPECT_EQ(pzeGlTestParticleInt(instance, kRight, 0), 11) << "the other track was reset";
    EXPECT_EQ(pzeGlTestParticleInt(instance, kRight, 7), 0);
    // A track without a particle object is left alone.
    pzeGlTestResetParticle(instance, 0);
    pzeGlTestResetParticle(instance, 99);
    frame();
    EXPECT_EQ(sprite(false).width, 4);
}

}  // namespace
