// The two scanners token by token: WBXML headers, code pages, string tables, attributes, skipped
// tokens, length and index checks; XML namespaces and prefixes, raw text content, entities and
// character references, CDATA, comments and the refusals of markup the scanner does not take.
// Messages are held in exactly sized heap copies so that the sanitizer sees any over-read.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/dm/sdk/source/engine/syncml/sml/dec_record_dump.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_wbxml_scan.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_xml_scan.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::sml::Bytes;
using tavi::test::sml::bytesOf;

// Scans a whole input and writes its tokens as text: S<tag>/<ext> start, M empty, E end,
// C'...' content; the failing result ends the text as !<code>.
class Scan : public tavi::test::sml::DecoderEnv {
  protected:
    // start names the extension in which an XML scan begins and is ignored for WBXML. limit bounds
    // the number of tokens, so a scanner that stops advancing cannot hang the test; 0 runs the
    // initialisation alone and leaves the stepping to the caller. A scanner left in scanner_ must
    // be released before the next call, which replaces both the pointer and the bytes.
    std::string tokens(const Bytes &input, bool wbxml, SmlExtId start = SML_EXT_SYNCML,
                       int limit = 100) {
        block_.reset(new uint8_t[input.size() + 1]);
        std::memcpy(block_.get(), input.data(), input.size());
        const uint8_t *position = block_.get();
        // end points at the last byte and not one past it, so the input must hold at least one
        // byte.
        const uint8_t *end = block_.get() + input.size() - 1;
        SmlScanner *scanner = nullptr;
        uint16_t result = wbxml ? TG_xltDecWbxmlInit(end, &position, &scanner)
                                : TG_xltDecXmlInit(end, &position, &scanner, start);
        // Returns before scanner_ is assigned, so after a refused header or prolog the member is
        // still null and the callers have nothing to release. The prefix sets this apart from a
        // token that fails.
        if (result != 0) return "init!" + hex(result);
        scanner_ = scanner;
        std::string out;
        for (int i = 0; i < limit; i++) {
            // The end of the input has no token of its own: the scan goes on until a result is not
            // 0 or the limit is reached. Even a complete document therefore has its text closed by
            // a code, as in S43/0 E43 !2012.
            result = scanner->scanToken(scanner);
            if (result != 0) {
                out += "!" + hex(result);
                break;
            }
            const SmlToken &t = scanner->curToken;
            switch (t.kind) {
                case TOK_TAG_START:
                    out += "S" + std::to_string(t.tag) + "/" + std::to_string(t.ext) + " ";
                    break;
                case TOK_TAG_EMPTY:
                    out += "M" + std::to_string(t.tag) + "/" + std::to_string(t.ext) + " ";
                    break;
                case TOK_TAG_END:
                    out += "E" + std::to_string(t.tag) + " ";
                    break;
                case TOK_CONT: {
                    const SmlPcdata *p = t.content;
                    // O marks opaque bytes, D marks CDATA and C any other content type. The
                    // explicit length keeps a zero byte inside opaque content as part of the text.
                    out += std::string(p->contentType == SML_PCDATA_OPAQUE  ? "O'"
                                       : p->contentType == SML_PCDATA_CDATA ? "D'"
                                                                            : "C'") +
                           std::string(static_cast<const char *>(p->content), p->length) + "' ";
                    break;
                }
            }
        }
        return out;
    }
    // The scanner goes first, while the toolkit still runs and block_ still holds the bytes that
    // were scanned. The null test covers tests that released it themselves or never got one.
    void TearDown() override {
        if (scanner_ != nullptr) scanner_->release(scanner_);
        DecoderEnv::TearDown();
    }
    // Prints upper case without leading zeros, so the code 0x10 appears as !10. A uint16_t needs
    // at most four digits and the terminator, which fits in the eight bytes.
    static std::string hex(uint16_t v) {
        char b[8];
        snprintf(b, sizeof b, "%X", v);
        return b;
    }
    // Holds the bytes the scanner reads, so it may be replaced only after that scanner has been
    // released.
    std::unique_ptr<uint8_t[]> block_;
    SmlScanner *scanner_ = nullptr;
};

