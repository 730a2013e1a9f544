// Render targets made by a frame script, played through the Java fixture on the GL stage: a
// second camera renders a red square into a texture cast that a billboard in front of the main
// camera shows, and the billboard's pixels show the square on the target's background: the
// screen's, the colour command 4 sets, or, with a transparent background, what lies behind the
// billboard. A subtree limit keeps the square out of the target.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/base/cast_records.h"
#include "content/stage/pz_stage.h"
#include "tests/content/script/stage_frames.h"

namespace {

using tavi::test::Rgba;
using tavi::test::content::ScriptAssembler;
namespace wc = tavi::test::content;
namespace fr = tavi::test::content::frames;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;
using fr::Hue;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int kLength = 8;
constexpr int kSide = 64;  // the texture cast and its render target
// Tracks: 0 the billboard, 1 camera B, 2 the main camera (the last camera track, which viewport 0
// uses), 3 the red square B looks at, 4 a green square behind the billboard.
constexpr int kCameraB = 1;
constexpr int kRedSquare = 3;

std::string track3D(int type, int cast, float x, float z, bool script = false) {
    wc::TrackWriter t;
    t.length(kLength).type(type).cast(cast).parent(-1).block(
        32, wc::shownBlock3D(kLength, {{0, {x, 0, z}}}));
    if (script) wc::scriptTrack(t, std::vector<int16_t>(kLength, 0));
    return t.end();
}

// Stage 64 x 48. The main camera at the origin looks down +z (90 degrees); texture cast 0 (white,
// 64 x 64) is a billboard of 2 x 2 at distance 2, the middle half of the stage; camera B at
// (100, 0, 0) looks at a red square of side 2 three ahead of it, which the main camera does not
// see. Textures are on. A green square of side 20 lies behind the billboard, filling the view. The
// billboard's track names script object 0 in every frame. Texture casts 1 to 32 are white 8 x 8
// pictures that nothing shows, for targets of their own.
constexpr int kTextures = 33;
std::string targetContent(const ScriptAssembler &a) {
    wc::ScoreWriter score;
    score.name("main").tracks(5);
    score.track(track3D(1, 0, 0, 2, true));
    score.track(track3D(7, 0, 100, 0));
    score.track(track3D(7, 0, 0, 0));
    score.track(track3D(0, 0, 100, 3));
    score.track(track3D(0, 1, 0, 6));
    const std::string white(static_cast<size_t>(kSide) * kSide * 4, '\xFF');
    wc::ByteWriter billboard;
    billboard.u8(96).f32(2).u8(97).f32(2).u8(99).f32(1).f32(1).f32(1).f32(1);
    wc::ContentWriter w;
    // Property 32: render-state word 0, textures on.
    w.stageSize(kWidth, kHeight).propInt(18, 30).propInt(32, 1);
    wc::ScriptSettings{0, 2, 0}.properties(w);
    w.endProperties().tableSize(0xE0, 2).tableSize(0xE1, kTextures).tableSize(0xE7, 1);
    w.scoreCount(1);
    w.section(0x20, wc::scoreBlock({score.end()}));
    w.body().raw(wc::castSection(
        kCastModel, {{0, {wc::castPacket("red", 1, fr::flatSquareModel(1, 1, 0, 0))}},
                     {1, {wc::castPacket("green", 1, fr::flatSquareModel(10, 0, 1, 0))}}}));
    std::vector<wc::CastList> textures = {
        {0,
         {wc::castPacket("target", 16,
                         wc::bitmapRecord(kSide, kSide, 32, {}, white, billboard.bytes()))}}};
    const std::string small(8 * 8 * 4, '\xFF');
    for (int c = 1; c < kTextures; ++c) {
        textures.push_back(
            {c,
             {wc::castPacket("t" + std::to_string(c), 16, wc::bitmapRecord(8, 8, 32, {}, small))}});
    }
    w.body().raw(wc::castSection(kCastTexture, textures));
    w.body().raw(wc::castSection(
        kCastCamera, {{0, {wc::castPacket("eye", 0, wc::cameraRecord(0.5f, 100, 90))}}}));
    wc::ScriptSettings::code(w, a.build());
    w.endBody();
    return w.build();
}

// A screen sub-command of the script with integer operands.
void screen(ScriptAssembler &a, int sub, const std::vector<int> &operands) {
    a.u8(sx::kCall).u8(241).u8(61).u8(sub);
    for (int v : operands) a.intExpr(v);
}

// The first frame's render-target commands on texture cast 0, each answer in a global.
struct Command {
    int sub;
    std::vector<int> operands;
};
// Create the 64 x 64 target of camera B; command 1 gives it a transparent background.
Command create(int command = 0) { return {25, {0, command, kSide, kSide, 0, kCameraB}}; }
Command background(int colour) { return {25, {0, 4, colour, 0, 0, 0}}; }
Command subtree(int track) { return {25, {0, 5, 0, 0, 0, track}}; }
// Command 0 on texture cast `cast`, and the set-up operation (sub-command 21) that applies the
// minimum size; sub-command 23 releases through it with camera -1.
Command createOn(int cast, int w, int h) { return {25, {cast, 0, w, h, 0, kCameraB}}; }
Command setUp(int cast, int w, int h) { return {21, {cast, w, h, 0, kCameraB, -1, 0}}; }
Command release(int cast) { return {23, {cast}}; }

class RenderTargetFrames : public fr::StageFramesJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_GL_TEST_PATH); }
    void SetUp() override { startOn(kWidth, kHeight, "target_frames"); }

    // Plays a content whose first frame runs `commands`; their answers.
    std::vector<int> run(const std::vector<Command> &commands) {
        ScriptAssembler a;
        std::vector<int> answers;
        for (size_t i = 0; i < commands.size(); ++i)
            answers.push_back(
                a.global("answer" + std::to_string(i), wc::kSvInteger, wc::ScriptConst::of(-9)));
        wc::firstFrameHandler(a, [&](ScriptAssembler &s) {
            for (size_t i = 0; i < commands.size(); ++i) {
                s.stmt(ss::kSymbol).global(answers[i]);
                screen(s, commands[i].sub, commands[i].operands);
                s.end();
            }
        });
        tavi::test::LogCapture log;
        PZE_INSTANCE *instance = instance_ = play(targetContent(a));
        EXPECT_NE(instance, nullptr);
        if (instance == nullptr) return {};
        EXPECT_GE(frames(3), 0);
        EXPECT_EQ(log.count("SCRERR: "), 0u) << log.dump();
        std::vector<int> out;
        for (int g : answers) out.push_back(global(instance, g).i);
        return out;
    }
    // The stage's slot in use for texture cast `cast` of the last content, null for none.
    const RENDEREDTEXTBL *slotOf(int cast) const {
        for (const RENDEREDTEXTBL &slot : instance_->stage->renderTargets)
            if (slot.inUse && !slot.isBitmap && slot.castIndex == cast) return &slot;
        return nullptr;
    }
    int targetCount() const { return instance_->stage->renderTargetCount; }
    PZE_INSTANCE *instance_ = nullptr;
};

