/*
 * Session utilities: result classification, the protocol-version functions of the session
 * operation table, the query and %-decoding of target URIs, and the fields of a DM account in the
 * management tree (credentials in AppAuth entries chosen by their level, addresses in AppAddr
 * entries, or the flat leaves of a DM 1.1.2 account).
 *
 * Every function runs on the engine thread; none keeps state of its own. Value outputs are owned
 * NUL-terminated copies that the caller frees with QXA_PL_free.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Item flags. */
#define SESS_ITEM_MORE_DATA 0x01
#define SESS_ITEM_SOURCE_LOCNAME 0x08
#define SESS_ITEM_TARGET_LOCNAME 0x10
#define SESS_ITEM_TNDS 0x20      /* the item belongs to a TNDS expansion */
#define SESS_ITEM_TNDS_TREE 0x40 /* the item's data was a TNDS tree (last of its list) */

/* Meta information of a command or item; texts owned. */
typedef struct SESS_Meta {
    uint32_t maxMsgSize;
    uint32_t maxObjSize;
    uint32_t size;
    char *type;
    char *format;
    char *nextNonce;
    char *mark;
    char *anchorNext;
    char *anchorLast;
} SESS_Meta;

/* Item data: length bytes, not NUL-terminated; none when the length is 0. */
typedef struct SESS_Data {
    uint32_t length;
    uint8_t *data;
} SESS_Data;

/* One item of a queued command, owned by the command. */
typedef struct SESS_Item {
    char *sourceUri;
    char *targetUri;
    char *receivedTargetUri;
    SESS_Meta *meta;
    SESS_Data *data;
    uint32_t flags;
    uint32_t statusCode;
    int32_t synchronousExec;
    struct SESS_Item *next;
} SESS_Item;

struct SESS_Cmd;

void freeMeta(SESS_Meta *meta);
void freeData(SESS_Data *data);
void freeItemList(SESS_Item *first);
/* Frees the command with its meta, items and the owned texts of its type. */
void freeCmd(struct SESS_Cmd *cmd);
/* Conversions between toolkit PCDATA and session records; 0x10 for a PCDATA of the wrong kind or
 * an unparsable number, 0x11 when memory runs out. Outputs are none on failure, except that
 * pcdataToIU32 leaves its output alone. */
void freePcdata(SmlPcdata *pcdata);
uint16_t pcdataToIU32(uint32_t *number, const SmlPcdata *pcdata);
uint16_t pcdataToStr(char **text, const SmlPcdata *pcdata);
uint16_t strToPcdata(SmlPcdata **pcdata, const char *text);
SmlPcdata *iu32ToPcdata(uint32_t number);
/* 0x6108 for a data record whose length is set but whose bytes are missing. */
uint16_t dataToStr(char **text, const SESS_Data *data);
uint16_t pcdataToData(SESS_Data **data, const SmlPcdata *pcdata);
uint16_t dataToPcdata(SmlPcdata **pcdata, const SESS_Data *data);
/* A MetInf extension PCDATA (kind 1) to a new meta; none for no PCDATA or an empty one. */
uint16_t pcdataToMeta(SESS_Meta **meta, const SmlPcdata *pcdata);
/* The meta as a new MetInf extension PCDATA; none when it carries nothing to send. */
uint16_t metaToPcdata(SmlPcdata **pcdata, const SESS_Meta *meta);
/* A command's toolkit item list to a new chain of items. A TNDS tree as the Data of the last item
 * is expanded (with enable_tnds) into one item per tree node, appended to the toolkit list too.
 * On failure the chain is freed and *first is none. */
uint16_t copyItemList(SESS_Item **first, SmlItemList *list);
/* Fills a toolkit item (zeroed by the caller) from a session item of a command of the type:
 * Base64-encodes "bin" data when XML or the forced encoding asks for it (the item's data and
 * format change), then meta, data, Source and Target. The toolkit item's parts are new. */
uint16_t convertSessItemToSml(SESS_Item *item, SmlItem *smlItem, uint32_t commandType);
/* Decodes "b64" data in place and sets the format to "bin"; a failure leaves the format. */
uint16_t decodeItemData(SESS_Item *item);
/* Shallow merge: a copy of the base, each non-zero field of the overriding meta replacing its
 * own; the mark is the base's. Texts are shared: never free the output with freeMeta. */
void SESS_combineMeta(SESS_Meta *out, const SESS_Meta *base, const SESS_Meta *overriding);

/* Every item of the chain whose status is still 0 gets the code; returns the first item. */
SESS_Item *setResultCodes(SESS_Item *first, uint32_t code);

/* True when the code, taken as a signed 16-bit number, lies in 0x3000..0x3FFF: an Exec result
 * carrying a SyncML status plus 0x3000. */
int32_t isSynchronousExec(uint32_t code);
/* True for 200..299 and 1200..1299, after taking 0x3000 off a synchronous Exec result. */
int32_t SESS_UTIL_isSuccessRange(uint32_t code);
/* Flag 1 for "DM/1.1", 0 for "DM/1.2"; 0x10 for anything else (also for none). */
uint16_t SESS_isProtocolDm112(int32_t *flag, const char *protocol);
/* By "dmversion": 1 gives "DM/1.1" and "1.1", 2 gives "DM/1.2" and "1.2"; any other value leaves
 * both alone. Returns the dmversion value. The texts are constants. */
int32_t SESS_UTIL_getProtoAndVersion(const char **protocol, const char **version);

/* Sets *query to the "?prop=" or "?list=" of the URI's last segment, else to null. */
void parseURI(const char *uri, uint32_t length, const char **query);
/* Copies source to destination with "+" as a space and "%XX" as its byte; destination needs as
 * many bytes as the source. */
