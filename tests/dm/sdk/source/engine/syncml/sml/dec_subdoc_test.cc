// Sub-documents inside element content: MetInf in Meta (bare children or a MetInf wrapper, in
// XML and WBXML), DevInf in Data under its namespace, DevInf documents in opaque WBXML data, and
// the refusals of their grammars.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dm/sdk/source/engine/syncml/sml/dec_record_dump.h"
#include "dm/sdk/source/engine/syncml/sml/sml_cmd.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_devinf_dec.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_enc.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_metinf_dec.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_xml_scan.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::sml::Bytes;
using tavi::test::sml::bytesOf;

// The header is recorded as the first dump line, which SubDoc::body() drops, so the tests compare
// the command line and the closing END line.
std::string xmlMessage(const std::string &body) {
    return "<SyncML><SyncHdr/><SyncBody>" + body + "</SyncBody></SyncML>";
}

// The empty Item shows up as the trailing item{} in the expected dumps, after whatever the given
// Meta content produced.
std::string getWithMeta(const std::string &meta) {
    return xmlMessage("<Get><CmdID>1</CmdID><Meta>" + meta + "</Meta><Item/></Get>");
}

class SubDoc : public tavi::test::sml::DecoderEnv {
  protected:
    // Joins the recorded lines from index 1 on, since index 0 belongs to the message start that
    // these tests do not compare. With one line or none recorded, as after an early refusal, the
    // result is an empty string.
    std::string body() {
        std::string s;
        for (size_t i = 1; i < rec_.lines.size(); i++) s += rec_.lines[i] + "\n";
        return s;
    }
};

TEST_F(SubDoc, MetInfWrappedAndBareGiveTheSameRecord) {
    rec_.loose = true;
    // Type comes before Format here but after it in the expected dump, so the comparison checks
    // the fields that were filled and not the order they arrived in. The three EMI elements form a
    // list, and there the order does count.
    const std::string children =
        "<Type>application/x</Type><Format>b64</Format><Mark>m</Mark><Size>10</Size>"
        "<NextNonce>bm9u</NextNonce><Version>1</Version><MaxMsgSize>3000</MaxMsgSize>"
        "<MaxObjSize>9000</MaxObjSize><Mem><SharedMem/><FreeMem>1</FreeMem><FreeID>2</FreeID></Mem>"
        "<EMI>e1</EMI><EMI>e2</EMI><EMI>e3</EMI><Anchor><Last>l</Last><Next>n</Next></Anchor>";
    const std::string expected =
        "E9 t21 cmdid='1' meta=metinf{format='b64' type='application/x' mark='m' size='10' "
        "nextnonce='bm9u' version='1' maxmsgsize='3000' maxobjsize='9000' mem{shared=<empty> "
        "free='1' freeid='2' } emi='e1' emi='e2' emi='e3' anchor{last='l' next='n' } } item{} \n"
        "END final=0\n";
    ASSERT_EQ(0, decodeXml(getWithMeta(children))) << rec_.all();
    EXPECT_EQ(expected, body());
    // Lines pile up over several decodes, and body() skips just the first of them, so a second
    // decode without this would be compared together with the first one's output.
    rec_.lines.clear();
    ASSERT_EQ(0,
              decodeXml(getWithMeta("<MetInf xmlns=\"syncml:metinf\">" + children + "</MetInf>")))
        << rec_.all();
    EXPECT_EQ(expected, body());

    // The same two forms in WBXML, MetInf on code page 1.
    auto wbxml = [](bool wrapped) {
        // The last two bytes of this opening, 0x00 0x01, switch to code page 1, so the tokens
        // pushed after it are looked up among the MetInf elements until the tail switches back.
        Bytes m = {0x02, 0xA4, 0x01, 0x6A, 0x00, 0x6D, 0x2C, 0x6B, 0x53,
                   0x4B, 0x03, '1',  0x00, 0x01, 0x5A, 0x00, 0x01};
        // The wrapper opened here needs its own END, pushed under the same condition after the
        // last child; the two must stay paired or the nesting of the whole message shifts.
        if (wrapped) m.push_back(0x4E);
        // Writes one text element: the token with bit 0x40 set to say that content follows, 0x03
        // for an inline string, the characters, 0x00 to end the string and 0x01 to close the
        // element. For example leaf(0x09, "1") gives 0x49 0x03 0x31 0x00 0x01.
        auto leaf = [&](uint8_t token, const char *text) {
            m.push_back(token | 0x40);
            m.push_back(0x03);
            for (const char *c = text; *c; c++) m.push_back(static_cast<uint8_t>(*c));
            m.push_back(0x00);
            m.push_back(0x01);
        };
        leaf(0x13, "application/x");
        leaf(0x07, "b64");
        m.push_back(0x4D);  // Mem
        // Without bit 0x40 the element has no content and takes no END, so the next token is its
        // sibling inside Mem. The dump reports it as shared=<empty>, which is distinct from
        // leaving it out.
        m.push_back(0x11);  // SharedMem, empty
        leaf(0x09, "1");
        leaf(0x08, "2");
        m.push_back(0x01);
        leaf(0x06, "e1");
        if (wrapped) m.push_back(0x01);
        // The first END closes Meta; then 0x00 0x00 returns to page 0, without which 0x14 would be
        // looked up as a MetInf token. The last three ENDs close Get, SyncBody and SyncML.
        m.insert(m.end(), {0x01, 0x00, 0x00, 0x14, 0x01, 0x01, 0x01});  // </Meta> <Item/> </Get>
        return m;
    };
    const std::string want =
        "E9 t21 cmdid='1' meta=metinf{format='b64' type='application/x' mem{shared=<empty> "
        "free='1' freeid='2' } emi='e1' } item{} \nEND final=0\n";
    // Both forms are held to the same text, so the wrapper must leave no trace in the record.
    for (bool wrapped : {false, true}) {
        rec_.lines.clear();
        ASSERT_EQ(0, decodeWbxml(wbxml(wrapped))) << wrapped << "\n" << rec_.all();
        EXPECT_EQ(want, body()) << wrapped;
    }
}

