// OMA Client Provisioning decoder: reads a wap-provisioningdoc token by token into a tree of
// characteristics and parms, frees that tree and dumps it. Characteristic nesting is bounded
// (three levels below the root), attribute names and values live in the fixed buffers of the
// decoder context, and every read stays inside the document's cursor.
#include "dm/sdk/source/engine/tdm/wbxml/wbxml_omacp.h"

#include "dm/sdk/source/engine/tdm/tdm_debug.h"
#include "dm/sdk/source/pkg/util/context.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/qxa_pl_log.h"

namespace {

// Tag tokens (code page 0; page 1 uses the same numbers for characteristic and parm).
constexpr uint8_t kTagProvisioningDoc = 0x05;
constexpr uint8_t kTagCharacteristic = 0x06;
constexpr uint8_t kTagParm = 0x07;
// A tag byte keeps its token in the low six bits and flags in the top two. A parm with attributes
// and no content is 0x07 | 0x80 = 0x87; a characteristic with both is 0x06 | 0x80 | 0x40 = 0xC6.
constexpr uint8_t kAttributesBit = 0x80;
constexpr uint8_t kContentBit = 0x40;

// A characteristic nested this deep below the root is refused.
constexpr int kMaxCharacteristicDepth = 3;

// One start token yields an attribute name and the beginning of its value. An empty prefix means
// that the whole value follows in the document; 0x46 on page 0 already yields version with "1.0",
// to which any following value tokens are appended.
struct AttrStart {
    uint8_t token;
    const char *name;
    const char *prefix;
};

// Attribute-start tokens of the provisioning vocabulary, code page 0 (up to 0x5B).
const AttrStart kAttrStartPage0[] = {
    {0x05, "name", ""},
    {0x06, "value", ""},
    {0x07, "name", "NAME"},
    {0x08, "name", "NAP-ADDRESS"},
    {0x09, "name", "NAP-ADDRTYPE"},
    {0x0A, "name", "CALLTYPE"},
    {0x0B, "name", "VALIDUNTIL"},
    {0x0C, "name", "AUTHTYPE"},
    {0x0D, "name", "AUTHNAME"},
    {0x0E, "name", "AUTHSECRET"},
    {0x0F, "name", "LINGER"},
    {0x10, "name", "BEARER"},
    {0x11, "name", "NAPID"},
    {0x12, "name", "COUNTRY"},
    {0x13, "name", "NETWORK"},
    {0x14, "name", "INTERNET"},
    {0x15, "name", "PROXY-ID"},
    {0x16, "name", "PROXY-PROVIDER-ID"},
    {0x17, "name", "DOMAIN"},
    {0x18, "name", "PROVURL"},
    {0x19, "name", "PXAUTH-TYPE"},
    {0x1A, "name", "PXAUTH-ID"},
    {0x1B, "name", "PXAUTH-PW"},
    {0x1C, "name", "STARTPAGE"},
    {0x1D, "name", "BASAUTH-ID"},
    {0x1E, "name", "BASAUTH-PW"},
    {0x1F, "name", "PUSHENABLED"},
    {0x20, "name", "PXADDR"},
    {0x21, "name", "PXADDRTYPE"},
    {0x22, "name", "TO-NAPID"},
    {0x23, "name", "PORTNBR"},
    {0x24, "name", "SERVICE"},
    {0x25, "name", "LINKSPEED"},
    {0x26, "name", "DNLINKSPEED"},
    {0x27, "name", "LOCAL-ADDR"},
    {0x28, "name", "LOCAL-ADDRTYPE"},
    {0x29, "name", "CONTEXT-ALLOW"},
    {0x2A, "name", "TRUST"},
    {0x2B, "name", "MASTER"},
    {0x2C, "name", "SID"},
    {0x2D, "name", "SOC"},
    {0x2E, "name", "WSP-VERSION"},
    {0x2F, "name", "PHYSICAL-PROXY-ID"},
    {0x30, "name", "CLIENT-ID"},
    {0x31, "name", "DELIVERY-ERR-SDU"},
    {0x32, "name", "DELIVERY-ORDER"},
    {0x33, "name", "TRAFFIC-CLASS"},
    {0x34, "name", "MAX-SDU-SIZE"},
    {0x35, "name", "MAX-BITRATE-UPLINK"},
    {0x36, "name", "MAX-BITRATE-DNLINK"},
    {0x37, "name", "RESIDUAL-BER"},
    {0x38, "name", "SDU-ERROR-RATIO"},
    {0x39, "name", "TRAFFIC-HANDL-PRIO"},
    {0x3A, "name", "TRANSFER-DELAY"},
    {0x3B, "name", "GUARANTEED-BITRATE-UPLINK"},
    {0x3C, "name", "GUARANTEED-BITRATE-DNLINK"},
    {0x3D, "name", "PXADDR-FQDN"},
    {0x3E, "name", "PROXY-PW"},
    {0x3F, "name", "PPGAUTH-TYPE"},
    {0x45, "version", ""},
    {0x46, "version", "1.0"},
    {0x47, "name", "PULLENABLED"},
    {0x48, "name", "DNS-ADDR"},
    {0x49, "name", "MAX-NUM-RETRY"},
    {0x4A, "name", "FIRST-RETRY-TIMEOUT"},
    {0x4B, "name", "REREG-THRESHOLD"},
    {0x4C, "name", "T-BIT"},
    {0x4E, "name", "AUTH-ENTITY"},
    {0x4F, "name", "SPI"},
    {0x50, "type", ""},
    {0x51, "type", "PXLOGICAL"},
    {0x52, "type", "PXPHYSICAL"},
    {0x53, "type", "PORT"},
    {0x54, "type", "VALIDITY"},
    {0x55, "type", "NAPDEF"},
    {0x56, "type", "BOOTSTRAP"},
    {0x57, "type", "VENDORCONFIG"},
    {0x58, "type", "CLIENTIDENTITY"},
    {0x59, "type", "PXAUTHINFO"},
    {0x5A, "type", "NAPAUTHINFO"},
    {0x5B, "type", "ACCESS"},
};

// Code page 1 (up to 0x59): the application characteristics.
const AttrStart kAttrStartPage1[] = {
    {0x05, "name", ""},
    {0x06, "value", ""},
    {0x07, "name", "NAME"},
    {0x14, "name", "INTERNET"},
    {0x1C, "name", "STARTPAGE"},
    {0x22, "name", "TO-NAPID"},
    {0x23, "name", "PORTNBR"},
    {0x24, "name", "SERVICE"},
    {0x2E, "name", "AACCEPT"},
    {0x2F, "name", "AAUTHDATA"},
    {0x30, "name", "AAUTHLEVEL"},
    {0x31, "name", "AAUTHNAME"},
    {0x32, "name", "AAUTHSECRET"},
    {0x33, "name", "AAUTHTYPE"},
    {0x34, "name", "ADDR"},
    {0x35, "name", "ADDRTYPE"},
    {0x36, "name", "APPID"},
    {0x37, "name", "APROTOCOL"},
    {0x38, "name", "PROVIDER-ID"},
    {0x39, "name", "TO-PROXY"},
    {0x3A, "name", "URI"},
    {0x3B, "name", "RULE"},
    {0x50, "type", ""},
    {0x53, "type", "PORT"},
    {0x55, "type", "APPLICATION"},
    {0x56, "type", "APPADDR"},
    {0x57, "type", "APPAUTH"},
    {0x58, "type", "CLIENTIDENTITY"},
    {0x59, "type", "RESOURCE"},
};

// Finds the entry by linear scan, because the tables have gaps: 0x4D on page 0, for example, gives
// null. The page matters, since 0x55 is type NAPDEF on page 0 but type APPLICATION on page 1.
const AttrStart *findAttrStart(uint8_t codePage, uint8_t token) {
    // Every page other than 0 selects the page 1 table, so this relies on switchPage refusing
    // higher numbers before they are stored.
    const AttrStart *table = codePage == 0 ? kAttrStartPage0 : kAttrStartPage1;
    const size_t count = codePage == 0 ? sizeof kAttrStartPage0 / sizeof kAttrStartPage0[0]
                                       : sizeof kAttrStartPage1 / sizeof kAttrStartPage1[0];
    for (size_t i = 0; i < count; i++) {
        if (table[i].token == token) return &table[i];
    }
    return nullptr;
}

// Parms whose values must not reach a log: passwords, shared secrets and authentication data.
bool isSecretParm(const char *name) {
    // Names are compared as whole strings, so AUTHSECRET is masked while AUTHNAME is printed. A
    // new parm that carries a credential has to be added here, as both the decoder trace and the
    // tree dump depend on this list.
    static const char *const kSecret[] = {"AUTHSECRET", "AAUTHSECRET", "AAUTHDATA",
                                          "PXAUTH-PW",  "BASAUTH-PW",  "PROXY-PW"};
    if (name == nullptr) return false;
    for (const char *secret : kSecret) {
        if (QXA_PL_strcmp(name, secret) == 0) return true;
    }
    return false;
}

// Gives a string that can be passed to %s even when the value is null. The name is tested first,
// so a secret parm prints as **** whether its value is filled, empty or null.
const char *loggableValue(const OmaCpParm *parm) {
    return isSecretParm(parm->name) ? "****" : (parm->value != nullptr ? parm->value : "");
}

// The copy belongs to the caller, or is null when memory runs out. The decoder needs it because
// the context's attribute buffers are overwritten by the next attribute read.
char *duplicate(const char *text) {
    const size_t n = QXA_PL_strlen(text);
    char *copy = static_cast<char *>(QXA_PL_malloc(n + 1));
    // The extra byte copies the terminator along with the text.
    if (copy != nullptr) QXA_PL_memcpy(copy, text, n + 1);
    return copy;
}

// What one decode works with: the document cursor, its string table and character set, and the
// decoder context holding the attribute buffers and the code page.
struct Decoder {
    // This is the caller's own cursor and not a copy, so each nested parse function continues
    // where the previous one stopped, and the caller sees the final position.
    WbxmlBuffer *doc;
    // A cursor over bytes owned by the document, which must stay valid until the decode ends.
    WbxmlBuffer stringTable;
    uint32_t charset;
    WbxmlContext *ctx;
};

// Reads the page number after a SWITCH_PAGE token that the caller has already consumed. The
// decoder keeps a single page, so a switch between elements also selects the attribute table for
// the elements that follow.
uint16_t switchPage(Decoder *d) {
    uint8_t page = 0;
    if (!WBXML_getIU8(d->doc, &page)) {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: code page missing\n");
        return QXA_ERR_INVALID_ARG;
    }
    // The check precedes the store, so a refused number leaves the current page unchanged.
    if (page > 1) {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: bad code page %d\n", page);
        return QXA_ERR_INVALID_ARG;
    }
    d->ctx->codePage = page;
    return QXA_ERR_OK;
}

// Reads one attribute into the context's buffers (*read = true), or the end of the attribute
// list (result 0, *read = false).
uint16_t readOmaCpAttribute(Decoder *d, bool *read) {
    WbxmlContext *ctx = d->ctx;
    *read = false;
    // The buffers still hold the previous attribute; clearing them makes both read as empty
    // strings when the list ends here.
    ctx->attrName[0] = '\0';
    ctx->attrValue[0] = '\0';
    WbxmlBuffer name;
    // One byte of each buffer is held back from the cursor, so the terminators written after the
    // value always have room, even when the text fills the cursor completely.
    WBXML_initBuffer(&name, ctx->attrName, WBXML_ATTR_NAME_SIZE - 1);
    WbxmlBuffer value;
    WBXML_initBuffer(&value, ctx->attrValue, WBXML_ATTR_VALUE_SIZE - 1);

    uint8_t token = 0;
    // Several page switches may precede an attribute; the last one decides which table the start
    // token is looked up in.
    for (;;) {
        if (!WBXML_getIU8(d->doc, &token)) {
            TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: Attribute token missing\n");
            return QXA_ERR_INVALID_ARG;
        }
        if (token != WBXML_SWITCH_PAGE) break;
        uint16_t result = switchPage(d);
        if (result != QXA_ERR_OK) return result;
    }
    // This END closes only the attribute list. An element with content has a second END after its
    // body, which the element's own loop consumes.
    if (token == WBXML_END) return QXA_ERR_OK;

    if (token == WBXML_LITERAL) {
        if (WBXML_getTableString(d->doc, &d->stringTable, d->charset, &name) != QXA_ERR_OK) {
            TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: Literal string missing\n");
            return QXA_ERR_INVALID_ARG;
        }
        // The cursor advances over what is written into it, so a position still at the start of
        // the buffer means that the literal name was empty.
        if (name.data == reinterpret_cast<uint8_t *>(ctx->attrName)) {
            TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: Empty literal attribute\n");
            return QXA_ERR_INVALID_ARG;
        }
    } else {
        const AttrStart *start = findAttrStart(ctx->codePage, token);
        if (start == nullptr) {
            TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML,
                           "WBXML: Unexpected token at attribute start: 0x%.2X\n", token);
            return QXA_ERR_INVALID_ARG;
        }
        // Name and prefix come from the table. The value cursor then stands just after the prefix,
        // so text read from the document is appended to it.
        uint16_t result = WBXML_copyStringToBuffer(&name, start->name);
        if (result == QXA_ERR_OK) result = WBXML_copyStringToBuffer(&value, start->prefix);
        if (result != QXA_ERR_OK) return result;
    }

