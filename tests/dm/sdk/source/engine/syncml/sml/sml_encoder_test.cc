// Encoder and command writers: byte-exact WBXML and XML output, code pages and namespaces,
// PCDATA content, required elements, workspace bounds, evaluation and the writers' message state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/syncml/sml/sml_tags.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_subdtd.h"
#include "tests/dm/sdk/source/engine/syncml/sml/sml_message_builder.h"
#include "tests/dm/sdk/source/engine/syncml/sml/sml_test_fixture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace tavi::test::sml;

// Drives the encoder at two levels and compares its output byte for byte. Most tests open a
// message on a toolkit instance, write commands into its workspace and look at the bytes added, at
// the bytes reserved for end tags and at whether the message is still open. The others hand one
// element to the element encoder with a private buffer. A failed command abandons the open
// message, so a test that goes on after a refusal must start a new one. Records built by a test
// stay its own and are freed by it after encoding.
const std::string kFpi12 = "-//SYNCML//DTD SyncML 1.2//EN";

// Builds a header with short fixed values, so tests can state exact output and sizes. Target and
// source are used without being allocated here, so the header allocator has to supply them. The
// caller frees the result with TG_smlFreeSyncHdr.
SmlSyncHdr *minimalHeader() {
    SmlSyncHdr *h = TG_smlAllocSyncHdr();
    setStr(&h->verDTD, "1.2");
    setStr(&h->verProto, "DM/1.2");
    setStr(&h->sessionID, "1");
    setStr(&h->msgID, "1");
    setStr(&h->target->locURI, "s");
    setStr(&h->source->locURI, "c");
    return h;
}

// Fixture with a running toolkit. startMessage and commandBytes work on an instance and its
// workspace, while encodeElement bypasses both and fills a buffer of its own, which lets a test
// look at the code page left behind.
class Encoder : public ToolkitEnv {
  protected:
    void SetUp() override {
        ToolkitEnv::SetUp();
        startToolkit();
    }

    // Starts a 1.2 message on a fresh instance and returns the used size after the start.
    uint32_t startMessage(SmlInstanceId id) {
        SmlSyncHdr *h = minimalHeader();
        EXPECT_EQ(TG_smlStartMessageExt(id, h, SML_VERS_1_2), 0);
        // The header is already encoded at this point, so it can go before any command is written.
        TG_smlFreeSyncHdr(h);
        return usedBytes(id);
    }

    // Bytes one command adds to an open message.
    std::vector<uint8_t> commandBytes(SmlInstanceId id,
                                      uint16_t (*writer)(SmlInstanceId, const void *),
                                      const void *record, uint16_t expect = 0) {
        // The used size is taken before the write so that just the new tail is returned. The call
        // must leave at least that many bytes in the workspace, as the copy starts at this offset.
        uint32_t before = usedBytes(id);
        EXPECT_EQ(writer(id, record), expect);
        std::vector<uint8_t> all = workspaceBytes(id);
        return std::vector<uint8_t>(all.begin() + before, all.end());
    }

    // Encodes one element with the element encoder into a private buffer on a page.
    uint16_t encodeElement(SmlTagId tag, const void *record, uint32_t encoding,
                           std::vector<uint8_t> &out, SmlEncBuffer *state = nullptr,
                           uint32_t capacity = 4096) {
        // The buffer has 16 bytes more than the encoder is told about. They are filled with 0xEE,
        // and the loop further down reports any of them that changed, which is how an overrun of
        // the capacity is caught.
        std::vector<uint8_t> memory(capacity + 16, 0xEE);
        SmlEncBuffer b{};
        b.position = memory.data();
        b.start = memory.data();
        b.capacity = capacity;
        // TG_smlStartMessageExt accepts the index 3 too and refuses 4.
        b.versionIndex = 3;
        uint16_t result = TG_xltEncBlock(tag, 1, record, encoding, &b, SML_EXT_SYNCML);
        // The output is copied whatever the result was, so after an error it holds what was
        // written up to then.
        out.assign(memory.begin(), memory.begin() + (b.position - memory.data()));
        for (size_t i = capacity; i < memory.size(); ++i) EXPECT_EQ(memory[i], 0xEE) << i;
        if (state != nullptr) *state = b;
        return result;
    }
};

// These four adapters give the typed writers one common signature, so that commandBytes can take
// any of them. The cast checks nothing: the record passed along must really be of the type the
// adapter names.
uint16_t statusWriter(SmlInstanceId id, const void *r) {
    return TG_smlStatusCmd(id, static_cast<const SmlStatus *>(r));
}
uint16_t replaceWriter(SmlInstanceId id, const void *r) {
    return TG_smlReplaceCmd(id, static_cast<const SmlGenericCmd *>(r));
}
// Add and Replace share the record type SmlGenericCmd, which lets one test send the same record
// through both.
uint16_t addWriter(SmlInstanceId id, const void *r) {
    return TG_smlAddCmd(id, static_cast<const SmlGenericCmd *>(r));
}
uint16_t alertWriter(SmlInstanceId id, const void *r) {
    return TG_smlAlertCmd(id, static_cast<const SmlAlert *>(r));
}

// ---- Document starts ---------------------------------------------------------------------

TEST_F(Encoder, WbxmlDocumentStartIsVersionPublicIdCharsetAndStringTable) {
    // The head ends with the string table length: 0x1D is 29, the number of characters in the
    // identifier that follows. The public identifier before it takes two bytes with seven bits
    // each, so 0xA4 0x01 is 0x24 * 128 + 1 = 0x1201.
    struct Case {
        uint32_t version;
        std::vector<uint8_t> head;
        std::string fpi;
    } cases[] = {
        {SML_VERS_1_0, bytesOf({0x02, 0x9F, 0x51, 0x6A, 0x1D}), "-//SYNCML//DTD SyncML 1.0//EN"},
        {SML_VERS_1_1, bytesOf({0x02, 0x9F, 0x53, 0x6A, 0x1D}), "-//SYNCML//DTD SyncML 1.1//EN"},
        {SML_VERS_1_2, bytesOf({0x02, 0xA4, 0x01, 0x6A, 0x1D}), kFpi12},
    };
    for (const Case &c : cases) {
        SmlInstanceId id = newInstance(SML_WBXML, 2000);
        SmlSyncHdr *h = minimalHeader();
        ASSERT_EQ(TG_smlStartMessageExt(id, h, c.version), 0);
        TG_smlFreeSyncHdr(h);
        std::vector<uint8_t> expected = c.head;
        append(expected, c.fpi);
        // WBXML sets bit 0x40 in a start tag when the element has content, so SyncML with code
        // 0x2D is written as 0x6D. The same bit is in nearly all start tags expected in these
        // tests.
        append(expected, {0x6D, 0x6C, 0x71});  // SyncML, SyncHdr, VerDTD with content
        std::vector<uint8_t> got = workspaceBytes(id);
        // Stops the test before the slice below could run past the end of a shorter output.
        ASSERT_GE(got.size(), expected.size());
        EXPECT_EQ(hex(std::vector<uint8_t>(got.begin(), got.begin() + expected.size())),
                  hex(expected))
            << "version " << c.version;
        // SyncBody start closes the start; two end tags are owed.
        EXPECT_EQ(got.back(), 0x6B);
        // A WBXML end tag is the single byte 0x01 whatever the element, so SyncBody and SyncML
        // need two bytes. The XML test below expects 20 for the same two elements.
        EXPECT_EQ(TG_findInfo(id)->encoder->endTagSize, 2);
        ASSERT_EQ(TG_smlTerminateInstance(id), 0);
    }
}

