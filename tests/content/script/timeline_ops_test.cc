// Timers under a test clock, seeks and loop breaks, the seek-event word, ini slots and contents
// control as bytecode over a loaded content. Every row ends with a marker statement.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "content/player/pz_player.h"
#include "tests/content/script/loaded_machine.h"
#include "tests/support/file_util.h"

namespace {

using tavi::test::content::ByteWriter;
using tavi::test::content::castPacket;
using tavi::test::content::castSection;
using tavi::test::content::ContentWriter;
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

// Time that testClock reports. It sits at namespace scope so that a plain function can read it and
// a test can move time on by a simple assignment between script runs.
uint32_t g_now = 0;
uint32_t testClock() { return g_now; }

// Installs testClock for as long as the object lives. The start time is stored before the hook is
// set, so the first reading through the hook is already the start. Because the destructor removes
// the hook, a test that returns early from an ASSERT doesn't leave the test clock behind for the
// next one.
class Clock {
  public:
    explicit Clock(uint32_t start) {
        g_now = start;
        g_pzGetTimeHook = testClock;
    }
    // Sets the hook to null and doesn't restore an earlier one, so two Clocks must not overlap:
    // the end of the inner one would take the hook from the outer one.
    ~Clock() { g_pzGetTimeHook = nullptr; }
};

// One score of 20 frames whose kinds are given, and two camera slots, the first holding a cast.
std::string scoreBody(const std::string &kinds) {
    // The track is 20 frames long, so `kinds` must hold 20 bytes, one for each frame.
    TrackWriter t;
    t.parent(-1).length(20).type(4);
    ScoreWriter s;
    s.tracks(1).name("main").frameKinds(kinds).track(t.end());
    ByteWriter camera;
    camera.u8(16).f32(1).u8(38).f32(45).u8(255);
    // The 1 after 0xEF agrees with the single score handed to scoreBlock below; adding a score
    // means changing both.
    std::string body = ByteWriter().u8(0xE7).i32(2).u8(0xEF).i32(1).bytes();
    // Type 7, slot 0. DeletingACast relies on this cast: it looks it up with CastCheck(0, 7) and
    // deletes it by script.
    body += castSection(7, {{0, {castPacket("cam", 0, camera.bytes())}}});
    return body + std::string(1, '\x20') + scoreBlock({s.end()});
}

// Built with the count constructor because a literal of zero bytes would end at its first one and
// give an empty string.
std::string plainKinds() { return std::string(20, '\0'); }

// Timer 5 gets its handler, interval and enable switch at time 1000. Each step then moves the
// clock and runs one ExecScript(2) pass, and the handler's increments of `count` show how often it
// fired. With interval 250 the first call is due at 1000 + 250 = 1250 and the next at 1500, so
// 1249 and 1499 probe the last moment before each.
TEST(ScriptTimers, AnEnabledTimerFiresOneIntervalAfterItsStart) {
    struct Step {
        uint32_t at;
        int count;
    };
    struct Case {
        const char *name;
        uint32_t changeAt;  // 0: the interval stays 250
        // Times must rise within a row, and `count` is the total since the start, not the number
        // of calls in that step.
        std::vector<Step> steps;
    } cases[] = {
        {"enabled at 1000", 0, {{1249, 0}, {1250, 1}, {1499, 1}, {1500, 2}}},
        {"interval 300 at 1200 restarts the period", 1200, {{1250, 0}, {1499, 0}, {1500, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row and ahead of the machine, so setup runs at 1000 whatever time the
        // last row reached. Being declared first, it is also destroyed last, and the hook is still
        // in place while the machine goes away.
        Clock clock(1000);
        ScriptAssembler a;
        const int mark = a.global("mark", kSvInteger);
        const int count = a.global("count", kSvInteger);
        const int handler = a.newLabel();
        const int change = a.newLabel();
        const int setup = a.newLabel();
        a.body(handler, {tavi::test::content::ScriptLocal{}});
        a.stmt(ss::kInc).global(count).intExpr(1);
        a.endBody();
        a.body(change);
        a.stmt(96).intExpr(5).u8(17).intExpr(300);
        a.stmt(96).intExpr(5).u8(17).intExpr(300);  // unchanged: no restart
        a.endBody();
        a.body(setup);
        // Sub-opcode 18 sets the handler, 17 the interval and 16 the enable switch. Enabling comes
        // last, so the period that begins at 1000 already has its handler and its 250.
        a.stmt(96).intExpr(5).u8(18).u8(sx::kInt).ref(handler).end();
        a.stmt(96).intExpr(5).u8(17).intExpr(250);
        a.stmt(96).intExpr(5).u8(16).intExpr(1);
        // Only `setup` runs here. `change` is assembled into the same script but is run by its
        // address later, and only in the row that asks for it.
        auto m = LoadedMachine::runMarked(a, setup, mark, scoreBody(plainKinds()));
        ASSERT_TRUE(m->ready());
        ASSERT_EQ(m->result, 0);
        EXPECT_TRUE(m->marked(mark));
        if (c.changeAt != 0) {
            // The clock moves first so that the new interval is written at 1200, before the old
            // period would end at 1250. The period then starts again from 1200, giving 1200 + 300
            // = 1500 and no call at 1250.
            g_now = c.changeAt;
            ASSERT_EQ(m->run(a.at(change)), 0);
        }
        for (const Step &step : c.steps) {
            SCOPED_TRACE(step.at);
            g_now = step.at;
            // Moving g_now fires nothing by itself; the handler is called from within this pass.
            ASSERT_EQ(m->script->ExecScript(2), 0);
            EXPECT_EQ(m->global(count).i, step.count);
        }
    }
}

// `out` starts at -9, which tells two outcomes apart: a refused write leaves -9, while a refused
// or empty read still stores 0. `fatal` rows must stop before the marker, and the others must
// report their error and carry on.
TEST(ScriptTimers, ReadsAndRefusals) {
    struct Case {
        const char *name;
        std::function<void(ScriptAssembler &, int out)> emit;
        int want;
        std::vector<std::string> errors;
        bool fatal;
    } cases[] = {
        {"a timer never made reads empty",
         [](ScriptAssembler &a, int out) {
             // Reading doesn't make the timer. The interval comes back as 0 here, where a timer
             // that exists but was never given one reads 1000, as the next row shows.
             a.stmt(ss::kSymbol).global(out).u8(sx::kCall).u8(96).intExpr(7).u8(17).end();
         },
         0,
         {},
         false},
        {"a new timer's interval is 1000",
         [](ScriptAssembler &a, int out) {
             // Writing only the argument is enough to make timer 7, so the 1000 read afterwards is
             // the default interval and not something the script set.
             a.stmt(96).intExpr(7).u8(19).intExpr(4);
             a.stmt(ss::kSymbol).global(out).u8(sx::kCall).u8(96).intExpr(7).u8(17).end();
         },
         1000,
         {},
         false},
        {"the argument",
         [](ScriptAssembler &a, int out) {
             a.stmt(96).intExpr(7).u8(19).intExpr(4);
             a.stmt(ss::kSymbol).global(out).u8(sx::kCall).u8(96).intExpr(7).u8(19).end();
         },
         4,
         {},
         false},
        {"timer 256", [](ScriptAssembler &a, int) { a.stmt(96).intExpr(256).u8(16).intExpr(1); },
         -9, LoadedMachine::texts({kScErrArrayIndex}), false},
        {"timer -1 read",
         [](ScriptAssembler &a, int out) {
             // The bad index is reported, yet the assignment still completes with 0. That is why
             // this row wants 0, while the refused write to timer 256 wants the untouched -9.
             a.stmt(ss::kSymbol).global(out).u8(sx::kCall).u8(96).intExpr(-1).u8(16).end();
         },
         0, LoadedMachine::texts({kScErrArrayIndex}), false},
        {"sub-opcode 20", [](ScriptAssembler &a, int) { a.stmt(96).intExpr(1).u8(20).intExpr(1); },
         -9, LoadedMachine::texts({kScErrCode}), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptAssembler a;
        const int mark = a.global("mark", kSvInteger);
        const int out = a.global("out", kSvInteger, ScriptConst::of(-9));
        const int entry = a.newLabel();
        a.body(entry);
        c.emit(a, out);
        auto m = LoadedMachine::runMarked(a, entry, mark, scoreBody(plainKinds()));
        ASSERT_TRUE(m->ready());
        // The marker follows the emitted statement directly, so reaching it also shows that a
        // refused statement consumed exactly its own operands. Only the undefined sub-opcode ends
        // the script.
        EXPECT_EQ(m->marked(mark), !c.fatal);
        EXPECT_EQ(m->global(out).i, c.want);
        // Compares the whole list, so a second or unexpected error fails the row too.
        EXPECT_EQ(m->takeErrors(), c.errors);
    }
}

// Runs `emit` over a score with `kinds` whose current frame is `current` and whose blend slots 0
// and 1 are running (slot 1 persistent); `check` sees the score after the run.
void overScore(const std::string &kinds, int current,
               const std::function<void(ScriptAssembler &)> &emit,
               const std::function<void(LoadedMachine &, SCORE &)> &check) {
    ScriptAssembler a;
    const int mark = a.global("mark", kSvInteger);
    const int entry = a.newLabel();
    a.body(entry);
    emit(a);
    auto m = LoadedMachine::runMarked(a, entry, mark, scoreBody(kinds), [&](LoadedMachine &lm) {
        SCORE &s = lm.player.scores[0];
        // Both frames start equal, so any difference between them after the run comes from the
        // script.
        s.currentFrame = s.requestedFrame = current;
        // The whole slot array is allocated and zeroed, because the field is a raw pointer and
        // code that ends blends may walk every slot. Slots past 1 have count 0 and so are not
        // running.
        auto *slots = static_cast<MOTIONBLEND *>(calloc(kMotionBlendSlots, sizeof(MOTIONBLEND)));
        // The two slots differ only in the last field, the persist flag. Each has count 4, so a
        // slot that was ended shows 0 and one left alone still shows 4.
        slots[0] = MOTIONBLEND{4, 5, 0, 0, 0, 0};
        slots[1] = MOTIONBLEND{4, 5, 0, 0, 0, 1};
        s.motionBlends = slots;
    });
    // On failure this returns from overScore only, so `check` is never called with a score that
    // didn't load.
    ASSERT_TRUE(m->ready());
    EXPECT_TRUE(m->marked(mark));
    check(*m, m->player.scores[0]);
}

// Frame -5 is clamped to 0. The event flag only changes the mode, 3 with the event and 2 without;
// the requested frame and the treatment of blends are the same in both runs.
TEST(ScriptSeeks, ASeekRequestsAFrameAndEndsTheBlendsThatDoNotPersist) {
    for (bool event : {true, false}) {
        SCOPED_TRACE(event);
        overScore(
            plainKinds(), 4,
            [&](ScriptAssembler &a) {
                // Operands are the score, the frame and the event flag.
                a.stmt(ss::kExtended).u8(97).intExpr(0).intExpr(-5).intExpr(event ? 1 : 0);
            },
            [&](LoadedMachine &m, SCORE &s) {
                EXPECT_EQ(s.requestedFrame, 0);
                EXPECT_EQ(s.seekPending, 1);
                EXPECT_EQ(s.seekMode, event ? 3 : 2);
                auto *slots = static_cast<MOTIONBLEND *>(s.motionBlends);
                // Slot 0 is ended by clearing its count, while the persistent slot 1 keeps its 4.
                EXPECT_EQ(slots[0].count, 0);
                EXPECT_EQ(slots[1].count, 4);
                EXPECT_TRUE(m.takeErrors().empty());
            });
    }
}

// A break from kind 1 searches ahead for the next kind 3 and lands on the frame after it. From
// kinds 3 and 4 it moves on by one frame. Kind 0, and kind 2 with no kind 3 after it, leave the
// score as it was.
TEST(ScriptSeeks, LoopBreaks) {
    std::string kinds = plainKinds();
    // In frame order the score reads 2: kind 1, 5: kind 3, 7: kind 4, 8: kind 1, 12: kind 3, 15:
    // kind 2, and the rest kind 0. From 8 the next kind 3 is at 12, so the target is 13; from 2 it
    // is at 5, so the target is 6 and the later one at 12 is not considered.
    kinds[2] = 1;
    kinds[12] = 3;
    kinds[5] = 3;
    kinds[7] = 4;
    kinds[15] = 2;
    kinds[8] = 1;
    struct Case {
        const char *name;
        int current;
        bool event;
        int target;  // -1: nothing changes
    } cases[] = {
        {"kind 1 to the next kind 3", 8, false, 13},
        {"kind 1 at 2 stops at the first kind 3", 2, true, 6},
        {"kind 3", 5, false, 6},
        {"kind 4", 7, true, 8},
        {"kind 2 without a later kind 3", 15, false, -1},
        {"kind 0", 3, false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        overScore(
            kinds, c.current,
            [&](ScriptAssembler &a) {
                // The statement names only the score and the event flag. Where the break starts
                // from is the score's current frame, which overScore sets from the row.
                a.stmt(ss::kExtended).u8(96).intExpr(0).intExpr(c.event ? 1 : 0);
            },
            [&](LoadedMachine &, SCORE &s) {
                if (c.target < 0) {
                    EXPECT_EQ(s.currentFrame, c.current);
                    EXPECT_EQ(s.seekPending, 0);
                    // A break that finds no target must also leave the blends running, so slot 0
                    // keeps its count of 4.
                    EXPECT_EQ(static_cast<MOTIONBLEND *>(s.motionBlends)[0].count, 4);
                } else {
                    // A break moves the current frame as well as the requested one.
                    EXPECT_EQ(s.currentFrame, c.target);
                    EXPECT_EQ(s.requestedFrame, c.target);
                    EXPECT_EQ(s.seekPending, 1);
                    // Modes 4 and 5 belong to loop breaks, as 2 and 3 do to plain seeks; in both
                    // pairs the event adds one.
                    EXPECT_EQ(s.seekMode, c.event ? 5 : 4);
                    EXPECT_EQ(static_cast<MOTIONBLEND *>(s.motionBlends)[0].count, 0);
                }
            });
    }
}

// The content has one score, so 1, 2 and -1 are all out of range. overScore also expects the
// marker, which is reached only if each statement reads all its operands before it gives up;
// stopping early would leave the rest to be taken for the next statement.
TEST(ScriptSeeks, ABadScoreIsRefusedAfterTheOperands) {
    const auto bad = LoadedMachine::texts({kScErrInvalidScore});
    const std::function<void(ScriptAssembler &)> rows[] = {
        [](ScriptAssembler &a) { a.stmt(ss::kExtended).u8(97).intExpr(1).intExpr(3).intExpr(0); },
        [](ScriptAssembler &a) { a.stmt(ss::kExtended).u8(96).intExpr(-1).intExpr(0); },
        [](ScriptAssembler &a) {
            a.stmt(ss::kExtended).u8(107);
            // Eight operands, of which only the first, score 2, is bad. The other seven still have
            // to be consumed.
            for (int v : {2, 0, 0, 5, 0, 1, 1, 1}) a.intExpr(v);
        },
        [](ScriptAssembler &a) { a.stmt(ss::kExtended).u8(108).intExpr(2).intExpr(0).intExpr(0); },
    };
    for (const auto &row : rows) {
        overScore(plainKinds(), 4, row, [&](LoadedMachine &m, SCORE &s) {
            EXPECT_EQ(m.takeErrors(), bad);
            // Checked on score 0, to show that a bad index doesn't fall back to the score that
            // does exist.
            EXPECT_EQ(s.seekPending, 0);
        });
    }
}

// The value 0x103 doesn't fit in one byte, so the check would fail if only the low byte were
// stored.
TEST(ScriptSeeks, TheSeekEventWordIsSetByTheStatement) {
    ScriptAssembler a;
    const int mark = a.global("mark", kSvInteger);
    const int entry = a.newLabel();
    a.body(entry);
    a.stmt(ss::kExtended).u8(93).u8(16).intExpr(0x103);
    auto m = LoadedMachine::runMarked(a, entry, mark, scoreBody(plainKinds()));
    ASSERT_TRUE(m->ready());
    EXPECT_TRUE(m->marked(mark));
    EXPECT_EQ(m->script->seekEventSwitches, 0x103);
}

TEST(ScriptSeeks, SwitchesSetByTheStatementRaiseTheSeekEvents) {
    // Object 0 stands on every frame of a looping score; its seek event (15) stores its third
    // argument. The statement sets the switches, then the track phase runs on the frame where
    // the score loops back: switches that ask for loop-backs raise the event, others do not.
    for (auto [switches, expected] : {std::pair{0x401, 0x401}, {0x101, -1}}) {
        SCOPED_TRACE(switches);
        ScriptAssembler a;
        const int mark = a.global("mark", kSvInteger);
        // Starts at -1, so -1 at the end means the seek event's body never ran.
        const int third = a.global("third", kSvInteger, ScriptConst::of(-1));
        const int seek = a.newLabel();
        a.body(seek);
        // Arguments are counted from zero, so index 2 picks the third one.
        a.stmt(ss::kSymbol)
            .global(third)
            .u8(sx::kVar)
            .i32(static_cast<int32_t>(0x80000003u))
            .intExpr(2)
            .end();
        a.endBody();
        // Binds the body to event 15 of object 0, the object that the track below places on the
        // frames.
        a.event(0, 15, seek);
        const int entry = a.newLabel();
        a.body(entry);
        a.stmt(ss::kExtended).u8(93).u8(16).intExpr(switches);
        TrackWriter t;
        t.parent(-1).length(10).type(0);
        // One entry for each of the ten frames, all naming object 0, so the object is present on
        // both the last frame and the first.
        tavi::test::content::scriptTrack(t, std::vector<int16_t>(10, 0));
        ScoreWriter sw;
        sw.tracks(1).name("main").frameKinds(std::string(10, '\0')).track(t.end());
        const std::string body =
            ByteWriter().u8(0xEF).i32(1).bytes() + std::string(1, '\x20') + scoreBlock({sw.end()});
        auto m = LoadedMachine::runMarked(a, entry, mark, body, [](LoadedMachine &lm) {
            ASSERT_TRUE(lm.startTimeline());
            // Set after startTimeline so that the test's frames replace whatever the start put
            // there. Frame 9 is the last of ten, and going from 9 to 0 is what makes this a loop
            // back.
            lm.player.scores[0].currentFrame = 9;
            lm.player.scores[0].nextFrame = 0;  // the score loops back
        });
        ASSERT_TRUE(m->ready());
        EXPECT_TRUE(m->marked(mark));
        EXPECT_EQ(m->script->seekEventSwitches, switches);
        // The entry body has already stored the switches, so this pass is the one that either
        // raises the event or doesn't. With 0x401 the handler receives 0x401 as its third
        // argument; with 0x101 it is not called and `third` stays -1.
        EXPECT_EQ(m->script->ExecScript(2), 0);
        EXPECT_EQ(m->global(third).i, expected);
    }
}

// ---- Ini slots ----

void iniRun(const std::function<void(ScriptAssembler &, int out)> &emit, uint16_t outType,
            const std::function<void(LoadedMachine &, const Variant &)> &check) {
    ScriptAssembler a;
    const int mark = a.global("mark", kSvInteger);
    // The caller picks the type so that a float read isn't stored in an integer. The initial -9
    // differs from every result the ini tests expect, including the -1 of a failed open.
    const int out = a.global("out", outType, ScriptConst::of(-9));
    const int entry = a.newLabel();
    a.body(entry);
    emit(a, out);
    auto m =
        LoadedMachine::runMarked(a, entry, mark, scoreBody(plainKinds()), [](LoadedMachine &lm) {
            // Set before the script runs because opening joins relative names to it. The trailing
            // slash is part of the value: "a.ini" becomes "/proj/a.ini".
            snprintf(lm.player.projectDirectory, sizeof lm.player.projectDirectory, "/proj/");
        });
    ASSERT_TRUE(m->ready());
    EXPECT_TRUE(m->marked(mark));
    check(*m, m->global(out));
}

// Stores the slot number, or -1, in `out`. The first end closes the path string and the second the
// assignment. Repeated calls overwrite `out`, so a test sees only the result of its last open.
void openIni(ScriptAssembler &a, int out, const std::string &path) {
    a.stmt(ss::kSymbol).global(out).u8(sx::kCall).u8(97).u8(16).pushString(path).end().end();
}

// Slots are looked up by their joined path, so opening "a.ini" again gives slot 0 and takes no
// third slot. An absolute path is stored as it is.
TEST(ScriptIniFiles, SlotsByPath) {
    iniRun(
        [](ScriptAssembler &a, int out) {
            openIni(a, out, "a.ini");
            openIni(a, out, "/abs/b.ini");
            openIni(a, out, "a.ini");
        },
        kSvInteger,
        [](LoadedMachine &m, const Variant &out) {
            EXPECT_EQ(out.i, 0);
            EXPECT_STREQ(static_cast<char *>(m.script->workBuffers[0]), "/proj/a.ini");
            EXPECT_STREQ(static_cast<char *>(m.script->workBuffers[1]), "/abs/b.ini");
            EXPECT_EQ(m.script->workBuffers[2], nullptr);
        });
    iniRun(
        [](ScriptAssembler &a, int out) {
            // The names differ because a repeated path would share a slot. Slots 0 to 19 hold the
            // first twenty, and the twenty-first open finds none free and gives -1.
            for (int i = 0; i < 21; ++i) openIni(a, out, "f" + std::to_string(i) + ".ini");
        },
        kSvInteger, [](LoadedMachine &, const Variant &out) { EXPECT_EQ(out.i, -1); });
    // A closed slot is the next one taken.
    iniRun(
        [](ScriptAssembler &a, int out) {
            openIni(a, out, "a.ini");
            openIni(a, out, "b.ini");
            // Closes slot 0 while "b.ini" still holds slot 1. "c.ini" must then land in 0, not in
            // 2.
            a.stmt(97).u8(17).intExpr(0);
            openIni(a, out, "c.ini");
        },
        kSvInteger,
        [](LoadedMachine &m, const Variant &out) {
            EXPECT_EQ(out.i, 0);
            EXPECT_STREQ(static_cast<char *>(m.script->workBuffers[0]), "/proj/c.ini");
        });
    // A relative path that cannot be joined is refused.
    iniRun([](ScriptAssembler &a, int out) { openIni(a, out, std::string(1100, 'n')); }, kSvInteger,
           [](LoadedMachine &, const Variant &out) { EXPECT_EQ(out.i, -1); });
}

// Each read hands back the fallback that the script passed. The exception in form is sub-opcode
// 18, which reduces its result to a flag: a fallback of 7 comes back as 1.
TEST(ScriptIniFiles, ReadsGiveTheirDefaultsWithoutAFileService) {
    // Builds an emitter for one read. The inner lambda copies `sub` and `fallback` because it is
    // run by iniRun after this call has returned.
    auto read = [](uint8_t sub, const std::function<void(ScriptAssembler &)> &fallback) {
        return [=](ScriptAssembler &a, int out) {
            // Opened first so that slot 0 is valid and the result comes from the read itself, not
            // from a refused slot.
            openIni(a, out, "a.ini");
            a.stmt(ss::kSymbol).global(out);
            a.u8(sx::kCall).u8(97).u8(sub).intExpr(0).pushString("s").end().pushString("k").end();
            fallback(a);
            a.end();
        };
    };
    iniRun(read(21, [](ScriptAssembler &a) { a.pushFloat(1.5).end(); }), kSvNumber,
           [](LoadedMachine &m, const Variant &out) {
               EXPECT_FLOAT_EQ(out.GetFloat(), 1.5f);
               EXPECT_TRUE(m.takeErrors().empty());
           });
    iniRun(read(19, [](ScriptAssembler &a) { a.intExpr(42); }), kSvInteger,
           [](LoadedMachine &, const Variant &out) { EXPECT_EQ(out.i, 42); });
    iniRun(read(18, [](ScriptAssembler &a) { a.intExpr(7); }), kSvInteger,
           [](LoadedMachine &, const Variant &out) { EXPECT_EQ(out.i, 1); });
}

// With slots numbered 0 to 19, 20 is the first one past the end, and the last row covers -1 below
// the start. As iniRun expects the marker, the strings and values that follow the bad slot must be
// consumed as well.
TEST(ScriptIniFiles, Slot20IsRefusedAfterEveryOperand) {
    const auto bad = LoadedMachine::texts({kScErrInvalidValue});
    const std::function<void(ScriptAssembler &, int)> rows[] = {
        [](ScriptAssembler &a, int out) {
            a.stmt(ss::kSymbol).global(out).u8(sx::kCall).u8(97).u8(19).intExpr(20);
            a.pushString("s").end().pushString("k").end().intExpr(3).end();
        },
        [](ScriptAssembler &a, int) {
            a.stmt(97).u8(23).intExpr(20).pushString("s").end().pushString("k").end().intExpr(3);
        },
        [](ScriptAssembler &a, int) { a.stmt(97).u8(26).intExpr(20).pushString("s").end(); },
        [](ScriptAssembler &a, int) { a.stmt(97).u8(17).intExpr(-1); },
    };
    for (const auto &row : rows) {
        iniRun(row, kSvInteger,
               [&](LoadedMachine &m, const Variant &) { EXPECT_EQ(m.takeErrors(), bad); });
    }
}

// ---- Contents control ----

TEST(ScriptContentsControl, DeletingACast) {
    ScriptAssembler a;
    const int mark = a.global("mark", kSvInteger);
    const int first = a.global("first", kSvInteger, ScriptConst::of(-9));
    const int second = a.global("second", kSvInteger, ScriptConst::of(-9));
    const int entry = a.newLabel();
    a.body(entry);
    // The script gives the cast type first and the index second, the reverse of CastCheck(0, 7).
    a.stmt(ss::kSymbol)
        .global(first)
        .u8(sx::kCall)
        .u8(241)
        .u8(169)
        .u8(16)
        .intExpr(7)
        .intExpr(0)
        .end();
    // The same delete again. The cast is gone by now, so this one gives 0 and reports the error,
    // but the script still goes on to the marker.
    a.stmt(ss::kSymbol)
        .global(second)
        .u8(sx::kCall)
        .u8(241)
        .u8(169)
        .u8(16)
        .intExpr(7)
        .intExpr(0)
        .end();
    // Confirms that the cast is there before the script starts; otherwise its absence afterwards
    // would prove nothing.
    auto m =
        LoadedMachine::runMarked(a, entry, mark, scoreBody(plainKinds()),
                                 [](LoadedMachine &lm) { ASSERT_TRUE(lm.player.CastCheck(0, 7)); });
    ASSERT_TRUE(m->ready());
    EXPECT_TRUE(m->marked(mark));
    EXPECT_EQ(m->global(first).i, 1);
    EXPECT_EQ(m->global(second).i, 0);
    EXPECT_FALSE(m->player.CastCheck(0, 7));
    // Exactly one error, from the second delete.
    EXPECT_EQ(m->takeErrors(), LoadedMachine::texts({kScErrInvalidCast}));
}

TEST(ScriptContentsControl, AHundredPackagesAreQueued) {
    ScriptAssembler a;
    const int mark = a.global("mark", kSvInteger);
    const int last = a.global("last", kSvInteger, ScriptConst::of(-9));
    const int over = a.global("over", kSvInteger, ScriptConst::of(-9));
    const int entry = a.newLabel();
    a.body(entry);
    // Emits one queue request and stores its result in `out`. It appends to the shared assembler,
    // so the order of calls is the order in the script.
    auto queue = [&](int out, const std::string &name) {
        a.stmt(ss::kSymbol).global(out).u8(sx::kCall).u8(241).u8(169).u8(17);
        a.pushString(name).end().intExpr(0).intExpr(0).end();
    };
    // `last` is overwritten each time and ends up with the result for "p99.pck", the hundredth and
    // last request that fits.
    for (int i = 0; i < 100; ++i) queue(last, "p" + std::to_string(i) + ".pck");
    queue(over, "late.pck");
    a.stmt(ss::kSymbol).global(over).u8(sx::kCall).u8(241).u8(169).u8(18).end();
    auto m = LoadedMachine::runMarked(a, entry, mark, scoreBody(plainKinds()));
    ASSERT_TRUE(m->ready());
    EXPECT_TRUE(m->marked(mark));
    EXPECT_EQ(m->global(last).i, 1);
    EXPECT_EQ(m->global(over).i, 0);
    // Still 100 after 101 requests: "late.pck" was not added, and slot 99 keeps "p99.pck". The
    // full queue is no script error either, as the empty error list shows.
    EXPECT_EQ(m->player.packageQueueCount, 100);
    EXPECT_STREQ(m->player.packageQueue[99], "p99.pck");
    EXPECT_TRUE(m->takeErrors().empty());
}

TEST(ScriptContentsControl, AQueuedPackageReplacesItsCastByNameBeforeTheNextRender) {
    // The project's bitmap "pic" is 4 pixels wide; the package holds a "pic" 8 pixels wide. The
    // script queues the package, and the next render loads it over the project's "pic".
    auto picture = [](int width) {
        // Pixel data for two rows, each as long as the stride for this width at 8 bits per pixel.
        const size_t bytes = static_cast<size_t>(tavi::test::content::bitmapStride(8, width)) * 2;
        return castPacket("pic", 16,
                          tavi::test::content::bitmapRecord(width, 2, 8, {0, 0xFFFFFF},
                                                            std::string(bytes, '\1')));
    };
    const std::string dir = tavi::test::scratchDir("package");
    ASSERT_FALSE(dir.empty());
    // The file has to exist before the render, which is when the queued package is read.
    ContentWriter::writeRaw(
        dir + "/k.pck", tavi::test::content::castPackage(
                            "\x10" + tavi::test::content::packageCasts(2, {picture(8)}) + "\xFF"));
    TrackWriter t;
    t.parent(-1).length(2).type(4);
    ScoreWriter sw;
    sw.tracks(1).name("main").frameKinds(std::string(2, '\0')).track(t.end());
    std::string body = ByteWriter().u8(0xE2).i32(2).u8(0xEF).i32(1).bytes();
    // The project's picture takes type 2, slot 0. It bears the same name as the one in the
    // package, and that name is what the replacement goes by.
    body += castSection(2, {{0, {picture(4)}}});
    body += std::string(1, '\x20') + scoreBlock({sw.end()});
    ScriptAssembler a;
    const int mark = a.global("mark", kSvInteger);
    const int queued = a.global("queued", kSvInteger, ScriptConst::of(-9));
    const int entry = a.newLabel();
    a.body(entry);
    a.stmt(ss::kSymbol).global(queued).u8(sx::kCall).u8(241).u8(169).u8(17);
    a.pushString(dir + "/k.pck").end().intExpr(0).intExpr(0).end();
    auto m = LoadedMachine::runMarked(a, entry, mark, body);
    ASSERT_TRUE(m->ready());
    EXPECT_TRUE(m->marked(mark));
    EXPECT_EQ(m->global(queued).i, 1);
    ASSERT_TRUE(m->player.CastCheck(0, 2));
    // Still 4 pixels wide after the script: queueing only records the path and leaves the casts
    // alone.
    EXPECT_EQ(m->player.casts.bitmaps[0]->header->biWidth, 4);
    // The render loads the waiting package and empties the queue.
    EXPECT_EQ(m->player.RenderStage(), 0);
    EXPECT_EQ(m->player.packageQueueCount, 0);
    ASSERT_TRUE(m->player.CastCheck(0, 2));
    EXPECT_EQ(m->player.casts.bitmaps[0]->header->biWidth, 8);
    // Slot 1 stays empty, so the package's picture took over slot 0 and was not added beside it.
    EXPECT_FALSE(m->player.CastCheck(1, 2));
    EXPECT_TRUE(m->takeErrors().empty());
    // Removed last, since the render reads the package from this directory.
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
