/*
 * Message header and client alerts (sess_header.h). Each writer builds its toolkit records from
 * the session data, hands them to the command writer, and releases what it built: the writers
 * only read their records. The MsgID and CmdID counters of the session data only grow, so ids
 * continue across the messages of one session.
 */
#include "dm/sdk/source/engine/tdm/sess/sess_header.h"

#include <string.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/syncml/sml/sml_cmd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/tdm/sess/sess_auth.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr uint32_t kDebugSteps = 0x2;
constexpr int32_t kLog = E_QXA_COMPONENT_CORE_SESS;

constexpr char kFormatB64[] = "b64";
constexpr char kFormatText[] = "text/plain";
constexpr char kFormatInt[] = "int";

constexpr char kContentWbxml[] = "application/vnd.syncml.dm+wbxml";
constexpr char kContentXml[] = "application/vnd.syncml.dm+xml";

// A new string PCDATA of a number in decimal.
SmlPcdata *numberPcdata(uint32_t number) {
    // The largest uint32_t, 4294967295, has ten digits, so with the terminator it takes 11 of
    // these 12 bytes and is never cut.
    char text[12];
    QXA_PL_snprintf(text, sizeof text, "%u", number);
    return TG_smlString2Pcdata(text);
}

// A new MetInf extension PCDATA around the record (freed with it on failure).
SmlPcdata *metInfPcdata(SmlMetInf *metInf) {
    // Ownership of the record passes in here whatever the outcome: on success it hangs in the
    // returned PCDATA, on failure it is gone. A caller must not release it after this call.
    if (metInf == nullptr) return nullptr;
    SmlPcdata *pcdata = TG_smlAllocPcdata();
    if (pcdata == nullptr) {
        TG_smlFreeMetinfMetinf(metInf);
        return nullptr;
    }
    // The content pointer is untyped, so these two tags are what tell a reader that it leads to a
    // MetInf record and not to text bytes; wipeCred relies on the same tag.
    pcdata->contentType = SML_PCDATA_EXTENSION;
    pcdata->extension = SML_EXT_METINF;
    pcdata->content = metInf;
    return pcdata;
}

// Sets a PCDATA field to a copy of the text when the text is given; false when memory runs out.
bool setText(SmlPcdata **field, const char *text) {
    // An absent text counts as success and leaves the field as it was, so optional and required
    // texts can share one chain of calls and false always means an allocation failed.
    if (text == nullptr) return true;
    *field = TG_smlString2Pcdata(text);
    return *field != nullptr;
}

// A new source or target record with the LocURI (and LocName when given).
SmlSourceTarget *location(const char *uri, const char *name) {
    auto *st = static_cast<SmlSourceTarget *>(TG_smlLibMalloc(sizeof(SmlSourceTarget)));
    if (st == nullptr) return nullptr;
    // Zeroing first lets the release below run on a half-built record, where locName may not have
    // been reached yet.
    memset(st, 0, sizeof *st);
    if (!setText(&st->locURI, uri != nullptr ? uri : "") || !setText(&st->locName, name)) {
        TG_smlFreeSourceTargetPtr(st);
        return nullptr;
    }
    return st;
}

// Takes over a heap text that holds credentials. A plain memset just before the free could be
// dropped by the compiler as a dead store, which explicit_bzero rules out. The length comes from
// strlen, so the text must be terminated.
void freeSecretText(char *text) {
    if (text == nullptr) return;
    explicit_bzero(text, strlen(text));
    QXA_PL_free(text);
}

