// Text casts through the Java callback object, with a recording callback object in place of
// Java: views per line and per track, properties at the text scale, placement and visibility
// per frame, shrinking texts, deleting, stage scaling, font metrics and the text-to-texture
// arguments.
#include <GLES/gl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/bridge/pze_text_cast.h"
#include "content/gl/gl_bitmap.h"
#include "content/gl/gl_stage.h"
#include "tests/content/support/andr_func_stub.h"
#include "tests/content/support/text_record.h"
#include "tests/support/gl_offscreen.h"

namespace {

using tavi::test::content::textTrack;
using tavi::test::content::wireTextStage;

// Views are handles 1, 2, ...; every text call is kept.
class RecordingJava : public tavi::test::content::AndrFuncStub {
  public:
    // Holds the arguments of one TextSetProperty call, kept apart from the view they went to. That
    // method fills it by position from a braced list, so the fields must stay in the order of the
    // call's parameters.
    struct Property {
        std::string text;  // "<null>" for none
        bool wide;
        int width, lineHeight;
        uint32_t colour;
        int fontSize, align;
    };
    // A handle is just a counter cast to a pointer and must never be dereferenced. Counting from 1
    // keeps the first handle from being null, which would read as a failed creation.
    jobject TextCreate() override {
        ++created;
        live.insert(nextView);
        return reinterpret_cast<jobject>(nextView++);
    }
    // Only `live` forgets the view. Its last position, visibility and alpha stay readable after
    // the deletion.
    int TextDelete(jobject v) override {
        live.erase(id(v));
        return 0;
    }
    int TextSetPos(jobject v, int x, int y) override {
        pos[id(v)] = {x, y};
        return 0;
    }
    int TextSetVisible(jobject v, bool visible) override {
        shown[id(v)] = visible;
        return 0;
    }
    int TextSetAlpha(jobject v, float a) override {
        alpha[id(v)] = a;
        return 0;
    }
    // An entry exists only while a clip is set, because TextResetClipRect erases it again.
    int TextSetClipRect(jobject v, int l, int t, int r, int b) override {
        clips[id(v)] = {l, t, r, b};
        return 0;
    }
    int TextResetClipRect(jobject v) override {
        clips.erase(id(v));
        return 0;
    }
    // The text is copied as bytes up to the first zero, whatever `wide` says. A null pointer is
    // swapped for a marker first, since a std::string can't be built from null.
    int TextSetProperty(jobject v, const void *s, bool wide, int width, int lineHeight,
                        uint32_t colour, int fontSize, int align) override {
        properties.push_back({id(v),
                              {s ? static_cast<const char *>(s) : "<null>", wide, width, lineHeight,
                               colour, fontSize, align}});
        return 0;
    }
    // Flattens the call into twelve ints so that a test can compare it with one vector: the
    // arguments in order, but with `lines` moved to the end and reduced to 1 or 0 for present or
    // null. The colour is cast to int, so expected values need the same cast.
    int TextRenderToTexture(int backup, int name, int w, int h, const void *const *lines, int count,
                            bool wide, int left, int top, uint32_t colour, int font,
                            int lineHeight) override {
        renders.push_back({backup, name, w, h, count, wide, left, top, static_cast<int>(colour),
                           font, lineHeight, lines ? 1 : 0});
        return 1;
    }
    // The fixed answers 77 here and 19 for the height differ from every size asked for, so a test
    // that sees them knows the result came from Java.
    int TextGetFontWidth(int size, bool wide, const void *s) override {
        lastFont = {size, wide ? 1 : 0, s ? 1 : 0};
        return 77;
    }
    int TextGetFontHeight(int size) override {
        lastFont = {size, 0, 0};
        return 19;
    }
    int PzeScalingChanged(float x, float y) override {
        scalings.push_back({x, y});
        return 0;
    }

    static intptr_t id(jobject v) { return reinterpret_cast<intptr_t>(v); }

