// Tests of the result strings and the page word table: bounded measuring and copying, line text
// with its blanks, the word splitter's entries (dropped punctuation, stroke runs, touch offsets,
// the table limit, script-class splitting), the tolerant comparison and the table merge.
#include "ocr/cardvision/pipeline/result_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads up to the first 0 unit with no size limit, so the buffer must already hold a terminator.
std::u16string textOf(const uint16_t *s) {
    std::u16string out;
    for (size_t i = 0; s[i] != 0; ++i) out += static_cast<char16_t>(s[i]);
    return out;
}

// The cast copies nothing: the pointer is good only as long as the literal or string behind it, so
// a string built at run time, such as long300, must outlive the call.
const uint16_t *u(const char16_t *s) { return reinterpret_cast<const uint16_t *>(s); }

// A trace label: the text with every unit above ASCII as '?'.
std::string narrow(const char16_t *s) {
    std::string out;
    for (; *s != 0; ++s) out += *s < 0x7F ? static_cast<char>(*s) : '?';
    return out;
}

// Records of a text; a blank in the text becomes blanks after the previous record, "\n" a line
// break (100). Each character is 10 pixels wide, boxes side by side.
std::vector<RcgnChar> recordsOf(std::u16string text, int16_t scriptClass = 1) {
    // For "AB   C" the result is three records: B carries blanksAfter 3, and C's box starts at x =
    // 50 because each blank also takes up 10 pixels.
    std::vector<RcgnChar> out;
    int x = 0;
    for (char16_t c : text) {
        if (c == u' ' || c == u'\n') {
            // A blank before the first record has no record to carry it, so it only moves x on.
            if (!out.empty())
                out.back().blanksAfter = c == u'\n' ? 100 : out.back().blanksAfter + 1;
            x += 10;
            continue;
        }
        RcgnChar r{};
        r.code = c;
        // ASCII characters keep class 1 whatever the caller asks for, so one call can build a line
        // of mixed classes.
        r.scriptClass = c < 0x7F ? 1 : scriptClass;
        r.left = x;
        r.right = x + 8;
        r.top = 2;
        r.bottom = 20;
        out.push_back(r);
        x += 10;
    }
    return out;
}

class ResultText : public ::testing::Test {
  protected:
    // The word tables, their counts and the language code are globals, so without this reset the
    // entries of one test would still be there in the next.
    void SetUp() override {
        thisDicnum = 0;
        boardDicNum = 0;
        IS_LangType = 0;
        std::memset(thisPageDic, 0, sizeof thisPageDic);
        std::memset(boardPageDic, 0, sizeof boardPageDic);
    }
    // The record range is inclusive, so an empty vector gives the last index -1. The default touch
    // rectangle is a point left of the line box, so it falls on no word. The final 7 is the line
    // value that each new entry is expected to carry.
    int extract(const std::vector<RcgnChar> &recs, CdRect touch = {-100, 0, -100, 0}) {
        CdRect line{100, 50, 400, 80};
        return Extract_LineStr(0, static_cast<int>(recs.size()) - 1, recs.data(), &line, &touch,
                               out, 0, 7);
    }
    uint16_t out[260]{};
};

