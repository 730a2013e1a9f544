// The stage's picking service: which track lies under a stage point. Layers are searched in the
// order they cover each other on the screen: the front 2D layer, the 3D scene of the viewport
// under the point, then the back 2D layer. The ray pick itself is the view module's; the hit
// tests of bitmaps and texts are their objects'.
#include <cstring>
#include <memory>
#include <new>

#include "content/base/render_score.h"
#include "content/stage/pz_cast.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_model.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage.h"
#include "content/stage/pz_stage_neighbours.h"

namespace {

// Turns a stage point into the track, sector and viewport under it, and can search a picked
// model's bones for a name. EXGetPickedModelEX drives the search: it finds the viewport, tries the
// requested layers in turn and stops at the first track found. Its 2D steps go through
// GetPicked2DObject, which runs picked2DAt on single tracks, and that test obeys the track list
// installed by EXSetPickUpTrack. SerachPickedBoneName takes no point; it works from the
// pickedTrack, pickedSector and pickedModelCast stored in the stage.
constexpr int kBackLayerBit = 31;

// Right and bottom edges are outside, so rectangles that share an edge never both claim a point:
// with left 10 and right 20, x may be 10 to 19.
bool inside(const RECT &r, int x, int y) {
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

}  // namespace

int CStage::EXFindViewport(int x, int y) {
    // Counting down lets the higher index win where viewports overlap.
    for (int v = kStageViewports - 1; viewports && v >= 0; --v) {
        if (viewports[v].enabled && inside(viewports[v].stageRect, x, y)) return v;
    }
    // 0 also stands for no match, so a caller cannot tell a point outside every enabled viewport
    // from one in viewport 0.
    return 0;
}

void CStage::EXSetPickUpTrack(int *list, bool excludes, bool clear) {
    if (clear) {
        pickTracks = nullptr;
        return;
    }
    // Only the pointer is kept, so the caller's array must outlive its use here.
    pickTracks = list;
    pickListExcludes = excludes;
}

bool CStage::IsPickUpCheckOn(int track) {
    if (!pickTracks) return true;
    // A negative entry ends the list. With {3, 7, -1}, track 7 passes if the list includes and
    // fails if it excludes; track 5 gets the opposite answers.
    for (const int *p = pickTracks; *p >= 0; ++p) {
        if (*p == track) return !pickListExcludes;
    }
    return pickListExcludes;
}

bool CStage::picked2DAt(int i, int x, int y, int layer, int bitmaps, int texts) {
    RENDERSCORE *rs = renderScores[i];
    if (!rs || !Is2DVisivble(rs)) return false;
    const int c = rs->castIndex;
    switch (rs->type) {
        case kTrackTypeText: {
            if (!texts) return false;
            TEXTDATA *record = recordAt(casts.texts, casts.textCount, c);
            if (!record || !IsPickUpCheckOn(i) || !record->textObject || record->value8 != layer)
                return false;
            return static_cast<CText *>(record->textObject)->GetPickedText(x, y, rs);
        }
        case kTrackTypeBitmap: {
            if (!bitmaps) return false;
            BMPDATA *record = recordAt(casts.bitmaps, casts.bitmapCount, c);
            if (!record || !IsPickUpCheckOn(i) || !record->stageObject) return false;
            if (record->flags & kBmpFlagNotPickable) return false;
            if (static_cast<int>((record->flags >> kBackLayerBit) & 1) != layer) return false;
            if ((rs->clipChanged & 1) && rs->clipRect && !inside(*rs->clipRect, x, y)) return false;
            return static_cast<CBitmapCast *>(record->stageObject)->GetPickedBitmap(x, y, rs);
        }
        case kTrackTypeProcedural2D: {
            PROCEDURALDATA *record = recordAt(casts.procedurals, casts.proceduralCount, c);
            if (!record || record->option != layer || !IsPickUpCheckOn(i) || !record->binding)
                return false;
            if (!GetPickedProcedural(x, y, this, i)) return false;
            // Render2DProcedural compares this with its own track to tell the generator whether it
            // has the focus.
            pickedProcedural = i;
            return true;
        }
        default:
            return false;
    }
}

int CStage::GetPicked2DObject(int x, int y, int layer, int bitmaps, int texts) {
    pickedProcedural = -1;
    int result = -1;
    if (!renderScores) return result;
    if (!collapsedScores) {
        for (int i = renderScoreCount - 1; i >= 0; --i) {
            const RENDERSCORE *rs = renderScores[i];
            if (!rs || (rs->renderFlags & kRenderCollapsed)) continue;
            if (picked2DAt(i, x, y, layer, bitmaps, texts)) return i;
        }
        return result;
    }
    // Collapsed runs are skipped by a count that starts at their head, so this scan must go upward
    // and keep the last hit instead of the first. A head at 4 with skipFollowing 3 moves i to 7,
    // and the loop resumes at 8.
    for (int i = 0; i < renderScoreCount; ++i) {
        const RENDERSCORE *rs = renderScores[i];
        if (!rs) continue;
        if (rs->renderFlags & kRenderCollapsed) {
            if (rs->skipFollowing > 0) i += rs->skipFollowing;
            continue;
        }
        if (picked2DAt(i, x, y, layer, bitmaps, texts)) result = i;
    }
    return result;
}

int CStage::PickModel(int x, int y, int *track, int *sector, int v) {
    float vx, vy;
    // The early returns leave track and sector untouched, so the caller has to preset them.
    if (!ViewPort2ViewCordXY(viewports, v, x, y, &vx, &vy)) return 0;
    if (!GetCameraFrame(v)) return 0;
    SetViewWorld(&viewports[v]);
    return Pick(vx, vy, track, sector, nullptr, v);
}

void CStage::EXGetPickedModel(int x, int y, int *track, int *sector, int *viewport) {
    EXGetPickedModelEX(x, y, 1, 1, 1, 1, 1, track, sector, viewport);
}

void CStage::EXGetPickedModelEX(int x, int y, int pick3D, int frontBitmaps, int backBitmaps,
                                int frontTexts, int backTexts, int *track, int *sector,
                                int *viewport) {
    *track = -1;
    *sector = 0;
    *viewport = EXFindViewport(x, y);
    if (frontBitmaps || frontTexts) {
        *track = GetPicked2DObject(x, y, 0, frontBitmaps, frontTexts);
        if (*track >= 0) return;
    }
    if (pick3D) {
        PickModel(x, y, track, sector, *viewport);
        if (*track >= 0) return;
        if (*sector < 0) *sector = 0;
    }
    *track = backBitmaps || backTexts ? GetPicked2DObject(x, y, 1, backBitmaps, backTexts) : -1;
}

bool CStage::SerachPickedBoneName(int *modelCast, int *sector, char *name) {
    *modelCast = -1;
    *sector = -1;
    if (pickedTrack < 0 || pickedTrack >= renderScoreCount || !renderScores) return false;
    const RENDERSCORE *rs = renderScores[pickedTrack];
    if (!rs || rs->type != kTrackTypeModel) return false;
    const int m = pickedModelCast >= 0 ? pickedModelCast : rs->castIndex & ~kCastFollowers;
    *modelCast = m;
    *sector = pickedSector;
    // The cast and sector are already reported by now; false from here on means only that the name
    // was not found.
    const MODELDATA *record = modelRecord(m);
    if (!record || !name || !record->sectors || pickedSector < 0 ||
        pickedSector >= record->sectorCount)
        return false;
    const int n = record->sectorCount;
    // One mark per sector, shared by all the influence chains, so a loop in the bone links ends
    // and a common ancestor is tested once.
    std::unique_ptr<uint8_t[]> visited(new (std::nothrow) uint8_t[n]());
    if (!visited) return false;
    const SECTDATA *start = record->sectors[pickedSector];
    if (!start) return false;
    for (int j = 0; j < kSectorInfluences; ++j) {
        int b = start->bones[j];
        if (b < 0) break;
        // A bone index outside the model's sectors ends the walk.
        while (b >= 0 && b < n && !visited[b]) {
            visited[b] = 1;
            const SECTDATA *bone = record->sectors[b];
            if (!bone) break;
            if (bone->name && std::strcmp(bone->name, name) == 0) return true;
            // The first link of each bone leads on: from 7 through 3 to 0, until a negative index
            // ends the chain.
            b = bone->bones[0];
        }
    }
    return false;
}
