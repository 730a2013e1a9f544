/*
 * Names under which the engine core logs trigger types, scheduler states and bootstrap security
 * types. Used only for log lines; every unknown value has a fallback text.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Constant name of a trigger type; "<add new trigger to QXA_DbgTriggerTypeAsString()>" for any
 * value that is not a trigger type. */
const char *QXA_DbgTriggerTypeAsString(uint32_t type);
/* Logs "Switch state: %s => %s\n" at level 6 (component 0) with the two scheduler state names. */
void QXA_Dbg_switchState(int32_t oldState, int32_t newState);
/* Name of a scheduler state (E_SchedState); "Unknown value" outside 0 to 5. */
const char *GetStringE_SchedState(int32_t state);
/* Name of a bootstrap security type (-1 to 3); "Unknown value" for any other. */
const char *GetStringTDM_TRG_Security(int32_t type);

#ifdef __cplusplus
}
#endif
