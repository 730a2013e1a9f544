/*
 * Get commands and their Results (sess_get.h).
 *
 * A Get is resolved item by item against the tree with the server's identity. "?list=Struct" and
 * "?list=StructData" expand their item in place: the item becomes the node itself and one new
 * item per descendant the server may read follows it, so that the rest of the loop handles them
 * like any other item. The Results of a Get are built once, kept in the command, and written as
 * far as the message allows; a value that does not fit goes out in chunks over several messages.
 */
#include "dm/sdk/source/engine/tdm/sess/sess_get.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/syncml/sml/sml_cmd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_enc.h"
#include "dm/sdk/source/engine/tdm/sess/sess_largeobj.h"
#include "dm/sdk/source/engine/tdm/sess/sess_size.h"
#include "dm/sdk/source/engine/tdm/sess/sess_status.h"
#include "dm/sdk/source/engine/tdm/sess/sess_statuscmd.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/pkg/util/context.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_CORE_SESS;
// Sent by SESS_processResultQ in place of Results while a large object from the server is still
// incomplete.
constexpr uint16_t kAlertNextMessage = 1222;
constexpr uint32_t kPathSize = 257;  // a node path of at most 256 bytes and its terminator

constexpr char kInbox[] = "./Inbox";
constexpr char kProp[] = "?prop=";
// Matched as a prefix, since a selection such as "+ACL-TYPE" may follow it; readItem skips exactly
// this length to reach the selection.
constexpr char kTnds[] = "?list=TNDS";
constexpr char kTndsType[] = "application/vnd.syncml.dmtnds+wbxml";

struct TndsName {
    const char *name;
    uint8_t bit;
};
// SESS_parseTndsSelection takes the first entry whose name begins the text. None of these names
// begins another, so their order is free; a new name that is the start of a longer one would have
// to stand after it.
const TndsName kTndsNames[] = {{"VALUE", SESS_TNDS_VALUE}, {"RTProperties", SESS_TNDS_RTPROPERTIES},
                               {"ACL", SESS_TNDS_ACL},     {"FORMAT", SESS_TNDS_FORMAT},
                               {"TITLE", SESS_TNDS_TITLE}, {"TSTAMP", SESS_TNDS_TSTAMP},
                               {"TYPE", SESS_TNDS_TYPE},   {"VERNO", SESS_TNDS_VERNO}};

// Null when the slot holds no context; the two entry points that use it test for that and return
// QXA_ERR_FAILURE.
SESS_Context *context() {
    return static_cast<SESS_Context *>(QXA_UTL_Context_get(SESS_CONTEXT_SLOT));
}

// The identity given to the tree manager for its access checks. A session without a server id
// yields an empty string, so the calls get no null pointer.
const char *principalOf(const SESS_SessionData *session) {
    return session->serverId != nullptr ? session->serverId : "";
}

// The status code of an item's engine result.
void setItemCode(SESS_Item *item, uint16_t result) {
    // Only results that need a code of their own here are listed; the rest go to the session's
    // common mapping, which sets the item's code itself.
    switch (result) {
        case QXA_ERR_BAD_OPTION:
        case QXA_ERR_NOT_SUPPORTED:
            item->statusCode = 406;
            return;
        case QXA_ERR_TOOLKIT:
        case QXA_ERR_BUFFER_TOO_SMALL:
        case QXA_ERR_NO_MEMORY:
            item->statusCode = 500;
            return;
        case SESS_ERR_TOO_LARGE:
            item->statusCode = 413;
            return;
        default:
            break;
    }
    SESS_mapErrorCodeToSyncML(result, item);
}

// Every item from first on gets the code (the items a stopped Get leaves unhandled).
void setCodeFrom(SESS_Item *first, uint32_t code) {
    for (; first != nullptr; first = first->next) first->statusCode = code;
}

