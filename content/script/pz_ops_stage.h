// The stage's services the picking, coordinate and effect operations call: conversions between
// screen, world and track-local coordinates, segment hits, collisions, nearest points, world
// positions, camera distances and billboard rectangles, text drawn into textures, render-target
// commands, 2D lines, skins, levels of detail and the script's setting and status words. They
// are built with the stage's services; until then these are weak references, and an absent one
// gives the stage's failure answer (false, 0, -1 or -1.0, and zeros for the values it would have
// written).
#pragma once

#include "content/base/pz_port.h"
// Segment hits (StageHitCheckEx), collisions (StageCollisionCheck) and nearest points
// (StageMinimumDistance) are the stage's own.
#include "content/stage/pz_collision.h"
// Coordinate conversions, world positions and camera distances are the stage's own too.
#include "content/stage/pz_stage_script.h"

class CStage;

#define PZ_STAGE_SERVICE __attribute__((weak))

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
