// MetInf and DevInf encoders: the records of the two sub-documents as tags of their code pages,
// written through the encoder's tag and PCDATA writers. See xlt_subdtd.h.
#include "dm/sdk/source/engine/syncml/sml/xlt_subdtd.h"

#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"

namespace {

// Chain of writes on one code page that stops at the first failure.
struct SubSteps {
    // The first three fields are filled by position as SubSteps s{encoding, buffer, extension}, so
    // their order must match that call.
    uint32_t encoding;
    SmlEncBuffer *b;
    SmlExtId page;
    // Holds the first failure and is not reset: once it is set, the remaining steps of a chain
    // write nothing, closing tags included, and the caller returns this code.
    uint16_t result = QXA_ERR_OK;

    SubSteps &tag(SmlTagId t, uint32_t mode) {
        if (result == QXA_ERR_OK) result = TG_xltGenerateTag(t, mode, encoding, b, page);
        return *this;
    }
    // For elements that are flags. Presence itself is the value, so a false flag writes nothing
    // and is no error.
    SubSteps &empty(SmlTagId t, bool present) {
        if (present) tag(t, SML_TAG_EMPTY);
        return *this;
    }
    SubSteps &pcdata(SmlTagId t, uint8_t required, const SmlPcdata *p) {
        if (result == QXA_ERR_OK) result = TG_xltEncPcdata(t, required, p, encoding, b, page);
        return *this;
    }
    // Goes back into TG_devinfEncBlock for a nested record; the tag picks the case there. The
    // nesting is fixed by the record types (DevInf, then Datastore, then RxPref), so the depth
    // does not grow with the data.
    SubSteps &devinf(SmlTagId t, uint8_t required, const void *value) {
        if (result == QXA_ERR_OK) result = TG_devinfEncBlock(t, required, value, encoding, b, page);
        return *this;
    }
    SubSteps &metinf(SmlTagId t, uint8_t required, const void *value) {
        if (result == QXA_ERR_OK) result = TG_metinfEncBlock(t, required, value, encoding, b, page);
        return *this;
    }
    // Each element of a list, optional; required demands at least one node.
    SubSteps &devinfList(SmlTagId t, uint8_t required, const SmlItemList *list) {
        // An earlier failure must win over the missing-list check below; otherwise that check
        // would replace the first error code.
        if (result != QXA_ERR_OK) return *this;
        if (list == nullptr && required) {
            result = SML_ERR_MISSING_ELEMENT;
            return *this;
        }
        // Values go in as optional, so a node whose element is null writes nothing and the walk
        // goes on to the next node.
        for (; list != nullptr && result == QXA_ERR_OK; list = list->next) {
            devinf(t, 0, list->element);
        }
        return *this;
    }
};

}  // namespace

