/*
 * Session utilities (sess_utils.h): the session's records (PCDATA, data, meta, items, commands)
 * and their conversions to and from the toolkit's, TNDS expansion, status-code ranges, the
 * session's cached credentials and the message space left. The account's fields are in
 * sess_utils_account.cc, the protocol version and URIs in sess_utils_uri.cc.
 */
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/tdm/tdm_base64.h"
#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {
// String, opaque and CDATA PCDATA carry bytes; empty and extension PCDATA do not.
bool textPcdata(const SmlPcdata *p) {
    return p != nullptr &&
           (p->contentType == SML_PCDATA_STRING || p->contentType == SML_PCDATA_OPAQUE ||
            p->contentType == SML_PCDATA_CDATA);
}

// The result is an owned, zero-terminated copy, so the block is one byte longer than the text.
// Length 0 gives an owned empty string rather than null. *text is written only on success.
uint16_t copyText(char **text, const void *bytes, uint32_t length) {
    if (length != 0 && bytes == nullptr) return QXA_ERR_FAILURE;
    char *t = static_cast<char *>(QXA_PL_malloc(static_cast<size_t>(length) + 1));
    if (t == nullptr) return QXA_ERR_NO_MEMORY;
    if (length != 0) memcpy(t, bytes, length);
    t[length] = '\0';
    *text = t;
    return 0;
}

// A new opaque PCDATA with a copy of the bytes; no content for length 0.
uint16_t newOpaque(SmlPcdata **out, const uint8_t *bytes, uint32_t length) {
    *out = nullptr;
    auto *p = static_cast<SmlPcdata *>(QXA_PL_malloc(sizeof(SmlPcdata)));
    if (p == nullptr) return QXA_ERR_NO_MEMORY;
    // Zeroing leaves content null and length 0, which is the finished state for an empty value;
    // the branch below fills both only when there are bytes to copy.
    memset(p, 0, sizeof *p);
    p->contentType = SML_PCDATA_OPAQUE;
    if (length != 0) {
        p->content = QXA_PL_malloc(length);
        if (p->content == nullptr) {
            QXA_PL_free(p);
            return QXA_ERR_NO_MEMORY;
        }
        // The content gets exactly length bytes and no terminator, so readers have to use the
        // length and not strlen.
        memcpy(p->content, bytes, length);
        p->length = length;
    }
    *out = p;
    return 0;
}

}  // namespace

