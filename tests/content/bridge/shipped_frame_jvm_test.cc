// The shipped library end to end: the Java fixture loads libprismengine-jni.so as built for
// delivery (no test hooks), and one written content of a 50-frame score plays 60 updates through
// open, prepare, update and close on a 320 x 240 offscreen surface. The content holds a back-layer
// bitmap over the whole stage, a front bitmap moving 10 pixels a frame, a band of the shipped
// tile-repeat plug-in, a text cast shown by a Java text view, a cube of flat colours turning under
// a camera track, a PCM sound cast and a frame script that calls a static method of the Java probe
// class through direct Java access, hands its result and a fetched file's name to Java as embedded
// values, plays the sound at frame 5 and hides the moving bitmap at frame 15; a press that picks
// the cube shows a hidden bitmap. Whole frames are compared pixel by pixel with
// the image the test computes itself; the fixture's records show the sound, the text view, the
// embedded values and the fetched file; the library links no Java VM.
#include <GLES/gl.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/base/cast_records.h"
#include "content/bridge/pze_frame.h"
#include "tests/content/bridge/content_frame.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/script_assembler.h"
#include "tests/support/file_util.h"
#include "tests/support/gl_offscreen.h"
#include "tests/support/http_server.h"

namespace {

using tavi::test::GlOffscreen;
using tavi::test::HttpServer;
using tavi::test::Rgba;
using tavi::test::content::bytesIn;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvString;
using tavi::test::content::named;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
using tavi::test::content::ScriptSettings;
namespace wc = tavi::test::content;
namespace ss = tavi::test::content::ss;
namespace sx = tavi::test::content::sx;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 50;
constexpr int kUpdates = 60;
constexpr int kMoverSide = 32;
constexpr int kMoverY = 100;
constexpr int kMoverStep = 10;
constexpr int kSoundFrame = 5;
constexpr int kHideFrame = 15;
constexpr int kProbeId = 0x2001;
// The first frame calls the probe's mix(int, float, String, int[]) with this int and a
// three-element array; mix answers the int plus the array's length and makes each element ten
// times itself plus one.
constexpr int kProbeArgument = 4200;
constexpr int kProbeValue = kProbeArgument + 3;
constexpr char kProbeClass[] = "tavi/prismtest/JdaProbe";
constexpr int kFileNameId = 0x2002;
constexpr char kServerBytes[] = "fetched by the frame script";

// Script operation codes.
constexpr uint8_t kExtendedFunc = 241;
constexpr uint8_t kHttp = 177;
constexpr uint8_t kHttpOpen = 16, kHttpGetFileName = 19, kHttpRequest = 24, kHttpStatus = 25;
constexpr uint8_t kEmbedded = 196;
constexpr uint8_t kEmbSetState = 17, kEmbSetString = 19;
constexpr uint8_t kJda = 182;
constexpr uint8_t kJdaBind = 16, kJdaFindClass = 24, kJdaStaticMethodId = 34, kJdaStaticInt = 82;
constexpr uint8_t kWaveCast = 132, kWavePlay = 32;
constexpr uint8_t kTrackProperty = 112, kTrackPuppet = 17, kTrackCast = 33;

// The back bitmap's palette: bands of three colours, 20 pixels wide, turning every 20 rows.
const std::vector<uint32_t> kBackPalette = {0x000000, 0x2040C0, 0x40A020, 0xC08010};
constexpr uint32_t kMoverColour = 0xF0E020;

int backIndex(int x, int y) { return 1 + (x / 20 + y / 20) % 3; }

// The tile the plug-in repeats: 16 x 16, four bands of four columns; repeated over a band of the
// stage from its left edge.
const std::vector<uint32_t> kTilePalette = {0x000000, 0xE02020, 0x20E0E0, 0xF0F0F0, 0x6010A0};
constexpr int kTileSide = 16;
constexpr int kTileY = 200;
constexpr int kTileHeight = 32;
int tileIndex(int x) { return 1 + (x % kTileSide) / 4; }

// The text track's place.
constexpr int kTextX = 20, kTextY = 20;

// The cube: side 1 about its centre, keyed at every frame to turn about the vertical axis, seen by
// a camera at the origin looking along +z with a 90 degree field of view (near 0.5, far 100).
// Its faces are flat, unlit colours.
constexpr double kCubeX = 1.4, kCubeY = 1.6, kCubeZ = 4.0;
constexpr double kNear = 0.5, kFar = 100, kFieldOfView = 90;
double cubeTurn(int frame) { return 0.05 * (frame - 1); }
const uint32_t kFaceColours[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
// Corner k of the cube in model space: bit 0 x, bit 1 y, bit 2 z.
double corner(int k, int axis) { return (k >> axis & 1) != 0 ? 0.5 : -0.5; }
// Each face's four corners, in order around it.
constexpr int kFaces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                              {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};

// The spare bitmap the pointer's pick of the cube shows.
constexpr int kSpareX = 260, kSpareY = 150, kSpareSide = 24;
constexpr uint32_t kSpareColour = 0x80FF40;

// The score's tracks.
constexpr int kMoverTrack = 1, kSpareTrack = 7;
constexpr int kPickFrame = 30;

// A bitmap record with the back-layer flag (header tag 21) before the palette and pixels.
std::string backLayerRecord(int width, int height, const std::vector<uint32_t> &palette,
                            const std::string &pixels) {
    wc::ByteWriter w;
    w.u8(16).i32(width).u8(17).i32(height).u8(18).u16(8);
    w.u8(19).i32(static_cast<int32_t>(palette.size())).u8(21).i32(1).u8(254);
    w.u8(32);
    for (uint32_t c : palette) w.i32(static_cast<int32_t>(c));
    w.u8(48).raw(pixels).u8(255);
    return w.bytes();
}

// 8-bit rows, bottom row first, as a device-independent bitmap stores them.
std::string backPixels() {
    const int stride = wc::bitmapStride(8, kWidth);
    std::string pixels(static_cast<size_t>(stride) * kHeight, '\0');
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            pixels[static_cast<size_t>((kHeight - 1 - y) * stride + x)] =
                static_cast<char>(backIndex(x, y));
        }
    }
    return pixels;
}

