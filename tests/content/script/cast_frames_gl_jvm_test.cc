// Cast changes a frame script makes, seen on the surface and by the Java side: the library with
// the GL stage, driven through the Java fixture with the script log on. A new picture from a file
// replaces a bitmap or a model's texture on screen, a freed external picture shows again once
// loaded, a sector file replaces a model's geometry on screen, turning the render state's texture
// word off shows a textured model untextured, a text edit reaches Java's text views, and a 3D
// sound cast, which the started project gives no sound object, refuses its word.
#include <GLES/gl.h>
#include <png.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/base/cast_records.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/picture_writer.h"
#include "tests/content/support/script_assembler.h"
#include "tests/content/script/script_gl_frames.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptSettings;
namespace wc = tavi::test::content;
namespace ss = tavi::test::content::ss;
namespace sx = tavi::test::content::sx;

constexpr int kFrames = 4;
constexpr char kInvalidValue[] = "Invalid value is specified.";
constexpr char kInvalidOperation[] = "Invalid operation.";

constexpr uint8_t kModelOp = 128, kTextureOp = 129, kBitmapOp = 130, kTextOp = 131;
constexpr uint8_t kSound3DOp = 139, kScreenOp = 160;
constexpr uint8_t kSectorProperty = 128, kSectorFile = 160, kPictureFile = 32, kWholeText = 32;
constexpr uint8_t kWord = 16, kName = 18, kTexturesWord = 20;

constexpr int kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

using Emit = std::function<void(ScriptAssembler &)>;

// Logs "<tag>:<value>" with the integer `value` emits, in hexadecimal.
void logInt(ScriptAssembler &a, const std::string &tag, const Emit &value) {
    a.stmt(ss::kDebug).pushString(tag + ":");
    value(a);
    a.pushInt(1).op(sx::kHex).op(sx::kAdd).end();
}

// The properties of a content at 30 frames per second with a script image, its debug flag off
// (so that a script error is logged and the script goes on); `textures` turns the render state's
// texture word on.
wc::ContentWriter scriptedWriter(bool textures = false) {
    wc::ContentWriter w;
    w.stageSize(wc::kGlFrameWidth, wc::kGlFrameHeight).propInt(18, 30);
    if (textures) w.propInt(32, 1);
    ScriptSettings{0, 2, 1}.properties(w);
    w.endProperties();
    return w;
}

// A 2D track of `type` on cast 0 at (x, y), w x h, naming script object 0 in every frame.
std::string track2D(int type, int x, int y, int w, int h) {
    wc::ByteWriter places, shown, sizes;
    for (int f = 0; f < kFrames; ++f) {
        places.i32(x).i32(y);
        shown.i32(0);
        sizes.i32(w).i32(h);
    }
    wc::TrackWriter t;
    t.length(kFrames)
        .type(type)
        .cast(0)
        .parent(-1)
        .frames(33, kFrames, places.bytes())
        .frames(34, kFrames, shown.bytes())
        .frames(37, kFrames, sizes.bytes());
    wc::scriptTrack(t, std::vector<int16_t>(kFrames, 0));
    return t.end();
}

std::string oneTrackScores(const std::string &track) {
    wc::ScoreWriter score;
    score.name("main").tracks(1).track(track);
    return wc::scoreBlock({score.end()});
}

// Rows of an 8 x 8 24-bit picture of one colour (0xRRGGBB), bottom-up as a BMP stores them.
std::string solid24(int rgb) {
    std::string row;
    for (int x = 0; x < 8; ++x) {
        row += static_cast<char>(rgb & 0xFF);
        row += static_cast<char>(rgb >> 8 & 0xFF);
        row += static_cast<char>(rgb >> 16 & 0xFF);
    }
    std::string all;
    for (int y = 0; y < 8; ++y) all += row;
    return all;
}

constexpr int kBitmapX = 20, kBitmapY = 12;

