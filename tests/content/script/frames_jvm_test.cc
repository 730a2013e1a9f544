// The script machine inside the shipped library, driven by the player's own timeline through the
// Java fixture with the information log on: the first frame runs only the frame-end phase, later
// frames run the cell phases of the cells the timeline has reached, and a halt stops the content
// with its position logged and restarts it on the next update.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/content/support/content_writer.h"
#include "tests/content/support/prism_jvm.h"
#include "tests/content/support/script_assembler.h"
#include "tests/support/file_util.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::content::ContentWriter;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvString;
using tavi::test::content::ScoreWriter;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
using tavi::test::content::ScriptSettings;
using tavi::test::content::TrackWriter;
namespace ss = tavi::test::content::ss;
namespace sx = tavi::test::content::sx;

constexpr int kInfoLog = 4099;
constexpr char kScriptTag[] = "prismengine-script";

class ScriptFramesTest : public tavi::test::content::PrismJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_PATH); }
    void SetUp() override {
        PrismJvm::SetUp();
        folder_ = useScratchAssetFolder("assets");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override {
        std::string command = "rm -rf '" + folder_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        PrismJvm::TearDown();
    }
    // A 64 x 48 content at 30 frames per second: one score whose single track is `frames` long
    // and names script object 0 in the frames `cells` marks (-1 elsewhere).
    // `encoding` is the text-encoding property (2: UTF-8).
    void writeContent(const ScriptAssembler &a, const std::vector<int16_t> &cells,
                      int32_t scriptFlags = 0, const char *name = "s.pze", int encoding = 2) {
        ContentWriter w;
        w.stageSize(64, 48).propInt(18, 30);
        ScriptSettings{0, encoding, scriptFlags}.properties(w);
        w.endProperties().scoreCount(1);
        TrackWriter t;
        t.length(static_cast<int32_t>(cells.size())).type(0).parent(-1);
        tavi::test::content::scriptTrack(t, cells);
        w.section(0x20, tavi::test::content::scoreBlock(
                            {ScoreWriter().name("main").tracks(1).track(t.end()).end()}));
        ScriptSettings::code(w, a.build());
        w.endBody();
        w.writeAsset(folder_, name);
    }
    // Object 0's handler for `event`: writes "<tag>" to the script log.
    static void logHandler(ScriptAssembler &a, int event, const std::string &tag) {
        int l = a.newLabel();
        a.body(l);
        a.stmt(ss::kDebug).pushString(tag).end();
        a.endBody();
        a.event(0, event, l);
    }
    static std::string scriptLines(const LogCapture &log) {
        std::string out;
        for (const tavi::test::LogLine &line : log.lines())
            if (line.tag == kScriptTag) out += line.text + ",";
        return out;
    }
    int start(const char *path = "/assets/s.pze") {
        int h = open(path);
        if (h == 0) return 0;
        setOptionInt(h, kInfoLog, 1);
        EXPECT_EQ(prepare(h), 0);
        return h;
    }
    // Starts the content and runs its first update (the frame-end phase only), forgetting the
    // calls made so far.
    int startPastFirstFrame(const char *path) {
        int h = start(path);
        if (h == 0) return 0;
        EXPECT_GE(update(h), 0);
        calls();
        return h;
    }
    std::string folder_;
};

TEST_F(ScriptFramesTest, TheTimelineDecidesWhichFramesRunTheCellPhases) {
    ScriptAssembler a;
    logHandler(a, 0, "end");
    logHandler(a, 2, "press");  // a pointer event: this content has no input
    logHandler(a, 8, "late");
    // Object 0 stands in frames 1 and 2 of five.
    writeContent(a, {-1, 0, 0, -1, -1});
    LogCapture log;
    int h = start();
    ASSERT_NE(h, 0);
    std::vector<std::string> frames;
    for (int frame = 0; frame < 5; ++frame) {
        log.clear();
        const int wait = update(h);
        EXPECT_GE(wait, 0) << frame << log.dump();
        frames.push_back(scriptLines(log));
    }
    // The first update runs the frame-end phase only, over the frame the timeline stands on; the
    // cell phases of a frame run on the update after the one that showed it, before the timeline
    // moves on.
    const std::vector<std::string> expected = {"", "end,", "late,end,", "late,", ""};
    EXPECT_EQ(frames, expected);
    close(h);
}

