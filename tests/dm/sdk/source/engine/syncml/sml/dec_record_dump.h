// Test helpers of the decoder tests: a set-up of the toolkit with one instance whose callbacks
// record every decoded element as canonical text, and the text form of element records, so
// that decodings of one document from different encodings can be compared.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/syncml/sml/sml_dtd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"
#include "dm/sdk/source/pkg/util/dynarray.h"
#include "tests/dm/support/protocol_contexts.h"

namespace tavi::test::sml {

using Bytes = std::vector<uint8_t>;

// Only the characters of the string are copied, without a terminating zero, so the message length
// is exactly s.size(). A text that has to hold a zero byte must come in as a std::string built
// with an explicit length.
inline Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Text form of records. With `loose` the content type of text (string, opaque, CDATA) is not
// shown, so that XML and WBXML decodings of one document compare equal.
struct Dump {
    // Affects just the type letter written by pcdata(): opaque content m reads o'm' when this is
    // false and 'm' when it is true. Structure, element ids and flags are printed the same way in
    // both modes.
    bool loose = false;
    // The methods append here and none clears it, which lets the nested calls build one line from
    // left to right. A Dump therefore serves one record; the callbacks make a new one per call.
    std::string out;

    // An absent field leaves no trace, while a field that is present without content prints its
    // label and a marker, so a decoder that confuses the two gives a different line. A string m
    // under the label man reads man=s'm' and a space in strict mode.
    void text(const char *label, const SmlPcdata *p) {
        if (p == nullptr) return;
        out += label;
        out += "=";
        pcdata(p);
        out += " ";
    }
    // The content type decides how content may be read: as bytes for text, as a typed record for
    // an extension. An extension leads into metinf(), devinf() or tnds(), which call text() again,
    // so the nested structure ends up inside the line of the command that carries it.
    void pcdata(const SmlPcdata *p) {
        // text() drops null before it gets here, so the dash appears only when pcdata() is called
        // directly.
        if (p == nullptr) {
            out += "-";
            return;
        }
        switch (p->contentType) {
            case SML_PCDATA_UNDEFINED:
                out += "<empty>";
                return;
            case SML_PCDATA_EXTENSION:
                // The extension value names the record type behind the untyped content pointer, so
                // each test must stay paired with the cast of its own type. A value that matches
                // none of the three reaches the marker below and its content is not touched.
                if (p->extension == SML_EXT_METINF)
                    return metinf(static_cast<SmlMetInf *>(p->content));
                if (p->extension == SML_EXT_DEVINF)
                    return devinf(static_cast<SmlDevInfDevInf *>(p->content));
                if (p->extension == SML_EXT_TNDS)
                    return tnds(static_cast<TndsMgmtTree *>(p->content));
                out += "<ext?>";
                return;
            default:
                // The if covers the whole conditional expression and nothing after it. The letter
                // s stands for a string and o for opaque bytes; c is the remainder, so whatever
                // else reaches the default branch is shown like CDATA.
                if (!loose)
                    out += p->contentType == SML_PCDATA_STRING   ? "s"
                           : p->contentType == SML_PCDATA_OPAQUE ? "o"
                                                                 : "c";
                // The length is passed explicitly because content can hold zero bytes, at which a
                // plain C string conversion would stop. Quotes inside the content are copied
                // unescaped.
                out += "'" + std::string(static_cast<const char *>(p->content), p->length) + "'";
        }
    }
    // The braces show that the element itself was there: a target without any child prints
    // target{} and a missing one prints nothing.
    void st(const char *label, const SmlSourceTarget *s) {
        if (s == nullptr) return;
        out += std::string(label) + "{";
        text("uri", s->locURI);
        text("name", s->locName);
        out += "} ";
    }
    void cred(const SmlCred *c) {
        if (c == nullptr) return;
        out += "cred{";
        text("meta", c->meta);
        text("data", c->data);
        out += "} ";
    }
    // Zero is left out, so a line without flags means that no bit is set. The value is the whole
    // mask in decimal: bits 1 and 4 set together read flags=5.
    void flags(uint32_t f) {
        if (f != 0) out += "flags=" + std::to_string(f) + " ";
    }
    // Requires a real item: i is read without a null test, and items() passes the elements of its
    // list on as they are.
    void item(const SmlItem *i) {
        out += "item{";
        st("target", i->target);
        st("source", i->source);
        text("meta", i->meta);
        text("data", i->data);
        flags(i->flags);
        out += "} ";
    }
    // Follows the links in order, so the same items linked in another order give another line. An
    // empty list is a null pointer and adds nothing.
    void items(const SmlItemList *l) {
        for (; l != nullptr; l = l->next) item(static_cast<const SmlItem *>(l->element));
    }
    // The label is repeated for each entry, so two target references give two targetref= parts. An
    // entry whose element is null is skipped by text().
    void pcdataList(const char *label, const SmlItemList *l) {
        for (; l != nullptr; l = l->next) text(label, static_cast<const SmlPcdata *>(l->element));
    }
    // The order of the fields is fixed here and does not follow the document, so two encodings
    // that give the same record give the same text. The braces are printed for a null record too,
    // which makes an extension without a record visible as metinf{}.
    void metinf(const SmlMetInf *m) {
        out += "metinf{";
        if (m != nullptr) {
            text("format", m->format);
            text("type", m->type);
            text("mark", m->mark);
            text("size", m->size);
            text("nextnonce", m->nextnonce);
            text("version", m->version);
            text("maxmsgsize", m->maxmsgsize);
            text("maxobjsize", m->maxobjsize);
            if (m->mem != nullptr) {
                out += "mem{";
                text("shared", m->mem->shared);
                text("free", m->mem->free);
                text("freeid", m->mem->freeid);
                out += "} ";
            }
            pcdataList("emi", m->emiList);
            if (m->anchor != nullptr) {
                out += "anchor{";
                text("last", m->anchor->last);
                text("next", m->anchor->next);
                out += "} ";
            }
        }
        out += "}";
    }
    void xmit(const char *label, const SmlDevInfXmit *x) {
        if (x == nullptr) return;
        out += std::string(label) + "{";
        text("cttype", x->cttype);
        text("verct", x->verct);
        out += "} ";
    }
    void devinf(const SmlDevInfDevInf *d) {
        out += "devinf{";
        if (d != nullptr) {
            text("verdtd", d->verdtd);
            text("man", d->man);
            text("mod", d->mod);
            text("oem", d->oem);
            text("fwv", d->fwv);
            text("swv", d->swv);
            text("hwv", d->hwv);
            text("devid", d->devid);
            text("devtyp", d->devtyp);
            flags(d->flags);
            for (const SmlItemList *l = d->datastoreList; l != nullptr; l = l->next) {
                const SmlDevInfDatastore *ds = static_cast<const SmlDevInfDatastore *>(l->element);
                out += "datastore{";
                // The braces are written outside this test, so a list entry without a record still
                // counts as one datastore in the text.
                if (ds != nullptr) {
                    text("sourceref", ds->sourceref);
                    text("displayname", ds->displayname);
                    text("maxguidsize", ds->maxguidsize);
                    xmit("rxpref", ds->rxpref);
                    // The preferred type is a single record and the others form a list. The
                    // separate labels rxpref and rx make the line differ if a decoder files the
                    // preferred one in the list.
                    for (const SmlItemList *r = ds->rxList; r; r = r->next)
                        xmit("rx", static_cast<const SmlDevInfXmit *>(r->element));
                    xmit("txpref", ds->txpref);
                    for (const SmlItemList *r = ds->txList; r; r = r->next)
                        xmit("tx", static_cast<const SmlDevInfXmit *>(r->element));
                    if (ds->dsmem != nullptr) {
                        out += "dsmem{";
                        flags(ds->dsmem->flags);
                        text("maxmem", ds->dsmem->maxmem);
                        text("maxid", ds->dsmem->maxid);
                        out += "} ";
                    }
                    if (ds->synccap != nullptr) {
                        out += "synccap{";
                        pcdataList("synctype", ds->synccap->syncTypeList);
                        out += "} ";
                    }
                }
                out += "} ";
            }
            for (const SmlItemList *l = d->extList; l != nullptr; l = l->next) {
                const SmlDevInfExt *e = static_cast<const SmlDevInfExt *>(l->element);
                out += "ext{";
                if (e != nullptr) {
                    text("xnam", e->xnam);
                    pcdataList("xval", e->xValList);
                }
                out += "} ";
            }
        }
        out += "}";
    }
    // Siblings are handled by the loop and children by recursion, so the call depth follows the
    // depth of the tree and not the number of nodes. In loose mode a node a with the one child b
    // reads node{name='a' node{name='b' } }.
    void node(const TndsMgmtNode *n, const TndsMgmtNode *parent) {
        for (; n != nullptr; n = n->next) {
            out += "node{";
            // A node must point back to the node through which it was reached, and its siblings to
            // that same parent. A wrong back pointer does not stop the dump; it puts a word into
            // the line that makes a comparison fail.
            if (n->parent != parent) out += "BADPARENT ";
            text("name", n->nodeName);
            text("title", n->title);
            text("path", n->path);
            text("value", n->value);
            text("acl", n->acl);
            text("format", n->format);
            text("tstamp", n->tstamp);
            text("type", n->type);
            text("verno", n->verNo);
            // n is the expected parent for the level below. The call stands before the closing
            // brace so that children print inside their parent.
            node(n->firstChild, n);
            out += "} ";
        }
    }
    void tnds(const TndsMgmtTree *t) {
        out += "tnds{";
        if (t != nullptr) {
            text("verdtd", t->verDTD);
            text("man", t->man);
            text("mod", t->mod);
            // Nodes at the top level must have a null parent, which the second argument demands of
            // the whole sibling chain.
            node(t->firstNode, nullptr);
        }
        out += "}";
    }
    // The header comes through a callback without an element id, so its line begins with HDR where
    // commands have E and a number. h must not be null.
    void header(const SmlSyncHdr *h) {
        out += "HDR ";
        text("verdtd", h->verDTD);
        text("verproto", h->verProto);
        text("session", h->sessionID);
        text("msgid", h->msgID);
        flags(h->flags);
        st("target", h->target);
        st("source", h->source);
        text("respuri", h->respURI);
        cred(h->cred);
        text("meta", h->meta);
    }
    // The id belongs to the callback that was invoked, while the type is read from the record.
    // Printing both shows a record that was built for one element and handed to the callback of
    // another. A null record ends the line after the id.
    void element(SmlProtoElementId id, const void *record) {
        out += "E" + std::to_string(id) + " ";
        if (record == nullptr) return;
        // This read relies on the record types passed here starting with their element id.
        const SmlProtoElementId type = *static_cast<const SmlProtoElementId *>(record);
        out += "t" + std::to_string(type) + " ";
        // The cast follows id and not the type in the record, since recordingCallbacks() binds id
        // and record type together at compile time. Each case has to name the struct that the
        // callback with that id receives.
        switch (id) {
            case SML_PE_ADD:
            case SML_PE_COPY:
            case SML_PE_DELETE:
            case SML_PE_REPLACE: {
                auto *c = static_cast<const SmlGenericCmd *>(record);
                text("cmdid", c->cmdID);
                flags(c->flags);
                cred(c->cred);
                text("meta", c->meta);
                items(c->itemList);
                break;
            }
            case SML_PE_ALERT: {
                auto *c = static_cast<const SmlAlert *>(record);
                text("cmdid", c->cmdID);
                flags(c->flags);
                cred(c->cred);
                text("data", c->data);
                items(c->itemList);
                break;
            }
            // Sequence uses the Atomic record. It holds no commands: those nested in the container
            // arrive through their own callbacks, between this line and the matching end line.
            case SML_PE_ATOMIC_START:
            case SML_PE_SEQUENCE_START: {
                auto *c = static_cast<const SmlAtomic *>(record);
                text("cmdid", c->cmdID);
                flags(c->flags);
                text("meta", c->meta);
                break;
            }
            case SML_PE_SYNC_START: {
                auto *c = static_cast<const SmlSync *>(record);
                text("cmdid", c->cmdID);
                flags(c->flags);
                cred(c->cred);
                st("target", c->target);
                st("source", c->source);
                text("meta", c->meta);
                text("noc", c->noc);
                break;
            }
            case SML_PE_EXEC: {
                auto *c = static_cast<const SmlExec *>(record);
                text("cmdid", c->cmdID);
                flags(c->flags);
                cred(c->cred);
                text("meta", c->meta);
                // Exec carries a single item instead of a list, and item() does not test its
                // argument, so the optional pointer is tested here.
                if (c->item) item(c->item);
                text("correlator", c->correlator);
                break;
            }
            case SML_PE_GET:
            case SML_PE_PUT: {
                auto *c = static_cast<const SmlGetPut *>(record);
                text("cmdid", c->cmdID);
                flags(c->flags);
                text("lang", c->lang);
                cred(c->cred);
                text("meta", c->meta);
                items(c->itemList);
                break;
            }
            case SML_PE_MAP: {
                auto *c = static_cast<const SmlMap *>(record);
                text("cmdid", c->cmdID);
                st("target", c->target);
                st("source", c->source);
                cred(c->cred);
                text("meta", c->meta);
                for (const SmlItemList *l = c->mapItemList; l; l = l->next) {
                    auto *m = static_cast<const SmlMapItem *>(l->element);
                    out += "mapitem{";
                    st("target", m->target);
                    st("source", m->source);
                    out += "} ";
                }
                break;
            }
            case SML_PE_RESULTS: {
                auto *c = static_cast<const SmlResults *>(record);
                text("cmdid", c->cmdID);
                text("msgref", c->msgRef);
                text("cmdref", c->cmdRef);
                text("meta", c->meta);
                text("targetref", c->targetRef);
                text("sourceref", c->sourceRef);
                items(c->itemList);
                break;
            }
            case SML_PE_SEARCH: {
                auto *c = static_cast<const SmlSearch *>(record);
                text("cmdid", c->cmdID);
                flags(c->flags);
                cred(c->cred);
                st("target", c->target);
                // Search holds a list of sources where Sync and Map hold one, so each entry prints
                // its own source part in list order.
                for (const SmlItemList *l = c->sourceList; l; l = l->next)
                    st("source", static_cast<const SmlSourceTarget *>(l->element));
                text("lang", c->lang);
                text("meta", c->meta);
                text("data", c->data);
                break;
            }
            case SML_PE_STATUS: {
                auto *c = static_cast<const SmlStatus *>(record);
                text("cmdid", c->cmdID);
                text("msgref", c->msgRef);
                text("cmdref", c->cmdRef);
                text("cmd", c->cmd);
                pcdataList("targetref", c->targetRefList);
                pcdataList("sourceref", c->sourceRefList);
                cred(c->cred);
                if (c->chal) {
                    out += "chal{";
                    text("meta", c->chal->meta);
                    out += "} ";
                }
                text("data", c->data);
                items(c->itemList);
                break;
            }
            // An id without a case still leaves its E and t numbers in the line, so the call
            // remains visible in the recording.
            default:
                break;
        }
    }
};

// What the callbacks saw, one line per call.
struct Recording {
    // Lines stand in the order in which the callbacks ran, so a comparison checks the sequence of
    // elements as well as their content. The callbacks only add to it; a test that wants the
    // result of one decode alone clears it first, as the out-of-memory test does before each
    // attempt.
    std::vector<std::string> lines;
    // The callbacks copy it into their Dump at each call, so it has to be set before the decode
    // whose text it should change.
    bool loose = false;
    std::string all() const {
        std::string s;
        for (const std::string &l : lines) s += l + "\n";
        return s;
    }
};

// The pointer must be the user data given to TG_smlInitInstance, which instance() sets to the
// fixture's rec_; the cast cannot check it.
inline Recording *recording(void *user) { return static_cast<Recording *>(user); }

// Id is a template argument because the callback signature carries no element id: each
// instantiation is a plain function that knows which element it stands for. The record is released
// here, after its text has been copied into the line, so nothing may keep a pointer into it.
// Returning 0 reports success to the decoder.
template <SmlProtoElementId Id, typename R>
uint16_t recordElement(SmlInstanceId, void *user, R *record) {
    Dump d;
    d.loose = recording(user)->loose;
    d.element(Id, record);
    recording(user)->lines.push_back(d.out);
    TG_smlFreeProtoElement(record);
    return 0;
}
// The end of a container brings no record, so there is nothing to dump or free and the line is the
// bare element id.
template <SmlProtoElementId Id>
uint16_t recordEnd(SmlInstanceId, void *user) {
    recording(user)->lines.push_back("E" + std::to_string(Id));
    return 0;
}
// The header is released with its own function instead of the one for commands, again only after
// the dump has copied its text.
inline uint16_t recordHeader(SmlInstanceId, void *user, SmlSyncHdr *hdr) {
    Dump d;
    d.loose = recording(user)->loose;
    d.header(hdr);
    recording(user)->lines.push_back(d.out);
    TG_smlFreeSyncHdr(hdr);
    return 0;
}
inline uint16_t recordEndMessage(SmlInstanceId, void *user, uint8_t final) {
    // std::to_string takes the byte as a number, so a flag of 1 prints as the digit 1 and not as a
    // control character.
    recording(user)->lines.push_back("END final=" + std::to_string(final));
    return 0;
}

// Dump::element casts by the id alone, so in each assignment the id and the record type must agree
// with the case of that id there. Sequence is paired with SmlAtomic and Put with SmlGetPut for
// this reason.
inline SmlCallbacks recordingCallbacks() {
    // The braces zero the structure, so a callback that is not assigned below stays null and does
    // not hold a stray address.
    SmlCallbacks cb{};
    cb.startMessageFunc = recordHeader;
    cb.endMessageFunc = recordEndMessage;
    cb.startSyncFunc = recordElement<SML_PE_SYNC_START, SmlSync>;
    cb.endSyncFunc = recordEnd<SML_PE_SYNC_END>;
    cb.startAtomicFunc = recordElement<SML_PE_ATOMIC_START, SmlAtomic>;
    cb.endAtomicFunc = recordEnd<SML_PE_ATOMIC_END>;
    cb.startSequenceFunc = recordElement<SML_PE_SEQUENCE_START, SmlAtomic>;
    cb.endSequenceFunc = recordEnd<SML_PE_SEQUENCE_END>;
    cb.addCmdFunc = recordElement<SML_PE_ADD, SmlGenericCmd>;
    cb.alertCmdFunc = recordElement<SML_PE_ALERT, SmlAlert>;
    cb.deleteCmdFunc = recordElement<SML_PE_DELETE, SmlGenericCmd>;
    cb.getCmdFunc = recordElement<SML_PE_GET, SmlGetPut>;
    cb.putCmdFunc = recordElement<SML_PE_PUT, SmlGetPut>;
    cb.mapCmdFunc = recordElement<SML_PE_MAP, SmlMap>;
    cb.resultsCmdFunc = recordElement<SML_PE_RESULTS, SmlResults>;
    cb.statusCmdFunc = recordElement<SML_PE_STATUS, SmlStatus>;
    cb.replaceCmdFunc = recordElement<SML_PE_REPLACE, SmlGenericCmd>;
    cb.copyCmdFunc = recordElement<SML_PE_COPY, SmlGenericCmd>;
    cb.execCmdFunc = recordElement<SML_PE_EXEC, SmlExec>;
    cb.searchCmdFunc = recordElement<SML_PE_SEARCH, SmlSearch>;
    return cb;
}

// The toolkit started over a registered context array, with instances that record.
class DecoderEnv : public ::testing::Test {
  protected:
    void SetUp() override {
        // An engine without thread holds the configuration store the toolkit reads.
        ASSERT_EQ(QXA_create(nullptr), 0);
        tavi::test::dm::dropProtocolContexts();  // this fixture makes its own
        ASSERT_EQ(SML_Context_create(), 0);
        SmlOptions options{0, 0};
        ASSERT_EQ(TG_smlInit(&options), 0);
    }
    // Undoes SetUp in reverse: the instances while the toolkit still runs, the toolkit before its
    // contexts, the engine last. A derived fixture has to finish its own clean-up first, as the
    // scanner fixture does with its scanner and the out-of-memory fixture with its armed faults.
    void TearDown() override {
        for (SmlInstanceId id : instances_) TG_smlTerminateInstance(id);
        TG_smlTerminate();
        SML_Context_destroy();
        QXA_destroy();
    }
    // The instances of a fixture record into the same rec_, so the lines of an XML and a WBXML
    // decode follow each other unless the test clears them. The default workspace size is 64 *
    // 1024 = 65536 bytes.
    SmlInstanceId instance(uint32_t encoding, uint32_t size = 64 * 1024) {
        SmlCallbacks cb = recordingCallbacks();
        // The options take a non-const char pointer, hence the cast; the string literal behind it
        // must not be written to.
        SmlInstanceOptions options{encoding, size,
                                   const_cast<char *>(encoding == SML_XML ? "XML" : "WBXML")};
        SmlInstanceId id = 0;
        EXPECT_EQ(0, TG_smlInitInstance(&cb, &options, &rec_, &id));
        instances_.push_back(id);
        return id;
    }
    // Puts the bytes in the workspace and decodes them in mode 4.
    uint16_t decode(SmlInstanceId id, const Bytes &message) {
        uint8_t *position = nullptr;
        uint32_t free = 0;
        EXPECT_EQ(0, TG_smlLockWriteBuffer(id, &position, &free));
        // The lock is given back with 0 bytes written, so no part of the message counts as
        // received. ADD_FAILURE is used because the fatal assertions need a void function, and the
        // non-zero 0xFFFF keeps the caller from taking this for a decoded message.
        if (message.size() > free) {
            ADD_FAILURE() << "message of " << message.size() << " bytes in a workspace of " << free;
            TG_smlUnlockWriteBuffer(id, 0);
            return 0xFFFF;
        }
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // a length of 0.
        if (!message.empty()) std::memcpy(position, message.data(), message.size());
        EXPECT_EQ(0, TG_smlUnlockWriteBuffer(id, static_cast<uint32_t>(message.size())));
        return TG_smlProcessData(id, 4);
    }
    uint16_t decodeXml(const std::string &xml) { return decode(xmlId(), bytesOf(xml)); }
    uint16_t decodeWbxml(const Bytes &wbxml) { return decode(wbxmlId(), wbxml); }
    // The instance is made at the first call and kept, with 0 as the mark for not made yet. The
    // out-of-memory test calls this before its allocation budget starts, which keeps the set-up of
    // the instance out of the count.
    SmlInstanceId xmlId() {
        if (xml_ == 0) xml_ = instance(SML_XML);
        return xml_;
    }
    SmlInstanceId wbxmlId() {
        if (wbxml_ == 0) wbxml_ = instance(SML_WBXML);
        return wbxml_;
    }
    // Takes the read lock just to learn the count and gives it back with 0 bytes consumed, so
    // asking does not use up anything in the workspace.
    uint32_t usedBytes(SmlInstanceId id) {
        uint8_t *position = nullptr;
        uint32_t used = 0;
        TG_smlLockReadBuffer(id, &position, &used);
        TG_smlUnlockReadBuffer(id, 0);
        return used;
    }

