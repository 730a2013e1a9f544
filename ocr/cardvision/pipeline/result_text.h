// Result strings and the page word table: the character records of one recognised line
// (RcgnChar, ocr_engine.h) become UTF-16 line text for Java and one PageDicEntry per recognised
// word, which the word look-ups, the word fitting and the overlays use; the previous call's table
// can be merged into the current one.
//
// Text is UTF-16 with a 16-bit 0 terminator; the routines here measure and copy in bytes (two per
// character). Every routine is bounded: a 490-byte measure, 500-byte texts, 120-byte word copies
// and 290 entries made per table by the splitter (the tables hold 300). All state is
// module-global and used by one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ocr/cardvision/analysis/cdimage.h"
#include "ocr/cardvision/pipeline/ocr_engine.h"

extern "C" {
#pragma GCC visibility push(default)

constexpr int kWordUnits = 80;      // a word or dictionary string
constexpr int kDicTextUnits = 256;  // a dictionary text
constexpr int kPageDicMax = 300;    // entries of a page table
constexpr int kLineStrUnits = 300;  // TransLineStr, TransLineStr0 and each TransWord string
constexpr int kDocuLines = 300;
constexpr int kDocuLineUnits = 256;

// One recognised word of a page table.
struct PageDicEntry {
    int32_t first;         // not written by the string routines
    int32_t lineValue;     // the caller's line value (a line index, or the line's record count)
    int32_t touchOffset;   // byte offset of the touched character from the word's start
    int32_t fourth;        // not written by the string routines
    int32_t state;         // 2 new; 10 or more confirmed; 0 deleted
    int32_t reverse;       // 1 for a line of the reverse-video pass
    int32_t wordLength;    // bytes
    int32_t seenCount;     // merges in which the previous table held the same word
    int32_t secondCount;   // merges in which the word matched the previous second choice
    int32_t stringLength;  // bytes of the stored word string
    int32_t scriptClass;   // RcgnChar class of the word's first character
    CdRect lineBox;        // line-image pixels
    CdRect imageBox;       // image pixels
    uint16_t blank[2];     // " " when a blank follows the word, else empty
    uint16_t word[kWordUnits];
    uint16_t dicString[kWordUnits];
    uint16_t dicText[kDicTextUnits];
    uint16_t secondWord[kWordUnits];
    uint16_t secondDicString[kWordUnits];
    uint16_t secondDicText[kDicTextUnits];
};

extern uint16_t TransLineStr[kLineStrUnits];
extern uint16_t TransLineStr0[kLineStrUnits];
extern uint16_t TransWord[4 * kLineStrUnits];  // four strings at byte offsets 0, 600, 1200, 1800
extern uint16_t DocuLnStr[kDocuLines][kDocuLineUnits];
extern int DocuLnNum;
extern PageDicEntry thisPageDic[kPageDicMax];
extern int thisDicnum;
extern PageDicEntry boardPageDic[kPageDicMax];
extern int boardDicNum;
extern int IS_LangType;  // recognition language code; never set by the system (0)

// Length in bytes, at most 490.
int GetUnitStrlen(const uint16_t *text);
// Copies src with its terminator into dst of size bytes; when src does not fit, the longest even
// prefix that leaves room for the terminator. Below size 2 nothing is written.
void UniStrCopy(uint16_t *dst, const uint16_t *src, int size);
void UstrCpy(uint16_t *dst, const uint16_t *src);  // size 500
// The text of records first to last (room for 506 bytes); returns its length in bytes.
int Make_UniStr_Space(int first, int last, const RcgnChar *records, uint16_t *dst);
// The cleaned text of records first to last (room for 502 bytes), one thisPageDic entry per word;
// lineBox's left and top are the line's origin in the image, touch the touch rectangle in image
// pixels. Returns the text length in bytes.
int Extract_WordStr(int first, int last, const RcgnChar *records, const CdRect *lineBox,
                    const CdRect *touch, uint16_t *dst, int lineFlag, int lineValue);
int Extract_LineStr(int first, int last, const RcgnChar *records, const CdRect *lineBox,
                    const CdRect *touch, uint16_t *dst, int lineFlag, int lineValue);
// 2 stroke-like, 10 letter or digit (and everything outside ASCII), 1 hyphen or full stop, 4 any
// other printable ASCII.
int LineValidCode(uint16_t c);
// Tolerant search of pattern in text (case, blanks of the text, l/1/i and o/0 folded); the start
// of the first match in text, or null.
const uint16_t *Unistrstr(const uint16_t *text, const uint16_t *pattern);
// True (1) when both strings are longer than one character and one occurs in the other.
int chk_cmpstr(const uint16_t *a, const uint16_t *b);
// Merge boardPageDic into thisPageDic; the page form acts only for language code 11.
void DicOk_LineUpdate();
void DicOk_PageUpdate();

#pragma GCC visibility pop
}

static_assert(offsetof(PageDicEntry, word) == 80);
static_assert(offsetof(PageDicEntry, dicString) == 240);
static_assert(offsetof(PageDicEntry, dicText) == 400);
