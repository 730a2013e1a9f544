// Model frames: construction of plain, skinned and node-linked frames with their render entries,
// the follower set-up, linked model frames, the blend matrices of skinned sectors, and the stage's
// reverse-reference pass from bone-driving tracks to skinned frames.
#include <cstring>
#include <new>

#include "content/stage/pz_cast.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_model.h"
#include "content/stage/pz_stage.h"

namespace {

// Longest joined name, without its terminator, that CompairSectorName builds on the stack.
constexpr int kJoinedNameMax = 1023;

CModelFrame *asModelFrame(CFrame *f) {
    return f && f->kind == kFrameModel ? static_cast<CModelFrame *>(f) : nullptr;
}

// A model frame lends its skin matrix, any other frame its world matrix. The result refers into
// the frame, so f must not be null and must outlive the use.
const MATRIX &skinOf(CFrame *f) {
    CModelFrame *m = asModelFrame(f);
    return m ? m->skinMatrix : f->worldMatrix;
}

SECTDATA *nodeRecord(const MODELDATA *data, int node) {
    if (!data || !data->sectors || node < 0 || node >= data->sectorCount) return nullptr;
    return data->sectors[node];
}

}  // namespace

// A frame made this way has no score record and no sectors, yet counts as constructed.
CModelFrame::CModelFrame(CStage *owner) {
    kind = kFrameModel;
    stage = owner;
    constructed = 1;
}

// Nothing is thrown on failure: constructed is set after construct succeeds, so whoever makes a
// frame has to test it and delete a frame that failed, as MakeLinkModelFrame does.
CModelFrame::CModelFrame(CStage *owner, int track, int cast, int value, CFrame *parentFrame,
                         int materialTrackIn) {
    kind = kFrameModel;
    stage = owner;
    trackIndex = track;
    materialTrack = materialTrackIn;
    parent = parentFrame;
    if (!owner || !owner->renderScores || track < 0 || track >= owner->renderScoreCount) return;
    renderScoreSlot = owner->renderScores + track;
    // The follower request travels as a bit inside the cast number. It is taken out before
    // construct, because castIndex is used directly to look up the model record.
    const bool follow = (cast & kCastFollowers) != 0;
    if (!construct(track, cast & ~kCastFollowers, value)) return;
    constructed = 1;
    if (follow) followerSetUp();
}

int32_t CModelFrame::sectorCount() const { return model ? model->sectorCount : 0; }

// Fills the frame from its score record and the cast's model. A false return may leave some arrays
// allocated and sectors counted; the destructor undoes both.
bool CModelFrame::construct(int track, int cast, int value) {
    const RENDERSCORE *r = renderScore();
    if (!r) return false;
    nodeLinked = r->soundParams.nodeLinked != 0;
    if ((r->trackWord & kBillboardModeMask) == kBillboardAxisY) {
        billboardY = new (std::nothrow) MATRIX(worldMatrix);
        if (!billboardY) return false;
    }
    castIndex = cast;
    MODELDATA *data = stage->modelRecord(cast);
    if (!data || !data->modelObject) return false;
    model = static_cast<CModel *>(data->modelObject);
    sectorTable = model->sectors;
    const int32_t n = model->sectorCount;
    skinFormat = data->skinFormat;

    // A frame that is not node-linked owns its render entries; a node-linked one borrows those of
    // its source frame further down.
    if (!nodeLinked) {
        if (r->soundParams.perSectorBones) {
            nodeIndex = kNodeSkinned;
            // One slot per sector, null until MakeReverseReference stores the driving frame there.
            // The frames pointed to are not owned.
            boneFrames = new (std::nothrow) CFrame *[static_cast<size_t>(n) + 1]();
            if (!boneFrames) return false;
        } else {
            nodeIndex = kNodePlain;
        }
        stage->totalSectors += n;
        // Remembers exactly what was added to the stage's total. followerSetUp can later swap the
        // model for one with another sector count, so the destructor must not subtract the current
        // count.
        counted_ = n;
        renderEntries = new (std::nothrow) FSECTORTBL[static_cast<size_t>(n) + 1]();
        if (!renderEntries) return false;
        // Each sector starts out assigned to this track; bendSectors later hands single entries
        // over to node-linked tracks.
        for (int32_t k = 0; k < n; ++k)
            renderEntries[k] = {0,
                                static_cast<uint16_t>(track),
                                static_cast<uint16_t>(k),
                                static_cast<int16_t>(value),
                                0,
                                0};
        return true;
    }

    nodeIndex = r->soundParams.nodeIndex;
    if (const SECTDATA *node = nodeRecord(data, nodeIndex)) {
        pivot = node->origin;
        if (skinFormat == 2 || skinFormat == 3) nodeOffset = node->joint;
        drivenBind = node->bindMatrix;
    } else {
        // Without a node there is no bind matrix to work from, so the identity is stored and
        // marked as cached.
        nodeIndex = kNodeNotFound;
        geomIdentityMatrix(bindCache);
        bindCached = true;
    }
    stage->totalSectors += n;
    counted_ = n;
    // The source must sit on a lower track, so that its frame can already exist: on track 5, a
    // source of 5 or 7 fails. It also needs at least n sectors, because its entries are indexed
    // with this model's sector numbers.
    const int src = r->soundParams.sourceTrack;
    CModelFrame *source = src >= 0 && src < track ? asModelFrame(stage->frameAt(src)) : nullptr;
    if (!source || !source->renderEntries || source->sectorCount() < n) return false;
    renderEntries = source->renderEntries;
    singleSectorNode = bendSectors(this, nodeIndex);
    return true;
}

