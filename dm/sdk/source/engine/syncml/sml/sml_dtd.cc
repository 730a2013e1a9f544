// SyncML element records: allocation with the mandatory members, recursive release, and PCDATA
// conversion. See sml_dtd.h for the ownership rules every record follows.
#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"

#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"

namespace {

// Zero-filled block of the record's size, or null.
template <typename T>
T *allocZeroed() {
    // The zero fill carries the error handling of this file: members not yet set are null, and the
    // release functions return at once on null, so a half-built record can be handed to its normal
    // release function.
    T *record = static_cast<T *>(TG_smlLibMalloc(sizeof(T)));
    if (record != nullptr) TG_smlLibMemset(record, 0, sizeof(T));
    return record;
}

// List node whose element is made by the given allocator; null (nothing left) when either fails.
template <typename T>
SmlItemList *allocListWith(T *(*allocElement)()) {
    // The node is made first and its next stays null from the zero fill, so the result is a
    // complete list of one element.
    SmlItemList *node = allocZeroed<SmlItemList>();
    if (node == nullptr) return nullptr;
    T *element = allocElement();
    if (element == nullptr) {
        // The element allocator cleans up after itself when it fails, so the node is the one block
        // left to give back.
        TG_smlLibFree(node);
        return nullptr;
    }
    node->element = element;
    return node;
}

// Releases a list node chain, each element with the given function.
template <typename T>
void freeListWith(SmlItemList *list, void (*freeElement)(T *)) {
    while (list != nullptr) {
        // The next pointer is read before the node is released, since the node's memory must not
        // be touched afterwards. An empty list is null and skips the loop.
        SmlItemList *next = list->next;
        freeElement(static_cast<T *>(list->element));
        TG_smlLibFree(list);
        list = next;
    }
}

// Generic command with CmdID and an item list of one item, under the given id.
SmlGenericCmd *allocGenericAs(SmlProtoElementId id) {
    // TG_smlAllocGeneric sets the id to SML_PE_GENERIC (23), and this overwrites it. For an Add
    // the record leaves with id 2, which still leads TG_smlFreeProtoElement to the same release
    // function.
    SmlGenericCmd *cmd = TG_smlAllocGeneric();
    if (cmd != nullptr) cmd->elementType = id;
    return cmd;
}

// Get and Put share one record shape and differ in the id stored here. The item list starts with
// one empty item; lang, cred and meta stay null until a caller sets them.
SmlGetPut *allocGetPutAs(SmlProtoElementId id) {
    SmlGetPut *cmd = allocZeroed<SmlGetPut>();
    if (cmd == nullptr) return nullptr;
    cmd->elementType = id;
    cmd->cmdID = TG_smlAllocPcdata();
    cmd->itemList = TG_smlAllocItemList();
    // Both allocations are attempted before the check. If one failed, the release function frees
    // the other and skips the null member.
    if (cmd->cmdID == nullptr || cmd->itemList == nullptr) {
        TG_smlFreeGetPut(cmd);
        return nullptr;
    }
    return cmd;
}

// Serves Atomic and Sequence, which have the same record. CmdID is the one member created; meta
// stays null.
SmlAtomic *allocAtomicAs(SmlProtoElementId id) {
    SmlAtomic *cmd = allocZeroed<SmlAtomic>();
    if (cmd == nullptr) return nullptr;
    cmd->elementType = id;
    cmd->cmdID = TG_smlAllocPcdata();
    if (cmd->cmdID == nullptr) {
        TG_smlFreeAtomic(cmd);
        return nullptr;
    }
    return cmd;
}

// Source and Target share this shape. locURI is created empty, while locName stays null to mean
// that it is absent.
SmlSourceTarget *allocSourceTarget() {
    SmlSourceTarget *st = allocZeroed<SmlSourceTarget>();
    if (st == nullptr) return nullptr;
    st->locURI = TG_smlAllocPcdata();
    if (st->locURI == nullptr) {
        // Nothing but the record itself exists at this point, so a plain free is enough.
        TG_smlLibFree(st);
        return nullptr;
    }
    return st;
}

}  // namespace

