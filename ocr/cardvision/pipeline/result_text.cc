// Result strings and the page word table: bounded UTF-16 measuring and copying, the line text of
// a run of character records, the word splitter that fills thisPageDic, and the merge of the
// previous call's table into the current one with its tolerant word comparison.
#include "ocr/cardvision/pipeline/result_text.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns the character records of a line into bounded UTF-16 text and word entries, and carries
// results of the previous table over to the new one. Extract_WordStr gathers characters in a Word,
// and enterWord appends it to thisPageDic at thisDicnum, which extraction never resets.
// DicOk_LineUpdate then lets confirmed boardPageDic entries improve the current entries they
// overlap, with chk_cmpstr deciding whether two words agree, so it has to run after the lines are
// extracted. Lengths are in bytes while indexing is in 16-bit units, hence the halving and
// doubling.
constexpr int kMeasureMax = 490;  // bytes GetUnitStrlen counts at most
constexpr int kTextMax = 500;     // bytes of a line text
constexpr int kWordCopy = 120;    // bytes of a word copied into an entry, terminator included
constexpr int kSplitterEntries = 290;
constexpr int kStateNew = 2;
constexpr int kStateConfirmed = 10;
constexpr int kStrokeRunLimit = 3;
constexpr int16_t kLineBreak = 100;
constexpr uint16_t kBlank = 0x20;

// For these codes Extract_WordStr also ends a word where scriptClass changes; for other codes, 0
// included, words inside a line end at blanks alone.
bool splitsByScript(int lang) {
    return lang == 5 || lang == 6 || lang == 11 || lang == 22 || lang == 23;
}

int clampCount(int n) { return std::clamp(n, 0, kPageDicMax); }

// A word being collected by the splitter.
struct Word {
    int startBytes = 0;
    int units = 0;
    uint16_t text[kTextMax / 2 + 1];
    int scriptClass = 0;
    // Strokes counted from the start of the word; another character sets it back to 0, unless it
    // has already reached 3.
    int strokeRun = 0;
    CdRect box{};

    bool empty() const { return units == 0; }
};

void growBox(CdRect &box, const RcgnChar &r) {
    box.left = std::min(box.left, r.left);
    box.top = std::min(box.top, r.top);
    box.right = std::max(box.right, r.right);
    box.bottom = std::max(box.bottom, r.bottom);
}

// Enters a finished word into thisPageDic unless it is a run of strokes, empty, or the table has
// taken its share; the word is emptied either way.
void enterWord(Word &w, int touchPos, int ox, int oy, bool blankAfter, int lineFlag,
               int lineValue) {
    // Past 290 entries, and for stroke runs such as "lll", the table gets no entry, yet the
    // characters stay in the line text.
    if (!w.empty() && w.strokeRun < kStrokeRunLimit && thisDicnum < kSplitterEntries) {
        PageDicEntry &e = thisPageDic[thisDicnum++];
        int32_t keepFirst = e.first, keepFourth = e.fourth;
        std::memset(&e, 0, sizeof e);
        e.first = keepFirst;
        e.fourth = keepFourth;
        e.lineValue = lineValue;
        // The offset falls inside the touched word alone. With "ab cd ef" and the touch on d,
        // touchPos is 8: "cd" starts at byte 6 and gets 2, "ef" starts at 12 and gets -4, and
        // "ab", entered before the touch was met, gets -1.
        e.touchOffset = touchPos - w.startBytes;
        e.state = kStateNew;
        e.reverse = lineFlag;
        e.wordLength = w.units * 2;
        e.scriptClass = w.scriptClass;
        e.lineBox = w.box;
        e.imageBox = {w.box.left + ox, w.box.top + oy, w.box.right + ox, w.box.bottom + oy};
        w.text[w.units] = 0;
        // A word of 70 characters keeps wordLength 140, while the stored copy is cut to 59
        // characters and stringLength is 118.
        UniStrCopy(e.word, w.text, kWordCopy);
        e.stringLength = GetUnitStrlen(e.word);
        if (blankAfter) {
            e.blank[0] = kBlank;
        }
    }
    w.units = 0;
}

