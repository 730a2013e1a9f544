// Picking, pick lists and the stage's geometry services as bytecode over a loaded content: the
// pick over an empty stage, the pick list with its end mark and its release before the machine's,
// conversions, segment hits, nearest points and the refusals of a pair that names no track, with
// the geometry answered by a recording stage double. Every row ends with a marker statement.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/content/script/loaded_machine.h"
#include "tests/content/script/stage_double.h"

namespace {

using tavi::test::content::ByteWriter;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvNumber;
using tavi::test::content::LoadedMachine;
using tavi::test::content::scoreBlock;
using tavi::test::content::ScoreWriter;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
using tavi::test::content::StageDouble;
using tavi::test::content::TrackWriter;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

// One score of three 3D tracks.
std::string threeTracks() {
    ScoreWriter s;
    // The explicit length keeps both zero bytes; built from the literal alone, the string would
    // end at the first one and be empty.
    s.tracks(3).name("main").frameKinds(std::string("\x00\x00", 2));
    for (int k = 0; k < 3; ++k) {
        TrackWriter t;
        t.parent(-1).length(2).type(0).cast(-1);
        s.track(t.end());
    }
    return ByteWriter().u8(0xEF).i32(1).bytes() + std::string(1, '\x20') + scoreBlock({s.end()});
}

// A void function because ASSERT_TRUE returns from the function it stands in. A failure therefore
// leaves this callback and does not stop the caller.
void started(LoadedMachine &m) { ASSERT_TRUE(m.startTimeline()); }

// A script with one open body into which a test emits its statements before calling run(). The
// marker comes last, so it is reached only if every operation consumed exactly its own arguments;
// a byte too few or too many would put the reader out of step.
struct Program {
    ScriptAssembler a;
    int mark = a.global("mark", kSvInteger);
    std::vector<int> vars;
    int entry = a.newLabel();
    // n variables of `type`, each -9 (or -9.0) until stored.
    explicit Program(int n, uint16_t type = kSvNumber) {
        // The start value -9 lets a test tell an untouched variable from one that received 0, the
        // value failed operations store.
        for (int i = 0; i < n; ++i)
            vars.push_back(
                a.global("v" + std::to_string(i), type,
                         type == kSvNumber ? ScriptConst::num(-9) : ScriptConst::of(-9)));
        a.body(entry);
    }
    // Emits bare variable references, not expressions, since the operation writes to them. The
    // range from to from + n must lie within vars.
    void variables(int from, int n) {
        for (int i = from; i < from + n; ++i) a.global(vars[i]);
    }
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. The tests
    // go on with the machine even if it is not ready.
    std::unique_ptr<LoadedMachine> run() {
        auto m = LoadedMachine::runMarked(a, entry, mark, threeTracks(), started);
        EXPECT_TRUE(m->ready());
        return m;
    }
};

std::vector<float> floatsOf(LoadedMachine &m, const std::vector<int> &vars) {
    std::vector<float> r;
    for (int v : vars) r.push_back(m.global(v).GetFloat());
    return r;
}

TEST(ScriptPicking, APickOverAnEmptyStageChangesNothing) {
    struct Case {
        const char *name;
        uint8_t code;
        bool viewport, layers, sector;
    } cases[] = {
        {"plain", 115, false, false, false},
        {"viewport", 111, true, false, false},
        {"layers", 121, false, true, false},
        {"viewport and layers", 110, true, true, false},
    };
    // The flags describe each code's argument list: a viewport adds a third output variable, and
    // layers add five integers after the outputs. Variable 0 takes the result.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Program p(5, kSvInteger);
        p.a.stmt(ss::kSymbol).global(p.vars[0]).u8(sx::kCall).u8(241).u8(c.code);
        p.a.intExpr(10).intExpr(10);
        p.variables(1, c.viewport ? 3 : 2);
        if (c.layers) {
            for (int i = 0; i < 5; ++i) p.a.intExpr(1);
        }
        // Closes the call, which is itself an expression; the intExpr arguments inside it close
        // themselves.
        p.a.end();
        auto m = p.run();
        EXPECT_TRUE(m->marked(p.mark));
        EXPECT_EQ(m->global(p.vars[0]).i, 0);
        // A miss stores 0 as the result but leaves the outputs at -9, unlike the failed
        // conversions below, which overwrite theirs with zeros.
        for (int i = 1; i < 4; ++i) EXPECT_EQ(m->global(p.vars[i]).i, -9);
        EXPECT_TRUE(m->takeErrors().empty());
    }
}

