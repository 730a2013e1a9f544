/*
 * Status commands of the outgoing message (sess_statuscmd.h).
 *
 * One Status record is filled, estimated, encoded and emptied for every Status. A command leaves
 * the STATUS queue only when its Statuses are written (or it needs none); a Get moves on to the
 * RESULT queue instead of being released.
 */
#include "dm/sdk/source/engine/tdm/sess/sess_statuscmd.h"

#include <stdio.h>
#include <string.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/syncml/sml/sml_cmd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/tdm/sess/sess_auth.h"
#include "dm/sdk/source/engine/tdm/sess/sess_header.h"
#include "dm/sdk/source/engine/tdm/sess/sess_size.h"
#include "dm/sdk/source/pkg/util/context.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_CORE_SESS;

constexpr uint32_t kAlertTextInput = 1102;
constexpr uint32_t kAlertSingleChoice = 1103;
constexpr uint32_t kAlertMultipleChoice = 1104;
constexpr uint32_t kUnknownChallenge = 0xFFFFFFFFu;  // -1: the challenge's type was unknown

// Indexed by command type, so the order must follow the SESS_CMD values. A null entry marks a type
// with no element name: commonFields answers QXA_ERR_FAILURE for it, so such a command must be
// dealt with before a Status is built.
const char *const kCmdNames[SESS_CMD_LAST] = {nullptr,   "Add",      "Alert", "Atomic", nullptr,
                                              "Copy",    "Delete",   "Exec",  "Get",    "Replace",
                                              "Results", "Sequence", nullptr, "Status", "SyncHdr",
                                              nullptr,   "Put",      "Sync",  nullptr,  "Map"};

SESS_Context *context() {
    return static_cast<SESS_Context *>(QXA_UTL_Context_get(SESS_CONTEXT_SLOT));
}

// Appends a string PCDATA holding the text to a PCDATA list.
bool appendText(SmlItemList **list, const char *text) {
    // The node comes with a PCDATA of its own, which is released before the text's PCDATA takes
    // its place; otherwise it would leak.
    SmlItemList *node = TG_smlAllocPcdataList();
    if (node == nullptr) return false;
    TG_smlFreePcdata(static_cast<SmlPcdata *>(node->element));
    node->element = TG_smlString2Pcdata(text);
    if (node->element == nullptr) {
        // Freeing the bare node is enough here, because its first element is already gone and the
        // new one was never created.
        TG_smlLibFree(node);
        return false;
    }
    while (*list != nullptr) list = &(*list)->next;
    *list = node;
    return true;
}

// Appends an item (owned by the list from then on).
bool appendItem(SmlItemList **list, SmlItem *item) {
    // Allocated raw rather than by a list allocator, so there is no ready-made element to release
    // first.
    SmlItemList *node = static_cast<SmlItemList *>(TG_smlLibMalloc(sizeof(SmlItemList)));
    if (node == nullptr) {
        // The item is consumed on failure as well, so a caller must not free it after a false
        // return.
        TG_smlFreeItemPtr(item);
        return false;
    }
    node->element = item;
    node->next = nullptr;
    while (*list != nullptr) list = &(*list)->next;
    *list = node;
    return true;
}

// Frees everything the record owns and makes it ready for the next Status. The element type is
// restored after the memset because the same record is filled again for the next item or command.
void emptyStatus(SmlStatus *s) {
    TG_smlFreePcdata(s->cmdID);
    TG_smlFreePcdata(s->msgRef);
    TG_smlFreePcdata(s->cmdRef);
    TG_smlFreePcdata(s->cmd);
    TG_smlFreePcdataList(s->targetRefList);
    TG_smlFreePcdataList(s->sourceRefList);
    TG_smlFreeCredPtr(s->cred);
    TG_smlFreeChalPtr(s->chal);
    TG_smlFreePcdata(s->data);
    TG_smlFreeItemList(s->itemList);
    memset(s, 0, sizeof *s);
    s->elementType = SML_PE_STATUS;
}

