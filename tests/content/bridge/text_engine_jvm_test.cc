// Text casts and GL textures of an instance opened through the Java fixture, in a real JVM
// (-Xcheck:jni): the library as shipped, so that the stage is the instance's GL stage and Java
// is the instance's own callback object. The test hands the stage hand-built cast and render
// records as the player does at a project start (after the player's own start), and lets update
// run whole frames: the stage's 2D pass draws the visible text tracks and the end of the frame
// shows and hides the views; every Java call is read back from the fixture's call log.
#include <GLES/gl.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/bridge/pze_driver.h"
#include "content/bridge/pze_frame.h"
#include "content/bridge/pze_text_cast.h"
#include "content/gl/gl_bitmap.h"
#include "content/gl/gl_stage.h"
#include "content/player/pz_player.h"
#include "tests/content/bridge/engine_gl_hooks.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/prism_jvm.h"
#include "tests/content/support/scene_builder.h"
#include "tests/content/support/text_record.h"
#include "tests/support/file_util.h"
#include "tests/support/gl_offscreen.h"
#include "tests/support/gl_recorder.h"

namespace {

using tavi::test::GlOffscreen;
using tavi::test::Rgba;
using tavi::test::content::ContentWriter;
using tavi::test::content::PictureRecord;
using tavi::test::content::TextRecord;
using tavi::test::content::textTrack;
namespace rec = tavi::test::gl;

constexpr int kRunModeOption = 4100;
constexpr int kSurfaceWidth = 64;
constexpr int kSurfaceHeight = 48;

// A project of a 320 x 240 stage shown at 320 x 240, started in the run mode that keeps cast
// data. Its stage holds text 0 (three lines, centred) on tracks 0 and 1, text 1 (fixed size) on
// track 2, texture 0 (64 x 32) and bitmap 0 (4 x 4 red).
class TextEngine : public tavi::test::content::PrismJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_GL_TEST_PATH); }
    void SetUp() override {
        PrismJvm::SetUp();
        ASSERT_TRUE(GlOffscreen::get(kSurfaceWidth, kSurfaceHeight).ready());
        const std::string dir = tavi::test::scratchDir("text_engine");
        ContentWriter w;
        w.stageSize(320, 240).endProperties().scoreCount(1).endBody();
        w.writeFile(dir + "/texts.pze");
        handle = open(dir + "/texts.pze");
        ASSERT_NE(handle, 0);
        setOptionInt(handle, kRunModeOption, kPzeRunModeKeepCasts);
        ASSERT_EQ(prepare(handle), 0);
        instance = pzeGlTestInstance(handle);
        ASSERT_NE(instance, nullptr);
        stage = static_cast<CStageGL *>(instance->stage);
        stage->EXCreateStage();
        stage->stageWidth = 320;
        stage->stageHeight = 240;
        setScalingParams(handle, kPzeScalingScreen, 320, 240, 1.0f, 1.0f);

        texts[0].text.style = static_cast<int32_t>(2u << 16);
        texts[1].text.style = kTextFixedSize | static_cast<int32_t>(2u << 16);
        textTable[0] = &texts[0].text;
        textTable[1] = &texts[1].text;
        textureTable[0] = &picture.record;
        bitmapTable[0] = &red.record;
        casts.textCount = 2;
        casts.texts = textTable;
        casts.textureCount = 1;
        casts.textures = textureTable;
        casts.bitmapCount = 1;
        casts.bitmaps = bitmapTable;
        tracks[0] = textTrack(10, 20);
        tracks[1] = textTrack(50, 60);
        tracks[2] = textTrack(5, 5);
        tracks[2].castIndex = trackCast[2];
        for (int i = 0; i < 3; ++i) trackList[i] = &tracks[i];
        ASSERT_EQ(pzeGlTestMakeStageObjects(instance, &casts, 3, trackList), 0);
        // The end of the frame walks the player's text table.
        CPlayer *player = instance->player;
        playerTexts = player->casts.texts;
        playerTextCount = player->casts.textCount;
        player->casts.texts = textTable;
        player->casts.textCount = 2;
        // A frame that draws nothing takes the screen size set above.
        frame({});
        calls();
    }
    void TearDown() override {
        if (instance) {
            pzeGlTestDropStageObjects(instance);
            instance->player->casts.texts = playerTexts;
            instance->player->casts.textCount = playerTextCount;
        }
        rec::stopRecording();
        if (handle) close(handle);
        calls();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        PrismJvm::TearDown();
    }

    CText *textObject(int i) { return static_cast<CText *>(textTable[i]->textObject); }
    CTextureGL *texture() { return static_cast<CTextureGL *>(picture.record.stageObject); }
    CTRBitmapGL *bitmap() { return static_cast<CTRBitmapGL *>(red.record.stageObject); }

    // One frame run by update: the stage's 2D pass draws the tracks in `drawn`; the others name
    // no cast this frame, which is how the timeline leaves a 2D track with nothing to show. The
    // end of the frame then shows and hides the views. Update answers the wait until the next
    // frame, at most one 30 fps interval.
    void frame(const std::vector<int> &drawn) {
        for (RENDERSCORE &t : tracks) t.castIndex = -1;
        for (int t : drawn) tracks[t].castIndex = trackCast[t];
        const int wait = update(handle);
        EXPECT_GE(wait, 0);
        EXPECT_LE(wait, 33);
    }
    static std::string view(int v) { return "text#" + std::to_string(v); }
    // The properties view v gets for a line of `bytes` (null for none) at the box width, line
    // height and font size given, in the texts' colour and centred.
    static std::string property(int v, const char *bytes, int width, int lineHeight, int font) {
        std::ostringstream s;
        s << std::hex << "textSetProperty(" << view(v) << ", " << (bytes ? bytes : "null")
          << ", false, 0x" << width << ", 0x" << lineHeight << ", 0xff563412, 0x" << font
          << ", 0x5)";
        return s.str();
    }
    void answerInt(const char *name, int value) {
        jclass integer = e_->FindClass("java/lang/Integer");
        jobject boxed = e_->CallStaticObjectMethod(
            integer, e_->GetStaticMethodID(integer, "valueOf", "(I)Ljava/lang/Integer;"), value);
        noException();
        jstring key = e_->NewStringUTF(name);
        e_->CallVoidMethod(host_, method("answer", "(Ljava/lang/String;Ljava/lang/Object;)V"), key,
                           boxed);
        noException();
        e_->DeleteLocalRef(key);
        e_->DeleteLocalRef(boxed);
        e_->DeleteLocalRef(integer);
    }
    void restoreTexture() {
        e_->CallVoidMethod(host_, method("restoreTexture", "(I)V"), handle);
        noException();
    }

    int handle = 0;
    PZE_INSTANCE *instance = nullptr;
    CStageGL *stage = nullptr;
    TextRecord texts[2];
    PictureRecord picture{64, 32, 24, [](int, int) { return 0x808080u; }};
    PictureRecord red{4, 4, 24, [](int, int) { return 0xFF0000u; }};
    TEXTDATA *textTable[2] = {};
    BMPDATA *textureTable[1] = {};
    BMPDATA *bitmapTable[1] = {};
    CASTTABLEBLOCK casts{};
    RENDERSCORE tracks[3];
    RENDERSCORE *trackList[3] = {};
    const int trackCast[3] = {0, 0, 1};
    TEXTDATA **playerTexts = nullptr;
    int32_t playerTextCount = 0;
};