TEST_F(Encoder, StartMessageWritesTheSyncML10Document) {
    SmlInstanceId id = newInstance(SML_XML, 2000);
    SmlSyncHdr *h = minimalHeader();
    // This call takes no version and uses 1.0. The header still says 1.2 in VerDTD, so the
    // namespace is evidently not taken from the header's text.
    ASSERT_EQ(TG_smlStartMessage(id, h), 0);
    TG_smlFreeSyncHdr(h);
    std::vector<uint8_t> got = workspaceBytes(id);
    std::string text(got.begin(), got.end());
    // Searching backwards from position 0 can match at the very start or not at all, which makes
    // this a test for the prefix.
    EXPECT_EQ(text.rfind(
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SyncML xmlns='SYNCML:SYNCML1.0'>", 0),
              0u)
        << text;
}

TEST_F(Encoder, XmlDocumentStartAndEndTagReserve) {
    SmlInstanceId id = newInstance(SML_XML, 2000);
    startMessage(id);
    std::vector<uint8_t> got = workspaceBytes(id);
    std::string text(got.begin(), got.end());
    EXPECT_EQ(text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SyncML xmlns='SYNCML:SYNCML1.2'>"
              "<SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><SessionID>1</SessionID>"
              "<MsgID>1</MsgID><Target><LocURI>s</LocURI></Target><Source><LocURI>c</LocURI>"
              "</Source></SyncHdr><SyncBody>");
    EXPECT_EQ(TG_findInfo(id)->encoder->endTagSize, 20);  // "</SyncBody>" + "</SyncML>"
}

TEST_F(Encoder, StartMessageRefusesUnknownVersionIndexAndMissingHeader) {
    SmlInstanceId id = newInstance(SML_WBXML, 2000);
    SmlSyncHdr *h = minimalHeader();
    // The header is complete here, so the version alone causes the refusal. The next call has an
    // accepted version and no header, and gives a different error.
    EXPECT_EQ(TG_smlStartMessageExt(id, h, 4), kQxaBusy);
    EXPECT_EQ(TG_smlStartMessageExt(id, nullptr, 3), SML_ERR_MISSING_ELEMENT);
    EXPECT_EQ(usedBytes(id), 0u);
    EXPECT_EQ(TG_smlStatusCmd(id, nullptr), SML_ERR_NO_INSTANCE);  // no open message
    // A header without its required MsgID fails and writes nothing.
    TG_smlFreePcdata(h->msgID);
    // Cleared after the free so that TG_smlFreeSyncHdr does not meet a dangling pointer. The same
    // pattern returns wherever a test removes a required part.
    h->msgID = nullptr;
    EXPECT_EQ(TG_smlStartMessageExt(id, h, 3), SML_ERR_MISSING_ELEMENT);
    // MsgID comes after VerDTD, VerProto and SessionID in the output, so the failure strikes in
    // the middle of the header. A used size of 0 shows that the part before it does not count as
    // written.
    EXPECT_EQ(usedBytes(id), 0u);
    TG_smlFreeSyncHdr(h);
}

// ---- Commands ----------------------------------------------------------------------------

TEST_F(Encoder, StatusOfTheHeaderIsByteExact) {
    // Status opens, then CmdID. In each pair that follows, 0x01 ends one child and the next byte
    // opens another, for example 0x01 0x5C between CmdID and MsgRef. The last pair ends Data and
    // then Status itself.
    std::vector<uint8_t> wbxml = bytesOf({0x69, 0x4B});
    appendStrI(wbxml, "1");
    append(wbxml, {0x01, 0x5C});
    appendStrI(wbxml, "1");
    append(wbxml, {0x01, 0x4C});
    appendStrI(wbxml, "0");
    append(wbxml, {0x01, 0x4A});
    appendStrI(wbxml, "SyncHdr");
    append(wbxml, {0x01, 0x4F});
    appendStrI(wbxml, "200");
    append(wbxml, {0x01, 0x01});
    std::string xml =
        "<Status><CmdID>1</CmdID><MsgRef>1</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd>"
        "<Data>200</Data></Status>";

    // One record serves both encodings, as the writers take it as const. The WBXML and the XML
    // expectation thus describe the same content.
    SmlStatus *status = headerStatus();
    SmlInstanceId w = newInstance(SML_WBXML, 2000, "W");
    startMessage(w);
    EXPECT_EQ(hex(commandBytes(w, statusWriter, status)), hex(wbxml));
    SmlInstanceId x = newInstance(SML_XML, 2000, "X");
    startMessage(x);
    std::vector<uint8_t> got = commandBytes(x, statusWriter, status);
    EXPECT_EQ(std::string(got.begin(), got.end()), xml);
    TG_smlFreeProtoElement(status);
}

TEST_F(Encoder, RequiredAndOptionalChildren) {
    SmlInstanceId id = newInstance(SML_XML, 4000);
    startMessage(id);

    SmlStatus *status = headerStatus();
    TG_smlFreePcdata(status->data);
    status->data = nullptr;
    EXPECT_EQ(TG_smlStatusCmd(id, status), SML_ERR_MISSING_ELEMENT);
    TG_smlFreeProtoElement(status);

    // The refused Status has abandoned the message, so another is needed before the Alert.
    // Whatever the workspace still holds does no harm, because commandBytes measures from the used
    // size at the time of the call.
    startMessage(id);
    SmlAlert *alert = clientAlert();
    std::vector<uint8_t> got = commandBytes(id, alertWriter, alert);
    EXPECT_EQ(std::string(got.begin(), got.end()),
              "<Alert><CmdID>1</CmdID><Data>1201</Data></Alert>");
    TG_smlFreeProtoElement(alert);

    // NoResp is not part of Add, but of Replace.
    SmlGenericCmd *add = TG_smlAllocAdd();
    setStr(&add->cmdID, "7");
    // The flag is set on a command that has no NoResp, and the expected text shows it being
    // dropped without an error.
    add->flags = SmlNoResp_f;
    SmlItem *item = static_cast<SmlItem *>(add->itemList->element);
    item->target = locUri("./a");
    got = commandBytes(id, addWriter, add);
    EXPECT_EQ(std::string(got.begin(), got.end()),
              "<Add><CmdID>7</CmdID><Item><Target><LocURI>./a</LocURI></Target></Item></Add>");
    // The record becomes a Replace with all other fields unchanged, the flag included. The NoResp
    // that now appears therefore comes from the kind of command and not from different data.
    add->elementType = SML_PE_REPLACE;
    got = commandBytes(id, replaceWriter, add);
    EXPECT_EQ(std::string(got.begin(), got.end()),
              "<Replace><CmdID>7</CmdID><NoResp/><Item><Target><LocURI>./a</LocURI></Target>"
              "</Item></Replace>");
    // An item list is required for Replace; a Target needs its LocURI.
    TG_smlFreeItemList(add->itemList);
    // Without this the final free of the whole record would reach the released list again.
    add->itemList = nullptr;
    EXPECT_EQ(TG_smlReplaceCmd(id, add), SML_ERR_MISSING_ELEMENT);
    TG_smlFreeProtoElement(add);
}

TEST_F(Encoder, UnknownElementAndMalformedPcdataAreRefused) {
    SmlInstanceId id = newInstance(SML_WBXML, 2000);
    uint32_t used = startMessage(id);
    SmlStatus *status = headerStatus();
    // The tag 99 belongs to no command. Nothing is written, yet the refusal still closes the
    // message, as the Status after it finds out.
    EXPECT_EQ(smlEncodeCommand(id, 99, status), SML_ERR_UNKNOWN_ELEMENT);
    EXPECT_EQ(usedBytes(id), used);
    EXPECT_EQ(TG_smlStatusCmd(id, status), SML_ERR_NO_INSTANCE);  // the message was abandoned

    used = startMessage(id);
    status->data->contentType = 9;
    EXPECT_EQ(TG_smlStatusCmd(id, status), SML_ERR_BAD_PCDATA);
    // Data is the last child of Status, so the children before it were already encoded when the
    // bad type was met. The unchanged size shows that a command is committed as a whole or not at
    // all.
    EXPECT_EQ(usedBytes(id), used);
    // Content type 0 is an empty element only when all its fields are 0.
    status->data->contentType = SML_PCDATA_UNDEFINED;
    // The Data field still has its text and length from before, which is what makes type 0
    // unacceptable here. The all-zero record further down is accepted.
    used = startMessage(id);
    EXPECT_EQ(TG_smlStatusCmd(id, status), SML_ERR_BAD_PCDATA);
    TG_smlFreeProtoElement(status);

    std::vector<uint8_t> out;
    // Value initialization sets all fields to 0, the one form in which content type 0 is allowed.
    // It gives a start and an end tag with nothing between them.
    SmlPcdata empty{};
    EXPECT_EQ(encodeElement(TN_DATA, &empty, SML_XML, out), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), "<Data></Data>");
    // The record is the one just accepted, so the refusal is due to the encoding number.
    EXPECT_EQ(encodeElement(TN_DATA, &empty, 3, out), SML_ERR_UNKNOWN_ENCODING);
}

