// Tests of the OCR engine binding: scripted engine trees (well formed and malformed) turned into
// character records, the engine's start, release and restart around failures, the data directory
// choice, and real recognition of drawn lines through the Tesseract-backed engine stand-in.
#include "ocr/cardvision/pipeline/ocr_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ocr/cardvision/analysis/mem_mana.h"
#include "platform/engines/kelocr/kelocr_standin.h"
#include "tests/ocr/cardvision/pipeline/ocr_data_dir.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace {

namespace ks = kelocr_standin;
using tavi::test::cv::Image;

constexpr int kEnglishOption = 7;  // engine code 11
constexpr int kEnglishCode = 11;
constexpr int kKoreanOption = 5;  // engine code 66, flags 16

// Fixture that puts the binding, its globals and the scripted engine into one known state around
// each test. The binding keeps its running state in globals that outlive a test, so both ends
// release it. The teardown also makes each test a check that no engine was finalised twice.
class OcrEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        // The release comes before the reset so that the binding no longer counts on an engine
        // whose state the reset wipes.
        ocrEngineRelease();
        ks::reset();
        setLangOpt = -1;
        destination[0] = 0;
        KelVAREng_able = 1;
        whichDBStorage = 1;
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without the
        // memory manager.
        ASSERT_EQ(Start_MemMana(1 << 20), 1);
    }
    void TearDown() override {
        ocrEngineRelease();
        // Read after the release, which could itself finalise wrongly, and before the reset, which
        // clears the count.
        EXPECT_EQ(ks::misuseCount(), 0) << "a released engine was finalised again";
        ks::reset();
        End_MemMana();
    }
    // A scripted engine started for English, calls forgotten.
    void startScripted() {
        ks::script().initResult = 0;
        ASSERT_EQ(Ostrel_SetCJKOCR(kEnglishOption), 1);
        ks::forgetCalls();
    }
    // Returns the record count. The picture is blank because the scripted tree decides the result;
    // its size matters only in the call log, as "(64,24)". The buffer is cleared on each call and
    // has eight records beyond the room the binding may fill.
    int recognise(std::vector<RcgnChar> &out) {
        Image line(64, 24);
        out.assign(kRcgnCharMax + 8, RcgnChar{});
        return AndroidKelvarOCR(viewOf(line), out.data());
    }
    // The binding takes a pointer, so the view is kept in a member that lives as long as the test.
    // A second call overwrites the first view, and the picture must outlive its use because the
    // view shares its pixels.
    CdImage *viewOf(Image &img) {
        view_ = img.view();
        return &view_;
    }
    CdImage view_{};
};

// Builds one engine line with a glyph per UTF-16 unit, blanks included, at a pitch of 8 pixels.
// For "ab", a spans x 0 to 5 and b spans 8 to 13, both from y 2 to 12.
ks::ScriptLine lineOf(std::u16string codes) {
    ks::ScriptLine l;
    int x = 0;
    for (char16_t c : codes) {
        l.glyphs.push_back({static_cast<uint16_t>(c), x, 2, x + 5, 12});
        x += 8;
    }
    return l;
}

// Wraps the lines in a single block whose count is left undeclared, so that it matches the lines
// given.
ks::ScriptTree treeOf(std::vector<ks::ScriptLine> lines) {
    ks::ScriptTree t;
    t.blocks.push_back({std::move(lines), std::nullopt, false});
    return t;
}

// What one record must hold. The blanks field packs two facts: the number of blanks after the
// character, plus 100 when an engine line ends there, so 101 is a line break and one blank.
struct Expected {
    uint16_t code;
    int16_t blanks;
    int16_t scriptClass;
    int16_t confidence;
};

// The size of the record list is also the count the recognition must return.
struct TreeCase {
    const char *name;
    ks::ScriptTree tree;
    std::vector<Expected> records;
};

