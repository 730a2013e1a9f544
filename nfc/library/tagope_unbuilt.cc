/*
 * The tag type whose procedures this library does not carry yet (NFC Forum Type 1): its presets
 * fail, so the process manager refuses every operation on such a tag (2) before any command, and
 * its procedures end at once with result 1 should the dispatcher ever reach them. Nothing here
 * pretends to succeed.
 */
#include "nfc/controller/nfc_log.h"
#include "nfc/library/tagope.h"

#define TAGOPE_UNBUILT(N)                                                                 \
    int TAGOPE_type##N##_checkProc(TagOpeData *data) { return tagopeEnd(data, 1); }       \
    int TAGOPE_type##N##_readProc(TagOpeData *data) { return tagopeEnd(data, 1); }        \
    int TAGOPE_type##N##_writeProc(TagOpeData *data) { return tagopeEnd(data, 1); }       \
    int TAGOPE_type##N##_check_readProc(TagOpeData *data) { return tagopeEnd(data, 1); }  \
    int TAGOPE_type##N##_check_writeProc(TagOpeData *data) { return tagopeEnd(data, 1); } \
    int TAGOPE_type##N##_setReadOnlyProc(TagOpeData *data) { return tagopeEnd(data, 1); } \
    int TAGOPE_type##N##_isFormatProc(TagOpeData *data) { return tagopeEnd(data, 1); }    \
    int TAGOPE_type##N##_doFormatProc(TagOpeData *data) { return tagopeEnd(data, 1); }    \
    int TAGOPE_preset_chkNDEF_type##N(void) { return -1; }                                \
    int TAGOPE_preset_readData_type##N(void) { return -1; }                               \
    int TAGOPE_preset_writeData_type##N(void) { return -1; }                              \
    int TAGOPE_preset_readOnly_type##N(void) { return -1; }                               \
    int TAGOPE_preset_doFormat_type##N(void) { return -1; }                               \
    int TAGOPE_preset_isFormat_type##N(const uint8_t *, uint16_t) { return -1; }

TAGOPE_UNBUILT(1)