// ---- PCDATA content ----------------------------------------------------------------------

TEST_F(Encoder, XmlTextIsEscapedAndCdataStaysCdata) {
    // Text is escaped, while CDATA is copied, except that its end marker must not appear inside a
    // section. For x]]>y the first section holds x]] and closes, and a second one opens and holds
    // >y. A parser joins the two and gets the original five characters back.
    struct Case {
        const char *name;
        uint32_t type;
        const char *bytes;
        int pcdataopaque;  // -1: leave the default ("cdata")
        const char *xml;
    } cases[] = {
        {"string with markup", SML_PCDATA_STRING, "a<b", -1, "<Data>a&lt;b</Data>"},
        {"injected element", SML_PCDATA_STRING, "</Data><Exec>&", -1,
         "<Data>&lt;/Data&gt;&lt;Exec&gt;&amp;</Data>"},
        {"cdata", SML_PCDATA_CDATA, "a<b", -1, "<Data><![CDATA[a<b]]></Data>"},
        {"cdata holding its end marker", SML_PCDATA_CDATA, "x]]>y", -1,
         "<Data><![CDATA[x]]]]><![CDATA[>y]]></Data>"},
        {"opaque as cdata by default", SML_PCDATA_OPAQUE, "1&2", -1,
         "<Data><![CDATA[1&2]]></Data>"},
        {"opaque as text", SML_PCDATA_OPAQUE, "1&2", 0, "<Data>1&amp;2</Data>"},
    };
    for (const Case &c : cases) {
        if (c.pcdataopaque >= 0) {
            ASSERT_EQ(QXA_Config_setEnum("pcdataopaque", c.pcdataopaque), 0);
        }
        SmlPcdata *p = opaque(c.bytes, static_cast<uint32_t>(strlen(c.bytes)), c.type);
        std::vector<uint8_t> out;
        EXPECT_EQ(encodeElement(TN_DATA, p, SML_XML, out), 0) << c.name;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.xml) << c.name;
        TG_smlFreePcdata(p);
        // The key belongs to the engine and outlives one pass of the loop, so the default is put
        // back for cases that rely on it.
        ASSERT_EQ(QXA_Config_setStr("pcdataopaque", "cdata"), 0);
    }
}

TEST_F(Encoder, WbxmlContentKinds) {
    ASSERT_EQ(QXA_Config_setStr("pcdataopaque", "str"), 0);  // never changes WBXML
    // An inline string is 0x03, the text and a closing zero byte. Opaque data is 0xC3, a length
    // and the bytes, so the zero inside the three bytes of the second case survives. CDATA has no
    // form of its own in WBXML and goes out as opaque.
    struct Case {
        const char *name;
        SmlPcdata *pcdata;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"string", str("ab"), bytesOf({0x4F, 0x03, 'a', 'b', 0x00, 0x01})},
        {"opaque", opaque("a\0b", 3), bytesOf({0x4F, 0xC3, 0x03, 'a', 0x00, 'b', 0x01})},
        {"cdata as opaque", opaque("<", 1, SML_PCDATA_CDATA),
         bytesOf({0x4F, 0xC3, 0x01, '<', 0x01})},
    };
    for (Case &c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(encodeElement(TN_DATA, c.pcdata, SML_WBXML, out), 0) << c.name;
        EXPECT_EQ(hex(out), hex(c.bytes)) << c.name;
        // The table creates its records while it is being initialized, and each is released here
        // once its output has been compared.
        TG_smlFreePcdata(c.pcdata);
    }
    // A string PCDATA whose length is 0 writes its text's own length.
    SmlPcdata *p = str("xyz");
    p->length = 0;
    std::vector<uint8_t> out;
    EXPECT_EQ(encodeElement(TN_DATA, p, SML_WBXML, out), 0);
    EXPECT_EQ(hex(out), hex(bytesOf({0x4F, 0x03, 'x', 'y', 'z', 0x00, 0x01})));
    TG_smlFreePcdata(p);
}

