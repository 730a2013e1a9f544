/*
 * Persistent data: the engine's small handle for keeping values across restarts in the registry
 * file. A handle names one registry key (the key, or the key and a sub-key joined by a backslash);
 * through it callers store and read string, integer and byte-string values by name, and delete the
 * key with its values. Integers are stored as decimal text, byte strings as upper-case hex text
 * (read back in either case). The NIA store, the firmware-update object and the client's
 * state-machine persistence keep their state this way.
 *
 * A handle is used by one caller at a time; the registry serialises its own accesses. Every
 * registry failure (an absent value, an integer text that is not a number) comes back as 0x6402.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every registry failure seen through a handle gives the engine's QXA_ERR_STORAGE. */

typedef struct QXA_PersistentData {
    char *keyPath; /* owned */
} QXA_PersistentData;

/* 0; 0x6001 for a null handle pointer or key; 0x11 (nothing left allocated). A null sub-key gives
 * the key alone. */
uint16_t QXA_PersistentData_init(QXA_PersistentData **handle, const char *key, const char *subKey);
/* Frees the handle and clears the pointer; null does nothing. */
void QXA_PersistentData_term(QXA_PersistentData **handle);

/* Each: 0; 0x12 for a null handle; 0x6402 for a registry failure. */
uint16_t QXA_PersistentData_deleteKey(QXA_PersistentData *handle);
uint16_t QXA_PersistentData_writeString(QXA_PersistentData *handle, const char *name,
                                        const char *value);
/* In: *size is the buffer's size; out: the value's length with its NUL (0 for an empty value). The
 * value is copied only into a given buffer that is large enough. */
uint16_t QXA_PersistentData_readString(QXA_PersistentData *handle, const char *name, char *buffer,
                                       uint32_t *size);
uint16_t QXA_PersistentData_writeInt(QXA_PersistentData *handle, const char *name, uint32_t value);
uint16_t QXA_PersistentData_readInt(QXA_PersistentData *handle, const char *name, uint32_t *value);
/* Stores the bytes as hex text: 0; 0x6001 for null bytes; 0x11; as writeString. */
uint16_t QXA_PersistentData_writeBin(QXA_PersistentData *handle, const char *name,
                                     const uint8_t *bytes, uint32_t length);
/* In: *length is the buffer's size; out: the stored value's byte count. A null buffer asks for the
 * count. A value longer than the buffer gives 0x6001 with the needed count and writes nothing; a
 * text of odd length or with a non-hex character gives 0x6001. */
uint16_t QXA_PersistentData_readBin(QXA_PersistentData *handle, const char *name, uint8_t *buffer,
                                    uint32_t *length);

#ifdef __cplusplus
}
#endif
