// Tests of the word lists and their look-ups: the built lists' format, order and lengths, exact,
// near and match-count look-ups on the built English list and on small fixture lists (the share
// rule, ties, folding, the "-ing" retry, terminators), and the Japanese phrase search.
#include "ocr/cardvision/pipeline/word_dict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A key as the natives send it: the text, a line feed and a 0.
std::vector<uint16_t> keyOf(const std::u16string &text) {
    // Build a fresh key for each look-up, since findidx_cDict folds capitals in the caller's
    // buffer.
    std::vector<uint16_t> k(text.begin(), text.end());
    k.push_back(0x0A);
    k.push_back(0);
    return k;
}

std::u16string entryAt(const uint16_t *p, int len) { return std::u16string(p, p + len); }

std::u16string blanksRemoved(std::u16string s) {
    // Japanese entries may hold blanks inside a phrase, but their sort order ignores them.
    s.erase(std::remove(s.begin(), s.end(), u' '), s.end());
    return s;
}

// A fixture list in the library's format, padded past the 128-unit minimum with entries that
// sort after every letter.
std::vector<uint16_t> listOf(std::vector<std::u16string> entries, bool japanese = false) {
    // Each padding entry takes six units with its line feed, so the 26 of them add 156 and carry
    // even a one-word list past the minimum.
    for (int i = 0; i < 26; ++i) entries.push_back(u"\uFF5Epad" + std::u16string(1, u'a' + i));
    std::sort(entries.begin(), entries.end(), [&](const auto &a, const auto &b) {
        return japanese ? blanksRemoved(a) < blanksRemoved(b) : a < b;
    });
    // The block opens with a line feed and each entry is followed by one, so every entry has a
    // delimiter on both sides and the first starts at offset 1.
    std::vector<uint16_t> block{0x0A};
    for (const auto &e : entries) {
        block.insert(block.end(), e.begin(), e.end());
        block.push_back(0x0A);
    }
    return block;
}

class WordDict : public ::testing::Test {
  protected:
    void SetUp() override {
        // The lists must be set up before they are saved, or the fixture would save and later
        // restore unset pointers and sizes.
        init_cDict();
        std::copy(std::begin(p_dict), std::end(p_dict), saved_);
        std::copy(std::begin(dicts_Size), std::end(dicts_Size), savedSize_);
    }
    void TearDown() override {
        // Installed lists live in fixture_, which goes away with the test object, so p_dict must
        // point back at the built lists before then.
        std::copy(std::begin(saved_), std::end(saved_), p_dict);
        std::copy(std::begin(savedSize_), std::end(savedSize_), dicts_Size);
    }
    void install(int index, const std::vector<uint16_t> &block) {
        // The copy keeps the list alive while p_dict points into it. Install one list at a time: a
        // second call reuses this vector, and an index set earlier would be left pointing at
        // replaced storage.
        fixture_ = block;
        p_dict[index] = fixture_.data();
        dicts_Size[index] = static_cast<int32_t>(fixture_.size());
    }
    // findidx_cDict (mode 0) or Checkidx_cDict (mode 2) of text; the entry's head and length.
    std::u16string look(const std::u16string &text, int index, int *length, bool count = false) {
        std::vector<uint16_t> k = keyOf(text);
        const uint16_t *r = count ? Checkidx_cDict(k.data(), length, index)
                                  : findidx_cDict(k.data(), length, index);
        // A miss must also set the length to 0; the callers start it at -1 to show that it was
        // written.
        if (r == nullptr) {
            EXPECT_EQ(*length, 0);
            return u"<none>";
        }
        int head = 0;
        // The head length is worked out from the entry itself, apart from the length the look-up
        // reports, so tests that check both compare two separate results.
        Get_CdictIdx(r, &head);
        return entryAt(r, head);
    }
    std::vector<uint16_t> fixture_;
    const uint16_t *saved_[kDictCount];
    int32_t savedSize_[kDictCount];
};

