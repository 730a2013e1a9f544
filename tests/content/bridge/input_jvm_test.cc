// Keys, pointers, sensors and gestures posted through the fixture's natives in a real JVM
// (-Xcheck:jni), then taken by the player the way a frame takes them: the pointer hand-over, the
// key drain for pointers 0 to 4, and the pick; the sensor and gesture arrays scripts read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "content/base/pz_andr_func.h"
#include "content/bridge/pze_input.h"
#include "content/player/pz_player.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage.h"
#include "tests/content/bridge/engine_gl_hooks.h"
#include "tests/content/support/prism_jvm.h"
#include "tests/content/support/scene_builder.h"
#include "tests/support/jvm_host.h"
#include "tests/support/file_util.h"
#include "tests/support/gl_offscreen.h"

namespace {

using tavi::test::GlOffscreen;
using tavi::test::content::PictureRecord;

constexpr int kKeyFlag = static_cast<int32_t>(0xFFFF8000u);

class InputTest : public tavi::test::content::PrismJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_GL_TEST_PATH); }
    void SetUp() override {
        PrismJvm::SetUp();
        ASSERT_TRUE(GlOffscreen::get(320, 240).ready());
        handle = open(tavi::test::scratchDir("input") + "/none.pze");
        ASSERT_NE(handle, 0);
        instance = pzeGlTestInstance(handle);
        ASSERT_NE(instance, nullptr);
        player = instance->player;
        ASSERT_NE(player, nullptr);
    }
    void TearDown() override {
        close(handle);
        PrismJvm::TearDown();
    }

    void key(const char *name, int code) {
        e_->CallVoidMethod(host_, method(name, "(II)V"), handle, code);
        noException();
    }
    void down(int pointer) { key("eventMouseDown", pointer); }
    void up(int pointer) { key("eventMouseUp", pointer); }
    void move(int x, int y, int pointer) {
        e_->CallVoidMethod(host_, method("eventMouseMove", "(IIII)V"), handle, x, y, pointer);
        noException();
    }
    void sensor(const char *name, int status, float v) {
        e_->CallVoidMethod(host_, method(name, "(IIF)V"), handle, status, v);
        noException();
    }
    void sensor3(const char *name, int status, float x, float y, float z) {
        e_->CallVoidMethod(host_, method(name, "(IIFFF)V"), handle, status, x, y, z);
        noException();
    }
    void gesture(int type, float a, float b, float c, float d, float e, float f) {
        e_->CallVoidMethod(host_, method("exEventGesture", "(IIFFFFFF)V"), handle, type, a, b, c, d,
                           e, f);
        noException();
    }
    // The frame's input steps: hand-over, key drain for every pointer, pick.
    void frame() {
        PzeHandOverPointers(instance, player);
        for (int p = 0; p < kPzePointers; ++p) player->DLWindowProc(nullptr, 0, 0, 0, p);
        CheckCastPick(instance);
    }
    std::vector<int> read(int id, int room = 7) {
        std::vector<int> out(room, 0x5A5A);
        int n = instance->callbacks->EmbeddedGetIntArray(id, room, out.data());
        out.resize(n < 0 ? 0 : n);
        return out;
    }
    void mapping(int screenW, int screenH, int stageW, int stageH, int offsetX = 0,
                 int offsetY = 0) {
        instance->stage->screenOffsetX = offsetX;
        instance->stage->screenOffsetY = offsetY;
        instance->stage->screenWidth = screenW;
        instance->stage->screenHeight = screenH;
        instance->stage->stageWidth = stageW;
        instance->stage->stageHeight = stageH;
    }

    int handle = 0;
    PZE_INSTANCE *instance = nullptr;
    CPlayer *player = nullptr;
};

