/*
 * DM control: the protocol engine's context and its trigger entry. Here so far only what the
 * management tree needs of it: the configured account root.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The DM 1.2 account root: the text of configuration key "12accountroot" (null without one). */
const char *TDM_Context_getAccRoot(void);

#ifdef __cplusplus
}
#endif
