// Bitmap and texture cast properties as bytecode over a loaded content with a palette bitmap,
// a bitmap with an external file and a texture with a parameter record: pictures replaced from
// BMP and PNG files, flag bits, colour key and sizes, freeing and loading pixels, the texture
// parameter pairs, and the errors with the operands a missing cast still reads. Every row ends
// with a marker statement.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/content/script/cast_property_contents.h"
#include "tests/content/script/cast_rows.h"
#include "tests/content/script/loaded_machine.h"
#include "tests/content/support/picture_writer.h"

namespace {

using tavi::test::content::bmpFile;
namespace casts = tavi::test::content::casts;
using tavi::test::content::ByteWriter;
using tavi::test::content::castPacket;
using tavi::test::content::castSection;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvNumber;
using tavi::test::content::LoadedMachine;
using tavi::test::content::pngImage;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

using tavi::test::content::rows::castFn;
using tavi::test::content::rows::castSt;
using tavi::test::content::rows::Emit;
using tavi::test::content::rows::ints;
using tavi::test::content::rows::num;
using tavi::test::content::rows::seq;
using tavi::test::content::rows::str;
using Prepare = std::function<void(LoadedMachine &)>;

// Bitmap 0 "pal" (2 x 2, 8 bits), bitmap 1 "ext" naming the external file ext.bmp, texture 0
// "tex" with a parameter record, text 0.
std::string castsBody() {
    // The numbers written here match the entries in the sections below: one of type 1, two of type
    // 2 and one of type 3. Keep both in step when adding a cast.
    std::string body =
        ByteWriter().u8(0xE1).i32(1).u8(0xE2).i32(2).u8(0xE3).i32(1).u8(0xEF).i32(1).bytes();
    body += castSection(3, {{0, {castPacket("caption", 16, casts::oneLineText("hi"))}}});
    body += castSection(2, {{0, {castPacket("pal", 16, casts::paletteBitmap(false))}},
                            {1, {castPacket("ext", 16, casts::paletteBitmap(true), "ext.bmp")}}});
    body += castSection(1, {{0, {castPacket("tex", 16, casts::textureWithParams())}}});
    return body + casts::emptyScoreSection();
}

// The index is not checked, so call CastCheck first where the cast may be gone. The pointer refers
// to a cast of this machine, so keep the Outcome that holds the machine while using it.
BMPDATA *bitmap(LoadedMachine &m, int n) { return m.player.casts.bitmaps[n]; }
BMPDATA *texture(LoadedMachine &m, int n) { return m.player.casts.textures[n]; }

// Each test gets its own temporary folder with three picture files, and each call of run builds a
// fresh machine over the same casts. Rows of a table therefore cannot see each other's changes;
// only the files are shared between them.
class ScriptBitmapCast : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/script_bitmaps_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = std::string(pattern) + "/";
        // One row of three 8-bit pixels is padded to four bytes, as BMP rows are. The explicit
        // length 4 is needed because the data starts with a zero byte, which would otherwise end
        // the string at once.
        put("ext.bmp", bmpFile(3, 1, 8, {0x0000FF, 0x00FF00}, std::string("\x00\x01\x00\x00", 4)));
        // Four pixels by two rows need no padding, hence exactly 8 bytes. The width 4 differs from
        // the 2 of "pal" and the 5 of the PNG, so a width alone tells which picture is in place.
        put("new.bmp", bmpFile(4, 2, 8, {0x0000FF}, std::string(8, '\0')));
        put("pic.png", pngImage(5, 3, PNG_COLOR_TYPE_RGBA, 8, [](int x, int y, int c) {
                return static_cast<uint8_t>(x + y + c);
            }));
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so a file added in SetUp must be listed here too.
        for (const char *name : {"ext.bmp", "new.bmp", "pic.png"}) unlink((dir_ + name).c_str());
        rmdir(dir_.c_str());
    }
    void put(const std::string &name, const std::string &bytes) const {
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk when put returns.
        std::ofstream(dir_ + name, std::ios::binary) << bytes;
    }

    // What a script left behind. The machine is kept so that tests can inspect its casts
    // afterwards; value stays -9 and marked stays false when the machine did not get ready.
    struct Outcome {
        std::unique_ptr<LoadedMachine> m;
        float value = -9;
        bool marked = false;
        std::vector<std::string> errors;
    };

    // The statements, then out = the expression (when given).
    Outcome run(const Emit &stmts, const Emit &expr = {}, const Prepare &before = nullptr) {
        ScriptAssembler a;
        const int mark = a.global("mark", kSvInteger);
        // Starts at -9, a value no row expects, so a result that was never assigned cannot pass
        // for a real 0 or 1.
        const int out = a.global("out", kSvNumber, ScriptConst::num(-9));
        const int entry = a.newLabel();
        a.body(entry);
        // An empty Emit tests false, so passing {} leaves out the statements or the assignment.
        if (stmts) stmts(a);
        if (expr) {
            a.stmt(ss::kSymbol).global(out);
            expr(a);
            a.end();
        }
        Outcome o;
        const std::string dir = dir_;
        o.m = LoadedMachine::runMarked(a, entry, mark, castsBody(), [&](LoadedMachine &m) {
            snprintf(m.player.projectDirectory, sizeof m.player.projectDirectory, "%s",
                     dir.c_str());
            // A failed ASSERT returns from this callback only, not from run. It guards the lookup
            // of bitmap 1 on the following statement.
            ASSERT_TRUE(m.player.CastCheck(1, 2));
            // The project folder is set only now: the load's own try at the external file
            // failed, and is forgotten.
            bitmap(m, 1)->flags &= ~kBmpFlagExternalFailed;
            ASSERT_TRUE(m.player.CastCheck(0, 1));
            if (before) before(m);
        });
        // EXPECT with an explicit return, because ASSERT contains a bare return and cannot be used
        // in a function that returns a value.
        EXPECT_TRUE(o.m->ready());
        if (!o.m->ready()) return o;
        o.value = o.m->global(out).GetFloat();
        o.marked = o.m->marked(mark);
        o.errors = o.m->takeErrors();
        return o;
    }

    std::string dir_;
};

