// Korean text matching and KS X 1001 conversion (see korean.h). Every table look-up goes through
// a checked index: a code that is no KS syllable decomposes into shape type 0 and zero fields, and
// a johab field outside 0..31 reads no table.
#include "ocr/cardvision/pipeline/korean.h"

#include <algorithm>
#include <initializer_list>

extern "C" {
#include "ocr/cardvision/pipeline/kstables/ks_tables.inc"

// Indexed by medial code and read as a 1-based group number, so medial 14 gives group 3. The 0
// entries are not groups; ClusterJaso_Bank798 subtracts 1 before it multiplies.
const uint16_t bank5ph3_ph2[32] = {0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 2, 3, 3,
                                   0, 0, 3, 2, 4, 5, 5, 5, 0, 0, 4, 2, 3, 1, 0, 0};
// The entries for medials 13, 19, 20, 26 and 27 are 0 because shapeType puts these in type 2 or 5,
// which ClusterJaso_Bank570 numbers without this table.
const uint16_t bank6type13_ph2[32] = {0, 0, 0, 1, 2, 1, 2, 1, 0, 0, 2, 1, 2, 0, 3, 4,
                                      0, 0, 3, 0, 0, 5, 6, 5, 0, 0, 0, 0, 3, 1, 0, 0};
// Indexed by final code, not medial. Code 1 (no final) has no group, since type 4 needs a final
// above 1.
const uint16_t bank16type4_ph3[32] = {0, 0, 1, 2, 2, 3,  4,  4,  5,  6,  7,  7, 7,  7,  7, 7,
                                      7, 8, 0, 8, 9, 10, 11, 12, 13, 13, 14, 6, 15, 16, 0, 0};
const uint16_t bank4type6_ph2[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2,
                                     0, 0, 1, 0, 0, 3, 4, 3, 0, 0, 0, 0, 1, 0, 0, 0};
}

