// Server messages from plain records: the toolkit's command writers (WBXML or XML), a hand-made
// XML writer of its own, the independent codec's converter, the fifty-command message over the
// session tree, and a decoder run that prints every record it is given, so that two encodings
// of one message can be compared line by line.
#include "tests/dm/support/server_message.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "dm/sdk/source/engine/syncml/sml/sml_cmd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"
#include "tests/dm/support/session_tree.h"

namespace tavi::test::dm {

namespace {

// ---- Toolkit records --------------------------------------------------------------------------

// A zeroed record from the toolkit's heap (the toolkit's allocators pre-fill sub-records that the
// builders below set themselves); the toolkit's release functions free it.
template <typename T>
T *zeroed() {
    auto *p = static_cast<T *>(TG_smlLibMalloc(sizeof(T)));
    // Clearing is what lets the builders set only what they have: an optional field they skip
    // stays a null pointer, and flags start at 0 so that single bits can be added with or.
    std::memset(p, 0, sizeof(T));
    return p;
}

template <typename T>
T *zeroedCmd(SmlProtoElementId id) {
    // The element type goes in after the clearing, which would wipe it. It is what tells apart
    // commands that share one struct, such as Add, Copy, Delete and Replace, which are all
    // SmlGenericCmd records.
    T *p = zeroed<T>();
    p->elementType = id;
    return p;
}

// The text goes over as a C string, so it ends at the first zero byte. The new PCDATA belongs to
// the record it is stored in and is released along with it.
SmlPcdata *text(const std::string &s) { return TG_smlString2Pcdata(s.c_str()); }
// An empty string here means that the element is left out, while text("") gives an element that is
// present and empty. Each field below picks one of the two by whether it may be missing.
SmlPcdata *textOrNull(const std::string &s) { return s.empty() ? nullptr : text(s); }
// Zero stands for a value not given: 10000 becomes the text "10000", 0 becomes no element at all.
// Codes for which 0 should still be written use text(std::to_string()) instead.
SmlPcdata *number(uint32_t n) { return n == 0 ? nullptr : text(std::to_string(n)); }

// No Meta gives null, but a Meta whose fields are all blank still gives a MetInf record with
// nothing in it, which metInfText later shows as a pair of braces. metaXml makes the same
// distinction, so both writers agree.
SmlPcdata *metaPcdata(const std::optional<Meta> &m) {
    if (!m) return nullptr;
    SmlMetInf *mi = zeroed<SmlMetInf>();
    mi->format = textOrNull(m->format);
    mi->type = textOrNull(m->type);
    mi->mark = textOrNull(m->mark);
    mi->size = number(m->size);
    mi->nextnonce = textOrNull(m->nextNonce);
    mi->maxmsgsize = number(m->maxMsgSize);
    mi->maxobjsize = number(m->maxObjSize);
    SmlPcdata *p = zeroed<SmlPcdata>();
    // The content type and the extension number say that content points to a struct and not to
    // characters. A reader must test them before touching content, as pc() does, since length
    // stays 0 here.
    p->contentType = SML_PCDATA_EXTENSION;
    p->extension = SML_EXT_METINF;
    p->content = mi;
    return p;
}

// The URI decides whether there is a place at all: with an empty URI the name is dropped too, even
// when one was given. placeXml follows the same rule.
SmlSourceTarget *place(const std::string &uri, const std::string &name) {
    if (uri.empty()) return nullptr;
    SmlSourceTarget *t = zeroed<SmlSourceTarget>();
    t->locURI = text(uri);
    t->locName = textOrNull(name);
    return t;
}

// Builds one level of siblings and calls itself for the children. For the nodes A with child B,
// then C, the result is A, with A.next = C, A.firstChild = B and B.parent = A. An empty vector
// gives null, which ends the recursion.
TndsMgmtNode *tndsNodes(const std::vector<TndsNode> &nodes, TndsMgmtNode *parent) {
    TndsMgmtNode *first = nullptr;
    // link holds the address of the pointer to fill next: first the head, later the next field of
    // the newest node. This keeps the order of the vector and needs no special case for the first
    // node.
    TndsMgmtNode **link = &first;
    for (const TndsNode &n : nodes) {
        auto *t = static_cast<TndsMgmtNode *>(TG_smlLibMalloc(sizeof(TndsMgmtNode)));
        std::memset(t, 0, sizeof *t);
        t->nodeName = text(n.name);
        t->path = textOrNull(n.path);
        t->format = textOrNull(n.format);
        t->type = textOrNull(n.type);
        t->acl = textOrNull(n.acl);
        // A separate flag is needed because an empty value is a legal one: hasValue with an empty
        // string gives a Value element with no content, and no flag gives no Value.
        if (n.hasValue) t->value = text(n.value);
        t->parent = parent;
        t->visible = 1;
        // The node itself is handed down as the parent, so it has to be allocated before its
        // children are built.
        t->firstChild = tndsNodes(n.children, t);
        *link = t;
        link = &t->next;
    }
    return first;
}

// Picks one of three forms, with TNDS nodes taking precedence over plain data: the tree as an XML
// document in text, the tree as toolkit records, or the item's own data. itemXml tests the same
// conditions, and the two must change together for both writers to send the same item.
SmlPcdata *itemData(const Item &i) {
    if (!i.tnds.empty() && !i.tndsInline) return text(tndsDocument(i.tnds));
    if (!i.tnds.empty()) {
        auto *tree = static_cast<TndsMgmtTree *>(TG_smlLibMalloc(sizeof(TndsMgmtTree)));
        std::memset(tree, 0, sizeof *tree);
        tree->verDTD = text("1.2");
        // The top-level nodes have no parent node; the tree record that holds them is not a node
        // itself.
        tree->firstNode = tndsNodes(i.tnds, nullptr);
        SmlPcdata *p = zeroed<SmlPcdata>();
        p->contentType = SML_PCDATA_EXTENSION;
        p->extension = SML_EXT_TNDS;
        p->content = tree;
        return p;
    }
    // The optional separates absent data from empty data, so an item with data "" still carries a
    // Data element.
    return i.data ? text(*i.data) : nullptr;
}

// Builds an item from parts that may each be null, so an Item with only a target gives a record
// with just that. The MoreData mark is a flag bit and not an element of its own.
SmlItem *item(const Item &i) {
    SmlItem *s = zeroed<SmlItem>();
    s->target = place(i.target, i.targetName);
    s->source = place(i.source, i.sourceName);
    s->meta = metaPcdata(i.meta);
    s->data = itemData(i);
    if (i.moreData) s->flags |= SmlMoreData_f;
    return s;
}

// Appends through the address of the last next pointer, as tndsNodes does, so the commands list
// their items in the order given. No items gives a null list.
SmlItemList *itemList(const std::vector<Item> &items) {
    SmlItemList *first = nullptr;
    SmlItemList **link = &first;
    for (const Item &i : items) {
        SmlItemList *l = zeroed<SmlItemList>();
        l->element = item(i);
        *link = l;
        link = &l->next;
    }
    return first;
}

// The toolkit uses the one list type for different contents. Here the element is a PCDATA and not
// an SmlItem, so such a list may be read with refsText but not with itemsText, which casts to the
// other type.
SmlItemList *pcdataList(const std::string &s) {
    if (s.empty()) return nullptr;
    SmlItemList *l = zeroed<SmlItemList>();
    l->element = text(s);
    return l;
}

// Either half is enough for a Cred element; the missing half stays null. headerXml tests the same
// condition.
SmlCred *cred(const std::optional<Meta> &meta, const std::optional<std::string> &data) {
    if (!meta && !data) return nullptr;
    SmlCred *c = zeroed<SmlCred>();
    c->meta = metaPcdata(meta);
    c->data = data ? text(*data) : nullptr;
    return c;
}

// The versions and the two ids are written even when blank, the other fields only when set. The
// target gets no name, here and in headerXml alike. The caller owns the record and frees it with
// TG_smlFreeSyncHdr.
SmlSyncHdr *header(const Header &h) {
    SmlSyncHdr *s = zeroedCmd<SmlSyncHdr>(SML_PE_HEADER);
    s->verDTD = text(h.verDtd);
    s->verProto = text(h.verProto);
    s->sessionID = text(h.sessionId);
    s->msgID = text(h.msgId);
    if (h.noResp) s->flags |= SmlNoResp_f;
    s->target = place(h.target, "");
    s->source = place(h.source, h.sourceName);
    s->respURI = textOrNull(h.respUri);
    s->cred = cred(h.credMeta, h.credData);
    s->meta = metaPcdata(h.meta);
    return s;
}

// Map, Results and Status are built without this flag, and commandXml leaves NoResp out of the
// same three, so setting noResp on such a command changes neither encoding.
uint32_t flags(const Command &c) { return c.noResp ? SmlNoResp_f : 0; }

// Writes one command through its writer; the record is freed here.
uint16_t writeCommand(SmlInstanceId id, const Command &c, const std::string &cmdId) {
    uint16_t r = 0;
    switch (c.kind) {
        case CmdKind::Add:
        case CmdKind::Copy:
        case CmdKind::Delete:
        case CmdKind::Replace: {
            // The four kinds share one record and one release function. The element type set here
            // and the writer chosen below both follow c.kind, so a fifth kind of this shape has to
            // be added to both chains.
            SmlGenericCmd *g = c.kind == CmdKind::Add    ? zeroedCmd<SmlGenericCmd>(SML_PE_ADD)
                               : c.kind == CmdKind::Copy ? zeroedCmd<SmlGenericCmd>(SML_PE_COPY)
                               : c.kind == CmdKind::Delete
                                   ? zeroedCmd<SmlGenericCmd>(SML_PE_DELETE)
                                   : zeroedCmd<SmlGenericCmd>(SML_PE_REPLACE);
            g->cmdID = text(cmdId);
            g->flags = flags(c);
            g->meta = metaPcdata(c.meta);
            g->itemList = itemList(c.items);
            r = c.kind == CmdKind::Add      ? TG_smlAddCmd(id, g)
                : c.kind == CmdKind::Copy   ? TG_smlCopyCmd(id, g)
                : c.kind == CmdKind::Delete ? TG_smlDeleteCmd(id, g)
                                            : TG_smlReplaceCmd(id, g);
            // The release comes before the result is looked at, so the record is freed whether the
            // writer succeeded or not. The other cases keep the same order.
            TG_smlFreeGeneric(g);
            return r;
        }
        case CmdKind::Alert: {
            SmlAlert *a = zeroedCmd<SmlAlert>(SML_PE_ALERT);
            a->cmdID = text(cmdId);
            a->flags = flags(c);
            // The code is turned to text directly rather than through number(), so an alert code
            // of 0 would be written as "0" and not left out.
            a->data = text(std::to_string(c.alertCode));
            a->correlator = c.correlator ? text(*c.correlator) : nullptr;
            a->itemList = itemList(c.items);
            r = TG_smlAlertCmd(id, a);
            TG_smlFreeAlert(a);
            return r;
        }
        case CmdKind::AtomicStart:
        case CmdKind::SequenceStart: {
            // Sequence borrows the Atomic record, and TG_smlFreeAtomic releases both. Only the
            // start goes out here: the commands inside the group are the following entries of the
            // message, up to its end entry.
            SmlAtomic *a = c.kind == CmdKind::AtomicStart
                               ? zeroedCmd<SmlAtomic>(SML_PE_ATOMIC_START)
                               : zeroedCmd<SmlAtomic>(SML_PE_SEQUENCE_START);
            a->cmdID = text(cmdId);
            a->flags = flags(c);
            a->meta = metaPcdata(c.meta);
            r = c.kind == CmdKind::AtomicStart ? TG_smlStartAtomic(id, a)
                                               : TG_smlStartSequence(id, a);
            TG_smlFreeAtomic(a);
            return r;
        }
        case CmdKind::AtomicEnd:
            // An end marker has no record and no command id, so cmdId, which commandIds leaves
            // empty for it, is not used.
            return TG_smlEndAtomic(id);
        case CmdKind::SequenceEnd:
            return TG_smlEndSequence(id);
        case CmdKind::SyncStart: {
            SmlSync *y = zeroedCmd<SmlSync>(SML_PE_SYNC_START);
            y->cmdID = text(cmdId);
            y->flags = flags(c);
            y->target = place(c.target, "");
            y->source = place(c.source, "");
            y->meta = metaPcdata(c.meta);
            r = TG_smlStartSync(id, y);
            TG_smlFreeSync(y);
            return r;
        }
        case CmdKind::SyncEnd:
            return TG_smlEndSync(id);
        case CmdKind::Exec: {
            SmlExec *e = zeroedCmd<SmlExec>(SML_PE_EXEC);
            e->cmdID = text(cmdId);
            e->flags = flags(c);
            e->meta = metaPcdata(c.meta);
            e->correlator = c.correlator ? text(*c.correlator) : nullptr;
            // Exec holds a single item, so items after the first are ignored, and without any the
            // pointer stays null. commandXml does the same.
            if (!c.items.empty()) e->item = item(c.items.front());
            r = TG_smlExecCmd(id, e);
            TG_smlFreeExec(e);
            return r;
        }
        case CmdKind::Get:
        case CmdKind::Put: {
            SmlGetPut *g = c.kind == CmdKind::Get ? zeroedCmd<SmlGetPut>(SML_PE_GET)
                                                  : zeroedCmd<SmlGetPut>(SML_PE_PUT);
            g->cmdID = text(cmdId);
            g->flags = flags(c);
            g->meta = metaPcdata(c.meta);
            g->itemList = itemList(c.items);
            r = c.kind == CmdKind::Get ? TG_smlGetCmd(id, g) : TG_smlPutCmd(id, g);
            TG_smlFreeGetPut(g);
            return r;
        }
        case CmdKind::Map: {
            SmlMap *m = zeroedCmd<SmlMap>(SML_PE_MAP);
            m->cmdID = text(cmdId);
            m->target = place(c.target, "");
            m->source = place(c.source, "");
            m->meta = metaPcdata(c.meta);
            // The map's list elements are SmlMapItem records, which is why itemList cannot build
            // it. Only the target and source URIs of each Item are used; its names, meta and data
            // are not.
            SmlItemList **link = &m->mapItemList;
            for (const Item &i : c.items) {
                SmlItemList *l = zeroed<SmlItemList>();
                auto *mi = zeroed<SmlMapItem>();
                l->element = mi;
                mi->target = place(i.target, "");
                mi->source = place(i.source, "");
                *link = l;
                link = &l->next;
            }
            r = TG_smlMapCmd(id, m);
            TG_smlFreeMap(m);
            return r;
        }
        case CmdKind::Results: {
            SmlResults *s = zeroedCmd<SmlResults>(SML_PE_RESULTS);
            s->cmdID = text(cmdId);
            // The message reference may be left out of Results, while the command reference is
            // written even when blank. Status below writes both in any case.
            s->msgRef = textOrNull(c.msgRef);
            s->cmdRef = text(c.cmdRef);
            s->meta = metaPcdata(c.meta);
            s->targetRef = textOrNull(c.targetRef);
            s->sourceRef = textOrNull(c.sourceRef);
            s->itemList = itemList(c.items);
            r = TG_smlResultsCmd(id, s);
            TG_smlFreeResults(s);
            return r;
        }
        case CmdKind::Search: {
            SmlSearch *s = zeroedCmd<SmlSearch>(SML_PE_SEARCH);
            s->cmdID = text(cmdId);
            s->flags = flags(c);
            s->target = place(c.target, "");
            // The toolkit's record takes a list of sources, but a Command has only one source, so
            // the list has a single entry.
            SmlItemList *l = zeroed<SmlItemList>();
            l->element = place(c.source, "");
            s->sourceList = l;
            s->meta = metaPcdata(c.meta);
            // Search keeps its query text in the first item's data, since Command has no field for
            // it. The empty test comes first so that items[0] is not read on an empty vector;
            // without data the element is sent empty.
            s->data = text(c.items.empty() || !c.items[0].data ? "" : *c.items[0].data);
            r = TG_smlSearchCmd(id, s);
            TG_smlFreeSearch(s);
            return r;
        }
        case CmdKind::Status: {
            SmlStatus *s = zeroedCmd<SmlStatus>(SML_PE_STATUS);
            s->cmdID = text(cmdId);
            s->msgRef = text(c.msgRef);
            s->cmdRef = text(c.cmdRef);
            s->cmd = text(c.cmd);
            // The references are lists in the record, unlike the single fields of Results, so each
            // is wrapped in a list of one, or left null when blank.
            s->targetRefList = pcdataList(c.targetRef);
            s->sourceRefList = pcdataList(c.sourceRef);
            if (c.chal) {
                // A challenge is a record around nothing but a Meta, so c.chal is an ordinary Meta
                // value and goes through the same builder as the other ones.
                s->chal = zeroed<SmlChal>();
                s->chal->meta = metaPcdata(c.chal);
            }
            s->data = text(std::to_string(c.statusCode));
            s->itemList = itemList(c.items);
            r = TG_smlStatusCmd(id, s);
            TG_smlFreeStatus(s);
            return r;
        }
    }
    // Each case above returns, so this is reached only by a kind the switch does not know. The
    // error makes writeWithToolkit stop and return no bytes.
    return SML_ERR_UNKNOWN_ELEMENT;
}

// These are the entries that only close a group. commandIds uses this to avoid giving them a
// number.
bool hasRecord(CmdKind k) {
    return k != CmdKind::AtomicEnd && k != CmdKind::SequenceEnd && k != CmdKind::SyncEnd;
}

// The command ids in message order: the given one, or the next number.
std::vector<std::string> commandIds(const ServerMessage &m) {
    std::vector<std::string> ids;
    int next = 1;
    for (const Command &c : m.commands) {
        if (!hasRecord(c.kind)) {
            // An empty placeholder keeps ids as long as commands, so that ids[n] belongs to
            // commands[n]. For AtomicStart, Replace, AtomicEnd, Get the result is "1", "2", "" and
            // "3".
            ids.emplace_back();
            continue;
        }
        ids.push_back(c.cmdId.empty() ? std::to_string(next) : c.cmdId);
        // The counter moves on even when the command brought its own id. Three commands of which
        // the second gives "9" become "1", "9" and "3", so a given id does not shift those after
        // it.
        next++;
    }
    return ids;
}

// ---- Hand-made XML ----------------------------------------------------------------------------

std::string escape(const std::string &s) {
    // Handles only the characters that matter in element content, which is the only place its
    // output goes; quotes are left alone, so it is not enough for attribute values. It reads the
    // input once and never its own output, so an ampersand it has written is not escaped again.
    std::string out;
    for (char ch : s) {
        if (ch == '&') {
            out += "&amp;";
        } else if (ch == '<') {
            out += "&lt;";
        } else if (ch == '>') {
            out += "&gt;";
        } else {
            out += ch;
        }
    }
    return out;
}

// The content is inserted as it stands, because it is often made of further elements. A caller
// with plain text has to escape it first.
std::string element(const char *tag, const std::string &content) {
    return std::string("<") + tag + ">" + content + "</" + tag + ">";
}

// Unlike element(), this escapes its text itself, so it takes the raw string. Passing escaped text
// would escape it twice.
std::string optionalElement(const char *tag, const std::string &s) {
    return s.empty() ? std::string() : element(tag, escape(s));
}

std::string metInf(const char *tag, const std::string &s) {
    if (s.empty()) return {};
    // Each MetInf field declares its namespace on its own tag, since the Meta element around it
    // belongs to the message's namespace.
    return std::string("<") + tag + " xmlns=\"syncml:metinf\">" + escape(s) + "</" + tag + ">";
}

std::string metaXml(const std::optional<Meta> &m) {
    if (!m) return {};
    // Repeats the rule of number(): a zero becomes an empty string, for which metInf then writes
    // nothing.
    auto n = [](uint32_t v) { return v == 0 ? std::string() : std::to_string(v); };
    return element("Meta", metInf("Format", m->format) + metInf("Type", m->type) +
                               metInf("Mark", m->mark) + metInf("Size", n(m->size)) +
                               metInf("NextNonce", m->nextNonce) +
                               metInf("MaxMsgSize", n(m->maxMsgSize)) +
                               metInf("MaxObjSize", n(m->maxObjSize)));
}

std::string placeXml(const char *tag, const std::string &uri, const std::string &name) {
    if (uri.empty()) return {};
    return element(tag, element("LocURI", escape(uri)) + optionalElement("LocName", name));
}

std::string tndsXml(const std::vector<TndsNode> &nodes) {
    std::string s;
    for (const TndsNode &n : nodes) {
        std::string props = optionalElement("ACL", n.acl);
        // The format is written as an empty element whose name is the format itself, such as chr
        // or node, inside Format. It is not escaped, so it has to be a valid element name.
        if (!n.format.empty()) props += element("Format", "<" + n.format + "/>");
        if (!n.type.empty()) props += optionalElement("Type", n.type);
        std::string body = element("NodeName", escape(n.name)) + optionalElement("Path", n.path);
        // The wrapper appears only when at least one of ACL, format or type is set, so a node with
        // just a name and a value has no RTProperties. Child nodes come last in the body, after
        // the value.
        if (!props.empty()) body += element("RTProperties", props);
        if (n.hasValue) body += element("Value", escape(n.value));
        body += tndsXml(n.children);
        s += element("Node", body);
    }
    return s;
}

}  // namespace

std::string tndsDocument(const std::vector<TndsNode> &nodes) {
    // Gives the tree as a document of its own without a namespace. itemData uses it as the text of
    // a data element and itemXml escapes it into one, so both writers carry the same characters.
    return "<MgmtTree><VerDTD>1.2</VerDTD>" + tndsXml(nodes) + "</MgmtTree>";
}

namespace {

std::string itemXml(const Item &i) {
    std::string s = placeXml("Target", i.target, i.targetName) +
                    placeXml("Source", i.source, i.sourceName) + metaXml(i.meta);
    // Mirrors itemData. An inline tree becomes real child elements and needs the DDF namespace,
    // because it sits inside a SyncML document.
    if (!i.tnds.empty() && i.tndsInline) {
        s += element("Data", "<MgmtTree xmlns=\"syncml:dmddf1.2\"><VerDTD>1.2</VerDTD>" +
                                 tndsXml(i.tnds) + "</MgmtTree>");
    } else if (!i.tnds.empty()) {
        // The finished document is escaped as a whole, so the reader of the message sees one text
        // and no elements. An ampersand in a node value is thus escaped twice, once by tndsXml and
        // once here; decoding the message undoes the outer layer and parsing the tree the inner
        // one.
        s += element("Data", escape(tndsDocument(i.tnds)));
    } else if (i.data) {
        s += element("Data", escape(*i.data));
    }
    if (i.moreData) s += "<MoreData/>";
    return element("Item", s);
}

std::string itemsXml(const std::vector<Item> &items) {
    std::string s;
    for (const Item &i : items) s += itemXml(i);
    return s;
}

// Must put out the same content as writeCommand for each kind, since tests compare the two
// encodings. The order of the pieces is the order of the elements in the message, so it is not
// free to change.
std::string commandXml(const Command &c, const std::string &cmdId) {
    const std::string id = element("CmdID", escape(cmdId));
    const std::string noResp = c.noResp ? "<NoResp/>" : "";
    switch (c.kind) {
        case CmdKind::Add:
            return element("Add", id + noResp + metaXml(c.meta) + itemsXml(c.items));
        case CmdKind::Copy:
            return element("Copy", id + noResp + metaXml(c.meta) + itemsXml(c.items));
        case CmdKind::Delete:
            return element("Delete", id + noResp + metaXml(c.meta) + itemsXml(c.items));
        case CmdKind::Replace:
            return element("Replace", id + noResp + metaXml(c.meta) + itemsXml(c.items));
        case CmdKind::Alert:
            return element("Alert", id + noResp + element("Data", std::to_string(c.alertCode)) +
                                        (c.correlator ? element("Correlator", escape(*c.correlator))
                                                      : std::string()) +
                                        itemsXml(c.items));
        case CmdKind::AtomicStart:
            // Only the opening tag is written, and the end entry later supplies the closing one.
            // The result is well-formed only when the commands list a matching end for each start,
            // properly nested.
            return "<Atomic>" + id + noResp + metaXml(c.meta);
        case CmdKind::AtomicEnd:
            return "</Atomic>";
        case CmdKind::SequenceStart:
            return "<Sequence>" + id + noResp + metaXml(c.meta);
        case CmdKind::SequenceEnd:
            return "</Sequence>";
        case CmdKind::SyncStart:
            return "<Sync>" + id + noResp + placeXml("Target", c.target, "") +
                   placeXml("Source", c.source, "") + metaXml(c.meta);
        case CmdKind::SyncEnd:
            return "</Sync>";
        case CmdKind::Exec:
            return element("Exec", id + noResp + metaXml(c.meta) +
                                       (c.correlator ? element("Correlator", escape(*c.correlator))
                                                     : std::string()) +
                                       (c.items.empty() ? std::string() : itemXml(c.items[0])));
        case CmdKind::Get:
            return element("Get", id + noResp + metaXml(c.meta) + itemsXml(c.items));
        case CmdKind::Put:
            return element("Put", id + noResp + metaXml(c.meta) + itemsXml(c.items));
        case CmdKind::Map: {
            std::string items;
            for (const Item &i : c.items) {
                // A map item is smaller than an Item: only its two URIs go in, as in writeCommand.
                items += element(
                    "MapItem", placeXml("Target", i.target, "") + placeXml("Source", i.source, ""));
            }
            return element("Map", id + placeXml("Target", c.target, "") +
                                      placeXml("Source", c.source, "") + metaXml(c.meta) + items);
        }
        case CmdKind::Results:
            return element("Results", id + optionalElement("MsgRef", c.msgRef) +
                                          element("CmdRef", escape(c.cmdRef)) + metaXml(c.meta) +
                                          optionalElement("TargetRef", c.targetRef) +
                                          optionalElement("SourceRef", c.sourceRef) +
                                          itemsXml(c.items));
        case CmdKind::Search:
            return element("Search", id + noResp + placeXml("Target", c.target, "") +
                                         placeXml("Source", c.source, "") + metaXml(c.meta) +
                                         element("Data", c.items.empty() || !c.items[0].data
                                                             ? std::string()
                                                             : escape(*c.items[0].data)));
        case CmdKind::Status:
            return element("Status",
                           id + element("MsgRef", escape(c.msgRef)) +
                               element("CmdRef", escape(c.cmdRef)) + element("Cmd", escape(c.cmd)) +
                               optionalElement("TargetRef", c.targetRef) +
                               optionalElement("SourceRef", c.sourceRef) +
                               (c.chal ? element("Chal", metaXml(c.chal)) : std::string()) +
                               element("Data", std::to_string(c.statusCode)) + itemsXml(c.items));
    }
    return {};
}

std::string headerXml(const Header &h) {
    std::string credXml;
    // Needs only one of the two halves, as cred() does, so that the same header yields a Cred in
    // both writers or in neither.
    if (h.credMeta || h.credData) {
        credXml = element(
            "Cred", metaXml(h.credMeta) + (h.credData ? element("Data", escape(*h.credData)) : ""));
    }
    return element("SyncHdr",
                   element("VerDTD", escape(h.verDtd)) + element("VerProto", escape(h.verProto)) +
                       element("SessionID", escape(h.sessionId)) +
                       element("MsgID", escape(h.msgId)) + placeXml("Target", h.target, "") +
                       placeXml("Source", h.source, h.sourceName) +
                       optionalElement("RespURI", h.respUri) + (h.noResp ? "<NoResp/>" : "") +
                       credXml + metaXml(h.meta));
}

// ---- Decoded records as text ------------------------------------------------------------------

std::string pc(const SmlPcdata *p);

std::string metInfText(const SmlMetInf *m) {
    std::string s = "{";
    // Fields that are absent print nothing, so encodings differ here only if they differ in
    // content. A Meta with type "text/plain" and size 10 gives {type='text/plain' size='10' },
    // with a space after each field.
    auto field = [&](const char *name, const SmlPcdata *p) {
        if (p != nullptr) s += std::string(name) + "=" + pc(p) + " ";
    };
    field("format", m->format);
    field("type", m->type);
    field("mark", m->mark);
    field("size", m->size);
    field("nextnonce", m->nextnonce);
    field("version", m->version);
    field("maxmsgsize", m->maxmsgsize);
    field("maxobjsize", m->maxobjsize);
    return s + "}";
}

std::string tndsText(const TndsMgmtNode *n) {
    std::string s;
    // The loop walks the siblings and the recursion walks the children, whose text lands inside
    // the parent's brackets. The tree of the fifty-command message prints as ('Tnds'
    // format='node'('B' format='chr' acl='Get=*' value='tnds-value')).
    for (; n != nullptr; n = n->next) {
        s += "(" + pc(n->nodeName);
        if (n->path != nullptr) s += " path=" + pc(n->path);
        if (n->format != nullptr) s += " format=" + pc(n->format);
        if (n->acl != nullptr) s += " acl=" + pc(n->acl);
        if (n->type != nullptr) s += " type=" + pc(n->type);
        if (n->value != nullptr) s += " value=" + pc(n->value);
        s += tndsText(n->firstChild) + ")";
    }
    return s;
}

// PCDATA content as text; the string and opaque kinds print alike (encodings choose either).
std::string pc(const SmlPcdata *p) {
    // A missing element prints as a dash and an empty one as two quotes, so a comparison notices
    // when an encoding turns one into the other.
    if (p == nullptr) return "-";
    // The kind is tested before the content is read, because for an extension the content is a
    // struct and its length says nothing about text. MetInf and TNDS call back into pc() for their
    // own fields.
    if (p->contentType == SML_PCDATA_EXTENSION) {
        if (p->extension == SML_EXT_METINF) {
            return metInfText(static_cast<const SmlMetInf *>(p->content));
        }
        if (p->extension == SML_EXT_TNDS) {
            const auto *t = static_cast<const TndsMgmtTree *>(p->content);
            return "tnds[" + pc(t->verDTD) + tndsText(t->firstNode) + "]";
        }
        return "ext" + std::to_string(p->extension);
    }
    if (p->content == nullptr) return "''";
    // The length bounds the text, not a terminating zero, which opaque bytes need not have.
    return "'" + std::string(static_cast<const char *>(p->content), p->length) + "'";
}

// Shows the name in brackets after the URI, and only if the element exists, so a name element that
// is present but empty remains visible.
std::string placeText(const SmlSourceTarget *t) {
    if (t == nullptr) return "-";
    return pc(t->locURI) + (t->locName != nullptr ? "(" + pc(t->locName) + ")" : "");
}

std::string itemText(const SmlItem *i) {
    return " [t=" + placeText(i->target) + " s=" + placeText(i->source) + " m=" + pc(i->meta) +
           " d=" + pc(i->data) + ((i->flags & SmlMoreData_f) != 0 ? " more" : "") + "]";
}

std::string itemsText(const SmlItemList *l) {
    std::string s;
    // The cast holds only for lists of SmlItem. Map items, search sources and status references
    // use the same list type with other elements and have their own loops below.
    for (; l != nullptr; l = l->next) s += itemText(static_cast<const SmlItem *>(l->element));
    return s;
}

std::string flagText(uint32_t flags) { return (flags & SmlNoResp_f) != 0 ? " noresp" : ""; }

// The output of one decoder run, in the order in which the callbacks fire. decodeRecords passes
// its address as the instance's user data, and rec() turns that pointer back.
struct Recorder {
    std::vector<std::string> lines;
};

Recorder *rec(void *userData) { return static_cast<Recorder *>(userData); }

uint16_t onHeader(SmlInstanceId, void *u, SmlSyncHdr *h) {
    std::string cred = "-";
    if (h->cred != nullptr) cred = pc(h->cred->meta) + "/" + pc(h->cred->data);
    rec(u)->lines.push_back("SyncHdr " + pc(h->verDTD) + " " + pc(h->verProto) + " session=" +
                            pc(h->sessionID) + " msg=" + pc(h->msgID) + flagText(h->flags) +
                            " t=" + placeText(h->target) + " s=" + placeText(h->source) +
                            " resp=" + pc(h->respURI) + " cred=" + cred + " m=" + pc(h->meta));
    // The decoder hands the record over to the callback, so it is freed here, after its text has
    // been copied into the line. The header has its own release function, while the commands below
    // go through TG_smlFreeProtoElement.
    TG_smlFreeSyncHdr(h);
    return 0;
}
uint16_t onEnd(SmlInstanceId, void *u, uint8_t final) {
    rec(u)->lines.push_back("End final=" + std::to_string(final));
    return 0;
}
// The group-end callback receives no record, so it cannot tell which group ended. Making the name
// a template argument gives each group a function of its own that still fits a plain function
// pointer.
template <const char *kName>
uint16_t onGroupEnd(SmlInstanceId, void *u) {
    rec(u)->lines.push_back(std::string("End") + kName);
    return 0;
}
// Named arrays are needed because a string literal cannot be a template argument.
const char kAtomic[] = "Atomic";
const char kSequence[] = "Sequence";
const char kSync[] = "Sync";
const char kGet[] = "Get";
const char kPut[] = "Put";

std::string genericName(const SmlGenericCmd *g) {
    // Four commands share the record and the callback, and the element type is the only thing that
    // tells them apart. Any other value prints as a number, so an unexpected record shows up in
    // the comparison and is not hidden.
    switch (g->elementType) {
        case SML_PE_ADD:
            return "Add";
        case SML_PE_COPY:
            return "Copy";
        case SML_PE_DELETE:
            return "Delete";
        case SML_PE_REPLACE:
            return "Replace";
        default:
            return "Generic" + std::to_string(g->elementType);
    }
}

uint16_t onGeneric(SmlInstanceId, void *u, SmlGenericCmd *g) {
    rec(u)->lines.push_back(genericName(g) + " " + pc(g->cmdID) + flagText(g->flags) +
                            " m=" + pc(g->meta) + itemsText(g->itemList));
    // Frees the record after its line is built, since pc() reads through its pointers. The result
    // of the release is returned as the callback's own, which also holds for the other command
    // callbacks.
    return TG_smlFreeProtoElement(g);
}
uint16_t onAlert(SmlInstanceId, void *u, SmlAlert *a) {
    rec(u)->lines.push_back("Alert " + pc(a->cmdID) + flagText(a->flags) + " code=" + pc(a->data) +
                            " corr=" + pc(a->correlator) + itemsText(a->itemList));
    return TG_smlFreeProtoElement(a);
}
// Serves both Atomic and Sequence, since the decoder delivers either in an SmlAtomic record. The
// name comes from the template argument and not from the element type.
template <const char *kName>
uint16_t onGroupStart(SmlInstanceId, void *u, SmlAtomic *a) {
    rec(u)->lines.push_back(std::string(kName) + " " + pc(a->cmdID) + flagText(a->flags) +
                            " m=" + pc(a->meta));
    return TG_smlFreeProtoElement(a);
}
uint16_t onSync(SmlInstanceId, void *u, SmlSync *y) {
    rec(u)->lines.push_back("Sync " + pc(y->cmdID) + " t=" + placeText(y->target) +
                            " s=" + placeText(y->source) + " m=" + pc(y->meta));
    return TG_smlFreeProtoElement(y);
}
uint16_t onExec(SmlInstanceId, void *u, SmlExec *e) {
    rec(u)->lines.push_back("Exec " + pc(e->cmdID) + flagText(e->flags) + " m=" + pc(e->meta) +
                            " corr=" + pc(e->correlator) +
                            (e->item != nullptr ? itemText(e->item) : std::string()));
    return TG_smlFreeProtoElement(e);
}
template <const char *kName>
uint16_t onGetPut(SmlInstanceId, void *u, SmlGetPut *g) {
    rec(u)->lines.push_back(std::string(kName) + " " + pc(g->cmdID) + flagText(g->flags) +
                            " m=" + pc(g->meta) + itemsText(g->itemList));
    return TG_smlFreeProtoElement(g);
}
// Reads the lists that pcdataList builds, whose elements are PCDATA. A comma follows each entry,
// so one blank reference and no reference at all give different text.
std::string refsText(const SmlItemList *l) {
    std::string s;
    for (; l != nullptr; l = l->next) s += pc(static_cast<const SmlPcdata *>(l->element)) + ",";
    return s;
}
uint16_t onStatus(SmlInstanceId, void *u, SmlStatus *s) {
    rec(u)->lines.push_back("Status " + pc(s->cmdID) + " msgref=" + pc(s->msgRef) +
                            " cmdref=" + pc(s->cmdRef) + " cmd=" + pc(s->cmd) + " tref=" +
                            refsText(s->targetRefList) + " sref=" + refsText(s->sourceRefList) +
                            " chal=" + (s->chal != nullptr ? pc(s->chal->meta) : std::string("-")) +
                            " code=" + pc(s->data) + itemsText(s->itemList));
    return TG_smlFreeProtoElement(s);
}
uint16_t onResults(SmlInstanceId, void *u, SmlResults *r) {
    rec(u)->lines.push_back("Results " + pc(r->cmdID) + " msgref=" + pc(r->msgRef) + " cmdref=" +
                            pc(r->cmdRef) + " m=" + pc(r->meta) + " tref=" + pc(r->targetRef) +
                            " sref=" + pc(r->sourceRef) + itemsText(r->itemList));
    return TG_smlFreeProtoElement(r);
}
uint16_t onMap(SmlInstanceId, void *u, SmlMap *m) {
    std::string items;
    // The list elements are map items here, so itemsText cannot be used. Their text is collected
    // before the record is freed at the end.
    for (const SmlItemList *l = m->mapItemList; l != nullptr; l = l->next) {
        const auto *mi = static_cast<const SmlMapItem *>(l->element);
        items += " [t=" + placeText(mi->target) + " s=" + placeText(mi->source) + "]";
    }
    rec(u)->lines.push_back("Map " + pc(m->cmdID) + " t=" + placeText(m->target) +
                            " s=" + placeText(m->source) + " m=" + pc(m->meta) + items);
    return TG_smlFreeProtoElement(m);
}
uint16_t onSearch(SmlInstanceId, void *u, SmlSearch *s) {
    std::string sources;
    for (const SmlItemList *l = s->sourceList; l != nullptr; l = l->next) {
        sources += placeText(static_cast<const SmlSourceTarget *>(l->element)) + ",";
    }
    rec(u)->lines.push_back("Search " + pc(s->cmdID) + " t=" + placeText(s->target) +
                            " s=" + sources + " m=" + pc(s->meta) + " d=" + pc(s->data));
    return TG_smlFreeProtoElement(s);
}

SmlCallbacks recordingCallbacks() {
    // Entries not assigned below stay null. A command kind added to the writers needs its callback
    // here as well, or decodeRecords will have no line for it.
    SmlCallbacks cb{};
    cb.startMessageFunc = onHeader;
    cb.endMessageFunc = onEnd;
    cb.startSyncFunc = onSync;
    cb.endSyncFunc = onGroupEnd<kSync>;
    cb.startAtomicFunc = onGroupStart<kAtomic>;
    cb.endAtomicFunc = onGroupEnd<kAtomic>;
    cb.startSequenceFunc = onGroupStart<kSequence>;
    cb.endSequenceFunc = onGroupEnd<kSequence>;
    cb.addCmdFunc = onGeneric;
    cb.alertCmdFunc = onAlert;
    cb.deleteCmdFunc = onGeneric;
    cb.getCmdFunc = onGetPut<kGet>;
    cb.putCmdFunc = onGetPut<kPut>;
    cb.mapCmdFunc = onMap;
    cb.resultsCmdFunc = onResults;
    cb.statusCmdFunc = onStatus;
    cb.replaceCmdFunc = onGeneric;
    cb.copyCmdFunc = onGeneric;
    cb.execCmdFunc = onExec;
    cb.searchCmdFunc = onSearch;
    return cb;
}

// The toolkit while one call needs it: the running one, or one started (and stopped) here.
class ToolkitScope {
  public:
    ToolkitScope() {
        // A toolkit that is already running, such as the engine's, is used as it is. Both flags
        // then stay false, so the destructor does not stop it for its owner.
        if (TG_mgrGetSyncMLAnchor() != nullptr) return;
        // The context can exist without a running toolkit. It is created only if missing and
        // remembered separately, so the destructor removes just what this object added.
        if (SML_Context_get() == nullptr) {
            if (SML_Context_create() != 0) return;
            createdContext_ = true;
        }
        SmlOptions options{0, 0};
        started_ = TG_smlInit(&options) == 0;
    }
    ~ToolkitScope() {
        // Undoes the constructor in reverse: the toolkit is stopped while its context still
        // exists, and only then is the context destroyed.
        if (started_) TG_smlTerminate();
        if (createdContext_) SML_Context_destroy();
    }
    // Asks for the anchor and not for the flags, because with a toolkit that was running before
    // both flags are false although it can be used.
    bool ok() const { return TG_mgrGetSyncMLAnchor() != nullptr; }

