// The firmware-update client's screen layer for the engine: every engine screen and progress report
// becomes a framework event, the UIALERT machine shows each screen to the Java side and hands the
// user's answer back to the engine's MMI result entry points. Also the registry's yes/no flags and
// the setter of the update-package file name.
#include "dm/dma/bl/dma_mmi.h"

#include <string.h>

#include "dm/dma/bl/fumo_binding.h"  // g_debug_qxa
#include "dm/dma/core/dma_engine.h"
#include "dm/dma/core/dma_names.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"

namespace {

// Screen types of DMA_VAR_UI_ALERT_TYPE.
constexpr int32_t kAlertInfo = 1;
constexpr int32_t kAlertConfirmation = 2;
constexpr int32_t kAlertInput = 3;
// DMA_VAR_UI_ALERT_DEFAULT_CMD of a screen without a default answer.
constexpr int32_t kNoDefaultCommand = -1;
// The layer's answer for list screens: not supported.
constexpr uint16_t kScreenNotSupported = 3;

// The engine's result entry points, copied at init; they stay valid after term.
QXA_MMI_Observer s_observer;

// Posts DMA_MSG_UI_ALERT with the screen's values; the default command only for confirmations.
void postAlert(int32_t type, const QXA_MMI_ScreenContext_t *screen, const int32_t *defaultCommand) {
    const char *text = screen != nullptr ? screen->displayText : nullptr;
    const int32_t maxDisplayTime =
        screen != nullptr ? static_cast<int32_t>(screen->maxDisplayTime) : 0;
    DMA_Value *command = defaultCommand != nullptr
                             ? DMA_allocVarInt(DMA_VAR_UI_ALERT_DEFAULT_CMD, *defaultCommand)
                             : nullptr;
    if (DMA_postEventValues(DMA_MSG_UI_ALERT, DMA_allocVarInt(DMA_VAR_UI_ALERT_TYPE, type),
                            DMA_allocVarStr(DMA_VAR_UI_ALERT_TEXT, text),
                            DMA_allocVarInt(DMA_VAR_UI_ALERT_MAXDT, maxDisplayTime), command,
                            static_cast<DMA_Value *>(nullptr)) != 0) {
        DMA_LOGE("Could not post the UI alert of type %d", type);
    }
}

// The integer percentage of QXA_MMI_PL_updateProgress.
int32_t progressPercent(uint32_t current, uint32_t max) {
    if (current > max) {
        DMA_LOGW("QXA_MMI_PL_updateProgress: PROGRESS OVERRUN %u of %u\n", current, max);
        return 0;
    }
    const uint32_t perMille = max / 1000;
    if (perMille == 0) return 0;
    const uint32_t percent = (current / 10) / perMille;
    return static_cast<int32_t>(percent > 100 ? 100 : percent);
}

// Calls one entry point of the engine, when the engine has handed over its table.
template <typename Call>
void notifyEngine(const char *action, uint16_t (*entry)(Call), Call argument) {
    if (entry == nullptr) {
        DMA_LOGE("%s: the engine's MMI observer is not set", action);
        return;
    }
    uint16_t result = entry(argument);
    if (result != 0) DMA_LOGW("%s: the engine refused the answer (%#x)", action, result);
}

void notifyEngine(const char *action, uint16_t (*entry)(void)) {
    if (entry == nullptr) {
        DMA_LOGE("%s: the engine's MMI observer is not set", action);
        return;
    }
    uint16_t result = entry();
    if (result != 0) DMA_LOGW("%s: the engine refused the answer (%#x)", action, result);
}

// One global transition of UIALERT: the answer event runs its action, nothing else changes.
int addAnswer(DMA_SmDeclaration *sm, int eventId, DMA_ActionFunc action, const char *name,
              DMA_ValueElement parameter) {
    if (parameter.type == DMA_EL_VAL_NONE) {
        return DMA_Declare_addTransition(
            sm, DMA_Declare_transEvent(eventId),
            DMA_Declare_transAction(action, name, DMA_Declare_gotoSetVarNone()),
            DMA_Declare_transGo(0, DMA_Declare_goto_listEnd()), DMA_Declare_listEnd());
    }
    return DMA_Declare_addTransition(
        sm, DMA_Declare_transEvent(eventId),
        DMA_Declare_transAction(action, name, parameter, DMA_Declare_gotoSetVarNone()),
        DMA_Declare_transGo(0, DMA_Declare_goto_listEnd()), DMA_Declare_listEnd());
}

// The global transition that shows a screen: the event's values are copied into the machine's
// variables and sent to the Java side as the same UI event. The default command is first reset,
// so that a screen without one does not show the previous confirmation's (updates of one result
// run last declared first).
int addScreenForward(DMA_SmDeclaration *sm) {
    // The framework puts each listed value at the head of the event: listed last to first, the
    // user side gets type, text, maximum display time and default command in that order.
    int *shown = DMA_intList(0, DMA_VAR_UI_ALERT_DEFAULT_CMD, DMA_VAR_UI_ALERT_MAXDT,
                             DMA_VAR_UI_ALERT_TEXT, DMA_VAR_UI_ALERT_TYPE, 0);
    if (shown == nullptr) return -1;
    return DMA_Declare_addTransition(
        sm, DMA_Declare_transEvent(DMA_MSG_UI_ALERT),
        DMA_Declare_transGo(
            DMA_ANY_RETURN_CODE,
            DMA_Declare_gotoVar(DMA_VAR_UI_ALERT_TYPE,
                                DMA_Declare_gotoSetVarEvt(DMA_VAR_UI_ALERT_TYPE)),
            DMA_Declare_gotoVar(DMA_VAR_UI_ALERT_TEXT,
                                DMA_Declare_gotoSetVarEvt(DMA_VAR_UI_ALERT_TEXT)),
            DMA_Declare_gotoVar(DMA_VAR_UI_ALERT_MAXDT,
                                DMA_Declare_gotoSetVarEvt(DMA_VAR_UI_ALERT_MAXDT)),
            DMA_Declare_gotoVar(DMA_VAR_UI_ALERT_DEFAULT_CMD,
                                DMA_Declare_gotoSetVarEvt(DMA_VAR_UI_ALERT_DEFAULT_CMD)),
            DMA_Declare_gotoVar(DMA_VAR_UI_ALERT_DEFAULT_CMD,
                                DMA_Declare_gotoSetVarInt(kNoDefaultCommand)),
            DMA_Declare_gotoEvent(DMA_MSG_UI_ALERT, shown, 1), DMA_Declare_goto_listEnd()),
        DMA_Declare_listEnd());
}

bool declareUialert(DMA_SmDeclaration *sm) {
    const int temp = TempVar;
    bool ok =
        DMA_Declare_stateVar(sm, DMA_VAR_UI_ALERT_TYPE, DMA_Declare_gotoSetVarInt(0), temp) == 0 &&
        DMA_Declare_stateVar(sm, DMA_VAR_UI_ALERT_TEXT, DMA_Declare_gotoSetVarStr(nullptr), temp) ==
            0 &&
        DMA_Declare_stateVar(sm, DMA_VAR_UI_ALERT_MAXDT, DMA_Declare_gotoSetVarInt(0), temp) == 0 &&
        DMA_Declare_stateVar(sm, DMA_VAR_UI_ALERT_DEFAULT_CMD,
                             DMA_Declare_gotoSetVarInt(kNoDefaultCommand), temp) == 0;
    const DMA_ValueElement none = DMA_Declare_gotoSetVarNone();
    ok = ok &&
         addAnswer(sm, DMA_MSG_UIALERT_CONFIRMATION_ACCEPT, DMA_ACTION(setConfirmationNotifierOK),
                   "setConfirmationNotifierOK", none) == 0 &&
         addAnswer(sm, DMA_MSG_UIALERT_CONFIRMATION_CANCEL,
                   DMA_ACTION(setConfirmationNotifierCancel), "setConfirmationNotifierCancel",
                   none) == 0 &&
         addAnswer(sm, DMA_MSG_UIALERT_INFO_OK, DMA_ACTION(setInfoNotifierOK), "setInfoNotifierOK",
                   none) == 0 &&
         addAnswer(sm, DMA_MSG_UIALERT_INPUT, DMA_ACTION(setInputNotifier), "setInputNotifier",
                   DMA_Declare_gotoSetVarEvt(DMA_VAR_UI_ALERT_TEXT)) == 0 &&
         addAnswer(sm, DMA_MSG_UIALERT_CANCEL, DMA_ACTION(setActionCanceled), "setActionCanceled",
                   none) == 0 &&
         addAnswer(sm, DMA_MSG_UIALERT_TIMEOUT, DMA_ACTION(setActionTimedOut), "setActionTimedOut",
                   none) == 0;
    return ok && addScreenForward(sm) == 0;
}

}  // namespace

