// Keyframe interpolation of the timeline: the preparation of a track's element array after
// loading (per-frame steps, frames since the key, easing and spline runs, inherited values) and
// the value of any frame from what was prepared: linear steps, easing curves, Bezier splines,
// slerp and squad. A linear frame finds its key with one subtraction; only easing, spline and
// quaternion frames walk back over keys, and that walk stops at element 0. A frame whose key or
// end key cannot be found keeps what the record held (or the key's own value).
#include <cstring>

#include "content/base/pz_curve.h"
#include "content/base/pz_quaternion.h"
#include "content/player/pz_player.h"

namespace {

// Prepares a track once and then evaluates single frames from it. InitEachTrack3DElement splits
// each component into segments through MakeEachKeyFrame, which stores steps, spans or control
// points in the keys and flags in the elements, and then spreads inherited values and distances to
// the key over the frames between. CulcCordFromKeyFrame reads those flags and chooses spline,
// easing, quaternion or linear evaluation for each component. The material pair works the same way
// with linear steps alone. Evaluation depends on sinceKey and the flags, so preparation has to
// come first.
constexpr int kPosition = 1;
constexpr int kRotation = 2;
constexpr int kScale = 4;
// An easing flag in keyInterp is the component bit itself and the spline flag is that bit moved up
// by three: rotation is 2 for easing and 16 for spline.
constexpr int kSplineShift = 3;
constexpr uint8_t kComponentBits = 7;

_GLVECTOR *valueOf(T3DKEY *k, int c) {
    return c == kPosition ? &k->position : c == kRotation ? &k->rotation : &k->scale;
}
// For a track with quaternion keys the rotation step holds no step but x, y and z of the next
// key's quaternion; see MakeEachKeyFrame.
_GLVECTOR *stepOf(T3DKEY *k, int c) {
    return c == kPosition ? &k->positionStep : c == kRotation ? &k->rotationStep : &k->scaleStep;
}
EASING *easingOf(T3DKEY *k, int c) {
    return c == kPosition   ? &k->positionEasing
           : c == kRotation ? &k->rotationEasing
                            : &k->scaleEasing;
}
// Null when the key carries no spline record, which SplineCalc treats as a segment of length 0.
T3DSPLINEPART *splineOf(T3DKEY *k, int c) {
    if (k->spline == nullptr) return nullptr;
    return c == kPosition   ? &k->spline->position
           : c == kRotation ? &k->spline->rotation
                            : &k->spline->scale;
}
// Where a component lands in a render record's transform.
int slotOf(int c) { return c == kPosition ? 0 : c == kRotation ? 3 : 6; }

void put(float *out, int c, const _GLVECTOR &v) {
    float *o = out + slotOf(c);
    o[0] = v.x;
    o[1] = v.y;
    o[2] = v.z;
}

// The first key after `from` (up to and including `last`) that sets component c; `last` when
// none does.
int nextSetting(T3DELEMENT *e, int from, int last, int c) {
    // `last` is left out of the search and returned as the fallback, so the result is an element
    // with a key as long as `last` has one.
    for (int j = from + 1; j < last; ++j) {
        if (e[j].key != nullptr && (e[j].key->components & c) != 0) return j;
    }
    return last;
}

// A negated quaternion is the same rotation, but it changes which way round an interpolation
// towards its neighbour travels.
PZQUATERNION quaternionOf(const T3DKEY *k) {
    PZQUATERNION q(k->rotation.x, k->rotation.y, k->rotation.z, k->rotationW);
    return (k->keyInterp & kKeyNegateQuaternion) != 0 ? -q : q;
}

void putQuaternion(float *out, const PZQUATERNION &q) {
    out[kTransRotX] = q.x;
    out[kTransRotX + 1] = q.y;
    out[kTransRotX + 2] = q.z;
    out[kTransRotW] = q.w;
}

// The key governing frame f for a walk that wants `has(key)`: back from f's segment key over
// earlier segments, never before element 0; -1 when none is found.
template <typename Wanted>
int governingKey(T3DELEMENT *e, int f, Wanted has) {
    // With f = 12 and sinceKey 2 the walk starts at key 10. If that key is not wanted, it looks at
    // frame 9, whose sinceKey of 4 leads to key 5, and so on.
    int i = f - e[f].sinceKey;
    while (i >= 0) {
        // An element that should be a key but has none ends the walk, as the distances before it
        // cannot be relied on.
        if (e[i].key == nullptr) return -1;
        if (has(e[i].key)) return i;
        if (i == 0) return -1;
        i = (i - 1) - e[i - 1].sinceKey;
    }
    return -1;
}

}  // namespace