TEST_F(InputTest, KeyDownAndUpBetweenFramesReachBothQueuesDownFirstAndEndReleased) {
    key("eventKeyDown", 65);
    key("eventKeyUp", 65);
    frame();
    EXPECT_EQ(player->pointerEvents[0], kPzePointerKeyDown | kPzePointerKeyUp);
    for (int p = 1; p < kPzePointers; ++p) EXPECT_EQ(player->pointerEvents[p], 0) << p;
    ASSERT_EQ(player->keyDown.count, 1);
    ASSERT_EQ(player->keyUp.count, 1);
    EXPECT_EQ(player->keyDown.codes[0], 65);
    EXPECT_EQ(player->keyUp.codes[0], 65);
    EXPECT_EQ(player->keyState[65], 0);
    EXPECT_EQ(player->GetKeyStateCustom(65), 0);

    // A trigger queues the code as a down without touching the key state; a held key reads set.
    key("eventKeyDown", 66);
    frame();
    key("eventKeyTrigger", 67);
    frame();
    EXPECT_EQ(player->pointerEvents[0], kPzePointerKeyDown);
    EXPECT_EQ(player->keyDown.count, 3);
    EXPECT_EQ(player->keyDown.codes[2], 67);
    EXPECT_EQ(player->keyState[67], 0);
    EXPECT_EQ(player->GetKeyStateCustom(66), kKeyFlag);
    // Nothing pending: the next frame adds nothing.
    frame();
    EXPECT_EQ(player->pointerEvents[0], 0);
    EXPECT_EQ(player->keyDown.count, 3);
}

TEST_F(InputTest, KeyCodesOutsideTheTableLeaveItAloneAndQueueOnlyWhenTheyFitSixteenBits) {
    struct Case {
        int code;
        bool queued;
    } cases[] = {{256, true},
                 {300, true},
                 {0xFFFF, true},
                 {-1, false},
                 {0x10000, false},
                 {std::numeric_limits<int>::min(), false},
                 {std::numeric_limits<int>::max(), false}};
    for (const Case &c : cases) {
        player->keyDown.count = 0;
        key("eventKeyDown", c.code);
        frame();
        EXPECT_EQ(player->keyDown.count, c.queued ? 1 : 0) << c.code;
        if (c.queued) {
            EXPECT_EQ(player->keyDown.codes[0], c.code);
        }
        EXPECT_EQ(player->GetKeyStateCustom(c.code), 0) << c.code;
    }
    for (int i = 0; i < 256; ++i) EXPECT_EQ(player->keyState[i], 0) << i;

    // The 257th code before the player empties the queue is dropped.
    player->keyDown.count = 0;
    for (int i = 0; i < 257; ++i) {
        key("eventKeyDown", 1000 + i);
        frame();
    }
    EXPECT_EQ(player->keyDown.count, 256);
    EXPECT_EQ(player->keyDown.codes[255], 1255);
}

TEST_F(InputTest, PointersRecordTheirEventsPositionsAndPressPosition) {
    mapping(320, 240, 320, 240);
    // Pointer 5 and negative pointers change nothing.
    for (int p : {5, -1, 100}) {
        down(p);
        move(10, 10, p);
        up(p);
    }
    frame();
    for (int p = 0; p < kPzePointers; ++p) EXPECT_EQ(player->pointerEvents[p], 0) << p;
    EXPECT_EQ(player->keyState[1], 0);

    down(2);
    EXPECT_EQ(player->keyState[1], 1);  // at once, not at the next frame
    move(30, 40, 2);
    move(50, 60, 2);
    frame();
    EXPECT_EQ(player->pointerEvents[2], kPzePointerDown | kPzePointerMove);
    EXPECT_EQ(player->pointerPos[2].x, 50);
    EXPECT_EQ(player->pointerPos[2].y, 60);
    EXPECT_EQ(player->pressPos[2].x, 30);
    EXPECT_EQ(player->pressPos[2].y, 40);
    EXPECT_EQ(player->GetEvtState(2), kPzePointerDown | (2 << 16));
    player->pressed[2] = 1;
    EXPECT_EQ(player->GetEvtState(2), kPzePointerDown | 0x40 | (2 << 16));
    EXPECT_EQ(player->GetEvtState(5), 0);

    // A down and an up in one frame both arrive; the button ends released.
    down(0);
    up(0);
    frame();
    EXPECT_EQ(player->pointerEvents[0], kPzePointerDown | kPzePointerUp);
    EXPECT_EQ(player->keyState[1], 0);
    EXPECT_EQ(player->pointerEvents[2], 0);
}