  private:
    bool createdContext_ = false;
    bool started_ = false;
};

// 262144 bytes for one instance. The writer takes its output out only once, at the end, so the
// whole encoded message has to fit in this space.
constexpr uint32_t kWorkspaceSize = 256 * 1024;

}  // namespace

// ---- Builders ---------------------------------------------------------------------------------

Header sessionHeader() {
    Header h;
    h.sessionId = kSessionIdText;
    // The message travels from server to device, so the device is the target and the server URI
    // the source. Fields not set here keep the defaults of Header.
    h.target = kDeviceId;
    h.source = kServerUri;
    return h;
}

Item leafItem(const std::string &target, const std::string &data, const std::string &format) {
    Item i;
    i.target = target;
    // The data is set even when the argument is empty, which yields an empty Data element. A
    // caller that wants none, as for an interior node, has to reset it afterwards.
    i.data = data;
    Meta m;
    m.format = format;
    i.meta = m;
    return i;
}

Item targetItem(const std::string &target) {
    Item i;
    i.target = target;
    return i;
}

Command command(CmdKind kind, std::vector<Item> items) {
    Command c;
    c.kind = kind;
    c.items = std::move(items);
    return c;
}

Bytes writeWithToolkit(const ServerMessage &message, bool wbxml) {
    // Declared before the instance exists and destroyed last, so a toolkit started here is still
    // running when the instance is terminated below.
    ToolkitScope toolkit;
    if (!toolkit.ok()) return {};
    // The instance only writes, so no callback is filled in.
    SmlCallbacks cb{};
    char name[] = "SRVMSGOUT";
    SmlInstanceOptions options{
        wbxml ? static_cast<uint32_t>(SML_WBXML) : static_cast<uint32_t>(SML_XML), kWorkspaceSize,
        name};
    SmlInstanceId id = 0;
    if (TG_smlInitInstance(&cb, &options, nullptr, &id) != 0) return {};
    Bytes out;
    SmlSyncHdr *h = header(message.header);
    uint16_t r = TG_smlStartMessageExt(id, h, SML_VERS_1_2);
    // The writer needs the header record only during the call above, so it is freed at once,
    // whether or not the start succeeded.
    TG_smlFreeSyncHdr(h);
    const std::vector<std::string> ids = commandIds(message);
    // Stops at the first command that fails. The message is then neither ended nor read out, so
    // the caller gets an empty result and never half a message.
    for (size_t n = 0; r == 0 && n < message.commands.size(); n++) {
        r = writeCommand(id, message.commands[n], ids[n]);
    }
    if (r == 0) r = TG_smlEndMessage(id, message.final ? 1 : 0);
    uint8_t *position = nullptr;
    uint32_t length = 0;
    // The read buffer points into the toolkit's workspace, so the bytes are copied out while it is
    // locked. Unlocking with the full length marks all of it as read.
    if (r == 0 && TG_smlLockReadBuffer(id, &position, &length) == 0) {
        out.assign(position, position + length);
        TG_smlUnlockReadBuffer(id, length);
    }
    TG_smlTerminateInstance(id);
    return out;
}

std::string writeXmlByHand(const ServerMessage &message) {
    std::string s =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE SyncML PUBLIC \"-//SYNCML//DTD SyncML 1.2//EN\" "
        "\"http://www.openmobilealliance.org/tech/DTD/OMA-TS-SyncML_RepPro_DTD-V1_2.dtd\">\n"
        "<SyncML xmlns=\"SYNCML:SYNCML1.2\">";
    s += headerXml(message.header) + "<SyncBody>";
    // The numbering comes from the same function as in writeWithToolkit, so a command has the same
    // id in both encodings.
    const std::vector<std::string> ids = commandIds(message);
    for (size_t n = 0; n < message.commands.size(); n++) {
        s += commandXml(message.commands[n], ids[n]);
    }
    if (message.final) s += "<Final/>";
    return s + "</SyncBody></SyncML>\n";
}

// Runs the xml2wbxml program, which has to be on the path, on files in a fresh directory. Each
// failure, including a missing program, gives an empty result, so callers must check for that
// before using the bytes.
Bytes convertXmlToWbxml(const std::string &xml, bool stringTable) {
    // Inside the test's own scratch directory when there is one.
    const char *base = std::getenv("TAVI_TEST_TMPDIR");
    if (base == nullptr) base = std::getenv("TMPDIR");
    std::string dirName = std::string(base != nullptr ? base : "/tmp") + "/srvmsgXXXXXX";
    // mkdtemp writes the final name over the six X characters in place, so it needs the string's
    // own modifiable buffer. dir points into dirName, which must not be changed after this.
    char *dir = dirName.data();
    if (mkdtemp(dir) == nullptr) return {};
    const std::string in = std::string(dir) + "/m.xml";
    const std::string out = std::string(dir) + "/m.wbxml";
    {
        // The inner block ends the stream's life, which flushes and closes the file before the
        // converter opens it.
        std::ofstream f(in, std::ios::binary);
        f << xml;
    }
    // The -n option turns the string table off, so it is added when stringTable is false.
    const std::string cmd = std::string("xml2wbxml -v 1.2 ") + (stringTable ? "" : "-n ") + "-o '" +
                            out + "' '" + in + "' > /dev/null 2>&1";
    Bytes result;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream f(out, std::ios::binary);
        result.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // The files go first because rmdir removes only an empty directory. If the converter wrote no
    // output, the second remove simply fails, and its result is not used.
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    return result;
}

const char *formName(Form form) {
    switch (form) {
        case Form::ToolkitWbxml:
            return "toolkit-wbxml";
        case Form::ToolkitXml:
            return "toolkit-xml";
        case Form::ConvertedWithStringTable:
            return "converted-strtbl";
        case Form::ConvertedWithoutStringTable:
            return "converted-no-strtbl";
    }
    return "?";
}

Bytes messageBytes(const ServerMessage &message, Form form) {
    // The first two forms come from the toolkit's own writers. The other two start from the
    // hand-made XML and an independent encoder, so they do not depend on the toolkit for the bytes
    // they feed to its decoder.
    switch (form) {
        case Form::ToolkitWbxml:
            return writeWithToolkit(message, true);
        case Form::ToolkitXml:
            return writeWithToolkit(message, false);
        case Form::ConvertedWithStringTable:
            return convertXmlToWbxml(writeXmlByHand(message), true);
        case Form::ConvertedWithoutStringTable:
            return convertXmlToWbxml(writeXmlByHand(message), false);
    }
    return {};
}

Bytes fiftyCommandBytes(Form form, bool withGet) {
    return messageBytes(fiftyCommandMessage(withGet), form);
}

std::vector<std::string> decodeRecords(const Bytes &message) {
    // Has to outlive the instance, whose callbacks write to it through the user data pointer.
    Recorder recorder;
    ToolkitScope toolkit;
    // Failures are returned as lines too, so a test that compares two runs sees them in its output
    // and needs no second result.
    if (!toolkit.ok()) return {"error toolkit"};
    SmlCallbacks cb = recordingCallbacks();
    char name[] = "SRVMSGIN";
    // An XML document starts with an angle bracket, while WBXML starts with a version byte, 0x02
    // for version 1.2. An empty message counts as WBXML.
    const bool xml = !message.empty() && message[0] == '<';
    SmlInstanceOptions options{
        xml ? static_cast<uint32_t>(SML_XML) : static_cast<uint32_t>(SML_WBXML), kWorkspaceSize,
        name};
    SmlInstanceId id = 0;
    if (TG_smlInitInstance(&cb, &options, &recorder, &id) != 0) return {"error instance"};
    uint16_t r = feedInstance(id, message);
    // The error goes after the records decoded so far, which shows how far the decoder came. A
    // result of 0x2001 would give the line "error 0x2001", well within the 32 characters.
    if (r != 0) {
        char line[32];
        std::snprintf(line, sizeof line, "error 0x%04x", r);
        recorder.lines.emplace_back(line);
    }
    SmlInstanceInfo *info = TG_findInfo(id);
    // A decoder still attached to the instance is ended first, and the pointer is cleared so that
    // nothing later reaches the released decoder.
    if (info != nullptr && info->decoder != nullptr) {
        TG_xltDecTerminate(info->decoder);
        info->decoder = nullptr;
    }
    TG_smlTerminateInstance(id);
    return recorder.lines;
}

// ---- The fifty-command message ----------------------------------------------------------------
//
// Over the tree of session_tree.h, run by the session with server id "srvid", each command gets
// (statuses as the server will read them):
//   Status 1 with Chal (code 200)            no Status of its own
//   Add leaf ./Ext/NewLeaf                   200
//   Add interior ./Ext/NewNode               200
//   Add existing ./Ext/Existing              418
//   Add ./Inbox (Type of the registered MO)  200, creates the MO's root ./Ext/InboxMO
//   Replace ./DMAcc/srv/Name                 200
//   Replace ./Ext/Leaf1?prop=ACL             200
//   Replace ./Ext?list=Struct                405
//   Replace ./Ext/Locked                     425 (ACL grants only "other")
//   Delete ./Ext/ToDelete                    200
//   Delete ./Ext/Missing                     404
//   Exec ./Ext/Exec with Correlator          202 (handler answers 0)
//   Exec ./Ext/Exec2 without Correlator      200 (handler answers 0x30C8)
//   Exec ./Ext/NoSuchExec                    403 (405 with "dmserver" 2)
//   Copy ./Ext/Leaf2 to ./Ext/Copied         200
//   Copy with data                           406
//   Get ./DevInfo/DevId, ./DevInfo/Man       200 with Results (left out for the benchmark)
//   Alert 1222                               (next message)
//   Atomic { Replace, Replace }              406, 215, 215; the tree unchanged
//   Sequence { Add, failing Replace, Delete } 200, 404, 215, and the Sequence 200
//   TNDS Add of ./Ext/Tnds{A, B}             200
//   Replace of ./Ext/Bulk/L00 .. L19         200 each; Get of L00 .. L03 (200)
ServerMessage fiftyCommandMessage(bool withGet) {
    ServerMessage m;
    m.header = sessionHeader();
    // With the Gets, the Status takes id 1 and the fifty commands after it take 2 to 51; the two
    // group ends take none. Tests that look up a status by its command reference depend on this
    // order, so adding or moving a command shifts the ids behind it.
    m.header.sourceName = kServerId;
    m.header.respUri = kRespUri;
    Meta credMeta;
    credMeta.type = "syncml:auth-md5";
    credMeta.format = "b64";
    m.header.credMeta = credMeta;
    m.header.credData = "dGVzdC1kaWdlc3QtMTIzNDU2Nzg=";
    Meta hdrMeta;
    hdrMeta.maxMsgSize = 10000;
    hdrMeta.maxObjSize = 65536;
    m.header.meta = hdrMeta;

    auto &c = m.commands;
    Command status = command(CmdKind::Status);
    status.msgRef = "1";
    // In SyncML a command reference of 0 means the header, here that of message 1. The references
    // below are the reverse of this message's own addresses, because the device's message had the
    // server as its target.
    status.cmdRef = "0";
    status.cmd = "SyncHdr";
    status.targetRef = kServerUri;
    status.sourceRef = kDeviceId;
    status.statusCode = 200;
    Meta chal;
    chal.type = "syncml:auth-md5";
    chal.format = "b64";
    chal.nextNonce = "bmV4dC1ub25jZQ==";
    status.chal = chal;
    c.push_back(status);

    c.push_back(command(CmdKind::Add, {leafItem("./Ext/NewLeaf", "new value")}));
    c.push_back(command(CmdKind::Add, {leafItem("./Ext/NewNode", "", "node")}));
    // leafItem has set an empty data value. Without this reset the Add of an interior node would
    // carry an empty Data element.
    c.back().items[0].data.reset();
    c.push_back(command(CmdKind::Add, {leafItem("./Ext/Existing", "", "node")}));
    c.back().items[0].data.reset();
    Item inbox = leafItem("./Inbox/Mail", "", "node");
    inbox.data.reset();
    // The item's Meta then has both the node format and the object's identifier as type. The arrow
    // is valid because leafItem always creates the Meta.
    inbox.meta->type = kInboxMoId;
    c.push_back(command(CmdKind::Add, {inbox}));

    c.push_back(command(CmdKind::Replace, {leafItem("./DMAcc/srv/Name", "Renamed Server")}));
    c.push_back(
        command(CmdKind::Replace, {leafItem("./Ext/Leaf1?prop=ACL", "Get=*&Replace=srvid")}));
    c.push_back(command(CmdKind::Replace, {leafItem("./Ext?list=Struct", "x")}));
    c.push_back(command(CmdKind::Replace, {leafItem(kLockedUri, "taken")}));

    c.push_back(command(CmdKind::Delete, {targetItem("./Ext/ToDelete")}));
    c.push_back(command(CmdKind::Delete, {targetItem("./Ext/Missing")}));

    Command exec = command(CmdKind::Exec, {leafItem(kExecUri, "exec-data")});
    // This Exec alone gets a correlator; the next one has the same shape without it, which makes
    // the pair cover both ways of answering in the table above.
    exec.correlator = "corr-42";
    c.push_back(exec);
    c.push_back(command(CmdKind::Exec, {leafItem(kExecUri2, "exec2-data")}));
    c.push_back(command(CmdKind::Exec, {targetItem("./Ext/NoSuchExec")}));

    Item copy = targetItem("./Ext/Copied");
    // Copy takes its source from the item and has no data of its own. The item is complete at this
    // point, so the variant below can start from a copy of it and keep the same source.
    copy.source = "./Ext/Leaf2";
    c.push_back(command(CmdKind::Copy, {copy}));
    Item copyData = copy;
    copyData.target = "./Ext/Copied2";
    copyData.data = "not allowed";
    c.push_back(command(CmdKind::Copy, {copyData}));

    // Leaving the Gets out also renumbers what follows: the Alert has id 19 with them and 17
    // without.
    if (withGet) {
        c.push_back(command(CmdKind::Get, {targetItem("./DevInfo/DevId")}));
        c.push_back(command(CmdKind::Get, {targetItem("./DevInfo/Man")}));
    }
    Command alert = command(CmdKind::Alert);
    alert.alertCode = 1222;
    c.push_back(alert);

    // The group is opened and closed by entries of the flat command list. The Atomic takes id 20
    // with the Gets present, its two Replace commands 21 and 22, and the end none.
    c.push_back(command(CmdKind::AtomicStart));
    c.push_back(command(CmdKind::Replace, {leafItem("./Ext/Leaf2", "atomic-1")}));
    c.push_back(command(CmdKind::Replace, {leafItem("./DevInfo/Lang", "atomic-2")}));
    c.push_back(command(CmdKind::AtomicEnd));

    c.push_back(command(CmdKind::SequenceStart));
    c.push_back(command(CmdKind::Add, {leafItem("./Ext/SeqLeaf", "in sequence")}));
    // The failing command has to stand in the middle: the Add before it is carried out, and the
    // Delete after it is not, so ./Ext/Leaf2 stays in the tree.
    c.push_back(command(CmdKind::Replace, {leafItem("./Ext/NoSuchLeaf", "fails")}));
    c.push_back(command(CmdKind::Delete, {targetItem("./Ext/Leaf2")}));
    c.push_back(command(CmdKind::SequenceEnd));

    // The tree as DM-DDF XML text, the form servers send. (The converter rewrites this Type to
    // "...dmtnds+wbxml" and keeps the text as it is, so in the two converted forms the Add
    // carries text under a WBXML Type; see kConvertedTndsType.)
    Item tnds;
    tnds.target = "./Ext";
    Meta tndsMeta;
    tndsMeta.type = kTndsXmlType;
    tndsMeta.format = "xml";
    tnds.meta = tndsMeta;
    TndsNode a;
    a.name = "Tnds";
    a.format = "node";
    TndsNode b;
    b.name = "B";
    b.format = "chr";
    b.acl = "Get=*";
    b.value = "tnds-value";
    b.hasValue = true;
    // Each push stores a copy, so a node must be complete, children included, before it is put
    // into its parent. The two nodes describe ./Ext/Tnds and ./Ext/Tnds/B under the item's target.
    a.children.push_back(b);
    tnds.tnds.push_back(a);
    c.push_back(command(CmdKind::Add, {tnds}));

    for (int i = 0; i < 20; i++) {
        char uri[32];
        // The number is padded to two digits in the URI but not in the value, so the fourth leaf
        // is L03 with the value "bulk-3".
        std::snprintf(uri, sizeof uri, "./Ext/Bulk/L%02d", i);
        c.push_back(command(CmdKind::Replace, {leafItem(uri, "bulk-" + std::to_string(i))}));
        // The Get comes right after the Replace of the same leaf, so its Results show the value
        // just written and not the earlier one.
        if (withGet && i < 4) c.push_back(command(CmdKind::Get, {targetItem(uri)}));
    }
    return m;
}

std::vector<NamedMessage> smallServerMessages() {
    std::vector<NamedMessage> out;
    // Gives each message the ordinary session header, so the messages made this way differ only in
    // their commands. A message that needs another header has to be built apart.
    auto add = [&](const std::string &name, std::vector<Command> commands) {
        ServerMessage m;
        m.header = sessionHeader();
        m.commands = std::move(commands);
        out.push_back({name, std::move(m)});
    };
    // Builds one piece of a large object. A size of 0 leaves the Size element out, and more sets
    // the MoreData mark that announces further pieces.
    auto chunk = [](CmdKind kind, const std::string &target, const std::string &data, uint32_t size,
                    const std::string &format, bool more) {
        Item i = leafItem(target, data, format);
        if (size != 0) i.meta->size = size;
        i.moreData = more;
        return command(kind, {i});
    };
    // The first piece declares 10 bytes in all but brings 4, with more to follow. The next message
    // is a closing piece: 2 bytes, no size and no MoreData mark.
    add("lo_first_chunk", {chunk(CmdKind::Add, "./Ext/Big", "0123", 10, "bin", true)});
    add("lo_last_chunk", {chunk(CmdKind::Replace, "./Ext/Leaf1", "89", 0, "chr", false)});
    // The three characters are less than one four-character base64 group, so this piece ends
    // inside a group and cannot be decoded on its own.
    add("lo_base64", {chunk(CmdKind::Replace, "./Ext/External", "YWJ", 8, "b64", true)});
    add("lo_no_size", {chunk(CmdKind::Add, "./Ext/Big", "0123", 0, "bin", true)});
    // The Status refers to command 3 of message 1, which the receiving session must have sent. A
    // Delete follows it, as it does after the Alert 1223 below, so the effect on later commands
    // can be seen in the tree.
    Command failed = command(CmdKind::Status);
    failed.msgRef = "1";
    failed.cmdRef = "3";
    failed.cmd = "Replace";
    failed.statusCode = 401;
    add("status_401", {failed, command(CmdKind::Delete, {targetItem("./Ext/ToDelete")})});
    Command abort = command(CmdKind::Alert);
    abort.alertCode = 1223;
    add("alert_1223", {abort, command(CmdKind::Delete, {targetItem("./Ext/ToDelete")})});
    Command ui = command(CmdKind::Alert, {leafItem("", "Continue?")});
    // The empty target already gives no Target element, and with the Meta removed the item
    // consists of its Data alone, the text to show.
    ui.items[0].meta.reset();
    ui.alertCode = 1101;
    add("alert_1101", {ui});
    // An Atomic inside a Sequence, with commands before and after it. The ids are 1 for the
    // Sequence, 2 for the Add, 3 for the Atomic, 4 for the Replace and 5 for the Delete; the ends
    // have none.
    add("nested_groups",
        {command(CmdKind::SequenceStart), command(CmdKind::Add, {leafItem("./Ext/N1", "a")}),
         command(CmdKind::AtomicStart), command(CmdKind::Replace, {leafItem("./Ext/Leaf1", "b")}),
         command(CmdKind::AtomicEnd), command(CmdKind::Delete, {targetItem("./Ext/ToDelete")}),
         command(CmdKind::SequenceEnd)});
    // Four different kinds of read: the structure below a node, a property, a leaf by the external
    // URI constant, and a secret of the account.
    add("gets", {command(CmdKind::Get, {targetItem("./Ext?list=Struct")}),
                 command(CmdKind::Get, {targetItem("./Ext/Leaf1?prop=ACL")}),
                 command(CmdKind::Get, {targetItem(kExternalUri)}),
                 command(CmdKind::Get, {targetItem("./DMAcc/srv/AppAuth/CL/AAuthSecret")})});
    ServerMessage wrongSession;
    wrongSession.header = sessionHeader();
    // Built without add(), which would put in the ordinary header. Only the session id is changed,
    // so the Delete is one that a matching session could carry out.
    wrongSession.header.sessionId = "20";
    wrongSession.commands.push_back(command(CmdKind::Delete, {targetItem("./Ext/ToDelete")}));
    out.push_back({"wrong_session", wrongSession});
    return out;
}

}  // namespace tavi::test::dm