// Bitmap 0, an 8 x 8 24-bit green square, on a track at (20, 12).
std::string bitmapContent(const ScriptAssembler &a) {
    wc::ContentWriter w = scriptedWriter();
    w.tableSize(0xE2, 1).scoreCount(1);
    w.section(0x20, oneTrackScores(track2D(2, kBitmapX, kBitmapY, 8, 8)));
    w.body().raw(wc::castSection(
        kCastBitmap,
        {{0, {wc::castPacket("square", 16, wc::bitmapRecord(8, 8, 24, {}, solid24(kGreen)))}}}));
    ScriptSettings::code(w, a.build());
    w.endBody();
    return w.build();
}

// A square of side 2h about the origin at depth 0, facing both ways.
wc::GeometryBlock squareGeometry(float h) {
    wc::GeometryBlock g;
    g.positions = {-h, -h, 0, h, -h, 0, h, h, 0, -h, h, 0};
    g.indices = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
    g.normals = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    g.uv0 = {0, 1, 1, 1, 1, 0, 0, 0};
    g.polygons = 4;
    return g;
}

// A white square model of side 0.5 in one sector; `textured`: its sector shows texture 0, with
// its own coordinates.
std::string squareModel(bool textured) {
    if (!textured) return wc::whiteSquareModel();
    wc::ModelRecord m;
    m.vertices = {-0.25f, -0.25f, 0, 0.25f, -0.25f, 0, 0.25f, 0.25f, 0, -0.25f, 0.25f, 0};
    m.polygons = {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}};
    m.polygonSectors = {0, 0, 0, 0};
    wc::ByteWriter sector;
    sector.u8(112).i32(0);
    for (int which : {0, 2}) sector.u8(144 + which).f32(1).f32(1).f32(1).f32(1);
    sector.u8(128).i32(0);
    sector.u8(241).raw(squareGeometry(0.25f).bytes());
    m.sectors = {sector.bytes()};
    return m.bytes();
}

// A 2 x 2 32-bit texture of one colour (0xRRGGBB).
std::string solidTexture(int rgb) {
    wc::ByteWriter header;
    header.i32(40).i32(2).i32(2).u8(1).u8(0).u8(32).u8(0).i32(0).i32(16).i32(0).i32(0).i32(0).i32(
        0);
    std::string pixels;
    for (int i = 0; i < 4; ++i) {
        pixels += static_cast<char>(rgb & 0xFF);
        pixels += static_cast<char>(rgb >> 8 & 0xFF);
        pixels += static_cast<char>(rgb >> 16 & 0xFF);
        pixels += '\xFF';
    }
    wc::ByteWriter texture;
    texture.u8(50).i32(0).i32(40).raw(header.bytes()).i32(16).raw(pixels).u8(255);
    return texture.bytes();
}

// Track 0 a camera at the origin (90 degrees), track 1 the square model two units in front of it,
// covering the stage's middle (28..36 x 20..28); track 1 names script object 0 in every frame.
// With `textured`, the model shows texture 0, a red one.
std::string modelContent(const ScriptAssembler &a, bool textured) {
    wc::ContentWriter w = scriptedWriter(textured);
    w.tableSize(0xE0, 1).tableSize(0xE7, 1);
    if (textured) w.tableSize(0xE1, 1);
    w.scoreCount(1);
    w.section(0x20, wc::cameraAndModelScores(kFrames));
    w.body().raw(
        wc::castSection(kCastModel, {{0, {wc::castPacket("square", 1, squareModel(textured))}}}));
    if (textured) {
        w.body().raw(
            wc::castSection(kCastTexture, {{0, {wc::castPacket("red", 16, solidTexture(kRed))}}}));
    }
    w.body().raw(
        wc::castSection(kCastCamera, {{0, {wc::castPacket("eye", 0, wc::rightAngleCamera())}}}));
    ScriptSettings::code(w, a.build());
    w.endBody();
    return w.build();
}