// Equal values return false and leave the step unwritten, so the caller sets no movement bit and
// the component holds. From 10 to 40 over 5 frames the step is 6. `frames` must not be 0.
bool CPlayer::CulcFrameDiff(const _GLVECTOR &a, const _GLVECTOR &b, _GLVECTOR *step, int frames) {
    if (a.x == b.x && a.y == b.y && a.z == b.z) return false;
    const float n = static_cast<float>(frames);
    step->x = (b.x - a.x) / n;
    step->y = (b.y - a.y) / n;
    step->z = (b.z - a.z) / n;
    return true;
}

// Cuts component c into segments, each running from a key at i to an end j, and prepares each by
// its first key's mode: spline before easing before linear. The bound is last - 1 because a
// segment starting there would have no frame between its ends.
void CPlayer::MakeEachKeyFrame(T3DELEMENT *e, int last, int c, bool quaternion) {
    int i = 0;
    while (i < last - 1) {
        T3DKEY *k = e[i].key;
        if (k == nullptr) {  // not a key frame: the next key starts the next segment
            ++i;
            continue;
        }
        const uint8_t spline = static_cast<uint8_t>(c << kSplineShift);
        int j;
        if ((k->keyInterp & spline) != 0) {
            // A spline run continues through further spline keys and through keys that do not set
            // c; it ends at the first key that sets c without the spline flag, or at `last`.
            j = last;
            for (int n = i + 1; n < last; ++n) {
                T3DKEY *m = e[n].key;
                if (m != nullptr && (m->components & c) != 0 && (m->keyInterp & spline) == 0) {
                    j = n;
                    break;
                }
            }
            // Frame j is left unmarked because it starts the next segment. Key i is marked too, so
            // it is evaluated through the spline as well.
            for (int n = i; n < j; ++n) e[n].interpFlags |= spline;
            if (j > i + 1) {
                if (quaternion && c == kRotation) {
                    CulcSquadControllPoint(e, i, j);
                } else {
                    CulcBezierControllPoint(e, i, j, spline);
                }
            }
        } else if ((k->keyInterp & c) != 0) {
            j = nextSetting(e, i, last, c);
            for (int n = i; n < j; ++n) e[n].interpFlags |= static_cast<uint8_t>(c);
            if (j > i + 1) {
                // EasingCalc finds the end key from this span. With keys at 4 and 10, frames 4 to
                // 9 carry the flag and the span is 6.
                easingOf(k, c)->span = static_cast<uint16_t>(j - i);
                e[i].motionFlags |= static_cast<uint8_t>(c);
            }
        } else {
            j = nextSetting(e, i, last, c);
            T3DKEY *next = e[j].key;
            if (j > i + 1 && next != nullptr) {
                if (quaternion && c == kRotation) {
                    // Slerp needs both end quaternions rather than a per-frame difference, so the
                    // next key's x, y and z are parked in the step field, with w and the frame
                    // count beside them.
                    k->rotationStep = next->rotation;
                    k->nextRotationW = next->rotationW;
                    k->segmentLength = static_cast<uint16_t>(j - i);
                    e[i].motionFlags |= kScale;
                } else if (CulcFrameDiff(*valueOf(k, c), *valueOf(next, c), stepOf(k, c), j - i)) {
                    e[i].motionFlags |= static_cast<uint8_t>(c);
                }
            }
        }
        // Continues at the segment's end, passing over keys inside it that belong to other
        // components.
        i = j;
    }
}

