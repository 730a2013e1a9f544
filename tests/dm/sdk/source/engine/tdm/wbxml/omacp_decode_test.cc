// OMA Client Provisioning decoding: documents tokenised by hand (a NAPDEF with its
// authentication, an APPLICATION with its APPAUTH on attribute code page 1), the header and
// root checks, attribute rules, nesting bound, buffer limits, truncation at every offset, and the
// tree's release and dump.
#include "dm/sdk/source/engine/tdm/wbxml/wbxml_omacp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "dm/sdk/source/pkg/util/context.h"
#include "dm/sdk/source/pkg/util/dynarray.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl_global.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using Bytes = std::vector<uint8_t>;

// Hand tokeniser for provisioning documents.
struct Doc {
    Bytes b;
    // Returns *this, as the other builders do, so that a whole element can be chained in one
    // expression and its bytes taken from b at the end.
    Doc &raw(std::initializer_list<uint8_t> bytes) {
        b.insert(b.end(), bytes);
        return *this;
    }
    // The bytes are copied as they are and closed by a zero, so s must not contain a zero itself:
    // the decoder would end the string there and read the rest as tokens.
    Doc &str(const std::string &s) {  // STR_I
        b.push_back(0x03);
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0x00);
        return *this;
    }
    // <parm> with an attribute-start token for the name and an inline value.
    Doc &parm(uint8_t nameToken, const std::string &value) {
        // 0x87 is the parm tag 0x07 with the attribute bit 0x80 set and the content bit 0x40
        // clear. The element therefore ends with its attribute list, and the single 0x01 below is
        // all the closing it needs. Nothing here selects a code page: nameToken is read on
        // whichever attribute page is current at this point of the document.
        raw({0x87, nameToken, 0x06});
        str(value);
        return raw({0x01});
    }
    // As parm, but the value is given as raw value tokens. Several tokens join into one value:
    // {0x81, 0x82} on page 1 decodes as HTTP-BASIC.
    Doc &parmToken(uint8_t nameToken, std::initializer_list<uint8_t> valueTokens) {
        raw({0x87, nameToken, 0x06});
        raw(valueTokens);
        return raw({0x01});
    }
};

// The defaults are WBXML 1.3, the provisioning public identifier and UTF-8 (0x6A is 106). The
// final zero is the length of the string table, so documents built on this header cannot use table
// references or literals. Public id and character set are multi-byte integers, which one byte can
// carry only below 0x80.
Doc header(uint8_t version = 0x03, uint8_t publicId = 0x0B, uint8_t charset = 0x6A) {
    Doc d;
    d.raw({version, publicId, charset, 0x00});
    return d;
}

// <wap-provisioningdoc version="1.0"> with a NAPDEF (and its NAPAUTHINFO) and an APPLICATION
// (and its APPAUTH), after the public examples of the provisioning content format.
Bytes sampleDocument() {
    Doc d = header();
    // 0xC5 is the root tag 0x05 with both the attribute bit 0x80 and the content bit 0x40. 0x46 is
    // the version 1.0 attribute and 0x01 ends the attribute list, not the element.
    d.raw({0xC5, 0x46, 0x01});
    d.raw({0xC6, 0x55, 0x01});  // NAPDEF
    d.parm(0x07, "Example GPRS");
    d.parm(0x11, "INTERNET_GPRS");
    d.parmToken(0x10, {0xAB});  // BEARER GSM-GPRS
    d.parm(0x08, "internet.example.net");
    d.parmToken(0x09, {0x89});  // NAP-ADDRTYPE APN
    d.raw({0xC6, 0x5A, 0x01});  // NAPAUTHINFO
    d.parmToken(0x0C, {0x9A});  // AUTHTYPE PAP
    d.parm(0x0D, "gprsuser");
    d.parm(0x0E, "gprspass");
    // The first END closes NAPAUTHINFO and the second NAPDEF, which makes the APPLICATION below a
    // sibling of NAPDEF and not its child.
    d.raw({0x01, 0x01});
    // 0x00 0x01 switches to attribute page 1 in the middle of the attribute list, and there 0x55
    // means APPLICATION where page 0 has NAPDEF. The page stays in force after the list ends: all
    // parms from here on, and the type of APPAUTH, are read on page 1 without another switch.
    d.raw({0xC6, 0x00, 0x01, 0x55, 0x01});  // APPLICATION, attribute page 1
    d.parm(0x36, "w7");
    d.parm(0x38, "dm.example");
    d.parm(0x07, "Example DM");
    d.parm(0x34, "https://dm.example.net/dm");
    d.raw({0xC6, 0x57, 0x01});        // APPAUTH
    d.parmToken(0x30, {0x8D});        // AAUTHLEVEL APPSRV
    d.parmToken(0x33, {0x81, 0x82});  // AAUTHTYPE HTTP-BASIC
    d.parm(0x31, "srvname");
    d.parm(0x32, "srvsecret");
    d.parm(0x2F, "bm9uY2U=");
    // Closes APPAUTH, APPLICATION and the root, in that order.
    d.raw({0x01, 0x01, 0x01});
    return d.b;
}

