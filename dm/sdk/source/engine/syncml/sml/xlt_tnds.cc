// TNDS readers: a DM-DDF MgmtTree, from tags in the message or from XML text in an item's Data,
// into a TndsMgmtTree of nodes in document order. Node nesting goes through the decoder's tag
// stack, whose depth is bounded, so the node reader's recursion is bounded too.
#include "dm/sdk/source/engine/syncml/sml/xlt_tnds.h"

#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec_util.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_xml_scan.h"

namespace {

using sml_dec::allocZeroed;
using sml_dec::cur;

// Both kinds open an element, but an empty one brings no end tag token. Code that goes on to read
// children must therefore check for TOK_TAG_EMPTY itself.
bool isStart(const SmlToken *t) { return t->kind == TOK_TAG_START || t->kind == TOK_TAG_EMPTY; }

// RTProperties of a node, token by token up to its end tag.
uint16_t readRTProperties(SmlDecoder *d, TndsMgmtNode *node) {
    // Expects the current token to be the RTProperties tag. An empty one has no end tag to wait
    // for, and reading on would consume the node's next child.
    if (cur(d)->kind == TOK_TAG_EMPTY) return QXA_ERR_OK;
    for (;;) {
        uint16_t result = TG_nextToken(d);
        if (result != QXA_ERR_OK) return result;
        const SmlToken *t = cur(d);
        // Each case below leaves the current token at the end of its own element, so an end tag
        // seen here closes RTProperties.
        if (t->kind == TOK_TAG_END) return QXA_ERR_OK;
        if (!isStart(t)) return SML_ERR_XLT_MISSING_CONT;
        // Values go straight into the node. Nothing is freed here on failure; readNode releases
        // the node with whatever it has gathered.
        switch (t->tag) {
            case TN_DMTND_ACL:
                result = TG_buildPCData(d, &node->acl);
                break;
            case TN_DMTND_TStamp:
                result = TG_buildPCData(d, &node->tstamp);
                break;
            case TN_DMTND_VerNo:
                result = TG_buildPCData(d, &node->verNo);
                break;
            case TN_DMTND_Format: {
                // A second Format is refused, since storing it would overwrite the pointer to the
                // first PCDATA and lose it.
                if (node->format != nullptr) return SML_ERR_XLT_MISSING_CONT;
                if (t->kind == TOK_TAG_EMPTY) return SML_ERR_XLT_MISSING_CONT;
                // The format is the name of the element inside Format, such as <chr/>.
                result = TG_nextToken(d);
                if (result != QXA_ERR_OK) return result;
                if (!isStart(cur(d))) return SML_ERR_XLT_MISSING_CONT;
                // Must be noted before the next token is read, because it decides how many end
                // tags follow. <Format><chr/></Format> has just Format's end left, while
                // <Format><chr></chr></Format> has chr's end and then Format's.
                const bool formatHasContent = cur(d)->kind == TOK_TAG_START;
                const char *name = TG_getTagString(cur(d)->tag, SML_EXT_DMDDF);
                if (name == nullptr) return SML_ERR_UNKNOWN_ELEMENT;
                node->format = TG_smlString2Pcdata(name);
                if (node->format == nullptr) return QXA_ERR_NO_MEMORY;
                if (formatHasContent) {
                    // <chr></chr>: its end tag comes first.
                    result = TG_nextToken(d);
                    if (result != QXA_ERR_OK) return result;
                    if (cur(d)->kind != TOK_TAG_END) return SML_ERR_XLT_MISSING_CONT;
                }
                // The next token has to be Format's end tag, so a second format name inside the
                // same Format is refused.
                result = TG_nextToken(d);
                if (result == QXA_ERR_OK && cur(d)->kind != TOK_TAG_END) {
                    result = SML_ERR_XLT_MISSING_CONT;
                }
                break;
            }
            case TN_DMTND_Type: {
                if (node->type != nullptr) return SML_ERR_XLT_MISSING_CONT;
                if (t->kind == TOK_TAG_EMPTY) return SML_ERR_XLT_MISSING_CONT;
                // MIME or DDFName, whose content is the type.
                result = TG_nextToken(d);
                if (result != QXA_ERR_OK) return result;
                if (cur(d)->kind == TOK_CONT) {
                    // The type as text right inside Type, the form this engine's own tree
                    // encoder writes: hand the text back and read Type as a text element, which
                    // leaves the current token at Type's end tag.
                    result = TG_discardToken(d);
                    if (result == QXA_ERR_OK) result = TG_buildPCData(d, &node->type);
                    break;
                }
                if (!isStart(cur(d)) ||
                    (cur(d)->tag != TN_DMTND_MIME && cur(d)->tag != TN_DMTND_DDFName)) {
                    return SML_ERR_XLT_MISSING_CONT;
                }
                result = TG_buildPCData(d, &node->type);
                if (result != QXA_ERR_OK) return result;
                // TG_buildPCData has consumed the MIME or DDFName element, so Type must close now;
                // a further child is an error.
                result = TG_nextToken(d);
                if (result == QXA_ERR_OK && cur(d)->kind != TOK_TAG_END) {
                    result = SML_ERR_XLT_MISSING_CONT;
                }
                break;
            }
            default:
                return SML_ERR_XLT_MISSING_CONT;
        }
        if (result != QXA_ERR_OK) return result;
    }
}

// A Node element and, through recursion, its children.
uint16_t readNode(SmlDecoder *d, TndsMgmtNode *parent, TndsMgmtNode **out) {
    *out = nullptr;
    // A node without any content is refused, and before the allocation, so there is nothing to
    // release.
    if (cur(d)->kind == TOK_TAG_EMPTY) return SML_ERR_XLT_MISSING_CONT;
    TndsMgmtNode *node = allocZeroed<TndsMgmtNode>();
    if (node == nullptr) return QXA_ERR_NO_MEMORY;
    // A link back up, not ownership; it is null for the nodes standing directly in the MgmtTree.
    node->parent = parent;
    // Tail of the child list, so that appending keeps document order without walking the list.
    // Children A, B, C give firstChild = A, A.next = B, B.next = C.
    TndsMgmtNode *lastChild = nullptr;
    uint16_t result = QXA_ERR_OK;
    for (;;) {
        result = TG_nextToken(d);
        if (result != QXA_ERR_OK) break;
        const SmlToken *t = cur(d);
        if (t->kind == TOK_TAG_END) break;
        if (!isStart(t)) {
            result = SML_ERR_XLT_MISSING_CONT;
            break;
        }
        // The children may come in any order and none is demanded: a node without a NodeName is
        // accepted here.
        switch (t->tag) {
            case TN_DMTND_Node: {
                TndsMgmtNode *child = nullptr;
                result = readNode(d, node, &child);
                // Link the child only on success. A failed call has already released its own
                // half-read node and left child null, so this level must not touch it.
                if (result == QXA_ERR_OK) {
                    if (lastChild == nullptr) {
                        node->firstChild = child;
                    } else {
                        lastChild->next = child;
                    }
                    lastChild = child;
                }
                break;
            }
            case TN_DMTND_NodeName:
                result = TG_buildPCData(d, &node->nodeName);
                break;
            case TN_DMTND_Title:
                result = TG_buildPCData(d, &node->title);
                break;
            case TN_DMTND_Path:
                result = TG_buildPCData(d, &node->path);
                break;
            case TN_DMTND_Value:
                result = TG_buildPCData(d, &node->value);
                break;
            case TN_DMTND_RTProperties:
                result = readRTProperties(d, node);
                break;
            default:
                result = SML_ERR_XLT_MISSING_CONT;  // DFProperties, Size, ...
        }
        if (result != QXA_ERR_OK) break;
    }
    // All failures in the loop end here. Children read so far are already linked under the node,
    // and its own next is still unset because the caller links it after success.
    if (result != QXA_ERR_OK) {
        TG_TNDS_freeMgmtNode(node);
        return result;
    }
    *out = node;
    return QXA_ERR_OK;
}

}  // namespace