TEST_F(OcrEngine, ScriptedTreesBecomeRecords) {
    // Each block here lies about its contents. The reader must pass over what is null or negative
    // and still reach the later "c". The empty lines between b and c add no further breaks: b ends
    // with 100, not a multiple of it.
    ks::ScriptTree malformed;
    malformed.blocks.push_back({{lineOf(u"ab")}, 3, false});  // one line declared three
    malformed.blocks.push_back({{}, 5, true});                // a null line array counted 5
    ks::ScriptLine nullGlyphs = lineOf(u"xy");
    nullGlyphs.nullArray = true;
    ks::ScriptLine negative = lineOf(u"zz");
    negative.declaredCount = -4;
    malformed.blocks.push_back({{nullGlyphs, negative, lineOf(u"c")}, std::nullopt, false});
    ks::ScriptTree nullBlocks;
    nullBlocks.declaredCount = 7;
    nullBlocks.nullArray = true;

    // Blanks get no record of their own but add to the record before them; a leading blank has
    // none before it, so it stays as a 0x20 record. Katakana U+30AB turns into the ideograph
    // U+529B, and its class from 4 to 3, after U+52AA but not after U+4E00. The class edges are
    // tested on both sides: 0x7E is class 1 and 0x7F class 5, 0x9FBB is class 3 and 0x9FBC class
    // 5.
    const TreeCase cases[] = {
        {"ideograph then katakana ka",
         treeOf({lineOf(u"\u52AA\u30AB")}),
         {{0x52AA, 0, 3, 20}, {0x529B, 0, 3, 20}}},
        {"ka after another ideograph stays",
         treeOf({lineOf(u"\u4E00\u30AB")}),
         {{0x4E00, 0, 3, 20}, {0x30AB, 0, 4, 20}}},
        {"two engine lines",
         treeOf({lineOf(u"ab"), lineOf(u"c")}),
         {{'a', 0, 1, 50}, {'b', 100, 1, 50}, {'c', 0, 1, 50}}},
        {"blanks counted", treeOf({lineOf(u"a  b")}), {{'a', 2, 1, 50}, {'b', 0, 1, 50}}},
        {"blank after a line break",
         treeOf({lineOf(u"a"), lineOf(u" b")}),
         {{'a', 101, 1, 50}, {'b', 0, 1, 50}}},
        {"leading blank", treeOf({lineOf(u" a")}), {{0x20, 0, 1, 50}, {'a', 0, 1, 50}}},
        {"control codes count as blanks",
         treeOf({lineOf(u"a\t\x01z")}),
         {{'a', 2, 1, 50}, {'z', 0, 1, 50}}},
        {"classes and confidences",
         treeOf({lineOf(u"~\x7F\u00E9\uAC00\uD7A3\u3400\u9FBB\u9FBC\u3040\u30FF")}),
         {{'~', 0, 1, 50},
          {0x7F, 0, 5, 20},
          {0xE9, 0, 5, 20},
          {0xAC00, 0, 2, 20},
          {0xD7A3, 0, 2, 20},
          {0x3400, 0, 3, 20},
          {0x9FBB, 0, 3, 20},
          {0x9FBC, 0, 5, 20},
          {0x3040, 0, 4, 20},
          {0x30FF, 0, 4, 20}}},
        {"malformed counts and null arrays",
         malformed,
         {{'a', 0, 1, 50}, {'b', 100, 1, 50}, {'c', 0, 1, 50}}},
        {"null block array", nullBlocks, {}},
        {"empty tree", ks::ScriptTree{}, {}},
    };
    for (const TreeCase &c : cases) {
        SCOPED_TRACE(c.name);
        startScripted();
        ks::script().tree = c.tree;
        std::vector<RcgnChar> out;
        ASSERT_EQ(recognise(out), static_cast<int>(c.records.size()));
        for (size_t i = 0; i < c.records.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(out[i].code, c.records[i].code);
            EXPECT_EQ(out[i].blanksAfter, c.records[i].blanks);
            EXPECT_EQ(out[i].scriptClass, c.records[i].scriptClass);
            EXPECT_EQ(out[i].confidence, c.records[i].confidence);
            EXPECT_EQ(out[i].second, 0);
            EXPECT_EQ(out[i].lowCode, c.records[i].code & 0xFF);
            // The two byte fields split the code: 0x52AA gives low 0xAA and high 0x52. Codes below
            // 0x100 have a high byte of 0.
            EXPECT_EQ(out[i].highCode, c.records[i].code < 0x7F ? 0 : c.records[i].code >> 8);
        }
        // Both flags must read 1 even for the trees that yield no records.
        EXPECT_EQ(mOCRcb_flg, 1);
        EXPECT_EQ(mOCRcb_c_flg, 1);
        // A good recognition neither restarts nor releases the engine.
        EXPECT_EQ(ks::calls(), std::vector<std::string>{"KelOCR_RecognizeDocument(64,24)"});
        // Ends this case's engine and script, so the next case inherits neither its tree nor its
        // calls.
        ocrEngineRelease();
        ks::reset();
    }
}

