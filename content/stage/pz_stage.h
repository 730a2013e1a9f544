// The stage: the scene of one content instance. So far it holds the surface and stage geometry
// that the host bridge's frame driver reads and writes each frame, the player's render-score
// list that the frame nodes and the 2D cast objects read, the frame table, and the walks over the
// track hierarchy. The stage objects, the render passes and the services come with the renderer.
//
// Track hierarchy: a record's parent field names its parent track, -1 for a top-level track, and
// ancestors lie at smaller track indexes. The walks take a parent index that is outside the list,
// or (after the first step) not below the current track, as the end of the chain, so a malformed
// list can neither loop nor be read outside.
#pragma once

#include <cstdint>

struct RENDERSCORE;
class CFrame;

class CStage {
  public:
    // The frame of the first ancestor of rs that is not a material track (type 15); null when the
    // walk reaches the top first.
    CFrame *SearchParentFrame(RENDERSCORE *rs);
    // The track index of the first material-track ancestor of rs, -1 when none.
    int SearchParentMaterial(RENDERSCORE *rs);
    // False when rs or an ancestor other than a material track is hidden.
    bool IsTrackVisible(RENDERSCORE *rs);
    // Whether a 2D track has something to show: it and each 2D ancestor (types 2, 3 and 29) up to
    // the first ancestor of another type name a cast.
    bool Is2DVisivble(RENDERSCORE *rs);
    // Every later track whose parent is `track` and that has a frame gets `frame` as its parent.
    void AdjustChildPointer(int track, CFrame *frame);
    // Stores the script's colour with red and blue exchanged.
    void EXSetScreenBGColor(unsigned int colour);

    // The index of rs's parent when it lies inside the list and below `below`, else -1.
    int parentOf(const RENDERSCORE *rs, int below) const;

    CFrame **frameTable = nullptr;         // one frame node per track, null where a track has none
    RENDERSCORE **renderScores = nullptr;  // the player's render records, not owned
    int32_t renderScoreCount = 0;
    int32_t stageWidth = 0;  // the content's stage size, stage coordinates
    int32_t stageHeight = 0;
    int32_t screenOffsetX = 0;  // where the stage picture lies on the surface, surface pixels
    int32_t screenOffsetY = 0;
    int32_t screenWidth = 0;  // the size the stage picture is scaled to, surface pixels
    int32_t screenHeight = 0;
    int32_t viewportWidth = 0;  // the 3D view's size
    int32_t viewportHeight = 0;
    uint8_t aspectDiffers = 0;   // the screen size differs from the stage size
    uint8_t sizeChange = 0;      // 2D tracks keep their unscaled size and move by their anchors
    uint32_t screenBGColor = 0;  // 0x00RRGGBB, red and blue exchanged from the script's value
};