// The expression form, whose result run stores in out. Operands that the sub-code takes beyond the
// cast number are emitted by more.
Emit fn(uint8_t op, int cast, uint8_t sub, const Emit &more = {}) {
    return castFn(op, cast, sub, more);
}

// The statement form of the same operation, for the stmts argument of run; it yields no value to
// check, so tests read the effect back with fn.
Emit st(uint8_t op, int cast, uint8_t sub, const Emit &more = {}) {
    return castSt(op, cast, sub, more);
}

// Both codes lie 128 above the type number that CastCheck takes: 130 goes with type 2, 129 with
// type 1.
constexpr uint8_t kBitmapOp = 130;
constexpr uint8_t kTextureOp = 129;

// Sub-code 32 replaces the picture and returns 1, or 0 when it cannot. A failure raises no script
// error and leaves the old picture, so the failing rows expect the width of "pal", 2. The PNG has
// 32 bits per pixel against the 8 of "pal", and is refused there but accepted by the texture.
TEST_F(ScriptBitmapCast, PicturesReplacedFromFiles) {
    struct Case {
        const char *name;
        uint8_t op;
        Emit file;
        float want;
        int width;
    };
    const std::string absolutePng = dir_ + "pic.png";
    const Case cases[] = {
        {"relative BMP", kBitmapOp, str("new.bmp"), 1, 4},
        {"absolute PNG", kTextureOp, str(absolutePng), 1, 5},
        {"PNG of other depth", kBitmapOp, str(absolutePng), 0, 2},
        {"missing file", kBitmapOp, str("missing.bmp"), 0, 2},
        {"not a picture", kBitmapOp, str("pal"), 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run({}, fn(c.op, 0, 32, c.file));
        EXPECT_TRUE(o.marked);
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(o.value, c.want);
        BMPDATA *b = c.op == kBitmapOp ? bitmap(*o.m, 0) : texture(*o.m, 0);
        EXPECT_EQ(b->header->biWidth, c.width == 2 && c.op == kTextureOp ? 1 : c.width);
    }
    // The statement form drops the result, so the new size is read back: 64 gives the width, 4 for
    // new.bmp, and 65 the height, 3 for the PNG.
    Outcome stmt = run(st(kBitmapOp, 0, 32, str("new.bmp")), fn(kBitmapOp, 0, 64));
    EXPECT_EQ(stmt.value, 4);
    Outcome tex = run(st(kTextureOp, 0, 32, str(absolutePng)), fn(kTextureOp, 0, 65));
    EXPECT_EQ(tex.value, 3);
}

TEST_F(ScriptBitmapCast, FlagsColourKeyAndSizes) {
    struct Case {
        const char *name;
        Emit stmts;
        Emit read;
        float want;
        // Masks on the flags of bitmap 0 after the run: bits that must be set and bits that must
        // be clear. A mask of 0 checks nothing.
        uint32_t flagsSet;
        uint32_t flagsClear;
    };
    // Two properties are stored inverted: writing 0 through 36 sets kBmpFlagBackLayer, and writing
    // 1 through 98 clears kBmpFlagNotPickable. The read inverts again, so the script gets back
    // what it wrote, while the mask checks the stored bit. 100 is 36 + 64 and reaches the same
    // flag.
    const Case cases[] = {
        {"back layer off", st(kBitmapOp, 0, 36, ints({0})), fn(kBitmapOp, 0, 36), 0,
         kBmpFlagBackLayer, 0},
        {"back layer on through 100", st(kBitmapOp, 0, 100, ints({1})), fn(kBitmapOp, 0, 100), 1, 0,
         kBmpFlagBackLayer},
        {"32 bits", st(kBitmapOp, 0, 38, ints({1})), fn(kBitmapOp, 0, 38), 1, kBmpFlag32Bits, 0},
        {"not available", st(kBitmapOp, 0, 97, ints({1})), fn(kBitmapOp, 0, 97), 1,
         kBmpFlagNotAvailable, 0},
        {"pickable clears 0x8", st(kBitmapOp, 0, 98, ints({1})), fn(kBitmapOp, 0, 98), 1, 0,
         kBmpFlagNotPickable},
        {"not pickable sets 0x8", st(kBitmapOp, 0, 98, ints({0})), fn(kBitmapOp, 0, 98), 0,
         kBmpFlagNotPickable, 0},
        {"colour key", st(kBitmapOp, 0, 48, ints({0x123456})), fn(kBitmapOp, 0, 48), 0x123456, 0,
         0},
        {"script word", st(kTextureOp, 0, 16, ints({7})), fn(kTextureOp, 0, 16), 7, 0, 0},
        {"width", {}, fn(kBitmapOp, 0, 64), 2, 0, 0},
        {"top-down height reads positive", {}, fn(kBitmapOp, 0, 65), 2, 0, 0},
        {"load from memory", {}, fn(kBitmapOp, 0, 80, ints({1, 2})), 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o =
            run(c.stmts, c.read, [](LoadedMachine &m) { bitmap(m, 0)->header->biHeight = -2; });
        EXPECT_TRUE(o.marked);
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(o.value, c.want);
        EXPECT_EQ(bitmap(*o.m, 0)->flags & c.flagsSet, c.flagsSet);
        EXPECT_EQ(bitmap(*o.m, 0)->flags & c.flagsClear, 0u);
    }
    Outcome name = run({}, {});
    EXPECT_TRUE(name.marked);
}

TEST_F(ScriptBitmapCast, FreeThenLoadPixels) {
    // The external picture is read on load, dropped on free and read again.
    Outcome o = run(seq({st(kBitmapOp, 1, 112), st(kBitmapOp, 1, 113)}), fn(kBitmapOp, 1, 112));
    EXPECT_TRUE(o.marked);
    EXPECT_TRUE(o.errors.empty());
    EXPECT_EQ(o.value, 1);
    EXPECT_GT(bitmap(*o.m, 1)->pixelSize, 0);
    EXPECT_EQ(bitmap(*o.m, 1)->header->biWidth, 3);
    EXPECT_NE(bitmap(*o.m, 1)->flags & 0x20000000u, 0u);

    Outcome freed = run({}, fn(kBitmapOp, 1, 113));
    EXPECT_EQ(freed.value, 1);
    // Freeing has to reset the size together with the pointer, so that neither suggests pixels
    // that are gone.
    EXPECT_EQ(bitmap(*freed.m, 1)->pixelSize, 0);
    EXPECT_EQ(bitmap(*freed.m, 1)->pixels, nullptr);

    // Without an external file there is nothing to load again.
    Outcome plain = run(st(kBitmapOp, 0, 113), fn(kBitmapOp, 0, 112));
    EXPECT_EQ(plain.value, 0);
    EXPECT_EQ(bitmap(*plain.m, 0)->pixelSize, 0);
}

// A field answers to two sub-codes 32 apart, for example 39 and 71. Each row writes through one
// and reads through the other, in both directions and on a fresh machine each time, so a pair
// split over two fields would show up.
TEST_F(ScriptBitmapCast, TextureParameterPairsShareTheirField) {
    struct Case {
        uint8_t read;
        double written;
        float want;
    };
    const Case cases[] = {
        {39, 1.5, 1.5f},   {40, 2.5, 2.5f},     {41, 7, 7},      {42, 0.25, 0.25f}, {43, 0.5, 0.5f},
        {44, 0.75, 0.75f}, {45, 0.125, 0.125f}, {46, 1, 1},      {50, 1, 1},        {51, 9, 9},
        {52, 3.5, 3.5f},   {54, 4.5, 4.5f},     {55, 5.5, 5.5f}, {56, 6.5, 6.5f},   {57, 1, 1},
        {58, 12, 12},      {59, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.read));
        Outcome high =
            run(st(kTextureOp, 0, c.read + 32, num(c.written)), fn(kTextureOp, 0, c.read));
        EXPECT_TRUE(high.marked);
        EXPECT_TRUE(high.errors.empty());
        EXPECT_FLOAT_EQ(high.value, c.want);
        Outcome low =
            run(st(kTextureOp, 0, c.read, num(c.written)), fn(kTextureOp, 0, c.read + 32));
        EXPECT_FLOAT_EQ(low.value, c.want);
    }
    // The bits of the flag word.
    Outcome bits = run(seq({st(kTextureOp, 0, 90, ints({0})), st(kTextureOp, 0, 46, ints({1})),
                            st(kTextureOp, 0, 82, ints({1})), st(kTextureOp, 0, 91, ints({0}))}));
    // The high sub-codes here are 90 = 58 + 32, 82 = 50 + 32 and 91 = 59 + 32. The whole word is
    // compared, 0x7 = 1 + 2 + 4, so a stray bit fails the test as well.
    EXPECT_EQ(texture(*bits.m, 0)->texParam->flags, 0x7);
    // 89 is the partner of 57. A 1 written there must read as 0 through 59, although each of the
    // two reads back its own 1 in the table above.
    Outcome inverted = run(st(kTextureOp, 0, 89, ints({1})), fn(kTextureOp, 0, 59));
    EXPECT_EQ(inverted.value, 0);
    // A texture without a parameter record reads 0 and writes nothing.
    Outcome none = run(st(kTextureOp, 0, 72, num(4)), fn(kTextureOp, 0, 40), [](LoadedMachine &m) {
        // The pointer is cleared after the free so that nothing later uses or frees the record
        // again. The result 0, not the initial -9, shows that the read still ran and was assigned.
        free(texture(m, 0)->texParam);
        texture(m, 0)->texParam = nullptr;
    });
    EXPECT_TRUE(none.marked);
    EXPECT_EQ(none.value, 0);
}

// Cast 5 lies past the two bitmaps and the single texture. A call on it must still consume its
// operands, or the bytes after them would be read as something else; reaching the marker shows
// that the script stayed in step.
TEST_F(ScriptBitmapCast, ErrorsAndTheOperandsTheyRead) {
    const auto cast = LoadedMachine::texts({kScErrInvalidCast});
    struct Case {
        const char *name;
        Emit stmts;
        Emit expr;
        std::vector<std::string> errors;
        // True when the error ends the script, so the marker statement after the row is not
        // reached.
        bool fatal;
    };
    // The first operand of 66 is the text number: 7 does not exist and reports an invalid cast,
    // while 0 is the one loaded text. Deleting a missing cast with 19 is the quiet exception, with
    // no error at all.
    const Case cases[] = {
        {"texture 37",
         {},
         fn(kTextureOp, 0, 37),
         LoadedMachine::texts({kScErrNotImplemented}),
         true},
        {"texture 53 read", {}, fn(kTextureOp, 0, 53), LoadedMachine::texts({kScErrCode}), true},
        {"texture 85 write",
         st(kTextureOp, 0, 85, num(1)),
         {},
         LoadedMachine::texts({kScErrNotImplemented}),
         true},
        {"bitmap has no texture fields",
         {},
         fn(kBitmapOp, 0, 40),
         LoadedMachine::texts({kScErrCode}),
         true},
        {"missing bitmap text rendering",
         {},
         fn(kBitmapOp, 5, 66, ints({0, 1, 2, 3, 4, 5, 6})),
         cast,
         false},
        {"missing bitmap picture", {}, fn(kBitmapOp, 5, 32, str("new.bmp")), cast, false},
        {"missing texture memory load", {}, fn(kTextureOp, 5, 80, ints({1, 2})), cast, false},
        {"missing texture field write", st(kTextureOp, 5, 72, num(1)), {}, cast, false},
        {"missing texture load", {}, fn(kTextureOp, 5, 112), cast, false},
        {"missing texture delete", st(kTextureOp, 5, 19), {}, {}, false},
        {"text rendering without a text",
         {},
         fn(kBitmapOp, 0, 66, ints({7, 1, 2, 3, 4, 5, 6})),
         cast,
         false},
        {"text rendering", {}, fn(kBitmapOp, 0, 66, ints({0, 1, 2, -3, 4, 5, 6})), {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(c.stmts, c.expr);
        EXPECT_EQ(o.marked, !c.fatal);
        // Compares the whole list, so an extra or repeated error fails too.
        EXPECT_EQ(o.errors, c.errors);
    }
    // Deleting an existing bitmap empties its slot, and CastCheck then refuses the number.
    Outcome gone = run(st(kBitmapOp, 0, 19));
    EXPECT_TRUE(gone.marked);
    EXPECT_FALSE(gone.m->player.CastCheck(0, 2));
}

}  // namespace