std::string tilePixels() {
    const int stride = wc::bitmapStride(8, kTileSide);
    std::string pixels(static_cast<size_t>(stride) * kTileSide, '\0');
    for (int y = 0; y < kTileSide; ++y)
        for (int x = 0; x < kTileSide; ++x)
            pixels[static_cast<size_t>(y * stride + x)] = static_cast<char>(tileIndex(x));
    return pixels;
}

// The procedural cast of the tile-repeat plug-in: bitmap `bitmap` in its first block, repeat mode
// in its third.
std::string tileCast(int bitmap) {
    wc::ByteWriter generator;
    generator.u8(254).text("plugins\\tilerepeat.dll").u8(20).i32(-1);
    generator.u8(49).i32(1).i32(bitmap).u8(51).i32(1).i32(1).u8(255);
    return generator.bytes();
}

std::string cubeModel() {
    wc::ModelRecord m;
    for (int f = 0; f < 6; ++f) {
        // Each face has corners of its own.
        const int base = f * 4;
        for (int k : kFaces[f])
            for (int axis = 0; axis < 3; ++axis)
                m.vertices.push_back(static_cast<float>(corner(k, axis)));
        // Both windings, so that whichever way the faces are culled each shows from outside.
        for (const std::vector<int> &t :
             std::vector<std::vector<int>>{{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}}) {
            m.polygons.push_back({base + t[0], base + t[1], base + t[2]});
            m.polygonSectors.push_back(static_cast<uint16_t>(f));
        }
        wc::ByteWriter sector;
        const uint32_t c = kFaceColours[f];
        // Each sector has a material of its own (131: no sector to take it from).
        sector.u8(112).i32(0).u8(131).i32(-1).u8(144);
        sector.f32(float(c >> 16 & 0xFF) / 255).f32(float(c >> 8 & 0xFF) / 255);
        sector.f32(float(c & 0xFF) / 255).f32(1);
        m.sectors.push_back(sector.bytes());
    }
    return m.bytes();
}

// A 3D block keyed at every frame: position `at`, a turn of `turn(frame)` about y, scale 1.
std::string keyedBlock(const std::array<float, 3> &at, const std::function<double(int)> &turn) {
    wc::ByteWriter w;
    w.u8(16).i32(kFrames).u8(32);
    for (int i = 0; i < (kFrames + 7) / 8; ++i) w.u8(0xFF);
    for (int component = 0; component < 3; ++component) {
        w.u8(48 + component);
        wc::intPack(w, 0);
        wc::intPack(w, kFrames);
        for (int f = 1; f <= kFrames; ++f) {
            if (component == 0) w.f32(at[0]).f32(at[1]).f32(at[2]);
            if (component == 1) w.f32(0).f32(static_cast<float>(turn(f))).f32(0);
            if (component == 2) w.f32(1).f32(1).f32(1);
        }
    }
    w.u8(255);
    return w.bytes();
}

