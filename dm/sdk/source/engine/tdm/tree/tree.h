/*
 * The management tree: the engine's in-memory device-management tree of interior nodes and leaves
 * addressed by URIs (./DMAcc/acc1/ServerID), with their properties, access-type flags, permanent
 * mark, per-node callbacks, external leaves, large objects, the tree file and the TNDS export.
 *
 * The tree context lives in component slot 11. Nothing in this module locks: the engine thread
 * runs its tree work under the recursive tree mutex (taken with each trigger run, inside the core
 * mutex), and the public tree interface (core/qxa_tree.h) takes the same mutex around each call.
 * Lock order: core mutex first, then tree mutex, never the reverse.
 *
 * Access rules on behalf of a principal are the tree manager's (tman/tman.h). Every walk here is
 * iterative (first-child, next-sibling and parent links), so a deep tree costs no stack.
 */
#pragma once

#include <stdint.h>

#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/pkg/util/mutex.h"
#include "dm/sdk/source/platform/qxa_pl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Context slots of the tree and of the trigger (the slot is the component number of the build). */
#if QXA_ENGINE_RELEASE_LAW
#define TREE_CONTEXT_SLOT 12
#define TRG_CONTEXT_SLOT 7
#else
#define TREE_CONTEXT_SLOT 11
#define TRG_CONTEXT_SLOT 6
#endif

/* Result codes of the tree and the tree manager that no other module returns. The others are the
 * engine's shared codes: QXA_ERR_FAILURE (a malformed ACL), QXA_ERR_NO_MEMORY, QXA_ERR_NO_CONTEXT
 * (a protected node), QXA_ERR_BUFFER_TOO_SMALL, QXA_ERR_INVALID_ARG, QXA_ERR_NODE_MISSING,
 * QXA_ERR_OPERATION_REFUSED (an access type the node does not allow) and QXA_ERR_NOT_HANDLED (no
 * tree context). */
#define TREE_ERR_NODE_EXISTS 0x6002
#define TREE_ERR_PARENT_MISSING 0x6004
#define TREE_ERR_NOT_INTERIOR 0x6005
#define TREE_ERR_NOT_LEAF 0x6006
#define TREE_ERR_BAD_PROPERTY 0x6007
#define TREE_ERR_PERMANENT 0x6008
#define TREE_ERR_APPID_TOO_LONG 0x600B
#define TREE_ERR_LO_MISMATCH 0x600C
#define TREE_ERR_READ_ONLY_PROPERTY 0x600E
#define TREE_ERR_ACL_REFUSED 0x6012
#define TREE_ERR_NO_READ_CB 0x6013
#define TREE_ERR_NO_WRITE_CB 0x6014
#define TREE_ERR_NOT_EXECUTABLE 0x6015
/* A result from TREE_RESULT_STATUS_BASE to TREE_RESULT_STATUS_LAST carries the SyncML status
 * (result less the base) that an Exec handler or an external node answers with. */
#define TREE_RESULT_STATUS_BASE 0x3000
#define TREE_RESULT_STATUS_LAST 0x3FFF

/* Node flags. */
#define TREE_ACCESS_ADD 0x01
#define TREE_ACCESS_COPY 0x02
#define TREE_ACCESS_DELETE 0x04
#define TREE_ACCESS_EXEC 0x08
#define TREE_ACCESS_GET 0x10
#define TREE_ACCESS_REPLACE 0x20
#define TREE_ACCESS_ALL 0x3F
#define TREE_FLAG_PERMANENT 0x40
#define TREE_FLAG_LEAF 0x100
#define TREE_FLAG_EXTERNAL 0x200

/* Dynamic (persistence) modes; only persistent nodes are written to the tree file. */
#define TDM_TREE_NODE_DYNAMIC_MODE_PERSISTENT 0
#define TDM_TREE_NODE_DYNAMIC_MODE_NON_PERSISTENT 1
#define TDM_TREE_NODE_DYNAMIC_MODE_ROLLBACKABLE 2

/* Visit kinds of the walks. */
#define TREE_VISIT_LEAF 0
#define TREE_VISIT_DOWN 1
#define TREE_VISIT_UP 2

/* The deepest node nesting the tree-file reader accepts (the root is depth 0). */
#define TREE_FILE_MAX_DEPTH 64

/* ---- Callback types -------------------------------------------------------------------------- */