// Equality of two characters for the tolerant comparison.
bool sameChar(uint16_t a, uint16_t b) {
    if (a < 0x100 && b < 0x100) {
        auto fold = [](uint16_t c) -> uint16_t { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
        a = fold(a);
        b = fold(b);
        if (a == b) {
            return true;
        }
        auto strokeLike = [](uint16_t c) { return c == 'l' || c == '1' || c == 'i'; };
        auto roundLike = [](uint16_t c) { return c == 'o' || c == '0'; };
        return (strokeLike(a) && strokeLike(b)) || (roundLike(a) && roundLike(b));
    }
    return a == b;
}

int boxOverlap(int a0, int a1, int b0, int b1) { return std::min(a1, b1) - std::max(a0, b0) + 1; }

// A new entry is worth 3, one of state 10 is worth 11, and a deleted one costs 1.
int tableScore(const PageDicEntry *table, int n) {
    int score = 0;
    for (int i = 0; i < n; ++i) {
        score += table[i].state != 0 ? table[i].state + 1 : -1;
    }
    return score;
}

void copyWord(uint16_t *dst, const uint16_t *src, int units) { UniStrCopy(dst, src, units * 2); }

// Merges one board entry into one current entry that lies on it.
void mergePair(int bi, PageDicEntry &c) {
    PageDicEntry &b = boardPageDic[bi];
    const CdRect &bb = b.imageBox, &cb = c.imageBox;
    int bw = bb.right - bb.left + 1, bh = bb.bottom - bb.top + 1;
    int cw = cb.right - cb.left + 1, ch = cb.bottom - cb.top + 1;
    int ox = boxOverlap(bb.left, bb.right, cb.left, cb.right);
    int oy = boxOverlap(bb.top, bb.bottom, cb.top, cb.bottom);
    if (!(ox > bw / 2 && ox > cw / 2 && oy > 3 && oy > bh / 2 && oy > ch / 2)) {
        return;
    }
    // For a width of 40, an overlap of 30 is still weak and 31 is not. A weak pair changes nothing
    // unless the current word agrees with the board's first or second choice.
    bool weak = ox <= bw * 3 / 4 || ox <= cw * 3 / 4 || oy <= bh * 3 / 4 || oy <= ch * 3 / 4;
    if (weak) {
        // A neighbour that holds the same word is the likelier partner, so this pair is left
        // alone.
        bool neighbourMatches =
            (bi > 0 && chk_cmpstr(boardPageDic[bi - 1].word, c.word)) ||
            (bi + 1 < clampCount(boardDicNum) && chk_cmpstr(boardPageDic[bi + 1].word, c.word));
        if (neighbourMatches) {
            return;
        }
    }
    if (chk_cmpstr(b.word, c.word)) {
        // The count goes to both records, so it survives if DicOk_LineUpdate later copies the
        // board table back.
        b.seenCount = c.seenCount = b.seenCount + 1;
    } else if (b.secondCount > 0 && chk_cmpstr(b.secondWord, c.word)) {
        b.secondCount = c.secondCount = b.secondCount + 1;
    } else if (weak) {
        return;
    }
    if (c.secondCount > 0) {
        copyWord(c.secondWord, b.secondWord, kWordUnits);
        copyWord(c.secondDicString, b.secondDicString, kWordUnits);
        copyWord(c.secondDicText, b.secondDicText, kDicTextUnits);
    }
    // The better-confirmed board word replaces the current one, but the boxes stay those of the
    // current image.
    if (c.state < b.state) {
        c.state = b.state;
        copyWord(c.word, b.word, kWordUnits);
        copyWord(c.dicString, b.dicString, kWordUnits);
        copyWord(c.dicText, b.dicText, kDicTextUnits);
        std::memcpy(c.blank, b.blank, sizeof c.blank);
        c.wordLength = b.wordLength;
        c.stringLength = GetUnitStrlen(c.word);
    } else if (c.state == b.state && c.secondCount == 0 && !chk_cmpstr(b.word, c.word)) {
        // Equal standing and a different word: the board's word becomes the second choice.
        copyWord(c.secondWord, b.word, kWordUnits);
        copyWord(c.secondDicString, b.dicString, kWordUnits);
        copyWord(c.secondDicText, b.dicText, kDicTextUnits);
    }
}

}  // namespace

