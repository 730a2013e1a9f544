// Render targets (a camera's view rendered into the picture of a texture or bitmap cast, in the
// stage's 32 slots) and the 2D line table drawn over or under the 3D scene.
#pragma once

#include <cstdint>

class CStage;
struct RENDEREDTEXTBL;

// Commands of EXSetRenderdTextureBitmap.
enum RenderTargetCommand : int {
    kRtCreate = 0,             // camera track c, width a, height b
    kRtCreateTransparent = 1,  // the same, cleared with alpha 0
    kRtEnable = 2,             // enabled = (a != 0)
    kRtRelease = 3,
    kRtBackground = 4,  // 0x00BBGGRR, 0: the screen background colour
    kRtSubtree = 5,     // only the subtree of track c (0: every track)
    kRtEffect = 6,      // effect a (negative: none), parameter b
    kRtFlags = 7,       // flags bit 1 = (a != 0), bit 2 = (b != 0)
};

// Slot flags.
constexpr uint8_t kRtTransparent = 1;
constexpr uint8_t kRtUnlit = 2;
constexpr uint8_t kRtNoTextures = 4;

// Creates, replaces or (camera -1) releases the render target of a cast.
bool EXSetRenderdTexture(CStage *stage, int isBitmap, int cast, int width, int height, int camera,
                         int effect, int effectParam);
bool EXSetRenderdTextureBitmap(CStage *stage, int cast, bool isBitmap, int command, int a, int b,
                               int c);
bool EXSetRenderdTextureState(CStage *stage, int isBitmap, int cast, int on);
// Draws every enabled target from its camera and copies the picture into its cast.
void RenderRenderedTexture(CStage *stage);

bool EXLine2DOn(CStage *stage, int index, int value, int x1, int y1, int x2, int y2, int red,
                int green, int blue, int alpha, int layer);
bool EXLine2DOff(CStage *stage, int index);

// The script machine's entry points into these services; false (0) without a stage.
bool StageSetRenderdTextureBitmap(CStage *stage, int target, int flag, int command, int value1,
                                  int value2, int track);
bool StageLine2DOn(CStage *stage, int slot, int first, int x1, int y1, int x2, int y2, int red,
                   int green, int blue, int alpha, int last);
int ScriptStageSetRenderdTexture(CStage *stage, int kind, int cast, int width, int height,
                                 int camera, int extra1, int extra2);
int ScriptStageSetRenderdTextureState(CStage *stage, int kind, int cast, bool on);
int ScriptStageLine2DOff(CStage *stage, int slot);