// header is taken by value, so the body is appended to a copy. The last byte of the default, 0x00,
// is the length of the string table, meaning no table; a case that needs one passes its own
// header, such as length 0x04 followed by 'a', 0, 'b', 0. Body values are cut to one byte and have
// to lie between 0 and 255.
Bytes wb(std::initializer_list<int> body, Bytes header = {0x02, 0xA4, 0x01, 0x6A, 0x00}) {
    for (int b : body) header.push_back(static_cast<uint8_t>(b));
    return header;
}

TEST_F(Scan, WbxmlHeaders) {
    // An expected text that starts with init stops in the header; the others show that the header
    // was accepted and that the byte 0x6D was read as the start of tag 43. The index cases mark
    // the limit: abc with its zero makes a table of length 4, so index 0 is taken and index 4
    // gives 200E.
    struct Case {
        const char *what;
        // Lengths use the WBXML multi-byte form, seven bits per byte with the top bit set while
        // more bytes follow. 0x8F 0xFF 0xFF 0xFF 0x7F thus carries 4 + 4 * 7 = 32 one bits, which
        // is 2^32 - 1. As a table length this is expected to leave the next byte, 0x6D, to be read
        // as a tag.
        Bytes bytes;
        std::string expected;
    } cases[] = {
        {"WBXML 1.3", {0x03, 0x01, 0x6A, 0x00, 0x6D, 0x01}, "S43/0 E43 !2012"},
        {"WBXML 1.0", {0x00, 0x01, 0x6A, 0x00, 0x6D, 0x01}, "S43/0 E43 !2012"},
        {"version 0x04", {0x04, 0x01, 0x6A, 0x00, 0x6D}, "init!200A"},
        {"version 0x13", {0x13, 0x01, 0x6A, 0x00, 0x6D}, "init!200A"},
        {"version 0x10", {0x10, 0x01, 0x6A, 0x00, 0x6D}, "init!200A"},
        {"public id in the table",
         {0x03, 0x00, 0x00, 0x6A, 0x04, 'a', 'b', 'c', 0x00, 0x6D},
         "S43/0 !2012"},
        {"public id index outside",
         {0x03, 0x00, 0x04, 0x6A, 0x04, 'a', 'b', 'c', 0x00, 0x6D},
         "init!200E"},
        {"public id index without table", {0x03, 0x00, 0x00, 0x6A, 0x00, 0x6D}, "init!200E"},
        {"public id running to the end of the table",
         {0x03, 0x00, 0x01, 0x6A, 0x03, 'a', 'b', 'c', 0x6D, 0x01},
         "S43/0 E43 !2012"},
        {"table longer than the message", {0x03, 0x01, 0x6A, 0x05, 'a', 0x00}, "init!2012"},
        {"table length near 2^32 means no table",
         {0x03, 0x01, 0x6A, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x6D},
         "S43/0 !2012"},
        {"cut in the character set", {0x03, 0x01, 0x8A}, "init!2012"},
        {"only a version", {0x03}, "init!2012"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, tokens(c.bytes, true)) << c.what;
        // A refused header left no scanner. Otherwise it is released and cleared, so that the next
        // case does not overwrite a live pointer and TearDown does not release it a second time.
        if (scanner_ != nullptr) {
            scanner_->release(scanner_);
            scanner_ = nullptr;
        }
    }
    // The returned text is ignored because the table above has compared it already; this run is
    // for the fields the scanner keeps from the header.
    tokens({0x03, 0x00, 0x00, 0x6A, 0x04, 'a', 'b', 'c', 0x00, 0x6D}, true);
    ASSERT_NE(nullptr, scanner_);
    // The cast relies on the general scanner being the front part of the WBXML one, so it holds
    // only for a scanner made with wbxml set to true.
    auto *s = reinterpret_cast<SmlWbxmlScanner *>(scanner_);
    EXPECT_STREQ("abc", s->publicIdText);
    // An identifier given as text leaves the number at 0. The 106 checked next is the byte 0x6A
    // that follows the table index in the header.
    EXPECT_EQ(0u, s->publicId);
    EXPECT_EQ(106u, s->charset);
    scanner_->release(scanner_);
    scanner_ = nullptr;

    // An identifier without NUL inside the table is cut at the table's end.
    tokens({0x03, 0x00, 0x01, 0x6A, 0x03, 'a', 'b', 'c', 0x6D, 0x01}, true);
    ASSERT_NE(nullptr, scanner_);
    s = reinterpret_cast<SmlWbxmlScanner *>(scanner_);
    // The table has length 3 and the index is 1, so b and c remain. The message byte after them is
    // 0x6D, the letter m, and not a zero, so the comparison holds only if the scanner ends the
    // text itself.
    EXPECT_STREQ("bc", s->publicIdText);
}