extern "C" {

uint16_t TransLineStr[kLineStrUnits];
uint16_t TransLineStr0[kLineStrUnits];
uint16_t TransWord[4 * kLineStrUnits];
uint16_t DocuLnStr[kDocuLines][kDocuLineUnits];
int DocuLnNum = 0;
PageDicEntry thisPageDic[kPageDicMax];
int thisDicnum = 0;
PageDicEntry boardPageDic[kPageDicMax];
int boardDicNum = 0;
int IS_LangType = 0;

int GetUnitStrlen(const uint16_t *text) {
    int len = 0;
    // Longer text is measured as 490 bytes, so UstrCpy copies at most 245 units despite its size
    // of 500.
    while (text != nullptr && len < kMeasureMax && text[len / 2] != 0) {
        len += 2;
    }
    return len;
}

void UniStrCopy(uint16_t *dst, const uint16_t *src, int size) {
    if (dst == nullptr || size < 2) {
        return;
    }
    int len = GetUnitStrlen(src);
    // With size 120, a text of 118 bytes fits with its terminator, while one of 120 is cut to 118;
    // the mask keeps an odd size from splitting a unit.
    if (len >= size - 1) {
        len = (size - 2) & ~1;
    }
    if (len > 0) {
        std::memmove(dst, src, static_cast<size_t>(len));
    }
    dst[len / 2] = 0;
}

void UstrCpy(uint16_t *dst, const uint16_t *src) { UniStrCopy(dst, src, kTextMax); }

int Make_UniStr_Space(int first, int last, const RcgnChar *records, uint16_t *dst) {
    int units = 0;
    if (dst == nullptr) {
        return 0;
    }
    // The bound is tested once per record, which can add three units: from 249 units the text can
    // reach 252, plus the terminator.
    for (int i = std::max(first, 0); records != nullptr && i <= last && units * 2 <= kTextMax - 1;
         ++i) {
        const RcgnChar &r = records[i];
        dst[units++] = r.code;
        if (i < last && r.blanksAfter > 0) {
            dst[units++] = kBlank;
            if (r.blanksAfter == kLineBreak) {
                dst[units++] = kBlank;
            }
        }
    }
    dst[units] = 0;
    return units * 2;
}

int LineValidCode(uint16_t c) {
    if (c == '!' || c == '1' || c == 'I' || c == 'l' || c == '|') {
        return 2;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return 10;
    }
    if (c == '-' || c == '.') {
        return 1;
    }
    if (c >= 0x20 && c <= 0x7E) {
        return 4;
    }
    return 10;
}

int Extract_WordStr(int first, int last, const RcgnChar *records, const CdRect *lineBox,
                    const CdRect *touch, uint16_t *dst, int lineFlag, int lineValue) {
    if (dst == nullptr) {
        return 0;
    }
    dst[0] = 0;
    if (last < 0 || records == nullptr) {
        return 0;
    }
    thisDicnum = clampCount(thisDicnum);
    const bool split = splitsByScript(IS_LangType);
    const int ox = lineBox ? lineBox->left : 0, oy = lineBox ? lineBox->top : 0;
    const bool touched = touch != nullptr;
    const int tx = touched ? (touch->left + touch->right) / 2 - ox : 0;
    const int firstEntry = thisDicnum;
    int touchPos = -1;
    int units = 0;
    Word w;
    for (int i = std::max(first, 0); i <= last && units * 2 < kTextMax; ++i) {
        const RcgnChar &r = records[i];
        // A gap belongs to the character on its right: with boxes 10-19 and 24-33, a touch at 21
        // selects the second. A touch on dropped leading punctuation points at the next stored
        // character.
        if (touched && r.right >= tx && (r.left <= tx || (i > 0 && records[i - 1].right <= tx))) {
            touchPos = units * 2;
        }
        if (split && !w.empty() && r.scriptClass != w.scriptClass) {
            enterWord(w, touchPos, ox, oy, false, lineFlag, lineValue);
        }
        if (w.empty()) {
            int cls = LineValidCode(r.code);
            if (cls == 4 || cls == 1) {
                continue;  // leading punctuation is dropped, blanks after it too
            }
            w.strokeRun = cls == 2 ? 1 : 0;
            w.scriptClass = r.scriptClass;
            w.box = {r.left, r.top, r.right, r.bottom};
            w.startBytes = units * 2;
        } else {
            int cls = (r.code == 0x60 || r.code == 0x27) ? 10 : LineValidCode(r.code);
            // "Ilab" counts 2 and falls back to 0 at a, so it is kept; "Il1a" reaches 3, stays
            // there and gets no entry. A word that starts with another character never counts.
            if (cls == 2) {
                if (w.strokeRun >= 1) {
                    ++w.strokeRun;
                }
            } else if (w.strokeRun < kStrokeRunLimit) {
                w.strokeRun = 0;
            }
            growBox(w.box, r);
        }
        dst[units++] = r.code;
        w.text[w.units++] = r.code;
        if (i == last || r.blanksAfter > 0) {
            enterWord(w, touchPos, ox, oy, r.blanksAfter > 0, lineFlag, lineValue);
        }
        if (i < last && r.blanksAfter != 0 && units * 2 < kTextMax) {
            dst[units++] = kBlank;
        }
    }
    if (!w.empty()) {
        enterWord(w, touchPos, ox, oy, false, lineFlag, lineValue);  // the text ran full
    }
    if (thisDicnum > firstEntry) {
        // The call's last word counts as followed by a blank, whatever its record says; the next
        // call's words follow it in the table.
        thisPageDic[thisDicnum - 1].blank[0] = kBlank;
        thisPageDic[thisDicnum - 1].blank[1] = 0;
    }
    dst[units] = 0;
    return units * 2;
}

int Extract_LineStr(int first, int last, const RcgnChar *records, const CdRect *lineBox,
                    const CdRect *touch, uint16_t *dst, int lineFlag, int lineValue) {
    if (last < 0) {
        if (dst != nullptr) {
            dst[0] = 0;
        }
        return 0;
    }
    return Extract_WordStr(first, last, records, lineBox, touch, dst, lineFlag, lineValue);
}

const uint16_t *Unistrstr(const uint16_t *text, const uint16_t *pattern) {
    if (text == nullptr || pattern == nullptr) {
        return nullptr;
    }
    while (*text == kBlank) {
        ++text;
    }
    const int tl = GetUnitStrlen(text), pl = GetUnitStrlen(pattern);
    if (tl == 0 || pl == 0 || pl > tl + 2) {
        return nullptr;
    }
    // The pattern may be one character longer than the text, in which case offset 0 alone is
    // tried.
    const int lastStart = std::max(tl - pl, 0);
    for (int start = 0; start <= lastStart; start += 2) {
        int ti = start / 2, pi = 0;
        while (pi < pl / 2) {
            if (ti >= tl / 2) {
                return text + start / 2;  // the end of the text counts as a full match
            }
            if (text[ti] == kBlank) {
                ++ti;
                continue;
            }
            if (!sameChar(text[ti], pattern[pi])) {
                break;
            }
            ++ti;
            ++pi;
        }
        if (pi == pl / 2) {
            return text + start / 2;
        }
    }
    return nullptr;
}

int chk_cmpstr(const uint16_t *a, const uint16_t *b) {
    if (GetUnitStrlen(a) < 3 || GetUnitStrlen(b) < 3) {
        return 0;
    }
    // Both directions are tried because blanks are skipped in the text argument alone: "word" is
    // found in "wo rd", but "wo rd" is not found in "word".
    return (Unistrstr(a, b) != nullptr || Unistrstr(b, a) != nullptr) ? 1 : 0;
}

void DicOk_LineUpdate() {
    const int nb = clampCount(boardDicNum), nc = clampCount(thisDicnum);
    for (int bi = 0; bi < nb; ++bi) {
        if (boardPageDic[bi].state < kStateConfirmed) {
            continue;
        }
        for (int ci = 0; ci < nc; ++ci) {
            mergePair(bi, thisPageDic[ci]);
        }
    }
    const int boardScore = tableScore(boardPageDic, nb);
    // The scores are taken after merging, and a tie keeps the current table. Two board entries of
    // state 10 score 22 and replace four unmerged new ones at 12, boxes included.
    if (boardScore > 0 && boardScore > tableScore(thisPageDic, nc)) {
        std::memcpy(thisPageDic, boardPageDic, sizeof(PageDicEntry) * static_cast<size_t>(nb));
        thisDicnum = nb;
    }
}

void DicOk_PageUpdate() {
    if (IS_LangType == 11) {
        DicOk_LineUpdate();
    }
}

}  // extern "C"
