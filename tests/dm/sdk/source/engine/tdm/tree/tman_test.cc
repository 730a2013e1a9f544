// The tree manager: the access rules as one table over principals, ACLs, flags, modes and
// commands; ACL pruning of a deleted account; Add of missing parents within the depth bound;
// the permanent-node and Security rules; the refusals of bad URIs and property values.
#include "tests/dm/sdk/source/engine/tdm/tree/tree_fixture.h"

#include <functional>

#include "dm/sdk/source/engine/core/config.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace tavi::test::tree;

// A tree whose ACLs the cases set: ./A (interior), ./A/B (interior), ./A/B/leaf, ./P (permanent).
const char kTree[] =
    "<tdmtree><version>1.02</version>\n"
    "<node><name>.</name><add/><get/><replace/><acl>Add=*&amp;Get=*</acl>"
    "<node><name>A</name><add/><copy/><delete/><exec/><get/><replace/>"
    "<node><name>B</name><add/><copy/><delete/><exec/><get/><replace/>"
    "<leaf><name>leaf</name><copy/><delete/><exec/><get/><replace/><format>int</format>"
    "<value>1</value></leaf>"
    "</node></node>"
    "<node><name>P</name><permanent/><add/><delete/><get/><replace/><type>urn:p</type>"
    "<leaf><name>f</name><permanent/><get/><replace/><format>int</format><value>5</value></leaf>"
    "<leaf><name>nof</name><permanent/><get/><replace/><value>5</value></leaf>"
    "</node>"
    "</node>\n</tdmtree>\n";

// Gives each test its own copy of kTree plus two shortcuts for ACLs. The base SetUp has to run
// before load, as it prepares the environment the tree is read into.
class Tman : public TreeEnv {
  protected:
    void SetUp() override {
        TreeEnv::SetUp();
        load(kTree);
    }
    // Writes through TREE_setProperty, beneath the TMAN commands, so their rules do not apply: a
    // test can give the root "Get=*" although TMAN_replaceProperty refuses an ACL there without
    // Add=*. A failed ASSERT leaves only this helper, and the calling test carries on.
    static void setAcl(const char *uri, const char *acl) {
        TREE_Node *n = TREE_findNode(uri);
        ASSERT_NE(nullptr, n) << uri;
        ASSERT_EQ(0, TREE_setProperty(n, "ACL", acl, acl == nullptr ? 0 : strlen(acl)));
    }
    // A missing node, a null ACL and an empty ACL all come back as an empty string, so check
    // separately that the node exists where that matters.
    static std::string aclOf(const char *uri) {
        TREE_Node *n = TREE_findNode(uri);
        return n == nullptr || n->acl == nullptr ? std::string() : std::string(n->acl);
    }
};

