// The stage services' recording double (see stage_double.h).
#include "tests/content/script/stage_double.h"

#include <cstdio>
#include <string>

#include "content/script/pz_ops_stage.h"
#include "content/script/pz_script_host.h"

namespace tavi::test::content {

namespace {
// Stands in for the stage by turning each service call into a line of text and answering from
// fields set beforehand, with no geometry worked out. Constructing a StageDouble stores it in
// g_current; a service then formats its arguments, passes the text to record, and gets that double
// back to copy answer, distance, rect, sector, status or ok from. A double must therefore be
// alive, with its fields set, before the call whose answer matters. With none alive nothing is
// logged, and a service that returns a value gives false, 0 or -1.
StageDouble *g_current = nullptr;

// Prints with %g, which keeps six significant digits and drops a needless decimal point: {0, 1.5,
// 2} gives "0,1.5,2", while 1234567 gives "1.23457e+06". Expected strings have to follow that
// form.
std::string args(std::initializer_list<float> values) {
    std::string out;
    for (float v : values) {
        if (!out.empty()) out += ",";
        char text[32];
        snprintf(text, sizeof text, "%g", static_cast<double>(v));
        out += text;
    }
    return out;
}

// Handing back the current double lets a service log and test for null in one step. The caller has
// already built the text, so values that are later overwritten are logged as they came in.
StageDouble *record(const std::string &call) {
    if (g_current != nullptr) g_current->calls.push_back(call);
    return g_current;
}

// Does not test d, so callers rule out null first.
void answer(StageDouble *d, float *x, float *y, float *z) {
    *x = d->answer[0];
    *y = d->answer[1];
    *z = d->answer[2];
}
}  // namespace

// The newest double takes over; an older one still alive gets no further calls, even after the
// newer one is gone.
StageDouble::StageDouble() { g_current = this; }

StageDouble::~StageDouble() {
    // The test matters when lifetimes overlap: with A then B constructed, destroying A leaves B
    // current.
    if (g_current == this) g_current = nullptr;
}

StageDouble *StageDouble::current() { return g_current; }

}  // namespace tavi::test::content

using tavi::test::content::answer;
using tavi::test::content::args;
using tavi::test::content::record;
using tavi::test::content::StageDouble;

bool StageViewportToWorld(CStage *, int viewport, float *x, float *y, float *z) {
    // The point is both input and result, so it is logged before answer replaces it: viewport 0
    // with 1, 2, 3 logs "ViewportToWorld(0,1,2,3)" and by default returns 1.5, 2.5, 3.5.
    StageDouble *d = record("ViewportToWorld(" + args({float(viewport), *x, *y, *z}) + ")");
    // A refused conversion is still logged, and the caller's point keeps its values.
    if (d == nullptr || !d->ok) return false;
    answer(d, x, y, z);
    return true;
}

bool StageWorldToViewport(CStage *, int viewport, float *x, float *y, float *z) {
    StageDouble *d = record("WorldToViewport(" + args({float(viewport), *x, *y, *z}) + ")");
    if (d == nullptr || !d->ok) return false;
    answer(d, x, y, z);
    return true;
}

void StageCameraToScreenVector(CStage *, int viewport, int x, int y, float out[3]) {
    StageDouble *d =
        record("CameraToScreenVector(" + args({float(viewport), float(x), float(y)}) + ")");
    // There is no result to report failure with, so ok is not consulted; without a double, out
    // stays as the caller left it.
    if (d != nullptr) answer(d, &out[0], &out[1], &out[2]);
}

void StageLocalToWorld(CStage *, int track, bool vector, float v[3]) {
    StageDouble *d =
        record("LocalToWorld(" + args({float(track), float(vector), v[0], v[1], v[2]}) + ")");
    if (d != nullptr) answer(d, &v[0], &v[1], &v[2]);
}

