/*
 * Command processing (sess_process.h): the COMMAND queue run with its groupings, the Add, Delete,
 * Replace, Copy and Exec handlers with their item operations, TNDS commands, and the server's
 * Status commands.
 *
 * The handlers give each item its status (through the status table of sess_status.h) and put the
 * command on the STATUS queue themselves; the run only decides what stops it. An empty slot of
 * the operation table is never called: its command is answered as a type without handler.
 */
#include "dm/sdk/source/engine/tdm/sess/sess_process.h"

#include <string.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/tdm/sess/sess_status.h"
#include "dm/sdk/source/engine/tdm/sess/sess_uialert.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_CORE_SESS;

constexpr uint32_t kStatusOk = 200;
constexpr uint32_t kStatusAccepted = 202;
constexpr uint32_t kStatusHeaderAuthenticated = 212;
constexpr uint32_t kStatusNotExecuted = 215;
constexpr uint32_t kStatusNotFound = 404;
constexpr uint32_t kStatusForbidden = 403;
constexpr uint32_t kStatusNotSupported = 406;
constexpr uint32_t kStatusNoHandler = 500;

// Value of the "dmserver" setting under which an Exec on a missing node is reported as a refused
// operation; SESS_handleExecCmd answers it as not executable for other values.
constexpr int32_t kDmServerStrict = 2;

#define PROC_DEBUG(...) TDM_DEBUG_LINE(SESS_DEBUG_AREA_STEPS, __VA_ARGS__)

SESS_SessionData *sessionData() {
    SESS_SessionData *s = SESS_Context_getSessionData();
    QXA_ASSERT(s != nullptr);
    return s;
}

SESS_Queues *queues() {
    SESS_Queues *q = SESS_Context_getQueues();
    QXA_ASSERT(q != nullptr);
    return q;
}

// Identity under which the tree manager calls in this file are made. It is read from the session
// data at each call, so a session must exist; sessionData() asserts that.
const char *principal() { return sessionData()->serverId; }

// Appends at the tail, so the answers keep the order in which the commands were handled. The queue
// is written and freed later, so a caller must finish its changes to the command's status before
// or right around this call and must not free the command itself.
void toStatusQueue(SESS_Cmd *cmd) { SESS_queueAddTail(&queues()->status, cmd); }

bool isPropertyUri(const char *uri) { return SESS_isPropertyUri(uri) != 0; }

// A null text matches nothing, which lets callers pass an absent Meta field without a check of
// their own.
bool textIs(const char *text, const char *expected) {
    return text != nullptr && strcmp(text, expected) == 0;
}

void mapResult(uint16_t result, SESS_Item *item) { SESS_mapErrorCodeToSyncML(result, item); }

// Gives the command and every item without a status the code.
void setCommandStatus(SESS_Cmd *cmd, uint32_t code) {
    // A status given earlier wins. A command that was already answered keeps its code when a later
    // step, such as the skip inside a failed grouping, tries to set another.
    if (cmd->statusCode == 0) cmd->statusCode = code;
    setResultCodes(cmd->items, code);
}

const uint8_t *itemBytes(const SESS_Item *item) {
    return item->data != nullptr ? item->data->data : nullptr;
}

// Gives 0 when either the data holder or its buffer is missing, so a null pointer from itemBytes()
// is never paired with a non-zero length.
uint32_t itemLength(const SESS_Item *item) {
    return item->data != nullptr && item->data->data != nullptr ? item->data->length : 0;
}

int32_t dmState() {
    const TDM_DmState *dm = TDM_Context_getDmState();
    return dm != nullptr ? dm->state : 0;
}

void forceState(int32_t state) { MoveToNextState(nullptr, state); }

// A command whose type has no handler (or whose handler slot is empty).
uint16_t answerWithoutHandler(SESS_Cmd *cmd) {
    // The failure result does not stop the run, but it lets SESS_processCmdQ mark an open grouping
    // as failed, so the rest of that grouping is answered 215.
    QXA_LOG_WARNING(kLog, "no handler for command type %s\n", SESS_cmdTypeName(cmd->type));
    setCommandStatus(cmd, kStatusNoHandler);
    toStatusQueue(cmd);
    return QXA_ERR_FAILURE;
}

/* ---- Item operations ------------------------------------------------------------------------ */