TEST_F(ResultText, MeasureAndCopy) {
    // Lengths are in bytes, two to a unit. The 300 units would be 600 bytes, but measuring stops
    // at 490, which is 245 units.
    std::u16string long300(300, u'x');
    EXPECT_EQ(GetUnitStrlen(u(long300.c_str())), 490);
    EXPECT_EQ(GetUnitStrlen(u(u"")), 0);
    EXPECT_EQ(GetUnitStrlen(nullptr), 0);

    // The size is in bytes and includes the terminator. Size 10 has room for five units, four
    // letters and the 0; in size 13 the odd byte goes unused, leaving five letters and the 0;
    // sizes 3 and 2 hold the terminator alone.
    struct Case {
        int size;
        const char16_t *expect;
    } cases[] = {{10, u"abcd"}, {14, u"abcdef"}, {13, u"abcde"}, {3, u""}, {2, u""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        uint16_t dst[16];
        std::fill(std::begin(dst), std::end(dst), 0xAAAA);
        UniStrCopy(dst, u(u"abcdef"), c.size);
        EXPECT_EQ(textOf(dst), c.expect);
        // For size 10 this is (4 + 1) * 2 = 10 bytes, so dst[5] is the first unit that must still
        // hold the fill pattern.
        size_t written = (std::char_traits<char16_t>::length(c.expect) + 1) * 2;
        EXPECT_LE(written, static_cast<size_t>(c.size));
        EXPECT_EQ(dst[written / 2], 0xAAAA) << "wrote past the terminator";
    }
    for (int size : {1, 0, -5}) {
        uint16_t dst[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
        UniStrCopy(dst, u(u"abcdef"), size);
        EXPECT_EQ(dst[0], 0xAAAA) << "a copy below size 2 wrote";
    }
    // UstrCpy takes no size, so its bound is the 490-byte cap: 245 units and a terminator fit
    // here, while the full 300 units would not.
    uint16_t big[260];
    UstrCpy(big, u(long300.c_str()));
    EXPECT_EQ(GetUnitStrlen(big), 490);
}

TEST_F(ResultText, LineTextBlanks) {
    struct Case {
        const char16_t *records;
        const char16_t *text;
    } cases[] = {
        {u"AB C", u"AB C"}, {u"AB\nC", u"AB  C"}, {u"AB   C", u"AB C"},  // three blanks give one
        {u"ABC ", u"ABC"},  // none after the last record
        {u"", u""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.records));
        std::vector<RcgnChar> r = recordsOf(c.records);
        uint16_t dst[260];
        int n = Make_UniStr_Space(0, static_cast<int>(r.size()) - 1, r.data(), dst);
        EXPECT_EQ(textOf(dst), c.text);
        EXPECT_EQ(n, GetUnitStrlen(dst));
    }
    std::vector<RcgnChar> r = recordsOf(u"AB");
    // The ones show that an empty range still writes its terminator and does not merely return 0.
    uint16_t dst[4] = {1, 1, 1, 1};
    EXPECT_EQ(Make_UniStr_Space(1, 0, r.data(), dst), 0);
    EXPECT_EQ(dst[0], 0);
    // A long run stops just past 499 bytes.
    std::vector<RcgnChar> many = recordsOf(std::u16string(400, u'x'));
    // A blanksAfter of 100 becomes two blanks, so each record adds three units, or 6 bytes. After
    // 83 records the text has 498 bytes, and the 84th takes it past 499 to at most 504.
    for (RcgnChar &c : many) c.blanksAfter = 100;
    std::vector<uint16_t> big(300, 0xAAAA);
    int len = Make_UniStr_Space(0, 399, many.data(), big.data());
    EXPECT_GT(len, 499);
    EXPECT_LE(len, 504);
}

TEST_F(ResultText, WordsAndEntries) {
    // The words are the table entries expected in order, which can be fewer than the words in the
    // text. "Illness x" keeps its full text, but the word that starts with three strokes gets no
    // entry, so only "x" is listed. A dropped leading hyphen, by contrast, is missing from the
    // text as well.
    struct Case {
        const char *name;
        const char16_t *records;
        const char16_t *text;
        std::vector<std::u16string> words;
    } cases[] = {
        {"hyphen dropped", u"-abc", u"abc", {u"abc"}},
        {"leading full stop and blank dropped", u". ab cd", u"ab cd", {u"ab", u"cd"}},
        {"stroke run lll", u"lll", u"lll", {}},
        {"stroke run Ill", u"Illness x", u"Illness x", {u"x"}},
        {"two strokes are a word", u"Il", u"Il", {u"Il"}},
        {"apostrophe joins", u"don't stop", u"don't stop", {u"don't", u"stop"}},
        {"inner punctuation stays", u"a-b", u"a-b", {u"a-b"}},
        {"line break is one blank", u"ab\ncd", u"ab cd", {u"ab", u"cd"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one test body, so the reset has to be called by hand; otherwise the
        // words of earlier cases would add to the count.
        SetUp();
        std::vector<RcgnChar> r = recordsOf(c.records);
        int n = extract(r);
        EXPECT_EQ(textOf(out), c.text);
        EXPECT_EQ(n, GetUnitStrlen(out));
        // This has to stop the test on a mismatch, because the loop below indexes c.words by the
        // table's own count.
        ASSERT_EQ(thisDicnum, static_cast<int>(c.words.size()));
        for (int i = 0; i < thisDicnum; ++i) {
            const PageDicEntry &e = thisPageDic[i];
            EXPECT_EQ(textOf(e.word), c.words[i]);
            EXPECT_EQ(e.state, 2);
            EXPECT_EQ(e.lineValue, 7);
            EXPECT_EQ(e.wordLength, static_cast<int>(c.words[i].size() * 2));
            // The line box passed by extract starts at (100, 50), and that origin is the whole
            // difference between line and image coordinates.
            EXPECT_EQ(e.imageBox.left, e.lineBox.left + 100);
            EXPECT_EQ(e.imageBox.top, e.lineBox.top + 50);
        }
        // A case such as "lll" leaves the table empty, and the index would then be -1.
        if (thisDicnum > 0) {
            EXPECT_EQ(thisPageDic[thisDicnum - 1].blank[0], u' ') << "the last entry's blank";
        }
    }
    // With the last index before the first there is nothing to read, so the null records and boxes
    // are accepted and only the terminator is written.
    EXPECT_EQ(Extract_LineStr(0, -1, nullptr, nullptr, nullptr, out, 0, 0), 0);
    EXPECT_EQ(out[0], 0);
}

TEST_F(ResultText, TouchOffsetAndBoxes) {
    std::vector<RcgnChar> r = recordsOf(u"go word");  // "word" starts at x = 30
    // The touch centre inside the second character of "word" (x = 40 .. 48, image x + 100).
    extract(r, CdRect{143, 60, 145, 62});
    ASSERT_EQ(thisDicnum, 2);
    EXPECT_EQ(thisPageDic[1].touchOffset, 2);
    EXPECT_LT(thisPageDic[0].touchOffset, 0);
    // The "w" starts at 30 and the "d" at 60 with its right edge 8 further on, so the word spans
    // 30 to 68; adding the line's 100 gives the image edge 168.
    EXPECT_EQ(thisPageDic[1].lineBox.left, 30);
    EXPECT_EQ(thisPageDic[1].lineBox.right, 68);
    EXPECT_EQ(thisPageDic[1].imageBox.right, 168);
    EXPECT_EQ(thisPageDic[0].blank[0], u' ');
}

TEST_F(ResultText, TheTableTakes290Words) {
    // Only two places are left below 290: "aa" takes 288 and "bb" 289. The words "cc" and "dd"
    // find the table full but still appear in the line text.
    thisDicnum = 288;
    std::vector<RcgnChar> r = recordsOf(u"aa bb cc dd");
    extract(r);
    EXPECT_EQ(textOf(out), u"aa bb cc dd");
    EXPECT_EQ(thisDicnum, 290);
    EXPECT_EQ(textOf(thisPageDic[289].word), u"bb");
    thisDicnum = 5000;  // a count out of range is clamped, not trusted
    extract(r);
    // The clamp goes to 300, which is above the 290 where adding stops, so no word of this line
    // changes the count.
    EXPECT_EQ(thisDicnum, 300);
}

TEST_F(ResultText, ScriptClassSplitting) {
    // The classes come out as 1, 1, 3, 3, 1, 1 with no blank between them, so only a change of
    // class can split the line into "ab", the two ideographs and "cd".
    std::vector<RcgnChar> r = recordsOf(u"ab\u4E00\u4E8Ccd", 3);
    extract(r);
    EXPECT_EQ(thisDicnum, 1) << "no splitting outside the split languages";
    for (int lang : {5, 6, 11, 22, 23}) {
        // The reset clears IS_LangType too, so it must come before the language is set.
        SetUp();
        IS_LangType = lang;
        extract(r);
        ASSERT_EQ(thisDicnum, 3) << lang;
        EXPECT_EQ(textOf(thisPageDic[1].word), u"\u4E00\u4E8C");
        EXPECT_EQ(thisPageDic[1].scriptClass, 3);
        EXPECT_EQ(textOf(out), u"ab\u4E00\u4E8Ccd");
    }
}

TEST_F(ResultText, LongWordsAreCutInTheEntry) {
    std::vector<RcgnChar> r = recordsOf(std::u16string(100, u'w'));
    extract(r);
    ASSERT_EQ(thisDicnum, 1);
    // The stored word is cut to 118 bytes, or 59 units, while wordLength keeps the uncut 100 * 2 =
    // 200. So wordLength must not be used as the length of the stored text.
    EXPECT_EQ(GetUnitStrlen(thisPageDic[0].word), 118);
    EXPECT_EQ(thisPageDic[0].wordLength, 200);
}

TEST_F(ResultText, TolerantComparison) {
    // Digits match the letters they resemble, ASCII case and blanks are ignored, and the second
    // text may run on past the first. A single letter is too little to count as similar, and case
    // folding does not reach the accented capital.
    struct Case {
        const char16_t *a, *b;
        bool similar;
    } cases[] = {
        {u"he1lo", u"HELLO WORLD", true},
        {u"hello", u"xyz", false},
        {u"a", u"a", false},
        {u"ab", u"ab", true},
        {u"0pen", u"OPEN", true},
        {u"", u"abc", false},
        {u"w o r d", u"word", true},
        {u"\u00C9t\u00E9", u"\u00E9t\u00E9", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(chk_cmpstr(u(c.a), u(c.b)), c.similar ? 1 : 0) << narrow(c.a);
    }
    // The "t" of "the" is unit 7, yet the result points at unit 6, the blank before it, so a
    // caller cannot assume that the match starts on a letter.
    const uint16_t *text = u(u"  find the word");
    // Leading blanks are skipped; a start on a blank passes over it, so the match begins there.
    EXPECT_EQ(Unistrstr(text, u(u"the")), text + 6);
    EXPECT_EQ(Unistrstr(text, u(u"find")), text + 2);
    EXPECT_EQ(Unistrstr(text, u(u"thee")), nullptr);
    EXPECT_EQ(Unistrstr(u(u"ab"), u(u"abcd")), nullptr);  // more than one character longer
    EXPECT_NE(Unistrstr(u(u"ab"), u(u"abc")), nullptr);   // the end of the text matches
    EXPECT_EQ(LineValidCode('|'), 2);
    EXPECT_EQ(LineValidCode('Z'), 10);
    EXPECT_EQ(LineValidCode('.'), 1);
    EXPECT_EQ(LineValidCode('#'), 4);
    EXPECT_EQ(LineValidCode(0x4E00), 10);
}

TEST_F(ResultText, MergeCountsAndTakesTheConfirmedWord) {
    std::vector<RcgnChar> r = recordsOf(u"w0rd next");
    extract(r);
    ASSERT_EQ(thisDicnum, 2);
    // Copying whole entries gives both tables the same boxes and line values, so the pairs differ
    // only in what is changed below.
    std::memcpy(boardPageDic, thisPageDic, sizeof(PageDicEntry) * 2);
    boardDicNum = 2;
    UniStrCopy(boardPageDic[0].word, u(u"word"), 160);
    UniStrCopy(boardPageDic[0].dicString, u(u"word"), 160);
    // State 12 marks the first board entry as confirmed; the second keeps the state 2 that
    // extraction gave it and so must not merge.
    boardPageDic[0].state = 12;
    boardPageDic[0].seenCount = 3;
    DicOk_LineUpdate();
    // The board's count of 3 goes up by one, and both tables receive the 4.
    EXPECT_EQ(thisPageDic[0].seenCount, 4);
    EXPECT_EQ(boardPageDic[0].seenCount, 4);
    EXPECT_EQ(thisPageDic[0].state, 12);
    EXPECT_EQ(textOf(thisPageDic[0].word), u"word");
    EXPECT_EQ(textOf(thisPageDic[0].dicString), u"word");
    EXPECT_EQ(thisPageDic[1].seenCount, 0) << "an unconfirmed board entry merged";

    // The page form acts only for language code 11.
    thisPageDic[0].state = 2;
    DicOk_PageUpdate();
    EXPECT_EQ(thisPageDic[0].state, 2);
    IS_LangType = 11;
    DicOk_PageUpdate();
    EXPECT_EQ(thisPageDic[0].state, 12);
}

TEST_F(ResultText, TheBetterBoardTableReplacesTheCurrentOne) {
    boardDicNum = 3;
    for (int i = 0; i < 3; ++i) {
        boardPageDic[i].state = 10;
        // These boxes start at x = 1000, far from the new word near x = 100, so no board entry can
        // pair with it by position.
        boardPageDic[i].imageBox = {1000 + 100 * i, 0, 1050 + 100 * i, 20};
        UniStrCopy(boardPageDic[i].word, u(u"kept"), 160);
    }
    std::vector<RcgnChar> r = recordsOf(u"new");
    extract(r);
    DicOk_LineUpdate();
    EXPECT_EQ(thisDicnum, 3);
    EXPECT_EQ(textOf(thisPageDic[2].word), u"kept");
    boardDicNum = -7;  // out of range counts are clamped
    DicOk_LineUpdate();
    EXPECT_EQ(thisDicnum, 3);
}

}  // namespace
