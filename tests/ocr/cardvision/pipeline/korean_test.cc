// Korean matching and KS X 1001 conversion: full round trips of the syllables and Hanja against
// the system's iconv (EUC-KR and JOHAB) at test time, the cluster numbering of every syllable from
// iconv's johab fields, the jamo and syllable comparisons, and codes that are no syllable.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "ocr/cardvision/pipeline/korean.h"

namespace {

// Converts bytes between two encodings with iconv; empty when iconv refuses.
std::string convert(const std::string &in, const char *from, const char *to) {
    // iconv_open takes the target encoding first, the reverse of this helper's order.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    // Generous room, so that a conversion does not stop for lack of space, which would look like a
    // refusal.
    std::string out(in.size() * 4 + 8, '\0');
    char *src = const_cast<char *>(in.data()), *dst = out.data();
    size_t left = in.size(), room = out.size();
    // Moves src and dst forward and lowers left and room as it goes. What remains in room
    // therefore gives the length written, and a left above zero means the input was not fully
    // used.
    size_t r = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || left) return {};
    out.resize(out.size() - room);
    return out;
}

// The KS form of UTF-8 text.
std::string ks(const char *utf8) { return convert(utf8, "UTF-8", "EUC-KR"); }
// Points into the string, so the string must outlive the use and stay unchanged.
const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}
// Needs at least two bytes, which is why callers check the size of a conversion that may have been
// refused. The casts matter where char is signed: B0 would otherwise be extended to a negative
// number.
int be16(const std::string &s) {
    return (static_cast<unsigned char>(s[0]) << 8) | static_cast<unsigned char>(s[1]);
}

// The codes of whole KS rows, each with the 94 trail bytes A1 to FE. Rows B0 to C8 are 25 * 94 =
// 2350 syllables, and CA to FD are 52 * 94 = 4888 Hanja.
std::vector<std::string> ksRange(int firstLead, int lastLead) {
    std::vector<std::string> v;
    for (int l = firstLead; l <= lastLead; ++l)
        for (int t = 0xA1; t <= 0xFE; ++t)
            v.push_back(std::string{static_cast<char>(l), static_cast<char>(t)});
    return v;
}

TEST(KsCode, RoundTripAgainstIconv) {
    auto hangul = ksRange(0xB0, 0xC8), hanja = ksRange(0xCA, 0xFD);
    ASSERT_EQ(hangul.size(), 2350u);
    ASSERT_EQ(hanja.size(), 4888u);
    for (const auto *set : {&hangul, &hanja})
        for (const std::string &code : *set) {
            // The byte order is named so that iconv adds no byte order mark; the result is exactly
            // two bytes.
            std::string u = convert(code, "EUC-KR", "UTF-16BE");
            ASSERT_EQ(u.size(), 2u);
            uint16_t value = static_cast<uint16_t>(be16(u));
            unsigned char out[2] = {0, 0};
            ASSERT_EQ(esUniToKsCode(&value, out), 1) << std::hex << value;
            EXPECT_EQ(out[0] << 8 | out[1], be16(code));
            // The two converters take their input differently: esUniToKsCode reads a 16-bit number
            // and writes to a separate buffer, while UniToKsCode takes the bytes high first and
            // replaces them in place.
            unsigned char buf[2] = {static_cast<unsigned char>(u[0]),
                                    static_cast<unsigned char>(u[1])};
            EXPECT_EQ(UniToKsCode(buf), 1);
            EXPECT_EQ(buf[0] << 8 | buf[1], be16(code));
        }
    // Every UTF-16 value: found exactly when iconv gives a KS syllable or Hanja.
    for (int v = 0; v <= 0xFFFF; ++v) {
        // Surrogates are no characters by themselves, so iconv has no answer to compare with.
        if (v >= 0xD800 && v <= 0xDFFF) continue;
        std::string u{static_cast<char>(v >> 8), static_cast<char>(v)};
        std::string k = convert(u, "UTF-16BE", "EUC-KR");
        // The size drops ASCII, which takes one byte, and refused values, which come back empty.
        // The range checks drop the KS symbols and letters, which iconv converts but esUniToKsCode
        // must not find.
        bool expected = k.size() == 2 && (is_HangulCode(be16(k)) || is_HanjaCode(be16(k)));
        uint16_t value = static_cast<uint16_t>(v);
        unsigned char out[2] = {0, 0};
        int found = esUniToKsCode(&value, out);
        ASSERT_EQ(found, expected ? 1 : 0) << std::hex << v;
        if (expected)
            EXPECT_EQ(out[0] << 8 | out[1], be16(k));
        else
            EXPECT_EQ(out[0] << 8 | out[1], 0xA1DD);
    }
    // Johab both ways.
    for (const std::string &code : hangul) {
        std::string jo = convert(code, "EUC-KR", "JOHAB");
        ASSERT_EQ(jo.size(), 2u);
        unsigned char c[2] = {static_cast<unsigned char>(code[0]),
                              static_cast<unsigned char>(code[1])};
        // Both conversions work in place, so the second starts from the result of the first and
        // must restore the original code.
        EXPECT_EQ(WanToJo(c), 1);
        ASSERT_EQ(c[0] << 8 | c[1], be16(jo));
        EXPECT_EQ(JoToWan(c), 1);
        EXPECT_EQ(c[0] << 8 | c[1], be16(code));
    }
}

