// The stage: the scene of one content instance. So far it holds the surface and stage geometry
// that the host bridge's frame driver reads and writes each frame, and the player's render-score
// list that the frame nodes and the 2D cast objects read. The stage objects, the render passes and
// the services come with the renderer.
#pragma once

#include <cstdint>

struct RENDERSCORE;
class CFrame;

class CStage {
  public:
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
    uint8_t aspectDiffers = 0;  // the screen size differs from the stage size
    uint8_t sizeChange = 0;     // 2D tracks keep their unscaled size and move by their anchors
};