TEST_F(Encoder, MultiByteIntegers) {
    // The values sit at the points where the length changes. Seven bits go into each byte, the
    // highest group first, and 0x80 marks that another byte follows. So 16383 is two full groups,
    // 0xFF 0x7F, while 16384 splits into 1, 0 and 0 and becomes 0x81 0x80 0x00.
    struct Case {
        uint32_t value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0, bytesOf({0x00})},
        {127, bytesOf({0x7F})},
        {128, bytesOf({0x81, 0x00})},
        {16383, bytesOf({0xFF, 0x7F})},
        {16384, bytesOf({0x81, 0x80, 0x00})},
        {(1u << 21), bytesOf({0x81, 0x80, 0x80, 0x00})},
        {(1u << 28) - 1, bytesOf({0xFF, 0xFF, 0xFF, 0x7F})},
    };
    for (const Case &c : cases) {
        // Eight bytes are more than the longest case needs, which is four.
        uint8_t memory[8] = {0};
        SmlEncBuffer b{};
        b.position = b.start = memory;
        b.capacity = sizeof(memory);
        ASSERT_EQ(TG_wbxmlOpaqueSize2Buf(c.value, &b), 0);
        // The length is read from the written counter and not from the position, so the test
        // depends on the encoder keeping that counter up to date.
        EXPECT_EQ(hex(std::vector<uint8_t>(memory, memory + b.written)), hex(c.bytes)) << c.value;
    }
}

// ---- MetInf ------------------------------------------------------------------------------

TEST_F(Encoder, MetaTypeOnPageZero) {
    SmlPcdata *meta = metaFormatType(nullptr, "text/plain");
    std::vector<uint8_t> out;
    SmlEncBuffer state{};
    ASSERT_EQ(encodeElement(TN_META, meta, SML_WBXML, out, &state), 0);
    // Meta opens on page 0. Then 0x00 0x01 switches to page 1, and 0x53 is Type as numbered there.
    std::vector<uint8_t> expected = bytesOf({0x5A, 0x00, 0x01, 0x53});
    appendStrI(expected, "text/plain");
    // The two bytes end Type and Meta. An end tag is the same on every page, so closing Meta needs
    // no switch back.
    append(expected, {0x01, 0x01});
    EXPECT_EQ(hex(out), hex(expected));
    EXPECT_EQ(state.curPage, static_cast<SmlExtId>(SML_EXT_METINF_PAGE));  // the page stays 1

    ASSERT_EQ(encodeElement(TN_META, meta, SML_XML, out, &state), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()),
              "<Meta><Type xmlns='syncml:metinf'>text/plain</Type></Meta>");
    // XML has no code pages. The namespace is declared on Type itself and ends with it, so the
    // state is back at SyncML after the element, unlike in the WBXML run above.
    EXPECT_EQ(state.curPage, static_cast<SmlExtId>(SML_EXT_SYNCML));
    TG_smlFreePcdata(meta);
}

TEST_F(Encoder, MetInfPageSwitchesBackBeforeTheNextSyncMLStartTag) {
    // An item whose Meta holds Format and Type, then Data: the switch back to page 0 comes just
    // before Data, not at the end of Meta.
    SmlItem *item = TG_smlAllocItem();
    item->meta = metaFormatType("chr", "text/plain");
    item->data = str("v");
    std::vector<uint8_t> out;
    ASSERT_EQ(encodeElement(TN_ITEM, item, SML_WBXML, out), 0);
    std::vector<uint8_t> expected = bytesOf({0x54, 0x5A, 0x00, 0x01, 0x47});
    appendStrI(expected, "chr");
    // Format and Type share a page, so no switch stands between them.
    append(expected, {0x01, 0x53});
    appendStrI(expected, "text/plain");
    // Two ends, for Type and Meta, then the switch to page 0 and the start of Data. Without the
    // switch a decoder would look up 0x4F among the MetInf tags and find a different element.
    append(expected, {0x01, 0x01, 0x00, 0x00, 0x4F});
    appendStrI(expected, "v");
    append(expected, {0x01, 0x01});
    EXPECT_EQ(hex(out), hex(expected));
    TG_smlFreeItemPtr(item);
}

TEST_F(Encoder, MetInfChildrenAnchorMemAndEmi) {
    SmlMetInf *m = TG_smlAllocMetInfMetInf();
    m->size = str("10");
    m->anchor = TG_smlAllocMetInfAnchor();
    // Next is filled before Last here, but the expected text has Last first: the order of output
    // comes from the encoder and not from the order of these assignments.
    setStr(&m->anchor->next, "n2");
    m->anchor->last = str("n1");
    m->emiList = TG_smlAllocPcdataList();
    // The list keeps its element in a general pointer, so its address is cast before text can be
    // set through it.
    setStr(reinterpret_cast<SmlPcdata **>(&m->emiList->element), "e");
    m->mem = TG_smlAllocMetInfMem();
    setStr(&m->mem->free, "100");
    setStr(&m->mem->freeid, "5");
    m->mem->shared = TG_smlAllocPcdata();  // content type 0: no SharedMem
    // The extension keeps a pointer to the record and takes no copy, so the later changes through
    // m show up in what meta encodes. Freeing meta at the end also releases the record.
    SmlPcdata *meta = extension(SML_EXT_METINF, m);
    std::vector<uint8_t> out;
    ASSERT_EQ(encodeElement(TN_META, meta, SML_XML, out), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()),
              "<Meta><Size xmlns='syncml:metinf'>10</Size>"
              "<Anchor xmlns='syncml:metinf'><Last>n1</Last><Next>n2</Next></Anchor>"
              "<EMI xmlns='syncml:metinf'>e</EMI>"
              "<Mem xmlns='syncml:metinf'><FreeMem>100</FreeMem><FreeID>5</FreeID></Mem></Meta>");
    m->mem->shared->contentType = SML_PCDATA_OPAQUE;  // bit 0x2 marks SharedMem present
    // SharedMem is a mark without content. A length of 0 therefore still gives the element, in its
    // short form.
    m->mem->shared->length = 0;
    ASSERT_EQ(encodeElement(TN_META, meta, SML_XML, out), 0);
    EXPECT_NE(std::string(out.begin(), out.end()).find("<Mem xmlns='syncml:metinf'><SharedMem/>"),
              std::string::npos);
    TG_smlFreePcdata(m->anchor->next);
    // An Anchor without Next is refused, and the error comes back through Mem's sibling levels up
    // to Meta. The pointer is cleared so that freeing meta does not touch it again.
    m->anchor->next = nullptr;
    EXPECT_EQ(encodeElement(TN_META, meta, SML_XML, out), SML_ERR_MISSING_ELEMENT);
    TG_smlFreePcdata(meta);
}