class CastFramesTest : public wc::ScriptGlFrames {
  protected:
    // Draws `n` frames, each over a black screen, and waits for the drawing to finish.
    void drawFrames(const LogCapture &log, int n = 3) {
        for (int frame = 0; frame < n; ++frame) {
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            EXPECT_GE(update(handle_), 0) << frame << log.dump();
        }
        glFinish();
    }
    void put(const std::string &name, const std::string &bytes) const {
        wc::ContentWriter::writeRaw(dir_ + "/" + name, bytes);
    }
};

TEST_F(CastFramesTest, APictureFileReplacesTheBitmapOnScreen) {
    put("red.bmp", wc::bmpFile(8, 8, 24, {}, solid24(kRed)));
    put("blue.png", tavi::test::content::pngImage(8, 8, PNG_COLOR_TYPE_RGB, 8, [](int, int, int c) {
            return static_cast<uint8_t>(c == 2 ? 0xFF : 0);
        }));
    put("broken.bmp", "BM not a picture");
    struct Case {
        std::string file;
        int colour;          // the square's colour after the change
        const char *logged;  // the function's result
    } cases[] = {
        {"red.bmp", kRed, "32:1,"},
        {dir_ + "/blue.png", kBlue, "32:1,"},
        {"missing.bmp", kGreen, "32:0,"},
        {"broken.bmp", kGreen, "32:0,"},
        {"", kGreen, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ScriptAssembler a;
        wc::firstFrameHandler(a, [&](ScriptAssembler &s) {
            if (c.logged == nullptr) return;
            logInt(s, "32", [&](ScriptAssembler &e) {
                e.u8(sx::kCall).u8(241).u8(kBitmapOp).intExpr(0).u8(kPictureFile);
                e.pushString(c.file).end();
            });
        });
        LogCapture log;
        ASSERT_TRUE(startContent(bitmapContent(a)));
        drawFrames(log);
        EXPECT_EQ(scriptLines(log), c.logged != nullptr ? c.logged : "") << log.dump();
        for (auto [x, y] : {std::pair{kBitmapX, kBitmapY}, {kBitmapX + 7, kBitmapY + 7}})
            EXPECT_EQ(rgb(x, y), c.colour) << "at " << x << ", " << y;
        EXPECT_EQ(rgb(kBitmapX - 1, kBitmapY), 0) << "outside the track";
    }
}

// Bitmap 0, naming the project folder's ext.bmp for its 8 x 8 24-bit picture, on a track at
// (20, 12).
std::string externalBitmapContent(const ScriptAssembler &a) {
    wc::ContentWriter w = scriptedWriter();
    w.tableSize(0xE2, 1).scoreCount(1);
    w.section(0x20, oneTrackScores(track2D(2, kBitmapX, kBitmapY, 8, 8)));
    const std::string record =
        wc::bitmapRecord(8, 8, 24, {}, "", wc::ByteWriter().u8(112).u8(1).bytes());
    w.body().raw(
        wc::castSection(kCastBitmap, {{0, {wc::castPacket("outside", 16, record, "ext.bmp")}}}));
    ScriptSettings::code(w, a.build());
    w.endBody();
    return w.build();
}

TEST_F(CastFramesTest, AFreedExternalBitmapShowsAgainWhenLoaded) {
    put("ext.bmp", wc::bmpFile(8, 8, 24, {}, solid24(kRed)));
    // The second run frees the picture, the third loads it again.
    ScriptAssembler a;
    const auto op = [](uint8_t sub) {
        return
            [sub](ScriptAssembler &e) { e.u8(sx::kCall).u8(241).u8(kBitmapOp).intExpr(0).u8(sub); };
    };
    wc::frameHandler(a, {{1, [&](ScriptAssembler &s) { logInt(s, "free", op(113)); }},
                         {2, [&](ScriptAssembler &s) { logInt(s, "load", op(112)); }}});
    LogCapture log;
    ASSERT_TRUE(startContent(externalBitmapContent(a)));
    std::vector<int> seen;
    for (int frame = 0; frame < kFrames; ++frame) {
        drawFrames(log, 1);
        seen.push_back(rgb(kBitmapX + 4, kBitmapY + 4));
    }
    // Shown, freed (gone from the screen on the frame of the free), loaded again from the file.
    EXPECT_EQ(seen, (std::vector<int>{kRed, 0, kRed, kRed}));
    EXPECT_EQ(scriptLines(log), "free:1,load:1,") << log.dump();
}

TEST_F(CastFramesTest, ASectorFileReplacesTheModelGeometryOnScreen) {
    // The new geometry is six times as wide: 8..56 across the stage, all of it down.
    put("wide.sec", wc::sectorFile(squareGeometry(1.5f)));
    put("broken.sec", "not a sector file");
    struct Case {
        const char *name;
        std::function<void(ScriptAssembler &, const std::string &)> emit;
        std::string file;
        bool wide;
        const char *logged;
    };
    const auto statement = [](ScriptAssembler &s, const std::string &file) {
        s.stmt(ss::kExtended).u8(kModelOp).intExpr(0).u8(kSectorProperty).intExpr(0);
        s.u8(kSectorFile).pushString(file).end();
    };
    const auto function = [](ScriptAssembler &s, const std::string &file) {
        logInt(s, "160", [&](ScriptAssembler &e) {
            e.u8(sx::kCall).u8(241).u8(kModelOp).intExpr(0).u8(kSectorProperty).intExpr(0);
            e.u8(kSectorFile).pushString(file).end();
        });
    };
    const Case cases[] = {
        {"statement", statement, dir_ + "/wide.sec", true, ""},
        {"function", function, dir_ + "/wide.sec", true, "160:1,"},
        {"broken in the function", function, dir_ + "/broken.sec", false, "160:0,"},
        {"broken in the statement", statement, dir_ + "/broken.sec", false, ""},
        {"none", [](ScriptAssembler &, const std::string &) {}, "", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptAssembler a;
        wc::firstFrameHandler(a, [&](ScriptAssembler &s) { c.emit(s, c.file); });
        LogCapture log;
        ASSERT_TRUE(startContent(modelContent(a, false)));
        drawFrames(log);
        EXPECT_EQ(scriptLines(log), c.logged) << log.dump();
        // Only the function reports a file that is not a sector file.
        const bool refused = std::string(c.name) == "broken in the function";
        EXPECT_EQ(log.count(kInvalidValue), refused ? 1u : 0u) << log.dump();
        EXPECT_EQ(rgb(32, 24), kWhite);
        for (auto [x, y] : {std::pair{12, 24}, {50, 10}, {32, 44}})
            EXPECT_EQ(rgb(x, y), c.wide ? kWhite : 0) << "at " << x << ", " << y;
    }
}

TEST_F(CastFramesTest, TexturesOffShowTheModelWithoutItsTexture) {
    struct Case {
        const char *name;
        int word;  // -1: no statement
        int colour;
    } cases[] = {
        {"textures on", -1, kRed},
        {"written on", 1, kRed},
        {"written off", 0, kWhite},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptAssembler a;
        wc::firstFrameHandler(a, [&](ScriptAssembler &s) {
            if (c.word < 0) return;
            s.stmt(ss::kExtended).u8(kScreenOp).u8(kTexturesWord).intExpr(c.word);
            logInt(s, "20", [](ScriptAssembler &e) {
                e.u8(sx::kCall).u8(241).u8(kScreenOp).u8(kTexturesWord);
            });
        });
        LogCapture log;
        ASSERT_TRUE(startContent(modelContent(a, true)));
        drawFrames(log);
        EXPECT_EQ(log.count("SCRERR: "), 0u) << log.dump();
        EXPECT_EQ(scriptLines(log), c.word < 0 ? "" : "20:" + std::to_string(c.word) + ",");
        for (auto [x, y] : {std::pair{30, 22}, {34, 26}})
            EXPECT_EQ(rgb(x, y), c.colour) << "at " << x << ", " << y;
        EXPECT_EQ(rgb(4, 4), 0);
    }
}

TEST_F(CastFramesTest, APictureFileReplacesTheModelsTextureOnScreen) {
    std::string bluePixels;
    for (int i = 0; i < 4; ++i) bluePixels += std::string("\xFF\x00\x00\xFF", 4);
    put("blue.bmp", wc::bmpFile(2, 2, 32, {}, bluePixels));
    struct Case {
        const char *file;
        int colour;
        const char *logged;
    } cases[] = {
        {"blue.bmp", kBlue, "32:1,"},
        {"missing.bmp", kRed, "32:0,"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ScriptAssembler a;
        wc::firstFrameHandler(a, [&](ScriptAssembler &s) {
            logInt(s, "32", [&](ScriptAssembler &e) {
                e.u8(sx::kCall).u8(241).u8(kTextureOp).intExpr(0).u8(kPictureFile);
                e.pushString(c.file).end();
            });
        });
        LogCapture log;
        ASSERT_TRUE(startContent(modelContent(a, true)));
        drawFrames(log);
        EXPECT_EQ(scriptLines(log), c.logged) << log.dump();
        for (auto [x, y] : {std::pair{30, 22}, {34, 26}})
            EXPECT_EQ(rgb(x, y), c.colour) << "at " << x << ", " << y;
    }
}

// Text 0, lines a, b and c, on a track at (8, 8), 40 x 24.
std::string textContent(const ScriptAssembler &a) {
    wc::ByteWriter t;
    t.u8(33).i32(120).u8(16).i32(0x00332211).u8(17).i32(0x00665544);
    t.u8(32).i32(3).text("a").text("b").text("c").u8(255);
    wc::ContentWriter w = scriptedWriter();
    w.tableSize(0xE3, 1).scoreCount(1);
    w.section(0x20, oneTrackScores(track2D(3, 8, 8, 40, 24)));
    w.body().raw(wc::castSection(kCastText, {{0, {wc::castPacket("letters", 16, t.bytes())}}}));
    ScriptSettings::code(w, a.build());
    w.endBody();
    return w.build();
}

TEST_F(CastFramesTest, ATextEditReachesJavasTextViews) {
    // The second run replaces lines a, b and c by x and y.
    ScriptAssembler a;
    wc::frameHandler(a, 1, [&](ScriptAssembler &s) {
        s.stmt(ss::kExtended).u8(kTextOp).intExpr(0).u8(kWholeText).pushString("x\ry").end();
    });
    // Java measures every character 6 wide and every line 10 high.
    answerInt("textGetFontWidth", 6);
    answerInt("textGetFontHeight", 10);
    LogCapture log;
    ASSERT_TRUE(startContent(textContent(a)));
    calls();
    auto property = [](int view, const char *line, int width) {
        return "textSetProperty(text#" + std::to_string(view) + ", " + line + ", false, 0x" +
               std::to_string(width) + ", 0xa, 0xff112233, 0x0, 0x3)";
    };
    // The first frame shows a, b and c in three views (set once as made, once more when the
    // frame's scale is first applied).
    drawFrames(log, 1);
    const std::vector<std::string> first = callLines("textSet");
    for (const std::string &want :
         {property(1, "[61]", 6), property(2, "[62]", 6), property(3, "[63]", 6)})
        EXPECT_GE(countOf(first, want), 1) << want;
    EXPECT_EQ(countOf(first, "textSetVisible(text#3, true)"), 1);
    // After the edit the two lines go to the first two views and the third is emptied; only
    // the first two are placed and shown.
    drawFrames(log, 2);
    const std::vector<std::string> later = callLines();
    for (const char *want :
         {"textGetFontWidth(0x0, false, [78])", "textGetFontWidth(0x0, false, [79])"})
        EXPECT_EQ(countOf(later, want), 1) << want;
    for (const std::string &want :
         {property(1, "[78]", 6), property(2, "[79]", 6), property(3, "null", 6)})
        EXPECT_EQ(countOf(later, want), 1) << want << ::testing::PrintToString(later);
    for (const char *want : {"textSetPos(text#2, 0x8, 0x12)", "textSetVisible(text#2, true)"})
        EXPECT_EQ(countOf(later, want), 2) << want;
    for (const std::string &line : later) {
        EXPECT_EQ(line.find("[61]"), std::string::npos) << line;
        EXPECT_EQ(line.find("Pos(text#3"), std::string::npos) << line;
    }
    EXPECT_EQ(log.count("SCRERR: "), 0u) << log.dump();
}

// 3D sound 0 "boom", naming the project folder's boom.wav; one plain
// track names script object 0 in every frame.
std::string sound3DContent(const ScriptAssembler &a) {
    wc::TrackWriter plain;
    plain.length(kFrames).type(0).parent(-1);
    wc::scriptTrack(plain, std::vector<int16_t>(kFrames, 0));
    wc::ContentWriter w = scriptedWriter();
    w.tableSize(0xEA, 1).scoreCount(1);
    w.section(0x20, oneTrackScores(plain.end()));
    wc::ByteWriter sound;
    sound.u8(248).text("boom.wav").u8(1);
    w.body().raw(wc::castSection(kCastSound3D, {{0, {wc::castPacket("boom", -1, sound.bytes())}}}));
    ScriptSettings::code(w, a.build());
    w.endBody();
    return w.build();
}

// A RIFF/WAVE file of n 16-bit mono samples at 8 kHz.
std::string waveFile(int n) {
    wc::ByteWriter w;
    w.raw("RIFF").i32(36 + 2 * n).raw("WAVEfmt ").i32(16).u16(1).u16(1).i32(8000).i32(16000);
    w.u16(2).u16(16).raw("data").i32(2 * n);
    for (int i = 0; i < n; ++i) w.u16(i * 64);
    return w.bytes();
}

TEST_F(CastFramesTest, AStarted3DSoundCastHasNoWordToGive) {
    // Starting a project makes sound objects for sound casts and sound tracks only: a 3D sound
    // cast keeps none, even with its file in place, so its word is refused both ways while its
    // name still reads.
    put("boom.wav", waveFile(64));
    ScriptAssembler a;
    const int name = a.global("name", wc::kSvString, wc::ScriptConst::str("?"));
    wc::firstFrameHandler(a, [&](ScriptAssembler &s) {
        const Emit word = [](ScriptAssembler &e) {
            e.u8(sx::kCall).u8(241).u8(kSound3DOp).intExpr(0).u8(kWord);
        };
        logInt(s, "read", word);
        s.stmt(ss::kExtended).u8(kSound3DOp).intExpr(0).u8(kWord).intExpr(7);
        logInt(s, "again", word);
        s.stmt(ss::kSymbol).global(name).u8(0).u8(sx::kCall).u8(241).u8(kSound3DOp).intExpr(0);
        s.u8(kName).end();
        s.stmt(ss::kDebug).readGlobal(name).end();
    });
    LogCapture log;
    ASSERT_TRUE(startContent(sound3DContent(a)));
    drawFrames(log, 2);
    EXPECT_EQ(scriptLines(log), "read:0,again:0,boom,") << log.dump();
    EXPECT_EQ(log.count(kInvalidOperation), 3u) << log.dump();
    EXPECT_EQ(log.count("SCRERR: "), 3u) << log.dump();
    // No Java sound was opened for it.
    EXPECT_EQ(callLines("sound").size(), 0u);
}

}  // namespace