TEST_F(Tman, AccessRules) {
    struct Case {
        const char *what;
        const char *principal;
        const char *rootAcl;
        const char *aAcl;
        const char *bAcl;
        const char *uri;
        // One bit per command: in the rows below 0x01 is Add, 0x02 Copy, 0x08 Exec, 0x10 Get and
        // 0x20 Replace.
        uint32_t access;
        int32_t mode;
        // 0 grants. A refusal by ACL gives 0x6012, whereas a missing access flag on the node gives
        // kQxaOperationRefused.
        uint16_t result;
    } cases[] = {
        {"srv2 in srv1+srv2", "srv2", "Add=*", nullptr, "Get=srv1+srv2", "./A/B", 0x10, 0, 0},
        {"srv is not srv1", "srv", "Add=*", nullptr, "Get=srv1+srv2", "./A/B", 0x10, 0, 0x6012},
        {"srv is not a prefix", "srv1", "Add=*", nullptr, "Get=srv1x", "./A/B", 0x10, 0, 0x6012},
        {"star grants everyone", "x", "Add=*", nullptr, "Get=*", "./A/B", 0x10, 0, 0},
        {"inherited from A", "s", "Add=*", "Replace=s", "", "./A/B/leaf", 0x20, 0, 0},
        {"nearest non-empty wins", "s", "Add=*", "Replace=s", "Get=*", "./A/B/leaf", 0x20, 0,
         0x6012},
        {"no ACL anywhere", "s", nullptr, nullptr, nullptr, "./A/B", 0x10, 0, 0x6012},
        {"empty principal passes", "", nullptr, nullptr, nullptr, "./A/B", 0x10, 0, 0},
        {"empty principal ignores flags", "", nullptr, nullptr, nullptr, "./A/B/leaf", 0x01, 0, 0},
        {"flag missing", "s", "Add=*", nullptr, "Add=*", "./A/B/leaf", 0x01, 0,
         kQxaOperationRefused},
        {"mode 2 ignores flags", "s", "Add=*", nullptr, "Add=s", "./A/B/leaf", 0x01, 2, 0},
        {"copy checks Get", "s", "Add=*", nullptr, "Get=s", "./A/B/leaf", 0x02, 0, 0},
        {"exec", "s", "Add=*", nullptr, "Exec=s&Get=t", "./A/B/leaf", 0x08, 0, 0},
        {"command names are whole", "s", "Add=*", nullptr, "Gett=s&Get2=s", "./A/B", 0x10, 0,
         0x6012},
        {"empty principals and runs of separators", "s", "Add=*", nullptr, "&&Get=++s+&&", "./A/B",
         0x10, 0, 0},
        {"empty list", "s", "Add=*", nullptr, "Get=&Replace=", "./A/B", 0x10, 0, 0x6012},
        {"mode 1 leaf: parent's ACL", "s", "Add=*", "Replace=s", "Replace=t", "./A/B/leaf", 0x20, 1,
         0x6012},
        {"mode 1 leaf: parent grants", "s", "Add=*", "Replace=t", "Replace=s", "./A/B/leaf", 0x20,
         1, 0},
        {"mode 1 interior: own ACL", "s", "Add=*", "Replace=t", "Replace=s", "./A/B", 0x20, 1, 0},
        {"mode 1 interior: parent's ACL", "s", "Add=*", "Replace=s", "Replace=t", "./A/B", 0x20, 1,
         0},
        {"mode 1 interior: neither", "s", "Add=*", "Replace=t", "Replace=t", "./A/B", 0x20, 1,
         0x6012},
        {"mode 1 on the root", "s", "Replace=s", nullptr, nullptr, ".", 0x20, 1, 0},
    };
    for (const Case &c : cases) {
        // All three ACLs are rewritten for each row, null included, so nothing carries over from
        // the row before.
        setAcl(".", c.rootAcl);
        setAcl("./A", c.aAcl);
        setAcl("./A/B", c.bAcl);
        EXPECT_EQ(c.result, TMAN_checkAcl(TREE_findNode(c.uri), c.access, c.mode, c.principal))
            << c.what;
    }
    // Null is not the empty principal, which would have passed here.
    EXPECT_EQ(0x6012, TMAN_checkAcl(TREE_findNode("./A"), 0x10, 0, nullptr));
}