    intptr_t nextView = 1;
    int created = 0;
    std::set<intptr_t> live;
    std::map<intptr_t, std::pair<int, int>> pos;
    // Reading a view that was never told anything through [] yields false, so only a true here
    // proves that a call arrived.
    std::map<intptr_t, bool> shown;
    std::map<intptr_t, float> alpha;
    std::map<intptr_t, std::vector<int>> clips;
    std::vector<std::pair<intptr_t, Property>> properties;
    std::vector<std::vector<int>> renders;
    std::vector<int> lastFont;
    std::vector<std::pair<float, float>> scalings;
};

// A 320 x 240 stage shown at 640 x 480 (g = 2), a text record and render records.
class TextCasts : public testing::Test, protected tavi::test::content::TextRecord {
  protected:
    void SetUp() override {
        instance.callbacks = &java;
        wireTextStage(stage, instance);
        // The tests see the top bit come back as `wide` and the 2 placed from bit 16 on as the
        // alignment.
        text.style = static_cast<int32_t>(0x80000000u | 2u << 16);
        rs[0] = textTrack(10, 20);
        rs[1] = textTrack(50, 60);
    }
    // By now the test's unique_ptr has deleted the cast, so the pointer left in the record would
    // dangle.
    void TearDown() override { text.textObject = nullptr; }

    // The caller owns the cast. The record keeps a plain pointer to it as well, because
    // UpdateTextVisible is handed the record and not the object.
    std::unique_ptr<CTextJNI> make() {
        auto *t = static_cast<CTextJNI *>(CreateCText(&stage, &text));
        text.textObject = t;
        return std::unique_ptr<CTextJNI>(t);
    }

