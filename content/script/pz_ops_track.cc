// Track properties: a script reads a track's timeline record and its puppet score, and writes
// only the puppet score, which the stage draws instead of the timeline record while the track is
// in puppet mode. The puppet score is the track's own and owns only its material block; every
// other pointer in it is copied from the timeline record and belongs to the player.
#include "content/script/pz_ops_track.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "content/player/pz_player.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"
#include "content/stage/pz_stage.h"

using pzops::booleanValue;
using pzops::floatValue;
using pzops::integerValue;

// Turns a score and track number into an index of the player's render arrays. The result is
// checked against renderScoreCount, so a caller has just -1 to test for.
int RenderIndexOf(CScript *s, int score, int track) {
    if (s->player == nullptr) return -1;
    const int r = s->player->ScoreNumToRSNum(score, track);
    return r >= 0 && r < s->player->renderScoreCount ? r : -1;
}

namespace {

// The property numbers map onto all 26 values, 0 to 25; see puppetMaterialIndex.
constexpr int kMaterialFloats = 26;
// The nine floats of properties 36 to 44, in the order of a record's transform.
constexpr int kPoseFloats = 9;
constexpr int kMatrixFloats = 16;
constexpr int32_t kTypeTexBillboard = 1;
constexpr int32_t kTypeBitmap = 2;
constexpr int32_t kTypeText = 3;
constexpr int32_t kTypeNestedScore = 10;
constexpr int32_t kTypeMaterial = 15;
constexpr int32_t kTypeProcedural = 29;
constexpr uint16_t kFlagNoCulling = 0x400;
constexpr uint16_t kFlagBit8 = 0x100;
constexpr uint8_t kClipSwitched = 4;
constexpr uint8_t kPickInsideClip = 1;

// A track the operands name, with its score, render index and timeline record.
struct TrackAt {
    SCORE *score = nullptr;
    TRACK *track = nullptr;
    int index = -1;
    RENDERSCORE *timeline = nullptr;
};

// Fills `out` or returns false with `out` untouched. The numbers index the scores and tracks only
// after RenderIndexOf has found a place for them. Nothing is raised here; locate does that.
bool findTrack(CScript *s, int scoreNumber, int trackNumber, TrackAt *out) {
    CPlayer *p = s->player;
    if (p == nullptr || p->renderBlock == nullptr || p->renderScores == nullptr) return false;
    const int r = RenderIndexOf(s, scoreNumber, trackNumber);
    if (r < 0) return false;
    out->score = &p->scores[scoreNumber];
    out->track = &out->score->tracks[trackNumber];
    out->index = r;
    out->timeline = &p->renderBlock[r];
    return true;
}

// Holds for a puppet record alone: GetPuppetScore gives each one a block of 26 floats whatever the
// track's type, while a timeline record's attachment has that meaning just for a material track.
float *materialOf(RENDERSCORE *puppet) { return static_cast<float *>(puppet->attachment); }

// The timeline record's material values: only a material track's record has the 26-float block.
float timelineMaterial(const RENDERSCORE *r, int k) {
    if (r->type != kTypeMaterial || r->attachment == nullptr) return 0.0f;
    return static_cast<const float *>(r->attachment)[k];
}

// The 2D element of the current frame, or null when the track has none there.
const T2DELEMENT *elementAt(const TrackAt &at) {
    const TRACK *t = at.track;
    // The elements are stored one per frame, so the frame is checked against the track's length
    // before it indexes them.
    const int f = at.score->currentFrame;
    if (t->elementKind != kElement2D || t->elements == nullptr || f < 0 || f >= t->length)
        return nullptr;
    return &static_cast<const T2DELEMENT *>(t->elements)[f];
}

// A puppet whose motion blend applies to the puppet pose, and one whose blend has started.
bool puppetBlend(const TRACK *t) {
    const auto *b = static_cast<const MOTIONBLEND *>(t->motionBlend);
    return t->puppet != 0 && t->blendActive != 0 && b != nullptr && b->applyToPuppet != 0;
}

bool blendStarted(const TRACK *t) {
    const auto *b = static_cast<const MOTIONBLEND *>(t->motionBlend);
    // puppetBlend comes first because it includes the null test that reading b->count needs.
    return puppetBlend(t) && b->count != b->total;
}

// The pose is made on first use, zero-filled, and stays with the track. Callers test for null,
// which means that memory ran out.
float *poseOf(TRACK *t) {
    if (t->puppetTransform == nullptr) t->puppetTransform = calloc(kPoseFloats, sizeof(float));
    return static_cast<float *>(t->puppetTransform);
}

void setBit(uint16_t *flags, uint16_t bit, bool on) {
    *flags = static_cast<uint16_t>(on ? (*flags | bit) : (*flags & ~bit));
}

// A puppet property and its timeline twin, 32 numbers higher, share one bit. The default serves 60
// and 92.
int bitFor(int p) {
    switch (p) {
        case 46:
        case 78:
            return 0x8000;
        case 47:
        case 79:
            return 0x4000;
        default:
            return 0x2000;
    }
}

// Material value number k of properties 54-57 and 128-153, -1 for another number.
int puppetMaterialIndex(int p) {
    // The numbers do not run straight: 54 to 57 name the same values as 128 to 131, 145 is the
    // last value, 25, and the numbers after it close the gap, so 146 gives 17 and 153 gives 24.
    if (p >= 54 && p <= 57) return p - 54;
    if (p >= 128 && p <= 144) return p - 128;
    if (p == 145) return 25;
    if (p >= 146 && p <= 153) return p - 129;
    return -1;
}

// The same for the timeline's properties 86-89 and 160-185, which stand 32 numbers above the
// puppet's.
int timelineMaterialIndex(int p) { return puppetMaterialIndex(p - 32); }

// Timeline-only numbers: a write is refused.
bool readOnly(int p) {
    return p == 50 || p == 51 || p == 58 || p == 59 || (p >= 64 && p <= 81) || p == 84 || p == 92 ||
           timelineMaterialIndex(p) >= 0 || p == 93 || p == 192 || p == 193;
}

// A billboard's position and size come from the stage, where kind 0 is x, 1 is y, 2 is width and 3
// is height. Other types, or a missing stage, give the caller's own value.
int size2D(CScript *s, const RENDERSCORE *record, int index, int kind, int own) {
    if (record->type == kTypeTexBillboard && s->stage != nullptr)
        return s->stage->GetTexBillboardSize(index, kind);
    return own;
}

// The record being drawn at the moment, for state that has to be set where the stage will look.
RENDERSCORE *inUse(const TrackAt &at, RENDERSCORE *puppet) {
    return at.track->puppet != 0 ? puppet : at.timeline;
}

Variant clipRead(const TrackAt &at, RENDERSCORE *puppet, int sub) {
    if (sub == 16) return booleanValue(puppet->clipRect != nullptr);
    if (sub >= 17 && sub <= 20) return integerValue(at.track->trackClip[sub - 17]);
    // The bit means the opposite of the property: a set bit reads as false. clipWrite turns it
    // round in the same way.
    if (sub == 21) return booleanValue((inUse(at, puppet)->pickClip & kPickInsideClip) == 0);
    return integerValue(0);
}

void clipWrite(CScript *s, const TrackAt &at, RENDERSCORE *puppet, int sub, const Variant &v) {
    TRACK *t = at.track;
    if (sub == 16) {
        // The rectangle is the track's own four numbers seen as a RECT, so later writes through
        // sub-codes 17 to 20 take effect without switching the clip on again. Switching off drops
        // the pointer and keeps the numbers.
        RECT *clip = static_cast<bool>(v) ? reinterpret_cast<RECT *>(t->trackClip) : nullptr;
        // Both records get the pointer, so the clip stays as set when puppet mode is switched; the
        // change mark below goes just to the record in use.
        at.timeline->clipRect = puppet->clipRect = clip;
        inUse(at, puppet)->clipChanged |= kClipSwitched;
    } else if (sub >= 17 && sub <= 20) {
        t->trackClip[sub - 17] = static_cast<int>(v);
    } else if (sub == 21) {
        // Written to both records for the same reason, so that switching puppet mode does not
        // alter the answer.
        for (RENDERSCORE *r : {at.timeline, puppet}) {
            if (static_cast<bool>(v)) {
                r->pickClip &= static_cast<uint8_t>(~kPickInsideClip);
            } else {
                r->pickClip |= kPickInsideClip;
            }
        }
    } else if (sub >= 36 && sub <= 44) {
        // Sub-codes 36 to 44 carry a transform property's number and bring the puppet's value and
        // the blend pose into line.
        CheckMotionBlend(s, t, puppet, sub);
    }
}

// Whether a variable holds an array the direct matrix can be copied to or from: one of numbers
// with room for the 16 values. Another array raises 0x88000004; a value that is no array
// is left alone.
bool matrixArray(CScript *s, Variant *var, ARRAY **out) {
    ARRAY *a = var->type() == kVarArray ? var->array : nullptr;
    if (a == nullptr) return false;
    const bool numeric = a->elementType == kVarInteger || a->elementType == kVarFloat;
    // The size is checked here because the callers copy 16 values without looking at the array
    // again.
    if (!numeric || a->count < kMatrixFloats || a->words == nullptr) {
        s->SC_RAISE(kScErrInvalidValue);
        return false;
    }
    *out = a;
    return true;
}

// Made on first use and kept by the track. It may return null, so callers that write through it
// have to test.
float *scriptMatrixOf(TRACK *t) {
    // A new matrix is zero-filled: a script that turns it on before writing it draws nothing
    // undefined.
    if (t->scriptMatrix == nullptr)
        t->scriptMatrix = static_cast<float *>(calloc(kMatrixFloats, sizeof(float)));
    return t->scriptMatrix;
}

void setCast(CScript *s, RENDERSCORE *puppet, int c) {
    const int32_t type = puppet->type;
    switch (type) {
        case 0:
        case 1:
        case 7:
        case 8:
        case 25:
        case 26:
        case 30:
            // For these types -1 alone means no cast; another negative number goes on to the cast
            // check.
            if (c == -1) {
                puppet->castIndex = c;
                return;
            }
            break;
        case 2:
        case 3:
        case 29:
            // For these types any negative number is stored as it is.
            if (c < 0) {
                puppet->castIndex = c;
                return;
            }
            break;
        default:
            // Other types keep their cast, and the write is passed over without an error.
            return;
    }
    // The new cast has to be of the record's own type. A refused number leaves the old cast in
    // place.
    if (s->player != nullptr && s->player->CastCheck(c, type)) {
        puppet->castIndex = c;
    } else {
        s->SC_RAISE(kScErrInvalidCast);
    }
}

void setPuppetMode(CScript *s, const TrackAt &at, RENDERSCORE *puppet, bool on) {
    TRACK *t = at.track;
    t->puppet = on ? 1 : 0;
    if (on) {
        // Without a blend the pose starts from where the timeline has the track. With one, the
        // pose may already be in use by the blend and is left alone.
        if (t->motionBlend == nullptr) {
            if (float *pose = poseOf(t))
                memcpy(pose, at.timeline->transform, sizeof(float) * kPoseFloats);
        }
        // The stage draws through this array of pointers, so replacing the entry is what makes the
        // puppet visible in place of the timeline record, and the other branch puts the timeline
        // back.
        s->player->renderScores[at.index] = puppet;
    } else {
        s->player->renderScores[at.index] = at.timeline;
    }
}

void resetPuppet(CScript *s, const TrackAt &at, RENDERSCORE *puppet, int frame) {
    TRACK *t = at.track;
    // These three pointers are saved because copying the whole timeline record would replace them.
    // Losing the attachment would leak the puppet's material block and leave it writing into the
    // timeline's data.
    float *const userBlock = puppet->userBlock;
    RECT *const clip = puppet->clipRect;
    void *const material = puppet->attachment;
    *puppet = *at.timeline;
    puppet->userBlock = userBlock;
    puppet->clipRect = clip;
    puppet->attachment = material;
    for (int k = 0; k < 3; ++k) puppet->transform[kTransScaleX + k] = 1.0f;
    // A negative frame means the one the score stands on.
    if (frame < 0) frame = at.score->currentFrame;
    // The defaults for a 2D track go in before MakeRenderScore, which then works on the record for
    // the chosen frame.
    if (t->elementKind == kElement2D) {
        puppet->renderFlags = 255;
        puppet->castIndex = t->castIndex;
    }
    s->player->MakeRenderScore(at.score, t, frame, puppet, true);
    // Comes last because 18 copies the finished transform into the blend pose as a whole.
    CheckMotionBlend(s, t, puppet, 18);
}

Variant waveRefused(CScript *s) {
    s->SC_RAISE(kScErrNotImplemented);
    return integerValue(0);
}

// Reads one property, from the puppet P or the timeline record R by its number. The number ranges
// for material and transform values are handled before the switch, so the switch has no cases for
// them.
Variant readProperty(CScript *s, const TrackAt &at, RENDERSCORE *P, int p, int sub, int index) {
    TRACK *t = at.track;
    RENDERSCORE *R = at.timeline;
    const int k = puppetMaterialIndex(p);
    if (k >= 0) return floatValue(materialOf(P)[k]);
    // Subtracting 32 leads to the puppet's table: 177 becomes 145 and so value 25.
    const int tk = timelineMaterialIndex(p);
    if (tk >= 0) return floatValue(timelineMaterial(R, tk));
    if (p >= 36 && p <= 44) {
        // While a blend drives the puppet the current value is in the pose, so that is read
        // instead of the record's transform.
        if (puppetBlend(t)) {
            if (float *pose = poseOf(t)) return floatValue(pose[p - 36]);
        }
        return floatValue(P->transform[p - 36]);
    }
    if (p >= 68 && p <= 76) return floatValue(R->transform[p - 68]);
    const T2DELEMENT *e = nullptr;
    switch (p) {
        case 16:
            return integerValue(P->trackParam);
        case 17:
            return integerValue(t->puppet);
        case 19:
            // The handler is a function pointer that may be null, and it reads the remaining
            // operands itself.
            return OP_TrackWaveFunc != nullptr ? OP_TrackWaveFunc(s, t) : waveRefused(s);
        case 20:
            return booleanValue(P->userBlock != nullptr);
        case 24:
            return clipRead(at, P, sub);
        case 25:
            return booleanValue((P->renderFlags & kFlagNoCulling) != 0);
        case 26:
            return booleanValue((P->renderFlags & kFlagBit8) != 0);
        case 32:
            return integerValue(P->visible);
        case 33:
            return integerValue(P->castIndex);
        case 34:
            return integerValue(size2D(s, P, at.index, 0, P->x));
        case 35:
            return integerValue(size2D(s, P, at.index, 1, P->y));
        case 48:
            return integerValue(size2D(s, P, at.index, 2, P->width));
        case 49:
            return integerValue(size2D(s, P, at.index, 3, P->height));
        case 45:
            return integerValue(P->renderFlags & 0xFF);
        case 46:
        case 47:
        case 60:
            return booleanValue((P->renderFlags & bitFor(p)) != 0);
        case 50:
            return integerValue(t->type);
        case 51:
            return integerValue(t->castIndex);
        case 52:
            return floatValue(P->angle);
        case 58:
            return integerValue(R->soundParams.nodeLinked);
        case 59:
            // The node index has a meaning only while the sound is linked to a node; otherwise the
            // answer is -1.
            return integerValue(R->soundParams.nodeLinked != 0 ? R->soundParams.nodeIndex : -1);
        case 61:
        case 93:
        case 192:
        case 193:
            return integerValue(0);
        case 64:
            return integerValue(R->visible);
        case 65:
            return integerValue(R->castIndex);
        case 66:
        case 67:
        case 80:
        case 81: {
            const int kind = p == 66 ? 0 : p == 67 ? 1 : p == 80 ? 2 : 3;
            // The timeline's 2D values come from the element of the current frame, not from the
            // record, and are 0 when the track has no element there.
            e = elementAt(at);
            int own = 0;
            if (e != nullptr)
                own = kind == 0 ? e->x : kind == 1 ? e->y : kind == 2 ? e->width : e->height;
            return integerValue(size2D(s, R, at.index, kind, own));
        }
        case 77:
            return integerValue(R->renderFlags & 0xFF);
        case 78:
        case 79:
        case 92:
            return booleanValue((R->renderFlags & bitFor(p)) != 0);
        case 84:
            e = elementAt(at);
            return floatValue(e != nullptr ? e->angle : 0.0f);
        case 194:
            // A track without data reads as 0 whatever the index; the range error is kept for
            // tracks that have some.
            if (t->trackData == nullptr) return integerValue(0);
            if (index < 0 || index >= t->trackDataCount) {
                s->SC_RAISE(kScErrArrayIndex);
                return integerValue(0);
            }
            return integerValue(t->trackData[index]);
        default:
            // 18, 21, 22 and every number without a meaning.
            s->SC_RAISE(kScErrCode);
            return integerValue(0);
    }
}

// Writes one property. `var` is set for 21 and 22 alone, which work on an array variable, and `v`
// then holds nothing of use.
void writeProperty(CScript *s, const TrackAt &at, RENDERSCORE *P, int p, int sub, int index,
                   Variant *var, const Variant &v) {
    TRACK *t = at.track;
    const int k = puppetMaterialIndex(p);
    if (k >= 0) {
        materialOf(P)[k] = v.GetFloat();
        return;
    }
    if (p >= 36 && p <= 44) {
        // The value goes into the record first, since CheckMotionBlend takes it from there into
        // the pose.
        P->transform[p - 36] = v.GetFloat();
        CheckMotionBlend(s, t, P, p);
        return;
    }
    // Stands after the puppet's material and transform numbers and before the switch, so a
    // timeline number is refused before any case can act on it.
    if (readOnly(p)) {
        s->SC_RAISE(kScErrCode);
        return;
    }
    switch (p) {
        case 16:
            P->trackParam = static_cast<int>(v);
            return;
        case 17:
            setPuppetMode(s, at, P, static_cast<bool>(v));
            return;
        case 18:
            resetPuppet(s, at, P, static_cast<int>(v));
            return;
        case 19:
            if (OP_TrackWaveProc != nullptr) {
                OP_TrackWaveProc(s, t);
            } else {
                waveRefused(s);
            }
            return;
        case 20:
            // Switching off just unhooks the matrix. The track keeps its values, and switching on
            // again brings them back.
            P->userBlock = static_cast<bool>(v) ? scriptMatrixOf(t) : nullptr;
            return;
        case 21: {
            ARRAY *a = nullptr;
            // With the direct matrix off there is nothing to copy: the array stays as it was and
            // no error is raised.
            if (var->type() != kVarArray || P->userBlock == nullptr) return;
            // The 64 bytes are copied as they are, without conversion of the values.
            if (matrixArray(s, var, &a))
                memcpy(a->words, P->userBlock, sizeof(float) * kMatrixFloats);
            return;
        }
        case 22: {
            ARRAY *a = nullptr;
            if (!matrixArray(s, var, &a)) return;
            // Works while the matrix is off too: the values wait until property 20 hooks it up.
            // When it is on, userBlock points at this same block and the change holds at once.
            if (float *m = scriptMatrixOf(t)) memcpy(m, a->words, sizeof(float) * kMatrixFloats);
            return;
        }
        case 24:
            clipWrite(s, at, P, sub, v);
            return;
        case 25:
            setBit(&P->renderFlags, kFlagNoCulling, static_cast<bool>(v));
            return;
        case 26:
            inUse(at, P)->scriptFlag = static_cast<bool>(v) ? 1 : 0;
            return;
        case 32:
            P->visible = static_cast<uint8_t>(static_cast<int>(v) & 0xFF);
            return;
        case 33:
            setCast(s, P, static_cast<int>(v));
            return;
        case 34:
        case 35:
        case 48:
        case 49: {
            // One pointer picks the field, so that the four properties share the store and the
            // call after it.
            int32_t *field = p == 34 ? &P->x : p == 35 ? &P->y : p == 48 ? &P->width : &P->height;
            *field = static_cast<int>(v);
            SetPuppet2DStatForEnterframe(s, at.index, t);
            return;
        }
        case 45:
            // The low byte is replaced and the flag bits above it stay: 0x04FF with 128 gives
            // 0x0480.
            P->renderFlags =
                static_cast<uint16_t>((P->renderFlags & 0xFF00) | (static_cast<int>(v) & 0xFF));
            return;
        case 46:
        case 47:
        case 60:
            setBit(&P->renderFlags, static_cast<uint16_t>(bitFor(p)), static_cast<bool>(v));
            return;
        case 52:
            P->angle = v.GetFloat();
            return;
        // Accepted and ignored; reading it gives 0.
        case 61:
            return;
        case 194:
            if (t->trackData == nullptr) return;
            if (index < 0 || index >= t->trackDataCount) {
                s->SC_RAISE(kScErrArrayIndex);
                return;
            }
            t->trackData[index] = static_cast<int>(v);
            return;
        default:
            s->SC_RAISE(kScErrCode);
            return;
    }
}

}  // namespace

