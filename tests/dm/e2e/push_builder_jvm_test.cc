// The push builder of the end-to-end tests (tests/dm/support/dm_push.py, which signs with
// hashlib) against the engine's own readers: its WSP Push PDU parses with the push header
// parser, and its notification package passes the digest check of an account holding the same
// server credentials, with every header field where the package put it. A package signed with
// another password is refused, so a wrong digest from the builder could not pass unnoticed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_wsp.h"
#include "dm/sdk/source/engine/tdm/trg/trg_notification.h"
#include "tests/dm/sdk/source/engine/tdm/tree/tree_fixture.h"
#include "tests/dm/support/engine_harness.h"

namespace {

// An engine without thread holding a tree context and its mutex. Creating the engine may make
// them already (the protocol side's contexts); what this fixture makes, it destroys.
class TreeEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, QXA_create(nullptr));
        madeContext_ = TREE_Context_create() == 0;
        madeMutex_ = TREE_Mutex_create() == 0;
    }
    void TearDown() override {
        if (madeMutex_) TREE_Mutex_destroy();
        if (madeContext_) TREE_Context_destroy();
        QXA_destroy();
    }
    void load(const std::string &text) {
        TREE_term();
        ASSERT_EQ(0, tavi::test::tree::readText(text)) << text;
    }

  private:
    bool madeContext_ = false;
    bool madeMutex_ = false;
};

const char kTree[] =
    "<tdmtree><version>1.02</version>\n"
    "<node><name>.</name><add/><get/><replace/><acl>Add=*&amp;Get=*&amp;Replace=*</acl>"
    "</node>\n</tdmtree>\n";

// Runs the builder with the given arguments and decodes its hexadecimal line.
std::string build(const std::string &arguments) { return tavi::test::dm::pushBytes(arguments); }

class PushBuilder : public TreeEngine {
  protected:
    void SetUp() override {
        TreeEngine::SetUp();
        ASSERT_EQ(0, QXA_Config_setStr("12accountroot", "./DMAcc"));
        load(kTree);
        leaf("./DMAcc/srv/ServerID", "push.srv");
        leaf("./DMAcc/srv/AppAuth/s/AAuthLevel", "SRVCRED");
        leaf("./DMAcc/srv/AppAuth/s/AAuthSecret", "srvsecret");
        leaf("./DMAcc/srv/AppAuth/s/AAuthData", "N0nce");
    }
    void TearDown() override {
        EXPECT_EQ(0, QXA_Config_setStr("notif", "resetnonce"));
        TreeEngine::TearDown();
    }
    static void leaf(const std::string &uri, const std::string &value) {
        ASSERT_EQ(0, TMAN_addNode("", uri.c_str(), nullptr, "chr", value.data(),
                                  static_cast<uint32_t>(value.size()), 1))
            << uri;
    }
    static uint16_t parse(const std::string &package, TDM_TrgInfo *record) {
        return TRG_parseNotification(reinterpret_cast<const uint8_t *>(package.data()),
                                     static_cast<uint32_t>(package.size()), record);
    }
};

// "N0nce" in hexadecimal.
const char kNonce[] = "--nonce-hex 4e306e6365";

TEST_F(PushBuilder, PushParsesAndPackageVerifies) {
    const std::string push = build(std::string("--server-id push.srv --password srvsecret ") +
                                   kNonce + " --session-id 0x2b1 --ui-mode 2 --body vendor");
    ASSERT_FALSE(push.empty());
    QXA_WSP_Header header{};
    ASSERT_EQ(0, QXA_WSP_parse(reinterpret_cast<const uint8_t *>(push.data()),
                               static_cast<uint32_t>(push.size()), &header));
    EXPECT_EQ(QXA_WSP_CT_SYNCML_NOTIFICATION, header.contentType);
    EXPECT_EQ(7u, header.applicationId);
    EXPECT_EQ(1u, header.transactionId);
    const std::string package(reinterpret_cast<const char *>(header.body), header.bodyLength);
    EXPECT_EQ(package, build(std::string("--server-id push.srv --password srvsecret ") + kNonce +
                             " --session-id 0x2b1 --ui-mode 2 --body vendor --bare"));

    ASSERT_EQ(0, QXA_Config_setStr("notif", "strict"));
    TDM_TrgInfo record = {};
    ASSERT_EQ(0, parse(package, &record));
    EXPECT_EQ(12, record.protocolVersion);
    EXPECT_EQ(2, record.uiMode);
    EXPECT_EQ(0x2b1, record.sessionId);
    EXPECT_STREQ("./DMAcc/srv", record.account);
    EXPECT_EQ("vendor", std::string(reinterpret_cast<const char *>(record.vendorData),
                                    record.vendorDataLength));
}

TEST_F(PushBuilder, WrongSecretOrNonceIsRefused) {
    ASSERT_EQ(0, QXA_Config_setStr("notif", "strict"));
    for (const std::string &args : {std::string("--password other ") + kNonce,
                                    std::string("--password srvsecret --nonce-hex 00000000")}) {
        const std::string package = build("--server-id push.srv --bare " + args);
        ASSERT_FALSE(package.empty()) << args;
        TDM_TrgInfo record = {};
        EXPECT_EQ(TRG_ERR_NOTIFICATION_FORGED, parse(package, &record)) << args;
    }
}

}  // namespace