TEST_F(Scan, WbxmlTokens) {
    // Bit 0x40 of a tag byte says that content follows, and bit 0x80 that attributes do. 0x6D is
    // therefore 0x2D with content and prints S43, to be closed by 0x01, while 0x2C prints M42 and
    // needs no end. The printed numbers are the toolkit's tag ids and not the token values.
    struct Case {
        const char *what;
        // 0x00 switches to the code page named by the next byte, so the 0x00 at the end of many
        // inputs is a switch without its page and closes the text with 2012. Tags of page 1 print
        // extension 1, those of page 2 extension 3, and the unknown page 5 reads like SyncML.
        Bytes bytes;
        // The codes separate the causes: 2012 for input that ends too early, 200E for an END with
        // nothing open or an unusable table reference, 2008 for an unknown tag. A table string
        // without its zero is refused here, although the public identifier in the header may lack
        // it. The opaque case gives its length, 12, because the text holds a zero byte.
        std::string expected;
    } cases[] = {
        {"END with nothing open", wb({0x6D, 0x01, 0x01}), "S43/0 E43 !200E"},
        {"MetInf page", wb({0x00, 0x01, 0x53, 0x01, 0x00}), "S64/1 E64 !2012"},
        {"DM-DDF page", wb({0x00, 0x02, 0x60, 0x01, 0x00}), "S137/3 E137 !2012"},
        {"DM-DDF root is SyncML", wb({0x00, 0x02, 0x6D, 0x2D, 0x01, 0x00}),
         "S136/3 M130/3 E136 !2012"},
        {"unknown page reads SyncML", wb({0x00, 0x05, 0x6D, 0x01, 0x00}), "S43/0 E43 !2012"},
        {"switch page then END", wb({0x6D, 0x00, 0x01, 0x01, 0x00}), "S43/0 E43 !2012"},
        {"switch page cut", wb({0x00}), "!2012"},
        {"unknown tag token", wb({0x3F}), "!2008"},
        {"unknown tag on page 1", wb({0x00, 0x01, 0x7F}), "!2008"},
        {"empty element", wb({0x1D, 0x00}), "M26/0 !2012"},
        {"attributes are skipped",
         wb({0xED, 0x05, 0x03, 'x', 0x00, 0x85, 0x83, 0x00, 0xC3, 0x01, 'z', 0x00, 0x03, 0x01, 0x2C,
             0x01, 0x00},
            {0x02, 0xA4, 0x01, 0x6A, 0x02, 't', 0x00}),
         "S43/0 M42/0 E43 !2012"},
        {"attribute list cut", wb({0xED, 0x05, 0x03, 'x'}), "!2012"},
        {"entity between strings is dropped",
         wb({0x03, 'a', 0x00, 0x02, 0x81, 0x20, 0x03, 'b', 0x00, 0x00}), "C'a' C'b' !2012"},
        {"string without terminator", wb({0x03, 'a', 'b'}), "!2012"},
        {"table reference",
         wb({0x83, 0x02, 0x00}, {0x02, 0xA4, 0x01, 0x6A, 0x04, 'a', 0x00, 'b', 0x00}),
         "C'b' !2012"},
        {"table reference at the table's length",
         wb({0x83, 0x04, 0x00}, {0x02, 0xA4, 0x01, 0x6A, 0x04, 'a', 0x00, 'b', 0x00}), "!200E"},
        {"table string not terminated in the table",
         wb({0x83, 0x02, 0x00}, {0x02, 0xA4, 0x01, 0x6A, 0x03, 'a', 0x00, 'b'}), "!200E"},
        {"table reference near 2^32", wb({0x83, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}), "!200E"},
        {"opaque", wb({0xC3, 0x03, 'a', 0x00, 'c', 0x01}), std::string("O'a\0c' !200E", 12)},
        {"opaque longer than the rest", wb({0xC3, 0x05, 'a', 'b'}), "!2012"},
        {"opaque length near 2^32", wb({0xC3, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}), "!2012"},
        {"opaque length cut", wb({0xC3, 0x81}), "!2012"},
        {"literal Add", wb({0x44, 0x00, 0x01}, {0x02, 0xA4, 0x01, 0x6A, 0x04, 'A', 'd', 'd', 0x00}),
         "S1/0 E1 !2012"},
        {"literal unknown name", wb({0x04, 0x00}, {0x02, 0xA4, 0x01, 0x6A, 0x02, 'Q', 0x00}),
         "!2008"},
        {"literal outside the table", wb({0x04, 0x09}, {0x02, 0xA4, 0x01, 0x6A, 0x02, 'Q', 0x00}),
         "!200E"},
        {"processing instruction skipped",
         wb({0x43, 0x05, 0x03, 'p', 0x00, 0x01, 0x6D, 0x01, 0x00}), "S43/0 E43 !2012"},
        {"processing instruction switches the tag page",
         wb({0x43, 0x00, 0x01, 0x01, 0x53, 0x01, 0x00}), "S64/1 E64 !2012"},
        {"processing instruction cut", wb({0x43, 0x05}), "!2012"},
        {"extension tokens skipped",
         wb({0x40, 'x', 0x00, 0x80, 0x81, 0x01, 0xC0, 0x6D, 0x01, 0x00}), "S43/0 E43 !2012"},
        {"extension string cut", wb({0x41, 'x'}), "!2012"},
        {"extension operand cut", wb({0x82, 0x81}), "!2012"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, tokens(c.bytes, true)) << c.what;
        if (scanner_ != nullptr) {
            scanner_->release(scanner_);
            scanner_ = nullptr;
        }
    }
}