std::string track3D(int type, const std::string &block, const std::vector<int16_t> &cells = {}) {
    wc::TrackWriter t;
    t.length(kFrames).type(type).cast(0).parent(-1).block(32, block);
    if (!cells.empty()) wc::scriptTrack(t, cells);
    return t.end();
}

std::string spareRecord() {
    const std::string pixels(static_cast<size_t>(wc::bitmapStride(8, kSpareSide)) * kSpareSide,
                             '\1');
    return wc::bitmapRecord(kSpareSide, kSpareSide, 8, {0, kSpareColour}, pixels);
}

std::string cameraRecord() {
    wc::ByteWriter w;
    w.u8(18).f32(static_cast<float>(kNear)).u8(19).f32(static_cast<float>(kFar));
    w.u8(37).i32(1).u8(38).f32(static_cast<float>(kFieldOfView)).u8(255);
    return w.bytes();
}

std::string pcmSound() {
    wc::ByteWriter pcm;
    pcm.u8(0).i32(0).u16(1).u16(2).i32(22050).i32(88200).u16(4).u16(16).u16(0).u16(0).i32(0);
    pcm.i32(1000);
    for (int i = 0; i < 1000; ++i) pcm.u8(i & 0xFF);
    return pcm.bytes();
}

// A 2D track of `type` showing `cast` over the whole score at the places `place(frame)` gives.
std::string track2D(int type, int cast, int width, int height,
                    const std::function<std::pair<int, int>(int)> &place) {
    wc::ByteWriter places, shown, sizes;
    for (int f = 0; f < kFrames; ++f) {
        const auto [x, y] = place(f);
        places.i32(x).i32(y);
        shown.i32(cast);
        sizes.i32(width).i32(height);
    }
    return wc::TrackWriter()
        .length(kFrames)
        .type(type)
        .cast(cast)
        .parent(-1)
        .frames(33, kFrames, places.bytes())
        .frames(34, kFrames, shown.bytes())
        .frames(37, kFrames, sizes.bytes())
        .end();
}

