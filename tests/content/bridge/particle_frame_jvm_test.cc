// A written content with a particle cast whose plug-in Java's native-library folder holds, played
// through the Java fixture over the library as shipped: the test plug-in's red particle at the
// particle track's place is drawn in front of the camera on every update.
#include <GLES/gl.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "content/base/cast_records.h"
#include "content/bridge/pze_frame.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/bridge/content_frame.h"
#include "tests/support/gl_offscreen.h"

namespace {

using tavi::test::GlOffscreen;
using tavi::test::Rgba;
namespace wc = tavi::test::content;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kLength = 4;

std::string track3D(int type) {
    // The camera at the origin looking down +z; the particle track 5 ahead of it.
    const float z = type == 7 ? 0.0f : 5.0f;
    return wc::TrackWriter()
        .length(kLength)
        .type(type)
        .cast(0)
        .parent(-1)
        .block(32, wc::shownBlock3D(kLength, {{0, {0, 0, z}}}))
        .end();
}

// Stage 64 x 48; camera cast 0 (90 degrees), particle cast 0 of "plugins\particlegen.dll" with
// room for 4 particles and no texture; a camera track and a particle track.
std::string particleContent() {
    wc::ScoreWriter score;
    score.name("main").tracks(2);
    score.track(track3D(7));
    score.track(track3D(26));
    wc::ByteWriter camera;
    camera.u8(18).f32(0.5f).u8(19).f32(100).u8(37).i32(1).u8(38).f32(90).u8(255);
    wc::ByteWriter particle;
    particle.u8(16).i32(-1).u8(17).i32(2).i32(0).i32(4);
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

class ParticleFrame : public wc::ContentFrameJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_GL_TEST_PATH); }
    void SetUp() override {
        ContentFrameJvm::SetUp();
        setSoLibraryPath(PRISM_TESTLIBS_DIR);
        start("particle_frame", "dust.pze", particleContent(), kWidth, kHeight);
    }
};

TEST_F(ParticleFrame, ThePluginsParticleIsDrawnAtTheTracksPlace) {
    for (int f = 0; f < 2; ++f) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_GE(update(handle), 0);
        glFinish();
        // A 6-pixel red sprite about the centre, where the track's origin projects.
        int red = 0, left = kWidth, right = -1;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const Rgba p = GlOffscreen::get().pixel(x, y);
                if (p.r > 200 && p.g < 50 && p.b < 50) {
                    ++red;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        EXPECT_EQ(red, 36) << "frame " << f;
        EXPECT_EQ(left, kWidth / 2 - 3) << "frame " << f;
        EXPECT_EQ(right, kWidth / 2 + 2) << "frame " << f;
    }
}

}  // namespace