// The header's credentials by the client auth code. *cred stays null when none go out; the MD5
// form also names the client in the Source (*locName, the session's text).
uint16_t buildCred(SESS_SessionData *session, SmlCred **cred, const char **locName) {
    *cred = nullptr;
    *locName = nullptr;
    // Each case that goes on sets the type and leaves its digest in the local text; the shared
    // tail then wraps it into the credentials record and wipes it, also when the digest step
    // failed. An early return is allowed only while no digest exists.
    const char *type = nullptr;
    char *digest = nullptr;
    uint16_t result = QXA_ERR_OK;
    switch (session->clientAuthCode) {
        case SESS_AUTH_BASIC:
            result = SESS_createBasicDigest(session, &digest);
            type = SESS_AUTH_TYPE_BASIC;
            break;
        case SESS_AUTH_MD5:
            result = SESS_getClientNonce(session);
            // This return comes before locName is set, so a message without a nonce goes out with
            // neither credentials nor a client name in its Source.
            if (result == QXA_ERR_NODE_MISSING)
                return QXA_ERR_OK;  // no nonce yet: the server will challenge
            if (result != QXA_ERR_OK) return result;
            result = SESS_createMD5Digest(session, session->clientNonce, session->clientNonceLength,
                                          &digest);
            type = SESS_AUTH_TYPE_MD5;
            *locName = session->clientAuthName;
            break;
        default:
            // None, or HMAC, whose credentials travel in the transport header.
            return QXA_ERR_OK;
    }
    if (result == QXA_ERR_OK) result = SESS_prepareUserCred(cred, type, kFormatB64, digest);
    freeSecretText(digest);
    // The name accompanies the digest only, so a failure withdraws it. It is a borrowed session
    // pointer and must not be freed by the caller.
    if (result != QXA_ERR_OK) *locName = nullptr;
    return result;
}

// MaxMsgSize and MaxObjSize, always stated.
SmlPcdata *headerMeta() {
    // Both limits are read again for every header. Zero gets no special treatment and would go out
    // as "0".
    const uint32_t maxMsgSize = QXA_Config_getIU32("maxmsgsize");
    const uint32_t maxObjSize = QXA_Config_getIU32("maxobjsize");
    TDM_DEBUG_LINE(kDebugSteps, "Set maxMsgSize to %d\n", static_cast<int>(maxMsgSize));
    TDM_DEBUG_LINE(kDebugSteps, "Set maxObjSize to %d\n", static_cast<int>(maxObjSize));
    SmlMetInf *metInf = TG_smlAllocMetInfMetInf();
    if (metInf == nullptr) return nullptr;
    metInf->maxmsgsize = numberPcdata(maxMsgSize);
    metInf->maxobjsize = numberPcdata(maxObjSize);
    if (metInf->maxmsgsize == nullptr || metInf->maxobjsize == nullptr) {
        TG_smlFreeMetinfMetinf(metInf);
        return nullptr;
    }
    return metInfPcdata(metInf);
}

// The credentials' digest is overwritten before the record is released.
void wipeCred(SmlCred *cred) {
    if (cred == nullptr || cred->data == nullptr || cred->data->content == nullptr) return;
    // Extension content is a structured record reached by pointer, so overwriting length bytes
    // there would hit pointers and not digest text.
    if (cred->data->contentType == SML_PCDATA_EXTENSION) return;
    explicit_bzero(cred->data->content, cred->data->length);
}

// The parts of a header built here; the version and protocol PCDATA are the session's.
struct HeaderParts {
    // The empty braces null every field. The destructor runs on each early return of
    // SESS_prepareMessage, when some parts have not been built, and must then find null and not
    // stray pointers.
    SmlSyncHdr hdr{};
    ~HeaderParts() {
        TG_smlFreePcdata(hdr.sessionID);
        TG_smlFreePcdata(hdr.msgID);
        TG_smlFreeSourceTargetPtr(hdr.target);
        TG_smlFreeSourceTargetPtr(hdr.source);
        wipeCred(hdr.cred);
        TG_smlFreeCredPtr(hdr.cred);
        TG_smlFreePcdata(hdr.meta);
    }
};

