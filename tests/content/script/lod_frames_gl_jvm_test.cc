// Levels of detail of a model track set by its frame script, played through the Java fixture on
// the GL stage: model casts of distinct colours tell which cast the track shows at a camera
// distance, with the script's answers read from its globals. The list's limits, its clearing, and
// its survival when a swap changes the track's model and the frame update changes it back, all in
// pixels.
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
constexpr int kLength = 8;
constexpr int kModelTrack = 1;
// Model casts: 0 red (the track's own), 1 white, 2 green, 3 blue.
constexpr int kCasts = 4;

// Stage 64 x 48: track 0 a camera at the origin looking down +z (90 degrees, far 1000), track 1 a
// square of side 200 of model cast 0 at distance `distance` ahead of it, naming script object 0
// in every frame.
std::string lodContent(const ScriptAssembler &a, float distance) {
    wc::TrackWriter camera;
    camera.length(kLength).type(7).cast(0).parent(-1).block(
        32, wc::shownBlock3D(kLength, {{0, {0, 0, 0}}}));
    wc::TrackWriter model;
    model.length(kLength).type(0).cast(0).parent(-1).block(
        32, wc::shownBlock3D(kLength, {{0, {0, 0, distance}}}));
    wc::scriptTrack(model, std::vector<int16_t>(kLength, 0));
    wc::ScoreWriter score;
    score.name("main").tracks(2).track(camera.end()).track(model.end());
    wc::ContentWriter w;
    w.stageSize(kWidth, kHeight).propInt(18, 30);
    wc::ScriptSettings{0, 2, 0}.properties(w);
    w.endProperties().tableSize(0xE0, kCasts).tableSize(0xE7, 1).scoreCount(1);
    w.section(0x20, wc::scoreBlock({score.end()}));
    const float colours[kCasts][3] = {{1, 0, 0}, {1, 1, 1}, {0, 1, 0}, {0, 0, 1}};
    std::vector<wc::CastList> models;
    for (int c = 0; c < kCasts; ++c) {
        models.push_back({c,
                          {wc::castPacket("square" + std::to_string(c), 1,
                                          fr::flatSquareModel(100, colours[c][0], colours[c][1],
                                                              colours[c][2]))}});
    }
    w.body().raw(wc::castSection(kCastModel, models));
    w.body().raw(wc::castSection(
        kCastCamera, {{0, {wc::castPacket("eye", 0, wc::cameraRecord(0.5f, 1000, 90))}}}));
    wc::ScriptSettings::code(w, a.build());
    w.endBody();
    return w.build();
}

// One call of the script: a level-of-detail entry (cast, near, far) for the model track, or a
// swap of the track to another cast; its answer goes into a global of its own.
struct Call {
    enum Kind { kEntry, kSwap } kind;
    int cast;
    double nearDistance = 0, farDistance = 0;
};
Call entry(int cast, double nearDistance, double farDistance) {
    return {Call::kEntry, cast, nearDistance, farDistance};
}
Call swapTo(int cast) { return {Call::kSwap, cast}; }

// The first frame's calls; the globals that hold their answers, in order.
std::vector<int> emitCalls(ScriptAssembler &a, const std::vector<Call> &calls) {
    std::vector<int> answers;
    for (size_t i = 0; i < calls.size(); ++i)
        answers.push_back(
            a.global("answer" + std::to_string(i), wc::kSvInteger, wc::ScriptConst::of(-9)));
    wc::firstFrameHandler(a, [&](ScriptAssembler &s) {
        for (size_t i = 0; i < calls.size(); ++i) {
            const Call &c = calls[i];
            s.stmt(ss::kSymbol).global(answers[i]).u8(sx::kCall).u8(241).u8(63);
            if (c.kind == Call::kEntry) {
                s.u8(26).intExpr(0).intExpr(kModelTrack).intExpr(c.cast);
                s.pushFloat(c.nearDistance).end().pushFloat(c.farDistance).end();
            } else {
                // Swap with the flag set: the track alone changes.
                s.u8(28).intExpr(0).intExpr(kModelTrack).intExpr(c.cast);
                s.u8(sx::kTrue).end().u8(sx::kTrue).end();
            }
            s.end();
        }
    });
    return answers;
}