// The limit of 0 makes tokens() stop after the header, so the test takes each step itself. A
// rewind has to restore the stack of open elements along with the position; with the position
// alone, reading SyncHdr again would nest it twice.
TEST_F(Scan, WbxmlRewindUndoesNesting) {
    tokens(wb({0x6D, 0x6C, 0x01, 0x01, 0x00}), true, SML_EXT_SYNCML, 0);
    ASSERT_NE(nullptr, scanner_);
    auto *s = reinterpret_cast<SmlWbxmlScanner *>(scanner_);
    ASSERT_EQ(0, scanner_->scanToken(scanner_));  // SyncML
    ASSERT_EQ(0, scanner_->scanToken(scanner_));  // SyncHdr
    // topIndex is the index of the innermost open element and not a count: 1 means that SyncML and
    // SyncHdr are open, 0 that only SyncML is.
    EXPECT_EQ(1, s->openElements->topIndex);
    ASSERT_EQ(0, scanner_->rewindToken(scanner_));
    EXPECT_EQ(0, s->openElements->topIndex);
    // A kind of 0 means that there is no current token until the next scan.
    EXPECT_EQ(0, scanner_->curToken.kind);
    ASSERT_EQ(0, scanner_->scanToken(scanner_));  // SyncHdr again
    EXPECT_EQ(42u, scanner_->curToken.tag);
    ASSERT_EQ(0, scanner_->scanToken(scanner_));  // END of SyncHdr
    EXPECT_EQ(0, s->openElements->topIndex);
    ASSERT_EQ(0, scanner_->rewindToken(scanner_));
    EXPECT_EQ(1, s->openElements->topIndex);  // the END's element is open again
    // An END byte names no element, so the tag 42 expected below has to come from the stack, where
    // the rewind must have put SyncHdr back.
    ASSERT_EQ(0, scanner_->scanToken(scanner_));
    EXPECT_EQ(TOK_TAG_END, scanner_->curToken.kind);
    EXPECT_EQ(42u, scanner_->curToken.tag);
    // Position and end are handed back unchanged, so the refusal that follows comes from the reset
    // itself and not from different data.
    scanner_->resetBuffer(scanner_, s->position, s->end);
    EXPECT_EQ(kQxaBusy, scanner_->rewindToken(scanner_));  // no token start after a reset
}

