// Model cast properties as bytecode over a loaded content with a two-sector model and two
// textures: colours as 0-255, clamps, model-level writes, wrap flags, bit tests, texture slots,
// the sector text, sector files, restores from the backup table, skins through the recording
// double, and the errors with the operands each refused form still reads. Every row ends with a
// marker statement.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "tests/content/script/cast_property_contents.h"
#include "tests/content/script/cast_rows.h"
#include "tests/content/script/loaded_machine.h"
#include "tests/content/script/stage_double.h"

namespace {

namespace casts = tavi::test::content::casts;
using tavi::test::content::ByteWriter;
using tavi::test::content::castPacket;
using tavi::test::content::castSection;
using tavi::test::content::GeometryBlock;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvNumber;
using tavi::test::content::kSvString;
using tavi::test::content::LoadedMachine;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
using tavi::test::content::sectorFile;
using tavi::test::content::StageDouble;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

using tavi::test::content::rows::castFn;
using tavi::test::content::rows::castSt;
using tavi::test::content::rows::Emit;
using tavi::test::content::rows::ints;
using tavi::test::content::rows::num;
using Prepare = std::function<void(LoadedMachine &)>;

// Textures 0 and 1; model 0 "robot" with sector 0 "body" (colour 1 = 0.25, 0.5, 0.75, alpha 1,
// slot 0 showing texture 0, slot 1 showing texture 1) and sector 1 "arm" without slots.
std::string castsBody() {
    // The table sizes come first and must cover the casts below: one model under 0xE0, two
    // textures under 0xE1. Model 3, skin 4 or texture 5 in the tests therefore name casts that do
    // not exist.
    std::string body = ByteWriter().u8(0xE0).i32(1).u8(0xE1).i32(2).u8(0xEF).i32(1).bytes();
    body += castSection(0, {{0, {castPacket("robot", 1, casts::twoSectorModel(1))}}});
    body += castSection(1, {{0, {castPacket("tex0", 16, casts::textureWithParams())}},
                            {1, {castPacket("tex1", 16, casts::textureWithParams())}}});
    return body + casts::emptyScoreSection();
}

// Copies the characters into the returned string, so the result does not depend on the converted
// CPZStr, which is gone when the function returns.
std::string textOf(const Variant &v) { return static_cast<CPZStr>(v).const_ptr(); }

// Points into the live model and checks neither index, so model 0 must be loaded and `s` must be 0
// or 1.
SECTDATA *sector(LoadedMachine &m, int s) { return m.player.casts.models[0]->sectors[s]; }

// What one run leaves behind. It owns the machine, so a test can still look into the model's
// sectors after the script has ended; the other fields are copies taken at the end of `run`.
struct Outcome {
    std::unique_ptr<LoadedMachine> m;
    Variant out;
    bool marked = false;
    std::vector<std::string> errors;
    std::vector<std::string> calls;
};

// Runs `emit` (statements; `out` is the output global's number) over the content.
Outcome run(const std::function<void(ScriptAssembler &, int)> &emit, uint16_t outType = kSvNumber,
            const Prepare &before = nullptr) {
    // Must exist before the content is loaded and run, so that it can record the skin calls. It
    // ends with this function, which is why `calls` is copied into the outcome.
    StageDouble stage;
    ScriptAssembler a;
    const int mark = a.global("mark", kSvInteger);
    const int out = a.global("out", outType,
                             outType == kSvString ? ScriptConst::str("?") : ScriptConst::of(-9));
    const int entry = a.newLabel();
    a.body(entry);
    emit(a, out);
    Outcome o;
    o.m = LoadedMachine::runMarked(a, entry, mark, castsBody(), [&](LoadedMachine &m) {
        // CastCheck comes before `before`, because the preparations reach straight into model 0. A
        // failed ASSERT here leaves only the lambda; `run` itself carries on.
        ASSERT_TRUE(m.player.CastCheck(0, 0));
        if (before) before(m);
    });
    EXPECT_TRUE(o.m->ready());
    // A machine that did not load has no globals worth reading: the outcome goes back with
    // `marked` false and empty lists, and the failure is already noted by the EXPECT above.
    if (!o.m->ready()) return o;
    o.out = o.m->global(out);
    o.marked = o.m->marked(mark);
    o.errors = o.m->takeErrors();
    o.calls = stage.calls;
    return o;
}

// out = model function (cast, sub, operands).
std::function<void(ScriptAssembler &, int)> get(int cast, uint8_t sub, const Emit &more = {},
                                                bool text = false) {
    // Captures by value, since `run` calls this after `get` has returned and a defaulted `more` is
    // gone by then. A text target takes one extra zero byte between the global and the function.
    return [=](ScriptAssembler &a, int out) {
        a.stmt(ss::kSymbol).global(out);
        if (text) a.u8(0);
        castFn(128, cast, sub, more)(a);
        a.end();
    };
}

// out = the property q of sector s.
std::function<void(ScriptAssembler &, int)> getSector(int cast, int s, uint8_t q,
                                                      const Emit &more = {}, bool text = false) {
    return get(
        cast, 128,
        [=](ScriptAssembler &a) {
            // Operand order of the sector form: the sector as an expression, the property as a
            // plain byte, then whatever the property itself reads. An empty `more` must be
            // skipped, as calling an empty std::function throws.
            a.intExpr(s).u8(q);
            if (more) more(a);
        },
        text);
}

// The model statement (cast, sub, operands).
Emit set(int cast, uint8_t sub, const Emit &operands) { return castSt(128, cast, sub, operands); }

// Joins statements into one script body, run in list order. The list is copied into a vector
// because an initializer_list does not keep its elements alive until the body is emitted.
std::function<void(ScriptAssembler &, int)> stmts(std::initializer_list<Emit> list) {
    std::vector<Emit> v(list);
    return [v](ScriptAssembler &a, int) {
        for (const Emit &e : v) e(a);
    };
}

// Sector s's property statement: 128, s, q, operands.
Emit setSector(int cast, int s, uint8_t q, const Emit &operands) {
    // The operands are emitted without a test for an empty function, so a property that takes
    // none, such as 17, is given `ints({})`.
    return set(cast, 128, [=](ScriptAssembler &a) {
        a.intExpr(s).u8(q);
        operands(a);
    });
}

TEST(ScriptModelCast, ColoursAreBytesAndFloatsClamp) {
    struct Case {
        const char *name;
        std::function<void(ScriptAssembler &, int)> emit;
        double want;
    };
    // Colours are read as the float times 255 with the fraction dropped: 0.5 gives 127.5 and reads
    // 127, 0.75 gives 191.25 and reads 191. Sector 1 has no slots, so its texture reads -1 and its
    // slot float 0.
    const Case reads[] = {
        {"colour 1 green at 0.5", getSector(0, 0, 49), 127},
        {"colour 1 blue at 0.75", getSector(0, 0, 50), 191},
        {"model level reads sector 0", get(0, 48), 63},
        {"sector 1 red", getSector(0, 1, 48), 25},
        {"sector count", get(0, 129), 2},
        {"slot 0 texture", getSector(0, 0, 32), 0},
        {"slot 1 texture", getSector(0, 0, 84), 1},
        {"no slot 0", getSector(0, 1, 32), -1},
        {"slot float without a slot", getSector(0, 1, 60), 0},
        {"property 95", get(0, 95), -1},
        {"model float preset", get(0, 93), 1.0},
    };
    for (const Case &c : reads) {
        SCOPED_TRACE(c.name);
        // Each row loads a fresh machine, so no row sees what another one wrote.
        Outcome o = run(c.emit);
        EXPECT_TRUE(o.marked);
        EXPECT_TRUE(o.errors.empty());
        EXPECT_FLOAT_EQ(o.out.GetFloat(), static_cast<float>(c.want));
    }

    // A colour write keeps the low byte, it does not clamp: 300 - 256 = 44, stored as 44/255.
    // Property 57 does clamp, 1.5 to 1 and, below, -2 to 0, and without a sector it reaches both
    // sectors.
    Outcome w = run(stmts({setSector(0, 0, 49, ints({300})), set(0, 57, num(1.5))}));
    EXPECT_TRUE(w.marked);
    EXPECT_FLOAT_EQ(sector(*w.m, 0)->colors[1].g, 44.0f / 255.0f);
    // The word is 0 in an untouched sector and 1 once a write has taken effect.
    EXPECT_EQ(sector(*w.m, 0)->sectorWord, 1);
    EXPECT_FLOAT_EQ(sector(*w.m, 0)->shininess, 1.0f);
    EXPECT_FLOAT_EQ(sector(*w.m, 1)->shininess, 1.0f);
    Outcome low = run(stmts({set(0, 57, num(-2))}));
    EXPECT_FLOAT_EQ(sector(*low.m, 1)->shininess, 0.0f);

    // A model-level write changes every sector.
    Outcome all = run(stmts({set(0, 51, ints({255}))}));
    EXPECT_FLOAT_EQ(sector(*all.m, 0)->colors[2].r, 1.0f);
    EXPECT_FLOAT_EQ(sector(*all.m, 1)->colors[2].r, 1.0f);
    EXPECT_EQ(sector(*all.m, 1)->sectorWord, 1);
}

TEST(ScriptModelCast, WrapFlagsCloseTheStatement) {
    struct Case {
        const char *name;
        Emit stmt;
        int changed;
        int on;
    };
    // Slot floats are numbered from a base per slot: 57 + n in slot 0 and 84 + n in slot 1. So 58
    // is float 1, while 62 and 89 are both float 5.
    const Case cases[] = {
        {"float 5 turns wrapping on", set(0, 62, num(2.0)), 1, 1},
        {"float 1 turns it off", set(0, 58, num(2.0)), 1, 0},
        {"slot 1 float 5", setSector(0, 0, 89, num(2.0)), 1, 1},
        {"a colour is no wrap change", set(0, 48, ints({3})), 0, 0},
        {"restore is one", setSector(0, 0, 17, ints({})), 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The restore row needs the backup table; without one, property 17 raises errors and the
        // check for an empty error list would fail.
        Outcome o = run(stmts({c.stmt}), kSvNumber,
                        [](LoadedMachine &m) { ASSERT_EQ(m.player.MakeBackupCast(), 0); });
        EXPECT_TRUE(o.marked);
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(o.m->script->wrapChangeFlag, c.changed);
        EXPECT_EQ(o.m->script->wrapChangeValue, c.on);
    }
    // Property 62 has to land in the first angle; the offset staying at 0 shows that the write did
    // not hit a neighbouring field.
    Outcome o = run(stmts({set(0, 62, num(2.5))}));
    EXPECT_FLOAT_EQ(sector(*o.m, 0)->slots[0]->uOffset, 0.0f);
    EXPECT_FLOAT_EQ(sector(*o.m, 0)->slots[0]->angles[0], 2.5f);
}

TEST(ScriptModelCast, ValueBitsAndTextureSlots) {
    // Bit 10 is byte 1, bit 2, since 1 * 8 + 2 = 10.
    const Prepare bit10 = [](LoadedMachine &m) { sector(m, 0)->lightMask = 1u << 10; };
    struct Case {
        const char *name;
        int b, c;
        double want;
    };
    // The byte number wraps at four: 5 & 3 = 1, so byte 5 finds the same bit 10. A negative byte
    // is not wrapped and reads 0.
    const Case cases[] = {
        {"byte 1 bit 2", 1, 2, 1},
        {"byte 5 is byte 1", 5, 2, 1},
        {"bit 9 is clear", 1, 1, 0},
        {"negative byte", -1, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(getSector(0, 0, 145, ints({c.b, c.c})), kSvNumber, bit10);
        EXPECT_TRUE(o.marked);
        EXPECT_FLOAT_EQ(o.out.GetFloat(), static_cast<float>(c.want));
    }
    // The model value: bit 19 set, then a negative byte evaluates and drops the bool.
    Outcome w = run(stmts({set(0, 145, ints({2, 3, 1})), set(0, 145, ints({-1, 3, 1}))}));
    EXPECT_TRUE(w.marked);
    // Byte 2, bit 3 is 2 * 8 + 3 = 19, added to the mask the model already had. The second
    // statement leaves the mask alone, and the marker shows that its operands were still consumed.
    EXPECT_EQ(w.m->player.casts.models[0]->lightMask, 0x01010101u | (1u << 19));

    // Texture slots: an empty texture slot changes nothing and raises nothing.
    Outcome empty = run(stmts({setSector(0, 0, 32, ints({5}))}));
    EXPECT_TRUE(empty.marked);
    EXPECT_TRUE(empty.errors.empty());
    EXPECT_EQ(sector(*empty.m, 0)->slots[0]->texture, 0);
    EXPECT_EQ(sector(*empty.m, 0)->sectorWord, 0);
    Outcome ok = run(stmts({setSector(0, 0, 32, ints({1}))}));
    EXPECT_EQ(sector(*ok.m, 0)->slots[0]->texture, 1);
    EXPECT_EQ(sector(*ok.m, 0)->sectorWord, 1);
}

// A refused form must still read all its operands. Otherwise the machine would go on in the middle
// of the statement and never reach the marker in the right place.
TEST(ScriptModelCast, SectorTextAndErrorsAfterTheirOperands) {
    const auto code = LoadedMachine::texts({kScErrCode});
    const auto value = LoadedMachine::texts({kScErrInvalidValue});
    const auto cast = LoadedMachine::texts({kScErrInvalidCast});
    struct Case {
        const char *name;
        std::function<void(ScriptAssembler &, int)> emit;
        std::vector<std::string> errors;
        // Set where the error ends the script, so that the marker after the statement is not
        // reached.
        bool fatal = false;
    };
    // Sectors are numbered 0 and 1, so sector 2 is the first one out of range and gives a value
    // error, while model 3 gives a cast error. A model-level write visits both sectors, hence two
    // messages for the read-only property and for the absent backup table.
    const Case cases[] = {
        {"read-only write once per sector", stmts({set(0, 96, num(1))}), {code[0], code[0]}, true},
        {"read of 17", get(0, 17), code, true},
        {"unknown property", get(0, 200), code, true},
        {"sector 2", getSector(0, 2, 48), value},
        {"sector 2 bit test reads its operands", getSector(0, 2, 145, ints({1, 2})), value},
        {"sector 2 write", stmts({setSector(0, 2, 48, ints({1}))}), value},
        {"missing model bit test", get(3, 145, ints({1, 2})), cast},
        {"missing model sector value", getSector(3, 0, 48), cast},
        {"missing model sector file",
         getSector(3, 0, 160, [](ScriptAssembler &a) { a.pushString("x").end(); }), cast},
        {"missing model skin by name", get(3, 179, ints({0, 1})), cast},
        {"missing model texture by name",
         get(3, 181, [](ScriptAssembler &a) { a.pushString("body").end().intExpr(1); }), cast},
        {"missing model statement", stmts({set(3, 145, ints({1, 2, 1}))}), cast},
        {"missing model sector statement", stmts({setSector(3, 0, 48, ints({1}))}), cast},
        {"missing skin", get(0, 176, ints({4})), cast},
        {"no backup table", stmts({set(0, 17, ints({}))}),
         LoadedMachine::texts({kScErrInvalidOperation, kScErrInvalidOperation})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(c.emit);
        EXPECT_EQ(o.marked, !c.fatal);
        EXPECT_EQ(o.errors, c.errors);
    }
    Outcome name = run(getSector(0, 1, 18, {}, true), kSvString);
    EXPECT_EQ(textOf(name.out), "arm");
}

TEST(ScriptModelCast, SectorNamesAndSectorFiles) {
    Outcome name = run(getSector(0, 0, 18, {}, true), kSvString);
    EXPECT_EQ(textOf(name.out), "body");
    // A name that cannot be read gives an empty text along with the error, and the script goes on.
    Outcome out = run(getSector(0, 2, 18, {}, true), kSvString);
    EXPECT_EQ(textOf(out.out), "");
    EXPECT_EQ(out.errors, LoadedMachine::texts({kScErrInvalidValue}));
    // Without a sector, property 18 is the model's own name, not that of sector 0 as the colour
    // reads might suggest.
    EXPECT_EQ(textOf(run(get(0, 18, {}, true), kSvString).out), "robot");

    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char dir[] = "/tmp/model_ops_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string good = std::string(dir) + "/good.sec";
    const std::string bad = std::string(dir) + "/bad.sec";
    // The smallest useful sector: three vertices and one triangle over them.
    GeometryBlock g;
    g.positions = {0, 0, 0, 2, 0, 0, 0, 2, 0};
    g.indices = {0, 1, 2};
    g.polygons = 1;
    // The unnamed stream is closed at the end of the statement, so the file is complete on disk
    // before the script opens it.
    std::ofstream(good, std::ios::binary) << sectorFile(g);
    std::ofstream(bad, std::ios::binary) << "not a sector file";
    auto file = [](const std::string &path) {
        return [path](ScriptAssembler &a) { a.pushString(path).end(); };
    };
    // The file reads; the stage without a model object refuses to take the arrays (no leak).
    Outcome read = run(getSector(0, 1, 160, file(good)));
    EXPECT_TRUE(read.marked);
    EXPECT_TRUE(read.errors.empty());
    // The result is 0 even for the good file, so it is the empty error list that tells a readable
    // file from a broken one.
    EXPECT_EQ(static_cast<int>(read.out), 0);
    Outcome broken = run(getSector(0, 1, 160, file(bad)));
    EXPECT_TRUE(broken.marked);
    EXPECT_EQ(broken.errors, LoadedMachine::texts({kScErrInvalidValue}));
    // The same broken file raises an error when read as a function but none when given as a
    // statement.
    Outcome silent = run(stmts({setSector(0, 1, 160, file(bad))}));
    EXPECT_TRUE(silent.marked);
    EXPECT_TRUE(silent.errors.empty());
    // rmdir removes only an empty folder, so both files go first.
    unlink(good.c_str());
    unlink(bad.c_str());
    rmdir(dir);
}

TEST(ScriptModelCast, RestoreBringsValuesBackAndKeepsLivePointers) {
    const Prepare backup = [](LoadedMachine &m) {
        ASSERT_EQ(m.player.MakeBackupCast(), 0);
        // What the sector owns now differs from the backup's image: its name was replaced
        // since, which freed the text the image points at.
        SECTDATA *s = sector(m, 0);
        // The name is heap text released with free, so its replacement has to come from strdup,
        // not from new or a literal.
        free(s->name);
        s->name = strdup("torso");
        // Changed after the backup was taken, so a restore has to bring it back to 0.
        s->scriptWord = 9;
    };
    // The first two statements change both sectors and the third, 17 without a sector, restores
    // both: green returns to 0.5 and 0.2, and property 57 to 0.
    Outcome o = run(stmts({set(0, 49, ints({0})), set(0, 57, num(0.5)), set(0, 17, ints({}))}),
                    kSvNumber, backup);
    EXPECT_TRUE(o.marked);
    EXPECT_TRUE(o.errors.empty());
    EXPECT_FLOAT_EQ(sector(*o.m, 0)->colors[1].g, 0.5f);
    EXPECT_FLOAT_EQ(sector(*o.m, 1)->colors[1].g, 0.2f);
    EXPECT_FLOAT_EQ(sector(*o.m, 0)->shininess, 0.0f);
    EXPECT_EQ(sector(*o.m, 0)->scriptWord, 0);
    // Pointers are left out of the restore. Copying the image's name back would leave the sector
    // with the text freed above.
    EXPECT_STREQ(sector(*o.m, 0)->name, "torso");
    // The sector form of 17 restores the one sector it names; here blue goes from 0 back to 0.3.
    Outcome one = run(stmts({setSector(0, 1, 50, ints({0})), setSector(0, 1, 17, ints({}))}),
                      kSvNumber, backup);
    EXPECT_FLOAT_EQ(sector(*one.m, 1)->colors[1].b, 0.3f);
}

TEST(ScriptModelCast, SkinsTexturesAndDelete) {
    struct Case {
        const char *name;
        std::function<void(ScriptAssembler &, int)> emit;
        std::vector<std::string> calls;
        double want;
    };
    // The function forms give back the answer of the skin call, the statement forms only make it.
    // A skin that does not exist is stopped before the double, so skin 6 leaves the call list
    // empty.
    const Case cases[] = {
        {"link", get(0, 176, ints({0})), {"AddExLinkedSkin(0,0)"}, 1},
        {"is linked", get(0, 182, ints({0})), {"IsAttachExSkin(0,0)"}, 1},
        {"by name", get(0, 179, ints({0, 1})), {"ChangeExSkinByName(0,0,1)"}, 1},
        {"statement link", stmts({set(0, 176, ints({0}))}), {"AddExLinkedSkin(0,0)"}, 0},
        {"statement unlink", stmts({set(0, 177, ints({0}))}), {"RemoveExLinkedSkin(0,0)"}, 0},
        {"statement clear", stmts({set(0, 178, ints({}))}), {"ClearExLinkedSkin(0)"}, 0},
        {"statement by name", stmts({set(0, 179, ints({0, 0}))}), {"ChangeExSkinByName(0,0,0)"}, 0},
        {"missing skin statement", stmts({set(0, 177, ints({6}))}), {}, 0},
        {"texture without a model object", get(0, 180, ints({0, 1})), {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(c.emit);
        EXPECT_TRUE(o.marked);
        // Compares the whole list, so an extra or repeated call fails the row as well as a wrong
        // argument.
        EXPECT_EQ(o.calls, c.calls);
        EXPECT_FLOAT_EQ(o.out.GetFloat(), static_cast<float>(c.want));
    }
    // Property 19 deletes the model while the script is running; the marker shows that the script
    // carries on afterwards, and CastCheck no longer finds the cast.
    Outcome gone = run(stmts({set(0, 19, ints({}))}));
    EXPECT_TRUE(gone.marked);
    EXPECT_TRUE(gone.errors.empty());
    EXPECT_FALSE(gone.m->player.CastCheck(0, 0));
}

}  // namespace