TEST_F(TextEngine, ThreeLinesOnTwoTracksAreSixViewsShownHiddenAndDeletedByJava) {
    ASSERT_NE(textObject(0), nullptr);
    ASSERT_NE(textObject(1), nullptr);
    EXPECT_EQ(textObject(0)->backEndWord, kTextJavaObject);
    frame({0, 1});
    std::vector<std::string> calls = callLines();
    EXPECT_EQ(countOf(calls, "textCreate()"), 6) << "no views for a text no track drew";
    // At g = 1: the box width, line height and 12 points = 16 pixels as they are.
    EXPECT_EQ(countOf(calls, property(1, "[6f 6e 65]", 0x64, 0x14, 0x10)), 1);
    EXPECT_EQ(countOf(calls, "textSetPos(text#3, 0xa, 0x3c)"), 1);
    EXPECT_EQ(countOf(calls, "textSetPos(text#4, 0x32, 0x3c)"), 1);
    for (int v = 1; v <= 6; ++v)
        EXPECT_EQ(countOf(calls, "textSetVisible(" + view(v) + ", true)"), 1);

    // Track 1 is not drawn next frame: its views are hidden, track 0's stay shown.
    frame({0});
    calls = callLines("textSetVisible");
    for (int v = 1; v <= 3; ++v)
        EXPECT_EQ(countOf(calls, "textSetVisible(" + view(v) + ", true)"), 1);
    for (int v = 4; v <= 6; ++v)
        EXPECT_EQ(countOf(calls, "textSetVisible(" + view(v) + ", false)"), 1);

    // Deleting the cast deletes every view of it; later frames leave Java alone.
    stage->EXDeleteCast(kCastText, 0);
    calls = callLines();
    ASSERT_EQ(calls.size(), 6u);
    for (int v = 1; v <= 6; ++v) EXPECT_EQ(countOf(calls, "textDelete(" + view(v) + ")"), 1);
    frame({});
    EXPECT_TRUE(callLines().empty());
}