uint16_t deleteUri(const char *uri) {
    // A missing target is reported as a missing node. A property or list target is refused,
    // because a delete here works on whole nodes.
    if (uri == nullptr || uri[0] == '\0') return QXA_ERR_NODE_MISSING;
    if (isPropertyUri(uri)) return QXA_ERR_OPERATION_REFUSED;
    return TMAN_deleteNode(principal(), uri);
}

uint16_t deleteItem(SESS_Item *item) { return deleteUri(item->targetUri); }

// Redirects an "./Inbox" target to the root of the management object its Type names.
uint16_t resolveInbox(SESS_Item *item, const char *type) {
    // The type must have been registered through TDM_TRG_registerMO. An absent type, an unknown
    // one, an entry without callback and a callback that gives no root all end in the same
    // missing-node result.
    const SESS_MOEntry *entry = type != nullptr ? SESS_Context_findMO(type) : nullptr;
    const char *root =
        entry != nullptr && entry->rootUri != nullptr ? entry->rootUri(entry->moId) : nullptr;
    if (root == nullptr) return QXA_ERR_NODE_MISSING;
    // The copy is made before the old target is freed, so a failed allocation leaves the item with
    // its original target, and the item owns its new string just as it owned the old one.
    char *copy = QXA_UTL_strdup(root);
    if (copy == nullptr) return QXA_ERR_NO_MEMORY;
    QXA_PL_free(item->targetUri);
    item->targetUri = copy;
    return 0;
}

uint16_t addItem(SESS_Cmd *cmd, SESS_Item *item) {
    // Decoding comes first because itemBytes() and itemLength() below must see the decoded value;
    // a failed decode leaves the tree untouched.
    uint16_t r = decodeItemData(item);
    PROC_DEBUG("decodeItemData returns: %d %x\n", r, r);
    if (r != 0) return r;
    if (item->targetUri == nullptr) return QXA_ERR_NO_CONTEXT;
    SESS_Meta meta;
    SESS_combineMeta(&meta, cmd->meta, item->meta);
    // Compares the first seven characters, the length of "./Inbox". On a match the whole target is
    // replaced by the root, so the checks and the add below work on the redirected URI.
    if (strncmp(item->targetUri, "./Inbox", 7) == 0) {
        r = resolveInbox(item, meta.type);
        if (r != 0) return r;
    }
    if (isPropertyUri(item->targetUri)) return QXA_ERR_OPERATION_REFUSED;
    // A leaf is the default: an item with no format at all and no tree flag becomes one. Format
    // "node" or the TNDS flag makes it an interior node, which is added below without format or
    // value.
    const bool leaf = !textIs(meta.format, "node") && (item->flags & SESS_ITEM_TNDS_TREE) == 0;
    if (leaf) {
        return TMAN_addNode(principal(), item->targetUri, meta.type, meta.format,
                            reinterpret_cast<const char *>(itemBytes(item)), itemLength(item), 1);
    }
    return TMAN_addNode(principal(), item->targetUri, meta.type, nullptr, nullptr, 0, 0);
}

uint16_t replaceItem(SESS_Cmd *cmd, SESS_Item *item) {
    const uint16_t r = decodeItemData(item);
    PROC_DEBUG("decodeItemData returns: %d %x\n", r, r);
    if (r != 0) return r;
    SESS_Meta meta;
    SESS_combineMeta(&meta, cmd->meta, item->meta);
    const char *target = item->targetUri;
    if (target == nullptr || target[0] == '\0') return QXA_ERR_NODE_MISSING;
    const char *query = nullptr;
    // On return query points at the '?' inside target, or stays null when there is none. It
    // borrows target's memory, so the target must not be replaced while query is in use.
    parseURI(target, static_cast<uint32_t>(strlen(target)), &query);
    const char *value = reinterpret_cast<const char *>(itemBytes(item));
    if (query != nullptr && strncmp(query, "?prop=", 6) == 0) {
        // Cuts the node path out of the target, since the tree call needs a terminated string. For
        // "./A/B?prop=Name" query is at offset 5, so node becomes "./A/B", and query + 6 skips
        // "?prop=" to leave "Name".
        char *node = QXA_UTL_strndup(target, static_cast<uint32_t>(query - target));
        if (node == nullptr) return QXA_ERR_NO_MEMORY;
        const uint16_t p =
            TMAN_replaceProperty(principal(), node, query + 6, value, itemLength(item));
        QXA_PL_free(node);
        return p;
    }
    // What remains here is a query other than "?prop=", for example "?list=", which cannot be
    // replaced.
    if (query != nullptr) return QXA_ERR_OPERATION_REFUSED;
    return TMAN_replaceValue(principal(), target, meta.type, meta.format, value, itemLength(item));
}

