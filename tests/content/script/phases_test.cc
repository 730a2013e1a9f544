// The frame phases over harness scores: the order of events in a frame, the seek events, the
// suppression of a score's events, nested scores, timers under a test clock, end handlers, jumps
// and the fatal rule of the error flags.
#include <gtest/gtest.h>

#include <string>

#include "content/script/pz_script.h"
#include "tests/content/script/script_harness.h"

namespace {

using tavi::test::content::kSvInteger;
using tavi::test::content::kSvString;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
using tavi::test::content::ScriptHarness;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

// The time in milliseconds that testClock reports. The hook is a plain function without state of
// its own, so a test moves the clock by writing this global.
uint32_t g_now = 0;
uint32_t testClock() { return g_now; }

// Installs the test clock for one scope. The destructor stores null and not the previous hook, so
// an inner scope would leave the outer one without its clock.
struct ClockScope {
    ClockScope() { g_pzGetTimeHook = testClock; }
    ~ClockScope() { g_pzGetTimeHook = nullptr; }
};

// A handler that appends "<tag>," to the string global `log`.
void appendHandler(ScriptAssembler &a, int label, int log, const std::string &tag) {
    a.body(label);
    // Encodes log = log + "<tag>,". A string target takes an extra zero byte before its
    // expression; the integer targets in these tests go without it.
    a.stmt(ss::kSymbol).global(log).u8(0).readGlobal(log).pushString(tag + ",").op(sx::kAdd).end();
    a.endBody();
}

// One script and the harness that runs it. The declaration order matters: log is initialised
// through a, so a has to be constructed first.
struct Scene {
    ScriptHarness h;
    ScriptAssembler a;
    int log = a.global("log", kSvString, ScriptConst::str(""));
    std::string text() { return h.global(log).text.const_ptr(); }
    // Gives each call its own label and body, so several events on the same object can log
    // different tags.
    void handler(int object, int event, const std::string &tag) {
        int l = a.newLabel();
        appendHandler(a, l, log, tag);
        a.event(object, event, l);
    }
};

// With two scripted tracks the events of phase 0 and phase 2 log twice. In phase 1, events 1 and
// 11 log once, while 2,12,3,13,5 repeats as a block, not event by event.
TEST(ScriptPhases, TheOrderOfAFrame) {
    Scene s;
    for (int e : {0, 1, 2, 3, 4, 5, 8, 11, 12, 13}) s.handler(0, e, std::to_string(e));
    int key = s.a.global("key", kSvInteger);
    int mods = s.a.global("mods", kSvInteger);
    int keyBody = s.a.newLabel();
    s.a.body(keyBody);
    s.a.stmt(ss::kSymbol).global(key).readLocal(2).end();
    s.a.stmt(ss::kSymbol).global(mods).readLocal(3).end();
    s.a.stmt(ss::kSymbol).global(s.log).u8(0).readGlobal(s.log).pushString("5,").op(sx::kAdd).end();
    s.a.endBody();
    // Event 5 of object 0 already has a handler from the loop above, and this registration takes
    // its place. The log shows a single "5," per run, and key is stored, which keyBody alone does.
    s.a.event(0, 5, keyBody);
    s.h.player.addScore(2, 10, 0);
    RENDERSCORE picked = {};
    picked.scoreNumber = 0;
    picked.trackNumber = 1;
    s.h.player.renderStore.push_back(picked);
    s.h.player.publish();
    ASSERT_EQ(s.h.load(s.a), 0);

    EXPECT_EQ(s.h.phase(0), 0);
    EXPECT_EQ(s.text(), "0,0,");
    // Emptied so that the next expected string starts with phase 1 and not with the two zeros of
    // the phase just checked.
    s.h.global(s.log) = CPZStr("");
    s.h.player.pickedTrack[0] = 0;
    s.h.player.pointerEvents[0] = 0x8 | 0x200 | 0x400;
    // The code packs two values that the handler receives apart: 0x141 is 0x100 + 0x41, so local 2
    // reads 0x41 and local 3 reads 1.
    s.h.player.keyDown.codes[0] = 0x141;
    s.h.player.keyDown.count = 1;
    EXPECT_EQ(s.h.phase(1), 0);
    EXPECT_EQ(s.h.phase(2), 0);
    EXPECT_EQ(s.h.phase(0), 0);
    EXPECT_EQ(s.text(), "1,11,2,12,3,13,5,2,12,3,13,5,8,8,0,0,");
    EXPECT_EQ(s.h.global(key).i, 0x41);
    EXPECT_EQ(s.h.global(mods).i, 1);
    // Phase 1 consumed the input.
    EXPECT_EQ(s.h.player.pointerEvents[0], 0);
    EXPECT_EQ(s.h.player.keyDown.count, 0);
}

TEST(ScriptPhases, ThePlayersCharacterQueueAndHostNotificationReachTheirHandlers) {
    Scene s;
    int chars = s.a.newLabel();
    s.a.body(chars);
    // Appends local 2 as decimal text and then a comma. The conversion has to come before the
    // first kAdd, which joins two strings.
    s.a.stmt(ss::kSymbol)
        .global(s.log)
        .u8(0)
        .readGlobal(s.log)
        .readLocal(2)
        .op(sx::kIntStr)
        .op(sx::kAdd)
        .pushString(",")
        .op(sx::kAdd)
        .end();
    s.a.endBody();
    s.a.event(0, 6, chars);
    int first = s.a.global("first", kSvInteger);
    int second = s.a.global("second", kSvInteger);
    int text = s.a.global("text", kSvString, ScriptConst::str(""));
    int notify = s.a.newLabel();
    s.a.body(notify);
    s.a.stmt(ss::kSymbol).global(first).readLocal(1).end();
    s.a.stmt(ss::kSymbol).global(second).readLocal(2).end();
    s.a.stmt(ss::kSymbol).global(text).u8(0).readLocal(3).end();
    s.a.endBody();
    s.h.player.addScore(1, 10, 0);
    ASSERT_EQ(s.h.load(s.a), 0);

    s.h.player.pointerEvents[0] = 0x2000;
    s.h.player.chars[0] = 'a';
    s.h.player.chars[1] = 'b';
    // Both characters are queued before a single phase. The handler runs once for each, in queue
    // order, so 'a' and 'b' log as "97,98," and the count returns to 0.
    s.h.player.charCount = 2;
    EXPECT_EQ(s.h.phase(1), 0);
    EXPECT_EQ(s.text(), "97,98,");
    EXPECT_EQ(s.h.player.charCount, 0);

    // The notify body is bound to no event; the script field alone points at it. Its position is
    // asked for after the load, as with the other handlers set directly in these tests.
    s.h.script->notifyHandler = s.a.at(notify);
    s.h.player.notifyNumbers[0] = 7;
    s.h.player.notifyNumbers[1] = -9;
    // Must be an array from new[], because the script's release frees it. Two characters and the
    // terminator make three.
    s.h.player.notifyText = new char[3]{'h', 'i', '\0'};
    s.h.player.notifyPending = 1;
    EXPECT_EQ(s.h.phase(2), 0);
    EXPECT_EQ(s.h.player.notifyPending, 0);
    EXPECT_EQ(s.h.global(first).i, 7);
    EXPECT_EQ(s.h.global(second).i, -9);
    EXPECT_STREQ(s.h.global(text).text.const_ptr(), "hi");
    // Reset so that a second delivery would show as 7 again; the pending flag was cleared by the
    // phase before.
    s.h.global(first) = 0;
    EXPECT_EQ(s.h.phase(2), 0);  // taken once
    EXPECT_EQ(s.h.global(first).i, 0);
    // Releasing the script frees the text (the leak checker sees it otherwise).
    s.h.script->ReleaseScript();
    EXPECT_EQ(s.h.player.notifyText, nullptr);
}

TEST(ScriptPhases, SeekEventsAfterPhaseTwo) {
    // For 0x401 the handler runs and reads back the whole switch value. For 0x101 the same loop
    // back from frame 9 to 0 leaves the global at its initial -1, which tells "did not run" from
    // any stored switch value.
    for (auto [switches, expected] : {std::pair{0x401, 0x401}, {0x101, -1}}) {
        SCOPED_TRACE(switches);
        Scene s;
        int third = s.a.global("third", kSvInteger, ScriptConst::of(-1));
        int l = s.a.newLabel();
        s.a.body(l);
        // The reference 0x80000003 lies above the largest int32_t, hence the cast. intExpr(2) is
        // the index read through it, and the last end() closes the outer expression.
        s.a.stmt(ss::kSymbol)
            .global(third)
            .u8(sx::kVar)
            .i32(static_cast<int32_t>(0x80000003u))
            .intExpr(2)
            .end();
        s.a.endBody();
        s.a.event(0, 15, l);
        s.h.player.addScore(1, 10, 0);
        s.h.player.scores[0].currentFrame = 9;
        s.h.player.scores[0].nextFrame = 0;  // the score loops back
        ASSERT_EQ(s.h.load(s.a), 0);
        s.h.script->seekEventSwitches = switches;
        EXPECT_EQ(s.h.phase(2), 0);
        EXPECT_EQ(s.h.global(third).i, expected);
    }
}

TEST(ScriptPhases, SuppressedScoresRunOnlySeekEvents) {
    Scene s;
    int l = s.a.newLabel();
    s.a.body(l);
    // No end() here: intExpr closes its own expression. The append after it still runs, so the
    // switch does not cut short the handler that sets it.
    s.a.stmt(ss::kExtended).u8(99).intExpr(0);
    s.a.stmt(ss::kSymbol).global(s.log).u8(0).readGlobal(s.log).pushString("0,").op(sx::kAdd).end();
    s.a.endBody();
    s.a.event(0, 0, l);
    // Three scripted tracks would log "0,0,0," without the switch. One "0," per frame shows that
    // the first handler silences the two after it.
    s.h.player.addScore(3, 10, 0);
    ASSERT_EQ(s.h.load(s.a), 0);
    EXPECT_EQ(s.h.phase(0), 0);
    EXPECT_EQ(s.text(), "0,");
    // The next frame starts with the switch cleared.
    EXPECT_EQ(s.h.phase(0), 0);
    EXPECT_EQ(s.text(), "0,0,");
}

TEST(ScriptPhases, NestedScores) {
    struct Case {
        const char *name;
        int nestedTrack;
        int nested;
        bool hidden;
        const char *log;
    } cases[] = {
        {"scanned", 1, 1, false, "n,"},
        {"hidden with its parent", 1, 1, true, ""},
        {"track 0 is scanned even when hidden", 0, 1, true, "n,"},
        {"names no score", 1, 7, false, ""},
    };
    // The parent score has script -1, so just the nested score 1 can log "n,". The hidden rows
    // differ only in the track that holds the nested cell: on track 1 nothing runs, on track 0 the
    // handler still does. Index 7 matches neither of the two scores and is passed over without an
    // error.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.handler(1, 0, "n");
        s.h.player.addScore(2, 10, -1);
        s.h.player.addScore(1, 10, 1);
        s.h.player.tracks[0][c.nestedTrack].type = 10;
        s.h.player.tracks[0][c.nestedTrack].castIndex = c.nested;
        if (c.hidden) {
            s.h.player.scores[1].scoreFlags = 2;
            RENDERSCORE r = {};
            r.renderFlags = 0x200;
            s.h.player.renderStore.push_back(r);
            s.h.player.tracks[1][0].renderIndex = 0;
        }
        s.h.player.publish();
        ASSERT_EQ(s.h.load(s.a), 0);
        EXPECT_EQ(s.h.phase(0), 0);
        EXPECT_EQ(s.text(), c.log);
    }
}