TEST_F(Tman, CommandsAndPermanentRules) {
    // srv1 may add through the star but has no Replace, which only srv9 holds; the creator ACL
    // checked further down depends on this.
    setAcl(".", "Add=*&Get=*&Replace=srv9");
    // The rows run in order on one tree. The first creates ./A/C, and later rows need it: renaming
    // B to C must collide with it, and the empty Name and Security rows address it.
    struct Case {
        const char *what;
        // Wrapped in a function so that the command runs when the loop reaches its row, not while
        // the table is built.
        std::function<uint16_t()> run;
        // The 247-letter application id is refused for its length: as a principal it gains
        // ".localhost" and a terminator, 247 + 10 + 1 = 258 bytes.
        uint16_t result;
    } cases[] = {
        {"creator ACL",
         [] { return TMAN_addNode("srv1", "./A/C", nullptr, nullptr, nullptr, 0, 0); }, 0},
        {"Add of an existing node",
         [] { return TMAN_addNode("", "./A/B", nullptr, nullptr, nullptr, 0, 0); }, 0x6002},
        {"Add of the root", [] { return TMAN_addNode("", ".", nullptr, nullptr, nullptr, 0, 0); },
         0x6002},
        {"Add of an empty URI",
         [] { return TMAN_addNode("", "", nullptr, nullptr, nullptr, 0, 0); }, kQxaBadArgument},
        {"Add of a '/'-ended URI",
         [] { return TMAN_addNode("", "./A/x/", nullptr, nullptr, nullptr, 0, 0); },
         kQxaBadArgument},
        {"Add with an empty segment",
         [] { return TMAN_addNode("", "./A//x", nullptr, nullptr, nullptr, 0, 0); },
         kQxaBadArgument},
        {"Add under a leaf",
         [] { return TMAN_addNode("", "./A/B/leaf/x", nullptr, nullptr, nullptr, 0, 1); },
         kQxaBadArgument},
        {"Delete of the root", [] { return TMAN_deleteNode("", "."); }, 0x6008},
        {"Delete of a permanent node", [] { return TMAN_deleteNode("", "./P"); }, 0x6008},
        {"Delete of a missing node", [] { return TMAN_deleteNode("", "./Q"); }, kQxaNodeMissing},
        {"Replace of Format on a permanent int leaf",
         [] { return TMAN_replaceValue("", "./P/f", nullptr, "chr", "1", 1); }, 0x6008},
        {"Replace without Format on a permanent int leaf",
         [] { return TMAN_replaceValue("", "./P/f", nullptr, nullptr, "1", 1); }, 0x6008},
        {"Replace without Format on a permanent leaf without Format",
         [] { return TMAN_replaceValue("", "./P/nof", nullptr, nullptr, "1", 1); }, 0},
        {"new Type on a permanent node without Type",
         [] { return TMAN_replaceValue("", "./P/nof", "text/plain", nullptr, "1", 1); }, 0x6008},
        {"rename of a permanent node",
         [] { return TMAN_replaceProperty("", "./P", "Name", "Q", 1); }, 0x6008},
        {"Type of a permanent node",
         [] { return TMAN_replaceProperty("", "./P", "Type", "urn:q", 5); }, 0x6008},
        {"rename onto a sibling", [] { return TMAN_replaceProperty("", "./A/B", "Name", "C", 1); },
         0x6002},
        {"empty Name", [] { return TMAN_replaceProperty("", "./A/C", "Name", "", 0); },
         kQxaBadArgument},
        {"Security not 4 bytes",
         [] { return TMAN_replaceProperty("", "./A/C", "Security", "12345", 5); }, kQxaBadArgument},
        {"root ACL too short", [] { return TMAN_replaceProperty("", ".", "ACL", "Add=", 4); },
         kQxaOperationRefused},
        {"root ACL without Add=*", [] { return TMAN_replaceProperty("", ".", "ACL", "Get=*", 5); },
         kQxaOperationRefused},
        {"root ACL accepted",
         [] { return TMAN_replaceProperty("", ".", "ACL", "Get=*&Add=*+x", 13); }, 0},
        {"Format of an interior node",
         [] { return TMAN_replaceProperty("", "./A", "Format", "chr", 3); }, 0x600E},
        {"unknown property", [] { return TMAN_replaceProperty("", "./A", "Colour", "x", 1); },
         kQxaNotAllowed},
        {"Copy onto a new leaf", [] { return TMAN_copyLeaf("", "./A/X/copy", "./A/B/leaf"); }, 0},
        {"Copy of an interior node", [] { return TMAN_copyLeaf("", "./A/y", "./A/B"); },
         kQxaNotLeaf},
        {"application id too long",
         [] { return TMAN_TDM_deleteNode(std::string(247, 'a').c_str(), "./A/C"); }, 0x600B},
        {"Exec without handler", [] { return TMAN_execNode("", "./A", nullptr, 0, nullptr); },
         0x6015},
    };
    for (const Case &c : cases) EXPECT_EQ(c.result, c.run()) << c.what;
    // Without Replace from above, srv1 could not manage the node it made, so the new node gets an
    // ACL naming its creator.
    EXPECT_EQ("Add=srv1&Delete=srv1&Replace=srv1", aclOf("./A/C"));
    // ./A/X did not exist; the copy created it on the way.
    EXPECT_EQ("1", value("./A/X/copy"));
    EXPECT_EQ("1", value("./P/nof"));
    // With Replace granted the new node's ACL stays empty.
    setAcl(".", "Add=*&Replace=srv9");
    // srv9 already inherits Replace from the root, so no creator ACL is written and the node goes
    // on inheriting.
    ASSERT_EQ(0, TMAN_addNode("srv9", "./A/D", nullptr, nullptr, nullptr, 0, 0));
    EXPECT_EQ("", aclOf("./A/D"));
    // A Security word of 1 protects from Delete and from external binding.
    int32_t one = 1;
    // Security is passed as the four raw bytes of an integer, not as text, which is why the
    // five-byte value above was refused.
    ASSERT_EQ(
        0, TMAN_replaceProperty("", "./A/B/leaf", "Security", reinterpret_cast<char *>(&one), 4));
    // The protected leaf lies two levels below ./A, yet it blocks the delete of the whole subtree,
    // even for the empty principal.
    EXPECT_EQ(kQxaNoContext, TMAN_deleteNode("", "./A"));
    EXPECT_EQ(kQxaNoContext, TREE_TDM_registerExternal("./A/B/leaf", nullptr, nullptr, nullptr));
    EXPECT_EQ(1, TDM_TREE_findNode("./A/B/leaf"));
}

