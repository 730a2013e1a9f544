/*
 * The session engine's context (component-context slot 7): the operation table through which the
 * generic session machinery reaches its DM behaviour, the running session's data, the COMMAND,
 * STATUS and RESULT queues, the protocol and version texts, the management-object list and a few
 * hand-over slots.
 *
 * Only the engine thread reaches the context; there is no lock and nothing holds a pointer to it
 * across calls.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The session context's slot (the component number of the build). */
#if QXA_ENGINE_RELEASE_LAW
#define SESS_CONTEXT_SLOT 8
#else
#define SESS_CONTEXT_SLOT 7
#endif
#define SESS_ERR_QUEUE_EMPTY 0x6100

typedef enum SESS_CmdType {
    SESS_CMD_UNDEFINED = 0,
    SESS_CMD_ADD = 1,
    SESS_CMD_ALERT = 2,
    SESS_CMD_ATOMIC_START = 3,
    SESS_CMD_ATOMIC_END = 4,
    SESS_CMD_COPY = 5,
    SESS_CMD_DELETE = 6,
    SESS_CMD_EXEC = 7,
    SESS_CMD_GET = 8,
    SESS_CMD_REPLACE = 9,
    SESS_CMD_RESULTS = 10,
    SESS_CMD_SEQUENCE_START = 11,
    SESS_CMD_SEQUENCE_END = 12,
    SESS_CMD_STATUS = 13,
    SESS_CMD_START_MESSAGE = 14,
    SESS_CMD_END_MESSAGE = 15,
    SESS_CMD_PUT = 16,
    SESS_CMD_SYNC_START = 17,
    SESS_CMD_SYNC_END = 18,
    SESS_CMD_MAP = 19,
    SESS_CMD_LAST = 20
} SESS_CmdType;

/* One queued command. */
typedef struct SESS_Cmd {
    uint32_t type; /* SESS_CmdType */
    char *cmdId;
    uint32_t msgId;
    uint32_t statusCode;
    SESS_Item *items;
    SESS_Meta *meta;
    SmlResults *results;
    /* The alert code of an ALERT, the Final flag of an END_MESSAGE, the correlator text (owned)
     * of an EXEC, the auth code taken from a challenge of a STATUS. */
    union {
        uint32_t word;
        char *correlator;
    } u;
    /* ALERT: target URI of an abandoned large object (owned); STATUS: both owned. */
    void *extra1;
    void *extra2;
    struct SESS_Cmd *link;
} SESS_Cmd;

typedef struct SESS_Queue {
    SESS_Cmd *head;
    SESS_Cmd *tail;
    const char *name;
} SESS_Queue;

typedef struct SESS_Queues {
    SESS_Queue command;
    SESS_Queue status;
    SESS_Queue result;
} SESS_Queues;

/* The running session's record, zeroed and filled by session init. */
typedef struct SESS_SessionData {
    uint16_t instanceId;
    int32_t sessionKind; /* 1 bootstrap, 2 server-initiated, 3 client-initiated */
    char sessionIdText[12];
    uint32_t sessionId;
    uint32_t nextMsgId;
    uint32_t nextCmdId;
    uint32_t cmdCount;
    uint32_t serverMsgId;
    uint32_t serverMaxMsgSize;
    uint32_t serverMaxObjSize;
    int32_t clientAuthState;
    int32_t serverAuthState; /* above 3: the server is authenticated */
    int32_t serverAuthMin;
    int32_t serverAuthMax;
    SESS_Meta *serverCredMeta;
    SESS_Data *serverCredData;
    uint8_t *storedServerNonce; /* the account's server nonce, read when first needed */
    uint32_t storedServerNonceLength;
    int32_t freshServerNonce; /* serverNonce is made and not yet stored */
    uint8_t serverNonce[16];  /* the fresh server nonce */
    int32_t clientAuthCode;   /* 0 none, 1 basic, 2 MD5, 3 HMAC */
    SESS_Meta *chalMeta;
    uint8_t *clientNonce;
    uint32_t clientNonceLength;
    char *serverSourceUri;
    char *serverUrl;
    int32_t serverPort; /* -1 for none */
    char *deviceId;
    int32_t serverFinal;
    char *accountName;
    char *serverId;
    char *clientAuthName;
    char *cachedServerSecret;
    char *cachedServerName;
    char *cachedClientSecret;
    char *cachedClientName;
    /* Large object being received. */
    uint32_t loCmdType;
    SESS_Meta *loMeta;
    char *loTargetUri;
    uint8_t *loBuffer; /* null when the tree stores the data directly */
    uint32_t loStored;
    uint32_t loTotal;
    int32_t loBase64;
    uint32_t loPending;
    char loPendingChars[4];
    uint32_t freeAfterHeader;
    void *pkg1GenericAlerts;
    /* A header's RespURI (owned), held until the header is authenticated. */
    char *pendingRespUri;
} SESS_SessionData;