    // Stops before the first token that is not part of a value, which is the next attribute start
    // or END, and leaves it for the next call. Page switches met on the way are taken here and
    // update the context's page, so the next start token is looked up on the new page. Both
    // buffers are terminated before the result is checked, because the output cursors do not
    // terminate what they write.
    uint16_t result = WBXML_getString(d->doc, &d->stringTable, d->charset, &ctx->codePage, &value);
    *name.data = '\0';
    *value.data = '\0';
    if (result != QXA_ERR_OK) return result;
    *read = true;
    return QXA_ERR_OK;
}

// Reads the attribute list after a parm tag and appends the parm to its owner. On success name and
// value are both non-null. For example, 0x87 0x11 0x06 0x03 "x" 0x00 0x01 on page 0 gives name
// "NAPID" and value "x": 0x11 yields the name with its prefix, 0x06 starts the value, 0x03
// introduces the inline string and 0x01 ends the list.
uint16_t parseParm(Decoder *d, OmaCpCharacteristic *owner) {
    OmaCpParm *parm = static_cast<OmaCpParm *>(QXA_PL_malloc(sizeof(OmaCpParm)));
    if (parm == nullptr) return QXA_ERR_NO_MEMORY;
    // Zeroed fields serve as "not seen yet" marks below and keep the list terminated while the
    // parm is incomplete.
    QXA_PL_memset(parm, 0, sizeof *parm);
    // The parm is linked before its attributes are read, so the tree owns it on every error path;
    // the returns below need no cleanup, and WBXML_destroyTree finds the half-filled parm.
    if (owner->lastParm != nullptr) {
        owner->lastParm->next = parm;
    } else {
        owner->firstParm = parm;
    }
    owner->lastParm = parm;

    for (;;) {
        bool read = false;
        uint16_t result = readOmaCpAttribute(d, &read);
        if (result != QXA_ERR_OK) {
            TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: Failed to read <parm> attribute\n");
            return result;
        }
        if (!read) break;
        char **field = nullptr;
        // The null tests refuse a repeated attribute, which would otherwise overwrite and leak the
        // first copy. Name and value may come in either order.
        if (QXA_PL_strcmp(d->ctx->attrName, "name") == 0 && parm->name == nullptr) {
            field = &parm->name;
        } else if (QXA_PL_strcmp(d->ctx->attrName, "value") == 0 && parm->value == nullptr) {
            field = &parm->value;
        } else {
            TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: Unexpected attribute in <parm> '%s'\n",
                           d->ctx->attrName);
            return QXA_ERR_INVALID_ARG;
        }
        *field = duplicate(d->ctx->attrValue);
        if (*field == nullptr) return QXA_ERR_NO_MEMORY;
    }
    if (parm->name == nullptr) {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: Missing 'name' attribute in <parm>\n");
        return QXA_ERR_INVALID_ARG;
    }
    // A parm without a value attribute is accepted and gets an allocated empty string, so it is
    // freed like any other value.
    if (parm->value == nullptr) {
        parm->value = duplicate("");
        if (parm->value == nullptr) return QXA_ERR_NO_MEMORY;
    }
    TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "<parm name=\"%s\" value=\"%s\"/>\n", parm->name,
                   loggableValue(parm));
    return QXA_ERR_OK;
}

