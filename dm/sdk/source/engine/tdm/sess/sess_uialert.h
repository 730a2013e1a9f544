/*
 * Server Alerts inside a management session: the user-interaction alerts 1100 (display), 1101
 * (confirmation), 1102 (text input), 1103 (single choice) and 1104 (multiple choice), which become
 * screens of the MMI bridge and, once the user answered, the Alert's status (with item data and
 * per-item statuses for input and choice alerts); the session alerts 1222, 1223 and 1225; every
 * other code goes to the operation table's generic-alert slot.
 *
 * The command processing meets a user-interaction alert twice: in state MgmtUI it calls
 * handleUIAlert with the alert still at the head of the COMMAND queue, to show the screen, and
 * stops while the user answers; once the user-selection trigger moved the session to MgmtOpen it
 * runs the Alert through SESS_doAlertCmd, whose second pass builds the status.
 *
 * Everything runs on the engine thread except the three answer recorders (MMI_TDM_command,
 * MMI_TDM_setUserDetails, MMI_TDM_setSelection), which the MMI bridge's result entry points call
 * on the platform layer's thread. The answer record is guarded by a lock of its own and takes an
 * answer only while a shown screen waits for one and no answer is recorded yet: a stray answer, a
 * second answer, or anything after a cancel changes nothing.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/core/qxa_mmi.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/platform/qxa_pl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Alert codes handled here. */
#define SESS_ALERT_DISPLAY 1100
#define SESS_ALERT_CONFIRM 1101
#define SESS_ALERT_INPUT 1102
#define SESS_ALERT_SINGLE_CHOICE 1103
#define SESS_ALERT_MULTI_CHOICE 1104
#define SESS_ALERT_NEXT_MESSAGE 1222
#define SESS_ALERT_SESSION_ABORT 1223
#define SESS_ALERT_NO_END_OF_DATA 1225

/* Results of the alert handling. The engine's shared codes name the others: a bad option
 * QXA_ERR_BAD_OPTION (the alert ignores it), a choice item without data QXA_ERR_FIELD_MISSING,
 * data with a length and no bytes QXA_ERR_PART_MISSING, an answer that is rejected, cancelled,
 * timed out or missing QXA_ERR_ANSWER_NEGATIVE. */
#define SESS_ERR_ITEMS_MISSING 0x6106  /* fewer items than the alert needs */
#define SESS_ERR_SCREEN_REFUSED 0x610A /* too many choices, or the screen was refused */
#define SESS_ERR_SERVER_ABORTED 0x610B /* the server aborted the session (1223) */
/* An answer that came when none could be taken: QXA_ERR_NOT_HANDLED. */

/* Most choices a choice alert may carry (one bit each of the selection set). */
#define SESS_UIALERT_MAX_CHOICES 32

/* Answer commands of MMI_TDM_command. */
typedef enum MMI_TDM_Command {
    MMI_TDM_CMD_NONE = 0,
    MMI_TDM_CMD_REJECTED = 1,
    MMI_TDM_CMD_ANSWERED = 2,
    MMI_TDM_CMD_CANCELED = 3,
    MMI_TDM_CMD_TIMEOUT = 4,
    MMI_TDM_CMD_UNAVAILABLE = 5
} MMI_TDM_Command;

/* The user's answer. */
typedef struct MMI_TDM_Response {
    uint32_t command;   /* MMI_TDM_Command */
    char *inputText;    /* owned; SESS_UIALERT_INPUT_FAILED when the copy failed */
    uint32_t selection; /* bit k: option k + 1; before the answer the default selection */
    uint32_t optionCount;
} MMI_TDM_Response;

/* The marker an input text takes when its copy could not be made. */
#define SESS_UIALERT_INPUT_FAILED ((char *)(intptr_t)-1)

/* The UI-alert context: one per session engine, reached through SESS_Context_uiAlertContext. */
typedef struct SESS_UIAlertContext {
    SESS_Item *cursor;                 /* walks the Alert's items */
    char *displayText;                 /* owned text of the second item */
    char **options;                    /* owned texts of the choice items */
    SESS_UIAlertOptions screenOptions; /* parsed from the first item */
    int32_t mmiError;                  /* non-zero: the screen could not be prepared or shown */
    MMI_TDM_Response response;         /* the user's answer (guarded, see above) */
    int32_t awaitingAnswer;            /* a shown screen waits: answers are taken */
    int32_t answerParts;               /* bits of the answer parts recorded (text, selection) */
} SESS_UIAlertContext;

/* Runs one server Alert; it goes to the STATUS queue first, so it gets a Status whatever happens.
 * 0 in MgmtUI when a screen is shown and the session waits; otherwise 0 (the DM state then moves
 * to MgmtOpen) or the failure. */
uint16_t SESS_doAlertCmd(SESS_Cmd *cmd);
/* The two passes of a user-interaction alert (by DM state: MgmtUI shows the screen, MgmtOpen
 * turns the recorded answer into statuses). First pass: 0 when the screen is shown. Second pass:
 * 0 for 200 and 405, 0x6109 for 500, 304, 214 and 408, or the failure. */
uint16_t handleUIAlert(SESS_Cmd *cmd, uint32_t alertCode);
/* Clears the MMI error before the first pass of a new alert. */
void SESS_resetMmiError(void);

/* Parses an options text ("NAME=value" joined by '&') of the alert code into the options and the
 * response's default selection. Stops at the first bad option with 0x6105 (what was parsed before
 * it stays); 0x11 when the default text cannot be copied. The default text is owned by the caller
 * (free it with QXA_PL_free). */
uint16_t SESS_parseUIAlertOptions(const char *text, uint32_t alertCode,
                                  SESS_UIAlertOptions *options, uint32_t *selection);

/* Answer recorders, for the MMI bridge's result entry points (any thread). Each returns 0 when
 * the answer was taken, 0x6500 when no shown screen waits or an answer is already recorded.
 * MMI_TDM_command takes 1 to 5 (anything else is refused with 0x10). setUserDetails with null
 * records nothing and answers 0. */
uint16_t MMI_TDM_command(uint32_t command);
uint16_t MMI_TDM_setUserDetails(const char *text);
uint16_t MMI_TDM_setSelection(uint32_t selection);

/* Drops what a pending alert holds (texts, options, the recorded answer) and stops waiting: for
 * the end of a session that ended between the two passes. */
void SESS_UIAlert_reset(void);

#ifdef __cplusplus
}
#endif