/* Slot 22: writes an Alert with the code (and one item targeting the text, when given). */
typedef uint16_t (*SESS_PrepareAlertFunc)(SESS_SessionData *session, uint16_t code,
                                          const char *text);

/* The operation table. Slots that hold no function are null; callers test the optional ones. */
typedef struct SESS_VTable {
    uint16_t (*initQueues)(void);                                     /* 0 */
    void (*destroyQueues)(void);                                      /* 1 */
    void (*dumpQueues)(void);                                         /* 2 */
    uint16_t (*alertNoEndOfData)(void);                               /* 3 */
    uint16_t (*sessInit)(void);                                       /* 4 */
    uint16_t (*sessTerminate)(void);                                  /* 5 */
    uint16_t (*sessPostTerminate)(void);                              /* 6 */
    int32_t (*getAuthType)(const char *text);                         /* 7 */
    const char *(*getDevIdUri)(void);                                 /* 8 */
    int32_t (*getProtoAndVersion)(const char **, const char **);      /* 9 */
    uint16_t (*handleAdd)(SESS_Cmd *cmd);                             /* 10 */
    uint16_t (*handleAlert)(SESS_Cmd *cmd);                           /* 11 */
    uint16_t (*handleGet)(SESS_Cmd *cmd);                             /* 12 */
    uint16_t (*handleDelete)(SESS_Cmd *cmd);                          /* 13 */
    uint16_t (*handleExec)(SESS_Cmd *cmd);                            /* 14 */
    uint16_t (*handleLargeObject)(SESS_Cmd *cmd, SESS_Item *item);    /* 15 */
    uint16_t (*handlePkg2Status)(SESS_Cmd *cmd);                      /* 16 */
    uint16_t (*handleReplace)(SESS_Cmd *cmd);                         /* 17 */
    uint16_t (*handleStatus)(SESS_Cmd *cmd);                          /* 18 */
    uint16_t (*isProtocolDm112)(int32_t *flag, const char *protocol); /* 19 */
    uint16_t (*handleOther)(SESS_Cmd *cmd, int32_t *groupFailed);     /* 20 */
    uint16_t (*validateCmd)(SESS_Cmd *cmd);                           /* 21 */
    SESS_PrepareAlertFunc prepareAlert;                               /* 22 */
    uint16_t (*preparePkg1)(void);                                    /* 23 */
    uint16_t (*prepareResultQ)(void);                                 /* 24 */
    int32_t (*protoToSmlVersion)(void);                               /* 25 */
    uint16_t (*verifyProtocol)(const SmlPcdata *verProto);            /* 26 */
    uint16_t (*verifyProtocolVersion)(const SmlPcdata *verDtd);       /* 27 */
    uint16_t (*statusExtra)(SESS_Cmd *cmd, const SmlStatus *status);  /* 28 */
} SESS_VTable;

typedef const char *(*SESS_MORootFunc)(const char *moId);
typedef struct SESS_MOEntry {
    char *moId;
    SESS_MORootFunc rootUri;
    struct SESS_MOEntry *link;
} SESS_MOEntry;

