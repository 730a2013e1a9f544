// The stage's services: picture objects made on demand with the player's load and release
// callbacks, the delayed-bitmap calls, set-up, the base font sizes and the stand-in back end.
#include <gtest/gtest.h>

#include "content/bridge/pze_error.h"
#include "tests/content/stage/stage_support.h"

namespace {

using tavi::test::content::factories;
using tavi::test::content::RecordingBitmap;
using tavi::test::content::RecordingStage;
using tavi::test::content::RecordingTexture;

using Calls = std::vector<std::pair<int, int>>;

// Each case starts from a fresh stage and runs for both picture kinds. The wanted results show
// which callbacks ran: a load is asked for when the pixels are missing, the record allows external
// data and the callback is set; a release follows when an object was made.
TEST(StageServices, PictureObjectsAreMadeOnDemand) {
    struct Case {
        const char *name;
        bool pixels;
        uint32_t flags;
        bool callbacks;
        bool loadGivesPixels;
        bool made;
        bool asked;  // the load callback was called
    } cases[] = {
        {"pixels present", true, 0, true, false, true, false},
        {"loaded through the callback", false, 0, true, true, true, true},
        {"the callback brings nothing", false, 0, true, false, false, true},
        {"no external data", false, kBmpFlagNoExternalData, true, true, false, false},
        {"no callbacks", false, 0, false, true, false, false},
        {"no callbacks, pixels present", true, 0, false, false, true, false},
    };
    for (int kind : {kCastTexture, kCastBitmap}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << (kind == kCastBitmap ? "bitmap: " : "texture: ") << c.name);
            // The log is one static object that outlives the stages, and make() answers null once
            // a limit in it is reached, so a limit left behind by another test would refuse
            // textures here.
            factories().reset();
            RecordingStage stage;
            stage.pictureTables(2);
            if (!c.callbacks) stage.loadExternal = stage.releaseCastData = nullptr;
            stage.loadGivesPixels = c.loadGivesPixels;
            BMPDATA *record = stage.castRecord(kind, 1);
            record->flags = c.flags;
            if (c.pixels) record->pixels = stage.pixels;
            void *made = kind == kCastBitmap ? static_cast<void *>(stage.GetCBitmap(1))
                                             : static_cast<void *>(stage.GetCTexture(1));
            EXPECT_EQ(made != nullptr, c.made);
            // This holds for the refusals too: when made is null, the record must still have no
            // object.
            EXPECT_EQ(record->stageObject, made);
            const Calls one = {{kind, 1}};
            EXPECT_EQ(stage.loads, c.asked ? one : Calls());
            // The case whose callback brings nothing shows a load without a release, since no
            // object was made from the record.
            EXPECT_EQ(stage.releases, c.made && c.callbacks ? one : Calls());
            if (made) {
                // Asked again, the same object, and no further calls.
                void *again = kind == kCastBitmap ? static_cast<void *>(stage.GetCBitmap(1))
                                                  : static_cast<void *>(stage.GetCTexture(1));
                EXPECT_EQ(again, made);
                EXPECT_EQ(stage.releases.size(), c.callbacks ? 1u : 0u);
            }
            if (made && kind == kCastTexture) {
                EXPECT_EQ(static_cast<RecordingTexture *>(made)->created, record);
            }
        }
    }
}

TEST(StageServices, PictureLookupsRefuseWhatIsNotThere) {
    RecordingStage stage;
    stage.pictureTables(1);
    stage.casts.bitmaps[0]->pixels = stage.pixels;
    stage.casts.textures[0]->pixels = stage.pixels;
    // A bitmap flagged not available is never made, even with its pixels; a texture ignores it.
    stage.casts.bitmaps[0]->flags = kBmpFlagNotAvailable;
    stage.casts.textures[0]->flags = kBmpFlagNotAvailable;
    EXPECT_EQ(stage.GetCBitmap(0), nullptr);
    EXPECT_NE(stage.GetCTexture(0), nullptr);
    // Both tables have one entry, so 1 is the first index past the end.
    for (int index : {-1, 1, 1 << 30}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(stage.GetCBitmap(index), nullptr);
        EXPECT_EQ(stage.GetCTexture(index), nullptr);
    }
    BMPDATA *bitmap = stage.casts.bitmaps[0];
    stage.casts.bitmaps[0] = nullptr;  // an empty slot
    EXPECT_EQ(stage.GetCBitmap(0), nullptr);
    stage.casts.bitmaps[0] = bitmap;
    // A texture factory that makes nothing leaves the cast without an object.
    factories().failing = tavi::test::content::FactoryLog::kTexture;
    factories().failAfter = 0;
    // The lookup above left an object in the record. It is deleted and the pointer cleared by
    // hand, because otherwise the next lookup would answer the old object and not reach the
    // factory.
    delete static_cast<CTexture *>(stage.textureRecords[0]->stageObject);
    stage.casts.textures[0]->stageObject = nullptr;
    EXPECT_EQ(stage.GetCTexture(0), nullptr);
    // The failing kind stays set in the shared log until it is reset, and would refuse textures in
    // later tests.
    factories().reset();
}