// Points of the surface: the billboard's middle, a point of the billboard away from the square,
// and one beside the billboard.
constexpr int kMiddleX = kWidth / 2, kMiddleY = kHeight / 2;
constexpr int kBackX = kWidth / 2 - 13, kBackY = kHeight / 2 - 13;
constexpr int kBesideX = 4, kBesideY = kHeight / 2;

std::string rgbOf(const Rgba &p) {
    return std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b);
}

TEST_F(RenderTargetFrames, WithoutATargetTheBillboardShowsItsOwnPicture) {
    EXPECT_TRUE(run({}).empty());
    EXPECT_EQ(fr::hueName(hue(kMiddleX, kMiddleY)), std::string("white"))
        << rgbOf(pixel(kMiddleX, kMiddleY));
    EXPECT_EQ(fr::hueName(hue(kBackX, kBackY)), std::string("white"));
    EXPECT_EQ(fr::hueName(hue(kBesideX, kBesideY)), std::string("green"));
}

TEST_F(RenderTargetFrames, CameraBsViewOfTheRedSquareShowsOnTheBillboard) {
    struct Row {
        const char *name;
        std::vector<Command> commands;
        std::vector<int> answers;
        Hue middle;  // the billboard's middle
        Rgba back;   // the billboard away from the square
    } rows[] = {
        {"the screen's background", {create()}, {1}, Hue::kRed, {0, 0, 0, 255}},
        {"command 4's colour, red and blue bytes exchanged",
         {create(), background(0x00336699)},
         {1, 1},
         Hue::kRed,
         {0x99, 0x66, 0x33, 255}},
        {"a transparent background shows what lies behind",
         {create(1)},
         {1},
         Hue::kRed,
         {0, 255, 0, 255}},
        {"a subtree without the square",
         {create(), subtree(kCameraB)},
         {1, 1},
         Hue::kNone,
         {0, 0, 0, 255}},
        {"the square's own subtree",
         {create(), subtree(kRedSquare)},
         {1, 1},
         Hue::kRed,
         {0, 0, 0, 255}},
        {"subtree 0 limits nothing", {create(), subtree(0)}, {1, 1}, Hue::kRed, {0, 0, 0, 255}},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(run(r.commands), r.answers) << r.name;
        const Rgba middle = pixel(kMiddleX, kMiddleY), back = pixel(kBackX, kBackY);
        EXPECT_EQ(fr::hueName(fr::hueOf(middle)), std::string(fr::hueName(r.middle)))
            << r.name << ": " << rgbOf(middle);
        EXPECT_NEAR(back.r, r.back.r, 2) << r.name << ": " << rgbOf(back);
        EXPECT_NEAR(back.g, r.back.g, 2) << r.name << ": " << rgbOf(back);
        EXPECT_NEAR(back.b, r.back.b, 2) << r.name << ": " << rgbOf(back);
        // Beside the billboard the main view is unchanged: the green square.
        EXPECT_EQ(fr::hueName(hue(kBesideX, kBesideY)), std::string("green")) << r.name;
    }
}

