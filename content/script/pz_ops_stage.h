// The stage's services the picking, coordinate and effect operations call: conversions between
// screen, world and track-local coordinates, segment hits, collisions, nearest points, world
// positions, camera distances and billboard rectangles, text drawn into textures, render-target
// commands, 2D lines, skins, levels of detail and the script's setting and status words. They
// are built with the stage's services; until then these are weak references, and an absent one
// gives the stage's failure answer (false, 0, -1 or -1.0, and zeros for the values it would have
// written).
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

// Text cast `text` (-1 none) drawn into texture cast or track `target` (slot `slot`) within the
// rectangle; flags bit 0 redraw, bit 2 the track form. Whether it was drawn.
bool StageRenderTextTexture(CStage *stage, int target, int slot, int text, const RECT *rect,
                            int flags) PZ_STAGE_SERVICE;
// A render-target command (create, enable, release, background colour, camera track).
bool StageSetRenderdTextureBitmap(CStage *stage, int target, int flag, int command, int value1,
                                  int value2, int track) PZ_STAGE_SERVICE;
// One of the 128 line slots on or updated; false for a slot outside them.
bool StageLine2DOn(CStage *stage, int slot, int first, int x1, int y1, int x2, int y2, int red,
                   int green, int blue, int alpha, int last) PZ_STAGE_SERVICE;
bool StageIsAttachExSkin2(CStage *stage, int track, int cast) PZ_STAGE_SERVICE;
int StageChangeExSkinByName2(CStage *stage, int track, int cast, bool first,
                             bool second) PZ_STAGE_SERVICE;
// Skins linked to model cast `cast`: model `skin` linked, unlinked or all of them unlinked,
// a linked skin's sectors changed by name, and whether `skin` is linked.
bool StageAddExLinkedSkin(CStage *stage, int cast, int skin) PZ_STAGE_SERVICE;
bool StageRemoveExLinkedSkin(CStage *stage, int cast, int skin) PZ_STAGE_SERVICE;
bool StageClearExLinkedSkin(CStage *stage, int cast) PZ_STAGE_SERVICE;
bool StageChangeExSkinByName(CStage *stage, int cast, int skin, bool flag) PZ_STAGE_SERVICE;
bool StageIsAttachExSkin(CStage *stage, int cast, int skin) PZ_STAGE_SERVICE;
bool StageLODSet3DTrack(CStage *stage, int track, int cast, float nearDistance,
                        float farDistance) PZ_STAGE_SERVICE;
// The setting word a script stores and the status word it reads.
void StageSetSettingWord(CStage *stage, int value) PZ_STAGE_SERVICE;
int StageStatusWord(CStage *stage) PZ_STAGE_SERVICE;