// The frame script. Object 0 (frame 1) binds Java access, calls the probe's mix, hands its result
// over and starts the fetch; object 1
// polls the fetch and, once it has finished, hands the file's name over once; object 2 (frame 5)
// plays the sound and polls; object 3 (frame 15) hides the moving bitmap (track 1) and polls;
// object 5 (the cube's) shows the spare bitmap when a press picks the cube.
struct FrameScript {
    ScriptAssembler a;
    int h, finished, sent, name, r;
    int out[4];
    int bound, cls, mix, probe, ints;
    explicit FrameScript(const std::string &url) {
        h = a.global("h", kSvInteger, ScriptConst::of(0));
        finished = a.global("finished", kSvInteger, ScriptConst::of(0));
        sent = a.global("sent", kSvInteger, ScriptConst::of(0));
        name = a.global("name", kSvString, ScriptConst::str(""));
        r = a.global("r", kSvInteger, ScriptConst::of(0));
        for (int &o : out) o = a.global("o" + std::to_string(&o - out), kSvInteger);
        bound = a.global("bound", kSvInteger, ScriptConst::of(-9));
        cls = a.global("cls", kSvInteger, ScriptConst::of(0));
        mix = a.global("mix", kSvInteger, ScriptConst::of(0));
        probe = a.global("probe", kSvInteger, ScriptConst::of(0));
        ints = a.globalArray("ints", kSvInteger, 2,
                             {ScriptConst::of(1), ScriptConst::of(2), ScriptConst::of(3)});

        const int first = a.newLabel();
        a.body(first);
        emitProbeCall();
        embedded(kEmbSetState, kProbeId, [&] { a.readGlobal(probe).end(); });
        a.stmt(ss::kSymbol).global(h).u8(sx::kCall).u8(kExtendedFunc).u8(kHttp).u8(kHttpOpen);
        a.pushString(url).end();
        a.end();
        a.stmt(ss::kExtended).u8(kHttp).u8(kHttpRequest);
        handle();
        showCast(kSpareTrack, -1);
        a.endBody();
        a.event(0, 0, first);

        // The cube's object, on a press that picks the cube: the spare bitmap shows.
        const int picked = a.newLabel();
        a.body(picked);
        showCast(kSpareTrack, 3);
        a.endBody();
        a.event(5, 1, picked);

        const int poll = a.newLabel();
        a.body(poll);
        emitPoll();
        a.endBody();
        a.event(1, 0, poll);

        const int sound = a.newLabel();
        a.body(sound);
        a.stmt(ss::kExtended).u8(kWaveCast).intExpr(0).u8(kWavePlay);
        emitPoll();
        a.endBody();
        a.event(2, 0, sound);

        const int hide = a.newLabel();
        a.body(hide);
        showCast(kMoverTrack, -1);
        emitPoll();
        a.endBody();
        a.event(3, 0, hide);
    }
    void handle() { a.u8(sx::kVar).i32(h).end(); }
    // probe = the probe class's mix(kProbeArgument, 2.5, "frame", ints), through direct Java
    // access: bind, find the class, look the method up, call it.
    void emitProbeCall() {
        java(bound, kJdaBind, [&] { a.pushString("").end(); });
        java(cls, kJdaFindClass, [&] { a.pushString(kProbeClass).end(); });
        java(mix, kJdaStaticMethodId, [&] {
            a.readGlobal(cls).end();
            a.pushString("mix").end();
            a.pushString("(IFLjava/lang/String;[I)I").end();
        });
        java(probe, kJdaStaticInt, [&] {
            a.readGlobal(cls).end();
            a.readGlobal(mix).end();
            a.i32(4);  // the arguments, each after its kind: three values, then an array
            a.u8(1).intExpr(kProbeArgument);
            a.u8(1).pushFloat(2.5).end();
            a.u8(1).pushString("frame").end();
            a.u8(0).global(ints);
        });
    }
    // r = Java-access function `sub` (operands).
    void java(int result, uint8_t sub, const std::function<void()> &operands) {
        a.stmt(ss::kSymbol).global(result).u8(sx::kCall).u8(kExtendedFunc).u8(kJda).u8(sub);
        operands();
        a.end();
    }
    // Track `track` in puppet mode, so that the timeline no longer places it, showing `cast` (-1:
    // none).
    void showCast(int track, int cast) {
        a.stmt(ss::kExtended).u8(kTrackProperty).intExpr(0).intExpr(track).u8(kTrackPuppet);
        a.intExpr(1);
        a.stmt(ss::kExtended).u8(kTrackProperty).intExpr(0).intExpr(track).u8(kTrackCast);
        a.intExpr(cast);
    }
    // r = embedded `sub` (id, operands).
    void embedded(uint8_t sub, int id, const std::function<void()> &operands) {
        a.stmt(ss::kSymbol).global(r).u8(sx::kCall).u8(kExtendedFunc).u8(kEmbedded).u8(sub);
        a.intExpr(id);
        operands();
        a.end();
    }
    // finished = status(h, o...); once finished and not yet sent: name = file name(h), handed
    // over as an embedded string, and sent = 1.
    void emitPoll() {
        const int skip = a.newLabel();
        a.stmt(ss::kSymbol).global(finished).u8(sx::kCall).u8(kExtendedFunc).u8(kHttp);
        a.u8(kHttpStatus);
        handle();
        for (int o : out) a.global(o);
        a.end();
        a.stmt(ss::kIfNot).readGlobal(finished).pushInt(1).op(sx::kEq).end().ref(skip);
        a.stmt(ss::kIfNot).readGlobal(sent).pushInt(0).op(sx::kEq).end().ref(skip);
        a.stmt(ss::kSymbol).global(name).u8(0).u8(sx::kCall).u8(kExtendedFunc).u8(kHttp);
        a.u8(kHttpGetFileName);
        handle();
        a.end();
        embedded(kEmbSetString, kFileNameId, [&] { a.u8(sx::kVar).i32(name).end(); });
        a.assignInt(sent, 1);
        a.bind(skip);
    }
};

// The script objects of the plain track, one per frame.
std::vector<int16_t> scriptCells() {
    std::vector<int16_t> cells(kFrames, 1);
    cells[0] = 0;
    cells[kSoundFrame - 1] = 2;
    cells[kHideFrame - 1] = 3;
    return cells;
}

int moverX(int frame) { return (frame - 1) * kMoverStep; }