TEST(KsCode, NamedValuesAndRefusals) {
    // D7A3 is a valid Unicode syllable, but KS X 1001 has only 2350 of them and this is not one;
    // the last one it has is D79D, at C8FE.
    struct Case {
        uint16_t unicode;
        int found, code;
    };
    for (const Case &c : {Case{0xAC00, 1, 0xB0A1}, Case{0xD7A3, 0, 0xA1DD}, Case{'A', 0, 0xA1DD},
                          Case{0xD79D, 1, 0xC8FE}, Case{0xFFFF, 0, 0xA1DD}}) {
        // Left unset on purpose: the converter must write it even when it finds nothing, with A1DD
        // as the replacement.
        unsigned char out[2];
        EXPECT_EQ(esUniToKsCode(&c.unicode, out), c.found) << std::hex << c.unicode;
        EXPECT_EQ(out[0] << 8 | out[1], c.code);
    }
    // 8861 is the top bit followed by three five-bit fields, 2, 3 and 1: first initial, first
    // medial, no final. With 8860 the final field is 0, which stands for nothing, and the code is
    // refused.
    unsigned char jo[2] = {0x88, 0x61};
    EXPECT_EQ(JoToWan(jo), 1);
    EXPECT_EQ(jo[0] << 8 | jo[1], 0xB0A1);
    unsigned char bad[2] = {0x88, 0x60};
    EXPECT_EQ(JoToWan(bad), 0);
    EXPECT_EQ(bad[0] << 8 | bad[1], 0xA1DD);
    // A Hanja code. WanToJo still returns 1 and writes two zero bytes, so its result alone does
    // not tell a caller that there was a syllable.
    unsigned char notSyllable[2] = {0xCA, 0xA1};
    EXPECT_EQ(WanToJo(notSyllable), 1);
    EXPECT_EQ(notSyllable[0] | notSyllable[1], 0);
    unsigned char out[2];
    // The same fields as in 8861 above. The 99 below does not fit a five-bit field and gives the
    // replacement code.
    EXPECT_EQ(jaso2Wan(2, 3, 1, out), 1);
    EXPECT_EQ(out[0] << 8 | out[1], 0xB0A1);
    EXPECT_EQ(jaso2Wan(99, 3, 1, out), 0);
    EXPECT_EQ(out[0] << 8 | out[1], 0xA1DD);
    EXPECT_TRUE(is_HangulCode(0xB0A1));
    EXPECT_FALSE(is_HangulCode(0xB0A0));
    // Bits above the sixteenth are not ignored, so a number that merely ends in a valid code is no
    // syllable.
    EXPECT_FALSE(is_HangulCode(0x1B0A1));
    EXPECT_TRUE(is_HanjaCode(0xFDFE));
    // Row C9 lies between the last Hangul row, C8, and the first Hanja row, CA.
    EXPECT_FALSE(is_HanjaCode(0xC9A1));
}

