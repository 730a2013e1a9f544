// Skins linked by order to a model cast, by its frame script, played through the Java fixture on
// the GL stage: the skin's mesh is drawn on the carrier's bone, which a node-linked track turns,
// so the skin's bar lies along the bone track's rotation; a skin of another bone count is refused
// and nothing of it is drawn.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/base/cast_records.h"
#include "tests/content/script/stage_frames.h"

namespace {

using tavi::test::content::ScriptAssembler;
namespace wc = tavi::test::content;
namespace fr = tavi::test::content::frames;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;
using fr::Hue;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kLength = 4;
constexpr int kCarrierTrack = 1;
constexpr float kQuarterTurn = 1.5707963f;

// A model of `bones` bone sectors named "bone0", "bone1", ... (each under the one before) and one
// mesh sector attached to the first bone: a bar of half length `half` along x, half height 0.25, in
// the colour (r, g, b).
std::string boneModel(int bones, float half, float r, float g, float b) {
    wc::ModelRecord m;
    m.vertices = {-half, -0.25f, 0, half, -0.25f, 0, half, 0.25f, 0, -half, 0.25f, 0};
    m.polygons = {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}};
    const uint16_t mesh = static_cast<uint16_t>(bones);
    m.polygonSectors = {mesh, mesh, mesh, mesh};
    for (int i = 0; i < bones; ++i) {
        wc::ByteWriter bone;
        bone.u8(112).i32(2).u8(252).i32(i - 1).u8(177).text("bone" + std::to_string(i));
        m.sectors.push_back(bone.bytes());
    }
    wc::ByteWriter sector;
    // Its own material (no material link), attached to bone 0.
    sector.u8(112).i32(0).u8(131).i32(-1).u8(252).i32(0);
    for (int which : {0, 2}) sector.u8(144 + which).f32(r).f32(g).f32(b).f32(1);
    m.sectors.push_back(sector.bytes());
    return m.bytes();
}

// The 3D block of a track: shown in every frame at (x, y, z), turned by `turn` about z.
std::string placedBlock(float z, float turn) {
    wc::ByteWriter w;
    w.u8(16).i32(kLength).u8(32);
    for (int i = 0; i < (kLength + 7) / 8; ++i) w.u8(0xFF);
    const float values[3][3] = {{0, 0, z}, {0, 0, turn}, {1, 1, 1}};
    for (int component = 0; component < 3; ++component) {
        w.u8(48 + component);
        wc::intPack(w, 0);
        wc::intPack(w, 1);
        w.f32(values[component][0]).f32(values[component][1]).f32(values[component][2]);
        wc::intPack(w, kLength - 1);
        wc::intPack(w, 0);
    }
    w.u8(255);
    return w.bytes();
}

// Stage 64 x 48: track 0 a camera at the origin looking down +z (90 degrees); track 1 the carrier,
// model cast 0 (one bone, a small red bar) 5 ahead, with per-sector bone frames, naming script
// object 0; track 2 node-linked to the carrier's bone 0, at the same place, turned by `turn`.
// Model cast 1 has one bone and a long green bar, cast 2 two bones and a long blue bar.
std::string skinContent(const ScriptAssembler &a, float turn) {
    wc::TrackWriter camera;
    camera.length(kLength).type(7).cast(0).parent(-1).block(32, placedBlock(0, 0));
    wc::TrackWriter carrier;
    carrier.length(kLength).type(0).cast(0).parent(-1).tagByte(48, 1).block(32, placedBlock(5, 0));
    wc::scriptTrack(carrier, std::vector<int16_t>(kLength, 0));
    wc::TrackWriter bone;
    bone.length(kLength).type(0).cast(0).parent(-1).tagByte(48, 0).tagByte(49, 1);
    bone.tagInt(50, 0).tagInt(52, kCarrierTrack).block(32, placedBlock(5, turn));
    wc::ScoreWriter score;
    score.name("main").tracks(3).track(camera.end()).track(carrier.end()).track(bone.end());
    wc::ContentWriter w;
    w.stageSize(kWidth, kHeight).propInt(18, 30);
    wc::ScriptSettings{0, 2, 0}.properties(w);
    w.endProperties().tableSize(0xE0, 3).tableSize(0xE7, 1).scoreCount(1);
    w.section(0x20, wc::scoreBlock({score.end()}));
    w.body().raw(wc::castSection(kCastModel,
                                 {{0, {wc::castPacket("carrier", 1, boneModel(1, 0.5f, 1, 0, 0))}},
                                  {1, {wc::castPacket("coat", 1, boneModel(1, 2, 0, 1, 0))}},
                                  {2, {wc::castPacket("wings", 1, boneModel(2, 2, 0, 0, 1))}}}));
    w.body().raw(wc::castSection(
        kCastCamera, {{0, {wc::castPacket("eye", 0, wc::cameraRecord(0.5f, 100, 90))}}}));
    wc::ScriptSettings::code(w, a.build());
    w.endBody();
    return w.build();
}