// The array is read as pairs of score and track. {0, 2, 0} holds the pair (0, 2) and a leftover
// that is dropped, giving {2, -1}. A negative first element ends the list silently, while (0, 7)
// names none of the three tracks, so it reports an error and also keeps the valid pair (0, 2)
// behind it out of the list.
TEST(ScriptPicking, PickListsEndAtTheirMark) {
    struct Case {
        const char *name;
        std::vector<int> elements;
        std::vector<int> list;
        std::vector<std::string> errors;
    } cases[] = {
        {"three elements are one pair", {0, 2, 0}, {2, -1}, {}},
        {"two pairs", {0, 1, 0, 0}, {1, 0, -1}, {}},
        {"a negative first pair", {-1, 0, 0, 1}, {-1}, {}},
        {"a pair naming no track ends the list",
         {0, 1, 0, 7, 0, 2},
         {1, -1},
         LoadedMachine::texts({kScErrInvalidTrack})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptAssembler a;
        const int mark = a.global("mark", kSvInteger);
        std::vector<ScriptConst> values;
        for (int e : c.elements) values.push_back(ScriptConst::of(e));
        // The size argument is the last index, not the count: three elements pass 2.
        const int list =
            a.globalArray("list", kSvInteger, static_cast<int>(c.elements.size()) - 1, values);
        const int entry = a.newLabel();
        a.body(entry);
        a.stmt(ss::kExtended).u8(63).u8(20).global(list).intExpr(1);
        auto m = LoadedMachine::runMarked(a, entry, mark, threeTracks(), started);
        ASSERT_TRUE(m->ready());
        EXPECT_TRUE(m->marked(mark));
        EXPECT_EQ(m->takeErrors(), c.errors);
        // Stops the test before the list is read through a null pointer.
        ASSERT_NE(m->script->pickUpTracks, nullptr);
        // Copies as many entries as expected, the end mark included, so a list that ends too late
        // fails at its -1.
        std::vector<int> got(m->script->pickUpTracks, m->script->pickUpTracks + c.list.size());
        EXPECT_EQ(got, c.list);
        // The stage holds the script's own array and not a copy, which is why the release has to
        // clear this pointer.
        EXPECT_EQ(m->stage.pickTracks, m->script->pickUpTracks);
        // The machine's release lets the stage go of the list first: a press after it reads no
        // freed list.
        m->script->ReleaseScript();
        EXPECT_EQ(m->stage.pickTracks, nullptr);
        EXPECT_TRUE(m->stage.IsPickUpCheckOn(0));
    }
}

TEST(ScriptGeometry, ConversionsStoreXYZInOrderAndZerosOnFailure) {
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        // The double is passed to nothing, so constructing it is what puts it in place. It has to
        // be alive while the program runs.
        StageDouble stage;
        stage.ok = ok;
        Program p(7);
        const int result = p.a.global("r", kSvInteger, ScriptConst::of(-9));
        // The call carries a viewport number, 2, which reaches the stage as the first argument.
        // The statement below carries none, and the stage sees 0.
        p.a.stmt(ss::kSymbol).global(result).u8(sx::kCall).u8(241).u8(127).intExpr(2);
        p.a.pushFloat(4).end().pushFloat(5).end().pushFloat(6).end();
        p.variables(0, 3);
        p.a.end();
        // A statement and not a call: it has no result variable, and no end() follows its output
        // variables. Failure shows only in the zeros it stores.
        p.a.stmt(ss::kExtended).u8(116).pushFloat(7).end().pushFloat(8).end().pushFloat(9).end();
        p.variables(3, 3);
        auto m = p.run();
        EXPECT_TRUE(m->marked(p.mark));
        EXPECT_EQ(m->global(result).i, ok ? 1 : 0);
        const std::vector<float> world = floatsOf(*m, {p.vars[0], p.vars[1], p.vars[2]});
        const std::vector<float> screen = floatsOf(*m, {p.vars[3], p.vars[4], p.vars[5]});
        if (ok) {
            EXPECT_EQ(world, (std::vector<float>{1.5f, 2.5f, 3.5f}));
            // Screen x and y are truncated to integers, the depth stays a float.
            EXPECT_EQ(screen, (std::vector<float>{1.0f, 2.0f, 3.5f}));
        } else {
            EXPECT_EQ(world, (std::vector<float>{0, 0, 0}));
            EXPECT_EQ(screen, (std::vector<float>{0, 0, 0}));
        }
        // The same in both rows: the stage is asked first, and the zeros come from its refusal.
        EXPECT_EQ(stage.calls, (std::vector<std::string>{"ViewportToWorld(2,4,5,6)",
                                                         "WorldToViewport(0,7,8,9)"}));
    }
}