// Positions of the johab field codes as the combination code lists them.
int position(int code, const std::vector<int> &codes) {
    for (size_t i = 0; i < codes.size(); ++i)
        if (codes[i] == code) return static_cast<int>(i) + 1;
    return 0;
}
// The johab values in use: 19 initials without a gap, 21 medials that skip 8, 9, 16, 17, 24 and
// 25, and 27 finals that skip 18. The final value 1, for no final, is left out so that its
// position is 0.
const std::vector<int> kInitials = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                    12, 13, 14, 15, 16, 17, 18, 19, 20};
const std::vector<int> kMedials = {3,  4,  5,  6,  7,  10, 11, 12, 13, 14, 15,
                                   18, 19, 20, 21, 22, 23, 26, 27, 28, 29};
const std::vector<int> kFinals = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                  16, 17, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};

// The expected numbers are worked out here from iconv's johab fields and compared with what the
// library derives from the KS code. Only the small grouping tables, the bank arrays, come from the
// library itself.
TEST(KsCode, ClustersOfEverySyllable) {
    for (const std::string &code : ksRange(0xB0, 0xC8)) {
        int jo = be16(convert(code, "EUC-KR", "JOHAB"));
        // Takes the three five-bit fields from the top down: 8861 gives 2, 3 and 1.
        int in = jo >> 10 & 31, me = jo >> 5 & 31, fi = jo & 31;
        int I = position(in, kInitials), M = position(me, kMedials), F = position(fi, kFinals);
        ASSERT_GT(I, 0);
        ASSERT_GT(M, 0);
        bool hasFinal = fi > 1;
        // Splits the medials by where they stand: beside the initial, below it, or both. That
        // gives types 1, 2 and 3, and a final adds 3. Medial 3 without a final is type 1, medial
        // 13 with one is type 5.
        int vertical = me < 13 || me == 29,
            horizontal = me == 13 || me == 19 || me == 20 || me == 26 || me == 27;
        int type = (vertical ? 1 : horizontal ? 2 : 3) + (hasFinal ? 3 : 0);
        // Differs from type for medial 12 alone, which counts as vertical there and as mixed here.
        // The two library functions below disagree in just this way, so they are not
        // interchangeable.
        int narrowType = (me < 12 || me == 29 ? 1 : horizontal ? 2 : 3) + (hasFinal ? 3 : 0);
        int fields[3];
        EXPECT_EQ(GET_Wan2Jaso_type(bytes(code), fields), type);
        EXPECT_EQ(GET_Wan2Jaso(bytes(code), fields), narrowType);
        EXPECT_EQ(fields[0], in);
        EXPECT_EQ(fields[1], me);
        EXPECT_EQ(fields[2], fi);
        // Medials without a final take 0 to 20 and those with one 21 to 41. With 19 initials to
        // each, the highest number is 41 * 19 + 18 = 797, hence 798 clusters. First initial, first
        // medial and a final give 21 * 19 = 399.
        int o1 = hasFinal ? M + 20 : M - 1;
        // 28 places for each group of medials: 0 for no final and 1 to 27 for the finals.
        int o2 = (bank5ph3_ph2[me] - 1) * 28 + F;
        int out[3];
        EXPECT_EQ(ClusterJaso_Bank798(bytes(code), out), I - 1 + o1 * 19);
        EXPECT_EQ(out[1], o1);
        EXPECT_EQ(out[2], o2);
        // The types take consecutive stretches in steps of 19 initials: 2 and 5 start at 0, 1 and
        // 3 at 76, 4 at 190 and 6 at 494. That leaves room for 6 groups in the second stretch and
        // 16 in the third.
        int c570;
        switch (type) {
            case 2:
            case 5:
                // Four blocks of 19: medials 20 and 26 move the number up by 19, a final by 38.
                // The first initial with medial 20 is 19 without a final and 57 with one.
                c570 = I - 1 + (me == 26 || me == 20 ? 19 : 0) + (type == 5 ? 38 : 0);
                break;
            case 1:
            case 3:
                c570 = I + 75 + (bank6type13_ph2[me] - 1) * 19;
                break;
            case 4:
                c570 = I - 1 + 190 + (bank16type4_ph3[fi] - 1) * 19;
                break;
            default:
                // Type 6 is the only one left for this branch.
                c570 = I + 493 + (bank4type6_ph2[me] - 1) * 19;
                break;
        }
        EXPECT_EQ(ClusterJaso_Bank570(bytes(code), out), c570);
        // The simple numbering maps back to the same syllable.
        ClusterJaso_Bank(bytes(code), out);
        // The fields start at zero and the mask 7 selects all three parts, so the syllable has to
        // come from the cluster numbers alone.
        int back[3] = {0, 0, 0};
        unsigned char syl[2];
        EXPECT_EQ(ClusterJaso_jophs(out, back, syl, 7), 1);
        EXPECT_EQ(syl[0] << 8 | syl[1], be16(code));
    }
}

