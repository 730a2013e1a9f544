// 2D placement and texture animation of the timeline: the corners of a 2D track's picture from
// its cast's natural size, its element's size, position and angle and its parent's placement;
// and the texture numbers and wrap values that child tracks set on the sections of their parent
// model, as override records the stage applies or written into the model directly. The section
// walk stops at the override table's size, since a cast switch can give the parent a model with
// more sections than the table was made for.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "content/player/pz_player.h"
#include "content/stage/pz_stage.h"

namespace {

constexpr int32_t kTrackBitmap = 2;
constexpr int32_t kTrackText = 3;
constexpr int32_t kTrackProcedural = 29;
constexpr int32_t kPlaceFree = 0x01;     // scaled and rotated freely
constexpr int32_t kPlaceNatural = 0x80;  // always drawn at natural size
constexpr int kCoordScale = 1;
constexpr int kCoordAngle = 2;
constexpr int kCoordTurn = 4;
constexpr int kModeFirst = 1;
constexpr int kModeSecond = 2;

int32_t add(int64_t a, int64_t b) {
    const int64_t s = a + b;
    return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : static_cast<int32_t>(s);
}

struct CastShape {
    int32_t w, h, ax, ay, flags;
};

}  // namespace

void CPlayer::Culc2DCord(RENDERSCORE *r, int coordFlags) {
    if (r->castIndex < 0) return;
    RENDERSCORE *p = parentOf(r);
    if (p != nullptr && p->type != kTrackBitmap && p->type != kTrackText &&
        p->type != kTrackProcedural)
        p = nullptr;
    CastShape shape{0, 0, 0, 0, kPlaceFree};
    if (r->type == kTrackText) {
        if (r->castIndex >= casts.textCount || casts.texts == nullptr) return;
        const TEXTDATA *t = casts.texts[r->castIndex];
        if (t == nullptr) return;
        shape = {t->width, t->height, t->value15, t->value16, t->style};
    } else if (r->type == kTrackBitmap) {
        if (r->castIndex >= casts.bitmapCount || casts.bitmaps == nullptr) return;
        BMPDATA *b = casts.bitmaps[r->castIndex];
        if (b == nullptr) return;
        // Once the stage holds the picture the player may have dropped its pixels to save
        // memory: the picture is still there, and its header still gives the size.
        auto hasPicture = [b] {
            return b->header != nullptr && (b->pixels != nullptr || b->stageObject != nullptr);
        };
        if (!hasPicture()) {
            LoadExternalBitmap(r->castIndex, false);
            if (!hasPicture()) return;
        }
        // A negative height marks a bottom-up picture; the placement uses its size.
        const int64_t h = std::llabs(static_cast<int64_t>(b->header->biHeight));
        shape = {b->header->biWidth, static_cast<int32_t>(h > INT32_MAX ? INT32_MAX : h),
                 b->value113, b->value114, static_cast<int32_t>(b->flags)};
    }
    const int32_t cx = shape.w >> 1;
    const int32_t cy = shape.h >> 1;
    const int64_t ox0 = int64_t{cx} - shape.ax;
    const int64_t oy0 = int64_t{cy} - shape.ay;
    int32_t dw = r->width;
    int32_t dh = r->height;
    if (p != nullptr && (coordFlags & kCoordScale) != 0) {
        dw = saturateToInt(static_cast<double>(dw) * p->scaleX);
        dh = saturateToInt(static_cast<double>(dh) * p->scaleY);
    }
    if (((shape.flags & kPlaceFree) == 0 && (r->renderFlags & kRenderTile) == 0) ||
        (shape.flags & kPlaceNatural) != 0) {
        dw = shape.w;
        dh = shape.h;
    }
    r->scaleX = shape.w != 0 ? static_cast<float>(dw) / static_cast<float>(shape.w) : 1.0f;
    r->scaleY = shape.h != 0 ? static_cast<float>(dh) / static_cast<float>(shape.h) : 1.0f;
    r->pivotX = saturateToInt(static_cast<double>(r->scaleX) * static_cast<double>(ox0));
    r->pivotY = saturateToInt(static_cast<double>(r->scaleY) * static_cast<double>(oy0));
    int32_t sx = r->x;
    int32_t sy = r->y;
    float angle = r->angle;
    if (p != nullptr) {
        if ((coordFlags & kCoordTurn) != 0) {
            const float a = p->absAngle;
            const float gx = static_cast<float>(
                int64_t{saturateToInt(double{1.0} * sx * p->scaleX)} - p->pivotX + r->pivotX);
            const float gy = static_cast<float>(
                int64_t{saturateToInt(double{1.0} * sy * p->scaleY)} - p->pivotY + r->pivotY);
            sx = add(int64_t{p->pivotX} - r->pivotX,
                     int64_t{saturateToInt(gx * std::cos(a))} - saturateToInt(gy * std::sin(a)));
            sy = add(int64_t{p->pivotY} - r->pivotY,
                     int64_t{saturateToInt(gx * std::sin(a))} + saturateToInt(gy * std::cos(a)));
        }
        sx = add(sx, p->absX);
        sy = add(sy, p->absY);
        if ((coordFlags & kCoordAngle) != 0) angle += p->absAngle;
    }
    r->absX = sx;
    r->absY = sy;
    r->absAngle = angle;
    int32_t *q = r->quad;
    if (angle == 0.0f || (shape.flags & kPlaceFree) == 0) {
        q[0] = sx, q[1] = sy;
        q[2] = add(sx, dw), q[3] = sy;
        q[4] = add(sx, dw), q[5] = add(sy, dh);
        q[6] = sx, q[7] = add(sy, dh);
        return;
    }
    const double s = std::sin(angle);
    const double c = std::cos(angle);
    const double A = r->scaleX * static_cast<double>(int64_t{shape.ax} - cx);
    const double B = r->scaleY * static_cast<double>(int64_t{shape.ay} - cy);
    const double C = r->scaleX * static_cast<double>(int64_t{shape.ax} + cx);
    const double D = r->scaleY * static_cast<double>(int64_t{shape.ay} + cy);
    const int64_t px = int64_t{sx} + r->pivotX;
    const int64_t py = int64_t{sy} + r->pivotY;
    auto corner = [&](int at, double u, double v) {
        q[at] = add(px, int64_t{saturateToInt(u * c)} - saturateToInt(v * s));
        q[at + 1] = add(py, int64_t{saturateToInt(u * s)} + saturateToInt(v * c));
    };
    corner(0, A, B);
    corner(2, C, B);
    corner(4, C, D);
    corner(6, A, D);
}

