// Level-of-detail lists of model frames and the skin lists of model objects.
#include "content/stage/pz_lod_skin.h"

#include <cfloat>
#include <cstring>
#include <new>

#include "content/base/cast_records.h"
#include "content/base/pz_geom.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_model.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage.h"

namespace {

// A model frame stores its list as raw bytes (handed over whole on a model change).
LODENTRY lodEntry(const CModelFrame *frame, int i) {
    LODENTRY e;
    // The list is a plain byte buffer, so each entry is copied out rather than read through a cast
    // pointer, which avoids any alignment or aliasing assumption.
    std::memcpy(&e, frame->lodEntries + i * sizeof(LODENTRY), sizeof e);
    return e;
}

CModelFrame *modelFrameOf(CStage *stage, int track) { return asModelFrame(stage->frameAt(track)); }

int boneCount(const MODELDATA *record) {
    int n = 0;
    for (int32_t j = 0; j < record->sectorCount; ++j)
        if (record->sectors && record->sectors[j] && record->sectors[j]->kind == kSectorBone) ++n;
    return n;
}

// Position of the skin in the model's link list, or -1 when it is absent or no list was allocated.
// Position 0 is a valid hit, so callers test for >= 0.
int listIndex(const CModel *model, int skin) {
    if (!model->externalLinks) return -1;
    for (int32_t i = 0; i < model->externalLinkCount; ++i)
        if (model->externalLinks[i] == skin) return i;
    return -1;
}

// Closes the gap and keeps the order of the rest: with 5 links and i = 1, the 3 links after it
// move down one place and the count becomes 4. The index must come from a successful listIndex.
void removeAt(CModel *model, int i) {
    std::memmove(model->externalLinks + i, model->externalLinks + i + 1,
                 sizeof(int32_t) * (model->externalLinkCount - i - 1));
    --model->externalLinkCount;
}

// The table is allocated once at full capacity, on first use, and never grows, so the caller must
// have checked the count against kExLinkCapacity. False means the allocation failed and the list
// is unchanged.
bool append(CModel *model, int skin) {
    if (!model->externalLinks) {
        model->externalLinks = new (std::nothrow) int32_t[kExLinkCapacity]();
        if (!model->externalLinks) return false;
    }
    model->externalLinks[model->externalLinkCount++] = skin;
    return true;
}

// A missing record or name matches nothing, not even another missing name.
bool sameName(const SECTDATA *a, const SECTDATA *b) {
    return a && b && a->name && b->name && std::strcmp(a->name, b->name) == 0;
}

}  // namespace

// Writes the cast only when an entry's range holds the distance; otherwise the caller's value
// stays, so it must be set beforehand.
void CheckLODTable(CStage *stage, int track, int *cast) {
    CModelFrame *frame = modelFrameOf(stage, track);
    if (!frame || !frame->lodEntries) return;
    // GetLocalMatrix is not virtual; the call must go through CModelFrame to get the billboard or
    // skin matrix where one applies. Row 3 holds the translation.
    const MATRIX *m = frame->GetLocalMatrix();
    const _GLVECTOR d{m->at(3, 0) - stage->lodOrigin[0], m->at(3, 1) - stage->lodOrigin[1],
                      m->at(3, 2) - stage->lodOrigin[2]};
    const float distance = Magnitude(d);
    // Searched from the newest entry back, with both bounds inclusive, so a later entry wins an
    // overlap: with 0 to 100 added before 100 to 200, a distance of exactly 100 picks the second.
    for (int i = frame->lodCount - 1; i >= 0; --i) {
        const LODENTRY e = lodEntry(frame, i);
        if (e.nearDistance <= distance && distance <= e.farDistance) {
            *cast = e.cast;
            return;
        }
    }
}

bool EXLODSet3DTrack(CStage *stage, int track, int cast, float nearDistance, float farDistance) {
    CModelFrame *frame = modelFrameOf(stage, track);
    if (!frame) return false;
    // A negative cast drops the whole list, and succeeds even if there was none.
    if (cast < 0) {
        delete[] frame->lodEntries;
        frame->lodEntries = nullptr;
        frame->lodCount = 0;
        return true;
    }
    if (cast >= stage->casts.modelCount || frame->lodCount >= kLODEntries) return false;
    if (!frame->lodEntries) {
        frame->lodEntries = new (std::nothrow) uint8_t[kLODEntries * sizeof(LODENTRY)]();
        if (!frame->lodEntries) return false;
        frame->lodCount = 0;
    }
    // A negative far distance means no upper limit.
    const LODENTRY e{cast, nearDistance, farDistance < 0 ? FLT_MAX : farDistance};
    std::memcpy(frame->lodEntries + frame->lodCount * sizeof(LODENTRY), &e, sizeof e);
    ++frame->lodCount;
    return true;
}