std::string content(const std::string &url) {
    FrameScript script(url);
    wc::TrackWriter plain;
    plain.length(kFrames).type(0).parent(-1);
    wc::scriptTrack(plain, scriptCells());
    wc::ScoreWriter score;
    score.name("main").tracks(8);
    score.track(track2D(2, 0, kWidth, kHeight, [](int) { return std::pair{0, 0}; }));
    score.track(track2D(2, 1, kMoverSide, kMoverSide, [](int f) {
        return std::pair{moverX(f + 1), kMoverY};
    }));
    score.track(plain.end());
    score.track(track2D(29, 0, kWidth, kTileHeight, [](int) { return std::pair{0, kTileY}; }));
    score.track(track2D(3, 0, 200, 20, [](int) { return std::pair{kTextX, kTextY}; }));
    score.track(track3D(7, keyedBlock({0, 0, 0}, [](int) { return 0.0; })));
    score.track(track3D(0,
                        keyedBlock({static_cast<float>(kCubeX), static_cast<float>(kCubeY),
                                    static_cast<float>(kCubeZ)},
                                   cubeTurn),
                        std::vector<int16_t>(kFrames, 5)));
    score.track(track2D(2, 3, kSpareSide, kSpareSide, [](int) {
        return std::pair{kSpareX, kSpareY};
    }));
    wc::ContentWriter w;
    w.stageSize(kWidth, kHeight).propInt(18, 30);
    ScriptSettings{0, 2, 0}.properties(w);
    w.endProperties()
        .tableSize(0xE0, 1)
        .tableSize(0xE2, 4)
        .tableSize(0xE3, 1)
        .tableSize(0xE4, 1)
        .tableSize(0xEE, 1);
    w.tableSize(0xE7, 1).scoreCount(1);
    w.section(0x20, wc::scoreBlock({score.end()}));
    const std::string mover(static_cast<size_t>(wc::bitmapStride(8, kMoverSide)) * kMoverSide,
                            '\1');
    w.body().raw(wc::castSection(
        kCastBitmap,
        {{0,
          {wc::castPacket("back", 16,
                          backLayerRecord(kWidth, kHeight, kBackPalette, backPixels()))}},
         {1,
          {wc::castPacket("mover", 16,
                          wc::bitmapRecord(kMoverSide, kMoverSide, 8, {0, kMoverColour}, mover))}},
         {2,
          {wc::castPacket("tile", 16,
                          wc::bitmapRecord(kTileSide, kTileSide, 8, kTilePalette, tilePixels()))}},
         {3, {wc::castPacket("spare", 16, spareRecord())}}}));
    w.body().raw(wc::castSection(kCastModel, {{0, {wc::castPacket("cube", 1, cubeModel())}}}));
    w.body().raw(wc::castSection(kCastCamera, {{0, {wc::castPacket("eye", 0, cameraRecord())}}}));
    wc::ByteWriter text;
    text.u8(33).i32(120).u8(16).i32(0).u8(17).i32(1).u8(32).i32(1).text("Hello").u8(255);
    w.body().raw(wc::castSection(kCastText, {{0, {wc::castPacket("hello", 16, text.bytes())}}}));
    w.body().raw(wc::castSection(29, {{0, {wc::castPacket("tiles", 0, tileCast(2))}}}));
    w.body().raw(wc::castSection(4, {{0, {wc::castPacket("beep", -1, pcmSound())}}}));
    ScriptSettings::code(w, script.a.build());
    w.endBody();
    return w.build();
}

// An int as the fixture records it.
std::string hex(int v) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", v);
    return text;
}

Rgba rgb(uint32_t c) {
    return Rgba{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                static_cast<uint8_t>(c), 255};
}

// ---- The test's own picture of a frame ----

struct Vec3 {
    double x, y, z;
};
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

constexpr double kAspect = double(kWidth) / kHeight;

// Corner k of the cube in view space at `frame`: turned about y (left-handed, +z away from the
// camera), then moved to its place.
Vec3 cubeCorner(int k, int frame) {
    const double a = cubeTurn(frame), c = std::cos(a), s = std::sin(a);
    const double x = corner(k, 0), y = corner(k, 1), z = corner(k, 2);
    return {x * c + z * s + kCubeX, y + kCubeY, -x * s + z * c + kCubeZ};
}

// A view-space point on the surface (x from the left, y from the top, in pixels).
std::pair<double, double> project(Vec3 v) {
    const double t = std::tan(kFieldOfView / 2 * M_PI / 180);
    return {kWidth / 2.0 * (1 + v.x / (t * v.z)), kHeight / 2.0 * (1 - v.y * kAspect / (t * v.z))};
}