class SkinFrames : public fr::StageFramesJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_GL_TEST_PATH); }
    void SetUp() override { startOn(kWidth, kHeight, "skin_frames"); }
};

TEST_F(SkinFrames, ALinkedSkinFollowsTheCarriersBoneTrack) {
    struct Row {
        const char *name;
        int skin;  // -1: none linked
        float turn;
        int answer;
        Hue alongX, alongY;  // 10 pixels from the middle along each axis
    } rows[] = {
        {"no skin", -1, 0, -9, Hue::kNone, Hue::kNone},
        {"linked, bone straight", 1, 0, 1, Hue::kGreen, Hue::kNone},
        {"linked, bone turned a quarter", 1, kQuarterTurn, 1, Hue::kNone, Hue::kGreen},
        {"another bone count is refused", 2, 0, 0, Hue::kNone, Hue::kNone},
    };
    for (const Row &r : rows) {
        ScriptAssembler a;
        const int answer = a.global("answer", wc::kSvInteger, wc::ScriptConst::of(-9));
        wc::firstFrameHandler(a, [&](ScriptAssembler &s) {
            if (r.skin < 0) return;
            s.stmt(ss::kSymbol).global(answer).u8(sx::kCall).u8(241).u8(128).intExpr(0).u8(176);
            s.intExpr(r.skin).end();
        });
        PZE_INSTANCE *instance = play(skinContent(a, r.turn));
        ASSERT_NE(instance, nullptr) << r.name;
        EXPECT_GE(frames(3), 0) << r.name;
        EXPECT_EQ(global(instance, answer).i, r.answer) << r.name;
        const tavi::test::Rgba x = pixel(kWidth / 2 + 10, kHeight / 2);
        const tavi::test::Rgba y = pixel(kWidth / 2, kHeight / 2 + 10);
        EXPECT_EQ(std::string(fr::hueName(fr::hueOf(x))), fr::hueName(r.alongX))
            << r.name << ": " << int(x.r) << "," << int(x.g) << "," << int(x.b);
        EXPECT_EQ(std::string(fr::hueName(fr::hueOf(y))), fr::hueName(r.alongY))
            << r.name << ": " << int(y.r) << "," << int(y.g) << "," << int(y.b);
    }
}

TEST_F(SkinFrames, ASwapWithFollowersShowsTheSkinOnTheBoneTrack) {
    struct Row {
        const char *name;
        int skin;
        float turn;
        int answer;
        Hue middle, alongX, alongY;
    } rows[] = {
        {"its own cast is refused", 0, kQuarterTurn, 0, Hue::kRed, Hue::kNone, Hue::kNone},
        {"the skin, straight", 1, 0, 1, Hue::kGreen, Hue::kGreen, Hue::kNone},
        {"the skin, turned a quarter", 1, kQuarterTurn, 1, Hue::kGreen, Hue::kNone, Hue::kGreen},
    };
    for (const Row &r : rows) {
        ScriptAssembler a;
        const int answer = a.global("answer", wc::kSvInteger, wc::ScriptConst::of(-9));
        // Swap without the flag: the node-linked tracks that follow find their nodes by name.
        wc::firstFrameHandler(a, [&](ScriptAssembler &s) {
            s.stmt(ss::kSymbol).global(answer).u8(sx::kCall).u8(241).u8(63).u8(28);
            s.intExpr(0).intExpr(kCarrierTrack).intExpr(r.skin);
            s.u8(sx::kTrue).end().u8(sx::kFalse).end().end();
        });
        PZE_INSTANCE *instance = play(skinContent(a, r.turn));
        ASSERT_NE(instance, nullptr) << r.name;
        EXPECT_GE(frames(3), 0) << r.name;
        EXPECT_EQ(global(instance, answer).i, r.answer) << r.name;
        const Hue want[] = {r.middle, r.alongX, r.alongY};
        const std::pair<int, int> at[] = {{kWidth / 2, kHeight / 2},
                                          {kWidth / 2 + 10, kHeight / 2},
                                          {kWidth / 2, kHeight / 2 + 10}};
        for (int i = 0; i < 3; ++i) {
            const tavi::test::Rgba p = pixel(at[i].first, at[i].second);
            EXPECT_EQ(std::string(fr::hueName(fr::hueOf(p))), fr::hueName(want[i]))
                << r.name << " at " << at[i].first << "," << at[i].second << ": " << int(p.r) << ","
                << int(p.g) << "," << int(p.b);
        }
    }
}

}  // namespace