// A new Alert record: CmdID taken from the session's counter, the code, the correlator.
SmlAlert *newAlert(SESS_SessionData *session, uint16_t code, const char *correlator) {
    // The number is used up even if the Alert cannot be built afterwards. That may leave a gap in
    // the CmdIDs, but never gives two commands the same one.
    const uint32_t cmdId = session->nextCmdId++;
    TDM_DEBUG_LINE(kDebugSteps, "---------- Command %lu ALERT(%lu)\n",
                   static_cast<unsigned long>(cmdId), static_cast<unsigned long>(code));
    QXA_LOG_TRACE(kLog, "Sending Alert, %d\n", static_cast<int>(code));
    auto *alert = static_cast<SmlAlert *>(TG_smlLibMalloc(sizeof(SmlAlert)));
    if (alert == nullptr) return nullptr;
    memset(alert, 0, sizeof *alert);
    alert->elementType = SML_PE_ALERT;
    alert->cmdID = numberPcdata(cmdId);
    alert->data = numberPcdata(code);
    if (alert->cmdID == nullptr || alert->data == nullptr ||
        !setText(&alert->correlator, correlator)) {
        TG_smlFreeAlert(alert);
        return nullptr;
    }
    return alert;
}

// Appends one empty item to the Alert's list; null when memory runs out.
SmlItem *appendItem(SmlAlert *alert) {
    SmlItemList *node = TG_smlAllocItemList();
    if (node == nullptr) return nullptr;
    // Walking the address of the link, not the node, makes an empty list no special case: the
    // first item is stored in alert->itemList, later ones in the last node's next. Items keep the
    // order of the calls, and from here on the node is released with the Alert.
    SmlItemList **end = &alert->itemList;
    while (*end != nullptr) end = &(*end)->next;
    *end = node;
    return static_cast<SmlItem *>(node->element);
}

// Consumes the Alert on success and on failure alike, so callers must neither touch nor free it
// afterwards.
uint16_t writeAlert(const SESS_SessionData *session, SmlAlert *alert) {
    const uint16_t result = TG_smlAlertCmd(session->instanceId, alert);
    TG_smlFreeAlert(alert);
    return result;
}

// The flag is only ever raised, never cleared, so a run of copies can share one flag and be
// checked once at the end. A null text gives null without raising it.
char *dupOrNull(const char *text, bool *failed) {
    if (text == nullptr) return nullptr;
    char *copy = QXA_UTL_strdup(text);
    if (copy == nullptr) *failed = true;
    return copy;
}

// One Generic Alert item entry as a toolkit item, through the session item form that every
// outgoing item takes (the same encoding of binary data as the other commands).
uint16_t alertItemToSml(const SESS_AlertItemEntry *entry, SmlItem *smlItem) {
    if (entry->sourceUri == nullptr || entry->data == nullptr) return QXA_ERR_NO_MEMORY;
    auto *item = static_cast<SESS_Item *>(QXA_PL_malloc(sizeof(SESS_Item)));
    if (item == nullptr) return QXA_ERR_NO_MEMORY;
    // The cleanup at the end is the same for complete and partial items, so members not reached
    // yet have to be null.
    memset(item, 0, sizeof *item);
    bool failed = false;
    item->sourceUri = dupOrNull(entry->sourceUri, &failed);
    item->targetUri = dupOrNull(entry->targetUri, &failed);
    item->data = static_cast<SESS_Data *>(QXA_PL_malloc(sizeof(SESS_Data)));
    if (item->data != nullptr) {
        // The length excludes the terminator: "abc" gives 3.
        item->data->length = static_cast<uint32_t>(strlen(entry->data));
        item->data->data = reinterpret_cast<uint8_t *>(dupOrNull(entry->data, &failed));
    } else {
        failed = true;
    }
    // One present text is enough to create the Meta, and the others stay null in it. With none of
    // the three, the item has no Meta at all.
    if (entry->type != nullptr || entry->format != nullptr || entry->mark != nullptr) {
        item->meta = static_cast<SESS_Meta *>(QXA_PL_malloc(sizeof(SESS_Meta)));
        if (item->meta != nullptr) {
            memset(item->meta, 0, sizeof *item->meta);
            item->meta->type = dupOrNull(entry->type, &failed);
            item->meta->format = dupOrNull(entry->format, &failed);
            item->meta->mark = dupOrNull(entry->mark, &failed);
        } else {
            failed = true;
        }
    }
    uint16_t result = QXA_ERR_NO_MEMORY;
    if (!failed) {
        // The toolkit item already hangs in the caller's Alert, so whatever a failed conversion
        // left in it goes when the caller frees that Alert. Only the session item is released
        // here.
        result = convertSessItemToSml(item, smlItem, SESS_CMD_ALERT);
        if (result != QXA_ERR_OK) {
            QXA_LOG_ERROR(kLog, "!!! Fetching %s for package1 failed 0x%x\n", entry->sourceUri,
                          result);
        }
    }
    freeItemList(item);
    return result;
}

}  // namespace