// Runs one item of a command that carries no TNDS tree. Command types other than these three have
// no item operation here and get an error instead of being ignored.
uint16_t runItem(SESS_Cmd *cmd, SESS_Item *item) {
    switch (cmd->type) {
        case SESS_CMD_DELETE:
            return deleteItem(item);
        case SESS_CMD_REPLACE:
            return replaceItem(cmd, item);
        case SESS_CMD_ADD:
            return addItem(cmd, item);
        default:
            return QXA_ERR_NO_CONTEXT;
    }
}

uint16_t handleCopyCmd(SESS_Cmd *cmd) {
    if (cmd->items == nullptr) {
        // Without items there is nothing that could carry a status, so the command itself takes
        // the 404.
        cmd->statusCode = kStatusNotFound;
        toStatusQueue(cmd);
        return QXA_ERR_NODE_MISSING;
    }
    uint16_t result = 0;
    for (SESS_Item *item = cmd->items; item != nullptr; item = item->next) {
        uint16_t r;
        // Both ends of the copy must be named. The next branch then rejects an item that brings
        // its own Meta, data or flags, because the value and its format come from the source leaf.
        if (item->targetUri == nullptr || item->targetUri[0] == '\0' ||
            item->sourceUri == nullptr || item->sourceUri[0] == '\0') {
            r = QXA_ERR_NODE_MISSING;
        } else if (item->meta != nullptr || item->data != nullptr || item->flags != 0) {
            r = TREE_ERR_BAD_PROPERTY;
        } else {
            r = TMAN_copyLeaf(principal(), item->targetUri, item->sourceUri);
            PROC_DEBUG("COPY: copy leaf ret value is %d\n", r);
        }
        mapResult(r, item);
        // Keeps the first failure as the command's result while the later items are still tried.
        // Each item has its own status from mapResult, so nothing is lost by returning one code.
        if (result == 0) result = r;
    }
    toStatusQueue(cmd);
    return result;
}

/* ---- TNDS commands -------------------------------------------------------------------------- */

bool isInterior(const SESS_Item *item) {
    // Looks at the item's own Meta and not at the command's, so a "node" format given for the
    // whole command does not count here.
    return (item->flags & SESS_ITEM_TNDS_TREE) != 0 ||
           (item->meta != nullptr && textIs(item->meta->format, "node"));
}

// One entry per item, in item order; the entry's source is its item.
uint16_t buildTndsOpList(const SESS_Cmd *cmd, TREE_List **list) {
    *list = nullptr;
    // tail holds the address of the link to fill next, which appends in item order without a
    // special case for the first entry.
    TREE_List **tail = list;
    for (SESS_Item *item = cmd->items; item != nullptr; item = item->next) {
        auto *op = static_cast<TREE_List *>(QXA_UTL_calloc(sizeof(TREE_List)));
        char *path = item->targetUri != nullptr ? QXA_UTL_strdup(item->targetUri) : nullptr;
        // Both allocations are tested together, and a missing target also ends up here as a null
        // path. The pair is not linked yet, so it is freed separately from the list built so far.
        if (op == nullptr || path == nullptr) {
            QXA_PL_free(op);
            QXA_PL_free(path);
            TREE_FreeList(*list);
            *list = nullptr;
            return QXA_ERR_NO_MEMORY;
        }
        const bool interior = isInterior(item);
        // The kind drives validateTndsOp and runTndsOp. An Add whose item has format "node" gives
        // TREE_LIST_NEW_INTERIOR, the same item in a Replace gives TREE_LIST_INTERIOR, and a
        // Delete gives TREE_LIST_REMOVED in either case.
        switch (cmd->type) {
            case SESS_CMD_ADD:
                op->kind = interior ? TREE_LIST_NEW_INTERIOR : TREE_LIST_NEW_LEAF;
                break;
            case SESS_CMD_REPLACE:
                op->kind = interior ? TREE_LIST_INTERIOR : TREE_LIST_LEAF;
                break;
            default:
                op->kind = TREE_LIST_REMOVED;
                break;
        }
        op->path = path;
        // The entry points at the item without copying it, so the list must be freed before the
        // command is. The path is a separate copy and stays valid even if addItem redirects the
        // item's target during the run.
        op->source = item;
        *tail = op;
        tail = &op->next;
    }
    return 0;
}

