// Text casts through the real Java callback object over the fixture class, in a real JVM
// (-Xcheck:jni): views per line and per track made, placed, shown and deleted by Java calls,
// properties at the text scale, stage scaling, font metrics and text drawn into a texture, each
// read back from the fixture's call log.
#include <GLES/gl.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/bridge/pz_andr_func_impl.h"
#include "content/bridge/pze_text_cast.h"
#include "content/gl/gl_bitmap.h"
#include "content/gl/gl_stage.h"
#include "tests/content/support/prism_jvm.h"
#include "tests/content/support/text_record.h"
#include "tests/support/gl_offscreen.h"

namespace {

using tavi::test::content::PrismJvm;
using tavi::test::content::textTrack;
using tavi::test::content::wireTextStage;

// A 320 x 240 stage shown at 640 x 480 (g = 2), the fixture object as the callback object, a
// three-line text and two tracks.
class TextCastsJvm : public PrismJvm, protected tavi::test::content::TextRecord {
  protected:
    void SetUp() override {
        PrismJvm::SetUp();
        instance.env = e_;
        callbacks.reset(CreateCPZAndrFunc(host_, &instance));
        ASSERT_NE(callbacks, nullptr);
        noException();
        instance.callbacks = callbacks.get();
        wireTextStage(stage, instance);
        text.style = static_cast<int32_t>(2u << 16);  // narrow text, alignment 2
        rs[0] = textTrack(10, 20);
        rs[1] = textTrack(50, 60);
        calls();
    }
    void TearDown() override {
        text.textObject = nullptr;
        callbacks.reset();
        noException();
        PrismJvm::TearDown();
    }

    std::unique_ptr<CTextJNI> make() {
        auto *t = static_cast<CTextJNI *>(CreateCText(&stage, &text));
        text.textObject = t;
        return std::unique_ptr<CTextJNI>(t);
    }

    PZE_INSTANCE instance{};
    std::unique_ptr<CPZAndrFunc> callbacks;
    CStageGL stage;
    RENDERSCORE rs[2];
};

TEST_F(TextCastsJvm, JavaMakesAViewPerLineAndTrackPlacesShowsAndDeletesThem) {
    auto t = make();
    EXPECT_TRUE(callLines().empty()) << "the chain head serves no track";
    t->RenderText(&stage, &rs[0]);
    t->RenderText(&stage, &rs[1]);
    t->RenderText(&stage, &rs[0]);  // a track already served makes no new views
    UpdateTextVisible(&text, false);
    std::vector<std::string> calls = callLines();
    EXPECT_EQ(countOf(calls, "textCreate()"), 6);
    // The first line at 12 points = 16 pixels, doubled; width and line height doubled too. Java
    // gets the colour as opaque ARGB (the record holds it blue-green-red) and alignment 2 as
    // its centring gravity.
    EXPECT_EQ(countOf(calls,
                      "textSetProperty(text#1, [6f 6e 65], false, 0xc8, 0x28, 0xff563412, 0x20, "
                      "0x5)"),
              1);
    EXPECT_EQ(countOf(calls,
                      "textSetProperty(text#6, [74 68 72 65 65], false, 0xc8, 0x28, "
                      "0xff563412, 0x20, 0x5)"),
              1);
    // Placed at the track's first point in window pixels, lines 40 apart.
    EXPECT_GE(countOf(calls, "textSetPos(text#1, 0x14, 0x28)"), 1);
    EXPECT_GE(countOf(calls, "textSetPos(text#3, 0x14, 0x78)"), 1);
    EXPECT_GE(countOf(calls, "textSetPos(text#4, 0x64, 0x78)"), 1);
    for (int v = 1; v <= 6; ++v)
        EXPECT_GE(countOf(calls, "textSetVisible(text#" + std::to_string(v) + ", true)"), 1) << v;

    // Next frame track 1 is not drawn: its views are hidden, track 0's stay shown.
    rs[1].renderFlags = 0;
    t->RenderText(&stage, &rs[0]);
    t->RenderText(&stage, &rs[1]);
    UpdateTextVisible(&text, false);
    calls = callLines("textSetVisible");
    for (int v = 4; v <= 6; ++v)
        EXPECT_EQ(countOf(calls, "textSetVisible(text#" + std::to_string(v) + ", false)"), 1) << v;
    for (int v = 1; v <= 3; ++v)
        EXPECT_EQ(countOf(calls, "textSetVisible(text#" + std::to_string(v) + ", false)"), 0) << v;

    t.reset();
    calls = callLines("textDelete");
    ASSERT_EQ(calls.size(), 6u);
    for (int v = 1; v <= 6; ++v)
        EXPECT_EQ(countOf(calls, "textDelete(text#" + std::to_string(v) + ")"), 1) << v;
}

TEST_F(TextCastsJvm, AShrinkingTextSendsNullsAndARescaleResendsProperties) {
    setLines({"a", "b", "c"});
    auto t = make();
    t->RenderText(&stage, &rs[0]);
    callLines();
    setLines({"a"});
    t->ChangeTextProperty(&text);
    std::vector<std::string> calls = callLines("textSetProperty");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "textSetProperty(text#1, [61], false, 0xc8, 0x28, 0xff563412, 0x20, 0x5)");
    EXPECT_EQ(calls[1], "textSetProperty(text#2, null, false, 0xc8, 0x28, 0xff563412, 0x20, 0x5)");
    EXPECT_EQ(calls[2], "textSetProperty(text#3, null, false, 0xc8, 0x28, 0xff563412, 0x20, 0x5)");

