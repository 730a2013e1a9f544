/*
 * The lock-and-wipe client's platform layer for its engine release: what it offers beyond the
 * engine's platform headers (platform/qxa_pl_log.h, qxa_client_pl_registry.h,
 * qxa_client_pl_storage.h), whose functions it implements for this release.
 *
 * Log output goes to the Android log under the tag "QXA", the engine's level picking the priority
 * (error, warning, info, info, debug for levels 1, 3, 4, 5, 6; trace lines and any other level are
 * not written). Each call formats into a buffer of its own, so threads never share a line.
 *
 * The registry is the text file "reg.conf" in the working directory, read afresh by every call and
 * rewritten whole through "reg_new.conf" (synchronous writes, 0600), a rename and a sync of the
 * working directory, so that a power cut cannot bring the old file back. One process-wide
 * lock covers each call from the read to the rename, so calls from different threads never lose
 * one another's changes.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The registry's file and the temporary file a rewrite goes through. */
#define QXA_CLIENT_PL_REGISTRY_FILE "reg.conf"
#define QXA_CLIENT_PL_REGISTRY_NEW_FILE "reg_new.conf"
/* A registry line is read with at most this many characters. */
#define QXA_CLIENT_PL_REGISTRY_READ_LIMIT 4829
/* The result of a registry read when the file holds no entry at all. */
#define QXA_CLIENT_PL_REGISTRY_EMPTY 0xFFFF

/* Writes text at the engine's level (see the table above). Does nothing for a null text. */
void QXA_Client_PL_Linux_LogConsole_output(int32_t level, const char *text);
/* The engine's debug output: the same as QXA_Client_PL_Linux_LogConsole_output. */
void QXA_Client_PL_Linux_LogDebug_output(int32_t level, const char *text);
/* Nothing to set up or end: the Android log needs neither. */
void QXA_Client_PL_Linux_LogConsole_init(void);
void QXA_Client_PL_Linux_LogConsole_term(void);

/* Removes the entry key/name and rewrites the file: 0; 0x8001 when there is no such entry (the
 * file is then untouched); 0x12 for a null name; a failed rewrite's result. */
uint16_t QXA_Client_PL_Registry_deleteKeyValue(const char *key, const char *name);

/* Stores "y" or "n" under the empty key ("/" and the name): the set's result. */
uint16_t registry_set_is(const char *name, int32_t flag);
/* *out = 1 when the value stored by registry_set_is begins with 'y', else 0; the read's result
 * (*out is left alone when the read fails). */
uint16_t registry_get_is(const char *name, int32_t *out);

#ifdef __cplusplus
}
#endif