// True when an earlier deletion of the list already took the node with its ancestor.
bool removedWithAncestor(const TREE_List *list, const TREE_List *op) {
    // Only entries before op are looked at, since a later deletion has not run yet. With "./A"
    // removed earlier, n is 3: "./A/B" has '/' at index 3 and counts as gone, while "./AB" has 'B'
    // there and does not.
    for (const TREE_List *e = list; e != op; e = e->next) {
        if (e->kind != TREE_LIST_REMOVED) continue;
        const size_t n = strlen(e->path);
        if (strncmp(op->path, e->path, n) == 0 && op->path[n] == '/') return true;
    }
    return false;
}

// Checks one operation without carrying it out, so that handleTndsCmd can reject a command before
// its first change. The removal case works from the path alone and does not read the item. An
// existing interior node falls to the default: it has no value to replace, hence nothing to check.
uint16_t validateTndsOp(const TREE_List *op) {
    const auto *item = static_cast<const SESS_Item *>(op->source);
    switch (op->kind) {
        case TREE_LIST_NEW_LEAF:
        case TREE_LIST_NEW_INTERIOR:
            if (isPropertyUri(op->path)) return QXA_ERR_OPERATION_REFUSED;
            return TMAN_validateAdd(principal(), op->path);
        case TREE_LIST_LEAF:
            return TMAN_validateReplaceValue(principal(), op->path,
                                             item->meta != nullptr ? item->meta->type : nullptr,
                                             item->meta != nullptr ? item->meta->format : nullptr);
        case TREE_LIST_REMOVED:
            if (isPropertyUri(op->path)) return QXA_ERR_OPERATION_REFUSED;
            return TMAN_validateDelete(principal(), op->path);
        default:
            return 0;
    }
}

uint16_t runTndsOp(SESS_Cmd *cmd, const TREE_List *list, const TREE_List *op) {
    auto *item = static_cast<SESS_Item *>(op->source);
    switch (op->kind) {
        case TREE_LIST_NEW_LEAF:
        case TREE_LIST_NEW_INTERIOR:
            return addItem(cmd, item);
        case TREE_LIST_LEAF:
            return replaceItem(cmd, item);
        case TREE_LIST_REMOVED:
            // The node went with its ancestor, so the wanted state is reached. Deleting it again
            // would address a node that is no longer there and fail the whole command.
            if (removedWithAncestor(list, op)) return 0;
            return deleteUri(op->path);
        default:
            return 0;
    }
}

// Treats all items as one operation: build the list, for a Replace compare it with the tree,
// validate every entry, then run them. Each step is entered only while r is 0. The caller must
// have checked that the command has items, because first is used without a test.
uint16_t handleTndsCmd(SESS_Cmd *cmd) {
    SESS_Item *first = cmd->items;
    uint16_t r = 0;
    // A Replace needs an existing node at the carrier's target, as the comparison below starts
    // from it. An Add or Delete skips both this check and the comparison.
    if (cmd->type == SESS_CMD_REPLACE &&
        (first->targetUri == nullptr || TREE_findNode(first->targetUri) == nullptr)) {
        r = QXA_ERR_NODE_MISSING;
    }
    TREE_List *list = nullptr;
    if (r == 0) r = buildTndsOpList(cmd, &list);
    if (r == 0 && cmd->type == SESS_CMD_REPLACE) r = TREE_CompareListToTree(list, first->targetUri);
    // The carrier of the tree is not an operation of its own.
    for (const TREE_List *op = list != nullptr ? list->next : nullptr; r == 0 && op != nullptr;
         op = op->next) {
        r = validateTndsOp(op);
    }
    // Starts only when the whole validation pass succeeded, so a refused entry leaves the tree as
    // it was. A failure in this pass ends it at that entry.
    for (const TREE_List *op = list != nullptr ? list->next : nullptr; r == 0 && op != nullptr;
         op = op->next) {
        r = runTndsOp(cmd, list, op);
    }
    TREE_FreeList(list);
    // The result is mapped once, on the carrier, and its code is then passed on to the items that
    // have no status. First must therefore be mapped before setResultCodes reads its code.
    mapResult(r, first);
    setResultCodes(first, first->statusCode);
    return r;
}

/* ---- The run -------------------------------------------------------------------------------- */

struct RunState {
    SESS_Cmd *group;   // the open Atomic or Sequence
    // Points at the counter kept in the session context, not at a copy, so the nesting depth
    // survives when a run returns to wait for the user and another one continues the message.
    uint32_t *nested;  // groupings opened inside it
    bool failed;       // the open grouping failed (an Atomic always does)
};

