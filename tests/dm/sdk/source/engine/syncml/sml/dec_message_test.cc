// Decoding whole messages through TG_smlProcessData: hand-written SyncML DM 1.2 in XML against
// the independent codec's WBXML of the same text, the encoder's own messages read back, the
// element grammar's refusals, truncation at every byte, and the message loop's callbacks and
// workspace handling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dm/sdk/source/engine/syncml/sml/dec_record_dump.h"
#include "dm/sdk/source/engine/syncml/sml/sml_cmd.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::sml::Bytes;
using tavi::test::sml::bytesOf;
using tavi::test::sml::DecoderEnv;

// Goes before the root element when message() is called with its default. Each text handed to
// oracleWbxml carries it. HeaderRules and the XML half of the truncation test decode without it,
// so the decoder must accept both forms.
const char kProlog[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE SyncML PUBLIC \"-//SYNCML//DTD SyncML 1.2//EN\" "
    "\"http://www.openmobilealliance.org/tech/DTD/OMA-TS-SyncML_RepPro_DTD-V1_2.dtd\">\n";

// One header shared by all messages built with message(), so the first recorded line is the same
// for each. It has a LocName only in Source, and its Cred puts Type before Format, which shows
// that the dump prints MetInf fields in its own fixed order: format, then type.
const char kHeader[] =
    "<SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><SessionID>1A</SessionID>"
    "<MsgID>2</MsgID><Target><LocURI>IMEI:493005100592800</LocURI></Target>"
    "<Source><LocURI>https://dm.example.com/dm</LocURI><LocName>srv</LocName></Source>"
    "<Cred><Meta><Type xmlns=\"syncml:metinf\">syncml:auth-md5</Type>"
    "<Format xmlns=\"syncml:metinf\">b64</Format></Meta><Data>Zm9vYmFy</Data></Cred>"
    "<Meta><MaxMsgSize xmlns=\"syncml:metinf\">10000</MaxMsgSize></Meta></SyncHdr>";

// Puts body inside SyncBody by plain concatenation, with no escaping and no check. Cases rely on
// that to pass broken markup such as a lone end tag, and a body that needs an ampersand has to
// write the entity itself. Final is not added either, so a body without it decodes to "END
// final=0".
std::string message(const std::string &body, bool prolog = true) {
    return std::string(prolog ? kProlog : "") + "<SyncML xmlns=\"SYNCML:SYNCML1.2\">" + kHeader +
           "<SyncBody>" + body + "</SyncBody></SyncML>";
}

// A server package with a status and challenge, a Get, a Replace with MetInf and an entity in
// its data, an Exec with correlator, a Sequence holding an Add and a Delete, a user-interaction
// Alert and Final.
const char kServerBody[] =
    "<Status><CmdID>1</CmdID><MsgRef>1</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd>"
    "<TargetRef>https://dm.example.com/dm</TargetRef><SourceRef>IMEI:493005100592800</SourceRef>"
    "<Chal><Meta><Type xmlns=\"syncml:metinf\">syncml:auth-md5</Type>"
    "<Format xmlns=\"syncml:metinf\">b64</Format>"
    "<NextNonce xmlns=\"syncml:metinf\">bm9uY2U=</NextNonce></Meta></Chal><Data>212</Data></Status>"
    "<Get><CmdID>2</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target></Item></Get>"
    "<Replace><CmdID>3</CmdID><Item><Target><LocURI>./FwUpdate/PkgURL</LocURI></Target>"
    "<Meta><Format xmlns=\"syncml:metinf\">chr</Format>"
    "<Type xmlns=\"syncml:metinf\">text/plain</Type></Meta>"
    "<Data>http://dl.example.com/pkg?a=1&amp;b=2</Data></Item></Replace>"
    "<Exec><CmdID>4</CmdID><Correlator>abc</Correlator>"
    "<Item><Target><LocURI>./FwUpdate/DownloadAndUpdate</LocURI></Target></Item></Exec>"
    "<Sequence><CmdID>5</CmdID>"
    "<Add><CmdID>6</CmdID><Meta><Format xmlns=\"syncml:metinf\">node</Format></Meta>"
    "<Item><Target><LocURI>./A</LocURI></Target></Item></Add>"
    "<Delete><CmdID>7</CmdID><Item><Target><LocURI>./B</LocURI></Target></Item></Delete>"
    "</Sequence>"
    "<Alert><CmdID>8</CmdID><Data>1100</Data><Item><Data>MINDT=10</Data></Item>"
    "<Item><Data>Continue?</Data></Item></Alert>"
    "<Final/>";

// One line per callback: E and the element id, then t and the type stored in the record, then the
// fields that are present. The two numbers can differ: Get is "E9 t21" and the start of Sequence
// is "E14 t22". The end of a group has no record, hence the bare "E15". Field order belongs to the
// dump, so the Exec's correlator comes after its item although the text has it first, and the
// entity in the package URL is already resolved to a plain ampersand.
const char kExpectedServer[] =
    "HDR verdtd='1.2' verproto='DM/1.2' session='1A' msgid='2' "
    "target{uri='IMEI:493005100592800' } source{uri='https://dm.example.com/dm' name='srv' } "
    "cred{meta=metinf{format='b64' type='syncml:auth-md5' } data='Zm9vYmFy' } "
    "meta=metinf{maxmsgsize='10000' } \n"
    "E16 t16 cmdid='1' msgref='1' cmdref='0' cmd='SyncHdr' targetref='https://dm.example.com/dm' "
    "sourceref='IMEI:493005100592800' chal{meta=metinf{format='b64' type='syncml:auth-md5' "
    "nextnonce='bm9uY2U=' } } data='212' \n"
    "E9 t21 cmdid='2' item{target{uri='./DevInfo/Mod' } } \n"
    "E19 t19 cmdid='3' item{target{uri='./FwUpdate/PkgURL' } meta=metinf{format='chr' "
    "type='text/plain' } data='http://dl.example.com/pkg?a=1&b=2' } \n"
    "E8 t8 cmdid='4' item{target{uri='./FwUpdate/DownloadAndUpdate' } } correlator='abc' \n"
    "E14 t22 cmdid='5' \n"
    "E2 t2 cmdid='6' meta=metinf{format='node' } item{target{uri='./A' } } \n"
    "E7 t7 cmdid='7' item{target{uri='./B' } } \n"
    "E15\n"
    "E3 t3 cmdid='8' data='1100' item{data='MINDT=10' } item{data='Continue?' } \n"
    "END final=1\n";

// All state comes from DecoderEnv: the recorder rec_ and the XML and WBXML instances. The
// framework builds a new fixture for each test, but within one test recorded lines pile up, so a
// test that decodes more than once clears rec_.lines in between.
class DecodeMessage : public DecoderEnv {};

// Both encodings must match the same literal text, not just each other, so an error common to the
// two decode paths still fails.
TEST_F(DecodeMessage, XmlAndTheIndependentWbxmlGiveTheSameRecords) {
    const std::string xml = message(kServerBody);
    // Loose mode drops the mark that tells opaque data from string data. The independent codec
    // writes Data as opaque while XML yields strings, so without it the two dumps would differ. It
    // stays set for the WBXML decode below.
    rec_.loose = true;
    ASSERT_EQ(0, decodeXml(xml)) << rec_.all();
    EXPECT_EQ(kExpectedServer, rec_.all());
    // A finished message must leave nothing unread in the workspace, since leftover bytes would be
    // taken as the start of the next message.
    EXPECT_EQ(0u, usedBytes(xmlId()));

    const Bytes wbxml = tavi::test::sml::oracleWbxml(xml, "server");
    // An empty result is how the helper reports that the external conversion failed. Stopping here
    // keeps a tool problem from looking like a decoder error.
    ASSERT_FALSE(wbxml.empty()) << "xml2wbxml failed";
    // Only the lines are cleared. Without this the second comparison would see the XML records
    // followed by the WBXML ones.
    rec_.lines.clear();
    ASSERT_EQ(0, decodeWbxml(wbxml)) << rec_.all();
    EXPECT_EQ(kExpectedServer, rec_.all());
    EXPECT_EQ(0u, usedBytes(wbxmlId()));
}

// Leaves loose mode off on purpose: the o in front of the quoted value is the only sign that the
// record kept opaque data rather than a string.
TEST_F(DecodeMessage, OpaqueItemDataFromTheIndependentCodec) {
    const std::string xml = message(
        "<Replace><CmdID>3</CmdID><Item><Target><LocURI>./X</LocURI></Target>"
        "<Data>binary-ish payload</Data></Item></Replace><Final/>");
    const Bytes wbxml = tavi::test::sml::oracleWbxml(xml, "opaque");
    ASSERT_FALSE(wbxml.empty());
    ASSERT_EQ(0, decodeWbxml(wbxml)) << rec_.all();
    ASSERT_GE(rec_.lines.size(), 2u);
    // The codec writes Data as OPAQUE: the record keeps it as opaque data.
    EXPECT_NE(std::string::npos, rec_.lines[1].find("data=o'binary-ish payload'")) << rec_.all();
}

// Pins which bodies are accepted and with which code the others are refused. An empty element is
// not the same as one with content: an empty Sync gives "E17" with no record and no "E18", and an
// empty Target in an Item is simply absent. Flags add up as bits: NoResp gives 256, NoResults 512,
// MoreData 1024, and Archive with SftDel gives 49152, which is 32768 + 16384. Two CDATA pieces
// join, but CDATA followed by plain text is refused.
TEST_F(DecodeMessage, ElementGrammar) {
    // The text in what only labels a failure. The expected lines are compared when the case
    // decodes, so the empty string in a refused case checks nothing about records delivered before
    // the error.
    struct Case {
        const char *what;
        std::string body;
        uint16_t result;
        std::string expected;  // lines after the header, when decoded
    } cases[] = {
        {"Sync with only CmdID", "<Sync><CmdID>1</CmdID></Sync>", 0,
         "E17 t17 cmdid='1' \nE18\nEND final=0\n"},
        {"empty Sync element", "<Sync/>", 0, "E17 \nEND final=0\n"},
        {"Sync with a nested Add",
         "<Sync><CmdID>1</CmdID><Add><CmdID>2</CmdID><Item/></Add></Sync><Final/>", 0,
         "E17 t17 cmdid='1' \nE2 t2 cmdid='2' item{} \nE18\nEND final=1\n"},
        {"Atomic without nested command", "<Atomic><CmdID>1</CmdID></Atomic>", kQxaBadElement, ""},
        {"Atomic holding a Sequence",
         "<Atomic><CmdID>1</CmdID><Sequence><CmdID>2</CmdID></Sequence></Atomic>", kQxaBadElement,
         ""},
        {"Atomic holding a Put",
         "<Atomic><CmdID>1</CmdID><Put><CmdID>2</CmdID><Item/></Put></Atomic>", kQxaBadElement, ""},
        {"Atomic without CmdID", "<Atomic><Add><CmdID>2</CmdID><Item/></Add></Atomic>",
         kQxaBadElement, ""},
        {"empty Atomic", "<Atomic/>", kQxaBadElement, ""},
        {"Status with two CmdID",
         "<Status><CmdID>1</CmdID><CmdID>2</CmdID><Cmd>SyncHdr</Cmd><Data>200</Data></Status>",
         kQxaBadElement, ""},
        {"Status without Data", "<Status><CmdID>1</CmdID><Cmd>SyncHdr</Cmd></Status>",
         kQxaBadElement, ""},
        {"Add decoded as Add", "<Add><CmdID>1</CmdID><Item/></Add>", 0,
         "E2 t2 cmdid='1' item{} \nEND final=0\n"},
        {"Add without Item", "<Add><CmdID>1</CmdID></Add>", kQxaBadElement, ""},
        {"Copy, Delete and flags",
         "<Copy><CmdID>1</CmdID><NoResp/><Item/></Copy>"
         "<Delete><CmdID>2</CmdID><Archive/><SftDel/><Item/></Delete>",
         0,
         "E6 t6 cmdid='1' flags=256 item{} \nE7 t7 cmdid='2' flags=49152 item{} \nEND final=0\n"},
        {"Get carries type 21", "<Get><CmdID>1</CmdID><Item/></Get>", 0,
         "E9 t21 cmdid='1' item{} \nEND final=0\n"},
        {"Put carries type 21", "<Put><CmdID>1</CmdID><Lang>en</Lang><Item/></Put>", 0,
         "E11 t21 cmdid='1' lang='en' item{} \nEND final=0\n"},
        {"Results",
         "<Results><CmdID>1</CmdID><CmdRef>2</CmdRef><Item><Data>v</Data></Item></Results>", 0,
         "E12 t12 cmdid='1' cmdref='2' item{data='v' } \nEND final=0\n"},
        {"Results without CmdRef", "<Results><CmdID>1</CmdID><Item/></Results>", kQxaBadElement,
         ""},
        {"Map",
         "<Map><CmdID>1</CmdID><Target><LocURI>t</LocURI></Target><Source><LocURI>s</LocURI>"
         "</Source><MapItem><Target><LocURI>a</LocURI></Target><Source><LocURI>b</LocURI>"
         "</Source></MapItem></Map>",
         0,
         "E10 t10 cmdid='1' target{uri='t' } source{uri='s' } mapitem{target{uri='a' } "
         "source{uri='b' } } \nEND final=0\n"},
        {"MapItem without Source",
         "<Map><CmdID>1</CmdID><Target><LocURI>t</LocURI></Target><Source><LocURI>s</LocURI>"
         "</Source><MapItem><Target><LocURI>a</LocURI></Target></MapItem></Map>",
         kQxaBadElement, ""},
        {"Search",
         "<Search><CmdID>1</CmdID><NoResults/><Source><LocURI>a</LocURI></Source>"
         "<Source><LocURI>b</LocURI></Source><Meta><Type xmlns=\"syncml:metinf\">q</Type></Meta>"
         "<Data>x</Data></Search>",
         0,
         "E13 t13 cmdid='1' flags=512 source{uri='a' } source{uri='b' } "
         "meta=metinf{type='q' } data='x' \nEND final=0\n"},
        {"Search without Source",
         "<Search><CmdID>1</CmdID><Meta><Type xmlns=\"syncml:metinf\">q</Type></Meta>"
         "<Data>x</Data></Search>",
         kQxaBadElement, ""},
        {"Exec with two Items", "<Exec><CmdID>1</CmdID><Item/><Item/></Exec>", kQxaBadElement, ""},
        {"Alert without CmdID", "<Alert><Data>1201</Data></Alert>", kQxaBadElement, ""},
        {"unknown command", "<SyncHdr/>", kQxaUnexpectedToken, ""},
        {"content in the body", "<Add><CmdID>1</CmdID>text<Item/></Add>", kQxaBadElement, ""},
        {"Target without LocURI",
         "<Get><CmdID>1</CmdID><Item><Target><LocName>n</LocName>"
         "</Target></Item></Get>",
         kQxaBadElement, ""},
        {"empty Target in an Item", "<Get><CmdID>1</CmdID><Item><Target/></Item></Get>", 0,
         "E9 t21 cmdid='1' item{} \nEND final=0\n"},
        {"MoreData flag",
         "<Replace><CmdID>1</CmdID><Item><Data>x</Data><MoreData/></Item></Replace>", 0,
         "E19 t19 cmdid='1' item{data='x' flags=1024 } \nEND final=0\n"},
        {"Cred without Data", "<Add><CmdID>1</CmdID><Cred><Meta/></Cred><Item/></Add>",
         kQxaBadElement, ""},
        {"Chal without Meta",
         "<Status><CmdID>1</CmdID><Cmd>x</Cmd><Chal></Chal><Data>401</Data></Status>",
         kQxaBadElement, ""},
        {"string and CDATA pieces",
         "<Get><CmdID>1</CmdID><Item><Data><![CDATA[cd]]>ab</Data>"
         "</Item></Get>",
         kQxaBadElementContent, ""},
        {"two CDATA pieces join",
         "<Get><CmdID>1</CmdID><Item><Data><![CDATA[a<b]]><![CDATA[&c]]></Data></Item></Get>", 0,
         "E9 t21 cmdid='1' item{data='a<b&c' } \nEND final=0\n"},
        {"raw markup in Data is content",
         "<Get><CmdID>1</CmdID><Item><Data>a &lt; b<x></Data></Item></Get>", 0,
         "E9 t21 cmdid='1' item{data='a < b<x>' } \nEND final=0\n"},
        {"SyncML tag inside PCDATA", "<Get><CmdID>1</CmdID><Item><Meta><Add/></Meta></Item></Get>",
         kQxaNoSubdocCodec, ""},
        {"repeated MetInf Type",
         "<Get><CmdID>1</CmdID><Item><Meta><Type xmlns=\"syncml:metinf\">a</Type>"
         "<Type xmlns=\"syncml:metinf\">b</Type></Meta></Item></Get>",
         kQxaBadElement, ""},
        {"Final as start and end tag", "<Final></Final>", 0, "END final=1\n"},
        {"end tag with nothing to end", "</Add>", kQxaBadElement, ""},
    };
    // All cases share one XML instance, so each one also shows that the refusal before it left the
    // decoder ready for a new message.
    for (const Case &c : cases) {
        rec_.lines.clear();
        rec_.loose = true;
        const uint16_t result = decodeXml(message(c.body));
        EXPECT_EQ(c.result, result) << c.what << "\n" << rec_.all();
        // Checked for refused bodies too: an error has to discard the rest of the message, or the
        // next case would start in the middle of this one.
        EXPECT_EQ(0u, usedBytes(xmlId())) << c.what;
        // Records are compared only when success was both expected and obtained. A wrong result
        // code has already been reported above, and a record mismatch on top would add noise.
        if (c.result == 0 && result == 0) {
            std::string after;
            // Starts at 1 to skip the header line, which is the same for every case. Each line
            // gets its newline back to match the form of the expected text.
            for (size_t i = 1; i < rec_.lines.size(); i++) after += rec_.lines[i] + "\n";
            // Loose comparison of the body: the XML raw text decodes as strings.
            std::string expected = c.expected;
            EXPECT_EQ(expected, after) << c.what;
        }
    }
}

// These texts are written out whole because message() would supply a correct header. Required
// fields are demanded only of a SyncHdr that has content: one without Target is refused, while an
// empty SyncHdr is accepted and gives a header record with no fields.
TEST_F(DecodeMessage, HeaderRules) {
    struct Case {
        const char *what;
        std::string xml;
        uint16_t result;
    } cases[] = {
        {"empty SyncML element", "<SyncML xmlns=\"SYNCML:SYNCML1.2\"/>", kQxaBadElement},
        {"no SyncML", "<SyncHdr/>", kQxaBadElement},
        {"SyncHdr without Target",
         "<SyncML><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><SessionID>1</SessionID>"
         "<MsgID>1</MsgID><Source><LocURI>s</LocURI></Source></SyncHdr><SyncBody/></SyncML>",
         kQxaBadElement},
        {"repeated MsgID",
         "<SyncML><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><SessionID>1</SessionID>"
         "<MsgID>1</MsgID><MsgID>2</MsgID><Target><LocURI>t</LocURI></Target>"
         "<Source><LocURI>s</LocURI></Source></SyncHdr><SyncBody></SyncBody></SyncML>",
         kQxaBadElement},
        {"empty SyncHdr, then no SyncBody", "<SyncML><SyncHdr/><Final/></SyncML>",
         kQxaUnexpectedToken},
        {"empty SyncHdr and an empty body", "<SyncML><SyncHdr/><SyncBody></SyncBody></SyncML>", 0},
        {"SyncBody not followed by the end of SyncML",
         "<SyncML><SyncHdr/><SyncBody></SyncBody><Final/></SyncML>", kQxaBadElement},
        {"mismatched end tag", "<SyncML><SyncHdr/><SyncBody></SyncML>", kQxaBadElement},
    };
    // Only the code and the drained workspace are checked here. The one accepted text is decoded
    // again after the loop to look at its records.
    for (const Case &c : cases) {
        rec_.lines.clear();
        EXPECT_EQ(c.result, decodeXml(c.xml)) << c.what << "\n" << rec_.all();
        EXPECT_EQ(0u, usedBytes(xmlId())) << c.what;
    }
    rec_.lines.clear();
    ASSERT_EQ(0, decodeXml("<SyncML><SyncHdr/><SyncBody></SyncBody></SyncML>"));
    // The space after HDR is where fields would follow, so this states that the header callback
    // still runs for an empty SyncHdr and delivers nothing in it.
    EXPECT_EQ("HDR \nEND final=0\n", rec_.all());
}

// Cuts the message at each length from 0 up to one byte short of complete, so empty input and a
// missing last byte are both covered. Any cut must return an error, whatever records were
// delivered before the decoder reached it.
TEST_F(DecodeMessage, EveryTruncationFailsAndEmptiesTheWorkspace) {
    // Built without the prolog, so each cut from length 1 on falls in the SyncML element itself.
    // The WBXML below comes from the same body with the prolog, as the converter is given it
    // elsewhere.
    const std::string xml = message(kServerBody, false);
    const Bytes wbxml = tavi::test::sml::oracleWbxml(message(kServerBody), "trunc");
    ASSERT_FALSE(wbxml.empty());
    for (size_t n = 0; n < xml.size(); n++) {
        rec_.lines.clear();
        EXPECT_NE(0, decode(xmlId(), bytesOf(xml.substr(0, n)))) << "XML cut at " << n;
        // Fatal, unlike the check above: bytes left over from one cut would be joined to the next,
        // and each later result would be meaningless.
        ASSERT_EQ(0u, usedBytes(xmlId())) << n;
    }
    for (size_t n = 0; n < wbxml.size(); n++) {
        rec_.lines.clear();
        EXPECT_NE(0, decode(wbxmlId(), Bytes(wbxml.begin(), wbxml.begin() + n)))
            << "WBXML cut at " << n;
        ASSERT_EQ(0u, usedBytes(wbxmlId())) << n;
    }
    rec_.lines.clear();
    // The complete message on the same instance shows that thousands of failed decodes left no
    // state behind, and that the refusals came from the cuts and not from the message.
    EXPECT_EQ(0, decodeWbxml(wbxml));
}

// Outside mode 4 every call decodes one element, and the workspace moves the unread bytes to its
// front in between: nothing the scanners keep may point into the consumed bytes.
TEST_F(DecodeMessage, OneElementPerCallOutsideMode4) {
    // The two Gets have the same LocURI, one before and one after the Sync. By the second one the
    // buffer has been shifted several times, so a stale pointer would show as a wrong URI.
    const std::string xml = message(
        "<Get><CmdID>1</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target></Item></Get>"
        "<Sync><CmdID>2</CmdID></Sync>"
        "<Get><CmdID>3</CmdID><Item><Target><LocURI>./DevInfo/Mod</LocURI></Target></Item></Get>"
        "<Final/>");
    const Bytes wbxml = tavi::test::sml::oracleWbxml(xml, "steps");
    ASSERT_FALSE(wbxml.empty());
    for (bool useWbxml : {false, true}) {
        const SmlInstanceId id = useWbxml ? wbxmlId() : xmlId();
        const Bytes bytes = useWbxml ? wbxml : bytesOf(xml);
        uint8_t *position = nullptr;
        uint32_t free = 0;
        // Fills the workspace by hand instead of through decode(), because the test needs control
        // over each processing call. The lock gives the write position, and the unlock states how
        // many bytes were added.
        ASSERT_EQ(0, TG_smlLockWriteBuffer(id, &position, &free));
        std::memcpy(position, bytes.data(), bytes.size());
        ASSERT_EQ(0, TG_smlUnlockWriteBuffer(id, static_cast<uint32_t>(bytes.size())));
        rec_.lines.clear();
        rec_.loose = true;
        // seen holds the total of recorded lines after each call, and left the unread bytes.
        // Together they show what each call delivered and that it consumed input.
        std::vector<size_t> seen;
        std::vector<uint32_t> left;
        // Six calls are exactly what this message takes. The first delivers two lines, since the
        // header comes along with the first command. Final is consumed by a call of its own but
        // has no callback, which is why 5 appears twice in the expected counts.
        for (int call = 0; call < 6; call++) {
            ASSERT_EQ(0, TG_smlProcessData(id, 1)) << useWbxml << " " << call << "\n" << rec_.all();
            seen.push_back(rec_.lines.size());
            left.push_back(usedBytes(id));
        }
        // header + Get, Sync, end of Sync, Get, Final (no callback), end of message.
        EXPECT_EQ((std::vector<size_t>{2, 3, 4, 5, 5, 6}), seen) << useWbxml;
        // Strictly less each time: even the call that reads only Final, and records nothing, has
        // to use up bytes.
        for (size_t k = 1; k < left.size(); k++) EXPECT_LT(left[k], left[k - 1]) << useWbxml << k;
        EXPECT_EQ(0u, left.back());
        EXPECT_EQ(
            "E9 t21 cmdid='1' item{target{uri='./DevInfo/Mod' } } \nE17 t17 cmdid='2' \nE18\n"
            "E9 t21 cmdid='3' item{target{uri='./DevInfo/Mod' } } \nEND final=1\n",
            rec_.all().substr(rec_.lines[0].size() + 1))
            << useWbxml;
    }
}

// A callback table may have gaps, and a gap matters only when an element needs it. The error then
// drops the whole message, including the part not yet read.
TEST_F(DecodeMessage, MissingCallbackAbandonsTheMessage) {
    SmlCallbacks cb = tavi::test::sml::recordingCallbacks();
    // Changes a local copy of the table, so the fixture's own instances keep their Sync callback.
    cb.startSyncFunc = nullptr;
    // The cast is needed because the name field takes a non-const pointer while a string literal
    // is const.
    SmlInstanceOptions options{SML_XML, 8192, const_cast<char *>("NOSYNC")};
    SmlInstanceId id = 0;
    ASSERT_EQ(0, TG_smlInitInstance(&cb, &options, &rec_, &id));
    // Adds the instance to the fixture's list, next to those it made itself.
    instances_.push_back(id);
    EXPECT_EQ(kQxaToolkitNoCallback, decode(id, bytesOf(message("<Sync><CmdID>1</CmdID></Sync>"))));
    EXPECT_EQ(0u, usedBytes(id));
    // The next message starts afresh.
    rec_.lines.clear();
    EXPECT_EQ(0, decode(id, bytesOf(message("<Final/>"))));
    // Two lines are the header and the end of the message, since Final records nothing. A third
    // would mean that something of the abandoned message was carried over.
    EXPECT_EQ(2u, rec_.lines.size());
}

// Nesting in the input must not turn into unlimited recursion, so deep input has to end in an
// ordinary error with the workspace emptied, in both encodings.
TEST_F(DecodeMessage, NestingIsBounded) {
    // XML: management-tree nodes inline in Data, nested thousands deep.
    std::string deep;
    // Each pass opens one Node and does not close it, so the depth grows by one per pass.
    for (int i = 0; i < 1000; i++) deep += "<Node><NodeName>n</NodeName>";
    const std::string xml =
        message("<Add><CmdID>1</CmdID><Item><Data xmlns=\"syncml:dmddf1.2\"><MgmtTree>" + deep +
                "</MgmtTree></Data></Item></Add>");
    EXPECT_EQ(kQxaBadElement, decodeXml(xml));
    EXPECT_EQ(0u, usedBytes(xmlId()));

    // WBXML: MetInf Type elements nested inside each other, each a new sub-document.
    Bytes w = {0x02, 0xA4, 0x01, 0x6A, 0x00, 0x6D, 0x2C, 0x6B,
               0x53, 0x4B, 0x03, '1',  0x00, 0x01, 0x54, 0x5A};
    // Each pass adds three bytes and goes one level deeper, so 5000 passes append 15000 bytes and
    // no end for any level.
    for (int i = 0; i < 5000; i++) {
        w.push_back(0x00);
        w.push_back(0x01);
        w.push_back(0x53);  // Type with content on page 1
    }
    EXPECT_EQ(kQxaBadElement, decodeWbxml(w));
    EXPECT_EQ(0u, usedBytes(wbxmlId()));
}

// Records made by hand are written with the command writers and read back.
template <typename T>
T *zalloc() {
    T *r = static_cast<T *>(TG_smlLibMalloc(sizeof(T)));
    std::memset(r, 0, sizeof(T));
    return r;
}

// Sets the URI alone. The name stays null, so the dump shows only uri.
SmlSourceTarget *uri(const char *u) {
    SmlSourceTarget *st = zalloc<SmlSourceTarget>();
    st->locURI = TG_smlString2Pcdata(u);
    return st;
}

// A list of one: the zeroed next pointer ends it. The item is linked, not copied, and goes away
// with the record that owns the list.
SmlItemList *itemList(SmlItem *item) {
    SmlItemList *l = zalloc<SmlItemList>();
    l->element = item;
    return l;
}

SmlPcdata *str(const char *text) { return TG_smlString2Pcdata(text); }

// Wraps a MetInf record as the content of a Meta element. The two type fields tell the writer and
// the free functions what content points to, so both must be set. The pointer is stored as it is,
// and m must not be freed on its own afterwards.
SmlPcdata *metinfPcdata(SmlMetInf *m) {
    SmlPcdata *p = zalloc<SmlPcdata>();
    p->contentType = SML_PCDATA_EXTENSION;
    p->extension = SML_EXT_METINF;
    p->content = m;
    return p;
}

// Uses the same list node as itemList(), here with text as its element. The result keeps the order
// of the arguments, and no arguments give a null list, which means no element.
SmlItemList *pcdataList(std::initializer_list<const char *> texts) {
    SmlItemList *head = nullptr;
    SmlItemList **tail = &head;
    for (const char *t : texts) {
        *tail = zalloc<SmlItemList>();
        (*tail)->element = str(t);
        // tail points at the link to fill next: first head, then the next field of the newest
        // node. The first node therefore needs no special case: for two texts, head leads to the
        // first and its next to the second.
        tail = &(*tail)->next;
    }
    return head;
}

// One record of each kind the session engine writes or a server sends, written with the command
// writers and read back with the decoder, in both encodings.
TEST_F(DecodeMessage, EncoderMessagesReadBack) {
    // The casts give both entries one type, which the braced list needs for its element type to be
    // deduced.
    for (uint32_t encoding : {uint32_t(SML_WBXML), uint32_t(SML_XML)}) {
        const SmlInstanceId id = encoding == SML_XML ? xmlId() : wbxmlId();
        SmlSyncHdr *hdr = zalloc<SmlSyncHdr>();
        hdr->elementType = SML_PE_HEADER;
        hdr->verDTD = str("1.2");
        hdr->verProto = str("DM/1.2");
        hdr->sessionID = str("5");
        hdr->msgID = str("1");
        hdr->target = uri("https://dm.example.com/dm");
        hdr->source = uri("IMEI:1234");
        hdr->cred = zalloc<SmlCred>();
        SmlMetInf *credMeta = zalloc<SmlMetInf>();
        credMeta->type = str("syncml:auth-md5");
        credMeta->format = str("b64");
        hdr->cred->meta = metinfPcdata(credMeta);
        hdr->cred->data = str("Zm9vYmFy");
        SmlMetInf *mi = zalloc<SmlMetInf>();
        mi->maxmsgsize = str("3000");
        mi->maxobjsize = str("100000");
        hdr->meta = metinfPcdata(mi);

        // Holds the records in writing order, each with its element id because the pointer has
        // lost its type. The expected text, the writer calls and the freeing all walk this one
        // list, so they cannot get out of step.
        std::vector<std::pair<SmlProtoElementId, void *>> commands;
        SmlStatus *status = zalloc<SmlStatus>();
        status->elementType = SML_PE_STATUS;
        status->cmdID = str("1");
        status->msgRef = str("1");
        status->cmdRef = str("0");
        status->cmd = str("SyncHdr");
        status->targetRefList = pcdataList({"IMEI:1234"});
        status->sourceRefList = pcdataList({"https://dm.example.com/dm"});
        status->chal = zalloc<SmlChal>();
        SmlMetInf *chalMeta = zalloc<SmlMetInf>();
        chalMeta->type = str("syncml:auth-md5");
        chalMeta->format = str("b64");
        chalMeta->nextnonce = str("bm9uY2U=");
        status->chal->meta = metinfPcdata(chalMeta);
        status->data = str("212");
        commands.push_back({SML_PE_STATUS, status});

        SmlAlert *alert = zalloc<SmlAlert>();
        alert->elementType = SML_PE_ALERT;
        alert->cmdID = str("2");
        alert->data = str("1201");
        commands.push_back({SML_PE_ALERT, alert});

        SmlGenericCmd *replace = zalloc<SmlGenericCmd>();
        replace->elementType = SML_PE_REPLACE;
        replace->cmdID = str("3");
        SmlItem *item = zalloc<SmlItem>();
        item->source = uri("./DevInfo/Mod");
        SmlMetInf *fmt = zalloc<SmlMetInf>();
        fmt->format = str("chr");
        fmt->type = str("text/plain");
        item->meta = metinfPcdata(fmt);
        // Angle brackets, an ampersand and quotes have a meaning in XML, so this text comes back
        // unchanged only if the writer escapes it and the decoder undoes that. In WBXML it needs
        // no escaping.
        item->data = str("Model <1> & \"co\"");
        replace->itemList = itemList(item);
        commands.push_back({SML_PE_REPLACE, replace});

        SmlResults *results = zalloc<SmlResults>();
        results->elementType = SML_PE_RESULTS;
        results->cmdID = str("4");
        results->msgRef = str("1");
        results->cmdRef = str("2");
        SmlItem *resultItem = zalloc<SmlItem>();
        resultItem->source = uri("./DevInfo/Lang");
        resultItem->data = str("en-US");
        results->itemList = itemList(resultItem);
        commands.push_back({SML_PE_RESULTS, results});

        SmlExec *exec = zalloc<SmlExec>();
        exec->elementType = SML_PE_EXEC;
        exec->cmdID = str("5");
        exec->item = zalloc<SmlItem>();
        exec->item->target = uri("./FwUpdate/DownloadAndUpdate");
        // The writer leaves an Exec's Correlator out (the decoder reads one from a server).
        commands.push_back({SML_PE_EXEC, exec});

        SmlGetPut *get = zalloc<SmlGetPut>();
        get->elementType = SML_PE_GET;
        get->cmdID = str("6");
        SmlItem *getItem = zalloc<SmlItem>();
        getItem->target = uri("./DevDetail/SwV");
        get->itemList = itemList(getItem);
        commands.push_back({SML_PE_GET, get});

        // The expected text is made from the input records themselves, with the same dump code the
        // recorder's lines follow. It must be built before the records are freed below.
        tavi::test::sml::Dump expected;
        expected.loose = true;
        expected.header(hdr);
        std::string want = expected.out + "\n";
        for (const auto &[elementId, record] : commands) {
            expected.out.clear();
            expected.element(elementId, record);
            // The decoder hands Get and Put back with record type 21.
            if (elementId == SML_PE_GET) {
                // Turns "E9 t9 cmdid" into "E9 t21 cmdid". The search text includes the t and the
                // space so that it can't match the element id. If the dump had no such text,
                // replace would throw and the test would fail.
                expected.out.replace(expected.out.find("t9 "), 3, "t21 ");
            }
            want += expected.out + "\n";
        }
        want += "END final=1\n";

        ASSERT_EQ(0, TG_smlStartMessage(id, hdr)) << encoding;
        for (const auto &[elementId, record] : commands) {
            uint16_t r = 0;
            // Each writer takes its own record type, so the id chooses the cast. A command added
            // to the list needs a case here too: without one, r stays 0, nothing is written, and
            // only the comparison at the end shows the gap.
            switch (elementId) {
                case SML_PE_STATUS:
                    r = TG_smlStatusCmd(id, static_cast<SmlStatus *>(record));
                    break;
                case SML_PE_ALERT:
                    r = TG_smlAlertCmd(id, static_cast<SmlAlert *>(record));
                    break;
                case SML_PE_REPLACE:
                    r = TG_smlReplaceCmd(id, static_cast<SmlGenericCmd *>(record));
                    break;
                case SML_PE_RESULTS:
                    r = TG_smlResultsCmd(id, static_cast<SmlResults *>(record));
                    break;
                case SML_PE_EXEC:
                    r = TG_smlExecCmd(id, static_cast<SmlExec *>(record));
                    break;
                case SML_PE_GET:
                    r = TG_smlGetCmd(id, static_cast<SmlGetPut *>(record));
                    break;
            }
            ASSERT_EQ(0, r) << encoding << " " << elementId;
        }
        ASSERT_EQ(0, TG_smlEndMessage(id, 1)) << encoding;
        // The message is fully written and the expected text is a string of its own, so the
        // records are no longer needed. Freeing them before decoding also means the decoded values
        // can't lean on them.
        TG_smlFreeSyncHdr(hdr);
        for (const auto &[elementId, record] : commands) TG_smlFreeProtoElement(record);

        rec_.lines.clear();
        rec_.loose = true;
        // The writer left its output in this instance's own workspace, so decoding can start at
        // once with no copying in between. Mode 4 runs through the whole message in a single call.
        ASSERT_EQ(0, TG_smlProcessData(id, 4)) << encoding << "\n" << rec_.all();
        EXPECT_EQ(want, rec_.all()) << encoding;
        EXPECT_EQ(0u, usedBytes(id));
    }
}

// Checks that groups keep their nesting and order when written and read back, with a Sequence and
// an Atomic side by side. The expected text is literal here, because the decoder stores type 22 in
// both group records instead of the element type set below.
TEST_F(DecodeMessage, EncoderGroupsReadBack) {
    for (uint32_t encoding : {uint32_t(SML_WBXML), uint32_t(SML_XML)}) {
        const SmlInstanceId id = encoding == SML_XML ? xmlId() : wbxmlId();
        SmlSyncHdr *hdr = zalloc<SmlSyncHdr>();
        hdr->elementType = SML_PE_HEADER;
        hdr->verDTD = str("1.2");
        hdr->verProto = str("DM/1.2");
        hdr->sessionID = str("9");
        hdr->msgID = str("3");
        hdr->target = uri("t");
        hdr->source = uri("s");
        // Sequence and Atomic share one record type. The elementType field tells them apart on the
        // way in, and the element id, 14 or 4, on the way out.
        SmlAtomic *sequence = zalloc<SmlAtomic>();
        sequence->elementType = SML_PE_SEQUENCE_START;
        sequence->cmdID = str("1");
        SmlGenericCmd *add = zalloc<SmlGenericCmd>();
        add->elementType = SML_PE_ADD;
        add->cmdID = str("2");
        SmlItem *addItem = zalloc<SmlItem>();
        addItem->target = uri("./A");
        addItem->data = str("v");
        add->itemList = itemList(addItem);
        SmlAtomic *atomic = zalloc<SmlAtomic>();
        atomic->elementType = SML_PE_ATOMIC_START;
        atomic->cmdID = str("3");
        SmlGenericCmd *del = zalloc<SmlGenericCmd>();
        del->elementType = SML_PE_DELETE;
        del->cmdID = str("4");
        SmlItem *delItem = zalloc<SmlItem>();
        delItem->target = uri("./B");
        del->itemList = itemList(delItem);

        // The call order makes the structure: a command belongs to whichever group is open when it
        // is written, and each group is closed before the next one starts. The Atomic needs its
        // Delete, since the decoder refuses an Atomic with no command in it.
        ASSERT_EQ(0, TG_smlStartMessage(id, hdr));
        ASSERT_EQ(0, TG_smlStartSequence(id, sequence));
        ASSERT_EQ(0, TG_smlAddCmd(id, add));
        ASSERT_EQ(0, TG_smlEndSequence(id));
        ASSERT_EQ(0, TG_smlStartAtomic(id, atomic));
        ASSERT_EQ(0, TG_smlDeleteCmd(id, del));
        ASSERT_EQ(0, TG_smlEndAtomic(id));
        // The 0 leaves Final out, so the expected text ends in "final=0". The test above passes 1
        // and covers the other case.
        ASSERT_EQ(0, TG_smlEndMessage(id, 0));
        TG_smlFreeSyncHdr(hdr);
        TG_smlFreeProtoElement(sequence);
        TG_smlFreeProtoElement(add);
        TG_smlFreeProtoElement(atomic);
        TG_smlFreeProtoElement(del);

        rec_.lines.clear();
        rec_.loose = true;
        ASSERT_EQ(0, TG_smlProcessData(id, 4)) << encoding << "\n" << rec_.all();
        EXPECT_EQ(
            "HDR verdtd='1.2' verproto='DM/1.2' session='9' msgid='3' target{uri='t' } "
            "source{uri='s' } \n"
            "E14 t22 cmdid='1' \n"
            "E2 t2 cmdid='2' item{target{uri='./A' } data='v' } \n"
            "E15\n"
            "E4 t22 cmdid='3' \n"
            "E7 t7 cmdid='4' item{target{uri='./B' } } \n"
            "E5\n"
            "END final=0\n",
            rec_.all())
            << encoding;
    }
}

}  // namespace