typedef uint16_t (*QXA_Tree_ExecuteFunc)(void *context, const uint8_t *data, uint32_t size,
                                         const char *correlator);
typedef uint16_t (*QXA_Tree_ReadExternalCB)(void *context, uint32_t offset, uint8_t *buffer,
                                            uint32_t size, uint32_t *length);
typedef uint16_t (*QXA_Tree_WriteExternalCB)(void *context, uint32_t offset, const uint8_t *data,
                                             uint32_t length, uint32_t totalSize);
typedef void (*QXA_Tree_DeleteCB)(void *context, const char *uri);
typedef uint16_t (*QXA_Tree_AddCB)(void *context, const uint8_t *value, uint32_t offset,
                                   uint32_t length, uint32_t totalSize, const char *format,
                                   const char *uri, uint32_t *access, uint32_t reserved);
typedef void (*QXA_Tree_ReplaceCB)(const char *uri, void *context, uint32_t offset,
                                   const uint8_t *data, uint32_t length, uint32_t totalSize,
                                   const char *format, const char *type, uint32_t reserved,
                                   uint16_t status);
typedef uint16_t (*QXA_Tree_PreExecNotifyCB)(const char *uri, void *context);
typedef void (*QXA_Tree_AclNotifyCB)(const char *uri, const char *acl);

/* ---- Records --------------------------------------------------------------------------------- */

typedef struct TREE_NodeCbs {
    QXA_Tree_ExecuteFunc execFunc;
    void *execContext;
    QXA_Tree_DeleteCB deleteFunc;
    void *deleteContext;
    QXA_Tree_AddCB addFunc;
    void *addContext;
    QXA_Tree_ReplaceCB replaceFunc;
    void *replaceContext;
} TREE_NodeCbs;

typedef struct TREE_Node {
    struct TREE_Node *next;
    struct TREE_Node *parent;
    char *name;
    char *acl;
    uint32_t flags;
    int32_t security;
    TREE_NodeCbs *callbacks;
    char *type;
    uint32_t dynamicMode;
    /* Interior node: first child; leaf: Format text. */
    union {
        struct TREE_Node *firstChild;
        char *format;
    } u1;
    /* Plain leaf: value length; external leaf: the application's context. */
    union {
        uint32_t length;
        void *context;
    } u2;
    /* Plain leaf: value bytes; external leaf: read callback. */
    union {
        uint8_t *value;
        QXA_Tree_ReadExternalCB readFunc;
    } u3;
    QXA_Tree_WriteExternalCB writeFunc;
    /* Capacity of a prepared large object on a plain leaf (0 when none is being collected). */
    uint32_t loTotal;
    uint32_t loActive;
} TREE_Node;

typedef struct TREE_Context {
    TREE_Node *root;
    TREE_Node *currentNode;
    QXA_Tree_AclNotifyCB aclNotify;
    QXA_Tree_ReplaceCB replaceNotify;
    void *replaceNotifyContext;
    QXA_Tree_PreExecNotifyCB preExecNotify;
    void *preExecNotifyContext;
    QXA_UTL_Mutex *mutex;
    uint16_t lastWriteResult;
} TREE_Context;

typedef uint16_t (*TREE_VisitFunc)(TREE_Node *node, int32_t kind, void *context);
typedef uint16_t (*TREE_FilterFunc)(TREE_Node *node, void *filterData);

/* One item of a node list (TNDS comparison). */
typedef struct TREE_List {
    char *path;
    uint32_t kind;
    void *source;
    struct TREE_List *next;
} TREE_List;

#define TREE_LIST_NEW_LEAF 0
#define TREE_LIST_NEW_INTERIOR 1
#define TREE_LIST_LEAF 2
#define TREE_LIST_INTERIOR 3
#define TREE_LIST_REMOVED 4

/* ---- Context, mutex, neighbour contexts ------------------------------------------------------ */

/* The trigger component's context (slot 6): zeroed here; its fields belong to bootstrap
 * authentication. The provisioning decoder's context (slot 13) is wbxml_omacp.h's. */