// Returns the track's puppet record and builds it on first access, so even reading a property
// creates one. It starts as a copy of the timeline record with neutral values: hidden, no
// movement, scale 1. Null means that memory ran out, and the track is then unchanged.
RENDERSCORE *GetPuppetScore(CScript *s, TRACK *t, RENDERSCORE *timeline) {
    if (t->puppetScore != nullptr) return static_cast<RENDERSCORE *>(t->puppetScore);
    auto *p = static_cast<RENDERSCORE *>(malloc(sizeof(RENDERSCORE)));
    auto *material = static_cast<float *>(malloc(sizeof(float) * kMaterialFloats));
    if (p == nullptr || material == nullptr) {
        free(p);
        free(material);
        return nullptr;
    }
    *p = *timeline;
    // A nested score keeps the cast index that came with the timeline record; other types take the
    // track's.
    if (t->type != kTypeNestedScore) p->castIndex = t->castIndex;
    for (int k = 0; k < kMaterialFloats; ++k) material[k] = 1.0f;
    // Replaces the attachment copied from the timeline, which belongs to the player, with a block
    // that scripts may write to.
    p->attachment = material;
    p->visible = 0;
    for (int k = 0; k < 6; ++k) p->transform[k] = 0.0f;
    for (int k = 0; k < 3; ++k) p->transform[kTransScaleX + k] = 1.0f;
    p->renderFlags = 255;
    CPlayer *player = s->player;
    const int c = t->castIndex;
    if (player != nullptr && c >= 0) {
        // CastCheck has to pass before the number indexes the casts. If it fails, the size copied
        // from the timeline record stays.
        if (t->type == kTypeBitmap && player->CastCheck(c, kTypeBitmap)) {
            const BITMAPINFOHEADER *h = player->casts.bitmaps[c]->header;
            if (h != nullptr) {
                p->width = h->biWidth;
                // A bitmap stored top row first has a negative height in its header; the size is
                // wanted without the sign.
                p->height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
            }
        } else if (t->type == kTypeText && player->CastCheck(c, kTypeText)) {
            p->width = player->casts.texts[c]->width;
            p->height = player->casts.texts[c]->height;
        } else if (t->type == kTypeProcedural && player->CastCheck(c, kTypeProcedural)) {
            p->width = player->casts.procedurals[c]->value1;
            p->height = player->casts.procedurals[c]->value2;
        }
    }
    // Stored once the record is complete, and every later call returns this same record.
    t->puppetScore = p;
    return p;
}

