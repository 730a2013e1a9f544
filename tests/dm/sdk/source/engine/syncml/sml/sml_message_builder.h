// Builders of the complete client message used by the encoder and oracle tests: a SyncHdr with
// Cred and MaxMsgSize meta, Alert 1201, a Replace of several ./DevInfo leaves, a Status, a Results
// and Final, written through the command writers.
#pragma once

#include "tests/dm/sdk/source/engine/syncml/sml/sml_test_fixture.h"

namespace tavi::test::sml {

// Builds the header that opens the message; the caller frees it with TG_smlFreeSyncHdr. The target
// address contains an ampersand so that the XML encoder has to escape it, as clientMessageXml
// expects.
inline SmlSyncHdr *clientHeader() {
    SmlSyncHdr *h = TG_smlAllocSyncHdr();
    setStr(&h->verDTD, "1.2");
    setStr(&h->verProto, "DM/1.2");
    setStr(&h->sessionID, "1");
    setStr(&h->msgID, "1");
    setStr(&h->target->locURI, "http://dm.example.com/manage?a=1&b=2");
    setStr(&h->source->locURI, "IMEI:350000000000001");
    h->source->locName = str("user");
    h->cred = TG_smlAllocCred();
    h->cred->meta = metaFormatType("b64", "syncml:auth-md5");
    setStr(&h->cred->data, "ZGlnZXN0");
    // The size limit travels as a MetInf record wrapped in an extension, and comes out as a
    // MaxMsgSize element inside the header's Meta.
    SmlMetInf *m = TG_smlAllocMetInfMetInf();
    m->maxmsgsize = str("10000");
    h->meta = extension(SML_EXT_METINF, m);
    return h;
}

inline SmlAlert *clientAlert() {
    SmlAlert *a = TG_smlAllocAlert();
    setStr(&a->cmdID, "1");
    a->data = str("1201");
    // The allocator supplies an item list, but this alert carries no Item. The pointer is cleared
    // after the free so that releasing the alert later does not reach the freed list.
    TG_smlFreeItemList(a->itemList);
    a->itemList = nullptr;
    return a;
}

// Returns a single list node that the caller links into a command. A null format leaves Meta out,
// so the leaf is written with only Source and Data.
inline SmlItemList *leafItem(const char *uri, const char *value, const char *format) {
    SmlItemList *node = TG_smlAllocItemList();
    SmlItem *item = static_cast<SmlItem *>(node->element);
    item->source = locUri(uri);
    if (format != nullptr) item->meta = metaFormatType(format, nullptr);
    item->data = str(value);
    return node;
}

inline SmlGenericCmd *devInfoReplace() {
    SmlGenericCmd *r = TG_smlAllocReplace();
    setStr(&r->cmdID, "2");
    // The allocator's own list is released first, since the assignment below would otherwise lose
    // the only pointer to it.
    TG_smlFreeItemList(r->itemList);
    r->itemList = leafItem("./DevInfo/DevId", "IMEI:350000000000001", "chr");
    SmlItemList *tail = r->itemList;
    // Stores the new node in the old tail's next, then moves tail onto it, which keeps the leaves
    // in the order they are written here. Only the first and last leaves have a format, so the
    // message covers items with and without Meta.
    tail = tail->next = leafItem("./DevInfo/Man", "Maker", nullptr);
    tail = tail->next = leafItem("./DevInfo/Mod", "Model-9", nullptr);
    tail = tail->next = leafItem("./DevInfo/DmV", "1.2", nullptr);
    tail->next = leafItem("./DevInfo/Lang", "en-US", "chr");
    return r;
}

inline SmlStatus *clientStatus() {
    SmlStatus *s = headerStatus("3");
    s->targetRefList = TG_smlAllocTargetRefList();
    // The list element is a generic pointer, so its address is cast to let setStr put the text
    // straight into the first node.
    setStr(reinterpret_cast<SmlPcdata **>(&s->targetRefList->element), "IMEI:350000000000001");
    s->sourceRefList = TG_smlAllocSourceRefList();
    setStr(reinterpret_cast<SmlPcdata **>(&s->sourceRefList->element), "http://dm.example.com/");
    setStr(&s->data, "212");
    return s;
}

inline SmlResults *clientResults() {
    SmlResults *r = TG_smlAllocResults();
    setStr(&r->cmdID, "4");
    r->msgRef = str("1");
    setStr(&r->cmdRef, "5");
    TG_smlFreeItemList(r->itemList);
    // The value holds three characters that the XML form escapes: x<y&z>w is expected as
    // x&lt;y&amp;z&gt;w.
    r->itemList = leafItem("./DevInfo/Ext/Note", "x<y&z>w", nullptr);
    return r;
}

// Writes the whole message into the instance; every writer must succeed.
inline void writeClientMessage(SmlInstanceId id) {
    // Everything is built anew on each call and freed at the end, so the same message can be
    // written into several instances, one XML and one WBXML, without sharing data.
    SmlSyncHdr *h = clientHeader();
    SmlAlert *a = clientAlert();
    SmlGenericCmd *r = devInfoReplace();
    SmlStatus *s = clientStatus();
    SmlResults *res = clientResults();
    // The header must be written first and the end last. The commands between them go in the order
    // of their ids, 1 to 4, which is the order clientMessageXml lists them.
    EXPECT_EQ(TG_smlStartMessageExt(id, h, SML_VERS_1_2), 0);
    EXPECT_EQ(TG_smlAlertCmd(id, a), 0);
    EXPECT_EQ(TG_smlReplaceCmd(id, r), 0);
    EXPECT_EQ(TG_smlStatusCmd(id, s), 0);
    EXPECT_EQ(TG_smlResultsCmd(id, res), 0);
    // The argument 1 marks this as the last message of the package, which yields the Final
    // element.
    EXPECT_EQ(TG_smlEndMessage(id, 1), 0);
    // The writers leave ownership with the caller. The checks above are EXPECT rather than ASSERT,
    // so these frees still run after a failed writer. The header has its own free function, while
    // the commands share TG_smlFreeProtoElement.
    TG_smlFreeSyncHdr(h);
    TG_smlFreeProtoElement(a);
    TG_smlFreeProtoElement(r);
    TG_smlFreeProtoElement(s);
    TG_smlFreeProtoElement(res);
}

// The same message as the XML encoder must write it.
inline const char *clientMessageXml() {
    // Kept in step with the builders by hand: a changed value, id or item order there needs the
    // same change here. There are no blanks between elements, and the metinf namespace is repeated
    // on each Format, Type and MaxMsgSize instead of standing on Meta.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SyncML xmlns='SYNCML:SYNCML1.2'><SyncHdr><VerDTD>1.2</VerDTD>"
           "<VerProto>DM/1.2</VerProto><SessionID>1</SessionID><MsgID>1</MsgID>"
           "<Target><LocURI>http://dm.example.com/manage?a=1&amp;b=2</LocURI></Target>"
           "<Source><LocURI>IMEI:350000000000001</LocURI><LocName>user</LocName></Source>"
           "<Cred><Meta><Format xmlns='syncml:metinf'>b64</Format>"
           "<Type xmlns='syncml:metinf'>syncml:auth-md5</Type></Meta><Data>ZGlnZXN0</Data></Cred>"
           "<Meta><MaxMsgSize xmlns='syncml:metinf'>10000</MaxMsgSize></Meta></SyncHdr>"
           "<SyncBody><Alert><CmdID>1</CmdID><Data>1201</Data></Alert>"
           "<Replace><CmdID>2</CmdID>"
           "<Item><Source><LocURI>./DevInfo/DevId</LocURI></Source>"
           "<Meta><Format xmlns='syncml:metinf'>chr</Format></Meta>"
           "<Data>IMEI:350000000000001</Data></Item>"
           "<Item><Source><LocURI>./DevInfo/Man</LocURI></Source><Data>Maker</Data></Item>"
           "<Item><Source><LocURI>./DevInfo/Mod</LocURI></Source><Data>Model-9</Data></Item>"
           "<Item><Source><LocURI>./DevInfo/DmV</LocURI></Source><Data>1.2</Data></Item>"
           "<Item><Source><LocURI>./DevInfo/Lang</LocURI></Source>"
           "<Meta><Format xmlns='syncml:metinf'>chr</Format></Meta><Data>en-US</Data></Item>"
           "</Replace>"
           "<Status><CmdID>3</CmdID><MsgRef>1</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd>"
           "<TargetRef>IMEI:350000000000001</TargetRef>"
           "<SourceRef>http://dm.example.com/</SourceRef><Data>212</Data></Status>"
           "<Results><CmdID>4</CmdID><MsgRef>1</MsgRef><CmdRef>5</CmdRef>"
           "<Item><Source><LocURI>./DevInfo/Ext/Note</LocURI></Source>"
           "<Data>x&lt;y&amp;z&gt;w</Data></Item></Results>"
           "<Final/></SyncBody></SyncML>";
}

}  // namespace tavi::test::sml
