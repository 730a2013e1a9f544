/*
 * The MMI bridge: the engine's only way to the user. On the way out it collects what the session
 * engine wants to show (a display text, the options of a choice screen, a download progress) in
 * the MMI context of the engine core and hands it, as one screen request, to the application's MMI
 * platform layer (the QXA_MMI_PL_ calls). On the way back it gives that layer a table of seven
 * result entry points; each records the user's answer for the pending user-interaction alert and
 * wakes the engine with the user-selection trigger (302).
 *
 * The set operations and TDM_MMI_setScreen run on the engine thread. The result entry points run
 * on whatever thread the platform layer uses; they only write the session's answer record (which
 * guards itself) and queue a trigger.
 *
 * The platform layer is the application's: its calls are declared weak here. Without a layer no
 * one takes the observer table (TDM_MMI_init answers 0) and every screen fails with 3.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Screen types of TDM_MMI_setScreen. */
#define TDM_MMI_SCREEN_INFO 2
#define TDM_MMI_SCREEN_CONFIRM 3
#define TDM_MMI_SCREEN_INPUT 4
#define TDM_MMI_SCREEN_SINGLE_CHOICE 5
#define TDM_MMI_SCREEN_MULTI_CHOICE 6

/* Results of the set operations and of TDM_MMI_setScreen (besides 0). */
#define TDM_MMI_ERR_COPY 1        /* the display text could not be copied; setScreen: refused */
#define TDM_MMI_ERR_OPTION_COPY 2 /* an option text could not be copied; setScreen: refused */
#define TDM_MMI_ERR_NO_CONTEXT 3  /* the context cannot be made; setScreen: failed */

/* The MMI context (the core's MMI slot), made on first use. */
typedef struct QXA_MMI_Context {
    char *displayText;         /* owned copy of the next screen's text */
    uint32_t maxProgress;      /* the size against which download progress is reported */
    char **options;            /* owned array of owned option texts of the next choice screen */
    uint32_t optionCount;      /* number of option texts held */
    uint32_t defaultSelection; /* bit k: option k + 1 chosen by default */
} QXA_MMI_Context;

/* The seven result entry points handed to the platform layer, in this order. */
typedef struct QXA_MMI_Observer {
    uint16_t (*notifyInfoMsgClosed)(void);
    uint16_t (*notifyConfirmationResult)(int32_t accepted);
    uint16_t (*notifyInputQueryResult)(const char *text);
    uint16_t (*notifyChoiceListQueryResult)(uint32_t selection);
    uint16_t (*notifyCanceled)(void);
    uint16_t (*notifyTimeoutEvent)(void);
    uint16_t (*notifyMmiUnavailable)(void);
} QXA_MMI_Observer;

/* The options of one screen as the session engine parsed them from the alert. */
typedef struct SESS_UIAlertOptions {
    uint32_t minDisplayTime;      /* MINDT, seconds */
    uint32_t maxDisplayTime;      /* MAXDT, seconds */
    uint32_t maxLength;           /* MAXLEN */
    uint32_t echoType;            /* ET: 0 none, 1 text, 2 password */
    uint32_t inputType;           /* IT: 0 none, 1 alphanumeric ... 6 IP address */
    char *defaultText;            /* DR of a text input, owned by the session engine */
    uint32_t defaultConfirmation; /* DR of a confirmation: 0 none, 1 reject, 2 accept */
} SESS_UIAlertOptions;

/* Records handed to the platform layer for the length of one call; the texts stay the bridge's. */
typedef struct QXA_MMI_ScreenContext_t {
    const char *displayText;
    uint32_t minDisplayTime;
    uint32_t maxDisplayTime;
} QXA_MMI_ScreenContext_t;

typedef struct QXA_MMI_InputContext_t {
    uint32_t inputType;
    uint32_t echoType;
    uint32_t maxLength;
    const char *defaultText;
} QXA_MMI_InputContext_t;