TEST_F(ScriptFramesTest, AHaltStopsTheContentAtItsPositionAndTheNextUpdateRestartsIt) {
    ScriptAssembler a;
    int l = a.newLabel();
    a.body(l);
    a.stmt(ss::kDebug).pushString("before").end();
    a.halt();
    const int32_t haltAt = a.listing().back();
    a.endBody();
    a.event(0, 0, l);
    writeContent(a, {0, 0, 0});
    LogCapture log;
    int h = start();
    ASSERT_NE(h, 0);
    calls();
    EXPECT_EQ(update(h), -18) << log.dump();
    char position[32];
    snprintf(position, sizeof position, "[codepos=0x%06x]", haltAt + 1);
    EXPECT_TRUE(log.contains(std::string("SCRERR: Halted. ") + position)) << log.dump();
    EXPECT_EQ(scriptLines(log), "before,");
    // The next update loads the project again and runs its first frame.
    log.clear();
    update(h);
    EXPECT_NE(calls().find("pzeContentLoaded(0x40, 0x30)"), std::string::npos);
    close(h);
}

TEST_F(ScriptFramesTest, AnIndexOutsideAnArrayStopsTheContentOnlyUnderTheDebugFlag) {
    for (int32_t flags : {0, 1}) {
        SCOPED_TRACE(flags);
        ScriptAssembler a;
        const int arr = a.globalArray("arr", kSvInteger, 2);
        const int l = a.newLabel();
        a.body(l);
        a.stmt(ss::kSymbol).global(arr).intExpr(-1).intExpr(8);
        a.stmt(ss::kDebug).pushString("went on").end();
        a.endBody();
        a.event(0, 0, l);
        writeContent(a, {0, 0, 0}, flags);
        LogCapture log;
        int h = start();
        ASSERT_NE(h, 0);
        const int wait = update(h);
        // Both log the index; with the debug flag off the statement uses element 0 and the body
        // goes on.
        EXPECT_EQ(log.count("SCRERR: "), 1u) << log.dump();
        if (flags == 0) {
            EXPECT_EQ(wait, -18);
            EXPECT_EQ(scriptLines(log), "");
        } else {
            EXPECT_GE(wait, 0);
            EXPECT_EQ(scriptLines(log), "went on,");
        }
        close(h);
    }
}

TEST_F(ScriptFramesTest, AJumpLoadsTheNamedProjectWithItsKeptGlobalsOneUpdateLater) {
    // a: sets its kept and unkept integers, asks for the browser, and jumps from its cell.
    ScriptAssembler a;
    const int kept = a.global("kept", kSvInteger, ScriptConst::of(1), true);
    const int own = a.global("own", kSvInteger, ScriptConst::of(1));
    const int arr = a.globalArray(
        "arr", kSvInteger, 2, {ScriptConst::of(4), ScriptConst::of(5), ScriptConst::of(6)}, true);
    const int late = a.newLabel();
    a.body(late);
    a.assignInt(kept, 7);
    a.assignInt(own, 8);
    a.stmt(ss::kSymbol).global(arr).intExpr(2).intExpr(9);
    a.stmt(ss::kUrl).pushString("http://x.test/").end();
    a.stmt(ss::kExtended).u8(144).pushString("b.xyz;pze").end();
    a.endBody();
    a.event(0, 8, late);
    writeContent(a, {0, 0, 0}, 0, "a.pze");
    struct Case {
        uint16_t keptType;  // b's declaration of the kept global
        int firstFrame;     // b's first frame: its wait, or -18
        const char *lines;
        bool typeError;
    } cases[] = {
        // The kept integer and array hold a's values (b declares a one-element array), the
        // unkept integer b's own.
        {kSvInteger, 0, "7,3,9,", false},
        // A kept value of another type is fatal under b's debug flag.
        {kSvString, -18, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keptType);
        // b: logs both globals at each frame end.
        ScriptAssembler b;
        const int bKept = c.keptType == kSvInteger
                              ? b.global("kept", kSvInteger, ScriptConst::of(2), true)
                              : b.global("kept", c.keptType, ScriptConst::str("x"), true);
        const int bOwn = b.global("own", kSvInteger, ScriptConst::of(3));
        const int bArr = b.globalArray("arr", kSvInteger, 0, {}, true);
        const int end = b.newLabel();
        b.body(end);
        b.stmt(ss::kDebug).readGlobal(bKept).pushInt(1).op(sx::kHex).end();
        b.stmt(ss::kDebug).readGlobal(bOwn).pushInt(1).op(sx::kHex).end();
        if (c.keptType == kSvInteger)
            b.stmt(ss::kDebug).readGlobal(bArr).intExpr(2).pushInt(1).op(sx::kHex).end();
        b.endBody();
        b.event(0, 0, end);
        writeContent(b, {0, 0, 0}, 0, "b.pze");

        LogCapture log;
        int h = startPastFirstFrame("/assets/a.pze");
        ASSERT_NE(h, 0);
        // The cell's handler runs on the second update, which ends a's run.
        update(h);
        const std::string heard = calls();
        EXPECT_NE(heard.find("urlExecute("), std::string::npos) << heard;
        EXPECT_EQ(scriptLines(log), "");
        // The next update loads b, and the one after runs its first frame.
        update(h);
        EXPECT_NE(calls().find("pzeContentLoaded(0x40, 0x30)"), std::string::npos);
        const int wait = update(h);
        if (c.firstFrame < 0) {
            EXPECT_EQ(wait, c.firstFrame) << log.dump();
        } else {
            EXPECT_GE(wait, 0) << log.dump();
        }
        EXPECT_EQ(scriptLines(log), c.lines) << log.dump();
        EXPECT_EQ(log.contains("SCRERR: Invalid variant type is used."), c.typeError) << log.dump();
        close(h);
    }
}