extern "C" {

// Releases the texts along with the record, so it suits only a meta that owns them, such as one
// built by pcdataToMeta. The output of SESS_combineMeta borrows its texts and must not be passed
// here.
void freeMeta(SESS_Meta *meta) {
    if (meta == nullptr) return;
    QXA_PL_free(meta->type);
    QXA_PL_free(meta->format);
    QXA_PL_free(meta->nextNonce);
    QXA_PL_free(meta->mark);
    QXA_PL_free(meta->anchorNext);
    QXA_PL_free(meta->anchorLast);
    QXA_PL_free(meta);
}

void freeData(SESS_Data *data) {
    if (data == nullptr) return;
    QXA_PL_free(data->data);
    QXA_PL_free(data);
}

void freeItemList(SESS_Item *first) {
    while (first != nullptr) {
        // The successor is read before the item is released, since the link lives inside the item.
        SESS_Item *next = first->next;
        freeMeta(first->meta);
        freeData(first->data);
        QXA_PL_free(first->sourceUri);
        QXA_PL_free(first->targetUri);
        QXA_PL_free(first->receivedTargetUri);
        QXA_PL_free(first);
        first = next;
    }
}

// The generic parts are released for every type, but u.correlator, extra1 and extra2 are released
// only for the types listed in the switch. A new command type that stores owned memory in one of
// them needs its own case, or that memory leaks.
void freeCmd(SESS_Cmd *cmd) {
    if (cmd == nullptr) return;
    freeMeta(cmd->meta);
    freeItemList(cmd->items);
    if (cmd->results != nullptr) TG_smlFreeResults(cmd->results);
    switch (cmd->type) {
        case SESS_CMD_EXEC:
            QXA_PL_free(cmd->u.correlator);
            break;
        case SESS_CMD_ALERT:
        case SESS_CMD_MAP:
            QXA_PL_free(cmd->extra1);
            break;
        case SESS_CMD_STATUS:
            QXA_PL_free(cmd->extra1);
            QXA_PL_free(cmd->extra2);
            break;
        default:
            break;
    }
    QXA_PL_free(cmd->cmdId);
    QXA_PL_free(cmd);
}

void freePcdata(SmlPcdata *pcdata) {
    if (pcdata == nullptr) return;
    // The content of an extension PCDATA is a structure with parts of its own, so the toolkit has
    // to take it apart; releasing only the outer block would leak the parts. MetInf is the one
    // extension accepted here, and a TNDS tree must not reach this function.
    if (pcdata->contentType == SML_PCDATA_EXTENSION) {
        QXA_ASSERT(pcdata->extension == SML_EXT_METINF);
        TG_smlFreeMetinfMetinf(static_cast<SmlMetInf *>(pcdata->content));
    } else {
        QXA_PL_free(pcdata->content);
    }
    QXA_PL_free(pcdata);
}

// Accepts plain decimal digits only: no sign, no space, no empty text. *number is written only on
// success, so a caller's default survives a failure. A null PCDATA is a failure here, unlike in
// pcdataToStr.
uint16_t pcdataToIU32(uint32_t *number, const SmlPcdata *pcdata) {
    if (number == nullptr || !textPcdata(pcdata)) return QXA_ERR_FAILURE;
    if (pcdata->length < 1 || pcdata->length > 10 || pcdata->content == nullptr)
        return QXA_ERR_FAILURE;
    const char *bytes = static_cast<const char *>(pcdata->content);
    // Ten digits reach at most 9999999999, which fits 64 bits, so the sum cannot wrap and one
    // range check after the loop is enough: "4294967295" is accepted and "4294967296" is refused.
    uint64_t value = 0;
    for (uint32_t i = 0; i < pcdata->length; i++) {
        if (bytes[i] < '0' || bytes[i] > '9') return QXA_ERR_FAILURE;
        value = value * 10 + static_cast<uint32_t>(bytes[i] - '0');
    }
    if (value > UINT32_MAX) return QXA_ERR_FAILURE;
    *number = static_cast<uint32_t>(value);
    return 0;
}

// A missing PCDATA succeeds with a null text, while one that is present but empty succeeds with an
// owned empty string, so callers can tell the two apart. Extension and undefined PCDATA fail.
uint16_t pcdataToStr(char **text, const SmlPcdata *pcdata) {
    if (text == nullptr) return QXA_ERR_FAILURE;
    *text = nullptr;
    if (pcdata == nullptr) return 0;
    if (!textPcdata(pcdata)) return QXA_ERR_FAILURE;
    return copyText(text, pcdata->content, pcdata->length);
}

// Null and "" both give a PCDATA without content. The terminator is not counted in the length and
// not copied.
uint16_t strToPcdata(SmlPcdata **pcdata, const char *text) {
    if (pcdata == nullptr) return QXA_ERR_FAILURE;
    const uint32_t length = text != nullptr ? static_cast<uint32_t>(strlen(text)) : 0;
    return newOpaque(pcdata, reinterpret_cast<const uint8_t *>(text), length);
}

SmlPcdata *iu32ToPcdata(uint32_t number) {
    // Room for the ten digits of 4294967295 and the terminator.
    char digits[11];
    const int n = snprintf(digits, sizeof digits, "%u", number);
    SmlPcdata *p = nullptr;
    if (newOpaque(&p, reinterpret_cast<const uint8_t *>(digits), static_cast<uint32_t>(n)) != 0) {
        return nullptr;
    }
    // newOpaque marks its result as opaque; a number travels as ordinary text, so the type is
    // changed once the copy exists.
    p->contentType = SML_PCDATA_STRING;
    return p;
}

// Absent data and data of length 0 both give a null text with result 0, unlike pcdataToStr, which
// returns an empty string for empty content. Callers have to expect null after success.
uint16_t dataToStr(char **text, const SESS_Data *data) {
    if (text == nullptr) return QXA_ERR_FAILURE;
    *text = nullptr;
    if (data == nullptr || data->length == 0) return 0;
    if (data->data == nullptr) return QXA_ERR_PART_MISSING;
    return copyText(text, data->data, data->length);
}

// An empty element and a missing one both end as null data with result 0, so a SESS_Data made here
// has at least one byte.
uint16_t pcdataToData(SESS_Data **data, const SmlPcdata *pcdata) {
    if (data == nullptr) return QXA_ERR_FAILURE;
    *data = nullptr;
    if (pcdata == nullptr) return 0;
    if (!textPcdata(pcdata)) return QXA_ERR_FAILURE;
    if (pcdata->length == 0) return 0;
    if (pcdata->content == nullptr) return QXA_ERR_FAILURE;
    auto *d = static_cast<SESS_Data *>(QXA_PL_malloc(sizeof(SESS_Data)));
    if (d == nullptr) return QXA_ERR_NO_MEMORY;
    d->data = static_cast<uint8_t *>(QXA_PL_malloc(pcdata->length));
    if (d->data == nullptr) {
        QXA_PL_free(d);
        return QXA_ERR_NO_MEMORY;
    }
    memcpy(d->data, pcdata->content, pcdata->length);
    d->length = pcdata->length;
    *data = d;
    return 0;
}

// Null data still produces a PCDATA, only an empty one, so after success *pcdata is not null. Data
// that claims a length but has no bytes is reported instead of being sent as empty.
uint16_t dataToPcdata(SmlPcdata **pcdata, const SESS_Data *data) {
    if (pcdata == nullptr) return QXA_ERR_FAILURE;
    *pcdata = nullptr;
    if (data == nullptr) return newOpaque(pcdata, nullptr, 0);
    if (data->length != 0 && data->data == nullptr) return QXA_ERR_PART_MISSING;
    return newOpaque(pcdata, data->data, data->length);
}

// Turns base64 item data into raw bytes and relabels the item, so a second call finds "bin" and
// does nothing. Items without a meta or with another format are left alone and count as success.
uint16_t decodeItemData(SESS_Item *item) {
    if (item == nullptr || item->meta == nullptr || item->meta->format == nullptr) return 0;
    if (strcmp(item->meta->format, "b64") != 0) return 0;
    SESS_Data *d = item->data;
    if (d != nullptr && d->length != 0) {
        if (d->data == nullptr) return QXA_ERR_PART_MISSING;
        uint32_t decoded = 0;
        // Input and output share one buffer. That works because base64 shrinks as it is decoded:
        // four characters give at most three bytes, so 8 characters become at most 6 bytes and
        // writing stays behind reading.
        const uint16_t r = TDM_b64Decode(reinterpret_cast<const char *>(d->data), d->length,
                                         d->data, &decoded, d->length);
        // Leaving here keeps the format at "b64", so a failed decode does not label the item as
        // binary.
        if (r != 0) return r;
        d->length = decoded;
    }
    // "b64" and "bin" have the same length: the text is changed in place.
    memcpy(item->meta->format, "bin", 3);
    return 0;
}

// Builds a merged view, not a copy: the texts in out still belong to base and overriding, so out
// is valid only while both live. A zero number or null text in overriding means not set and lets
// the base value through, while an empty but non-null text does replace it.
void SESS_combineMeta(SESS_Meta *out, const SESS_Meta *base, const SESS_Meta *overriding) {
    if (out == nullptr) return;
    if (base != nullptr) {
        *out = *base;
    } else {
        memset(out, 0, sizeof *out);
    }
    if (overriding == nullptr) return;
    if (overriding->maxMsgSize != 0) out->maxMsgSize = overriding->maxMsgSize;
    if (overriding->maxObjSize != 0) out->maxObjSize = overriding->maxObjSize;
    if (overriding->size != 0) out->size = overriding->size;
    if (overriding->format != nullptr) out->format = overriding->format;
    if (overriding->type != nullptr) out->type = overriding->type;
    if (overriding->nextNonce != nullptr) out->nextNonce = overriding->nextNonce;
    if (overriding->anchorNext != nullptr) out->anchorNext = overriding->anchorNext;
    if (overriding->anchorLast != nullptr) out->anchorLast = overriding->anchorLast;
}

SESS_Item *setResultCodes(SESS_Item *first, uint32_t code) {
    for (SESS_Item *item = first; item != nullptr; item = item->next) {
        // Only items without a status take the code, so a result recorded earlier for a single
        // item survives a later result for the whole command.
        if (item->statusCode == 0) item->statusCode = code;
    }
    return first;
}

int32_t isSynchronousExec(uint32_t code) {
    // Only the low 16 bits take part, read as a signed value: 0x10005 is tested as 5, and a code
    // with bit 15 set becomes negative.
    const int16_t c = static_cast<int16_t>(code);
    return c >= TREE_RESULT_STATUS_BASE && c <= TREE_RESULT_STATUS_LAST;
}

int32_t SESS_UTIL_isSuccessRange(uint32_t code) {
    // A code in the tree's result range is first reduced to its offset from the base, so it is
    // judged like a plain status. The size check comes first because isSynchronousExec looks at
    // the low 16 bits only and could match a larger code, from which the subtraction would then
    // give a meaningless number.
    if (code <= 0xFFFE && isSynchronousExec(code)) code -= TREE_RESULT_STATUS_BASE;
    return (code >= 200 && code <= 299) || (code >= 1200 && code <= 1299);
}

}  // extern "C"

