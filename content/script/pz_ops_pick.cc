// Operations that ask the stage about the 3D scene: the track under a screen point and the list
// of tracks picking considers, conversions between screen, world and track-local coordinates,
// segment hits, collisions, nearest points, world positions, camera distances and billboard
// rectangles. Operands and result variables are read from the code even when the operation
// then fails, so the code stays in step.
#include <cstring>
#include <new>
#include <string>

#include "content/player/pz_player.h"
#include "content/script/pz_ops_stage.h"
#include "content/script/pz_ops_track.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"
#include "content/stage/pz_stage.h"

using pzops::booleanValue;
using pzops::floatValue;
using pzops::integerValue;
using pzops::textOf;

namespace {

// The render index of (score, track), or -1 (0x90000008 raised).
int renderIndexOf(CScript *s, int score, int track) {
    // Callers read all their operands before coming here, so on -1 they can return at once with
    // the error already raised.
    const int r = RenderIndexOf(s, score, track);
    if (r < 0) s->SC_RAISE(kScErrInvalidTrack);
    return r;
}

void readPair(CScript *s, int *score, int *track) {
    *score = s->evalInt();
    *track = s->evalInt();
}

void readVariables(CScript *s, Variant **vars, int n) {
    for (int i = 0; i < n; ++i) vars[i] = s->GetAddress();
}

void storeFloats(CScript *s, Variant **vars, const float *values, int n) {
    for (int i = 0; i < n; ++i) s->SaveF(vars[i], values[i]);
}

void readFloats(CScript *s, float *out, int n) {
    for (int i = 0; i < n; ++i) out[i] = s->evalFloat();
}

// The coordinate conversions of a track: point or vector, to world or to local.
void convertTrackPoint(CScript *s, bool vector, bool toWorld) {
    // Operands are score, track, three floats and three variables. With an unknown track the
    // variables keep their old values; when the chosen service is not set they receive zeros.
    int score, track;
    readPair(s, &score, &track);
    float v[3];
    readFloats(s, v, 3);
    Variant *vars[3];
    readVariables(s, vars, 3);
    const int r = renderIndexOf(s, score, track);
    if (r < 0) return;
    auto service = toWorld ? StageLocalToWorld : StageWorldToLocal;
    if (service != nullptr) {
        service(s->stage, r, vector, v);
    } else {
        v[0] = v[1] = v[2] = 0.0f;
    }
    storeFloats(s, vars, v, 3);
}

}  // namespace

namespace {

void setPickUpTrack(CStage *stage, int *list, bool on, bool reset) {
    if (stage != nullptr) stage->EXSetPickUpTrack(list, on, reset);
}

}  // namespace

// ---- Picking ----

Variant OP_PickUp(CScript *s, bool viewportOut, bool layerSwitches, bool sectorOut) {
    // Operands come as the point, the viewport variable if asked for, the score and track
    // variables, the sector variable if asked for, then the five layer switches if present. The
    // three flags must match the form used in the code, or the reader falls out of step.
    const int x = s->evalInt();
    const int y = s->evalInt();
    Variant *viewportVar = viewportOut ? s->GetAddress() : nullptr;
    Variant *scoreVar = s->GetAddress();
    Variant *trackVar = s->GetAddress();
    Variant *sectorVar = sectorOut ? s->GetAddress() : nullptr;
    int layers[5] = {1, 1, 1, 1, 1};
    if (layerSwitches) {
        for (int &l : layers) l = s->evalBool() ? 1 : 0;
    }
    int track = -1, sector = -1, viewport = 0;
    if (s->stage != nullptr) {
        if (layerSwitches) {
            s->stage->EXGetPickedModelEX(x, y, layers[0], layers[1], layers[2], layers[3],
                                         layers[4], &track, &sector, &viewport);
        } else {
            s->stage->EXGetPickedModel(x, y, &track, &sector, &viewport);
        }
    }
    CPlayer *p = s->player;
    // The stage reports a render index, which is checked against the render block and then turned
    // back into score and track numbers. On a miss, or without a stage (track stays -1), no
    // variable is written.
    if (track < 0 || p == nullptr || p->renderBlock == nullptr || track >= p->renderScoreCount)
        return booleanValue(false);
    if (viewportVar != nullptr) s->SaveI(viewportVar, viewport);
    s->SaveI(scoreVar, p->renderBlock[track].scoreNumber);
    s->SaveI(trackVar, p->renderBlock[track].trackNumber);
    if (sectorVar != nullptr) s->SaveI(sectorVar, sector);
    return booleanValue(true);
}