// Gives the render entries of the sectors bound to node to f's track. Returns 0 when a sector
// other than the node itself is bound to it: with node 4, sectors 4 and 6 bound to 4 give 0,
// sector 4 alone gives 1, and so does no match. The entries written may belong to another frame.
uint8_t CModelFrame::bendSectors(CModelFrame *f, int node) {
    uint8_t single = 1;
    for (int32_t k = 0; k < f->sectorCount(); ++k) {
        if (!f->sectorTable[k] || f->sectorTable[k]->boneIndex != node) continue;
        f->renderEntries[k].track = static_cast<uint16_t>(f->trackIndex);
        if (k != node) single = 0;
    }
    return single;
}

// Moves the node-linked tracks that follow this one onto the model this frame really uses, which
// can differ from the cast named in their score records.
void CModelFrame::followerSetUp() {
    hasLinkedFollowers = 1;
    const RENDERSCORE *own = renderScore();
    // The followers' records name the cast without the request bit.
    const int32_t cast = own->castIndex & ~kCastFollowers;
    MODELDATA *scoreData = stage->modelRecord(cast);
    MODELDATA *data = stage->modelRecord(castIndex);
    // The followers must be consecutive. If tracks 4 and 5 name the cast, 6 does not and 7 does
    // again, the walk ends at 6 and 7 stays untouched.
    for (int t = trackIndex + 1; t < stage->renderScoreCount; ++t) {
        const RENDERSCORE *rt = stage->renderScores[t];
        if (!rt || !rt->soundParams.nodeLinked || (rt->castIndex & ~kCastFollowers) != cast) break;
        // Only node-linked model frames that already exist are adjusted.
        CModelFrame *f = asModelFrame(stage->frameAt(t));
        if (!f || !f->nodeLinked) continue;
        f->castIndex = castIndex;
        f->model = model;
        f->sectorTable = sectorTable;
        // The follower's previous pointer was borrowed, so replacing it leaks nothing.
        f->renderEntries = renderEntries;
        // Node numbers may differ between the two models, so the node is carried over by name: the
        // score's index gives the name in the recorded cast, and the first sector of that name in
        // the new one gives the index. Node 5 there may become node 8 here.
        const SECTDATA *wanted = nodeRecord(scoreData, rt->soundParams.nodeIndex);
        int match = -1;
        for (int j = 0; wanted && wanted->name && data && j < data->sectorCount; ++j) {
            const SECTDATA *node = data->sectors[j];
            if (node && node->name && std::strcmp(node->name, wanted->name) == 0) {
                match = j;
                break;
            }
        }
        if (match >= 0) {
            const SECTDATA *node = data->sectors[match];
            f->nodeIndex = match;
            f->pivot = node->origin;
            if (skinFormat == 2 || skinFormat == 3) f->nodeOffset = node->joint;
            f->drivenBind = node->bindMatrix;
            // The bind matrix was just replaced, so anything cached from the old one is stale.
            f->bindCached = false;
        } else {
            f->nodeIndex = kNodeNotFound;
            geomIdentityMatrix(f->bindCache);
            f->bindCached = true;
        }
        f->singleSectorNode = bendSectors(f, f->nodeIndex);
    }
}