namespace {

constexpr unsigned char kReplacement[2] = {0xA1, 0xDD};
// 25 lead bytes (B0 to C8) times 94 trail bytes.
constexpr int kSyllables = 2350;
constexpr int kTrailCount = 94;
// The highest score a single field can get, so a syllable pair scores 0 to 12.
constexpr int kDifferent = 4;

// Holds raw 5-bit johab codes, not ordinal positions. A final_ of 1 means a syllable without a
// final; all zeros means the code was no syllable.
struct Jamo {
    int initial = 0, medial = 0, final_ = 0;
};

// Numbers the syllables row by row: B0 A1 is 0, B1 A3 is 94 + 2 = 96, C8 FE is 24 * 94 + 93 =
// 2349. A non-null argument must have two readable bytes, as both are read before any check.
int syllableIndex(const unsigned char *code) {
    if (!code) return -1;
    int lead = code[0], trail = code[1];
    if (lead < 0xB0 || lead > 0xC8 || trail < 0xA1 || trail > 0xFE) return -1;
    return (lead - 0xB0) * kTrailCount + trail - 0xA1;
}

void putCode(unsigned char *out, int code) {
    out[0] = static_cast<unsigned char>(code >> 8);
    out[1] = static_cast<unsigned char>(code);
}

// The KS code of the syllable at index i of the 2350 (the inverse of syllableIndex).
void putSyllable(unsigned char *out, int i) {
    out[0] = static_cast<unsigned char>(0xB0 + i / kTrailCount);
    out[1] = static_cast<unsigned char>(0xA1 + i % kTrailCount);
}

// Index of value in a sorted table, or -1.
int findSorted(const uint16_t *table, int n, int value) {
    // A binary search, so the table must be ascending. A missing value lands on the next larger
    // entry, which the equality test then rejects.
    const uint16_t *p = std::lower_bound(table, table + n, value);
    return p != table + n && *p == value ? static_cast<int>(p - table) : -1;
}

bool fieldsOf(const unsigned char *code, Jamo *j) {
    int i = syllableIndex(code);
    *j = Jamo{};
    if (i < 0) return false;
    // The shifts and masks drop bit 15, the mark of a johab code. For example 0x8861 splits into
    // 2, 3 and 1.
    int jo = CONVERT_CODE[i];
    j->initial = (jo >> 10) & 31;
    j->medial = (jo >> 5) & 31;
    j->final_ = jo & 31;
    return true;
}

bool in(int v, std::initializer_list<int> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
}
// Also true when a equals b, so callers that need two different members have to test that
// separately.
bool bothIn(int a, int b, std::initializer_list<int> set) { return in(a, set) && in(b, set); }

// Shape type: vertical vowels (below verticalLimit, or 29) 1, horizontal 2, compound 3; plus 3
// with a final consonant.
int shapeType(const Jamo &j, int verticalLimit) {
    int t;
    // The limit decides only where medial 12 goes: a limit of 13 makes it vertical, a limit of 12
    // compound.
    if (j.medial < verticalLimit || j.medial == 29)
        t = 1;
    else if (in(j.medial, {13, 19, 20, 26, 27}))
        t = 2;
    else
        t = 3;
    // Final code 1 stands for no final, hence the test against 1 and not 0.
    return j.final_ > 1 ? t + 3 : t;
}

// The johab fields into out[0..2] and the shape type under the given vertical-vowel limit; zero
// fields and type 0 for no KS syllable.
int decompose(const unsigned char *code, int *out, int verticalLimit) {
    Jamo j;
    bool ok = fieldsOf(code, &j);
    if (out) out[0] = j.initial, out[1] = j.medial, out[2] = j.final_;
    return ok ? shapeType(j, verticalLimit) : 0;
}

int field(const uint8_t *table, int code) { return code >= 0 && code < 32 ? table[code] : 0; }
int field16(const uint16_t *table, int code) { return code >= 0 && code < 32 ? table[code] : 0; }

// Both codes must be among the two stored in simEqvStr, in either order. The bytes are compared
// directly, so the codes need not be syllables.
bool isSimilarPair(const unsigned char *a, const unsigned char *b) {
    auto member = [](const unsigned char *c) {
        return (c[0] == simEqvStr[0] && c[1] == simEqvStr[1]) ||
               (c[0] == simEqvStr[2] && c[1] == simEqvStr[3]);
    };
    return member(a) && member(b);
}

// The two shapes compared as a whole, and the pair (20, 14) against (20 or 16, 3): their initial
// and medial count as matching.
bool wholeShapeMatch(const Jamo &a, const Jamo &b, bool withExtraPair) {
    int x[3] = {a.initial, a.medial, a.final_}, y[3] = {b.initial, b.medial, b.final_};
    // compare_ph12 knows its pairs in one direction only, so both orders are tried. It does not
    // look at the finals.
    if (compare_ph12(x, y) == 0 || compare_ph12(y, x) == 0) return true;
    if (!withExtraPair) return false;
    auto extra = [](const Jamo &p, const Jamo &q) {
        return p.initial == 20 && p.medial == 14 && (q.initial == 20 || q.initial == 16) &&
               q.medial == 3;
    };
    return extra(a, b) || extra(b, a);
}

// Two codes of which one is no syllable: equal bytes score 0, anything else differs in all three
// fields.
int nonSyllableScore(const unsigned char *a, const unsigned char *b) {
    // A null pointer counts as different, even against another null. Callers with another scale
    // test this result for zero and map it to their own values.
    return a && b && a[0] == b[0] && a[1] == b[1] ? 0 : 3 * kDifferent;
}

struct FieldScores {
    int initial, medial, final_;
    bool whole;  // the initial and medial matched as a whole shape
};

// type is the shape type of b, which unlocks a few extra near matches. A whole-shape match clears
// the initial and medial scores, but the final is still scored on its own.
FieldScores scoresOf(const Jamo &a, const Jamo &b, int type, bool withExtraPair) {
    FieldScores s{};
    s.whole = wholeShapeMatch(a, b, withExtraPair);
    s.initial = s.whole ? 0 : compare_jaso1(a.initial, b.initial, type);
    s.medial = s.whole ? 0 : compare_jaso2(a.medial, b.medial, type);
    s.final_ = compare_jaso3(a.final_, b.final_);
    return s;
}

}  // namespace

