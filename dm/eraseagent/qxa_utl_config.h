/*
 * Keyed configuration store of the lock-and-wipe client's engine.
 *
 * A store holds named settings, each with a type (text, boolean, unsigned number, enumeration),
 * flags, an optional usage text, default, value table, alias and change callback. Keys sit in 75
 * buckets chosen by the first character of the name ((character - '0') modulo 75), each bucket in
 * ascending name order; dump and usage walk the buckets in order. A name that is empty or begins
 * below '0' belongs to no bucket: such a key is neither stored nor found.
 *
 * Sets run under the store's lock (when it has one; the engine passes its recursive core mutex,
 * so a change callback may set further keys). Once the engine has started, only keys with
 * QXA_UTL_CONFIG_AFTER_START take a value (the others answer 0x6500). A refused set leaves the
 * value as it was. Reads take no lock and return the current word; a text is the stored copy,
 * valid until that key is set again.
 *
 * The engine's own interface to its keys (engine/core/config.h, QXA_Config_*) wraps the store
 * kept in the engine's core context; the store's records are the engine's key records.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/pkg/util/mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The store's key record is the engine's (engine/core/config.h), under the store's own names. */
#define QXA_UTL_CONFIG_TEXT QXA_CONFIG_TEXT
#define QXA_UTL_CONFIG_BOOL QXA_CONFIG_BOOL
#define QXA_UTL_CONFIG_U32 QXA_CONFIG_U32
#define QXA_UTL_CONFIG_ENUM QXA_CONFIG_ENUM
/* Refused by setValue and the setters, left out of usage. */
#define QXA_UTL_CONFIG_HIDDEN QXA_CONFIG_HIDDEN
/* May be set after the engine has started. */
#define QXA_UTL_CONFIG_AFTER_START QXA_CONFIG_SET_AFTER_START
#define QXA_UTL_CONFIG_BUCKETS QXA_CONFIG_BUCKETS

/* One name of a value table; a table ends with a row whose name is null. Several names may share
 * a value; the first row carrying a value is the name a value reads back as. */
typedef QXA_ConfigEnumValue QXA_UTL_configValue;
/* A key: its name is the caller's constant, not copied; usage is shown instead of the generated
 * usage line; values are the enumeration names, or for a text key its allowed texts; a text value
 * is a heap copy owned by the store. */
typedef QXA_ConfigItem QXA_UTL_configKey;
/* Called with the key after every successful set; its result becomes the set's result. */
typedef QXA_ConfigChangeFunc QXA_UTL_configChangeFunc;

typedef struct QXA_UTL_config {
    QXA_UTL_configKey *buckets[QXA_UTL_CONFIG_BUCKETS];
    QXA_UTL_Mutex *lock; /* not owned; null: sets take no lock */
} QXA_UTL_config;

/* A new empty store that sets under the lock; null without memory. */
QXA_UTL_config *QXA_UTL_config_init(QXA_UTL_Mutex *lock);
/* A new empty store without a lock; null without memory. */
QXA_UTL_config *QXA_UTL_config_create(void);
/* Free every key (with its text) and the store; null is ignored. The two are the same. */
void QXA_UTL_config_term(QXA_UTL_config *store);
void QXA_UTL_config_destroy(QXA_UTL_config *store);

/* Declares a key and, when a default is given, sets it (so the change callback runs for it too).
 * 0; 17 without memory for the record; 0x6001 for a null store or a name that belongs to no
 * bucket; or the result of setting the default (the key then stays, with a zero value). */
uint16_t QXA_UTL_config_add(QXA_UTL_config *store, const char *name, uint32_t type, uint32_t flags,
                            const char *usage, const char *defaultValue,
                            const QXA_UTL_configValue *values, const char *alias,
                            QXA_UTL_configChangeFunc onChange);

/* 1 when the key was found (by name or alias) and is not hidden, its set's result then in *result
 * (when given): 0; 16 for text its type refuses (or a null text); 17; 0x6500 without a store or
 * after start for a key without the after-start flag; or the change callback's result. 0 for an
 * unknown or hidden key, *result untouched. */
int QXA_UTL_config_setValue(QXA_UTL_config *store, const char *name, const char *text,
                            uint16_t *result);
/* The set's result; 16 for an unknown or hidden key. A boolean is set as "True" or "False", a
 * number as its decimal text, an enumeration value as the first name paired with it (16 when no
 * name has it). */
uint16_t QXA_UTL_config_setStr(QXA_UTL_config *store, const char *name, const char *text);
uint16_t QXA_UTL_config_setIBool(QXA_UTL_config *store, const char *name, uint32_t flag);
uint16_t QXA_UTL_config_setIU32(QXA_UTL_config *store, const char *name, uint32_t number);
uint16_t QXA_UTL_config_setEnum(QXA_UTL_config *store, const char *name, int32_t value);

/* A text key's text; an enumeration's first name paired with its value (null when none); null for
 * an unknown key and for boolean and number keys, whose value is no text. */
const char *QXA_UTL_config_getStr(const QXA_UTL_config *store, const char *name);
/* The key's value word; 0 for an unknown key. */
uint32_t QXA_UTL_config_getIBool(const QXA_UTL_config *store, const char *name);
uint32_t QXA_UTL_config_getIU32(const QXA_UTL_config *store, const char *name);
int32_t QXA_UTL_config_getEnum(const QXA_UTL_config *store, const char *name);

/* The key found by name or alias, or null. */
QXA_UTL_configKey *QXA_UTL_config_find(const QXA_UTL_config *store, const char *name);

/* Every key and its value at verbose level, between "+" and "-" lines, in bucket order. */
void QXA_UTL_config_dumpConfiguration(const QXA_UTL_config *store);
/* One usage line per key that is not hidden, in bucket order. */
void QXA_UTL_config_usage(const QXA_UTL_config *store);

#ifdef __cplusplus
}
#endif
