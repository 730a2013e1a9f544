// Session set-up and tree details of the lock-and-wipe engine release, on the session tree without
// the engine thread: package 1's device-information items (walk order, fields, the failure of a
// missing "./DevInfo"), the server-authentication range by "dmserver" flavour with its fallbacks
// (the release accepts nothing below MD5 unless the account or the tree says otherwise), and the
// deletion of a node that is already gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/engine/tdm/sess/sess_auth.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/sess/sess_setup.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/session_tree.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::dm::kAccountRoot;
using tavi::test::dm::kDeviceId;

class LawSessionSetup : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(engine.start(), 0);
        ASSERT_EQ(tree.load(), 0);
        session = SESS_Context_getSessionData();
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override { engine.stop(); }

    // State 2 of the set-up: the client's credentials and the server's range.
    uint16_t setupRange() {
        TDM_DmState *dm = TDM_Context_getDmState();
        if (dm == nullptr) return 0xFFFF;
        dm->state = TDM_DM_SESSION_INITIALIZED;
        return SESS_setupSession(session);
    }
    void addServerEntry(const char *name, const char *type) {
        const std::string entry = std::string(kAccountRoot) + "/AppAuth/" + name;
        ASSERT_EQ(QXA_Tree_addInteriorNode(entry.c_str(), nullptr), 0);
        ASSERT_EQ(QXA_Tree_addChildLeafNode(entry.c_str(), "AAuthType", "chr", nullptr, type,
                                            static_cast<uint32_t>(strlen(type))),
                  0);
    }

    tavi::test::dm::SessionEngine engine;
    tavi::test::dm::SessionTree tree;
    SESS_SessionData *session = nullptr;
};

struct Item {
    std::string path, value, type, format;
};

std::vector<Item> itemsOf(void *made) {
    std::vector<Item> items;
    auto *list = static_cast<Pkg1ItemsList *>(made);
    if (list == nullptr) return items;
    EXPECT_EQ(list->next, nullptr);  // one Replace command
    for (const Pkg1Item *i = list->items; i != nullptr; i = i->next) {
        items.push_back({i->path ? i->path : "<null>", i->value ? i->value : "<null>",
                         i->type ? i->type : "<null>", i->format ? i->format : "<null>"});
    }
    return items;
}

TEST_F(LawSessionSetup, DevInfoItemsComeInWalkOrderWithTheirProperties) {
    ASSERT_EQ(QXA_Tree_replaceProperty("./DevInfo/Mod", "Type", "text/plain", 10), 0);
    ASSERT_EQ(QXA_Tree_addInteriorNode("./DevInfo/Ext", nullptr), 0);
    ASSERT_EQ(QXA_Tree_addChildLeafNode("./DevInfo/Ext", "Bat", "int", nullptr, "80", 2), 0);
    void *made = nullptr;
    ASSERT_EQ(TDM_createPkg1DevInfoItemsList(&made), 0);
    const std::vector<Item> items = itemsOf(made);
    SESS_freePkg1ItemsList(made);
    ASSERT_EQ(items.size(), 6u);
    // Depth first: a node, its children, then its next sibling (an added child comes first).
    const char *paths[] = {"./DevInfo/Ext/Bat", "./DevInfo/DevId", "./DevInfo/Man",
                           "./DevInfo/Mod",     "./DevInfo/DmV",   "./DevInfo/Lang"};
    for (size_t i = 0; i < items.size(); i++) EXPECT_EQ(items[i].path, paths[i]) << i;
    EXPECT_EQ(items[0].value, "80");
    EXPECT_EQ(items[0].format, "int");
    EXPECT_EQ(items[1].value, kDeviceId);
    EXPECT_EQ(items[1].format, "chr");
    EXPECT_EQ(items[3].type, "text/plain");
    EXPECT_EQ(items[2].type, "<null>");
}

TEST_F(LawSessionSetup, MissingDevInfoFailsTheCreatorAndPackageOne) {
    ASSERT_EQ(QXA_Tree_deleteNode("./DevInfo"), 0);
    void *made = reinterpret_cast<void *>(1);
    EXPECT_EQ(TDM_createPkg1DevInfoItemsList(&made), kQxaNodeMissing);
    EXPECT_EQ(made, nullptr);
    made = reinterpret_cast<void *>(1);
    EXPECT_EQ(SESS_Context_createPkg1ReplaceItems(&made), kQxaNodeMissing);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(TDM_createPkg1DevInfoItemsList(nullptr), kQxaBadArgument);
}

TEST_F(LawSessionSetup, ServerAuthenticationNodeFollowsTheServerFlavour) {
    addServerEntry("APPSRV", "BASIC");
    addServerEntry("Server", "DIGEST");
    addServerEntry("server", "HMAC");
    struct Case {
        int32_t dmserver;
        int32_t type;
    } cases[] = {
        {0, SESS_AUTH_BASIC}, {1, SESS_AUTH_BASIC}, {2, SESS_AUTH_MD5}, {3, SESS_AUTH_HMAC}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dmserver);
        ASSERT_EQ(QXA_Config_setEnum("dmserver", c.dmserver), 0);
        ASSERT_EQ(setupRange(), 0);
        EXPECT_EQ(session->serverAuthMin, c.type);
        EXPECT_EQ(session->serverAuthMax, c.type);
    }
}

TEST_F(LawSessionSetup, WithoutAccountTypeTheMinimumIsMd5UnlessTheTreeSaysOtherwise) {
    // No AppAuth/APPSRV entry in the account: the release's default minimum is MD5.
    EXPECT_STREQ(QXA_Config_getStr("min_server_auth_type"), "syncml:auth-md5");
    ASSERT_EQ(setupRange(), 0);
    EXPECT_EQ(session->serverAuthMin, SESS_AUTH_MD5);
    EXPECT_EQ(session->serverAuthMax, SESS_AUTH_HMAC);

    // "./Ext/MinServerAuth" comes before the default, read up to 28 characters.
    ASSERT_EQ(QXA_Tree_addChildLeafNode("./Ext", "MinServerAuth", "chr", nullptr, "BASIC", 5), 0);
    ASSERT_EQ(setupRange(), 0);
    EXPECT_EQ(session->serverAuthMin, SESS_AUTH_BASIC);
    EXPECT_EQ(session->serverAuthMax, SESS_AUTH_HMAC);
}

TEST_F(LawSessionSetup, DeletingANodeThatIsGoneSucceeds) {
    EXPECT_EQ(TREE_deleteNode(nullptr), 0);
    TREE_Node *node = TREE_findNode("./Ext/ToDelete");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(TREE_deleteNode(node), 0);
    EXPECT_EQ(TREE_findNode("./Ext/ToDelete"), nullptr);
    EXPECT_NE(TREE_findNode("./Ext/Leaf1"), nullptr);
}

}  // namespace