// Keeps the puppet's transform and the blend pose equal while a blend is under way; otherwise it
// does nothing.
void CheckMotionBlend(CScript *, TRACK *t, RENDERSCORE *puppet, int p) {
    if (!blendStarted(t)) return;
    float *pose = poseOf(t);
    if (pose == nullptr) return;
    // After a reset the whole transform is newer than the pose, so all nine values go from the
    // record to the pose.
    if (p == 18) {
        memcpy(pose, puppet->transform, sizeof(float) * kPoseFloats);
        return;
    }
    // A single write moves one value into the pose, and then the whole pose goes back to the
    // record. For 37, value 1 is taken from the record and the other eight come from the pose.
    if (p >= 36 && p <= 44) pose[p - 36] = puppet->transform[p - 36];
    memcpy(puppet->transform, pose, sizeof(float) * kPoseFloats);
}

// Does nothing at present; it is called after each write of a puppet's x, y, width or height.
void SetPuppet2DStatForEnterframe(CScript *, int, TRACK *) {}

namespace {

// The track and puppet score of a property access whose operands are read. Without a track the
// wave-track operands of property 19 are still read through `wave`, then
// 0x90000008 is raised.
RENDERSCORE *locate(CScript *s, int scoreNumber, int trackNumber, int p,
                    Variant (*wave)(CScript *, TRACK *), TrackAt *at) {
    if (!findTrack(s, scoreNumber, trackNumber, at)) {
        if (p == 19) {
            // Without a handler nobody can read the wave operands, so this raises its own error
            // and skips the invalid track one.
            if (wave == nullptr) {
                waveRefused(s);
                return nullptr;
            }
            wave(s, nullptr);
        }
        s->SC_RAISE(kScErrInvalidTrack);
        return nullptr;
    }
    // The track exists from here on, so a null result can only mean that the puppet record could
    // not be made.
    RENDERSCORE *P = GetPuppetScore(s, at->track, at->timeline);
    if (P == nullptr) s->SC_RAISE(kScErrInvalidOperation);
    return P;
}

}  // namespace