TEST(ScriptGeometry, SegmentHitsStoreTheDistanceAlways) {
    for (int sector : {-1, 4}) {
        SCOPED_TRACE(sector);
        StageDouble stage;
        stage.sector = sector;
        stage.distance = 0.75f;
        Program p(7);
        // The six coordinates start as 0 to 5, so that each position in the recorded call can be
        // told apart. The seventh variable, the distance, keeps its -9.
        for (int i = 0; i < 6; ++i) p.a.stmt(ss::kSymbol).global(p.vars[i]).pushFloat(i).end();
        const int result = p.a.global("r", kSvInteger, ScriptConst::of(-9));
        p.a.stmt(ss::kSymbol).global(result).u8(sx::kCall).u8(241).u8(63).u8(16);
        p.variables(0, 7);
        // Score 0 and track 1 come first and reach the stage as the single number 1; the values 1,
        // 2 and 3 close the recorded call.
        p.a.intExpr(0).intExpr(1).intExpr(1).intExpr(2).intExpr(3);
        p.a.end();
        auto m = p.run();
        EXPECT_TRUE(m->marked(p.mark));
        EXPECT_EQ(m->global(result).i, sector);
        // Checked for both sectors: a miss also stores the distance, while the points change only
        // on a hit.
        EXPECT_FLOAT_EQ(m->global(p.vars[6]).GetFloat(), 0.75f);
        const std::vector<float> points = floatsOf(*m, {p.vars.begin(), p.vars.begin() + 6});
        if (sector < 0) {
            EXPECT_EQ(points, (std::vector<float>{0, 1, 2, 3, 4, 5}));
        } else {
            EXPECT_EQ(points, (std::vector<float>{1.5f, 2.5f, 3.5f, 11.5f, 2.5f, 3.5f}));
        }
        // The segment's end point is handed over unchanged, with the distance starting at 0.
        EXPECT_EQ(stage.calls, (std::vector<std::string>{"HitCheckEx(1,0,1,2,3,4,5,0,1,2,3)"}));
    }
}

TEST(ScriptGeometry, TheNearestPointFillsItsEightVariables) {
    StageDouble stage;
    stage.sector = 2;
    stage.nearestKind = 1;
    stage.distance = 0.5f;
    Program p(8);
    const int result = p.a.global("r", kSvInteger, ScriptConst::of(-9));
    p.a.stmt(ss::kSymbol).global(result).u8(sx::kCall).u8(241).u8(63).u8(22);
    // Score 0 and track 2 become the first argument of the recorded call, and 0 and 3 follow
    // unchanged.
    p.a.intExpr(0).intExpr(2).intExpr(0).intExpr(3);
    p.a.pushFloat(1).end().pushFloat(2).end().pushFloat(3).end();
    p.variables(0, 8);
    p.a.end();
    auto m = p.run();
    EXPECT_TRUE(m->marked(p.mark));
    EXPECT_EQ(m->global(result).i, 2);
    // The order is the distance, two groups of three coordinates and the kind, which is an integer
    // in the double and arrives as 1.0. The sector is returned as the result and not among the
    // eight.
    EXPECT_EQ(floatsOf(*m, p.vars),
              (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f, -1.5f, -2.5f, -3.5f, 1.0f}));
    EXPECT_EQ(stage.calls, (std::vector<std::string>{"MinimumDistance(2,0,3,1,2,3)"}));
}