class OmaCp : public ::testing::Test {
  protected:
    // The array is made the platform global before the context is created, and TearDown undoes the
    // steps in reverse. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        array_ = QXA_UTL_DynArray_create();
        ASSERT_NE(nullptr, array_);
        ASSERT_TRUE(QXA_Client_PL_Global_set(array_));
        ASSERT_EQ(0, WBXML_Context_create());
    }
    void TearDown() override {
        // Releases whatever the last decode left under root_, including the partial tree of a
        // document that was refused.
        WBXML_destroyTree(&root_);
        WBXML_Context_destroy();
        QXA_Client_PL_Global_reset();
        QXA_UTL_DynArray_destroy(array_);
    }
    // Decodes from an exactly sized heap copy so that over-reads are caught.
    uint16_t decode(const Bytes &bytes) {
        // Tests decode many documents in a row into the same root_. Releasing the earlier tree
        // first means that anything found under root_ afterwards comes from this call.
        WBXML_destroyTree(&root_);
        // block_ is a member, so the input stays allocated while the test inspects the tree, until
        // the next decode replaces it. An empty input still gets a block of one byte, but the
        // cursor is given length 0.
        block_.reset(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
        if (!bytes.empty()) std::memcpy(block_.get(), bytes.data(), bytes.size());
        WbxmlBuffer cursor;
        WBXML_initBuffer(&cursor, block_.get(), static_cast<uint32_t>(bytes.size()));
        return WBXML_decodeOMACPMessage(&cursor, &root_);
    }
    // Flattens the parms of one characteristic, in list order, into "name=value;" pairs, so that a
    // single comparison covers names, values, order and number. Child characteristics are not
    // visited. Name and value must both be non-null; a parm without a value shows up as "NAME=;"
    // because its value is an empty string.
    static std::string parms(const OmaCpCharacteristic *c) {
        std::string out;
        for (const OmaCpParm *p = c->firstParm; p != nullptr; p = p->next) {
            out += std::string(p->name) + "=" + p->value + ";";
        }
        return out;
    }
    QXA_UTL_DynArray *array_ = nullptr;
    // Zero-initialised, so WBXML_destroyTree can be called on it before anything has been decoded.
    // The root is held by value and only the nodes below it are released.
    OmaCpCharacteristic root_{};
    std::unique_ptr<uint8_t[]> block_;
};

