/*
 * The engine's configuration store: named settings with a kind, a default and, for enumerations,
 * a table of value names.
 *
 * Protocol code reads keys at the moment it needs them, so a change takes effect at the next use;
 * the embedding application and a few engine parts write them. Keys are found by name (or alias)
 * in 75 buckets chosen by the name's first character, each chain sorted by name; usage, dump and
 * release walk buckets 0 to 74 and each chain in order. A read of a key that does not exist, or
 * before the store exists, gives 0 (or null for text).
 *
 * The store lives in the engine core context's configuration slot (qxa_core.h): QXA_Config_init
 * creates it with every default during engine creation and QXA_Config_term frees it, so a program
 * that reads the configuration creates an engine first.
 *
 * Threads: every set runs under the recursive engine core mutex, so a change callback may set
 * further keys. Once the engine has started only keys flagged QXA_CONFIG_SET_AFTER_START accept a
 * value (the others answer 0x6500). Reads take no lock: a text is returned as the stored pointer,
 * valid until that key is set again; the text keys cannot be set after start.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The key record and its constants, one layout for every release: the lock-and-wipe release keeps
 * its keys in a keyed store of its own (dm/eraseagent/qxa_utl_config.h), whose record is this one.
 *
 * Kinds of a key. */
#define QXA_CONFIG_TEXT 0
#define QXA_CONFIG_BOOL 1
#define QXA_CONFIG_U32 2
#define QXA_CONFIG_ENUM 3

/* Flags of a key. */
#define QXA_CONFIG_HIDDEN 0x1          /* refused by QXA_Config_setValue, left out of usage */
#define QXA_CONFIG_SET_AFTER_START 0x2 /* may be set after the engine has started */

#define QXA_CONFIG_BUCKETS 75

/* One name of an enumeration; a table ends with a row whose name is null (value -1). The first
 * row carrying a value is that value's canonical name. */
typedef struct QXA_ConfigEnumValue {
    const char *name;
    int32_t value;
} QXA_ConfigEnumValue;

typedef struct QXA_ConfigItem QXA_ConfigItem;
typedef uint16_t (*QXA_ConfigChangeFunc)(QXA_ConfigItem *item);

struct QXA_ConfigItem {
    QXA_ConfigItem *next; /* next key in the same bucket */
    const char *name;     /* constant */
    uint32_t type;        /* QXA_CONFIG_TEXT ... QXA_CONFIG_ENUM */
    uint32_t flags;
    const char *usage;                 /* constant or null */
    const char *defaultValue;          /* constant, or null (the release's store) */
    const QXA_ConfigEnumValue *values; /* value table or null */
    const char *alias;                 /* second name or null */
    QXA_ConfigChangeFunc onChange;     /* called after every successful set; its result wins */
    uintptr_t value; /* text: owned copy; boolean 0/1; number; enumeration value */
};

/* Creates the 75 buckets in the core context and every key with its default: 0; 0x11 when the
 * buckets, a key or a default's copy cannot be allocated (no store is left); 0x12 without core
 * context. Any other result of applying a default is ignored. */
uint16_t QXA_Config_init(void);
/* Frees every key and the store and clears the slot; nothing when there is none. */
void QXA_Config_term(void);

/* 1 when the key exists and is not hidden: *result (when given) then holds the set's result:
 * 0; 0x10 malformed text (the value stays; the refusal is logged); 0x11; 0x6500 after start for a
 * key without QXA_CONFIG_SET_AFTER_START, or no store; or the change callback's result. 0 for an
 * unknown or hidden key, *result untouched. */
int QXA_Config_setValue(const char *name, const char *text, uint16_t *result);
/* Sets through QXA_Config_setValue; 0x10 for an unknown or hidden key. A boolean is written as
 * "True" or "False", a number as unsigned decimal text. */
uint16_t QXA_Config_setStr(const char *name, const char *text);
uint16_t QXA_Config_setIBool(const char *name, uint32_t flag);
uint16_t QXA_Config_setIU32(const char *name, uint32_t number);
/* Sets an enumeration key by value (the first row carrying it); 0x10 for an unknown or hidden key
 * or a value no row has (the choices are logged). */
uint16_t QXA_Config_setEnum(const char *name, int32_t value);

/* Text of a text key, canonical name of an enumeration's value (null when no row has it); null for
 * an unknown key or another kind. */
const char *QXA_Config_getStr(const char *name);
/* The key's value word: 0 or 1, the number, the enumeration row's value; 0 for an unknown key. */
uint32_t QXA_Config_getIBool(const char *name);
uint32_t QXA_Config_getIU32(const char *name);
int32_t QXA_Config_getEnum(const char *name);

/* "dmversion" by value, then (when that gave 0) the text of "12accountroot"; the first failure. */
uint16_t QXA_Config_setDMAccountConfiguration(int32_t version, const char *accountRoot);
#if !QXA_ENGINE_RELEASE_LAW
/* Writes "dmversion" and "12accountroot" to whichever pointer is given. */
void QXA_Config_getDMAccountConfiguration(int32_t *version, const char **accountRoot);
/* "dmserver" 1 (flag set) or 0, then (when that gave 0) the place-holder name. */
uint16_t QXA_Config_setIsUsingWEDMServer(uint32_t flag, const char *placeHolderName);
#endif
/* 0x6001 for an account root of "./SyncML/DMAcc", DM 1.1.2 or no account root; else 0. */
uint16_t QXA_Config_checkConfiguration(void);
/* Change callback of "dmserver": value 1 sets the place-holder "IBM" and makes the account name
 * optional; value 2 allows bootstrap to overwrite an account. Its set's result, 0 otherwise. */
uint16_t dmserverConfigCB(QXA_ConfigItem *item);

/* One line per key that is not hidden, straight to the log output without prefix. */
void QXA_Config_usage(void);
/* Every key with its value, at level 6. */
void QXA_Config_dumpConfiguration(void);

#ifdef __cplusplus
}
#endif
