// The older, clock-timed capture entry of a camera application that called the library directly
// with 24-bit preview frames: per road it runs the lens search (focus.h) or the dictionary
// preview (preview_entries.h), guarded against re-entry, and draws the guide frames; with it come
// the legacy button map, the KS X 1001 row tests and the stubs other code calls. The state is
// module-global, for one camera at a time.
#pragma once

#include <cstdint>

#include "ocr/cardvision/analysis/cdimage.h"

extern "C" {
#pragma GCC visibility push(default)

extern int PreView_Opt;    // option bits (0x13 at load); 0x10 selects the dictionary preview
extern int PreView_Focus;  // lens-search kind; 0 turns it off, below 2 the smaller guide box

// Road 4: with option 0x10 counts the frame and runs the lens search. Road 0: with option 0x10
// the dictionary preview; otherwise, with a lens-search kind, the search and the two guide
// frames around the centred box (tone 1 on it, tone 2 four pixels out). Returns the latest
// clock reading (milliseconds of a steady clock).
int PELICAN_ImageCapture(CdImage *frame, int unused, int road);
// The lens search on the frame unless one is running; a lens position found (0 or more) goes to
// the camera tuning hook.
void AppFocus_PreView(const CdImage *frame, int count);
// The dictionary preview on the frame unless one is running or skip is set.
void AppDic_PreView(const CdImage *frame, int mode, int skip);
// The legacy on-screen button under a touch at (x, y) of a screen scaled by scale: 100, 10 to 16,
// or 0 (also for a scale that is not a positive finite number).
int Check_Button(float scale, int x, int y);
// The camera tuning hook: no effect, 1.
int SetCam_ISPdatas(int value);
// 1 when the two bytes (big-endian) lie in the KS X 1001 hanja rows 0xCAA0 to 0xFDFF, else 0.
int is_hanja(const unsigned char *code2);
// 1 when the two bytes lie in the KS X 1001 Hangul rows 0xB0A1 to 0xC8FE, else 0.
int is_hangul(const unsigned char *code2);
// A view hook of raw bytes: does nothing.
void View_img(const unsigned char *pixels, int length, ...);
// Stubs that other code calls: 0.
int UnsharpMask(void);
int NNrcgn_CdNum(void);
int stdCD2Rect_PCRrcgn(void);
int LinesRecognize_Rcg2(void);

#pragma GCC visibility pop
}  // extern "C"

namespace tavi::cardvision {

// The entry's own counters and guards.
struct LegacyCapture {
    int focusFrames = 0;  // frames counted on road 4
    int dicFrames = 0;    // dictionary previews run
    bool focusRunning = false, dicRunning = false;
    int firstClock = 0, lastClock = 0;
    bool started = false;
};
LegacyCapture &legacyCapture();

}  // namespace tavi::cardvision
