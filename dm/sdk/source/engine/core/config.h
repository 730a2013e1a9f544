/*
 * The engine's configuration store: named settings with a kind, a default and, for enumerations,
 * a table of value names.
 *
 * Protocol code reads keys at the moment it needs them, so a change takes effect at the next use;
 * the embedding application and a few engine parts write them. Keys are found by name (or alias)
 * in 75 buckets chosen by the name's first character, each chain sorted by name. A read of a key
 * that does not exist, or before the store exists, gives 0 (or null for text).
 *
 * The store is created with every default by QXA_Config_init and freed by QXA_Config_term.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of a key. */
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
    uint32_t kind;
    uint32_t flags;
    const char *usage;                 /* constant or null */
    const char *defaultValue;          /* constant */
    const QXA_ConfigEnumValue *values; /* value table or null */
    const char *alias;                 /* second name or null */
    QXA_ConfigChangeFunc onChange;     /* called after every successful set; its result wins */
    uintptr_t value; /* text: owned copy; boolean 0/1; number; enumeration value */
};

/* 0, or 0x11 when the store cannot be allocated. Creates every key with its default. */
uint16_t QXA_Config_init(void);
/* Frees every key and the store; nothing when there is none. */
void QXA_Config_term(void);

/* 1 when the key exists and is not hidden (then *result holds the set's result); 0 otherwise. */
int QXA_Config_setValue(const char *name, const char *text, uint16_t *result);
/* Sets through QXA_Config_setValue; 0x10 for an unknown or hidden key. */
uint16_t QXA_Config_setStr(const char *name, const char *text);
uint16_t QXA_Config_setIBool(const char *name, uint32_t flag);
uint16_t QXA_Config_setIU32(const char *name, uint32_t number);
/* Sets an enumeration key by value; 0x10 for an unknown or hidden key or an unknown value. */
uint16_t QXA_Config_setEnum(const char *name, int32_t value);

/* Text of a text key, canonical name of an enumeration's value; null for an unknown key. The text
 * stays valid until the key is set again. */
const char *QXA_Config_getStr(const char *name);
uint32_t QXA_Config_getIBool(const char *name);
uint32_t QXA_Config_getIU32(const char *name);
int32_t QXA_Config_getEnum(const char *name);

#ifdef __cplusplus
}
#endif