// CmdID, MsgRef, CmdRef, the anchor item and Cmd. The caller empties the record on failure.
uint16_t commonFields(SESS_SessionData *session, const SESS_Cmd *cmd, SmlStatus *s) {
    s->elementType = SML_PE_STATUS;
    // The number is used up even when a later step fails, so a Status built again on a later pass
    // gets a new CmdID.
    const uint32_t cmdId = session->nextCmdId++;
    s->cmdID = SESS_numberPcdata(cmdId);
    s->msgRef = SESS_numberPcdata(cmd->msgId);
    // A command without a CmdID is answered with CmdRef 0, which is how SyncML refers to the
    // message header.
    s->cmdRef = TG_smlString2Pcdata(cmd->cmdId != nullptr ? cmd->cmdId : "0");
    if (s->cmdID == nullptr || s->msgRef == nullptr || s->cmdRef == nullptr)
        return QXA_ERR_NO_MEMORY;
    QXA_LOG_VERBOSE(kLog, "---------- Command %lu STATUS(%lu:%s)\n", (unsigned long)cmdId,
                    (unsigned long)cmd->msgId, cmd->cmdId != nullptr ? cmd->cmdId : "0");
    // Runs before the callers add items of their own, so the anchor item, when there is one, is
    // the first in the item list.
    const uint16_t result = prepareMetaStatus(cmd, s);
    if (result != 0) {
        QXA_LOG_VERBOSE(kLog, "prepareMetaStatus returns %x\n", result);
        return result;
    }
    QXA_ASSERT(cmd->type < SESS_CMD_LAST);
    const char *name = kCmdNames[cmd->type];
    if (name == nullptr) return QXA_ERR_FAILURE;
    s->cmd = TG_smlString2Pcdata(name);
    return s->cmd != nullptr ? 0 : QXA_ERR_NO_MEMORY;
}

uint16_t setCode(SmlStatus *s, uint32_t code) {
    s->data = SESS_numberPcdata(code);
    return s->data != nullptr ? 0 : QXA_ERR_NO_MEMORY;
}

// Writes the filled record; the count grows on success.
uint16_t send(SESS_SessionData *session, const SmlStatus *s) {
    const uint16_t result = addStatusCmd(session, s);
    if (result == 0) ++session->cmdCount;
    return result;
}

// The code a Status of one item carries: its own, or the command's when it has none.
uint32_t itemCode(const SESS_Cmd *cmd, const SESS_Item *item) {
    // Zero means that the item has no code of its own. With a command code of 200, items holding 0
    // and 404 give 200 and 404.
    return item->statusCode != 0 ? item->statusCode : cmd->statusCode;
}