TEST(KsCode, ClustersMapBack) {
    // The mask says which parts are taken from the cluster numbers: 1 the initial, 2 the medial, 4
    // the final. The others keep the given johab fields. Cluster numbers count from 0 and wrap: 21
    // + 13 is medial 13, field 20, and 28 is again no final. Fields that form no syllable give a
    // result of 0 and a single letter.
    struct Case {
        const char *name;
        int clusters[3];
        int fields[3];
        int mask;
        int result;
        const char *expected;  // UTF-8
    };
    for (const Case &c : {
             Case{"initial only: position 2 is ㄲ", {1, 0, 0}, {2, 3, 1}, 1, 1, "까"},
             Case{"medial, wrapping mod 21", {0, 21 + 13, 0}, {2, 3, 1}, 2, 1, "구"},
             Case{"final position 1 is no final", {0, 0, 28}, {2, 3, 5}, 4, 1, "가"},
             Case{"final ㄴ", {0, 0, 4}, {2, 3, 1}, 4, 1, "간"},
             Case{"no syllable: the medial letter", {0, 0, 0}, {1, 3, 1}, 2, 0, "ㅏ"},
             Case{"no syllable: the initial letter", {3, 0, 0}, {0, 2, 1}, 1, 0, "ㄷ"},
             Case{"no syllable: the final letter wins", {0, 0, 8}, {1, 2, 1}, 4, 0, "ㄹ"},
         }) {
        SCOPED_TRACE(c.name);
        // A copy, since the function writes the chosen parts back into the fields.
        int fields[3] = {c.fields[0], c.fields[1], c.fields[2]};
        unsigned char out[2] = {0, 0};
        EXPECT_EQ(ClusterJaso_jophs(c.clusters, fields, out, c.mask), c.result);
        EXPECT_EQ(out[0] << 8 | out[1], be16(ks(c.expected)));
    }
}

TEST(KsCode, NoSyllableReadsNothing) {
    // A zero, ASCII, a trail byte one too low, the row between Hangul and Hanja, the highest
    // value, and a single KS letter, which is Hangul but not a syllable.
    for (int code : {0x0000, 0x4141, 0xB0A0, 0xC9A1, 0xFFFF, 0xA4A1}) {
        unsigned char c[2] = {static_cast<unsigned char>(code >> 8),
                              static_cast<unsigned char>(code)};
        // Filled with 9 so that the zeros below must have been written by the call.
        int f[3] = {9, 9, 9};
        EXPECT_EQ(GET_Wan2Jaso(c, f), 0);
        EXPECT_EQ(f[0] | f[1] | f[2], 0);
        EXPECT_EQ(GET_Wan2Jaso_type(c, f), 0);
        EXPECT_EQ(ClusterJaso_Bank570(c, f), -1);
        EXPECT_EQ(ClusterJaso_Bank798(c, f), -1);
        unsigned char ga[2] = {0xB0, 0xA1};
        // The largest difference: three parts at the worst score of 4. Two identical codes still
        // give 0, even when neither is a syllable.
        EXPECT_EQ(CompareValue_Wan2Jojaso(c, ga), 12);
        EXPECT_EQ(CompareValue_Wan2Jojaso(c, c), 0);
        EXPECT_EQ(nMatch_Wan2Jojaso(c, ga), 0);
        EXPECT_EQ(Get_CodeCmpConfidence(c, ga, f), 0);
    }
    // Values outside the five bits of a field, from just outside to far outside. They must get the
    // worst score instead of being used as an index into the score tables.
    for (int v : {-1, 32, 1 << 20, -(1 << 30)}) {
        EXPECT_EQ(compare_jaso1(v, 2, 1), 4);
        EXPECT_EQ(compare_jaso2(v, 3, 1), 4);
        EXPECT_EQ(compare_jaso3(v, 2), 4);
    }
}

