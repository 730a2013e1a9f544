// MetInf builders: the children of a Meta element, bare or inside a MetInf wrapper, into an
// SmlMetInf with its Anchor and Mem parts.
#include "dm/sdk/source/engine/syncml/sml/xlt_metinf_dec.h"

#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec_util.h"

namespace {

using sml_dec::allocZeroed;
using sml_dec::cur;
using sml_dec::forEachChild;

}  // namespace

extern "C" {

// Expects the current token to be the opening tag. The record reaches *target only when complete;
// on failure it is freed here and *target stays null. A target that is already set means a second
// Anchor in the same parent, which is an error.
uint16_t TG_buildMetInfAnchorCmd(SmlDecoder *d, SmlMetInfAnchor **target) {
    if (*target != nullptr) return SML_ERR_XLT_MISSING_CONT;
    SmlMetInfAnchor *anchor = allocZeroed<SmlMetInfAnchor>();
    if (anchor == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t result = QXA_ERR_OK;
    // An empty tag has neither children nor an end tag, so looping would consume tokens that
    // belong to the parent. The result is then a zeroed record, not a null one.
    if (cur(d)->kind != TOK_TAG_EMPTY) {
        result = forEachChild(d, [&](SmlTagId tag) -> uint16_t {
            switch (tag) {
                case TN_METINF_LAST:
                    return TG_buildPCData(d, &anchor->last);
                case TN_METINF_NEXT:
                    return TG_buildPCData(d, &anchor->next);
                default:
                    return SML_ERR_XLT_MISSING_CONT;
            }
        });
    }
    if (result != QXA_ERR_OK) {
        TG_smlFreeMetinfAnchor(anchor);
        return result;
    }
    *target = anchor;
    return QXA_ERR_OK;
}

// Follows the same contract as TG_buildMetInfAnchorCmd: *target must be null on entry, and a child
// that is not listed fails the whole element and frees what was built.
uint16_t TG_buildMetInfMemCmd(SmlDecoder *d, SmlMetInfMem **target) {
    if (*target != nullptr) return SML_ERR_XLT_MISSING_CONT;
    SmlMetInfMem *mem = allocZeroed<SmlMetInfMem>();
    if (mem == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t result = QXA_ERR_OK;
    if (cur(d)->kind != TOK_TAG_EMPTY) {
        result = forEachChild(d, [&](SmlTagId tag) -> uint16_t {
            switch (tag) {
                case TN_METINF_SHAREDMEM:
                    return TG_buildPCData(d, &mem->shared);
                case TN_METINF_FREEMEM:
                    return TG_buildPCData(d, &mem->free);
                case TN_METINF_FREEID:
                    return TG_buildPCData(d, &mem->freeid);
                default:
                    return SML_ERR_XLT_MISSING_CONT;
            }
        });
    }
    if (result != QXA_ERR_OK) {
        TG_smlFreeMetinfMem(mem);
        return result;
    }
    *target = mem;
    return QXA_ERR_OK;
}

// Accepts the children directly or inside one MetInf wrapper and gives the same record for both.
// The Mem and Anchor builders attach their parts to this record, so a single free on failure
// covers everything built so far.
uint16_t TG_buildMetInfMetInfCmd(SmlDecoder *d, SmlMetInf **target) {
    if (*target != nullptr) return SML_ERR_XLT_MISSING_CONT;
    SmlMetInf *metInf = allocZeroed<SmlMetInf>();
    if (metInf == nullptr) return QXA_ERR_NO_MEMORY;
    // An empty element succeeds with a zeroed record, which lets the caller tell it from an absent
    // one.
    if (cur(d)->kind == TOK_TAG_EMPTY) {
        *target = metInf;
        return QXA_ERR_OK;
    }
    bool wrapped = false;
    uint16_t result = forEachChild(d, [&](SmlTagId tag) -> uint16_t {
        const SmlTokenKind kind = cur(d)->kind;
        switch (tag) {
            case TN_METINF_FORMAT:
                return TG_buildPCData(d, &metInf->format);
            case TN_METINF_TYPE:
                return TG_buildPCData(d, &metInf->type);
            case TN_METINF_MARK:
                return TG_buildPCData(d, &metInf->mark);
            case TN_METINF_SIZE:
                return TG_buildPCData(d, &metInf->size);
            case TN_METINF_NEXTNONCE:
                return TG_buildPCData(d, &metInf->nextnonce);
            case TN_METINF_VERSION:
                return TG_buildPCData(d, &metInf->version);
            case TN_METINF_MAXMSGSIZE:
                return TG_buildPCData(d, &metInf->maxmsgsize);
            case TN_METINF_MAXOBJSIZE:
                return TG_buildPCData(d, &metInf->maxobjsize);
            case TN_METINF_MEM:
                return TG_buildMetInfMemCmd(d, &metInf->mem);
            case TN_METINF_EMI: {
                // The node joins the list before its content is parsed, so if parsing fails it is
                // released together with metInf. EMI may repeat, each occurrence getting its own
                // node.
                SmlItemList *node = TG_xltDecAppendNode(&metInf->emiList);
                if (node == nullptr) return QXA_ERR_NO_MEMORY;
                return TG_buildPCData(d, reinterpret_cast<SmlPcdata **>(&node->element));
            }
            case TN_METINF_ANCHOR:
                return TG_buildMetInfAnchorCmd(d, &metInf->anchor);
            case TN_METINF_METINF:
                // A wrapper around the children; one wrapper only, and an empty one holds none.
                if (wrapped) return SML_ERR_XLT_MISSING_CONT;
                // Returning without consuming the children makes the loop carry on with the
                // wrapper's content as if it stood directly in the parent. An empty wrapper has no
                // end tag of its own, so the flag must stay false for it.
                if (kind == TOK_TAG_START) wrapped = true;
                return QXA_ERR_OK;
            default:
                return SML_ERR_XLT_MISSING_CONT;
        }
    });
    // The first end tag closed the wrapper; the enclosing element's end tag comes next.
    if (result == QXA_ERR_OK && wrapped) {
        // In <Meta><MetInf><Type>..</Type></MetInf></Meta> the loop stops at </MetInf>, and this
        // step reads </Meta>. Any other token here is an error, so nothing may follow a wrapper
        // that has content. Callers thus find the decoder on the enclosing end tag in both forms.
        result = TG_nextToken(d);
        if (result == QXA_ERR_OK && cur(d)->kind != TOK_TAG_END) result = SML_ERR_XLT_MISSING_CONT;
    }
    if (result != QXA_ERR_OK) {
        TG_smlFreeMetinfMetinf(metInf);
        return result;
    }
    *target = metInf;
    return QXA_ERR_OK;
}

// Parses a whole MetInf but keeps only the content of the anchor's Next. Success does not imply a
// value: *next stays null when there is no Anchor, no Next, or Next holds an extension, so the
// caller has to test it.
uint16_t TG_dsbuildMetInfMetInfCmd(SmlDecoder *d, void **next) {
    *next = nullptr;
    SmlMetInf *metInf = nullptr;
    uint16_t result = TG_buildMetInfMetInfCmd(d, &metInf);
    if (result != QXA_ERR_OK) return result;
    if (metInf->anchor != nullptr && metInf->anchor->next != nullptr) {
        SmlPcdata *pcdata = metInf->anchor->next;
        if (pcdata->contentType != SML_PCDATA_EXTENSION) {
            *next = pcdata->content;
            // Ownership of the content passes to the caller. Clearing the pointer keeps the free
            // below from releasing memory that *next now refers to.
            pcdata->content = nullptr;
        }
    }
    TG_smlFreeMetinfMetinf(metInf);
    return QXA_ERR_OK;
}

}  // extern "C"
