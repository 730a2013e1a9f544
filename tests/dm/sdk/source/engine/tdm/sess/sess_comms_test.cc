// Session communications without a connection: ports put into addresses, which server address
// changes a session accepts, credentials masked in message dumps, the connection set-up of flat
// DM 1.1.2 and DM 1.2 accounts with the connection node and the values read below it, and the
// request headers of a DM message.
#include "dm/sdk/source/engine/tdm/sess/sess_comms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/pkg/util/map.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/session_tree.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::dm::SessionTree;

// recombineURI takes the address of the string pointer and may put a new string there, so it is
// given a heap copy, and whatever the pointer holds afterwards is freed.
std::string recombined(const char *address, int32_t port) {
    char *text = QXA_UTL_strdup(address);
    EXPECT_EQ(0, recombineURI(&text, port));
    std::string result = text;
    QXA_PL_free(text);
    return result;
}

TEST(SessComms, PortsArePutIntoAddresses) {
    const struct {
        const char *address;
        int32_t port;
        const char *expected;
    } cases[] = {
        {"s://h/p", 8080, "s://h:8080/p"},
        {"s://h:80", 8443, "s://h:8443/"},
        {"h/x", 1, "h:1/x"},
        {"https://dm.example.com:443/dm/a?b=c", 9443, "https://dm.example.com:9443/dm/a?b=c"},
        {"http://h:1/p", -1, "http://h:1/p"},
        {"s://h/p", -1, "s://h/p"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(c.expected, recombined(c.address, c.port));
    }
    // Both a null argument and a pointer to a null string are refused.
    EXPECT_EQ(kQxaFailure, recombineURI(nullptr, 1));
    char *none = nullptr;
    EXPECT_EQ(kQxaFailure, recombineURI(&none, 1));
}

TEST(SessComms, ServerAddressChangesNeverLeaveHttps) {
    // The engine has to exist first, because the loop changes its communication parameters.
    ASSERT_EQ(0, QXA_create(nullptr));
    // From https only https is accepted, with the scheme compared regardless of case. From http
    // both schemes pass, unless https is mandatory: then even a move from http to http is refused.
    // A missing target is refused too.
    const struct {
        const char *from;
        const char *to;
        bool mandatory;
        uint16_t expected;
    } cases[] = {
        {"https://a/dm", "https://b/dm", false, 0},
        {"http://a/dm", "https://b/dm", false, 0},
        {"http://a/dm", "http://b/dm", false, 0},
        {"https://a/dm", "http://a/dm", false, kQxaBadRedirect},
        {"HTTPS://a/dm", "HTTP://a/dm", false, kQxaBadRedirect},
        {"https://a/dm", "ftp://a/dm", false, kQxaBadRedirect},
        {"http://a/dm", "http://b/dm", true, kQxaBadRedirect},
        {"http://a/dm", "https://b/dm", true, 0},
        {"https://a/dm", nullptr, false, kQxaBadRedirect},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + (c.to != nullptr ? c.to : "(none)"));
        // Set for every case, so no case depends on the one before it.
        QXA_Comm_getDmParams()->isHttpsMandatory = c.mandatory ? 1 : 0;
        EXPECT_EQ(c.expected, SESS_checkServerAddressChange(c.from, c.to));
    }
    QXA_Comm_getDmParams()->isHttpsMandatory = 0;
    QXA_destroy();
}