TEST_F(InputTest, SurfacePointsMapToTheStageAndDivideByTheViewScale) {
    struct Case {
        int screenW, screenH, stageW, stageH, offsetX, offsetY;
        float scaleX, scaleY;
        int x, y;
        int wantX, wantY;
    } cases[] = {
        {1280, 720, 640, 360, 0, 0, 1, 1, 1279, 719, 639, 359},
        {1280, 720, 640, 360, 0, 0, 2, 4, 1279, 719, 319, 89},
        {0, 0, 640, 360, 0, 0, 1, 1, 1279, 719, 0, 0},
        // The stage shown from (100, 20) on the surface: its corner, and points left of and
        // above it.
        {1280, 720, 640, 360, 100, 20, 1, 1, 101, 21, 0, 0},
        {1280, 720, 640, 360, 100, 20, 1, 1, 1379, 739, 639, 359},
        {1280, 720, 640, 360, 100, 20, 1, 1, 97, 17, -1, -1},
        // A product past 32 bits (8,000,001 x 640) is formed in 64 bits, not wrapped.
        {1280, 720, 640, 360, 0, 0, 1, 1, 8000001, -8000001, 4000000, -4000000},
        // A scale of 0 from Java: the quotient saturates, 0 / 0 gives 0.
        {320, 240, 320, 240, 0, 0, 0, 0, 7, 0, std::numeric_limits<int>::max(), 0},
        {320, 240, 320, 240, 0, 0, 0, 1, -7, 5, std::numeric_limits<int>::min(), 5},
    };
    for (const Case &c : cases) {
        mapping(c.screenW, c.screenH, c.stageW, c.stageH, c.offsetX, c.offsetY);
        instance->scaleX = c.scaleX;
        instance->scaleY = c.scaleY;
        move(c.x, c.y, 0);
        EXPECT_EQ(player->pointerPos[0].x, c.wantX) << c.screenW << " " << c.scaleX;
        EXPECT_EQ(player->pointerPos[0].y, c.wantY) << c.screenW << " " << c.scaleY;
    }
    int16_t button = 9, x = 0, y = 0;
    mapping(320, 240, 320, 240);
    instance->scaleX = instance->scaleY = 1;
    move(12, 34, 0);
    down(0);
    GetMouseState(&button, &x, &y);
    EXPECT_EQ(button, 1);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 34);
}

TEST_F(InputTest, PickClearsEveryPointerAndAsksTheStageOnlyForPressedOnes) {
    for (int p = 0; p < kPzePointers; ++p) player->pickedTrack[p] = 7;
    mapping(320, 240, 320, 240);
    move(5, 5, 1);
    frame();  // a move alone is no pick
    for (int p = 0; p < kPzePointers; ++p) EXPECT_EQ(player->pickedTrack[p], -1) << p;
    // An empty stage picks nothing under a pressed pointer either.
    down(1);
    frame();
    EXPECT_EQ(player->pickedTrack[1], -1);
}

TEST_F(InputTest, SensorsReadBackScaledAndKeepTheirOwnRecords) {
    int orientation = 0;
    ASSERT_TRUE(instance->callbacks->EmbeddedGetState(0x5800004, &orientation));
    EXPECT_EQ(orientation, -1);
    key("exEventScreenOrientationChange", 3);
    ASSERT_TRUE(instance->callbacks->EmbeddedGetState(0x5800004, &orientation));
    EXPECT_EQ(orientation, 3);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    sensor3("exEventDeviceOrientationChange", 1, 1.5f, -0.00019f, 1e30f);
    sensor3("exEventAccelerometerChange", 2, nan, -1e30f, 9.81f);
    sensor3("exEventMagneticFieldChange", 3, 0.25f, 0, -2);
    sensor("exEventLightChange", 4, 120.5f);
    sensor("exEventProximityChange", 5, 3);
    sensor("exEventTemperatureChange", 6, -12.25f);
    const int kMax = std::numeric_limits<int>::max();
    const int kMin = std::numeric_limits<int>::min();
    struct Case {
        int id;
        std::vector<int> want;
    } cases[] = {
        {kEmbeddedDeviceOrientation, {1, 15000, -1, kMax}},
        {kEmbeddedAccelerometer, {2, 0, kMin, static_cast<int>(9.81f * 10000.0f)}},
        {kEmbeddedMagneticField, {3, 2500, 0, -20000}},
        {kEmbeddedLight, {4, 1205000}},
        {kEmbeddedProximity, {5, 30000}},
        {kEmbeddedTemperature, {6, -122500}},
    };
    for (const Case &c : cases) EXPECT_EQ(read(c.id), c.want) << std::hex << c.id;
    // Less room than values: only what fits.
    EXPECT_EQ(read(kEmbeddedDeviceOrientation, 2), (std::vector<int>{1, 15000}));
}