// Scores run from 0 for equal or easily confused to 4 for different, and the last argument of the
// initial and medial comparisons is the syllable type. It matters: initials 8 and 19 score 1 in
// type 4 but 4 in type 1. The DoCity variants are not simply stricter: they score finals 24 and 29
// lower.
TEST(KoreanCompare, JamoScores) {
    EXPECT_EQ(compare_jaso1(8, 13, 1), 0);
    EXPECT_EQ(compare_jaso1(7, 18, 1), 0);
    EXPECT_EQ(DoCity_compare_jaso1(7, 18, 1), 1);
    EXPECT_EQ(compare_jaso1(8, 19, 4), 1);
    EXPECT_EQ(compare_jaso1(8, 19, 1), 4);
    EXPECT_EQ(compare_jaso2(13, 27, 5), 1);
    EXPECT_EQ(compare_jaso2(13, 27, 2), 4);
    EXPECT_EQ(compare_jaso2(4, 12, 1), 1);
    EXPECT_EQ(DoCity_compare_jaso2(4, 12, 1), 4);
    EXPECT_EQ(compare_jaso2(29, 3, 1), 1);
    EXPECT_EQ(compare_jaso3(24, 29), 2);
    EXPECT_EQ(DoCity_compare_jaso3(24, 29), 1);
    EXPECT_EQ(compare_jaso3(17, 23), 0);
    EXPECT_EQ(compare_jaso3(2, 5), 4);
    // This pair is an exception for the syllable as a whole, in either order. The DoCity
    // comparison does not make it.
    std::string yung = ks("융"), eup = ks("읍");
    EXPECT_EQ(CompareValue_Wan2Jojaso(bytes(yung), bytes(eup)), 0);
    EXPECT_EQ(Compare_Wan2Jojaso(bytes(eup), bytes(yung)), 0);
    EXPECT_GT(DoCity_CompareValue_Wan2Jojaso(bytes(yung), bytes(eup)), 0);
}

TEST(KoreanCompare, SyllableMeasures) {
    // The value is a sum of the part scores, so one differing medial gives 4 and three differing
    // parts 12. The last result is no threshold on it: a pair with value 1 is rejected, while one
    // with value 5 is accepted as a known confusion of shapes.
    struct Case {
        const char *a, *b;
        int value, confidence, matched, ok;
    };
    for (const Case &c : {
             Case{"김", "김", 0, 100, 3, 1}, Case{"마", "아", 0, 100, 3, 1},  // initials 8 and 13
             Case{"감", "강", 0, 100, 3, 1},                                  // finals 17 and 23
             Case{"차", "하", 1, 90, 3, 0},                                   // initials 16 and 20
             Case{"가", "구", 4, 60, 2, 0},   // one differing medial
             Case{"가", "눈", 12, 0, 0, 0},   // all three differ
             Case{"고", "무", 8, 10, 1, 0},   // two differ, both horizontal
             Case{"뎌", "저", 0, 100, 3, 1},  // confused as a whole shape
             Case{"화", "차", 5, 50, 3, 1},   // (20, 14) against (16, 3)
         }) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        std::string a = ks(c.a), b = ks(c.b);
        ASSERT_EQ(a.size(), 2u);
        ASSERT_EQ(b.size(), 2u);
        int type = -1;
        EXPECT_EQ(CompareValue_Wan2Jojaso(bytes(a), bytes(b)), c.value);
        EXPECT_EQ(Get_CodeCmpConfidence(bytes(a), bytes(b), &type), c.confidence);
        // The reported type is that of the second syllable, so swapping the arguments can change
        // it. GET_Wan2Jaso accepts null when the fields are not wanted.
        EXPECT_EQ(type, GET_Wan2Jaso(bytes(b), nullptr));
        EXPECT_EQ(nMatch_Wan2Jojaso(bytes(a), bytes(b)), c.matched);
        EXPECT_EQ(ProbOk_Wan2Jojaso(bytes(a), bytes(b)), c.ok);
    }
}

