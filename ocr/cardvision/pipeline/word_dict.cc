// Word-list look-ups: a binary search over the sorted UTF-16 block of one list, probing the entry
// that ends at the first line feed past the middle of the range, then a neighbour walk that scores
// near matches and stops as soon as the match count falls away. The Japanese list is searched
// with a comparison that passes over the blanks inside its phrases and stops at "=".
#include "ocr/cardvision/pipeline/word_dict.h"

#include <algorithm>
#include <cstring>

namespace {

// Finds the entry for a word in one of nine sorted lists, whose entries are separated by line
// feeds, and returns a pointer into the list plus a length. A public look-up first selects the
// list, which sets g_start and g_end, then lower-cases the key in the caller's buffer and runs a
// binary search over the entries. When a word-list probe shares enough characters with the key,
// walks over its neighbours pick the best near match and the search ends there. The selected list
// and the scratch strings are module state, so look-ups must not overlap, and the lower-level
// searches need a list selected beforehand.
constexpr uint16_t kLf = 0x0A;
constexpr uint16_t kCr = 0x0D;
constexpr uint16_t kBlank = 0x20;
constexpr uint16_t kComma = 0x2C;
constexpr uint16_t kParen = 0x28;
constexpr uint16_t kEquals = 0x3D;
constexpr int kHeadMax = 250;
constexpr int kScratchMax = 200;
constexpr int kSearchSteps = 100000;  // a bound no sorted list reaches; stops a malformed one

// The list being searched: first entry text and one past its last unit.
const uint16_t *g_start = nullptr;
const uint16_t *g_end = nullptr;

enum class Dir { None, Left, Right };

bool keyEnds(uint16_t c) {
    return c == 0 || c == kLf || c == kCr || c == kBlank || c == kComma || c == kParen;
}

// Zero does not end a head here, unlike in keyEnds, so a loop over an entry needs its own bound at
// the list end.
bool headEnds(uint16_t c) { return c == kLf || c == kBlank || c == kComma || c == kParen; }

// Lower-cases the key in place up to its terminator; returns its length.
int lowerKey(uint16_t *key) {
    // The key counts up to its first blank or bracket: "Able (x)" becomes "able (x)" in the
    // caller's buffer, and n is 4.
    int n = 0;
    while (n < kDictKeyMax && !keyEnds(key[n])) {
        key[n] = cnvt_LowerCode(key[n]);
        ++n;
    }
    return n;
}

bool selectList(int index) {
    // Both indexes are set even when the list turns out unusable, and findidx_csubDict later reads
    // FromDicType to select the same list again.
    FromDicType = index;
    TrnsDicType = index;
    init_cDict();
    if (index < 0 || index >= kDictCount || p_dict[index] == nullptr ||
        dicts_Size[index] < kDictMinSize) {
        return false;
    }
    g_start = p_dict[index] + dicts_startoffset[index];
    g_end = p_dict[index] + dicts_Size[index];
    return g_start < g_end;
}

// The outcome of comparing the key with one entry.
struct Compare {
    int m = 0;              // equal characters counted
    Dir dir = Dir::None;    // where the key lies, when a character differed
    bool boundary = false;  // the compared part ends the entry's head (or the list)
    bool atEquals = false;  // the comparison stopped at the Japanese "="
    bool whole = false;     // every key character was compared (or consumed by a blank)
};

bool boundaryAt(const uint16_t *q, bool japanese) {
    if (q >= g_end) {
        return true;
    }
    return *q == kLf || *q == kBlank || (japanese ? *q == kEquals : (*q == kComma || *q == kParen));
}

// Compares up to the first difference. "car" against "cart" gives m 3 and whole without boundary;
// "cart" against "car " stops at the blank, which sorts below t, so dir is Right. dir stays None
// when the key or the entry's line runs out first.
Compare compareWord(const uint16_t *key, int n, const uint16_t *entry) {
    Compare c;
    const uint16_t *q = entry;
    while (c.m < n && q < g_end && *q != kLf) {
        if (key[c.m] != *q) {
            c.dir = key[c.m] < *q ? Dir::Left : Dir::Right;
            break;
        }
        ++c.m;
        ++q;
    }
    c.boundary = boundaryAt(q, false);
    c.whole = c.m == n;
    return c;
}

// A blank in the entry uses up a key character without adding to m, so whole can hold while m is
// below n.
Compare compareJapanese(const uint16_t *key, int n, const uint16_t *entry) {
    Compare c;
    const uint16_t *q = entry;
    int i = 0;
    while (i < n && q < g_end && *q != kLf && *q != kEquals) {
        if (*q == kBlank) {  // consumes the key character at its position
            ++q;
            ++i;
            continue;
        }
        if (key[i] != *q) {
            c.dir = key[i] < *q ? Dir::Left : Dir::Right;
            break;
        }
        ++c.m;
        ++i;
        ++q;
    }
    c.atEquals = q < g_end && *q == kEquals;
    c.boundary = boundaryAt(q, true);
    c.whole = i == n;
    return c;
}

// Matched characters of a neighbour: stops at a difference, the key's end, the list end, or a
// blank, comma or line feed of the entry ("(" compares like a letter).
int neighbourCount(const uint16_t *key, int n, const uint16_t *entry) {
    int k = 0;
    for (const uint16_t *q = entry; k < n && q < g_end; ++q, ++k) {
        if (*q == kBlank || *q == kComma || *q == kLf || *q != key[k]) {
            break;
        }
    }
    return k;
}

// Each matched character earns 3 and each unmatched head character costs 3: 4 of 4 scores 12, 4 of
// 6 scores 6.
int score(int k, int len) { return 3 * k - (k >= len ? k - len : 3 * (len - k)); }

// Up to a best count of 5 a drop of two ends the walk, above it a drop of three: 4 ends at 2, and
// 7 ends at 4.
bool walkEnds(int k, int bigM) { return bigM <= 5 ? k < bigM - 1 : k < bigM - 2; }

// One neighbour walk, backwards or forwards, shared by both scorings.
struct Best {
    const uint16_t *entry;
    int k, len, score;
};

// Steps away from the probe one entry at a time in one direction and keeps the winner in best,
// which the second walk inherits and has to beat. It stops at an entry that brings no improvement
// and whose count has fallen away, at the end of the list, or after kSearchSteps.
template <typename Count, typename Accept>
void walk(const uint16_t *probe, int m, int n, bool backwards, Best &best, Count count,
          Accept accept, int (*headLen)(const uint16_t *)) {
    int bigM = m;
    const uint16_t *cur = probe;
    for (int steps = 0; steps < kSearchSteps; ++steps) {
        int len = 0;
        cur =
            backwards ? Get_CdictPrevWord(g_start, cur, &len) : Get_CdictNextWord(g_end, cur, &len);
        if (cur == nullptr) {
            return;
        }
        // The length from the step ends at a blank; headLen measures again because Japanese
        // phrases run on to "=".
        len = headLen(cur);
        const int k = count(cur);
        const int s = score(k, len);
        // A candidate must match all but one character of the key or of its own head. For the key
        // "walked", "walk" (4 of 4) and "walker" (5 of 6) both score 12, and the shorter head wins
        // the tie.
        bool replaces = !(k < n - 1 && k < len - 1) && accept(cur) &&
                        (s > best.score || (s == best.score && len < best.len));
        bigM = std::max(bigM, k);
        if (replaces) {
            best = {cur, k, len, s};
        } else if ((backwards && k == 0) || walkEnds(k, bigM)) {
            return;
        }
        if (backwards && cur == g_start) {
            return;
        }
    }
}

int headLength(const uint16_t *entry) {
    int len = 0;
    Get_CdictIdx(entry, &len);
    return len;
}

int phraseLength(const uint16_t *entry) {
    int len = 0;
    Get_JpnDictIdx(entry, &len);
    return len;
}

// Takes the next probe of the binary search, stepping when it repeats; null ends the search.
const uint16_t *nextProbe(const uint16_t *lo, const uint16_t *hi, const uint16_t *prev, Dir last) {
    // When the range yields the same entry as before, the entry beside it is tried instead, on the
    // side the last comparison pointed to, provided it lies within the range; otherwise the search
    // is over.
    int len = 0;
    const uint16_t *p = Get_CdictCmpWord(lo, hi, &len);
    if (p == nullptr || p != prev) {
        return p;
    }
    if (lo >= hi || prev < lo || prev >= hi) {
        return nullptr;
    }
    const uint16_t *s = nullptr;
    if (last == Dir::Left) {
        s = Get_CdictPrevWord(g_start, p, &len);
    } else if (last == Dir::Right) {
        s = Get_CdictNextWord(g_end, p, &len);
    }
    if (s == nullptr || s < lo || s > hi || s == p) {
        return nullptr;
    }
    return s;
}

// Moves the search range towards the key. Two probes in a row that leave the range as it was
// mean the key lies between two neighbouring entries that point at each other (the probe
// alternates between them for ever): the search then ends.
struct Range {
    const uint16_t *lo, *hi;
    int stalls = 0;
    bool narrow(Dir dir, const uint16_t *p) {
        const uint16_t *oldLo = lo, *oldHi = hi;
        (dir == Dir::Left ? hi : lo) = p;
        stalls = (lo == oldLo && hi == oldHi) ? stalls + 1 : 0;
        return stalls < 2;
    }
};

bool acceptsShare(int m, int n) {
    // n must not be 0. Of 3 characters all must match (2 give 66), of 4 three suffice (75), of 5
    // four (80) and of 6 four (66); 3 of 5 is refused.
    int p = m * 100 / n;
    return (p >= 80 && n >= 3) || (p >= 70 && n >= 4) || (p >= 60 && n >= 6);
}

const uint16_t *searchWords(const uint16_t *key, int n, int mode, int *length) {
    *length = 0;
    if (n == 0) {
        return nullptr;
    }
    Range range{g_start, g_end};
    const uint16_t *prev = nullptr;
    Dir last = Dir::None;
    for (int steps = 0; steps < kSearchSteps; ++steps) {
        const uint16_t *p = nextProbe(range.lo, range.hi, prev, last);
        if (p == nullptr) {
            return nullptr;
        }
        Compare c = compareWord(key, n, p);
        Dir dir = c.dir;
        if (dir == Dir::None) {
            // With no differing character, a key that ran out sorts before the longer head, and an
            // entry that ran out sorts before the key.
            dir = c.whole ? Dir::Left : (c.boundary ? Dir::Right : Dir::None);
        }
        if (c.m == n && c.boundary) {
            *length = headLength(p);
            return p;
        }
        int m = c.m;
        bool neighbours = false;
        if (c.m == n) {  // the key begins a longer head word
            // Keys under 4 characters get no near matches; the search goes on towards an exact,
            // shorter head, which sorts earlier.
            if (n >= 4) {
                neighbours = true;
            } else {
                dir = Dir::Left;
            }
        } else if (c.m > 3 && (c.m >= n - 1 || c.m > 5)) {
            // "walkd" against "walking" has 4 of 5 and qualifies; "walked" has 4 of 6, which is
            // neither 5 nor more than 5, so the search narrows on.
            neighbours = true;
        }
        if (neighbours) {
            int bestM = 0, bestLen = 0;
            // From here the search ends whatever the walks find; a poor result is not followed by
            // further narrowing.
            const uint16_t *best = Neighbor_CdictMatch(key, n, p, m, &bestM, &bestLen);
            // Mode 2 hands back the best neighbour without the share test, with the length of the
            // part in common.
            if (mode == 2) {
                *length = std::min(bestM, bestLen);
                return best;
            }
            if (!acceptsShare(bestM, n)) {
                return nullptr;
            }
            *length = bestLen;
            return best;
        }
        if (dir == Dir::None || !range.narrow(dir, p)) {
            return nullptr;
        }
        prev = p;
        last = dir;
    }
    return nullptr;
}

// The Japanese search; mode 1 keeps the longest phrase ending at "=", mode 0 ends at the first
// good comparison.
const uint16_t *searchJapanese(const uint16_t *key, int n, int k0, int mode, int *length) {
    *length = 0;
    if (n == 0) {
        return nullptr;
    }
    Range range{g_start, g_end};
    const uint16_t *prev = nullptr, *best = nullptr;
    int bestM = 0;
    Dir last = Dir::None;
    for (int steps = 0; steps < kSearchSteps; ++steps) {
        const uint16_t *p = nextProbe(range.lo, range.hi, prev, last);
        if (p == nullptr) {
            break;
        }
        Compare c = compareJapanese(key, n, p);
        // Candidates are just the entries the binary search happens to probe; it goes on
        // afterwards, since a later probe may match more.
        if (mode == 1 && c.atEquals && c.m > bestM) {
            best = p;
            bestM = c.m;
        }
        if (mode == 0 && (c.m > 2 || (c.m > 1 && k0 > 1))) {
            if (c.atEquals) {
                Get_JpnDictIdx(p, length);
                return p;
            }
            int nm = 0, nlen = 0;
            Neighbor_JpnDictMatch(key, n, p, c.m, &nm, &nlen);
            // The walks serve as a check here: a best count under 2 rejects the key, and the entry
            // they chose is not used.
            if (nm < 2) {
                return nullptr;
            }
            Get_JpnDictIdx(p, length);  // the probe's own entry
            return p;
        }
        Dir dir = c.dir;
        if (dir == Dir::None) {
            dir = c.whole ? Dir::Left : (c.boundary ? Dir::Right : Dir::None);
        }
        if (dir == Dir::None || !range.narrow(dir, p)) {
            break;
        }
        prev = p;
        last = dir;
    }
    // Without leading ideographs two matches suffice; otherwise at least as many characters must
    // match as the key has leading ideographs. length is then the matched count, where mode 0
    // gives the phrase length.
    if (mode == 1 && best != nullptr && (k0 == 0 ? bestM >= 2 : bestM >= k0)) {
        *length = bestM;
        return best;
    }
    return nullptr;
}

void copyKeyScratch(const uint16_t *key) { istr_forCdict(key, ichkstr); }

}  // namespace