// Engine boxes are wider than the signed 16-bit record fields. 0x12345 loses its top bit and
// becomes 0x2345, 0x18000 becomes 0x8000, which reads as -0x8000, while -3 and 0x7FFF fit
// unchanged.
TEST_F(OcrEngine, BoxesKeepTheirLowSixteenBits) {
    startScripted();
    ks::ScriptLine l;
    l.glyphs.push_back({'a', 0x12345, -3, 0x7FFF, 0x18000});
    ks::script().tree = treeOf({l});
    std::vector<RcgnChar> out;
    ASSERT_EQ(recognise(out), 1);
    EXPECT_EQ(out[0].left, 0x2345);
    EXPECT_EQ(out[0].top, -3);
    EXPECT_EQ(out[0].right, 0x7FFF);
    EXPECT_EQ(out[0].bottom, -0x8000);
}

TEST_F(OcrEngine, ALongLineStopsAt250RecordsAndIsFreedWhole) {
    startScripted();
    std::u16string codes(300, u'x');
    ks::script().tree = treeOf({lineOf(codes), lineOf(u"yz")});
    std::vector<RcgnChar> out;
    // The buffer is prepared here instead of through recognise(), which would clear the marker
    // records placed behind the room.
    out.assign(kRcgnCharMax + 8, RcgnChar{});
    RcgnChar sentinel{};
    sentinel.code = 0xBEEF;
    for (size_t i = kRcgnCharMax; i < out.size(); ++i) out[i] = sentinel;
    Image line(64, 24);
    ASSERT_EQ(AndroidKelvarOCR(viewOf(line), out.data()), kRcgnCharMax);
    EXPECT_EQ(out[kRcgnCharMax - 1].code, 'x');
    EXPECT_EQ(out[kRcgnCharMax].code, 0xBEEF) << "a record past the room was written";
    // Leak checking shows the whole tree (both lines) was freed.
}

// Covers both ways to fail: a good result with a null tree, and an error result. Either one
// returns 0 records, then finalises and starts the engine again with the stored option. The log
// has a single recognition, so the failed line is not tried again.
TEST_F(OcrEngine, FailedRecognitionRestartsOnceForTheSameOption) {
    for (bool nullTree : {true, false}) {
        SCOPED_TRACE(nullTree ? "null tree" : "error result");
        startScripted();
        ks::script().nullTree = nullTree;
        ks::script().recognizeResult = nullTree ? 0 : KELOCR_ERR_RECOGNITION;
        std::vector<RcgnChar> out;
        EXPECT_EQ(recognise(out), 0);
        EXPECT_EQ(ks::calls(),
                  (std::vector<std::string>{"KelOCR_RecognizeDocument(64,24)", "KelOCR_Finalize()",
                                            "KelOCR_Initialize(11,0,\"com.pelican.OrVanta\","
                                            "\"/sdcard/OrVanta/OcrData/\")"}));
        EXPECT_EQ(setLangOpt, kEnglishOption);
        ocrEngineRelease();
        ks::reset();
    }
}

TEST_F(OcrEngine, DisabledRecognitionDoesNotCallTheEngine) {
    startScripted();
    // The tree would give two records, so a result of 0 can come only from the switch being off.
    ks::script().tree = treeOf({lineOf(u"ab")});
    KelVAREng_able = 0;
    std::vector<RcgnChar> out;
    EXPECT_EQ(recognise(out), 0);
    EXPECT_TRUE(ks::calls().empty());
}

