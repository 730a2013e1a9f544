/*
 * Command intake (sess_intake.h): the toolkit's decoder calls these callbacks once per element of
 * a server message. The header callback checks that the message belongs to this session and to
 * this server and device before anything of it is queued; each command callback copies what the
 * command processor needs into a SESS_Cmd and appends it to the COMMAND queue.
 *
 * The header's RespURI is held aside (pendingRespUri): only the session run, once it has checked
 * the header's credentials, lets it redirect the session.
 */
#include "dm/sdk/source/engine/tdm/sess/sess_intake.h"

#include <string.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Each record callback takes the same path: a zeroed command is allocated, the record's fields are
// converted one after another while the result stays 0, and finish frees the record and then
// queues or frees the command. The header callback also writes to the session: message id, size
// limits, server credentials and source URI. Commands copy their message id from the session, so
// the header has to be handled before the commands that follow it. The session arrives as user
// data, while the queue and the operation table are fetched from the context at each use.
constexpr uint32_t kDebugSteps = 0x2;
constexpr int32_t kLog = E_QXA_COMPONENT_CORE_SESS;

constexpr int32_t kSessionBootstrap = 1;
// Stored in the command's unsigned word as 0xFFFFFFFF, so a reader of that word has to cast it
// back to a signed value before comparing.
constexpr int32_t kAuthUnknown = -1;
// The limit is inclusive: in states up to 3 a challenge replaces clientAuthCode, from 4 on the
// code already chosen stays.
constexpr int32_t kLastClientAuthStepTakingChallenge = 3;

// followServer makes a PCDATA point straight at these two texts, so they need static storage and
// must stay unmodified.
constexpr char kProto[] = "DM/1.2";
constexpr char kVersion[] = "1.2";

SESS_Queue *commandQueue() { return &SESS_Context_getQueues()->command; }

const SESS_VTable *table() { return SESS_Context_getVTable(); }

// The zero fill matters beyond tidiness: a conversion may fail halfway, and freeCmd then meets
// null pointers in the fields not reached yet. The message id is the one current at this moment,
// so the header's own id must be in the session before its command is made.
SESS_Cmd *newCmd(uint32_t type, const SESS_SessionData *session) {
    auto *cmd = static_cast<SESS_Cmd *>(QXA_PL_malloc(sizeof(SESS_Cmd)));
    if (cmd == nullptr) return nullptr;
    memset(cmd, 0, sizeof *cmd);
    cmd->type = type;
    cmd->msgId = session->serverMsgId;
    return cmd;
}

// A new command for a record's callback; when it cannot be allocated the record is freed.
SESS_Cmd *newCmdFor(uint32_t type, void *userData, void *record) {
    SESS_Cmd *cmd = newCmd(type, static_cast<SESS_SessionData *>(userData));
    // Callers return QXA_ERR_NO_MEMORY at once without going through finish, so the record has to
    // be released here.
    if (cmd == nullptr) TG_smlFreeProtoElement(record);
    return cmd;
}

// An absent Meta is no error: the result is 0 and the pointer null, so callers must test the
// pointer and not only the result. It is cleared before the conversion so that a caller never sees
// an old value.
uint16_t toMeta(SESS_Meta **meta, const SmlPcdata *pcdata) {
    *meta = nullptr;
    if (pcdata == nullptr) return QXA_ERR_OK;
    return pcdataToMeta(meta, pcdata);
}

// Same rule as toMeta: a command without items succeeds with a null list.
uint16_t toItems(SESS_Item **items, SmlItemList *list) {
    *items = nullptr;
    if (list == nullptr) return QXA_ERR_OK;
    return copyItemList(items, list);
}

// Common end of a command callback: the record is freed whatever the outcome; a failed command
// is freed too, a complete one queued.
uint16_t finish(SESS_Cmd *cmd, uint16_t result, void *record) {
    // The record goes first, so nothing in the command may still point into it. The result of this
    // release is returned only for a queued command; after a failed conversion the conversion's
    // code is returned instead.
    const uint16_t freed = TG_smlFreeProtoElement(record);
    if (result != QXA_ERR_OK) {
        freeCmd(cmd);
        return result;
    }
    // From here the command belongs to the queue and must not be freed by the callback.
    SESS_queueAddTail(commandQueue(), cmd);
    return freed;
}