// Gives the stage a list of render indexes built from an array of score and track pairs. Both
// operands are read first; an unusable array, or one with fewer than two elements, leaves the
// present list in force.
Variant OP_SetPickUpTrack(CScript *s) {
    Variant *var = s->GetAddressOnly();
    const bool on = s->evalBool();
    ARRAY *a = var->type() == kVarArray ? var->array : nullptr;
    if (a == nullptr || a->words == nullptr || a->elementType == kVarString) return Variant();
    // An odd last element is ignored: 5 elements make 2 pairs, and the list then gets 3 entries to
    // hold the closing -1.
    const int pairs = a->count / 2;
    if (pairs == 0) return Variant();
    int *list = new (std::nothrow) int[static_cast<size_t>(pairs) + 1];
    if (list == nullptr) {
        s->SC_RAISE(kScErrInvalidOperation);
        return Variant();
    }
    Variant element;
    // The array's words are raw bits whose meaning depends on the element type, so each passes
    // through a Variant of that type to become an integer.
    element.setType(a->elementType);
    int n = 0;
    for (; n < pairs; ++n) {
        element.setWord(static_cast<uint32_t>(a->words[2 * n]));
        const int score = static_cast<int>(element);
        element.setWord(static_cast<uint32_t>(a->words[2 * n + 1]));
        const int track = static_cast<int>(element);
        // A negative number ends the list without an error, while an unknown track raises one.
        // Either way the earlier pairs take effect: with the third pair bad, the list is two
        // indexes and -1.
        if (score < 0 || track < 0) break;
        // A pair that names no track ends the list there.
        const int r = s->player != nullptr ? s->player->ScoreNumToRSNum(score, track) : -1;
        if (r < 0) {
            s->SC_RAISE(kScErrInvalidTrack);
            break;
        }
        list[n] = r;
    }
    // At most n equals pairs, so the end mark fits the extra entry. A bad first pair gives an
    // empty list, which is still installed.
    list[n] = -1;
    // The stage keeps the list: it lets go of the old one before that is freed.
    setPickUpTrack(s->stage, nullptr, false, true);
    delete[] s->pickUpTracks;
    // The script owns the list and must keep it alive for as long as the stage holds it.
    s->pickUpTracks = list;
    setPickUpTrack(s->stage, list, on, false);
    return Variant();
}

Variant Op_SearchPickedBoneName(CScript *s) {
    Variant *first = s->GetAddress();
    Variant *second = s->GetAddress();
    std::string name = textOf(*s->EvalExecute());
    int cast = 0, sector = 0;
    const bool found =
        s->stage != nullptr && s->stage->SerachPickedBoneName(&cast, &sector, name.data());
    s->SaveI(first, cast);
    s->SaveI(second, sector);
    return booleanValue(found);
}

// ---- Coordinate conversions ----

// Reads the operands of a screen/world conversion (the viewport when asked for, the point and
// its three variables) and converts the point in place with the stage's conversion, which may be
// missing; a point that could not be converted is zero.
static bool convertViewportPoint(CScript *s, bool withViewport,
                                 bool (*convert)(CStage *, int, float *, float *, float *),
                                 float v[3], Variant *vars[3]) {
    const int viewport = withViewport ? s->evalInt() : 0;
    readFloats(s, v, 3);
    readVariables(s, vars, 3);
    const bool ok = convert != nullptr && convert(s->stage, viewport, &v[0], &v[1], &v[2]);
    // A failed conversion may have changed part of v, so all three values are cleared; the callers
    // store them without testing ok.
    if (!ok) v[0] = v[1] = v[2] = 0.0f;
    return ok;
}

Variant OP_ScreenToWorld(CScript *s, bool withViewport) {
    float v[3];
    Variant *vars[3];
    const bool ok = convertViewportPoint(s, withViewport, StageViewportToWorld, v, vars);
    storeFloats(s, vars, v, 3);
    return booleanValue(ok);
}

Variant OP_WorldToScreen(CScript *s, bool withViewport) {
    float v[3];
    Variant *vars[3];
    const bool ok = convertViewportPoint(s, withViewport, StageWorldToViewport, v, vars);
    // The first two results are stored as integers and the third as a float, so a failure gives 0,
    // 0 and 0.0.
    s->SaveI(vars[0], FloatToInt(v[0]));
    s->SaveI(vars[1], FloatToInt(v[1]));
    s->SaveF(vars[2], v[2]);
    return booleanValue(ok);
}

Variant OP_CameraToScreenVector(CScript *s, bool withViewport) {
    const int viewport = withViewport ? s->evalInt() : 0;
    const int x = s->evalInt();
    const int y = s->evalInt();
    Variant *vars[3];
    readVariables(s, vars, 3);
    float v[3] = {};
    if (StageCameraToScreenVector != nullptr)
        StageCameraToScreenVector(s->stage, viewport, x, y, v);
    storeFloats(s, vars, v, 3);
    return Variant();
}

Variant OP_LocalToWorld(CScript *s, bool vector) {
    convertTrackPoint(s, vector, true);
    return Variant();
}

Variant OP_WorldToLocal(CScript *s, bool vector) {
    convertTrackPoint(s, vector, false);
    return Variant();
}

// ---- Hits, collisions and distances ----

