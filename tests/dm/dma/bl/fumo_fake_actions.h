// Fake actions for the firmware-update machine: one function per action of its table, each
// taking all twelve parameter words and handing them, with the action's name, to one hook that the
// test or fuzz program sets. The table of parameter shapes says how many words each action is
// declared with and what they carry, so that a hook can read them as the real action would and
// check that no word past them was passed. Also the machine's states and integer variables in
// declaration order, and the test-only jump transitions that put the machine into any state with
// given variables. Used by the machine's table test and its fuzz target.
#pragma once

#include <stddef.h>
#include <string.h>

#include <vector>

#include "dm/dma/bl/fumo_sm.h"
#include "dm/dma/core/dma_names.h"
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

// ---- Putting the machine into any state --------------------------------------------------------

// The machine's states, in the order it declares them.
inline constexpr const char *kStates[] = {
    "FUMO_idle",
    "FUMO_netSessionInit",
    "FUMO_confirmDownload",
    "FUMO_confirmDownloadProceed",
    "FUMO_startDownload",
    "FUMO_downloadProgress",
    "FUMO_downloadDeferred",
    "FUMO_downloadDeferredProceed",
    "FUMO_setResumeDl",
    "FUMO_resumeDL",
    "FUMO_readyForUpdate",
    "FUMO_confirmUpdate",
    "FUMO_updateCheckError",
    "FUMO_setUpdateDefered",
    "FUMO_updateDeferred",
    "FUMO_startUpdate",
    "FUMO_updateHandoffed",
    "FUMO_sendReport",
    "FUMO_report",
    "FUMO_reportPending",
};
inline constexpr int kStateCount = sizeof kStates / sizeof kStates[0];

// The machine's integer variables, in the order it declares them (FWU_VAR_UPDATE_DESCRIPTION, its
// one string variable, is not among them).
inline const std::vector<int> &intVars() {
    static const std::vector<int> kVars = {
        DMA_VAR_DP_SIZE,
        DMA_VAR_DL_PROGRESS,
        FWU_VAR_ERROR,
        DMA_VAR_FUMO_UPDATE_RESULT,
        FWU_VAR_IS_NIA_SESSION,
        FWU_VAR_RESUME_EXPIRE_AT_TIME,
        FWU_VAR_SCHEDULED_DNLD_TIME,
        FWU_VAR_UPDATE_AT_TIME,
        FWU_VAR_UPDATE_DURATION_TIME,
        FWU_VAR_DOWNLOAD_BEARER,
        FWU_VAR_DOWNLOAD_RESUME_COUNT,
        FWU_VAR_DOWNLOAD_RESUME_REASON,
        FWU_VAR_INSTAL_DELAY_REASON,
        FWU_VAR_ACCEPTABLE_BEARER,
        FWU_VAR_DOWNLOAD_ON_CONFIRM,
        FWU_VAR_DOWNLOADING_TERMINATED,
        FWU_VAR_IS_ALLOW_TO_NOTIFY,
        FWU_VAR_UI_MODE_OVERRIDE,
        FWU_VAR_REBOOT_ON_UPDATED,
    };
    return kVars;
}

// Adds the jump transitions: one global transition per state, on the event id `base` + the state's
// index in kStates, that goes to that state and copies every integer variable from the event.
// 0, or -1 when the declaration refused one.
inline int addJumpTransitions(DMA_SmDeclaration *sm, int base) {
    auto copy = [](int id) { return DMA_Declare_gotoVar(id, DMA_Declare_gotoSetVarEvt(id)); };
    int result = 0;
    for (int i = 0; i < kStateCount; ++i) {
        if (DMA_Declare_addTransition(
                sm, DMA_Declare_transEvent(base + i),
                DMA_Declare_transGo(
                    0, DMA_Declare_gotoState(kStates[i]), copy(DMA_VAR_DP_SIZE),
                    copy(DMA_VAR_DL_PROGRESS), copy(FWU_VAR_ERROR),
                    copy(DMA_VAR_FUMO_UPDATE_RESULT), copy(FWU_VAR_IS_NIA_SESSION),
                    copy(FWU_VAR_RESUME_EXPIRE_AT_TIME), copy(FWU_VAR_SCHEDULED_DNLD_TIME),
                    copy(FWU_VAR_UPDATE_AT_TIME), copy(FWU_VAR_UPDATE_DURATION_TIME),
                    copy(FWU_VAR_DOWNLOAD_BEARER), copy(FWU_VAR_DOWNLOAD_RESUME_COUNT),
                    copy(FWU_VAR_DOWNLOAD_RESUME_REASON), copy(FWU_VAR_INSTAL_DELAY_REASON),
                    copy(FWU_VAR_ACCEPTABLE_BEARER), copy(FWU_VAR_DOWNLOAD_ON_CONFIRM),
                    copy(FWU_VAR_DOWNLOADING_TERMINATED), copy(FWU_VAR_IS_ALLOW_TO_NOTIFY),
                    copy(FWU_VAR_UI_MODE_OVERRIDE), copy(FWU_VAR_REBOOT_ON_UPDATED),
                    DMA_Declare_goto_listEnd()),
                DMA_Declare_listEnd()) != 0) {
            result = -1;
        }
    }
    return result;
}

}  // namespace fumo_fake
