// The script operations' entry points into the stage's coordinate services: a track's world
// position and camera distance, conversions between a track's local space and world space, and
// between world space and a viewport's stage coordinates. The services themselves are CStage
// members (pz_stage.h); these forward the operations' float arrays to them. Weak, so that the
// operations can also be linked over a stage of their own.
#pragma once

class CStage;
struct RECT;

// Viewport (x, y, depth) to world x, y, z in place; false when it cannot be converted.
bool StageViewportToWorld(CStage *stage, int viewport, float *x, float *y, float *z)
    __attribute__((weak));
// World x, y, z to viewport x, y and depth in place; false (and (0, 0, 0) when the projection
// failed) when it cannot be converted.
bool StageWorldToViewport(CStage *stage, int viewport, float *x, float *y, float *z)
    __attribute__((weak));
// The view-ray direction under a stage point into out; nothing written when it cannot be made.
void StageCameraToScreenVector(CStage *stage, int viewport, int x, int y, float out[3])
    __attribute__((weak));
// A point (or, with `vector`, a unit direction) of a track's local space to world space in place,
// and back. Without a frame node: zeros, except a world-to-local direction, left as it was.
void StageLocalToWorld(CStage *stage, int track, bool vector, float v[3]) __attribute__((weak));
void StageWorldToLocal(CStage *stage, int track, bool vector, float v[3]) __attribute__((weak));
// The track's world position; false (out untouched) without a frame node.
bool StageGetWorldPos(CStage *stage, int track, float out[3]) __attribute__((weak));
// Distance to the camera selected last; -1.0 without a frame node.
float StageGetCameraDistance(CStage *stage, int track) __attribute__((weak));
// The billboard's stage rectangle (written in any case); whether it was drawn and meets the
// first viewport.
bool StageGetTextureBillboardRect(CStage *stage, int track, RECT *out) __attribute__((weak));