TEST_F(WordDict, BuiltListsKeepTheirFormat) {
    const int32_t lens[kDictCount] = {Eng_dictLen, Fra_dictLen, Ger_dictLen,
                                      Esp_dictLen, Ita_dictLen, Por_dictLen,
                                      Rus_dictLen, Kor_dictLen, jpn_dictLen};
    std::vector<bool> capital(0x10000);
    // The table holds pairs with the capital first, and cnvtLower_Num counts units, not pairs,
    // hence the step of two. Keys are folded before comparing, so an entry holding one of these
    // capitals could not match exactly.
    for (int c = 0; c < cnvtLower_Num; c += 2) capital[cnvtLower_Table[c]] = true;
    for (int i = 0; i < kDictCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dicts_Size[i], lens[i]);
        EXPECT_EQ(dicts_startoffset[i], 1);
        const uint16_t *d = p_dict[i];
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d[0], Delimiter);
        if (i == 6) {
            EXPECT_EQ(lens[i], 0) << "the Russian list is present but empty";
            continue;
        }
        ASSERT_GT(lens[i], kDictMinSize);
        EXPECT_EQ(d[lens[i] - 1], Delimiter);
        std::u16string prev;
        size_t entries = 0;
        // The scan starts after the opening delimiter, and the closing one ends the inner loop at
        // the last entry.
        for (int32_t p = 1; p < lens[i];) {
            int32_t q = p;
            while (d[q] != 0x0A) ++q;
            std::u16string e(d + p, d + q);
            ASSERT_FALSE(e.empty()) << "an empty entry at " << p;
            for (char16_t c : e) {
                ASSERT_FALSE(capital[c]) << "a capital in entry " << entries;
            }
            // The order has to be checked on the same blank-free form that the Japanese list is
            // sorted by.
            std::u16string key = i == kDictJapanese ? blanksRemoved(e) : e;
            if (i == kDictJapanese) {
                ASSERT_NE(e.find(u'='), std::u16string::npos);
            } else {
                ASSERT_EQ(e.find(u' '), std::u16string::npos);
            }
            ASSERT_LT(prev, key) << "out of order or repeated at entry " << entries;
            prev = key;
            ++entries;
            p = q + 1;
        }
        EXPECT_GT(entries, 1000u);
    }
}

TEST_F(WordDict, EnglishLookUps) {
    int len = -1;
    // The capital is folded and the comma ends the key, so four characters are compared.
    EXPECT_EQ(look(u"Walk,", 0, &len), u"walk");
    EXPECT_EQ(len, 4);
    EXPECT_EQ(look(u"A", 0, &len), u"a");
    EXPECT_EQ(len, 1);
    EXPECT_EQ(look(u"zebraing", 0, &len), u"zebra") << "the word without -ing";
    EXPECT_EQ(len, 5);
    EXPECT_EQ(look(u"zebraing", 0, &len, true), u"<none>") << "the count mode does not retry";
    EXPECT_EQ(look(u"Recognition", 0, &len, true), u"recognition");
    EXPECT_EQ(len, 11);
    EXPECT_EQ(look(u"recognitionx", 0, &len, true), u"recognition");
    EXPECT_EQ(len, 11);
    EXPECT_EQ(FromDicType, 0);
    EXPECT_EQ(TrnsDicType, 0);
}

TEST_F(WordDict, NothingIsFound) {
    int len = -1;
    // Each key starts with a character that ends a key, or is empty, so there is nothing left to
    // look up even though "walk" follows.
    for (const char16_t *k : {u" walk", u",walk", u"(walk", u"\nwalk", u"\rwalk", u""}) {
        EXPECT_EQ(look(k, 0, &len), u"<none>");
    }
    EXPECT_EQ(look(u"walk", 6, &len), u"<none>") << "the Russian list is empty";
    // The valid indexes are 0 to 8, so 9 and -1 lie just outside the range on either side.
    EXPECT_EQ(look(u"walk", 9, &len), u"<none>");
    EXPECT_EQ(look(u"walk", -1, &len), u"<none>");
    std::vector<uint16_t> k = keyOf(u"walk");
    EXPECT_EQ(findHira_jpnDict(k.data(), &len, 2), nullptr);
    // A list below the minimum length counts as absent.
    std::vector<uint16_t> tiny{0x0A, 'w', 'a', 'l', 'k', 0x0A};
    install(0, tiny);
    EXPECT_EQ(look(u"walk", 0, &len), u"<none>");
}

TEST_F(WordDict, KeysEndAtTheirTerminator) {
    int len = -1;
    // An opening parenthesis, a blank, a carriage return and a comma each end the key, and what
    // follows has no influence on the result.
    for (const char16_t *k : {u"walk(ed)", u"walk more", u"walk\rx", u"Walk,x"}) {
        EXPECT_EQ(look(k, 0, &len), u"walk");
    }
}

