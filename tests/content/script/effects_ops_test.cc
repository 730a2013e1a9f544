// Stage effects as bytecode over a loaded content with a texture, a bitmap and a text cast: text
// drawn into textures with its rectangle, the screen sub-commands, render targets, palettes,
// lines, skins and levels of detail, the stage answered by a recording double, and the refusals.
// Every row ends with a marker statement.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/content/script/loaded_machine.h"
#include "tests/content/script/stage_double.h"

namespace {

using tavi::test::content::bitmapRecord;
using tavi::test::content::ByteWriter;
using tavi::test::content::castPacket;
using tavi::test::content::castSection;
using tavi::test::content::kSvInteger;
using tavi::test::content::LoadedMachine;
using tavi::test::content::scoreBlock;
using tavi::test::content::ScoreWriter;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
using tavi::test::content::StageDouble;
using tavi::test::content::TrackWriter;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

using Emit = std::function<void(ScriptAssembler &)>;

// Texture 0, bitmap 0, text 0 (100 x 20 once started), one score of two 3D tracks.
std::string castsBody() {
    // A bitmap header of 40 bytes, the size it states in its first field: one pixel wide and high,
    // one plane, 32 bits per pixel and so 4 bytes of image. The 16-bit fields are written as two
    // bytes, low byte first.
    ByteWriter header;
    header.i32(40).i32(1).i32(1).u8(1).u8(0).u8(32).u8(0).i32(0).i32(4).i32(0).i32(0).i32(0).i32(0);
    ByteWriter texture;
    // Both lengths must match what follows them: 40 for the header bytes and 4 for the single
    // pixel.
    texture.u8(50).i32(0).i32(40).raw(header.bytes()).i32(4).raw("\x01\x02\x03\x04").u8(255);
    ByteWriter text;
    text.u8(33).i32(120).u8(16).i32(0x00FFFFFF).u8(17).i32(0x00FFFFFE).u8(32).i32(1).text("hi");
    text.u8(255);
    // Two rows of two 8-bit pixels, each padded to 4 bytes. The explicit length 8 is needed
    // because the literal contains zero bytes, and the string would otherwise end after the first
    // byte.
    std::string rows("\x01\x00\x00\x00\x00\x01\x00\x00", 8);
    ScoreWriter s;
    s.tracks(2).name("main").frameKinds(std::string("\x00\x00", 2));
    for (int k = 0; k < 2; ++k) {
        TrackWriter t;
        t.parent(-1).length(2).type(0).cast(-1);
        s.track(t.end());
    }
    std::string body =
        ByteWriter().u8(0xE1).i32(1).u8(0xE2).i32(1).u8(0xE3).i32(1).u8(0xEF).i32(1).bytes();
    // The section numbers 1, 2 and 3 are the cast kinds that started asks CastCheck for.
    body += castSection(1, {{0, {castPacket("tex", 16, texture.bytes())}}});
    body += castSection(
        2, {{0, {castPacket("pal", 16, bitmapRecord(2, 2, 8, {0x102030, 0x405060}, rows, ""))}}});
    body += castSection(3, {{0, {castPacket("caption", 16, text.bytes())}}});
    return body + std::string(1, '\x20') + scoreBlock({s.end()});
}

// The casts are asserted before text 0 is dereferenced. Its size is fixed here so that the
// rectangles in the rows can be worked out by hand.
void started(LoadedMachine &m) {
    ASSERT_TRUE(m.startTimeline());
    ASSERT_TRUE(m.player.CastCheck(0, 1));
    ASSERT_TRUE(m.player.CastCheck(0, 2));
    ASSERT_TRUE(m.player.CastCheck(0, 3));
    m.player.casts.texts[0]->width = 100;
    m.player.casts.texts[0]->height = 20;
}

// Holds copies instead of the machine, because the machine and the recording stage both end with
// run.
struct Outcome {
    int value = -9;
    bool marked = false;
    std::vector<std::string> errors;
    std::vector<std::string> calls;
};

// out = <expression> (or the statement alone), then the marker.
Outcome run(const Emit &emit, bool expression = true) {
    // Declared before the machine, so it is destroyed after it. The 77 is the answer the status
    // word row expects back.
    StageDouble stage;
    stage.status = 77;
    ScriptAssembler a;
    const int mark = a.global("mark", kSvInteger);
    // No row wants -9, so an expected 0 also proves that the operation delivered a value.
    const int out = a.global("out", kSvInteger, ScriptConst::of(-9));
    const int entry = a.newLabel();
    a.body(entry);
    if (expression) {
        a.stmt(ss::kSymbol).global(out);
        emit(a);
        a.end();
    } else {
        emit(a);
    }
    auto m = LoadedMachine::runMarked(a, entry, mark, castsBody(), started);
    Outcome o;
    EXPECT_TRUE(m->ready());
    if (!m->ready()) return o;
    o.value = m->global(out).i;
    o.marked = m->marked(mark);
    o.errors = m->takeErrors();
    o.calls = stage.calls;
    return o;
}

// One row: the expression, its value, the stage calls it makes and the errors it raises; a fatal
// row ends its body before the marker.
struct Row {
    // The errors are texts here, and whether a row is fatal is stated instead of being worked out
    // from a code.
    const char *name;
    Emit expr;
    int want;
    std::vector<std::string> calls;
    std::vector<std::string> errors = {};
    bool fatal = false;
};

void expectRows(const std::vector<Row> &rows) {
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Outcome o = run(r.expr);
        EXPECT_EQ(o.marked, !r.fatal);
        // Compared for fatal rows too: undefined screen sub-code 24 must still store its 0 before
        // the body ends.
        EXPECT_EQ(o.value, r.want);
        EXPECT_EQ(o.calls, r.calls);
        EXPECT_EQ(o.errors, r.errors);
    }
}