TEST(KoreanCompare, VerifyNameMendsInitialsAndFinals) {
    // The bits tell what was mended: 1 the initial, 2 the final, 3 both. Whichever side has the
    // round letter is changed to the other's ㅁ, so either argument may be written. Nothing is
    // touched when the medials differ or the syllables are equal.
    struct Case {
        const char *a, *b;
        int bits;
        const char *newA, *newB;
    };
    for (const Case &c : {Case{"마", "아", 1, "마", "마"}, Case{"강", "감", 2, "감", "감"},
                          Case{"맘", "앙", 3, "맘", "맘"}, Case{"마", "어", 0, "마", "어"},
                          Case{"가", "가", 0, "가", "가"}}) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        std::string a = ks(c.a), b = ks(c.b);
        // Copies, because the function changes both syllables in place.
        unsigned char pa[2] = {bytes(a)[0], bytes(a)[1]}, pb[2] = {bytes(b)[0], bytes(b)[1]};
        EXPECT_EQ(VerifyName_Om2mm(pa, pb), c.bits);
        EXPECT_EQ(pa[0] << 8 | pa[1], be16(ks(c.newA)));
        EXPECT_EQ(pb[0] << 8 | pb[1], be16(ks(c.newB)));
    }
}

// Offset of a search's hit in text, -1 for none.
long hitAt(const std::string &text, const char *hit) { return hit ? hit - text.c_str() : -1; }

TEST(KoreanSearch, TolerantSearches) {
    std::string t = "x010y";
    // Letters that look like digits match them: O for 0 and l for 1.
    EXPECT_EQ(hitAt(t, EXP_strstr(t.c_str(), "OlO")), 1);
    EXPECT_EQ(hitAt(t, EXP_strstr(t.c_str(), "x0")), 0);
    // Patterns under 4 bytes stop at their first error; longer ones take one when heavy enough.
    EXPECT_EQ(EXP_strstr("abcdef", "abx"), nullptr);
    std::string abc = "abcdef";
    // The leading blank of the pattern is skipped, and the hit points at the b, not at a position
    // before it.
    EXPECT_EQ(hitAt(abc, EXP_strstr(abc.c_str(), " bcdef")), 1);
    EXPECT_EQ(EXP_strstr("abcdef", "bcdxx"), nullptr);
    // A three-syllable name: one similar jamo (score 1) costs nothing, one somewhat similar
    // (score 2) one error, two differing syllables fail.
    std::string line = ks("  이름 최낮수 입니다"), exact = ks("최낮수");
    // Offsets are in bytes: two blanks, two syllables and a blank put the name at 7.
    long at = static_cast<long>(line.find(exact));
    struct Case {
        const char *name, *pattern;
        long expected;
        int errors;
    };
    for (const Case &c : {Case{"exact", "최낮수", at, 0}, Case{"similar initial", "회낮수", at, 0},
                          Case{"somewhat similar final", "최낯수", at, 1},
                          Case{"two syllables differ", "박정수", -1, 0}}) {
        SCOPED_TRACE(c.name);
        std::string p = ks(c.pattern);
        EXPECT_EQ(hitAt(line, EXP_strstr(line.c_str(), p.c_str())), c.expected);
        // Errors are compared only for a hit. Starting at -1 shows whether the search wrote the
        // count at all.
        int errors = -1;
        EXPECT_EQ(hitAt(line, matchvEXP_strstr(line.c_str(), p.c_str(), &errors)), c.expected);
        if (c.expected >= 0) {
            EXPECT_EQ(errors, c.errors);
        }
    }
    // Blanks in the pattern: passed over by the no-space search only.
    std::string spaced = ks("최 낮 수");
    EXPECT_EQ(hitAt(line, nospEXP_strstr(line.c_str(), spaced.c_str(), 0)), at);
    EXPECT_EQ(EXP_strstr(line.c_str(), spaced.c_str()), nullptr);
    int errors = -1;
    EXPECT_EQ(hitAt(line, EXPV_strstr(line.c_str(), exact.c_str(), &errors)), at);
    EXPECT_EQ(errors, 0);
    // 융 and 읍 count as equal.
    std::string a = ks("융합"), b = ks("읍합");
    EXPECT_EQ(hitAt(a, EXP_strstr(a.c_str(), b.c_str())), 0);
}

