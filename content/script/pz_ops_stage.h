// The stage's geometry services the picking and coordinate operations call: conversions between
// screen, world and track-local coordinates, segment hits, collisions, nearest points, world
// positions, camera distances and billboard rectangles. They are built with the stage's geometry
// services; until then these are weak references, and an absent one gives the stage's failure
// answer (false, -1 or -1.0, and zeros for the values it would have written).
#pragma once

#include "content/base/pz_port.h"

class CStage;

#define PZ_STAGE_SERVICE __attribute__((weak))

// Viewport (x, y, depth) to world x, y, z in place; false when it cannot be converted.
bool StageViewportToWorld(CStage *stage, int viewport, float *x, float *y,
                          float *z) PZ_STAGE_SERVICE;
// World x, y, z to viewport x, y and depth in place; false when it cannot be converted.
bool StageWorldToViewport(CStage *stage, int viewport, float *x, float *y,
                          float *z) PZ_STAGE_SERVICE;
// The view-ray direction under a screen point.
void StageCameraToScreenVector(CStage *stage, int viewport, int x, int y,
                               float out[3]) PZ_STAGE_SERVICE;
// A point (or, with `vector`, a direction) of a track's local space to world space in place, and
// back.
void StageLocalToWorld(CStage *stage, int track, bool vector, float v[3]) PZ_STAGE_SERVICE;
void StageWorldToLocal(CStage *stage, int track, bool vector, float v[3]) PZ_STAGE_SERVICE;
// The segment from start to end against the track's sectors first to last (-1, -1 all): the hit
// sector or -1; start, end and the distance are left as the stage computed them.
int StageHitCheckEx(CStage *stage, int track, float start[3], float end[3], float *distance,
                    bool flag, int first, int last) PZ_STAGE_SERVICE;
// Whether two model tracks collide (with a mode when `withMode`).
bool StageCollisionCheck(CStage *stage, int a, int b, bool withMode, int mode) PZ_STAGE_SERVICE;
// The sector of the track nearest to the point (-1 none), with the distance, the nearest point
// and the surface normal there.
int StageMinimumDistance(CStage *stage, int track, int first, int second, const float point[3],
                         float *distance, float nearest[3], float normal[3]) PZ_STAGE_SERVICE;
bool StageGetWorldPos(CStage *stage, int track, float out[3]) PZ_STAGE_SERVICE;
// -1.0 when the track has no frame.
float StageGetCameraDistance(CStage *stage, int track) PZ_STAGE_SERVICE;
// The billboard's rectangle on screen; whether it is visible.
bool StageGetTextureBillboardRect(CStage *stage, int track, RECT *out) PZ_STAGE_SERVICE;