class LodFrames : public fr::StageFramesJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_GL_TEST_PATH); }
    void SetUp() override { startOn(kWidth, kHeight, "lod_frames"); }

    struct Row {
        const char *name;
        std::vector<Call> calls;
        std::vector<int> answers;  // 1 true, 0 false
        float distance;
        Hue shown;  // at the centre of the stage
    };
    void expectRows(const std::vector<Row> &rows) {
        for (const Row &r : rows) {
            ScriptAssembler a;
            const std::vector<int> answers = emitCalls(a, r.calls);
            PZE_INSTANCE *instance = play(lodContent(a, r.distance));
            ASSERT_NE(instance, nullptr) << r.name;
            // The choice reads the position the frame had at the last update: three frames.
            EXPECT_GE(frames(3), 0) << r.name;
            for (size_t i = 0; i < answers.size(); ++i)
                EXPECT_EQ(global(instance, answers[i]).i, r.answers[i]) << r.name << ", call " << i;
            const tavi::test::Rgba p = pixel(kWidth / 2, kHeight / 2);
            EXPECT_EQ(std::string(fr::hueName(fr::hueOf(p))), fr::hueName(r.shown))
                << r.name << ": " << int(p.r) << "," << int(p.g) << "," << int(p.b);
        }
    }
};

TEST_F(LodFrames, TheLatestEntryInRangeChoosesTheCastByCameraDistance) {
    const std::vector<Call> two = {entry(2, 0, 100), entry(3, 50, 200)};
    expectRows({
        {"no list", {}, {}, 20, Hue::kRed},
        {"at 20 only the first entry", two, {1, 1}, 20, Hue::kGreen},
        {"at 75 the later entry wins", two, {1, 1}, 75, Hue::kBlue},
        {"at 150 the second alone", two, {1, 1}, 150, Hue::kBlue},
        {"at 300 neither: the track's own cast", two, {1, 1}, 300, Hue::kRed},
        {"a negative far distance has no limit", {entry(2, 250, -1)}, {1}, 300, Hue::kGreen},
        {"below the near distance", {entry(2, 250, -1)}, {1}, 20, Hue::kRed},
    });
}

TEST_F(LodFrames, TheListRefusesAnEleventhEntryAndUnknownCastsAndClearsOnANegativeCast) {
    std::vector<Call> eleven(10, entry(3, 0, 1000));
    eleven.push_back(entry(2, 0, 1000));
    std::vector<int> tenTrue(10, 1);
    tenTrue.push_back(0);
    expectRows({
        {"an 11th entry is refused", eleven, tenTrue, 20, Hue::kBlue},
        {"a cast past the model table", {entry(kCasts, 0, 1000)}, {0}, 20, Hue::kRed},
        {"a negative cast clears the list",
         {entry(2, 0, 100), entry(-1, 0, 0)},
         {1, 1},
         20,
         Hue::kRed},
        {"entries after the clearing count",
         {entry(2, 0, 100), entry(-1, 0, 0), entry(3, 0, 100)},
         {1, 1, 1},
         20,
         Hue::kBlue},
    });
}

TEST_F(LodFrames, TheListSurvivesTheModelChangesOfASwap) {
    // A swap replaces the track's frame by one of the skin; the next frame update finds the
    // frame's cast apart from the timeline's and changes it back. Both changes hand the list on.
    expectRows({
        {"a swap to its own cast is refused", {swapTo(0)}, {0}, 20, Hue::kRed},
        {"the next update restores the timeline's cast", {swapTo(1)}, {1}, 20, Hue::kRed},
        {"inside the range the entry still wins",
         {entry(2, 0, 100), swapTo(1)},
         {1, 1},
         20,
         Hue::kGreen},
        {"outside it the timeline's cast shows",
         {entry(2, 0, 100), swapTo(1)},
         {1, 1},
         300,
         Hue::kRed},
    });
}

}  // namespace
