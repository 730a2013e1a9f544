// The decoder's shortcuts must answer exactly what the slow forms answered: the workspace that
// passes over consumed bytes instead of moving the rest (consumed bytes never show again, a writer
// still gets the whole free size, an element-by-element decode with writers in between reads the
// same records), the compile-time tag indexes against a scan of the rows, names that are not
// terminated, namespace names, the one-pass decoding of character data, and a decode on a toolkit
// whose tag tables are still to be made, out of memory at every allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/syncml/sml/sml_tags.h"
#include "dm/sdk/source/engine/syncml/sml/sml_wsm.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_xml_scan.h"
#include "tests/dm/sdk/source/engine/syncml/sml/dec_record_dump.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"

namespace {

using tavi::test::sml::Bytes;
using tavi::test::sml::bytesOf;

const char kMessage[] =
    "<SyncML><SyncHdr><VerDTD>1.2</VerDTD><VerProto>DM/1.2</VerProto><SessionID>1</SessionID>"
    "<MsgID>1</MsgID><Target><LocURI>t</LocURI></Target><Source><LocURI>s</LocURI></Source>"
    "</SyncHdr><SyncBody>"
    "<Status><CmdID>1</CmdID><MsgRef>1</MsgRef><CmdRef>0</CmdRef><Cmd>SyncHdr</Cmd>"
    "<Data>212</Data></Status>"
    "<Replace><CmdID>2</CmdID><Item><Target><LocURI>./a</LocURI></Target><Meta>"
    "<Format xmlns=\"syncml:metinf\">chr</Format></Meta><Data>x&amp;y&#65;</Data></Item></Replace>"
    "<Get><CmdID>3</CmdID><Item><Target><LocURI>./b</LocURI></Target></Item></Get>"
    "<Add><CmdID>4</CmdID><Item><Target><LocURI>./c</LocURI></Target><Data>z</Data></Item></Add>"
    "<Final/></SyncBody></SyncML>";

class FastPaths : public tavi::test::sml::DecoderEnv {
  protected:
    void TearDown() override {
        tavi::test::allocFaults().disarm();
        DecoderEnv::TearDown();
    }
    // Writes bytes at the end of the workspace's data.
    void append(SmlInstanceId id, const Bytes &bytes) {
        uint8_t *position = nullptr;
        uint32_t free = 0;
        ASSERT_EQ(0, TG_smlLockWriteBuffer(id, &position, &free));
        ASSERT_LE(bytes.size(), free);
        if (!bytes.empty()) std::memcpy(position, bytes.data(), bytes.size());
        ASSERT_EQ(0, TG_smlUnlockWriteBuffer(id, static_cast<uint32_t>(bytes.size())));
    }
    Bytes unread(SmlInstanceId id) {
        uint8_t *position = nullptr;
        uint32_t used = 0;
        EXPECT_EQ(0, TG_smlLockReadBuffer(id, &position, &used));
        Bytes out(position, position + used);
        EXPECT_EQ(0, TG_smlUnlockReadBuffer(id, 0));
        return out;
    }
    void consume(SmlInstanceId id, uint32_t n) {
        uint8_t *position = nullptr;
        uint32_t used = 0;
        ASSERT_EQ(0, TG_smlLockReadBuffer(id, &position, &used));
        ASSERT_EQ(0, TG_smlUnlockReadBuffer(id, n));
    }
};

TEST_F(FastPaths, ConsumedBytesNeverShowAgainAndWritersGetTheWholeFreeSize) {
    const SmlInstanceId id = instance(SML_XML, 100);
    append(id, bytesOf("abcdefghij"));
    consume(id, 3);
    EXPECT_EQ(bytesOf("defghij"), unread(id));
    EXPECT_EQ(93u, TG_smlGetFreeBuffer(id));

    // The writer's position follows the unread bytes, which now start at the first byte: all 93
    // free bytes fit.
    uint8_t *position = nullptr;
    uint32_t free = 0;
    ASSERT_EQ(0, TG_smlLockWriteBuffer(id, &position, &free));
    EXPECT_EQ(93u, free);
    EXPECT_EQ(0, std::memcmp(position - 7, "defghij", 7));
    std::memset(position, 'x', free);
    ASSERT_EQ(0, TG_smlUnlockWriteBuffer(id, free));
    EXPECT_EQ(0u, TG_smlGetFreeBuffer(id));
    Bytes expected = bytesOf("defghij");
    expected.insert(expected.end(), 93, 'x');
    EXPECT_EQ(expected, unread(id));

    // Emptied, the workspace starts at the first byte again; reset after a partial read empties.
    consume(id, 100);
    EXPECT_EQ(0u, usedBytes(id));
    append(id, bytesOf("12345"));
    consume(id, 2);
    ASSERT_EQ(0, TG_mgrResetWorkspace(id));
    EXPECT_EQ(0u, usedBytes(id));
    EXPECT_EQ(100u, TG_smlGetFreeBuffer(id));
    append(id, bytesOf("k"));
    EXPECT_EQ(bytesOf("k"), unread(id));
}

TEST_F(FastPaths, NoWriteUnderAReadLockPassesTheBlockEnd) {
    const SmlInstanceId id = instance(SML_XML, 10);
    append(id, bytesOf("abcdefgh"));
    uint8_t *position = nullptr;
    uint32_t used = 0;
    ASSERT_EQ(0, TG_smlLockReadBuffer(id, &position, &used));
    ASSERT_EQ(0, TG_wsmProcessedBytes(id, 6));  // "gh" left, from byte 6 of the block
    // Two bytes are free, but only two remain after the data in the block: three are refused.
    EXPECT_EQ(SML_ERR_BAD_SIZE, TG_wsmSetUsedSize(id, 3));
    ASSERT_EQ(0, TG_wsmSetUsedSize(id, 2));
    ASSERT_EQ(0, TG_wsmUnlockH(id));
    EXPECT_EQ(4u, usedBytes(id));
}

// Element by element, with a writer's lock between the calls (which moves the unread bytes to
// the front), the records are those of the whole-message decode, and message after message in
// one instance reads the same.
TEST_F(FastPaths, ElementByElementWithWritersBetweenReadsTheSameRecords) {
    const Bytes message = bytesOf(kMessage);
    ASSERT_EQ(0, decode(xmlId(), message)) << rec_.all();
    const std::vector<std::string> whole = rec_.lines;
    ASSERT_GE(whole.size(), 6u);
    rec_.lines.clear();
    ASSERT_EQ(0, decode(xmlId(), message));
    EXPECT_EQ(whole, rec_.lines);

    rec_.lines.clear();
    append(xmlId(), message);
    for (int step = 0; step < 100 && usedBytes(xmlId()) != 0; step++) {
        ASSERT_EQ(0, TG_smlProcessData(xmlId(), 1)) << step;
        append(xmlId(), {});
    }
    EXPECT_EQ(whole, rec_.lines);
    EXPECT_EQ(0u, usedBytes(xmlId()));
}

TEST(TagIndexes, AnswerWhatAScanOfTheRowsAnswers) {
    const SmlExtId exts[] = {SML_EXT_SYNCML, SML_EXT_METINF_PAGE, SML_EXT_DEVINF_PAGE,
                             SML_EXT_DMDDF};
    for (SmlExtId ext : exts) {
        // The rows as the tag functions hand them out need a toolkit; the constant rows are
        // reached through the ids, which are unique across the tables.
        for (SmlTagId id = 1; id <= TN_DEVINF_PROPERTY; id++) {
            const char *name = smlTagName(id, ext);
            if (name == nullptr) continue;
            SmlExtId own = SML_EXT_UNKNOWN;
            ASSERT_EQ(0, TG_getExtById(id, &own));
            EXPECT_EQ(ext, own) << id;
            // A name followed by more name characters, as it stands in a message, is read by its
            // length alone.
            const std::string inText = std::string(name) + "Xyz>";
            const SmlTagId found = smlTagIdOfName(inText.data(), std::strlen(name), ext);
            if (ext == SML_EXT_DMDDF && id == TN_DMTND_SyncML) {
                EXPECT_EQ(found, TN_DMTND_SyncML);
            } else {
                EXPECT_EQ(found, id) << name;
            }
            EXPECT_EQ(TN_UNDEF, smlTagIdOfName(inText.data(), std::strlen(name) + 1, ext)) << name;
            EXPECT_EQ(TN_UNDEF, smlTagIdOfName(name, std::strlen(name) - 1, ext)) << name;
        }
    }
    const struct {
        const char *name;
        SmlExtId ext;
    } misses[] = {{"", SML_EXT_SYNCML},          {"add", SML_EXT_SYNCML},  {"ADD", SML_EXT_SYNCML},
                  {"Format", SML_EXT_SYNCML},    {"Add", SML_EXT_UNKNOWN}, {"Add", SML_EXT_LAST},
                  {"CTCap", SML_EXT_METINF_PAGE}};
    for (const auto &m : misses) {
        EXPECT_EQ(TN_UNDEF, smlTagIdOfName(m.name, std::strlen(m.name), m.ext)) << m.name;
    }
    // Token 0x2D on the DM-DDF page: with content the document root, without it Permanent.
    EXPECT_EQ(TN_DMTND_SyncML, smlTagIdOfToken(0x6D, SML_EXT_DMDDF));
    EXPECT_EQ(TN_DMTND_Permanent, smlTagIdOfToken(0x2D, SML_EXT_DMDDF));
    EXPECT_EQ(TN_SYNCML, smlTagIdOfToken(0x6D, SML_EXT_SYNCML));
    EXPECT_EQ(TN_UNDEF, smlTagIdOfToken(0x04, SML_EXT_SYNCML));
    EXPECT_EQ(TN_UNDEF, smlTagIdOfToken(0x05, SML_EXT_UNKNOWN));
    EXPECT_EQ(nullptr, smlTagName(TN_ADD, SML_EXT_DMDDF));
    EXPECT_EQ(nullptr, smlTagName(TN_ATOMIC_END, SML_EXT_SYNCML));
    EXPECT_EQ(nullptr, smlTagName(999, SML_EXT_SYNCML));
}

TEST(TagIndexes, NamespaceNamesReadAsTheTextFormReadsThem) {
    const struct {
        std::string name;
        SmlExtId ext;
    } cases[] = {
        {"SYNCML:SYNCML1.2", SML_EXT_SYNCML},
        {"SYNCML:SYNCML1.1", SML_EXT_SYNCML},
        {"SYNCML:SYNCML", SML_EXT_SYNCML},
        {"SYNCML:SYNCM", SML_EXT_UNKNOWN},
        {"syncml:metinf", SML_EXT_METINF_PAGE},
        {"syncml:devinf", SML_EXT_DEVINF_PAGE},
        {"syncml:dmddf1.2", SML_EXT_DMDDF},
        {"syncml:metinfo", SML_EXT_UNKNOWN},
        {"syncml:metin", SML_EXT_UNKNOWN},
        {"SYNCML:METINF", SML_EXT_UNKNOWN},
        {std::string("syncml:devinf\0junk", 18), SML_EXT_DEVINF_PAGE},  // ends at the NUL
        {std::string("\0syncml:devinf", 14), SML_EXT_UNKNOWN},
        {"", SML_EXT_UNKNOWN},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.ext, smlExtOfName(c.name.data(), c.name.size())) << c.name;
        const std::string terminated = c.name.c_str();
        EXPECT_EQ(TG_getExtByName(terminated.c_str()), smlExtOfName(c.name.data(), c.name.size()))
            << c.name;
    }
}