typedef struct SESS_ConNodeUri {
    char *text;
    uint32_t length; /* 0 when the account names no connection node */
} SESS_ConNodeUri;

#if QXA_ENGINE_RELEASE_LAW
/* Package 1's items creator: stores a new item list (or null) in *list; 0 or a failure. */
typedef uint16_t (*SESS_Pkg1ItemsCreator)(void **list);
#else
typedef void *(*SESS_Pkg1ItemsCreator)(void);
#endif

typedef struct SESS_Context {
    const SESS_VTable *vtable;
    SESS_VTable table;
    SESS_Queues queues;
    SESS_Cmd *groupCmd;
    /* Groupings opened inside the current one: answered 406, their commands 215, not run. */
    uint32_t groupNested;
    SESS_SessionData session;
    SmlPcdata proto;
    SmlPcdata version;
    SESS_MOEntry *moList;
    void *uiAlertContext;
    uint8_t credValid407;
    SESS_Pkg1ItemsCreator pkg1Creator;
    void *cpObserver;
    char conNodeBuffer[256];
    SESS_ConNodeUri conNode;
} SESS_Context;

uint16_t SESS_Context_create(void);
void SESS_Context_destroy(void);
void SESS_Context_setVTable(const SESS_VTable *table);
const SESS_VTable *SESS_Context_getVTable(void);
SESS_SessionData *SESS_Context_getSessionData(void);
SESS_Queues *SESS_Context_getQueues(void);
SmlPcdata *SESS_Context_getProtoPcdata(void);
SmlPcdata *SESS_Context_getVersionPcdata(void);
void **SESS_Context_uiAlertContext(void);
uint8_t *SESS_Context_credValid407(void);
SESS_MOEntry *SESS_Context_getMOList(void);
void *SESS_Context_getCPObserver(void);
SESS_ConNodeUri *SESS_Context_getConNodeUri(void);
SESS_Cmd *SESS_Context_getSequenceCmd(void);
SESS_Cmd *SESS_Context_setSequenceCmd(SESS_Cmd *cmd);
/* The count of groupings opened inside the current one (null without a context). */
uint32_t *SESS_Context_groupNesting(void);
void SESS_Context_setPkg1ReplaceItemsCreator(SESS_Pkg1ItemsCreator creator);
#if QXA_ENGINE_RELEASE_LAW
/* Runs the session context's items creator: its result, with *list the new list or null (0 with
 * no list without a context or creator). */
uint16_t SESS_Context_createPkg1ReplaceItems(void **list);
#else
void *SESS_Context_createPkg1ReplaceItems(void);
#endif
void SESS_Context_registerCPObserver(void *observer);
/* Puts the entry at the front of the list; 0x6001 for none. */
uint16_t SESS_Context_appendToMOList(SESS_MOEntry *entry);
/* The first entry whose MO id begins the text, or null. */
SESS_MOEntry *SESS_Context_findMO(const char *text);
void SESS_Context_destroyMOList(void);

/* Fills the 29 slots with their defaults; an absent function leaves its slot empty. */
void initOpsTable(SESS_VTable *table);

uint16_t SESS_initQueues(void);
void SESS_destroyQueue(SESS_Queue *queue);
void SESS_destroyQueues(void);
void SESS_queueAddTail(SESS_Queue *queue, SESS_Cmd *cmd);
void SESS_queueAddHead(SESS_Queue *queue, SESS_Cmd *cmd);
/* 0x6100 and a null command when the queue is empty. */
uint16_t SESS_queueGetHead(SESS_Queue *queue, SESS_Cmd **cmd);
uint16_t SESS_queuePeekHead(SESS_Queue *queue, SESS_Cmd **cmd);
uint16_t SESS_queuePeekNext(SESS_Cmd *cmd, SESS_Cmd **next);
void SESS_dumpQueue(SESS_Queue *queue);
void SESS_dumpQueues(void);
/* The dump's name of a command type ("LAST" for 20). */
const char *SESS_cmdTypeName(uint32_t type);

#ifdef __cplusplus
}
#endif
