// A recording back end for the stage's 2D code: bitmap and text objects that record every
// BltBitmap, RenderTRBitmap and RenderTRText call with its arguments, so tests can check where
// and with which clip the shared placement code draws.
#pragma once

#include <optional>
#include <vector>

#include "content/stage/pz_cast.h"

namespace tavi::test::content {

struct DrawCall {
    enum Kind { kBlt, kTRBitmap, kTextPoint, kTextQuad } kind;
    POINT quad[4];  // the point forms fill quad[0] only
    uint32_t flags;
    std::optional<RECT> clip;
};

inline std::optional<RECT> clipOf(const RECT *clip) {
    return clip ? std::optional<RECT>(*clip) : std::nullopt;
}

class RecordingBitmap : public CBitmapCast {
  public:
    void BltBitmap(int x, int y, RECT *clip) override {
        calls.push_back({DrawCall::kBlt, {{x, y}}, 0, clipOf(clip)});
    }
    void RenderTRBitmap(POINT *quad, uint32_t flags, uint32_t *, RECT *clip) override {
        calls.push_back(
            {DrawCall::kTRBitmap, {quad[0], quad[1], quad[2], quad[3]}, flags, clipOf(clip)});
    }
    // Records the text and rectangle it was asked to draw into the picture; answers 1.
    int RenderTextBitmap(CStage *, TEXTDATA *text, RECT *rect, uint32_t) override {
        textDrawn = text;
        textRect = *rect;
        return 1;
    }
    std::vector<DrawCall> calls;
    TEXTDATA *textDrawn = nullptr;
    RECT textRect{};
};

class RecordingText : public CText {
  public:
    int ChangeTextProperty(TEXTDATA *) override { return 0; }
    void RenderTRText(int x, int y, uint32_t flags, uint32_t *, RECT *clip) override {
        calls.push_back({DrawCall::kTextPoint, {{x, y}}, flags, clipOf(clip)});
    }
    void RenderTRText(POINT *quad, uint32_t flags, uint32_t *, RECT *clip) override {
        calls.push_back(
            {DrawCall::kTextQuad, {quad[0], quad[1], quad[2], quad[3]}, flags, clipOf(clip)});
    }
    using CText::RenderTRText;
    std::vector<DrawCall> calls;
};

}  // namespace tavi::test::content