extern "C" {

uint16_t SESS_prepareMessage(SESS_SessionData *session) {
    QXA_ASSERT(session != nullptr);
    // Taken before anything can fail, so a header that could not be built still uses up its MsgID.
    const uint32_t msgId = session->nextMsgId++;
    TDM_DEBUG_LINE(kDebugSteps, "-------------------- Message %lu\n",
                   static_cast<unsigned long>(msgId));
    session->cmdCount = 0;

    HeaderParts parts;
    SmlSyncHdr &hdr = parts.hdr;
    hdr.elementType = SML_PE_HEADER;
    hdr.verDTD = SESS_Context_getVersionPcdata();
    hdr.verProto = SESS_Context_getProtoPcdata();
    hdr.sessionID = TG_smlString2Pcdata(session->sessionIdText);
    hdr.msgID = numberPcdata(msgId);
    hdr.target = location(session->serverUrl, nullptr);
    // The three allocations are tested together; returning here lets the destructor of parts
    // release those that succeeded.
    if (hdr.sessionID == nullptr || hdr.msgID == nullptr || hdr.target == nullptr) {
        return QXA_ERR_NO_MEMORY;
    }
    const char *locName = nullptr;
    uint16_t result = buildCred(session, &hdr.cred, &locName);
    if (result != QXA_ERR_OK) return result;
    // Has to follow buildCred, which decides whether the Source names the client. The name is
    // copied here, so the borrowed pointer is not needed later.
    hdr.source = location(session->deviceId, locName);
    if (hdr.source == nullptr) return QXA_ERR_NO_MEMORY;

    // Placed after buildCred because the MD5 digest is computed from session->clientNonce:
    // whatever this call does to the nonce cannot affect the credentials already built for this
    // header.
    result = SESS_updateClientNonce(session);
    if (result != QXA_ERR_OK) return result;

    hdr.meta = headerMeta();
    if (hdr.meta == nullptr) return QXA_ERR_NO_MEMORY;

    const SESS_VTable *t = SESS_Context_getVTable();
    // An entry in the operation table takes precedence; the built-in mapping serves only when the
    // slot is empty.
    const int32_t version =
        t->protoToSmlVersion != nullptr ? t->protoToSmlVersion() : SESS_protoToSmlVersion();
    return TG_smlStartMessageExt(session->instanceId, &hdr, static_cast<uint32_t>(version));
}

uint16_t SESS_prepareAlert(SESS_SessionData *session, uint16_t code, const char *text) {
    QXA_ASSERT(session != nullptr);
    SmlAlert *alert = newAlert(session, code, nullptr);
    if (alert == nullptr) return QXA_ERR_NO_MEMORY;
    if (text != nullptr) {
        SmlItem *item = appendItem(alert);
        // The item is linked into the Alert before its target is set, so freeing the Alert covers
        // both failures.
        if (item == nullptr || (item->target = location(text, nullptr)) == nullptr) {
            TG_smlFreeAlert(alert);
            return QXA_ERR_NO_MEMORY;
        }
    }
    return writeAlert(session, alert);
}

uint16_t SESS_prepareAlertWithData(SESS_SessionData *session, uint16_t code, const char *sourceUri,
                                   const char *mark, const char *type, uint32_t number,
                                   const char *text, const char *correlator) {
    QXA_ASSERT(session != nullptr);
    SmlAlert *alert = newAlert(session, code, correlator);
    if (alert == nullptr) return QXA_ERR_NO_MEMORY;
    SmlItem *item = appendItem(alert);
    // Once ok turns false every later step is skipped, and the single exit below frees the Alert
    // with all that was attached to it.
    bool ok = item != nullptr;
    if (ok && sourceUri != nullptr) ok = (item->source = location(sourceUri, nullptr)) != nullptr;
    if (ok) {
        SmlMetInf *metInf = TG_smlAllocMetInfMetInf();
        ok = metInf != nullptr && setText(&metInf->type, type) && setText(&metInf->mark, mark) &&
             setText(&metInf->format, text != nullptr ? kFormatText : kFormatInt);
        // The two failures differ in ownership. A record whose texts are incomplete still belongs
        // to this function and is freed below; one handed to metInfPcdata is already freed when
        // that returns null, and a second release would corrupt the heap.
        if (ok) {
            ok = (item->meta = metInfPcdata(metInf)) != nullptr;
        } else if (metInf != nullptr) {
            TG_smlFreeMetinfMetinf(metInf);
        }
    }
    if (ok) {
        // The text wins over the number. With text null and number 200 the item carries Format
        // "int" and Data "200"; with text "done" it carries "text/plain" and "done", and the
        // number is ignored.
        item->data = text != nullptr ? TG_smlString2Pcdata(text) : numberPcdata(number);
        ok = item->data != nullptr;
    }
    if (!ok) {
        TG_smlFreeAlert(alert);
        return QXA_ERR_NO_MEMORY;
    }
    return writeAlert(session, alert);
}

uint16_t SESS_prepareMultipleAlertsWithMultipleItems(SESS_SessionData *session, uint16_t code,
                                                     const SESS_AlertEntry *alerts) {
    QXA_ASSERT(session != nullptr);
    // A null list writes nothing and succeeds, and an entry without items becomes an Alert without
    // items. Alerts written before a failure stay in the message. With nextCmdId at 5 and the
    // second of three entries failing on an item, 5 is written, 6 is used up, and the third entry
    // gets no number.
    for (const SESS_AlertEntry *entry = alerts; entry != nullptr; entry = entry->link) {
        SmlAlert *alert = newAlert(session, code, entry->correlator);
        if (alert == nullptr) return QXA_ERR_NO_MEMORY;
        uint16_t result = QXA_ERR_OK;
        for (const SESS_AlertItemEntry *i = entry->items; i != nullptr && result == QXA_ERR_OK;
             i = i->link) {
            SmlItem *item = appendItem(alert);
            result = item != nullptr ? alertItemToSml(i, item) : QXA_ERR_NO_MEMORY;
        }
        if (result != QXA_ERR_OK) {
            TG_smlFreeAlert(alert);
            return result;
        }
        result = writeAlert(session, alert);
        // Unlike the item failure above, nothing is freed here, because writeAlert has already
        // released the Alert.
        if (result != QXA_ERR_OK) return result;
    }
    return QXA_ERR_OK;
}

int32_t SESS_protoToSmlVersion(void) {
    const SmlPcdata *proto = SESS_Context_getProtoPcdata();
    QXA_ASSERT(proto != nullptr && proto->content != nullptr);
    const char *text = static_cast<const char *>(proto->content);
    // Length and bytes are compared instead of using strcmp, so no terminator is needed and a
    // longer text such as "DM/1.10", with length 7, does not match by its prefix.
    if (proto->length == 6 && memcmp(text, "DM/1.1", 6) == 0) return SML_VERS_1_1;
    QXA_ASSERT(proto->length == 6 && memcmp(text, "DM/1.2", 6) == 0);
    return SML_VERS_1_2;
}

const char *getDmContentType(void) {
    // Without a DM session state the answer is the XML type. Both results are static constants,
    // which the caller must not free.
    const TDM_DmState *state = TDM_Context_getDmState();
    return state != nullptr && state->isWbxml != 0 ? kContentWbxml : kContentXml;
}

}  // extern "C"