// The two ends of the table behave differently. A negative option is turned down before the engine
// is touched; the first option past the end releases the engine and then fails. The stored option
// survives both, and the later restart depends on it.
TEST_F(OcrEngine, OptionsOutsideTheTable) {
    startScripted();
    EXPECT_EQ(Ostrel_SetCJKOCR(-1), 0);
    EXPECT_TRUE(ks::calls().empty()) << "a negative option released the engine";
    EXPECT_TRUE(ks::running());

    EXPECT_EQ(Ostrel_SetCJKOCR(kOcrLangOptions), 0);
    EXPECT_EQ(ks::calls(), std::vector<std::string>{"KelOCR_Finalize()"});
    EXPECT_FALSE(ks::running());
    EXPECT_EQ(setLangOpt, kEnglishOption);

    // The next recognition fails on the released engine and restarts it; the one after works.
    ks::forgetCalls();
    ks::script().tree = treeOf({lineOf(u"ok")});
    std::vector<RcgnChar> out;
    // This line is lost: the restart happens after the failure, and its log has no finalise
    // because the engine was already released.
    EXPECT_EQ(recognise(out), 0);
    EXPECT_EQ(ks::calls(),
              (std::vector<std::string>{"KelOCR_RecognizeDocument(64,24)",
                                        "KelOCR_Initialize(11,0,\"com.pelican.OrVanta\","
                                        "\"/sdcard/OrVanta/OcrData/\")"}));
    EXPECT_EQ(recognise(out), 2);
    EXPECT_EQ(ks::misuseCount(), 0);
}

// The option is an index into this table. Option 5 gives code 66 with flags 16, and option 7 gives
// code 11 with flags 0; the flags are 16 for codes 66 to 69.
TEST_F(OcrEngine, EveryOptionStartsItsCode) {
    const int codes[kOcrLangOptions] = {2,  3,  4,  6,  8,  66, 67, 11, 12, 13, 14, 16, 17, 19, 20,
                                        21, 23, 25, 26, 27, 28, 29, 68, 69, 31, 32, 33, 34, 35, 40,
                                        44, 45, 49, 50, 52, 53, 54, 55, 56, 57, 58, 60, 61, 62, 63};
    ks::script().initResult = 0;
    for (int option = 0; option < kOcrLangOptions; ++option) {
        ks::forgetCalls();
        ASSERT_EQ(Ostrel_SetCJKOCR(option), 1);
        int flags = (codes[option] >= 66 && codes[option] <= 69) ? 16 : 0;
        std::vector<std::string> calls = ks::calls();
        ASSERT_FALSE(calls.empty());
        // The last call is compared because, from the second option on, the engine of the option
        // before is still running and is finalised first.
        EXPECT_EQ(calls.back(), "KelOCR_Initialize(" + std::to_string(codes[option]) + "," +
                                    std::to_string(flags) +
                                    ",\"com.pelican.OrVanta\",\"/sdcard/OrVanta/OcrData/\")");
        EXPECT_EQ(setLangOpt, option);
    }
}

// The option is stored only once a start succeeds. Here 7 stays in place after option 10 fails,
// although the engine is no longer running.
TEST_F(OcrEngine, AFailedStartKeepsTheOption) {
    startScripted();
    ks::script().initResult = KELOCR_ERR_MODEL;
    EXPECT_EQ(Ostrel_SetCJKOCR(10), 0);
    EXPECT_EQ(setLangOpt, kEnglishOption);
    EXPECT_FALSE(ocrEngineRunning());
    // A later start does not finalise the engine that never started.
    ks::script().initResult = 0;
    ks::forgetCalls();
    EXPECT_EQ(Ostrel_SetCJKOCR(10), 1);
    // One call means the start alone; a finalise before it would make two.
    EXPECT_EQ(ks::calls().size(), 1u);
}

TEST_F(OcrEngine, AStartAfterAReleaseDoesNotFinaliseAgain) {
    startScripted();
    ocrEngineRelease();  // the session close
    ks::forgetCalls();
    EXPECT_EQ(Ostrel_SetCJKOCR(kEnglishOption), 1);
    EXPECT_EQ(ks::calls().size(), 1u);
    EXPECT_EQ(ks::misuseCount(), 0);
}