TEST(StageServices, DelayedBitmapCallsReachTheStageObject) {
    struct Delayed : RecordingBitmap {
        int Prepare(bool) override { return ++prepared; }
        void UnloadDelaydPix() override { ++unloaded; }
        int prepared = 0, unloaded = 0;
    } bitmap;
    BMPDATA record{};
    RecordingStage stage;
    stage.PrepareDelayedBitmap(&record);  // no object: nothing
    stage.UnloadDelayedBitmap(nullptr);
    // stageObject is untyped, so the pointer is turned into CBitmapCast first: code that casts
    // back to that class needs the address of that base, not the one of Delayed.
    record.stageObject = static_cast<CBitmapCast *>(&bitmap);
    stage.PrepareDelayedBitmap(&record);
    stage.UnloadDelayedBitmap(&record);
    // Asked twice and counted twice: the stage passes both calls on and does not remember the
    // earlier unload.
    stage.UnloadDelayedBitmap(&record);
    EXPECT_EQ(bitmap.prepared, 1);
    EXPECT_EQ(bitmap.unloaded, 2);
}

TEST(StageServices, SetUpAndTheStandInBackEnd) {
    CStageNull stage;
    EXPECT_EQ(stage.pickedTrack, -1);
    EXPECT_EQ(stage.renderScoreCount, 0);
    bool flag = false;
    int instance = 0;
    stage.CStageInit(&instance, nullptr, &flag, nullptr, 128);
    EXPECT_EQ(stage.lineCapacity, 128);
    ASSERT_NE(stage.lines, nullptr);
    // A capacity of 128 gives the indexes 0 to 127. Writing the last entry lets a memory checker
    // notice a table that is too short.
    stage.lines[127].inUse = 1;
    EXPECT_EQ(stage.instanceFlag, &flag);
    EXPECT_EQ(stage.defaultCameraMatrix.m[0], 1);
    EXPECT_EQ(stage.defaultCameraMatrix.m[15], 1);
    STAGEOPTION options{};
    options.stageWidth = 320;
    options.stageHeight = 240;
    RENDERSTATE state{};
    state.word[kRsLighting] = 1;
    stage.EXInitStage(&options, &state);
    state.word[kRsLighting] = 0;  // a copy was kept
    EXPECT_EQ(stage.renderState.word[kRsLighting], 1);
    EXPECT_EQ(stage.stageWidth, 320);
    EXPECT_EQ(stage.stageHeight, 240);
    // The options are kept by pointer, unlike the render state, so the caller's struct must live
    // as long as the stage uses it.
    EXPECT_EQ(stage.options, &options);
    EXPECT_EQ(stage.EXCreateStage(), ERR_GRAPHICSAPIINIT);
    // Nothing to render comes before the readiness check.
    EXPECT_EQ(stage.EXRenderStageView(nullptr, 0, 0, 0), 0);
    EXPECT_EQ(stage.RenderedTextureBegin(nullptr), 1);
    EXPECT_EQ(stage.CreateBackSceneBuffer(), 0);
}

TEST(StageServices, BaseFontSizes) {
    CStageNull stage;
    TEXTDATA text{};
    text.fontSize = 10;
    EXPECT_EQ(stage.GetFontHeight(0, &text), 13);
    char narrow[] = "abcd";
    // Four bytes of text at size 10 give 4 * 10 = 40.
    EXPECT_EQ(stage.GetFontWidth(932, &text, narrow), 40);
    const uint16_t wide[] = {0x3042, 0x3044, 0};
    // Here the text is read as 16-bit units up to the zero unit: two units at size 10 give 20.
    // Counted as bytes, the same array has four before its first zero byte and would give 40.
    EXPECT_EQ(stage.GetFontWidth(0xFFFFFFFFu, &text,
                                 reinterpret_cast<char *>(const_cast<uint16_t *>(wide))),
              20);
    EXPECT_EQ(stage.GetFontHeight(0, nullptr), 0);
}

}  // namespace