TEST_F(Scan, XmlTokens) {
    // A namespace holds for the element that declares it and for its content: Data with the DevInf
    // namespace prints S12/2, and the Data after its end prints M12/0 again. Format without a
    // declaration is still found in MetInf under Meta as S52/1, and the Data that follows is back
    // in extension 0.
    struct Case {
        const char *what;
        // The NEL case is split into several literals because a hex escape takes in all hex digits
        // that follow: \x85 directly before b would be read as one longer escape. In that case CR
        // followed by NEL becomes a single LF, just as CR LF does.
        std::string xml;
        // Data whose text begins with a character is taken raw up to its own end tag, with
        // entities decoded, so tags inside it become part of one C token. CDATA keeps its entities
        // as written and prints with D. White space before the text is dropped, and white space
        // after it is kept.
        std::string expected;
        // Only the TNDS case sets it: its root MgmtTree is found as 137/3 because the scan begins
        // in that extension. The member stands last so that the other cases can leave it out.
        SmlExtId start = SML_EXT_SYNCML;
    } cases[] = {
        {"versioned SyncML namespace", "<SyncML xmlns=\"SYNCML:SYNCML1.1\"></SyncML> ",
         "S43/0 E43 !2012"},
        {"unknown namespace", "<SyncML xmlns=\"urn:nothing\"></SyncML>", "!2011"},
        {"MetInf Type with its namespace",
         "<Meta><Type xmlns=\"syncml:metinf\">text/plain</Type><Data/></Meta> ",
         "S23/0 S64/1 C'text/plain' E64 M12/0 E23 !2012"},
        {"Format found in MetInf without namespace", "<Meta><Format>b64</Format><Data/></Meta> ",
         "S23/0 S52/1 C'b64' E52 M12/0 E23 !2012"},
        {"Data opening DevInf",
         "<Data xmlns=\"syncml:devinf\"><DevInf><Man>m</Man></DevInf></Data><Data/> ",
         "S12/2 S71/2 S78/2 C'm' E78 E71 E12 M12/0 !2012"},
        {"DevInf declaring its own namespace", "<Data><DevInf xmlns=\"syncml:devinf\">",
         "S12/0 !2008"},
        {"DevInf with a declared prefix",
         "<Data><d:DevInf xmlns:d=\"syncml:devinf\"><d:Man>m</d:Man></d:DevInf></Data> ",
         "S12/0 S71/2 S78/2 C'm' E78 E71 E12 !2012"},
        {"prefix mismatch", "<Data><d:DevInf xmlns:d=\"syncml:devinf\"><e:Man>",
         "S12/0 S71/2 !2017"},
        {"Data opening DM-DDF",
         "<Data xmlns=\"syncml:dmddf1.2\"><MgmtTree><Node/></MgmtTree></Data> ",
         "S12/3 S137/3 M141/3 E137 E12 !2012"},
        {"attribute other than xmlns", "<SyncML version=\"1\">", "!2013"},
        {"attribute without equals", "<SyncML xmlns>", "!2013"},
        {"attribute without quotes", "<SyncML xmlns=x>", "!2013"},
        {"attribute value not closed", "<SyncML xmlns=\"abc", "!2012"},
        {"further attributes skipped", "<SyncML xmlns=\"SYNCML:SYNCML1.2\" other='x'/> ",
         "M43/0 !2012"},
        {"unknown element", "<Nothing/>", "!2008"},
        {"tag without name", "< />", "!2013"},
        {"end tag with junk", "<Add></Add x>", "S1/0 !2013"},
        {"processing instruction in the body", "<SyncML><?pi x?>", "S43/0 !10"},
        {"comments between tokens", "<SyncML><!-- a --> <!--b--></SyncML> ", "S43/0 E43 !2012"},
        {"comment not closed", "<SyncML><!-- a ", "S43/0 !2012"},
        {"CDATA in Data", "<Data><![CDATA[a<b&amp;]]></Data> ", "S12/0 D'a<b&amp;' E12 !2012"},
        {"CDATA not closed", "<Data><![CDATA[abc", "S12/0 !2012"},
        {"raw markup in Data", "<Data>x<y>&amp;</z></Data> ", "S12/0 C'x<y>&</z>' E12 !2012"},
        {"raw content without end tag", "<LocURI>abc", "S20/0 !2012"},
        {"leading space dropped, trailing kept", "<LocURI>  a b  </LocURI> ",
         "S20/0 C'a b  ' E20 !2012"},
        {"CR LF and lone CR become LF", "<Data>a\r\nb\rc</Data> ", "S12/0 C'a\nb\nc' E12 !2012"},
        {"NEL and LINE SEPARATOR become LF",
         "<Data>a\xC2\x85"
         "b\xE2\x80\xA8"
         "c\r\xC2\x85"
         "d</Data> ",
         "S12/0 C'a\nb\nc\nd' E12 !2012"},
        {"all five predefined entities", "<LocURI>&amp;&lt;&gt;&quot;&apos;</LocURI> ",
         "S20/0 C'&<>\"'' E20 !2012"},
        {"unknown entity", "<LocURI>&nbsp;</LocURI>", "S20/0 !200C"},
        {"entity without semicolon", "<LocURI>&amp</LocURI>", "S20/0 !200C"},
        {"lone ampersand at the end", "<LocURI>a&</LocURI>", "S20/0 !200C"},
        {"character references", "<LocURI>&#x41;&#233;&#x20AC;&#X1F600;</LocURI> ",
         "S20/0 C'A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80' E20 !2012"},
        {"reference beyond U+10FFFF", "<LocURI>&#x110000;</LocURI>", "S20/0 !200C"},
        {"reference that is not a number", "<LocURI>&#12a;</LocURI>", "S20/0 !200C"},
        {"empty reference", "<LocURI>&#;</LocURI>", "S20/0 !200C"},
        {"0xC2 at the end", "<LocURI>a\xC2</LocURI>", "S20/0 !200C"},
        {"character data outside text elements", "<Item> text <Data/></Item> ",
         "S17/0 C'text ' M12/0 E17 !2012"},
        {"character data to the end", "<Item>text", "S17/0 !200B"},
        {"TNDS document start", "<MgmtTree><Node><NodeName>n</NodeName></Node></MgmtTree> ",
         "S137/3 S141/3 S142/3 C'n' E142 E141 E137 !2012", SML_EXT_DMDDF},
    };
    // Inputs that are scanned through their last tag carry a space after it, so that tag is not
    // the last byte of the message.
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, tokens(bytesOf(c.xml), false, c.start)) << c.what;
        if (scanner_ != nullptr) {
            scanner_->release(scanner_);
            scanner_ = nullptr;
        }
    }
}

