// The stage as far as it exists so far: the fields of the surface and stage geometry that the
// host bridge's frame driver reads and writes each frame. The scene graph, its objects and its
// services are the stage's own, built with the renderer.
#pragma once

#include <cstdint>

class CStage {
  public:
    int32_t stageWidth = 0;  // the content's stage size, stage coordinates
    int32_t stageHeight = 0;
    int32_t screenOffsetX = 0;  // where the stage picture lies on the surface, surface pixels
    int32_t screenOffsetY = 0;
    int32_t screenWidth = 0;  // the size the stage picture is scaled to, surface pixels
    int32_t screenHeight = 0;
    int32_t viewportWidth = 0;  // the 3D view's size
    int32_t viewportHeight = 0;
    uint8_t aspectDiffers = 0;  // the screen size differs from the stage size
};
