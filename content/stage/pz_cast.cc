// 2D placement and drawing shared by every back end's bitmap, texture and text objects, and the
// point-in-quad test of 2D picking.
#include "content/stage/pz_cast.h"

#include "content/stage/pz_stage.h"

namespace {

// Window geometry of one axis. Arithmetic runs in 64 bits and ends in 32, as the drawing
// interfaces take it; a stage size of 0 or less scales nothing.
struct Axis {
    // Window size, stage size and window offset along one axis; the offset is already in window
    // pixels, so it is added after the ratio.
    int64_t window;
    int64_t stage;
    int64_t offset;

    int32_t scale(int32_t v) const {
        if (stage <= 0) return v;
        // Multiplying before dividing truncates once, and the 64-bit window field widens the
        // product. With window 1280, stage 640 and offset 10, v = 101 gives 129280 / 640 + 10 =
        // 212.
        return static_cast<int32_t>(v * window / stage + offset);
    }
    // How far a track moves so that its reference coordinate r lands where scale() would put it.
    // With window 1280, stage 640 and offset 0, r = 600 moves by 600 * 640 / 640 = 600, to 1200.
    int32_t anchorOffset(int32_t r) const {
        if (stage <= 0) return 0;
        return static_cast<int32_t>(offset + r * (window - stage) / stage);
    }
};

Axis horizontal(const CStage *s) { return {s->screenWidth, s->stageWidth, s->screenOffsetX}; }
Axis vertical(const CStage *s) { return {s->screenHeight, s->stageHeight, s->screenOffsetY}; }

// The reference coordinate of an anchor: the first, middle or second of two edge coordinates.
int32_t anchorPoint(int anchor, int32_t first, int32_t second) {
    if (anchor == 1) return first;
    // The sum is widened first so two large coordinates cannot overflow. The shift rounds down
    // where a division would truncate toward zero: -3 and 0 give -2.
    if (anchor == 2) return static_cast<int32_t>((int64_t{first} + second) >> 1);
    return second;
}

int32_t horizontalAnchorOffset(const CStage *s, int anchor, const int32_t *quad) {
    // Entries 0 and 2 are the x of the quad's first two points, its left and right edges when
    // upright.
    return horizontal(s).anchorOffset(anchorPoint(anchor, quad[0], quad[2]));
}

int32_t verticalAnchorOffset(const CStage *s, int anchor, const int32_t *quad) {
    // Entries 1 and 7 are the y of the first and fourth points, the top and bottom edges of an
    // upright quad.
    return vertical(s).anchorOffset(anchorPoint(anchor, quad[1], quad[7]));
}

RECT scaledRect(const CStage *s, const RECT &r) {
    const Axis h = horizontal(s), v = vertical(s);
    return {h.scale(r.left), v.scale(r.top), h.scale(r.right), v.scale(r.bottom)};
}

// Places the record's quad (and scales its clip into clipBuffer) in window pixels.
void placeQuad(POINT *quad, CStage *stage, RENDERSCORE *record, RECT **clipOut, RECT *clipBuffer) {
    for (int i = 0; i < 4; ++i) quad[i] = {record->quad[2 * i], record->quad[2 * i + 1]};
    // A byte of 9 (binary 1001) gives h = 1, left, and v = 2, middle.
    int h = record->trackByte & 3, v = (record->trackByte >> 2) & 3;
    int offsetX = 0, offsetY = 0;
    // A track without any anchor of its own scales even under an anchored ancestor. Once one axis
    // is anchored, the ancestor can switch the other axis to mode 4 as well.
    if (record->parentIndex >= 0 && (h || v))
        GetParentOffset(stage, record->parentIndex, &offsetX, &offsetY, &h, &v);
    // Mode 4 falls outside this range, so an offset taken from the ancestor is kept.
    if (h >= 1 && h <= 3) offsetX = horizontalAnchorOffset(stage, h, record->quad);
    if (v >= 1 && v <= 3) offsetY = verticalAnchorOffset(stage, v, record->quad);
    const Axis ax = horizontal(stage), ay = vertical(stage);
    for (int i = 0; i < 4; ++i) {
        // Adding one offset to all four points keeps the size; mode 0 scales each point and so
        // stretches the quad.
        quad[i].x = h ? static_cast<int32_t>(int64_t{quad[i].x} + offsetX) : ax.scale(quad[i].x);
        quad[i].y = v ? static_cast<int32_t>(int64_t{quad[i].y} + offsetY) : ay.scale(quad[i].y);
    }
    // The clip is scaled even when the quad moved by anchors. *clipOut points into the caller's
    // buffer, which has to outlive the drawing call.
    if (record->clipRect) {
        *clipBuffer = scaledRect(stage, *record->clipRect);
        *clipOut = clipBuffer;
    } else {
        *clipOut = nullptr;
    }
}

}  // namespace

void CBitmapCast::DeletePixBuffer() {
    // The comparison reads castRecord, so the record must still be set and alive here if the
    // buffer may be borrowed from it.
    if (!castRecord || pixBuffer != castRecord->pixels) delete[] pixBuffer;
    pixBuffer = nullptr;
}

bool CBitmapCast::GetPickedBitmap(int x, int y, RENDERSCORE *record) {
    const int32_t *q = record->quad;
    // Entries 4 and 5 are the third point, the corner opposite the first. A mirrored quad, whose
    // third point lies left of or above the first, is never picked.
    return q[0] <= x && x < q[4] && q[1] <= y && y < q[5];
}