// The colour of the nearest cube face under the centre of pixel (px, py), or none.
bool cubeColour(int px, int py, int frame, uint32_t *colour) {
    const double t = std::tan(kFieldOfView / 2 * M_PI / 180);
    const Vec3 d{(2 * (px + 0.5) / kWidth - 1) * t, (1 - 2 * (py + 0.5) / kHeight) * t / kAspect,
                 1};
    double nearest = 1e300;
    for (int f = 0; f < 6; ++f) {
        const Vec3 p0 = cubeCorner(kFaces[f][0], frame), p1 = cubeCorner(kFaces[f][1], frame);
        const Vec3 p3 = cubeCorner(kFaces[f][3], frame);
        const Vec3 e1 = p1 - p0, e2 = p3 - p0, n = cross(e1, e2);
        const double along = dot(n, d);
        if (along == 0) continue;
        const double hit = dot(n, p0) / along;
        if (hit <= 0 || hit >= nearest) continue;
        const Vec3 h = Vec3{d.x * hit, d.y * hit, d.z * hit} - p0;
        const double u = dot(h, e1) / dot(e1, e1), v = dot(h, e2) / dot(e2, e2);
        if (u < 0 || u > 1 || v < 0 || v > 1) continue;
        nearest = hit;
        *colour = kFaceColours[f];
    }
    return nearest < 1e300;
}

// Whether pixel (px, py) lies within one pixel of a projected edge of the cube, where a
// rasteriser's edge rule may give either side.
bool nearCubeEdge(int px, int py, int frame) {
    const double x = px + 0.5, y = py + 0.5;
    for (int a = 0; a < 8; ++a) {
        for (int axis = 0; axis < 3; ++axis) {
            const int b = a | 1 << axis;
            if (b == a) continue;
            const auto [ax, ay] = project(cubeCorner(a, frame));
            const auto [bx, by] = project(cubeCorner(b, frame));
            const double dx = bx - ax, dy = by - ay;
            double u = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
            u = u < 0 ? 0 : u > 1 ? 1 : u;
            if (std::hypot(x - (ax + u * dx), y - (ay + u * dy)) < 1.0) return true;
        }
    }
    return false;
}

// The cube's centre on the surface at `frame`.
std::pair<int, int> cubeCentre(int frame) {
    const auto [x, y] = project(Vec3{kCubeX, kCubeY, kCubeZ});
    (void)frame;
    return {static_cast<int>(x), static_cast<int>(y)};
}

// The surface after `frame`, computed on the CPU: the back bitmap 1:1, the cube over it, then the
// front layer (the tile band, the moving bitmap while it is shown, the spare bitmap once the cube
// was picked). `free` marks the pixels along the cube's edges, which are not compared.
struct Picture {
    std::vector<Rgba> image;
    std::vector<bool> free;
};

Picture expectedFrame(int frame, bool spareShown = false) {
    Picture p;
    p.image.resize(static_cast<size_t>(kWidth) * kHeight);
    p.free.assign(p.image.size(), false);
    auto at = [](int x, int y) { return static_cast<size_t>(y * kWidth + x); };
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint32_t face = 0;
            p.image[at(x, y)] =
                cubeColour(x, y, frame, &face) ? rgb(face) : rgb(kBackPalette[backIndex(x, y)]);
            p.free[at(x, y)] = nearCubeEdge(x, y, frame);
        }
    }
    auto fill = [&](int left, int top, int w, int h, uint32_t colour) {
        for (int y = top; y < top + h && y < kHeight; ++y) {
            for (int x = left; x < left + w && x < kWidth; ++x) {
                p.image[at(x, y)] = rgb(colour);
                p.free[at(x, y)] = false;
            }
        }
    };
    for (int y = kTileY; y < kTileY + kTileHeight; ++y)
        for (int x = 0; x < kWidth; ++x) p.image[at(x, y)] = rgb(kTilePalette[tileIndex(x)]);
    if (frame < kHideFrame) fill(moverX(frame), kMoverY, kMoverSide, kMoverSide, kMoverColour);
    if (spareShown) fill(kSpareX, kSpareY, kSpareSide, kSpareSide, kSpareColour);
    return p;
}

// The little-endian 16-bit and 32-bit words of `s` at `at`.
uint32_t word16(const std::string &s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1]))
                                             << 8;
}
uint32_t word32(const std::string &s, size_t at) { return word16(s, at) | word16(s, at + 2) << 16; }

