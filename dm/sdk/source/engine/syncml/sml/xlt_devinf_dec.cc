// DevInf builders: a DevInf document (from XML under its namespace, or from opaque WBXML data)
// into an SmlDevInfDevInf with its datastores, transmit formats, memory, sync capabilities and
// extensions; and the content-capability builders kept for callers outside the engine.
#include "dm/sdk/source/engine/syncml/sml/xlt_devinf_dec.h"

#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec_util.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_wbxml_scan.h"

namespace {

using sml_dec::allocZeroed;
using sml_dec::cur;
using sml_dec::forEachChild;

// The common shape of these builders: refuse a filled target, make the record, read its children
// unless the element is empty, and keep or release the record.
template <typename T, typename F>
uint16_t build(SmlDecoder *d, T **target, void (*release)(T *), F &&child) {
    // A filled target means the element has already been read once, so a second occurrence of a
    // single-valued child such as DSMem is an error. Callers must therefore pass a pointer that
    // starts out null.
    if (*target != nullptr) return SML_ERR_XLT_MISSING_CONT;
    T *record = allocZeroed<T>();
    if (record == nullptr) return QXA_ERR_NO_MEMORY;
    uint16_t result = QXA_ERR_OK;
    // An empty element has no end tag. Walking its children would consume the parent's remaining
    // tokens and stop at the parent's end tag, so the zeroed record is kept as it is.
    if (cur(d)->kind != TOK_TAG_EMPTY) {
        // Each child builder has to stop on its own child's end tag. The walk then reads either
        // the next sibling or this element's end tag; a builder that stopped early or read on
        // would shift the nesting for everything after it.
        result = forEachChild(d, [&](SmlTagId tag) { return child(record, tag); });
    }
    // The target is written only on success, so after an error the caller still holds null and has
    // nothing of this record to free.
    if (result != QXA_ERR_OK) {
        release(record);
        return result;
    }
    *target = record;
    return QXA_ERR_OK;
}

uint16_t appendPcdata(SmlDecoder *d, SmlItemList **list) { return TG_buildPCDataList(d, list); }

// Reads a flag element's content (if any) and drops it.
uint16_t readDroppedFlag(SmlDecoder *d, uint32_t *flags, uint32_t bit) {
    return TG_xltDecReadFlag(d, flags, bit);
}

}  // namespace

