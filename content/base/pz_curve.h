// Keyframe curve mathematics of 3D tracks: the cubic Bezier point and its weights, the segment
// preparation of spline keys (CulcBezierControllPoint, CulcSquadControllPoint with its hemisphere
// test IsQuatAlign), squad evaluation of rotation keys over this file's own slerp, and the easing
// curves that reshape a segment's time parameter.
//
// The preparation functions walk the player's element array between two slots and write flags
// and segment lengths into its key records (keyframe_records.h). Keys, flags and slots come from
// content: a key without a spline record gets no segment length, and a slot without a key ends a
// quaternion walk unread.
#pragma once

#include "content/base/keyframe_records.h"
#include "content/base/pz_geom.h"
#include "content/base/pz_quaternion.h"

// w[0..3] = the cubic Bernstein weights of t.
void bezierBarycentric(float t, float *w);
_GLVECTOR PZBezierLerp(_GLVECTOR p0, _GLVECTOR p1, _GLVECTOR p2, _GLVECTOR p3, float t);
// Marks the keys carrying `bit` (8, 16 or 32) between slots first and last in the slots' flags
// and stores each one's distance to the next marked key (or to `last`).
void CulcBezierControllPoint(T3DELEMENT *e, int first, int last, unsigned char bit);
// The same for rotation keys; also flags the keys whose quaternion lies in the hemisphere
// opposite to the previous key's (as read), so that squad takes the shorter arc.
void CulcSquadControllPoint(T3DELEMENT *e, int first, int last);
// True when (a, wa) and (b, wb) lie in opposite hemispheres.
bool IsQuatAlign(_GLVECTOR &a, float wa, _GLVECTOR &b, float wb);
// Slerp with t clamped to 0..1 and a plain linear blend when |dot| > 0.999; `shorter` flips b
// onto a's hemisphere.
PZQUATERNION slerp(const PZQUATERNION &a, const PZQUATERNION &b, float t, bool shorter);
PZQUATERNION PZQuaternionSquad2(const PZQUATERNION &q1, const PZQUATERNION &q2,
                                const PZQUATERNION &c1, const PZQUATERNION &c2, float t);
// The eased time of t (not clamped); t itself for an unknown type or mode.
float EasingFunction(EASING *e, float t);
