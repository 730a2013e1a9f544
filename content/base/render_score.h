// The per-track render record: one per track, rewritten by the player's timeline every frame and
// read by the stage, its frame nodes and the back end. The player owns the records; the stage
// holds the pointer list and never copies one. Beside each field the stage reads stands the name
// the stage's code uses for it.
#pragma once

#include <cstdint>

#include "content/base/pz_port.h"
#include "content/base/score_records.h"

// Transform flags word (rotationMode): bits 0-2 the rotation composition, and the word with its
// low four bits cleared the transform mode of a node-linked frame.
constexpr uint16_t kRotationOrderMask = 7;
constexpr uint16_t kRotationQuaternion = 7;
constexpr uint16_t kTransformModeMask = 0xFFF0;
constexpr uint16_t kTransformNodeOffset = 0x4000;
constexpr uint16_t kTransformPivot = 0x8000;

// Render flags word.
constexpr uint16_t kRenderAlphaMask = 0xFF;
constexpr uint16_t kRenderCollapsed = 0x200;  // skip this record's descendants
constexpr uint16_t kRenderNoCulling = 0x400;
constexpr uint16_t kRenderTile = 0x1000;
constexpr uint16_t kRenderInvertedBlend = 0x2000;
constexpr uint16_t kRenderLinearFilter = 0x4000;
constexpr uint16_t kRenderAdditive = 0x8000;

// Billboard-mode word, value & 3.
constexpr int32_t kBillboardModeMask = 3;
constexpr int32_t kBillboardAxisY = 1;
constexpr int32_t kBillboardScreen = 3;

// A per-section texture override of a model track, set by its texture-number and texture-wrap
// child tracks; the stage applies them when it draws the model.
struct SECTOROVERRIDE {
    int32_t firstChanged;
    int32_t firstWrapSet;
    int32_t firstTexture;
    float firstWrap[4];
    int32_t secondChanged;
    int32_t secondWrapSet;
    int32_t secondTexture;
    float secondWrap[4];
};
static_assert(sizeof(SECTOROVERRIDE) == 14 * 4);
// RENDERSCORE::sectorOverrides: one override per section of the model the table was made for.
struct SECTOROVERRIDETABLE {
    int32_t count;
    SECTOROVERRIDE *entries;  // inside the same allocation
};

struct RENDERSCORE {
    uint8_t visible;      // visible byte, 0 hidden
    uint8_t clipChanged;  // clip flag byte (bit 0 clipped; bit 2 set by the script on a switch)
    uint8_t scriptFlag;
    int32_t type;         // track type
    int32_t castIndex;    // cast index; bit 30 of a model track's asks for the follower set-up
    int32_t parentIndex;  // parent track index, -1 top level
    float *userBlock;     // local matrix: 16 floats, null when animated by components
    // translation x, y, z; rotation x, y, z; scale x, y, z; the quaternion's w
    float transform[10];
    int32_t quad[8];  // quad of the drawn picture: top-left, top-right, bottom-right, bottom-left
    uint16_t renderFlags;   // render flags word
    uint16_t rotationMode;  // transform flags word
    void *attachment;       // type-specific block; also the material values pointer (26 floats)
    TRACKLINK soundParams;  // link record
    int32_t trackWord;      // billboard-mode word
    float *trackMatrix;     // bind matrix, 16 floats, may be null
    void *sectorOverrides;  // texture-animation table, one entry per sector
    RECT *clipRect;         // clip rectangle, may be null
    int32_t *trackData;     // procedural parameter block (types 29 and 30)
    uint8_t trackByte;      // anchor byte: bits 0-1 horizontal, 2-3 vertical
    uint8_t pickClip;
    int32_t skipFollowing;  // descendant count
    int32_t trackParam;     // procedural word
    int16_t scoreNumber;
    int16_t trackNumber;
    int32_t x, y, width, height;
    float angle;
    int32_t absX, absY;
    int32_t pivotX, pivotY;
    float scaleX, scaleY;  // scaleX: a camera track's orthographic scale
    float absAngle;
};

// Indexes into RENDERSCORE::transform.
enum RenderTransformIndex : int {
    kTransPosX = 0,
    kTransRotX = 3,
    kTransScaleX = 6,
    kTransRotW = 9,
};
