// Nearest points, collision and hit tests on model tracks. The box geometry (corners, edges and
// face normals of a model's bounding box under a frame's matrix, point-in-box and edge-through-face
// tests, the sphere or world-aligned box of a frame) serves the stage's collision services; the
// triangle distance serves the nearest-point service (the model builder's bone weights use the
// distance to a sector's vertices, CModel::MinimumDistance, instead). The stage services
// themselves are CStage members (EXCollisionCheck, EXCollisionCheckEX, EXHitCheckEx,
// EXGetMinimumDistanceFromModel); the script operations reach them through the entry points at
// the end of this header.
//
// Boxes use the EXBOX layout. Corners, in order: (X0,Y0,Z0) (X1,Y0,Z0) (X1,Y0,Z1) (X0,Y0,Z1)
// (X0,Y1,Z0) (X1,Y1,Z0) (X1,Y1,Z1) (X0,Y1,Z1) with X1 the maximum, X0 the minimum; the six faces
// are minimum z, maximum x, maximum z, minimum x, maximum y and minimum y, their normals pointing
// out of the box.
#pragma once

#include "content/base/pz_geom.h"
#include "content/stage/pz_stage.h"

class CModelFrame;

// Where a nearest point lies; kNearestNone when no triangle gave a distance.
constexpr int kNearestNone = -1;
constexpr int kNearestFace = 0;
constexpr int kNearestEdge = 1;
constexpr int kNearestCorner = 2;

// Squared distance from p to triangle (a, b, c), with da, db, dc the squared distances from p to
// the corners. *nearest gets the nearest point and *kind where it lies; a point exactly on a
// corner answers 0 with that corner and leaves *kind as it was. A triangle whose edge toward the
// nearest point has zero length answers kFloatMax (never a best hit). The corner farthest from p
// is set apart and the corners and first edge are tried from the nearer two; past them the
// answer is the face, when p's foot on the plane lies inside it, else the nearer of the two
// edges at the farthest corner.
float DistanceSq(_GLVECTOR p, _GLVECTOR a, _GLVECTOR b, _GLVECTOR c, float da, float db, float dc,
                 _GLVECTOR *nearest, int *kind);

// The box's eight corners, each taken through m as a point.
void GetBoundingVector(const EXBOX *box, _GLVECTOR *corners, const MATRIX *m);
// The six outward face normals of the corners.
void GetNormalBoundingVector(const _GLVECTOR *corners, _GLVECTOR *normals);
// Whether the point lies inside the box (a point on a face counts as inside; a point with a NaN
// coordinate is outside).
bool IsInsideCube(_GLVECTOR point, const _GLVECTOR *normals, const _GLVECTOR *corners);
// Whether an edge of box B crosses a face of box A at a point inside both boxes.
bool IsInsidePolygon(const _GLVECTOR *normalsA, const _GLVECTOR *cornersA,
                     const _GLVECTOR *normalsB, const _GLVECTOR *cornersB);
// Collision shapes of a model frame under its world matrix. Mode 0: the centre and radius of the
// sphere over the box's two extreme corners; mode 1: the world-aligned box around the eight
// corners and its centre (the radius is not written). Other modes write nothing and answer false.
bool GetCollisionInfo(CModelFrame *frame, int mode, _GLVECTOR *centre, EXBOX *box, float *radius);

// The script operations' entry points (weak where the operations are linked without the stage).
// A segment start and second point (handed to EXHitCheckEx as origin and direction) against the
// track's sectors first to last: the hit sector or -1, with the points and distance as the stage
// left them.
int StageHitCheckEx(CStage *stage, int track, float start[3], float end[3], float *distance,
                    bool flag, int first, int last) __attribute__((weak));
// Whether two model tracks collide: EXCollisionCheckEX with the mode when `withMode`, else
// EXCollisionCheck.
bool StageCollisionCheck(CStage *stage, int a, int b, bool withMode, int mode)
    __attribute__((weak));
// The nearest point of the track to the point: where it lies (kNearestFace to kNearestCorner, or
// -1 when none was found, with the outputs untouched), the distance, the point, the surface
// normal there and the sector that holds it.
int StageMinimumDistance(CStage *stage, int track, int first, int second, const float point[3],
                         float *distance, float nearest[3], float normal[3], int *sector)
    __attribute__((weak));