TEST_F(OmaCp, DecodesNapdefAndApplication) {
    ASSERT_EQ(0, decode(sampleDocument()));
    // The root stands for the document element, which has no type; the top-level characteristics
    // are its children.
    EXPECT_EQ(nullptr, root_.type);
    const OmaCpCharacteristic *napdef = root_.firstChild;
    ASSERT_NE(nullptr, napdef);
    EXPECT_STREQ("NAPDEF", napdef->type);
    // BEARER and NAP-ADDRTYPE were encoded as the value tokens 0xAB and 0x89, the other values as
    // inline strings. In the tree both forms are plain text.
    EXPECT_EQ(
        "NAME=Example GPRS;NAPID=INTERNET_GPRS;BEARER=GSM-GPRS;NAP-ADDRESS=internet.example.net;"
        "NAP-ADDRTYPE=APN;",
        parms(napdef));
    ASSERT_NE(nullptr, napdef->firstChild);
    // First and last child being the same node shows that NAPDEF has exactly one child.
    EXPECT_EQ(napdef->firstChild, napdef->lastChild);
    EXPECT_STREQ("NAPAUTHINFO", napdef->firstChild->type);
    EXPECT_EQ("AUTHTYPE=PAP;AUTHNAME=gprsuser;AUTHSECRET=gprspass;", parms(napdef->firstChild));

    const OmaCpCharacteristic *app = napdef->next;
    ASSERT_NE(nullptr, app);
    // The sibling chain and lastChild must agree: app is reached through next, is also the root's
    // last child, and has nothing behind it.
    EXPECT_EQ(app, root_.lastChild);
    EXPECT_EQ(nullptr, app->next);
    EXPECT_STREQ("APPLICATION", app->type);
    EXPECT_EQ("APPID=w7;PROVIDER-ID=dm.example;NAME=Example DM;ADDR=https://dm.example.net/dm;",
              parms(app));
    ASSERT_NE(nullptr, app->firstChild);
    EXPECT_STREQ("APPAUTH", app->firstChild->type);
    EXPECT_EQ(
        "AAUTHLEVEL=APPSRV;AAUTHTYPE=HTTP-BASIC;AAUTHNAME=srvname;AAUTHSECRET=srvsecret;"
        "AAUTHDATA=bm9uY2U=;",
        parms(app->firstChild));
}