TEST_F(WordDict, FixtureRules) {
    // The near look-up accepts "abcd" for "abcdx", 4 of 5 characters, and "abcdefqrst" for
    // "abcdefghij", 6 of 10. It refuses "abc" at 3 of 5, which the counting look-up still returns.
    // In none of these cases is the head longer than the key: "compu" gives "comp", although
    // "compute" shares all five letters.
    struct Case {
        const char *name;
        std::vector<std::u16string> list;
        std::u16string key;
        bool count;
        // Only the head word is compared. It ends at a comma or an opening parenthesis, so
        // "a,insertar" gives "a" with length 1 and "übliche(s)" gives seven letters.
        std::u16string found;
        int length;
    } cases[] = {
        {"exact one letter", {u"a", u"ab", u"abc", u"b"}, u"A", false, u"a", 1},
        {"head word ends at a comma", {u"a,insertar", u"abeja", u"b"}, u"a", false, u"a", 1},
        {"short prefix goes left to its own entry",
         {u"ab", u"abcd", u"abce"},
         u"ab",
         false,
         u"ab",
         2},
        {"short prefix of longer words only", {u"abcd", u"abce", u"b"}, u"ab", false, u"<none>", 0},
        {"5 keys, 4 shared", {u"abcd", u"b"}, u"abcdx", false, u"abcd", 4},
        {"10 keys, 6 shared", {u"abcdefqrst", u"b"}, u"abcdefghij", false, u"abcdefqrst", 10},
        {"5 keys, 3 shared", {u"abc", u"abcdzzzzzzzz", u"b"}, u"abcdx", false, u"<none>", 0},
        {"5 keys, 3 shared, counted", {u"abc", u"abcdzzzzzzzz", u"b"}, u"abcdx", true, u"abc", 3},
        {"tie to the shorter head", {u"abcd", u"abcdeq", u"b"}, u"abcdex", true, u"abcd", 4},
        {"compu", {u"comp", u"compute", u"d"}, u"compu", false, u"comp", 4},
        {"compu counted", {u"comp", u"compute", u"d"}, u"compu", true, u"comp", 4},
        {"folded acute", {u"árbol", u"b"}, u"ÁRBOL", false, u"árbol", 5},
        {"grave stays", {u"às", u"b"}, u"ÀS", false, u"<none>", 0},
        {"cyrillic", {u"Щит", u"щит"}, u"ЩИТ", false, u"Щит", 3},
        {"parenthesis form", {u"übliche(s)", u"z"}, u"Übliche", false, u"übliche", 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Any index with a plain list would do; listOf sorts the entries, so a case may give them
        // in any order.
        install(3, listOf(c.list));
        int len = -1;
        EXPECT_EQ(look(c.key, 3, &len, c.count), c.found);
        EXPECT_EQ(len, c.length);
    }
}

TEST_F(WordDict, FoldingKeepsUnlistedCapitals) {
    std::vector<uint16_t> k = keyOf(u"ÁÀÃÇЩИТЀ");
    install(1, listOf({u"x"}));
    int len = 0;
    // The result does not matter here. The call is made for its side effect, the folding of the
    // key in place, which changes three of the eight capitals: Á, И and Т.
    findidx_cDict(k.data(), &len, 1);
    EXPECT_EQ(std::u16string(k.begin(), k.begin() + 8), u"áÀÃÇЩитЀ");
    EXPECT_EQ(cnvt_LowerCode(u'Я'), u'я');
    EXPECT_EQ(cnvt_LowerCode(u'Ь'), u'Ь');
}

TEST_F(WordDict, JapanesePhrases) {
    struct Case {
        const char *name;
        std::u16string key;
        int mode;
        std::u16string entry;  // the entry text up to its line feed
        // Matched characters are counted without the entry's blank. In "あっとx言う" the blank lines up
        // with the x, so six key characters give a length of 5.
        int length;
    } cases[] = {
        {"longest phrase", u"齟齬が", 1, u"齟齬=そご", 2},
        {"three kanji need three", u"齟齬齟", 1, u"<none>", 0},
        {"blank consumes a key character", u"あっとx言う", 1, u"あっと 言う=あっと いう", 5},
        {"key ends at a blank", u"齟齬 が", 1, u"齟齬=そご", 2},
        {"mode 0 phrase", u"言語学", 0, u"言語学=げんごがく", 3},
        {"mode 0 phrase begins the key", u"言語学者です", 0, u"言語学=げんごがく", 3},
        {"mode 0 too short a match", u"言か", 0, u"<none>", 0},
    };
    // The last argument selects the blank-free order, which an entry such as "あっと 言う" needs to
    // stand in its right place.
    install(
        kDictJapanese,
        listOf({u"齟齬=そご", u"あっと 言う=あっと いう", u"言語学=げんごがく", u"言=こと"}, true));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> k = keyOf(c.key);
        int len = -1;
        const uint16_t *r = findHira_jpnDict(k.data(), &len, c.mode);
        std::u16string got = u"<none>";
        // The returned pointer is the start of the whole entry, reading included, and the text
        // runs on to the line feed with no 0 in between.
        if (r != nullptr) {
            const uint16_t *e = r;
            while (*e != 0x0A) ++e;
            got.assign(r, e);
        }
        EXPECT_EQ(got, c.entry);
        EXPECT_EQ(len, c.length);
        // This is checked for the misses too: the list is recorded whether or not a phrase is
        // found.
        EXPECT_EQ(FromDicType, kDictJapanese);
    }
}

TEST_F(WordDict, BuiltJapaneseList) {
    std::vector<uint16_t> k = keyOf(u"齟齬が");
    int len = -1;
    const uint16_t *r = findHira_jpnDict(k.data(), &len, 1);
    ASSERT_NE(r, nullptr);
    // Two kanji, the equals sign and two kana make the five units, while the length below counts
    // only the two matched in the key.
    EXPECT_EQ(std::u16string(r, r + 5), u"齟齬=そご");
    EXPECT_EQ(len, 2);
}

}  // namespace