TEST_F(RenderTargetFrames, TheScriptsTargetsTheirSizesAndTheirLimit) {
    std::vector<Command> all;
    std::vector<int> allAnswers;
    for (int c = 0; c < 32; ++c) {
        all.push_back(createOn(c, 8, 8));
        allAnswers.push_back(1);
    }
    all.push_back(createOn(32, 8, 8));
    all.push_back(setUp(32, 8, 8));
    allAnswers.insert(allAnswers.end(), {0, 0});
    struct Row {
        const char *name;
        std::vector<Command> commands;
        std::vector<int> answers;
        int count;
        int width;  // of cast 0's target, 0 for none
    } rows[] = {
        {"the set-up makes width 3 into 8", {setUp(0, 3, 16)}, {1}, 1, 8},
        {"command 0 keeps width 3", {createOn(0, 3, 16)}, {1}, 1, 3},
        {"a second set-up for the cast replaces the first",
         {setUp(0, 16, 16), setUp(0, 32, 32)},
         {1, 1},
         1,
         32},
        {"so does a second command 0", {createOn(0, 16, 16), createOn(0, 32, 32)}, {1, 1}, 1, 32},
        {"a release without a target", {release(0)}, {0}, 0, 0},
        {"a release of the target", {setUp(0, 16, 16), release(0)}, {1, 1}, 0, 0},
        {"a 33rd target is refused both ways", all, allAnswers, 32, 8},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(run(r.commands), r.answers) << r.name;
        ASSERT_NE(instance_, nullptr) << r.name;
        EXPECT_EQ(targetCount(), r.count) << r.name;
        const RENDEREDTEXTBL *slot = slotOf(0);
        EXPECT_EQ(slot ? slot->width : 0, r.width) << r.name;
        EXPECT_EQ(slotOf(32), nullptr) << r.name;
    }
}

}  // namespace