TEST(ScriptPhases, TimersFireOncePerFrame) {
    ClockScope clock;
    // A late timer fires once and last moves on by whole intervals: 9650 + 3 * 100 = 9950, which
    // keeps the remaining 50 ms. Elapsed time is an unsigned difference, so 0x10 - 0xFFFFFF9C
    // gives 116 across the wrap, and last becomes 0. An interval of zero or less fires in the
    // phase and sets last to the current time. Without a handler last is left alone.
    struct Case {
        const char *name;
        uint32_t now, last;
        int32_t interval, handlerSet;
        int fires;
        uint32_t lastAfter;
    } cases[] = {
        {"350 ms late", 10000, 9650, 100, 1, 1, 9950},
        {"not yet", 10000, 9950, 100, 1, 0, 9950},
        {"exactly due", 10000, 9900, 100, 1, 1, 10000},
        {"across the wrap", 0x10, 0xFFFFFF9Cu, 100, 1, 1, 0},
        {"no interval", 5000, 1, 0, 1, 1, 5000},
        {"negative interval", 5000, 1, -5, 1, 1, 5000},
        {"no handler", 10000, 0, 100, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        int count = s.a.global("count", kSvInteger);
        int arg = s.a.global("arg", kSvInteger);
        int l = s.a.newLabel();
        s.a.body(l);
        s.a.stmt(ss::kInc).global(count).intExpr(1);
        s.a.stmt(ss::kSymbol).global(arg).readLocal(0).end();
        s.a.endBody();
        ASSERT_EQ(s.h.load(s.a), 0);
        SCRIPTTIMER *t = new SCRIPTTIMER{};
        t->enabled = 1;
        t->handler = c.handlerSet != 0 ? s.a.at(l) : 0;
        t->interval = c.interval;
        t->last = c.last;
        t->argument = 42;
        s.h.script->timerList = t;
        // Set right before the phase, so that the timer is measured against exactly this row's
        // time.
        g_now = c.now;
        EXPECT_EQ(s.h.phase(2), 0);
        EXPECT_EQ(s.h.global(count).i, c.fires);
        EXPECT_EQ(t->last, c.lastAfter);
        // The argument arrives as local 0. When nothing fired, arg holds no delivered value to
        // compare.
        if (c.fires != 0) {
            EXPECT_EQ(s.h.global(arg).i, 42);
        }
    }
}

// The end handler needs both flags: midiEndPending on the script and midiEnded on the player.
// Either one alone runs nothing, as the first and the third phase show. No score is added, so this
// part of phase 2 does not depend on one.
TEST(ScriptPhases, EndHandlersAndTheCloseHandler) {
    Scene s;
    int midi = s.a.newLabel(), close = s.a.newLabel();
    appendHandler(s.a, midi, s.log, "midi");
    s.a.body(close);
    s.a.stmt(ss::kSymbol)
        .global(s.log)
        .u8(0)
        .readGlobal(s.log)
        .pushString("close")
        .op(sx::kAdd)
        .end();
    s.a.endBody();
    ASSERT_EQ(s.h.load(s.a), 0);
    s.h.script->midiEndHandler = s.a.at(midi);
    s.h.script->midiEndPending = 1;
    EXPECT_EQ(s.h.phase(2), 0);
    EXPECT_EQ(s.text(), "");  // nothing ended yet
    s.h.player.midiEnded = 1;
    EXPECT_EQ(s.h.phase(2), 0);
    EXPECT_EQ(s.text(), "midi,");
    s.h.player.midiEnded = 1;
    EXPECT_EQ(s.h.phase(2), 0);
    EXPECT_EQ(s.text(), "midi,");  // the pending flag was taken
    // With no close handler set this returns 0 and logs nothing; the final text holds "close" just
    // once.
    EXPECT_EQ(s.h.script->CloseScript(), 0);
    s.h.script->closeHandler = s.a.at(close);
    EXPECT_EQ(s.h.script->CloseScript(), 0);
    EXPECT_EQ(s.text(), "midi,close");
}

TEST(ScriptPhases, AJumpWaitsForAScriptedCellInPhaseTwo) {
    for (bool scripted : {true, false}) {
        SCOPED_TRACE(scripted);
        Scene s;
        int jump = s.a.newLabel();
        // The part after the semicolon replaces the extension of the name before it: "b.xyz;pze"
        // becomes "b.pze".
        s.a.body(jump).stmt(ss::kExtended).u8(144).pushString("b.xyz;pze").end();
        s.a.endBody();
        s.handler(0, 8, "8");
        s.h.player.addScore(1, 10, scripted ? 0 : -1);
        ASSERT_EQ(s.h.load(s.a), 0);
        // Running the statement only records the jump and returns 0. Phase 2 then reports 20 if a
        // cell has a script, after that cell's event 8 has run. With script -1 it returns 0,
        // though the project name is already set.
        ASSERT_EQ(s.h.run(s.a.at(jump)), 0);
        EXPECT_EQ(s.h.phase(2), scripted ? 20 : 0);
        EXPECT_STREQ(s.h.player.jumpProjectName, "b.pze");
        EXPECT_EQ(s.text(), scripted ? "8," : "");
    }
}

TEST(ScriptPhases, FatalErrorsStopTheContentAndOthersCostOneStatement) {
    // With debugOff the failed statement is skipped, the assignment after it runs and no flag
    // remains. Otherwise the phase returns 17 before the assignment, and the fatal bit stays set,
    // which makes the second phase return 17 as well.
    for (bool debugOff : {true, false}) {
        SCOPED_TRACE(debugOff);
        Scene s;
        int l = s.a.newLabel();
        int after = s.a.global("after", kSvInteger);
        s.a.body(l);
        s.a.stmt(ss::kExtended).u8(99).intExpr(9);  // no score 9: not fatal without the debug flag
        s.a.assignInt(after, 1);
        s.a.endBody();
        s.a.event(0, 0, l);
        s.h.player.addScore(1, 10, 0);
        ASSERT_EQ(s.h.load(s.a, debugOff), 0);
        EXPECT_EQ(s.h.phase(0), debugOff ? 0 : 17);
        EXPECT_EQ(s.h.global(after).i, debugOff ? 1 : 0);
        EXPECT_EQ(s.h.script->errorFlags, debugOff ? 0u : kScErrFatalBit);
        // After a fatal error every later phase stops at once.
        EXPECT_EQ(s.h.phase(0), debugOff ? 0 : 17);
    }
}

}  // namespace

TEST(ScriptPhases, APendingSeekEndsTheBlendsThatDoNotSurviveIt) {
    MOTIONBLEND slots[kMotionBlendSlots] = {};
    // Any nonzero count would do; ending a blend shows as 0.
    for (MOTIONBLEND &b : slots) b.count = 5;
    slots[3].persistent = 1;
    SCORE score = {};
    score.motionBlends = slots;
    CancelMotionBlend(&score);  // no seek pending: nothing ends
    EXPECT_EQ(slots[0].count, 5);
    score.seekPending = 1;
    CancelMotionBlend(&score);
    for (int k = 0; k < kMotionBlendSlots; ++k) EXPECT_EQ(slots[k].count, k == 3 ? 5 : 0) << k;
    // A score without blends and a null score must both be accepted, even with a seek pending. The
    // test passes here by returning.
    score.motionBlends = nullptr;
    CancelMotionBlend(&score);
    CancelMotionBlend(nullptr);
}