// The operands are captured by value, so the emitter stays usable after this call returns. The
// expression is left open for run to end, or for a row to add further operands.
Emit fn(uint8_t code, std::vector<int> operands) {
    return [=](ScriptAssembler &a) {
        a.u8(sx::kCall).u8(241).u8(code);
        for (int v : operands) a.intExpr(v);
    };
}

Emit screen(uint8_t sub, std::vector<int> operands) {
    return [=](ScriptAssembler &a) {
        a.u8(sx::kCall).u8(241).u8(61).u8(sub);
        for (int v : operands) a.intExpr(v);
    };
}

TEST(ScriptEffects, TextIntoATextureByScalesOrSize) {
    const std::vector<Row> cases = {
        {"scaled by the text's size",
         [](ScriptAssembler &a) {
             // With a text cast the last pair scales its 100 x 20: right is 5 + 100 * 2.0 = 205
             // and bottom is 7 + 20 * 0.5 = 17.
             a.u8(sx::kCall).u8(241).u8(46).intExpr(0).intExpr(0).intExpr(5).intExpr(7);
             a.pushFloat(2.0).end().pushFloat(0.5).end().intExpr(1);
         },
         1,
         {"RenderTextTexture(0,0,0,5,7,205,17,1)"},
         {}},
        {"explicit size",
         [](ScriptAssembler &a) {
             // Here the pair is a size even though a text cast is given: 5 + 30 = 35 and 7 + 40 =
             // 47.
             a.u8(sx::kCall).u8(241).u8(47).intExpr(0).intExpr(0).intExpr(5).intExpr(7);
             a.intExpr(30).intExpr(40).intExpr(0);
         },
         1,
         {"RenderTextTexture(0,0,0,5,7,35,47,0)"},
         {}},
        {"no text cast takes a size",
         [](ScriptAssembler &a) {
             // A text cast of -1 means none, so there is nothing to scale and the pair counts as a
             // size: 1 + 3 = 4 and 2 + 4 = 6.
             a.u8(sx::kCall).u8(241).u8(46).intExpr(0).intExpr(-1).intExpr(1).intExpr(2);
             a.intExpr(3).intExpr(4).intExpr(1);
         },
         1,
         {"RenderTextTexture(0,0,-1,1,2,4,6,1)"},
         {}},
        {"a missing texture reads its five operands",
         [](ScriptAssembler &a) {
             // Texture 3 does not exist, so the stage is not called, yet the operands after the
             // text cast are still consumed and the marker is reached.
             a.u8(sx::kCall).u8(241).u8(46).intExpr(3).intExpr(0).intExpr(5).intExpr(7);
             a.pushFloat(2.0).end().pushFloat(0.5).end().intExpr(1);
         },
         0,
         {},
         LoadedMachine::texts({kScErrInvalidCast})},
        {"texture form without a text cast",
         [](ScriptAssembler &a) {
             // This form has no size operands, and without a text cast the right and bottom edges
             // fall back to left and top.
             a.u8(sx::kCall).u8(241).u8(55).intExpr(0).intExpr(-1).intExpr(5).intExpr(7);
             a.intExpr(1);
         },
         1,
         {"RenderTextTexture(0,0,-1,5,7,5,7,1)"},
         {}},
        {"track form with a text cast",
         [](ScriptAssembler &a) {
             // The rectangle takes the text's own size, 5 + 100 = 105 and 7 + 20 = 27. The last
             // operand, 99, is read but does not appear in the call.
             a.u8(sx::kCall).u8(241).u8(57).intExpr(0).intExpr(1).intExpr(2).intExpr(0);
             a.intExpr(5).intExpr(7).intExpr(0).intExpr(99);
         },
         1,
         {"RenderTextTexture(1,2,0,5,7,105,27,4)"},
         {}},
        {"track form on a missing track",
         [](ScriptAssembler &a) {
             a.u8(sx::kCall).u8(241).u8(57).intExpr(0).intExpr(9).intExpr(2).intExpr(0);
             a.intExpr(5).intExpr(7).intExpr(0).intExpr(99);
         },
         0,
         {},
         LoadedMachine::texts({kScErrInvalidTrack})},
        {"texture form with a missing text cast",
         [](ScriptAssembler &a) {
             // Unlike -1, an index that names no text cast is an error and stops the drawing.
             a.u8(sx::kCall).u8(241).u8(55).intExpr(0).intExpr(4).intExpr(5).intExpr(7);
             a.intExpr(1);
         },
         0,
         {},
         LoadedMachine::texts({kScErrInvalidCast})},
    };
    expectRows(cases);
}