// Copies a part of a longer text, such as the node path before a "?", and terminates it. The
// caller owns the copy and releases it with QXA_PL_free.
char *dupBytes(const char *text, size_t length) {
    char *copy = static_cast<char *>(QXA_PL_malloc(length + 1));
    if (copy == nullptr) return nullptr;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Reads a value or a property through the tree manager into a new terminated buffer; the length
// is checked against an announced MaxObjSize before the bytes are read.
uint16_t readFromTree(const SESS_SessionData *session, const char *uri, const char *property,
                      bool checkSize, char **value, uint32_t *length) {
    *value = nullptr;
    *length = 0;
    const char *principal = principalOf(session);
    // The read takes two calls: the first passes no buffer and only asks for the length, so
    // QXA_ERR_BUFFER_TOO_SMALL is an expected answer there and any other error ends the read.
    uint32_t needed = 0;
    uint16_t r = property != nullptr
                     ? TMAN_getProperty(principal, uri, property, nullptr, 0, &needed)
                     : TMAN_getValue(principal, uri, nullptr, 0, &needed);
    if (r != 0 && r != QXA_ERR_BUFFER_TOO_SMALL) return r;
    // A serverMaxObjSize of 0 means that no limit applies. With a limit of 1000, a value of 1000
    // bytes passes and one of 1001 is refused, which setItemCode turns into 413.
    if (checkSize && session->serverMaxObjSize != 0 && needed > session->serverMaxObjSize) {
        return SESS_ERR_TOO_LARGE;
    }
    // The extra byte holds the terminator and also gives an empty value a real buffer, so that it
    // stays distinct from no value at all.
    char *buffer = static_cast<char *>(QXA_PL_malloc(static_cast<size_t>(needed) + 1));
    if (buffer == nullptr) return QXA_ERR_NO_MEMORY;
    uint32_t got = 0;
    r = property != nullptr ? TMAN_getProperty(principal, uri, property, buffer, needed, &got)
                            : TMAN_getValue(principal, uri, buffer, needed, &got);
    if (r != 0) {
        QXA_PL_free(buffer);
        return r;
    }
    // Keeps the terminator inside the needed + 1 bytes allocated, whatever length the second call
    // reports.
    if (got > needed) got = needed;
    buffer[got] = '\0';
    *value = buffer;
    *length = got;
    return 0;
}

// What one item's read produced, before it is stored in the item.
struct ItemValue {
    char *bytes = nullptr;
    uint32_t length = 0;
    char *format = nullptr;
    char *type = nullptr;
    bool wantData = true;
    bool tnds = false;
    // storeValue clears the pointers it moves into the item, so this releases just what was not
    // handed over, such as the value of a read that failed later at its Format or Type.
    ~ItemValue() {
        QXA_PL_free(bytes);
        QXA_PL_free(format);
        QXA_PL_free(type);
    }
};

// Looks below a node that is not visible too: a hidden parent with one visible descendant still
// counts as something to send.
bool anyIncluded(const TndsMgmtNode *node) {
    for (; node != nullptr; node = node->next) {
        if (node->visible || anyIncluded(node->firstChild)) return true;
    }
    return false;
}

uint16_t readTnds(const SESS_SessionData *session, const char *uri, const char *selection,
                  ItemValue *v) {
    if (!QXA_Config_getIBool("enable_tnds")) {
        QXA_LOG_VERBOSE(kLog, "TNDS Optional feature is disabled. Staus code is set to 406\n");
        return QXA_ERR_NOT_SUPPORTED;
    }
    // No selection, or text that does not begin with a sign, gives 0xFF, which asks for all
    // properties.
    const uint8_t bits = SESS_parseTndsSelection(selection);
    auto *tree = static_cast<TndsMgmtTree *>(TG_smlLibMalloc(sizeof(TndsMgmtTree)));
    if (tree == nullptr) return QXA_ERR_NO_MEMORY;
    memset(tree, 0, sizeof *tree);
    uint32_t figure = 0;
    uint16_t r =
        TMAN_TNDS_getValue(principalOf(session), uri, &figure, static_cast<int8_t>(bits), tree);
    // The buffer is sized at three times the tree manager's figure, in 64 bits so that the product
    // cannot wrap: a figure of 2,000,000,000 gives 6,000,000,000, which the 0x7FFFFFFF test below
    // then refuses. MaxObjSize is compared with this bound because nothing has been encoded yet.
    const uint64_t size = static_cast<uint64_t>(figure) * 3;
    if (r == 0 && session->serverMaxObjSize != 0 && size > session->serverMaxObjSize) {
        r = SESS_ERR_TOO_LARGE;
    }
    // A tree in which the server may see nothing is answered as an access refusal, not as an empty
    // document.
    if (r == 0 && !anyIncluded(tree->firstNode)) r = TREE_ERR_ACL_REFUSED;
    if (r == 0 && (size == 0 || size > 0x7FFFFFFFu)) r = QXA_ERR_BUFFER_TOO_SMALL;
    uint8_t *buffer = nullptr;
    if (r == 0) {
        buffer = static_cast<uint8_t *>(QXA_UTL_calloc(static_cast<size_t>(size)));
        if (buffer == nullptr) r = QXA_ERR_NO_MEMORY;
    }
    uint32_t written = 0;
    if (r == 0) {
        uint8_t *position = buffer;
        // The encoder is given the last byte as its end, and a length that reaches size is
        // refused, so the zero byte added below has room. With a size of 300, at most 299 bytes
        // are encoded, the zero goes to index 299 and the length becomes 300.
        const uint16_t e = TG_xltEncTNDS(buffer + size - 1, tree, &position, &written);
        if (e == QXA_ERR_WORKSPACE_FULL || (e == 0 && written >= size)) {
            r = QXA_ERR_BUFFER_TOO_SMALL;
        } else if (e != 0) {
            r = QXA_ERR_TOOLKIT;
        }
    }
    TG_TNDS_freeMgmtTree(tree);
    if (r != 0) {
        QXA_PL_free(buffer);
        return r;
    }
    buffer[written] = '\0';  // the document is sent with one zero byte after it
    // From here the value owns the buffer, so a failed copy of the format or type below needs no
    // release of its own.
    v->bytes = reinterpret_cast<char *>(buffer);
    v->length = written + 1;
    v->format = QXA_UTL_strdup("bin");
    v->type = QXA_UTL_strdup(kTndsType);
    v->tnds = true;
    return v->format != nullptr && v->type != nullptr ? 0 : QXA_ERR_NO_MEMORY;
}

// Reads what the item asks for, by attribute kind; uri is the node without the attribute.
uint16_t readItem(const SESS_SessionData *session, SESS_AttribType kind, const char *uri,
                  const char *attribute, ItemValue *v) {
    // TNDS and property reads return before Format and Type are looked up: TNDS sets its own pair,
    // and a property's item gets a meta with neither.
    if (kind == SESS_ATTRIB_TNDS) return readTnds(session, uri, attribute + strlen(kTnds), v);
    if (kind == SESS_ATTRIB_PROP) {
        return readFromTree(session, uri, attribute + strlen(kProp), true, &v->bytes, &v->length);
    }
    bool leaf = true;
    // For "?list=StructData" only leaves have a value to read; an interior node is answered with
    // its Format and Type alone. The other kinds do not depend on this flag.
    if (kind == SESS_ATTRIB_STRUCT_DATA) {
        TREE_Node *node = TREE_findNode(uri);
        if (node == nullptr) return QXA_ERR_NODE_MISSING;
        leaf = TREE_isLeaf(node) != 0;
    }
    uint16_t r = 0;
    if (kind == SESS_ATTRIB_NONE || (kind == SESS_ATTRIB_STRUCT_DATA && leaf)) {
        r = readFromTree(session, uri, nullptr, true, &v->bytes, &v->length);
        if (r != 0) return r;
    }
    uint32_t length = 0;
    // MaxObjSize limits the value, not these two descriptive texts, so their size is not checked.
    r = readFromTree(session, uri, "Format", false, &v->format, &length);
    if (r == 0) r = readFromTree(session, uri, "Type", false, &v->type, &length);
    if (r != 0) return r;
    QXA_LOG_VERBOSE(kLog, "Format=%s\n", v->format != nullptr ? v->format : "[null]");
    QXA_LOG_VERBOSE(kLog, "Type=%s\n", v->type != nullptr ? v->type : "[null]");
    const bool nullFormat = v->format != nullptr && strncmp(v->format, "null", 4) == 0;
    if (nullFormat) {
        QXA_PL_free(v->bytes);
        v->bytes = nullptr;
        v->length = 0;
    }
    // False makes storeValue create no data record, which differs from an empty value: an empty
    // leaf still gets a record of length 0, while a structure-only item, an interior node or a
    // node of format null gets none.
    v->wantData = !(kind == SESS_ATTRIB_STRUCT || (kind == SESS_ATTRIB_STRUCT_DATA && !leaf) ||
                    (nullFormat && v->bytes == nullptr));
    return 0;
}

// Stores a successful read in the item: data, a new meta with Format and Type, code 200.
uint16_t storeValue(SESS_Item *item, ItemValue *v) {
    // A data record the item already has is refilled even when no data is wanted, so bytes that
    // came with the request cannot go out as the answer. In that case it ends up with a null
    // pointer and length 0.
    if (item->data != nullptr || v->wantData) {
        if (item->data == nullptr) {
            item->data = static_cast<SESS_Data *>(QXA_UTL_calloc(sizeof(SESS_Data)));
            if (item->data == nullptr) return QXA_ERR_NO_MEMORY;
        }
        QXA_PL_free(item->data->data);
        item->data->data = reinterpret_cast<uint8_t *>(v->bytes);
        item->data->length = v->bytes != nullptr ? v->length : 0;
        // The item owns the bytes now; without this the destructor of the value would free them a
        // second time.
        v->bytes = nullptr;
    }
    // The new meta is made before the old one is released, so running out of memory leaves the
    // item with the meta it had.
    auto *meta = static_cast<SESS_Meta *>(QXA_UTL_calloc(sizeof(SESS_Meta)));
    if (meta == nullptr) return QXA_ERR_NO_MEMORY;
    meta->format = v->format;
    meta->type = v->type;
    v->format = nullptr;
    v->type = nullptr;
    freeMeta(item->meta);
    item->meta = meta;
    if (v->tnds) item->flags |= SESS_ITEM_TNDS;
    // Set last, once data and meta are both in place, because buildResults takes the items with
    // code 200 as the ones to send.
    item->statusCode = 200;
    QXA_LOG_VERBOSE(kLog, "Get on '%s' returned length =%d\n", item->targetUri,
                    item->data != nullptr ? (int)item->data->length : 0);
    return 0;
}

// Walk state of a structure expansion: new items go after the last one placed.
struct Expansion {
    TREE_Node *root;
    // Starts as the expanded item itself and moves on with each insertion, which keeps the new
    // items in the order of the walk.
    SESS_Item *last;
    uint16_t failure;
};

// Filter callback of the tree walk; the untyped argument is the principal text that expandItem
// passes along.
uint16_t checkGetAccess(TREE_Node *node, void *principal) {
    return TMAN_checkAcl(node, TREE_ACCESS_GET, TMAN_CHECK_NODE,
                         static_cast<const char *>(principal));
}

uint16_t appendNode(TREE_Node *node, int32_t, void *context) {
    auto *e = static_cast<Expansion *>(context);
    // The expanded item already stands for the root node, so a further item for it would answer
    // the same node twice.
    if (node == e->root) return 0;
    char path[kPathSize];
    uint32_t length = 0;
    uint16_t r = TREE_getPath(node, path, sizeof path, &length);
    // A length that does not leave room for the terminator is refused, so dupBytes below reads
    // only within path.
    if (r == 0 && length >= sizeof path) r = QXA_ERR_BUFFER_TOO_SMALL;
    if (r != 0) return r;
    auto *item = static_cast<SESS_Item *>(QXA_UTL_calloc(sizeof(SESS_Item)));
    if (item == nullptr) return QXA_ERR_NO_MEMORY;
    item->targetUri = dupBytes(path, length);
    if (item->targetUri == nullptr) {
        QXA_PL_free(item);
        return QXA_ERR_NO_MEMORY;
    }
    // Links the new item directly behind the last one placed. With A followed by X, the nodes B
    // and C give A, B, C, X.
    item->next = e->last->next;
    e->last->next = item;
    e->last = item;
    return 0;
}

// Expands the item of a structure list in place; the attribute starts at attribute.
uint16_t expandItem(const SESS_SessionData *session, SESS_Item *item, const char *attribute) {
    // For "./DevInfo?list=Struct" this is "./DevInfo". The attribute pointer lies inside the
    // item's target text, so the length has to be taken while that text is still the target.
    char *base = dupBytes(item->targetUri, static_cast<size_t>(attribute - item->targetUri));
    if (base == nullptr) return QXA_ERR_NO_MEMORY;
    QXA_PL_free(item->receivedTargetUri);
    // The full URI as received is kept here, not freed: a failure below moves it back, and the
    // attribute pointer refers into it.
    item->receivedTargetUri = item->targetUri;
    item->targetUri = base;
    // Without a data record, storeValue makes one only if the node has a value to send, so
    // interior nodes go out with no data.
    freeData(item->data);
    item->data = nullptr;
    Expansion e{TREE_findNode(base), item, 0};
    uint16_t r = e.root == nullptr
                     ? QXA_ERR_NODE_MISSING
                     : TREE_walkTreeOnceByAccessFilter(base, appendNode, &e, checkGetAccess,
                                                       const_cast<char *>(principalOf(session)));
    if (r != 0) {
        // The item answers for the whole request again; what was appended stays and is handled.
        QXA_PL_free(item->targetUri);
        item->targetUri = item->receivedTargetUri;
        item->receivedTargetUri = nullptr;
    }
    return r;
}

// Handles one item; *kind and the expansion state carry over to the items of an expansion.
uint16_t handleItem(SESS_SessionData *session, SESS_Item *item, SESS_AttribType *kind,
                    bool *expanding, SESS_Item **stopAt) {
    const char *target = item->targetUri;
    if (target[0] == '\0') return QXA_ERR_NODE_MISSING;
    const char *attribute = nullptr;
    // Items made by an expansion hold plain node paths, so they are not parsed; they are read with
    // the kind left by the item that opened the list.
    if (!*expanding) {
        parseURI(target, static_cast<uint32_t>(strlen(target)), &attribute);
        const uint16_t r = SESS_getAttribType(attribute, kind);
        QXA_LOG_VERBOSE(kLog, "attribType=%d\n", (int)*kind);
        if (r != 0) return r;
        if (attribute != nullptr)
            QXA_LOG_VERBOSE(kLog, "GET command with attribute: %s\n", attribute);
        // The item after the list item is noted before the expansion inserts anything between
        // them. With "A?list=Struct" followed by B, the list becomes A, A/x, A/y, B and the mode
        // ends at B. It stays on when the expansion fails, so that items already appended are
        // still read as part of the list.
        if (*kind == SESS_ATTRIB_STRUCT || *kind == SESS_ATTRIB_STRUCT_DATA) {
            *expanding = true;
            *stopAt = item->next;
            const uint16_t e = expandItem(session, item, attribute);
            if (e != 0) return e;
            attribute = nullptr;
        }
    }
    // Only this copy loses the attribute. A property or TNDS item keeps its full target, such as
    // "./A?prop=ACL", which buildResults later sends as the Source.
    char *uri = attribute != nullptr
                    ? dupBytes(item->targetUri, static_cast<size_t>(attribute - item->targetUri))
                    : QXA_UTL_strdup(item->targetUri);
    if (uri == nullptr) return QXA_ERR_NO_MEMORY;
    ItemValue v;
    uint16_t r = readItem(session, *kind, uri, attribute, &v);
    QXA_PL_free(uri);
    if (r == 0) {
        r = storeValue(item, &v);
        // This code tells SESS_handleGetCmd that the item's own records could not be made, which
        // ends the Get. Memory running out during the read leaves the code alone and costs only
        // this item.
        if (r == QXA_ERR_NO_MEMORY) item->statusCode = 500;
    }
    return r;
}

// ---- Results ---------------------------------------------------------------------------------

void releaseResults(SESS_Cmd *cmd) {
    TG_smlFreeResults(cmd->results);
    cmd->results = nullptr;
}

// The Results record of a Get: one item per item answered 200, its Source the node URI.
uint16_t buildResults(SESS_Cmd *cmd, SESS_Results **out) {
    *out = nullptr;
    // Taken from the toolkit's allocator because TG_smlFreeResults releases the record in the end.
    auto *r = static_cast<SESS_Results *>(TG_smlLibMalloc(sizeof(SESS_Results)));
    if (r == nullptr) return QXA_ERR_NO_MEMORY;
    memset(r, 0, sizeof *r);
    r->results.elementType = SML_PE_RESULTS;
    r->results.cmdRef = TG_smlString2Pcdata(cmd->cmdId != nullptr ? cmd->cmdId : "");
    r->results.msgRef = SESS_numberPcdata(cmd->msgId);
    uint16_t result =
        r->results.cmdRef != nullptr && r->results.msgRef != nullptr ? 0 : QXA_ERR_NO_MEMORY;
    SmlItemList **tail = &r->results.itemList;
    for (SESS_Item *item = cmd->items; result == 0 && item != nullptr; item = item->next) {
        if (item->statusCode != 200) continue;
        QXA_LOG_VERBOSE(kLog, "Item src = '%s'\n", item->targetUri);
        auto *node = static_cast<SmlItemList *>(TG_smlLibMalloc(sizeof(SmlItemList)));
        SmlItem *smlItem = TG_smlAllocItem();
        if (node == nullptr || smlItem == nullptr) {
            TG_smlLibFree(node);
            TG_smlFreeItemPtr(smlItem);
            result = QXA_ERR_NO_MEMORY;
            break;
        }
        // The node joins the list before its item is converted, so a failed conversion is released
        // together with the whole record below.
        node->element = smlItem;
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
        // The Source carries the node URI; the Get item's own source is not used.
        SESS_Item view = *item;
        view.sourceUri = item->targetUri;
        view.targetUri = nullptr;
        view.receivedTargetUri = nullptr;
        view.next = nullptr;
        // The conversion works on a shallow copy with a rearranged address; its data and meta
        // pointers are copied back afterwards, so the item follows any change the conversion made
        // to them.
        result = convertSessItemToSml(&view, smlItem, SESS_CMD_GET);
        item->data = view.data;
        item->meta = view.meta;
    }
    // With no item answered 200 this returns 0 and leaves *out null, so callers have to test the
    // pointer as well as the result.
    if (result != 0 || r->results.itemList == nullptr) {
        TG_smlFreeResults(&r->results);
        return result;
    }
    *out = r;
    return 0;
}

SmlMetInf *metInfOf(const SmlItem *item) {
    // Null stands both for no Meta and for a Meta of another content type; addSize tells the two
    // apart by looking at item->meta.
    if (item->meta == nullptr || item->meta->contentType != SML_PCDATA_EXTENSION ||
        item->meta->extension != SML_EXT_METINF) {
        return nullptr;
    }
    return static_cast<SmlMetInf *>(item->meta->content);
}

// Gives a chunk's item the Size of its whole value (a Meta is made when it had none). *madeMeta
// tells the undo whether the Meta was made here.
bool addSize(SmlItem *item, uint32_t total, bool *madeMeta) {
    *madeMeta = false;
    SmlMetInf *m = metInfOf(item);
    if (m == nullptr) {
        // A Meta with other content cannot carry a Size, so the item is left as it is.
        if (item->meta != nullptr) return false;
        m = TG_smlAllocMetInfMetInf();
        SmlPcdata *meta = TG_smlAllocPcdata();
        if (m == nullptr || meta == nullptr) {
            TG_smlFreeMetinfMetinf(m);
            TG_smlFreePcdata(meta);
            return false;
        }
        meta->contentType = SML_PCDATA_EXTENSION;
        meta->extension = SML_EXT_METINF;
        meta->content = m;
        item->meta = meta;
        *madeMeta = true;
    }
    TG_smlFreePcdata(m->size);
    m->size = SESS_numberPcdata(total);
    // On false the item may already hold the Meta made above, so the caller has to call removeSize
    // with the same madeMeta.
    return m->size != nullptr;
}

void removeSize(SmlItem *item, bool madeMeta) {
    SmlMetInf *m = metInfOf(item);
    if (m == nullptr) return;
    TG_smlFreePcdata(m->size);
    m->size = nullptr;
    // Releasing the Meta made by addSize takes its content along; a Meta the item had before stays
    // and loses only its Size.
    if (madeMeta) {
        TG_smlFreePcdata(item->meta);
        item->meta = nullptr;
    }
}

// The window of the first item's value that is still to go: its bytes advanced by what earlier
// messages carried. Restored on every way out.
struct Window {
    // With 10000 bytes of which 3000 are sent, the content pointer moves on by 3000 and the length
    // reads 7000 until close restores both. Close it before releasing the item: the free needs the
    // original pointer, and a later close would write to freed memory.
    SmlPcdata *data = nullptr;
    void *content = nullptr;
    uint32_t length = 0;
    void open(SmlItemList *first, uint32_t sent) {
        if (first == nullptr || sent == 0) return;
        auto *item = static_cast<SmlItem *>(first->element);
        if (item->data == nullptr || item->data->content == nullptr) return;
        data = item->data;
        content = data->content;
        length = data->length;
        data->content = static_cast<uint8_t *>(content) + sent;
        data->length = length - sent;
    }
    void close() {
        if (data != nullptr) {
            data->content = content;
            data->length = length;
        }
        // Makes a second close do nothing, so the destructor can follow an explicit call.
        data = nullptr;
    }
    ~Window() { close(); }
};

// Encodes the Results with the list cut after last (null: the whole list).
uint16_t writeResults(SESS_SessionData *session, SmlResults *results, SmlItemList *last) {
    SmlItemList *rest = nullptr;
    if (last != nullptr) {
        rest = last->next;
        last->next = nullptr;
    }
    const uint16_t r = TG_smlResultsCmd(session->instanceId, results);
    // The list is joined again whether or not the encoding worked; otherwise the items behind the
    // cut would be lost.
    if (last != nullptr) last->next = rest;
    if (r == 0) ++session->cmdCount;
    return r;
}

// Releases the items from the head of the list up to (not including) keep.
void releaseUpTo(SmlResults *results, SmlItemList *keep) {
    while (results->itemList != nullptr && results->itemList != keep) {
        SmlItemList *node = results->itemList;
        results->itemList = node->next;
        // Unlinked first, so that freeing the node does not take the items behind it. A null keep
        // empties the whole list.
        node->next = nullptr;
        TG_smlFreeItemList(node);
    }
}

// The most bytes of the value whose written form stays within budget.
uint32_t chunkWithin(const SmlPcdata *data, uint32_t budget) {
    if (data == nullptr || data->content == nullptr) return 0;
    const auto *bytes = static_cast<const uint8_t *>(data->content);
    // Most values have no character the encoder expands: a plain cut then fits.
    uint32_t n = data->length < budget ? data->length : budget;
    // Each pass drops as many bytes as the written form is too long, then measures again. With a
    // budget of 100, a cut of 100 bytes that is written as 112 shrinks to 88. The cut gets smaller
    // on each pass, so the loop ends, at 0 if nothing fits.
    while (n > 0 && SESS_calcSizeOfBytes(bytes, n, data->contentType) > budget) {
        const uint32_t over = SESS_calcSizeOfBytes(bytes, n, data->contentType) - budget;
        n = over < n ? n - over : 0;
    }
    return n;
}

uint16_t resultsOfGet(SESS_SessionData *session, SESS_Cmd *cmd) {
    // Built on the first attempt only; later messages continue with the kept record, whose
    // sentBytes and shortened item list say what is still to go.
    if (cmd->results == nullptr) {
        SESS_Results *built = nullptr;
        const uint16_t r = buildResults(cmd, &built);
        if (r != 0) return r;
        if (built == nullptr) return 0;  // no item was answered 200: nothing to send
        cmd->results = &built->results;
    }
    // The cast back needs results to be the first member of SESS_Results and cmd->results to come
    // from buildResults.
    auto *results = reinterpret_cast<SESS_Results *>(cmd->results);
    // Each message's Results is a command of its own and takes a new command id, while cmdRef and
    // msgRef go on naming the same Get.
    TG_smlFreePcdata(results->results.cmdID);
    results->results.cmdID = SESS_numberPcdata(session->nextCmdId++);
    if (results->results.cmdID == nullptr) return QXA_ERR_NO_MEMORY;
    const uint16_t r = addResultsCmd(session, results);
    // Any other result, QXA_ERR_WORKSPACE_FULL included, keeps the record for the next attempt.
    if (r == 0) releaseResults(cmd);
    return r;
}

}  // namespace

