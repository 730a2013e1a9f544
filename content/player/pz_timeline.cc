// The timeline: the render records built from the scores after loading, and the per-frame step
// that moves every score one frame on and evaluates each track's element into its record. The
// stage draws from the records; keyframe evaluation, 2D placement and motion blend are the
// player's other timeline modules. Content that breaks the score layout (a nested score named
// twice or out of range, a parent that is not an earlier track) is built without the nesting or
// the parent, so the record count always covers every record written; tracks of a score that no
// nested-score track names get no record and are skipped by the frame step.
#include <cstdlib>
#include <cstring>

#include "content/player/pz_load_util.h"
#include "content/stage/pz_stage.h"

namespace {

// Turns the loaded scores into one flat array of render records and replays them frame by frame.
// InitializeTrack prepares the elements, allocates the records and has BuildRenderScore fill one
// per track, storing the record's index back in the track, the link that later steps use.
// MakeScore then picks each score's current frame and runs stepTrack, which evaluates a track
// through MakeRenderScore and applies its motion blend. renderBlock owns the records, while
// renderScores is a pointer table whose entries may lead to a puppet record instead. No track can
// be stepped before the build has succeeded, and ReleaseRenderScore undoes the build.
constexpr int32_t kTrackNestedScore = 10;
constexpr int32_t kTrackSound = 4;
constexpr int32_t kTrackMidi = 5;
constexpr int32_t kTrackSound3D = 11;
constexpr int32_t kTrackSoundEx = 12;
constexpr int32_t kTrackMovie = 14;
constexpr int32_t kTrackMaterial = 15;
constexpr int32_t kTrackCastSwitch = 17;
constexpr int32_t kTrackTexNumber = 18;
constexpr int32_t kTrackTexWrap = 19;
constexpr int32_t kTrackCastSwitch2 = 20;
constexpr int32_t kTrackProcedural = 29;
constexpr int32_t kTrackProcedural2 = 30;
constexpr uint8_t kScoreCollapsible = 2;
constexpr uint8_t kFrameLoopStart = 1;
constexpr uint8_t kFrameLoopBack = 3;
constexpr uint8_t kFrameHold = 4;
constexpr uint8_t kElementVisible = 0x80;
constexpr int kPoseFloats = 9;

// The parent's render index of track `t` of `score`, -1 when it has no parent or the parent is not
// an earlier track with a record.
int parentRecord(const SCORE &score, int t) {
    const int p = score.tracks[t].parentTrack;
    // Tracks are built in ascending order, so only a lower number already has its record: track 2
    // naming track 2 or 5 as its parent gets -1.
    if (p < 0 || p >= t) return -1;
    return score.tracks[p].renderIndex;
}

}  // namespace