TEST(ScriptEffects, ScreenSubCommandsAndRenderTargets) {
    const auto badTrack = LoadedMachine::texts({kScErrInvalidTrack});
    // A score and track pair reaches the stage as one number, so 0, 1 becomes 1. Sub-code 25 with
    // command 2 accepts the pair 0, 9, though track 9 does not exist, while 26 with command 0
    // refuses the same pair. Function 44 has no height operand, so its width 16 is passed for both
    // sides.
    const std::vector<Row> cases = {
        {"16 back-scene buffer on", screen(16, {}), 0, {}},
        {"17 off", screen(17, {}), 0, {}},
        {"18 rectangle", screen(18, {1, 2, 3, 4, 5}), 0, {}},
        {"19 setting word", screen(19, {6}), 0, {"SetSettingWord(6)"}},
        {"20 status word", screen(20, {}), 77, {"StatusWord()"}},
        {"21 render target",
         screen(21, {0, 64, 32, 0, 1, 5, 6}),
         1,
         {"SetRenderdTexture(0,0,64,32,1,5,6)"}},
        {"21 with a missing camera", screen(21, {0, 64, 32, 0, 8, 5, 6}), 0, {}, badTrack},
        {"22 state", screen(22, {0, 1}), 1, {"SetRenderdTextureState(0,0,1)"}},
        {"23 release", screen(23, {0}), 1, {"SetRenderdTexture(0,0,0,0,-1,-1,0)"}},
        {"25 bitmap command 2",
         screen(25, {3, 2, 7, 8, 0, 9}),
         1,
         {"SetRenderdTextureBitmap(3,0,2,7,8,0)"}},
        {"26 command 1 names the camera",
         screen(26, {3, 1, 7, 8, 0, 1}),
         1,
         {"SetRenderdTextureBitmap(3,1,1,7,8,1)"}},
        {"26 command 0 on a missing track", screen(26, {3, 0, 7, 8, 0, 9}), 0, {}, badTrack},
        {"24 is not defined", screen(24, {}), 0, {}, LoadedMachine::texts({kScErrCode}), true},
        {"render target, width only",
         fn(44, {0, 16, 0, 1}),
         1,
         {"SetRenderdTexture(0,0,16,16,1,-1,0)"}},
    };
    expectRows(cases);
}

