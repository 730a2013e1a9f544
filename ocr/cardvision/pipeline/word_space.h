// Word-space estimation of recognised English lines: the character classes that decide how wide a
// gap must be, and the percentile readings of the 8-bit height, width and gap histograms
// (indices 1 to 119 are read) from which the thresholds come.
#pragma once

#include <cstdint>

extern "C" {
#pragma GCC visibility push(default)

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