TEST_F(Scan, XmlProlog) {
    // The prolog is read during initialisation and yields no tokens: an accepted one is followed
    // directly by M43, a refused one gives a text with init. The short message has no prolog,
    // passes initialisation and fails at its first tag.
    struct Case {
        const char *what;
        std::string xml;
        std::string expected;
    } cases[] = {
        {"declaration, comment and DOCTYPE",
         "<?xml version=\"1.0\" encoding='UTF-8'?><!-- c --><!DOCTYPE SyncML PUBLIC \"a\" \"b\">"
         "<SyncML/> ",
         "M43/0 !2012"},
        {"DOCTYPE SYSTEM", "<!DOCTYPE SyncML SYSTEM 'x.dtd'><SyncML/> ", "M43/0 !2012"},
        {"declaration without version", "<?xml encoding=\"UTF-8\"?><SyncML/>", "init!2013"},
        {"declaration not closed", "<?xml version=\"1.0\" ", "init!2012"},
        {"processing instruction in the prolog", "<?xml version=\"1.0\"?><?pi?><SyncML/>",
         "init!10"},
        {"internal subset", "<!DOCTYPE SyncML [<!ENTITY a 'b'>]><SyncML/>", "init!2013"},
        {"short message", "<A/>", "!2008"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, tokens(bytesOf(c.xml), false)) << c.what;
        if (scanner_ != nullptr) {
            scanner_->release(scanner_);
            scanner_ = nullptr;
        }
    }
}

