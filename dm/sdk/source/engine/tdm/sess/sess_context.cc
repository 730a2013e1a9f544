/*
 * Session context, operation table and command queues (sess_context.h).
 */
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"

#include <string.h>

#include "dm/sdk/source/engine/tdm/sess/sess_auth.h"
#include "dm/sdk/source/engine/tdm/sess/sess_get.h"
#include "dm/sdk/source/engine/tdm/sess/sess_header.h"
#include "dm/sdk/source/engine/tdm/sess/sess_intake.h"
#include "dm/sdk/source/engine/tdm/sess/sess_largeobj.h"
#include "dm/sdk/source/engine/tdm/sess/sess_process.h"
#include "dm/sdk/source/engine/tdm/sess/sess_setup.h"
#include "dm/sdk/source/engine/tdm/sess/session.h"
#include "dm/sdk/source/pkg/util/context.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLogQ = E_QXA_COMPONENT_CORE_SESSQ;
constexpr uint32_t kDumpBytes = 100;

// Everything in this file lives in the one block this slot holds. The accessors below hand out
// pointers into that block, so they must not be kept past SESS_Context_destroy. Most callers turn
// a missing context into null or a no-op, while the queue calls assert on it through checkQueue.
SESS_Context *context() {
    return static_cast<SESS_Context *>(QXA_UTL_Context_get(SESS_CONTEXT_SLOT));
}

// Indexed directly by command type, so the order has to follow the SESS_CMD_ values: type 8 gives
// "GET" and type 20 gives "LAST". A new type needs its name inserted at the same position.
const char *const kTypeNames[] = {
    "UNDEFINED",    "ADD",    "ALERT",         "ATOMIC_START", "ATOMIC_END", "COPY",
    "DELETE",       "EXEC",   "GET",           "REPLACE",      "RESULTS",    "SEQUENCE_START",
    "SEQUENCE_END", "STATUS", "START_MESSAGE", "END_MESSAGE",  "PUT",        "SYNC_START",
    "SYNC_END",     "MAP",    "LAST"};

// A queue argument must be one of the context's three queues.
void checkQueue(const SESS_Queue *queue) {
    // Compares addresses, not contents, so a copied or locally built SESS_Queue fails the
    // assertion even when its fields are equal. It also fails when no context exists.
    SESS_Context *c = context();
    QXA_ASSERT(c != nullptr && (queue == &c->queues.command || queue == &c->queues.status ||
                                queue == &c->queues.result));
}

// Targets whose values are secrets: the dump shows their length only.
bool secretTarget(const char *uri) {
    if (uri == nullptr) return false;
    static const char *const kSecret[] = {"AAuthSecret", "AAuthData",   "ClientPW",
                                          "ServerPW",    "ClientNonce", "ServerNonce"};
    const char *slash = strrchr(uri, '/');
    // Only the last path segment counts: "./DMAcc/A/ClientPW" is compared as "ClientPW", and a URI
    // without a slash is compared whole. The match is exact and case-sensitive.
    const char *name = slash != nullptr ? slash + 1 : uri;
    for (const char *s : kSecret) {
        if (strcmp(name, s) == 0) return true;
    }
    return false;
}

// Keeps null pointers away from %s, for which printf-style formatting defines no result.
const char *orNull(const char *text) { return text != nullptr ? text : "[null]"; }

}  // namespace