TEST_F(TextEngine, ShowingTheStageAtTwiceItsSizeDoublesTheFontOfAllButFixedSizeTexts) {
    frame({0, 2});
    std::vector<std::string> calls = callLines("textSetProperty");
    EXPECT_EQ(countOf(calls, property(1, "[6f 6e 65]", 0x64, 0x14, 0x10)), 1);
    EXPECT_EQ(countOf(calls, property(4, "[6f 6e 65]", 0x64, 0x14, 0x10)), 1);

    // 320 x 240 shown at 640 x 480: Java hears of the change once, during the call.
    setScalingParams(handle, kPzeScalingScreen, 640, 480, 2.0f, 2.0f);
    EXPECT_EQ(callLines("pze"), (std::vector<std::string>{"pzeScalingChanged(2.0, 2.0)"}));
    // The next frame sends every property again: doubled for text 0, as they were for text 1.
    frame({0, 2});
    calls = callLines("textSetProperty");
    EXPECT_EQ(calls.size(), 6u);
    EXPECT_EQ(countOf(calls, property(1, "[6f 6e 65]", 0xc8, 0x28, 0x20)), 1);
    EXPECT_EQ(countOf(calls, property(4, "[6f 6e 65]", 0x64, 0x14, 0x10)), 1);

    // The same factors again call nothing (the screen size set again still has the next frame
    // resend the properties); outside the screen mode no property goes either.
    setScalingParams(handle, kPzeScalingScreen, 640, 480, 2.0f, 2.0f);
    EXPECT_TRUE(callLines().empty());
    frame({0, 2});
    callLines();
    setScalingParams(handle, 1, 640, 480, 2.0f, 2.0f);
    EXPECT_TRUE(callLines().empty());
    frame({0, 2});
    EXPECT_TRUE(callLines("textSetProperty").empty());
    // A changed factor outside the screen mode: one notice, and the properties are resent.
    setScalingParams(handle, 1, 640, 480, 2.0f, 3.0f);
    EXPECT_EQ(callLines(), (std::vector<std::string>{"pzeScalingChanged(2.0, 3.0)"}));
    frame({0, 2});
    EXPECT_EQ(callLines("textSetProperty").size(), 6u);
}

TEST_F(TextEngine, AShrinkingTextSendsNullsForTheLinesItLostOnce) {
    frame({0});
    callLines();
    texts[0].setLines({"a", "b", "c", "d"});
    textObject(0)->ChangeTextProperty(&texts[0].text);
    std::vector<std::string> calls = callLines();
    EXPECT_EQ(countOf(calls, "textCreate()"), 1) << "the three views stay, one is added";
    EXPECT_EQ(countOf(calls, property(4, "[64]", 0x64, 0x14, 0x10)), 1);
    texts[0].setLines({"a", "b"});
    textObject(0)->ChangeTextProperty(&texts[0].text);
    EXPECT_EQ(callLines("textSetProperty"),
              (std::vector<std::string>{
                  property(1, "[61]", 0x64, 0x14, 0x10), property(2, "[62]", 0x64, 0x14, 0x10),
                  property(3, nullptr, 0x64, 0x14, 0x10), property(4, nullptr, 0x64, 0x14, 0x10)}));
    textObject(0)->ChangeTextProperty(&texts[0].text);
    EXPECT_EQ(callLines("textSetProperty").size(), 2u) << "the nulls went once";
    // Only the two lines are placed and shown from now on.
    frame({0});
    calls = callLines("textSetVisible");
    EXPECT_EQ(calls, (std::vector<std::string>{"textSetVisible(text#1, true)",
                                               "textSetVisible(text#2, true)"}));
}