void StageWorldToLocal(CStage *, int track, bool vector, float v[3]) {
    StageDouble *d =
        record("WorldToLocal(" + args({float(track), float(vector), v[0], v[1], v[2]}) + ")");
    if (d != nullptr) answer(d, &v[0], &v[1], &v[2]);
}

int StageHitCheckEx(CStage *, int track, float start[3], float end[3], float *distance, bool flag,
                    int first, int last) {
    // The incoming distance is part of the logged text, so the caller must set it before the call.
    StageDouble *d = record("HitCheckEx(" +
                            args({float(track), start[0], start[1], start[2], end[0], end[1],
                                  end[2], *distance, float(flag), float(first), float(last)}) +
                            ")");
    if (d == nullptr) return -1;
    *distance = d->distance;
    // A negative sector is a miss: the segment stays as passed, though distance has already been
    // written.
    if (d->sector >= 0) {
        answer(d, &start[0], &start[1], &start[2]);
        answer(d, &end[0], &end[1], &end[2]);
        // Shifting x tells the two points apart: by default start is 1.5, 2.5, 3.5 and end is
        // 11.5, 2.5, 3.5.
        end[0] += 10.0f;
    }
    return d->sector;
}

bool StageCollisionCheck(CStage *, int a, int b, bool withMode, int mode) {
    StageDouble *d =
        record("CollisionCheck(" + args({float(a), float(b), float(withMode), float(mode)}) + ")");
    return d != nullptr && d->ok;
}

int StageMinimumDistance(CStage *, int track, int first, int second, const float point[3],
                         float *distance, float nearest[3], float normal[3], int *sector) {
    StageDouble *d = record(
        "MinimumDistance(" +
        args({float(track), float(first), float(second), point[0], point[1], point[2]}) + ")");
    if (d == nullptr) return -1;
    *distance = d->distance;
    answer(d, &nearest[0], &nearest[1], &nearest[2]);
    answer(d, &normal[0], &normal[1], &normal[2]);
    // The sign flip shows a caller that mixes up its outputs: nearest gets 1.5, 2.5, 3.5 and
    // normal gets -1.5, -2.5, -3.5.
    for (int i = 0; i < 3; ++i) normal[i] = -normal[i];
    *sector = d->sector;
    // A miss returns -1 whatever nearestKind holds, but all the outputs have been filled by then.
    return d->sector < 0 ? -1 : d->nearestKind;
}

bool StageGetWorldPos(CStage *, int track, float out[3]) {
    StageDouble *d = record("GetWorldPos(" + args({float(track)}) + ")");
    if (d == nullptr) return false;
    // The position is written even when ok is false, unlike in the viewport conversions.
    answer(d, &out[0], &out[1], &out[2]);
    return d->ok;
}

float StageGetCameraDistance(CStage *, int track) {
    StageDouble *d = record("GetCameraDistance(" + args({float(track)}) + ")");
    return d != nullptr ? d->distance : -1.0f;
}

bool StageGetTextureBillboardRect(CStage *, int track, RECT *out) {
    StageDouble *d = record("GetTextureBillboardRect(" + args({float(track)}) + ")");
    // The casts cut toward zero, so 10.9 becomes 10, and out is filled even when ok is false.
    if (d == nullptr) return false;
    *out = RECT{static_cast<int32_t>(d->rect[0]), static_cast<int32_t>(d->rect[1]),
                static_cast<int32_t>(d->rect[2]), static_cast<int32_t>(d->rect[3])};
    return d->ok;
}