// Each case is put into the Meta of a Get. The two cases with a DevInf element end in different
// codes: one that declares the namespace on itself is an unexpected token, while one named through
// a prefix is a bad element, meaning it was recognised but has no place in this grammar.
TEST_F(SubDoc, MetInfGrammar) {
    struct Case {
        const char *what;
        std::string meta;
        uint16_t result;
        // A fragment searched for in the dump, not the whole of it, and compared for accepted
        // cases alone; refused ones leave it empty.
        std::string expected;
    } cases[] = {
        {"two Type children", "<Type>a</Type><Type>b</Type>", kQxaBadElement, ""},
        {"empty Anchor", "<Anchor/>", 0, "meta=metinf{anchor{} }"},
        {"Anchor with an unknown child", "<Anchor><Size>1</Size></Anchor>", kQxaBadElement, ""},
        {"empty Mem", "<Mem/>", 0, "meta=metinf{mem{} }"},
        {"empty MetInf wrapper", "<MetInf xmlns=\"syncml:metinf\"/>", 0, "meta=metinf{}"},
        {"two wrappers", "<MetInf xmlns=\"syncml:metinf\"><MetInf></MetInf></MetInf>",
         kQxaBadElement, ""},
        {"a DevInf element declaring its namespace",
         "<Type>a</Type><Man xmlns=\"syncml:devinf\">x</Man>", kQxaUnexpectedToken, ""},
        {"a DevInf element with a prefix",
         "<Type>a</Type><d:Man xmlns:d=\"syncml:devinf\">x</d:Man>", kQxaBadElement, ""},
        {"content after children", "<Type>a</Type>junk", kQxaBadElement, ""},
    };
    for (const Case &c : cases) {
        rec_.lines.clear();
        rec_.loose = true;
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and c.what
        // tells which one failed.
        EXPECT_EQ(c.result, decodeXml(getWithMeta(c.meta))) << c.what << "\n" << rec_.all();
        if (c.result == 0) {
            EXPECT_NE(std::string::npos, body().find(c.expected)) << c.what << "\n" << body();
        }
    }
}