// The same provisioning content written as XML and tokenised by the independent codec
// (xml2wbxml), which uses a string table and switches code pages inside attribute lists.
TEST_F(OmaCp, DecodesTheIndependentCodecsOutput) {
    const char *xml =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE wap-provisioningdoc PUBLIC \"-//WAPFORUM//DTD PROV 1.0//EN\" "
        "\"http://www.wapforum.org/DTD/prov.dtd\">\n"
        "<wap-provisioningdoc version=\"1.1\">"
        "<characteristic type=\"NAPDEF\"><parm name=\"NAME\" value=\"Example GPRS\"/>"
        "<parm name=\"NAPID\" value=\"INTERNET_GPRS\"/><parm name=\"BEARER\" value=\"GSM-GPRS\"/>"
        "<parm name=\"NAP-ADDRESS\" value=\"internet.example.net\"/>"
        "<parm name=\"NAP-ADDRTYPE\" value=\"APN\"/>"
        "<characteristic type=\"NAPAUTHINFO\"><parm name=\"AUTHTYPE\" value=\"PAP\"/>"
        "<parm name=\"AUTHNAME\" value=\"gprsuser\"/><parm name=\"AUTHSECRET\" value=\"gprspass\"/>"
        "</characteristic></characteristic>"
        "<characteristic type=\"APPLICATION\"><parm name=\"APPID\" value=\"w7\"/>"
        "<parm name=\"PROVIDER-ID\" value=\"dm.example\"/><parm name=\"NAME\" value=\"Example "
        "DM\"/>"
        "<parm name=\"ADDR\" value=\"https://dm.example.net/dm\"/>"
        "<characteristic type=\"APPAUTH\"><parm name=\"AAUTHLEVEL\" value=\"APPSRV\"/>"
        "<parm name=\"AAUTHTYPE\" value=\"HTTP-DIGEST\"/><parm name=\"AAUTHNAME\" "
        "value=\"srvname\"/>"
        "<parm name=\"AAUTHSECRET\" value=\"srvsecret\"/></characteristic></characteristic>"
        "</wap-provisioningdoc>";
    { std::ofstream("cp.xml", std::ios::binary) << xml; }
    // The stream that wrote cp.xml was a temporary, so the file is flushed and closed before the
    // tool opens it. The test needs a writable working directory and xml2wbxml on the path: a
    // missing tool gives a non-zero status and fails the test instead of skipping it.
    ASSERT_EQ(0, std::system("xml2wbxml -v 1.3 -o cp.wbxml cp.xml > /dev/null 2>&1"));
    std::ifstream in("cp.wbxml", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes wbxml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Separates a tool that wrote nothing from a decoder that refused its output.
    ASSERT_FALSE(wbxml.empty());

    ASSERT_EQ(0, decode(wbxml));
    const OmaCpCharacteristic *napdef = root_.firstChild;
    ASSERT_NE(nullptr, napdef);
    EXPECT_STREQ("NAPDEF", napdef->type);
    // The expected text is the same as for the hand-made document: how a string was encoded must
    // not show in the tree.
    EXPECT_EQ(
        "NAME=Example GPRS;NAPID=INTERNET_GPRS;BEARER=GSM-GPRS;NAP-ADDRESS=internet.example.net;"
        "NAP-ADDRTYPE=APN;",
        parms(napdef));
    ASSERT_NE(nullptr, napdef->firstChild);
    EXPECT_EQ("AUTHTYPE=PAP;AUTHNAME=gprsuser;AUTHSECRET=gprspass;", parms(napdef->firstChild));
    const OmaCpCharacteristic *app = napdef->next;
    ASSERT_NE(nullptr, app);
    EXPECT_STREQ("APPLICATION", app->type);
    EXPECT_EQ("APPID=w7;PROVIDER-ID=dm.example;NAME=Example DM;ADDR=https://dm.example.net/dm;",
              parms(app));
    ASSERT_NE(nullptr, app->firstChild);
    EXPECT_STREQ("APPAUTH", app->firstChild->type);
    // This XML has no AAUTHDATA and asks for HTTP-DIGEST, so the text differs from that of the
    // hand-made document.
    EXPECT_EQ("AAUTHLEVEL=APPSRV;AAUTHTYPE=HTTP-DIGEST;AAUTHNAME=srvname;AAUTHSECRET=srvsecret;",
              parms(app->firstChild));
}

TEST_F(OmaCp, StringTableLiteralsAndReferences) {
    // Table: "type\0PARAMS\0x-name\0". A literal attribute name "type", a value from the table,
    // and a parm whose name and value come from string-table references.
    Doc d;
    // 0x13 is the table length, 19: "type" with its zero takes offsets 0 to 4, "PARAMS" 5 to 11
    // and "x-name" 12 to 18.
    d.raw({0x03, 0x0B, 0x6A, 0x13});
    // The explicit length keeps the embedded zeros; built from the pointer alone, the string would
    // stop after "type".
    const std::string table("type\0PARAMS\0x-name\0", 19);
    d.b.insert(d.b.end(), table.begin(), table.end());
    d.raw({0x45});
    // 0x04 is a literal attribute name at table offset 0, and 0x83 a table string at offset 5.
    d.raw({0xC6, 0x04, 0x00, 0x83, 0x05, 0x01});              // type = "PARAMS"
    // 0x05 is the bare name attribute, whose value "x-name" comes from offset 0x0C, that is 12.
    // Offset 5 is referenced a second time here, so reading a table string must not use it up.
    d.raw({0x87, 0x05, 0x83, 0x0C, 0x06, 0x83, 0x05, 0x01});  // name="x-name" value="PARAMS"
    d.raw({0x01, 0x01});
    ASSERT_EQ(0, decode(d.b));
    ASSERT_NE(nullptr, root_.firstChild);
    EXPECT_STREQ("PARAMS", root_.firstChild->type);
    EXPECT_EQ("x-name=PARAMS;", parms(root_.firstChild));
}

// The table pins these rules: a characteristic needs exactly one type; a parm needs exactly one
// name and takes at most one value, in either order. For example 0x87, 0x06, "v", 0x07 gives
// NAME=v, although the value comes first. The attribute page also carries over from tag to tag:
// after a switch to page 1 inside a characteristic, 0x31 in the next parm is AAUTHNAME, while the
// same switch directly under the root is refused.
TEST_F(OmaCp, AttributeRules) {
    struct Case {
        const char *what;
        // Each body has to bring the root's own END as its last byte. In the first case the three
        // 0x01 close the attribute list, the characteristic and the root; "document without end"
        // leaves the last one out.
        Bytes body;  // after the header and <wap-provisioningdoc>
        uint16_t result;
        std::string parmsOfFirst;
    } cases[] = {
        {"type from token 0x55", Doc().raw({0xC6, 0x55, 0x01, 0x01, 0x01}).b, 0, ""},
        {"type from 0x50 and a string",
         Doc().raw({0xC6, 0x50}).str("MYTYPE").raw({0x01, 0x01, 0x01}).b, 0, ""},
        {"parm NAME without value", Doc().raw({0xC6, 0x55, 0x01, 0x87, 0x07, 0x01, 0x01, 0x01}).b,
         0, "NAME=;"},
        {"value before name",
         Doc().raw({0xC6, 0x55, 0x01, 0x87, 0x06}).str("v").raw({0x07, 0x01, 0x01, 0x01}).b, 0,
         "NAME=v;"},
        {"two names", Doc().raw({0xC6, 0x55, 0x01, 0x87, 0x07, 0x07, 0x01, 0x01, 0x01}).b,
         kQxaBadArgument, ""},
        {"two values",
         Doc().raw({0xC6, 0x55, 0x01, 0x87, 0x07, 0x06, 0x85, 0x06, 0x86, 0x01, 0x01, 0x01}).b,
         kQxaBadArgument, ""},
        {"parm without name", Doc().raw({0xC6, 0x55, 0x01, 0x87, 0x06, 0x85, 0x01, 0x01, 0x01}).b,
         kQxaBadArgument, ""},
        {"characteristic without type", Doc().raw({0xC6, 0x01, 0x01, 0x01}).b, kQxaBadArgument, ""},
        {"two types", Doc().raw({0xC6, 0x55, 0x56, 0x01, 0x01, 0x01}).b, kQxaBadArgument, ""},
        {"name on a characteristic", Doc().raw({0xC6, 0x07, 0x01, 0x01, 0x01}).b, kQxaBadArgument,
         ""},
        {"undefined attribute start", Doc().raw({0xC6, 0x4D, 0x01, 0x01, 0x01}).b, kQxaBadArgument,
         ""},
        {"beyond page 0", Doc().raw({0xC6, 0x5C, 0x01, 0x01, 0x01}).b, kQxaBadArgument, ""},
        {"beyond page 1", Doc().raw({0xC6, 0x00, 0x01, 0x5A, 0x01, 0x01, 0x01}).b, kQxaBadArgument,
         ""},
        {"page 1 has no NAPDEF-only token", Doc().raw({0xC6, 0x00, 0x01, 0x51, 0x01, 0x01, 0x01}).b,
         kQxaBadArgument, ""},
        {"switch to page 1 between tags makes AAUTHNAME",
         Doc()
             .raw({0xC6, 0x55, 0x01, 0x00, 0x01, 0x87, 0x31, 0x06})
             .str("n")
             .raw({0x01, 0x01, 0x01})
             .b,
         0, "AAUTHNAME=n;"},
        {"bad code page", Doc().raw({0xC6, 0x55, 0x01, 0x00, 0x02, 0x01, 0x01}).b, kQxaBadArgument,
         ""},
        {"code page missing", Doc().raw({0xC6, 0x55, 0x01, 0x00}).b, kQxaBadArgument, ""},
        {"literal without table", Doc().raw({0xC6, 0x04, 0x05, 0x01, 0x01, 0x01}).b,
         kQxaBadArgument, ""},
        {"unexpected token in characteristic", Doc().raw({0xC6, 0x55, 0x01, 0x07, 0x01, 0x01}).b,
         kQxaBadArgument, ""},
        {"parm with content", Doc().raw({0xC6, 0x55, 0x01, 0xC7, 0x07, 0x01, 0x01, 0x01, 0x01}).b,
         kQxaBadArgument, ""},
        {"undefined value token", Doc().raw({0xC6, 0x55, 0x01, 0x87, 0x07, 0x06, 0x8E, 0x01}).b,
         kQxaBadArgument, ""},
        {"attribute list cut", Doc().raw({0xC6, 0x55}).b, kQxaBadArgument, ""},
        {"opaque in attribute list", Doc().raw({0xC6, 0xC3, 0x01, 0x00, 0x01}).b, kQxaBadArgument,
         ""},
        {"something other than characteristic", Doc().raw({0x87, 0x07, 0x01}).b, kQxaBadArgument,
         ""},
        {"switch page at document level", Doc().raw({0x00, 0x01, 0x01}).b, kQxaBadArgument, ""},
        {"document without end", Doc().raw({0xC6, 0x55, 0x01, 0x01}).b, kQxaBadArgument, ""},
        {"empty document", Doc().raw({0x01}).b, 0, ""},
    };
    for (const Case &c : cases) {
        Doc d = header();
        // The root opens with content and without attributes, so the body starts directly at the
        // first child.
        d.raw({0x45});
        d.b.insert(d.b.end(), c.body.begin(), c.body.end());
        EXPECT_EQ(c.result, decode(d.b)) << c.what;
        // A refused document may leave a partial tree, which is not compared. The null check is
        // for the empty document, which succeeds without any child.
        if (c.result == 0 && root_.firstChild != nullptr) {
            EXPECT_EQ(c.parmsOfFirst, parms(root_.firstChild)) << c.what;
        }
    }
}

// The accepted cases show the smallest valid body, 0x45 0x01: a root with the content bit, closed
// at once. A root tag without that bit is refused even when it carries a valid version. 0x45
// depends on its place: as a tag it is the root with content, inside the attribute list it starts
// a version whose text follows. Character set 0 is refused here although WBXML_decodeHeader itself
// accepts it.
TEST_F(OmaCp, HeaderAndRootChecks) {
    struct Case {
        const char *what;
        // A complete document including its header, because the header fields are what varies.
        Bytes bytes;
        uint16_t result;
    } cases[] = {
        {"WBXML 1.3", header(0x03).raw({0x45, 0x01}).b, 0},
        {"WBXML 1.1", header(0x01).raw({0x45, 0x01}).b, 0},
        {"WBXML 1.0", header(0x00).raw({0x45, 0x01}).b, kQxaBadArgument},
        {"WBXML version 0x04", header(0x04).raw({0x45, 0x01}).b, kQxaBadArgument},
        {"public id 0x01", header(0x03, 0x01).raw({0x45, 0x01}).b, kQxaBadArgument},
        {"character set 0", header(0x03, 0x0B, 0x00).raw({0x45, 0x01}).b, kQxaBadArgument},
        {"ISO 8859-1", header(0x03, 0x0B, 0x04).raw({0x45, 0x01}).b, 0},
        {"unknown character set", header(0x03, 0x0B, 0x6B).raw({0x45, 0x01}).b, kQxaBadArgument},
        {"root without content", header().raw({0x05, 0x01}).b, kQxaBadArgument},
        {"root with attributes, no content", header().raw({0x85, 0x46, 0x01}).b, kQxaBadArgument},
        {"empty body", header().b, kQxaBadArgument},
        {"version 1.0 by token", header().raw({0xC5, 0x46, 0x01, 0x01}).b, 0},
        {"version 1.1 by string", header().raw({0xC5, 0x45}).str("1.1").raw({0x01, 0x01}).b, 0},
        {"version 1.2", header().raw({0xC5, 0x45}).str("1.2").raw({0x01, 0x01}).b, kQxaBadArgument},
        {"other root attribute", header().raw({0xC5, 0x55, 0x01, 0x01}).b, kQxaBadArgument},
        {"no bytes at all", {}, kQxaBadArgument},
    };
    for (const Case &c : cases) EXPECT_EQ(c.result, decode(c.bytes)) << c.what;
}

TEST_F(OmaCp, NestingIsBoundedAtThreeLevels) {
    // Builds levels characteristics inside one another. Each costs three bytes to open and one END
    // to close, and a last END closes the root, so the document is well formed at any depth and
    // only the bound can refuse it.
    auto nested = [](int levels) {
        Doc d = header();
        d.raw({0x45});
        for (int i = 0; i < levels; i++) d.raw({0xC6, 0x55, 0x01});
        for (int i = 0; i < levels; i++) d.raw({0x01});
        d.raw({0x01});
        return d.b;
    };
    // The root does not count as a level: three characteristics below it are accepted and a fourth
    // is refused.
    ASSERT_EQ(0, decode(nested(3)));
    const OmaCpCharacteristic *c = root_.firstChild;
    // Walks down one child per level. After three steps c must have run off the innermost node,
    // which proves the depth is exactly three.
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(nullptr, c);
        c = c->firstChild;
    }
    EXPECT_EQ(nullptr, c);
    EXPECT_EQ(kQxaBadArgument, decode(nested(4)));
    // What was decoded before the refusal stays for the caller to free.
    ASSERT_NE(nullptr, root_.firstChild);
    // A far deeper document must end with the same code as one that is a single level too deep.
    EXPECT_EQ(kQxaBadArgument, decode(nested(5000)));
}