extern "C" {

/* ---- The engine's MMI platform layer -------------------------------------------------------- */

int32_t QXA_MMI_PL_init(const QXA_MMI_Observer *observer) {
    DMA_LOGI("QXA_MMI_PL_init()\n");
    if (observer != nullptr) s_observer = *observer;
    return 1;
}

void QXA_MMI_PL_term(void) { DMA_LOGI("QXA_MMI_PL_term()\n"); }

uint16_t QXA_MMI_PL_infoMessage(const QXA_MMI_ScreenContext_t *screen, int32_t) {
    DMA_LOGI("QXA_MMI_PL_infoMessage text: %s",
             screen != nullptr && screen->displayText != nullptr ? screen->displayText : "");
    postAlert(kAlertInfo, screen, nullptr);
    return 0;
}

uint16_t QXA_MMI_PL_confirmationQuery(const QXA_MMI_ScreenContext_t *screen,
                                      int32_t defaultCommand) {
    DMA_LOGI("QXA_MMI_PL_confirmationQuery text: %s",
             screen != nullptr && screen->displayText != nullptr ? screen->displayText : "");
    postAlert(kAlertConfirmation, screen, &defaultCommand);
    return 0;
}

uint16_t QXA_MMI_PL_inputQuery(const QXA_MMI_ScreenContext_t *screen,
                               const QXA_MMI_InputContext_t *) {
    DMA_LOGI("QXA_MMI_PL_inputQuery() STUBBED\n");
    postAlert(kAlertInput, screen, nullptr);
    return 0;
}

uint16_t QXA_MMI_PL_choiceListQuery(const QXA_MMI_ScreenContext_t *,
                                    const QXA_MMI_ListContext_t *) {
    DMA_LOGI("QXA_MMI_PL_choiceListQuery() STUBBED\n");
    return kScreenNotSupported;
}

uint16_t QXA_MMI_PL_listQuery(const QXA_MMI_ScreenContext_t *, const QXA_MMI_ListContext_t *) {
    DMA_LOGI("QXA_MMI_PL_listQuery() STUBBED\n");
    return kScreenNotSupported;
}

void QXA_MMI_PL_updateProgress(uint32_t current, uint32_t max) {
    DMA_LOGI("QXA_MMI_PL_updateProgress current progress: %u max progress: %u", current, max);
    const int32_t percent = progressPercent(current, max);
    if (DMA_postEventValues(DMA_MSG_DNLD_PROGRESS, DMA_allocVarInt(DMA_VAR_DL_PROGRESS, percent),
                            static_cast<DMA_Value *>(nullptr)) != 0) {
        DMA_LOGE("Could not post the download progress %d", percent);
    }
}

/* ---- The UIALERT machine --------------------------------------------------------------------- */

int setConfirmationNotifierOK(int) {
    notifyEngine("setConfirmationNotifierOK", s_observer.notifyConfirmationResult, int32_t{1});
    return 0;
}

int setConfirmationNotifierCancel(int) {
    notifyEngine("setConfirmationNotifierCancel", s_observer.notifyConfirmationResult, int32_t{0});
    return 0;
}

int setInfoNotifierOK(int) {
    notifyEngine("setInfoNotifierOK", s_observer.notifyInfoMsgClosed);
    return 0;
}

int setInputNotifier(int, DMA_Word text) {
    notifyEngine("setInputNotifier", s_observer.notifyInputQueryResult,
                 reinterpret_cast<const char *>(text));
    return 0;
}

int setActionCanceled(int) {
    notifyEngine("setActionCanceled", s_observer.notifyCanceled);
    return 0;
}

int setActionTimedOut(int) {
    notifyEngine("setActionTimedOut", s_observer.notifyTimeoutEvent);
    return 0;
}

int DMA_uialert_init(void) {
    DMA_SmDeclaration *sm = DMA_initSM(DMA_UIALERT_SM_NAME, DMA_SM_NON_PERSISTENT);
    if (sm == nullptr) {
        DMA_LOGE("%s:%d error adding SM %s", __FILE__, __LINE__, DMA_UIALERT_SM_NAME);
        return -1;
    }
    int result = -1;
    if (!declareUialert(sm)) {
        DMA_LOGE("%s:%d error adding SM %s", __FILE__, __LINE__, DMA_UIALERT_SM_NAME);
    } else if (DMA_addSM(sm, "UIALERT_all") != 0) {
        DMA_LOGE("%s:%d error adding SM %s", __FILE__, __LINE__, DMA_UIALERT_SM_NAME);
    } else {
        DMA_LOGI("added SM %s", DMA_UIALERT_SM_NAME);
        result = 0;
    }
    DMA_dumpSM(sm);
    DMA_freeSmDeclaration(sm);
    return result;
}

/* ---- Registry services ----------------------------------------------------------------------- */

uint16_t dmc_qxa_registry_get_is(const char *name, int *flag) {
    // The whole value is read (a value such as "yes" does not fit the three bytes the flag needs);
    // only its first character counts.
    char value[QXA_CLIENT_PL_REGISTRY_LINE_SIZE] = "";
    uint32_t length = sizeof value;
    uint16_t result = QXA_Client_PL_Registry_getStringValue("", name, value, &length);
    const bool read = result == 0 && length <= sizeof value;
    if (flag != nullptr) *flag = read && value[0] == 'y' ? 1 : 0;
    if (result != 0 && g_debug_qxa) DMA_LOGD("Couldn't read %s from registry", name);
    return result;
}

uint16_t setDPFileName(const char *path) {
    DMA_LOGI("setDPFileName:dpfilename is %s", path != nullptr ? path : "");
    return QXA_Client_PL_Registry_setStringValue("", "package_path", path);
}

}  // extern "C"
