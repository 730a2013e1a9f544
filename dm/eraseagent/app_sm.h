/*
 * The lock-and-wipe application's state machine.
 *
 * sm_app runs on the application thread only (app_bridge.h hands it every posted event in order).
 * It waits for the Java service and starts the engine (app_qxa.h), follows whether a DM session
 * runs, and turns an incoming WAP push into a server-initiated DM session once its format has
 * been checked: the WSP header must parse, the notification package must be longer than 24 bytes
 * and carry 02 C8 00 00 00 at bytes 16 to 20 (version field 11, user-interaction mode 0, server
 * initiator, reserved bits 0); its digest is verified by the engine. The lock, unlock and wipe
 * work arrives inside the DM session as Exec commands and never passes through here.
 *
 * States entered: 0 (unloaded, until the engine thread's first event), 1 (idle), 19 (a DM session
 * runs) and 26 (a push was accepted, until its session starts). Log tag "SM".
 */
#pragma once

#include <stdint.h>

#include "dm/eraseagent/app_bridge.h"
#include "dm/sdk/source/engine/core/qxa_session.h"
#include "dm/sdk/source/engine/core/qxa_trigger.h"

#ifdef __cplusplus
extern "C" {
#endif

enum AppState {
    STATE_UNLOADED = 0,
    STATE_INIT = 1,
    STATE_START_DM = 19,
    STATE_WAPPUSH_RECEIVED = 26,
};
/* Number of named states (0 to 40). */
#define APP_STATE_COUNT 41

/* The state names 0 to 40, ended by {-1, null}. */
extern const AppCodeName g_stateNames[];

/* One step of the machine with an event and its data. */
void sm_app(int32_t event, uintptr_t data);
/* 1 when sm_app takes ownership of the data of this event (it frees it, or posts it again); the
 * dispatcher frees the data of every other event. */
int32_t sm_app_takes_data(int32_t event);
void set_state(int32_t state);
/* The current state (any thread may read it). */
int32_t get_state(void);
/* Names for the log, null for a number without a name. */
const char *event_name(int32_t event);
const char *state_name(int32_t state);

/* The notification callback of the engine: a non-zero vendor-specific length is warned about; a
 * non-zero user-interaction mode posts EVENT_APP_BAD_NIA_MSG, mode 0 EVENT_APP_NIA_STARTING.
 * Returns 0. */
uint16_t nia_callback(int32_t uiMode, uint16_t version, const uint8_t *vendorData,
                      uint16_t vendorLength, QXA_SessionContext *sessionContext);
/* Deletes "<files dir>/tree_new.xml" when it exists with 0 bytes. */
void remove_temp_tree(void);
/* Parses the push's WSP header and hands its body to the engine with the callback (no session
 * context): the engine's result; 16 when the header does not parse (logged); 0x6001 for a null
 * record or callback. The machine itself applies the stricter push acceptance. */
uint16_t qxa_trigger_nia(const AppPushRecord *push, QXA_NIACallback callback);

/* Test seam: the waits of the machine (1000 ms: re-posting while the service or the engine is not
 * ready). */
void sm_app_set_retry_wait(uint32_t milliseconds);

#ifdef __cplusplus
}
#endif