TEST_F(OmaCp, AttributeValueBufferHoldsAtMost256Bytes) {
    for (size_t length : {size_t(255), size_t(256), size_t(257), size_t(1000)}) {
        Doc d = header();
        // 0x07 is the NAME attribute and 0x06 starts its value, so the string below is the whole
        // content of the value buffer.
        d.raw({0x45, 0xC6, 0x55, 0x01, 0x87, 0x07, 0x06}).str(std::string(length, 'v'));
        d.raw({0x01, 0x01, 0x01});
        // 256 characters fit and 257 do not, so the terminating zero is not counted against the
        // limit.
        const uint16_t expected = length <= 256 ? 0 : kQxaBufferTooSmall;
        // ASSERT rather than EXPECT, because the line that measures the value dereferences the
        // first child and its first parm.
        ASSERT_EQ(expected, decode(d.b)) << length;
        if (expected == 0) {
            EXPECT_EQ(length, std::strlen(root_.firstChild->firstParm->value));
        }
    }
    // The prefix of an attribute-start token counts against the same buffer.
    Doc d = header();
    // 0x00 0x00 between the value's start and its string switches to page 0, which is already
    // current. It is allowed there and adds nothing to the value.
    d.raw({0x45, 0xC6, 0x55, 0x01, 0x87, 0x07, 0x06, 0x00, 0x00}).str("x");
    d.raw({0x01, 0x01, 0x01});
    EXPECT_EQ(0, decode(d.b));
    Doc t = header();
    // The prefix takes 6 bytes, and 6 + 251 = 257 is one more than the buffer holds, although the
    // string alone would fit.
    t.raw({0x45, 0xC6, 0x55}).str(std::string(251, 'x'));  // "NAPDEF" + 251 bytes
    t.raw({0x01, 0x01, 0x01});
    EXPECT_EQ(kQxaBufferTooSmall, decode(t.b));
}

