// Track properties as bytecode over a loaded content whose render records are made: reads of the
// timeline record and of the puppet score the first access makes, writes into the puppet score
// only, puppet mode and reset, the clip group, the direct matrix and its array copies, track data,
// a write during a started puppet blend, and the refusals. Every row ends with a marker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "tests/content/script/loaded_machine.h"

namespace {

using tavi::test::content::ByteWriter;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvNumber;
using tavi::test::content::kSvString;
using tavi::test::content::LoadedMachine;
using tavi::test::content::scoreBlock;
using tavi::test::content::ScoreWriter;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
using tavi::test::content::TrackWriter;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

using Emit = std::function<void(ScriptAssembler &)>;
using Before = std::function<void(LoadedMachine &)>;

// Selects track properties in both forms of the bytecode: after kExtended for a write and after
// call group 241 for a read.
constexpr uint8_t kTrackProperty = 112;

// Tracks of one score, by kind: 0 a 3D track, 1 a 2D bitmap track, 2 a texture billboard, 3 a
// material track, 4 a wave track.
enum Kind { k3D, kBitmap, kBillboard, kMaterial, kWave, kKinds };
// Indexed by Kind, so the order must follow the enum. Reads of property 50 are compared with these
// values.
const int32_t kTypes[kKinds] = {0, 2, 1, 15, 4};

// Adds one track for each kind in enum order, so a Kind also serves as the track index in score 0,
// and kKinds is the first index with no track.
std::string kindsBody() {
    ScoreWriter s;
    s.tracks(kKinds).name("main").frameKinds(std::string("\x01\x01\x01", 3));
    for (int32_t type : kTypes) {
        TrackWriter t;
        // No track starts with a cast, which is why reads of the cast property begin at -1.
        t.parent(-1).length(3).type(type).cast(-1);
        s.track(t.end());
    }
    return ByteWriter().u8(0xEF).i32(1).bytes() + std::string(1, '\x20') + scoreBlock({s.end()});
}

// Sets the timeline records to known values: position x 3.5 (the keyframe value), alpha 0x80 with
// the additive bit, material value 10 of the material track 7.0.
void knownTimeline(LoadedMachine &m) {
    // The records are fetched only after the timeline has started. An ASSERT here leaves this
    // helper alone, not the test that called it.
    ASSERT_TRUE(m.startTimeline());
    for (int k = 0; k < kKinds; ++k) {
        RENDERSCORE *r = m.timeline(0, k);
        ASSERT_NE(r, nullptr);
        r->transform[0] = 3.5f;
        r->renderFlags = 0x8080;
        r->visible = 1;
    }
    float *material = static_cast<float *>(m.timeline(0, kMaterial)->attachment);
    ASSERT_NE(material, nullptr);
    // Clears all 26 values so that the only nonzero material value a test can read is the 7.0 at
    // index 10.
    for (int i = 0; i < 26; ++i) material[i] = 0.0f;
    material[10] = 7.0f;
}

// What remains of a run after its machine is destroyed. The defaults, unmarked with result -1, are
// what a caller gets when the content failed to load, so its own checks fail as well.
struct Outcome {
    Variant value;
    bool marked = false;
    int32_t result = -1;
    std::vector<std::string> errors;
};

// Runs `statements`, then out = <expression> when one is given, then the marker.
Outcome run(const Emit &statements, uint16_t outType = kSvInteger, const Emit &expr = nullptr,
            const Before &before = knownTimeline,
            const std::function<void(LoadedMachine &)> &after = nullptr) {
    ScriptAssembler a;
    const int mark = a.global("mark", kSvInteger);
    const int out = a.global("out", outType, ScriptConst::of(-9));
    const int entry = a.newLabel();
    a.body(entry);
    // Both parts are optional. Without an expression nothing assigns `out`, and it keeps its -9.
    if (statements) statements(a);
    if (expr) {
        a.stmt(ss::kSymbol).global(out);
        expr(a);
        // Closes the assignment, so the read emitters must not add an end of their own.
        a.end();
    }
    auto m = LoadedMachine::runMarked(a, entry, mark, kindsBody(), before);
    Outcome o;
    EXPECT_TRUE(m->ready());
    if (!m->ready()) return o;
    o.result = m->result;
    o.value = m->global(out);
    o.marked = m->marked(mark);
    // Errors are taken before `after` runs, so they are those of the script alone.
    o.errors = m->takeErrors();
    // The machine still exists here, which makes this the only place where a test can follow track
    // and record pointers.
    if (after) after(*m);
    return o;
}

// Reads property p of track k (with `more` operands after the property byte).
Emit readOf(int k, int p, const Emit &more = nullptr) {
    // Captures by copy, since the emitter is stored and run after readOf has returned. The
    // operands are score 0, the track and the property byte, then whatever that property needs on
    // top.
    return [=](ScriptAssembler &a) {
        a.u8(sx::kCall)
            .u8(241)
            .u8(kTrackProperty)
            .intExpr(0)
            .intExpr(k)
            .u8(static_cast<uint8_t>(p));
        if (more) more(a);
    };
}

// Writes property p of track k: the operands after the property byte.
Emit writeOf(int k, int p, const Emit &operands) {
    return [=](ScriptAssembler &a) {
        // The write form names the score, track and property in the same order as a read, but as a
        // statement. `operands` must supply everything up to the end of that statement.
        a.stmt(ss::kExtended).u8(kTrackProperty).intExpr(0).intExpr(k).u8(static_cast<uint8_t>(p));
        operands(a);
    };
}

Emit intValue(int v) {
    return [=](ScriptAssembler &a) { a.intExpr(v); };
}

// A pushed float needs its closing end, while intExpr in the helper above is already a whole
// expression.
Emit floatValueOf(double v) {
    return [=](ScriptAssembler &a) { a.pushFloat(v).end(); };
}

// Joins two emitters into one script, x before y, so that the second write works on the state the
// first one left.
Emit both(const Emit &x, const Emit &y) {
    return [=](ScriptAssembler &a) {
        x(a);
        y(a);
    };
}

// Most values come in pairs here, the script's own at p and the timeline's at p + 32. Position x
// is 0 at 36 but 3.5 at 68; alpha is 255 at 45 but 0x80 at 77; the blend bit is 0 at 46 but 1 at
// 78; visible is 0 at 32 but 1 at 64. The puppet score thus begins with its own defaults and not
// as a copy of the timeline.
TEST(ScriptTrackProperties, AFirstReadMakesThePuppetScoreWithItsOwnValues) {
    struct Case {
        int p;
        bool floating;
        float want;
    } cases[] = {
        {36, true, 0.0f},  {42, true, 1.0f}, {68, true, 3.5f}, {45, false, 255},
        {77, false, 0x80}, {32, false, 0},   {64, false, 1},   {78, false, 1},
        {46, false, 0},    {17, false, 0},   {20, false, 0},   {128, true, 1.0f},
    };
    for (int k = 0; k < kKinds; ++k) {
        for (const Case &c : cases) {
            SCOPED_TRACE("kind " + std::to_string(k) + " property " + std::to_string(c.p));
            // Each read gets a fresh machine, so it really is the first access to that track.
            Outcome o = run(nullptr, c.floating ? kSvNumber : kSvInteger, readOf(k, c.p));
            EXPECT_TRUE(o.marked);
            EXPECT_TRUE(o.errors.empty());
            EXPECT_FLOAT_EQ(o.value.GetFloat(), c.want);
        }
        SCOPED_TRACE(k);
        Outcome type = run(nullptr, kSvInteger, readOf(k, 50));
        EXPECT_EQ(type.value.i, kTypes[k]);
    }
    // A read makes the puppet score but doesn't turn puppet mode on, so the drawn record must
    // still be the timeline's.
    run(nullptr, kSvNumber, readOf(kBitmap, 36), knownTimeline, [](LoadedMachine &m) {
        TRACK &t = m.player.scores[0].tracks[kBitmap];
        ASSERT_NE(t.puppetScore, nullptr);
        // The timeline record is untouched and still drawn.
        EXPECT_EQ(m.player.renderScores[t.renderIndex], m.timeline(0, kBitmap));
        EXPECT_FLOAT_EQ(m.timeline(0, kBitmap)->transform[0], 3.5f);
    });
}

// Each row writes one property and reads one back in the same script. Where the two numbers
// differ, the row checks either that the timeline stayed as it was (write 36, read 68) or that two
// numbers reach the same value (write 128, read 54). Alpha keeps the low byte only: 300 - 256 =
// 44.
TEST(ScriptTrackProperties, WritesGoIntoThePuppetScoreOnly) {
    struct Case {
        const char *name;
        int k, write;
        Emit value;
        // The property to read back, which need not be the one written.
        int read;
        bool floating;
        float want;
    } cases[] = {
        {"position x", k3D, 36, floatValueOf(2.5), 36, true, 2.5f},
        {"timeline keeps its x", k3D, 36, floatValueOf(2.5), 68, true, 3.5f},
        {"alpha 300 is 44", kBitmap, 45, intValue(300), 45, false, 44},
        {"angle", kBitmap, 52, floatValueOf(0.5), 52, true, 0.5f},
        {"2D x", kBitmap, 34, intValue(12), 34, false, 12},
        {"2D height", kBitmap, 49, intValue(-7), 49, false, -7},
        {"visible takes the low byte", k3D, 32, intValue(0x101), 32, false, 1},
        {"material 0", kMaterial, 54, floatValueOf(0.25), 54, true, 0.25f},
        {"145 is material 25", kMaterial, 145, floatValueOf(9.0), 145, true, 9.0f},
        {"146 is material 17", kMaterial, 146, floatValueOf(8.0), 146, true, 8.0f},
        {"128 is material 0", kMaterial, 128, floatValueOf(4.0), 54, true, 4.0f},
        {"script word", kWave, 16, intValue(77), 16, false, 77},
        {"no view clipping", k3D, 25, intValue(1), 25, false, 1},
        {"linear filter", kBitmap, 47, intValue(1), 47, false, 1},
        {"blend bit", kBitmap, 60, intValue(1), 60, false, 1},
        {"61 drops its value", k3D, 61, intValue(5), 61, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(writeOf(c.k, c.write, c.value), c.floating ? kSvNumber : kSvInteger,
                        readOf(c.k, c.read));
        EXPECT_TRUE(o.marked);
        EXPECT_TRUE(o.errors.empty());
        // Integer results go through GetFloat as well; the values are small enough to be exact as
        // floats.
        EXPECT_FLOAT_EQ(o.value.GetFloat(), c.want);
    }
}

TEST(ScriptTrackProperties, AlphaKeepsTheHighByteAndTimelineMaterialsNeedTheirBlock) {
    // Property 46 sets the blend bit 0x8000 and 45 then writes alpha into the low byte. The order
    // matters: were alpha to replace the whole word, the bit set just before would be lost.
    Outcome o = run(
        both(writeOf(kBitmap, 46, intValue(1)), writeOf(kBitmap, 45, intValue(300))), kSvInteger,
        nullptr, knownTimeline, [](LoadedMachine &m) {
            auto *p = static_cast<RENDERSCORE *>(m.player.scores[0].tracks[kBitmap].puppetScore);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->renderFlags, 0x8000 | 44);
        });
    EXPECT_TRUE(o.marked);
    // Property 170 reads material value 10 of the timeline record: 7.0 on the material track, but
    // 0 on a 3D track, which has no material block. The remaining rows read 0 too, and all of them
    // go on to the marker.
    struct Case {
        int k, p;
        float want;
    } cases[] = {{kMaterial, 170, 7.0f},
                 {k3D, 170, 0.0f},
                 {kWave, 86, 0.0f},
                 {kMaterial, 86, 0.0f},
                 {kBillboard, 177, 0.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.k) + " " + std::to_string(c.p));
        Outcome r = run(nullptr, kSvNumber, readOf(c.k, c.p));
        EXPECT_TRUE(r.marked);
        EXPECT_FLOAT_EQ(r.value.GetFloat(), c.want);
    }
}