CModelFrame::~CModelFrame() {
    if (stage) stage->totalSectors -= counted_;
    if (linkedFrames) {
        for (int i = 0; i < linkedFrameCount; ++i) delete linkedFrames[i];
        delete[] linkedFrames;
    }
    // From here the order matters little, except that DeleteRTTextureTrack counts through the
    // model, which must still exist.
    delete[] linkMap;
    delete[] lodEntries;
    if (!nodeLinked) delete[] renderEntries;
    delete[] blurHistory;
    DeleteRTTextureTrack();
    // Frees the table alone; the bone frames in it belong to others.
    delete[] boneFrames;
    delete billboardY;
}

// Can be called again without harm, since the pointer is cleared.
void CModelFrame::DeleteRTTextureTrack() {
    if (!rtTextures) return;
    for (int32_t k = 0; k < sectorCount(); ++k) delete rtTextures[k];
    delete[] rtTextures;
    rtTextures = nullptr;
}

// Picks the matrix for one of a sector's bone influences: the frame driving that bone, else the
// fallback bone, else this frame's own world matrix. A null sector or an influence out of range
// takes the same fallbacks.
void CModelFrame::GetBlendMatrix(CSector *sector, MATRIX *out, int influence) {
    const int bone =
        sector && influence >= 0 && influence < kSectorInfluences ? sector->bones[influence] : -1;
    if (bone >= 0 && boneFrames && bone < sectorCount() && boneFrames[bone])
        *out = skinOf(boneFrames[bone]);
    else if (fallbackBone)
        *out = skinOf(fallbackBone);
    else
        *out = worldMatrix;
}

// Builds the frame for one external link and the map from this frame's sectors to the linked
// model's, -1 where there is no partner. ChangeExLinkedFrame must have allocated linkedFrames and
// set its count first.
void CModelFrame::MakeLinkModelFrame(int link) {
    if (!model || !linkedFrames || link < 0 || link >= linkedFrameCount ||
        link >= model->externalLinkCount || !model->externalLinks)
        return;
    // The linked frame shares this track and so its score record; the link number goes in as the
    // value stored in its render entries.
    auto *f = new (std::nothrow)
        CModelFrame(stage, trackIndex, model->externalLinks[link], link, parent, materialTrack);
    if (f && !f->constructed) {
        delete f;
        f = nullptr;
    }
    linkedFrames[link] = f;
    if (!f) return;
    const int32_t n = sectorCount();
    f->linkMap = new (std::nothrow) int32_t[static_cast<size_t>(n) + 1];
    // The frame is kept without a map; MakeReverseReference then passes over it.
    if (!f->linkMap) return;
    for (int32_t k = 0; k < n; ++k) f->linkMap[k] = -1;
    f->linkMap[n] = 0;
    CModel *linked = f->model;
    const int32_t m = linked->sectorCount;
    // Without names, bones (sectors whose boneIndex is their own number) are paired in order. Own
    // bones 0, 2, 5 against linked bones 1, 3 give 0 to 1, 2 to 3, and 5 stays -1.
    if (!(model->linkFlags & kModelLinkByName)) {
        int32_t next = 0;
        for (int32_t k = 0; k < n; ++k) {
            if (sectorTable[k]->boneIndex != k) continue;
            for (int32_t j = next; j < m; ++j) {
                if (linked->sectors[j]->boneIndex != j) continue;
                f->linkMap[k] = j;
                next = j + 1;
                break;
            }
        }
        return;
    }
    MODELDATA *linkedData = stage->modelRecord(f->castIndex);
    // linkedSector lives on the model's sectors, not on the frame, so values from an earlier pass
    // must go first; the walks below read -1 as unmatched.
    for (int32_t j = 0; j < m; ++j) linked->sectors[j]->linkedSector = -1;
    for (int32_t k = 0; k < n; ++k) {
        const CSector *s = sectorTable[k];
        if (s->kind != kSectorBone || !s->record || !s->record->name) continue;
        for (int32_t j = 0; j < m; ++j) {
            if (!CompairSectorName(linkedData, linked->sectors[j], s->record->name)) continue;
            f->linkMap[k] = j;
            linked->sectors[j]->linkedSector = j;
            break;
        }
    }
    // The parent of a sector is its record's first bone word; a walk stops after m steps.
    auto parentOf = [&](const CSector *s) {
        const int32_t p = s->record ? s->record->bones[0] : -1;
        return p >= 0 && p < m ? p : -1;
    };
    // An unmatched bone takes over the link of its nearest linked ancestor. With parents 7 to 4 to
    // 2 and only 2 matched, both 4 and 7 end up with 2.
    for (int32_t j = 0; j < m; ++j) {
        CSector *s = linked->sectors[j];
        if (s->kind != kSectorBone || s->linkedSector != -1) continue;
        int32_t up = parentOf(s);
        for (int32_t steps = 0; up >= 0 && steps < m; ++steps, up = parentOf(linked->sectors[up])) {
            if (linked->sectors[up]->linkedSector != -1) {
                s->linkedSector = linked->sectors[up]->linkedSector;
                break;
            }
        }
    }
    // Meshes come last because they look just one step up and need their parent bone's final link.
    for (int32_t j = 0; j < m; ++j) {
        CSector *s = linked->sectors[j];
        if (s->kind != kSectorBoneMesh) continue;
        const int32_t up = parentOf(s);
        if (up >= 0) s->linkedSector = linked->sectors[up]->linkedSector;
    }
}

