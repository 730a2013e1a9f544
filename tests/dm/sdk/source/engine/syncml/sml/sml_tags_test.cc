// Tag and code-page tables: namespace and extension look-ups, tag ids, names and tokens, and the
// per-toolkit copies.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dm/sdk/source/engine/syncml/sml/sml_tags.h"
#include "tests/dm/sdk/source/engine/syncml/sml/sml_test_fixture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace tavi::test::sml;

// Checks the look-ups between names, ids, tokens and namespaces against a running toolkit, since
// the tag tables are copies that belong to it. The fixture builds the engine state first and then
// starts the toolkit; the base class tears both down. Single look-ups pin down exact values and
// what a failure writes to its output, and a sweep then proves that rows can be found again from
// their own name and token. A last test without the fixture shows which look-ups depend on the
// toolkit.
class Tags : public ToolkitEnv {
  protected:
    void SetUp() override {
        // Must come first: it creates the configuration store and the context slot that the
        // toolkit start relies on.
        ToolkitEnv::SetUp();
        startToolkit();
    }
};

TEST_F(Tags, NamespaceNamesAndExtensions) {
    // Case matters: "syncml:syncml1.1" and "syncml:DevInf" find nothing and give 255. An unlisted
    // version such as "SYNCML:SYNCML9" still gives extension 0.
    struct Case {
        const char *name;
        SmlExtId ext;
    } cases[] = {{"SYNCML:SYNCML1.1", 0},   {"SYNCML:SYNCML1.0", 0}, {"SYNCML:SYNCML9", 0},
                 {"syncml:syncml1.1", 255}, {"syncml:dmddf1.2", 3},  {"syncml:metinf", 1},
                 {"syncml:devinf", 2},      {"syncml:DevInf", 255},  {"", 255}};
    for (const Case &c : cases) EXPECT_EQ(TG_getExtByName(c.name), c.ext) << c.name;

    // Version matters for extension 0 only, where 0 gives the 1.2 name. The other extensions
    // return one fixed name.
    struct NameCase {
        SmlExtId ext;
        uint32_t version;
        const char *name;
    } names[] = {{0, 1, "SYNCML:SYNCML1.0"}, {0, 2, "SYNCML:SYNCML1.1"}, {0, 3, "SYNCML:SYNCML1.2"},
                 {0, 0, "SYNCML:SYNCML1.2"}, {1, 0, "syncml:metinf"},    {1, 2, "syncml:metinf"},
                 {2, 3, "syncml:devinf"},    {3, 1, "syncml:dmddf1.2"}};
    for (const NameCase &c : names) {
        char *name = nullptr;
        ASSERT_EQ(TG_getExtName(c.ext, &name, c.version), 0);
        EXPECT_STREQ(name, c.name);
        // The name is allocated for the caller, who has to free it.
        TG_smlLibFree(name);
    }
    char *name = nullptr;
    EXPECT_EQ(TG_getExtName(4, &name, 0), 0xFFFF);
    EXPECT_EQ(TG_getExtName(255, &name, 0), 0xFFFF);
    // A failed look-up leaves the output pointer as it was.
    EXPECT_EQ(name, nullptr);
}