TEST_F(OmaCp, LiteralAttributeNames) {
    // Table: "" at 0, "value" at 1, 18 bytes of name at 7.
    const std::string table = std::string(1, '\0') + "value" + std::string(1, '\0') +
                              std::string(18, 'n') + std::string(1, '\0');
    auto document = [&](uint8_t literalOffset) {
        Doc d;
        // The table has 1 + 5 + 1 + 18 + 1 = 26 bytes, which one byte can state because it is
        // below 0x80.
        d.raw({0x03, 0x0B, 0x6A, static_cast<uint8_t>(table.size())});
        d.b.insert(d.b.end(), table.begin(), table.end());
        // The parm already has its name from 0x07, so the literal attribute is the only thing that
        // can make the document fail.
        d.raw({0x45, 0xC6, 0x55, 0x01, 0x87, 0x07, 0x04, literalOffset}).str("lit");
        d.raw({0x01, 0x01, 0x01});
        return d.b;
    };
    ASSERT_EQ(0, decode(document(1)));  // the literal "value"
    EXPECT_EQ("NAME=lit;", parms(root_.firstChild));
    EXPECT_EQ(kQxaBadArgument, decode(document(0)));     // empty literal
    EXPECT_EQ(kQxaBadArgument, decode(document(7)));     // longer than the name buffer
    // 0x7F is 127, well past the 26 bytes of the table.
    EXPECT_EQ(kQxaBadArgument, decode(document(0x7F)));  // outside the table
}