// Only the model rows report errors. There -1 is accepted as no cast, while -5 and 3 are checked
// and refused, leaving the old cast. A bitmap track stores -5 without an error, and a wave track
// drops the write silently.
TEST(ScriptTrackProperties, CastWritesByTrackType) {
    const std::vector<std::string> badCast = LoadedMachine::texts({kScErrInvalidCast});
    struct Case {
        const char *name;
        int k, cast;
        // The tracks start at -1, so -1 alone doesn't tell a refused write from an accepted one;
        // the expected errors do.
        int want;
        std::vector<std::string> errors;
    } cases[] = {
        {"model -1", k3D, -1, -1, {}},
        {"model -5 is checked", k3D, -5, -1, badCast},
        {"model 3 without a cast", k3D, 3, -1, badCast},
        {"bitmap -5", kBitmap, -5, -5, {}},
        {"billboard -1", kBillboard, -1, -1, {}},
        {"a wave track keeps its cast", kWave, 2, -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(writeOf(c.k, 33, intValue(c.cast)), kSvInteger, readOf(c.k, 33));
        // A refused cast is not fatal, so the marker is reached in every row.
        EXPECT_TRUE(o.marked);
        EXPECT_EQ(o.value.i, c.want);
        EXPECT_EQ(o.errors, c.errors);
    }
}

TEST(ScriptTrackProperties, PuppetModeSwitchesTheDrawnRecord) {
    // The puppet score's x is set to 1.25 first, so the 3.5 found in the pose below can only have
    // come from the timeline.
    run(both(writeOf(k3D, 36, floatValueOf(1.25)), writeOf(k3D, 17, intValue(1))), kSvInteger,
        nullptr, knownTimeline, [](LoadedMachine &m) {
            TRACK &t = m.player.scores[0].tracks[k3D];
            EXPECT_EQ(t.puppet, 1);
            // The renderer's table entry now points at the puppet score itself, so later writes to
            // that record apply to what is drawn.
            EXPECT_EQ(m.player.renderScores[t.renderIndex], t.puppetScore);
            ASSERT_NE(t.puppetTransform, nullptr);
            // The puppet pose starts from the timeline's transform.
            EXPECT_FLOAT_EQ(static_cast<float *>(t.puppetTransform)[0], 3.5f);
        });
    // Switching on and off again must put the timeline record back in the table.
    run(both(writeOf(k3D, 17, intValue(1)), writeOf(k3D, 17, intValue(0))), kSvInteger, nullptr,
        knownTimeline, [](LoadedMachine &m) {
            TRACK &t = m.player.scores[0].tracks[k3D];
            EXPECT_EQ(t.puppet, 0);
            EXPECT_EQ(m.player.renderScores[t.renderIndex], m.timeline(0, k3D));
        });
}

// Six writes, the reset last. Position and scale give way to the timeline, while the script
// matrix, the clip rectangle and the material value survive.
TEST(ScriptTrackProperties, ResetTakesTheTimelineButKeepsMatrixClipAndMaterials) {
    Emit statements = [](ScriptAssembler &a) {
        writeOf(kBitmap, 20, intValue(1))(a);
        writeOf(kBitmap, 24, [](ScriptAssembler &b) { b.u8(16).intExpr(1); })(a);
        writeOf(kBitmap, 54, floatValueOf(0.5))(a);
        writeOf(kBitmap, 36, floatValueOf(9.0))(a);
        writeOf(kBitmap, 42, floatValueOf(4.0))(a);
        writeOf(kBitmap, 18, intValue(-1))(a);
    };
    Outcome o =
        run(statements, kSvNumber, readOf(kBitmap, 36), knownTimeline, [](LoadedMachine &m) {
            TRACK &t = m.player.scores[0].tracks[kBitmap];
            auto *p = static_cast<RENDERSCORE *>(t.puppetScore);
            ASSERT_NE(p, nullptr);
            // The record points to the track's own matrix and holds no copy, so the reset must
            // leave the pointer in place.
            EXPECT_EQ(p->userBlock, t.scriptMatrix);
            ASSERT_NE(p->userBlock, nullptr);
            EXPECT_EQ(p->clipRect, reinterpret_cast<RECT *>(t.trackClip));
            EXPECT_FLOAT_EQ(static_cast<float *>(p->attachment)[0], 0.5f);
            // The puppet score has its own material block. If the two records shared one, the 0.5
            // written by the script would show up in the timeline as well.
            EXPECT_NE(p->attachment, m.timeline(0, kBitmap)->attachment);
            // The 4.0 written through property 42 is gone.
            EXPECT_FLOAT_EQ(p->transform[6], 1.0f);
            // A 2D track's reset takes alpha 255 and the track's cast.
            EXPECT_EQ(p->renderFlags, 255);
            EXPECT_EQ(p->castIndex, t.castIndex);
            // A new script matrix is zero-filled.
            for (int i = 0; i < 16; ++i) EXPECT_EQ(p->userBlock[i], 0.0f);
        });
    EXPECT_TRUE(o.marked);
    EXPECT_TRUE(o.errors.empty());
    // Position x reads the timeline's 3.5 and not the 9.0 written before the reset.
    EXPECT_FLOAT_EQ(o.value.GetFloat(), 3.5f);
}

TEST(ScriptTrackProperties, TheClipGroup) {
    Emit statements = [](ScriptAssembler &a) {
        // Sub-properties 17 to 20 are the four edges and get 170, 180, 190 and 200, all different
        // so that a mixed-up edge would show. `s` is captured by value because it changes with
        // each pass.
        for (int s = 17; s <= 20; ++s)
            writeOf(kBitmap, 24,
                    [s](ScriptAssembler &b) { b.u8(static_cast<uint8_t>(s)).intExpr(s * 10); })(a);
        writeOf(kBitmap, 24, [](ScriptAssembler &b) { b.u8(16).intExpr(1); })(a);
        writeOf(kBitmap, 24, [](ScriptAssembler &b) { b.u8(21).intExpr(0); })(a);
        // There is no sub-property 99. Its value is still consumed, no error is raised and the
        // script continues.
        writeOf(kBitmap, 24, [](ScriptAssembler &b) { b.u8(99).intExpr(1); })(a);
    };
    Outcome o =
        run(statements, kSvInteger, readOf(kBitmap, 24, [](ScriptAssembler &a) { a.u8(19); }),
            knownTimeline, [](LoadedMachine &m) {
                TRACK &t = m.player.scores[0].tracks[kBitmap];
                auto *p = static_cast<RENDERSCORE *>(t.puppetScore);
                RENDERSCORE *r = m.timeline(0, kBitmap);
                // Edge 17 is stored at index 0 and edge 20 at index 3.
                EXPECT_EQ(t.trackClip[0], 170);
                EXPECT_EQ(t.trackClip[3], 200);
                EXPECT_EQ(p->clipRect, reinterpret_cast<RECT *>(t.trackClip));
                // Both records point to the one rectangle kept in the track, so a later change to
                // an edge reaches them together.
                EXPECT_EQ(r->clipRect, p->clipRect);
                // Not a puppet: the switch is marked on the timeline record.
                EXPECT_EQ(r->clipChanged & 4, 4);
                EXPECT_EQ(p->pickClip & 1, 1);
                EXPECT_EQ(r->pickClip & 1, 1);
            });
    EXPECT_TRUE(o.marked);
    EXPECT_TRUE(o.errors.empty());
    // Sub-property 19 is the third edge, 19 * 10.
    EXPECT_EQ(o.value.i, 190);
}

// A content global array of `n` elements of `type`, as the matrix copies take it.
TEST(ScriptTrackProperties, DirectMatrixCopiesNeedANumericArrayOfSixteen) {
    const std::vector<std::string> badValue = LoadedMachine::texts({kScErrInvalidValue});
    struct Case {
        const char *name;
        uint16_t type;
        // The highest index, not the count: 15 means 16 elements, the least that a matrix copy
        // accepts.
        int upper;
        bool copied;
        std::vector<std::string> errors;
    } cases[] = {
        {"16 floats", kSvNumber, 15, true, {}},
        {"20 integers", kSvInteger, 19, true, {}},
        {"4 floats", kSvNumber, 3, false, badValue},
        {"16 strings", kSvString, 15, false, badValue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptAssembler a;
        const int mark = a.global("mark", kSvInteger);
        // The values count up from 1.
        std::vector<ScriptConst> values;
        for (int i = 0; i <= c.upper; ++i)
            values.push_back(c.type == kSvString   ? ScriptConst::str("s")
                             : c.type == kSvNumber ? ScriptConst::num(i + 1)
                                                   : ScriptConst::of(i + 1));
        const int arr = a.globalArray("m", c.type, c.upper, values);
        // A plain variable where an array is expected. The rows with a good array want no errors
        // at all, so passing this one must be silent.
        const int scalar = a.global("x", kSvInteger, ScriptConst::of(3));
        const int entry = a.newLabel();
        a.body(entry);
        writeOf(kBitmap, 22, [&](ScriptAssembler &b) { b.global(arr); })(a);
        writeOf(kBitmap, 22, [&](ScriptAssembler &b) { b.global(scalar); })(a);
        // Property 20 makes the script matrix, so it has to come before the copy through property
        // 21.
        writeOf(kBitmap, 20, intValue(1))(a);
        writeOf(kBitmap, 21, [&](ScriptAssembler &b) { b.global(arr); })(a);
        auto m = LoadedMachine::runMarked(a, entry, mark, kindsBody(), knownTimeline);
        ASSERT_TRUE(m->ready());
        EXPECT_TRUE(m->marked(mark));
        std::vector<std::string> want = c.errors;
        // Listed twice because a bad array is refused by both 22 and 21.
        want.insert(want.end(), c.errors.begin(), c.errors.end());
        EXPECT_EQ(m->takeErrors(), want);
        TRACK &t = m->player.scores[0].tracks[kBitmap];
        ASSERT_NE(t.scriptMatrix, nullptr);
        uint32_t first;
        // Takes the raw bits of the first element. They are compared with the array's stored word,
        // so no conversion between integer and float is expected, even in the integer row.
        memcpy(&first, t.scriptMatrix, sizeof first);
        if (c.copied) {
            EXPECT_EQ(first, static_cast<uint32_t>(m->global(arr).array->words[0]));
        } else {
            // After a refused copy the matrix still holds the zeros it was made with.
            EXPECT_EQ(first, 0u);
        }
    }
}

// The wave track gets two data words and the others none. Indexes 0 and 1 are valid; 2 and -1 are
// refused and the script goes on. A track with no data reads 0 without an error. Undefined
// properties, and a write to a number that can only be read, end the script.
TEST(ScriptTrackProperties, TrackDataIndexAndRefusals) {
    auto withData = [](LoadedMachine &m) {
        // Called explicitly because this callback takes the place of knownTimeline as the step
        // before the run.
        knownTimeline(m);
        TRACK &t = m.player.scores[0].tracks[kWave];
        t.trackData = static_cast<int32_t *>(calloc(2, sizeof(int32_t)));
        t.trackDataCount = 2;
    };
    const auto range = LoadedMachine::texts({kScErrArrayIndex});
    const auto undefined = LoadedMachine::texts({kScErrCode});
    struct Case {
        const char *name;
        Emit statements;
        Emit expr;
        // Compared only in rows that are not fatal. A refused write with no expression leaves -9,
        // a refused read gives 0.
        int want;
        std::vector<std::string> errors;
        bool fatal;
    } cases[] = {
        {"write and read index 1",
         writeOf(kWave, 194, [](ScriptAssembler &a) { a.intExpr(1).intExpr(42); }),
         readOf(kWave, 194, intValue(1)),
         42,
         {},
         false},
        {"read at the count", nullptr, readOf(kWave, 194, intValue(2)), 0, range, false},
        {"write at -1", writeOf(kWave, 194, [](ScriptAssembler &a) { a.intExpr(-1).intExpr(1); }),
         nullptr, -9, range, false},
        {"no data reads 0", nullptr, readOf(k3D, 194, intValue(0)), 0, {}, false},
        {"write of a read-only number", writeOf(k3D, 68, intValue(1)), nullptr, -9, undefined,
         true},
        {"write of unknown 23", writeOf(k3D, 23, intValue(1)), nullptr, -9, undefined, true},
        {"read of unknown 195", nullptr, readOf(k3D, 195), 0, undefined, true},
        {"read of 18", nullptr, readOf(k3D, 18), 0, undefined, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(c.statements, kSvInteger, c.expr, withData);
        EXPECT_EQ(o.errors, c.errors);
        // This is what separates the two error kinds: after a bad index the marker is reached,
        // after an undefined property it is not.
        EXPECT_EQ(o.marked, !c.fatal);
        if (!c.fatal) {
            EXPECT_EQ(o.value.i, c.want);
        }
    }
}

// The refusal has to skip operands whose form depends on the property: a variable for 21 and 22, a
// byte and a value for 24, two values for 194, one value otherwise. A wrong guess would lose the
// script's place, and the marker would not be reached.
TEST(ScriptTrackProperties, AnInvalidTrackReadsEachKindsOperands) {
    const auto invalid = LoadedMachine::texts({kScErrInvalidTrack});
    auto badWrite = [](int p, const Emit &operands) -> Emit {
        return [=](ScriptAssembler &a) {
            // The score is valid and the track index kKinds is one past the last, so the writes
            // test the track check.
            a.stmt(ss::kExtended)
                .u8(kTrackProperty)
                .intExpr(0)
                .intExpr(kKinds)
                .u8(static_cast<uint8_t>(p));
            operands(a);
        };
    };
    auto badRead = [](int p, const Emit &more) -> Emit {
        return [=](ScriptAssembler &a) {
            // Here the score itself doesn't exist: index 3, where the content has only score 0.
            // The error is the same as for a bad track.
            a.u8(sx::kCall)
                .u8(241)
                .u8(kTrackProperty)
                .intExpr(3)
                .intExpr(0)
                .u8(static_cast<uint8_t>(p));
            if (more) more(a);
        };
    };
    struct Case {
        const char *name;
        Emit statements;
        Emit expr;
    } cases[] = {
        {"write 21", badWrite(21, [](ScriptAssembler &a) { a.global(0); }), nullptr},
        {"write 22", badWrite(22, [](ScriptAssembler &a) { a.global(0); }), nullptr},
        {"write 24", badWrite(24, [](ScriptAssembler &a) { a.u8(17).intExpr(1); }), nullptr},
        {"write 194", badWrite(194, [](ScriptAssembler &a) { a.intExpr(0).intExpr(1); }), nullptr},
        {"write 36", badWrite(36, floatValueOf(1.0)), nullptr},
        {"write unknown 23", badWrite(23, intValue(1)), nullptr},
        {"read 24", nullptr, badRead(24, [](ScriptAssembler &a) { a.u8(17); })},
        {"read 194", nullptr, badRead(194, intValue(0))},
        {"read 36", nullptr, badRead(36, nullptr)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(c.statements, kSvInteger, c.expr);
        EXPECT_TRUE(o.marked);
        // The row for property 23 also wants just this error. On a valid track that number ends
        // the script, so the track is judged before the property.
        EXPECT_EQ(o.errors, invalid);
        if (c.expr) {
            // A refused read still completes its assignment, replacing -9 with 0.
            EXPECT_EQ(o.value.i, 0);
        }
    }
}

TEST(ScriptTrackProperties, RotationDuringAStartedPuppetBlendSetsThePose) {
    // Static because the track keeps a pointer to it after the setup callback has returned.
    static MOTIONBLEND blend;
    auto blending = [](LoadedMachine &m) {
        knownTimeline(m);
        TRACK &t = m.player.scores[0].tracks[k3D];
        blend = MOTIONBLEND{3, 5, 0, 0, 1, 0};
        t.motionBlend = &blend;
        t.blendActive = 1;
        // Puppet mode and the pose are set directly on the track, so the script's single write
        // meets a blend that is already under way.
        t.puppet = 1;
        t.puppetTransform = calloc(9, sizeof(float));
        // Differs from the timeline's 3.5 and from the puppet score's default 0, so the value read
        // back shows which source was used.
        static_cast<float *>(t.puppetTransform)[0] = 6.0f;
    };
    // Property 36 is element 0 of the transform and 40 is element 4, which is where the pose is
    // checked below.
    Outcome o = run(writeOf(k3D, 40, floatValueOf(1.5)), kSvNumber, readOf(k3D, 36), blending,
                    [](LoadedMachine &m) {
                        TRACK &t = m.player.scores[0].tracks[k3D];
                        auto *pose = static_cast<float *>(t.puppetTransform);
                        auto *p = static_cast<RENDERSCORE *>(t.puppetScore);
                        EXPECT_FLOAT_EQ(pose[4], 1.5f);
                        // All nine values are compared, not just the rotation: the write brings
                        // the whole pose into the puppet score, including the 6.0 at index 0.
                        for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(p->transform[i], pose[i]);
                        // Detached before the machine is destroyed, so that its cleanup never
                        // reaches the static object.
                        t.motionBlend = nullptr;
                    });
    EXPECT_TRUE(o.marked);
    // Position x reads the pose while the puppet blend runs.
    EXPECT_FLOAT_EQ(o.value.GetFloat(), 6.0f);
}

}  // namespace
