// Records that the player owns and the stage, the host bridge and the script machine share: the
// four viewports, the stage options, the render-state block and the cast-table block. They are
// plain words in a fixed order (the stage copies the render state and the cast-table block
// whole), so each is pinned here by size and offset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "content/base/pz_port.h"

// One of the player's four viewports (25 words).
struct STAGEVIEWPORT {
    int32_t cameraTrack;  // -1: the default camera track
    RECT screenRect;      // surface pixels, computed each frame from the stage rectangle
    RECT stageRect;       // stage coordinates
    uint32_t flags;       // bit 4 to the 3D pass; bits 0-2 to the view set-up
    int32_t enabled;      // the active flag
    uint32_t bgColor;     // red and blue exchanged, as the screen background colour
    int32_t bgMode;       // -1 to 5
    int32_t bgBitmap;     // background bitmap cast index, -1 none
    float bgOperand;      // background-mode operand (a float)
    int32_t bgMovie;      // background movie cast index, -1 none
    int32_t bgSource;     // background-mode operand
    int32_t bgOffsetX;    // offsets of the tiled background bitmap, -1 by default
    int32_t bgOffsetY;
    float bgScrollX;  // scroll factors of the tiled background bitmap, 1.0 by default
    float bgScrollY;
    float clearDepth;  // 1.0 by default
    int32_t changed;
    int32_t fitted;  // set with `enabled` when the stage is fitted to the view
    int32_t reserved;
};
static_assert(sizeof(STAGEVIEWPORT) == 25 * 4);
static_assert(offsetof(STAGEVIEWPORT, flags) == 9 * 4);
static_assert(offsetof(STAGEVIEWPORT, bgMode) == 12 * 4);
static_assert(offsetof(STAGEVIEWPORT, bgScrollX) == 19 * 4);
static_assert(offsetof(STAGEVIEWPORT, changed) == 22 * 4);

constexpr int kStageViewports = 4;

// Stage flag bit of STAGEOPTION::flags: light attenuation divided by the range and its square.
constexpr uint32_t kStageOptionPhysicalLight = 1u << 4;

// The player's stage creation options (16 words).
struct STAGEOPTION {
    int32_t playerWords[4];  // filled by the player
    int32_t stageWidth;
    int32_t stageHeight;
    int32_t moreWords[5];  // filled by the player
    int32_t option11;      // property 199 (a flag)
    uint32_t flags;        // property 197
    int32_t scriptFlags;   // property 200; bit 0 turns the script debug flag off
    float factor[2];       // property 29, 1.0 by default
};
static_assert(sizeof(STAGEOPTION) == 16 * 4);
static_assert(offsetof(STAGEOPTION, stageWidth) == 4 * 4);
static_assert(offsetof(STAGEOPTION, flags) == 12 * 4);

// The render-state block: 20 int32 words, copied whole into the stage. Words by index:
enum RenderStateWord : int {
    kRsTextures = 0,
    kRsLighting = 1,
    kRsSmoothShading = 2,
    kRsClearMode = 3,
    kRsFog = 4,
    kRsTextureFilter = 6,
    kRsMipmaps = 8,
    kRsDepthWriteNormal = 9,
    kRsDepthWriteAdditive = 10,
    kRsDepthWriteSubtractive = 11,
    kRsViewportLightMasks = 13,
    kRsMirroredBillboards = 15,
    kRsBillboardsPickable = 17,
    kRsBoneSectorsPickable = 18,
    kRsWord19 = 19,
};

struct RENDERSTATE {
    int32_t word[20];
};
static_assert(sizeof(RENDERSTATE) == 20 * 4);

struct MODELDATA;
struct BMPDATA;
struct TEXTDATA;
struct CAMERADATA;
struct LIGHTDATA;
struct MOVIEDATA;
struct EFFECTDATA;
struct PARTICLEDATA;
struct PROCEDURALDATA;

// The cast-table block: ten counts, then ten arrays of record pointers, in this order of cast
// kinds. The movie array has count + 1 entries, the last the player's own inline movie record.
struct CASTTABLEBLOCK {
    int32_t modelCount;
    int32_t textureCount;
    int32_t bitmapCount;
    int32_t textCount;
    int32_t cameraCount;
    int32_t lightCount;
    int32_t movieCount;
    int32_t effectCount;
    int32_t particleCount;
    int32_t proceduralCount;
    MODELDATA **models;
    BMPDATA **textures;
    BMPDATA **bitmaps;
    TEXTDATA **texts;
    CAMERADATA **cameras;
    LIGHTDATA **lights;
    MOVIEDATA **movies;
    EFFECTDATA **effects;
    PARTICLEDATA **particles;
    PROCEDURALDATA **procedurals;
};
static_assert(offsetof(CASTTABLEBLOCK, models) >= 10 * 4);
static_assert(offsetof(CASTTABLEBLOCK, procedurals) ==
              offsetof(CASTTABLEBLOCK, models) + 9 * sizeof(void *));