// Commands inside a nested grouping count as failed too: the inner grouping was answered as
// unsupported, so its content must not be executed even when the outer one is fine.
bool groupFailed(const RunState &run) {
    return run.group != nullptr && (run.failed || *run.nested > 0);
}

// The type is tested first because u is shared between command types; the word is an alert code
// only for an Alert.
bool isUserInteraction(const SESS_Cmd *cmd) {
    return cmd->type == SESS_CMD_ALERT && cmd->u.word >= SESS_ALERT_DISPLAY &&
           cmd->u.word <= SESS_ALERT_MULTI_CHOICE;
}

uint16_t startGrouping(SESS_Cmd *cmd, RunState &run) {
    if (run.group != nullptr) {
        // One grouping at a time: an inner one is answered as unsupported, its commands are not
        // run, and the outer one goes on after the inner end.
        QXA_LOG_WARNING(kLog, "%s inside an open grouping: not supported\n",
                        SESS_cmdTypeName(cmd->type));
        setCommandStatus(cmd, kStatusNotSupported);
        // Counts the inner start so that endGrouping can tell its end from the outer one. For
        // Sequence, Atomic, Add, Atomic end, Sequence end the counter goes 0, 1, 1, 0, 0, and the
        // Add is answered 215.
        ++*run.nested;
        toStatusQueue(cmd);
        return 0;
    }
    // An Atomic is refused at once but still opened as the current grouping: its commands then get
    // 215 through groupFailed(), and its end finds a matching start.
    if (cmd->type == SESS_CMD_ATOMIC_START) {
        setCommandStatus(cmd, kStatusNotSupported);
        run.failed = true;
    }
    // Stored in the context as well as in the run, since a later run picks the grouping up from
    // there. The command goes to the STATUS queue right after, yet stays reachable through this
    // pointer until the grouping ends.
    run.group = SESS_Context_setSequenceCmd(cmd);
    toStatusQueue(cmd);
    return 0;
}

uint16_t endGrouping(SESS_Cmd *cmd, RunState &run) {
    // Inner groupings close first. Their end changes nothing but the counter, so the outer
    // grouping and its failed state are left alone.
    if (*run.nested > 0) {
        --*run.nested;
        toStatusQueue(cmd);
        return 0;
    }
    // A start from another message does not match, even with the right type. The mismatch is
    // logged, and the state is reset below all the same, so that the commands that follow are not
    // caught in a stale grouping.
    if (run.group == nullptr || run.group->msgId != cmd->msgId) {
        QXA_LOG_ERROR(kLog, "%s without its start in this message\n", SESS_cmdTypeName(cmd->type));
    } else if (cmd->type == SESS_CMD_SEQUENCE_END && run.group->type == SESS_CMD_SEQUENCE_START) {
        // A Sequence gets its 200 here, through the pointer to the command already waiting in the
        // STATUS queue. An Atomic keeps the 406 from its start.
        run.group->statusCode = kStatusOk;
    }
    run.failed = false;
    run.group = SESS_Context_setSequenceCmd(nullptr);
    toStatusQueue(cmd);
    return 0;
}

uint16_t startMessage(SESS_Cmd *cmd) {
    const SESS_SessionData *s = sessionData();
    // A status the header check already gave (a refusal) stays.
    if (cmd->statusCode == 0) {
        // Chooses between 200 and 212. With serverAuthState 4 and isServerAuthRequired 0 both
        // parts are false and the header gets 212; with serverAuthState 3 it gets 200 whatever the
        // setting is.
        const bool plain =
            s->serverAuthState <= 3 ||
            (QXA_Config_getIBool("isServerAuthRequired") != 0 && s->serverCredData == nullptr);
        cmd->statusCode = plain ? kStatusOk : kStatusHeaderAuthenticated;
    }
    // The head is used, unlike for the other commands, so that the header's Status comes before
    // the answers queued earlier.
    SESS_queueAddHead(&queues()->status, cmd);
    return 0;
}

uint16_t endMessage(SESS_Cmd *cmd, RunState &run) {
    if (run.group != nullptr || *run.nested > 0) {
        // A grouping never spans messages: close what the message left open.
        QXA_LOG_ERROR(kLog, "message ends inside a grouping\n");
        run.group = SESS_Context_setSequenceCmd(nullptr);
        *run.nested = 0;
        run.failed = false;
    }
    toStatusQueue(cmd);
    return 0;
}

