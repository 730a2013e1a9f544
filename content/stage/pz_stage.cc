// The stage's walks over the track hierarchy and its small state services.
#include "content/stage/pz_stage.h"

#include "content/base/render_score.h"
#include "content/stage/pz_frame.h"

namespace {

constexpr int32_t kTrackMaterial = 15;

bool is2DType(int32_t type) { return type == 2 || type == 3 || type == 29; }

}  // namespace

int CStage::parentOf(const RENDERSCORE *rs, int below) const {
    const int p = rs->parentIndex;
    if (p < 0 || p >= below || p >= renderScoreCount || !renderScores || !renderScores[p])
        return -1;
    return p;
}

CFrame *CStage::SearchParentFrame(RENDERSCORE *rs) {
    for (int p = parentOf(rs, renderScoreCount); p >= 0; p = parentOf(renderScores[p], p)) {
        if (renderScores[p]->type != kTrackMaterial) return frameTable ? frameTable[p] : nullptr;
    }
    return nullptr;
}

int CStage::SearchParentMaterial(RENDERSCORE *rs) {
    for (int p = parentOf(rs, renderScoreCount); p >= 0; p = parentOf(renderScores[p], p)) {
        if (renderScores[p]->type == kTrackMaterial) return p;
    }
    return -1;
}

bool CStage::IsTrackVisible(RENDERSCORE *rs) {
    if (!rs->visible) return false;
    for (int p = parentOf(rs, renderScoreCount); p >= 0; p = parentOf(renderScores[p], p)) {
        const RENDERSCORE *up = renderScores[p];
        if (!up->visible && up->type != kTrackMaterial) return false;
    }
    return true;
}

bool CStage::Is2DVisivble(RENDERSCORE *rs) {
    int below = renderScoreCount;
    for (const RENDERSCORE *r = rs;;) {
        if (r->castIndex < 0) return false;
        const int p = parentOf(r, below);
        if (p < 0 || !is2DType(renderScores[p]->type)) return true;
        r = renderScores[p];
        below = p;
    }
}

void CStage::AdjustChildPointer(int track, CFrame *frame) {
    if (track < 0 || !renderScores || !frameTable) return;
    for (int i = track + 1; i < renderScoreCount; ++i) {
        if (renderScores[i] && renderScores[i]->parentIndex == track && frameTable[i])
            frameTable[i]->parent = frame;
    }
}

void CStage::EXSetScreenBGColor(unsigned int colour) {
    screenBGColor = (colour & 0xFF) << 16 | ((colour >> 16) & 0xFF) | (colour & 0xFF00FF00);
}