// Character data is decoded straight from the message: references, line ends, and what is
// refused, against the entity decoder on a copy of the same text.
TEST_F(FastPaths, CharacterDataDecodesAsTheEntityDecoder) {
    const struct {
        std::string raw;
        bool ok;
    } cases[] = {
        {"plain", true},
        {"a&amp;b&lt;c&gt;d&quot;e&apos;f", true},
        {"&#65;&#x42;&#X43;&#x20AC;&#x10FFFF;", true},
        {"one\r\ntwo\rthree\xC2\x85"
         "four\xE2\x80\xA8"
         "five",
         true},
        {"\xC2\xA9 \xE2\x82\xAC", true},
        {"&unknown;", false},
        {"&amp", false},
        {"&#x110000;", false},
        {"&#;", false},
        {"end\xC2", false},
    };
    for (const auto &c : cases) {
        SmlPcdata copy{};
        copy.contentType = SML_PCDATA_STRING;
        copy.length = static_cast<uint32_t>(c.raw.size());
        copy.content = TG_smlLibMalloc(c.raw.size() + 1);
        ASSERT_NE(nullptr, copy.content);
        std::memcpy(copy.content, c.raw.c_str(), c.raw.size() + 1);
        const bool decoded = xltDecodeEntities(&copy) != nullptr;
        EXPECT_EQ(c.ok, decoded) << c.raw;
        const std::string expected(static_cast<const char *>(copy.content), copy.length);
        TG_smlLibFree(copy.content);

        // The same text as the Data of a Replace item in a message.
        std::string xml = kMessage;
        const std::string marker = "x&amp;y&#65;";
        xml.replace(xml.find(marker), marker.size(), c.raw);
        rec_.lines.clear();
        const uint16_t result = decodeXml(xml);
        if (!c.ok) {
            EXPECT_NE(0, result) << c.raw;
            continue;
        }
        ASSERT_EQ(0, result) << c.raw;
        EXPECT_NE(std::string::npos, rec_.all().find("s'" + expected + "'")) << c.raw << "\n"
                                                                             << rec_.all();
    }
}