// Reads one characteristic, its attributes and then its content, and calls itself for nested ones.
// It returns after the END that matches its own tag, leaving the cursor at the next sibling or at
// the parent's END.
uint16_t parseCharacteristic(Decoder *d, OmaCpCharacteristic *parent, int depth) {
    // Top-level characteristics arrive with depth 0, so depths 0, 1 and 2 are accepted and 3 is
    // refused. The test stands before the allocation and also limits how deep the recursion can
    // go.
    if (depth >= kMaxCharacteristicDepth) {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML,
                       "WBXML: max <characteristic> nesting depth exceeded\n");
        return QXA_ERR_INVALID_ARG;
    }
    OmaCpCharacteristic *node =
        static_cast<OmaCpCharacteristic *>(QXA_PL_malloc(sizeof(OmaCpCharacteristic)));
    if (node == nullptr) return QXA_ERR_NO_MEMORY;
    QXA_PL_memset(node, 0, sizeof *node);
    // Appending at the tail keeps document order. As with parms, linking comes first, so a node
    // whose parsing fails is still reachable from the root. WBXML_destroyTree relies on lastChild
    // being the true end of the list.
    if (parent->lastChild != nullptr) {
        parent->lastChild->next = node;
    } else {
        parent->firstChild = node;
    }
    parent->lastChild = node;

    for (;;) {
        bool read = false;
        uint16_t result = readOmaCpAttribute(d, &read);
        if (result != QXA_ERR_OK) {
            TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML,
                           "WBXML: Failed to read <characteristic> attribute\n");
            return result;
        }
        if (!read) break;
        // Exactly one type attribute is allowed: a second one is refused here, and a missing one
        // after the loop.
        if (QXA_PL_strcmp(d->ctx->attrName, "type") != 0 || node->type != nullptr) {
            TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML,
                           "WBXML: Unexpected attribute in <characteristic> '%s'\n",
                           d->ctx->attrName);
            return QXA_ERR_INVALID_ARG;
        }
        node->type = duplicate(d->ctx->attrValue);
        if (node->type == nullptr) return QXA_ERR_NO_MEMORY;
    }
    if (node->type == nullptr) {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: Missing 'type' attribute in <parm>\n");
        return QXA_ERR_INVALID_ARG;
    }
    TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "<characteristic type=\"%s\">\n", node->type);

    uint8_t token = 0;
    // Content is a run of parms, nested characteristics and page switches in any order, closed by
    // END. If the bytes run out first, the loop ends and the document is refused as truncated.
    while (WBXML_getIU8(d->doc, &token)) {
        uint16_t result = QXA_ERR_OK;
        if (token == WBXML_END) {
            TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "</characteristic>\n");
            return QXA_ERR_OK;
        } else if (token == WBXML_SWITCH_PAGE) {
            result = switchPage(d);
        } else if (token == (kTagParm | kAttributesBit)) {
            result = parseParm(d, node);
        } else if (token == (kTagCharacteristic | kAttributesBit | kContentBit)) {
            result = parseCharacteristic(d, node, depth + 1);
        } else {
            TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: unexpected token in <parm> 0x%02x\n",
                           token);
            return QXA_ERR_INVALID_ARG;
        }
        if (result != QXA_ERR_OK) return result;
    }
    TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "parseCharacteristic(): premature end of message\n");
    return QXA_ERR_INVALID_ARG;
}