TEST_F(Tman, AddCreatesMissingParentsWithoutRecursionWithinTheBound) {
    ASSERT_EQ(0, TMAN_addNode("", "./X", nullptr, nullptr, nullptr, 0, 0));
    // Only ./X exists, so Y is made on the way. It takes the Type of the request but becomes an
    // interior node; the Format and value go to Z.
    ASSERT_EQ(0, TMAN_addNode("srv1", "./X/Y/Z", "urn:t", "chr", "v", 1, 1));
    TREE_Node *y = TREE_findNode("./X/Y");
    ASSERT_NE(nullptr, y);
    EXPECT_STREQ("urn:t", y->type);
    EXPECT_EQ(TREE_findNode("./X")->u1.firstChild, y);
    EXPECT_EQ(TREE_ACCESS_ALL, y->flags);
    // Bit 0x01, Add, is absent: a leaf cannot take children.
    EXPECT_EQ(0x13Eu, TREE_findNode("./X/Y/Z")->flags);
    // Depth: up to the file's bound, no deeper; very long URIs are just long names.
    std::string deep = ".";
    for (int i = 0; i < TREE_FILE_MAX_DEPTH; ++i) deep += "/d";
    EXPECT_EQ(0, TMAN_addNode("", deep.c_str(), nullptr, nullptr, nullptr, 0, 0));
    // One level past the bound. The limit counts names below the root, so the single name of
    // 100000 letters that follows is accepted.
    EXPECT_EQ(kQxaBadArgument,
              TMAN_addNode("", (deep + "/e").c_str(), nullptr, nullptr, nullptr, 0, 0));
    std::string wide = "./" + std::string(100000, 'w');
    EXPECT_EQ(0, TMAN_addNode("", wide.c_str(), nullptr, nullptr, nullptr, 0, 1));
    std::string veryDeep = ".";
    for (int i = 0; i < 100000; ++i) veryDeep += "/v";
    EXPECT_EQ(kQxaBadArgument, TMAN_addNode("", veryDeep.c_str(), nullptr, nullptr, nullptr, 0, 1));
    // Saved and read again, the deepest node is still there.
    const std::string text = writeText();
    // Empties the tree in memory, so the deepest node can only be found again if writer and reader
    // both handle the full depth that Add allows.
    TREE_term();
    ASSERT_EQ(0, readText(text));
    EXPECT_EQ(1, TDM_TREE_findNode(deep.c_str()));
    // A refused principal creates nothing.
    setAcl(".", "Get=*");
    // The nearest existing ancestor is the root, which no longer grants Add. The refusal must not
    // leave a half-made ./N behind.
    EXPECT_EQ(0x6012, TMAN_addNode("srv1", "./N/M", nullptr, nullptr, nullptr, 0, 0));
    EXPECT_EQ(0, TDM_TREE_findNode("./N"));
}