// ---- DevInf ------------------------------------------------------------------------------

SmlDevInfDevInf *sampleDevInf() {
    // Fills a complete device description with one datastore. The result is meant to be wrapped
    // with extension, and freeing that wrapper releases the whole tree, so callers do not free the
    // description separately.
    SmlDevInfDevInf *d = TG_smlAllocDevInfDevInf();
    setStr(&d->verdtd, "1.2");
    d->man = str("Maker");
    d->mod = str("M1");
    d->fwv = str("f");
    d->swv = str("s");
    d->hwv = str("h");
    setStr(&d->devid, "IMEI:1");
    setStr(&d->devtyp, "phone");
    d->flags = SmlDevInfLargeObject_f;
    d->datastoreList = TG_smlAllocDevInfDatastoreList();
    SmlDevInfDatastore *ds = static_cast<SmlDevInfDatastore *>(d->datastoreList->element);
    setStr(&ds->sourceref, "./c");
    setStr(&ds->rxpref->cttype, "text/x");
    setStr(&ds->rxpref->verct, "1");
    setStr(&ds->txpref->cttype, "text/x");
    setStr(&ds->txpref->verct, "1");
    // This entry is here to be left out: text/rx does not occur in kDevInfXml, although the
    // preferred type text/x does.
    setStr(&static_cast<SmlDevInfXmit *>(ds->rxList->element)->cttype, "text/rx");
    ds->synccap->syncTypeList = TG_smlAllocPcdataList();
    setStr(reinterpret_cast<SmlPcdata **>(&ds->synccap->syncTypeList->element), "1");
    // The flag becomes the empty SharedMem element, as the flag for large objects above becomes
    // SupportLargeObjs.
    ds->dsmem->flags = SmlDevInfSharedMem_f;
    ds->dsmem->maxmem = str("64");
    return d;
}

// The exact text for sampleDevInf, so the two must be changed together. The order is that of the
// encoder: DSMem stands before SyncCap although the record is filled the other way round.
const char *kDevInfXml =
    "<DevInf xmlns='syncml:devinf'><VerDTD>1.2</VerDTD><Man>Maker</Man><Mod>M1</Mod>"
    "<FwV>f</FwV><SwV>s</SwV><HwV>h</HwV><DevID>IMEI:1</DevID><DevTyp>phone</DevTyp>"
    "<SupportLargeObjs/><DataStore><SourceRef>./c</SourceRef>"
    "<Rx-Pref><CTType>text/x</CTType><VerCT>1</VerCT></Rx-Pref>"
    "<Tx-Pref><CTType>text/x</CTType><VerCT>1</VerCT></Tx-Pref>"
    "<DSMem><SharedMem/><MaxMem>64</MaxMem></DSMem>"
    "<SyncCap><SyncType>1</SyncType></SyncCap></DataStore></DevInf>";

TEST_F(Encoder, DevInfInlineInXml) {
    SmlPcdata *data = extension(SML_EXT_DEVINF, sampleDevInf());
    std::vector<uint8_t> out;
    ASSERT_EQ(encodeElement(TN_DATA, data, SML_XML, out), 0);
    // The Rx list holds an entry, and still no Rx element is written.
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string("<Data>") + kDevInfXml + "</Data>");
    TG_smlFreePcdata(data);
}

TEST_F(Encoder, DevInfAsWbxmlOpaqueSubDocument) {
    SmlPcdata *data = extension(SML_EXT_DEVINF, sampleDevInf());
    std::vector<uint8_t> out;
    ASSERT_EQ(encodeElement(TN_DATA, data, SML_WBXML, out), 0);
    // The first 0x00 says that the public identifier is in the string table, and the second is its
    // index there, 0. The table length 0x1D is again 29, matching the text appended next.
    std::vector<uint8_t> sub = bytesOf({0x02, 0x00, 0x00, 0x6A, 0x1D});
    append(sub, "-//SYNCML//DTD DevInf 1.2//EN");
    append(sub, {0x4A, 0x65});  // DevInf, VerDTD with content
    TG_smlFreePcdata(data);
    // Makes sure the fixed positions read below lie inside the output.
    ASSERT_GT(out.size(), 4u + sub.size());
    EXPECT_EQ(out[0], 0x4F);
    EXPECT_EQ(out[1], 0xC3);
    // Length of the sub-document as mb_u_int32, then the sub-document, then the end of Data.
    size_t at = 2;
    // Reads the length back seven bits at a time while the top bit is set, then adds the last
    // byte. For example 0x81 0x10 gives 1 * 128 + 16 = 144. Afterwards the offset stands on the
    // first byte of the sub-document.
    size_t subLength = 0;
    while (out[at] & 0x80) subLength = (subLength << 7) | (out[at++] & 0x7F);
    subLength = (subLength << 7) | out[at++];
    // The length must cover the sub-document exactly: just one byte remains after it, the end of
    // Data.
    ASSERT_EQ(out.size(), at + subLength + 1);
    EXPECT_EQ(hex(std::vector<uint8_t>(out.begin() + at, out.begin() + at + sub.size())), hex(sub));
    EXPECT_EQ(out[at + subLength - 1], 0x01);  // end of DevInf closes the sub-document
    EXPECT_EQ(out.back(), 0x01);
}