// One Status covering count items from first (count 0: the command alone).
uint16_t statusOfItems(SESS_SessionData *session, const SESS_Cmd *cmd, SESS_Item *first,
                       uint32_t count, uint32_t code, SmlStatus *s) {
    // Items written on an earlier pass are skipped before a CmdID is taken. This lets a command
    // that went back to the queue half answered continue without repeating a Status.
    if (first != nullptr && (first->flags & SESS_ITEM_STATUS_SENT) != 0) return 0;
    uint16_t result = commonFields(session, cmd, s);
    // References are written for a single item only. A Status for several items has no TargetRef
    // or SourceRef and so speaks for the whole command.
    if (result == 0 && count == 1) {
        // A synchronous Exec names its node in the Source of an Item instead of in a TargetRef.
        // The flag comes from SESS_mapErrorCodeToSyncML, which turns a result such as 0x30C8 into
        // code 200 and sets it.
        if (first->synchronousExec) {
            QXA_LOG_VERBOSE(kLog, "Creating synchronous exec status for %s\n",
                            first->targetUri != nullptr ? first->targetUri : "[null]");
            SmlItem *item = TG_smlAllocItem();
            if (item == nullptr) return QXA_ERR_NO_MEMORY;
            item->source = TG_smlAllocSource();
            if (item->source != nullptr) {
                // Whatever LocURI the allocator supplied is released before the pointer is
                // overwritten.
                TG_smlFreePcdata(item->source->locURI);
                item->source->locURI =
                    TG_smlString2Pcdata(first->targetUri != nullptr ? first->targetUri : "");
            }
            if (item->source == nullptr || item->source->locURI == nullptr) {
                TG_smlFreeItemPtr(item);
                return QXA_ERR_NO_MEMORY;
            }
            if (!appendItem(&s->itemList, item)) return QXA_ERR_NO_MEMORY;
        } else {
            // The URI as received takes precedence, and targetUri stands in when none was kept.
            // With neither, the Status goes out without a TargetRef.
            const char *target =
                first->receivedTargetUri != nullptr ? first->receivedTargetUri : first->targetUri;
            if (target != nullptr && !appendText(&s->targetRefList, target))
                return QXA_ERR_NO_MEMORY;
            if (first->sourceUri != nullptr && !appendText(&s->sourceRefList, first->sourceUri)) {
                return QXA_ERR_NO_MEMORY;
            }
        }
    }
    if (result == 0) result = setCode(s, code);
    if (result == 0) result = send(session, s);
    // Items are marked only after the encoder has accepted the Status. Marking them earlier would
    // make the next pass skip items whose Status did not fit.
    if (result == 0) {
        SESS_Item *item = first;
        for (uint32_t i = 0; i < count && item != nullptr; ++i, item = item->next) {
            item->flags |= SESS_ITEM_STATUS_SENT;
        }
    }
    return result;
}

// Chooses between one Status for the command and one per item. Items with codes 200, 200, 200
// share a single Status without references; 200, 200, 404 give three, each with its own
// references. If the third does not fit, the next pass skips the first two by their sent flag and
// writes only the third.
uint16_t genericStatus(SESS_SessionData *session, SESS_Cmd *cmd, SmlStatus *s) {
    QXA_LOG_VERBOSE(kLog, "handle generic case\n");
    uint32_t count = 0;
    bool same = true;
    for (SESS_Item *i = cmd->items; i != nullptr; i = i->next, ++count) {
        if (itemCode(cmd, i) != itemCode(cmd, cmd->items)) same = false;
    }
    // A command without items, and a Sync start whatever its items say, is answered with the
    // command's own code.
    if (count == 0 || cmd->type == SESS_CMD_SYNC_START) {
        return statusOfItems(session, cmd, cmd->items, count, cmd->statusCode, s);
    }
    if (same) return statusOfItems(session, cmd, cmd->items, count, itemCode(cmd, cmd->items), s);
    for (SESS_Item *i = cmd->items; i != nullptr; i = i->next) {
        const uint16_t result = statusOfItems(session, cmd, i, 1, itemCode(cmd, i), s);
        // The record must be emptied between items, or the next Status would overwrite pointers
        // still owned and carry the previous item's references. The caller's own emptying
        // afterwards finds nothing left to free.
        emptyStatus(s);
        if (result != 0) return result;
    }
    return 0;
}