// ---- Meta, item lists and TNDS expansion
// ---------------------------------------------------------

namespace {
constexpr uint32_t kDebugSess = 0x2;
// Bytes that getAvailableBuffer keeps back from the space it reports.
constexpr uint32_t kHeldBack = 31;

// A text of an optional PCDATA: none for none.
uint16_t optionalText(char **out, const SmlPcdata *p) {
    *out = nullptr;
    if (p == nullptr) return 0;
    return pcdataToStr(out, p);
}

uint16_t optionalNumber(uint32_t *out, const SmlPcdata *p) {
    // A missing number leaves *out untouched; pcdataToMeta zeroes the record beforehand, so it
    // reads as 0, which the meta functions treat as not set. A number that is present but
    // malformed fails the whole meta.
    return p == nullptr ? 0 : pcdataToIU32(out, p);
}

// Stops at the first bad part and leaves what was already copied in the record, so the caller has
// to release it with freeMeta, as pcdataToMeta does.
uint16_t fillMeta(SESS_Meta *meta, const SmlMetInf *m) {
    uint16_t r = 0;
    if (m->format != nullptr) {
        // An empty Format element still gives a format, the empty text.
        r = m->format->contentType == SML_PCDATA_UNDEFINED ? copyText(&meta->format, "", 0)
                                                           : pcdataToStr(&meta->format, m->format);
        if (r != 0) return r;
    }
    // An empty Type counts as absent and stays null, whereas an empty Format is kept as an empty
    // text.
    if (m->type != nullptr && m->type->length != 0) {
        r = pcdataToStr(&meta->type, m->type);
        if (r != 0) return r;
    }
    if ((r = optionalText(&meta->nextNonce, m->nextnonce)) != 0) return r;
    if ((r = optionalNumber(&meta->maxMsgSize, m->maxmsgsize)) != 0) return r;
    if ((r = optionalNumber(&meta->maxObjSize, m->maxobjsize)) != 0) return r;
    if ((r = optionalNumber(&meta->size, m->size)) != 0) return r;
    if (m->anchor != nullptr) {
        if ((r = optionalText(&meta->anchorNext, m->anchor->next)) != 0) return r;
        if ((r = optionalText(&meta->anchorLast, m->anchor->last)) != 0) return r;
    }
    return 0;
}

bool nonEmpty(const char *text) { return text != nullptr && text[0] != '\0'; }

// Opaque copies of a PCDATA's bytes, or none for a PCDATA that carries no bytes.
uint16_t copyBytesPcdata(SmlPcdata **out, const SmlPcdata *p) {
    *out = nullptr;
    // Success with a null *out is normal here: a node without a value simply gets no data. A text
    // PCDATA of length 0 still yields an empty opaque one.
    if (!textPcdata(p)) return 0;
    if (p->length != 0 && p->content == nullptr) return QXA_ERR_FAILURE;
    return newOpaque(out, static_cast<const uint8_t *>(p->content), p->length);
}

// The meta of one expanded node: Format (or "node" for an interior node without one), Type and
// Version.
uint16_t nodeMeta(SmlPcdata **out, const TndsMgmtNode *node) {
    *out = nullptr;
    SmlMetInf *m = TG_smlAllocMetInfMetInf();
    if (m == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t r = 0;
    if (textPcdata(node->format)) {
        r = copyBytesPcdata(&m->format, node->format);
    } else if (node->firstChild != nullptr) {
        r = strToPcdata(&m->format, "node");
    }
    if (r == 0) r = copyBytesPcdata(&m->type, node->type);
    if (r == 0) r = copyBytesPcdata(&m->version, node->verNo);
    // The wrapper is allocated only if every part succeeded, so one null test covers both kinds of
    // failure and r tells which one happened.
    SmlPcdata *p = r == 0 ? TG_smlAllocPcdata() : nullptr;
    if (p == nullptr) {
        TG_smlFreeMetinfMetinf(m);
        return r != 0 ? r : QXA_ERR_NO_MEMORY;
    }
    p->contentType = SML_PCDATA_EXTENSION;
    p->extension = SML_EXT_METINF;
    // From here the PCDATA owns the MetInf, and releasing the PCDATA releases both.
    p->content = m;
    *out = p;
    return 0;
}

// One toolkit item for an expanded node, targeting the path.
uint16_t nodeItem(SmlItem **out, const TndsMgmtNode *node, const std::string &path) {
    *out = nullptr;
    SmlItem *item = TG_smlAllocItem();
    if (item == nullptr) return QXA_ERR_NO_MEMORY;
    // Starts as the out-of-memory result so that a failed target allocation skips the next two
    // steps and reaches the common cleanup with the right code.
    uint16_t r = QXA_ERR_NO_MEMORY;
    item->target = TG_smlAllocTarget();
    if (item->target != nullptr) {
        // Whatever locURI the allocator put into the new target is released before the pointer is
        // overwritten; otherwise it would leak.
        TG_smlFreePcdata(item->target->locURI);
        r = strToPcdata(&item->target->locURI, path.c_str());
    }
    if (r == 0) r = nodeMeta(&item->meta, node);
    if (r == 0) r = copyBytesPcdata(&item->data, node->value);
    if (r != 0) {
        TG_smlFreeItemPtr(item);
        return r;
    }
    *out = item;
    return 0;
}

std::string nodeName(const TndsMgmtNode *node) {
    const SmlPcdata *n = node->nodeName;
    if (!textPcdata(n) || n->content == nullptr) return std::string();
    // The name is taken by length because PCDATA content need not end in a zero byte.
    return std::string(static_cast<const char *>(n->content), n->length);
}

// Appends one toolkit item per node of the tree after `last`, in pre-order, each targeting the
// base URI followed by the names from the top-level node down. The walk keeps its own stack of
// open ancestors, so the depth of the tree costs no call stack.
uint16_t expandTndsItem(SmlItemList *last, const SmlItem *tndsItem) {
    // The new links are written into last->next, so anything already following it would be lost;
    // the caller passes the final node of the list.
    QXA_ASSERT(last->next == nullptr);
    const TndsMgmtTree *tree = static_cast<const TndsMgmtTree *>(tndsItem->data->content);
    std::string path;
    if (tndsItem->target != nullptr && textPcdata(tndsItem->target->locURI) &&
        tndsItem->target->locURI->content != nullptr) {
        path.assign(static_cast<const char *>(tndsItem->target->locURI->content),
                    tndsItem->target->locURI->length);
    }
    TDM_DEBUG_LINE(kDebugSess, "convert the tree structure into a List for TNDS items\n");
    struct Open {
        const TndsMgmtNode *node;
        size_t pathLength;  // the path before this node's name was added
    };
    std::vector<Open> open;
    const TndsMgmtNode *node = tree != nullptr ? tree->firstNode : nullptr;
    while (node != nullptr) {
        // The length saved here lets the path be cut back when the node is closed. With base "./A"
        // and a top node B holding C and D, B saves 3 and gives "./A/B", C saves 5 and gives
        // "./A/B/C"; closing C cuts the path to 5 characters, and D then gives "./A/B/D".
        open.push_back({node, path.size()});
        path += "/";
        path += nodeName(node);
        SmlItem *item = nullptr;
        uint16_t r = nodeItem(&item, node, path);
        // The links join the toolkit's own item list, so they come from the toolkit's allocator.
        auto *link =
            r == 0 ? static_cast<SmlItemList *>(TG_smlLibMalloc(sizeof(SmlItemList))) : nullptr;
        if (r == 0 && link == nullptr) {
            TG_smlFreeItemPtr(item);
            r = QXA_ERR_NO_MEMORY;
        }
        // Items linked before the failure stay in the list and belong to its owner; only the item
        // that could not be linked was released above.
        if (r != 0) return r;
        link->element = item;
        link->next = nullptr;
        last->next = link;
        last = link;
        if (node->firstChild != nullptr) {
            node = node->firstChild;
            continue;
        }
        // Close finished nodes until one has a next sibling.
        node = nullptr;
        // A node is closed when its subtree is done. Without a next sibling its parent is finished
        // too, so the loop keeps popping; an empty stack leaves node null and ends the outer walk.
        while (!open.empty()) {
            const Open top = open.back();
            open.pop_back();
            path.resize(top.pathLength);
            if (top.node->next != nullptr) {
                node = top.node->next;
                break;
            }
        }
    }
    TDM_DEBUG_LINE(kDebugSess, "TNDS MgmtTree: \n");
    return 0;
}

bool isTndsData(const SmlPcdata *p) {
    return p != nullptr && p->contentType == SML_PCDATA_EXTENSION && p->extension == SML_EXT_TNDS;
}

// One session item from a toolkit item (without the TNDS expansion).
uint16_t convertItem(SESS_Item *out, const SmlItem *in) {
    // Fills a zeroed item and may leave it half filled on failure; the caller must already hold it
    // in a list that it releases.
    uint16_t r = 0;
    if (in->source != nullptr) {
        if ((r = optionalText(&out->sourceUri, in->source->locURI)) != 0) return r;
        // Only the presence of a LocName is kept, as a flag; its text is not copied.
        if (in->source->locName != nullptr) out->flags |= SESS_ITEM_SOURCE_LOCNAME;
    }
    if (in->target != nullptr) {
        if ((r = optionalText(&out->targetUri, in->target->locURI)) != 0) return r;
        if (in->target->locName != nullptr) out->flags |= SESS_ITEM_TARGET_LOCNAME;
    }
    if ((r = pcdataToMeta(&out->meta, in->meta)) != 0) return r;
    // A TNDS tree is a structure, not bytes, and pcdataToData would refuse it as an extension.
    // Such an item keeps null data, and copyItemList deals with the tree.
    if (!isTndsData(in->data) && (r = pcdataToData(&out->data, in->data)) != 0) return r;
    if ((in->flags & SmlMoreData_f) != 0) out->flags |= SESS_ITEM_MORE_DATA;
    return 0;
}

void freeCache(char **text) {
    // The bytes are overwritten before release, and the pointer is cleared afterwards so that a
    // repeated call does nothing.
    if (*text != nullptr) QXA_PL_wipeFree(*text, strlen(*text));
    *text = nullptr;
}

// A credential of the session: a copy of the cached text, or the tree's value (then cached).
template <typename Read>
uint16_t cachedCredential(SESS_SessionData *session, char **cache, char **value, uint32_t *length,
                          Read read) {
    if (value == nullptr) return QXA_ERR_FAILURE;
    *value = nullptr;
    if (length != nullptr) *length = 0;
    if (session == nullptr) return QXA_ERR_NO_CONTEXT;
    // The cache does not record which leaf it was read from: once filled, it answers later calls
    // whatever leaf they name, until SESS_UTIL_clearSessionSecrets empties it.
    if (*cache != nullptr) {
        const uint32_t n = static_cast<uint32_t>(strlen(*cache));
        const uint16_t r = copyText(value, *cache, n);
        if (r == 0 && length != nullptr) *length = n;
        return r;
    }
    char *readValue = nullptr;
    uint32_t n = 0;
    uint16_t r = read(&readValue, &n);
    if (r != 0) return r;
    char *copy = nullptr;
    // The session and the caller each end up with a block of their own, so the caller can wipe and
    // release its value without harming the cache.
    r = copyText(&copy, readValue, n);
    if (r != 0) {
        // Without a cache copy the call fails as a whole: the value just read is wiped, nothing is
        // cached and *value stays null.
        QXA_PL_wipeFree(readValue, n);
        return QXA_ERR_NO_MEMORY;
    }
    *cache = copy;
    *value = readValue;
    if (length != nullptr) *length = n;
    return 0;
}

}  // namespace

extern "C" {

uint16_t pcdataToMeta(SESS_Meta **meta, const SmlPcdata *pcdata) {
    if (meta == nullptr) return QXA_ERR_FAILURE;
    *meta = nullptr;
    // No PCDATA, or an undefined one without an extension, means no meta and succeeds with null.
    // Anything else has to be a MetInf with content, so ordinary text in the Meta position is a
    // failure.
    if (pcdata == nullptr ||
        (pcdata->contentType == SML_PCDATA_UNDEFINED && pcdata->extension == 0)) {
        return 0;
    }
    if (pcdata->contentType != SML_PCDATA_EXTENSION || pcdata->extension != SML_EXT_METINF ||
        pcdata->content == nullptr) {
        return QXA_ERR_FAILURE;
    }
    auto *m = static_cast<SESS_Meta *>(QXA_PL_malloc(sizeof(SESS_Meta)));
    if (m == nullptr) return QXA_ERR_NO_MEMORY;
    memset(m, 0, sizeof *m);
    const uint16_t r = fillMeta(m, static_cast<const SmlMetInf *>(pcdata->content));
    if (r != 0) {
        freeMeta(m);
        return r;
    }
    *meta = m;
    return 0;
}

uint16_t metaToPcdata(SmlPcdata **pcdata, const SESS_Meta *meta) {
    if (pcdata == nullptr) return QXA_ERR_FAILURE;
    *pcdata = nullptr;
    // Format, Type or one of the sizes decides whether a Meta is produced at all; mark and anchor
    // are added only to a Meta that exists for one of those reasons. Success can therefore return
    // null.
    if (meta == nullptr || (!nonEmpty(meta->format) && !nonEmpty(meta->type) && meta->size == 0 &&
                            meta->maxMsgSize == 0 && meta->maxObjSize == 0)) {
        TDM_DEBUG_LINE(kDebugSess, " metaToPcdata - no meta data present\n");
        return 0;
    }
    SmlMetInf *m = TG_smlAllocMetInfMetInf();
    SmlPcdata *p = m != nullptr ? TG_smlAllocPcdata() : nullptr;
    // Each step runs only while ok holds, so the first failure skips the rest and reaches the
    // single cleanup below.
    bool ok = p != nullptr;
    if (ok && nonEmpty(meta->format)) {
        TDM_DEBUG_LINE(kDebugSess, " metaToPcdata format='%s'\n", meta->format);
        ok = strToPcdata(&m->format, meta->format) == 0;
    }
    if (ok && nonEmpty(meta->type)) {
        TDM_DEBUG_LINE(kDebugSess, " metaToPcdata type='%s'\n", meta->type);
        ok = strToPcdata(&m->type, meta->type) == 0;
    }
    if (ok && nonEmpty(meta->mark)) {
        TDM_DEBUG_LINE(kDebugSess, " metaToPcdata mark='%s'\n", meta->mark);
        ok = strToPcdata(&m->mark, meta->mark) == 0;
    }
    if (ok && meta->size != 0) ok = (m->size = iu32ToPcdata(meta->size)) != nullptr;
    if (ok && meta->maxMsgSize != 0) {
        ok = (m->maxmsgsize = iu32ToPcdata(meta->maxMsgSize)) != nullptr;
    }
    if (ok && meta->maxObjSize != 0) {
        ok = (m->maxobjsize = iu32ToPcdata(meta->maxObjSize)) != nullptr;
    }
    // The last anchor is written only together with a next anchor.
    if (ok && meta->anchorNext != nullptr) {
        TDM_DEBUG_LINE(kDebugSess, "metaToPcdata anchor_next='%s'\n", meta->anchorNext);
        m->anchor = TG_smlAllocMetInfAnchor();
        ok = m->anchor != nullptr;
        if (ok) {
            TG_smlFreePcdata(m->anchor->next);
            ok = strToPcdata(&m->anchor->next, meta->anchorNext) == 0;
        }
        if (ok && meta->anchorLast != nullptr) {
            TDM_DEBUG_LINE(kDebugSess, "metaToPcdata anchor_last='%s'\n", meta->anchorLast);
            ok = strToPcdata(&m->anchor->last, meta->anchorLast) == 0;
        }
    }
    // The MetInf is not yet attached to the wrapper at this point, so the two are released
    // separately.
    if (!ok) {
        TG_smlFreeMetinfMetinf(m);
        QXA_PL_free(p);
        return QXA_ERR_NO_MEMORY;
    }
    p->contentType = SML_PCDATA_EXTENSION;
    p->extension = SML_EXT_METINF;
    p->content = m;
    *pcdata = p;
    return 0;
}

// Converts the toolkit's list into session items and can lengthen the input list while doing so.
// For an item X followed by a TNDS item with three nodes, and expansion enabled, the result has
// five items: X, the tree item and one per node. On failure *first stays null and the session
// items built so far are released.
uint16_t copyItemList(SESS_Item **first, SmlItemList *list) {
    if (first == nullptr) return QXA_ERR_FAILURE;
    *first = nullptr;
    SESS_Item *head = nullptr;
    // Points at the link to fill next, first head and then each item's next, so the first item
    // needs no special case.
    SESS_Item **tail = &head;
    bool expanded = false;
    uint16_t r = 0;
    for (SmlItemList *node = list; node != nullptr && node->element != nullptr; node = node->next) {
        const SmlItem *in = static_cast<const SmlItem *>(node->element);
        auto *item = static_cast<SESS_Item *>(QXA_PL_malloc(sizeof(SESS_Item)));
        if (item == nullptr) {
            r = QXA_ERR_NO_MEMORY;
            break;
        }
        memset(item, 0, sizeof *item);
        *tail = item;
        // The item is linked before it is converted, so if convertItem fails halfway, freeItemList
        // reaches the partly filled item as well.
        tail = &item->next;
        if ((r = convertItem(item, in)) != 0) break;
        // Once a tree was expanded, every node that follows was generated by expandTndsItem, since
        // expansion starts only at the end of the list.
        if (expanded) {
            item->flags |= SESS_ITEM_TNDS;
            if (TDM_debugAreaIsOn(kDebugSess) && item->targetUri != nullptr) {
                TDM_DEBUG_LINE(kDebugSess, "%s\n", item->targetUri);
            }
        }
        // Only the final item is expanded, because the generated items are appended directly after
        // it. Their data is plain bytes or absent, so they do not trigger another expansion.
        if (isTndsData(in->data) && node->next == nullptr) {
            if (QXA_Config_getIBool("enable_tnds") != 0) {
                // The new links hang on node->next, which the loop reads only after this body, so
                // the same loop goes on to convert them.
                if ((r = expandTndsItem(node, in)) != 0) {
                    freeItemList(head);
                    return r;
                }
                expanded = true;
                item->flags |= SESS_ITEM_TNDS;
            }
            // Set whether or not expansion is enabled: it marks the item that carried the tree,
            // whose own data stays null.
            item->flags |= SESS_ITEM_TNDS_TREE;
        }
    }
    if (expanded) TDM_DEBUG_LINE(kDebugSess, "------- END OF TNDS TREE -------\n");
    if (r != 0) {
        freeItemList(head);
        return r;
    }
    *first = head;
    return 0;
}

// May change the session item itself: binary data is replaced by its base64 text and the format is
// renamed to match. A later conversion of the same item then sees "b64" and does not encode twice.
// On failure the parts already set stay in smlItem for the caller to release.
uint16_t convertSessItemToSml(SESS_Item *item, SmlItem *smlItem, uint32_t commandType) {
    if (item == nullptr || smlItem == nullptr) return QXA_ERR_FAILURE;
    uint16_t r = 0;
    if (item->meta != nullptr) {
        SESS_Meta *meta = item->meta;
        const bool xml = QXA_Config_getEnum("encode") == 0;
        // The setting forces base64 for encodings other than XML too, except for TNDS items of a
        // Get. With XML that exception has no effect, because xml alone is enough below.
        const bool forced = QXA_Config_getIBool("isForceB64EncodeBinDataOverWBXML") != 0 &&
                            !(commandType == SESS_CMD_GET && (item->flags & SESS_ITEM_TNDS) != 0);
        if (meta->format != nullptr && strcmp(meta->format, "bin") == 0 && (xml || forced)) {
            SESS_Data *d = item->data;
            if (d != nullptr && d->length != 0) {
                if (d->data == nullptr) return QXA_ERR_PART_MISSING;
                char *encoded = nullptr;
                uint32_t length = 0;
                if ((r = TDM_b64Encode(d->data, d->length, &encoded, &length)) != 0) return r;
                // The raw bytes are dropped only after the encoding succeeded, so a failure leaves
                // the item as it was.
                QXA_PL_free(d->data);
                d->data = reinterpret_cast<uint8_t *>(encoded);
                d->length = length;
            }
            // Rewrites "bin" as "b64" in place; the first letter and the length are the same. This
            // has to precede metaToPcdata, which copies the format, and it happens for empty data
            // too.
            meta->format[1] = '6';
            meta->format[2] = '4';
        }
        if ((r = metaToPcdata(&smlItem->meta, meta)) != 0) return r;
    }
    if ((r = dataToPcdata(&smlItem->data, item->data)) != 0) return r;
    smlItem->source = TG_smlAllocSource();
    if (smlItem->source == nullptr) return QXA_ERR_NO_MEMORY;
    TG_smlFreePcdata(smlItem->source->locURI);
    // Source is created in every case, with an empty URI when the item has none, while Target
    // below appears only if the item names one.
    if ((r = strToPcdata(&smlItem->source->locURI, item->sourceUri)) != 0) return r;
    if (item->targetUri != nullptr) {
        smlItem->target = TG_smlAllocTarget();
        if (smlItem->target == nullptr) return QXA_ERR_NO_MEMORY;
        TG_smlFreePcdata(smlItem->target->locURI);
        if ((r = strToPcdata(&smlItem->target->locURI, item->targetUri)) != 0) return r;
    }
    return 0;
}

// With isDm112 set, the name comes from the given leaf of the account. Otherwise the CLCRED entry
// is tried first, and any failure there falls back to the account's "Name" leaf, ignoring the
// caller's leaf.
uint16_t fetchInitialAccountClientAAuthName(SESS_SessionData *session, const char *leaf,
                                            char **value, uint32_t *length, int32_t isDm112) {
    // The address of the cache field is formed only for a non-null session. A null session is
    // refused inside cachedCredential before the reader runs, so the reader can use session
    // unchecked.
    return cachedCredential(
        session, session != nullptr ? &session->cachedClientName : nullptr, value, length,
        [&](char **v, uint32_t *n) -> uint16_t {
            if (isDm112 != 0) return fetchAccountValue(session->accountName, leaf, v, n);
            if (SESS_getNameFromDMAcc("CLCRED", session->accountName, v, n) == 0) return 0;
            return fetchAccountValue(session->accountName, "Name", v, n);
        });
}

// Works like the client name but without a fallback: outside the isDm112 case, a failed CLCRED
// lookup is the result of the call.
uint16_t fetchInitialAccountClientAAuthSecret(SESS_SessionData *session, const char *leaf,
                                              char **value, uint32_t *length, int32_t isDm112) {
    return cachedCredential(session, session != nullptr ? &session->cachedClientSecret : nullptr,
                            value, length, [&](char **v, uint32_t *n) -> uint16_t {
                                if (isDm112 != 0) {
                                    return fetchAccountValue(session->accountName, leaf, v, n);
                                }
                                return SESS_getPswFromDMAcc("CLCRED", session->accountName, v, n);
                            });
}

// Unlike the client name, the fallback after a failed SRVCRED lookup is the caller's leaf, so leaf
// matters in both cases.
uint16_t fetchInitialAccountServerAAuthName(SESS_SessionData *session, const char *leaf,
                                            char **value, uint32_t *length, int32_t isDm112) {
    return cachedCredential(
        session, session != nullptr ? &session->cachedServerName : nullptr, value, length,
        [&](char **v, uint32_t *n) -> uint16_t {
            if (isDm112 == 0 && SESS_getNameFromDMAcc("SRVCRED", session->accountName, v, n) == 0) {
                return 0;
            }
            return fetchAccountValue(session->accountName, leaf, v, n);
        });
}

// The leaf is used only when isDm112 is set; otherwise the SRVCRED lookup alone decides the
// result.
uint16_t fetchInitialAccountServerAAuthSecret(SESS_SessionData *session, const char *leaf,
                                              char **value, uint32_t *length, int32_t isDm112) {
    return cachedCredential(session, session != nullptr ? &session->cachedServerSecret : nullptr,
                            value, length, [&](char **v, uint32_t *n) -> uint16_t {
                                if (isDm112 != 0) {
                                    return fetchAccountValue(session->accountName, leaf, v, n);
                                }
                                return SESS_getPswFromDMAcc("SRVCRED", session->accountName, v, n);
                            });
}

// Every pointer is cleared and every stored length reset as its memory goes, so the function can
// run again on the same session, and the next credential fetch reads the tree anew.
void SESS_UTIL_clearSessionSecrets(SESS_SessionData *session) {
    if (session == nullptr) return;
    freeCache(&session->cachedClientName);
    freeCache(&session->cachedClientSecret);
    freeCache(&session->cachedServerName);
    freeCache(&session->cachedServerSecret);
    // The nonces are released by their stored lengths, since such bytes may contain zeros that
    // would cut a strlen short.
    QXA_PL_wipeFree(session->clientNonce, session->clientNonceLength);
    session->clientNonce = nullptr;
    session->clientNonceLength = 0;
    QXA_PL_wipeFree(session->storedServerNonce, session->storedServerNonceLength);
    session->storedServerNonce = nullptr;
    session->storedServerNonceLength = 0;
    // This nonce is an array inside the session, so it is overwritten but not released; the flag
    // is reset so the wiped bytes are not taken for a fresh nonce.
    QXA_PL_wipe(session->serverNonce, sizeof session->serverNonce);
    session->freshServerNonce = 0;
    if (session->serverCredData != nullptr) {
        QXA_PL_wipeFree(session->serverCredData->data, session->serverCredData->length);
        // The bytes are already gone, so the pointer is cleared before freeData, which would
        // otherwise release them a second time.
        session->serverCredData->data = nullptr;
        freeData(session->serverCredData);
        session->serverCredData = nullptr;
    }
    freeMeta(session->serverCredMeta);
    session->serverCredMeta = nullptr;
    if (session->chalMeta != nullptr) {
        // freeMeta releases without wiping, so the nonce is wiped first; freeCache also nulls it,
        // which keeps freeMeta from releasing it again.
        freeCache(&session->chalMeta->nextNonce);
        freeMeta(session->chalMeta);
        session->chalMeta = nullptr;
    }
}

uint32_t getAvailableBuffer(const SESS_SessionData *session) {
    if (session == nullptr) return 0;
    uint32_t space = TG_smlGetFreeBuffer(session->instanceId);
    const uint32_t configured = QXA_Config_getIU32("maxmsgsize");
    // A server limit of 0 means none was given, and a limit at or above the configured size
    // changes nothing. Otherwise the free space shrinks by the difference: with 10000 free, 16384
    // configured and a limit of 8192, the difference is 8192, which leaves 1808 and, after the
    // held-back bytes, 1777.
    if (session->serverMaxMsgSize != 0 && configured > session->serverMaxMsgSize) {
        const uint32_t difference = configured - session->serverMaxMsgSize;
        // The values are unsigned, so a difference larger than the space has to be caught before
        // subtracting, or the result would wrap to a huge size.
        space = difference >= space ? 0 : space - difference;
    }
    return space <= kHeldBack ? 0 : space - kHeldBack;
}

}  // extern "C"
