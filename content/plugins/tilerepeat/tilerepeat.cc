// The tile-repeat generator plug-in: draws one bitmap cast into a procedural track's rectangle,
// stretched once over it, or repeated at the bitmap's natural size across it (left to right) or
// down it (top to bottom), clipping the last tile at the track's edge. It keeps no state and
// draws only through the callbacks of the host block it is handed; it links nothing of the engine.
//
// Its own helpers are file-local, so that its calls of them stay inside the library even when the
// engine, which exports entries of the same names, is loaded beside it.
#include <algorithm>
#include <cstdint>

#include "content/stage/pz_generator_abi.h"

namespace {

enum TileMode : int32_t {
    kModeStretch = 0,
    kModeAcross = 1,
    kModeDown = 2,
};

void completeQuad(POINT *quad) {
    quad[1] = POINT{quad[2].x, quad[0].y};
    quad[3] = POINT{quad[0].x, quad[2].y};
}

int32_t clampEdge(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// One run of tiles along one axis: `start` to `end` in steps of `step`; `place` turns a tile's
// [from, to) span into its quad. The tile that reaches past `end` is drawn with `last` and ends
// the run; the others with the caller's clip.
template <typename Place>
void drawRun(const PROCEDURAL_HOST &host, int32_t cast, uint32_t flags, RECT *clip, RECT last,
             int32_t start, int32_t end, int32_t step, Place place) {
    if (start >= end || step <= 0) return;  // a zero size would never advance
    for (int64_t at = start;;) {
        const int64_t next = at + step;
        POINT quad[4];
        place(quad, clampEdge(at), clampEdge(next));
        completeQuad(quad);
        if (next > end) {
            host.Render2DBitmap(cast, true, quad, flags, nullptr, &last, host.stage);
            return;
        }
        host.Render2DBitmap(cast, true, quad, flags, nullptr, clip, host.stage);
        if (next >= end) return;
        at = next;
    }
}

void renderTiles(PROCEDURAL_HOST *host, POINT *q, uint32_t flags, RECT *clip) {
    if (!host || !q || !host->params1 || !host->params3 || !host->GetBitmapSize ||
        !host->Render2DBitmap)
        return;
    const int32_t cast = host->params1[0];
    const int32_t mode = host->params3[0];
    int32_t w = 0, h = 0;
    host->GetBitmapSize(cast, &w, &h, host->stage);
    const int32_t left = q[0].x, top = q[0].y, right = q[1].x, bottom = q[2].y;
    if (mode == kModeStretch) {
        host->Render2DBitmap(cast, true, q, flags, nullptr, clip, host->stage);
        return;
    }
    if (mode != kModeAcross && mode != kModeDown) return;
    RECT last{left, top, right, bottom};
    if (clip) {
        last = *clip;
        last.right = std::min(last.right, right);
        last.bottom = std::min(last.bottom, bottom);
    }
    if (mode == kModeAcross) {
        drawRun(*host, cast, flags, clip, last, left, right, w,
                [&](POINT *quad, int32_t from, int32_t to) {
                    quad[0] = POINT{from, top};
                    quad[2] = POINT{to, bottom};
                });
    } else {
        drawRun(*host, cast, flags, clip, last, top, bottom, h,
                [&](POINT *quad, int32_t from, int32_t to) {
                    quad[0] = POINT{left, from};
                    quad[2] = POINT{right, to};
                });
    }
}

}  // namespace

PZ_GENERATOR_EXPORT int32_t ProceduralGenInit(PROCEDURAL_HOST *, int32_t, int32_t *) { return 0; }

PZ_GENERATOR_EXPORT int32_t ProceduralGenRelease(PROCEDURAL_HOST *, int32_t, int32_t) { return 0; }

PZ_GENERATOR_EXPORT int32_t ProceduralGenRender2D(PROCEDURAL_HOST *host, POINT *quad,
                                                  uint32_t flags, RECT *clip, RECT *) {
    renderTiles(host, quad, flags, clip);
    return 0;
}

PZ_GENERATOR_EXPORT void PosCopy13(POINT *quad) {
    if (quad) completeQuad(quad);
}