// Elements that carry no text become bits of flags: UTC, SupportNumberOfChanges and
// SupportLargeObjs together give 11, that is 1 + 2 + 8. SupportLargeObjs is written as a start and
// end tag to show that this counts the same as the short empty form. SharedMem likewise gives
// flags=4 inside DSMem.
TEST_F(SubDoc, DevInfInXml) {
    struct Case {
        const char *what;
        std::string devinf;
        uint16_t result;
        std::string expected;
    } cases[] = {
        {"full record",
         "<DevInf><VerDTD>1.2</VerDTD><Man>Maker</Man><Mod>M1</Mod><OEM>o</OEM><FwV>f</FwV>"
         "<SwV>s</SwV><HwV>h</HwV><DevID>IMEI:1</DevID><DevTyp>phone</DevTyp><UTC/>"
         "<SupportNumberOfChanges/><SupportLargeObjs></SupportLargeObjs>"
         "<DataStore><SourceRef>./c</SourceRef><DisplayName>C</DisplayName>"
         "<MaxGUIDSize>8</MaxGUIDSize><Rx-Pref><CTType>text/x-vcard</CTType><VerCT>2.1</VerCT>"
         "</Rx-Pref><Rx><CTType>a</CTType><VerCT>1</VerCT></Rx><Rx><CTType>b</CTType></Rx>"
         "<Tx-Pref><CTType>t</CTType><VerCT>3</VerCT></Tx-Pref>"
         "<DSMem><SharedMem/><MaxMem>100</MaxMem><MaxID>9</MaxID></DSMem>"
         "<SyncCap><SyncType>1</SyncType><SyncType>2</SyncType></SyncCap></DataStore>"
         "<Ext><XNam>X-a</XNam><XVal>1</XVal><XVal>2</XVal></Ext></DevInf>",
         0,
         "data=devinf{verdtd='1.2' man='Maker' mod='M1' oem='o' fwv='f' swv='s' hwv='h' "
         "devid='IMEI:1' devtyp='phone' flags=11 datastore{sourceref='./c' displayname='C' "
         "maxguidsize='8' rxpref{cttype='text/x-vcard' verct='2.1' } rx{cttype='a' verct='1' } "
         "rx{cttype='b' } txpref{cttype='t' verct='3' } dsmem{flags=4 maxmem='100' maxid='9' } "
         "synccap{synctype='1' synctype='2' } } ext{xnam='X-a' xval='1' xval='2' } }"},
        {"without DataStore", "<DevInf><VerDTD>1.2</VerDTD></DevInf>", 0,
         "data=devinf{verdtd='1.2' }"},
        {"CTCap in DevInf", "<DevInf><CTCap><CTType>a</CTType></CTCap></DevInf>", kQxaBadElement,
         ""},
        {"CTCap in a DataStore", "<DevInf><DataStore><CTCap/></DataStore></DevInf>", kQxaBadElement,
         ""},
        {"unknown child of DSMem",
         "<DevInf><DataStore><DSMem><Man>x</Man></DSMem></DataStore>"
         "</DevInf>",
         kQxaBadElement, ""},
        {"repeated Man", "<DevInf><Man>a</Man><Man>b</Man></DevInf>", kQxaBadElement, ""},
        {"not a DevInf", "<Man>a</Man>", kQxaBadElement, ""},
    };
    for (const Case &c : cases) {
        rec_.lines.clear();
        rec_.loose = true;
        // The DevInf namespace is declared on Data, around the DevInf element, because a
        // declaration on an element does not apply to the lookup of that element itself.
        // EncodedDevInfReadsBack shows what happens when it sits on DevInf instead.
        const std::string xml = xmlMessage(
            "<Results><CmdID>2</CmdID><CmdRef>1</CmdRef><Item><Data xmlns=\"syncml:devinf\">" +
            c.devinf + "</Data></Item></Results>");
        EXPECT_EQ(c.result, decodeXml(xml)) << c.what << "\n" << rec_.all();
        if (c.result == 0) {
            EXPECT_NE(std::string::npos, body().find(c.expected)) << c.what << "\n" << body();
        }
    }
}

// Allocates with the library's own allocator, because these records are later released by the
// library's free functions. T must be a plain struct, since no constructor runs.
template <typename T>
T *zalloc() {
    T *r = static_cast<T *>(TG_smlLibMalloc(sizeof(T)));
    // Zeroed memory leaves optional parts null, flags clear and list links ended, so the builders
    // below set just the fields they want present.
    std::memset(r, 0, sizeof(T));
    return r;
}

SmlPcdata *text(const char *t) { return TG_smlString2Pcdata(t); }

// Makes a list of one entry whose next is null. Longer lists are built by assigning next, as the
// two sync types in encodableDevInf() are.
SmlItemList *listOf(void *element) {
    SmlItemList *l = zalloc<SmlItemList>();
    l->element = element;
    return l;
}