TEST_F(ScriptFramesTest, AJumpAskedOutsideACellWaitsForAScriptedCellInPhaseTwo) {
    // a: its first frame end starts a timer that fires every frame, logs "tick" and asks for the
    // jump; only a scripted cell's phase-2 event turns the request into the jump.
    struct Case {
        const char *name;
        std::vector<int16_t> cells;
        bool jumps;
    } cases[] = {
        {"cells in every frame", {0, 0, 0, 0, 0}, true},
        {"a cell in the first frame only", {0, -1, -1, -1, -1}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptAssembler a;
        const int tick = a.newLabel();
        a.body(tick);
        a.stmt(ss::kDebug).pushString("tick").end();
        a.stmt(ss::kExtended).u8(144).pushString("b.xyz;pze").end();
        a.endBody();
        const int end = a.newLabel();
        a.body(end);
        a.stmt(96).intExpr(0).u8(17).intExpr(0);  // no interval: once per frame
        a.stmt(96).intExpr(0).u8(18).u8(sx::kInt).ref(tick).end();
        a.stmt(96).intExpr(0).u8(16).intExpr(1);
        a.endBody();
        a.event(0, 0, end);
        writeContent(a, c.cells, 0, "a.pze");
        ScriptAssembler b;
        logHandler(b, 0, "b");
        writeContent(b, {0, 0, 0}, 0, "b.pze");

        LogCapture log;
        int h = startPastFirstFrame("/assets/a.pze");
        ASSERT_NE(h, 0);
        std::string heard;
        for (int k = 0; k < 5; ++k) {
            update(h);
            heard += calls();
        }
        EXPECT_EQ(heard.find("pzeContentLoaded(0x40, 0x30)") != std::string::npos, c.jumps)
            << heard;
        const std::string lines = scriptLines(log);
        EXPECT_EQ(lines.find("b,") != std::string::npos, c.jumps) << lines;
        // Without a cell the timer keeps asking, frame after frame.
        if (!c.jumps) {
            EXPECT_EQ(lines, "tick,tick,tick,tick,tick,");
        }
        close(h);
    }
}

TEST_F(ScriptFramesTest, StringConstantsPassTheTextConverterUnlessTheContentIsUtf8) {
    // "\x82\xa0" is one SJIS character, U+3042 in UTF-8.
    const std::string sjis = "\x82\xa0";
    const std::string utf8 = "\xe3\x81\x82";
    struct Case {
        int encoding;  // the text-encoding property
        int codePage;  // option 4102
        bool converted;
    } cases[] = {{0, 1, true}, {2, 1, false}, {0, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoding * 10 + c.codePage);
        ScriptAssembler a;
        const int s = a.global("s", kSvString, ScriptConst::str(sjis));
        const int l = a.newLabel();
        a.body(l);
        a.stmt(ss::kDebug).readGlobal(s).end();
        a.stmt(ss::kDebug).pushString("k" + sjis).end();
        a.endBody();
        a.event(0, 0, l);
        writeContent(a, {0, 0}, 0, "s.pze", c.encoding);
        LogCapture log;
        int h = open("/assets/s.pze");
        ASSERT_NE(h, 0);
        setOptionInt(h, kInfoLog, 1);
        setOptionInt(h, 4102, c.codePage);
        ASSERT_EQ(prepare(h), 0);
        calls();
        EXPECT_GE(update(h), 0) << log.dump();
        const std::string want = c.converted ? utf8 : sjis;
        EXPECT_EQ(scriptLines(log), want + ",k" + want + ",") << log.dump();
        close(h);
        EXPECT_EQ(calls().find("convertSJIStoUTF8") != std::string::npos, c.converted);
    }
}

TEST_F(ScriptFramesTest, ADataFileNamedRelativelyLandsInTheProjectFolder) {
    // The frame end writes 0.5 and 1 into "save.txt", closes it, then reads the first value back
    // and logs it.
    ScriptAssembler a;
    const int f = a.global("f", tavi::test::content::kSvNumber, ScriptConst::num(0.5));
    const int i = a.global("i", kSvInteger, ScriptConst::of(1));
    const int back = a.global("back", kSvString, ScriptConst::str("?"));
    const int end = a.newLabel();
    a.body(end);
    a.stmt(49).pushString("save.txt").end();
    a.stmt(53).global(f);
    a.stmt(53).global(i);
    a.stmt(ss::kCloseWrite);
    a.stmt(48).pushString("save.txt").end();
    a.stmt(52).global(back);
    a.stmt(ss::kCloseRead);
    a.stmt(ss::kDebug).readGlobal(back).end();
    a.endBody();
    a.event(0, 0, end);
    writeContent(a, {0, 0, 0}, 1);
    LogCapture log;
    // Opened by its file name, the project's folder is the scratch folder.
    int h = open(folder_ + "/s.pze");
    ASSERT_NE(h, 0);
    setOptionInt(h, kInfoLog, 1);
    ASSERT_EQ(prepare(h), 0);
    EXPECT_GE(update(h), 0) << log.dump();
    EXPECT_GE(update(h), 0) << log.dump();
    EXPECT_EQ(tavi::test::slurp((folder_ + "/save.txt").c_str()), "0.5\r\n1\r\n");
    EXPECT_NE(scriptLines(log).find("0.5,"), std::string::npos) << log.dump();
    close(h);
}

TEST_F(ScriptFramesTest, TheCloseHandlerRunsWithTrueWhenJavaClosesTheContent) {
    // The frame end names the close handler (system statement 56); a cell's handler then ends
    // the content by a jump or a fatal halt, or does nothing.
    enum class Ending { none, jump, halt };
    struct Case {
        const char *name;
        Ending ending;
        bool closeRuns;
    } cases[] = {
        {"closed by Java", Ending::none, true},
        {"after a jump", Ending::jump, false},
        {"after a fatal error", Ending::halt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptAssembler a;
        const int onClose = a.newLabel();
        a.body(onClose);
        a.stmt(ss::kDebug).pushString("close ").readLocal(0).op(118).op(sx::kAdd).end();
        a.endBody();
        const int end = a.newLabel();
        a.body(end);
        a.stmt(ss::kExtended).u8(161).u8(56).u8(sx::kInt).ref(onClose).end();
        a.endBody();
        a.event(0, 0, end);
        const int late = a.newLabel();
        a.body(late);
        if (c.ending == Ending::jump) a.stmt(ss::kExtended).u8(144).pushString("b.pze").end();
        if (c.ending == Ending::halt) a.halt();
        a.stmt(ss::kDebug).pushString("late").end();
        a.endBody();
        a.event(0, 8, late);
        writeContent(a, {0, 0, 0});
        LogCapture log;
        int h = start();
        ASSERT_NE(h, 0);
        update(h);
        update(h);
        close(h);
        const std::string lines = scriptLines(log);
        EXPECT_EQ(lines.find("close True,") != std::string::npos, c.closeRuns) << log.dump();
        EXPECT_EQ(lines.find("close") == lines.rfind("close"), true) << lines;
    }
}

TEST_F(ScriptFramesTest, FileExistsAsksTheAssetsThroughJava) {
    // The frame end logs whether "/assets/there.txt" and "/assets/none.txt" exist.
    ScriptAssembler a;
    const int there = a.global("there", kSvInteger, ScriptConst::of(-9));
    const int none = a.global("none", kSvInteger, ScriptConst::of(-9));
    const int end = a.newLabel();
    a.body(end);
    a.stmt(ss::kSymbol).global(there).u8(sx::kCall).u8(54).pushString("/assets/there.txt").end();
    a.end();
    a.stmt(ss::kSymbol).global(none).u8(sx::kCall).u8(54).pushString("/assets/none.txt").end();
    a.end();
    a.stmt(ss::kDebug).readGlobal(there).pushInt(1).op(sx::kHex).end();
    a.stmt(ss::kDebug).readGlobal(none).pushInt(1).op(sx::kHex).end();
    a.endBody();
    a.event(0, 0, end);
    writeContent(a, {0, 0, 0}, 1);
    tavi::test::put((folder_ + "/there.txt").c_str(), "x");
    LogCapture log;
    const int h = start();
    ASSERT_NE(h, 0);
    calls();
    EXPECT_GE(update(h), 0) << log.dump();
    EXPECT_GE(update(h), 0) << log.dump();
    // The asset found is opened and closed again; the missing one only asked for.
    const std::string heard = calls();
    const std::string found = "assetOpen([74 68 65 72 65 2e 74 78 74])\nassetClose()";
    const std::string missing = "assetOpen([6e 6f 6e 65 2e 74 78 74])";
    EXPECT_NE(heard.find(found + "\n" + missing), std::string::npos) << heard;
    EXPECT_EQ(scriptLines(log), "1,0,1,0,");  // two frame ends
    close(h);
}

}  // namespace