// Whether `file` is a RIFF WAVE file of 16-bit stereo PCM at 22,050 Hz holding `samples`.
::testing::AssertionResult isWave(const std::string &file, size_t samples) {
    if (file.size() < 44 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 8, "WAVEfmt ") != 0)
        return ::testing::AssertionFailure() << "not a RIFF WAVE file of " << file.size();
    if (word32(file, 4) != file.size() - 8) return ::testing::AssertionFailure() << "RIFF size";
    if (word16(file, 20) != 1 || word16(file, 22) != 2 || word32(file, 24) != 22050 ||
        word16(file, 34) != 16)
        return ::testing::AssertionFailure() << "format";
    if (file.compare(36, 4, "data") != 0 || word32(file, 40) != samples)
        return ::testing::AssertionFailure() << "data chunk";
    return ::testing::AssertionSuccess();
}

// The names in `dir` other than "." and "..".
std::vector<std::string> filesIn(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

class ShippedFrame : public wc::ContentFrameJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_PATH); }
    void SetUp() override {
        ContentFrameJvm::SetUp();
        // Java's native-library folder holds the shipped tile-repeat plug-in.
        setSoLibraryPath(PRISM_TESTLIBS_DIR);
        // Java measures the text; a text of no width has no view.
        answerInt("textGetFontWidth", 60);
        answerInt("textGetFontHeight", 16);
        temp_ = tavi::test::scratchDir("shipped_temp");
        ASSERT_FALSE(temp_.empty());
        useTemporaryFolder(temp_);
        e_->SetBooleanField(host_, e_->GetFieldID(cls_, "transferMode", "Z"), JNI_TRUE);
        noException();
    }
    void TearDown() override {
        ContentFrameJvm::TearDown();
        std::string command = "rm -rf '" + temp_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    // The whole surface against `want`; the first few differing pixels are named.
    void expectSurface(const Picture &picture, const std::string &label) {
        const std::vector<Rgba> got = GlOffscreen::get().readPixels();
        const std::vector<Rgba> &want = picture.image;
        ASSERT_EQ(got.size(), want.size());
        int wrong = 0;
        std::ostringstream first;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const Rgba g = got[static_cast<size_t>(y * kWidth + x)];
                const Rgba w = want[static_cast<size_t>(y * kWidth + x)];
                if (picture.free[static_cast<size_t>(y * kWidth + x)]) continue;
                if (g.r == w.r && g.g == w.g && g.b == w.b) continue;
                if (++wrong <= 5) {
                    first << " (" << x << "," << y << ") got " << int(g.r) << " " << int(g.g) << " "
                          << int(g.b) << " want " << int(w.r) << " " << int(w.g) << " " << int(w.b)
                          << ";";
                }
            }
        }
        if (wrong != 0) {
            ADD_FAILURE() << label << ": " << wrong << " pixels differ:" << first.str()
                          << " saved as " << GlOffscreen::get().savePng(label);
        }
    }
    // The calls the probe class recorded since the last take, one a line.
    std::string probeCalls() {
        jclass probe = tavi::test::findClass(kProbeClass);
        const jmethodID take = e_->GetStaticMethodID(probe, "takeCalls", "()Ljava/lang/String;");
        std::string calls =
            tavi::test::takeJavaText(static_cast<jstring>(e_->CallStaticObjectMethod(probe, take)));
        e_->DeleteGlobalRef(probe);
        noException();
        return calls;
    }
    // A press of pointer 0 at (x, y) of the surface.
    void pointer(int x, int y) {
        e_->CallVoidMethod(host_, method("eventMouseDown", "(II)V"), handle, 0);
        noException();
        e_->CallVoidMethod(host_, method("eventMouseMove", "(IIII)V"), handle, x, y, 0);
        noException();
    }
    std::string temp_;
};

TEST_F(ShippedFrame, TheLibraryLinksNoJavaVm) {
    const std::string command = std::string("readelf -d '") + PRISMENGINE_PATH + "'";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string table;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p) != nullptr) table += buffer;
    ASSERT_EQ(pclose(p), 0);
    EXPECT_NE(table.find("(NEEDED)"), std::string::npos) << table;
    EXPECT_EQ(table.find("libjvm"), std::string::npos) << table;
    EXPECT_EQ(table.find("libjava"), std::string::npos) << table;
}