void CPlayer::InitEachTrack3DElement(T3DELEMENT *e, TRACK *track) {
    const int n = track->length;
    int last = -1;
    for (int i = n - 1; i >= 0; --i) {
        if (e[i].key != nullptr) {
            last = i;
            break;
        }
    }
    if (last <= 1) return;
    // All three components must be prepared before the pass below, which copies their steps and
    // movement bits forward.
    MakeEachKeyFrame(e, last, kPosition, false);
    MakeEachKeyFrame(e, last, kRotation, track->quaternionKeys != 0);
    MakeEachKeyFrame(e, last, kScale, false);
    // The second pass goes from one key to the next whatever they set, so that each key reached
    // can serve as the base of the frames after it.
    int b = 0;
    while (b < last - 1) {
        int i = b + 1;
        while (i < last && e[i].key == nullptr) ++i;
        const int d = i - b;
        T3DKEY *p = e[b].key;
        T3DKEY *k = e[i].key;
        const uint8_t moving = e[b].motionFlags & kComponentBits;
        // A key that leaves a component unset lies inside that component's segment, so the
        // movement goes on past it.
        e[i].motionFlags |= moving;
        for (int c = kPosition; p != nullptr && c <= kScale; c <<= 1) {
            if ((k->components & c) != 0) continue;
            // Quaternion rotation is not inherited: QuaternionCalc walks back to the key that
            // really set it.
            if (c == kRotation && track->quaternionKeys != 0) continue;
            *valueOf(k, c) = *valueOf(p, c);
            *stepOf(k, c) = *stepOf(p, c);
            // The key gets the value the movement has reached there: from 10 with a step of 2, a
            // key 5 frames on holds 20, and the frames after it go on from 20 with the same step.
            if ((moving & c) != 0) {
                _GLVECTOR *v = valueOf(k, c);
                const _GLVECTOR *s = stepOf(p, c);
                v->x += static_cast<float>(d) * s->x;
                v->y += static_cast<float>(d) * s->y;
                v->z += static_cast<float>(d) * s->z;
            }
        }
        for (int m = b + 1; m < i; ++m) {
            e[m].sinceKey = static_cast<uint16_t>(m - b);
            // CulcCordFromKeyFrame tests the flags of the frame itself, not those of its key, so
            // each frame between needs a copy.
            e[m].motionFlags |= moving;
        }
        b = i;
    }
    // Frames behind the last key also point back to it, but get no movement bits here.
    for (int m = last + 1; m < n; ++m) e[m].sinceKey = static_cast<uint16_t>(m - last);
}

// Each key's array has two halves, `values` current values followed by as many steps, so it must
// hold twice `values` floats. The last key needs both halves too, because trailing frames read
// them.
void CPlayer::InitEachTrackMatElement(MATELEMENT *e, int count, int values) {
    int last = -1;
    for (int i = count - 1; i >= 0; --i) {
        if (e[i].values != nullptr) {
            last = i;
            break;
        }
    }
    if (last <= 1) return;
    int b = 0;
    while (b < last - 1) {
        int i = b + 1;
        while (i < last && e[i].values == nullptr) ++i;
        if (i > b + 1 && e[b].values != nullptr) {
            const float d = static_cast<float>(i - b);
            // With four values, the step of value 1 goes to index 5. Going from 0 to 1 over 4
            // frames it is 0.25.
            for (int l = 0; l < values; ++l)
                e[b].values[values + l] = (e[i].values[l] - e[b].values[l]) / d;
            for (int m = b + 1; m < i; ++m) e[m].sinceKey = static_cast<uint16_t>(m - b);
        }
        b = i;
    }
    for (int m = last + 1; m < count; ++m) e[m].sinceKey = static_cast<uint16_t>(m - last);
}

void CPlayer::CulcCordFromKeyFrame(T3DELEMENT *e, int f, float *out, bool quaternion, int count) {
    // The one subtraction that leads to the base key; sinceKey is 0 on the key itself.
    const int at = f - e[f].sinceKey;
    if (at < 0 || e[at].key == nullptr) return;
    T3DKEY *k = e[at].key;
    const float t = static_cast<float>(e[f].sinceKey);
    const bool keyFrame = e[f].sinceKey == 0;
    const uint8_t motion = e[f].motionFlags;
    const uint8_t interp = e[f].interpFlags;
    auto linear = [&](int c) {
        _GLVECTOR v = *valueOf(k, c);
        const _GLVECTOR &s = *stepOf(k, c);
        v.x += t * s.x;
        v.y += t * s.y;
        v.z += t * s.z;
        put(out, c, v);
    };
    // The same order as in the preparation: a spline flag wins over easing, and linear movement is
    // the remaining case.
    if ((interp & kKeySplinePosition) != 0) {
        SplineCalc(e, f, out, kKeySplinePosition, false, count);
    } else if ((interp & kKeyEasePosition) != 0) {
        EasingCalc(e, f, out, kPosition, count);
    } else if (keyFrame || (motion & kPosition) == 0) {
        put(out, kPosition, k->position);
    } else {
        linear(kPosition);
    }
    if ((interp & kKeySplineRotation) != 0) {
        SplineCalc(e, f, out, kKeySplineRotation, quaternion, count);
    } else if ((interp & kKeyEaseRotation) != 0) {
        EasingCalc(e, f, out, kRotation, count);
    } else if (quaternion) {
        QuaternionCalc(e, f, out);
    } else if ((motion & kRotation) == 0) {
        // No key frame test is needed for rotation: on the key t is 0, so the linear form adds
        // nothing.
        put(out, kRotation, k->rotation);
    } else {
        linear(kRotation);
    }
    if ((interp & kKeySplineScale) != 0) {
        SplineCalc(e, f, out, kKeySplineScale, false, count);
    } else if ((interp & kKeyEaseScale) != 0) {
        EasingCalc(e, f, out, kScale, count);
    } else if (keyFrame || (motion & kScale) == 0) {
        put(out, kScale, k->scale);
    } else {
        linear(kScale);
    }
}