// The directory is chosen at each start, not once: the same option started again after the storage
// choice changes gets the other path.
TEST_F(OcrEngine, DataDirectoryFollowsTheStorageChoice) {
    ks::script().initResult = 0;
    whichDBStorage = 2;
    ASSERT_EQ(Ostrel_SetCJKOCR(kEnglishOption), 1);
    EXPECT_EQ(ks::calls().back(),
              "KelOCR_Initialize(11,0,\"com.pelican.OrVanta\","
              "\"/data/data/com.pelican.OrVnta/OcrData/\")");
    whichDBStorage = 1;
    ASSERT_EQ(Ostrel_SetCJKOCR(kEnglishOption), 1);
    EXPECT_EQ(ks::calls().back(),
              "KelOCR_Initialize(11,0,\"com.pelican.OrVanta\","
              "\"/sdcard/OrVanta/OcrData/\")");
}

// The range is given by first and last index, both included. Records a to d give "a", a blank,
// "b", a carriage return for the 100, "c" and "d", six characters in all. A last index of -1 is
// the empty range, which a recognition without records leads to.
TEST_F(OcrEngine, TextOfRecords) {
    RcgnChar r[4]{};
    const char *text = "abcd";
    for (int i = 0; i < 4; ++i) r[i].lowCode = static_cast<uint8_t>(text[i]);
    r[0].blanksAfter = 1;
    r[1].blanksAfter = 100;
    r[3].blanksAfter = 2;  // none after the last record
    char out[260];
    EXPECT_EQ(test_Str_Space(0, 3, r, out), 6);
    EXPECT_STREQ(out, "a b\rcd");
    EXPECT_EQ(test_Str_Space(0, -1, r, out), 0);
    EXPECT_STREQ(out, "");

    // In full this would be 400 letters and 399 blanks, 799 characters. The text stops at 250, and
    // the terminator goes to index 250. The buffer is filled with Q so that a zero found there
    // must have been written.
    std::vector<RcgnChar> many(400);
    for (RcgnChar &c : many) {
        c.lowCode = 'x';
        c.blanksAfter = 1;
    }
    std::vector<char> big(260, 'Q');
    int n = test_Str_Space(0, 399, many.data(), big.data());
    EXPECT_EQ(n, 250);
    EXPECT_EQ(big[250], 0);
}

// A white w x h picture holding one line of `text`, pixel size px, drawn at (10, 10).
tavi::test::cv::Picture drawnLine(int w, int h, const std::string &text, int px) {
    tavi::test::cv::Picture pic;
    pic.width = w;
    pic.height = h;
    pic.gray.assign(static_cast<size_t>(w) * h, 255);
    // The picture starts with white pixels and an empty mask; drawing the text also adds the word
    // boxes that the tests compare against.
    pic.mask.assign(pic.gray.size(), 0);
    tavi::test::cv::drawText(pic, text, 10, 10, px);
    return pic;
}

// Real recognition through the Tesseract-backed stand-in.
class OcrEngineReal : public OcrEngine {
  protected:
    void SetUp() override {
        // The base setup selects storage 1, the choice that reads OcrDataPath1, which the next
        // step points at the test directory.
        OcrEngine::SetUp();
        tavi::test::cv::useTestOcrData(KELOCR_ENG_MODEL);
    }
    void TearDown() override {
        OcrEngine::TearDown();
        // The path is global, and the scripted tests expect the /sdcard one in their call logs.
        tavi::test::cv::restoreOcrData();
    }
};

TEST_F(OcrEngineReal, ReadsADrawnLine) {
    ASSERT_EQ(Ostrel_SetCJKOCR(kEnglishOption), 1);
    const tavi::test::cv::Picture pic = drawnLine(320, 48, "Hello World 42", 24);
    Image line = pic.toImage();
    std::vector<RcgnChar> out(kRcgnCharMax);
    int n = AndroidKelvarOCR(viewOf(line), out.data());
    char text[260];
    test_Str_Space(0, n - 1, out.data(), text);
    EXPECT_STREQ(text, "Hello World 42");
    // Each record's box lies on drawn ink near the word boxes.
    ASSERT_EQ(pic.words.size(), 3u);
    // The first record is held against the left edge of "Hello" and the last against the right
    // edge of "42", with 3 pixels of tolerance.
    EXPECT_NEAR(out[0].left, pic.words[0].left, 3);
    EXPECT_NEAR(out[n - 1].right, pic.words[2].right, 3);
}

