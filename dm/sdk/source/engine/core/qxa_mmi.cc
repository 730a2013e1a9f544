/*
 * The MMI bridge (see qxa_mmi.h): the MMI context in the core's MMI slot, the screen requests to
 * the application's platform layer and the seven result entry points that record the user's
 * answer with the session engine and queue the user-selection trigger.
 *
 * The context holds the next screen's texts only until that screen has been handed to the layer;
 * the maximum progress of a download stays across screens, so a download that shows a screen
 * midway goes on reporting against its own size.
 */
#include "dm/sdk/source/engine/core/qxa_mmi.h"

#include <assert.h>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/tdm/sess/sess_uialert.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_MMI;

QXA_MMI_Context *context() {
    return static_cast<QXA_MMI_Context *>(QXA_CORE_Context_getMMIContext());
}

// The context, made when missing; null when it cannot be made (no core context, no memory).
QXA_MMI_Context *contextMade() {
    QXA_MMI_Context *c = context();
    if (c != nullptr || QXA_CORE_Context_get() == nullptr) return c;
    c = static_cast<QXA_MMI_Context *>(QXA_PL_malloc(sizeof(QXA_MMI_Context)));
    if (c == nullptr) return nullptr;
    QXA_PL_memset(c, 0, sizeof(*c));
    QXA_CORE_Context_setMMIContext(c);
    return c;
}

void freeOptions(QXA_MMI_Context *c) {
    for (uint32_t i = 0; i < c->optionCount; ++i) QXA_PL_free(c->options[i]);
    QXA_PL_free(c->options);
    c->options = nullptr;
    c->optionCount = 0;
}

// Drops what one screen needed; the maximum progress is the download's and stays.
void clearScreen(QXA_MMI_Context *c) {
    QXA_PL_free(c->displayText);
    c->displayText = nullptr;
    freeOptions(c);
    c->defaultSelection = 0;
}

uint16_t showScreen(QXA_MMI_Context *c, int32_t type, const SESS_UIAlertOptions *o) {
    QXA_MMI_ScreenContext_t screen = {c->displayText, o != nullptr ? o->minDisplayTime : 0,
                                      o != nullptr ? o->maxDisplayTime : 0};
    switch (type) {
        case TDM_MMI_SCREEN_INFO:
            if (QXA_MMI_PL_infoMessage == nullptr) break;
            return QXA_MMI_PL_infoMessage(&screen, 1);
        case TDM_MMI_SCREEN_CONFIRM: {
            if (QXA_MMI_PL_confirmationQuery == nullptr) break;
            // The alert's default 1 (reject) or 2 (accept) becomes 0 or 1; none becomes -1.
            const int32_t defaultCommand =
                (o != nullptr ? static_cast<int32_t>(o->defaultConfirmation) : 0) - 1;
            return QXA_MMI_PL_confirmationQuery(&screen, defaultCommand);
        }
        case TDM_MMI_SCREEN_INPUT: {
            if (QXA_MMI_PL_inputQuery == nullptr) break;
            QXA_MMI_InputContext_t input = {};
            if (o != nullptr) input = {o->inputType, o->echoType, o->maxLength, o->defaultText};
            return QXA_MMI_PL_inputQuery(&screen, &input);
        }
        case TDM_MMI_SCREEN_SINGLE_CHOICE:
        case TDM_MMI_SCREEN_MULTI_CHOICE: {
            if (QXA_MMI_PL_choiceListQuery == nullptr) break;
            QXA_MMI_ListContext_t list = {c->options, c->optionCount, c->defaultSelection,
                                          type == TDM_MMI_SCREEN_MULTI_CHOICE ? 1 : 0};
            return QXA_MMI_PL_choiceListQuery(&screen, &list);
        }
        default:
            assert(!"unknown MMI screen type");
            break;
    }
    QXA_LOG_ERROR(kLog, "No MMI platform layer for screen type %d\n", type);
    return TDM_MMI_ERR_NO_CONTEXT;
}

// Records an answer; the trigger is queued only when the session engine took it.
uint16_t notifyTaken(uint16_t recorded) {
    if (recorded != 0) {
        QXA_LOG_WARNING(kLog, "MMI answer not taken (0x%x): no screen waits for one\n", recorded);
        return recorded;
    }
    return QXA_notifyMMIEvent();
}

}  // namespace