TEST_F(Encoder, DevInfRequiredParts) {
    SmlDevInfDevInf *d = sampleDevInf();
    SmlPcdata *data = extension(SML_EXT_DEVINF, d);
    std::vector<uint8_t> out;
    // The list is detached and not freed, because it goes back in place after both encodings have
    // refused the description without it.
    SmlItemList *stores = d->datastoreList;
    d->datastoreList = nullptr;
    EXPECT_EQ(encodeElement(TN_DATA, data, SML_XML, out), SML_ERR_MISSING_ELEMENT);
    EXPECT_EQ(encodeElement(TN_DATA, data, SML_WBXML, out), SML_ERR_MISSING_ELEMENT);
    d->datastoreList = stores;
    TG_smlFreePcdata(d->man);
    d->man = nullptr;
    EXPECT_EQ(encodeElement(TN_DATA, data, SML_XML, out), SML_ERR_MISSING_ELEMENT);
    TG_smlFreePcdata(data);

    // A management tree cannot be embedded in an element; it is written on its own.
    SmlPcdata *tree = extension(SML_EXT_TNDS, nullptr);
    EXPECT_EQ(encodeElement(TN_DATA, tree, SML_WBXML, out), SML_ERR_BAD_EXTENSION);
    // The extension was made without content, so only the record itself has to be released.
    TG_smlLibFree(tree);
}

TEST_F(Encoder, DevInfSubDocumentLargerThanItsBufferIsRefused) {
    SmlDevInfDevInf *d = sampleDevInf();
    d->extList = TG_smlAllocDevInfExtList();
    SmlDevInfExt *ext = static_cast<SmlDevInfExt *>(d->extList->element);
    // The single name of 12000 characters fits into the 20000 bytes given to the encoder. What it
    // overflows is the separate buffer in which WBXML builds the sub-document to learn its length
    // before writing it.
    ext->xnam = str(std::string(12000, 'n').c_str());
    SmlPcdata *data = extension(SML_EXT_DEVINF, d);
    std::vector<uint8_t> out;
    EXPECT_EQ(encodeElement(TN_DATA, data, SML_WBXML, out, nullptr, 20000), kQxaWorkspaceFull);
    // Inline XML has no such buffer.
    EXPECT_EQ(encodeElement(TN_DATA, data, SML_XML, out, nullptr, 20000), 0);
    TG_smlFreePcdata(data);
}

// ---- Workspace bounds and evaluation ------------------------------------------------------

TEST_F(Encoder, CommandOneByteTooLargeIsRefusedAndFitsInEvaluation) {
    SmlStatus *status = headerStatus();
    // Measure the Status in a roomy workspace.
    SmlInstanceId probe = newInstance(SML_WBXML, 2000, "P");
    uint32_t start = startMessage(probe);
    ASSERT_EQ(TG_smlStatusCmd(probe, status), 0);
    // The size is measured and not written as a constant, so the limit below stays exact if the
    // sample Status changes.
    const uint32_t statusSize = usedBytes(probe) - start;
    ASSERT_EQ(TG_smlTerminateInstance(probe), 0);

    // Room for the message start and all but the last byte of the Status. The next line confirms
    // that this instance needs the same space for the start; otherwise the shortfall would not be
    // one byte.
    SmlInstanceId id = newInstance(SML_WBXML, start + statusSize - 1, "Q");
    ASSERT_EQ(startMessage(id), start);
    std::vector<uint8_t> before = workspaceBytes(id);

    ASSERT_EQ(TG_smlStartEvaluation(id), 0);
    EXPECT_EQ(TG_smlStatusCmd(id, status), 0);
    // The Status was accepted during evaluation although it cannot fit, and the used size has not
    // moved: commands are counted there and not stored.
    EXPECT_EQ(usedBytes(id), start);
    int32_t remaining = 0;
    ASSERT_EQ(TG_smlEndEvaluation(id, &remaining), 0);
    EXPECT_EQ(remaining, -1 - 2);  // one byte short, and the two end tags of the message
    // The first call has ended the evaluation, so a second has nothing to end.
    EXPECT_EQ(TG_smlEndEvaluation(id, &remaining), kQxaBusy);

    EXPECT_EQ(TG_smlStatusCmd(id, status), kQxaWorkspaceFull);
    EXPECT_EQ(usedBytes(id), start);
    // Compares the content too, as an equal size alone would not show a start damaged by the
    // failed attempt.
    EXPECT_EQ(workspaceBytes(id), before);
    EXPECT_EQ(TG_smlStatusCmd(id, status), SML_ERR_NO_INSTANCE);
    TG_smlFreeProtoElement(status);
}

TEST_F(Encoder, EvaluationCountsOpenGroupsAndEndTags) {
    SmlInstanceId id = newInstance(SML_XML, 3000);
    startMessage(id);
    const uint32_t freeBefore = TG_smlGetFreeBuffer(id);
    // No evaluation is running yet. The check two lines down covers the opposite case: evaluations
    // do not nest.
    EXPECT_EQ(TG_smlEndEvaluation(id, nullptr), kQxaBusy);
    ASSERT_EQ(TG_smlStartEvaluation(id), 0);
    EXPECT_EQ(TG_smlStartEvaluation(id), kQxaBusy);
    SmlAtomic *atomic = TG_smlAllocAtomic();
    setStr(&atomic->cmdID, "9");
    ASSERT_EQ(TG_smlStartAtomic(id, atomic), 0);  // "<Atomic><CmdID>9</CmdID>" = 24 bytes
    int32_t remaining = 0;
    ASSERT_EQ(TG_smlEndEvaluation(id, &remaining), 0);
    // Free bytes, minus the Atomic start, minus "</Atomic>" it still owes, minus the message's.
    EXPECT_EQ(remaining, static_cast<int32_t>(freeBefore) - 24 - 9 - 20);
    // The Atomic opened during evaluation has left nothing behind, so it needs no matching end in
    // the real message.
    EXPECT_EQ(TG_smlGetFreeBuffer(id), freeBefore);
    TG_smlFreeProtoElement(atomic);
}

TEST_F(Encoder, NothingIsWrittenPastAnyWorkspaceSize) {
    // The full message into workspaces of every size up to the one that holds it: each writer
    // either succeeds or reports a full workspace, and the used size never exceeds the size.
    for (uint32_t encoding : {SML_WBXML, SML_XML}) {
        // A message written without a limit gives the upper bound for the sizes tried below.
        SmlInstanceId probe = newInstance(encoding, 8000, "P");
        writeClientMessage(probe);
        const uint32_t full = usedBytes(probe);
        ASSERT_EQ(TG_smlTerminateInstance(probe), 0);
        // Below 64 every size is tried, then every seventh. The smallest ones already run out
        // inside the document start, the larger ones in the header, the Status or the end.
        for (uint32_t size = 1; size <= full; size += (size < 64 ? 1 : 7)) {
            SmlInstanceId id = newInstance(encoding, size, "S");
            SmlSyncHdr *h = clientHeader();
            SmlStatus *s = clientStatus();
            uint16_t r = TG_smlStartMessageExt(id, h, SML_VERS_1_2);
            // A writer is called only after the one before it succeeded. After a full workspace
            // the message is closed, and the next call would give SML_ERR_NO_INSTANCE, which the
            // check below does not accept.
            if (r == 0) r = TG_smlStatusCmd(id, s);
            if (r == 0) r = TG_smlEndMessage(id, 1);
            EXPECT_TRUE(r == 0 || r == kQxaWorkspaceFull) << r;
            EXPECT_LE(usedBytes(id), size);
            TG_smlFreeSyncHdr(h);
            TG_smlFreeProtoElement(s);
            ASSERT_EQ(TG_smlTerminateInstance(id), 0);
        }
    }
}