TEST_F(Tman, DeletingAnAccountPrunesItsServerFromEveryAcl) {
    // Deleting a node prunes ACLs only when it is an account, and this setting says where accounts
    // live.
    ASSERT_EQ(0, QXA_Config_setStr("12accountroot", "./DMAcc"));
    // The name to prune is the value of ServerID, srv1, and not the account's node name acc1.
    ASSERT_EQ(0, TMAN_addNode("", "./DMAcc/acc1/ServerID", nullptr, "chr", "srv1", 4, 1));
    setAcl(".", "Add=*&Replace=srv1");
    setAcl("./A", "Get=srv1+srv2&Replace=srv1");
    setAcl("./A/B", "Replace=srv1");
    // Traced part by part: Get keeps srv2, Exec loses both srv1 entries and keeps x, the empty
    // part between the two separators stays, and Delete vanishes with its last principal. Joined
    // again that is "Get=srv2&Exec=x&".
    setAcl("./A/B/leaf", "Get=srv2+srv1&Exec=srv1+srv1+x&&Delete=srv1");
    // srv11 must survive, as names are compared whole.
    setAcl("./P", "Get=srv11+srv1");
    ASSERT_EQ(0, TMAN_deleteNode("", "./DMAcc/acc1"));
    // On the root a Replace left without principals becomes Replace=*; elsewhere, as on ./A/B, the
    // command is dropped.
    EXPECT_EQ("Add=*&Replace=*", aclOf("."));
    EXPECT_EQ("Get=srv2", aclOf("./A"));
    EXPECT_EQ("", aclOf("./A/B"));
    EXPECT_EQ("Get=srv2&Exec=x&", aclOf("./A/B/leaf"));
    EXPECT_EQ("Get=srv11", aclOf("./P"));
    EXPECT_EQ(0, TDM_TREE_findNode("./DMAcc/acc1"));
    // A malformed ACL stops the delete and keeps the account.
    ASSERT_EQ(0, TMAN_addNode("", "./DMAcc/acc2/ServerID", nullptr, "chr", "srv2", 4, 1));
    // "Get" without "=" cannot be parsed.
    setAcl("./A/B", "Get");
    EXPECT_EQ(kQxaFailure, TMAN_deleteNode("", "./DMAcc/acc2"));
    EXPECT_EQ(1, TDM_TREE_findNode("./DMAcc/acc2"));
}

TEST_F(Tman, PruningTable) {
    // Empty principals are kept: "++srv1++" splits into five entries, four of them empty, and
    // joining those four gives "+++".
    struct Case {
        const char *acl;
        bool root;
        // Null and "" mean different things: null says there is nothing to write back, "" says
        // that pruning removed everything.
        const char *result;  // null: unchanged
        uint16_t code;
    } cases[] = {
        {"Get=srv1+srv2&Replace=srv1", false, "Get=srv2", 0},
        {"Replace=srv1", true, "Replace=*", 0},
        {"Replace=srv1", false, "", 0},
        {"Get=a&Replace=srv1&Exec=b", false, "Get=a&Exec=b", 0},
        {"Get=srv1+srv1", false, "", 0},
        {"Get=++srv1++", false, "Get=+++", 0},
        {"Get=srv2", false, nullptr, 0},
        {"", false, nullptr, 0},
        {"Get", false, nullptr, 0x10},
    };
    for (const Case &c : cases) {
        // Starts as null in each row, so an untouched result can be told from a new one and no
        // earlier buffer is freed twice.
        char *out = nullptr;
        EXPECT_EQ(c.code, TMAN_pruneAclText(c.acl, "srv1", c.root ? 1 : 0, &out)) << c.acl;
        if (c.result == nullptr) {
            EXPECT_EQ(nullptr, out) << c.acl;
        } else {
            ASSERT_NE(nullptr, out) << c.acl;
            EXPECT_STREQ(c.result, out) << c.acl;
        }
        // The pruned text belongs to the caller, who must release it.
        QXA_PL_free(out);
    }
}