extern "C" {

uint16_t QXA_MMI_init(void) { return 0; }

void QXA_MMI_term(void) {
    QXA_MMI_Context *c = context();
    if (c == nullptr) return;
    clearScreen(c);
    QXA_PL_free(c);
    QXA_CORE_Context_setMMIContext(nullptr);
}

int32_t TDM_MMI_init(void) {
    static const QXA_MMI_Observer kObserver = {
        QXA_MMI_Observer_notifyInfoMsgClosed,    QXA_MMI_Observer_notifyConfirmationResult,
        QXA_MMI_Observer_notifyInputQueryResult, QXA_MMI_Observer_notifyChoiceListQueryResult,
        QXA_MMI_Observer_notifyCanceled,         QXA_MMI_Observer_notifyTimeoutEvent,
        QXA_MMI_Observer_notifyMmiUnavailable,
    };
    if (QXA_MMI_PL_init == nullptr) {
        QXA_LOG_ERROR(kLog, "No MMI platform layer to take the observer table\n");
        return 0;
    }
    return QXA_MMI_PL_init(&kObserver);
}

void TDM_MMI_term(void) {
    if (QXA_MMI_PL_term != nullptr) QXA_MMI_PL_term();
}

uint16_t TDM_MMI_setDisplayText(const char *text) {
    QXA_MMI_Context *c = contextMade();
    if (c == nullptr) return TDM_MMI_ERR_NO_CONTEXT;
    if (text == nullptr) return 0;
    char *copy = QXA_UTL_strdup(text);
    if (copy == nullptr) return TDM_MMI_ERR_COPY;
    QXA_PL_free(c->displayText);
    c->displayText = copy;
    return 0;
}

uint16_t TDM_MMI_setOptionList(const char *const *options, uint32_t defaultSelection,
                               uint32_t count) {
    if (count == 0) return 0;
    QXA_MMI_Context *c = contextMade();
    if (c == nullptr) return TDM_MMI_ERR_NO_CONTEXT;
    freeOptions(c);
    c->defaultSelection = defaultSelection;
    c->options = static_cast<char **>(QXA_PL_malloc(sizeof(char *) * count));
    if (c->options == nullptr) return TDM_MMI_ERR_NO_CONTEXT;
    for (uint32_t i = 0; i < count; ++i) {
        c->options[i] = QXA_UTL_strdup(options[i] != nullptr ? options[i] : "");
        if (c->options[i] == nullptr) return TDM_MMI_ERR_OPTION_COPY;
        c->optionCount = i + 1;
    }
    return 0;
}

uint16_t TDM_MMI_setScreen(int32_t type, const SESS_UIAlertOptions *screenOptions) {
    QXA_MMI_Context *c = contextMade();
    if (c == nullptr) return TDM_MMI_ERR_NO_CONTEXT;
    const uint16_t result = showScreen(c, type, screenOptions);
    clearScreen(c);
    return result;
}

void TDM_MMI_setMaxProgress(uint32_t max) {
    QXA_MMI_Context *c = contextMade();
    if (c == nullptr) return;
    c->maxProgress = max;
    if (QXA_MMI_PL_updateProgress != nullptr) QXA_MMI_PL_updateProgress(0, max);
}

void TDM_MMI_setCurrentProgress(uint32_t current) {
    QXA_MMI_Context *c = contextMade();
    if (c == nullptr) return;
    if (QXA_MMI_PL_updateProgress != nullptr) QXA_MMI_PL_updateProgress(current, c->maxProgress);
}

uint16_t QXA_MMI_Observer_notifyInfoMsgClosed(void) {
    return notifyTaken(MMI_TDM_command(MMI_TDM_CMD_ANSWERED));
}

uint16_t QXA_MMI_Observer_notifyConfirmationResult(int32_t accepted) {
    return notifyTaken(
        MMI_TDM_command(accepted != 0 ? MMI_TDM_CMD_ANSWERED : MMI_TDM_CMD_REJECTED));
}

uint16_t QXA_MMI_Observer_notifyInputQueryResult(const char *text) {
    uint16_t recorded = MMI_TDM_setUserDetails(text);
    if (recorded == 0) recorded = MMI_TDM_command(MMI_TDM_CMD_ANSWERED);
    return notifyTaken(recorded);
}

uint16_t QXA_MMI_Observer_notifyChoiceListQueryResult(uint32_t selection) {
    uint16_t recorded = MMI_TDM_setSelection(selection);
    if (recorded == 0) recorded = MMI_TDM_command(MMI_TDM_CMD_ANSWERED);
    return notifyTaken(recorded);
}

uint16_t QXA_MMI_Observer_notifyCanceled(void) {
    return notifyTaken(MMI_TDM_command(MMI_TDM_CMD_CANCELED));
}

uint16_t QXA_MMI_Observer_notifyTimeoutEvent(void) {
    return notifyTaken(MMI_TDM_command(MMI_TDM_CMD_TIMEOUT));
}

uint16_t QXA_MMI_Observer_notifyMmiUnavailable(void) {
    return notifyTaken(MMI_TDM_command(MMI_TDM_CMD_UNAVAILABLE));
}

}  // extern "C"