TEST_F(Encoder, EvaluationCountsExactlyWhatWritingWrites) {
    // Evaluate a run of commands (a DevInf sub-document among them), then write the same commands
    // and the message end: the bytes written are what the evaluation said they would take.
    for (uint32_t encoding : {SML_WBXML, SML_XML}) {
        SmlInstanceId id = newInstance(encoding, 8000, encoding == SML_XML ? "X" : "W");
        const uint32_t start = startMessage(id);
        const uint32_t freeAtStart = TG_smlGetFreeBuffer(id);
        SmlAlert *alert = clientAlert();
        SmlGenericCmd *replace = devInfoReplace();
        SmlStatus *status = clientStatus();
        SmlGetPut *put = TG_smlAllocPut();
        setStr(&put->cmdID, "9");
        SmlItem *item = static_cast<SmlItem *>(put->itemList->element);
        item->source = locUri("./devinf12");
        // The description brings in the sub-document path: in WBXML its length prefix has to be
        // counted as exactly as it is later written.
        item->data = extension(SML_EXT_DEVINF, sampleDevInf());

        ASSERT_EQ(TG_smlStartEvaluation(id), 0);
        ASSERT_EQ(TG_smlAlertCmd(id, alert), 0);
        ASSERT_EQ(TG_smlReplaceCmd(id, replace), 0);
        ASSERT_EQ(TG_smlPutCmd(id, put), 0);
        ASSERT_EQ(TG_smlStatusCmd(id, status), 0);
        int32_t remaining = 0;
        ASSERT_EQ(TG_smlEndEvaluation(id, &remaining), 0);
        EXPECT_EQ(usedBytes(id), start);

        // The same records in the same order, because the page switches in front of a command
        // depend on what came before it.
        ASSERT_EQ(TG_smlAlertCmd(id, alert), 0);
        ASSERT_EQ(TG_smlReplaceCmd(id, replace), 0);
        ASSERT_EQ(TG_smlPutCmd(id, put), 0);
        ASSERT_EQ(TG_smlStatusCmd(id, status), 0);
        // The evaluation has already charged the end tags of SyncBody and SyncML. The sums agree
        // only if this call writes those and no Final: 2 bytes in WBXML, 20 in XML.
        ASSERT_EQ(TG_smlEndMessage(id, 0), 0);
        EXPECT_EQ(static_cast<int64_t>(usedBytes(id) - start),
                  static_cast<int64_t>(freeAtStart) - remaining)
            << encoding;
        TG_smlFreeProtoElement(alert);
        TG_smlFreeProtoElement(replace);
        TG_smlFreeProtoElement(status);
        TG_smlFreeProtoElement(put);
        ASSERT_EQ(TG_smlTerminateInstance(id), 0);
    }
}

TEST_F(Encoder, CodePageCarriesFromOneCommandToTheNext) {
    // An Alert whose item ends with a MetInf Meta leaves the WBXML page at 1; the next command
    // switches back before its first tag.
    SmlInstanceId id = newInstance(SML_WBXML, 2000);
    startMessage(id);
    SmlAlert *alert = clientAlert();
    alert->itemList = TG_smlAllocItemList();
    // Type is the last thing written in this Alert, so the encoder is still on the MetInf page
    // when the command ends.
    static_cast<SmlItem *>(alert->itemList->element)->meta = metaFormatType(nullptr, "x");
    SmlStatus *status = headerStatus();
    std::vector<uint8_t> a = commandBytes(id, alertWriter, alert);
    ASSERT_GE(a.size(), 3u);
    // These are the ends of Meta, Item and Alert. A switch back at the end of the command would
    // show here as two zero bytes.
    EXPECT_EQ(hex(std::vector<uint8_t>(a.end() - 3, a.end())), hex(bytesOf({0x01, 0x01, 0x01})));
    std::vector<uint8_t> s = commandBytes(id, statusWriter, status);
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(hex(std::vector<uint8_t>(s.begin(), s.begin() + 3)),
              hex(bytesOf({0x00, 0x00, 0x69})));
    TG_smlFreeProtoElement(alert);
    TG_smlFreeProtoElement(status);
}

// ---- Writers' message state ---------------------------------------------------------------

struct ChunkCalls {
    // The callback is a plain function and its second argument is null, so the count and the
    // chosen behaviour have to be static. Each use must set them anew.
    static int calls;
    static bool makeRoom;
    static uint16_t onFull(SmlInstanceId id, void *zero) {
        ++calls;
        EXPECT_EQ(zero, nullptr);
        if (makeRoom) {
            // The transport sends what is there: drop everything after the message start.
            uint8_t *position = nullptr;
            uint32_t used = 0;
            EXPECT_EQ(TG_smlLockReadBuffer(id, &position, &used), 0);
            // Handing back all used bytes as read empties the workspace, the message start
            // included.
            EXPECT_EQ(TG_smlUnlockReadBuffer(id, used), 0);
        }
        // The callback reports success whether or not it made room, so the writer learns the truth
        // from its second attempt.
        return 0;
    }
};
int ChunkCalls::calls = 0;
bool ChunkCalls::makeRoom = false;