// Rebuilds the linked frames of a skinned frame from scratch. The new frames have empty bone
// tables, so MakeReverseReference has to run afterwards to fill them.
void CModelFrame::ChangeExLinkedFrame() {
    if (!model || model->externalLinkCount <= 0 || nodeIndex != kNodeSkinned) return;
    if (linkedFrames) {
        for (int i = 0; i < linkedFrameCount; ++i) delete linkedFrames[i];
        delete[] linkedFrames;
        linkedFrames = nullptr;
    }
    linkedFrameCount = 0;
    delete[] linkMap;
    linkMap = nullptr;
    linkByName = (model->linkFlags & kModelLinkByName) != 0;
    const int32_t count = model->externalLinkCount;
    linkedFrames = new (std::nothrow) CModelFrame *[static_cast<size_t>(count)]();
    if (!linkedFrames) return;
    // Must be set before the loop, as MakeLinkModelFrame rejects links outside this count.
    linkedFrameCount = count;
    for (int32_t link = 0; link < count; ++link) MakeLinkModelFrame(link);
}

// Returns 1 when the sector's own name equals name or, in skin format 3, when the model name, an
// underscore and the sector name do: sector "arm" of model "body" matches "arm" and "body_arm".
// Joined names too long for the buffer count as different.
int CompairSectorName(MODELDATA *data, CSector *sector, char *name) {
    if (!sector || !sector->record || !sector->record->name || !name) return 0;
    const char *own = sector->record->name;
    if (std::strcmp(own, name) == 0) return 1;
    if (!data || data->skinFormat != 3 || !data->name) return 0;
    char joined[kJoinedNameMax + 1];
    const size_t a = std::strlen(data->name), b = std::strlen(own);
    if (a + 1 + b > kJoinedNameMax) return 0;
    std::memcpy(joined, data->name, a);
    joined[a] = '_';
    std::memcpy(joined + a + 1, own, b + 1);
    return std::strcmp(joined, name) == 0;
}

// Stores each node-linked frame in the bone tables of its source frame and of that frame's linked
// models, where GetBlendMatrix looks it up. The frames and link maps must exist beforehand.
void CStage::MakeReverseReference() {
    if (!renderScores) return;
    for (int t = 0; t < renderScoreCount; ++t) {
        const RENDERSCORE *r = renderScores[t];
        if (!r || r->type != kCastModel || !r->soundParams.nodeLinked) continue;
        CModelFrame *f = asModelFrame(frameAt(t));
        CModelFrame *s = asModelFrame(frameAt(r->soundParams.sourceTrack));
        if (!f || !s || !f->model) continue;
        const int node = f->nodeIndex;
        if (s->boneFrames) {
            for (int32_t j = 0; j < f->sectorCount() && j < s->sectorCount(); ++j)
                if (f->sectorTable[j]->boneIndex == node) s->boneFrames[j] = f;
        }
        for (int i = 0; s->linkedFrames && i < s->linkedFrameCount; ++i) {
            CModelFrame *l = s->linkedFrames[i];
            if (!l || !l->boneFrames || !l->linkMap || node < 0 || node >= s->sectorCount())
                continue;
            // The map turns the source's node into the linked model's sector; every sector linked
            // to that one, inherited links included, is then driven by f.
            const int32_t k = l->linkMap[node];
            if (k < 0) continue;
            for (int32_t j = 0; j < l->sectorCount(); ++j)
                if (l->sectorTable[j]->linkedSector == k) l->boneFrames[j] = f;
            // Read again after each driving track, so the fallback appears once the first matched
            // bone has its frame.
            const int32_t first = l->model->firstMatchedBone;
            if (first >= 0 && first < l->sectorCount()) l->fallbackBone = l->boneFrames[first];
        }
    }
}
