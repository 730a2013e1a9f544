/*
 * The network-initiated alert (NIA) store and context. Every notification the engine accepts is
 * kept in persistent data until the session for it has been dispatched, so that one received just
 * before a restart is not lost: under the key QXA_NIA_KEY the string value "index" lists the
 * stored numbers in ascending order ("3,4,5"), and one sub-key per number holds the byte-string
 * value "buffer" with the notification bytes as they were handed in. New NIAs get the last number
 * plus 1 (1 when the store is empty). The NIA context carries the application's NIA callback from
 * the scheduler's dequeue of an NIA trigger until the session engine has verified the
 * notification.
 *
 * Threads: the store is used from the application's threads (the trigger calls) and from the
 * engine thread (the scheduler's removal); one lock covers each store operation, so that an add
 * and a removal never interleave their read, change and write of the index. The context is used
 * only on the engine thread.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/core/qxa_trigger.h"
#include "dm/sdk/source/pkg/util/dynarray.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QXA_NIA_KEY "SOFTWARE\\TallgrassSoftware\\qXA\\NIA\\"
/* Characters the index may hold; an NIA whose number would not fit is refused. */
#define QXA_NIA_INDEX_MAX 99

typedef struct QXA_NIA_Context {
    QXA_NIACallback callback;
    QXA_SessionContext *sessionContext;
} QXA_NIA_Context;

/* A verified notification, as the session engine hands it over. */
typedef struct TDM_TRG_NotificationData {
    int32_t uiMode;
    uint16_t version;
    uint16_t bodyLength;
    const uint8_t *body;
} TDM_TRG_NotificationData;

/* 0: the context is made when first set. */
uint16_t QXA_NIA_init(void);
/* Frees the context and clears the slot. */
void QXA_NIA_term(void);
/* Stores both, making the context when there is none: 0; 0x11; 0x12 without core context. */
uint16_t QXA_NIA_setContext(QXA_NIACallback callback, QXA_SessionContext *sessionContext);
/* Calls the stored callback with the notification and the stored session context and returns its
 * result; 0x10 when the context has no callback; 0x11 without context. The context is freed in
 * every case. */
uint16_t TDM_TRG_setNotificationData(const TDM_TRG_NotificationData *notification);

/* Stores the trigger's bytes as a new NIA and writes its number into the trigger: 0; 0x12 for a
 * null trigger; 0x6402 for a storage failure or an index that cannot take another number. */
uint16_t QXA_NIA_PS_addNIA(TRG_Data *record);
/* Stores a raw notification: a WAP push's body (a push of content type 0xD8 is refused with
 * 0x6211), or the bytes as they are when they are not a push. */
uint16_t QXA_NIA_PS_addNiaToPS(const uint8_t *data, uint32_t length);
/* A new trigger record (type 2, a copy of the stored bytes, the number) for the caller to free with
 * QXA_MQ_destroyTrgData: 0; 0x11; 0x6402; 0x6001 for a number text that is not a number. */
uint16_t QXA_NIA_PS_readNIA(const char *numberText, TRG_Data **record);
/* A new array of records of every stored NIA in index order; unreadable ones are skipped. */
uint16_t QXA_NIA_PS_readNIAArray(QXA_UTL_DynArray **records);
/* The oldest stored NIA; 0x12 when nothing is stored. */
uint16_t QXA_NIA_PS_getFrontNiaFromPS(TRG_Data **record);
/* Removes NIA n and every older one. */
uint16_t QXA_NIA_PS_removeFromPs(int32_t niaNumber);
uint16_t QXA_NIA_PS_removeAllNias(void);

#ifdef __cplusplus
}
#endif