TEST_F(ShippedFrame, AFiftyFrameContentPlaysThroughTheNatives) {
    std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(sizeof kServerBytes - 1) +
        "\r\nConnection: close\r\n\r\n" + kServerBytes;
    HttpServer server(reply);
    probeCalls();
    start("shipped_frame", "e2e.pze", content(server.url("/fetch.bin")), kWidth, kHeight, 32);
    std::vector<std::vector<std::string>> records;  // the fixture's calls during each update
    std::vector<int> waits;
    std::string fetched;  // the fetched file while the instance still holds it
    std::string wave;     // the sound's file while the instance still holds it
    std::string wavePath;
    for (int frame = 1; frame <= kUpdates; ++frame) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        waits.push_back(update(handle));
        glFinish();
        records.push_back(callLines());
        for (const std::string &line : named(records.back(), "soundOpen")) {
            wavePath = bytesIn(line);
            wave = tavi::test::slurp(wavePath.c_str());
        }
        if (frame == 1 || frame == 10 || frame == 20)
            expectSurface(expectedFrame(frame), "frame" + std::to_string(frame));
        // The pointer presses on the cube before frame 30; the spare bitmap shows from then on.
        if (frame == kPickFrame - 1) {
            const auto [x, y] = cubeCentre(frame);
            pointer(x, y);
        }
        if (frame == kPickFrame + 1) expectSurface(expectedFrame(frame, true), "picked");
        for (const std::string &line : named(records.back(), "embeddedSetString")) {
            if (line.find(hex(kFileNameId)) == std::string::npos) continue;
            fetched = tavi::test::slurp(bytesIn(line).c_str());
        }
        // The fetch runs on a Java thread: the frames wait for it, as a host's display would.
        if (waits.back() > 0) usleep(static_cast<useconds_t>(waits.back()) * 1000);
    }

    // The frame wait while the score plays, then -1 once it has ended.
    for (int i = 0; i < kUpdates; ++i) {
        if (i < kFrames)
            EXPECT_TRUE(waits[i] >= 0 && waits[i] <= 34) << "update " << i + 1 << ": " << waits[i];
        else
            EXPECT_EQ(waits[i], -1) << "update " << i + 1;
    }
    // The probe's result in the first frame, from one call that received the script's four
    // arguments; the fetched file's name once, holding the server's bytes.
    EXPECT_EQ(probeCalls(),
              "mix(" + std::to_string(kProbeArgument) + ", 2.5, " + "6672616d65, [1 2 3])");
    EXPECT_EQ(named(records[0], "embeddedSetState"),
              (std::vector<std::string>{"embeddedSetState(" + hex(kProbeId) + ", " +
                                        hex(kProbeValue) + ")"}));
    EXPECT_EQ(fetched, kServerBytes);
    EXPECT_EQ(server.requests(), 1);
    // One text view, placed at the track's place, shown from the first frame and not hidden while
    // the score plays.
    std::vector<std::string> all;
    for (const auto &r : records) all.insert(all.end(), r.begin(), r.end());
    ASSERT_EQ(named(all, "textCreate").size(), 1u);
    const std::vector<std::string> places = named(all, "textSetPos");
    ASSERT_FALSE(places.empty());
    const std::string view = places[0].substr(11, places[0].find(',') - 11);
    for (const std::string &line : places)
        EXPECT_EQ(line, "textSetPos(" + view + ", " + hex(kTextX) + ", " + hex(kTextY) + ")");
    EXPECT_EQ(named(records[0], "textSetVisible"),
              std::vector<std::string>{"textSetVisible(" + view + ", true)"});
    for (int i = 0; i < kFrames; ++i) {
        for (const std::string &line : named(records[static_cast<size_t>(i)], "textSetVisible"))
            EXPECT_EQ(line, "textSetVisible(" + view + ", true)") << "update " << i + 1;
    }
    // The sound plays in frame 5 only, on the Java sound of a valid WAVE file.
    EXPECT_TRUE(isWave(wave, 1000));
    for (int i = 0; i < kUpdates; ++i) {
        const auto plays = named(records[static_cast<size_t>(i)], "soundPlay");
        EXPECT_EQ(plays.size(), i == kSoundFrame - 1 ? 1u : 0u) << "update " << i + 1;
    }
    // Closing takes the fetched file with it. The sound's WAVE file stays for the host, which the
    // instance asked at its start to delete its temporary files (it does so when the next first
    // instance opens).
    EXPECT_EQ(named(records[0], "deleteTemporaryAll").size(), 1u);
    close(handle);
    handle = 0;
    ASSERT_EQ(wavePath.compare(0, temp_.size() + 1, temp_ + "/"), 0) << wavePath;
    EXPECT_EQ(filesIn(temp_), std::vector<std::string>{wavePath.substr(temp_.size() + 1)});
}

}  // namespace