// Runs a handler slot, or answers the command as one without handler when the slot is empty.
uint16_t runSlot(uint16_t (*slot)(SESS_Cmd *), SESS_Cmd *cmd) {
    return slot != nullptr ? slot(cmd) : answerWithoutHandler(cmd);
}

// Routes one command and passes it on: to the STATUS queue, to its handler, or to freeCmd for a
// server Status. The caller must not use cmd afterwards.
uint16_t dispatch(const SESS_VTable *vt, SESS_Cmd *cmd, RunState &run) {
    switch (cmd->type) {
        case SESS_CMD_ADD:
        case SESS_CMD_DELETE:
        case SESS_CMD_GET:
        case SESS_CMD_REPLACE:
        case SESS_CMD_EXEC:
        case SESS_CMD_COPY:
            // Answered as not executed with result 0: the skip follows from an earlier failure and
            // must not count as a new one.
            if (groupFailed(run)) {
                if (cmd->type == SESS_CMD_COPY) PROC_DEBUG("COPY: sequence failed\n");
                setCommandStatus(cmd, kStatusNotExecuted);
                toStatusQueue(cmd);
                return 0;
            }
            switch (cmd->type) {
                case SESS_CMD_ADD:
                    return runSlot(vt->handleAdd, cmd);
                case SESS_CMD_DELETE:
                    return runSlot(vt->handleDelete, cmd);
                case SESS_CMD_GET:
                    return runSlot(vt->handleGet, cmd);
                case SESS_CMD_REPLACE:
                    return runSlot(vt->handleReplace, cmd);
                case SESS_CMD_EXEC:
                    return runSlot(vt->handleExec, cmd);
                // Copy is handled directly and has no slot in the operation table.
                default: {
                    PROC_DEBUG("COPY: process copy command\n");
                    const uint16_t r = handleCopyCmd(cmd);
                    PROC_DEBUG("COPY: copy command returned with status %d\n", r);
                    return r;
                }
            }
        case SESS_CMD_ALERT: {
            if (groupFailed(run)) {
                setCommandStatus(cmd, kStatusNotExecuted);
                toStatusQueue(cmd);
                return 0;
            }
            const uint16_t r = SESS_doAlertCmd(cmd);
            // Set whatever the Alert's result was. From the next round on, the loop peeks at the
            // queue head for an Alert that needs the user before it takes the command out.
            forceState(TDM_DM_MGMT_UI);
            return r;
        }
        case SESS_CMD_ATOMIC_START:
        case SESS_CMD_SEQUENCE_START:
            return startGrouping(cmd, run);
        case SESS_CMD_ATOMIC_END:
        case SESS_CMD_SEQUENCE_END:
            return endGrouping(cmd, run);
        case SESS_CMD_STATUS: {
            // A server Status gets no Status of its own.
            const uint16_t r =
                vt->handleStatus != nullptr ? vt->handleStatus(cmd) : QXA_ERR_FAILURE;
            // The command is not queued for an answer, so this is where it ends. The handler must
            // not keep a pointer to it.
            freeCmd(cmd);
            return r;
        }
        case SESS_CMD_START_MESSAGE:
            return startMessage(cmd);
        case SESS_CMD_END_MESSAGE:
            return endMessage(cmd, run);
        default: {
            if (vt->handleOther != nullptr) {
                // The hook takes the failure flag as an int32_t and may change it, so it is
                // converted both ways around the call. Its result is ignored, and the command is
                // still answered 500 afterwards.
                int32_t failed = run.failed ? 1 : 0;
                (void)vt->handleOther(cmd, &failed);
                run.failed = failed != 0;
            }
            return answerWithoutHandler(cmd);
        }
    }
}

// Separates failures that end the run from those that are just reported in a status. Storage
// errors and a server abort stop it; a command of the client that the server rejected does so only
// when the configuration asks for it. Other failures let the next command run.
bool stopsRun(uint16_t result) {
    switch (result) {
        case SESS_ERR_SERVER_ABORTED:
        case QXA_ERR_STORAGE_READ:
        case QXA_ERR_STORAGE_WRITE:
        case QXA_ERR_STORAGE_COMMIT:
            return true;
        case SESS_ERR_CLIENT_CMD_FAILED:
            return QXA_Config_getIBool("abort_if_client_command_failed") != 0;
        default:
            return false;
    }
}

}  // namespace