TEST_F(Tags, TagLookups) {
    // Starts at a value no look-up here returns, so a result that was never written would be
    // noticed.
    SmlTagId tag = 99;
    EXPECT_EQ(TG_getTagIDByByteAndExt(0x2D, SML_EXT_DMDDF, &tag), 0);
    EXPECT_EQ(tag, 130u);  // Permanent: the earlier row
    // The same token names a different tag in each extension: 0x2D is 130 in DM-DDF and 43 in
    // SyncML.
    EXPECT_EQ(TG_getTagIDByByteAndExt(0x2D, SML_EXT_SYNCML, &tag), 0);
    EXPECT_EQ(tag, 43u);
    EXPECT_EQ(TG_getTagIDByByteAndExt(0x30, SML_EXT_SYNCML, &tag), SML_ERR_UNKNOWN_ELEMENT);
    // A failed look-up clears its output to 0, which is not a tag id; the token and extension
    // look-ups below reset theirs to 0 and 255.
    EXPECT_EQ(tag, 0u);
    EXPECT_STREQ(TG_getTagString(137, SML_EXT_DMDDF), "MgmtTree");
    EXPECT_EQ(TG_getTagString(137, SML_EXT_SYNCML), nullptr);
    EXPECT_EQ(TG_getTagString(0, SML_EXT_SYNCML), nullptr);
    EXPECT_EQ(TG_getTagTable(4), nullptr);
    uint8_t token = 77;
    EXPECT_EQ(TG_getTagByte(5, SML_EXT_SYNCML, &token), SML_ERR_UNKNOWN_ELEMENT);
    EXPECT_EQ(token, 0);
    EXPECT_EQ(TG_getTagByte(TN_DMTND_SyncML, SML_EXT_DMDDF, &token), 0);
    EXPECT_EQ(token, 0x2D);
    EXPECT_EQ(TG_getCodePage(SML_EXT_METINF_PAGE), 1);
    EXPECT_EQ(TG_getCodePage(SML_EXT_DEVINF_PAGE), 0);
    EXPECT_EQ(TG_getCodePage(SML_EXT_DMDDF), 0);
    SmlExtId ext = 0;
    EXPECT_EQ(TG_getExtById(164, &ext), 0);
    EXPECT_EQ(ext, 2u);
    EXPECT_EQ(TG_getExtById(5, &ext), SML_ERR_UNKNOWN_ELEMENT);
    EXPECT_EQ(ext, 255u);
    EXPECT_EQ(TG_getTagIDByStringAndExt("Rx-Pref", SML_EXT_DEVINF_PAGE, &tag), 0);
    EXPECT_EQ(tag, 87u);
    EXPECT_EQ(TG_getTagIDByStringAndExt("rx-pref", SML_EXT_DEVINF_PAGE, &tag),
              SML_ERR_UNKNOWN_ELEMENT);
    // "Size" exists in two tables, as 63 in MetInf and 89 in DevInf, so a name is unique only
    // together with its extension.
    EXPECT_EQ(TG_getTagIDByStringAndExt("Size", SML_EXT_METINF_PAGE, &tag), 0);
    EXPECT_EQ(tag, 63u);
    EXPECT_EQ(TG_getTagIDByStringAndNamespace("Size", "syncml:devinf", &tag), 0);
    EXPECT_EQ(tag, 89u);
    // An unknown namespace reports kQxaNoMemory, the same status as a missing table, and not
    // SML_ERR_UNKNOWN_ELEMENT.
    EXPECT_EQ(TG_getTagIDByStringAndNamespace("Size", "urn:other", &tag), kQxaNoMemory);
}

TEST_F(Tags, EveryTableIsConsistentInBothDirections) {
    // Name and token of every row lead back to the row (token 0x2D of DM-DDF excepted: two rows
    // share it and the content flag tells them apart). Ids are unique across all tables.
    std::set<SmlTagId> seen;
    // Indexed by extension id: SyncML, MetInf, DevInf, DM-DDF.
    const uint32_t rows[4] = {49, 18, 40, 58};
    for (SmlExtId ext = 0; ext < 4; ++ext) {
        EXPECT_EQ(TG_getTagTableRowCount(ext), rows[ext]);
        SmlTagTable table = TG_getTagTable(ext);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(TG_getTagTable(ext), table);  // one copy per toolkit
        // A row with id 0 ends each table, so 0 can never be used for a real tag.
        for (const SmlTagTableRow *row = table; row->id != 0; ++row) {
            EXPECT_TRUE(seen.insert(row->id).second) << row->id;
            SmlTagId back = 0;
            EXPECT_EQ(TG_getTagIDByStringAndExt(row->xml, ext, &back), 0);
            EXPECT_EQ(back, row->id) << row->xml;
            uint8_t token = 0;
            EXPECT_EQ(TG_getTagByte(row->id, ext, &token), 0);
            EXPECT_EQ(token, row->wbxml);
            if (!(ext == SML_EXT_DMDDF && token == 0x2D)) {
                // 0x40 is the WBXML flag for an element with content. The look-up must ignore it
                // here: 0x2D | 0x40 = 0x6D still leads to SyncML tag 43.
                EXPECT_EQ(TG_getTagIDByTokenAndExt(token | 0x40, ext, &back), 0);
                EXPECT_EQ(back, row->id) << row->xml;
            }
        }
    }
    // These gaps in the numbering belong to no table, which is why the look-ups of id 5 above
    // fail.
    for (SmlTagId unassigned : {5u, 34u, 44u}) EXPECT_EQ(seen.count(unassigned), 0u);
}

// Uses no fixture, so no toolkit is running and no tables exist. Status-returning look-ups then
// give kQxaNoMemory and pointer-returning ones give null, even for tags that exist otherwise.
TEST(TagsWithoutToolkit, LookupsFailAsMissingTable) {
    SmlTagId tag = 0;
    uint8_t token = 0;
    EXPECT_EQ(TG_getTagTable(0), nullptr);
    EXPECT_EQ(TG_getTagIDByStringAndExt("Add", 0, &tag), kQxaNoMemory);
    EXPECT_EQ(TG_getTagByte(1, 0, &token), kQxaNoMemory);
    EXPECT_EQ(TG_getTagString(1, 0), nullptr);
    // The namespace table needs no toolkit.
    EXPECT_EQ(TG_getExtByName("syncml:metinf"), 1u);
}

}  // namespace
