/*
 * The lock-and-wipe application's MMI platform layer and its alarms.
 *
 * The engine shows user-interaction screens by calling the QXA_MMI_PL_ functions declared in the
 * engine's MMI bridge (qxa_mmi.h); this module is that layer for liberaseagent. Every screen
 * becomes an application event whose data is a private heap copy of the screen's description
 * (and of the choice list), owned by the event's handler on the application thread; input screens
 * are refused at once with the MMI-unavailable answer. The user's answers come back through the
 * exported mmi_notify_ functions, which feed the observer table the engine handed to
 * QXA_MMI_PL_init.
 *
 * The alarm functions keep each alarm's settings in the registry file (key "ALARM_ID_<id>",
 * values "alarmInterval" and "alarmIsRepeat") and ask the Java service to schedule it.
 *
 * Threads: the QXA_MMI_PL_ functions run on the engine thread and only post; the answer and alarm
 * functions may be called from any thread (the observer table is guarded by a lock).
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/core/qxa_mmi.h"
#include "dm/sdk/source/platform/qxa_pl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Data of EVENT_CHOICELIST_QUERY: the screen copy and the list copy, each owned by the record. */
typedef struct AppChoiceData {
    QXA_MMI_ScreenContext_t *screen;
    QXA_MMI_ListContext_t *list;
} AppChoiceData;

/* ---- Copies handed to the application thread --------------------------------------------- */

/* A heap copy of the screen (its text copied too; a null text stays null), or null when memory
 * runs out (logged). Freed with free_screen_context. */
QXA_MMI_ScreenContext_t *copy_screen_context(const QXA_MMI_ScreenContext_t *screen);
/* Frees the copy and its text; null is ignored. The data of EVENT_INFO_MESSAGE and
 * EVENT_CONF_QUERY. */
void free_screen_context(QXA_MMI_ScreenContext_t *screen);
/* A heap copy of the list: the item array and every item (a null item becomes ""); an empty list
 * copies no item. Null when memory runs out (logged). Freed with free_list_context. */
QXA_MMI_ListContext_t *copy_list_context(const QXA_MMI_ListContext_t *list);
/* Frees every item, the array and the record; null is ignored. */
void free_list_context(QXA_MMI_ListContext_t *list);
/* Frees the pair with both copies; null is ignored. The data of EVENT_CHOICELIST_QUERY. */
void free_choice_data(AppChoiceData *choice);

/* ---- Answers (exported for whatever shows the screens) --------------------------------------- */

/* The engine's entries take no arguments; the callers' extra arguments are accepted and unused.
 * Each returns the entry's result, or QXA_ERR_NO_CONTEXT while no observer table is installed
 * (before QXA_MMI_PL_init or after QXA_MMI_PL_term: the engine is not there to take the answer). */
uint16_t mmi_notify_closed(int32_t arg1, int32_t arg2, int32_t arg3);
/* The confirmation entry with 1 for a non-zero answer, else 0. */
uint16_t mmi_notify_confirmation_query(int32_t answer, int32_t arg2, int32_t arg3);
/* -1: the canceled entry. Otherwise the choice-list entry with bit (selection - 1) set; a
 * selection outside 1 to 32 gives the mask 0. */
uint16_t mmi_notify_choicelist_selection(int32_t selection, int32_t arg2);
uint16_t mmi_notify_timeout(int32_t arg1, int32_t arg2);

/* ---- Alarms ---------------------------------------------------------------------------------- */

/* Stores "alarmInterval" and "alarmIsRepeat" under "ALARM_ID_<id>", then asks Java
 * ("setAlarmByInterval") to schedule the alarm. The registry's result of the first failing write
 * (Java is then not asked), else 0. */
uint16_t dmc_set_alarm_by_interval(int32_t id, int32_t interval, int32_t repeat);
/* Asks Java ("deleteAlarm") to drop the alarm, then deletes the alarm's key (other alarms' keys,
 * "ALARM_ID_10" for id 1 among them, stay). A failure is logged and returned. */
uint16_t dmc_delete_alarm(int32_t id);
/* 1 when the registry holds a non-empty "alarmInterval" for the alarm, else 0. */
int32_t is_alarm_set(int32_t id);

#ifdef __cplusplus
}
#endif