TEST_F(Encoder, WorkspaceFullCallbackGetsOneRetry) {
    for (bool makeRoom : {true, false}) {
        ChunkCalls::calls = 0;
        ChunkCalls::makeRoom = makeRoom;
        SmlCallbacks callbacks{};
        callbacks.transmitChunkFunc = ChunkCalls::onFull;
        // In 200 bytes the Replace does not fit even when the workspace is empty, so making room
        // cannot rescue it.
        SmlInstanceId id = newInstance(SML_WBXML, 200, "C", &callbacks);
        uint32_t start = startMessage(id);
        SmlGenericCmd *replace = devInfoReplace();
        uint16_t r = TG_smlReplaceCmd(id, replace);
        // One call in both runs: the failed retry does not ask the callback again.
        EXPECT_EQ(ChunkCalls::calls, 1);
        if (makeRoom) {
            // Still too large: the message is abandoned after the one retry.
            EXPECT_EQ(r, kQxaWorkspaceFull);
            EXPECT_EQ(usedBytes(id), 0u);
        } else {
            EXPECT_EQ(r, kQxaWorkspaceFull);
            // Nothing was consumed, so the message start is still there and the two attempts have
            // added nothing to it.
            EXPECT_EQ(usedBytes(id), start);
        }
        // The null record is not the reported error, so the check for an open message comes first.
        EXPECT_EQ(TG_smlStatusCmd(id, nullptr), SML_ERR_NO_INSTANCE);

        // A command that fits after the room was made is committed.
        if (makeRoom) {
            startMessage(id);
            ChunkCalls::calls = 0;
            SmlStatus *status = headerStatus();
            // Fill the workspace so that the Status no longer fits.
            uint8_t *position = nullptr;
            uint32_t free = 0;
            ASSERT_EQ(TG_smlLockWriteBuffer(id, &position, &free), 0);
            // Claims all but 10 of the free bytes as written. Their content does not matter, since
            // the callback throws them away before anything reads them.
            ASSERT_EQ(TG_smlUnlockWriteBuffer(id, free - 10), 0);
            // The first attempt fails, the callback empties the workspace and the retry succeeds,
            // so the caller sees plain success.
            EXPECT_EQ(TG_smlStatusCmd(id, status), 0);
            EXPECT_EQ(ChunkCalls::calls, 1);
            // The tags and ends of the Status take 12 bytes. Its five strings, each with a leading
            // 0x03 and a closing zero, take 3 + 3 + 3 + 9 + 5 = 23.
            EXPECT_EQ(usedBytes(id), 35u);  // the Status alone, at the front
            TG_smlFreeProtoElement(status);
        }
        TG_smlFreeProtoElement(replace);
        ASSERT_EQ(TG_smlTerminateInstance(id), 0);
    }
}

TEST_F(Encoder, MessageEndAndWritersAfterIt) {
    SmlInstanceId id = newInstance(SML_WBXML, 2000);
    uint32_t start = startMessage(id);
    ASSERT_EQ(TG_smlEndMessage(id, 2), 0);  // no Final
    std::vector<uint8_t> got = workspaceBytes(id);
    ASSERT_EQ(got.size(), start + 2);
    EXPECT_EQ(got[start], 0x01);
    EXPECT_EQ(got[start + 1], 0x01);
    // Ending the message closed it, so a second end and the Status below both get the error for a
    // message that is not open.
    EXPECT_EQ(TG_smlEndMessage(id, 1), SML_ERR_NO_INSTANCE);
    SmlStatus *status = headerStatus();
    EXPECT_EQ(TG_smlStatusCmd(id, status), SML_ERR_NO_INSTANCE);
    EXPECT_EQ(usedBytes(id), start + 2);
    TG_smlFreeProtoElement(status);
    // An id that was never created gives the same error as a closed message, so a caller cannot
    // tell the two apart by the code.
    EXPECT_EQ(TG_smlStatusCmd(42, nullptr), SML_ERR_NO_INSTANCE);
    EXPECT_EQ(TG_smlStartMessage(42, nullptr), SML_ERR_NO_INSTANCE);
}

TEST_F(Encoder, GroupsNestAndCloseInTheCallersOrder) {
    SmlInstanceId id = newInstance(SML_XML, 3000);
    uint32_t start = startMessage(id);
    // A Sequence uses the record type SmlAtomic.
    SmlAtomic *seq = TG_smlAllocSequence();
    setStr(&seq->cmdID, "1");
    seq->flags = SmlNoResp_f;
    SmlSync *sync = TG_smlAllocSync();
    setStr(&sync->cmdID, "2");
    sync->target = locUri("./db");
    ASSERT_EQ(TG_smlStartSequence(id, seq), 0);
    ASSERT_EQ(TG_smlStartSync(id, sync), 0);
    // The message owes 20 bytes, "</Sequence>" adds 11 and "</Sync>" adds 7. Each open group thus
    // keeps room for its own end tag.
    EXPECT_EQ(TG_findInfo(id)->encoder->endTagSize, 20 + 11 + 7);
    // The inner group is closed first. The caller has to keep to this order for the tags in the
    // output to match.
    ASSERT_EQ(TG_smlEndSync(id), 0);
    ASSERT_EQ(TG_smlEndSequence(id), 0);
    // The argument 1 asks for Final, which appears before the two owed end tags.
    ASSERT_EQ(TG_smlEndMessage(id, 1), 0);
    std::vector<uint8_t> all = workspaceBytes(id);
    EXPECT_EQ(std::string(all.begin() + start, all.end()),
              "<Sequence><CmdID>1</CmdID><NoResp/><Sync><CmdID>2</CmdID><Target><LocURI>./db"
              "</LocURI></Target></Sync></Sequence><Final/></SyncBody></SyncML>");
    TG_smlFreeProtoElement(seq);
    TG_smlFreeProtoElement(sync);
}

// ---- The complete client message ----------------------------------------------------------

TEST_F(Encoder, CompleteClientMessageInXml) {
    SmlInstanceId id = newInstance(SML_XML, 8000);
    writeClientMessage(id);
    std::vector<uint8_t> got = workspaceBytes(id);
    // The whole text is compared, so a change to writeClientMessage needs the same change in
    // clientMessageXml.
    EXPECT_EQ(std::string(got.begin(), got.end()), clientMessageXml());
}

TEST_F(Encoder, CompleteClientMessageInWbxmlEndsWithFinal) {
    SmlInstanceId id = newInstance(SML_WBXML, 8000);
    writeClientMessage(id);
    std::vector<uint8_t> got = workspaceBytes(id);
    // Guards the step back of four bytes from the end.
    ASSERT_GT(got.size(), 40u);
    // ... Results end, (page 0) Final, SyncBody end, SyncML end.
    EXPECT_EQ(hex(std::vector<uint8_t>(got.end() - 4, got.end())),
              hex(bytesOf({0x01, 0x12, 0x01, 0x01})));
    // The header's MaxMsgSize sits on the MetInf page: 0x5A, SWITCH_PAGE 1, MaxMsgSize (0x0C).
    std::vector<uint8_t> meta = bytesOf({0x5A, 0x00, 0x01, 0x4C});
    // The tag before this text is 0x4C, that is 0x0C with the content bit.
    appendStrI(meta, "10000");
    // The sequence is searched for because its offset depends on the header fields in front of it.
    EXPECT_NE(std::search(got.begin(), got.end(), meta.begin(), meta.end()), got.end());
}

}  // namespace