TEST_F(TextEngine, FontMetricsAndTextIntoATextureGetTheTextsArguments) {
    char s[] = "abcd";
    // The fixture answers length x size and the size itself.
    EXPECT_EQ(stage->GetFontWidth(0, &texts[0].text, s), 4 * 16);
    EXPECT_EQ(stage->GetFontHeight(0, &texts[0].text), 16);
    EXPECT_EQ(callLines(), (std::vector<std::string>{"textGetFontWidth(0x10, false, [61 62 63 64])",
                                                     "textGetFontHeight(0x10)"}));

    ASSERT_NE(texture(), nullptr);
    RECT origin{3, 4, 0, 0};
    EXPECT_EQ(texture()->RenderTextTexture(stage, &texts[0].text, &origin, 0), 1);
    ASSERT_NE(texture()->textTexture, 0u);
    std::ostringstream expected;
    expected << "textRenderToTexture(0x0, 0x" << std::hex << texture()->textTexture
             << ", 0x40, 0x20, {[6f 6e 65], [74 77 6f], [74 68 72 65 65]}, false, 0x3, 0x4, "
                "0xff563412, 0x10, 0x14)";
    EXPECT_EQ(callLines(), (std::vector<std::string>{expected.str()}));

    // The script's service with the rectangle a 100 x 20 text scaled by 2.0 and 0.5 at (5, 7)
    // gives: Java draws at the rectangle's corner into the texture's own size.
    EXPECT_TRUE(pzeGlTestRenderTextTexture(instance, 0, 0, 0, 5, 7, 205, 17, 0));
    std::ostringstream atCorner;
    atCorner << "textRenderToTexture(0x0, 0x" << std::hex << texture()->textTexture
             << ", 0x40, 0x20, {[6f 6e 65], [74 77 6f], [74 68 72 65 65]}, false, 0x5, 0x7, "
                "0xff563412, 0x10, 0x14)";
    EXPECT_EQ(callLines(), (std::vector<std::string>{atCorner.str()}));
    // A texture cast that is not there answers false and reaches no Java call.
    EXPECT_FALSE(pzeGlTestRenderTextTexture(instance, 3, 0, 0, 5, 7, 205, 17, 0));
    EXPECT_FALSE(pzeGlTestRenderTextTexture(instance, -1, 0, 0, 5, 7, 205, 17, 0));
    EXPECT_TRUE(callLines("textRenderToTexture").empty());
}

TEST_F(TextEngine, RestoreTextureRemakesThePictureObjectsInTheNewContext) {
    setScalingParams(handle, kPzeScalingScreen, kSurfaceWidth, kSurfaceHeight, 1.0f, 1.0f);
    ASSERT_NE(texture(), nullptr);
    ASSERT_NE(bitmap(), nullptr);
    ASSERT_NE(texture()->texture, 0u);
    ASSERT_NE(bitmap()->texture, 0u);
    ASSERT_EQ(texture()->RenderTextTexture(stage, &texts[0].text, nullptr, 0), 1);
    frame({0});
    callLines();

    // Java lost its context and made a new one, where its own textures take the first names;
    // it answers the re-render with one of them.
    GlOffscreen &surface = GlOffscreen::get();
    surface.loseContext();
    ASSERT_TRUE(surface.recreate());
    GLuint hosts[16];
    glGenTextures(16, hosts);
    for (GLuint name : hosts) glBindTexture(GL_TEXTURE_2D, name);
    answerInt("textReRenderToTexture", static_cast<int>(hosts[3]));

    rec::startRecording();
    restoreTexture();
    rec::stopRecording();
    EXPECT_EQ(callLines(), (std::vector<std::string>{"textReRenderToTexture(0x0)"}));
    EXPECT_GE(rec::countOf("glTexImage2D"), 2) << "the pictures were uploaded again";
    EXPECT_EQ(rec::liveTextures(), rec::countOf("glGenTextures")) << "a name was deleted";
    for (GLuint name : hosts) EXPECT_EQ(glIsTexture(name), GL_TRUE) << name;
    ASSERT_NE(texture(), nullptr);
    ASSERT_NE(bitmap(), nullptr);
    EXPECT_EQ(texture()->textTexture, hosts[3]);
    EXPECT_EQ(glIsTexture(texture()->texture), GL_TRUE);
    EXPECT_EQ(glIsTexture(bitmap()->texture), GL_TRUE);

    // The bitmap draws from its new texture; the text views are untouched.
    stage->RenderBitmapInit();
    stage->FillBuffer(0xFF000000, nullptr);
    bitmap()->BltBitmap(3, 2, nullptr);
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string message;
    EXPECT_TRUE(surface.pixelNear(3, 2, Rgba{255, 0, 0, 255}, 0, name, &message)) << message;
    EXPECT_TRUE(surface.pixelNear(6, 5, Rgba{255, 0, 0, 255}, 0, name, &message)) << message;
    EXPECT_TRUE(surface.pixelNear(7, 5, Rgba{0, 0, 0, 255}, 0, name, &message)) << message;
    frame({0});
    std::vector<std::string> calls = callLines();
    EXPECT_EQ(countOf(calls, "textCreate()"), 0);
    EXPECT_EQ(countOf(calls, "textSetVisible(text#1, true)"), 1);
}

}  // namespace