extern "C" {

// ---- Allocation ------------------------------------------------------------------------------

SmlPcdata *TG_smlAllocPcdata(void) { return allocZeroed<SmlPcdata>(); }

// The list owns its node and the empty PCDATA in it, and TG_smlFreePcdataList releases both.
SmlItemList *TG_smlAllocPcdataList(void) { return allocListWith<SmlPcdata>(TG_smlAllocPcdata); }

// The challenge comes with an empty meta PCDATA, so a caller can fill it without a null check.
SmlChal *TG_smlAllocChal(void) {
    SmlChal *chal = allocZeroed<SmlChal>();
    if (chal == nullptr) return nullptr;
    chal->meta = TG_smlAllocPcdata();
    if (chal->meta == nullptr) {
        TG_smlLibFree(chal);
        return nullptr;
    }
    return chal;
}

// Only data is created. meta stays null, and a caller that adds one passes its ownership to the
// record.
SmlCred *TG_smlAllocCred(void) {
    SmlCred *cred = allocZeroed<SmlCred>();
    if (cred == nullptr) return nullptr;
    cred->data = TG_smlAllocPcdata();
    if (cred->data == nullptr) {
        TG_smlLibFree(cred);
        return nullptr;
    }
    return cred;
}

SmlSourceTarget *TG_smlAllocSource(void) { return allocSourceTarget(); }

SmlSourceTarget *TG_smlAllocTarget(void) { return allocSourceTarget(); }

SmlItemList *TG_smlAllocSourceList(void) {
    return allocListWith<SmlSourceTarget>(TG_smlAllocSource);
}

// Builds nine blocks on success: the header, four PCDATA members, and two blocks each for target
// and source. respURI, cred and meta are left null.
SmlSyncHdr *TG_smlAllocSyncHdr(void) {
    SmlSyncHdr *hdr = allocZeroed<SmlSyncHdr>();
    if (hdr == nullptr) return nullptr;
    hdr->elementType = SML_PE_HEADER;
    hdr->verDTD = TG_smlAllocPcdata();
    hdr->verProto = TG_smlAllocPcdata();
    hdr->sessionID = TG_smlAllocPcdata();
    hdr->msgID = TG_smlAllocPcdata();
    hdr->target = TG_smlAllocTarget();
    hdr->source = TG_smlAllocSource();
    // One check covers the six members. A failure in the middle leaves a mix of valid and null
    // pointers, which TG_smlFreeSyncHdr accepts.
    if (hdr->verDTD == nullptr || hdr->verProto == nullptr || hdr->sessionID == nullptr ||
        hdr->msgID == nullptr || hdr->target == nullptr || hdr->source == nullptr) {
        TG_smlFreeSyncHdr(hdr);
        return nullptr;
    }
    return hdr;
}

// An item has no member created in advance: target, source, meta and data are null until set.
SmlItem *TG_smlAllocItem(void) { return allocZeroed<SmlItem>(); }

SmlItemList *TG_smlAllocItemList(void) { return allocListWith<SmlItem>(TG_smlAllocItem); }

// Four blocks make up the record: the command, its CmdID, one list node and one empty item. A
// caller can fill the first item directly and must append nodes for further ones.
SmlGenericCmd *TG_smlAllocGeneric(void) {
    SmlGenericCmd *cmd = allocZeroed<SmlGenericCmd>();
    if (cmd == nullptr) return nullptr;
    // The placeholder id is valid for release, so a record dropped before its final id is set can
    // still go through TG_smlFreeProtoElement.
    cmd->elementType = SML_PE_GENERIC;
    cmd->cmdID = TG_smlAllocPcdata();
    cmd->itemList = TG_smlAllocItemList();
    if (cmd->cmdID == nullptr || cmd->itemList == nullptr) {
        TG_smlFreeGeneric(cmd);
        return nullptr;
    }
    return cmd;
}

// These four commands use the same record and differ in the id, so TG_smlFreeGeneric releases any
// of them.
SmlGenericCmd *TG_smlAllocAdd(void) { return allocGenericAs(SML_PE_ADD); }
SmlGenericCmd *TG_smlAllocCopy(void) { return allocGenericAs(SML_PE_COPY); }
SmlGenericCmd *TG_smlAllocReplace(void) { return allocGenericAs(SML_PE_REPLACE); }
SmlGenericCmd *TG_smlAllocDelete(void) { return allocGenericAs(SML_PE_DELETE); }

// The item list is created with one empty item even if the alert will carry none. data, cred and
// correlator are left null.
SmlAlert *TG_smlAllocAlert(void) {
    SmlAlert *alert = allocZeroed<SmlAlert>();
    if (alert == nullptr) return nullptr;
    alert->elementType = SML_PE_ALERT;
    alert->cmdID = TG_smlAllocPcdata();
    alert->itemList = TG_smlAllocItemList();
    if (alert->cmdID == nullptr || alert->itemList == nullptr) {
        TG_smlFreeAlert(alert);
        return nullptr;
    }
    return alert;
}

// The stored id is the start id, as the end of a group has no record of its own.
SmlAtomic *TG_smlAllocAtomic(void) { return allocAtomicAs(SML_PE_ATOMIC_START); }
SmlAtomic *TG_smlAllocSequence(void) { return allocAtomicAs(SML_PE_SEQUENCE_START); }

// target, source, cred, meta and noc are left null, so code that reads a fresh record must test
// them.
SmlSync *TG_smlAllocSync(void) {
    SmlSync *sync = allocZeroed<SmlSync>();
    if (sync == nullptr) return nullptr;
    sync->elementType = SML_PE_SYNC_START;
    sync->cmdID = TG_smlAllocPcdata();
    if (sync->cmdID == nullptr) {
        TG_smlLibFree(sync);
        return nullptr;
    }
    return sync;
}

// Exec holds a single item directly, not a list, so the item is released with TG_smlFreeItemPtr.
SmlExec *TG_smlAllocExec(void) {
    SmlExec *exec = allocZeroed<SmlExec>();
    if (exec == nullptr) return nullptr;
    exec->elementType = SML_PE_EXEC;
    exec->cmdID = TG_smlAllocPcdata();
    exec->item = TG_smlAllocItem();
    if (exec->cmdID == nullptr || exec->item == nullptr) {
        TG_smlFreeExec(exec);
        return nullptr;
    }
    return exec;
}

// Either record can also be released through TG_smlFreeGetPut, which does not look at the id.
SmlGetPut *TG_smlAllocGet(void) { return allocGetPutAs(SML_PE_GET); }
SmlGetPut *TG_smlAllocPut(void) { return allocGetPutAs(SML_PE_PUT); }

// A map item pairs a target with a source. Both are created, each with an empty locURI, and if
// either fails the other is released.
SmlMapItem *TG_smlAllocMapItem(void) {
    SmlMapItem *item = allocZeroed<SmlMapItem>();
    if (item == nullptr) return nullptr;
    item->target = TG_smlAllocTarget();
    item->source = TG_smlAllocSource();
    if (item->target == nullptr || item->source == nullptr) {
        TG_smlFreeMapItemPtr(item);
        return nullptr;
    }
    return item;
}

SmlItemList *TG_smlAllocMapItemList(void) { return allocListWith<SmlMapItem>(TG_smlAllocMapItem); }

// Twelve blocks on success: the map and its CmdID, two each for target and source, one list node,
// and a map item of five. Any failure among them undoes the whole tree.
SmlMap *TG_smlAllocMap(void) {
    SmlMap *map = allocZeroed<SmlMap>();
    if (map == nullptr) return nullptr;
    map->elementType = SML_PE_MAP;
    map->cmdID = TG_smlAllocPcdata();
    map->target = TG_smlAllocTarget();
    map->source = TG_smlAllocSource();
    map->mapItemList = TG_smlAllocMapItemList();
    if (map->cmdID == nullptr || map->target == nullptr || map->source == nullptr ||
        map->mapItemList == nullptr) {
        TG_smlFreeMap(map);
        return nullptr;
    }
    return map;
}

// cmdRef is created but msgRef is not, in contrast to Status, where both are. A caller that needs
// msgRef has to attach one.
SmlResults *TG_smlAllocResults(void) {
    SmlResults *results = allocZeroed<SmlResults>();
    if (results == nullptr) return nullptr;
    results->elementType = SML_PE_RESULTS;
    results->cmdID = TG_smlAllocPcdata();
    results->cmdRef = TG_smlAllocPcdata();
    results->itemList = TG_smlAllocItemList();
    if (results->cmdID == nullptr || results->cmdRef == nullptr || results->itemList == nullptr) {
        TG_smlFreeResults(results);
        return nullptr;
    }
    return results;
}

// meta, data and a list of one source are created along with CmdID. target, cred and lang stay
// null.
SmlSearch *TG_smlAllocSearch(void) {
    SmlSearch *search = allocZeroed<SmlSearch>();
    if (search == nullptr) return nullptr;
    search->elementType = SML_PE_SEARCH;
    search->cmdID = TG_smlAllocPcdata();
    search->meta = TG_smlAllocPcdata();
    search->data = TG_smlAllocPcdata();
    search->sourceList = TG_smlAllocSourceList();
    if (search->cmdID == nullptr || search->meta == nullptr || search->data == nullptr ||
        search->sourceList == nullptr) {
        TG_smlFreeSearch(search);
        return nullptr;
    }
    return search;
}

// Both reference lists are plain PCDATA lists, so each node's element is an SmlPcdata, not an
// SmlSourceTarget.
SmlItemList *TG_smlAllocTargetRefList(void) { return TG_smlAllocPcdataList(); }
SmlItemList *TG_smlAllocSourceRefList(void) { return TG_smlAllocPcdataList(); }

// Creates the five PCDATA members a status is built from. The reference lists, cred, chal and the
// item list stay null, so a status starts without an item, unlike a generic command.
SmlStatus *TG_smlAllocStatus(void) {
    SmlStatus *status = allocZeroed<SmlStatus>();
    if (status == nullptr) return nullptr;
    status->elementType = SML_PE_STATUS;
    status->cmdID = TG_smlAllocPcdata();
    status->msgRef = TG_smlAllocPcdata();
    status->cmdRef = TG_smlAllocPcdata();
    status->cmd = TG_smlAllocPcdata();
    status->data = TG_smlAllocPcdata();
    if (status->cmdID == nullptr || status->msgRef == nullptr || status->cmdRef == nullptr ||
        status->cmd == nullptr || status->data == nullptr) {
        TG_smlFreeStatus(status);
        return nullptr;
    }
    return status;
}

// The id SML_PE_UNDEF (0) is not accepted by TG_smlFreeProtoElement, which answers
// SML_ERR_UNKNOWN_RECORD for this record and does not free it.
SmlUnknownProtoElement *TG_smlAllocUnknownProtoElement(void) {
    SmlUnknownProtoElement *element = allocZeroed<SmlUnknownProtoElement>();
    if (element != nullptr) element->elementType = SML_PE_UNDEF;
    return element;
}

// No member is created in advance, so each field must be tested for null before use.
SmlMetInf *TG_smlAllocMetInfMetInf(void) { return allocZeroed<SmlMetInf>(); }

// next is created and last stays null, so a null last can stand for an absent element.
SmlMetInfAnchor *TG_smlAllocMetInfAnchor(void) {
    SmlMetInfAnchor *anchor = allocZeroed<SmlMetInfAnchor>();
    if (anchor == nullptr) return nullptr;
    anchor->next = TG_smlAllocPcdata();
    if (anchor->next == nullptr) {
        TG_smlLibFree(anchor);
        return nullptr;
    }
    return anchor;
}

// free and freeid are created; shared stays null until a caller sets it.
SmlMetInfMem *TG_smlAllocMetInfMem(void) {
    SmlMetInfMem *mem = allocZeroed<SmlMetInfMem>();
    if (mem == nullptr) return nullptr;
    mem->free = TG_smlAllocPcdata();
    mem->freeid = TG_smlAllocPcdata();
    if (mem->free == nullptr || mem->freeid == nullptr) {
        TG_smlFreeMetinfMem(mem);
        return nullptr;
    }
    return mem;
}

// verdtd, devid and devtyp are created. The descriptive members, the datastore list and the
// extension list stay null and must be attached by the caller.
SmlDevInfDevInf *TG_smlAllocDevInfDevInf(void) {
    SmlDevInfDevInf *devInf = allocZeroed<SmlDevInfDevInf>();
    if (devInf == nullptr) return nullptr;
    devInf->verdtd = TG_smlAllocPcdata();
    devInf->devid = TG_smlAllocPcdata();
    devInf->devtyp = TG_smlAllocPcdata();
    if (devInf->verdtd == nullptr || devInf->devid == nullptr || devInf->devtyp == nullptr) {
        TG_smlFreeDevInfDevInf(devInf);
        return nullptr;
    }
    return devInf;
}

// The deepest allocation here, 18 blocks: the record, sourceref, two transfer records of three
// blocks, two lists of four, synccap and dsmem. displayname and maxguidsize are left null.
SmlDevInfDatastore *TG_smlAllocDevInfDatastore(void) {
    SmlDevInfDatastore *ds = allocZeroed<SmlDevInfDatastore>();
    if (ds == nullptr) return nullptr;
    ds->sourceref = TG_smlAllocPcdata();
    ds->rxpref = TG_smlAllocDevInfXmit();
    ds->txpref = TG_smlAllocDevInfXmit();
    ds->synccap = TG_smlAllocDevInfSyncCap();
    // rxpref and the first element of rxList are separate records. Pointing one at the other would
    // release it twice.
    ds->rxList = TG_smlAllocDevInfXmitList();
    ds->txList = TG_smlAllocDevInfXmitList();
    ds->dsmem = TG_smlAllocDevInfDSMem();
    if (ds->sourceref == nullptr || ds->rxpref == nullptr || ds->txpref == nullptr ||
        ds->synccap == nullptr || ds->rxList == nullptr || ds->txList == nullptr ||
        ds->dsmem == nullptr) {
        TG_smlFreeDevInfDatastore(ds);
        return nullptr;
    }
    return ds;
}

SmlItemList *TG_smlAllocDevInfDatastoreList(void) {
    return allocListWith<SmlDevInfDatastore>(TG_smlAllocDevInfDatastore);
}

// Both the content type and its version are created; if one fails the record is released as a
// whole.
SmlDevInfXmit *TG_smlAllocDevInfXmit(void) {
    SmlDevInfXmit *xmit = allocZeroed<SmlDevInfXmit>();
    if (xmit == nullptr) return nullptr;
    xmit->cttype = TG_smlAllocPcdata();
    xmit->verct = TG_smlAllocPcdata();
    if (xmit->cttype == nullptr || xmit->verct == nullptr) {
        TG_smlFreeDevInfXmit(xmit);
        return nullptr;
    }
    return xmit;
}

SmlItemList *TG_smlAllocDevInfXmitList(void) {
    return allocListWith<SmlDevInfXmit>(TG_smlAllocDevInfXmit);
}

// These records start with null members, so an element nested in them exists only once a caller
// attaches it.
SmlDevInfDSMem *TG_smlAllocDevInfDSMem(void) { return allocZeroed<SmlDevInfDSMem>(); }
SmlDevInfSyncCap *TG_smlAllocDevInfSyncCap(void) { return allocZeroed<SmlDevInfSyncCap>(); }
SmlDevInfExt *TG_smlAllocDevInfExt(void) { return allocZeroed<SmlDevInfExt>(); }

SmlItemList *TG_smlAllocDevInfExtList(void) {
    return allocListWith<SmlDevInfExt>(TG_smlAllocDevInfExt);
}

// Creates the chain down to the first property name: the record, cttype, a list node, a property,
// its data record and the name, six blocks. verct stays null.
SmlDevInfCTCap *TG_smlAllocDevInfCTCap(void) {
    SmlDevInfCTCap *ctCap = allocZeroed<SmlDevInfCTCap>();
    if (ctCap == nullptr) return nullptr;
    ctCap->cttype = TG_smlAllocPcdata();
    ctCap->prop = TG_smlAllocDevInfCTDataPropList();
    if (ctCap->cttype == nullptr || ctCap->prop == nullptr) {
        TG_smlFreeDevInfCTCap(ctCap);
        return nullptr;
    }
    return ctCap;
}

SmlItemList *TG_smlAllocDevInfCtcapList(void) {
    return allocListWith<SmlDevInfCTCap>(TG_smlAllocDevInfCTCap);
}

// The inner prop record holds the property's own name and values. The size limits, display name
// and param list stay null.
SmlDevInfCTDataProp *TG_smlAllocDevInfCTDataProp(void) {
    SmlDevInfCTDataProp *prop = allocZeroed<SmlDevInfCTDataProp>();
    if (prop == nullptr) return nullptr;
    prop->prop = TG_smlAllocDevInfCTData();
    if (prop->prop == nullptr) {
        TG_smlLibFree(prop);
        return nullptr;
    }
    return prop;
}

SmlItemList *TG_smlAllocDevInfCTDataPropList(void) {
    return allocListWith<SmlDevInfCTDataProp>(TG_smlAllocDevInfCTDataProp);
}

// name is created empty. dname, valenum, datatype and size stay null.
SmlDevInfCTData *TG_smlAllocDevInfCTData(void) {
    SmlDevInfCTData *data = allocZeroed<SmlDevInfCTData>();
    if (data == nullptr) return nullptr;
    data->name = TG_smlAllocPcdata();
    if (data->name == nullptr) {
        TG_smlLibFree(data);
        return nullptr;
    }
    return data;
}

SmlItemList *TG_smlAllocDevInfCTDataList(void) {
    return allocListWith<SmlDevInfCTData>(TG_smlAllocDevInfCTData);
}

// ---- Release ---------------------------------------------------------------------------------

uint16_t TG_smlFreeProtoElement(void *element) {
    // Null counts as released, so callers can pass an optional record without testing it.
    if (element == nullptr) return QXA_ERR_OK;
    // Reads the record's first word, which must be the element id. The id picks the record shape,
    // so a wrong id would release the memory with the wrong layout.
    switch (*static_cast<SmlProtoElementId *>(element)) {
        case SML_PE_ADD:
        case SML_PE_COPY:
        case SML_PE_DELETE:
        case SML_PE_REPLACE:
        case SML_PE_GENERIC:
            TG_smlFreeGeneric(static_cast<SmlGenericCmd *>(element));
            break;
        // Ids that share a record type share a case, while a type of its own needs a case of its
        // own. A new command id must be added here, or its records are refused.
        case SML_PE_ALERT:
            TG_smlFreeAlert(static_cast<SmlAlert *>(element));
            break;
        case SML_PE_ATOMIC_START:
        case SML_PE_SEQUENCE_START:
        // The decoder's group id is accepted next to the start ids, so a record can be released
        // before it is known to be Atomic or Sequence.
        case SML_PE_CMD_GROUP:
            TG_smlFreeAtomic(static_cast<SmlAtomic *>(element));
            break;
        case SML_PE_EXEC:
            TG_smlFreeExec(static_cast<SmlExec *>(element));
            break;
        case SML_PE_GET:
        case SML_PE_PUT:
        case SML_PE_PUT_GET:
            TG_smlFreeGetPut(static_cast<SmlGetPut *>(element));
            break;
        case SML_PE_MAP:
            TG_smlFreeMap(static_cast<SmlMap *>(element));
            break;
        case SML_PE_RESULTS:
            TG_smlFreeResults(static_cast<SmlResults *>(element));
            break;
        case SML_PE_SEARCH:
            TG_smlFreeSearch(static_cast<SmlSearch *>(element));
            break;
        case SML_PE_STATUS:
            TG_smlFreeStatus(static_cast<SmlStatus *>(element));
            break;
        case SML_PE_SYNC_START:
            TG_smlFreeSync(static_cast<SmlSync *>(element));
            break;
        case SML_PE_HEADER:
            TG_smlFreeSyncHdr(static_cast<SmlSyncHdr *>(element));
            break;
        default:
            // Nothing has been freed at this point, and the record remains the caller's. The ids
            // without a record, such as SML_PE_FINAL, also end up here.
            return SML_ERR_UNKNOWN_RECORD;
    }
    return QXA_ERR_OK;
}

// Members go first and the record last, because the pointers are read from the record. Optional
// members such as respURI and cred are released too, so whatever is attached to the header becomes
// its property.
void TG_smlFreeSyncHdr(SmlSyncHdr *hdr) {
    if (hdr == nullptr) return;
    TG_smlFreePcdata(hdr->verDTD);
    TG_smlFreePcdata(hdr->verProto);
    TG_smlFreePcdata(hdr->sessionID);
    TG_smlFreePcdata(hdr->msgID);
    TG_smlFreeSourceTargetPtr(hdr->target);
    TG_smlFreeSourceTargetPtr(hdr->source);
    TG_smlFreePcdata(hdr->respURI);
    TG_smlFreeCredPtr(hdr->cred);
    TG_smlFreePcdata(hdr->meta);
    TG_smlLibFree(hdr);
}

// Does not look at the id, so it also serves the allocator's failure path, where the id is still
// SML_PE_GENERIC.
void TG_smlFreeGeneric(SmlGenericCmd *cmd) {
    if (cmd == nullptr) return;
    TG_smlFreePcdata(cmd->cmdID);
    TG_smlFreeCredPtr(cmd->cred);
    TG_smlFreePcdata(cmd->meta);
    TG_smlFreeItemList(cmd->itemList);
    TG_smlLibFree(cmd);
}

// The correlator is freed with the rest, so a caller that wants to keep it for a later message
// must copy it first, for example with TG_smlPcdataDup.
void TG_smlFreeAlert(SmlAlert *alert) {
    if (alert == nullptr) return;
    TG_smlFreePcdata(alert->cmdID);
    TG_smlFreeCredPtr(alert->cred);
    TG_smlFreePcdata(alert->data);
    TG_smlFreeItemList(alert->itemList);
    TG_smlFreePcdata(alert->correlator);
    TG_smlLibFree(alert);
}

// Releases the group's own record. Commands inside an Atomic or Sequence are not linked from it
// and need their own release.
void TG_smlFreeAtomic(SmlAtomic *atomic) {
    if (atomic == nullptr) return;
    TG_smlFreePcdata(atomic->cmdID);
    TG_smlFreePcdata(atomic->meta);
    TG_smlLibFree(atomic);
}

// Like a group, a Sync record does not hold the commands that follow it, so those are released
// separately.
void TG_smlFreeSync(SmlSync *sync) {
    if (sync == nullptr) return;
    TG_smlFreePcdata(sync->cmdID);
    TG_smlFreeCredPtr(sync->cred);
    TG_smlFreeSourceTargetPtr(sync->target);
    TG_smlFreeSourceTargetPtr(sync->source);
    TG_smlFreePcdata(sync->meta);
    TG_smlFreePcdata(sync->noc);
    TG_smlLibFree(sync);
}

void TG_smlFreeExec(SmlExec *exec) {
    if (exec == nullptr) return;
    TG_smlFreePcdata(exec->cmdID);
    TG_smlFreeCredPtr(exec->cred);
    TG_smlFreePcdata(exec->meta);
    TG_smlFreeItemPtr(exec->item);
    TG_smlFreePcdata(exec->correlator);
    TG_smlLibFree(exec);
}

// Handles Get and Put alike; a member that one of them does not use is null and skipped.
void TG_smlFreeGetPut(SmlGetPut *getPut) {
    if (getPut == nullptr) return;
    TG_smlFreePcdata(getPut->cmdID);
    TG_smlFreePcdata(getPut->lang);
    TG_smlFreeCredPtr(getPut->cred);
    TG_smlFreePcdata(getPut->meta);
    TG_smlFreeItemList(getPut->itemList);
    TG_smlLibFree(getPut);
}

// The target and source here belong to the map itself. Each map item owns another pair, which goes
// with the list.
void TG_smlFreeMap(SmlMap *map) {
    if (map == nullptr) return;
    TG_smlFreePcdata(map->cmdID);
    TG_smlFreeSourceTargetPtr(map->target);
    TG_smlFreeSourceTargetPtr(map->source);
    TG_smlFreeCredPtr(map->cred);
    TG_smlFreePcdata(map->meta);
    TG_smlFreeMapItemList(map->mapItemList);
    TG_smlLibFree(map);
}

// targetRef and sourceRef are single PCDATA members here, whereas Status keeps lists of them.
void TG_smlFreeResults(SmlResults *results) {
    if (results == nullptr) return;
    TG_smlFreePcdata(results->cmdID);
    TG_smlFreePcdata(results->msgRef);
    TG_smlFreePcdata(results->cmdRef);
    TG_smlFreePcdata(results->meta);
    TG_smlFreePcdata(results->targetRef);
    TG_smlFreePcdata(results->sourceRef);
    TG_smlFreeItemList(results->itemList);
    TG_smlLibFree(results);
}

// The source list holds SmlSourceTarget elements, so it needs its own list function and not the
// one for PCDATA.
void TG_smlFreeSearch(SmlSearch *search) {
    if (search == nullptr) return;
    TG_smlFreePcdata(search->cmdID);
    TG_smlFreeCredPtr(search->cred);
    TG_smlFreeSourceTargetPtr(search->target);
    TG_smlFreeSourceList(search->sourceList);
    TG_smlFreePcdata(search->lang);
    TG_smlFreePcdata(search->meta);
    TG_smlFreePcdata(search->data);
    TG_smlLibFree(search);
}

// Seven of these members are not created by the allocator or may be null after a failed
// allocation; null lists and null records pass through harmlessly.
void TG_smlFreeStatus(SmlStatus *status) {
    if (status == nullptr) return;
    TG_smlFreePcdata(status->cmdID);
    TG_smlFreePcdata(status->msgRef);
    TG_smlFreePcdata(status->cmdRef);
    TG_smlFreePcdata(status->cmd);
    TG_smlFreeTargetRefList(status->targetRefList);
    TG_smlFreeSourceRefList(status->sourceRefList);
    TG_smlFreeCredPtr(status->cred);
    TG_smlFreeChalPtr(status->chal);
    TG_smlFreePcdata(status->data);
    TG_smlFreeItemList(status->itemList);
    TG_smlLibFree(status);
}

// The item owns both addresses. One SmlSourceTarget must not be attached to two items, or it would
// be released twice.
void TG_smlFreeItemPtr(SmlItem *item) {
    if (item == nullptr) return;
    TG_smlFreeSourceTargetPtr(item->target);
    TG_smlFreeSourceTargetPtr(item->source);
    TG_smlFreePcdata(item->meta);
    TG_smlFreePcdata(item->data);
    TG_smlLibFree(item);
}

// Releases the whole chain from the given node on. To drop one item from the middle, unlink its
// node and set its next to null first.
void TG_smlFreeItemList(SmlItemList *list) { freeListWith<SmlItem>(list, TG_smlFreeItemPtr); }

// Sources and targets have the same type and come from the same allocator, so one function
// releases both.
void TG_smlFreeSourceTargetPtr(SmlSourceTarget *sourceTarget) {
    if (sourceTarget == nullptr) return;
    TG_smlFreePcdata(sourceTarget->locURI);
    TG_smlFreePcdata(sourceTarget->locName);
    TG_smlLibFree(sourceTarget);
}

void TG_smlFreeSourceList(SmlItemList *list) {
    freeListWith<SmlSourceTarget>(list, TG_smlFreeSourceTargetPtr);
}

void TG_smlFreeTargetRefList(SmlItemList *list) { TG_smlFreePcdataList(list); }
void TG_smlFreeSourceRefList(SmlItemList *list) { TG_smlFreePcdataList(list); }

// Also runs on an item with just one of its two addresses, when TG_smlAllocMapItem could not
// create the other.
void TG_smlFreeMapItemPtr(SmlMapItem *mapItem) {
    if (mapItem == nullptr) return;
    TG_smlFreeSourceTargetPtr(mapItem->target);
    TG_smlFreeSourceTargetPtr(mapItem->source);
    TG_smlLibFree(mapItem);
}

void TG_smlFreeMapItemList(SmlItemList *list) {
    freeListWith<SmlMapItem>(list, TG_smlFreeMapItemPtr);
}

// meta may be null here, since the allocator creates data alone.
void TG_smlFreeCredPtr(SmlCred *cred) {
    if (cred == nullptr) return;
    TG_smlFreePcdata(cred->meta);
    TG_smlFreePcdata(cred->data);
    TG_smlLibFree(cred);
}

void TG_smlFreeChalPtr(SmlChal *chal) {
    if (chal == nullptr) return;
    TG_smlFreePcdata(chal->meta);
    TG_smlLibFree(chal);
}

void TG_smlFreePcdata(SmlPcdata *pcdata) {
    if (pcdata == nullptr) return;
    // An extension's content is a record tree with pointers of its own, so it needs a typed
    // release. Freeing it as one block would leak the nested members.
    if (pcdata->contentType == SML_PCDATA_EXTENSION) {
        switch (pcdata->extension) {
            case SML_EXT_METINF:
                // The extension kind decides the cast, so it must match what content points to. A
                // null content is accepted, because the typed release functions return on null.
                TG_smlFreeMetinfMetinf(static_cast<SmlMetInf *>(pcdata->content));
                break;
            case SML_EXT_DEVINF:
                TG_smlFreeDevInfDevInf(static_cast<SmlDevInfDevInf *>(pcdata->content));
                break;
            case SML_EXT_TNDS:
                TG_TNDS_freeMgmtTree(static_cast<TndsMgmtTree *>(pcdata->content));
                break;
            default:
                // No part of the toolkit makes an extension of another kind; its record shape
                // is unknown, so it is left alone rather than released as raw bytes.
                break;
        }
    } else {
        // The PCDATA owns its bytes, which must come from the toolkit's allocator. A string
        // literal or a borrowed buffer must be copied before it is attached.
        TG_smlLibFree(pcdata->content);
    }
    TG_smlLibFree(pcdata);
}

void TG_smlFreePcdataList(SmlItemList *list) { freeListWith<SmlPcdata>(list, TG_smlFreePcdata); }

// The members are PCDATA again, so this function and TG_smlFreePcdata can call each other. The
// recursion ends because the records form a tree.
void TG_smlFreeMetinfMetinf(SmlMetInf *metInf) {
    if (metInf == nullptr) return;
    TG_smlFreePcdata(metInf->format);
    TG_smlFreePcdata(metInf->type);
    TG_smlFreePcdata(metInf->mark);
    TG_smlFreePcdata(metInf->size);
    TG_smlFreePcdata(metInf->nextnonce);
    TG_smlFreePcdata(metInf->version);
    TG_smlFreePcdata(metInf->maxmsgsize);
    TG_smlFreePcdata(metInf->maxobjsize);
    TG_smlFreeMetinfMem(metInf->mem);
    // emiList is a list of PCDATA, while mem and anchor are single records with release functions
    // of their own.
    TG_smlFreePcdataList(metInf->emiList);
    TG_smlFreeMetinfAnchor(metInf->anchor);
    TG_smlLibFree(metInf);
}

void TG_smlFreeMetinfAnchor(SmlMetInfAnchor *anchor) {
    if (anchor == nullptr) return;
    TG_smlFreePcdata(anchor->last);
    TG_smlFreePcdata(anchor->next);
    TG_smlLibFree(anchor);
}

void TG_smlFreeMetinfMem(SmlMetInfMem *mem) {
    if (mem == nullptr) return;
    TG_smlFreePcdata(mem->shared);
    TG_smlFreePcdata(mem->free);
    TG_smlFreePcdata(mem->freeid);
    TG_smlLibFree(mem);
}

// The two lists bring down whole subtrees: each datastore releases its transfer records,
// capabilities and memory limits in turn.
void TG_smlFreeDevInfDevInf(SmlDevInfDevInf *devInf) {
    if (devInf == nullptr) return;
    TG_smlFreePcdata(devInf->verdtd);
    TG_smlFreePcdata(devInf->man);
    TG_smlFreePcdata(devInf->mod);
    TG_smlFreePcdata(devInf->oem);
    TG_smlFreePcdata(devInf->fwv);
    TG_smlFreePcdata(devInf->swv);
    TG_smlFreePcdata(devInf->hwv);
    TG_smlFreePcdata(devInf->devid);
    TG_smlFreePcdata(devInf->devtyp);
    TG_smlFreeDevInfDatastoreList(devInf->datastoreList);
    TG_smlFreeDevInfExtList(devInf->extList);
    TG_smlLibFree(devInf);
}

// Each preferred transfer record is released apart from the list of the same direction, which
// matches the separate blocks made by the allocator.
void TG_smlFreeDevInfDatastore(SmlDevInfDatastore *datastore) {
    if (datastore == nullptr) return;
    TG_smlFreePcdata(datastore->sourceref);
    TG_smlFreePcdata(datastore->displayname);
    TG_smlFreePcdata(datastore->maxguidsize);
    TG_smlFreeDevInfXmit(datastore->rxpref);
    TG_smlFreeDevInfXmitList(datastore->rxList);
    TG_smlFreeDevInfXmit(datastore->txpref);
    TG_smlFreeDevInfXmitList(datastore->txList);
    TG_smlFreeDevInfDSMem(datastore->dsmem);
    TG_smlFreeDevInfSynccap(datastore->synccap);
    TG_smlLibFree(datastore);
}

void TG_smlFreeDevInfDatastoreList(SmlItemList *list) {
    freeListWith<SmlDevInfDatastore>(list, TG_smlFreeDevInfDatastore);
}

void TG_smlFreeDevInfXmit(SmlDevInfXmit *xmit) {
    if (xmit == nullptr) return;
    TG_smlFreePcdata(xmit->cttype);
    TG_smlFreePcdata(xmit->verct);
    TG_smlLibFree(xmit);
}

void TG_smlFreeDevInfXmitList(SmlItemList *list) {
    freeListWith<SmlDevInfXmit>(list, TG_smlFreeDevInfXmit);
}

void TG_smlFreeDevInfDSMem(SmlDevInfDSMem *dsmem) {
    if (dsmem == nullptr) return;
    TG_smlFreePcdata(dsmem->maxmem);
    TG_smlFreePcdata(dsmem->maxid);
    TG_smlLibFree(dsmem);
}

// The sync types are plain PCDATA values, so the list needs no record type of its own.
void TG_smlFreeDevInfSynccap(SmlDevInfSyncCap *syncCap) {
    if (syncCap == nullptr) return;
    TG_smlFreePcdataList(syncCap->syncTypeList);
    TG_smlLibFree(syncCap);
}

// One extension has a single name and a list of values; a null list means that no value was
// attached.
void TG_smlFreeDevInfExt(SmlDevInfExt *ext) {
    if (ext == nullptr) return;
    TG_smlFreePcdata(ext->xnam);
    TG_smlFreePcdataList(ext->xValList);
    TG_smlLibFree(ext);
}

void TG_smlFreeDevInfExtList(SmlItemList *list) {
    freeListWith<SmlDevInfExt>(list, TG_smlFreeDevInfExt);
}

// Starts the descent through properties, their data records and their parameter lists.
void TG_smlFreeDevInfCTCap(SmlDevInfCTCap *ctCap) {
    if (ctCap == nullptr) return;
    TG_smlFreePcdata(ctCap->cttype);
    TG_smlFreePcdata(ctCap->verct);
    TG_smlFreeDevInfCTDataPropList(ctCap->prop);
    TG_smlLibFree(ctCap);
}

void TG_smlFreeDevInfCtcapList(SmlItemList *list) {
    freeListWith<SmlDevInfCTCap>(list, TG_smlFreeDevInfCTCap);
}

// param is a list of the same record type as prop, so a property and its parameters end up in the
// same release function.
void TG_smlFreeDevInfCTDataProp(SmlDevInfCTDataProp *prop) {
    if (prop == nullptr) return;
    TG_smlFreeDevInfCTData(prop->prop);
    TG_smlFreePcdata(prop->maxOccur);
    TG_smlFreePcdata(prop->maxSize);
    TG_smlFreePcdata(prop->noTruncate);
    TG_smlFreePcdata(prop->displayName);
    TG_smlFreeDevInfCTDataList(prop->param);
    TG_smlLibFree(prop);
}

void TG_smlFreeDevInfCTDataPropList(SmlItemList *list) {
    freeListWith<SmlDevInfCTDataProp>(list, TG_smlFreeDevInfCTDataProp);
}

// valenum is a list and the other members are single PCDATA values, so it must go through the list
// function.
void TG_smlFreeDevInfCTData(SmlDevInfCTData *data) {
    if (data == nullptr) return;
    TG_smlFreePcdata(data->name);
    TG_smlFreePcdata(data->dname);
    TG_smlFreePcdataList(data->valenum);
    TG_smlFreePcdata(data->datatype);
    TG_smlFreePcdata(data->size);
    TG_smlLibFree(data);
}

void TG_smlFreeDevInfCTDataList(SmlItemList *list) {
    freeListWith<SmlDevInfCTData>(list, TG_smlFreeDevInfCTData);
}

// Releases the header values and then the node forest, as firstNode leads to its siblings as well
// as to its children.
void TG_TNDS_freeMgmtTree(TndsMgmtTree *tree) {
    if (tree == nullptr) return;
    TG_smlFreePcdata(tree->verDTD);
    TG_smlFreePcdata(tree->man);
    TG_smlFreePcdata(tree->mod);
    TG_TNDS_freeMgmtNode(tree->firstNode);
    TG_smlLibFree(tree);
}

void TG_TNDS_freeMgmtNode(TndsMgmtNode *node) {
    // Iterative along the sibling chain so that long sibling lists cost no stack; recursive only
    // into children, whose depth is that of the tree.
    while (node != nullptr) {
        // Saved first because the node is freed before the loop moves on. The caller's node takes
        // its later siblings with it, so a single node must be unlinked before it is passed in.
        TndsMgmtNode *next = node->next;
        // Children go before their parent. For a node A with child A1 and sibling B, the order is
        // A1, A, B.
        TG_TNDS_freeMgmtNode(node->firstChild);
        TG_smlFreePcdata(node->nodeName);
        TG_smlFreePcdata(node->title);
        TG_smlFreePcdata(node->path);
        TG_smlFreePcdata(node->value);
        TG_smlFreePcdata(node->acl);
        TG_smlFreePcdata(node->format);
        TG_smlFreePcdata(node->tstamp);
        TG_smlFreePcdata(node->type);
        TG_smlFreePcdata(node->verNo);
        TG_smlLibFree(node);
        node = next;
    }
}

void TG_smlFreeTNDSMgmtNode(void *record) {
    if (record == nullptr) return;
    // Reads the record as an array of pointers, so positions 0, 1, 4 and 5 must each hold a PCDATA
    // pointer or null. Positions 2 and 3 are not followed.
    SmlPcdata **words = static_cast<SmlPcdata **>(record);
    TG_smlFreePcdata(words[0]);
    TG_smlFreePcdata(words[1]);
    TG_smlFreePcdata(words[4]);
    TG_smlFreePcdata(words[5]);
    TG_smlLibFree(record);
}

// ---- Aliases ---------------------------------------------------------------------------------

SmlDevInfDevInf *TG_DEVINF_allocDevInf(void) { return TG_smlAllocDevInfDevInf(); }
// The aliases forward to the functions above without extra state, so a record made under one name
// may be released under the other.
void TG_DEVINF_freeDevInf(SmlDevInfDevInf *devInf) { TG_smlFreeDevInfDevInf(devInf); }
SmlItemList *TG_DEVINF_allocDevInfExtList(void) { return TG_smlAllocDevInfExtList(); }
SmlItemList *TG_DEVINF_allocDevInfDatastoreList(void) { return TG_smlAllocDevInfDatastoreList(); }
void TG_DEVINF_FreeDevInfDatastoreList(SmlItemList *list) { TG_smlFreeDevInfDatastoreList(list); }
SmlDevInfDatastore *TG_DEVINF_allocDevInfDatastore(void) { return TG_smlAllocDevInfDatastore(); }
void TG_DEVINF_FreeDevInfDatastore(SmlDevInfDatastore *datastore) {
    TG_smlFreeDevInfDatastore(datastore);
}
SmlGenericCmd *TG_TDS_allocGeneric(void) { return TG_smlAllocGeneric(); }
SmlItemList *TG_TDS_allocPcdataList(void) { return TG_smlAllocPcdataList(); }
SmlMetInfAnchor *TG_TDS_AllocMetInfAnchor(void) { return TG_smlAllocMetInfAnchor(); }
void TG_TDS_FreeMetInfAnchor(SmlMetInfAnchor *anchor) { TG_smlFreeMetinfAnchor(anchor); }

// ---- PCDATA conversion -----------------------------------------------------------------------

SmlPcdata *TG_smlString2Pcdata(const char *text) {
    // Null text gives null, the same answer as a failed allocation, so a caller that must tell
    // them apart has to test the text itself.
    if (text == nullptr) return nullptr;
    SmlPcdata *pcdata = TG_smlAllocPcdata();
    if (pcdata == nullptr) return nullptr;
    // The text is copied, so the caller keeps its own string and may change or free it afterwards.
    char *copy = TG_smlLibStrdup(text);
    if (copy == nullptr) {
        // content has not been set yet, so freeing the bare record is enough.
        TG_smlLibFree(pcdata);
        return nullptr;
    }
    pcdata->contentType = SML_PCDATA_STRING;
    // The length leaves out the terminator: "abc" is stored with length 3, although the copied
    // block has a fourth byte for the zero.
    pcdata->length = static_cast<uint32_t>(TG_smlLibStrlen(text));
    pcdata->content = copy;
    return pcdata;
}

char *TG_smlPcdata2String(const SmlPcdata *pcdata) {
    if (pcdata == nullptr) return nullptr;
    // The length is widened before 1 is added. With a 64-bit size_t a length of 0xFFFFFFFF then
    // asks for 0x100000000 bytes and does not wrap to 0.
    char *text = static_cast<char *>(TG_smlLibMalloc(static_cast<size_t>(pcdata->length) + 1));
    if (text == nullptr) return nullptr;
    if (pcdata->content != nullptr) {
        // Copies by length and does not stop at a zero byte. Content with an embedded zero is
        // copied in full, but looks shorter to string functions.
        TG_smlLibMemcpy(text, pcdata->content, pcdata->length);
    } else {
        // A length without content gives that many zero bytes, so the caller receives an empty
        // string and not uninitialized memory.
        TG_smlLibMemset(text, 0, pcdata->length);
    }
    // PCDATA bytes need not end in a zero, so the terminator is added in the extra byte. The
    // result belongs to the caller.
    text[pcdata->length] = '\0';
    return text;
}

SmlPcdata *TG_smlPcdataDup(const SmlPcdata *pcdata) {
    if (pcdata == nullptr) return nullptr;
    SmlPcdata *copy = TG_smlAllocPcdata();
    if (copy == nullptr) return nullptr;
    // One byte more than the length keeps the copy terminated: length 3 takes a block of 4. A
    // length of 0 still gets one byte, so content is not null in the copy.
    const size_t blockSize = static_cast<size_t>(pcdata->length) + 1;
    char *bytes = static_cast<char *>(TG_smlLibMalloc(blockSize));
    if (bytes == nullptr) {
        TG_smlLibFree(copy);
        return nullptr;
    }
    // Filling the whole block covers both the terminator and the case of a source without content,
    // where no bytes are copied.
    TG_smlLibMemset(bytes, 0, blockSize);
    if (pcdata->content != nullptr) TG_smlLibMemcpy(bytes, pcdata->content, pcdata->length);
    copy->contentType = pcdata->contentType;
    copy->length = pcdata->length;
    // Attached after both allocations have succeeded. The copy has its own byte block, so the two
    // can be released in either order.
    copy->content = bytes;
    return copy;
}

}  // extern "C"