TEST(KoreanSearch, WordComparisons) {
    // The first two differ after the blank as well, which must not matter: only the first word is
    // compared.
    std::string kim = ks("최낮수 ab"), kim2 = ks("회낮수 xy"), park = ks("박정수");
    EXPECT_EQ(HgEXP_cmpstr(kim.c_str(), kim2.c_str()), 0);
    EXPECT_EQ(HgEXP_cmpstr(kim.c_str(), park.c_str()), 1);
    // Here the result is a number of differences, not a yes or no: 0 for a match, 2 for two
    // differing syllables, and 100 when either argument is null. A name that starts one syllable
    // later still gives 0.
    EXPECT_EQ(EXP_cmpGwStr(kim.c_str(), kim.c_str()), 0);
    EXPECT_EQ(EXP_cmpGwStr(nullptr, kim.c_str()), 100);
    EXPECT_EQ(EXP_cmpGwStr(kim.c_str(), nullptr), 100);
    EXPECT_EQ(EXP_cmpGwStr("", kim.c_str()), 0);
    std::string shifted = ks("미최낮수"), name = ks("최낮수");
    EXPECT_EQ(EXP_cmpGwStr(shifted.c_str(), name.c_str()), 0);
    EXPECT_EQ(EXP_cmpGwStr(park.c_str(), name.c_str()), 2);
    EXPECT_TRUE(ChekSimility('I', '1'));
    EXPECT_TRUE(ChekSimility('O', '0'));
    EXPECT_TRUE(ChekSimility('a', 'A'));
    EXPECT_FALSE(ChekSimility('o', 'l'));
}

TEST(KoreanSearch, MalformedStrings) {
    // A lead byte right before the terminator ends the string; nothing past it is read.
    std::vector<char> lone = {'a', 'b', static_cast<char>(0xB0), 0};
    std::vector<char> pattern = {static_cast<char>(0xB0), 0};
    EXPECT_EQ(EXP_strstr(lone.data(), pattern.data()), nullptr);
    EXPECT_EQ(EXP_cmpGwStr(lone.data(), pattern.data()), 0);
    // No terminator within 200 bytes: the search stops at 200.
    std::vector<char> unterminated(200, 'z');
    std::string zz = "zzzq";
    EXPECT_EQ(EXP_strstr(unterminated.data(), zz.c_str()), nullptr);
    EXPECT_EQ(EXP_strstr(unterminated.data(), "zzzz"), unterminated.data());
    EXPECT_EQ(EXP_strstr(nullptr, "a"), nullptr);
    EXPECT_EQ(EXP_strstr("a", nullptr), nullptr);
    // A pattern of blanks alone has nothing to search for and finds nothing, rather than matching
    // at the start.
    EXPECT_EQ(EXP_strstr("a", " "), nullptr);
    EXPECT_EQ(HgEXP_cmpstr(nullptr, "a"), 1);
}

}  // namespace
