// The engine's own generator, bound when a procedural cast names no plug-in or its library cannot
// be opened. It draws a nine-piece frame through the host callbacks: four corner bitmaps at their
// natural size, four edges stretched between them, a stretched centre, and a label bitmap placed
// in the middle. It keeps no state; the engine exports it under the plug-in names, so it is also
// the reference user of the generator contract.
#include <cstdint>

#include "content/stage/pz_procedural.h"
#include "content/stage/pz_stage.h"

namespace {

// Bitmap cast slots of the first integer block.
enum Piece : int {
    kTopLeft = 0,
    kTopRight,
    kBottomRight,
    kBottomLeft,
    kTopEdge,
    kBottomEdge,
    kLeftEdge,
    kRightEdge,
    kCentre,
    kPieceCount,
};

struct Size {
    int32_t w = 0;
    int32_t h = 0;
};

void completeQuad(POINT *quad) {
    quad[1] = POINT{quad[2].x, quad[0].y};
    quad[3] = POINT{quad[0].x, quad[2].y};
}

class FramePainter {
  public:
    FramePainter(PROCEDURAL_HOST &host, uint32_t flags, RECT *clip)
        : host_(host), flags_(flags), clip_(clip) {}

    // A piece at its natural size from (x, y).
    void natural(int32_t cast, int64_t x, int64_t y) {
        POINT quad[4] = {{clampToInt32(x), clampToInt32(y)}, {}, {}, {}};
        quad[2] = quad[0];
        completeQuad(quad);
        host_.Render2DBitmap(cast, false, quad, flags_, nullptr, clip_, host_.stage);
    }
    // A piece stretched from (x0, y0) to (x1, y1).
    void stretched(int32_t cast, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        POINT quad[4] = {
            {clampToInt32(x0), clampToInt32(y0)}, {}, {clampToInt32(x1), clampToInt32(y1)}, {}};
        completeQuad(quad);
        host_.Render2DBitmap(cast, true, quad, flags_, nullptr, clip_, host_.stage);
    }

  private:
    PROCEDURAL_HOST &host_;
    uint32_t flags_;
    RECT *clip_;
};

}  // namespace

PZ_GENERATOR_EXPORT int32_t ProceduralGenInit(PROCEDURAL_HOST *, int32_t, int32_t *) { return 0; }

PZ_GENERATOR_EXPORT int32_t ProceduralGenRelease(PROCEDURAL_HOST *, int32_t, int32_t) { return 0; }

PZ_GENERATOR_EXPORT int32_t ProceduralGenRender2D(PROCEDURAL_HOST *host, POINT *q, uint32_t flags,
                                                  RECT *clip, RECT *) {
    if (!host || !q || !host->GetBitmapSize || !host->Render2DBitmap) return 0;
    const int64_t left = q[0].x, top = q[0].y, right = q[1].x, bottom = q[2].y;
    // A missing block makes its indexes invalid: -1 is outside every cast table.
    int32_t casts[kPieceCount];
    for (int i = 0; i < kPieceCount; ++i) casts[i] = host->params1 ? host->params1[i] : -1;
    const int32_t label = host->trackParams ? host->trackParams[0] : -1;
    const float placement = host->paramsF ? host->paramsF[0] : 0.0f;

    Size s[kPieceCount];
    for (int i = 0; i < kPieceCount; ++i)
        host->GetBitmapSize(casts[i], &s[i].w, &s[i].h, host->stage);
    Size l;
    host->GetBitmapSize(label, &l.w, &l.h, host->stage);

    FramePainter paint(*host, flags, clip);
    paint.natural(casts[kTopLeft], left, top);
    paint.natural(casts[kTopRight], right - s[kTopRight].w, top);
    paint.natural(casts[kBottomRight], right - s[kBottomRight].w, bottom - s[kBottomRight].h);
    paint.natural(casts[kBottomLeft], left, bottom - s[kBottomLeft].h);
    const int64_t middleWidth = (right - left) - s[kTopLeft].w - s[kTopRight].w;
    const int64_t middleHeight = (bottom - top) - s[kTopLeft].h - s[kBottomLeft].h;
    if (middleWidth > 0) {
        paint.stretched(casts[kTopEdge], left + s[kTopLeft].w, top, right - s[kTopRight].w,
                        top + s[kTopLeft].h);
        paint.stretched(casts[kBottomEdge], left + s[kBottomLeft].w, bottom - s[kBottomLeft].h,
                        right - s[kTopRight].w, bottom);
    }
    if (middleHeight > 0) {
        paint.stretched(casts[kLeftEdge], left, top + s[kTopLeft].h, left + s[kTopLeft].w,
                        bottom - s[kBottomLeft].h);
        paint.stretched(casts[kRightEdge], right - s[kTopLeft].w, top + s[kTopRight].h, right,
                        bottom - s[kBottomRight].h);
        if (middleWidth > 0)
            paint.stretched(casts[kCentre], left + s[kTopLeft].w, top + s[kTopLeft].h,
                            right - s[kBottomLeft].w, bottom - s[kBottomLeft].h);
    }
    const int64_t x = placement == 0.0f
                          ? (left + right - l.w) >> 1
                          : left + saturateToInt(static_cast<float>(right - left) * placement);
    paint.natural(label, x, (top + bottom - l.h) >> 1);
    return 0;
}

PZ_GENERATOR_EXPORT void PosCopy13(POINT *quad) {
    if (quad) completeQuad(quad);
}
