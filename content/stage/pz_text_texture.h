// Text casts drawn into textures (a texture cast, a billboard track's own texture or one sector
// of a model track) and into bitmap pictures.
#pragma once

#include <cstdint>

class CStage;
struct RECT;

// Flags of EXRenderTextTexture beside those the texture's drawing reads.
constexpr uint32_t kTextTargetIsTrack = 4;  // `target` is a billboard or model track
constexpr uint32_t kTextMarkRecord = 8;     // sets bit 1 of the text record's flags
constexpr uint32_t kTextUseTextBox = 16;    // the rectangle takes the text box's size

// The texture's RenderTextTexture answer, or 0 for a missing object or an index out of range.
int EXRenderTextTexture(CStage *stage, int target, int sector, int textCast, RECT rect,
                        uint32_t flags);

// The script machine's entry point; false without a stage.
bool StageRenderTextTexture(CStage *stage, int target, int slot, int text, const RECT *rect,
                            int flags);
