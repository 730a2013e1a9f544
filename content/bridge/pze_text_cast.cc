// Java text views of text casts: the per-track view sets, their properties, placement and
// visibility, the text object over them, and the scale that stage scaling gives them.
#include "content/bridge/pze_text_cast.h"

#include <algorithm>
#include <new>

#include "content/base/pz_andr_func.h"
#include "content/gl/gl_stage.h"

namespace {

constexpr uint32_t kTextWide = 0x80000000u;  // flags bit 31: the text is handed on as wide
constexpr int kTextAlignShift = 16;          // flags bits 16-17: the alignment

CPZAndrFunc *callbacksOf(const PZE_INSTANCE *instance) {
    return instance ? instance->callbacks : nullptr;
}

// (int)(value x g), computed in double so that no value beyond int is converted.
int32_t scaled(int32_t value, float g) {
    const double v = static_cast<double>(value) * g;
    // The cast drops the fraction: 15 at a scale of 1.5 is 22.5 and gives 22.
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

float PzeTextScale(const PZE_INSTANCE *instance, const TEXTDATA *text) {
    if (!instance || !instance->stage || !text || (text->style & kTextFixedSize)) return 1.0f;
    const CStage *stage = instance->stage;
    if (stage->stageWidth == 0 || stage->stageHeight == 0) return 1.0f;
    // The smaller ratio keeps the text within both axes: a 640x480 stage on a 1280x720 screen has
    // ratios 2.0 and 1.5, so the scale is 1.5.
    return std::min(
        static_cast<float>(stage->screenWidth) / static_cast<float>(stage->stageWidth),
        static_cast<float>(stage->screenHeight) / static_cast<float>(stage->stageHeight));
}

int CTextGL::ChangeTextProperty(TEXTDATA *text) {
    castRecord = text;
    propertyChanged = 1;
    return 1;
}

// ---- CTextJNITrack ----

CTextJNITrack::CTextJNITrack(PZE_INSTANCE *instanceIn, TEXTDATA *textIn, RENDERSCORE *recordIn,
                             bool toTextureIn)
    : text(textIn), record(recordIn), instance(instanceIn), toTexture(toTextureIn) {
    // The member initialisers have already run, so this starts from no views and creates one per
    // line. For the chain head, whose record is null, it creates none.
    ChangeTextProperty(textIn);
}

CTextJNITrack::~CTextJNITrack() {
    CPZAndrFunc *java = callbacksOf(instance);
    for (int32_t i = 0; java && i < viewCount; ++i) java->TextDelete(views[i]);
    delete[] views;
    // This deletes the rest of the chain recursively, so an owner deletes only the head.
    delete next;
}

CTextJNITrack *CTextJNITrack::GetUILabelTrack(RENDERSCORE *wanted, bool toTextureIn) {
    CTextJNITrack *set = this;
    for (;; set = set->next) {
        // Sets are matched by the address of the record, not by its contents. A null `wanted`
        // gives the chain head.
        if (set->record == wanted) return set;
        if (!set->next) break;
    }
    set->next = new (std::nothrow) CTextJNITrack(instance, text, wanted, toTextureIn);
    return set->next;
}

// The view array only grows. When a larger one cannot be had, the old views and their count stay
// as they were, and RenderTRText draws nothing while the count is below the line count.
void CTextJNITrack::ChangeTextProperty(TEXTDATA *textIn) {
    CPZAndrFunc *java = callbacksOf(instance);
    if (record && textIn && java) {
        text = textIn;
        const int32_t lines = std::max(textIn->lineCount, 0);
        bool ready = true;
        if (viewCount < lines) {
            jobject *grown = new (std::nothrow) jobject[lines];
            if (!grown) {
                ready = false;
            } else {
                // Existing handles move to the new array unchanged; only the added lines get new
                // Java views.
                std::copy(views, views + viewCount, grown);
                for (int32_t i = viewCount; i < lines; ++i) grown[i] = java->TextCreate();
                delete[] views;
                views = grown;
                viewCount = lines;
            }
        }
        if (ready) {
            const float g = PzeTextScale(instance, textIn);
            const int32_t width = scaled(textIn->width, g);
            const int32_t lineHeight = scaled(textIn->pitch, g);
            const int32_t fontSize = scaled(GetAndroidFontSize(textIn->fontSize), g);
            const bool wide = (static_cast<uint32_t>(textIn->style) & kTextWide) != 0;
            const int align = textIn->style >> kTextAlignShift & 3;
            // Lines sent last time but gone now are covered as well, so that their views lose the
            // old text. Going from 5 lines to 3 gives a count of 5: views 3 and 4 receive a null
            // line, and the next call sends only 3.
            const int32_t count = std::min(std::max(lines, linesSent), viewCount);
            for (int32_t i = 0; i < count; ++i) {
                const char *line = i < lines && textIn->lines ? textIn->lines[i] : nullptr;
                java->TextSetProperty(views[i], line, wide, width, lineHeight,
                                      static_cast<uint32_t>(textIn->color), fontSize, align);
            }
            linesSent = lines;
        }
    }
    // This runs even when this set did nothing, because the head has no record and would otherwise
    // stop every change from reaching the track sets.
    if (next) next->ChangeTextProperty(textIn);
}

void CTextJNITrack::RenderTRText(int x, int y, uint32_t flags, uint32_t *, RECT *clip) {
    // Cleared before the checks, so each early return leaves the set hidden for this frame. The
    // views are not shown here; UpdateVisible does that from this flag.
    visible = 0;
    CPZAndrFunc *java = callbacksOf(instance);
    if (!java || !text || viewCount < text->lineCount || flags == 0) return;
    const float g = PzeTextScale(instance, text);
    const int32_t step = scaled(text->pitch, g);
    for (int32_t i = 0; i < text->lineCount; ++i) {
        java->TextSetPos(views[i], x, y);
        // Flags of 255 give an alpha of 1.0, and 51 gives 0.2.
        java->TextSetAlpha(views[i], static_cast<float>(flags) / 255.0f);
        if (clip)
            java->TextSetClipRect(views[i], clip->left, clip->top, clip->right, clip->bottom);
        else
            java->TextResetClipRect(views[i]);
        y = static_cast<int>(static_cast<int64_t>(y) + step);
    }
    visible = 1;
}

void CTextJNITrack::UpdateVisible() {
    CPZAndrFunc *java = callbacksOf(instance);
    if (java && text && viewCount >= text->lineCount) {
        for (int32_t i = 0; i < text->lineCount; ++i) java->TextSetVisible(views[i], visible != 0);
        // The flag is used up here, so a track must be rendered again in the next frame to stay
        // visible.
        visible = 0;
    }
    if (next) next->UpdateVisible();
}

// ---- CTextJNI ----

RENDERSCORE CTextJNI::mRttTrack = {};

CText *CreateCText(CStage *stage, TEXTDATA *text) {
    if (!stage) return nullptr;
    return new (std::nothrow) CTextJNI(static_cast<CStageGL *>(stage)->instance, text);
}

CTextJNI::CTextJNI(PZE_INSTANCE *instanceIn, TEXTDATA *text)
    : record(text), instance(instanceIn), tracks(nullptr) {
    castRecord = text;
    width = text ? text->width : 0;
    height = text ? text->height : 0;
    // UpdateTextVisible tests this mark before it casts a text object to CTextJNI.
    backEndWord = kTextJavaObject;
    // The head serves no track and only anchors the chain. It may be null when memory runs out,
    // which is why the other methods test `tracks`.
    tracks = new (std::nothrow) CTextJNITrack(instanceIn, text, nullptr, false);
}

CTextJNI::~CTextJNI() { delete tracks; }

int CTextJNI::ChangeTextProperty(TEXTDATA *text) {
    CTextGL::ChangeTextProperty(text);
    record = text;
    // Width and height stay unscaled here; GetPickedText applies the text scale when it uses them.
    width = text ? text->width : 0;
    height = text ? text->height : 0;
    if (tracks) tracks->ChangeTextProperty(text);
    return 1;
}

void CTextJNI::RenderText(CStage *stage, RENDERSCORE *rs) {
    if (!rs || !tracks) return;
    CTextJNITrack *set = tracks->GetUILabelTrack(rs, false);
    if (!set) return;
    POINT quad[4];
    RECT clipBuffer;
    RECT *clip = nullptr;
    CText::SetRenderTextPos(quad, stage, rs, &clip, &clipBuffer);
    // Only the first corner places the text. When no clip was set, the null pointer makes the set
    // remove any clip its views had.
    set->RenderTRText(quad[0].x, quad[0].y, rs->renderFlags, nullptr, clip);
}

void CTextJNI::RenderTRText(int x, int y, uint32_t flags, uint32_t *colours, RECT *clip,
                            RENDERSCORE *rs) {
    if (!tracks) return;
    if (CTextJNITrack *set = tracks->GetUILabelTrack(rs, false))
        set->RenderTRText(x, y, flags, colours, clip);
}

void CTextJNI::UpdateVisible() {
    if (tracks) tracks->UpdateVisible();
}

void CTextJNI::RenderTextToTexture(RECT *area, int a, int b, int c, int d, unsigned char *bits,
                                   uint32_t flags) {
    if (!tracks) return;
    // The shared record is emptied on each call; its address is what finds the text's one set for
    // texture rendering.
    mRttTrack = RENDERSCORE{};
    if (CTextJNITrack *set = tracks->GetUILabelTrack(&mRttTrack, true))
        set->RenderTextToTexture(area, a, b, c, d, bits, flags);
}

// The position is scaled per axis, but the extent by the text scale, as the views themselves are.
// On a 640x480 stage and a 1280x720 screen, a text at x 100 with width 100 covers window pixels
// 200 up to but not including 350: x 174 maps to 348 and hits, x 175 maps to 350 and misses.
bool CTextJNI::GetPickedText(int x, int y, RENDERSCORE *rs) {
    if (!rs || !instance || !instance->stage) return false;
    const CStage *stage = instance->stage;
    if (stage->stageWidth == 0 || stage->stageHeight == 0) return false;
    const double sx = static_cast<double>(stage->screenWidth) / stage->stageWidth;
    const double sy = static_cast<double>(stage->screenHeight) / stage->stageHeight;
    const double g = PzeTextScale(instance, record);
    const double left = static_cast<int64_t>(rs->quad[0] * sx);
    const double top = static_cast<int64_t>(rs->quad[1] * sy);
    const double px = static_cast<int64_t>(x * sx);
    const double py = static_cast<int64_t>(y * sy);
    return left <= px && px < static_cast<int64_t>(left + width * g) && top <= py &&
           py < static_cast<int64_t>(top + height * g);
}

// ---- End of frame and stage scaling ----

void UpdateTextVisible(TEXTDATA *text, bool rescaled) {
    if (!text || !text->textObject) return;
    auto *object = static_cast<CText *>(text->textObject);
    if (object->backEndWord != kTextJavaObject) return;
    auto *java = static_cast<CTextJNI *>(object);
    // Properties go first, so that views are shown with their new size and any missing view exists
    // before visibility is set.
    if (rescaled) java->ChangeTextProperty(java->record);
    java->UpdateVisible();
}

void SetStageScaling(PZE_INSTANCE *instance) {
    if (!instance || !instance->stage) return;
    auto *stage = static_cast<CStageGL *>(instance->stage);
    // Returning before the factors are stored keeps a change pending: a later call with a valid
    // stage size still sees the difference.
    if (stage->stageWidth == 0 || stage->stageHeight == 0) return;
    // The comparison must come before the two stores below, which would make the values equal.
    const bool changed = stage->scaleX != instance->scaleX || stage->scaleY != instance->scaleY;
    stage->scaleX = instance->scaleX;
    stage->scaleY = instance->scaleY;
    if (!changed) return;
    instance->textsChanged = 1;
    if (instance->callbacks) instance->callbacks->PzeScalingChanged(stage->scaleX, stage->scaleY);
}