// The Korean option starts only with the Korean model in the data directory, and then reads a
// drawn Hangul line into records of script class 2 with the code in both byte fields.
TEST_F(OcrEngineReal, KoreanOptionReadsHangul) {
    const std::filesystem::path kor = std::filesystem::path(OcrDataPath1) / "kor.traineddata";
    // An earlier run may have left the link in the directory. It would let the start below
    // succeed, and creating the link again would throw.
    std::filesystem::remove(kor);
    EXPECT_EQ(Ostrel_SetCJKOCR(kKoreanOption), 0) << "no Korean model in the directory";
    std::filesystem::create_symlink(KELOCR_KOR_MODEL, kor);
    ASSERT_EQ(Ostrel_SetCJKOCR(kKoreanOption), 1);
    EXPECT_EQ(setLangOpt, kKoreanOption);
    const tavi::test::cv::Picture pic = drawnLine(360, 56, "서울시 강남구 152", 30);
    Image line = pic.toImage();
    std::vector<RcgnChar> out(kRcgnCharMax);
    const int n = AndroidKelvarOCR(viewOf(line), out.data());
    std::u16string text;
    for (int i = 0; i < n; ++i) {
        const RcgnChar &c = out[static_cast<size_t>(i)];
        if (c.code >= 0xAC00 && c.code <= 0xD7A3) {
            EXPECT_EQ(c.scriptClass, 2) << i;
            EXPECT_EQ(c.lowCode, c.code & 0xFF) << i;
            EXPECT_EQ(c.highCode, c.code >> 8) << i;
        }
        // Blanks are dropped from the text, whether held in the blanks field or as a leading 0x20
        // record, so the expected string has no spaces.
        if (c.code > 0x20) text.push_back(static_cast<char16_t>(c.code));
    }
    EXPECT_EQ(text, u"서울시강남구152");
}

TEST_F(OcrEngineReal, UnknownCodeAndMissingModelFailToStart) {
    // Engine code 2 (option 0) has no model here; a missing directory has none either.
    EXPECT_EQ(Ostrel_SetCJKOCR(0), 0);
    // Still the value from the setup: a failed start stores no option.
    EXPECT_EQ(setLangOpt, -1);
    std::snprintf(OcrDataPath1, sizeof OcrDataPath1, "%s", "./no-such-dir/");
    EXPECT_EQ(Ostrel_SetCJKOCR(kEnglishOption), 0);
    EXPECT_FALSE(ks::running());
}

// Calls the engine interface directly, past the binding, so the binding's release does not know of
// this engine and the test has to finalise it itself.
TEST_F(OcrEngineReal, SecondStartWithoutFinaliseIsRefused) {
    KelOcrLangConfig config{kEnglishCode, 0, 0};
    uint16_t app[] = {'x', 0};
    ASSERT_EQ(KelOCR_Initialize(&config, 0, app, OcrDataPath1, 0), KELOCR_OK);
    EXPECT_EQ(KelOCR_Initialize(&config, 0, app, OcrDataPath1, 0), KELOCR_ERR_RUNNING);
    EXPECT_EQ(KelOCR_Finalize(), KELOCR_OK);
    // A non-null start value shows that a refused recognition sets the result pointer to null
    // itself.
    RcgnResult *tree = reinterpret_cast<RcgnResult *>(1);
    unsigned char px[16] = {};
    KelOcrImage image{px, 4, 4};
    EXPECT_EQ(KelOCR_RecognizeDocument(&image, nullptr, nullptr, &tree), KELOCR_ERR_NOT_RUNNING);
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(KelOCR_Finalize(), KELOCR_ERR_NOT_RUNNING);
    // Only the finalise without a running engine counts as misuse; the refused second start and
    // the refused recognition do not.
    EXPECT_EQ(ks::misuseCount(), 1);
    // Clears the deliberate misuse, which the teardown would otherwise report as a failure.
    ks::reset();
}

}  // namespace