// Writes the integers before the floats, so it fits just those sub-codes whose operands come in
// that order.
Emit group(uint8_t sub, std::vector<int> operands, std::vector<double> floats = {}) {
    return [=](ScriptAssembler &a) {
        a.u8(sx::kCall).u8(241).u8(63).u8(sub);
        for (int v : operands) a.intExpr(v);
        for (double f : floats) a.pushFloat(f).end();
    };
}

TEST(ScriptEffects, PalettesLinesShadowsSkinsAndLevelsOfDetail) {
    const auto badCast = LoadedMachine::texts({kScErrInvalidCast});
    const auto badTrack = LoadedMachine::texts({kScErrInvalidTrack});
    // Line slot 128 is still passed to the stage, and the 0 is what comes back, whereas a missing
    // cast or track is refused before any stage call. The blur rows tell two cases of 0 apart: a
    // valid track on a stage that is not running raises nothing, and a missing track raises its
    // error.
    const std::vector<Row> cases = {
        {"palette of two bitmaps: this back end copies nothing", fn(58, {0, 0}), 0, {}, {}},
        {"palette of a missing bitmap", fn(58, {0, 1}), 0, {}, badCast},
        {"palette of a missing texture", fn(59, {0, 2}), 0, {}, badCast},
        {"line",
         fn(194, {3, 1, 10, 20, 30, 40, 255, 128, 0, 200, 9}),
         1,
         {"Line2DOn(3,1,10,20,30,40,255,128,0,200,9)"},
         {}},
        {"line slot 128",
         fn(194, {128, 1, 10, 20, 30, 40, 255, 128, 0, 200, 9}),
         0,
         {"Line2DOn(128,1,10,20,30,40,255,128,0,200,9)"},
         {}},
        {"stencil shadow",
         [](ScriptAssembler &a) {
             // fn writes the integers into the same assembler, and the float is then added to the
             // still open expression.
             fn(201, {0, 0, 0, 1, 2, 3})(a);
             a.pushFloat(0.5).end();
         },
         0,
         {},
         {}},
        {"stencil shadow of a missing light",
         [](ScriptAssembler &a) {
             // The light is named by score and track as well, so 0, 7 raises the track error, not
             // the cast error.
             fn(201, {0, 0, 0, 7, 2, 3})(a);
             a.pushFloat(0.5).end();
         },
         0,
         {},
         badTrack},
        {"skin attached", group(29, {0, 1, 4}), 1, {"IsAttachExSkin2(1,4)"}, {}},
        {"skin by name", group(28, {0, 0, 4, 1, 0}), 1, {"ChangeExSkinByName2(0,4,1,0)"}, {}},
        {"level of detail",
         group(26, {0, 1, 2}, {10.5, -1}),
         1,
         {"LODSet3DTrack(1,2,10.5,-1)"},
         {}},
        {"level of detail of a missing track", group(26, {1, 0, 2}, {10.5, -1}), 0, {}, badTrack},
        {"motion blur on a stage that is not running", group(18, {0, 1, 5}, {0.5}), 0, {}, {}},
        {"motion blur of a missing track", group(18, {0, 5, 5}, {0.5}), 0, {}, badTrack},
    };
    expectRows(cases);
}

TEST(ScriptEffects, ShadowLightsAreNotAvailable) {
    // Passes false because this is a statement and cannot be stored into a global. The refusal is
    // fatal, so the marker stays unset.
    Outcome o = run([](ScriptAssembler &a) { a.stmt(ss::kExtended).u8(192); }, false);
    EXPECT_FALSE(o.marked);
    EXPECT_EQ(o.errors, LoadedMachine::texts({kScErrNotImplemented}));
}

}  // namespace