// Records are numbered in walking order: a main track takes the next index, and the tracks of the
// score it nests follow directly. With main tracks A, B and C, where B nests score 1 of two
// tracks, A gets 0, B 1, the inner tracks 2 and 3, and C 4. After an error no records remain and
// the tracks' indices are -1.
int32_t CPlayer::InitializeTrack() {
    // Records of an earlier build must be released before this call, because the count and both
    // pointers are overwritten here without freeing.
    renderScoreCount = 0;
    soundTrackCount = 0;
    frameValue = 0;
    int64_t total = 0;
    for (int s = 0; s < scoreCount; ++s) {
        SCORE &score = scores[s];
        if (score.tracks == nullptr) score.trackCount = 0;
        total += score.trackCount;
        for (int t = 0; t < score.trackCount; ++t) {
            TRACK &track = score.tracks[t];
            // Tracks that the build below does not reach keep this -1, and stepTrack and
            // ScoreNumToRSNum rely on it.
            track.renderIndex = -1;
            if (track.elements == nullptr) continue;
            switch (track.elementKind) {
                case kElement3D:
                    InitEachTrack3DElement(static_cast<T3DELEMENT *>(track.elements), &track);
                    break;
                case kElementMaterial:
                    InitEachTrackMatElement(static_cast<MATELEMENT *>(track.elements), track.length,
                                            kMaterialValues);
                    break;
                case kElementLightMaterial:
                    InitEachTrackMatElement(static_cast<MATELEMENT *>(track.elements), track.length,
                                            kLightMaterialValues);
                    break;
                case kElementEtc:
                    if (track.type == kTrackSound3D || track.type == kTrackSoundEx)
                        ++soundTrackCount;
                    break;
                default:
                    break;
            }
        }
    }
    // The sum is kept in 64 bits so that it cannot wrap, and one is left spare because the
    // allocations ask for total + 1.
    if (total > INT32_MAX - 1) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    renderScoreCount = static_cast<int32_t>(total);
    // The extra entry keeps the request above zero for content without tracks. The records must
    // start zeroed, because ReleaseRenderScore may run after a partial build and has to find null
    // attachments in the records not yet filled.
    renderScores = pzload::zeroedArray<RENDERSCORE *>(total + 1);
    renderBlock = pzload::zeroedArray<RENDERSCORE>(total + 1);
    if (renderScores == nullptr || renderBlock == nullptr) {
        ReleaseRenderScore();
        return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    }
    for (int i = 0; i < renderScoreCount; ++i) renderScores[i] = &renderBlock[i];
    if (scoreCount <= 0) return ERR_OK;

    // Which nested scores are already shown; a score is nested once at most.
    bool *nested = pzload::zeroedArray<bool>(scoreCount);
    if (nested == nullptr) {
        ReleaseRenderScore();
        return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
    }
    int32_t result = ERR_OK;
    SCORE &main = scores[0];
    int r = 0;
    // The result is tested in the loop condition as well, because a break in the inner loop leaves
    // only the nested score.
    for (int t = 0; t < main.trackCount && result == ERR_OK; ++t) {
        TRACK &track = main.tracks[t];
        int parent = parentRecord(main, t);
        result = BuildRenderScore(&track, r, parent, 0, t, 0);
        if (result != ERR_OK) break;
        // The table entry is redirected to the puppet record, while renderBlock[r] stays in place
        // and keeps receiving the timeline's values.
        if (track.puppet != 0 && track.puppetScore != nullptr)
            renderScores[r] = static_cast<RENDERSCORE *>(track.puppetScore);
        const int own = r++;
        const int n = track.castIndex;
        // These tests bound r by the total counted above. If two tracks both name score 1, the
        // first is followed by its tracks and the second gets only its own record; building the
        // score twice could write past the array.
        if (track.type != kTrackNestedScore || n <= 0 || n >= scoreCount || nested[n]) continue;
        nested[n] = true;
        SCORE &inner = scores[n];
        const int base = own + 1;
        for (int u = 0; u < inner.trackCount; ++u) {
            TRACK &child = inner.tracks[u];
            int p = parentRecord(inner, u);
            // Inner tracks without a usable parent hang on the nesting track's record. Track 0 can
            // have no earlier parent, so this is always its parent, and the collapse test in
            // MakeScore depends on that.
            if (p < 0) p = own;
            result = BuildRenderScore(&child, r, p, n, u, base);
            if (result != ERR_OK) break;
            // A nested-score track inside a nested score shows no score of its own.
            if (child.puppet != 0 && child.puppetScore != nullptr)
                renderScores[r] = static_cast<RENDERSCORE *>(child.puppetScore);
            ++r;
        }
    }
    free(nested);
    if (result != ERR_OK) ReleaseRenderScore();
    return result;
}