uint16_t TREE_Context_create(void);
void TREE_Context_destroy(void);
TREE_Context *TREE_Context_get(void);
QXA_UTL_Mutex *TREE_Context_getMutex(void);
void TREE_Context_setMutex(QXA_UTL_Mutex *mutex);
uint16_t TREE_Mutex_create(void);
void TREE_Mutex_destroy(void);
QXA_UTL_Mutex *TREE_Mutex_get(void);
/* Locks the tree mutex and returns it (null without one); unlock with QXA_UTL_Mutex_unlock. */
QXA_UTL_Mutex *TREE_Mutex_getLocked(void);
/* Unlocks a mutex got from TREE_Mutex_getLocked (nothing for null); closes it when it was
 * destroyed while held and this was the last hold. */
void TREE_Mutex_leave(QXA_UTL_Mutex *mutex);
uint16_t TREE_init(void);
void TREE_term(void);

uint16_t TRG_Context_create(void);
void TRG_Context_destroy(void);
void *TRG_Context_get(void);

/* ---- Lookup and paths ------------------------------------------------------------------------ */

TREE_Node *TREE_findNode(const char *uri);
int32_t TDM_TREE_findNode(const char *uri);
/* Strict: null when any intermediate segment is missing. Not strict: the deepest existing node;
 * *remainder (when given) points to the first missing segment. */
TREE_Node *TREE_findParentNode(const char *uri, int32_t strict);
TREE_Node *TREE_findParentNodeEx(const char *uri, int32_t strict, const char **remainder);
TREE_Node **TREE_findChildPtr(TREE_Node *parent, const char *name);
void TREE_unlinkNext(TREE_Node **link);
char *TREE_getNodeFullPathDup(const TREE_Node *node);
uint16_t TREE_getPath(const TREE_Node *node, char *buffer, uint32_t size, uint32_t *length);
uint16_t TREE_findLeafByValue(const char *uri, const char *name, const uint8_t *value,
                              uint32_t length, TREE_Node **node);

/* ---- Creation and removal -------------------------------------------------------------------- */

uint16_t TREE_addNode(TREE_Node *parent, const char *name, int32_t isLeaf, uint8_t access,
                      TREE_Node **node);
uint16_t TREE_allocInterior(const char *name, const char *acl, const char *title,
                            const char *tstamp, const char *verno, const char *type, uint32_t flags,
                            TREE_Node *parent, TREE_Node **node, TREE_Node **link);
uint16_t TREE_allocLeaf(const char *name, const char *acl, const char *title, const char *tstamp,
                        const char *verno, const char *type, const char *format,
                        const uint8_t *value, uint32_t length, uint32_t flags, TREE_Node *parent,
                        TREE_Node **node, TREE_Node **link);
uint16_t TREE_deleteNode(TREE_Node *node);
void TREE_freeNode(TREE_Node *node, int32_t runCallbacks);

/* ---- Properties, values, ACLs ---------------------------------------------------------------- */

uint16_t TREE_getProperty(TREE_Node *node, const char *name, char *buffer, uint32_t size,
                          uint32_t *length);
uint16_t TREE_setProperty(TREE_Node *node, const char *name, const char *value, uint32_t length);
uint16_t TREE_getValue(TREE_Node *node, uint32_t offset, uint8_t *buffer, uint32_t size,
                       uint32_t *length);
uint16_t TREE_setValue(TREE_Node *node, uint32_t offset, const uint8_t *data, uint32_t length,
                       uint32_t totalSize);
uint16_t TREE_getAcl(const TREE_Node *node, int32_t fromParent, char *buffer, uint32_t size,
                     uint32_t *length);
/* The effective ACL text itself (first non-empty from the node or its parent up), or null. */
const char *TREE_findEffectiveAcl(const TREE_Node *node, int32_t fromParent);
int32_t TREE_isLeaf(const TREE_Node *node);
int32_t TREE_isPermanent(const TREE_Node *node);
int32_t TREE_isAllowed(const TREE_Node *node, uint32_t accessType);

/* ---- Walks ----------------------------------------------------------------------------------- */

uint16_t TREE_walkTree(const char *uri, TREE_VisitFunc visit, void *context);
uint16_t TREE_walkTreeOnce(const char *uri, TREE_VisitFunc visit, void *context);
uint16_t TREE_walkTreeOnceByAccessFilter(const char *uri, TREE_VisitFunc visit, void *context,
                                         TREE_FilterFunc filter, void *filterData);
