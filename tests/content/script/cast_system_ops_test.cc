// Camera, light, particle and procedural cast properties, the viewports, the screen settings and
// the system facts, as bytecode over a loaded content. The rows check the value read, the records
// changed and the errors raised; every row ends with a marker statement, so a row that reads a
// wrong number of operands fails. Particle and procedural casts with short or absent blocks show
// that a value past a block's end reads 0 and takes no write (the sanitizer build checks that
// nothing past the block is touched).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "content/script/pz_ops_values.h"
#include "tests/content/script/cast_contents.h"
#include "tests/content/script/cast_rows.h"
#include "tests/content/script/loaded_machine.h"

namespace {

using tavi::test::content::castsBody;
using tavi::test::content::kSvBoolean;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvNumber;
using tavi::test::content::kSvString;
using tavi::test::content::LoadedMachine;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

using tavi::test::content::rows::castFn;
using tavi::test::content::rows::castSt;
using tavi::test::content::rows::ints;
using tavi::test::content::rows::num;
using tavi::test::content::rows::seq;

using Emit = std::function<void(ScriptAssembler &)>;
using Setup = std::function<void(LoadedMachine &)>;

// One constant serves both forms of an operation: a function is written as kCall, 241, op and a
// statement as kExtended, op. The camera, light, procedural, particle and viewport rows put an
// index before the sub-code, the screen and system rows go straight to the sub-code, and the
// shader rows write nothing after the op byte.
constexpr uint8_t kCamera = 135, kLight = 136, kProcedural = 141, kParticle = 142;
constexpr uint8_t kScreen = 160, kSystem = 161, kViewport = 166, kShader = 200;

// Bit 0x40000000 splits these codes for anyFatal. The two 0xE codes carry it, so a body that
// raises one stops before its marker; the 0x88 and 0x90 codes leave it clear, so the error is
// recorded and the body runs on.
constexpr uint32_t kInvalidOperation = 0x88000002, kInvalidValue = 0x88000004;
constexpr uint32_t kInvalidTrack = 0x90000008, kInvalidCast = 0x90000020;
constexpr uint32_t kArrayIndex = 0x90000080, kNotImplemented = 0xE0000200, kCode = 0xE0001000;

// The default setup. ASSERT_TRUE needs a void function and, on failure, leaves just this one; the
// caller carries on.
void started(LoadedMachine &m) { ASSERT_TRUE(m.startTimeline()); }

// The backups are taken after the start, so they hold the records as the script first finds them.
// Sub-code 17 restores from them, and rows set up with plain started get kInvalidOperation from it
// instead.
void withBackups(LoadedMachine &m) {
    started(m);
    ASSERT_EQ(m.player.MakeBackupCast(), 0);
}

// A stage that counts the render-state applications and keeps the last state applied.
class RecordingStage : public CStageNull {
  public:
    // The state is copied by value, so a check that reads it after the run sees what was applied
    // at that moment, whatever the player's own state has become since.
    void EXChangeRenderState(RENDERSTATE *state) override {
        ++applied;
        last = *state;
    }
    // The screen test clears this count before each row but leaves the last state alone, so a
    // check on that state has meaning just in a row that also expects an application.
    int applied = 0;
    RENDERSTATE last = {};
};

// Keeps the machine alive after the run, because the checks look into its records through
// references. The other fields are filled in once the machine is ready; otherwise they keep these
// defaults and the row counts as unmarked.
struct Outcome {
    std::unique_ptr<LoadedMachine> m;
    Variant value;
    bool marked = false;
    std::vector<std::string> errors;
};

// The statements, then out = <expression> when one is given, then the marker.
Outcome run(const Emit &statements, const Emit &expr = nullptr, uint16_t outType = kSvInteger,
            const Setup &before = started) {
    // Either half may be empty: write rows pass statements alone and read rows an expression
    // alone. When both are given they share one body, so the expression sees what the statements
    // changed.
    ScriptAssembler a;
    const int mark = a.global("mark", kSvInteger);
    // The start value is one that the rows do not expect back, so a row that wants 0 also proves
    // that 0 was stored. An operation that raised an error and never delivered a value would leave
    // -9 or the question mark here.
    const int out = a.global("out", outType,
                             outType == kSvString ? ScriptConst::str("?") : ScriptConst::of(-9));
    const int entry = a.newLabel();
    a.body(entry);
    if (statements) statements(a);
    if (expr) {
        a.stmt(ss::kSymbol).global(out);
        // This byte stands between the target and the expression for a string global and is absent
        // for the other types.
        if (outType == kSvString) a.u8(0);  // a whole-string store
        expr(a);
        // Closes the expression. The emitters from castFn and subFn leave it open, so the end must
        // be written once, here, after the last operand.
        a.end();
    }
    Outcome o;
    // The setup is handed over instead of being called here, because it needs the loaded machine,
    // which does not exist until the assembled code and the casts have been built into a content.
    o.m = LoadedMachine::runMarked(a, entry, mark, castsBody(), before);
    EXPECT_TRUE(o.m->ready());
    // A function that returns a value cannot use ASSERT_TRUE, so the failure is noted with
    // EXPECT_TRUE and the half-filled outcome goes back early, before the globals are read.
    if (!o.m->ready()) return o;
    o.value = o.m->global(out);
    o.marked = o.m->marked(mark);
    o.errors = o.m->takeErrors();
    return o;
}

// Screen and system operations: a sub-code alone, then `more`.
Emit subFn(uint8_t ext, uint8_t sub) {
    // Leaves the expression open for run to end. There is no cast index, which is the difference
    // from castFn; putting one in would make the sub-code be read from the wrong byte.
    return [=](ScriptAssembler &a) { a.u8(sx::kCall).u8(241).u8(ext).u8(sub); };
}

// A statement needs no closing end of its own here; each operand emitter in `more` ends its own
// expression.
Emit subSt(uint8_t ext, uint8_t sub, const Emit &more = nullptr) {
    return [=](ScriptAssembler &a) {
        a.stmt(ss::kExtended).u8(ext).u8(sub);
        if (more) more(a);
    };
}

std::vector<std::string> texts(const std::vector<uint32_t> &codes) {
    return LoadedMachine::texts(codes);
}

// Whether one of the codes ends the body (so the marker is not reached).
bool anyFatal(const std::vector<uint32_t> &codes) {
    // Looks through the whole list, not just the last code, because an operation can record
    // another error after a fatal one: a missing light's sub-code 19 gives kNotImplemented and
    // then kInvalidCast. For example 0xE0001000 & 0x40000000 is not zero and counts as fatal,
    // while 0x90000020 & 0x40000000 is 0.
    for (uint32_t c : codes)
        if ((c & 0x40000000u) != 0) return true;
    return false;
}

// Both references point into the machine held by the outcome, so they last no longer than it does
// and need a machine that is ready.
CAMERADATA &cameraOf(Outcome &o) { return *o.m->player.casts.cameras[0]; }
LIGHTDATA &lightOf(Outcome &o) { return *o.m->player.casts.lights[0]; }

// A read row: the expression, its type, the value (number or text) and the errors raised.
struct ReadRow {
    // The rows fill these fields by position, so their order matters. A null text selects the
    // numeric comparison; an empty text is a real expectation, as in the row for a missing
    // camera's name. The type is that of the global receiving the value, so it also decides how
    // the store is written.
    const char *name;
    Emit expr;
    uint16_t type;
    double want;
    std::vector<uint32_t> errors = {};
    const char *text = nullptr;
};

void expectReads(const std::vector<ReadRow> &rows, const Setup &before = started) {
    for (const ReadRow &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row assembles and loads its own machine, so nothing one row changes can reach the
        // next.
        Outcome o = run(nullptr, r.expr, r.type, before);
        const bool fatal = anyFatal(r.errors);
        // Reaching the marker proves that the operands were read in the right number. A fatal row
        // stops earlier and is expected to leave the marker unset.
        EXPECT_EQ(o.marked, !fatal);
        EXPECT_EQ(o.errors, texts(r.errors));
        // The value wanted in a fatal row is a placeholder and is not compared. A row with a
        // non-fatal error goes on, so its value is checked too: a missing camera must both raise
        // kInvalidCast and give 0.
        if (fatal) continue;
        // Numbers of the different types are compared as floats with a small tolerance, so one
        // field serves integers, booleans and radians such as 1.5707963.
        if (r.text != nullptr)
            EXPECT_EQ(pzops::textOf(o.value), r.text);
        else
            EXPECT_NEAR(o.value.GetFloat(), r.want, 1e-5);
    }
}

// A write row: the statements, the errors they raise and a check of the records afterwards.
struct WriteRow {
    // Filled by position like ReadRow. The check may be null for rows whose errors and marker say
    // enough, and the setup defaults to a plain start.
    const char *name;
    Emit statements;
    std::vector<uint32_t> errors;
    std::function<void(Outcome &)> check;
    Setup before = started;
};

void expectWrites(const std::vector<WriteRow> &rows) {
    for (const WriteRow &r : rows) {
        SCOPED_TRACE(r.name);
        Outcome o = run(r.statements, nullptr, kSvInteger, r.before);
        EXPECT_EQ(o.marked, !anyFatal(r.errors));
        EXPECT_EQ(o.errors, texts(r.errors));
        // The check also runs after a fatal error, because part of an operation can take effect
        // before the body stops: camera sub-code 19 raises kNotImplemented and still sets its
        // flag. It is skipped when the machine is not ready, since the checks dereference cast
        // records.
        if (o.m->ready() && r.check) r.check(o);
    }
}

// ---- Cameras and lights ----

TEST(ScriptCameraLight, ReadsConvertTheStoredValues) {
    // The angle is stored in degrees, so 90 reads as zoom 1.0 and as 90 * pi / 180 = 1.5707963
    // radians. Fog colour has red in its low byte and blue in bits 16 to 23, while light colour
    // 0x00332211 has them the other way round. The bit rows fit bit 8 * (b mod 4) + (c mod 8) of
    // the light's mask: b 0, c 3 is bit 3, set in the value 8, and b 1, c 3 is bit 11, which is
    // clear.
    expectReads({
        {"zoom of 90 degrees", castFn(kCamera, 0, 33), kSvNumber, 1.0},
        {"field of view in radians", castFn(kCamera, 0, 42), kSvNumber, 1.5707963},
        {"camera value 0", castFn(kCamera, 0, 32), kSvNumber, 2.0},
        {"far clip", castFn(kCamera, 0, 35), kSvNumber, 500.0},
        {"linear fog", castFn(kCamera, 0, 36), kSvBoolean, 1},
        {"fog red", castFn(kCamera, 0, 37), kSvInteger, 0x11},
        {"fog blue", castFn(kCamera, 0, 39), kSvInteger, 0x33},
        {"fog end", castFn(kCamera, 0, 41), kSvNumber, 90.0},
        {"script word after loading", castFn(kCamera, 0, 16), kSvInteger, 0},
        {"camera name", castFn(kCamera, 0, 18), kSvString, 0, {}, "cam"},
        {"camera restore is no function", castFn(kCamera, 0, 17), kSvInteger, 0, {kCode}},
        {"camera sub-code outside the table", castFn(kCamera, 0, 43), kSvInteger, 0, {kCode}},
        {"missing camera", castFn(kCamera, 3, 33), kSvInteger, 0, {kInvalidCast}},
        {"missing camera's name", castFn(kCamera, 3, 18), kSvString, 0, {kInvalidCast}, ""},
        {"light kind", castFn(kLight, 0, 32), kSvInteger, 2},
        {"light red", castFn(kLight, 0, 33), kSvInteger, 0x33},
        {"light green", castFn(kLight, 0, 34), kSvInteger, 0x22},
        {"light blue", castFn(kLight, 0, 35), kSvInteger, 0x11},
        {"attenuation", castFn(kLight, 0, 37), kSvNumber, 0.25},
        {"inner cone", castFn(kLight, 0, 38), kSvNumber, 0.5},
        {"range", castFn(kLight, 0, 39), kSvNumber, 100.0},
        {"outer cone", castFn(kLight, 0, 40), kSvNumber, 0.75},
        {"last light value", castFn(kLight, 0, 41), kSvInteger, 8},
        {"light name", castFn(kLight, 0, 18), kSvString, 0, {}, "lamp"},
        {"bit 3 by b 0, c 3", castFn(kLight, 0, 42, ints({0, 3})), kSvBoolean, 1},
        {"b 4 is b 0", castFn(kLight, 0, 42, ints({4, 3})), kSvBoolean, 1},
        {"b 1 is bit 11", castFn(kLight, 0, 42, ints({1, 3})), kSvBoolean, 0},
        {"c 11 is c 3", castFn(kLight, 0, 42, ints({0, 11})), kSvBoolean, 1},
        {"negative b gives 0", castFn(kLight, 0, 42, ints({-1, 3})), kSvInteger, 0},
        {"missing light reads its bit operands",
         castFn(kLight, 2, 42, ints({0, 3})),
         kSvInteger,
         0,
         {kInvalidCast}},
        {"light sub-code 36 is not defined", castFn(kLight, 0, 36), kSvInteger, 0, {kCode}},
    });
}

TEST(ScriptCameraLight, CameraWritesSetTheTrackIndependenceFlag) {
    // Builds a check for the angle in degrees together with the flag, since a write that changed
    // the angle without setting the flag would be half done.
    auto fov = [](float want) {
        return [=](Outcome &o) {
            EXPECT_NEAR(cameraOf(o).fieldOfView, want, 1e-3);
            EXPECT_EQ(cameraOf(o).ignoreMaterial, 1);
        };
    };
    // In the first row the last statement decides: 1.0 radian would leave about 57.3 degrees, and
    // the zoom write then turns it into 90. The second row converts 0.5 * 180 / pi to about
    // 28.648. Turning fog off clears one bit and leaves 2. The two rows for sub-code 19 show that
    // a camera is looked up before the refusal, so a missing one gives two errors in that order.
    expectWrites({
        {"zoom 1.0 is 90 degrees",
         seq({castSt(kCamera, 0, 32, num(1.0)), castSt(kCamera, 0, 42, num(1.0)),
              castSt(kCamera, 0, 33, num(1.0))}),
         {},
         fov(90.0f)},
        {"radians to degrees", castSt(kCamera, 0, 42, num(0.5)), {}, fov(28.647894f)},
        {"fog red keeps its low byte and clears the top byte",
         castSt(kCamera, 0, 37, ints({0x1234})),
         {},
         [](Outcome &o) {
             // 0x1234 is cut to 0x34 and replaces the red byte 0x11; green 0x22 and blue 0x33
             // stay.
             EXPECT_EQ(cameraOf(o).fogColor, 0x00332234u);
             EXPECT_EQ(cameraOf(o).ignoreMaterial, 1);
         }},
        {"fog off keeps the other flag bits",
         castSt(kCamera, 0, 36, ints({0})),
         {},
         [](Outcome &o) { EXPECT_EQ(cameraOf(o).fogFlags, 2); }},
        {"script word",
         castSt(kCamera, 0, 16, ints({7})),
         {},
         [](Outcome &o) { EXPECT_EQ(cameraOf(o).scriptWord, 7); }},
        {"19 still sets the flag",
         castSt(kCamera, 0, 19),
         {kNotImplemented},
         [](Outcome &o) { EXPECT_EQ(cameraOf(o).ignoreMaterial, 1); }},
        {"the name is read-only",
         castSt(kCamera, 0, 18, ints({1})),
         {kCode},
         [](Outcome &o) { EXPECT_EQ(cameraOf(o).ignoreMaterial, 0); }},
        {"missing camera reads its value",
         castSt(kCamera, 4, 42, num(1.0)),
         {kInvalidCast},
         nullptr},
        {"missing camera's 19: the cast first",
         castSt(kCamera, 4, 19),
         {kInvalidCast, kNotImplemented},
         nullptr},
    });
}

TEST(ScriptCameraLight, LightWritesSetTheChangedWord) {
    // Builds a check for the mask and the changed word. The mask starts at 8, so an expected 8
    // means that the write left the bits alone while the light was still marked as changed.
    auto changed = [](uint32_t mask) {
        return [=](Outcome &o) {
            EXPECT_EQ(lightOf(o).viewportMask, mask);
            EXPECT_EQ(lightOf(o).changed, 1);
        };
    };
    // Setting b 1, c 2 is bit 10, so 0x8 becomes 0x408; clearing b 4, c 3 is bit 3 again, so 0x8
    // becomes 0. A negative c still consumes the bool and marks the light. For sub-code 19 the
    // refusal comes before the light is looked up, the reverse of the camera order.
    expectWrites({
        {"green takes the low byte",
         castSt(kLight, 0, 34, ints({0x1AB})),
         {},
         [](Outcome &o) {
             // 0x1AB is cut to 0xAB and lands in the middle byte, so 0x00332211 becomes
             // 0x0033AB11.
             EXPECT_EQ(lightOf(o).color, 0x0033AB11u);
             EXPECT_EQ(lightOf(o).changed, 1);
         }},
        {"bit 10 set by b 1, c 2",
         castSt(kLight, 0, 42, seq({ints({1, 2}), ints({1})})),
         {},
         changed(0x408)},
        {"bit 3 cleared by b 4, c 3", castSt(kLight, 0, 42, ints({4, 3, 0})), {}, changed(0)},
        {"negative c drops the bool", castSt(kLight, 0, 42, ints({0, -3, 1})), {}, changed(8)},
        {"last value", castSt(kLight, 0, 41, ints({0x01010101})), {}, changed(0x01010101)},
        {"range",
         castSt(kLight, 0, 39, num(12.5)),
         {},
         [](Outcome &o) { EXPECT_FLOAT_EQ(lightOf(o).range, 12.5f); }},
        {"19", castSt(kLight, 0, 19), {kNotImplemented}, changed(8)},
        {"a sub-code outside the table", castSt(kLight, 0, 99, ints({1})), {kCode}, changed(8)},
        {"the kind is read-only",
         castSt(kLight, 0, 32, ints({1})),
         {kCode},
         [](Outcome &o) {
             // A read-only sub-code leaves the light unmarked, although an undefined one such as
             // 99 raises the same code and does mark it.
             EXPECT_EQ(lightOf(o).kind, 2);
             EXPECT_EQ(lightOf(o).changed, 0);
         }},
        {"missing light reads all three operands",
         castSt(kLight, 5, 42, ints({0, 3, 1})),
         {kInvalidCast},
         nullptr},
        {"missing light's 19: not implemented first",
         castSt(kLight, 5, 19),
         {kNotImplemented, kInvalidCast},
         nullptr},
    });
}

TEST(ScriptCameraLight, RestoresNeedTheBackups) {
    // Two edits and then the restore in one body, used with and without backups, so the rows
    // differ just in what the restore finds.
    const Emit cameraEdits = seq({castSt(kCamera, 0, 32, num(9.0)),
                                  castSt(kCamera, 0, 16, ints({5})), castSt(kCamera, 0, 17)});
    // Red is bits 16 to 23 of a light colour, so 0x77 turns 0x00332211 into 0x00772211 until the
    // restore undoes it.
    const Emit lightEdits = seq({castSt(kLight, 0, 33, ints({0x77})),
                                 castSt(kLight, 0, 16, ints({5})), castSt(kLight, 0, 17)});
    expectWrites({
        {"camera back from its backup",
         cameraEdits,
         {},
         [](Outcome &o) {
             // The stored value and the script word go back to what they were, but the flag does
             // not return to 0: a camera touched by the script stays marked after its restore.
             EXPECT_FLOAT_EQ(cameraOf(o).value0, 2.0f);
             EXPECT_EQ(cameraOf(o).scriptWord, 0);
             EXPECT_EQ(cameraOf(o).ignoreMaterial, 1);
         },
         withBackups},
        {"camera without backups",
         cameraEdits,
         {kInvalidOperation},
         [](Outcome &o) {
             // kInvalidOperation is not fatal, so the marker is still reached, and the failed
             // restore leaves both edits standing.
             EXPECT_FLOAT_EQ(cameraOf(o).value0, 9.0f);
             EXPECT_EQ(cameraOf(o).scriptWord, 5);
         }},
        {"light back from its backup",
         lightEdits,
         {},
         [](Outcome &o) {
             // The restored light is marked as changed, even though its colour is the original one
             // again.
             EXPECT_EQ(lightOf(o).color, 0x00332211u);
             EXPECT_EQ(lightOf(o).scriptWord, 0);
             EXPECT_EQ(lightOf(o).changed, 1);
         },
         withBackups},
        {"light without backups",
         lightEdits,
         {kInvalidOperation},
         [](Outcome &o) {
             EXPECT_EQ(lightOf(o).color, 0x00772211u);
             EXPECT_EQ(lightOf(o).scriptWord, 5);
         }},
    });
}

// ---- Particle and procedural casts ----

TEST(ScriptGeneratorCasts, IndexRangesComeBeforeTheCast) {
    // The last valid index and the first invalid one are tried side by side: 49 and 50 for
    // particle 20, 9 and 10 for particle 19, 3 and 4 for procedural 18. The index check wins over
    // a missing cast and over an unknown procedural sub-code, so cast 7 with index 50 raises
    // kArrayIndex alone. These errors are not fatal, and the value read is then 0.
    expectReads({
        {"particle 20 at 49", castFn(kParticle, 0, 20, ints({49})), kSvNumber, 24.5},
        {"particle 20 at 50", castFn(kParticle, 0, 20, ints({50})), kSvInteger, 0, {kArrayIndex}},
        {"particle 19 at 9", castFn(kParticle, 0, 19, ints({9})), kSvInteger, 109},
        {"particle 19 at 10", castFn(kParticle, 0, 19, ints({10})), kSvInteger, 0, {kArrayIndex}},
        {"particle 17", castFn(kParticle, 0, 17), kSvNumber, 1.25},
        {"particle 18: bit 0 of value 3", castFn(kParticle, 0, 18), kSvBoolean, 0},
        {"particle 16", castFn(kParticle, 0, 16), kSvInteger, 3},
        {"particle sub-code outside the table", castFn(kParticle, 0, 21), kSvInteger, 0, {kCode}},
        {"procedural 18 at 3", castFn(kProcedural, 0, 18, ints({3})), kSvInteger, 23},
        {"procedural 18 at 4", castFn(kProcedural, 0, 18, ints({4})), kSvInteger, 0, {kArrayIndex}},
        {"procedural 17 at -1",
         castFn(kProcedural, 0, 17, ints({-1})),
         kSvInteger,
         0,
         {kArrayIndex}},
        {"procedural 19 at 9", castFn(kProcedural, 0, 19, ints({9})), kSvInteger, 39},
        {"procedural 20 at 3", castFn(kProcedural, 0, 20, ints({3})), kSvNumber, 1.5},
        {"an unknown sub-code is range-checked first",
         castFn(kProcedural, 0, 30, ints({12})),
         kSvInteger,
         0,
         {kArrayIndex}},
        {"an unknown sub-code in range",
         castFn(kProcedural, 0, 30, ints({2})),
         kSvInteger,
         0,
         {kCode}},
        {"both wrong: the index only",
         castFn(kParticle, 7, 20, ints({50})),
         kSvInteger,
         0,
         {kArrayIndex}},
        {"both wrong (procedural)",
         castFn(kProcedural, 7, 18, ints({4})),
         kSvInteger,
         0,
         {kArrayIndex}},
        {"a missing cast", castFn(kProcedural, 7, 18, ints({1})), kSvInteger, 0, {kInvalidCast}},
        {"absent blocks read 0", castFn(kParticle, 1, 20, ints({49})), kSvInteger, 0},
        {"absent int block reads 0", castFn(kParticle, 1, 18), kSvBoolean, 0},
        {"past a short block reads 0", castFn(kProcedural, 1, 17, ints({9})), kSvInteger, 0},
        {"inside a short block", castFn(kProcedural, 1, 17, ints({1})), kSvInteger, 6},
    });
}

TEST(ScriptGeneratorCasts, WritesReachTheBlocksTheyFit) {
    // The explicit return types keep these as references; without them the lambdas would return a
    // copy of the whole record.
    auto particle = [](Outcome &o) -> PARTICLEDATA & { return *o.m->player.casts.particles[0]; };
    auto procedural = [](Outcome &o, int k) -> PROCEDURALDATA & {
        return *o.m->player.casts.procedurals[k];
    };
    // Particle sub-code 18 works on one bit of an integer whose start value reads with bit 0
    // clear, and setting it gives 5, so the neighbouring bits stay. A texture index that does not
    // exist is refused and the earlier 3 remains. With index 10 the value is still read, and the
    // last element, at 9, keeps its 109.
    expectWrites({
        {"particle 20 at 49",
         castSt(kParticle, 0, 20, seq({ints({49}), num(3.25)})),
         {},
         [=](Outcome &o) { EXPECT_FLOAT_EQ(particle(o).floatBlock2[49], 3.25f); }},
        {"particle 18 sets bit 0 only",
         castSt(kParticle, 0, 18, ints({1})),
         {},
         [=](Outcome &o) { EXPECT_EQ(particle(o).intBlock[3], 5); }},
        {"particle 16 names a texture",
         castSt(kParticle, 0, 16, ints({0})),
         {},
         [=](Outcome &o) { EXPECT_EQ(particle(o).value, 0); }},
        {"particle 16 naming no texture keeps the old value",
         seq({castSt(kParticle, 0, 16, ints({5}))}),
         {kInvalidCast},
         [=](Outcome &o) { EXPECT_EQ(particle(o).value, 3); }},
        {"an index out of range drops the value",
         castSt(kParticle, 0, 19, ints({10, 1})),
         {kArrayIndex},
         [=](Outcome &o) { EXPECT_EQ(particle(o).intBlock2[9], 109); }},
        {"procedural block A",
         castSt(kProcedural, 0, 17, ints({0, 3})),
         {},
         [=](Outcome &o) { EXPECT_EQ(procedural(o, 0).blockA[0], 3); }},
        {"procedural float block",
         castSt(kProcedural, 0, 20, seq({ints({9}), num(-1.5)})),
         {},
         [=](Outcome &o) { EXPECT_FLOAT_EQ(procedural(o, 0).floatBlock[9], -1.5f); }},
        // The loader pads a short block to the whole index range with zeros, so a write past
        // the content's own values lands and the stored ones stay.
        {"a short block is padded to the range",
         castSt(kProcedural, 1, 17, ints({9, 77})),
         {},
         [=](Outcome &o) {
             // Index 1 holds a value from the content and index 9 lies in the padding. Both live
             // in one block of ten, so the write to 9 must leave 6 in place.
             EXPECT_EQ(procedural(o, 1).countA, 10);
             EXPECT_EQ(procedural(o, 1).blockA[1], 6);
             EXPECT_EQ(procedural(o, 1).blockA[9], 77);
         }},
        // A procedural block the content leaves out stays absent and takes no write; a particle
        // cast always gets all four blocks.
        {"absent blocks take no write",
         seq({castSt(kProcedural, 1, 19, ints({0, 1})),
              castSt(kParticle, 1, 20, seq({ints({3}), num(1.0)}))}),
         {},
         [=](Outcome &o) {
             // The write to the absent block raises no error: its operands are read and the value
             // is dropped. The particle pointer is asserted first because the next check
             // dereferences it.
             EXPECT_EQ(procedural(o, 1).blockC, nullptr);
             ASSERT_NE(o.m->player.casts.particles[1]->floatBlock2, nullptr);
             EXPECT_FLOAT_EQ(o.m->player.casts.particles[1]->floatBlock2[3], 1.0f);
         }},
        {"a missing cast reads its value",
         castSt(kProcedural, 8, 17, ints({0, 3})),
         {kInvalidCast},
         nullptr},
    });
}

// ---- Viewports ----

TEST(ScriptViewports, WritesSetTheirWordsAndTheChangedFlag) {
    auto vp = [](Outcome &o, int v) -> STAGEVIEWPORT & { return o.m->player.viewports[v]; };
    // Puts 0xAA into the top byte beforehand, so the blue row can show that a colour write clears
    // it; with a top byte of 0 the row would prove nothing about that.
    auto colour = [](LoadedMachine &m) {
        started(m);
        m.player.viewports[2].bgColor = 0xAA000000u;
    };
    // Viewports run from 0 to 3, so 4 and -1 are refused with kInvalidValue, after their operands
    // have been read, since the marker is still reached. Blue 0x1FF is cut to 0xFF and sits in
    // bits 16 to 23, giving 0x00FF0000. An undefined sub-code leaves the changed flag at 0, unlike
    // a light.
    expectWrites({
        {"left of viewport 2",
         castSt(kViewport, 2, 18, ints({10})),
         {},
         [=](Outcome &o) {
             // One edge write goes to both rectangles, and the neighbouring viewport must stay
             // unmarked.
             EXPECT_EQ(vp(o, 2).stageRect.left, 10);
             EXPECT_EQ(vp(o, 2).screenRect.left, 10);
             EXPECT_EQ(vp(o, 2).changed, 1);
             EXPECT_EQ(vp(o, 1).changed, 0);
         }},
        {"bottom",
         castSt(kViewport, 0, 20, ints({40})),
         {},
         [=](Outcome &o) {
             EXPECT_EQ(vp(o, 0).screenRect.bottom, 40);
             EXPECT_EQ(vp(o, 0).stageRect.bottom, 40);
         }},
        {"blue 0x1FF clears the top byte",
         castSt(kViewport, 2, 25, ints({0x1FF})),
         {},
         [=](Outcome &o) { EXPECT_EQ(vp(o, 2).bgColor, 0x00FF0000u); },
         colour},
        {"flag bit 4",
         castSt(kViewport, 1, 40, ints({1})),
         {},
         [=](Outcome &o) { EXPECT_EQ(vp(o, 1).flags & 0x10u, 0x10u); }},
        {"float word 14",
         castSt(kViewport, 1, 28, num(0.25)),
         {},
         [=](Outcome &o) { EXPECT_FLOAT_EQ(vp(o, 1).bgOperand, 0.25f); }},
        {"camera track",
         castSt(kViewport, 3, 16, ints({0, 1})),
         {},
         [=](Outcome &o) {
             // The script gives a score and a track within it; the viewport stores the single
             // number that ScoreNumToRSNum makes of the pair.
             EXPECT_EQ(vp(o, 3).cameraTrack, o.m->player.ScoreNumToRSNum(0, 1));
             EXPECT_EQ(vp(o, 3).changed, 1);
         }},
        {"a bad score changes nothing",
         castSt(kViewport, 3, 16, ints({5, 1})),
         {kInvalidTrack},
         [=](Outcome &o) {
             // A score that does not exist is found before anything is written, so both the track
             // and the flag keep their values.
             EXPECT_EQ(vp(o, 3).cameraTrack, -9);
             EXPECT_EQ(vp(o, 3).changed, 0);
         },
         [](LoadedMachine &m) {
             // The -9 is set after the start, so nothing done by the start can replace it before
             // the script runs.
             started(m);
             m.player.viewports[3].cameraTrack = -9;
         }},
        {"viewport 4 after its value",
         castSt(kViewport, 4, 18, ints({10})),
         {kInvalidValue},
         nullptr},
        {"viewport -1 with the track operand",
         castSt(kViewport, -1, 16, ints({0, 1})),
         {kInvalidValue},
         nullptr},
        {"sub-code outside the table",
         castSt(kViewport, 0, 42, ints({1})),
         {kCode},
         [=](Outcome &o) { EXPECT_EQ(vp(o, 0).changed, 0); }},
    });
}

TEST(ScriptViewports, ReadsGiveTheWords) {
    // The statement and the expression share one body here, so the read must return what the write
    // has just stored.
    Outcome o = run(castSt(kViewport, 2, 18, ints({10})), castFn(kViewport, 2, 18));
    EXPECT_TRUE(o.marked);
    EXPECT_EQ(o.value.i, 10);
    expectReads(
        {
            {"blue byte", castFn(kViewport, 1, 25), kSvInteger, 0x12},
            {"red byte", castFn(kViewport, 1, 23), kSvInteger, 0x56},
            {"whole colour", castFn(kViewport, 1, 41), kSvInteger, 0x123456},
            {"enabled", castFn(kViewport, 1, 22), kSvBoolean, 1},
            {"flag bit 1", castFn(kViewport, 1, 35), kSvBoolean, 1},
            {"flag bit 0", castFn(kViewport, 1, 21), kSvBoolean, 0},
            {"float word 19", castFn(kViewport, 1, 32), kSvNumber, 1.5},
            {"16 is no function", castFn(kViewport, 1, 16), kSvInteger, 0, {kCode}},
            {"viewport 4", castFn(kViewport, 4, 17), kSvInteger, 0, {kInvalidValue}},
        },
        [](LoadedMachine &m) {
            // The colour 0x123456 reads as blue 0x12 and red 0x56, and flags of 2 give 1 for bit 1
            // and 0 for bit 0. Other viewports are left alone, so a read from the wrong one would
            // show.
            started(m);
            STAGEVIEWPORT &v = m.player.viewports[1];
            v.bgColor = 0x123456;
            v.enabled = 1;
            v.flags = 2;
            v.bgScrollX = 1.5f;
        });
}

// ---- Screen ----

TEST(ScriptScreen, FixedAnswersAndSettings) {
    // Mode 5 reads as 1 through sub-code 170 and as 5 through 173, so the first gives a yes or no
    // and the second the stored number.
    expectReads(
        {
            {"16", subFn(kScreen, 16), kSvInteger, 2},
            {"17", subFn(kScreen, 17), kSvInteger, 0},
            {"19", subFn(kScreen, 19), kSvBoolean, 0},
            {"21", subFn(kScreen, 21), kSvBoolean, 1},
            {"168", subFn(kScreen, 168), kSvBoolean, 0},
            {"texture word", subFn(kScreen, 20), kSvBoolean, 1},
            {"filter word", subFn(kScreen, 22), kSvInteger, 3},
            {"screen value", subFn(kScreen, 145), kSvInteger, 6},
            {"stage width", subFn(kScreen, 158), kSvInteger, 64},
            {"screen mode 170", subFn(kScreen, 170), kSvInteger, 1},
            {"screen mode 173", subFn(kScreen, 173), kSvInteger, 5},
            {"147 not implemented", subFn(kScreen, 147), kSvInteger, 0, {kNotImplemented}},
            {"154 no function", subFn(kScreen, 154), kSvInteger, 0, {kCode}},
            {"176 not defined", subFn(kScreen, 176), kSvInteger, 0, {kCode}},
        },
        [](LoadedMachine &m) {
            started(m);
            m.player.renderState.word[0] = 1;
            m.player.renderState.word[6] = 3;
            m.player.screenValue = 6;
            m.player.screenMode = 5;
        });
}

TEST(ScriptScreen, RenderStateWritesAreApplied) {
    // Declared outside the loop because each machine in it holds a pointer to this stage and must
    // be gone before the stage is.
    RecordingStage stage;
    auto onStage = [&stage](LoadedMachine &m) {
        // The stage is swapped in after the start, so what the start itself applies is not
        // counted. Texture word 0 begins at 1 to make switching it off visible.
        started(m);
        m.player.renderState.word[0] = 1;
        m.script->stage = &stage;
    };
    // Like WriteRow, with the number of applications the row must cause. Frame skip and the
    // display value go elsewhere and cause none. Sub-code 154 is accepted as a statement without
    // an operand although it is no function, and sub-code 16 takes a value that it ignores;
    // reaching the marker proves both.
    struct Case {
        const char *name;
        Emit statements;
        std::vector<uint32_t> errors;
        int applied;
        std::function<void(Outcome &)> check;
    } cases[] = {
        {"textures off",
         subSt(kScreen, 20, ints({0})),
         {},
         1,
         [&](Outcome &o) {
             // The new word must be in the player's state and also in the state handed to the
             // stage.
             EXPECT_EQ(o.m->player.renderState.word[0], 0);
             EXPECT_EQ(stage.last.word[0], 0);
         }},
        {"smooth shading word 2",
         subSt(kScreen, 152, ints({7})),
         {},
         1,
         [&](Outcome &) { EXPECT_EQ(stage.last.word[2], 7); }},
        {"170 with 5 stores 1",
         subSt(kScreen, 170, ints({5})),
         {},
         1,
         [](Outcome &o) { EXPECT_EQ(o.m->player.screenMode, 1); }},
        {"173 with 5 stores 5",
         subSt(kScreen, 173, ints({5})),
         {},
         1,
         [](Outcome &o) { EXPECT_EQ(o.m->player.screenMode, 5); }},
        {"frame skip",
         subSt(kScreen, 28, ints({1})),
         {},
         0,
         [](Outcome &o) { EXPECT_EQ(o.m->player.frameSkipEnabled, 1); }},
        {"display value",
         subSt(kScreen, 157, ints({9})),
         {},
         0,
         [&](Outcome &) {
             // The display value goes to the stage's own array with its own changed flag, not
             // through the render state.
             EXPECT_EQ(stage.displayValues[1], 9);
             EXPECT_EQ(stage.displayChanged, 1);
         }},
        {"154 reads no value", subSt(kScreen, 154), {}, 0, nullptr},
        {"128 reads no value", subSt(kScreen, 128), {kNotImplemented}, 0, nullptr},
        {"fixed answers take a value", subSt(kScreen, 16, ints({3})), {}, 0, nullptr},
        {"read-only 158",
         subSt(kScreen, 158, ints({3})),
         {kCode},
         0,
         [](Outcome &o) { EXPECT_EQ(o.m->player.stageWidth, 64); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The stage is shared by the rows, so without this reset the count would add up from one
        // row to the next.
        stage.applied = 0;
        Outcome o = run(c.statements, nullptr, kSvInteger, onStage);
        EXPECT_EQ(o.marked, !anyFatal(c.errors));
        EXPECT_EQ(o.errors, texts(c.errors));
        EXPECT_EQ(stage.applied, c.applied);
        if (c.check) c.check(o);
    }
}

// ---- System ----

TEST(ScriptSystem, FixedFactsAndUndefinedSubCodes) {
    // A vector, since the undefined sub-codes are appended below. Sub-code 20 stands for those
    // that have no entry of their own but still answer 0 without an error.
    std::vector<ReadRow> rows = {
        {"17", subFn(kSystem, 17), kSvInteger, 1},
        {"18", subFn(kSystem, 18), kSvInteger, 65535},
        {"45", subFn(kSystem, 45), kSvString, 0, {}, "0"},
        {"41", subFn(kSystem, 41), kSvString, 0, {}, ""},
        {"24", subFn(kSystem, 24), kSvString, 0, {}, ""},
        {"44", subFn(kSystem, 44), kSvBoolean, 1},
        {"50", subFn(kSystem, 50), kSvInteger, 1000},
        {"25: the start parameter", subFn(kSystem, 25), kSvInteger, 42},
        {"23: the measured rate", subFn(kSystem, 23), kSvNumber, 30.0},
        {"an unlisted one in range", subFn(kSystem, 20), kSvInteger, 0},
        {"69", subFn(kSystem, 69), kSvInteger, 0},
    };
    // 26, 31, 55 and 68 are gaps among the defined sub-codes, 70 comes right after the last one
    // that answers, 69, and 0 and 255 are the ends of the byte.
    for (int sub : {26, 31, 55, 68, 15, 0, 70, 255})
        rows.push_back(
            {"undefined", subFn(kSystem, static_cast<uint8_t>(sub)), kSvInteger, 0, {kCode}});
    // Sub-code 25 must give back exactly this 42, set after the start.
    expectReads(rows, [](LoadedMachine &m) {
        started(m);
        m.player.startParameter = 42;
    });
}

TEST(ScriptSystem, StatementsAndShaders) {
    // The handler is -1 until sub-code 56 sets it, so the second row can show that 22 and 80 take
    // their values and leave it alone.
    expectWrites({
        {"56 sets the close handler",
         subSt(kSystem, 56, ints({3})),
         {},
         [](Outcome &o) { EXPECT_EQ(o.m->script->closeHandler, 3); }},
        {"22 and 80 do nothing",
         seq({subSt(kSystem, 22, ints({1})), subSt(kSystem, 80, ints({1}))}),
         {},
         [](Outcome &o) { EXPECT_EQ(o.m->script->closeHandler, -1); }},
        {"others read their value", subSt(kSystem, 23, ints({1})), {kCode}, nullptr},
        {"shader statement",
         [](ScriptAssembler &a) { a.stmt(ss::kExtended).u8(kShader); },
         {kNotImplemented},
         nullptr},
    });
    // Nothing follows the op byte: the function is refused as soon as it is recognised, and being
    // fatal it ends the body.
    expectReads({
        {"shader function",
         [](ScriptAssembler &a) { a.u8(sx::kCall).u8(241).u8(kShader); },
         kSvInteger,
         0,
         {kNotImplemented}},
    });
}

}  // namespace