TEST_F(InputTest, WallpaperAndGestureChangedBytesAreClearedByTheRead) {
    e_->CallVoidMethod(host_, method("exEventWallpaperOffsetChange", "(IFFFFII)V"), handle, 0.5f,
                       0.25f, 0.125f, 1.0f, 3, 4);
    noException();
    EXPECT_EQ(read(kEmbeddedWallpaperOffset), (std::vector<int>{1, 5000, 2500, 1250, 10000, 3, 4}));
    EXPECT_EQ(read(kEmbeddedWallpaperOffset), (std::vector<int>{0, 5000, 2500, 1250, 10000, 3, 4}));

    // A read with no room keeps the change for the next one.
    gesture(2, 10.9f, -20.9f, 0, 0, 0, 0);
    EXPECT_TRUE(read(kEmbeddedGestureFirst + 2, 0).empty());
    EXPECT_EQ(read(kEmbeddedGestureFirst + 2), (std::vector<int>{1, 10, -20}));
    EXPECT_EQ(read(kEmbeddedGestureFirst + 2), (std::vector<int>{0, 10, -20}));

    // Values are made integers, divided by the scale and made integers again.
    instance->scaleX = 2;
    instance->scaleY = 4;
    gesture(4, 9.9f, 9.9f, -9.9f, 1e30f, 5.5f, 7);
    EXPECT_EQ(
        read(kEmbeddedGestureFirst + 4),
        (std::vector<int>{1, 4, 2, -4, std::numeric_limits<int>::max() / 4 + 1, 20000, 10000}));

    // Types outside 0 to 8 are ignored.
    instance->scaleX = instance->scaleY = 1;
    gesture(-1, 1, 1, 1, 1, 1, 1);
    gesture(9, 1, 1, 1, 1, 1, 1);
    for (int t = 0; t < kPzeGestureTypes; ++t) {
        if (t == 2 || t == 4) continue;
        EXPECT_EQ(read(kEmbeddedGestureFirst + t)[0], 0) << t;
    }
}

TEST_F(InputTest, GestureFiveSumsItsLastTwoValuesUntilAPointerGoesDown) {
    for (int i = 0; i < 3; ++i) gesture(5, 1, 2, 3, 4, 1.0f + i, 10);
    EXPECT_EQ(read(kEmbeddedGestureFirst + 5), (std::vector<int>{1, 1, 2, 3, 4, 60000, 300000}));
    down(0);
    gesture(5, 5, 6, 7, 8, 2, 3);
    EXPECT_EQ(read(kEmbeddedGestureFirst + 5), (std::vector<int>{1, 5, 6, 7, 8, 20000, 30000}));
    down(0);
    EXPECT_EQ(read(kEmbeddedGestureFirst + 5), (std::vector<int>{0, 5, 6, 7, 8, 0, 0}));
}

TEST_F(InputTest, ATapPicksThePictureUnderIt) {
    // Two pictures, the second drawn over a corner of the first, given to the stage as a project
    // start gives them.
    PictureRecord first(40, 30, 24, [](int, int) { return 0xFF0000u; });
    PictureRecord second(40, 30, 24, [](int, int) { return 0x00FF00u; });
    BMPDATA *bitmaps[2] = {&first.record, &second.record};
    CASTTABLEBLOCK casts{};
    casts.bitmaps = bitmaps;
    casts.bitmapCount = 2;
    RENDERSCORE tracks[2] = {};
    RENDERSCORE *list[2] = {&tracks[0], &tracks[1]};
    const int corners[2][2] = {{10, 10}, {40, 30}};
    for (int i = 0; i < 2; ++i) {
        RENDERSCORE &t = tracks[i];
        t.type = kTrackTypeBitmap;
        t.castIndex = i;
        t.parentIndex = -1;
        t.visible = 1;
        const int x = corners[i][0], y = corners[i][1];
        const int32_t q[8] = {x, y, x + 40, y, x + 40, y + 30, x, y + 30};
        std::memcpy(t.quad, q, sizeof q);
        t.renderFlags = 0xFF;
    }
    ASSERT_EQ(pzeGlTestMakeStageObjects(instance, &casts, 2, list), 0);
    instance->scaleX = instance->scaleY = 1;
    struct Case {
        int surfaceW, surfaceH;  // the surface shows the 320 x 240 stage at this size
        int pointer, x, y;       // surface point
        int track;
    } cases[] = {
        {320, 240, 0, 20, 20, 0},     // the first picture alone
        {320, 240, 0, 45, 35, 1},     // where they overlap, the one drawn later
        {320, 240, 3, 70, 50, 1},     // another pointer
        {320, 240, 0, 200, 200, -1},  // nothing there
        {640, 480, 1, 40, 40, 0},     // (20, 20) on the stage through the surface mapping
        {640, 480, 1, 90, 70, 1},     // (45, 35)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.surfaceW << " pointer " << c.pointer << " at " << c.x << "," << c.y);
        mapping(c.surfaceW, c.surfaceH, 320, 240);
        move(c.x, c.y, c.pointer);
        down(c.pointer);
        frame();
        EXPECT_EQ(player->pickedTrack[c.pointer], c.track);
        up(c.pointer);
        frame();
        EXPECT_EQ(player->pickedTrack[c.pointer], -1) << "a release alone picks nothing";
    }
    pzeGlTestDropStageObjects(instance);
}