// Every proper prefix has to fail because the last byte of the sample is the END of the root, so
// each cut leaves at least one element open. The exact-size copy made by decode also exposes a
// read past the cut. Only a non-zero result is required, not a particular code.
TEST_F(OmaCp, EveryTruncationFailsCleanly) {
    const Bytes full = sampleDocument();
    for (size_t n = 0; n < full.size(); n++) {
        EXPECT_NE(0, decode(Bytes(full.begin(), full.begin() + n))) << n;
    }
    // The control: the uncut document decodes, so the failures above are due to the cuts.
    EXPECT_EQ(0, decode(full));
}

TEST_F(OmaCp, WithoutContextNothingIsDecoded) {
    // The fixture has created a context already, so it must go first.
    WBXML_Context_destroy();
    EXPECT_EQ(kQxaNoContext, decode(sampleDocument()));
    EXPECT_EQ(nullptr, root_.firstChild);
    // Creates the context again for TearDown to destroy. A second creation while one exists is
    // refused, with the same code that decoding gives when there is none.
    ASSERT_EQ(0, WBXML_Context_create());
    EXPECT_EQ(kQxaNoContext, WBXML_Context_create());
}

TEST_F(OmaCp, DestroyTreeEmptiesTheRootAndAllowsReuse) {
    // root_ is still zeroed here, so this is a release with nothing to free.
    WBXML_destroyTree(&root_);  // nothing below the root
    ASSERT_EQ(0, decode(sampleDocument()));
    WBXML_destroyTree(&root_);
    EXPECT_EQ(nullptr, root_.firstChild);
    // Both ends of the child list have to be cleared; a lastChild left behind would point to a
    // released node.
    EXPECT_EQ(nullptr, root_.lastChild);
    WBXML_destroyTree(&root_);  // a second release does nothing
    ASSERT_EQ(0, decode(sampleDocument()));
    EXPECT_STREQ("NAPDEF", root_.firstChild->type);
}