extern "C" {

uint16_t TG_decodeTNDSMgmtTree(SmlDecoder *d, TndsMgmtTree **out) {
    *out = nullptr;
    TndsMgmtTree *tree = allocZeroed<TndsMgmtTree>();
    if (tree == nullptr) return QXA_ERR_NO_MEMORY;
    // An empty MgmtTree is valid and gives a tree with no nodes, unlike an empty Node.
    if (cur(d)->kind == TOK_TAG_EMPTY) {
        *out = tree;
        return QXA_ERR_OK;
    }
    TndsMgmtNode *last = nullptr;
    uint16_t result = QXA_ERR_OK;
    for (;;) {
        result = TG_nextToken(d);
        if (result != QXA_ERR_OK) break;
        const SmlToken *t = cur(d);
        // The name is checked at the end tag, not at the start: the caller is trusted to stand at
        // a start tag, and an element of another name is refused here at the latest.
        if (t->kind == TOK_TAG_END) {
            if (t->tag != TN_DMTND_MgmtTree) result = SML_ERR_XLT_MISSING_CONT;
            break;
        }
        if (!isStart(t)) {
            result = SML_ERR_XLT_MISSING_CONT;
            break;
        }
        switch (t->tag) {
            case TN_DMTND_VerDTD:
                result = TG_buildPCData(d, &tree->verDTD);
                break;
            case TN_DMTND_Man:
                result = TG_buildPCData(d, &tree->man);
                break;
            case TN_DMTND_Mod:
                result = TG_buildPCData(d, &tree->mod);
                break;
            case TN_DMTND_Node: {
                TndsMgmtNode *node = nullptr;
                // Top-level nodes get a null parent and are chained through next, in the same way
                // as children in readNode.
                result = readNode(d, nullptr, &node);
                if (result == QXA_ERR_OK) {
                    if (last == nullptr) {
                        tree->firstNode = node;
                    } else {
                        last->next = node;
                    }
                    last = node;
                }
                break;
            }
            default:
                result = SML_ERR_XLT_MISSING_CONT;  // Final included
        }
        if (result != QXA_ERR_OK) break;
    }
    if (result != QXA_ERR_OK) {
        TG_TNDS_freeMgmtTree(tree);
        return result;
    }
    *out = tree;
    return QXA_ERR_OK;
}

// Reads the content of the element the decoder stands at and stops at that element's end tag.
// Success does not promise a tree: an empty element, or one without a MgmtTree, leaves *out null.
uint16_t TG_buildTndsCmd(SmlDecoder *d, TndsMgmtTree **out) {
    // Unlike the other readers, this one expects *out to be null on entry and refuses to replace a
    // tree already there.
    if (*out != nullptr) return SML_ERR_XLT_MISSING_CONT;
    if (cur(d)->kind == TOK_TAG_EMPTY) return QXA_ERR_OK;
    TndsMgmtTree *tree = nullptr;
    bool wrapped = false;
    uint16_t result = QXA_ERR_OK;
    for (;;) {
        result = TG_nextToken(d);
        if (result != QXA_ERR_OK) break;
        const SmlToken *t = cur(d);
        // MgmtTree and Size consume their own end tags, so this one closes the SyncML wrapper if
        // there was one, or else the enclosing element.
        if (t->kind == TOK_TAG_END) break;
        if (t->kind == TOK_CONT) continue;  // passed over
        switch (t->tag) {
            case TN_SYNCML:
            case TN_DMTND_SyncML:
                // Only a start tag counts as a wrapper, since an empty SyncML has no end tag to
                // match later. A second wrapper is refused because just one extra end tag is read
                // after the loop.
                if (t->kind == TOK_TAG_START) {
                    if (wrapped) result = SML_ERR_XLT_MISSING_CONT;
                    wrapped = true;
                }
                break;
            case TN_DMTND_MgmtTree: {
                // The last tree read is kept.
                TndsMgmtTree *next = nullptr;
                result = TG_decodeTNDSMgmtTree(d, &next);
                if (result == QXA_ERR_OK) {
                    // The earlier tree is given up only once the new one is complete; if the new
                    // one fails, the cleanup after the loop releases the earlier one.
                    TG_TNDS_freeMgmtTree(tree);
                    tree = next;
                }
                break;
            }
            case TN_DMTND_Size:
                if (t->kind == TOK_TAG_START) {
                    // passed over with its content
                    do {
                        // The current token is Size's start tag, so one token is read before
                        // testing. For <Size>12</Size> the first pass reads the text and the
                        // second the end tag, which stops the loop.
                        result = TG_nextToken(d);
                    } while (result == QXA_ERR_OK && cur(d)->kind == TOK_CONT);
                    if (result == QXA_ERR_OK && cur(d)->kind != TOK_TAG_END) {
                        result = SML_ERR_XLT_MISSING_CONT;
                    }
                }
                break;
            default:
                result = SML_ERR_XLT_MISSING_CONT;
        }
        if (result != QXA_ERR_OK) break;
    }
    // With a wrapper, the loop stopped at SyncML's end tag. The enclosing element's end tag must
    // follow at once, and reading it leaves the decoder where the unwrapped form does.
    if (result == QXA_ERR_OK && wrapped) {
        result = TG_nextToken(d);
        if (result == QXA_ERR_OK && cur(d)->kind != TOK_TAG_END) result = SML_ERR_XLT_MISSING_CONT;
    }
    if (result != QXA_ERR_OK) {
        TG_TNDS_freeMgmtTree(tree);
        return result;
    }
    *out = tree;
    return QXA_ERR_OK;
}

// Uses a decoder of its own, so the one reading the message keeps its place. Note the argument
// order: the last byte comes first, then the start.
uint16_t TG_buildTndsCmdXML(const uint8_t *end, const uint8_t *start, TndsMgmtTree **out) {
    *out = nullptr;
    SmlDecoder *d = nullptr;
    uint16_t result = TG_xltDecCreate(&d, 10);
    if (result != QXA_ERR_OK) return result;
    const uint8_t *position = start;
    result = TG_xltDecXmlInit(end, &position, &d->scanner, SML_EXT_DMDDF);
    if (result == QXA_ERR_OK) result = TG_nextToken(d);
    // The root must be a start tag, so an empty root is refused here although
    // TG_decodeTNDSMgmtTree would accept it.
    if (result == QXA_ERR_OK && cur(d)->kind != TOK_TAG_START) result = SML_ERR_XLT_MISSING_CONT;
    TndsMgmtTree *tree = nullptr;
    if (result == QXA_ERR_OK) result = TG_decodeTNDSMgmtTree(d, &tree);
    if (result == QXA_ERR_OK && cur(d)->kind != TOK_TAG_END) result = SML_ERR_XLT_MISSING_CONT;
    // Runs on success and failure alike, after the last look at the current token, which belongs
    // to the decoder.
    TG_xltDecTerminate(d);
    if (result != QXA_ERR_OK) {
        TG_TNDS_freeMgmtTree(tree);
        return result;
    }
    *out = tree;
    return QXA_ERR_OK;
}

// Converts data in place. The decoder is used only in TNDS_FROM_DECODER mode; any other mode value
// parses the bytes held in data.
uint16_t TG_changePCDataTNDS(SmlDecoder *d, SmlPcdata *data, uint32_t mode) {
    if (data == nullptr) return SML_ERR_XLT_MISSING_CONT;
    if (data->contentType == SML_PCDATA_EXTENSION) {
        // Inline DM-DDF tags already made a tree; anything else cannot become one.
        return data->extension == SML_EXT_TNDS ? QXA_ERR_OK : SML_ERR_XLT_MISSING_CONT;
    }
    TndsMgmtTree *tree = nullptr;
    uint16_t result = QXA_ERR_OK;
    if (mode == TNDS_FROM_DECODER) {
        result = TG_buildTndsCmd(d, &tree);
    } else {
        const uint32_t length = data->length;
        // Asks for at least one byte, because a zero-size allocation may return null and would
        // then pass for a lack of memory.
        uint8_t *copy = static_cast<uint8_t *>(TG_smlLibMalloc(length > 0 ? length : 1));
        // The one failure after the type check that leaves data as it was; later ones drop its
        // content.
        if (copy == nullptr) return QXA_ERR_NO_MEMORY;
        TG_smlLibMemcpy(copy, data->content, length);
        if (length == 0) {
            result = SML_ERR_XLT_MISSING_CONT;  // no text at all
        } else {
            // The parser takes the address of the last byte, so 5 bytes give copy + 4. A length of
            // 0 would point before the buffer, which is why it is handled apart.
            result = TG_buildTndsCmdXML(copy + length - 1, copy, &tree);
        }
        TG_smlLibFree(copy);
    }
    // The old bytes go whether or not the parse succeeded. On failure data ends up undefined, with
    // null content and length 0, so the text cannot be tried again.
    TG_smlLibFree(data->content);
    data->content = nullptr;
    data->length = 0;
    if (result != QXA_ERR_OK) {
        data->contentType = SML_PCDATA_UNDEFINED;
        return result;
    }
    // From here data owns the tree. Type and extension must change together with content, as they
    // tell readers that it is a record and not text; length is now the size of that record, not of
    // the document.
    data->contentType = SML_PCDATA_EXTENSION;
    data->extension = SML_EXT_TNDS;
    data->content = tree;
    data->length = sizeof(TndsMgmtTree);
    return QXA_ERR_OK;
}

}  // extern "C"