// After a decode that stopped midway, a parm may arrive here with a null name or value.
void freeParms(OmaCpParm *parm) {
    while (parm != nullptr) {
        // The link is saved first because the node holding it is about to be freed.
        OmaCpParm *next = parm->next;
        QXA_PL_free(parm->name);
        QXA_PL_free(parm->value);
        QXA_PL_free(parm);
        parm = next;
    }
}

// Recurses once per nesting level, which the decoder limits to three for the trees it builds.
void dumpLevel(const OmaCpCharacteristic *first, int depth) {
    // The indent is the width of an empty %*s field: depth 2 gives 4 spaces, and the parms below
    // it get 6. The clamp keeps a negative depth from becoming a negative width.
    const int indent = depth > 0 ? 2 * depth : 0;
    for (const OmaCpCharacteristic *c = first; c != nullptr; c = c->next) {
        QXA_Client_PL_debugPrintf("%*s<characteristic type=\"%s\">\n", indent, "",
                                  c->type != nullptr ? c->type : "");
        // Parms and children are kept in separate lists, so a parm that followed a nested
        // characteristic in the document is printed before it.
        for (const OmaCpParm *p = c->firstParm; p != nullptr; p = p->next) {
            QXA_Client_PL_debugPrintf("%*s  <parm name=\"%s\" value=\"%s\"/>\n", indent, "",
                                      p->name != nullptr ? p->name : "", loggableValue(p));
        }
        dumpLevel(c->firstChild, depth + 1);
        QXA_Client_PL_debugPrintf("%*s</characteristic>\n", indent, "");
    }
}

}  // namespace