Variant OP_TrackPropertyFunc(CScript *s) {
    const int scoreNumber = s->evalInt();
    const int trackNumber = s->evalInt();
    const int p = s->SCReadByte();
    // The extra operands of 24 and 194 are read before the track is looked up, so a missing track
    // does not leave them unread.
    const int sub = p == 24 ? s->SCReadByte() : 0;
    const int index = p == 194 ? s->evalInt() : 0;
    TrackAt at;
    RENDERSCORE *P = locate(s, scoreNumber, trackNumber, p, OP_TrackWaveFunc, &at);
    if (P == nullptr) return integerValue(0);
    return readProperty(s, at, P, p, sub, index);
}

Variant OP_TrackPropertyProc(CScript *s) {
    const int scoreNumber = s->evalInt();
    const int trackNumber = s->evalInt();
    const int p = s->SCReadByte();
    Variant *var = nullptr;
    Variant value;
    int sub = 0, index = 0;
    // 21 and 22 need the variable itself, not its value, because one of them writes into its
    // array.
    if (p == 21 || p == 22) {
        var = s->GetAddressOnly();
    } else if (p == 24) {
        sub = s->SCReadByte();
        value = *s->EvalExecute();
    } else if (p == 194) {
        index = s->evalInt();
        // The index comes before the value, the order in which the script holds them.
        value = *s->EvalExecute();
    } else if (p != 19) {
        value = *s->EvalExecute();
    }
    TrackAt at;
    RENDERSCORE *P = locate(s, scoreNumber, trackNumber, p, OP_TrackWaveProc, &at);
    // A null record has already raised its error in locate, so there is nothing more to do.
    if (P != nullptr) writeProperty(s, at, P, p, sub, index, var, value);
    return integerValue(0);
}
