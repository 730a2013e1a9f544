// The stage's bitmap, texture and text objects: the abstract bases that every back end derives,
// with the 2D placement and drawing code they share. A bitmap track is stretched through the back
// end's textured quad, tiled, or blitted; in size-change mode tracks keep their unscaled size and
// move with their anchors; texts are placed the same way. Stage units become window pixels by
// window size / stage size on each axis plus the window offset (the stage's screen size and
// offset); all arithmetic is integer, truncating toward zero.
#pragma once

#include <cstdint>

#include "content/base/cast_records.h"
#include "content/base/pz_port.h"
#include "content/base/render_score.h"

class CStage;
class CMovie;

// Anchor byte of a render record: bits 0-1 horizontal (1 left, 2 centre, 3 right), bits 2-3
// vertical (1 top, 2 middle, 3 bottom); 4 on an axis whose offset comes from the outermost
// ancestor.
constexpr int kAnchorFromAncestor = 4;
// Bit 0 of a text record's flags word: the text is drawn as a quad.
constexpr int32_t kTextFixedSize = 1;

class CBitmapCast {
  public:
    CBitmapCast() = default;
    virtual ~CBitmapCast() = default;
    CBitmapCast(const CBitmapCast &) = delete;
    CBitmapCast &operator=(const CBitmapCast &) = delete;

    // Frees the pixel buffer unless it is the cast record's own pixel data, then clears it.
    virtual void DeletePixBuffer();
    virtual void BltBitmap(int, int, RECT *) {}
    virtual int RenderTextBitmap(CStage *, TEXTDATA *, RECT *, uint32_t) { return 0; }
    // Inside the quad's first to third point, right and bottom edges excluded.
    virtual bool GetPickedBitmap(int x, int y, RENDERSCORE *record);
    virtual void RenderTRBitmap(POINT *, uint32_t, uint32_t *, RECT *) {}
    virtual int Prepare(bool) { return 0; }
    virtual void UnloadDelaydPix() {}

    // Draws a bitmap track: tiled, blitted or as a textured quad (size-change mode apart).
    void RenderBitmap(CStage *stage, RENDERSCORE *record);
    // The same, placed by the anchors at the bitmap's unscaled size.
    void RenderBitmapSizeChange(CStage *stage, RENDERSCORE *record);

    BMPDATA *castRecord = nullptr;
    uint8_t *pixBuffer = nullptr;  // owned unless it is castRecord->pixels
    uint8_t textured = 0;          // 1: drawn through textured quads; 0: blitted
    int32_t backEndWords[2] = {};
    int32_t width = 0;  // pixels
    int32_t height = 0;
    int32_t moreBackEndWords[4] = {};

  private:
    // Tiles the bitmap over `area` from its top-left corner; overhanging tiles get `clip`, or,
    // when it is null, a clip from the tile's corner to the area's far corner.
    void renderTiles(const RECT &area, RECT *clip);
};

class CTexture : public CBitmapCast {
  public:
    ~CTexture() override = default;
    virtual int CreateNormalTexture(CStage *, BMPDATA *, bool) = 0;
    virtual int RenderTextTexture(CStage *, TEXTDATA *, RECT *, uint32_t) = 0;
    virtual void CreateMovieTexture(CStage *, CMovie *) {}
    virtual void DuplicateTexture(CTexture *) {}
    virtual void GetPixelFromTexture() {}
    virtual int CreateAlphaTexture(int, int) = 0;

    uint8_t translucent = 0;  // the texture has transparent pixels; set by the back end
};

class CText {
  public:
    CText() = default;
    virtual ~CText() { delete[] textBuffer; }
    CText(const CText &) = delete;
    CText &operator=(const CText &) = delete;

    virtual int ChangeTextProperty(TEXTDATA *) = 0;
    // Without a record at the origin; else placed, as a quad for a fixed-size text.
    virtual void RenderText(CStage *stage, RENDERSCORE *record);
    virtual void RenderTRText(int, int, uint32_t, uint32_t *, RECT *) {}
    virtual void RenderTRText(POINT *, uint32_t, uint32_t *, RECT *) {}
    // Inside the text's extent from the quad's first point, right and bottom edges excluded.
    virtual bool GetPickedText(int x, int y, RENDERSCORE *record);
    virtual void RenderTRText(int, int, uint32_t, uint32_t *, RECT *, RENDERSCORE *) {}

    // The track's quad and clip in window pixels: anchored axes move by the anchor offset and
    // keep their size, others are scaled. *clipOut is clipBuffer, or null without a clip.
    static void SetRenderTextPos(POINT *quad, CStage *stage, RENDERSCORE *record, RECT **clipOut,
                                 RECT *clipBuffer);

    int32_t backEndWord = 0;
    TEXTDATA *castRecord = nullptr;
    int32_t width = 0;  // the text's extent, set by the back end
    int32_t height = 0;
    int32_t backEndWords[4] = {};
    char *textBuffer = nullptr;  // owned
    int32_t lastBackEndWord = 0;
};

// The anchor offsets of the outermost ancestor of `parentTrack`: an axis where it has an anchor
// gets the offset and mode 4; the outputs of the other axes are not written. A walk ends at a
// parent outside the render-score list or not below the current track.
void GetParentOffset(CStage *stage, int parentTrack, int *offsetX, int *offsetY, int *modeX,
                     int *modeY);
// 1 when (x, y) lies inside the quadrilateral by the crossing test (left edges count outside).
int Geo_PolygonPixelCheck(POINT *quad, int x, int y);