typedef struct QXA_MMI_ListContext_t {
    const char *const *options;
    uint32_t optionCount;
    uint32_t defaultSelection;
    int32_t isMultipleSelection;
} QXA_MMI_ListContext_t;

/* Engine core side: init answers 0 (the context is made on first use); term frees the context
 * with everything it owns and clears the slot. */
uint16_t QXA_MMI_init(void);
void QXA_MMI_term(void);

/* Protocol side: hands the observer table to the platform layer and returns what the layer
 * returns (non-zero: it took the table; 0 also when there is no layer). term stops the layer. */
int32_t TDM_MMI_init(void);
void TDM_MMI_term(void);

/* Stores a copy of the text (null: nothing to store). 0, 1 when the copy failed, 3 without a
 * context. */
uint16_t TDM_MMI_setDisplayText(const char *text);
/* Count 0 stores nothing and returns 0. Otherwise replaces the options with copies of the count
 * texts and sets the default selection: 0; 3 when the array or the context cannot be made; 2 when
 * a copy fails (the copies made so far stay counted). */
uint16_t TDM_MMI_setOptionList(const char *const *options, uint32_t defaultSelection,
                               uint32_t count);
/* Shows the prepared screen of the type (2 to 6) through the platform layer, then drops the held
 * texts and options (the stored maximum progress stays). Returns the layer's result: 0 shown, 1
 * and 2 refused, anything else failed; 3 without a context or without a layer. */
uint16_t TDM_MMI_setScreen(int32_t type, const SESS_UIAlertOptions *screenOptions);
/* Stores the maximum and reports progress 0 of it; nothing without a context. */
void TDM_MMI_setMaxProgress(uint32_t max);
/* Reports current against the stored maximum; nothing without a context. */
void TDM_MMI_setCurrentProgress(uint32_t current);

/* The result entry points (their table is the one TDM_MMI_init hands over). Each records the
 * answer with the session engine and, when the answer was taken, queues the user-selection
 * trigger and returns the enqueue's result; an answer that was not taken (no alert waits, or an
 * answer is already recorded) queues nothing and returns the session engine's refusal. */
uint16_t QXA_MMI_Observer_notifyInfoMsgClosed(void);
uint16_t QXA_MMI_Observer_notifyConfirmationResult(int32_t accepted);
uint16_t QXA_MMI_Observer_notifyInputQueryResult(const char *text);
uint16_t QXA_MMI_Observer_notifyChoiceListQueryResult(uint32_t selection);
uint16_t QXA_MMI_Observer_notifyCanceled(void);
uint16_t QXA_MMI_Observer_notifyTimeoutEvent(void);
uint16_t QXA_MMI_Observer_notifyMmiUnavailable(void);

/* The application's MMI platform layer. Weak: an application without one links, and then the
 * bridge treats every screen as failed. */
#define QXA_MMI_PL_WEAK __attribute__((weak))
int32_t QXA_MMI_PL_init(const QXA_MMI_Observer *observer) QXA_MMI_PL_WEAK;
void QXA_MMI_PL_term(void) QXA_MMI_PL_WEAK;
uint16_t QXA_MMI_PL_infoMessage(const QXA_MMI_ScreenContext_t *screen,
                                int32_t infoType) QXA_MMI_PL_WEAK;
uint16_t QXA_MMI_PL_confirmationQuery(const QXA_MMI_ScreenContext_t *screen,
                                      int32_t defaultCommand) QXA_MMI_PL_WEAK;
uint16_t QXA_MMI_PL_inputQuery(const QXA_MMI_ScreenContext_t *screen,
                               const QXA_MMI_InputContext_t *input) QXA_MMI_PL_WEAK;
uint16_t QXA_MMI_PL_choiceListQuery(const QXA_MMI_ScreenContext_t *screen,
                                    const QXA_MMI_ListContext_t *list) QXA_MMI_PL_WEAK;
void QXA_MMI_PL_updateProgress(uint32_t current, uint32_t max) QXA_MMI_PL_WEAK;

#ifdef __cplusplus
}
#endif