// Fills record `index` and notes that index in the track. `parent` must be -1 or a record already
// built, since its override table may be allocated here. Each allocation is hung on a record at
// once, so that ReleaseRenderScore finds it after an error.
int32_t CPlayer::BuildRenderScore(TRACK *track, int index, int parent, int scoreNumber,
                                  int trackNumber, int base) {
    RENDERSCORE &rs = renderBlock[index];
    track->renderIndex = index;
    rs.parentIndex = parent;
    rs.castIndex = track->castIndex;
    rs.type = track->type;
    rs.scaleX = rs.scaleY = 1.0f;
    switch (track->type) {
        case kTrackNestedScore:
            rs.castIndex = -1;
            rs.type = 0;
            break;
        case kTrackMaterial:
            rs.attachment = malloc(kMaterialValues * sizeof(float));
            if (rs.attachment == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
            break;
        case kTrackTexWrap:
            rs.attachment = malloc(kLightMaterialValues * sizeof(float));
            if (rs.attachment == nullptr) return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
            [[fallthrough]];
        case kTrackTexNumber:
            // The override table belongs to the parent's record, so several texture tracks under
            // one parent share the table that the first of them allocated. Its size follows the
            // parent's cast at build time.
            if (track->sectorMode >= 0 && parent >= 0 && parent < index) {
                RENDERSCORE &owner = renderBlock[parent];
                if (owner.sectorOverrides == nullptr &&
                    !allocateOverrides(&owner, modelOf(owner.castIndex)))
                    return PZ_LOAD_ERROR(ERR_NOENOUGHMEMORY);
            }
            break;
        case kTrackProcedural:
        case kTrackProcedural2:
            rs.trackData = track->trackData;
            break;
        default:
            break;
    }
    if (track->soundObject != nullptr) {
        // The parameters are copied, so adding base leaves the track's own data unchanged and a
        // rebuild does not add it twice. In a nested score whose first record is 2, source track 1
        // becomes record 3; a negative source is kept as it is.
        rs.soundParams = *track->soundObject;
        if (rs.soundParams.sourceTrack >= 0) rs.soundParams.sourceTrack += base;
    }
    rs.scoreNumber = static_cast<int16_t>(scoreNumber);
    rs.trackNumber = static_cast<int16_t>(trackNumber);
    rs.trackWord = track->trackWord;
    rs.trackMatrix = track->trackMatrix;
    rs.rotationMode = track->rotationMode;
    rs.trackByte = track->trackByte;
    return ERR_OK;
}

MODELDATA *CPlayer::modelOf(int cast) const {
    if (cast < 0 || cast >= casts.modelCount || casts.models == nullptr) return nullptr;
    return casts.models[cast];
}

bool CPlayer::allocateOverrides(RENDERSCORE *owner, const MODELDATA *model) {
    const int32_t n = model != nullptr && model->sectors != nullptr ? model->sectorCount : 0;
    // Header and entries share one allocation, so releasing the table frees both. Without a model
    // or sectors the table still exists with count 0, which keeps a later texture track from
    // allocating again.
    auto *table = static_cast<SECTOROVERRIDETABLE *>(
        pzload::zeroed(1, sizeof(SECTOROVERRIDETABLE) + sizeof(SECTOROVERRIDE) * (n > 0 ? n : 0)));
    if (table == nullptr) return false;
    table->count = n > 0 ? n : 0;
    table->entries = reinterpret_cast<SECTOROVERRIDE *>(table + 1);
    owner->sectorOverrides = table;
    return true;
}

// Walks renderBlock rather than renderScores, because entries of the latter may lead to puppet
// records that are not owned here. The attachments must go before the block and before the count
// is cleared, as the loop needs both.
void CPlayer::ReleaseRenderScore() {
    for (int i = 0; renderBlock != nullptr && i < renderScoreCount; ++i) {
        pzload::release(renderBlock[i].attachment);
        pzload::release(renderBlock[i].sectorOverrides);
    }
    pzload::release(renderBlock);
    pzload::release(renderScores);
    renderScoreCount = 0;
    if (scores == nullptr) return;
    // A stale index would let a track address a record that is gone, or one belonging to another
    // track after a rebuild.
    for (int s = 0; s < scoreCount; ++s) {
        for (int t = 0; scores[s].tracks != nullptr && t < scores[s].trackCount; ++t)
            scores[s].tracks[t].renderIndex = -1;
    }
}

// Changes nextFrame only; MakeScore makes it current on the next step.
void CPlayer::SetNextFrame(SCORE *s) {
    // The frame may reach the limit itself: with length 10 and 8 frame kinds a score runs on to
    // frame 10, one past its last, and rests there because nextFrame no longer changes.
    const int32_t limit = s->length > s->frameKindCount ? s->length : s->frameKindCount;
    if (s->currentFrame < limit) s->nextFrame = s->currentFrame + 1;
    if (s->currentFrame < 0 || s->currentFrame >= s->frameKindCount || s->frameKinds == nullptr)
        return;
    switch (s->frameKinds[s->currentFrame]) {
        // With loop starts at 2 and 5 and a loop back at 9, the next frame is 5. The current frame
        // itself is not searched.
        case kFrameLoopBack:
            // Back to the nearest earlier loop start; none before frame 0 leaves the next frame.
            for (int32_t f = s->currentFrame - 1; f >= 0; --f) {
                if (s->frameKinds[f] == kFrameLoopStart) {
                    s->nextFrame = f;
                    break;
                }
            }
            break;
        case kFrameHold:
            s->nextFrame = s->currentFrame;
            break;
        default:
            break;
    }
}

// Score 0 must be stepped first: its tracks set the visible flag of the nesting records, which the
// collapse test of the later scores reads in the same step. Frame counters advance even for scores
// whose tracks are not evaluated, so a collapsed score has kept time when it is shown again.
void CPlayer::MakeScore() {
    if (PZ_NEIGHBOUR_PRESENT(&CPlayer::CheckMIDILoop) && midiOpen != 0) {
        if (midiPlayPending != 0 && PZ_NEIGHBOUR_PRESENT(&CPlayer::MIDIControl)) {
            MIDIControl(0);
            midiPlayPending = 0;
        }
        CheckMIDILoop();
    }
    for (int s = 0; s < scoreCount; ++s) {
        SCORE &score = scores[s];
        // A pending seek replaces the frame that SetNextFrame chose in the previous step, so it
        // has to act before currentFrame is taken.
        if (score.seekPending != 0) score.nextFrame = score.requestedFrame;
        score.currentFrame = score.nextFrame;
        SetNextFrame(&score);
        if (score.trackCount <= 0 || score.tracks == nullptr) continue;
        if (s == 0) {
            if (stage != nullptr) stage->collapsedScores = 0;
            // Both lengths must be used up, matching the limit in SetNextFrame. Since the frame
            // then rests at that limit, the callback runs again on each further step until the
            // score is moved.
            if (score.currentFrame >= score.length && score.currentFrame >= score.frameKindCount &&
                finishCallback != nullptr)
                finishCallback(finishData);
        } else if ((score.scoreFlags & kScoreCollapsible) != 0) {
            const int first = score.tracks[0].renderIndex;
            if (first >= 0 && first < renderScoreCount) {
                RENDERSCORE *rs = renderScores[first];
                // The parent is the nesting track's record. It is read from renderBlock, so the
                // timeline's own visibility counts even when that track is a puppet.
                const int parent = renderBlock[first].parentIndex;
                const bool shown =
                    parent < 0 || parent >= renderScoreCount || renderBlock[parent].visible != 0;
                if (shown) {
                    rs->skipFollowing = 0;
                    rs->renderFlags &= ~kRenderCollapsed;
                } else {
                    rs->renderFlags |= kRenderCollapsed;
                    // The records of a nested score lie one behind another, so its first record
                    // can say how many to skip: 4 for a score of 5 tracks. The continue below also
                    // leaves the score's motion blends at their present count.
                    rs->skipFollowing = score.trackCount - 1;
                    if (stage != nullptr) stage->collapsedScores = 1;
                    continue;
                }
            }
        }
        for (int t = 0; t < score.trackCount; ++t) stepTrack(&score, &score.tracks[t]);
        auto *blends = static_cast<MOTIONBLEND *>(score.motionBlends);
        // Counting down after the tracks lets all users of one slot see the same value in a step.
        // A blend of total 3 is seen as 3, 2, 1 and 0, and stepTrack detaches it at 0.
        for (int b = 0; blends != nullptr && b < kMotionBlendSlots; ++b) {
            if (blends[b].count != 0) --blends[b].count;
        }
    }
}

// Runs the sound upkeep, saves the start pose of a new blend, evaluates the track and then blends.
// The start pose must be saved before the evaluation, which can overwrite the transform.
void CPlayer::stepTrack(SCORE *score, TRACK *t) {
    const int index = t->renderIndex;
    if (index < 0 || index >= renderScoreCount) return;
    RENDERSCORE *rs = renderScores[index];
    const int f = score->currentFrame;
    auto *blend = static_cast<MOTIONBLEND *>(t->motionBlend);
    float *blendPose = static_cast<float *>(t->blendTransform);
    float *puppetPose = static_cast<float *>(t->puppetTransform);
    // CastCheck takes cast type codes, which share these numbers with the track types: 11 looks in
    // the 3D sound table and 4 in the plain one. That is why a kTrackSoundEx track is checked as
    // kTrackSound.
    if (t->type == kTrackSound3D && PZ_NEIGHBOUR_PRESENT(&CPlayer::Track3DSoundPlay) &&
        CastCheck(t->castIndex, kTrackSound3D)) {
        Track3DSoundPlay(index, t->sound);
        if (PZ_NEIGHBOUR_PRESENT(&CPlayer::CheckSoundLoop)) CheckSoundLoop(t->sound);
    } else if (t->type == kTrackSoundEx && PZ_NEIGHBOUR_PRESENT(&CPlayer::CheckSoundLoop) &&
               CastCheck(t->castIndex, kTrackSound)) {
        CheckSoundLoop(t->sound);
    }
    bool snapshot = false;
    const bool puppetBlend = t->puppet != 0 && blend != nullptr && blend->applyToPuppet != 0;
    // The count equals the total only on the first step of a blend, when the transform still holds
    // the pose to start from.
    if (blend != nullptr && blendPose != nullptr && blend->count != 0 &&
        blend->count == blend->total) {
        t->blendActive = 1;
        if (puppetBlend && puppetPose != nullptr) {
            // For a puppet, puppetPose holds the pose of the last step without a blend, and
            // rs->transform the pose to reach. The old pose must be copied out first, because the
            // second copy overwrites it. With persistent and blendReplaced both set, blendPose
            // keeps the start it already has.
            if (!(blend->persistent != 0 && t->blendReplaced != 0))
                memcpy(blendPose, puppetPose, kPoseFloats * sizeof(float));
            memcpy(puppetPose, rs->transform, kPoseFloats * sizeof(float));
        } else {
            memcpy(blendPose, rs->transform, sizeof rs->transform);
        }
        snapshot = true;
    }
    if (t->puppet == 0) {
        MakeRenderScore(score, t, f, rs, false);
    } else {
        // The timeline's values go to the block record so that they do not overwrite the puppet
        // record. For 2D elements only the placement is worked out again, from the puppet record's
        // own fields.
        MakeRenderScore(score, t, f, &renderBlock[index], false);
        if (t->elementKind == kElement2D) Culc2DCord(rs, t->coordFlags);
        if (blend == nullptr && puppetPose != nullptr)
            memcpy(puppetPose, rs->transform, kPoseFloats * sizeof(float));
    }
    if (blend == nullptr) return;
    // The evaluation did not refresh the puppet record, so the pose to reach is put back before
    // each blend step.
    if (puppetBlend && puppetPose != nullptr)
        memcpy(rs->transform, puppetPose, kPoseFloats * sizeof(float));
    // A start that equals the target bit for bit leaves nothing to blend, so the blend is dropped
    // on its first step.
    if (snapshot && memcmp(rs->transform, blendPose, kPoseFloats * sizeof(float)) == 0) {
        t->motionBlend = nullptr;
        return;
    }
    if (blendPose == nullptr) return;
    DoMotionBlend(t, blend, rs);
    if (blend->count == 0) {
        t->blendActive = 0;
        t->motionBlend = nullptr;
    }
}

// Evaluates element `f` into `rs`. Only frames 0 to length - 1 are visible, so a track of length
// 10 is already invisible at frame 10, where its score may rest. What an invisible frame leaves in
// the record differs by element kind.
void CPlayer::MakeRenderScore(SCORE *, TRACK *t, int f, RENDERSCORE *rs, bool skip2D) {
    const bool visible = f >= 0 && f < t->length && t->elements != nullptr;
    rs->visible = visible ? 1 : 0;
    switch (t->elementKind) {
        case kElement3D: {
            // Outside its range a 3D track keeps the last pose in the record.
            if (!visible) break;
            auto *e = static_cast<T3DELEMENT *>(t->elements);
            CulcCordFromKeyFrame(e, f, rs->transform,
                                 (rs->rotationMode & kRotationOrderMask) == kRotationQuaternion,
                                 t->length);
            rs->visible = (e[f].motionFlags & kElementVisible) != 0 ? 1 : 0;
            break;
        }
        case kElement2D: {
            const T2DELEMENT *e = static_cast<T2DELEMENT *>(t->elements);
            if (!visible || e[f].cast < 0) {
                rs->castIndex = -1;
                break;
            }
            rs->castIndex = e[f].cast;
            rs->renderFlags = e[f].flags;
            rs->x = e[f].x;
            rs->y = e[f].y;
            rs->width = e[f].width;
            rs->height = e[f].height;
            rs->angle = e[f].angle;
            if (!skip2D) Culc2DCord(rs, t->coordFlags);
            break;
        }
        case kElementEtc:
            // This runs on each step, so a held frame passes the same element again.
            if (visible) playEvent(t, &static_cast<ETCELEMENT *>(t->elements)[f]);
            break;
        case kElementMaterial: {
            float *out = static_cast<float *>(rs->attachment);
            if (out != nullptr) {
                if (visible) {
                    CulcMatFromKeyFrame(static_cast<MATELEMENT *>(t->elements), f, out,
                                        kMaterialValues);
                } else {
                    // Outside the range the values go back to 1, so that those of the last
                    // evaluated frame do not linger.
                    for (int i = 0; i < kMaterialValues; ++i) out[i] = 1.0f;
                }
            }
            rs->visible = 1;
            break;
        }
        case kElementTransform:
            // The value belongs to the player and not to a record, so among several such tracks
            // the last one stepped decides, and it sets 0 when outside its range.
            frameValue =
                visible
                    ? reinterpret_cast<intptr_t>(static_cast<TRANSFORMRECORD **>(t->elements)[f])
                    : 0;
            break;
        case kElementLightMaterial: {
            RENDERSCORE *parent = parentOf(rs);
            if (parent == nullptr) break;
            // A local array is used because the attachment may be null, while the parent needs the
            // values in either case. Outside the range the starting values are applied.
            float wrap[kLightMaterialValues] = {1.0f, 1.0f, 1.0f, 1.0f};
            if (visible)
                CulcMatFromKeyFrame(static_cast<MATELEMENT *>(t->elements), f, wrap,
                                    kLightMaterialValues);
            if (rs->attachment != nullptr) memcpy(rs->attachment, wrap, sizeof wrap);
            SetTexWrapAnim(parent, t, wrap);
            break;
        }
        default:
            break;
    }
}

// Looks the parent up in renderScores, so a child of a puppet track acts on the puppet record.
RENDERSCORE *CPlayer::parentOf(const RENDERSCORE *rs) {
    const int p = rs->parentIndex;
    if (p < 0 || p >= renderScoreCount) return nullptr;
    return renderScores[p];
}

void CPlayer::playEvent(TRACK *t, ETCELEMENT *e) {
    const RENDERSCORE *own = t->renderIndex >= 0 && t->renderIndex < renderScoreCount
                                 ? renderScores[t->renderIndex]
                                 : nullptr;
    RENDERSCORE *parent = own != nullptr ? parentOf(own) : nullptr;
    switch (t->type) {
        case kTrackSound:
            if (PZ_NEIGHBOUR_PRESENT(&CPlayer::WaveTrackSoundPlay)) WaveTrackSoundPlay(e->number);
            break;
        case kTrackMidi:
            if (PZ_NEIGHBOUR_PRESENT(&CPlayer::MidiControll))
                MidiControll(t->castIndex, POINT{e->value1, e->value2});
            break;
        case kTrackSound3D:
        case kTrackSoundEx:
            if (PZ_NEIGHBOUR_PRESENT(&CPlayer::WaveExTrackSoundPlay))
                WaveExTrackSoundPlay(t->castIndex, t->sound, e->value1);
            break;
        case kTrackMovie:
            AviControll(t->castIndex, POINT{e->value1, e->value2});
            break;
        case kTrackCastSwitch:
        case kTrackCastSwitch2:
            // Parents are stepped before their children, so this overrides the cast that a 2D
            // parent set for the same frame. Evaluating a 3D parent does not touch castIndex, so
            // there the switch lasts until something else writes it.
            if (parent != nullptr && e->number >= 0) parent->castIndex = e->number;
            break;
        case kTrackTexNumber:
            if (parent != nullptr && e->number >= 0) SetTexNumAnim(parent, t, e);
            break;
        default:
            break;
    }
}

// Gives the record index of a track, or -1 for numbers out of range and tracks without a record.
// In the example at InitializeTrack, track 1 of score 1 gives 3.
int CPlayer::ScoreNumToRSNum(int scoreNumber, int trackNumber) {
    if (scoreNumber < 0 || scoreNumber >= scoreCount || scores == nullptr) return -1;
    const SCORE &s = scores[scoreNumber];
    if (trackNumber < 0 || trackNumber >= s.trackCount || s.tracks == nullptr) return -1;
    return s.tracks[trackNumber].renderIndex;
}

namespace {

// The count and table of a cast type the script machine names, or false for a type without one.
struct CastTable {
    int32_t count;
    // Tables of different cast types are viewed as generic pointers, because their entries are
    // only compared with null.
    void *const *table;
};

}  // namespace

static bool castTableOf(const CPlayer &p, int type, CastTable *out) {
    const CASTTABLEBLOCK &c = p.casts;
    const CASTTABLEBLOCK2 &d = p.casts2;
    auto set = [out](int32_t n, const void *table) {
        out->count = n;
        out->table = static_cast<void *const *>(table);
        return true;
    };
    switch (type) {
        case 0:
            return set(c.modelCount, c.models);
        case 1:
            return set(c.textureCount, c.textures);
        case 2:
            return set(c.bitmapCount, c.bitmaps);
        case 3:
            return set(c.textCount, c.texts);
        case 4:
            return set(d.soundCount, d.sounds);
        case 5:
            return set(d.midiCount, d.midis);
        case 7:
            return set(c.cameraCount, c.cameras);
        case 8:
            return set(c.lightCount, c.lights);
        case 9:
            return set(c.movieCount, c.movies);
        case 11:
            return set(d.sound3DCount, d.sounds3D);
        case 13:
            return set(d.listenerCount, d.listeners);
        case 26:
            return set(c.particleCount, c.particles);
        case 29:
            return set(c.proceduralCount, c.procedurals);
        default:
            return false;
    }
}

bool CPlayer::CastCheck(int index, int type) {
    CastTable t{};
    // Type 25 is looked up in the bitmap table. An index within the count can still name an empty
    // slot, hence the final null test.
    if (!castTableOf(*this, type == 25 ? 2 : type, &t)) return false;
    if (index < 0 || index >= t.count || t.table == nullptr) return false;
    return t.table[index] != nullptr;
}

// Counts the slots of the table, including those that CastCheck reports as empty.
int CPlayer::CastCount(int type) {
    CastTable t{};
    return castTableOf(*this, type, &t) ? t.count : 0;
}