// Must succeed before WBXML_decodeOMACPMessage is called. The context holds the attribute buffers
// and the code page, so two decodes must not use the same context at the same time.
uint16_t WBXML_Context_create(void) {
    return QXA_UTL_Context_create(E_QXA_COMPONENT_CORE_WBXML, sizeof(WbxmlContext));
}

uint16_t WBXML_Context_destroy(void) { return QXA_UTL_Context_destroy(E_QXA_COMPONENT_CORE_WBXML); }

WbxmlContext *WBXML_Context_get(void) {
    return static_cast<WbxmlContext *>(QXA_UTL_Context_get(E_QXA_COMPONENT_CORE_WBXML));
}

uint16_t WBXML_decodeOMACPMessage(WbxmlBuffer *document, OmaCpCharacteristic *root) {
    QXA_ASSERT(document != nullptr && root != nullptr);
    // Clearing the root first leaves it fit for WBXML_destroyTree after every return below. A tree
    // still attached from an earlier decode would lose its last reference here, so it has to be
    // destroyed beforehand.
    QXA_PL_memset(root, 0, sizeof *root);
    Decoder d{};
    d.doc = document;
    d.ctx = WBXML_Context_get();
    if (d.ctx == nullptr) return QXA_ERR_NO_CONTEXT;

    uint8_t version = 0;
    uint32_t publicId = 0;
    uint32_t publicIdIndex = 0;
    uint16_t result = WBXML_decodeHeader(document, &version, &publicId, &publicIdIndex, &d.charset,
                                         &d.stringTable);
    if (result != QXA_ERR_OK) {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: Invalid header\n");
        return result;
    }
    TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML,
                   "WBXML_decodeMessage() header: version=0x%x publicID=0x%x encoding=0x%x "
                   "strTable=0x%x\n",
                   version, publicId, d.charset, d.stringTable.length);
    if (d.charset == WBXML_CHARSET_UNKNOWN) return QXA_ERR_INVALID_ARG;
    // Only the numeric public ID is tested; publicIdIndex does not take part in the decision.
    if (version < 1 || version > 3 || publicId != 0x0B) {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: Invalid version or public ID\n");
        return QXA_ERR_INVALID_ARG;
    }

    // The context outlives a decode, and the previous document may have ended on page 1.
    d.ctx->codePage = 0;
    uint8_t token = 0;
    // The root tag is 0xC5 with attributes or 0x45 without. The content bit is required in both
    // cases.
    if (!WBXML_getIU8(document, &token) ||
        (token != (kTagProvisioningDoc | kAttributesBit | kContentBit) &&
         token != (kTagProvisioningDoc | kContentBit))) {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML: Missing <wap-provisioningdoc>\n");
        return QXA_ERR_INVALID_ARG;
    }
    if (token & kAttributesBit) {
        for (;;) {
            bool read = false;
            result = readOmaCpAttribute(&d, &read);
            if (result != QXA_ERR_OK) {
                TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML,
                               "WBXML: Failed to read <wap-provisioningdoc> attribute\n");
                return result;
            }
            if (!read) break;
            // Version is the only attribute accepted on the root. The value "1.0" can come whole
            // from token 0x46, while "1.1" needs token 0x45 followed by the text.
            if (QXA_PL_strcmp(d.ctx->attrName, "version") != 0 ||
                (QXA_PL_strcmp(d.ctx->attrValue, "1.0") != 0 &&
                 QXA_PL_strcmp(d.ctx->attrValue, "1.1") != 0)) {
                TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML,
                               "WBXML: Unexpected attribute in <wap-provisioningdoc>: %s=%s\n",
                               d.ctx->attrName, d.ctx->attrValue);
                return QXA_ERR_INVALID_ARG;
            }
            TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "<wap-provisioningdoc version=\"%s\">\n",
                           d.ctx->attrValue);
        }
    } else {
        TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "<wap-provisioningdoc>\n");
    }

    while (WBXML_getIU8(document, &token)) {
        // Decoding stops at the root's END. Bytes after it are neither read nor refused, and the
        // document cursor is left pointing at them.
        if (token == WBXML_END) return QXA_ERR_OK;
        if (token != (kTagCharacteristic | kAttributesBit | kContentBit)) {
            TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML,
                           "WBXML: expecting <characteristic>, found 0x%02x\n", token);
            return QXA_ERR_INVALID_ARG;
        }
        // Each top-level characteristic starts on the code page the previous one ended on. When
        // one fails, everything built so far stays linked under the root for WBXML_destroyTree to
        // release.
        result = parseCharacteristic(&d, root, 0);
        if (result != QXA_ERR_OK) return result;
    }
    TDM_DEBUG_LINE(TDM_DEBUG_AREA_WBXML, "WBXML_decodeMessage(): premature end of message!\n");
    return QXA_ERR_INVALID_ARG;
}