TEST_F(OmaCp, DumpIndentsAndMasksSecrets) {
    ASSERT_EQ(0, decode(sampleDocument()));
    // Capture starts after the decode, so only what the dump logs is searched.
    tavi::test::LogCapture cap;
    // Starting at depth 0 puts the top-level characteristics at the margin. Each level adds two
    // spaces: NAPDEF's parms and NAPAUTHINFO stand at two, the parms of NAPAUTHINFO at four.
    WBXML_dumpTree(&root_, 0);
    EXPECT_TRUE(cap.contains("<characteristic type=\"NAPDEF\">")) << cap.dump();
    EXPECT_TRUE(cap.contains("  <parm name=\"NAPID\" value=\"INTERNET_GPRS\"/>")) << cap.dump();
    EXPECT_TRUE(cap.contains("  <characteristic type=\"NAPAUTHINFO\">")) << cap.dump();
    EXPECT_TRUE(cap.contains("    <parm name=\"AUTHNAME\" value=\"gprsuser\"/>")) << cap.dump();
    EXPECT_TRUE(cap.contains("</characteristic>")) << cap.dump();
    // These are the values of AUTHSECRET, AAUTHSECRET and AAUTHDATA. User names are not masked, as
    // the AUTHNAME check above shows.
    for (const char *secret : {"gprspass", "srvsecret", "bm9uY2U="}) {
        EXPECT_FALSE(cap.contains(secret)) << secret << "\n" << cap.dump();
    }
    // NAPDEF, NAPAUTHINFO, APPLICATION and APPAUTH; the root has no type and adds no such line.
    EXPECT_EQ(4u, cap.count("<characteristic type="));
}

}  // namespace
