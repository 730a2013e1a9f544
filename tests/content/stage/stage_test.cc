// The stage's walks over the track hierarchy (parent frames past material tracks, material
// ancestors, visibility of 3D and 2D tracks, re-parenting of child frames) on hand-made render
// lists, malformed parent indexes included, and the screen background colour.
#include "content/stage/pz_stage.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "content/base/render_score.h"
#include "content/stage/pz_frame.h"

namespace tavi::test::content {
namespace {

struct Track {
    int type;
    int parent;
    int visible = 1;
    int cast = 0;
};

// A stage over a render list given as (type, parent, visible, cast) rows, with a plain frame
// for every track.
class Hierarchy {
  public:
    explicit Hierarchy(std::vector<Track> rows)
        : records(rows.size()), pointers(rows.size() + 1), frames(rows.size() + 1) {
        for (size_t i = 0; i < rows.size(); ++i) {
            records[i].type = rows[i].type;
            records[i].parentIndex = rows[i].parent;
            records[i].visible = static_cast<uint8_t>(rows[i].visible);
            records[i].castIndex = rows[i].cast;
            pointers[i] = &records[i];
        }
        stage.renderScores = pointers.data();
        stage.renderScoreCount = static_cast<int>(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            owned.push_back(std::make_unique<CFrame>());
            frames[i] = owned.back()->CreateFrame(&stage, static_cast<int>(i), nullptr);
        }
        stage.frameTable = frames.data();
    }
    RENDERSCORE *at(int i) { return &records[i]; }

    CStageNull stage;
    std::vector<RENDERSCORE> records;
    std::vector<RENDERSCORE *> pointers;
    std::vector<CFrame *> frames;
    std::vector<std::unique_ptr<CFrame>> owned;
};

TEST(Stage, ParentFrameSkipsMaterialTracks) {
    // 0 frame track, 1 material under it, 2 model under the material, 3 material at the top,
    // 4 model under that.
    Hierarchy h({{13, -1}, {15, 0}, {0, 1}, {15, -1}, {0, 3}});
    EXPECT_EQ(h.stage.SearchParentFrame(h.at(2)), h.frames[0]);
    EXPECT_EQ(h.stage.SearchParentFrame(h.at(1)), h.frames[0]);
    EXPECT_EQ(h.stage.SearchParentFrame(h.at(0)), nullptr);
    EXPECT_EQ(h.stage.SearchParentFrame(h.at(4)), nullptr);
    EXPECT_EQ(h.stage.SearchParentMaterial(h.at(2)), 1);
    EXPECT_EQ(h.stage.SearchParentMaterial(h.at(4)), 3);
    EXPECT_EQ(h.stage.SearchParentMaterial(h.at(1)), -1);
}

TEST(Stage, TrackVisibility) {
    const struct {
        const char *name;
        std::vector<Track> rows;
        bool want;  // of the last track
    } cases[] = {
        {"top level", {{0, -1}}, true},
        {"hidden itself", {{0, -1, 0}}, false},
        {"hidden material ancestor", {{13, -1}, {15, 0, 0}, {0, 1}}, true},
        {"hidden frame ancestor", {{13, -1, 0}, {15, 0}, {0, 1}}, false},
        {"hidden grandparent", {{13, -1, 0}, {13, 0}, {0, 1}}, false},
        {"parent outside the list", {{13, -1, 0}, {0, 7}}, true},
        {"parent not below", {{13, -1, 0}, {0, 1}}, true},
        {"cycle above: the walk ends at 0", {{13, 1, 0}, {13, 0}, {0, 1}}, false},
    };
    for (const auto &c : cases) {
        Hierarchy h(c.rows);
        EXPECT_EQ(h.stage.IsTrackVisible(h.at(static_cast<int>(c.rows.size()) - 1)), c.want)
            << c.name;
    }
}

TEST(Stage, TwoDimensionalVisibility) {
    const struct {
        const char *name;
        std::vector<Track> rows;
        bool want;
    } cases[] = {
        {"no cast", {{2, -1, 1, -1}}, false},
        {"top level", {{2, -1}}, true},
        {"under a frame", {{13, -1, 1, -1}, {2, 0}}, true},
        {"under a bitmap without cast", {{2, -1, 1, -1}, {3, 0}}, false},
        {"under a procedural without cast", {{29, -1, 1, -1}, {2, 0}}, false},
        {"2D chain up to a frame", {{13, -1, 1, -1}, {2, 0}, {3, 1}, {2, 2}}, true},
        {"bad cast two up", {{2, -1, 1, -1}, {3, 0}, {2, 1}}, false},
        {"2D cycle", {{2, 1}, {2, 0}}, true},
        {"parent outside", {{2, 9}}, true},
    };
    for (const auto &c : cases) {
        Hierarchy h(c.rows);
        EXPECT_EQ(h.stage.Is2DVisivble(h.at(static_cast<int>(c.rows.size()) - 1)), c.want)
            << c.name;
    }
}

TEST(Stage, AdjustChildPointerReparentsLaterChildren) {
    Hierarchy h({{13, -1}, {0, 0}, {0, 1}, {0, 0}});
    CFrame replacement;
    h.frames[2] = nullptr;  // a child without a frame is passed over
    h.stage.AdjustChildPointer(0, &replacement);
    EXPECT_EQ(h.frames[1]->parent, &replacement);
    EXPECT_EQ(h.frames[3]->parent, &replacement);
    EXPECT_EQ(h.frames[0]->parent, nullptr);
    h.stage.AdjustChildPointer(-1, &replacement);  // no track: nothing
    EXPECT_EQ(h.frames[0]->parent, nullptr);
}

TEST(Stage, ScreenBackgroundColourExchangesRedAndBlue) {
    CStageNull stage;
    stage.EXSetScreenBGColor(0xAA112233);
    EXPECT_EQ(stage.screenBGColor, 0xAA332211u);
    stage.EXSetScreenBGColor(0x00FF0000);
    EXPECT_EQ(stage.screenBGColor, 0x000000FFu);
}

}  // namespace
}  // namespace tavi::test::content