Variant GetCrossPointFunc(CScript *s, bool range) {
    // These variables serve as input and output: 0 to 2 hold the start, 3 to 5 the end, and 6
    // receives the distance. Their addresses are the first operands, but the contents are loaded
    // only once the track is known to exist.
    Variant *vars[7];
    readVariables(s, vars, 7);
    int score, track;
    readPair(s, &score, &track);
    const bool flag = s->evalBool();
    const int first = range ? s->evalInt() : -1;
    const int last = range ? s->evalInt() : -1;
    // With a range the answer is the sector or -1, otherwise true or false; the missing limits are
    // passed as -1.
    Variant result = range ? integerValue(-1) : booleanValue(false);
    const int r = renderIndexOf(s, score, track);
    if (r < 0) return result;
    float start[3], end[3];
    for (int i = 0; i < 3; ++i) {
        start[i] = s->Load(vars[i]).GetFloat();
        end[i] = s->Load(vars[3 + i]).GetFloat();
    }
    float distance = 0.0f;
    const int sector = StageHitCheckEx != nullptr
                           ? StageHitCheckEx(s->stage, r, start, end, &distance, flag, first, last)
                           : -1;
    // Sector 0 is a hit too. Start and end are stored back as the service left them; on a miss
    // those six variables stay unchanged.
    if (sector >= 0) {
        result = range ? integerValue(sector) : booleanValue(true);
        storeFloats(s, vars, start, 3);
        storeFloats(s, vars + 3, end, 3);
    }
    // Written on a miss too, where it is 0.0 unless the service changed it.
    s->SaveF(vars[6], distance);
    return result;
}

Variant OP_CollisionCheck(CScript *s, bool withMode) {
    int s1, t1, s2, t2;
    readPair(s, &s1, &t1);
    readPair(s, &s2, &t2);
    const int mode = withMode ? s->evalInt() : 0;
    // The first unknown track ends the operation, so the second is not looked up and only one
    // error is raised.
    const int a = renderIndexOf(s, s1, t1);
    if (a < 0) return booleanValue(false);
    const int b = renderIndexOf(s, s2, t2);
    if (b < 0) return booleanValue(false);
    // The service gets withMode beside mode, because a given mode of 0 would otherwise look the
    // same as none.
    return booleanValue(StageCollisionCheck != nullptr &&
                        StageCollisionCheck(s->stage, a, b, withMode, mode));
}

// The eight variables are the distance (0), the nearest point (1 to 3), the normal (4 to 6) and
// the kind (7). The answer is the sector, not the kind.
Variant Op_GetMinimumDistance(CScript *s) {
    int score, track;
    readPair(s, &score, &track);
    const int first = s->evalInt();
    const int second = s->evalInt();
    float point[3];
    readFloats(s, point, 3);
    Variant *vars[8];
    readVariables(s, vars, 8);
    const int r = renderIndexOf(s, score, track);
    if (r < 0) return integerValue(-1);
    float distance = 0.0f, nearest[3] = {}, normal[3] = {};
    int sector = -1;
    // The stage answers where the nearest point lies (face, edge, corner; negative for none) and
    // reports the sector that holds it.
    const int kind = StageMinimumDistance != nullptr
                         ? StageMinimumDistance(s->stage, r, first, second, point, &distance,
                                                nearest, normal, &sector)
                         : -1;
    // Stored before the test, so after a failure the script finds the negative kind while the
    // other seven variables keep their values.
    s->SaveI(vars[7], kind);
    if (kind < 0) return integerValue(-1);
    s->SaveF(vars[0], distance);
    storeFloats(s, vars + 1, nearest, 3);
    storeFloats(s, vars + 4, normal, 3);
    return integerValue(sector);
}

Variant Op_GetWorldPos(CScript *s) {
    int score, track;
    readPair(s, &score, &track);
    Variant *vars[3];
    readVariables(s, vars, 3);
    const int r = renderIndexOf(s, score, track);
    if (r < 0) return booleanValue(false);
    // These zeros are stored when the service is not set, so the variables change although the
    // answer is false; an unknown track returns earlier and leaves them.
    float v[3] = {};
    const bool ok = StageGetWorldPos != nullptr && StageGetWorldPos(s->stage, r, v);
    storeFloats(s, vars, v, 3);
    return booleanValue(ok);
}

Variant Op_GetCameraDistance(CScript *s) {
    int score, track;
    readPair(s, &score, &track);
    const int r = renderIndexOf(s, score, track);
    // The answer -1.0 covers both an unknown track, which also raises an error, and a missing
    // service, which does not.
    if (r < 0 || StageGetCameraDistance == nullptr) return floatValue(-1.0f);
    return floatValue(StageGetCameraDistance(s->stage, r));
}

Variant Op_GetTextureBillboardRect(CScript *s) {
    int score, track;
    readPair(s, &score, &track);
    Variant *vars[4];
    readVariables(s, vars, 4);
    const int r = renderIndexOf(s, score, track);
    // This gives a third answer beside true and false: -1 for an unknown track, with the four
    // variables untouched.
    if (r < 0) return integerValue(-1);
    RECT rect = {};
    const bool visible =
        StageGetTextureBillboardRect != nullptr && StageGetTextureBillboardRect(s->stage, r, &rect);
    // The sides are stored even when the answer is false; without the service they are all 0.
    const int sides[4] = {rect.left, rect.top, rect.right, rect.bottom};
    for (int i = 0; i < 4; ++i) s->SaveI(vars[i], sides[i]);
    return booleanValue(visible);
}