void decodeRFC2396format(char *destination, const char *source);

/* Tree values, read and written with the unrestricted identity. */
uint16_t fetchTreeValue(const char *uri, char **value, uint32_t *length);
uint16_t fetchAccountValue(const char *account, const char *relative, char **value,
                           uint32_t *length);
uint16_t setAccountValue(const char *account, const char *relative, const char *value,
                         uint32_t length);

/* AppAuth fields of the entry of a level ("CLCRED" or "SRVCRED"); 0x6003 without such entry. */
uint16_t SESS_getNameFromDMAcc(const char *level, const char *account, char **value,
                               uint32_t *length);
uint16_t SESS_getPswFromDMAcc(const char *level, const char *account, char **value,
                              uint32_t *length);
uint16_t SESS_getNonceFromDMAcc(const char *level, const char *account, char **value,
                                uint32_t *length);
uint16_t SESS_getAAuthTypeFromDMAcc(const char *level, const char *account, char **value,
                                    uint32_t *length);
uint16_t SESS_UTIL_setAccountNonce(const char *level, const char *account, const char *value,
                                   uint32_t length);
uint16_t setAccountAAuthNameInactiveAcc(const char *level, const char *account, const char *value,
                                        uint32_t length);
uint16_t setAccountAuthSecretInactiveAcc(const char *level, const char *account, const char *value,
                                         uint32_t length);
uint16_t setAccountAAuthTypeInactiveAcc(const char *level, const char *account, const char *value,
                                        uint32_t length);

/* The same fields of the session's account; 0x12 without a session record. */
struct SESS_SessionData;
uint16_t SESS_getNameFromTree(const char *level, const struct SESS_SessionData *session,
                              char **value, uint32_t *length);
uint16_t SESS_getPswFromTree(const char *level, const struct SESS_SessionData *session,
                             char **value, uint32_t *length);
uint16_t SESS_getNonceFromTree(const char *level, const struct SESS_SessionData *session,
                               char **value, uint32_t *length);
uint16_t SESS_getAAuthTypeFromTree(const char *level, const struct SESS_SessionData *session,
                                   char **value, uint32_t *length);
uint16_t SESS_setAccountNonce(const char *level, const struct SESS_SessionData *session,
                              const char *value, uint32_t length);

/* The session's credentials, read once per session and cached in the session record; the leaf is
 * the DM 1.1.2 leaf (and the server name's fall-back). Each returns a new copy; 0x12 without a
 * session record. */
uint16_t fetchInitialAccountClientAAuthName(struct SESS_SessionData *session, const char *leaf,
                                            char **value, uint32_t *length, int32_t isDm112);
uint16_t fetchInitialAccountClientAAuthSecret(struct SESS_SessionData *session, const char *leaf,
                                              char **value, uint32_t *length, int32_t isDm112);
uint16_t fetchInitialAccountServerAAuthName(struct SESS_SessionData *session, const char *leaf,
                                            char **value, uint32_t *length, int32_t isDm112);
uint16_t fetchInitialAccountServerAAuthSecret(struct SESS_SessionData *session, const char *leaf,
                                              char **value, uint32_t *length, int32_t isDm112);
/* Overwrites with zeros and frees the session's credential cache, its nonces and its server
 * Cred; the session end calls it. */
void SESS_UTIL_clearSessionSecrets(struct SESS_SessionData *session);
/* Space left for the outgoing message: the toolkit's free space, less what the server's smaller
 * MaxMsgSize takes off, less 31 bytes held back; 0 when nothing is left. */
uint32_t getAvailableBuffer(const struct SESS_SessionData *session);

/* AppAddr fields of the account's first AppAddr entry; 0x6003 without one. */
uint16_t getAccountAddr(const char *account, char **value, uint32_t *length);
uint16_t getAccountAddrType(const char *account, char **value, uint32_t *length);
uint16_t getAccountPortNbr(const char *account, char **value, uint32_t *length);
uint16_t setAccountAddrInactiveAcc(const char *account, const char *value, uint32_t length);
uint16_t setAccountAddrTypeInactiveAcc(const char *account, const char *value, uint32_t length);
uint16_t setAccountPortNbrInactiveAcc(const char *account, const char *value, uint32_t length);

/* Notification-package account helpers. They read raw bytes (binary nonces included) and take a
 * credential entry only when its "AAuthLevel" equals the level exactly. */

/* Longest tree URI the helpers build, terminator included. */
#define SESS_UTIL_URI_SIZE 256

/* Reads the leaf at account + "/" + relative (as the unrestricted local caller) into a new buffer
 * (null and 0 for an empty value). 0x6000 when that URI would reach SESS_UTIL_URI_SIZE
 * characters, 0x11 without memory, otherwise the tree's result. */
uint16_t SESS_UTIL_readAccountLeaf(const char *account, const char *relative, uint8_t **value,
                                   uint32_t *length);

/* Reads the leaf entry + "/" + leaf of the account, as SESS_UTIL_readAccountLeaf does. */
uint16_t SESS_UTIL_readEntryLeaf(const char *account, const char *entry, const char *leaf,
                                 uint8_t **value, uint32_t *length);

/* Writes into entry (SESS_UTIL_URI_SIZE bytes) the "AppAuth/<child>" path, relative to the
 * account, of the first of the first two "AppAuth" entries whose "AAuthLevel" equals level
 * exactly. 0x6003 when none does; a failed read of a level is returned. */
uint16_t SESS_UTIL_findAppAuthEntry(const char *account, const char *level, char *entry);

#ifdef __cplusplus
}
#endif