extern "C" {

uint16_t TG_buildDevInfXmitCmd(SmlDecoder *d, SmlDevInfXmit **target) {
    // The children may come in either order and neither is required: a missing one leaves its
    // field null, and the element is still accepted. The same holds for the other builders made
    // with build, so code that uses the records must expect null fields.
    return build<SmlDevInfXmit>(d, target, TG_smlFreeDevInfXmit,
                                [&](SmlDevInfXmit *x, SmlTagId tag) -> uint16_t {
                                    switch (tag) {
                                        case TN_DEVINF_CTTYPE:
                                            return TG_buildPCData(d, &x->cttype);
                                        case TN_DEVINF_VERCT:
                                            return TG_buildPCData(d, &x->verct);
                                        default:
                                            return SML_ERR_XLT_MISSING_CONT;
                                    }
                                });
}

uint16_t TG_buildDevInfDSMemCmd(SmlDecoder *d, SmlDevInfDSMem **target) {
    return build<SmlDevInfDSMem>(
        d, target, TG_smlFreeDevInfDSMem, [&](SmlDevInfDSMem *m, SmlTagId tag) -> uint16_t {
            switch (tag) {
                case TN_DEVINF_SHAREDMEM:
                    // SharedMem is kept only as a bit in flags, while the two limits beside it are
                    // kept as PCDATA.
                    return readDroppedFlag(d, &m->flags, SmlDevInfSharedMem_f);
                case TN_DEVINF_MAXMEM:
                    return TG_buildPCData(d, &m->maxmem);
                case TN_DEVINF_MAXID:
                    return TG_buildPCData(d, &m->maxid);
                default:
                    return SML_ERR_XLT_MISSING_CONT;
            }
        });
}

uint16_t TG_buildDevInfSyncCapCmd(SmlDecoder *d, SmlDevInfSyncCap **target) {
    return build<SmlDevInfSyncCap>(d, target, TG_smlFreeDevInfSynccap,
                                   [&](SmlDevInfSyncCap *c, SmlTagId tag) -> uint16_t {
                                       // SyncType is the sole child allowed here. Each occurrence
                                       // appends a node to the list, so the list keeps document
                                       // order.
                                       if (tag != TN_DEVINF_SYNCTYPE) {
                                           return SML_ERR_XLT_MISSING_CONT;
                                       }
                                       return appendPcdata(d, &c->syncTypeList);
                                   });
}

uint16_t TG_buildDevInfExtCmd(SmlDecoder *d, SmlDevInfExt **target) {
    return build<SmlDevInfExt>(d, target, TG_smlFreeDevInfExt,
                               [&](SmlDevInfExt *e, SmlTagId tag) -> uint16_t {
                                   // XNam fills a single field, while XVal may repeat and gathers
                                   // in a list under that name.
                                   switch (tag) {
                                       case TN_DEVINF_XNAM:
                                           return TG_buildPCData(d, &e->xnam);
                                       case TN_DEVINF_XVAL:
                                           return appendPcdata(d, &e->xValList);
                                       default:
                                           return SML_ERR_XLT_MISSING_CONT;
                                   }
                               });
}

uint16_t TG_buildDevInfXmitList(SmlDecoder *d, SmlItemList **list) {
    // The node joins the list before its element is built. If the build then fails, the node stays
    // behind with no element, still owned by the record that holds the list, so code that releases
    // or walks the list must cope with a null element.
    SmlItemList *node = TG_xltDecAppendNode(list);
    if (node == nullptr) return QXA_ERR_NO_MEMORY;
    // The cast lets the typed builder write straight into the node's untyped element pointer. The
    // builder refuses a non-null target, so this depends on a new node's element being null.
    return TG_buildDevInfXmitCmd(d, reinterpret_cast<SmlDevInfXmit **>(&node->element));
}

uint16_t TG_buildDevInfExtList(SmlDecoder *d, SmlItemList **list) {
    SmlItemList *node = TG_xltDecAppendNode(list);
    if (node == nullptr) return QXA_ERR_NO_MEMORY;
    // As with the transmit list, a failed build leaves the appended node in place for the owner of
    // the list to release.
    return TG_buildDevInfExtCmd(d, reinterpret_cast<SmlDevInfExt **>(&node->element));
}

uint16_t TG_buildDevInfDataStoreCmd(SmlDecoder *d, SmlDevInfDatastore **target) {
    return build<SmlDevInfDatastore>(d, target, TG_smlFreeDevInfDatastore,
                                     [&](SmlDevInfDatastore *ds, SmlTagId tag) -> uint16_t {
                                         // RxPref and TxPref go straight to single fields, so
                                         // build refuses a second one. Rx and Tx use the same
                                         // record type but go through the list builder and may
                                         // repeat.
                                         switch (tag) {
                                             case TN_DEVINF_SOURCEREF:
                                                 return TG_buildPCData(d, &ds->sourceref);
                                             case TN_DEVINF_DISPLAYNAME:
                                                 return TG_buildPCData(d, &ds->displayname);
                                             case TN_DEVINF_MAXGUIDSIZE:
                                                 return TG_buildPCData(d, &ds->maxguidsize);
                                             case TN_DEVINF_RXPREF:
                                                 return TG_buildDevInfXmitCmd(d, &ds->rxpref);
                                             case TN_DEVINF_TXPREF:
                                                 return TG_buildDevInfXmitCmd(d, &ds->txpref);
                                             case TN_DEVINF_RX:
                                                 return TG_buildDevInfXmitList(d, &ds->rxList);
                                             case TN_DEVINF_TX:
                                                 return TG_buildDevInfXmitList(d, &ds->txList);
                                             case TN_DEVINF_DSMEM:
                                                 return TG_buildDevInfDSMemCmd(d, &ds->dsmem);
                                             case TN_DEVINF_SYNCCAP:
                                                 return TG_buildDevInfSyncCapCmd(d, &ds->synccap);
                                             default:
                                                 return SML_ERR_XLT_MISSING_CONT;
                                         }
                                     });
}

uint16_t TG_buildDevInfDataStoreList(SmlDecoder *d, SmlItemList **list) {
    SmlItemList *node = TG_xltDecAppendNode(list);
    if (node == nullptr) return QXA_ERR_NO_MEMORY;
    // Each DataStore gets a node and a record of its own, so the duplicate check in build applies
    // within one datastore and not across several.
    return TG_buildDevInfDataStoreCmd(d, reinterpret_cast<SmlDevInfDatastore **>(&node->element));
}

uint16_t TG_buildDevInfDevInfContent(SmlDecoder *d, SmlDevInfDevInf **target) {
    return build<SmlDevInfDevInf>(
        d, target, TG_smlFreeDevInfDevInf, [&](SmlDevInfDevInf *di, SmlTagId tag) -> uint16_t {
            // One unexpected child fails the whole document: the error ends the walk, and build
            // releases what was collected so far. A newly supported element therefore needs its
            // own case here.
            switch (tag) {
                case TN_DEVINF_VERDTD:
                    return TG_buildPCData(d, &di->verdtd);
                case TN_DEVINF_MAN:
                    return TG_buildPCData(d, &di->man);
                case TN_DEVINF_MOD:
                    return TG_buildPCData(d, &di->mod);
                case TN_DEVINF_OEM:
                    return TG_buildPCData(d, &di->oem);
                case TN_DEVINF_FWV:
                    return TG_buildPCData(d, &di->fwv);
                case TN_DEVINF_SWV:
                    return TG_buildPCData(d, &di->swv);
                case TN_DEVINF_HWV:
                    return TG_buildPCData(d, &di->hwv);
                case TN_DEVINF_DEVID:
                    return TG_buildPCData(d, &di->devid);
                case TN_DEVINF_DEVTYP:
                    return TG_buildPCData(d, &di->devtyp);
                case TN_DEVINF_DATASTORE:
                    return TG_buildDevInfDataStoreList(d, &di->datastoreList);
                case TN_DEVINF_EXT:
                    return TG_buildDevInfExtList(d, &di->extList);
                case TN_DEVINF_UTC:
                    // UTC, NOfM and LargeObject share one flags word, each with its own bit, so an
                    // absent element simply leaves its bit clear.
                    return readDroppedFlag(d, &di->flags, SmlDevInfUTC_f);
                case TN_DEVINF_NOFM:
                    return readDroppedFlag(d, &di->flags, SmlDevInfNOfM_f);
                case TN_DEVINF_LARGEOBJECT:
                    return readDroppedFlag(d, &di->flags, SmlDevInfLargeObject_f);
                default:
                    return SML_ERR_XLT_MISSING_CONT;  // CTCap included
            }
        });
}

// Expects the current token to be the element that wraps the document, or no token at all, as
// TG_subdtdDecodeWbxml arranges. It reads one token further to reach DevInf. On return the walk
// has stopped at DevInf's end, so a wrapper's own end tag is still unread and is left to the
// caller.
uint16_t TG_buildDevInfDevInfCmd(SmlDecoder *d, SmlDevInfDevInf **target) {
    if (*target != nullptr) return SML_ERR_XLT_MISSING_CONT;
    // An empty wrapper counts as success with *target still null, so a caller that can meet one
    // must check the pointer as well as the result.
    if (cur(d)->kind == TOK_TAG_EMPTY) return QXA_ERR_OK;
    uint16_t result = TG_nextToken(d);
    if (result != QXA_ERR_OK) return result;
    // Both the tag and the kind are checked, because an end tag or content in this position must
    // not be taken for the start of a document.
    if (cur(d)->tag != TN_DEVINF_DEVINF ||
        (cur(d)->kind != TOK_TAG_START && cur(d)->kind != TOK_TAG_EMPTY)) {
        return SML_ERR_XLT_MISSING_CONT;
    }
    return TG_buildDevInfDevInfContent(d, target);
}

uint16_t TG_buildDevInfCTCapCmd(SmlDecoder *d, SmlDevInfCTCap **target) {
    return build<SmlDevInfCTCap>(d, target, TG_smlFreeDevInfCTCap,
                                 [&](SmlDevInfCTCap *cap, SmlTagId tag) -> uint16_t {
                                     // Accepts nothing but CTType. Properties and parameters are
                                     // handled by TG_buildDevInfCtcap, which builds the same
                                     // record type as part of a list.
                                     if (tag != TN_DEVINF_CTTYPE) return SML_ERR_XLT_MISSING_CONT;
                                     return TG_buildPCData(d, &cap->cttype);
                                 });
}

// CTCap content is a flat run of siblings whose grouping follows from their order alone, so three
// cursors remember the latest type, property and parameter. For CTType, PropName, Size, ParamName,
// DataType, the Size goes to the property and the DataType to the parameter. All records hang from
// *list, and after an error whatever was built so far stays there for the caller to release.
uint16_t TG_buildDevInfCtcap(SmlDecoder *d, SmlItemList **list) {
    SmlDevInfCTCap *lastCap = nullptr;
    SmlDevInfCTDataProp *lastProp = nullptr;
    SmlDevInfCTData *lastParam = nullptr;
    if (cur(d)->kind == TOK_TAG_EMPTY) return QXA_ERR_OK;
    return forEachChild(d, [&](SmlTagId tag) -> uint16_t {
        switch (tag) {
            case TN_DEVINF_CTTYPE: {
                SmlItemList *node = TG_xltDecAppendNode(list);
                if (node == nullptr) return QXA_ERR_NO_MEMORY;
                lastCap = allocZeroed<SmlDevInfCTCap>();
                if (lastCap == nullptr) return QXA_ERR_NO_MEMORY;
                // The record is linked before its content is read, so if TG_buildPCData fails it
                // can still be reached, and freed, through the list.
                node->element = lastCap;
                // A new type closes the previous property and parameter. Without this reset, a
                // ParamName or Size directly after CTType would be attached to the preceding type
                // instead of being refused.
                lastProp = nullptr;
                lastParam = nullptr;
                return TG_buildPCData(d, &lastCap->cttype);
            }
            case TN_DEVINF_PROPNAME: {
                // A property needs a type to belong to, so a PropName ahead of the first CTType is
                // an error.
                if (lastCap == nullptr) return SML_ERR_XLT_MISSING_CONT;
                SmlItemList *node = TG_xltDecAppendNode(&lastCap->prop);
                if (node == nullptr) return QXA_ERR_NO_MEMORY;
                lastProp = allocZeroed<SmlDevInfCTDataProp>();
                if (lastProp == nullptr) return QXA_ERR_NO_MEMORY;
                node->element = lastProp;
                // Clearing the parameter makes the details that follow describe the new property
                // and not the last parameter of the one before.
                lastParam = nullptr;
                // The property's own name and details sit in a separate SmlDevInfCTData, the same
                // type used for parameters. That is what lets the shared case below fill either
                // through one pointer.
                lastProp->prop = allocZeroed<SmlDevInfCTData>();
                if (lastProp->prop == nullptr) return QXA_ERR_NO_MEMORY;
                return TG_buildPCData(d, &lastProp->prop->name);
            }
            case TN_DEVINF_PARAMNAME: {
                if (lastProp == nullptr) return SML_ERR_XLT_MISSING_CONT;
                SmlItemList *node = TG_xltDecAppendNode(&lastProp->param);
                if (node == nullptr) return QXA_ERR_NO_MEMORY;
                lastParam = allocZeroed<SmlDevInfCTData>();
                if (lastParam == nullptr) return QXA_ERR_NO_MEMORY;
                node->element = lastParam;
                return TG_buildPCData(d, &lastParam->name);
            }
            case TN_DEVINF_DATATYPE:
            case TN_DEVINF_DISPLAYNAME:
            case TN_DEVINF_SIZE:
            case TN_DEVINF_VALENUM: {
                if (lastProp == nullptr) return SML_ERR_XLT_MISSING_CONT;
                // The details belong to the most recent name: to the parameter once a ParamName
                // has been read, otherwise to the property itself. lastProp->prop cannot be null
                // here, because a failed allocation for it has already ended the walk.
                SmlDevInfCTData *data = lastParam != nullptr ? lastParam : lastProp->prop;
                if (tag == TN_DEVINF_DATATYPE) return TG_buildPCData(d, &data->datatype);
                if (tag == TN_DEVINF_DISPLAYNAME) return TG_buildPCData(d, &data->dname);
                if (tag == TN_DEVINF_SIZE) return TG_buildPCData(d, &data->size);
                // ValEnum may repeat, so each value is appended to a list, unlike the three single
                // fields above.
                return TG_buildPCDataList(d, &data->valenum);
            }
            default:
                return SML_ERR_XLT_MISSING_CONT;
        }
    });
}

// Replaces opaque PCDATA holding a WBXML DevInf document with extension PCDATA holding the decoded
// record. When there is nothing to convert, the caller's code comes back unchanged; once decoding
// starts, the result of the decoding is returned instead. *pcdata is replaced only on full
// success, so after a failure the caller still owns the original opaque data.
uint16_t TG_subdtdDecodeWbxml(uint16_t code, SmlPcdata **pcdata) {
    if (pcdata == nullptr || *pcdata == nullptr || (*pcdata)->contentType != SML_PCDATA_OPAQUE ||
        (*pcdata)->length == 0 || (*pcdata)->content == nullptr) {
        return code;
    }
    const uint32_t length = (*pcdata)->length;
    uint8_t *copy = static_cast<uint8_t *>(TG_smlLibMalloc(length));
    if (copy == nullptr) return code;  // conversion abandoned
    TG_smlLibMemcpy(copy, (*pcdata)->content, length);

    SmlDecoder *d = nullptr;
    SmlDevInfDevInf *devInf = nullptr;
    // A separate decoder with its own tag stack reads the embedded document, so the tags open in
    // the outer message are not disturbed. The 10 is both the stack's first capacity and its
    // growth step.
    uint16_t result = TG_xltDecCreate(&d, 10);
    const uint8_t *position = copy;
    if (result == QXA_ERR_OK)
        result = TG_xltDecWbxmlInit(copy + length - 1, &position, &d->scanner);
    if (result == QXA_ERR_OK) {
        // The cast relies on the scanner record beginning with the common SmlScanner part, through
        // which the decoder holds it.
        SmlWbxmlScanner *s = reinterpret_cast<SmlWbxmlScanner *>(d->scanner);
        d->charset = s->charset;
        s->ext = SML_EXT_DEVINF_PAGE;  // the document's tags are DevInf tags on page 0
        s->tagPage = 0;
        s->attributePage = 0;
        // No token has been read yet. With the kind undefined, TG_buildDevInfDevInfCmd cannot
        // mistake the state for an empty wrapper, so it goes on to read the first tag, and a
        // success here means devInf was really built.
        s->base.curToken.kind = TOK_UNDEF;
        result = TG_buildDevInfDevInfCmd(d, &devInf);
    }
    if (result == QXA_ERR_OK) {
        SmlPcdata *converted = static_cast<SmlPcdata *>(TG_smlLibMalloc(sizeof(SmlPcdata)));
        if (converted == nullptr) {
            // devInf has no owner until it is stored in the new PCDATA, so it has to be released
            // here when that allocation fails.
            TG_smlFreeDevInfDevInf(devInf);
            result = QXA_ERR_NO_MEMORY;
        } else {
            TG_smlLibMemset(converted, 0, sizeof *converted);
            converted->contentType = SML_PCDATA_EXTENSION;
            converted->extension = SML_EXT_DEVINF;
            converted->content = devInf;
            // The old PCDATA goes only after its replacement is complete, so no failure can leave
            // the caller without either. From here on the new PCDATA owns devInf.
            TG_smlFreePcdata(*pcdata);
            *pcdata = converted;
        }
    } else {
        TG_smlFreeDevInfDevInf(devInf);
    }
    // This also runs when creating the decoder failed and d is still null, which
    // TG_xltDecTerminate accepts. The copy is freed after it because the scanner was reading from
    // that buffer.
    TG_xltDecTerminate(d);
    TG_smlLibFree(copy);
    return result;
}

}  // extern "C"