// A Java thread posts pointers and keys while this thread runs frames. Each post waits until two
// more hand-overs have run (however long the machine takes) and must have been seen by then: an
// event posted between a read and a clear of its field would never be.
TEST_F(InputTest, EventsPostedFromAJavaThreadDuringHandOversAreNeverLost) {
    mapping(320, 240, 320, 240);
    instance->scaleX = instance->scaleY = 1;
    constexpr int kRounds = 300;
    std::atomic<int> frames{0}, downsSeen{0}, upsSeen{0};
    std::atomic<bool> done{false};
    std::mutex lock;
    std::vector<int> keysSeen;  // guarded by lock
    std::atomic<int> lastX{-1};
    std::vector<std::string> failures;  // the poster's, read after it ended

    jmethodID keyDown = method("eventKeyDown", "(II)V");
    jmethodID mouseDown = method("eventMouseDown", "(II)V");
    jmethodID mouseUp = method("eventMouseUp", "(II)V");
    jmethodID mouseMove = method("eventMouseMove", "(IIII)V");
    const jobject host = host_;
    const int h = handle;
    std::thread poster([&] {
        JNIEnv *e = tavi::test::env();  // attaches this thread to the VM
        auto post = [&](jmethodID m, auto... args) {
            e->CallVoidMethod(host, m, h, args...);
            if (e->ExceptionCheck()) {
                e->ExceptionClear();
                failures.push_back("Java exception");
            }
        };
        // Waits for two more frames than `from`; false after a minute without them (a stuck
        // frame loop, not a slow machine).
        auto twoFramesAfter = [&](int from) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (frames.load() < from + 2) {
                if (std::chrono::steady_clock::now() > deadline) return false;
                std::this_thread::yield();
            }
            return true;
        };
        for (int i = 0; i < kRounds && failures.empty(); ++i) {
            const int downs = downsSeen.load(), ups = upsSeen.load();
            post(mouseMove, i % 300, 7, 1);
            post(mouseDown, 1);
            post(keyDown, 1000 + i);
            // Counted from after the posts: the frame running now may have handed over before
            // them, the next one cannot have.
            int from = frames.load();
            if (!twoFramesAfter(from)) failures.push_back("frames stopped");
            if (downsSeen.load() == downs) failures.push_back("down lost " + std::to_string(i));
            if (lastX.load() != i % 300) failures.push_back("move lost " + std::to_string(i));
            {
                std::lock_guard<std::mutex> hold(lock);
                if (keysSeen.empty() || keysSeen.back() != 1000 + i)
                    failures.push_back("key lost " + std::to_string(i));
            }
            post(mouseUp, 1);
            from = frames.load();
            if (!twoFramesAfter(from)) failures.push_back("frames stopped");
            if (upsSeen.load() == ups) failures.push_back("up lost " + std::to_string(i));
        }
        done = true;
        tavi::test::jvm()->DetachCurrentThread();
    });
    while (!done.load()) {
        PzeHandOverPointers(instance, player);
        for (int p = 0; p < kPzePointers; ++p) player->DLWindowProc(nullptr, 0, 0, 0, p);
        CheckCastPick(instance);
        const int32_t events = player->pointerEvents[1];
        if (events & kPzePointerDown) ++downsSeen;
        if (events & kPzePointerUp) ++upsSeen;
        // Read as the player's readers do: the natives store it from the Java thread.
        if (events & kPzePointerMove)
            lastX =
                std::atomic_ref<int32_t>(player->pointerPos[1].x).load(std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> hold(lock);
            for (int k = 0; k < player->keyDown.count; ++k)
                keysSeen.push_back(player->keyDown.codes[k]);
        }
        player->keyDown.count = 0;
        ++frames;
    }
    poster.join();
    EXPECT_TRUE(failures.empty()) << failures.front() << " (and " << failures.size() - 1
                                  << " more)";
    EXPECT_GE(downsSeen.load(), kRounds);
    EXPECT_GE(upsSeen.load(), kRounds);
}

}  // namespace
