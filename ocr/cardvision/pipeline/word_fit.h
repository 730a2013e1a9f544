// Line choice at the touch point, result selection and the spelling check of the central line:
// Get_wordFitIdx picks the segmented line under the touch point, ValidDictLang the word list of
// the recognition language; check_SamePage and replace_MoreValidWord compare and patch the page
// word tables; CheckLine_SpellWord reads the line nearest the work image's centre and scores its
// words against a word list (the capture decision's test of a page).
#pragma once

#include <cstdint>

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

constexpr int kNoWordList = 100;
constexpr int kFitScoreNone = -1000;  // the score of a line that does not score

int ValidDictLang();
// The line under the touch point, or -1; order gets the indexes sorted by descending score.
int Get_wordFitIdx(const CdRect *touch, DicSeg *lines, int count, int16_t *order, int16_t *score);
void Get_CDCompactRange(const CdImage *image, CdRect *box);
void Quick_idxValSort(const int16_t *values, int16_t *order, int lo, int hi);
// Compares thisPageDic with boardPageDic; matrix has 128 rows of 128 bytes, indexed by the two
// entries' line values (pairs whose line values lie outside 0 to 127 are skipped).
int check_SamePage(unsigned char *matrix, int *dx, int *dy);
int replace_MoreValidWord(int first, int mid, int end);
int check_UnValidString();

int CheckLine_SpellWord(const CdImage *work, DicSeg *segs, int count, int lang, int minMatch);
int Rcgn_CheckWordValue(int row, const CdImage *work, DicSeg *segs, int count, int lang,
                        int minMatch);

#pragma GCC visibility pop
}