void CBitmapCast::renderTiles(const RECT &area, RECT *clip) {
    if (width <= 0 || height <= 0) return;  // the steps would never advance
    // The counters are 64 bits wide so that a step past an area edge near the 32-bit limit does
    // not wrap.
    for (int64_t y = area.top; y < area.bottom; y += height) {
        const bool lastRow = y + height > area.bottom;
        for (int64_t x = area.left; x < area.right; x += width) {
            RECT own{static_cast<int32_t>(x), static_cast<int32_t>(y), area.right, area.bottom};
            RECT *tileClip = nullptr;
            // An area 250 wide with 100-pixel tiles starts them at 0, 100 and 200; the last would
            // reach 300, so it gets a clip.
            if (lastRow || x + width > area.right) tileClip = clip ? clip : &own;
            BltBitmap(static_cast<int>(x), static_cast<int>(y), tileClip);
        }
    }
}

void CBitmapCast::RenderBitmap(CStage *stage, RENDERSCORE *record) {
    if (stage->sizeChange) {
        RenderBitmapSizeChange(stage, record);
        return;
    }
    const int32_t *q = record->quad;
    if (record->renderFlags & kRenderTile) {
        renderTiles({q[0], q[1], q[4], q[5]}, nullptr);
    } else if (!textured) {
        BltBitmap(q[0], q[1], record->clipRect);
    } else {
        POINT quad[4];
        for (int i = 0; i < 4; ++i) quad[i] = {q[2 * i], q[2 * i + 1]};
        RenderTRBitmap(quad, record->renderFlags, nullptr, record->clipRect);
    }
}

void CBitmapCast::RenderBitmapSizeChange(CStage *stage, RENDERSCORE *record) {
    if (record->renderFlags & kRenderTile) {
        const int32_t *q = record->quad;
        RECT area = scaledRect(stage, {q[0], q[1], q[4], q[5]});
        RECT tileClip = area;
        if (record->clipRect) {
            const RECT clip = scaledRect(stage, *record->clipRect);
            // Nothing is drawn when the scaled clip and the area have no common part.
            if (!IntersectRect2(&tileClip, &area, &clip)) return;
        }
        renderTiles(area, &tileClip);
        return;
    }
    POINT quad[4];
    RECT clipBuffer;
    RECT *clip = nullptr;
    placeQuad(quad, stage, record, &clip, &clipBuffer);
    if (!textured)
        BltBitmap(quad[0].x, quad[0].y, clip);
    else
        RenderTRBitmap(quad, record->renderFlags, nullptr, clip);
}

void CText::SetRenderTextPos(POINT *quad, CStage *stage, RENDERSCORE *record, RECT **clipOut,
                             RECT *clipBuffer) {
    placeQuad(quad, stage, record, clipOut, clipBuffer);
}

void CText::RenderText(CStage *stage, RENDERSCORE *record) {
    if (!record) {
        RenderTRText(0, 0, 255, nullptr, nullptr);
        return;
    }
    POINT quad[4];
    RECT clipBuffer;
    RECT *clip = nullptr;
    SetRenderTextPos(quad, stage, record, &clip, &clipBuffer);
    // A text without a cast record takes the position overload below, which uses just the quad's
    // first point.
    if (castRecord && (castRecord->style & kTextFixedSize))
        RenderTRText(quad, record->renderFlags, nullptr, clip);
    else
        RenderTRText(quad[0].x, quad[0].y, record->renderFlags, nullptr, clip);
}

bool CText::GetPickedText(int x, int y, RENDERSCORE *record) {
    const int64_t left = record->quad[0], top = record->quad[1];
    return left <= x && x < left + width && top <= y && y < top + height;
}

void GetParentOffset(CStage *stage, int parentTrack, int *offsetX, int *offsetY, int *modeX,
                     int *modeY) {
    // Leaving the outputs alone lets the caller's own anchors and modes stand.
    if (parentTrack < 0 || parentTrack >= stage->renderScoreCount || !stage->renderScores) return;
    const RENDERSCORE *top = stage->renderScores[parentTrack];
    if (!top) return;
    for (int track = parentTrack, p; (p = stage->parentOf(top, track)) >= 0; track = p)
        top = stage->renderScores[p];
    const int h = top->trackByte & 3, v = (top->trackByte >> 2) & 3;
    if (h) {
        *offsetX = horizontalAnchorOffset(stage, h, top->quad);
        *modeX = kAnchorFromAncestor;
    }
    if (v) {
        *offsetY = verticalAnchorOffset(stage, v, top->quad);
        *modeY = kAnchorFromAncestor;
    }
}

int Geo_PolygonPixelCheck(POINT *quad, int x, int y) {
    int inside = 0;
    for (int i = 0; i < 4; ++i) {
        const POINT p = quad[i], q = quad[(i + 1) % 4];
        // A horizontal edge has no single crossing and would make the division below divide by
        // zero.
        if (p.y == q.y) continue;
        // The lower y is excluded and the higher included, so a corner shared by two edges counts
        // once: at y = 10, an edge from 0 to 10 counts and one from 10 to 20 does not.
        if (!((p.y < y && y <= q.y) || (q.y < y && y <= p.y))) continue;
        // The x where the edge meets row y. From (0,0) to (10,20), y = 5 gives 5 * 10 / 20 = 2
        // after truncation.
        const int64_t c = p.x + (int64_t{y} - p.y) * (int64_t{q.x} - p.x) / (int64_t{q.y} - p.y);
        const int64_t lo = p.x < q.x ? p.x : q.x, hi = p.x < q.x ? q.x : p.x;
        // Each crossing strictly left of x flips the answer, so an odd number means inside.
        if (c >= lo && c <= hi && c < x) inside ^= 1;
    }
    return inside;
}