    // A fixed-size text is sent unscaled when the stage is rescaled.
    text.style |= kTextFixedSize;
    UpdateTextVisible(&text, true);
    calls = callLines("textSetProperty");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "textSetProperty(text#1, [61], false, 0x64, 0x14, 0xff563412, 0x10, 0x5)");
}

TEST_F(TextCastsJvm, StageScalingAndFontMetricsGoThroughJava) {
    stage.scaleX = stage.scaleY = 1.0f;
    instance.scaleX = instance.scaleY = 1.0f;
    SetStageScaling(&instance);
    EXPECT_TRUE(callLines().empty()) << "no change, no call";
    instance.scaleX = 1.5f;
    SetStageScaling(&instance);
    EXPECT_EQ(callLines(), (std::vector<std::string>{"pzeScalingChanged(1.5, 1.0)"}));
    EXPECT_EQ(instance.textsChanged, 1);

    // The fixture answers length x size and the size itself.
    char s[] = "abcd";
    EXPECT_EQ(stage.GetFontWidth(0, &text, s), 4 * 16);
    EXPECT_EQ(stage.GetFontHeight(0, &text), 16);
    EXPECT_EQ(callLines(), (std::vector<std::string>{"textGetFontWidth(0x10, false, [61 62 63 64])",
                                                     "textGetFontHeight(0x10)"}));
}

TEST_F(TextCastsJvm, TextIntoATextureHandsJavaTheNameAndTheLines) {
    tavi::test::GlOffscreen &surface = tavi::test::GlOffscreen::get();
    ASSERT_TRUE(surface.ready());
    stage.EXCreateStage();
    callLines();
    tavi::test::content::TextTextureCast cast(stage);
    CTextureGL &texture = cast.texture;
    setLines({"hi", "yo"});
    RECT origin{3, 4, 0, 0};
    EXPECT_EQ(texture.RenderTextTexture(&stage, &text, &origin, 0), 1);
    ASSERT_NE(texture.textTexture, 0u);
    std::ostringstream expected;
    expected << "textRenderToTexture(0x0, 0x" << std::hex << texture.textTexture
             << ", 0x40, 0x20, {[68 69], [79 6f]}, false, 0x3, 0x4, 0xff563412, 0x10, 0x14)";
    EXPECT_EQ(callLines("textRenderToTexture"), (std::vector<std::string>{expected.str()}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
