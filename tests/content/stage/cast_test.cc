// The stage's shared 2D code through a recording back end, on a 320x240 stage shown at 640x480
// with an offset of (8, 4): tiled, blitted and textured bitmaps, the size-change placement with
// anchors and ancestors' offsets, text placement and picking, and the point-in-quad test.
#include "content/stage/pz_cast.h"

#include <vector>

#include <gtest/gtest.h>

#include "content/stage/pz_stage.h"
#include "tests/content/stage/recording_backend.h"

namespace tavi::test::content {
namespace {

bool sameRect(const RECT &a, const RECT &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The stage with its own render records.
class Stage2D {
  public:
    explicit Stage2D(int count) : records(count), pointers(count + 1) {
        for (int i = 0; i < count; ++i) {
            records[i].parentIndex = -1;
            pointers[i] = &records[i];
        }
        stage.renderScores = pointers.data();
        stage.renderScoreCount = count;
        stage.stageWidth = 320, stage.stageHeight = 240;
        stage.screenWidth = 640, stage.screenHeight = 480;
        stage.screenOffsetX = 8, stage.screenOffsetY = 4;
    }
    // The record's quad as the rectangle left, top, right, bottom.
    void setRect(int i, int left, int top, int right, int bottom) {
        const int32_t q[8] = {left, top, right, top, right, bottom, left, bottom};
        std::copy(q, q + 8, records[i].quad);
    }
    CStageNull stage;
    std::vector<RENDERSCORE> records;
    std::vector<RENDERSCORE *> pointers;
};

struct Tile {
    int x, y;
    bool clipped;
    RECT clip;
};

void expectTiles(const std::vector<DrawCall> &calls, const std::vector<Tile> &want) {
    ASSERT_EQ(calls.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "tile " << i);
        EXPECT_EQ(calls[i].kind, DrawCall::kBlt);
        EXPECT_EQ(calls[i].quad[0].x, want[i].x);
        EXPECT_EQ(calls[i].quad[0].y, want[i].y);
        ASSERT_EQ(calls[i].clip.has_value(), want[i].clipped);
        if (want[i].clipped) {
            EXPECT_TRUE(sameRect(*calls[i].clip, want[i].clip));
        }
    }
}

TEST(Bitmap, TileModeStepsByTheBitmapSize) {
    Stage2D s(1);
    s.records[0].renderFlags = kRenderTile;
    RECT trackClip{0, 0, 5, 5};
    s.records[0].clipRect = &trackClip;  // not used in tile mode
    RecordingBitmap bitmap;
    bitmap.width = bitmap.height = 10;

    s.setRect(0, 0, 0, 25, 10);
    bitmap.RenderBitmap(&s.stage, &s.records[0]);
    expectTiles(bitmap.calls,
                {{0, 0, false, {}}, {10, 0, false, {}}, {20, 0, true, {20, 0, 25, 10}}});

    // A row that overhangs the bottom clips every tile and is the last.
    bitmap.calls.clear();
    s.setRect(0, 0, 0, 20, 15);
    bitmap.RenderBitmap(&s.stage, &s.records[0]);
    expectTiles(bitmap.calls, {{0, 0, false, {}},
                               {10, 0, false, {}},
                               {0, 10, true, {0, 10, 20, 15}},
                               {10, 10, true, {10, 10, 20, 15}}});

    // Nothing when the top is not above the bottom, or when a step would not advance.
    const struct {
        int top, bottom, width, height;
    } empty[] = {{10, 10, 10, 10}, {12, 10, 10, 10}, {0, 10, 0, 10}, {0, 10, 10, -1}};
    for (const auto &e : empty) {
        bitmap.calls.clear();
        bitmap.width = e.width, bitmap.height = e.height;
        s.setRect(0, 0, e.top, 25, e.bottom);
        bitmap.RenderBitmap(&s.stage, &s.records[0]);
        EXPECT_TRUE(bitmap.calls.empty()) << e.top << " " << e.width << " " << e.height;
    }
}

TEST(Bitmap, BlittedOrTexturedWithTheTracksClip) {
    Stage2D s(1);
    s.setRect(0, 5, 6, 30, 40);
    s.records[0].renderFlags = 0x80FF;
    RECT clip{1, 2, 3, 4};
    s.records[0].clipRect = &clip;
    RecordingBitmap bitmap;
    bitmap.RenderBitmap(&s.stage, &s.records[0]);
    bitmap.textured = 1;
    bitmap.RenderBitmap(&s.stage, &s.records[0]);
    ASSERT_EQ(bitmap.calls.size(), 2u);
    EXPECT_EQ(bitmap.calls[0].kind, DrawCall::kBlt);
    EXPECT_EQ(bitmap.calls[0].quad[0].x, 5);
    EXPECT_TRUE(sameRect(*bitmap.calls[0].clip, clip));
    EXPECT_EQ(bitmap.calls[1].kind, DrawCall::kTRBitmap);
    EXPECT_EQ(bitmap.calls[1].flags, 0x80FFu);
    EXPECT_EQ(bitmap.calls[1].quad[2].x, 30);
    EXPECT_EQ(bitmap.calls[1].quad[3].y, 40);
}

TEST(Bitmap, SizeChangePath) {
    Stage2D s(1);
    s.stage.sizeChange = 1;
    RecordingBitmap bitmap;
    bitmap.width = bitmap.height = 10;

    // Tiles at natural size over the scaled rectangle (8, 4)-(56, 14); overhanging ones get the
    // scaled rectangle, or its intersection with the scaled clip.
    s.setRect(0, 0, 0, 24, 5);
    s.records[0].renderFlags = kRenderTile;
    bitmap.RenderBitmap(&s.stage, &s.records[0]);
    const RECT area{8, 4, 56, 14};
    expectTiles(bitmap.calls, {{8, 4, false, {}},
                               {18, 4, false, {}},
                               {28, 4, false, {}},
                               {38, 4, false, {}},
                               {48, 4, true, area}});
    bitmap.calls.clear();
    RECT clip{0, 0, 10, 5};
    s.records[0].clipRect = &clip;
    bitmap.RenderBitmap(&s.stage, &s.records[0]);
    ASSERT_EQ(bitmap.calls.size(), 5u);
    EXPECT_TRUE(sameRect(*bitmap.calls[4].clip, {8, 4, 28, 14}));
    bitmap.calls.clear();
    RECT outside{30, 0, 40, 5};
    s.records[0].clipRect = &outside;
    bitmap.RenderBitmap(&s.stage, &s.records[0]);
    EXPECT_TRUE(bitmap.calls.empty());

    // Without tiles and anchors the quad and the clip are scaled.
    s.records[0].renderFlags = 0;
    s.records[0].clipRect = &clip;
    bitmap.RenderBitmap(&s.stage, &s.records[0]);
    ASSERT_EQ(bitmap.calls.size(), 1u);
    EXPECT_EQ(bitmap.calls[0].quad[0].x, 8);
    EXPECT_TRUE(sameRect(*bitmap.calls[0].clip, {8, 4, 28, 14}));
    bitmap.calls.clear();
    bitmap.textured = 1;
    s.records[0].clipRect = nullptr;
    s.setRect(0, 10, 20, 30, 40);
    bitmap.RenderBitmap(&s.stage, &s.records[0]);
    ASSERT_EQ(bitmap.calls.size(), 1u);
    EXPECT_EQ(bitmap.calls[0].kind, DrawCall::kTRBitmap);
    EXPECT_EQ(bitmap.calls[0].quad[2].x, 68);
    EXPECT_EQ(bitmap.calls[0].quad[2].y, 84);
    EXPECT_FALSE(bitmap.calls[0].clip.has_value());
}

// Anchored axes move by the anchor's offset and keep the unscaled size; the others are scaled.
TEST(Placement, AnchorsOnEachAxis) {
    const struct {
        int h, v;
        int wantLeft, wantTop, wantRight, wantBottom;
    } cases[] = {
        {0, 0, 88, 44, 208, 124},   // scaled: 2x + 8, 2y + 4
        {1, 0, 88, 44, 148, 124},   // offset 8 + 40
        {2, 0, 118, 44, 178, 124},  // offset 8 + 70
        {3, 0, 148, 44, 208, 124},  // offset 8 + 100
        {0, 1, 88, 44, 208, 84},    // offset 4 + 20
        {0, 2, 88, 64, 208, 104},   // offset 4 + 40
        {0, 3, 88, 84, 208, 124},   // offset 4 + 60
        {2, 3, 118, 84, 178, 124},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "anchors " << c.h << "," << c.v);
        Stage2D s(1);
        s.setRect(0, 40, 20, 100, 60);
        s.records[0].trackByte = static_cast<uint8_t>(c.h | c.v << 2);
        RECT clip{10, 10, 20, 20};
        s.records[0].clipRect = &clip;
        POINT quad[4];
        RECT buffer, *clipOut = nullptr;
        CText::SetRenderTextPos(quad, &s.stage, &s.records[0], &clipOut, &buffer);
        EXPECT_EQ(quad[0].x, c.wantLeft);
        EXPECT_EQ(quad[0].y, c.wantTop);
        EXPECT_EQ(quad[2].x, c.wantRight);
        EXPECT_EQ(quad[2].y, c.wantBottom);
        EXPECT_EQ(quad[1].x, c.wantRight);
        EXPECT_EQ(quad[3].y, c.wantBottom);
        ASSERT_EQ(clipOut, &buffer);  // the clip is scaled, never anchored
        EXPECT_TRUE(sameRect(buffer, {28, 24, 48, 44}));
    }
}

TEST(Placement, ChildTakesTheOutermostAncestorsOffset) {
    Stage2D s(3);
    s.setRect(0, 40, 20, 100, 60);
    s.records[0].trackByte = 3 << 2;  // bottom edge: offset 4 + 60
    s.records[1].parentIndex = 0;
    s.records[1].trackByte = 1;  // the middle generation's own anchor does not count
    s.records[2].parentIndex = 1;
    s.records[2].trackByte = 1 << 2;  // its own top anchor gives way to the ancestor's
    s.setRect(2, 10, 10, 20, 30);
    POINT quad[4];
    RECT buffer, *clipOut = &buffer;
    CText::SetRenderTextPos(quad, &s.stage, &s.records[2], &clipOut, &buffer);
    EXPECT_EQ(clipOut, nullptr);
    EXPECT_EQ(quad[0].y, 10 + 64);
    EXPECT_EQ(quad[2].y, 30 + 64);
    EXPECT_EQ(quad[0].x, 28);  // no horizontal anchor anywhere: scaled
    EXPECT_EQ(quad[2].x, 48);

    int ox = -1, oy = -1, mx = -1, my = -1;
    GetParentOffset(&s.stage, 1, &ox, &oy, &mx, &my);
    EXPECT_EQ(ox, -1);  // the ancestor's axis without anchor is not written
    EXPECT_EQ(mx, -1);
    EXPECT_EQ(oy, 64);
    EXPECT_EQ(my, kAnchorFromAncestor);
}

// A parent index outside the list or not below the track ends the walk there.
TEST(Placement, BadParentIndexesEndTheWalk) {
    Stage2D s(3);
    s.setRect(1, 40, 20, 100, 60);
    s.records[1].trackByte = 1;
    s.records[1].parentIndex = 1;  // itself
    s.records[2].parentIndex = 2;
    int ox = 0, oy = 0, mx = 0, my = 0;
    GetParentOffset(&s.stage, 1, &ox, &oy, &mx, &my);
    EXPECT_EQ(ox, 48);
    EXPECT_EQ(mx, kAnchorFromAncestor);
    // Outside the list: nothing written; a record that is its own parent is the outermost.
    for (int parent : {3, 1000, -1}) {
        mx = 0;
        GetParentOffset(&s.stage, parent, &ox, &oy, &mx, &my);
        EXPECT_EQ(mx, 0) << parent;
    }
    s.records[1].parentIndex = 2;  // not below
    mx = 0;
    GetParentOffset(&s.stage, 1, &ox, &oy, &mx, &my);
    EXPECT_EQ(mx, kAnchorFromAncestor);
}

TEST(Placement, NoStageSizeScalesNothing) {
    Stage2D s(1);
    s.stage.stageWidth = 0, s.stage.stageHeight = -5;
    s.setRect(0, 40, 20, 100, 60);
    s.records[0].trackByte = 2 | 2 << 2;
    POINT quad[4];
    RECT buffer, *clipOut;
    CText::SetRenderTextPos(quad, &s.stage, &s.records[0], &clipOut, &buffer);
    EXPECT_EQ(quad[0].x, 40);
    EXPECT_EQ(quad[2].y, 60);
    s.records[0].trackByte = 0;
    CText::SetRenderTextPos(quad, &s.stage, &s.records[0], &clipOut, &buffer);
    EXPECT_EQ(quad[0].x, 40);
    EXPECT_EQ(quad[0].y, 20);
}

TEST(Text, RenderAndPick) {
    Stage2D s(1);
    s.setRect(0, 40, 20, 100, 60);
    s.records[0].renderFlags = 0x2010;
    s.records[0].trackByte = 2;  // centre: offset 8 + 70, the width kept
    TEXTDATA data{};
    RecordingText text;
    text.castRecord = &data;
    text.RenderText(&s.stage, nullptr);
    text.RenderText(&s.stage, &s.records[0]);
    data.style = kTextFixedSize;
    text.RenderText(&s.stage, &s.records[0]);
    ASSERT_EQ(text.calls.size(), 3u);
    EXPECT_EQ(text.calls[0].kind, DrawCall::kTextPoint);
    EXPECT_EQ(text.calls[0].flags, 255u);
    EXPECT_EQ(text.calls[0].quad[0].x, 0);
    EXPECT_EQ(text.calls[1].kind, DrawCall::kTextPoint);
    EXPECT_EQ(text.calls[1].quad[0].x, 118);
    EXPECT_EQ(text.calls[1].quad[0].y, 44);
    EXPECT_EQ(text.calls[1].flags, 0x2010u);
    EXPECT_EQ(text.calls[2].kind, DrawCall::kTextQuad);
    EXPECT_EQ(text.calls[2].quad[1].x - text.calls[2].quad[0].x, 60);

    text.width = 30, text.height = 12;
    EXPECT_TRUE(text.GetPickedText(40, 20, &s.records[0]));
    EXPECT_TRUE(text.GetPickedText(69, 31, &s.records[0]));
    EXPECT_FALSE(text.GetPickedText(70, 25, &s.records[0]));  // right edge
    EXPECT_FALSE(text.GetPickedText(50, 32, &s.records[0]));
    RecordingBitmap bitmap;
    EXPECT_TRUE(bitmap.GetPickedBitmap(99, 59, &s.records[0]));
    EXPECT_FALSE(bitmap.GetPickedBitmap(100, 30, &s.records[0]));
    EXPECT_FALSE(bitmap.GetPickedBitmap(39, 30, &s.records[0]));
}

TEST(Bitmap, DeletePixBufferKeepsTheCastsOwnPixels) {
    uint8_t own[4] = {};
    BMPDATA record{};
    record.pixels = own;
    RecordingBitmap bitmap;
    bitmap.castRecord = &record;
    bitmap.pixBuffer = own;
    bitmap.DeletePixBuffer();
    EXPECT_EQ(bitmap.pixBuffer, nullptr);
    bitmap.pixBuffer = new uint8_t[8];
    bitmap.DeletePixBuffer();  // LeakSanitizer sees a leak if this is not freed
    EXPECT_EQ(bitmap.pixBuffer, nullptr);
}

TEST(Polygon, PixelCheck) {
    POINT square[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    POINT dart[4] = {{0, 0}, {10, 5}, {0, 10}, {4, 5}};  // concave at (4, 5)
    const struct {
        POINT *quad;
        int x, y, want;
    } cases[] = {
        {square, 0, 5, 0},  // on the left edge
        {square, 5, 5, 1},  {square, 1, 9, 1}, {square, 5, 10, 1}, {square, 15, 5, 0},
        {square, -1, 5, 0}, {square, 5, 0, 0}, {square, 5, 11, 0}, {dart, 6, 5, 1},
        {dart, 5, 4, 1},    {dart, 2, 5, 0},  // in the notch
        {dart, 1, 4, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Geo_PolygonPixelCheck(c.quad, c.x, c.y), c.want) << c.x << "," << c.y;
}

}  // namespace
}  // namespace tavi::test::content