extern "C" {

uint16_t SESS_processCmdQ(void) {
    PROC_DEBUG("SESS_processCmdQ()\n");
    const SESS_VTable *vt = SESS_Context_getVTable();
    QXA_ASSERT(vt != nullptr);
    SESS_Queue *commands = &queues()->command;
    // Grouping and nesting are taken over from the context, which is how a run that follows a wait
    // for the user continues inside the same Sequence.
    RunState run{SESS_Context_getSequenceCmd(), SESS_Context_groupNesting(), false};
    uint16_t result = 0;
    for (;;) {
        SESS_Cmd *cmd = nullptr;
        if (dmState() == TDM_DM_MGMT_UI) {
            // Peeks instead of taking the command out, so an Alert is still at the head when
            // handleUIAlert is called, and other commands simply go on to the ordinary path below.
            if (SESS_queuePeekHead(commands, &cmd) != 0) {
                result = SESS_ERR_QUEUE_EMPTY;
                break;
            }
            // Inside a failed grouping the user is not asked; the Alert goes on to dispatch(),
            // which answers it 215.
            if (isUserInteraction(cmd) && !groupFailed(run)) {
                SESS_resetMmiError();
                const uint16_t r = handleUIAlert(cmd, cmd->u.word);
                PROC_DEBUG("SESS_processCmdQ() - handleUIAlert returned 0x%x\n", r);
                // Leaves at once and skips the end of the function, so both the state and the open
                // grouping stay as they are for the next run. With another result the Alert is
                // processed like any other command.
                if (r == 0) return 0;
            }
        }
        if (SESS_queueGetHead(commands, &cmd) != 0) {
            result = SESS_ERR_QUEUE_EMPTY;
            break;
        }
        // Runs before the command is acted on, because it may have to end a large object that this
        // command does not continue.
        const uint16_t v = vt->validateCmd != nullptr ? vt->validateCmd(cmd) : 0;
        if (v != 0) {
            // The command stays queued for the run that goes on after the failure.
            SESS_queueAddHead(commands, cmd);
            result = v;
            break;
        }
        // The first item is enough to decide, as it is the carrier of the tree. The command is
        // answered here and the run goes on with the next one.
        if (cmd->items != nullptr && (cmd->items->flags & SESS_ITEM_TNDS_TREE) != 0 &&
            QXA_Config_getIBool("enable_tnds") == 0) {
            QXA_LOG_INFO(
                kLog,
                "TNDS Optional feature is disabled: Status code for this item is set to 406.\n");
            setCommandStatus(cmd, kStatusNotSupported);
            toStatusQueue(cmd);
            continue;
        }
        PROC_DEBUG("command type: %d\n", static_cast<int>(cmd->type));
        const uint16_t r = dispatch(vt, cmd, run);
        if (r == 0 || SESS_UTIL_isSuccessRange(r)) continue;
        // An unsupported operation does not fail the open grouping, so the commands after it still
        // run; other failures make them end as 215.
        if (run.group != nullptr && r != QXA_ERR_NOT_SUPPORTED) run.failed = true;
        if (stopsRun(r)) {
            result = r;
            break;
        }
    }
    // An empty queue is the normal end, so it is turned into 0 and the session returns to the open
    // management state.
    if (result == SESS_ERR_QUEUE_EMPTY || result == 0) {
        forceState(TDM_DM_MGMT_OPEN);
        return 0;
    }
    // A stopped run ends the session's work on this message. The open grouping's command lives
    // in the STATUS queue, which is written and freed next: no pointer to it may outlive that.
    // (Only the wait for the user, above, keeps the grouping for the next run.)
    SESS_Context_setSequenceCmd(nullptr);
    *run.nested = 0;
    return result;
}

uint16_t SESS_genericHandleCmd(SESS_Cmd *cmd) {
    PROC_DEBUG("Handle command\n");
    if (cmd->items == nullptr) {
        cmd->statusCode = kStatusNotFound;
        toStatusQueue(cmd);
        return QXA_ERR_NODE_MISSING;
    }
    uint16_t result = 0;
    // A TNDS command is handled as one unit, and its own status is that of its first item. In the
    // other branch each item stands alone and the command's status is not set here.
    if ((cmd->items->flags & SESS_ITEM_TNDS_TREE) != 0) {
        result = handleTndsCmd(cmd);
        cmd->statusCode = cmd->items->statusCode;
    } else {
        for (SESS_Item *item = cmd->items; item != nullptr; item = item->next) {
            // Comes before runItem because the item may be a chunk. On 0 the item holds an
            // ordinary or a completed value and is executed; on another result runItem is skipped.
            uint16_t r = SESS_handleLargeObject(cmd, item);
            PROC_DEBUG("Handle large object for cmdType %d returns: %d %x\n",
                       static_cast<int>(cmd->type), r, r);
            if (r == 0) r = runItem(cmd, item);
            // Turned into 0 without mapping, as mapResult would replace the status already set. An
            // accepted chunk thus keeps its 213 and does not fail the command.
            if (r == SESS_ERR_ITEM_STATUS_SET) {
                r = 0;
            } else {
                mapResult(r, item);
            }
            // The first failure is returned, but the remaining items are still processed, each
            // with its own status.
            if (result == 0) result = r;
        }
    }
    toStatusQueue(cmd);
    return result;
}

// Executes the first item; further ones are not looked at. Each way out puts the command on the
// STATUS queue, also when nothing was executed.
uint16_t SESS_handleExecCmd(SESS_Cmd *cmd) {
    SESS_Item *item = cmd->items;
    if (item == nullptr) {
        cmd->statusCode = kStatusForbidden;
        toStatusQueue(cmd);
        return TREE_ERR_NOT_EXECUTABLE;
    }
    uint16_t r = SESS_handleLargeObject(cmd, item);
    if (r == SESS_ERR_ITEM_STATUS_SET) {
        toStatusQueue(cmd);
        return 0;
    }
    if (r == 0 && isPropertyUri(item->targetUri)) r = QXA_ERR_OPERATION_REFUSED;
    if (r == 0) r = decodeItemData(item);
    if (r == 0) {
        const char *target = item->targetUri != nullptr ? item->targetUri : "";
        r = TMAN_execNode(principal(), target, itemBytes(item), itemLength(item),
                          cmd->u.correlator);
        // A missing node or parent is not reported as such. With "dmserver" at 2 it becomes a
        // refused operation, otherwise a node that cannot be executed, and mapResult below turns
        // that into the status.
        if (r == TREE_ERR_PARENT_MISSING || r == QXA_ERR_NODE_MISSING) {
            r = QXA_Config_getEnum("dmserver") == kDmServerStrict ? QXA_ERR_OPERATION_REFUSED
                                                                  : TREE_ERR_NOT_EXECUTABLE;
        }
    }
    mapResult(r, item);
    // Must follow mapResult, which sets the code tested here. A successful Exec that is not
    // synchronous has merely been started, so its 200 becomes 202; an error code stays as it is.
    if (!isSynchronousExec(r) && item->statusCode == kStatusOk) item->statusCode = kStatusAccepted;
    toStatusQueue(cmd);
    return r;
}

// A rejected command of the client is turned into a result that stopsRun() weighs against the
// configuration; it also marks an open grouping as failed. The caller, dispatch(), frees the
// command.
uint16_t SESS_handleStatusCmd(SESS_Cmd *cmd) {
    if (SESS_UTIL_isSuccessRange(cmd->statusCode)) return 0;
    QXA_LOG_INFO(kLog, "server Status %u for command %s\n", cmd->statusCode,
                 cmd->cmdId != nullptr ? cmd->cmdId : "-");
    return SESS_ERR_CLIENT_CMD_FAILED;
}

uint16_t TDM_TRG_registerMO(const char *moId, SESS_MORootFunc rootUriCallback) {
    // A missing id is logged and ignored with result 0, so the caller does not see it as a
    // failure.
    if (moId == nullptr) {
        QXA_LOG_WARNING(kLog, "Warning: Trying to register NULL MO id\n");
        return 0;
    }
    auto *entry = static_cast<SESS_MOEntry *>(QXA_UTL_calloc(sizeof(SESS_MOEntry)));
    // The id is copied, so the caller's string need not outlive the call. The callback may be
    // null; resolveInbox then finds no root for this type.
    char *id = QXA_UTL_strdup(moId);
    if (entry == nullptr || id == nullptr) {
        QXA_PL_free(entry);
        QXA_PL_free(id);
        return QXA_ERR_NO_MEMORY;
    }
    entry->moId = id;
    entry->rootUri = rootUriCallback;
    // Once the append succeeds, the list holds the entry and its id. On failure both still belong
    // to this function and are freed here.
    if (SESS_Context_appendToMOList(entry) != 0) {
        QXA_PL_free(id);
        QXA_PL_free(entry);
        return QXA_ERR_FAILURE;
    }
    return 0;
}

}  // extern "C"