    // Holds the ids from instance(), whether a test asked directly or through xmlId() and
    // wbxmlId(), so TearDown can end them from one list.
    std::vector<SmlInstanceId> instances_;
    SmlInstanceId xml_ = 0;
    SmlInstanceId wbxml_ = 0;
    Recording rec_;
};

// The WBXML form of an XML document, made by the independent codec (xml2wbxml -v 1.2) in the
// test's temporary directory.
inline Bytes oracleWbxml(const std::string &xml, const std::string &name) {
    // The names are relative and go into a shell command unquoted, so name must be a plain word.
    // Tests that share a working directory need different names, or they overwrite each other's
    // files.
    const std::string in = name + ".xml";
    const std::string out = name + ".wbxml";
    {
        // The inner block closes the stream before the command runs; otherwise the tool could read
        // a file whose text is still in the stream's buffer.
        std::ofstream f(in, std::ios::binary);
        f << xml;
    }
    const std::string command = "xml2wbxml -v 1.2 -o " + out + " " + in + " > /dev/null 2>&1";
    // A tool that is missing or refuses the document gives an empty result, which the caller has
    // to check before decoding.
    if (std::system(command.c_str()) != 0) return {};
    // Binary mode and stream buffer iterators keep every byte, including the zeros and white space
    // values that occur in WBXML.
    std::ifstream f(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace tavi::test::sml