// Blends from the key that began the eased segment, which may lie before the frame's nearest key,
// to the key `span` frames later.
void CPlayer::EasingCalc(T3DELEMENT *e, int f, float *out, int c, int count) {
    const int i = governingKey(e, f, [c](const T3DKEY *k) { return (k->keyInterp & c) != 0; });
    if (i < 0) return;
    T3DKEY *k = e[i].key;
    EASING *easing = easingOf(k, c);
    const int end = i + easing->span;
    // A span of 0 belongs to a segment without frames between; `count` keeps the end key inside
    // the element array.
    if (easing->span == 0 || end >= count || e[end].key == nullptr) {
        put(out, c, *valueOf(k, c));
        return;
    }
    // With the key at 4, a span of 6 and f = 7, the curve is asked for 0.5.
    const float t = EasingFunction(easing, static_cast<float>(f - i) / easing->span);
    const _GLVECTOR &a = *valueOf(k, c);
    const _GLVECTOR &b = *valueOf(e[end].key, c);
    put(out, c,
        _GLVECTOR{(1 - t) * a.x + t * b.x, (1 - t) * a.y + t * b.y, (1 - t) * a.z + t * b.z});
}

void CPlayer::SplineCalc(T3DELEMENT *e, int f, float *out, int bit, bool quaternion, int count) {
    // Undoes the preparation's shift: 16 gives back 2, the rotation component.
    const int c = bit >> kSplineShift;
    const int i = governingKey(e, f, [bit](const T3DKEY *k) { return (k->keyInterp & bit) != 0; });
    if (i < 0) return;
    T3DKEY *k = e[i].key;
    const T3DSPLINEPART *part = splineOf(k, c);
    const int length = part != nullptr ? part->segmentLength : 0;
    const int end = i + length;
    if (length == 0 || end >= count || e[end].key == nullptr) {
        if (quaternion) {
            putQuaternion(out, quaternionOf(k));
        } else {
            put(out, c, *valueOf(k, c));
        }
        return;
    }
    T3DKEY *last = e[end].key;
    float t = static_cast<float>(f - i) / static_cast<float>(length);
    // A key with both flags runs its spline on eased time, so the path stays the same and only the
    // speed along it changes.
    if ((k->keyInterp & c) != 0) t = EasingFunction(easingOf(k, c), t);
    if (!quaternion) {
        const _GLVECTOR c1{part->control1[0], part->control1[1], part->control1[2]};
        const _GLVECTOR c2{part->control2[0], part->control2[1], part->control2[2]};
        put(out, c, PZBezierLerp(*valueOf(k, c), c1, c2, *valueOf(last, c), t));
        return;
    }
    putQuaternion(
        out, PZQuaternionSquad2(quaternionOf(k), quaternionOf(last), PZQUATERNION(part->control1),
                                PZQUATERNION(part->control2), t));
}

void CPlayer::QuaternionCalc(T3DELEMENT *e, int f, float *out) {
    const int i =
        governingKey(e, f, [](const T3DKEY *k) { return (k->components & kRotation) != 0; });
    if (i < 0) return;
    const T3DKEY *k = e[i].key;
    PZQUATERNION q(k->rotation.x, k->rotation.y, k->rotation.z, k->rotationW);
    // A length of 0 means no following rotation was prepared, so the key's own quaternion holds.
    // With a length of 8, the second frame after the key is at 0.25.
    if (k->segmentLength != 0) {
        const PZQUATERNION next(k->rotationStep.x, k->rotationStep.y, k->rotationStep.z,
                                k->nextRotationW);
        q = PZQuaternionSlerp(q, next, static_cast<float>(f - i) / k->segmentLength);
    }
    putQuaternion(out, q);
}

void CPlayer::CulcMatFromKeyFrame(MATELEMENT *e, int f, float *out, int values) {
    if (e[f].values != nullptr) {
        // Copies only the first half of the array; the steps behind it are not part of the output.
        memcpy(out, e[f].values, sizeof(float) * values);
        return;
    }
    const int at = f - e[f].sinceKey;
    if (at < 0 || e[at].values == nullptr) return;
    const float *v = e[at].values;
    const float t = static_cast<float>(e[f].sinceKey);
    // Three frames after a key with value 0.5 and step 0.1 the result is 0.8.
    for (int l = 0; l < values; ++l) out[l] = v[l] + t * v[values + l];
}