extern "C" {

int is_HangulCode(int code) {
    unsigned char c[2] = {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
    // The shift test rejects negative values and values above 0xFFFF, which would otherwise be cut
    // down to two plausible bytes.
    return (code >> 16) == 0 && syllableIndex(c) >= 0;
}

int is_HanjaCode(int code) {
    int lead = (code >> 8) & 0xFF, trail = code & 0xFF;
    // Leads CA to FD are 52 rows of 94, the 4888 entries of the hanja tables.
    return (code >> 16) == 0 && lead >= 0xCA && lead <= 0xFD && trail >= 0xA1 && trail <= 0xFE;
}

int esUniToKsCode(const uint16_t *unicode, unsigned char *out) {
    if (!out) return 0;
    int u = unicode ? *unicode : 0;
    // The ranges only choose which table to search. A value inside a range but absent from its
    // table still falls through to the replacement code, as does a null pointer, which is read as
    // 0.
    if (u >= 0xAC00 && u <= 0xD79D) {
        int i = findSorted(hg2350_unicode, kSyllables, u);
        if (i >= 0) {
            putSyllable(out, i);
            return 1;
        }
    } else if (u >= 0x4E00 && u <= 0xFA0B) {
        int i = findSorted(hj4888_sortunicode, 4888, u);
        if (i >= 0) {
            // The two hanja tables run in parallel: the position found in the sorted Unicode table
            // picks the KS code.
            putCode(out, hj4888_sortkscode[i]);
            return 1;
        }
    }
    out[0] = kReplacement[0];
    out[1] = kReplacement[1];
    return 0;
}

int UniToKsCode(unsigned char *buffer) {
    if (!buffer) return 0;
    // The value is read high byte first and copied out before the call, because the result
    // overwrites the same two bytes.
    uint16_t u = static_cast<uint16_t>(buffer[0] << 8 | buffer[1]);
    return esUniToKsCode(&u, buffer);
}

// Converts in place. The return is 1 in every case, so a failure shows only as two zero bytes in
// the buffer.
int WanToJo(unsigned char *code) {
    if (!code) return 1;
    int i = syllableIndex(code);
    putCode(code, i >= 0 ? CONVERT_CODE[i] : 0);
    return 1;
}

int JoToWan(unsigned char *code) {
    if (!code) return 0;
    // Depends on CONVERT_CODE being ascending and in KS order: the position found is itself the
    // syllable index.
    int i = findSorted(CONVERT_CODE, kSyllables, code[0] << 8 | code[1]);
    if (i < 0) {
        code[0] = kReplacement[0];
        code[1] = kReplacement[1];
        return 0;
    }
    putSyllable(code, i);
    return 1;
}

int jaso2Wan(int initial, int medial, int final_, unsigned char *out) {
    if (!out) return 0;
    // One test covers all three fields: any bit above the low five, including the sign bits of a
    // negative value, would spill into a neighbouring field.
    if ((initial | medial | final_) & ~31) {
        out[0] = kReplacement[0];
        out[1] = kReplacement[1];
        return 0;
    }
    // Bit 15 marks a johab code, so fields 2, 3, 1 become 0x8861. JoToWan then converts out in
    // place and fails for combinations that are not among the 2350.
    putCode(out, 0x8000 | initial << 10 | medial << 5 | final_);
    return JoToWan(out);
}

// The limit of 12 makes medial 12 a compound vowel (type 3 or 6). The comparisons take their shape
// type from here.
int GET_Wan2Jaso(const unsigned char *code, int *out) { return decompose(code, out, 12); }

// The limit of 13 makes medial 12 a vertical vowel (type 1 or 4), as ClusterJaso_Bank570 also
// does.
int GET_Wan2Jaso_type(const unsigned char *code, int *out) { return decompose(code, out, 13); }

int ClusterJaso_Bank798(const unsigned char *code, int *out) {
    Jamo j;
    if (!fieldsOf(code, &j)) return -1;
    int i = field(bank19_ph1, j.initial), m = field(jsType_ph2, j.medial),
        f = field(jsType_ph3, j.final_);
    // Medial positions 1 to 21 map to 0 to 20 without a final and to 21 to 41 with one, so the
    // remainder by 21 recovers the medial.
    int o1 = j.final_ > 1 ? m + 20 : m - 1;
    // Each medial group has a block of 28 final positions: medial 14 (group 3) with final position
    // 5 gives 2 * 28 + 5 = 61.
    int o2 = (field16(bank5ph3_ph2, j.medial) - 1) * 28 + f;
    // Each medial class has a block of 19 initials: initial position 3, medial position 2 and a
    // final give o1 = 22 and o0 = 2 + 22 * 19 = 420.
    int o0 = i - 1 + o1 * 19;
    if (out) out[0] = o0, out[1] = o1, out[2] = o2;
    return o0;
}

int ClusterJaso_Bank(const unsigned char *code, int *out) { return ClusterJaso_Bank798(code, out); }

int ClusterJaso_Bank570(const unsigned char *code, int *out) {
    int parts[3];
    // The medial and final clusters are the same in both numberings; only the first is recomputed
    // below. This call also settles that the code is a syllable, so the next decomposition cannot
    // fail.
    if (ClusterJaso_Bank798(code, parts) < 0) return -1;
    Jamo j;
    fieldsOf(code, &j);
    // The limit must be 13 here: with a final, medial 12 would otherwise reach the default case,
    // where bank4type6_ph2 has 0 for it and the number would slide into the block before.
    int i = field(bank19_ph1, j.initial), o0 = 0, type = shapeType(j, 13);
    switch (type) {
        case 2:
        case 5:
            // Horizontal vowels fill 0 to 75 in four blocks of 19: medials 20 and 26 take the
            // second of each pair, and a final moves the number up by 38.
            o0 = i - 1 + (j.medial == 26 || j.medial == 20 ? 19 : 0) + (type == 5 ? 38 : 0);
            break;
        case 1:
        case 3:
            // Starts at 76 for initial position 1. Every block in this function starts at a
            // multiple of 19, so the remainder by 19 gives the initial whatever the type.
            o0 = i + 75 + (field16(bank6type13_ph2, j.medial) - 1) * 19;
            break;
        case 4:
            // Vertical vowels with a final are grouped by the final, not the medial: 16 groups
            // from 190 to 493.
            o0 = i - 1 + 190 + (field16(bank16type4_ph3, j.final_) - 1) * 19;
            break;
        default:
            // Type 6, compound vowels with a final: four groups from 494 to 569.
            o0 = i + 493 + (field16(bank4type6_ph2, j.medial) - 1) * 19;
            break;
    }
    if (out) out[0] = o0, out[1] = parts[1], out[2] = parts[2];
    return o0;
}

// Undoes the cluster numbering. Bits 0, 1 and 2 of mask select initial, medial and final;
// unselected fields must already hold johab codes, since all three go into the syllable. Returns 1
// with a KS syllable in out, otherwise 0 with a single letter or the replacement code.
int ClusterJaso_jophs(const int *clusters, int *fields, unsigned char *out, int mask) {
    if (!clusters || !fields || !out) return 0;
    const uint8_t *positions[3] = {bank19_ph1, jsType_ph2, jsType_ph3};
    const uint8_t(*letters[3])[4] = {symbol_ph1, symbol_ph2, symbol_ph3};
    const int modulus[3] = {19, 21, 28};
    int last = -1;
    for (int k = 0; k < 3; ++k) {
        if (!(mask & (1 << k))) continue;
        // The remainder strips the block number: 420 % 19 = 2 is initial position 3, and 61 % 28 =
        // 5 is final position 5.
        int c = clusters[k] % modulus[k];
        // The remainder of a negative number is negative in C++, so -1 becomes 18 here.
        if (c < 0) c += modulus[k];
        int want = c + 1, code = 0;
        if (k == 2 && want == 1) {
            code = 1;  // the first final position is "no final"
        } else {
            // Initial and medial positions count from 1, final positions from 0. The scan takes
            // the lowest matching code and leaves 0 if none matches.
            int pos = k == 2 ? want - 1 : want;
            for (int v = 0; v < 32 && !code; ++v)
                if (positions[k][v] == pos) code = v;
        }
        fields[k] = code;
        last = k;
    }
    if (jaso2Wan(fields[0], fields[1], fields[2], out)) return 1;
    if (last >= 0) {
        int v = std::clamp(fields[last], 0, 31);
        // When no syllable can be formed, the letter of the last selected field replaces the code
        // jaso2Wan left in out. An empty table entry keeps that code.
        if (letters[last][v][0]) {
            out[0] = letters[last][v][0];
            out[1] = letters[last][v][1];
        }
    }
    return 0;
}

// 0 means the same or interchangeable, 1 a near match, 4 different. Initials 8 and 19 are near
// only when type is 4.
int compare_jaso1(int a, int b, int type) {
    if (a == b || bothIn(a, b, {8, 13}) || bothIn(a, b, {7, 18})) return 0;
    if ((type == 4 && bothIn(a, b, {8, 19})) || bothIn(a, b, {16, 20}) || bothIn(a, b, {16, 19}) ||
        bothIn(a, b, {14, 16}))
        return 1;
    return kDifferent;
}

// Stricter than compare_jaso1 in two places: 7 with 18 costs 1 instead of 0, and 16 with 19 costs
// 4 instead of 1.
int DoCity_compare_jaso1(int a, int b, int type) {
    if (a == b || bothIn(a, b, {8, 13})) return 0;
    if ((type == 4 && bothIn(a, b, {8, 19})) || bothIn(a, b, {7, 18}) || bothIn(a, b, {16, 20}) ||
        bothIn(a, b, {14, 16}))
        return 1;
    return kDifferent;
}

int compare_jaso2(int a, int b, int type) {
    if (a == b) return 0;
    // The pair 3 and 29 and the undivided set 4, 6, 10, 12 make this looser than the DoCity
    // variant: 4 against 10 scores 1 here and 4 there.
    if (bothIn(a, b, {3, 5}) || bothIn(a, b, {7, 11}) ||
        (type == 5 && bothIn(a, b, {13, 20, 27})) || bothIn(a, b, {20, 26}) ||
        bothIn(a, b, {7, 29}) || bothIn(a, b, {4, 6, 10, 12}) || bothIn(a, b, {21, 23}) ||
        (a == 29 && in(b, {3, 7})) || (in(a, {3, 7}) && b == 29))
        return 1;
    return kDifferent;
}

int DoCity_compare_jaso2(int a, int b, int type) {
    if (a == b) return 0;
    if (bothIn(a, b, {3, 5}) || bothIn(a, b, {7, 11}) ||
        (type == 5 && bothIn(a, b, {13, 20, 27})) || bothIn(a, b, {20, 26}) ||
        bothIn(a, b, {7, 29}) || bothIn(a, b, {4, 6}) || bothIn(a, b, {10, 12}) ||
        bothIn(a, b, {21, 23}))
        return 1;
    return kDifferent;
}

int compare_jaso3(int a, int b) {
    if (a == b || bothIn(a, b, {17, 23})) return 0;
    // Must come before the next test, whose set also contains 25 and 29; that pair would otherwise
    // score 2.
    if (bothIn(a, b, {9, 27}) || bothIn(a, b, {25, 29}) || bothIn(a, b, {17, 19})) return 1;
    if (bothIn(a, b, {24, 25, 29})) return 2;
    return kDifferent;
}

int DoCity_compare_jaso3(int a, int b) {
    if (a == b || bothIn(a, b, {17, 23})) return 0;
    if (bothIn(a, b, {17, 19}) || bothIn(a, b, {9, 27}) || bothIn(a, b, {25, 29}) ||
        bothIn(a, b, {24, 25, 29}))
        return 1;
    return kDifferent;
}

// Returns 0 for a listed pair and 4 otherwise, reading only the initial and medial. The pairs are
// directional, so x and y cannot be swapped freely.
int compare_ph12(const int *x, const int *y) {
    if (!x || !y) return kDifferent;
    if (x[0] == 5 && x[1] == 11 && y[0] == 14 && y[1] == 7) return 0;
    if (x[0] == 6 && in(x[1], {7, 11, 29}) && y[0] == 8 && y[1] == 11) return 0;
    return kDifferent;
}

int CompareValue_Wan2Jojaso(const unsigned char *a, const unsigned char *b) {
    if (!a || !b) return 3 * kDifferent;
    // Has to precede the syllable check, because that check returns early for codes that do not
    // decompose.
    if (isSimilarPair(a, b)) return 0;
    Jamo ja, jb;
    if (!fieldsOf(a, &ja) || !fieldsOf(b, &jb)) return nonSyllableScore(a, b);
    // The shape type comes from b alone, so swapping a and b can change the score. Initials 8 and
    // 19 are near only if b has type 4.
    FieldScores s = scoresOf(ja, jb, GET_Wan2Jaso(b, nullptr), false);
    return s.initial + s.medial + s.final_;
}

int Compare_Wan2Jojaso(const unsigned char *a, const unsigned char *b) {
    return CompareValue_Wan2Jojaso(a, b);
}

int DoCity_CompareValue_Wan2Jojaso(const unsigned char *a, const unsigned char *b) {
    Jamo ja, jb;
    if (!a || !b || !fieldsOf(a, &ja) || !fieldsOf(b, &jb)) return nonSyllableScore(a, b);
    int type = GET_Wan2Jaso(b, nullptr);
    // Fields are scored separately, without the whole-shape and simEqvStr matches of the standard
    // comparison.
    return DoCity_compare_jaso1(ja.initial, jb.initial, type) +
           DoCity_compare_jaso2(ja.medial, jb.medial, type) +
           DoCity_compare_jaso3(ja.final_, jb.final_);
}

int PH3_CompareValue_Wan2Jojaso(const unsigned char *a, const unsigned char *b) {
    Jamo ja, jb;
    // Only finals are compared, so the result for non-syllables is reduced to one field's range, 0
    // or 4.
    if (!a || !b || !fieldsOf(a, &ja) || !fieldsOf(b, &jb))
        return nonSyllableScore(a, b) ? kDifferent : 0;
    return DoCity_compare_jaso3(ja.final_, jb.final_);
}

int nMatch_Wan2Jojaso(const unsigned char *a, const unsigned char *b) {
    Jamo ja, jb;
    if (!a || !b || !fieldsOf(a, &ja) || !fieldsOf(b, &jb)) return nonSyllableScore(a, b) ? 0 : 3;
    FieldScores s = scoresOf(ja, jb, GET_Wan2Jaso(b, nullptr), true);
    // Counts the fields that are equal or near, 0 to 3. A final scored 2 does not count.
    return (s.initial < 2) + (s.medial < 2) + (s.final_ < 2);
}

int ProbOk_Wan2Jojaso(const unsigned char *a, const unsigned char *b) {
    Jamo ja, jb;
    if (!a || !b || !fieldsOf(a, &ja) || !fieldsOf(b, &jb)) return nonSyllableScore(a, b) == 0;
    FieldScores s = scoresOf(ja, jb, GET_Wan2Jaso(b, nullptr), true);
    // Scores are not negative, so a zero sum means all three fields match exactly or
    // interchangeably.
    return s.initial + s.medial + s.final_ == 0;
}

int Get_CodeCmpConfidence(const unsigned char *a, const unsigned char *b, int *type) {
    Jamo ja, jb;
    bool ok = a && b && fieldsOf(a, &ja) && fieldsOf(b, &jb);
    int tb = ok ? GET_Wan2Jaso(b, nullptr) : 0;
    if (type) *type = tb;
    if (!ok) return nonSyllableScore(a, b) ? 0 : 100;
    FieldScores s = scoresOf(ja, jb, tb, false);
    int confidence = 100, differing = 0;
    auto take = [&](int score) {
        // Each point costs 10. An initial at 1 and a final at 4 give 100 - 10 - 40 = 50.
        confidence -= score < kDifferent ? 10 * score : 40;
        if (score >= 2) ++differing;
    };
    if (!s.whole) {
        take(s.initial);
        take(s.medial);
    }
    take(s.final_);
    if (differing < 2 && confidence > 0) return confidence;
    // Reached when two or more fields score 2 or higher. Two syllables that both have a horizontal
    // vowel and no final keep a token 10.
    return GET_Wan2Jaso(a, nullptr) == 2 && tb == 2 ? 10 : 0;
}

// Rewrites both syllables to a common form where they differ by an interchangeable initial or
// final. Returns bit 1 for the initial and bit 2 for the final, so 3 for both. The medials must be
// equal, but other differences in the initial or final do not stop the rewrite.
int VerifyName_Om2mm(unsigned char *a, unsigned char *b) {
    Jamo ja, jb;
    if (!a || !b || !fieldsOf(a, &ja) || !fieldsOf(b, &jb) || ja.medial != jb.medial) return 0;
    int bits = 0;
    if (bothIn(ja.initial, jb.initial, {8, 13}) && ja.initial != jb.initial) {
        ja.initial = jb.initial = 8;
        bits |= 1;
    }
    if (bothIn(ja.final_, jb.final_, {17, 23}) && ja.final_ != jb.final_) {
        ja.final_ = jb.final_ = 17;
        bits |= 2;
    }
    if (!bits) return 0;
    // The results go to temporaries first, so a combination with no KS code cannot leave one
    // syllable changed and the other not.
    unsigned char na[2], nb[2];
    if (!jaso2Wan(ja.initial, ja.medial, ja.final_, na) ||
        !jaso2Wan(jb.initial, jb.medial, jb.final_, nb))
        return 0;  // both stay as they were
    a[0] = na[0], a[1] = na[1], b[0] = nb[0], b[1] = nb[1];
    return bits;
}

}  // extern "C"

namespace {

constexpr int kTextLimit = 200;

// How one syllable pair is scored by a search.
enum class Distance { Standard, Tolerant, Private };

// A bounded view of a KS string: at most kTextLimit bytes, ending early at a 0 byte or at a lead
// byte with nothing behind it.
struct KsText {
    const unsigned char *s;
    int end;
};

KsText bounded(const char *p) {
    KsText t{reinterpret_cast<const unsigned char *>(p), 0};
    if (!p) return t;
    while (t.end < kTextLimit && t.s[t.end]) {
        if (t.s[t.end] >= 0x80) {
            // A two-byte character is taken whole or not at all: a lead byte at offset 199 ends
            // the view there.
            if (t.end + 1 >= kTextLimit || !t.s[t.end + 1]) break;
            t.end += 2;
        } else {
            ++t.end;
        }
    }
    return t;
}

// bounded has made sure that a lead byte before end has its second byte. Past the end the length
// is 1, so loops still advance.
int charLen(const KsText &t, int i) { return i < t.end && t.s[i] >= 0x80 ? 2 : 1; }
bool isBlank(const KsText &t, int i) { return i < t.end && t.s[i] == ' '; }
int skipBlanks(const KsText &t, int i) {
    while (isBlank(t, i)) ++i;
    return i;
}

// Syllable distance of the private search variants: finals score 0, 1 or 4 only.
int privateDistance(const unsigned char *a, const unsigned char *b) {
    Jamo ja, jb;
    if (!fieldsOf(a, &ja) || !fieldsOf(b, &jb)) return nonSyllableScore(a, b);
    FieldScores s = scoresOf(ja, jb, GET_Wan2Jaso(b, nullptr), false);
    // Scored here instead of using s.final_: 17 with 19, and 24 with 25 or 29, count as 4 rather
    // than 1 or 2.
    int f = ja.final_ == jb.final_ || bothIn(ja.final_, jb.final_, {17, 23}) ? 0
            : bothIn(ja.final_, jb.final_, {9, 27}) || bothIn(ja.final_, jb.final_, {25, 29})
                ? 1
                : kDifferent;
    return s.initial + s.medial + f;
}

// Errors of one pattern character against one text character.
int charErrors(const unsigned char *t, int tl, const unsigned char *p, int pl, int patternBytes,
               Distance d) {
    if (tl == 2 && pl == 2) {
        if (syllableIndex(t) >= 0 && syllableIndex(p) >= 0) {
            int s = d == Distance::Private ? privateDistance(p, t) : Compare_Wan2Jojaso(p, t);
            // A search allows at most one error, so a result of 2 rules the position out. A
            // distance of 4 to 7 is therefore fatal except under Tolerant, where it costs 1.
            int severe = d == Distance::Tolerant ? 8 : kDifferent;
            if (s >= severe) return 2;
            if (s >= 2) return 1;
            // A distance of 1 is forgiven in patterns of six bytes or more, such as three
            // syllables, and costs an error in shorter ones.
            return s == 1 && patternBytes < 6 ? 1 : 0;
        }
        return (t[0] != p[0]) + (t[1] != p[1]);
    }
    if (tl != pl) return 1;
    return ChekSimility(t[0], p[0]) ? 0 : 2;
}

struct SearchRule {
    // Text blanks are skipped in either case. When this is false, a blank inside the pattern is
    // compared with the next non-blank text character and costs at least one error.
    bool skipPatternBlanks;
    Distance distance;
};

// Errors of the pattern laid at text position pos; stops counting past `limit`.
int errorsAt(const KsText &text, int pos, const KsText &pat, int first, const SearchRule &rule,
             int limit) {
    int errors = 0, t = pos;
    for (int p = first; p < pat.end;) {
        if (rule.skipPatternBlanks && isBlank(pat, p)) {
            ++p;
            continue;
        }
        int pl = charLen(pat, p);
        t = skipBlanks(text, t);
        if (t >= text.end) {
            // Pattern left over after the end of the text costs 2 per character, more than a
            // search allows.
            errors += 2;
        } else {
            int tl = charLen(text, t);
            errors += charErrors(text.s + t, tl, pat.s + p, pl, pat.end - first, rule.distance);
            t += tl;
        }
        p += pl;
        // A short pattern ends at its first error.
        if (errors > limit || (pat.end - first < 4 && errors > 0)) return limit + 1;
    }
    return errors;
}

const char *search(const char *textIn, const char *patternIn, const SearchRule &rule,
                   int *errorsOut) {
    // Set before any exit, so a failed search leaves 0 here too; only the returned pointer tells a
    // match from a miss.
    if (errorsOut) *errorsOut = 0;
    KsText text = bounded(textIn), pat = bounded(patternIn);
    if (!textIn || !patternIn) return nullptr;
    // Drops just one leading blank. A pattern that is empty or a single blank matches nothing.
    int first = isBlank(pat, 0) ? 1 : 0;
    if (first >= pat.end) return nullptr;
    int weighted = 0;
    for (int p = first; p < pat.end; p += charLen(pat, p)) weighted += charLen(pat, p) == 2 ? 3 : 1;
    // A two-byte character weighs 3 and an ASCII one 1, so two syllables (6) allow one error,
    // while one syllable (3) or five ASCII characters allow none.
    int allowed = weighted > 5 ? 1 : 0;
    for (int pos = skipBlanks(text, 0); pos < text.end;
         pos = skipBlanks(text, pos + charLen(text, pos))) {
        int e = errorsAt(text, pos, pat, first, rule, allowed);
        // The first position within the limit wins, even if a later one has fewer errors.
        if (e <= allowed) {
            if (errorsOut) *errorsOut = e;
            return textIn + pos;
        }
    }
    return nullptr;
}

// The leading Hangul word: the two-byte characters from the start up to the second ASCII
// non-blank, written into out (0-terminated).
void leadingHangulWord(const char *in, char *out, int room) {
    KsText t = bounded(in);
    int n = 0, ascii = 0;
    // The room test leaves space for a two-byte character and the terminator.
    for (int i = 0; i < t.end && n + 3 <= room; i += charLen(t, i)) {
        if (charLen(t, i) == 2) {
            out[n++] = static_cast<char>(t.s[i]);
            out[n++] = static_cast<char>(t.s[i + 1]);
        } else if (t.s[i] != ' ' && ++ascii >= 2) {
            break;
        }
    }
    out[n] = 0;
}

}  // namespace

extern "C" {

int ChekSimility(int a, int b) {
    auto fold = [](int c) {
        // Lower-casing comes first, so I, i, 1, L and l all become l, and O, o and 0 become o.
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c == '1' || c == 'i') return static_cast<int>('l');
        if (c == '0') return static_cast<int>('o');
        return c;
    };
    return fold(a & 0xFF) == fold(b & 0xFF);
}

const char *EXP_strstr(const char *text, const char *pattern) {
    return search(text, pattern, SearchRule{false, Distance::Standard}, nullptr);
}

const char *nospEXP_strstr(const char *text, const char *pattern, int) {
    return search(text, pattern, SearchRule{true, Distance::Standard}, nullptr);
}

const char *matchvEXP_strstr(const char *text, const char *pattern, int *errors) {
    return search(text, pattern, SearchRule{true, Distance::Tolerant}, errors);
}

const char *EXPV_strstr(const char *text, const char *pattern, int *errors) {
    return search(text, pattern, SearchRule{false, Distance::Private}, errors);
}

int HgEXP_cmpstr(const char *a, const char *b) {
    if (!a || !b) return 1;
    char wa[kTextLimit + 1], wb[kTextLimit + 1];
    leadingHangulWord(a, wa, sizeof wa);
    leadingHangulWord(b, wb, sizeof wb);
    // Two empty words count as equal; one empty word does not match a filled one.
    if (!wa[0] || !wb[0]) return wa[0] || wb[0] ? 1 : 0;
    // The search alone would accept a text longer than its pattern, so equal length is required
    // first.
    if (bounded(wa).end != bounded(wb).end) return 1;
    const char *at = search(wa, wb, SearchRule{false, Distance::Standard}, nullptr);
    return at == wa ? 0 : 1;
}

// Returns how many characters of b stay unmatched at the best of the first three starting
// characters of a: XAB against AB gives 0 at the second start. Null gives 100 and an empty string
// 0. Surplus characters in a are not counted.
int EXP_cmpGwStr(const char *a, const char *b) {
    if (!a || !b) return 100;
    KsText ta = bounded(a), tb = bounded(b);
    if (ta.end == 0 || tb.end == 0) return 0;
    int best = -1;
    for (int shift = 0, start = 0; shift < 3 && start < ta.end;
         ++shift, start += charLen(ta, start)) {
        int unmatched = 0, i = start;
        for (int j = 0; j < tb.end; j += charLen(tb, j)) {
            int bl = charLen(tb, j);
            if (i >= ta.end) {
                ++unmatched;
                continue;
            }
            int al = charLen(ta, i);
            // Two-byte characters match on equal bytes, or as syllables with a private distance of
            // 0 or 1.
            bool same = al == bl && (bl == 2 ? (ta.s[i] == tb.s[j] && ta.s[i + 1] == tb.s[j + 1]) ||
                                                   (syllableIndex(ta.s + i) >= 0 &&
                                                    syllableIndex(tb.s + j) >= 0 &&
                                                    privateDistance(tb.s + j, ta.s + i) < 2)
                                             : ChekSimility(ta.s[i], tb.s[j]) != 0);
            if (!same) ++unmatched;
            // A mismatch also uses up a character of a, so only the starting shift can realign the
            // strings.
            i += al;
        }
        if (best < 0 || unmatched < best) best = unmatched;
    }
    return best;
}

}  // extern "C"
