/*
 * The registry file: small named values (strings and unsigned integers) of the engine and its
 * client, kept in one text file ("reg.conf" in the working directory unless overridden, see
 * qxa_client_pl_storage.h).
 *
 * Values are grouped under keys; a key is a path of names joined by backslashes, and a value's
 * full name is its key, a slash and the value's name. The file holds one "<full name>=<value>"
 * line per entry. It is read once into an in-memory list and rewritten in full after every change
 * through "<name>.new" and a rename, so a crash never leaves a half-written registry.
 *
 * Every operation but term runs under one process-wide recursive lock, load and rewrite included,
 * so the engine thread, the client's queue thread and Java threads may all call in.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest full name (key, slash, name) the registry holds. */
#define QXA_CLIENT_PL_REGISTRY_MAX_NAME 255
/* A line of the file, line feed included, stays below this many bytes. */
#define QXA_CLIENT_PL_REGISTRY_LINE_SIZE 4096

/* 0: keys exist only as prefixes of full names. */
uint16_t QXA_Client_PL_Registry_createKey(const char *key);
/* Removes every entry whose full name is the key or begins with the key and a slash (deeper keys
 * stay), then rewrites the file. The rewrite's result, or a load error. */
uint16_t QXA_Client_PL_Registry_deleteKey(const char *key);
/* Stores value (null: empty) under key (null: the name alone) and name, then rewrites the file.
 * 0; 0x8001 when the full name would be longer than 255 characters; 0x6001 when the name holds an
 * equals sign or a line feed, the value a line feed, or the line would not fit the file; 0x11 out
 * of memory (nothing changed); a load error; the rewrite's error (the change stays in memory). */
uint16_t QXA_Client_PL_Registry_setStringValue(const char *key, const char *name,
                                               const char *value);
/* 0 with *length = the needed length (value length + 1, 0 for an empty value); the value is copied
 * only when buffer is given and *length was at least that. 0x8001 when there is no such entry
 * (buffer and length untouched); 0x12 for a null key, name or length; 0x11; a load error. */
uint16_t QXA_Client_PL_Registry_getStringValue(const char *key, const char *name, char *buffer,
                                               uint32_t *length);
/* Stores the decimal text of value. */
uint16_t QXA_Client_PL_Registry_setIntValue(const char *key, const char *name, uint32_t value);
/* Reads a decimal value: the read's error; -1 when the text is not a complete decimal number (an
 * empty value included), *value then holding what was converted; else 0. */
int32_t QXA_Client_PL_Registry_getIntValue(const char *key, const char *name, uint32_t *value);
/* Frees the in-memory registry; the next operation reads the file again. Only when no other thread
 * uses the registry. */
void QXA_Client_PL_Registry_term(void);

#ifdef __cplusplus
}
#endif