// At namespace scope so that the notify lambda, which captures nothing, can write to it.
uint16_t g_lastStatus = 0;

TEST_F(Tman, AFailedReplaceRestoresFormatAndTypeAndIsStillNotified) {
    // Binds the leaf to handlers whose write always fails, so the Replace below fails at storing
    // the value.
    ASSERT_EQ(0, TREE_TDM_registerExternal(
                     "./A/B/leaf", nullptr,
                     [](void *, uint32_t, uint8_t *, uint32_t, uint32_t *length) {
                         *length = 0;
                         // Spelled out so that the lambda returns uint16_t; a bare 0 would make it
                         // int.
                         return uint16_t{0};
                     },
                     [](void *, uint32_t, const uint8_t *, uint32_t, uint32_t) {
                         return uint16_t{kQxaStorageWrite};
                     }));
    ASSERT_EQ(
        0, TREE_TDM_registerReplaceNotify(
               [](const char *, void *, uint32_t, const uint8_t *, uint32_t, uint32_t, const char *,
                  const char *, uint32_t, uint16_t status) { g_lastStatus = status; },
               nullptr));
    EXPECT_EQ(kQxaStorageWrite, TMAN_replaceValue("", "./A/B/leaf", "text/x", "chr", "9", 1));
    TREE_Node *leaf = TREE_findNode("./A/B/leaf");
    // Format and Type are back to what kTree gave the leaf, int and none, although the call asked
    // for chr and text/x.
    EXPECT_STREQ("int", leaf->u1.format);
    EXPECT_EQ(nullptr, leaf->type);
    // The listener gets a status number and not the engine code that the caller sees: the storage
    // error arrives as 500, a missing node as 404.
    EXPECT_EQ(500, g_lastStatus);
    EXPECT_EQ(kQxaNodeMissing, TMAN_replaceValue("", "./A/none", nullptr, nullptr, "9", 1));
    EXPECT_EQ(404, g_lastStatus);
}

TEST_F(Tman, PrefixesAndNames) {
    const char *rest = nullptr;
    // The match covers the prefix and one more segment, here acc1, and rest points behind both.
    EXPECT_EQ(1, TMAN_checkPrefix("./DMAcc/acc1/AppAddr/x", "./DMAcc", &rest));
    EXPECT_STREQ("AppAddr/x", rest);
    // The leading "./" may be left out, and rest is null when nothing follows the account name.
    EXPECT_EQ(1, TMAN_checkPrefix("DMAcc/acc1", "./DMAcc", &rest));
    EXPECT_EQ(nullptr, rest);
    // A prefix has to end at a segment border, and a segment must follow it, so the bare root in
    // the next check does not match either.
    EXPECT_EQ(0, TMAN_checkPrefix("./DMAccX/acc1", "./DMAcc", &rest));
    EXPECT_EQ(0, TMAN_checkPrefix("./DMAcc", "./DMAcc", &rest));
    EXPECT_STREQ("leaf", TMAN_nodeName("./A/B/leaf"));
    // TMAN_programId is not told the buffer's size, so the caller must provide enough room.
    char principal[TMAN_PRINCIPAL_SIZE];
    TMAN_programId(principal, "app");
    EXPECT_STREQ("app.localhost", principal);
    // Counts the terminator: 3 for "app", 10 for ".localhost" and 1.
    EXPECT_EQ(14u, TMAN_programIdSize("app"));
}

}  // namespace