// The answer items of a user-interaction alert that succeeded.
uint16_t alertAnswerItems(const SESS_Cmd *cmd, SmlStatus *s) {
    // For alerts this word holds the alert code. Codes other than the three user-interaction ones
    // add no answer items.
    const uint32_t alert = cmd->u.word;
    uint32_t skip;
    if (alert == kAlertTextInput) {
        skip = 1;
    } else if (alert == kAlertSingleChoice || alert == kAlertMultipleChoice) {
        skip = 2;
    } else {
        return 0;
    }
    const SESS_Item *item = cmd->items;
    for (uint32_t i = 0; i < skip && item != nullptr; ++i) item = item->next;
    // The position counts every choice after the skipped items, chosen or not, because the
    // increment also runs on continue. For choices with codes 0, 200, 200 the answers are 2 and 3.
    for (uint32_t position = 1; item != nullptr; item = item->next, ++position) {
        if (item->statusCode != 200) continue;
        SmlItem *answer = TG_smlAllocItem();
        if (answer == nullptr) return QXA_ERR_NO_MEMORY;
        if (alert == kAlertTextInput) {
            answer->data = TG_smlAllocPcdata();
            if (answer->data != nullptr && item->data != nullptr && item->data->length != 0) {
                answer->data->contentType = SML_PCDATA_STRING;
                // One byte more than the data, for the terminator; the stored length leaves the
                // terminator out.
                char *copy = static_cast<char *>(TG_smlLibMalloc(item->data->length + 1));
                if (copy != nullptr) {
                    memcpy(copy, item->data->data, item->data->length);
                    copy[item->data->length] = '\0';
                    answer->data->content = copy;
                    answer->data->length = item->data->length;
                } else {
                    // Dropping the PCDATA turns a failed copy into the null case below, so that
                    // one check covers both failures and an empty string is not sent in place of
                    // the user's text.
                    TG_smlFreePcdata(answer->data);
                    answer->data = nullptr;
                }
            } else if (answer->data != nullptr) {
                // Empty input still yields an answer item, a string value without copied content,
                // so it is not taken for a failure.
                answer->data->contentType = SML_PCDATA_STRING;
            }
        } else {
            answer->data = SESS_numberPcdata(position);
        }
        if (answer->data == nullptr) {
            TG_smlFreeItemPtr(answer);
            return QXA_ERR_NO_MEMORY;
        }
        if (!appendItem(&s->itemList, answer)) return QXA_ERR_NO_MEMORY;
        if (alert == kAlertTextInput) break;  // only the first input is the answer
    }
    return 0;
}

// Writes one Status for the whole alert. Answer items are added only for code 200, so a refused or
// failed interaction reports its code alone.
uint16_t alertStatus(SESS_SessionData *session, SESS_Cmd *cmd, SmlStatus *s) {
    uint16_t result = commonFields(session, cmd, s);
    if (result == 0) result = setCode(s, cmd->statusCode);
    if (result == 0 && cmd->statusCode == 200) result = alertAnswerItems(cmd, s);
    if (result == 0) result = send(session, s);
    return result;
}

// Answers the message header and, depending on the server's authentication state, adds a
// challenge. States 0, 1, 2 and 4 send one: 0 moves to 1, 1 stays, 4 moves to 5, and 2 moves to 3
// unless a nonce per message is configured. Any other state sends none and stays as it is.
uint16_t headerStatus(SESS_SessionData *session, SESS_Cmd *cmd, SmlStatus *s) {
    QXA_LOG_VERBOSE(kLog, "handle START\n");
    uint16_t result = commonFields(session, cmd, s);
    if (result == 0 &&
        !appendText(&s->targetRefList, session->deviceId != nullptr ? session->deviceId : "")) {
        result = QXA_ERR_NO_MEMORY;
    }
    if (result == 0 &&
        !appendText(&s->sourceRefList,
                    session->serverSourceUri != nullptr ? session->serverSourceUri : "")) {
        result = QXA_ERR_NO_MEMORY;
    }
    if (result != 0) return result;
    bool challenge = false;
    int32_t nextState = session->serverAuthState;
    switch (session->serverAuthState) {
        case 0:
            nextState = 1;
            challenge = true;
            break;
        case 1:
            challenge = true;
            break;
        case 2:
            challenge = true;
            // With a nonce per message the state stays 2, so every later header Status carries a
            // challenge again; otherwise this is the last one sent from this state.
            if (!QXA_Config_getIBool("is_server_nonce_per_message")) nextState = 3;
            break;
        case 4:
            nextState = 5;
            challenge = true;
            break;
        default:
            break;
    }
    if (challenge) {
        result = SESS_prepareChallenge(session, &s->chal);
        if (result != 0) return result;
    }
    result = setCode(s, cmd->statusCode);
    if (result == 0) result = send(session, s);
    // The state moves only once the Status with its challenge went out.
    if (result == 0) session->serverAuthState = nextState;
    return result;
}