// Returns a fresh record on each call, so the receive and transmit preferences never share one and
// can be released separately.
SmlDevInfXmit *xmit(const char *type, const char *version) {
    SmlDevInfXmit *x = zalloc<SmlDevInfXmit>();
    x->cttype = text(type);
    x->verct = text(version);
    return x;
}

// A DevInf with every part the encoder requires, and the optional ones the reader keeps.
SmlDevInfDevInf *encodableDevInf() {
    SmlDevInfDevInf *d = zalloc<SmlDevInfDevInf>();
    d->verdtd = text("1.2");
    // The ampersand cannot stand bare in XML text, so the XML round trip also checks that the
    // encoder writes it in a form that the reader turns back into the same character.
    d->man = text("Maker & Co");
    d->mod = text("M1");
    d->oem = text("o");
    d->fwv = text("f");
    d->swv = text("s");
    d->hwv = text("h");
    d->devid = text("IMEI:1");
    d->devtyp = text("phone");
    // Two of the three flag bits seen in DevInfInXml are set and 0x2 is left clear, so a bit that
    // was dropped or added on the way would change the dump.
    d->flags = 0x1 | 0x8;
    SmlDevInfDatastore *ds = zalloc<SmlDevInfDatastore>();
    ds->sourceref = text("./contacts");
    ds->displayname = text("C");
    ds->maxguidsize = text("8");
    ds->rxpref = xmit("text/x-vcard", "2.1");
    ds->txpref = xmit("text/x-vcard", "2.1");
    ds->dsmem = zalloc<SmlDevInfDSMem>();
    ds->dsmem->flags = 0x4;
    ds->dsmem->maxmem = text("100");
    ds->synccap = zalloc<SmlDevInfSyncCap>();
    ds->synccap->syncTypeList = listOf(text("1"));
    // A second entry makes the order of the list visible in the dump: 1 must come back before 7.
    ds->synccap->syncTypeList->next = listOf(text("7"));
    d->datastoreList = listOf(ds);
    SmlDevInfExt *ext = zalloc<SmlDevInfExt>();
    ext->xnam = text("X-a");
    ext->xValList = listOf(text("v"));
    d->extList = listOf(ext);
    return d;
}

// Wraps a DevInf so that it can stand as item data: contentType says that content points to a
// structure, and extension says which one. From here on the test releases the DevInf through this
// PCDATA, never on its own.
SmlPcdata *devInfPcdata(SmlDevInfDevInf *d) {
    SmlPcdata *p = zalloc<SmlPcdata>();
    p->contentType = SML_PCDATA_EXTENSION;
    p->extension = SML_EXT_DEVINF;
    p->content = d;
    return p;
}