// Text of a PCDATA for a comparison, without a copy: bytes and length, none for no PCDATA.
bool pcdataEquals(const SmlPcdata *pcdata, const char *text) {
    // The length is compared before the bytes because PCDATA text is counted and need not end in
    // NUL. The match is exact and case-sensitive: "1.2" with length 3 matches, "1.2 " with length
    // 4 does not. A null on either side is a mismatch, so a session without a server id matches no
    // LocName.
    if (pcdata == nullptr || pcdata->content == nullptr || text == nullptr) return false;
    if (pcdata->contentType == SML_PCDATA_EXTENSION) return false;
    const size_t length = strlen(text);
    return pcdata->length == length && memcmp(pcdata->content, text, length) == 0;
}

// The command id and meta most commands keep; the first failure.
uint16_t idAndMeta(SESS_Cmd *cmd, const SmlPcdata *cmdId, const SmlPcdata *meta) {
    // On failure the command keeps whatever was already converted; the caller passes it to finish,
    // which frees it whole.
    const uint16_t result = pcdataToStr(&cmd->cmdId, cmdId);
    return result == QXA_ERR_OK ? toMeta(&cmd->meta, meta) : result;
}

// Add, Delete, Replace and Copy: command id, meta and items.
uint16_t queueGenericCmd(uint32_t type, void *userData, SmlGenericCmd *record) {
    SESS_Cmd *cmd = newCmdFor(type, userData, record);
    if (cmd == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t result = idAndMeta(cmd, record->cmdID, record->meta);
    // Each step runs only while the previous ones succeeded, so finish receives the first failure
    // and not the last.
    if (result == QXA_ERR_OK) result = toItems(&cmd->items, record->itemList);
    return finish(cmd, result, record);
}

// Atomic and Sequence starts: command id and meta.
uint16_t queueGroupStart(uint32_t type, void *userData, SmlAtomic *record) {
    SESS_Cmd *cmd = newCmdFor(type, userData, record);
    if (cmd == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t result = idAndMeta(cmd, record->cmdID, record->meta);
    return finish(cmd, result, record);
}

// Ends of groupings and of the message carry no record.
uint16_t queueBare(uint32_t type, void *userData, uint32_t word) {
    auto *session = static_cast<SESS_SessionData *>(userData);
    SESS_Cmd *cmd = newCmd(type, session);
    if (cmd == nullptr) return QXA_ERR_NO_MEMORY;
    // The word carries the final flag for the end of a message and 0 for the ends of groups.
    // Command id, meta and items stay null in these commands.
    cmd->u.word = word;
    SESS_queueAddTail(commandQueue(), cmd);
    return QXA_ERR_OK;
}

// SessionID as the session's number: decimal, or (the default) hexadecimal with an optional
// "0x" prefix and at most 8 digits. The whole text must be the number.
bool sessionIdMatches(const SmlPcdata *pcdata, uint32_t sessionId) {
    // Extension content is not text, so it is refused before its bytes are read as characters.
    if (pcdata == nullptr || pcdata->content == nullptr ||
        pcdata->contentType == SML_PCDATA_EXTENSION) {
        return false;
    }
    const char *p = static_cast<const char *>(pcdata->content);
    size_t n = pcdata->length;
    // Read anew for each header; any nonzero setting selects decimal, where neither a prefix nor
    // letters are accepted.
    const bool decimal = QXA_Config_getIBool("session_id_as_dec") != 0;
    const uint64_t base = decimal ? 10 : 16;
    // "0x1F" is reduced to "1F" and gives 1 * 16 + 15 = 31. The digit limit applies after the
    // prefix is removed, and leading zeros count towards it.
    if (!decimal && n >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        n -= 2;
        if (n > 8) return false;
    } else if (!decimal && n > 8) {
        return false;
    }
    // Catches an empty text as well as a bare "0x", which would otherwise compare as 0.
    if (n == 0) return false;
    // 64 bits let the range test below see an overflow: the value is at most UINT32_MAX before
    // each step, so one more digit cannot wrap it. Decimal "4294967296" is refused at its last
    // digit.
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = p[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (!decimal && c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (!decimal && c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            // Signs, blanks and trailing characters end here, so a valid number followed by
            // anything else is no match.
            return false;
        }
        value = value * base + digit;
        if (value > UINT32_MAX) return false;
    }
    return value == sessionId;
}

// Replaces the session's server credentials by the header's; the old data is wiped first.
void dropServerCred(SESS_SessionData *session) {
    if (session->serverCredData != nullptr && session->serverCredData->data != nullptr) {
        // explicit_bzero is used because a plain memset just before a release may be optimised
        // away.
        explicit_bzero(session->serverCredData->data, session->serverCredData->length);
    }
    freeData(session->serverCredData);
    freeMeta(session->serverCredMeta);
    // Both fields are cleared after the release, so a later header or the end of the session does
    // not free them twice.
    session->serverCredData = nullptr;
    session->serverCredMeta = nullptr;
}

// A header without Cred leaves the stored credentials alone unless isServerAuthRequired is set;
// then they are dropped, so that those of an earlier message cannot vouch for this one. The
// credentials are only stored here, not checked.
uint16_t takeServerCred(SESS_SessionData *session, const SmlCred *cred) {
    if (cred == nullptr) {
        if (QXA_Config_getIBool("isServerAuthRequired") != 0) dropServerCred(session);
        return QXA_ERR_OK;
    }
    // Both parts are converted into locals first, so a failed conversion leaves the session's
    // previous credentials as they were.
    SESS_Meta *meta = nullptr;
    SESS_Data *data = nullptr;
    uint16_t result = toMeta(&meta, cred->meta);
    if (result == QXA_ERR_OK) result = pcdataToData(&data, cred->data);
    if (result != QXA_ERR_OK) {
        freeMeta(meta);
        return result;
    }
    dropServerCred(session);
    // Ownership of both passes to the session. The meta may be null, since a Cred without Meta is
    // accepted.
    session->serverCredMeta = meta;
    session->serverCredData = data;
    return QXA_ERR_OK;
}

// Source: a LocURI, recorded; a LocName, when given, must be the server id.
uint16_t checkSource(SESS_SessionData *session, const SmlSourceTarget *source) {
    if (source == nullptr || source->locURI == nullptr || source->locURI->length == 0) {
        TDM_DEBUG_LINE(kDebugSteps, "Error: Missing Source or Source LocURI\n");
        return QXA_ERR_FAILURE;
    }
    // The old URI is freed only after the new one exists, so a failed conversion keeps it.
    char *uri = nullptr;
    uint16_t result = pcdataToStr(&uri, source->locURI);
    if (result != QXA_ERR_OK) return result;
    QXA_PL_free(session->serverSourceUri);
    session->serverSourceUri = uri;
    // LocName is optional, but one that is present must equal the server id exactly.
    if (source->locName != nullptr && !pcdataEquals(source->locName, session->serverId)) {
        // This copy serves the debug line alone, so its conversion result is ignored and a null is
        // printed through QXA_UTL_stringPrintNull.
        char *name = nullptr;
        (void)pcdataToStr(&name, source->locName);
        TDM_DEBUG_LINE(kDebugSteps, "Error: Wrong Source LocName: was '%s' expected '%s'\n",
                       QXA_UTL_stringPrintNull(name), QXA_UTL_stringPrintNull(session->serverId));
        QXA_PL_free(name);
        return QXA_ERR_FAILURE;
    }
    return QXA_ERR_OK;
}

// Target: the device id, except in a bootstrap session that has none.
uint16_t checkTarget(const SESS_SessionData *session, const SmlSourceTarget *target) {
    // Both conditions are needed: a bootstrap session that does have a device id is checked like
    // any other.
    if (session->sessionKind == kSessionBootstrap && session->deviceId == nullptr)
        return QXA_ERR_OK;
    if (target == nullptr || target->locURI == nullptr || target->locURI->length == 0) {
        TDM_DEBUG_LINE(kDebugSteps, "Error: Missing Target or Target LocURI\n");
        return QXA_ERR_FAILURE;
    }
    // Without a device id in a session of another kind this comparison fails for every target, so
    // the header is refused.
    if (!pcdataEquals(target->locURI, session->deviceId)) {
        char *uri = nullptr;
        (void)pcdataToStr(&uri, target->locURI);
        TDM_DEBUG_LINE(kDebugSteps, "Error: Wrong Target LocURI: was '%s' expected '%s'\n",
                       QXA_UTL_stringPrintNull(uri), QXA_UTL_stringPrintNull(session->deviceId));
        QXA_PL_free(uri);
        return QXA_ERR_FAILURE;
    }
    return QXA_ERR_OK;
}

// The header's steps, in order; the first failure ends them. The START_MESSAGE command is
// created at step 5 and handed back for queuing on success.
uint16_t checkHeader(SESS_SessionData *session, const SmlSyncHdr *hdr, SESS_Cmd **out) {
    *out = nullptr;
    // The URI is only parked at this point, before any check has passed; tdmStartMessageCmd drops
    // it if a later step fails. Other session fields written by the steps below are not rolled
    // back.
    if (hdr->respURI != nullptr) {
        char *uri = nullptr;
        const uint16_t result = pcdataToStr(&uri, hdr->respURI);
        if (result != QXA_ERR_OK) return result;
        QXA_PL_free(session->pendingRespUri);
        session->pendingRespUri = uri;
    }
    uint32_t msgId = 0;
    uint16_t result = pcdataToIU32(&msgId, hdr->msgID);
    if (result != QXA_ERR_OK) return result;
    // Must precede newCmd, which copies the id into START_MESSAGE and into the commands that
    // follow.
    session->serverMsgId = msgId;

    // Tested before limits, credentials or source URI are touched, so a header of another session
    // cannot change those.
    if (!sessionIdMatches(hdr->sessionID, session->sessionId)) {
        TDM_DEBUG_LINE(kDebugSteps, "Error: Mismatch in session id\n");
        return QXA_ERR_FAILURE;
    }

    const SESS_VTable *t = table();
    // The hooks are optional and their results are ignored: a differing protocol or version does
    // not refuse the header.
    if (t->verifyProtocol != nullptr) (void)t->verifyProtocol(hdr->verProto);
    if (t->verifyProtocolVersion != nullptr) (void)t->verifyProtocolVersion(hdr->verDTD);

    SESS_Cmd *cmd = newCmd(SESS_CMD_START_MESSAGE, session);
    if (cmd == nullptr) return QXA_ERR_NO_MEMORY;
    // SyncML gives the header no CmdID of its own; a Status refers to it by command reference 0.
    cmd->cmdId = QXA_UTL_strdup("0");
    result = cmd->cmdId != nullptr ? QXA_ERR_OK : QXA_ERR_NO_MEMORY;
    if (result == QXA_ERR_OK) result = toMeta(&cmd->meta, hdr->meta);
    // A limit of 0 counts as not given, so the value of an earlier message stays in force. The
    // meta can be null here even though the result is 0.
    if (result == QXA_ERR_OK && cmd->meta != nullptr) {
        if (cmd->meta->maxMsgSize != 0) session->serverMaxMsgSize = cmd->meta->maxMsgSize;
        if (cmd->meta->maxObjSize != 0) session->serverMaxObjSize = cmd->meta->maxObjSize;
    }
    if (result == QXA_ERR_OK) result = takeServerCred(session, hdr->cred);
    if (result == QXA_ERR_OK) result = checkSource(session, hdr->source);
    if (result == QXA_ERR_OK) result = checkTarget(session, hdr->target);
    if (result != QXA_ERR_OK) {
        // Nothing has been queued yet, so freeing the command is enough; the out pointer is still
        // null.
        freeCmd(cmd);
        return result;
    }
    *out = cmd;
    return QXA_ERR_OK;
}

// Follows the server to "DM/1.2" or "1.2"; any other text is logged and changes nothing.
void followServer(SmlPcdata *own, const SmlPcdata *server, const char *wanted, const char *wrong,
                  const char *changing) {
    // A missing text from the server also counts as a mismatch. The wrong format takes two texts,
    // the found and the wanted one, while the changing format takes only the wanted one.
    if (!pcdataEquals(server, wanted)) {
        char *text = nullptr;
        (void)pcdataToStr(&text, server);
        TDM_DEBUG_LINE(kDebugSteps, wrong, QXA_UTL_stringPrintNull(text), wanted);
        QXA_PL_free(text);
        return;
    }
    if (own == nullptr || pcdataEquals(own, wanted)) return;
    own->contentType = SML_PCDATA_STRING;
    // The content is pointed at the caller's constant and not copied, so this PCDATA's content
    // must be neither freed nor written to afterwards. The previous content is not released here.
    own->content = const_cast<char *>(wanted);
    own->length = static_cast<uint32_t>(strlen(wanted));
    TDM_DEBUG_LINE(kDebugSteps, changing, wanted);
}

// The scheme is compared in any letter case, and only its eight characters count; a null URI is
// not https.
bool startsWithHttps(const char *uri) {
    return uri != nullptr && QXA_PL_strncasecmp(uri, "https://", 8) == 0;
}

// The initialiser is positional: inserting, removing or reordering an entry hands every later slot
// the callback of another command.
const SmlCallbacks kIntakeCallbacks = {
    tdmStartMessageCmd, /* 0 */
    tdmEndMessageCmd,   /* 1 */
    nullptr,            /* 2 Sync start */
    nullptr,            /* 3 Sync end */
    tdmStartAtomic,     /* 4 */
    tdmEndAtomic,       /* 5 */
    tdmStartSequence,   /* 6 */
    tdmEndSequence,     /* 7 */
    tdmAddCmd,          /* 8 */
    tdmAlertCmd,        /* 9 */
    tdmDeleteCmd,       /* 10 */
    tdmGetCmd,          /* 11 */
    nullptr,            /* 12 Put */
    nullptr,            /* 13 Map */
    nullptr,            /* 14 Results */
    tdmStatusCmd,       /* 15 */
    tdmReplaceCmd,      /* 16 */
    tdmCopyCmd,         /* 17 */
    tdmExecCmd,         /* 18 */
    nullptr,            /* 19 Search */
    nullptr,            /* 20 */
    nullptr,            /* 21 transmit chunk */
};

}  // namespace

extern "C" {

const SmlCallbacks *SESS_getIntakeCallbacks(void) { return &kIntakeCallbacks; }

uint16_t tdmStartMessageCmd(SmlInstanceId id, void *userData, SmlSyncHdr *hdr) {
    TDM_DEBUG_LINE(kDebugSteps, "Calling tdmStartMessageCmd() for instance 0x%x\n",
                   static_cast<unsigned>(id));
    auto *session = static_cast<SESS_SessionData *>(userData);
    SESS_Cmd *cmd = nullptr;
    const uint16_t result = checkHeader(session, hdr, &cmd);
    // Released before the result is looked at, so that both exits are covered. The result of the
    // release itself is ignored, unlike in finish.
    TG_smlFreeProtoElement(hdr);
    if (result != QXA_ERR_OK) {
        // A refused header redirects nothing.
        SESS_dropPendingRespURI(session);
        return result;
    }
    // START_MESSAGE enters the queue only after all checks, so a refused header leaves no trace
    // there.
    SESS_queueAddTail(commandQueue(), cmd);
    return QXA_ERR_OK;
}

uint16_t tdmEndMessageCmd(SmlInstanceId, void *userData, uint8_t final) {
    TDM_DEBUG_LINE(kDebugSteps, "Calling tdmEndMessageCmd()\n");
    return queueBare(SESS_CMD_END_MESSAGE, userData, final);
}

uint16_t tdmStartAtomic(SmlInstanceId, void *userData, SmlAtomic *atomic) {
    TDM_DEBUG_LINE(kDebugSteps, "Calling tdmStartAtomic()\n");
    return queueGroupStart(SESS_CMD_ATOMIC_START, userData, atomic);
}

uint16_t tdmEndAtomic(SmlInstanceId, void *userData) {
    TDM_DEBUG_LINE(kDebugSteps, "Calling tdmEndAtomic()\n");
    return queueBare(SESS_CMD_ATOMIC_END, userData, 0);
}

uint16_t tdmStartSequence(SmlInstanceId, void *userData, SmlAtomic *seq) {
    TDM_DEBUG_LINE(kDebugSteps, "Calling tdmStartSequence()\n");
    return queueGroupStart(SESS_CMD_SEQUENCE_START, userData, seq);
}

uint16_t tdmEndSequence(SmlInstanceId, void *userData) {
    TDM_DEBUG_LINE(kDebugSteps, "Calling tdmEndSequence()\n");
    return queueBare(SESS_CMD_SEQUENCE_END, userData, 0);
}

uint16_t tdmAddCmd(SmlInstanceId, void *userData, SmlGenericCmd *cmd) {
    TDM_DEBUG_LINE(kDebugSteps, "Calling tdmAddCmd()\n");
    return queueGenericCmd(SESS_CMD_ADD, userData, cmd);
}

uint16_t tdmDeleteCmd(SmlInstanceId, void *userData, SmlGenericCmd *cmd) {
    TDM_DEBUG_LINE(kDebugSteps, "Calling tdmDeleteCmd()\n");
    return queueGenericCmd(SESS_CMD_DELETE, userData, cmd);
}

uint16_t tdmReplaceCmd(SmlInstanceId, void *userData, SmlGenericCmd *cmd) {
    TDM_DEBUG_LINE(kDebugSteps, "Calling tdmReplaceCmd()\n");
    return queueGenericCmd(SESS_CMD_REPLACE, userData, cmd);
}

uint16_t tdmCopyCmd(SmlInstanceId, void *userData, SmlGenericCmd *cmd) {
    TDM_DEBUG_LINE(kDebugSteps, "Calling tdmCopyCmd()\n");
    return queueGenericCmd(SESS_CMD_COPY, userData, cmd);
}

// Unlike the other commands, an alert keeps no command-level meta; its alert code goes into the
// command's word.
uint16_t tdmAlertCmd(SmlInstanceId, void *userData, SmlAlert *alert) {
    TDM_DEBUG_LINE(kDebugSteps, "Calling tdmAlertCmd()\n");
    SESS_Cmd *cmd = newCmdFor(SESS_CMD_ALERT, userData, alert);
    if (cmd == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t result = pcdataToStr(&cmd->cmdId, alert->cmdID);
    if (result == QXA_ERR_OK) result = toItems(&cmd->items, alert->itemList);
    if (result == QXA_ERR_OK) result = pcdataToIU32(&cmd->u.word, alert->data);
    return finish(cmd, result, alert);
}

uint16_t tdmGetCmd(SmlInstanceId id, void *userData, SmlGetPut *get) {
    TDM_DEBUG_LINE(kDebugSteps, "Calling tdmGetCmd() for instance 0x%x\n",
                   static_cast<unsigned>(id));
    SESS_Cmd *cmd = newCmdFor(SESS_CMD_GET, userData, get);
    if (cmd == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t result = idAndMeta(cmd, get->cmdID, get->meta);
    if (result == QXA_ERR_OK) result = toItems(&cmd->items, get->itemList);
    return finish(cmd, result, get);
}

uint16_t tdmExecCmd(SmlInstanceId, void *userData, SmlExec *exec) {
    TDM_DEBUG_LINE(kDebugSteps, "Calling tdmExecCmd()\n");
    SESS_Cmd *cmd = newCmdFor(SESS_CMD_EXEC, userData, exec);
    if (cmd == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t result = idAndMeta(cmd, exec->cmdID, exec->meta);
    if (result == QXA_ERR_OK && exec->item != nullptr) {
        // The one item goes through the list conversion; list nodes a TNDS expansion appends
        // belong to this call.
        SmlItemList one{exec->item, nullptr};
        result = toItems(&cmd->items, &one);
        // Only the appended nodes are freed: the first node lives on the stack, and its item
        // belongs to the Exec record that finish releases. This runs whether or not the conversion
        // succeeded.
        if (one.next != nullptr) TG_smlFreeItemList(one.next);
    }
    if (result == QXA_ERR_OK && exec->correlator != nullptr) {
        result = pcdataToStr(&cmd->u.correlator, exec->correlator);
    }
    return finish(cmd, result, exec);
}

uint16_t tdmStatusCmd(SmlInstanceId id, void *userData, SmlStatus *status) {
    TDM_DEBUG_LINE(kDebugSteps, "Calling tdmStatusCmd() for instance 0x%x\n",
                   static_cast<unsigned>(id));
    auto *session = static_cast<SESS_SessionData *>(userData);
    SESS_Cmd *cmd = newCmdFor(SESS_CMD_STATUS, userData, status);
    if (cmd == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t result = pcdataToStr(&cmd->cmdId, status->cmdID);
    if (result == QXA_ERR_OK) result = toItems(&cmd->items, status->itemList);
    if (result == QXA_ERR_OK) result = pcdataToIU32(&cmd->statusCode, status->data);
    const SESS_VTable *t = table();
    // The hook sees a command whose id, items and status code are already filled, together with
    // the record, which is still alive. A failure from it discards the status and skips the
    // challenge.
    if (result == QXA_ERR_OK && t->statusExtra != nullptr) result = t->statusExtra(cmd, status);
    if (result == QXA_ERR_OK && status->chal != nullptr) {
        SESS_Meta *chal = nullptr;
        result = toMeta(&chal, status->chal->meta);
        if (result == QXA_ERR_OK) {
            // The session owns the challenge's meta and keeps the latest one. It is replaced
            // before the type is tested, so a challenge without a type also displaces the previous
            // one.
            freeMeta(session->chalMeta);
            session->chalMeta = chal;
            if (chal == nullptr || chal->type == nullptr) {
                // A challenge that names no authentication type cannot be answered, so the whole
                // status is freed instead of queued.
                result = QXA_ERR_FIELD_MISSING;
            } else {
                const int32_t code =
                    t->getAuthType != nullptr ? t->getAuthType(chal->type) : kAuthUnknown;
                cmd->u.word = static_cast<uint32_t>(code);
                // In later states the type is still reported in the command's word, but the
                // session's own choice is left alone.
                if (session->clientAuthState <= kLastClientAuthStepTakingChallenge) {
                    session->clientAuthCode = code;
                }
            }
        }
    }
    return finish(cmd, result, status);
}

uint16_t tdmVerifyProtocol(const SmlPcdata *verProto) {
    followServer(SESS_Context_getProtoPcdata(), verProto, kProto,
                 "Proto was '%s' expected '%s' !!!!\n", "Changing proto to '%s'\n");
    return QXA_ERR_OK;
}

uint16_t tdmVerifyProtocolVersion(const SmlPcdata *verDtd) {
    followServer(SESS_Context_getVersionPcdata(), verDtd, kVersion,
                 "Version was '%s' expected '%s' !!!!\n", "Changing version to '%s'\n");
    return QXA_ERR_OK;
}

uint16_t SESS_applyPendingRespURI(SESS_SessionData *session) {
    if (session == nullptr || session->pendingRespUri == nullptr) return QXA_ERR_OK;
    char *uri = session->pendingRespUri;
    // The field is emptied before the decision, so that neither outcome leaves the URI pending and
    // each path has exactly one owner to free it.
    session->pendingRespUri = nullptr;
    // Only a step away from https is refused. A session that is not on https may move to either
    // kind of URI.
    if (startsWithHttps(session->serverUrl) && !startsWithHttps(uri)) {
        QXA_LOG_WARNING(kLog, "RespURI would leave https: ignored\n");
        QXA_PL_free(uri);
        return QXA_ERR_BAD_REDIRECT;
    }
    QXA_PL_free(session->serverUrl);
    session->serverUrl = uri;
    // The stored port belonged to the old URL, so it is reset together with it.
    session->serverPort = -1;
    return QXA_ERR_OK;
}

// Called for each refused header, including ones that brought no RespURI; a null session is
// accepted.
void SESS_dropPendingRespURI(SESS_SessionData *session) {
    if (session == nullptr) return;
    QXA_PL_free(session->pendingRespUri);
    session->pendingRespUri = nullptr;
}

}  // extern "C"