namespace {

// Keeps every digit of an int, where args would round a large one; a bool in the list prints as 1
// or 0.
std::string ints(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

}  // namespace

bool StageRenderTextTexture(CStage *, int target, int slot, int text, const RECT *rect, int flags) {
    // The rectangle is read for the log before the double is tested, so rect must not be null.
    StageDouble *d = record(
        "RenderTextTexture(" +
        ints({target, slot, text, rect->left, rect->top, rect->right, rect->bottom, flags}) + ")");
    return d != nullptr && d->ok;
}

bool StageSetRenderdTextureBitmap(CStage *, int target, int flag, int command, int value1,
                                  int value2, int track) {
    StageDouble *d = record("SetRenderdTextureBitmap(" +
                            ints({target, flag, command, value1, value2, track}) + ")");
    return d != nullptr && d->ok;
}

int ScriptStageSetRenderdTexture(CStage *, int kind, int cast, int width, int height, int camera,
                                 int extra1, int extra2) {
    StageDouble *d = record("SetRenderdTexture(" +
                            ints({kind, cast, width, height, camera, extra1, extra2}) + ")");
    return d != nullptr && d->ok ? 1 : 0;
}

int ScriptStageSetRenderdTextureState(CStage *, int kind, int cast, bool on) {
    StageDouble *d = record("SetRenderdTextureState(" + ints({kind, cast, on ? 1 : 0}) + ")");
    return d != nullptr && d->ok ? 1 : 0;
}

bool StageLine2DOn(CStage *, int slot, int first, int x1, int y1, int x2, int y2, int red,
                   int green, int blue, int alpha, int last) {
    StageDouble *d = record(
        "Line2DOn(" + ints({slot, first, x1, y1, x2, y2, red, green, blue, alpha, last}) + ")");
    // Slots 0 to 127 can succeed; 128 is logged and then refused even with ok set.
    return d != nullptr && d->ok && slot >= 0 && slot < 128;
}

bool StageIsAttachExSkin2(CStage *, int track, int cast) {
    StageDouble *d = record("IsAttachExSkin2(" + ints({track, cast}) + ")");
    return d != nullptr && d->ok;
}

bool StageAddExLinkedSkin(CStage *, int cast, int skin) {
    StageDouble *d = record("AddExLinkedSkin(" + ints({cast, skin}) + ")");
    return d != nullptr && d->ok;
}

bool StageRemoveExLinkedSkin(CStage *, int cast, int skin) {
    StageDouble *d = record("RemoveExLinkedSkin(" + ints({cast, skin}) + ")");
    return d != nullptr && d->ok;
}

bool StageClearExLinkedSkin(CStage *, int cast) {
    StageDouble *d = record("ClearExLinkedSkin(" + ints({cast}) + ")");
    return d != nullptr && d->ok;
}

bool StageChangeExSkinByName(CStage *, int cast, int skin, bool flag) {
    StageDouble *d = record("ChangeExSkinByName(" + ints({cast, skin, flag}) + ")");
    return d != nullptr && d->ok;
}

bool StageIsAttachExSkin(CStage *, int cast, int skin) {
    StageDouble *d = record("IsAttachExSkin(" + ints({cast, skin}) + ")");
    return d != nullptr && d->ok;
}

int StageChangeExSkinByName2(CStage *, int track, int cast, bool first, bool second) {
    StageDouble *d = record("ChangeExSkinByName2(" + ints({track, cast, first, second}) + ")");
    return d != nullptr && d->ok ? 1 : 0;
}

bool StageLODSet3DTrack(CStage *, int track, int cast, float nearDistance, float farDistance) {
    // Whole numbers and floats are formatted apart and joined by a comma: 1, 2, 10, 20.5 gives
    // "LODSet3DTrack(1,2,10,20.5)".
    StageDouble *d = record("LODSet3DTrack(" + ints({track, cast}) + "," +
                            args({nearDistance, farDistance}) + ")");
    return d != nullptr && d->ok;
}

// The value is only logged; status is untouched, so StageStatusWord does not read it back.
void StageSetSettingWord(CStage *, int value) { record("SetSettingWord(" + ints({value}) + ")"); }

int StageStatusWord(CStage *) {
    StageDouble *d = record("StatusWord()");
    return d != nullptr ? d->status : 0;
}