extern "C" {

uint16_t TG_metinfEncBlock(SmlTagId tag, uint8_t required, const void *value, uint32_t encoding,
                           SmlEncBuffer *buffer, SmlExtId extension) {
    // Handles null for every tag at once; the casts in the cases below rely on value being
    // non-null.
    if (value == nullptr) return required ? SML_ERR_MISSING_ELEMENT : QXA_ERR_OK;
    SubSteps s{encoding, buffer, extension};
    switch (tag) {
        case TN_METINF_METINF: {
            // MetInf has no element of its own: its children stand directly in the Meta.
            const SmlMetInf *m = static_cast<const SmlMetInf *>(value);
            s.pcdata(TN_METINF_FORMAT, 0, m->format)
                .pcdata(TN_METINF_TYPE, 0, m->type)
                .pcdata(TN_METINF_MARK, 0, m->mark)
                .pcdata(TN_METINF_SIZE, 0, m->size)
                .metinf(TN_METINF_ANCHOR, 0, m->anchor)
                .pcdata(TN_METINF_VERSION, 0, m->version)
                .pcdata(TN_METINF_NEXTNONCE, 0, m->nextnonce)
                .pcdata(TN_METINF_MAXMSGSIZE, 0, m->maxmsgsize)
                .pcdata(TN_METINF_MAXOBJSIZE, 0, m->maxobjsize);
            // EMI elements go through the general encoder, not through a SubSteps method, so the
            // loop stores the code in s.result itself. That makes the Mem step after it a no-op
            // when an EMI fails.
            for (const SmlItemList *emi = m->emiList; emi != nullptr && s.result == QXA_ERR_OK;
                 emi = emi->next) {
                s.result =
                    TG_xltEncBlock(TN_METINF_EMI, 0, emi->element, encoding, buffer, extension);
            }
            s.metinf(TN_METINF_MEM, 0, m->mem);
            return s.result;
        }
        case TN_METINF_ANCHOR: {
            const SmlMetInfAnchor *a = static_cast<const SmlMetInfAnchor *>(value);
            // Last may be absent but Next may not. With a null next, the start tag and any Last
            // are already in the buffer when the error comes back, and the end tag is skipped.
            s.tag(tag, SML_TAG_START)
                .pcdata(TN_METINF_LAST, 0, a->last)
                .pcdata(TN_METINF_NEXT, 1, a->next)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_METINF_MEM: {
            const SmlMetInfMem *m = static_cast<const SmlMetInfMem *>(value);
            // SharedMem is a flag: present when its PCDATA's content-type word has bit 0x2.
            s.tag(tag, SML_TAG_START)
                .empty(TN_METINF_SHAREDMEM, m->shared != nullptr && (m->shared->contentType & 0x2))
                .pcdata(TN_METINF_FREEMEM, 1, m->free)
                .pcdata(TN_METINF_FREEID, 1, m->freeid)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        // Tags without a record of their own are plain text elements. The value is cast unchecked,
        // so a caller using such a tag must pass an SmlPcdata.
        default:
            return TG_xltEncPcdata(tag, required, static_cast<const SmlPcdata *>(value), encoding,
                                   buffer, extension);
    }
}

// Built like TG_metinfEncBlock: the tag decides which record type value is cast to, so tag and
// record must match.
uint16_t TG_devinfEncBlock(SmlTagId tag, uint8_t required, const void *value, uint32_t encoding,
                           SmlEncBuffer *buffer, SmlExtId extension) {
    if (value == nullptr) return required ? SML_ERR_MISSING_ELEMENT : QXA_ERR_OK;
    SubSteps s{encoding, buffer, extension};
    switch (tag) {
        case TN_DEVINF_DEVINF: {
            const SmlDevInfDevInf *d = static_cast<const SmlDevInfDevInf *>(value);
            // The steps run in the order the elements appear in the output. UTC, NumberOfChanges
            // and large-object support come from bits of d->flags, and a null datastore list fails
            // the whole block while a null Ext list is skipped.
            s.tag(tag, SML_TAG_START)
                .pcdata(TN_DEVINF_VERDTD, 1, d->verdtd)
                .pcdata(TN_DEVINF_OEM, 0, d->oem)
                .pcdata(TN_DEVINF_MAN, 1, d->man)
                .pcdata(TN_DEVINF_MOD, 1, d->mod)
                .pcdata(TN_DEVINF_FWV, 1, d->fwv)
                .pcdata(TN_DEVINF_SWV, 1, d->swv)
                .pcdata(TN_DEVINF_HWV, 1, d->hwv)
                .pcdata(TN_DEVINF_DEVID, 1, d->devid)
                .pcdata(TN_DEVINF_DEVTYP, 1, d->devtyp)
                .empty(TN_DEVINF_UTC, (d->flags & SmlDevInfUTC_f) != 0)
                .empty(TN_DEVINF_NOFM, (d->flags & SmlDevInfNOfM_f) != 0)
                .empty(TN_DEVINF_LARGEOBJECT, (d->flags & SmlDevInfLargeObject_f) != 0)
                .devinfList(TN_DEVINF_DATASTORE, 1, d->datastoreList)
                .devinfList(TN_DEVINF_EXT, 0, d->extList)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_DEVINF_DATASTORE: {
            // Only the preferred types are written; the entries of the Rx and Tx lists are not.
            const SmlDevInfDatastore *d = static_cast<const SmlDevInfDatastore *>(value);
            // RxPref, TxPref and SyncCap must be there, while DSMem may be null. Passing the tag
            // along matters for the two preferences, which share one case below.
            s.tag(tag, SML_TAG_START)
                .pcdata(TN_DEVINF_SOURCEREF, 1, d->sourceref)
                .pcdata(TN_DEVINF_DISPLAYNAME, 0, d->displayname)
                .pcdata(TN_DEVINF_MAXGUIDSIZE, 0, d->maxguidsize)
                .devinf(TN_DEVINF_RXPREF, 1, d->rxpref)
                .devinf(TN_DEVINF_TXPREF, 1, d->txpref)
                .devinf(TN_DEVINF_DSMEM, 0, d->dsmem)
                .devinf(TN_DEVINF_SYNCCAP, 1, d->synccap)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        // Both directions use the same record; the tag written at the start and end is what tells
        // them apart.
        case TN_DEVINF_RXPREF:
        case TN_DEVINF_TXPREF: {
            const SmlDevInfXmit *x = static_cast<const SmlDevInfXmit *>(value);
            s.tag(tag, SML_TAG_START)
                .pcdata(TN_DEVINF_CTTYPE, 1, x->cttype)
                .pcdata(TN_DEVINF_VERCT, 1, x->verct)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_DEVINF_DSMEM: {
            const SmlDevInfDSMem *m = static_cast<const SmlDevInfDSMem *>(value);
            // SharedMem is a bit in the record's flags here, unlike the MetInf Mem record, where
            // it is derived from a PCDATA.
            s.tag(tag, SML_TAG_START)
                .empty(TN_DEVINF_SHAREDMEM, (m->flags & SmlDevInfSharedMem_f) != 0)
                .pcdata(TN_DEVINF_MAXMEM, 0, m->maxmem)
                .pcdata(TN_DEVINF_MAXID, 0, m->maxid)
                .tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_DEVINF_SYNCCAP: {
            const SmlDevInfSyncCap *c = static_cast<const SmlDevInfSyncCap *>(value);
            // The list may be empty: a SyncCap without sync types is written as a start tag
            // followed directly by its end tag, without an error.
            s.tag(tag, SML_TAG_START);
            for (const SmlItemList *n = c->syncTypeList; n != nullptr && s.result == QXA_ERR_OK;
                 n = n->next) {
                s.pcdata(TN_DEVINF_SYNCTYPE, 0, static_cast<const SmlPcdata *>(n->element));
            }
            s.tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_DEVINF_EXT: {
            const SmlDevInfExt *e = static_cast<const SmlDevInfExt *>(value);
            // XNam is required and comes first; any number of XVal elements follow, including
            // none.
            s.tag(tag, SML_TAG_START).pcdata(TN_DEVINF_XNAM, 1, e->xnam);
            for (const SmlItemList *n = e->xValList; n != nullptr && s.result == QXA_ERR_OK;
                 n = n->next) {
                s.pcdata(TN_DEVINF_XVAL, 0, static_cast<const SmlPcdata *>(n->element));
            }
            s.tag(tag, SML_TAG_END);
            return s.result;
        }
        case TN_DEVINF_CTCAP: {
            const SmlDevInfCTCap *c = static_cast<const SmlDevInfCTCap *>(value);
            s.tag(tag, SML_TAG_START)
                .pcdata(TN_DEVINF_CTTYPE, 0, c->cttype)
                .pcdata(TN_DEVINF_VERCT, 0, c->verct);
            // At least one property is required. The result is tested first so that a failure in
            // CTType or VerCT keeps its own code.
            if (s.result == QXA_ERR_OK && c->prop == nullptr) s.result = SML_ERR_MISSING_ELEMENT;
            for (const SmlItemList *n = c->prop; n != nullptr && s.result == QXA_ERR_OK;
                 n = n->next) {
                // The list holds wrappers, and the name and data type sit one level further in. A
                // null wrapper and a null inner record are treated alike, as a missing element,
                // which ends the walk.
                const SmlDevInfCTDataProp *p = static_cast<const SmlDevInfCTDataProp *>(n->element);
                const SmlDevInfCTData *d = p == nullptr ? nullptr : p->prop;
                if (d == nullptr) {
                    s.result = SML_ERR_MISSING_ELEMENT;
                    break;
                }
                // Property is opened and closed here for each list node, with both its children
                // required. If one is missing, the closing tags of Property and CTCap are both
                // skipped.
                s.tag(TN_DEVINF_PROPERTY, SML_TAG_START)
                    .pcdata(TN_DEVINF_PROPNAME, 1, d->name)
                    .pcdata(TN_DEVINF_DATATYPE, 1, d->datatype)
                    .tag(TN_DEVINF_PROPERTY, SML_TAG_END);
            }
            s.tag(tag, SML_TAG_END);
            return s.result;
        }
        default:
            return TG_xltEncPcdata(tag, required, static_cast<const SmlPcdata *>(value), encoding,
                                   buffer, extension);
    }
}

}  // extern "C"