// The function gets what stands between the ampersand with the hash sign and the semicolon, with a
// leading x or X for hexadecimal. As a worked case, 233 is 0xE9: the upper bits give 0xC0 + 3 =
// 0xC3 and the lower six give 0x80 + 0x29 = 0xA9.
TEST(XmlEntities, CharacterReferencesToUtf8) {
    // 1114111 is 0x10FFFF, the last code point, and one more is refused. The texts x0x41 and -1
    // are there because strtoul would accept a second prefix and a sign, which a character
    // reference does not allow.
    struct Case {
        const char *reference;
        std::vector<uint8_t> utf8;  // empty: -1
    } cases[] = {
        {"x41", {0x41}},
        {"X7f", {0x7F}},
        {"233", {0xC3, 0xA9}},
        {"x7FF", {0xDF, 0xBF}},
        {"x20AC", {0xE2, 0x82, 0xAC}},
        {"xFFFF", {0xEF, 0xBF, 0xBF}},
        {"x1F600", {0xF0, 0x9F, 0x98, 0x80}},
        {"1114111", {0xF4, 0x8F, 0xBF, 0xBF}},
        {"1114112", {}},
        {"x", {}},
        {"x0x41", {}},
        {"", {}},
        {"-1", {}},
        {"99999999999", {}},
    };
    for (const Case &c : cases) {
        // Four bytes hold the longest UTF-8 sequence. The result is a byte count, so the length
        // comes from n and not from a terminator.
        uint8_t out[4] = {};
        const int32_t n = xltCharRefToUtf8(out, c.reference);
        if (c.utf8.empty()) {
            EXPECT_EQ(-1, n) << c.reference;
        } else {
            // This has to be a fatal check: with n at -1 or above 4, the range out to out + n in
            // the next line would lie outside the array.
            ASSERT_EQ(static_cast<int32_t>(c.utf8.size()), n) << c.reference;
            EXPECT_EQ(c.utf8, std::vector<uint8_t>(out, out + n)) << c.reference;
        }
    }
}

// Covers the contract of decoding in place. On failure the result is null and the text keeps its
// old bytes and length; on success the same object comes back. The caller frees its pcdata in both
// cases.
TEST(XmlEntities, MalformedTextLeavesThePcdataUnchanged) {
    SmlPcdata *p = TG_smlString2Pcdata("a&bogus;b");
    EXPECT_EQ(nullptr, xltDecodeEntities(p));
    EXPECT_EQ(std::string("a&bogus;b"), std::string(static_cast<char *>(p->content), p->length));
    TG_smlFreePcdata(p);
    SmlPcdata *q = TG_smlString2Pcdata("x&#65;y");
    // The same pointer is expected back, so callers may go on using q. The seven characters shrink
    // to three, since the five of &#65; become the single letter A.
    ASSERT_EQ(q, xltDecodeEntities(q));
    EXPECT_EQ(std::string("xAy"), std::string(static_cast<char *>(q->content), q->length));
    // The text became shorter, so the terminator has to move to the new length; code that reads
    // the content as a C string would otherwise run into leftovers of the old text.
    EXPECT_EQ('\0', static_cast<char *>(q->content)[q->length]);
    TG_smlFreePcdata(q);
}

}  // namespace