    // Declared before the instance and the stage that use it, so it is destroyed after both.
    RecordingJava java;
    PZE_INSTANCE instance{};
    CStageGL stage;
    RENDERSCORE rs[2];
};

TEST_F(TextCasts, ThreeLinesOnTwoTracksMakeSixViewsAndDeletingRemovesThemAll) {
    auto t = make();
    EXPECT_EQ(t->backEndWord, kTextJavaObject);
    EXPECT_EQ(java.created, 0) << "the chain head serves no track";
    t->RenderText(&stage, &rs[0]);
    t->RenderText(&stage, &rs[1]);
    // Drawing track 0 a second time reuses its views: 3 lines x 2 tracks stay 6 views, and the
    // properties aren't sent again either.
    t->RenderText(&stage, &rs[0]);
    EXPECT_EQ(java.created, 6);
    ASSERT_EQ(java.properties.size(), 6u);
    const RecordingJava::Property &p = java.properties[0].second;
    EXPECT_EQ(p.text, "one");
    EXPECT_TRUE(p.wide);
    EXPECT_EQ(p.width, 200);
    EXPECT_EQ(p.lineHeight, 40);
    EXPECT_EQ(p.fontSize, 32);  // 12 points = 16 pixels, times 2
    EXPECT_EQ(p.align, 2);
    EXPECT_EQ(p.colour, 0x123456u);
    // Deleting the object made for the record also deletes the views of both tracks.
    t.reset();
    EXPECT_TRUE(java.live.empty());
}

TEST_F(TextCasts, LinesArePlacedDownwardsAndOnlyDrawnTracksAreShown) {
    auto t = make();
    t->RenderText(&stage, &rs[0]);
    t->RenderText(&stage, &rs[1]);
    UpdateTextVisible(&text, false);
    // Handles follow the order of creation: 1 to 3 are the lines of track 0, 4 to 6 those of track
    // 1.
    for (intptr_t v = 1; v <= 6; ++v) EXPECT_TRUE(java.shown[v]) << v;
    // Placed at the quad's first point in window pixels, 40 apart.
    EXPECT_EQ(java.pos[1], std::make_pair(20, 40));
    // The track's top 20 becomes 40 at g = 2, and each line adds its scaled height of 20 x 2 = 40,
    // giving 40, 80 and 120.
    EXPECT_EQ(java.pos[2], std::make_pair(20, 80));
    EXPECT_EQ(java.pos[3], std::make_pair(20, 120));
    EXPECT_FLOAT_EQ(java.alpha[1], 1.0f);

    // Next frame only track 0 is drawn; track 1 with flags 0 stays hidden.
    rs[1].renderFlags = 0;
    t->RenderText(&stage, &rs[0]);
    t->RenderText(&stage, &rs[1]);
    UpdateTextVisible(&text, false);
    for (intptr_t v = 1; v <= 3; ++v) EXPECT_TRUE(java.shown[v]);
    for (intptr_t v = 4; v <= 6; ++v) EXPECT_FALSE(java.shown[v]);
    // No RenderText came between this update and the last one. A draw counts for a single update,
    // so track 0 is hidden now too.
    UpdateTextVisible(&text, false);
    for (intptr_t v = 1; v <= 6; ++v) EXPECT_FALSE(java.shown[v]) << "undrawn this frame";
}

TEST_F(TextCasts, AShrinkingTextSendsNullsOnceAndAFixedSizeOneIsUnscaled) {
    setLines({"a", "b", "c", "d"});
    auto t = make();
    t->RenderText(&stage, &rs[0]);
    // Drops the four properties sent when the views were made, so that the counts below cover
    // ChangeTextProperty alone.
    java.properties.clear();
    setLines({"a", "b"});
    t->ChangeTextProperty(&text);
    // Two remaining lines plus one null for each of the two lost ones. The second call below sends
    // 2, as the emptied views aren't cleared again.
    ASSERT_EQ(java.properties.size(), 4u);
    EXPECT_EQ(java.properties[2].second.text, "<null>");
    EXPECT_EQ(java.properties[3].second.text, "<null>");
    java.properties.clear();
    t->ChangeTextProperty(&text);
    EXPECT_EQ(java.properties.size(), 2u);

    java.properties.clear();
    text.style |= kTextFixedSize;
    UpdateTextVisible(&text, true);  // rescaled: properties are re-sent
    ASSERT_EQ(java.properties.size(), 2u);
    // Without the flag these would be 32 and 40. A fixed-size text keeps its 16 pixels and line
    // height 20 although g is still 2.
    EXPECT_EQ(java.properties[0].second.fontSize, 16);
    EXPECT_EQ(java.properties[0].second.lineHeight, 20);
}

TEST_F(TextCasts, PickingUsesTheScaledExtentAndAZeroStagePicksNothing) {
    auto t = make();
    // Left 10 → 20 window pixels, width 100 x g 2 = 200: x from 10 up to but not 110.
    EXPECT_TRUE(t->GetPickedText(10, 20, &rs[0]));
    // 109 x 2 = 218 lies inside the window range 20 to 220, while 110 x 2 = 220 is its excluded
    // end.
    EXPECT_TRUE(t->GetPickedText(109, 20, &rs[0]));
    EXPECT_FALSE(t->GetPickedText(110, 20, &rs[0]));
    EXPECT_FALSE(t->GetPickedText(9, 20, &rs[0]));
    // With no stage width there is no ratio to form, so the scale falls back to 1.0. Picking must
    // still refuse the very point that hit above.
    stage.stageWidth = 0;
    EXPECT_EQ(PzeTextScale(&instance, &text), 1.0f);
    EXPECT_FALSE(t->GetPickedText(10, 20, &rs[0]));
}

TEST_F(TextCasts, StageScalingTellsJavaOnlyOfAChange) {
    // SetStageScaling compares the instance's factors with the stage's, so both pairs start equal.
    stage.scaleX = stage.scaleY = 1.0f;
    instance.scaleX = instance.scaleY = 1.0f;
    SetStageScaling(&instance);
    EXPECT_TRUE(java.scalings.empty());
    EXPECT_EQ(instance.textsChanged, 0);
    instance.scaleX = 1.5f;
    SetStageScaling(&instance);
    ASSERT_EQ(java.scalings.size(), 1u);
    // Only x changed, yet Java is given both factors.
    EXPECT_EQ(java.scalings[0], std::make_pair(1.5f, 1.0f));
    EXPECT_EQ(instance.textsChanged, 1);
    // The new y factor would normally be reported, but a stage without a width sends nothing, so
    // the count stays at 1.
    stage.stageWidth = 0;
    instance.scaleY = 3.0f;
    SetStageScaling(&instance);
    EXPECT_EQ(java.scalings.size(), 1u);
}

TEST_F(TextCasts, CreatingTheGlStageTakesTheInstancesScale) {
    ASSERT_TRUE(tavi::test::GlOffscreen::get().ready());
    // The instance's own factors are 1.0: the stage starts at 1.0, so Java hears nothing.
    instance.scaleX = instance.scaleY = 1.0f;
    stage.EXCreateStage();
    EXPECT_TRUE(java.scalings.empty());
    EXPECT_EQ(instance.textsChanged, 0);
    // Factors Java set before the stage existed reach it, and Java hears of them once.
    instance.scaleX = 2.0f;
    instance.scaleY = 1.5f;
    stage.EXCreateStage();
    EXPECT_EQ(stage.scaleX, 2.0f);
    EXPECT_EQ(stage.scaleY, 1.5f);
    ASSERT_EQ(java.scalings.size(), 1u);
    EXPECT_EQ(java.scalings[0], std::make_pair(2.0f, 1.5f));
    EXPECT_EQ(instance.textsChanged, 1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TextCasts, FontMetricsAskJavaAtThePixelSize) {
    // A point is 4/3 of a pixel: 10 points make 13.3, kept as 13, and 12 make exactly 16.
    EXPECT_EQ(GetAndroidFontSize(10), 13);
    EXPECT_EQ(GetAndroidFontSize(12), 16);
    char s[] = "abc";
    EXPECT_EQ(stage.GetFontWidth(0x80000000u, &text, s), 77);
    // The size is 16 and not the 32 a view gets at g = 2, so metrics are asked for unscaled.
    // `wide` follows the top bit of the first argument.
    EXPECT_EQ(java.lastFont, (std::vector<int>{16, 1, 1}));
    EXPECT_EQ(stage.GetFontHeight(0, &text), 19);
    EXPECT_EQ(java.lastFont, (std::vector<int>{16, 0, 0}));
}

TEST_F(TextCasts, TextIntoATextureHandsJavaTheName) {
    tavi::test::GlOffscreen &surface = tavi::test::GlOffscreen::get();
    ASSERT_TRUE(surface.ready());
    stage.EXCreateStage();
    tavi::test::content::TextTextureCast cast(stage);
    CTextureGL &texture = cast.texture;
    BITMAPINFOHEADER &header = cast.header;
    BMPDATA &record = cast.record;
    // Only the corner (3, 4) matters here. The zero right and bottom don't shrink the 64 x 32 size
    // Java receives.
    RECT origin{3, 4, 0, 0};
    EXPECT_EQ(texture.RenderTextTexture(&stage, &text, &origin, 0), 1);
    ASSERT_EQ(java.renders.size(), 1u);
    // Font 16 and line height 20 go unscaled, and the colour has its alpha byte set to FF, unlike
    // the 0x123456 sent to a view.
    EXPECT_EQ(java.renders[0],
              (std::vector<int>{0, static_cast<int>(texture.textTexture), 64, 32, 3, 1, 3, 4,
                                static_cast<int>(0xFF123456u), 16, 20, 1}));
    // A text without lines still reaches Java, but with every argument zero and no line array, and
    // the cast's texture name returns to 0.
    text.lineCount = 0;
    texture.RenderTextTexture(&stage, &text, &origin, 0);
    EXPECT_EQ(texture.textTexture, 0u);
    EXPECT_EQ(java.renders[1], (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // A text bitmap: Java draws into the bitmap's own padded texture.
    text.lineCount = 3;
    // Declared before the bitmap, which is given a record pointing into this buffer, so the pixels
    // outlive it.
    std::vector<uint8_t> pixels(static_cast<size_t>(64) * 32 * 3);
    record.pixels = pixels.data();
    record.pixelSize = static_cast<int32_t>(pixels.size());
    header.biWidth = 40;  // pads to 64
    CTRBitmapGL bitmap(&stage, &record);
    EXPECT_EQ(bitmap.RenderTextBitmap(&stage, &text, &origin, 0), 1);
    ASSERT_EQ(java.renders.size(), 3u);
    EXPECT_NE(bitmap.texture, 0u);
    // The first argument is -1 for a bitmap where the texture cast passed 0, and the width is the
    // padded 64 rather than the picture's 40.
    EXPECT_EQ(java.renders[2], (std::vector<int>{-1, static_cast<int>(bitmap.texture), 64, 32, 3, 1,
                                                 3, 4, static_cast<int>(0xFF123456u), 16, 20, 1}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
