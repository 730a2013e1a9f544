// Fake actions for the firmware-update machine: one function per action of its table, each
// taking all twelve parameter words and handing them, with the action's name, to one hook that the
// test or fuzz program sets. The table of parameter shapes says how many words each action is
// declared with and what they carry, so that a hook can read them as the real action would and
// check that no word past them was passed. Used by the machine's table test and its fuzz target.
#pragma once

#include <stddef.h>
#include <string.h>

#include "dm/dma/bl/fumo_sm.h"
#include "dm/dma/core/dma_sm.h"

namespace fumo_fake {

// Receives every call of a fake action; its result is the action's result.
using Hook = int (*)(const char *name, int eventId, const DMA_Word *words);

inline Hook &hook() {
    static Hook h = nullptr;
    return h;
}

// Parameter shapes, one letter per declared parameter: 'i' an integer from the machine (a variable
// or a constant: always one integer word), 'e' an integer from the event (one word when the event
// carries an integer, otherwise whatever the framework makes of another kind), 'B' a byte string
// from the event (two words: length, then address).
struct Shape {
    const char *name;
    const char *letters;
};

inline const Shape *shapes(size_t *count) {
    static const Shape kShapes[] = {
        {"fwu_onNia", "B"},
        {"DMA_tallgrass_FUMO_userCheck", ""},
        {"fwu_onConfirmDownload", "e"},
        {"fwu_reset_fwu_status", ""},
        {"fwu_reset_fwu_status_on_nia", ""},
        {"DMA_tallgrass_FUMO_triggerReport", "iiiii"},
        {"fwu_retry_report", "iiiii"},
        {"fwu_abort_report", ""},
        {"fwu_result_setDownloadBearer", "ie"},
        {"fwu_result_setDownloadResume", "ie"},
        {"fwu_result_setInstallDelay", "ie"},
        {"fwu_notification_setting", ""},
        {"fwu_configChangedToAutomatic", ""},
        {"fwu_configChangedToManual", ""},
        {"fwu_deferDownload", "e"},
        {"fwu_initResumeExpireTimer", ""},
        {"fwu_cancelDownloadConfirmSession", ""},
        {"fwu_getDownloadAlarmTime", "i"},
        {"fwu_startDownload", "ii"},
        {"fwu_onStartDonwload", ""},
        {"DMA_tallgrass_FUMO_downloadProgress", "ie"},
        {"DMA_tallgrass_FUMO_cancelSession", ""},
        {"fwu_downloadAborted", "ie"},
        {"fwu_downloadCompleted", ""},
        {"fwu_poweredOnDownloadDefered", "i"},
        {"fwu_cancelDeferedSession", ""},
        {"fwu_resumeDeferedDownload", "i"},
        {"fwu_setResumeDl", "iii"},
        {"fwu_resumeDownload", "i"},
        {"fwu_resumeDefer", ""},
        {"fwu_autoResumeDownload", "iiiii"},
        {"fwu_autoResumeDownloadOnNia", "iiiiiB"},
        {"fwu_cancelResumeDlSession", ""},
        {"fwu_getUpdateDruationTime", ""},
        {"fwu_checkUpdateCondition", ""},
        {"fwu_getUpdateAlarmTime", "i"},
        {"fwu_rescheduleUpdateAtTime", ""},
        {"fwu_setUpdateDefered", "i"},
        {"fwu_poweredOnDeferedUpdate", "i"},
        {"fwu_cancelUpdate", ""},
        {"fwu_updateAtTimeCome", ""},
        {"fwu_startUpdate", ""},
        {"fwu_getUpdateResult", ""},
    };
    *count = sizeof kShapes / sizeof kShapes[0];
    return kShapes;
}

// The shape letters of the named action, or null for a name the table lacks.
inline const char *shapeOf(const char *name) {
    size_t count = 0;
    const Shape *all = shapes(&count);
    for (size_t i = 0; i < count; ++i) {
        if (strcmp(all[i].name, name) == 0) return all[i].letters;
    }
    return nullptr;
}

// Words the shape is declared with (a byte string counts two).
inline size_t declaredWords(const char *letters) {
    size_t n = 0;
    for (const char *c = letters; *c != '\0'; ++c) n += *c == 'B' ? 2 : 1;
    return n;
}

#define FUMO_FAKE_ACTION(name)                                                              \
    inline int fake_##name(int eventId, DMA_Word w1, DMA_Word w2, DMA_Word w3, DMA_Word w4, \
                           DMA_Word w5, DMA_Word w6, DMA_Word w7, DMA_Word w8, DMA_Word w9, \
                           DMA_Word w10, DMA_Word w11, DMA_Word w12) {                      \
        const DMA_Word words[DMA_MAX_ACTION_WORDS] = {w1, w2, w3, w4,  w5,  w6,             \
                                                      w7, w8, w9, w10, w11, w12};           \
        return hook() != nullptr ? hook()(#name, eventId, words) : 0;                       \
    }
FUMO_ACTION_LIST(FUMO_FAKE_ACTION)
#undef FUMO_FAKE_ACTION

// The table of the fakes.
inline const FumoActionTable *table() {
    static const FumoActionTable kFakes = {
#define FUMO_FAKE_ENTRY(name) DMA_ACTION(fake_##name),
        FUMO_ACTION_LIST(FUMO_FAKE_ENTRY)
#undef FUMO_FAKE_ENTRY
    };
    return &kFakes;
}

}  // namespace fumo_fake