/* The same walks from a node rather than a URI. */
uint16_t TREE_walkNode(TREE_Node *start, TREE_VisitFunc visit, void *context, int32_t once,
                       TREE_FilterFunc filter, void *filterData);

uint16_t TDM_TREE_setNodeDynamicMode(const char *uri, uint32_t mode);
uint16_t TDM_TREE_getNodeDynamicMode(const char *uri, uint32_t *mode);

/* Checks the tree's links (parents, leaf flags, names); 1 when sound. */
int32_t TREE_checkInvariants(void);

/* ---- Callbacks, Exec, large objects ---------------------------------------------------------- */

uint16_t TREE_TDM_allocNodeCbs(TREE_Node *node);
uint16_t TREE_registerDeleteNode(TREE_Node *node, QXA_Tree_DeleteCB callback, void *context);
uint16_t TREE_TDM_registerDelete(const char *uri, QXA_Tree_DeleteCB callback, void *context);
uint16_t TREE_TDM_registerDeleteSubtree(const char *uri, void *context, QXA_Tree_DeleteCB callback);
uint16_t TREE_registerAddNode(TREE_Node *node, QXA_Tree_AddCB callback, void *context);
uint16_t TREE_TDM_registerAdd(const char *uri, QXA_Tree_AddCB callback, void *context);
uint16_t TREE_TDM_registerAddSubtree(const char *uri, void *context, QXA_Tree_AddCB callback);
uint16_t TREE_TDM_registerReplace(const char *uri, QXA_Tree_ReplaceCB callback, void *context);
uint16_t TREE_TDM_registerExecute(const char *uri, QXA_Tree_ExecuteFunc callback, void *context);
uint16_t TREE_TDM_registerExternal(const char *uri, void *context, QXA_Tree_ReadExternalCB readFunc,
                                   QXA_Tree_WriteExternalCB writeFunc);
uint16_t TREE_TDM_registerExternalSubtree(const char *uri, void *context,
                                          QXA_Tree_ReadExternalCB readFunc,
                                          QXA_Tree_WriteExternalCB writeFunc);
uint16_t TREE_TDM_registerPreExecNotify(QXA_Tree_PreExecNotifyCB callback, void *context);
uint16_t TREE_TDM_registerAclNotify(QXA_Tree_AclNotifyCB callback);
uint16_t TREE_TDM_registerReplaceNotify(QXA_Tree_ReplaceCB callback, void *context);
void *TREE_TDM_getExternalContext(const char *uri);
char *TREE_TDM_getExternalNodeURIDup(void);

uint16_t TREE_execNode(TREE_Node *node, const uint8_t *data, uint32_t size, const char *correlator);
uint16_t TREE_loPrepare(TREE_Node *leaf, const char *type, const char *format, uint32_t totalSize);
uint16_t TREE_loStore(TREE_Node *leaf, uint32_t offset, const uint8_t *data, uint32_t length,
                      uint32_t totalSize);
void TREE_loAbort(TREE_Node *leaf);

/* ---- Tree file ------------------------------------------------------------------------------- */

typedef uint16_t (*TREE_ReadFunc)(void *storage, void *buffer, uint32_t size, uint32_t *count);
typedef uint16_t (*TREE_WriteFunc)(void *storage, const void *bytes, uint32_t length);

uint16_t TDM_TREE_storageOpenForRead(TREE_ReadFunc *reader, void **storage);
uint16_t TDM_TREE_storageOpenForWrite(TREE_WriteFunc *writer, void **storage);
uint16_t TDM_TREE_storageClose(void *storage, int32_t commit);
uint16_t TREE_writeXml(TREE_WriteFunc writer, void *storage);
uint16_t TREE_readXml(TREE_ReadFunc reader, void *storage);
uint16_t TREE_write(void);
uint16_t TREE_read(void);

/* ---- TNDS ------------------------------------------------------------------------------------ */

#define TREE_TNDS_VALUE 0x01
#define TREE_TNDS_ACL 0x04
#define TREE_TNDS_FORMAT 0x08
#define TREE_TNDS_TYPE 0x40

uint16_t TREE_TNDS_getTndsTree(const char *principal, TREE_Node *node, uint32_t *size,
                               int8_t listBits, TndsMgmtTree *tree);
uint16_t TREE_CompareListToTree(TREE_List *list, const char *uri);
void TREE_FreeList(TREE_List *list);

#ifdef __cplusplus
}
#endif