extern "C" {

const uint16_t Delimiter = kLf;
const uint16_t Jpnlimiter = kEquals;
// Units skipped at the head of each list; with 1, Get_CdictPrevWord may step one unit below
// g_start and still be inside the block.
int dicts_startoffset[kDictCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
const uint16_t *p_dict[kDictCount];
int32_t dicts_Size[kDictCount];
int FromDicType = 0;
int TrnsDicType = 0;
char ichkstr[256], uchkstr[256], OutStr[256];

// clang-format off
const uint16_t cnvtLower_Table[] = {
    0x41, 0x61, 0x42, 0x62, 0x43, 0x63, 0x44, 0x64, 0x45, 0x65, 0x46, 0x66, 0x47, 0x67,
    0x48, 0x68, 0x49, 0x69, 0x4A, 0x6A, 0x4B, 0x6B, 0x4C, 0x6C, 0x4D, 0x6D, 0x4E, 0x6E,
    0x4F, 0x6F, 0x50, 0x70, 0x51, 0x71, 0x52, 0x72, 0x53, 0x73, 0x54, 0x74, 0x55, 0x75,
    0x56, 0x76, 0x57, 0x77, 0x58, 0x78, 0x59, 0x79, 0x5A, 0x7A,
    0xC1, 0xE1, 0xC2, 0xE2, 0xC4, 0xE4, 0xC9, 0xE9, 0xCD, 0xED, 0xD1, 0xF1, 0xD3, 0xF3,
    0xD6, 0xF6, 0xDC, 0xFC,
    0x410, 0x430, 0x411, 0x431, 0x412, 0x432, 0x413, 0x433, 0x414, 0x434, 0x415, 0x435,
    0x416, 0x436, 0x417, 0x437, 0x418, 0x438, 0x419, 0x439, 0x41A, 0x43A, 0x41B, 0x43B,
    0x41C, 0x43C, 0x41D, 0x43D, 0x41E, 0x43E, 0x41F, 0x43F, 0x420, 0x440, 0x421, 0x441,
    0x422, 0x442, 0x423, 0x443, 0x424, 0x444, 0x425, 0x445, 0x426, 0x446, 0x427, 0x447,
    0x428, 0x448,
    0x42D, 0x44D, 0x42E, 0x44E, 0x42F, 0x44F,
};
// clang-format on
const int cnvtLower_Num = static_cast<int>(sizeof cnvtLower_Table / sizeof cnvtLower_Table[0]);
// The 126 values make 63 pairs. cnvt_LowerCode relies on the 26 pairs of A to Z filling elements 0
// to 51.
static_assert(sizeof cnvtLower_Table / sizeof cnvtLower_Table[0] == 126);

void init_cDict() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    const uint16_t *lists[kDictCount] = {Eng_dict, Fra_dict, Ger_dict, Esp_dict, Ita_dict,
                                         Por_dict, Rus_dict, Kor_dict, jpn_dict};
    const int32_t sizes[kDictCount] = {Eng_dictLen, Fra_dictLen, Ger_dictLen,
                                       Esp_dictLen, Ita_dictLen, Por_dictLen,
                                       Rus_dictLen, Kor_dictLen, jpn_dictLen};
    for (int i = 0; i < kDictCount; ++i) {
        p_dict[i] = lists[i];
        dicts_Size[i] = sizes[i];
    }
}

uint16_t cnvt_LowerCode(uint16_t c) {
    if (c >= 'A' && c <= 'Z') {
        return static_cast<uint16_t>(c + 0x20);
    }
    // A capital added to the table outside these two ranges would never be found unless this test
    // is widened.
    if (c < 0xC1 || (c > 0xDC && c < 0x410) || c > 0x42F) {
        return c;  // outside every capital of the table
    }
    for (int i = 52; i < cnvtLower_Num; i += 2) {  // past the pairs of A to Z
        if (cnvtLower_Table[i] == c) {
            return cnvtLower_Table[i + 1];
        }
    }
    return c;
}

int istr_forCdict(const uint16_t *text, char *out) {
    int n = 0;
    // Text inside the selected list has to be bounded by g_end, since its entries end at line
    // feeds; a key ends at its own terminator.
    const uint16_t *end = (g_end != nullptr && text >= g_start && text < g_end) ? g_end : nullptr;
    while (text != nullptr && n < kScratchMax && (end == nullptr || text + n < end) &&
           text[n] != 0 && !headEnds(text[n])) {
        // Keeps the low byte alone, so 0x430 becomes 0x30; out needs room for 201 bytes.
        out[n] = static_cast<char>(text[n]);
        ++n;
    }
    out[n] = 0;
    return n;
}

int OutStr_forCdict(const uint16_t *text) { return istr_forCdict(text, OutStr); }

const uint16_t *Get_CdictIdx(const uint16_t *entry, int *len) {
    int n = 0;
    while (entry + n < g_end && n < kHeadMax && !headEnds(entry[n])) {
        ++n;
    }
    *len = n;
    return entry;
}

const uint16_t *Get_JpnDictIdx(const uint16_t *entry, int *len) {
    int n = 0;
    while (entry + n < g_end && n < kHeadMax && entry[n] != kEquals && entry[n] != kLf) {
        ++n;
    }
    *len = n;
    return entry;
}

const uint16_t *Get_CdictCmpWord(const uint16_t *lo, const uint16_t *hi, int *len) {
    *len = 0;
    if (lo == nullptr || hi == nullptr || lo >= hi) {
        return lo;
    }
    // With ant, bee and cat, each closed by a line feed, the range is 12 units and mid is unit 6;
    // q stops at the line feed in unit 7, o goes back to the one in unit 3, and bee is the probe.
    const uint16_t *mid = lo + (hi - lo) / 2;
    const uint16_t *q = mid + 1;
    while (q < hi && *q != kLf) {
        ++q;
    }
    if (q >= hi) {
        return lo;
    }
    const uint16_t *o = q - 1;
    while (o > lo && *o != kLf) {
        --o;
    }
    if (o <= lo || *o != kLf) {
        return lo;
    }
    const uint16_t *entry = o + 1;
    while (entry < q && *entry == kBlank) {
        ++entry;
    }
    if (entry == q) {
        return nullptr;  // an entry of blanks only
    }
    Get_CdictIdx(entry, len);
    return entry;
}

const uint16_t *Get_CdictPrevWord(const uint16_t *listStart, const uint16_t *entry, int *len) {
    *len = 0;
    if (entry == nullptr || entry <= listStart) {
        return nullptr;
    }
    const uint16_t *o = entry - 1;  // the line feed that opens the given entry
    while (o >= listStart && *o != kLf) {
        --o;
    }
    if (o < listStart) {
        Get_CdictIdx(listStart, len);
        return listStart;  // the given entry is the first
    }
    const uint16_t *p = o - 1;
    while (p >= listStart && *p != kLf) {
        --p;
    }
    const uint16_t *prev = p + 1;
    while (prev < o && *prev == kBlank) {
        ++prev;
    }
    Get_CdictIdx(prev, len);
    return prev;
}

const uint16_t *Get_CdictNextWord(const uint16_t *listEnd, const uint16_t *entry, int *len) {
    *len = 0;
    if (entry == nullptr) {
        return nullptr;
    }
    const uint16_t *q = entry;
    while (q < listEnd && *q != kLf) {
        ++q;
    }
    const uint16_t *next = q + 1;
    if (next >= listEnd) {
        return nullptr;
    }
    while (next < listEnd && *next == kBlank) {
        ++next;
    }
    if (next >= listEnd) {
        return nullptr;
    }
    Get_CdictIdx(next, len);
    return next;
}

const uint16_t *Neighbor_CdictMatch(const uint16_t *key, int n, const uint16_t *probe, int m,
                                    int *bestM, int *bestLen) {
    int len = headLength(probe);
    // The probe itself is the first best, and an equal score leaves it in place unless the other
    // head is shorter.
    Best best{probe, m, len, score(m, len)};
    auto count = [&](const uint16_t *e) { return neighbourCount(key, n, e); };
    auto any = [](const uint16_t *) { return true; };
    walk(probe, m, n, true, best, count, any, headLength);
    walk(probe, m, n, false, best, count, any, headLength);
    *bestM = best.k;
    *bestLen = best.len;
    return best.entry;
}

const uint16_t *Neighbor_JpnDictMatch(const uint16_t *key, int n, const uint16_t *probe, int m,
                                      int *bestM, int *bestLen) {
    int len = phraseLength(probe);
    Best best{probe, m, len, score(m, len)};
    auto count = [&](const uint16_t *e) { return compareJapanese(key, n, e).m; };
    // A neighbour is accepted only if the comparison ran right up to its "="; the probe it
    // competes with is exempt.
    auto atEquals = [&](const uint16_t *e) { return compareJapanese(key, n, e).atEquals; };
    walk(probe, m, n, true, best, count, atEquals, phraseLength);
    walk(probe, m, n, false, best, count, atEquals, phraseLength);
    *bestM = best.k;
    *bestLen = best.len;
    return best.entry;
}

const uint16_t *findidx_csubDict(uint16_t *key, int *length, int mode) {
    *length = 0;
    if (key == nullptr || !selectList(FromDicType)) {
        return nullptr;
    }
    int n = lowerKey(key);
    copyKeyScratch(key);
    const uint16_t *r = searchWords(key, n, mode, length);
    if (r != nullptr) {
        istr_forCdict(r, uchkstr);
    }
    return r;
}

const uint16_t *findidx_cDict(uint16_t *key, int *length, int index) {
    *length = 0;
    if (key == nullptr || !selectList(index)) {
        return nullptr;
    }
    const uint16_t *r = findidx_csubDict(key, length, 0);
    if (r != nullptr) {
        return r;
    }
    int n = 0;
    while (n < kDictKeyMax && !keyEnds(key[n])) {
        ++n;
    }
    static constexpr uint16_t kIng[] = {'i', 'n', 'g'};
    // "walking" is looked up again as "walk". The first look-up has already lower-cased key, so
    // the plain comparison holds, and requiring more than 5 characters leaves a stem of at least
    // 3. This applies to whichever list was selected.
    if (n > 5 && std::equal(kIng, kIng + 3, key + n - 3)) {
        uint16_t stem[kDictKeyMax + 1];
        std::copy(key, key + n - 3, stem);
        stem[n - 3] = 0;
        return findidx_csubDict(stem, length, 0);
    }
    return nullptr;
}

const uint16_t *Checkidx_cDict(uint16_t *key, int *length, int index) {
    *length = 0;
    if (key == nullptr || !selectList(index)) {
        return nullptr;
    }
    return findidx_csubDict(key, length, 2);
}

// Needs the Japanese list selected and key lower-cased beforehand, as findHira_jpnDict does.
const uint16_t *findHira_JpnDMaxMatch(const uint16_t *key, int n, int k0, int *length) {
    return searchJapanese(key, n, k0, 1, length);
}

const uint16_t *findHira_AbleJpnDict(const uint16_t *key, int n, int k0, int *length) {
    return searchJapanese(key, n, k0, 0, length);
}

const uint16_t *findHira_jpnDict(uint16_t *key, int *length, int mode) {
    *length = 0;
    if (key == nullptr || !selectList(kDictJapanese)) {
        return nullptr;
    }
    int n = lowerKey(key);
    copyKeyScratch(key);
    int k0 = 0;
    // k0 is the length of the opening run of ideographs: two of them followed by kana give 2. It
    // sets how much has to match in both modes.
    while (k0 < n && key[k0] >= 0x3400 && key[k0] <= 0x9FBB) {
        ++k0;
    }
    if (mode == 1) {
        return findHira_JpnDMaxMatch(key, n, k0, length);
    }
    if (mode == 0) {
        return findHira_AbleJpnDict(key, n, k0, length);
    }
    return nullptr;
}

}  // extern "C"
