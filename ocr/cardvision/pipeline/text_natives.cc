// The C side of the Java natives' text and message calls (see text_natives.h).
#include "ocr/cardvision/pipeline/text_natives.h"

extern "C" {

int JNI_parms[4];
char SetMsgbuf[512];
uint16_t PhraseIstr[300][64];
uint16_t PhraseWstr[300][64];
CdRect PhraseArea[300];
int PhraseNum = 0;

int Ostrel_getWordsValue(const uint16_t *units, int count) {
    if (units == nullptr) return 0;
    int total = 0, run = 0;
    for (int i = 0; i < count; ++i) {
        const uint16_t c = units[i];
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'' || c < 0x20 || c > 0x7E;
        if (word) {
            ++run;
        } else {
            total += run;
            run = 0;
        }
    }
    return total + run;
}

int Ostrel_FocusImageProcessing(unsigned char *, int, int) { return 0; }

}  // extern "C"