extern "C" {

void initOpsTable(SESS_VTable *t) {
    // Clearing first leaves any slot not assigned below as null rather than garbage. The slots set
    // to null explicitly have no default handler, so code calling through the table has to test
    // them.
    memset(t, 0, sizeof *t);
    t->initQueues = SESS_initQueues;
    t->destroyQueues = SESS_destroyQueues;
    t->dumpQueues = SESS_dumpQueues;
    t->alertNoEndOfData = SESS_alertNoEndOfData;
    t->sessInit = TDM_SESS_init;
    t->sessTerminate = TDM_SESS_terminate;
    t->sessPostTerminate = TDM_SESS_postTerminate;
    t->getAuthType = SESS_getAuthType;
    t->getDevIdUri = SESS_getDevIdUri;
    t->getProtoAndVersion = SESS_UTIL_getProtoAndVersion;
    t->handleAdd = SESS_genericHandleCmd;
    t->handleAlert = nullptr;
    t->handleGet = SESS_handleGetCmd;
    t->handleDelete = SESS_genericHandleCmd;
    t->handleExec = SESS_handleExecCmd;
    t->handleLargeObject = SESS_handleLargeObject;
    t->handlePkg2Status = SESS_handlePkg2StatusCmd;
    t->handleReplace = SESS_genericHandleCmd;
    t->handleStatus = SESS_handleStatusCmd;
    t->isProtocolDm112 = SESS_isProtocolDm112;
    t->handleOther = nullptr;
    t->validateCmd = SESS_validateCmd;
    t->prepareAlert = SESS_prepareAlert;
    t->preparePkg1 = SESS_preparePkg1;
    t->prepareResultQ = SESS_prepareResultQ;
    t->protoToSmlVersion = SESS_protoToSmlVersion;
    t->verifyProtocol = tdmVerifyProtocol;
    t->verifyProtocolVersion = tdmVerifyProtocolVersion;
    t->statusExtra = nullptr;
}

uint16_t SESS_Context_create(void) {
    const uint16_t result = QXA_UTL_Context_create(SESS_CONTEXT_SLOT, sizeof(SESS_Context));
    // On failure the code is passed on before any field is touched, because there is no block to
    // fill in.
    if (result != 0) return result;
    SESS_Context *c = context();
    c->proto.contentType = SML_PCDATA_STRING;
    // The cast only satisfies the field's type. The text is a string literal, so nobody may write
    // to it or free it, and the length leaves out the terminating NUL: "DM/1.2" is 6.
    c->proto.content = const_cast<char *>("DM/1.2");
    c->proto.length = 6;
    c->version.contentType = SML_PCDATA_STRING;
    c->version.content = const_cast<char *>("1.2");
    c->version.length = 3;
    c->queues.command.name = "COMMAND";
    c->queues.status.name = "STATUS";
    c->queues.result.name = "RESULT";
    c->pkg1Creator = TDM_createPkg1DevInfoItemsList;
    // Points into the same block, as vtable does below, so a bytewise copy of the context would
    // still refer to the original's buffer and table.
    c->conNode.text = c->conNodeBuffer;
    initOpsTable(&c->table);
    c->vtable = &c->table;
    return 0;
}

// Queued commands and MO entries hang off the block by pointer, and SESS_destroyQueues and
// SESS_Context_destroyMOList find them through it. Both therefore have to run before this call.
void SESS_Context_destroy(void) { QXA_UTL_Context_destroy(SESS_CONTEXT_SLOT); }

void SESS_Context_setVTable(const SESS_VTable *table) {
    // Null switches back to the built-in table. Any other table is kept by pointer, not copied, so
    // it must stay alive while it is installed.
    if (SESS_Context *c = context()) c->vtable = table != nullptr ? table : &c->table;
}

const SESS_VTable *SESS_Context_getVTable(void) {
    SESS_Context *c = context();
    return c != nullptr ? c->vtable : nullptr;
}

SESS_SessionData *SESS_Context_getSessionData(void) {
    SESS_Context *c = context();
    return c != nullptr ? &c->session : nullptr;
}

SESS_Queues *SESS_Context_getQueues(void) {
    SESS_Context *c = context();
    return c != nullptr ? &c->queues : nullptr;
}

SmlPcdata *SESS_Context_getProtoPcdata(void) {
    SESS_Context *c = context();
    return c != nullptr ? &c->proto : nullptr;
}

SmlPcdata *SESS_Context_getVersionPcdata(void) {
    SESS_Context *c = context();
    return c != nullptr ? &c->version : nullptr;
}

// Returns the address of the field, so the caller both reads and sets it through the one call; the
// result must be tested for null before it is dereferenced.
void **SESS_Context_uiAlertContext(void) {
    SESS_Context *c = context();
    return c != nullptr ? &c->uiAlertContext : nullptr;
}

uint8_t *SESS_Context_credValid407(void) {
    SESS_Context *c = context();
    return c != nullptr ? &c->credValid407 : nullptr;
}

SESS_MOEntry *SESS_Context_getMOList(void) {
    SESS_Context *c = context();
    return c != nullptr ? c->moList : nullptr;
}

void *SESS_Context_getCPObserver(void) {
    SESS_Context *c = context();
    return c != nullptr ? c->cpObserver : nullptr;
}

SESS_ConNodeUri *SESS_Context_getConNodeUri(void) {
    SESS_Context *c = context();
    return c != nullptr ? &c->conNode : nullptr;
}

SESS_Cmd *SESS_Context_getSequenceCmd(void) {
    SESS_Context *c = context();
    return c != nullptr ? c->groupCmd : nullptr;
}

SESS_Cmd *SESS_Context_setSequenceCmd(SESS_Cmd *cmd) {
    if (SESS_Context *c = context()) c->groupCmd = cmd;
    // The argument comes back even when there was no context to store it in, so the return value
    // does not prove that it was stored.
    return cmd;
}

uint32_t *SESS_Context_groupNesting(void) {
    SESS_Context *c = context();
    return c != nullptr ? &c->groupNested : nullptr;
}

void SESS_Context_setPkg1ReplaceItemsCreator(SESS_Pkg1ItemsCreator creator) {
    if (SESS_Context *c = context()) c->pkg1Creator = creator;
}

#if QXA_ENGINE_RELEASE_LAW
uint16_t SESS_Context_createPkg1ReplaceItems(void **list) {
    if (list == nullptr) return QXA_ERR_INVALID_ARG;
    *list = nullptr;
    SESS_Context *c = context();
    // Having no context or no creator counts as success with a null list, so the caller must check
    // the list as well as the result.
    return c != nullptr && c->pkg1Creator != nullptr ? c->pkg1Creator(list) : 0;
}
#else
void *SESS_Context_createPkg1ReplaceItems(void) {
    SESS_Context *c = context();
    // Null can mean no context, no creator, or a creator that returned null; this variant has no
    // code to tell them apart.
    return c != nullptr && c->pkg1Creator != nullptr ? c->pkg1Creator() : nullptr;
}
#endif

void SESS_Context_registerCPObserver(void *observer) {
    if (SESS_Context *c = context()) c->cpObserver = observer;
}

uint16_t SESS_Context_appendToMOList(SESS_MOEntry *entry) {
    SESS_Context *c = context();
    if (c == nullptr || entry == nullptr) return QXA_ERR_INVALID_ARG;
    // Pushes at the front, so the newest entry is found first. On success the list owns the entry
    // and its moId, and both are later released with QXA_PL_free; on failure they stay with the
    // caller. An entry must not be added twice: adding the current head again would link it to
    // itself and SESS_Context_findMO could loop forever.
    entry->link = c->moList;
    c->moList = entry;
    return 0;
}

SESS_MOEntry *SESS_Context_findMO(const char *text) {
    SESS_Context *c = context();
    if (c == nullptr || text == nullptr) return nullptr;
    for (SESS_MOEntry *e = c->moList; e != nullptr; e = e->link) {
        // A prefix test: the text must begin with the entry's moId, so an entry "urn:x:1" matches
        // "urn:x:1.0" as well. With several matches the most recently added entry wins, not the
        // longest.
        if (e->moId != nullptr && strncmp(text, e->moId, strlen(e->moId)) == 0) return e;
    }
    return nullptr;
}

void SESS_Context_destroyMOList(void) {
    SESS_Context *c = context();
    if (c == nullptr) return;
    while (SESS_MOEntry *e = c->moList) {
        // The list moves on before the entry is freed, since the link is stored inside it.
        c->moList = e->link;
        QXA_PL_free(e->moId);
        QXA_PL_free(e);
    }
}

uint16_t SESS_initQueues(void) {
    QXA_LOG_VERBOSE(kLogQ, "SESS_initQueues() called\n");
    SESS_Context *c = context();
    QXA_ASSERT(c != nullptr);
    // Nothing is reset here; the queues are expected to be empty already, which SESS_destroyQueues
    // leaves them as after a session.
    QXA_ASSERT(c->queues.command.head == nullptr && c->queues.command.tail == nullptr);
    QXA_ASSERT(c->queues.status.head == nullptr && c->queues.status.tail == nullptr);
    QXA_ASSERT(c->queues.result.head == nullptr && c->queues.result.tail == nullptr);
    return 0;
}

void SESS_destroyQueue(SESS_Queue *queue) {
    checkQueue(queue);
    while (SESS_Cmd *cmd = queue->head) {
        queue->head = cmd->link;
        freeCmd(cmd);
    }
    // The loop leaves head null, but tail still points at a freed command. Without this reset the
    // next SESS_queueAddTail would write through it.
    queue->tail = nullptr;
}

void SESS_destroyQueues(void) {
    QXA_LOG_VERBOSE(kLogQ, "SESS_destroyQueues() called\n");
    SESS_Context *c = context();
    if (c == nullptr) return;
    SESS_destroyQueue(&c->queues.command);
    SESS_destroyQueue(&c->queues.status);
    SESS_destroyQueue(&c->queues.result);
}

void SESS_queueAddTail(SESS_Queue *queue, SESS_Cmd *cmd) {
    checkQueue(queue);
    QXA_LOG_VERBOSE(kLogQ, "SESS_queueAddTail(%s) called\n", queue->name);
    QXA_ASSERT(cmd != nullptr);
    // The link is part of the command itself, so a command can sit in only one queue at a time. A
    // stale link left here would attach foreign commands behind the new tail.
    cmd->link = nullptr;
    if (queue->tail != nullptr) {
        queue->tail->link = cmd;
    } else {
        queue->head = cmd;
    }
    queue->tail = cmd;
}

void SESS_queueAddHead(SESS_Queue *queue, SESS_Cmd *cmd) {
    checkQueue(queue);
    QXA_LOG_VERBOSE(kLogQ, "SESS_queueAddHead(%s) called\n", queue->name);
    QXA_ASSERT(cmd != nullptr);
    cmd->link = queue->head;
    queue->head = cmd;
    // In an empty queue the new command is also the last one; otherwise the tail is unaffected.
    if (queue->tail == nullptr) queue->tail = cmd;
}

uint16_t SESS_queueGetHead(SESS_Queue *queue, SESS_Cmd **cmd) {
    checkQueue(queue);
    QXA_LOG_VERBOSE(kLogQ, "SESS_queueGetHead(%s) called\n", queue->name);
    *cmd = queue->head;
    // The output has already been set to null here, so callers may test either the code or the
    // pointer.
    if (*cmd == nullptr) return SESS_ERR_QUEUE_EMPTY;
    queue->head = (*cmd)->link;
    // Taking the only command must clear both ends, or a later append would link to a command that
    // has left the queue. The removed command now belongs to the caller.
    if (queue->head == nullptr) queue->tail = nullptr;
    (*cmd)->link = nullptr;
    return 0;
}

uint16_t SESS_queuePeekHead(SESS_Queue *queue, SESS_Cmd **cmd) {
    checkQueue(queue);
    QXA_LOG_VERBOSE(kLogQ, "SESS_queuePeekHead(%s) called\n", queue->name);
    *cmd = queue->head;
    // The command stays queued and still belongs to the queue, so the caller must not free it.
    return *cmd != nullptr ? 0 : SESS_ERR_QUEUE_EMPTY;
}

uint16_t SESS_queuePeekNext(SESS_Cmd *cmd, SESS_Cmd **next) {
    QXA_ASSERT(cmd != nullptr);
    *next = cmd->link;
    // Reaching the end of the queue gives the same code as an empty queue, which lets a walk begun
    // with SESS_queuePeekHead stop on one test.
    return *next != nullptr ? 0 : SESS_ERR_QUEUE_EMPTY;
}

const char *SESS_cmdTypeName(uint32_t type) {
    QXA_ASSERT(type <= SESS_CMD_LAST);
    return kTypeNames[type];
}

void SESS_dumpQueue(SESS_Queue *queue) {
    checkQueue(queue);
    QXA_LOG_VERBOSE(kLogQ, "%s\n", queue->name);
    if (queue->head == nullptr) {
        QXA_LOG_VERBOSE(kLogQ, " (empty)\n");
        return;
    }
    for (const SESS_Cmd *cmd = queue->head; cmd != nullptr; cmd = cmd->link) {
        // The precisions shape the output: %.2u pads type 8 to "08", while %.4s cuts a command id
        // "12345" to "1234", so long ids appear shortened in the log.
        QXA_LOG_VERBOSE(
            kLogQ, " cmdType=%-14s (%.2u) [cmdId=%.4s msgId=%.4u resultCode=%.4u meta=%p]\n",
            SESS_cmdTypeName(cmd->type), cmd->type, cmd->cmdId != nullptr ? cmd->cmdId : "-",
            cmd->msgId, cmd->statusCode, static_cast<const void *>(cmd->meta));
        if (cmd->items == nullptr) continue;
        QXA_LOG_VERBOSE(kLogQ, "\tCommand items are:\n");
        for (const SESS_Item *item = cmd->items; item != nullptr; item = item->next) {
            QXA_LOG_VERBOSE(kLogQ, "\titem=%p:\n", static_cast<const void *>(item));
            QXA_LOG_VERBOSE(kLogQ,
                            "\t\tsourceURI=%s targetURI=%s flag=0x%x resultCode=%u meta=%p\n",
                            orNull(item->sourceUri), orNull(item->targetUri), item->flags,
                            item->statusCode, static_cast<const void *>(item->meta));
            if (item->meta != nullptr) {
                QXA_LOG_VERBOSE(kLogQ, "\t\tmeta->format=%s meta->type=%s meta->size=%u\n",
                                orNull(item->meta->format), orNull(item->meta->type),
                                item->meta->size);
            }
            if (item->data == nullptr) continue;
            // Secrets reach the log as their length only.
            if (secretTarget(item->targetUri) || item->data->data == nullptr) {
                // A null data pointer also takes this branch, so the length is logged without
                // reading the bytes.
                QXA_LOG_VERBOSE(kLogQ, "\t\tdata->len=%u\n", item->data->length);
            } else {
                // Caps the output at kDumpBytes: 250 bytes of data show at most 100, 12 bytes at
                // most 12. Passing the count as the precision also keeps %s from reading past data
                // that has no NUL, though an embedded NUL ends the text earlier.
                const uint32_t shown =
                    item->data->length < kDumpBytes ? item->data->length : kDumpBytes;
                QXA_LOG_VERBOSE(kLogQ, "\t\tdata->len=%u data->data=%.*s\n", item->data->length,
                                static_cast<int>(shown),
                                reinterpret_cast<const char *>(item->data->data));
            }
        }
    }
}

void SESS_dumpQueues(void) {
    SESS_Context *c = context();
    if (c == nullptr) return;
    SESS_dumpQueue(&c->queues.command);
    SESS_dumpQueue(&c->queues.status);
    SESS_dumpQueue(&c->queues.result);
}

}  // extern "C"