bool AddExLinkedSkin(CStage *stage, int carrier, int skin) {
    if (carrier == skin) return false;
    CModel *model = stage->modelAt(carrier);
    if (!model || (model->linkFlags & kModelLinkByName) ||
        model->externalLinkCount >= kExLinkCapacity)
        return false;
    // A skin already listed counts as success, without marking the list as changed.
    if (listIndex(model, skin) >= 0) return true;
    const MODELDATA *skinRecord = stage->modelRecord(skin);
    // Links in this list are not matched by name, so both models must have the same number of bone
    // sectors.
    if (!skinRecord || boneCount(skinRecord) != boneCount(stage->modelRecord(carrier)))
        return false;
    if (!append(model, skin)) return false;
    model->linkFlags |= kModelSkinListChanged;
    return true;
}

void RemoveExLinkedSkin(CStage *stage, int carrier, int skin) {
    if (carrier == skin) return;
    CModel *model = stage->modelAt(carrier);
    // A by-name list is left alone here; its entries are removed through ChangeExSkinByName.
    if (!model || (model->linkFlags & kModelLinkByName)) return;
    const int i = listIndex(model, skin);
    if (i < 0) return;
    removeAt(model, i);
    model->linkFlags |= kModelSkinListChanged;
}

void ClearExLinkedSkin(CStage *stage, int carrier) {
    CModel *model = stage->modelAt(carrier);
    if (!model) return;
    // Only the count is reset; the table stays allocated for the next append.
    model->externalLinkCount = 0;
    model->linkFlags |= kModelSkinListChanged;
}

bool IsAttachExSkin(CStage *stage, int carrier, int skin) {
    CModel *model = stage->modelAt(carrier);
    return model && listIndex(model, skin) >= 0;
}

bool IsAttachExSkin2(CStage *stage, int track, int skin) {
    CModelFrame *frame = modelFrameOf(stage, track);
    if (!frame) return false;
    // The cast the track itself shows counts as attached, though it is never in its own list.
    return skin == frame->castIndex || IsAttachExSkin(stage, frame->castIndex, skin);
}

bool ChangeExSkinByName(CStage *stage, int carrier, int skin, bool remove) {
    if (carrier == skin) return false;
    CModel *model = stage->modelAt(carrier);
    if (!model) return false;
    // The by-order and by-name lists are not mixed.
    if (!(model->linkFlags & kModelLinkByName) && model->externalLinkCount > 0) return false;
    const MODELDATA *carrierRecord = stage->modelRecord(carrier);
    MODELDATA *skinRecord = stage->modelRecord(skin);
    if (!skinRecord || skinRecord->sectorCount <= 0 || !skinRecord->sectors) return false;
    // Finds the first bone sector of the skin whose name equals that of any carrier sector, bone
    // or not. The result is a sector index, not a bone ordinal: if sectors 0 and 2 are bones and
    // only 2 matches, it is 2.
    int firstMatch = -1;
    for (int32_t j = 0; j < skinRecord->sectorCount && firstMatch < 0; ++j) {
        const SECTDATA *bone = skinRecord->sectors[j];
        if (!bone || bone->kind != kSectorBone) continue;
        for (int32_t k = 0; k < carrierRecord->sectorCount && carrierRecord->sectors; ++k)
            if (sameName(bone, carrierRecord->sectors[k])) {
                firstMatch = j;
                break;
            }
    }
    if (firstMatch < 0) return false;
    // Stored on the skin's model, not per carrier, so the latest call with a match overwrites it,
    // whether it adds or removes.
    if (auto *skinModel = static_cast<CModel *>(skinRecord->modelObject))
        skinModel->firstMatchedBone = firstMatch;
    if (remove) {
        const int i = model->externalLinkCount > 0 ? listIndex(model, skin) : -1;
        if (i < 0) return false;
        removeAt(model, i);
        model->linkFlags |= kModelSkinListChanged | kModelLinkByName;
        return true;
    }
    if (model->externalLinkCount >= kExLinkCapacity) return false;
    if (listIndex(model, skin) >= 0) return true;
    if (!append(model, skin)) return false;
    model->linkFlags |= kModelSkinListChanged | kModelLinkByName;
    return true;
}

// The last argument changes meaning with swap: without it, flag asks for removal from the
// carrier's list; with it, flag suppresses the follower set-up of the new model.
bool ChangeExSkinByName2(CStage *stage, int track, int skin, bool swap, bool flag) {
    CModelFrame *frame = modelFrameOf(stage, track);
    if (!frame) return false;
    if (!swap) return ChangeExSkinByName(stage, frame->castIndex, skin, flag);
    if (skin == frame->castIndex) return false;
    CModel *skinModel = stage->modelAt(skin);
    if (!skinModel) return false;
    skinModel->externalLinkCount = 0;
    // The follower request travels in bit 30 of the cast index, so skin 5 is passed as 0x40000005
    // unless flag is set.
    stage->ChangeModelFrame(track, flag ? skin : (skin | kCastFollowers), frame);
    stage->MakeReverseReference();
    return true;
}