// Releases everything below the root but not the root structure itself, whose storage stays with
// the caller. It also accepts the partial tree left by a failed decode.
void WBXML_destroyTree(OmaCpCharacteristic *root) {
    if (root == nullptr) return;
    // Walk without recursion: a freed characteristic's children take its place at the head of
    // the list still to be freed.
    OmaCpCharacteristic *pending = root->firstChild;
    while (pending != nullptr) {
        OmaCpCharacteristic *node = pending;
        pending = node->next;
        // Joins the child list to the front of the pending list in constant time through
        // lastChild. With siblings A and B, where A has children C and D, handling A links D to B
        // and the list becomes C, D, B. This has to happen before the node is freed.
        if (node->firstChild != nullptr) {
            node->lastChild->next = pending;
            pending = node->firstChild;
        }
        freeParms(node->firstParm);
        QXA_PL_free(node->type);
        QXA_PL_free(node);
    }
    // With both pointers cleared, a second call finds nothing to free.
    root->firstChild = nullptr;
    root->lastChild = nullptr;
}

// The depth sets only the starting indent. The root is not printed, as it has neither type nor
// parms of its own after a decode.
void WBXML_dumpTree(const OmaCpCharacteristic *root, int depth) {
    if (root == nullptr) return;
    dumpLevel(root->firstChild, depth);
}
