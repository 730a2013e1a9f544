// What the Java natives keep and compute in C: the four ints and the text of SetMsgData (nothing
// reads them), the phrase list that nothing fills (300 phrases of recognised text and word form in
// 128-byte slots, and their boxes), the word-unit count of getWordsValue and the focus-image call
// that does nothing. The natives themselves are in the shipped file only.
#pragma once

#include <cstdint>

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

extern int JNI_parms[4];
extern char SetMsgbuf[512];
extern uint16_t PhraseIstr[300][64];
extern uint16_t PhraseWstr[300][64];
extern CdRect PhraseArea[300];
extern int PhraseNum;

// Units of the first count units that lie in word runs: letters a-z and A-Z, the apostrophe and
// any unit outside 0x20 to 0x7E.
int Ostrel_getWordsValue(const uint16_t *units, int count);
// Does nothing; 0.
int Ostrel_FocusImageProcessing(unsigned char *image, int a, int b);

#pragma GCC visibility pop
}  // extern "C"