// Writes the Statuses of one command; *toResults is set for a Get that moves on.
uint16_t handleCommand(SESS_SessionData *session, SESS_Cmd *cmd, SmlStatus *s, bool *toResults) {
    switch (cmd->type) {
        case SESS_CMD_START_MESSAGE:
            return headerStatus(session, cmd, s);
        case SESS_CMD_END_MESSAGE:
            QXA_LOG_VERBOSE(kLog, "handle End\n");
            // The flag is only set here, never cleared: an end of message with a zero word leaves
            // it as it was.
            if (cmd->u.word != 0) session->serverFinal = 1;
            return 0;
        case SESS_CMD_ATOMIC_END:
        case SESS_CMD_SEQUENCE_END:
        case SESS_CMD_SYNC_END:
            QXA_LOG_VERBOSE(kLog, "handle Atomic/Sequence/Sync End\n");
            return 0;
        case SESS_CMD_STATUS: {
            QXA_LOG_VERBOSE(kLog, "handle STATUS\n");
            // A Status from the server is normally not answered. The exception is one whose
            // challenge type was unknown, which gets 406.
            if (cmd->u.word != kUnknownChallenge) return 0;
            uint16_t result = commonFields(session, cmd, s);
            if (result == 0) result = setCode(s, 406);
            if (result == 0) result = send(session, s);
            return result;
        }
        case SESS_CMD_ALERT:
            return alertStatus(session, cmd, s);
        case SESS_CMD_GET: {
            QXA_LOG_VERBOSE(kLog, "handle GET\n");
            const uint16_t result = genericStatus(session, cmd, s);
            *toResults = result == 0;
            return result;
        }
        case SESS_CMD_COPY:
            QXA_LOG_VERBOSE(kLog, "handle Copy\n");
            return genericStatus(session, cmd, s);
        default:
            return genericStatus(session, cmd, s);
    }
}

// A missing operation is reported as a failure instead of being called through a null pointer.
uint16_t callSlot(uint16_t (*slot)(void)) { return slot != nullptr ? slot() : QXA_ERR_FAILURE; }

}  // namespace