TEST(SessComms, CredentialDataIsMaskedInDumps) {
    std::string xml =
        "<SyncHdr><Cred><Meta><Type xmlns=\"syncml:metinf\">syncml:auth-basic</Type></Meta>"
        "<Data>Y2xpZW50OnNlY3JldA==</Data></Cred><Source><LocURI>IMEI:1</LocURI></Source>"
        "</SyncHdr><Data>kept</Data>";
    SESS_maskCredentials(reinterpret_cast<uint8_t *>(xml.data()),
                         static_cast<uint32_t>(xml.size()));
    EXPECT_EQ(std::string::npos, xml.find("Y2xpZW50OnNlY3JldA=="));
    // The 20 characters of the credential become 20 asterisks: masking works in place and keeps
    // the length. Only Data inside Cred is touched, which is why the later Data element must still
    // read kept.
    EXPECT_NE(std::string::npos, xml.find("<Data>********************</Data></Cred>"));
    EXPECT_NE(std::string::npos, xml.find("<Data>kept</Data>"));
    EXPECT_NE(std::string::npos, xml.find("IMEI:1"));

    // WBXML: Cred, Meta (MetInf page, Type), Data as an inline string; then Data as opaque.
    const uint8_t wbxml[] = {0x4E, 0x5A, 0x00, 0x01, 0x53, 0x03, 'b',  'a',  's',  'i', 'c',
                             0x00, 0x01, 0x01, 0x00, 0x00, 0x4F, 0x03, 's',  'e',  'c', 'r',
                             'e',  't',  0x00, 0x01, 0x01, 0x4E, 0x4F, 0xC3, 0x03, 'k', 'e',
                             'y',  0x01, 0x01, 0x4F, 0x03, 'o',  'k',  0x00, 0x01};
    // The array contains zero bytes, so the string is built with an explicit size; without one it
    // would end at the first zero.
    std::string bytes(reinterpret_cast<const char *>(wbxml), sizeof wbxml);
    SESS_maskCredentials(reinterpret_cast<uint8_t *>(bytes.data()),
                         static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(std::string::npos, bytes.find("secret"));
    EXPECT_EQ(std::string::npos, bytes.find("key"));
    // The authentication type inside Cred stays readable, and so does the Data that follows the
    // credentials; only the secret values go.
    EXPECT_NE(std::string::npos, bytes.find("basic"));
    EXPECT_NE(std::string::npos, bytes.find("ok"));
    EXPECT_EQ(sizeof wbxml, bytes.size());
    // Truncated input is masked up to its end and never read past it.
    std::string cut = "\x4E\x4F\xC3\x85";
    // The length byte promises more than the input holds. There is no result to compare: the point
    // is that the call stays within the given size.
    SESS_maskCredentials(reinterpret_cast<uint8_t *>(cut.data()),
                         static_cast<uint32_t>(cut.size()));
    // The text is appended as a separate literal because a hex escape takes in all the hex digits
    // that follow, so abc would become part of the 03 escape.
    std::string cutString = std::string("\x4E\x4F\x03", 3) + "abc";
    SESS_maskCredentials(reinterpret_cast<uint8_t *>(cutString.data()),
                         static_cast<uint32_t>(cutString.size()));
    // The string has no terminator, yet its three characters are masked up to the end of the
    // input.
    EXPECT_EQ(std::string("\x4E\x4F\x03***", 6), cutString);
}

// An engine with its protocol contexts, a loaded tree, a DM state and a session record.
class SessCommsSetup : public ::testing::Test {
  protected:
    // The engine is created without a thread, so these tests call the communication functions
    // directly and no triggers have to be run.
    void SetUp() override {
        ASSERT_EQ(0, QXA_create(nullptr));
        dm_ = static_cast<TDM_DmState *>(QXA_PL_malloc(sizeof(TDM_DmState)));
        // Zeroes leave the state with no message; the connection id then needs -1, since 0 could
        // be taken for an id.
        std::memset(dm_, 0, sizeof *dm_);
        dm_->connectionId = -1;
        TDM_Context_setDmState(dm_);
        // The record belongs to the engine's context. The fixture fills it and frees only the
        // strings in it.
        session_ = SESS_Context_getSessionData();
        session_->serverPort = -1;
    }
    void TearDown() override {
        // Has to run before QXA_destroy, after which session_ may no longer be used.
        for (char **field : {&session_->accountName, &session_->serverUrl, &session_->serverId,
                             &session_->clientAuthName}) {
            QXA_PL_free(*field);
            *field = nullptr;
        }
        // The context drops the pointer first, so that QXA_destroy does not find a DM state that
        // has already been freed.
        TDM_Context_setDmState(nullptr);
        QXA_PL_free(dm_);
        QXA_destroy();
    }

    // Loads a tree and points the session at one of its accounts. The protocol text is only
    // referenced, so it must outlive the session's use of it, as literals do. An earlier
    // accountName is overwritten, so a test that calls this repeatedly has to free the old one
    // first.
    void useAccount(const char *tree, const char *account, const char *protocol) {
        ASSERT_EQ(0, tree_.load(tree));
        session_->accountName = QXA_UTL_strdup(account);
        SmlPcdata *proto = SESS_Context_getProtoPcdata();
        proto->content = const_cast<char *>(protocol);
        proto->length = static_cast<uint32_t>(std::strlen(protocol));
    }

    static std::string connectionNode() {
        const SESS_ConNodeUri *node = SESS_Context_getConNodeUri();
        // The text is read by its length, and a length of 0 means that no connection node was
        // found.
        return node->length == 0 ? std::string() : std::string(node->text, node->length);
    }

    TDM_DmState *dm_ = nullptr;
    SESS_SessionData *session_ = nullptr;
    SessionTree tree_;
};

// Set-up ends with the HTTP client's init, which fails here (no Java connection proxy): what the
// set-up did before it is what these tests look at.

TEST_F(SessCommsSetup, FlatAccountGivesConnectionNodeAddressServerIdAndClientName) {
    useAccount(tavi::test::dm::sessionTree112Text(), tavi::test::dm::kAccountRoot112, "DM/1.1");
    // The flat account's ConRef holds just a name: GPRS1 has to lead to the node
    // ./SyncML/Con/GPRS1/.
    ASSERT_EQ(0, TMAN_setValueOnly("", "./SyncML/DMAcc/srv/ConRef", "GPRS1", 5));
    ASSERT_EQ(
        0, TMAN_addNode("", "./SyncML/Con/GPRS1/Addr", "text/plain", "chr", "apn.example", 11, 1));
    // For these tests kQxaNoContext is the good outcome: it shows that the set-up got as far as
    // the HTTP client, while another code would mean that an earlier step had failed.
    EXPECT_EQ(kQxaNoContext, SESS_openComms(session_));
    EXPECT_EQ("./SyncML/Con/GPRS1/", connectionNode());
    ASSERT_NE(nullptr, session_->serverUrl);
    EXPECT_STREQ(tavi::test::dm::kServerUri, session_->serverUrl);
    ASSERT_NE(nullptr, session_->serverId);
    EXPECT_STREQ(tavi::test::dm::kServerId, session_->serverId);
    ASSERT_NE(nullptr, session_->clientAuthName);
    EXPECT_STREQ(tavi::test::dm::kClientName, session_->clientAuthName);

    char *value = nullptr;
    uint32_t length = 0;
    // The name is looked up below the connection node, so this reads ./SyncML/Con/GPRS1/Addr. The
    // value comes with its length and belongs to the caller, who frees it.
    EXPECT_EQ(0, COMMS_TDM_fetchValue("Addr", &value, &length));
    ASSERT_NE(nullptr, value);
    EXPECT_EQ("apn.example", std::string(value, length));
    QXA_PL_free(value);
    EXPECT_EQ("./SyncML/Con/GPRS1/", connectionNode());  // the node text is kept
    // The node text has 19 characters, so this name would make a path of 259, which is refused as
    // a bad argument and not cut short.
    EXPECT_EQ(kQxaBadArgument,
              COMMS_TDM_fetchValue(std::string(240, 'x').c_str(), &value, &length));
    EXPECT_EQ(kQxaBadArgument, COMMS_TDM_fetchValue(nullptr, &value, &length));
}

TEST_F(SessCommsSetup, FlatAccountWithoutConRefHasNoConnectionNode) {
    useAccount(tavi::test::dm::sessionTree112Text(), tavi::test::dm::kAccountRoot112, "DM/1.1");
    // A missing connection reference does not stop the set-up; it still reaches the HTTP client.
    EXPECT_EQ(kQxaNoContext, SESS_openComms(session_));
    EXPECT_EQ("", connectionNode());
    char *value = nullptr;
    uint32_t length = 0;
    // With no connection node there is nothing to look below, and the caller gets an error rather
    // than an empty value.
    EXPECT_EQ(kQxaNodeMissing, COMMS_TDM_fetchValue("Addr", &value, &length));
}

TEST_F(SessCommsSetup, FlatAccountAddrTypeMustBeASmallNumber) {
    // 65536 is one more than 16 bits can hold; the others are not plain digits, are empty or carry
    // a sign.
    for (const char *bad : {"65536", "x1", "", "-1"}) {
        SCOPED_TRACE(bad);
        // Loading the tree again in each round removes the bad value left by the round before.
        useAccount(tavi::test::dm::sessionTree112Text(), tavi::test::dm::kAccountRoot112, "DM/1.1");
        ASSERT_EQ(0, TMAN_setValueOnly("", "./SyncML/DMAcc/srv/AddrType", bad,
                                       static_cast<uint32_t>(std::strlen(bad))));
        // The code differs from the usual kQxaNoContext, so the set-up stopped at the address
        // type, and the next check shows that it had not yet stored a server address.
        EXPECT_EQ(kQxaFailure, SESS_openComms(session_));
        EXPECT_EQ(nullptr, session_->serverUrl);
        // Freed here because useAccount puts a new copy in this field in the next round.
        QXA_PL_free(session_->accountName);
        session_->accountName = nullptr;
    }
}

TEST_F(SessCommsSetup, Dm12AccountConnectionReferences) {
    // The steps below share one session and one tree: each adds a node and repeats the set-up, so
    // their order matters.
    useAccount(tavi::test::dm::sessionTreeText(), tavi::test::dm::kAccountRoot, "DM/1.2");
    // Neither PrefConRef nor ToConRef: no connection node.
    EXPECT_EQ(kQxaNoContext, SESS_openComms(session_));
    EXPECT_EQ("", connectionNode());
    // A ToConRef entry whose ConRef is missing fails the set-up.
    ASSERT_EQ(0, TMAN_addNode("", "./DMAcc/srv/ToConRef/c1/Other", "text/plain", "chr", "x", 1, 1));
    // An entry below ToConRef counts as a reference even without its ConRef, so this is an error
    // and not the case of having no connection node.
    EXPECT_EQ(kQxaNodeMissing, SESS_openComms(session_));
    // Its ConRef names the connection node.
    ASSERT_EQ(0, TMAN_addNode("", "./DMAcc/srv/ToConRef/c1/ConRef", "text/plain", "chr",
                              "./ConnMO/wap", 12, 1));
    EXPECT_EQ(kQxaNoContext, SESS_openComms(session_));
    // The stored path has no slash at its end; the set-up adds one so that value names can be
    // appended directly.
    EXPECT_EQ("./ConnMO/wap/", connectionNode());
    // A PrefConRef path outside the account's ToConRef is refused.
    ASSERT_EQ(0, TMAN_addNode("", "./DMAcc/srv/PrefConRef", "text/plain", "chr",
                              "./DMAcc/other/ToConRef/c1", 25, 1));
    // The good ToConRef entry is still in the tree, so this also shows that a bad PrefConRef is
    // not passed over in favour of it.
    EXPECT_EQ(kQxaNodeMissing, SESS_openComms(session_));
}

TEST_F(SessCommsSetup, RequestHeadersCarryTypeLengthAndTheMacUnderHmac) {
    useAccount(tavi::test::dm::sessionTreeText(), tavi::test::dm::kAccountRoot, "DM/1.2");
    static uint8_t message[] = "<SyncML/>";
    dm_->message = message;
    // Counts the 9 characters of the message without the literal's terminator; the Content-Length
    // header has to show the same number.
    dm_->messageLength = 9;
    // Selects the XML content type that is checked below.
    dm_->isWbxml = 0;
    QXA_UTL_StringMap *headers = QXA_UTL_StringMap_create(true);
    ASSERT_NE(nullptr, headers);
    EXPECT_EQ(0, handleHttpHeaders(nullptr, headers));
    void *value = nullptr;
    ASSERT_TRUE(QXA_UTL_Map_find(headers, "Content-Type", &value));
    EXPECT_STREQ("application/vnd.syncml.dm+xml", static_cast<const char *>(value));
    ASSERT_TRUE(QXA_UTL_Map_find(headers, "Content-Length", &value));
    EXPECT_STREQ("9", static_cast<const char *>(value));
    // Passing null for the value only asks whether the key is there.
    EXPECT_FALSE(QXA_UTL_Map_find(headers, "x-syncml-hmac", nullptr));

    // HMAC with the account's client nonce: the MAC header is there.
    session_->clientAuthCode = 3;
    // The same map is used again, so the second call has to cope with headers that are already in
    // it.
    EXPECT_EQ(0, handleHttpHeaders(nullptr, headers));
    ASSERT_TRUE(QXA_UTL_Map_find(headers, "x-syncml-hmac", &value));
    // Copied because the value belongs to the map, which is destroyed below.
    const std::string hmac = static_cast<const char *>(value);
    EXPECT_EQ(0u, hmac.find("algorithm=MD5, username=\""));
    EXPECT_NE(std::string::npos, hmac.find(", mac="));
    QXA_UTL_Map_destroy(&headers);
    // The nonce came into the session with the HMAC step. TearDown does not free this field, so
    // the test does it, and clears the pointer and length to match.
    QXA_PL_free(session_->clientNonce);
    session_->clientNonce = nullptr;
    session_->clientNonceLength = 0;
    SESS_UTIL_clearSessionSecrets(session_);
}

}  // namespace
