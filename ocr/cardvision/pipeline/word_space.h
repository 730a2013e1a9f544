// Word-space estimation of recognised English lines: from the character boxes of one line it
// decides after which characters a word space belongs and writes their blanksAfter counts. The
// thresholds come from percentile readings of 8-bit height, width and gap histograms (indices 1
// to 119 are read); the character classes decide how wide a gap beside narrow letters and
// punctuation must be, and Hangul syllables are told apart by their shape type (korean.h).
#pragma once

#include <cstdint>

#include "ocr/cardvision/pipeline/ocr_engine.h"

extern "C" {
#pragma GCC visibility push(default)

// Estimates the word spaces of count records (kind 0), then widens every positive blanksAfter to
// the gap measured in half line heights when that exceeds 1. A line whose records all have no
// height is left as it is. Returns the pairs visited.
int Adjust_SpaceRange(int count, RcgnChar *chars);
// Raises blanksAfter where a gap holds a word space (a larger existing count stays; rule-of-gap
// counts are 1 to 16). kind 0 is the plain reading; above 0 both-wide gaps qualify by a third of
// the wide width, above 2 only kind 5's wider gaps qualify in the general rule. Nothing changes for
// count <= 2 or a line with no measurable character widths (0 is returned); else the pairs
// visited.
int Add_engWidSpace(int kind, int count, RcgnChar *chars);
// 1 for narrow characters ("!():;[]il|" and '1'), 2 for ',' and '.', else 0.
int SpaceExpType(int ch);
// Turns entries 1..119 into running sums in place; the index + 1 below which fewer than percent
// per cent of the counts lie (at least 2).
int Get_histoCHwidth(uint8_t *hist, int percent);
// The gap beyond the median that 70 per cent of the gaps stay below, past 1.2 times the median;
// 120 when there is none.
int Get_histoSpace(const uint8_t *hist);

#pragma GCC visibility pop
}  // extern "C"