extern "C" {

// Twelve bytes are enough: the largest value, 4294967295, has ten digits and a terminator. The
// caller owns the result, which callers check for null.
SmlPcdata *SESS_numberPcdata(uint32_t number) {
    char text[12];
    snprintf(text, sizeof text, "%u", number);
    return TG_smlString2Pcdata(text);
}

const char *SESS_statusCmdName(uint32_t type) {
    return type < SESS_CMD_LAST ? kCmdNames[type] : nullptr;
}

// When the command's first item carries a next anchor, returns it to the server as the MetInf data
// of an item in the Status. Without one it adds nothing and returns 0.
uint16_t prepareMetaStatus(const SESS_Cmd *cmd, SmlStatus *status) {
    const SESS_Item *first = cmd->items;
    if (first == nullptr || first->meta == nullptr || first->meta->anchorNext == nullptr) {
        return 0;
    }
    // All five parts are allocated before any is linked, so a failure can free each one separately
    // with no risk of freeing it twice.
    SmlItem *item = TG_smlAllocItem();
    SmlMetInf *metInf = TG_smlAllocMetInfMetInf();
    SmlMetInfAnchor *anchor = TG_smlAllocMetInfAnchor();
    SmlPcdata *next = TG_smlString2Pcdata(first->meta->anchorNext);
    SmlPcdata *data = TG_smlAllocPcdata();
    if (item == nullptr || metInf == nullptr || anchor == nullptr || next == nullptr ||
        data == nullptr) {
        TG_smlFreeItemPtr(item);
        TG_smlFreeMetinfMetinf(metInf);
        TG_smlFreeMetinfAnchor(anchor);
        TG_smlFreePcdata(next);
        TG_smlFreePcdata(data);
        return QXA_ERR_NO_MEMORY;
    }
    TG_smlFreePcdata(anchor->next);
    anchor->next = next;
    metInf->anchor = anchor;
    data->contentType = SML_PCDATA_EXTENSION;
    data->extension = SML_EXT_METINF;
    data->content = metInf;
    item->data = data;
    // From here the item owns data, MetInf and anchor, and appendItem frees the item if it cannot
    // add it, so nothing is left to release on failure.
    return appendItem(&status->itemList, item) ? 0 : QXA_ERR_NO_MEMORY;
}

uint16_t addStatusCmd(SESS_SessionData *session, const SmlStatus *status) {
    const uint32_t size = SESS_calcSizeOfStatus(status);
    const uint32_t free = getAvailableBuffer(session);
    QXA_LOG_VERBOSE(kLog, "addStatusCmd() cmdlen=%d, free=%d\n", (int)size, (int)free);
    // The check comes before the encoder is called, so a Status that does not fit leaves the
    // message untouched. An exact fit is accepted: size 300 goes into 300 free bytes.
    if (free < size) return QXA_ERR_WORKSPACE_FULL;
    const uint16_t result = TG_smlStatusCmd(session->instanceId, status);
    if (result != 0) QXA_LOG_VERBOSE(kLog, "TG_smlStatusCmd returned 0x%x\n", result);
    return result;
}

// Drains the STATUS queue into the current message and returns 0 once it is empty. On any error, a
// full message included, it stops with the current command back at the head, so a later call
// resumes there.
uint16_t SESS_processStatusQ(SESS_SessionData *session) {
    QXA_LOG_VERBOSE(kLog, "SESS_processStatusQ()\n");
    SESS_Context *c = context();
    if (c == nullptr || session == nullptr) return QXA_ERR_FAILURE;
    SmlStatus status;
    memset(&status, 0, sizeof status);
    status.elementType = SML_PE_STATUS;
    uint16_t result = SESS_prepareMessage(session);
    if (result != 0) {
        QXA_LOG_VERBOSE(kLog, "SESS_prepareMessage returned 0x%x\n", result);
        return result;
    }
    for (;;) {
        SESS_Cmd *cmd = nullptr;
        if (SESS_queueGetHead(&c->queues.status, &cmd) != 0 || cmd == nullptr) return 0;
        bool toResults = false;
        result = handleCommand(session, cmd, &status, &toResults);
        // Done before the result is looked at, so that a partly filled record is released on
        // failure too.
        emptyStatus(&status);
        if (result != 0) {
            QXA_LOG_VERBOSE(kLog, " resultCode 0x%x\n", result);
            // Back to the head, not the tail, so that Statuses keep the order in which the
            // commands were queued.
            SESS_queueAddHead(&c->queues.status, cmd);
            return result;
        }
        if (toResults) {
            // The command is about to join another queue, so its link from the STATUS queue is cut
            // first. It is not freed, as the RESULT queue now holds it.
            cmd->link = nullptr;
            SESS_queueAddTail(&c->queues.result, cmd);
        } else {
            freeCmd(cmd);
        }
    }
}

// This and the two functions below run whatever the operation table holds at the time of the call,
// and fail when there is no table or the slot is empty.
uint16_t SESS_init(void) {
    const SESS_VTable *t = SESS_Context_getVTable();
    return t != nullptr ? callSlot(t->sessInit) : QXA_ERR_FAILURE;
}

uint16_t SESS_terminate(void) {
    const SESS_VTable *t = SESS_Context_getVTable();
    return t != nullptr ? callSlot(t->sessTerminate) : QXA_ERR_FAILURE;
}

uint16_t SESS_postTerminate(void) {
    const SESS_VTable *t = SESS_Context_getVTable();
    return t != nullptr ? callSlot(t->sessPostTerminate) : QXA_ERR_FAILURE;
}

}  // extern "C"
