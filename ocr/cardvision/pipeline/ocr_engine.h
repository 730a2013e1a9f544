// The binding of the outside OCR engine (libKelOcrEngine, linked by name): it starts the engine
// for one of 45 language options, hands it one 8-bit line image at a time, turns the engine's
// result tree into a flat array of character records for the line recognition and the result
// strings, frees the tree, and restarts the engine for the same option when a recognition fails.
//
// State is module-global and used by one caller at a time (the Java thread of the running
// processing call). The engine's result tree becomes the binding's once a recognition returns:
// AndroidKelvarOCR walks it without trusting its counts (a null array or a negative count holds no
// entries) and frees every level of it.
#pragma once

#include <cstdint>

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

// One recognised character.
struct RcgnChar {
    int16_t confidence;   // 50 for codes 0x21 to 0x7E and a leading blank, else 20
    int16_t second;       // 0
    int16_t blanksAfter;  // blanks after this character; 100 (and more) marks a line break
    int16_t scriptClass;  // 1 below 0x7F, 2 Hangul syllable, 3 ideograph, 4 kana, 5 other
    int16_t fifth;        // not written by the binding
    uint16_t code;        // UTF-16 code
    int32_t left, top, right, bottom;  // line-image pixels (the engine's low 16 bits, signed)
    uint8_t lowCode;                   // low byte of the code
    uint8_t highCode;                  // high byte of the code (0 below 0x7F)
};

// Room a caller gives AndroidKelvarOCR: records written per line at most.
constexpr int kRcgnCharMax = 250;
// Language options 0 to kOcrLangOptions - 1 start the engine.
constexpr int kOcrLangOptions = 45;

extern int setLangOpt;            // option the engine was last started for; -1 when none
extern uint16_t destination[65];  // application id handed to the engine, filled on first use
extern const char32_t *source;    // the application id as 32-bit characters
extern char OcrDataPath1[1024];   // external OCR data directory (rewritten by the session start)
extern char OcrDataPath2[512];    // private OCR data directory
extern int whichDBStorage;        // 1 selects OcrDataPath1, anything else OcrDataPath2
extern int KelVAREng_able;        // recognition enabled
extern int mOCRcb_flg;            // the engine called mOCRcb (cleared before each recognition)
extern int mOCRcb_c_flg;          // the engine called mOCRcb_c

// Starts the engine for a language option (ending a running engine first); 1 on success, 0 for
// a negative option (nothing touched), an option above 44 (the engine is left released) or a
// failed start (setLangOpt keeps its value).
int Ostrel_SetCJKOCR(int option);
// Recognises one 8-bit line image into chars (room for kRcgnCharMax records); returns the record
// count, 0 on any failure. A failed recognition restarts the engine for setLangOpt.
int AndroidKelvarOCR(const CdImage *line, RcgnChar *chars);
// The engine's progress and completion callbacks.
int mOCRcb(int32_t percent);
void mOCRcb_c(int32_t status);
// The 8-bit text of records first to last, with a carriage return after a line break and a blank
// after any other counted blank; at most 250 bytes and the terminator in out. Returns the length.
int test_Str_Space(int first, int last, const RcgnChar *chars, char *out);

#pragma GCC visibility pop
}

// Ends the engine when it runs (the session close uses this); a released engine is not ended
// twice. setLangOpt keeps its value, so that the next failed recognition restarts the engine.
void ocrEngineRelease();
// Whether the binding has a running engine.
bool ocrEngineRunning();