TEST(ScriptGeometry, AnInvalidTrackReadsItsVariablesAndStoresNothing) {
    const auto invalid = LoadedMachine::texts({kScErrInvalidTrack});
    // want is the result after the refusal, which depends on the operation: -1 or 0 for the calls,
    // and -9 for the one statement, which has no result variable.
    struct Case {
        const char *name;
        std::function<void(Program &, int result)> emit;
        float want;
    } cases[] = {
        {"billboard rect",
         [](Program &p, int r) {
             // Track 9 is past the last of the three, numbered 0 to 2.
             p.a.stmt(ss::kSymbol)
                 .global(r)
                 .u8(sx::kCall)
                 .u8(241)
                 .u8(63)
                 .u8(23)
                 .intExpr(0)
                 .intExpr(9);
             p.variables(0, 4);
             p.a.end();
         },
         -1},
        {"nearest point",
         [](Program &p, int r) {
             p.a.stmt(ss::kSymbol).global(r).u8(sx::kCall).u8(241).u8(63).u8(22);
             // Here it is the score that does not exist: the content has score 0 alone.
             p.a.intExpr(1).intExpr(0).intExpr(0).intExpr(0);
             p.a.pushFloat(1).end().pushFloat(2).end().pushFloat(3).end();
             p.variables(0, 8);
             p.a.end();
         },
         -1},
        {"world position",
         [](Program &p, int r) {
             // A negative track is refused like one that is too large.
             p.a.stmt(ss::kSymbol)
                 .global(r)
                 .u8(sx::kCall)
                 .u8(241)
                 .u8(63)
                 .u8(25)
                 .intExpr(0)
                 .intExpr(-1);
             p.variables(0, 3);
             p.a.end();
         },
         0},
        {"local to world",
         [](Program &p, int) {
             // Track 3 is the first index past the end. The result index is ignored, since this
             // statement returns nothing.
             p.a.stmt(ss::kExtended).u8(119).intExpr(0).intExpr(3);
             p.a.pushFloat(1).end().pushFloat(2).end().pushFloat(3).end();
             p.variables(0, 3);
         },
         -9},
        {"segment hit",
         [](Program &p, int r) {
             p.a.stmt(ss::kSymbol).global(r).u8(sx::kCall).u8(241).u8(114);
             p.variables(0, 7);
             p.a.intExpr(0).intExpr(5).intExpr(0);
             p.a.end();
         },
         0},
        {"camera distance",
         [](Program &p, int r) {
             // The one row without output variables; its refusal shows in the result and the error
             // alone.
             p.a.stmt(ss::kSymbol)
                 .global(r)
                 .u8(sx::kCall)
                 .u8(241)
                 .u8(63)
                 .u8(24)
                 .intExpr(2)
                 .intExpr(0);
             p.a.end();
         },
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StageDouble stage;
        Program p(8);
        // A number and not an integer, so that one float comparison serves every row.
        const int result = p.a.global("r", kSvNumber, ScriptConst::num(-9));
        c.emit(p, result);
        auto m = p.run();
        // Reaching the marker shows that the refused operation still read all its arguments and
        // variables; stopping at the bad track would leave the rest to be taken for the next
        // statement.
        EXPECT_TRUE(m->marked(p.mark));
        EXPECT_EQ(m->takeErrors(), invalid);
        EXPECT_FLOAT_EQ(m->global(result).GetFloat(), c.want);
        // Covers all eight variables, also those the row did not pass.
        for (int v : p.vars) EXPECT_FLOAT_EQ(m->global(v).GetFloat(), -9.0f);
        // The track is checked before the stage is asked, so the double records nothing.
        EXPECT_TRUE(stage.calls.empty());
    }
}

}  // namespace