// The walk over the sections of the parent's model that both texture animations share. A mode
// that is not negative selects override records: onOverride(record, first, second) for each
// section of the table; a negative mode writes the model's layers: onLayer(layer) for the selected
// first and second layers of each section that has a first layer.
template <typename OnOverride, typename OnLayer>
static void walkSections(const MODELDATA *m, RENDERSCORE *r, const TRACK *t, OnOverride onOverride,
                         OnLayer onLayer) {
    const int32_t mode = t->sectorMode;
    auto *table = static_cast<SECTOROVERRIDETABLE *>(r->sectorOverrides);
    if (mode >= 0 && table == nullptr) return;
    const int limit = mode >= 0 ? table->count : m->sectorCount;
    for (int i = 0; i < m->sectorCount && i < limit; ++i) {
        int f = 0;
        if (t->sectorFlags != nullptr && i < t->sectorFlagCount) {
            f = t->sectorFlags[i];
        } else if ((mode & (kModeFirst | kModeSecond)) == 0) {
            return;
        }
        const bool first = (mode & kModeFirst) != 0 || (f & kModeFirst) != 0;
        const bool second = (mode & kModeSecond) != 0 || (f & kModeSecond) != 0;
        if (mode >= 0) {
            onOverride(table->entries[i], first, second);
            continue;
        }
        SECTDATA *sec = m->sectors[i];
        if (sec == nullptr || sec->slots[0] == nullptr) continue;
        if (first) onLayer(sec->slots[0]);
        if (second && sec->slots[1] != nullptr) onLayer(sec->slots[1]);
    }
}

void CPlayer::SetTexNumAnim(RENDERSCORE *r, TRACK *t, ETCELEMENT *e) {
    const MODELDATA *m = modelOf(r->castIndex);
    if (m == nullptr || m->sectors == nullptr) return;
    const int32_t v = e->number;
    walkSections(
        m, r, t,
        [v](SECTOROVERRIDE &o, bool first, bool second) {
            if (first) {
                o.firstChanged = o.firstTexture != v;
                o.firstTexture = v;
            }
            if (second) {
                o.secondChanged = o.secondTexture != v;
                o.secondTexture = v;
            }
        },
        [v](TEXSLOT *layer) { layer->texture = v; });
}

void CPlayer::SetTexWrapAnim(RENDERSCORE *r, TRACK *t, const float *v) {
    const MODELDATA *m = modelOf(r->castIndex);
    if (m == nullptr || m->sectors == nullptr) return;
    bool written = false;
    walkSections(
        m, r, t,
        [v](SECTOROVERRIDE &o, bool first, bool second) {
            if (first) {
                o.firstWrapSet = 1;
                memcpy(o.firstWrap, v, sizeof o.firstWrap);
            }
            if (second) {
                o.secondWrapSet = 1;
                memcpy(o.secondWrap, v, sizeof o.secondWrap);
            }
        },
        [v, &written](TEXSLOT *layer) {
            layer->uScale = v[0];
            layer->vScale = v[1];
            layer->uOffset = v[2];
            layer->vOffset = v[3];
            written = true;
        });
    if (written && stage != nullptr) stage->EXModelWrapChange(r->castIndex, 0);
}