TEST_F(SubDoc, EncodedDevInfReadsBack) {
    SmlDevInfDevInf *original = encodableDevInf();
    tavi::test::sml::Dump want;
    want.loose = true;
    // The dump is taken from the record itself before any encoding. It is a string of its own, so
    // it stays usable after the record has been released along with the Results.
    want.devinf(original);
    SmlPcdata *data = devInfPcdata(original);

    // WBXML: the opaque sub-document the encoder writes converts back into the same record.
    {
        std::vector<uint8_t> memory(4000);
        SmlEncBuffer b{};
        // Writing starts at the beginning of the memory, so offsets into memory are offsets into
        // the encoded Data element.
        b.position = b.start = memory.data();
        b.capacity = static_cast<uint32_t>(memory.size());
        b.versionIndex = 3;
        ASSERT_EQ(0, TG_xltEncBlock(TN_DATA, 1, data, SML_WBXML, &b, SML_EXT_SYNCML));
        ASSERT_EQ(0xC3, memory[1]);  // Data start, OPAQUE, length, the document
        // Reads the multi-byte length: seven bits per byte, highest first, with bit 0x80 set on
        // all but the last byte. For example 0x81 0x05 is (1 << 7) | 5 = 133. Afterwards at points
        // to the first byte of the document.
        size_t at = 2, length = 0;
        while (memory[at] & 0x80) length = (length << 7) | (memory[at++] & 0x7F);
        length = (length << 7) | memory[at++];
        // The extra byte is the END that closes Data, so nothing else may follow the document.
        ASSERT_EQ(b.written, at + length + 1);
        SmlPcdata *opaque = zalloc<SmlPcdata>();
        opaque->contentType = SML_PCDATA_OPAQUE;
        opaque->length = static_cast<uint32_t>(length);
        opaque->content = TG_smlLibMalloc(length);
        std::memcpy(opaque->content, memory.data() + at, length);
        EXPECT_EQ(0, TG_subdtdDecodeWbxml(0, &opaque));
        // The return code 0 would also come back if nothing had been converted, because data left
        // alone returns the code passed in. The changed content type is the proof, and it must
        // hold before content is cast to a DevInf below.
        ASSERT_EQ(SML_PCDATA_EXTENSION, opaque->contentType);
        ASSERT_EQ(SML_EXT_DEVINF, opaque->extension);
        tavi::test::sml::Dump got;
        got.loose = true;
        got.devinf(static_cast<SmlDevInfDevInf *>(opaque->content));
        EXPECT_EQ(want.out, got.out);
        TG_smlFreePcdata(opaque);
    }

    // XML: the encoder puts the namespace on the DevInf root, <Data><DevInf xmlns=...>, and the
    // reader identifies an element that declares a namespace in the namespace around it, where
    // no DevInf element exists: the message is refused as an unknown element. With the same
    // declaration on the enclosing Data the same bytes read back into the same record.
    SmlSyncHdr *hdr = zalloc<SmlSyncHdr>();
    hdr->elementType = SML_PE_HEADER;
    hdr->verDTD = text("1.2");
    hdr->verProto = text("DM/1.2");
    hdr->sessionID = text("1");
    hdr->msgID = text("2");
    hdr->target = zalloc<SmlSourceTarget>();
    hdr->target->locURI = text("t");
    hdr->source = zalloc<SmlSourceTarget>();
    hdr->source->locURI = text("s");
    SmlResults *results = zalloc<SmlResults>();
    results->elementType = SML_PE_RESULTS;
    results->cmdID = text("2");
    results->cmdRef = text("1");
    SmlItem *item = zalloc<SmlItem>();
    item->source = zalloc<SmlSourceTarget>();
    item->source->locURI = text("./devinf12");
    // The same data that was encoded as WBXML above now belongs to the item, so releasing the
    // Results further down releases the original DevInf too.
    item->data = data;
    results->itemList = listOf(item);
    const SmlInstanceId id = xmlId();
    ASSERT_EQ(0, TG_smlStartMessage(id, hdr));
    ASSERT_EQ(0, TG_smlResultsCmd(id, results));
    ASSERT_EQ(0, TG_smlEndMessage(id, 1));
    // The message is already encoded into the instance's buffer, so the records it was built from
    // can go before that buffer is read.
    TG_smlFreeSyncHdr(hdr);
    TG_smlFreeProtoElement(results);
    uint8_t *position = nullptr;
    uint32_t used = 0;
    ASSERT_EQ(0, TG_smlLockReadBuffer(id, &position, &used));
    // Copies the message while the buffer is locked, because the pointer refers to the instance's
    // memory and processing will consume it. Unlocking with 0 bytes taken leaves the message there
    // for TG_smlProcessData.
    std::string written(reinterpret_cast<char *>(position), used);
    ASSERT_EQ(0, TG_smlUnlockReadBuffer(id, 0));
    const std::string ownForm = "<Data><DevInf xmlns='syncml:devinf'>";
    const size_t at = written.find(ownForm);
    // Must stop the test on failure, since replace() below would throw on a position that was not
    // found.
    ASSERT_NE(std::string::npos, at) << written;

    rec_.loose = true;
    EXPECT_EQ(kQxaUnexpectedToken, TG_smlProcessData(id, 4));
    // A refused message is removed from the buffer as well, so it does not stand in front of the
    // next one.
    EXPECT_EQ(0u, usedBytes(id));

    // Moves the declaration from DevInf to Data and changes nothing else, so the different outcome
    // is due to its place alone.
    written.replace(at, ownForm.size(), "<Data xmlns='syncml:devinf'><DevInf>");
    rec_.lines.clear();
    ASSERT_EQ(0, decodeXml(written)) << rec_.all();
    EXPECT_NE(std::string::npos, body().find("data=" + want.out + " ")) << body();
}