extern "C" {

uint16_t SESS_getAttribType(const char *attribute, SESS_AttribType *type) {
    *type = SESS_ATTRIB_NONE;
    if (attribute == nullptr) return 0;
    // The property and TNDS forms are matched as prefixes because text follows them; the two
    // structure forms must match exactly. "?prop=" without a name is refused.
    if (strncmp(attribute, kProp, strlen(kProp)) == 0) {
        if (attribute[strlen(kProp)] == '\0') return QXA_ERR_BAD_OPTION;
        *type = SESS_ATTRIB_PROP;
        return 0;
    }
    if (strncmp(attribute, kTnds, strlen(kTnds)) == 0) {
        *type = SESS_ATTRIB_TNDS;
        return 0;
    }
    if (strcmp(attribute, "?list=StructData") == 0) {
        *type = SESS_ATTRIB_STRUCT_DATA;
        return 0;
    }
    if (strcmp(attribute, "?list=Struct") == 0) {
        *type = SESS_ATTRIB_STRUCT;
        return 0;
    }
    return QXA_ERR_BAD_OPTION;
}

uint8_t SESS_parseTndsSelection(const char *text) {
    if (text == nullptr || (text[0] != '+' && text[0] != '-')) return 0xFF;
    // The first sign sets the starting point: "+ACL+TYPE" begins with nothing and ends with those
    // two bits, while "-ACL" begins with all bits and ends with all but that one. Signs apply from
    // left to right, so the last mention of a name decides.
    uint8_t bits = text[0] == '-' ? 0xFF : 0;
    const char *p = text;
    while (*p == '+' || *p == '-') {
        const bool add = *p == '+';
        ++p;
        for (const TndsName &n : kTndsNames) {
            // Case is ignored and a name matches by its beginning; an unknown name changes no bit
            // and is skipped up to the next sign.
            if (strncasecmp(p, n.name, strlen(n.name)) == 0) {
                bits =
                    add ? static_cast<uint8_t>(bits | n.bit) : static_cast<uint8_t>(bits & ~n.bit);
                break;
            }
        }
        while (*p != '\0' && *p != '+' && *p != '-') ++p;
    }
    return bits;
}

uint16_t SESS_handleGetCmd(SESS_Cmd *cmd) {
    QXA_ASSERT(cmd != nullptr && cmd->type == SESS_CMD_GET);
    SESS_Context *c = context();
    if (c == nullptr) return QXA_ERR_FAILURE;
    SESS_SessionData *session = &c->session;
    uint16_t result = 0;
    if (cmd->items == nullptr) {
        cmd->statusCode = 404;
        result = QXA_ERR_NODE_MISSING;
    }
    SESS_AttribType kind = SESS_ATTRIB_NONE;
    bool expanding = false;
    SESS_Item *stopAt = nullptr;
    for (SESS_Item *item = cmd->items; item != nullptr; item = item->next) {
        // Tested before anything else, so that the first item after the expansion is parsed for an
        // attribute of its own. A null stopAt matches no item, and the expansion then runs to the
        // end of the list.
        if (expanding && item == stopAt) expanding = false;
        if (item->targetUri == nullptr) {
            // The Get stops here; the items it leaves unhandled carry the same code.
            result = QXA_ERR_NODE_MISSING;
            setCodeFrom(item, 404);
            break;
        }
        // A target beginning with the inbox path ends the Get: this item and those after it get
        // 405, while earlier items keep their answers.
        if (strncmp(item->targetUri, kInbox, strlen(kInbox)) == 0) {
            result = QXA_ERR_OPERATION_REFUSED;
            setCodeFrom(item, 405);
            break;
        }
        if (!expanding) kind = SESS_ATTRIB_NONE;
        const uint16_t lo = SESS_handleLargeObject(cmd, item);
        // The large-object step has already given the item its code, so it is neither read nor
        // given another.
        if (lo == SESS_ERR_ITEM_STATUS_SET) {
            result = 0;
            continue;
        }
        if (lo != 0) {
            setItemCode(item, lo);
            result = lo;
            continue;
        }
        result = handleItem(session, item, &kind, &expanding, &stopAt);
        // Both conditions are needed: the 500 comes from storeValue's failure, whereas a read that
        // ran out of memory is coded below and the loop goes on.
        if (result == QXA_ERR_NO_MEMORY && item->statusCode == 500) {
            setCodeFrom(item, 500);  // the item's records could not be made: the Get ends
            break;
        }
        if (result != 0) setItemCode(item, result);
    }
    // The command as a whole carries the first item's code; the others keep their own.
    if (cmd->items != nullptr) cmd->statusCode = cmd->items->statusCode;
    // The command goes to the status queue on failure too, so that the server gets its answer. The
    // value returned is that of the last item handled.
    SESS_queueAddTail(&c->queues.status, cmd);
    return result;
}

uint16_t addResultsCmd(SESS_SessionData *session, SESS_Results *r) {
    SmlResults *results = &r->results;
    // Returns 0 once the whole list is written, and QXA_ERR_WORKSPACE_FULL when the rest has to
    // wait for another message; the record then holds where to resume.
    if (results->itemList == nullptr) return 0;
    Window window;
    window.open(results->itemList, r->sentBytes);
    const uint32_t free = getAvailableBuffer(session);
    SmlItemList *notFitting = nullptr;
    const uint32_t size = SESS_calcSizeOfResults(results, &notFitting, free);
    QXA_LOG_VERBOSE(kLog, "addResultsCmd() cmdlen=%d, free=%d\n", (int)size, (int)free);
    auto *first = static_cast<SmlItem *>(results->itemList->element);
    // The mark is left over from an earlier chunk. If the first item is not the one that fails to
    // fit, all that remains of it goes out now.
    if (notFitting != results->itemList) first->flags &= ~SmlMoreData_f;  // its last chunk
    if (notFitting == nullptr) {
        const uint16_t w = writeResults(session, results, nullptr);
        window.close();
        if (w == 0) {
            r->sentBytes = 0;
            releaseUpTo(results, nullptr);
        }
        return w;
    }
    auto *x = static_cast<SmlItem *>(notFitting->element);
    // A chunk carries the MoreData mark and, the first one, the Size of the whole value: both
    // belong to the envelope the chunk must leave room for.
    const bool firstChunk = (x->flags & SmlMoreData_f) == 0;
    bool madeMeta = false;
    const uint32_t total = x->data != nullptr ? x->data->length : 0;
    if (firstChunk) {
        if (!addSize(x, total, &madeMeta)) {
            removeSize(x, madeMeta);
            return QXA_ERR_NO_MEMORY;
        }
        x->flags |= SmlMoreData_f;
    }
    // Measured after the mark and the Size are set, so that both are counted.
    const uint32_t envelope = SESS_calcSizeOfItem(x, 1);
    const uint32_t needed = size + envelope;
    // With 5000 free, 800 for the Results so far and 200 for the envelope, 4000 bytes are left for
    // the value. The comparison also keeps the unsigned subtraction from wrapping.
    const uint32_t chunk = free > needed ? chunkWithin(x->data, free - needed) : 0;
    if (chunk == 0) {
        // No chunk goes out, so the marks are taken off again and the next message finds a value
        // not yet begun. A value already under way keeps its mark.
        if (firstChunk) {
            removeSize(x, madeMeta);
            x->flags &= ~SmlMoreData_f;
        }
        if (notFitting == results->itemList) {
            QXA_LOG_VERBOSE(kLog, "addResultsCmd() Large object buffer overflow\n");
            // Nothing was written here. Another message is asked for only if this one already
            // holds more than two commands; otherwise a new message is taken to offer no more
            // room, and failing avoids asking again and again.
            return session->cmdCount <= 2 ? QXA_ERR_FAILURE : QXA_ERR_WORKSPACE_FULL;
        }
        // The items before it go out alone; the list then starts at it.
        SmlItemList *last = results->itemList;
        while (last->next != notFitting) last = last->next;
        const uint16_t w = writeResults(session, results, last);
        window.close();
        if (w != 0) return w;
        // The count belongs to the item at the head of the list; that item is done now, and the
        // next one has not been started.
        r->sentBytes = 0;
        releaseUpTo(results, notFitting);
        return QXA_ERR_WORKSPACE_FULL;
    }
    // A chunk of it goes out after the items before it.
    const uint32_t whole = x->data->length;
    x->data->length = chunk;
    const uint16_t w = writeResults(session, results, notFitting);
    // Restored before the window closes: close then puts back the full length of a partly sent
    // value, which this line would otherwise overwrite with only the remainder.
    x->data->length = whole;
    window.close();
    // Only the first chunk announces the whole Size. The MoreData mark stays, since it tells the
    // next call that this value is under way.
    if (firstChunk) removeSize(x, madeMeta);
    if (w != 0) {
        if (firstChunk) x->flags &= ~SmlMoreData_f;
        return w;
    }
    // Taken before the release, after which notFitting is the head in either case.
    const bool wasFirst = notFitting == results->itemList;
    releaseUpTo(results, notFitting);
    // A value of 10000 bytes behind other items that goes out with 4000 sets the count to 4000. In
    // the next message it is the head, and another 4000 make 8000; the last 2000 then fit and the
    // count returns to 0.
    r->sentBytes = wasFirst ? r->sentBytes + chunk : chunk;
    return QXA_ERR_WORKSPACE_FULL;
}

uint16_t SESS_processResultQ(SESS_SessionData *session) {
    QXA_LOG_VERBOSE(kLog, "SESS_processResultQ()\n");
    SESS_Context *c = context();
    if (c == nullptr || session == nullptr) return QXA_ERR_FAILURE;
    const SESS_VTable *t = SESS_Context_getVTable();
    // While the server is still sending a large object, the queue stays untouched and the message
    // only asks for the next part.
    if (session->loCmdType != 0) {
        QXA_LOG_VERBOSE(kLog, "LARGE OBJECT: Sending alert 1222 - next message\n");
        if (t == nullptr || t->prepareAlert == nullptr) return QXA_ERR_FAILURE;
        return t->prepareAlert(session, kAlertNextMessage, nullptr);
    }
    for (;;) {
        SESS_Cmd *cmd = nullptr;
        if (SESS_queueGetHead(&c->queues.result, &cmd) != 0 || cmd == nullptr) return 0;
        uint16_t r;
        if (cmd->type == SESS_CMD_ALERT) {
            r = t != nullptr && t->prepareAlert != nullptr
                    ? t->prepareAlert(session, static_cast<uint16_t>(cmd->u.word),
                                      static_cast<const char *>(cmd->extra1))
                    : QXA_ERR_FAILURE;
        } else {
            QXA_ASSERT(cmd->type == SESS_CMD_GET);
            r = resultsOfGet(session, cmd);
        }
        // The command returns to the head, not the tail, so the next message resumes it before
        // later ones. Besides real failures, this is the normal way of a Get whose Results need
        // several messages.
        if (r != 0) {
            SESS_queueAddHead(&c->queues.result, cmd);
            return r;
        }
        freeCmd(cmd);
    }
}

}  // extern "C"