// The tag tables are made on their first use: here inside the decode, where each of their
// allocations fails in turn with all the others.
TEST_F(FastPaths, OutOfMemoryOnAToolkitWithoutTablesYet) {
    for (bool wbxml : {false, true}) {
        const Bytes message =
            wbxml ? tavi::test::sml::oracleWbxml(kMessage, "cold") : bytesOf(kMessage);
        ASSERT_FALSE(message.empty());
        for (long n = 0;; n++) {
            TearDown();
            SetUp();
            instances_.clear();
            xml_ = wbxml_ = 0;
            const SmlInstanceId id = wbxml ? wbxmlId() : xmlId();
            ASSERT_EQ(nullptr, TG_mgrGetSyncMLAnchor()->tagTables->tables[SML_EXT_METINF_PAGE]);
            rec_.lines.clear();
            tavi::test::allocFaults().failFrom(n);
            const uint16_t result = decode(id, message);
            const bool failed = tavi::test::allocFaults().failed();
            tavi::test::allocFaults().disarm();
            EXPECT_EQ(0u, usedBytes(id)) << n;
            if (!failed) {
                EXPECT_EQ(0, result) << n;
                EXPECT_GT(n, 10);
                break;
            }
            EXPECT_NE(0, result) << "allocation " << n << " failed but the message decoded";
        }
    }
}

}  // namespace