TEST_F(SubDoc, DevInfInOpaqueWbxml) {
    // DevInf document: public id of DevInf 1.2, tags on page 0 read as DevInf.
    const Bytes doc = {0x02, 0xA4, 0x03, 0x6A, 0x00, 0x4A, 0x65, 0x03, '1',  '.',  '2',
                       0x00, 0x01, 0x51, 0x03, 'M',  0x00, 0x01, 0x28, 0x47, 0x5D, 0x03,
                       '.',  '/',  'c',  0x00, 0x01, 0x5A, 0x46, 0x03, 't',  0x00, 0x01,
                       0x64, 0x03, '1',  0x00, 0x01, 0x01, 0x01, 0x01};
    SmlPcdata *p = TG_smlAllocPcdata();
    // The freshly allocated PCDATA brings its own content, which has to be released before the
    // pointer is replaced, or it would leak.
    TG_smlLibFree(p->content);
    p->contentType = SML_PCDATA_OPAQUE;
    p->length = static_cast<uint32_t>(doc.size());
    p->content = TG_smlLibMalloc(doc.size());
    std::memcpy(p->content, doc.data(), doc.size());
    // The 7 passed in is replaced by 0 on success, which tells a conversion apart from data left
    // alone; the string case below gets its 7 back.
    EXPECT_EQ(0, TG_subdtdDecodeWbxml(7, &p));
    ASSERT_EQ(SML_PCDATA_EXTENSION, p->contentType);
    EXPECT_EQ(SML_EXT_DEVINF, p->extension);
    tavi::test::sml::Dump d;
    d.loose = true;
    d.pcdata(p);
    EXPECT_EQ(
        "devinf{verdtd='1.2' man='M' flags=1 datastore{sourceref='./c' rxpref{cttype='t' "
        "verct='1' } } }",
        d.out);
    TG_smlFreePcdata(p);

    // A string is left alone and the given code comes back; broken bytes leave the data as it is.
    SmlPcdata *s = TG_smlString2Pcdata("text");
    EXPECT_EQ(7, TG_subdtdDecodeWbxml(7, &s));
    EXPECT_EQ(SML_PCDATA_STRING, s->contentType);
    TG_smlFreePcdata(s);
    // Tries every proper prefix of the document, from one byte up to all but the last, so input
    // may end inside the header, a string or an open element. The copy is allocated at exactly
    // that size.
    for (size_t cut = 1; cut < doc.size(); cut++) {
        SmlPcdata *o = TG_smlAllocPcdata();
        TG_smlLibFree(o->content);
        o->contentType = SML_PCDATA_OPAQUE;
        o->length = static_cast<uint32_t>(cut);
        o->content = TG_smlLibMalloc(cut);
        std::memcpy(o->content, doc.data(), cut);
        // The code passed in is 0, so a nonzero result can only come from the failed decoding.
        EXPECT_NE(0, TG_subdtdDecodeWbxml(0, &o)) << cut;
        EXPECT_EQ(SML_PCDATA_OPAQUE, o->contentType) << cut;
        TG_smlFreePcdata(o);
    }
    // A null pointer is treated like data that needs no conversion, and the given code is
    // returned.
    EXPECT_EQ(3, TG_subdtdDecodeWbxml(3, nullptr));
}

// Runs the builder on its own, without a message around it. It reads a MetInf fragment up to the
// closing Meta tag and hands back the text of Next instead of a MetInf record; Last is read but
// not returned.
TEST_F(SubDoc, AnchorNextAlone) {
    const Bytes text = bytesOf("<Anchor><Last>1</Last><Next>n2</Next></Anchor></Meta>");
    SmlDecoder *d = nullptr;
    ASSERT_EQ(0, TG_xltDecCreate(&d, 10));
    const uint8_t *position = text.data();
    // The first argument points at the last byte of the text and not one past it, hence the minus
    // one.
    ASSERT_EQ(0, TG_xltDecXmlInit(text.data() + text.size() - 1, &position, &d->scanner,
                                  SML_EXT_METINF_PAGE));
    d->tagStack->push(d->tagStack, TN_META);  // as if inside the Meta element
    void *next = nullptr;
    EXPECT_EQ(0, TG_dsbuildMetInfMetInfCmd(d, &next));
    ASSERT_NE(nullptr, next);
    EXPECT_STREQ("n2", static_cast<char *>(next));
    // The returned string belongs to the caller and is released separately from the decoder.
    TG_smlLibFree(next);
    TG_xltDecTerminate(d);
}

}  // namespace
