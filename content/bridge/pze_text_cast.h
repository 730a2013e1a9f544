// Text casts drawn by Java: a text shown on a 2D track becomes one Java text view per line,
// which the engine places, fades, clips and shows or hides every frame. A text object keeps one
// set of views per track that shows it (a chain of CTextJNITrack, headed by a set that serves no
// track), so a text on two tracks has two sets. Every Java call goes through the instance's
// callback object; a view is an opaque handle (null is kept like any other).
//
// Text scale g: 1.0 for a fixed-size text (flags bit 0), else the smaller of screen size / stage
// size on the two axes, and 1.0 while the stage size is 0 (content can set it so).
#pragma once

#include <cstdint>

#include <jni.h>

#include "content/base/cast_records.h"
#include "content/base/pze_instance.h"
#include "content/base/render_score.h"
#include "content/stage/pz_cast.h"

class CStage;

// A text object of the GL stage: the record and a one-frame property-changed byte.
class CTextGL : public CText {
  public:
    int ChangeTextProperty(TEXTDATA *text) override;
    uint8_t propertyChanged = 0;
};

// One track's Java text views.
class CTextJNITrack {
  public:
    CTextJNITrack(PZE_INSTANCE *instance, TEXTDATA *text, RENDERSCORE *record, bool toTexture);
    virtual ~CTextJNITrack();
    CTextJNITrack(const CTextJNITrack &) = delete;
    CTextJNITrack &operator=(const CTextJNITrack &) = delete;

    // The set serving `record` along the chain, appended at its end when there is none (null
    // when memory runs out).
    virtual CTextJNITrack *GetUILabelTrack(RENDERSCORE *record, bool toTexture);
    // Makes sure of one view per line and sends every line's properties; down the chain.
    virtual void ChangeTextProperty(TEXTDATA *text);
    // Places the lines from (x, y) down, with alpha flags / 255 and the clip; marks the set
    // drawn this frame. Nothing (hidden this frame) with too few views or flags 0.
    virtual void RenderTRText(int x, int y, uint32_t flags, uint32_t *vertexColours, RECT *clip);
    // Shows the views drawn this frame and hides the others; down the chain.
    virtual void UpdateVisible();
    virtual void RenderTextToTexture(RECT *, int, int, int, int, unsigned char *, uint32_t) {}

    TEXTDATA *text;
    RENDERSCORE *record;  // null for the chain head
    CTextJNITrack *next = nullptr;
    PZE_INSTANCE *instance;
    jobject *views = nullptr;  // owned array
    int32_t viewCount = 0;
    int32_t linesSent = 0;
    uint8_t visible = 0;
    uint8_t toTexture;
};

class CTextJNI : public CTextGL {
  public:
    CTextJNI(PZE_INSTANCE *instance, TEXTDATA *text);
    ~CTextJNI() override;

    int ChangeTextProperty(TEXTDATA *text) override;
    void RenderText(CStage *stage, RENDERSCORE *record) override;
    // Inside the text's extent at its place, in window pixels.
    bool GetPickedText(int x, int y, RENDERSCORE *record) override;
    void RenderTRText(int x, int y, uint32_t flags, uint32_t *vertexColours, RECT *clip,
                      RENDERSCORE *record) override;
    virtual void UpdateVisible();
    virtual void RenderTextToTexture(RECT *area, int a, int b, int c, int d, unsigned char *bits,
                                     uint32_t flags);

    // Stands for rendering into a texture; shared by every text object.
    static RENDERSCORE mRttTrack;

    TEXTDATA *record;
    PZE_INSTANCE *instance;
    CTextJNITrack *tracks;  // the chain head, owned
};

// Flags word bit of a text drawn through Java, kept in CText::backEndWord.
constexpr int32_t kTextJavaObject = 1;

// A new Java text object for the GL stage's instance, null when memory runs out.
CText *CreateCText(CStage *stage, TEXTDATA *text);
// End of frame: with `rescaled` re-sends the text's properties, then shows the views of the tracks
// drawn this frame and hides the others. Only for texts drawn through Java.
void UpdateTextVisible(TEXTDATA *text, bool rescaled);
// Takes the instance's scale factors into the GL stage; when they changed, marks the texts for
// re-sending and tells Java. Nothing while the stage size is 0.
void SetStageScaling(PZE_INSTANCE *instance);
// The text scale g of `text` on the instance's stage.
float PzeTextScale(const PZE_INSTANCE *instance, const TEXTDATA *text);
