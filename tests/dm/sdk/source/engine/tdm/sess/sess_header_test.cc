// Message header and client alerts, read back as a peer reads them: the message is written in
// WBXML and decoded by the independent codec (wbxml2xml) and checked for well-formedness by
// xmllint when both are on the machine, else written in XML. The expected credentials are
// computed here with OpenSSL from the account's texts.
#include "dm/sdk/source/engine/tdm/sess/sess_header.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/syncml/sml/sml_cmd.h"
#include "dm/sdk/source/engine/syncml/sml/sml_mgr.h"
#include "dm/sdk/source/engine/tdm/sess/sess_context.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/support/session_tree.h"
#include "tests/support/file_util.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace tavi::test::dm;

// Gives the command's exit status, or -1 when the shell did not exit normally, so a command killed
// by a signal cannot pass for a success.
int run(const std::string &command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The static is set on the first call and reused afterwards, so all tests in one process choose
// the same encoding.
bool peerToolsPresent() {
    static const bool present = run("command -v wbxml2xml && command -v xmllint") == 0;
    return present;
}

// EVP_EncodeBlock writes four characters for each started group of three bytes and then a
// terminating zero, hence the extra byte in the buffer. Five bytes need 4 * ((5 + 2) / 3) + 1 = 9;
// the call returns 8, and the resize drops the zero.
std::string base64(const std::string &bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Returns the 16 raw digest bytes, not hex text. They can include zeros, so the string is built
// with an explicit length.
std::string md5(const std::string &bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char *>(digest), length);
}

// Start and end of the next element with the local name from `from` (the end is past its end
// tag); false when there is none. Prefixes and attributes are allowed; same-name elements do not
// nest in these messages.
bool nextElement(const std::string &xml, const std::string &name, size_t from, size_t *start,
                 size_t *contentStart, size_t *contentEnd, size_t *end) {
    // Returns the position just past the name when the tag at `at` bears it, else npos. A prefix
    // of letters followed by a colon is stepped over first.
    auto nameAt = [&](size_t at) {
        size_t colon = at;
        while (colon < xml.size() && std::isalpha(static_cast<unsigned char>(xml[colon]))) ++colon;
        if (colon < xml.size() && xml[colon] == ':') at = colon + 1;
        if (xml.compare(at, name.size(), name) != 0) return std::string::npos;
        const size_t after = at + name.size();
        // The name must end here, so looking for "Data" does not match "DataX". An empty element
        // written as <Name/> is not matched either, because '/' is not accepted after the name.
        if (after >= xml.size() || (xml[after] != '>' && !std::isspace(xml[after]))) {
            return std::string::npos;
        }
        return after;
    };
    // With "<a:Data>5</a:Data>" and the name "Data", open is 0, gt is 7, the content runs from 8
    // to 9, and the end is 18, one past the last '>'.
    for (size_t open = xml.find('<', from); open != std::string::npos;
         open = xml.find('<', open + 1)) {
        if (open + 1 >= xml.size() || xml[open + 1] == '/') continue;
        if (nameAt(open + 1) == std::string::npos) continue;
        const size_t gt = xml.find('>', open);
        if (gt == std::string::npos) return false;
        // End tags of child elements fail the name check and are stepped over, so the content may
        // hold other elements. The first end tag with the same name closes it, which is why
        // same-name nesting would cut the result short.
        for (size_t close = xml.find("</", gt); close != std::string::npos;
             close = xml.find("</", close + 2)) {
            const size_t after = nameAt(close + 2);
            if (after == std::string::npos) continue;
            *start = open;
            *contentStart = gt + 1;
            *contentEnd = close;
            *end = xml.find('>', after) + 1;
            return true;
        }
        // A start tag without its end tag stops the whole search; later elements are not tried.
        return false;
    }
    return false;
}

// The text of every element with the local name, in document order.
std::vector<std::string> texts(const std::string &xml, const std::string &name) {
    std::vector<std::string> out;
    size_t start, cs, ce, end = 0;
    // `end` is both the starting point, passed by value, and an output, so each round resumes
    // behind the element just found. The other three are only read after a true result, when they
    // have been set.
    while (nextElement(xml, name, end, &start, &cs, &ce, &end)) {
        // The content is cut out as it stands: child markup stays in, and entities such as &amp;
        // are not decoded.
        out.push_back(xml.substr(cs, ce - cs));
    }
    return out;
}

// Every element with the local name, markup included.
std::vector<std::string> blocks(const std::string &xml, const std::string &name) {
    std::vector<std::string> out;
    size_t start, cs, ce, end = 0;
    while (nextElement(xml, name, end, &start, &cs, &ce, &end)) {
        // Keeps the element's own tags, so the result can be searched again to look for a child
        // inside one particular parent.
        out.push_back(xml.substr(start, end - start));
    }
    return out;
}

// The first element with the local name ("" when none).
std::string block(const std::string &xml, const std::string &name) {
    std::vector<std::string> all = blocks(xml, name);
    // Since a missing element gives "", and a search in "" finds nothing, nested lookups need no
    // check of their own.
    return all.empty() ? std::string() : all.front();
}

// Each test gets a started engine, a loaded account tree and one toolkit instance. Tests set
// fields of the session, call the SESS_prepare functions, which write into the instance named by
// s->instanceId, and then read the result with finish().
class Header : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, engine.start());
        ASSERT_EQ(0, tree.load());
        s = SESS_Context_getSessionData();
        // Must come before newInstance(), which picks the encoding from this flag.
        wbxml = peerToolsPresent();
        id = newInstance(8000);
        s->instanceId = id;
    }
    void TearDown() override {
        TG_smlTerminateInstance(id);
        engine.stop();
    }
    // A second instance needs a name of its own while the fixture's "TDM" is still open. The
    // checks here are EXPECT because gtest's ASSERT macros only work in functions returning void;
    // after a failure the caller gets whatever id was left, initially 0.
    SmlInstanceId newInstance(uint32_t size, const char *name = "TDM") {
        // No callbacks are set, as these tests only write messages and never have the toolkit
        // decode one.
        SmlCallbacks none{};
        SmlInstanceOptions options{static_cast<uint32_t>(wbxml ? SML_WBXML : SML_XML), size,
                                   const_cast<char *>(name)};
        SmlInstanceId made = 0;
        EXPECT_EQ(0, TG_smlInitInstance(&none, &options, nullptr, &made));
        return made;
    }

    // Ends the message and reads it back as XML (emptying the workspace for the next one).
    std::string finish() {
        EXPECT_EQ(0, TG_smlEndMessage(id, 1));
        uint8_t *position = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(0, TG_smlLockReadBuffer(id, &position, &length));
        // Copied while the buffer is still locked, and by length, because WBXML may contain zero
        // bytes. Unlocking with the full length then marks everything as read.
        const std::string bytes(reinterpret_cast<char *>(position), length);
        EXPECT_EQ(0, TG_smlUnlockReadBuffer(id, length));
        if (!wbxml) return bytes;
        // The exchange goes through files in the working directory, under the same fixed names for
        // each message, so a later message replaces the earlier one.
        tavi::test::put("msg.wbxml", bytes);
        EXPECT_EQ(0, run("wbxml2xml -o msg.xml msg.wbxml"));
        // --noout only checks the document, and --nonet keeps xmllint from fetching a DTD over the
        // network.
        EXPECT_EQ(0, run("xmllint --nonet --noout msg.xml"));
        return tavi::test::slurp("msg.xml");
    }

    // A complete message with a header and no commands, for tests that only look at SyncHdr.
    std::string message() {
        EXPECT_EQ(0, SESS_prepareMessage(s));
        return finish();
    }

    SessionEngine engine;
    SessionTree tree;
    // Borrowed from the session context, so the fixture does not free it.
    SESS_SessionData *s = nullptr;
    SmlInstanceId id = 0;
    bool wbxml = false;
};

TEST_F(Header, MessagesNumberedWithLimitsAndNoCredentials) {
    s->clientAuthCode = 0;
    // A leftover count from an earlier message, which preparing the next one must set back to 0.
    s->cmdCount = 5;
    ASSERT_EQ(0, SESS_prepareMessage(s));
    EXPECT_EQ(0u, s->cmdCount);
    ASSERT_EQ(0, SESS_prepareAlert(s, 1201, nullptr));
    std::string xml = finish();
    std::string hdr = block(xml, "SyncHdr");
    ASSERT_FALSE(hdr.empty()) << xml;
    // Comparing with a one-element list checks the number as well as the text: a missing or
    // repeated element fails too.
    EXPECT_EQ(std::vector<std::string>{"1.2"}, texts(hdr, "VerDTD"));
    EXPECT_EQ(std::vector<std::string>{"DM/1.2"}, texts(hdr, "VerProto"));
    EXPECT_EQ(std::vector<std::string>{kSessionIdText}, texts(hdr, "SessionID"));
    EXPECT_EQ(std::vector<std::string>{"1"}, texts(hdr, "MsgID"));
    // LocURI occurs under both Target and Source, so the parent is cut out first to tell the two
    // apart.
    EXPECT_EQ(std::vector<std::string>{kServerUri}, texts(block(hdr, "Target"), "LocURI"));
    EXPECT_EQ(std::vector<std::string>{kDeviceId}, texts(block(hdr, "Source"), "LocURI"));
    EXPECT_TRUE(texts(hdr, "LocName").empty()) << hdr;
    EXPECT_TRUE(block(hdr, "Cred").empty()) << hdr;
    EXPECT_TRUE(texts(hdr, "RespURI").empty()) << hdr;
    // A plain text search, because the element helpers would pass over an empty <NoResp/>.
    EXPECT_EQ(hdr.find("NoResp"), std::string::npos) << hdr;
    // The defaults are stated too.
    EXPECT_EQ(std::vector<std::string>{"3000"}, texts(hdr, "MaxMsgSize"));
    EXPECT_EQ(std::vector<std::string>{"100000"}, texts(hdr, "MaxObjSize"));
    // Alert 1201 without text has no item.
    std::string alert = block(xml, "Alert");
    EXPECT_EQ(std::vector<std::string>{"1"}, texts(alert, "CmdID"));
    EXPECT_EQ(std::vector<std::string>{"1201"}, texts(alert, "Data"));
    EXPECT_TRUE(block(alert, "Item").empty()) << alert;

    // The second message takes MsgID 2, the command ids go on, changed limits are read anew.
    ASSERT_EQ(0, QXA_Config_setIU32("maxmsgsize", 10000));
    ASSERT_EQ(0, SESS_prepareMessage(s));
    ASSERT_EQ(0, SESS_prepareAlert(s, 1223, "./Ext/Leaf1"));
    xml = finish();
    hdr = block(xml, "SyncHdr");
    EXPECT_EQ(std::vector<std::string>{"2"}, texts(hdr, "MsgID"));
    EXPECT_EQ(std::vector<std::string>{"10000"}, texts(hdr, "MaxMsgSize"));
    alert = block(xml, "Alert");
    EXPECT_EQ(std::vector<std::string>{"2"}, texts(alert, "CmdID"));
    EXPECT_EQ(std::vector<std::string>{"1223"}, texts(alert, "Data"));
    EXPECT_EQ(std::vector<std::string>{"./Ext/Leaf1"}, texts(block(alert, "Target"), "LocURI"));
    // Both counters hold the next number to give out. Two messages with one alert each have used 1
    // and 2, and unlike cmdCount the command id does not restart with a message.
    EXPECT_EQ(3u, s->nextMsgId);
    EXPECT_EQ(3u, s->nextCmdId);
}

TEST_F(Header, BasicCredentials) {
    s->clientAuthCode = 1;
    const std::string hdr = block(message(), "SyncHdr");
    const std::string cred = block(hdr, "Cred");
    ASSERT_FALSE(cred.empty()) << hdr;
    EXPECT_EQ(std::vector<std::string>{"syncml:auth-basic"}, texts(cred, "Type"));
    EXPECT_EQ(std::vector<std::string>{"b64"}, texts(cred, "Format"));
    EXPECT_EQ(std::vector<std::string>{base64(std::string(kClientName) + ":" + kClientSecret)},
              texts(cred, "Data"));
    // Basic credentials already carry the account name inside Data, so Source has no LocName; the
    // MD5 form below does need it.
    EXPECT_TRUE(texts(block(hdr, "Source"), "LocName").empty()) << hdr;
}

// The expected MD5 credentials of the client with the nonce bytes.
std::string md5Cred(const std::string &nonce) {
    // The inner digest is base64 text before it is joined with ":" and the nonce, while the nonce
    // goes in as raw bytes. Only the outer result is encoded again for sending.
    return base64(md5(base64(md5(std::string(kClientName) + ":" + kClientSecret)) + ":" + nonce));
}

TEST_F(Header, Md5CredentialsWithTheChallengesNonce) {
    s->clientAuthCode = 2;
    // Five letters, a zero byte and ten more characters make 16. Without the length the string
    // would end after "fresh", and a nonce cut at its first zero would go unnoticed.
    const std::string nonce = std::string("fresh\0nonce-1234", 16);
    s->chalMeta = static_cast<SESS_Meta *>(QXA_PL_malloc(sizeof(SESS_Meta)));
    // The fields not set below must be null or zero, since malloc leaves them undefined.
    std::memset(s->chalMeta, 0, sizeof *s->chalMeta);
    s->chalMeta->type = QXA_UTL_strdup("syncml:auth-md5");
    // The nonce is stored in base64, as a challenge carries it, while the expected digest takes
    // the decoded bytes. The account has a nonce too, so a match also shows that the challenge's
    // nonce comes first.
    s->chalMeta->nextNonce = QXA_UTL_strdup(base64(nonce).c_str());
    const std::string hdr = block(message(), "SyncHdr");
    const std::string cred = block(hdr, "Cred");
    ASSERT_FALSE(cred.empty()) << hdr;
    EXPECT_EQ(std::vector<std::string>{"syncml:auth-md5"}, texts(cred, "Type"));
    EXPECT_EQ(std::vector<std::string>{"b64"}, texts(cred, "Format"));
    EXPECT_EQ(std::vector<std::string>{md5Cred(nonce)}, texts(cred, "Data"));
    // A digest does not reveal who sent it, so the account name travels in LocName.
    EXPECT_EQ(std::vector<std::string>{kClientName}, texts(block(hdr, "Source"), "LocName"));
}

TEST_F(Header, Md5WithoutAnyNonceSendsNoCredentials) {
    // The account without its client nonce.
    std::string text = sessionTreeText();
    const size_t nonce = text.find(kClientNonce);
    ASSERT_NE(std::string::npos, nonce);
    // Searches backwards from the nonce for the leaf that holds it, then forwards for its end tag,
    // so the whole leaf goes and the tree text stays well-formed.
    const size_t from = text.rfind("<leaf>", nonce);
    const size_t to = text.find("</leaf>", nonce) + std::strlen("</leaf>");
    text.erase(from, to - from);
    ASSERT_EQ(0, tree.load(text.c_str()));
    s->clientAuthCode = 2;
    const std::string hdr = block(message(), "SyncHdr");
    EXPECT_TRUE(block(hdr, "Cred").empty()) << hdr;
    EXPECT_TRUE(texts(hdr, "LocName").empty()) << hdr;
    // Leaving out the credentials does not cut the header short: the limits are still written and
    // the call succeeds.
    EXPECT_EQ(std::vector<std::string>{"3000"}, texts(hdr, "MaxMsgSize"));
}

// An HMAC covers the message itself and is sent in the transport's "x-syncml-hmac" header, so
// nothing about it appears in SyncHdr.
TEST_F(Header, HmacCredentialsStayOutOfTheHeader) {
    s->clientAuthCode = 3;
    const std::string hdr = block(message(), "SyncHdr");
    EXPECT_TRUE(block(hdr, "Cred").empty()) << hdr;
    EXPECT_TRUE(texts(hdr, "LocName").empty()) << hdr;
}

TEST_F(Header, GenericAlertWithTextOrNumber) {
    ASSERT_EQ(0, SESS_prepareMessage(s));
    // A given text is sent as "text/plain" and the number 0 beside it is not used. The second call
    // passes a null text, so 42 is written with the format "int".
    ASSERT_EQ(0, SESS_prepareAlertWithData(s, 1226, "./FwUpdate/Pkg", "critical",
                                           "org.example.report", 0, "done & dusted", "corr-1"));
    ASSERT_EQ(0, SESS_prepareAlertWithData(s, 1226, "./FwUpdate/Pkg", nullptr, "org.example.result",
                                           42, nullptr, nullptr));
    const std::vector<std::string> alerts = blocks(finish(), "Alert");
    ASSERT_EQ(2u, alerts.size());
    const std::string &text = alerts[0];
    EXPECT_EQ(std::vector<std::string>{"1"}, texts(text, "CmdID"));
    EXPECT_EQ(std::vector<std::string>{"corr-1"}, texts(text, "Correlator"));
    const std::string item = block(text, "Item");
    EXPECT_EQ(std::vector<std::string>{"./FwUpdate/Pkg"}, texts(block(item, "Source"), "LocURI"));
    EXPECT_EQ(std::vector<std::string>{"text/plain"}, texts(item, "Format"));
    EXPECT_EQ(std::vector<std::string>{"org.example.report"}, texts(item, "Type"));
    EXPECT_EQ(std::vector<std::string>{"critical"}, texts(item, "Mark"));
    // The Alert's own Data is the code; the item's the text.
    EXPECT_EQ((std::vector<std::string>{"1226", "done &amp; dusted"}), texts(text, "Data"));

    const std::string &number = alerts[1];
    EXPECT_EQ(std::vector<std::string>{"2"}, texts(number, "CmdID"));
    EXPECT_TRUE(texts(number, "Correlator").empty());
    EXPECT_EQ(std::vector<std::string>{"int"}, texts(number, "Format"));
    // A null mark or correlator leaves the element out instead of writing an empty one.
    EXPECT_TRUE(texts(number, "Mark").empty());
    EXPECT_EQ((std::vector<std::string>{"1226", "42"}), texts(number, "Data"));
}

TEST_F(Header, MultiAlertListStopsAtTheFirstFailingEntry) {
    // Entries are declared from last to first because each holds a pointer to its successor.
    SESS_AlertItemEntry second{const_cast<char *>("./Ext/B"),
                               const_cast<char *>("two"),
                               nullptr,
                               nullptr,
                               nullptr,
                               const_cast<char *>("./Ext/Target"),
                               nullptr};
    SESS_AlertItemEntry first{const_cast<char *>("./Ext/A"),
                              const_cast<char *>("one"),
                              const_cast<char *>("org.example.a"),
                              const_cast<char *>("chr"),
                              const_cast<char *>("warning"),
                              nullptr,
                              &second};
    // An item with a source but no data, which makes its alert fail.
    SESS_AlertItemEntry noData{
        const_cast<char *>("./Ext/C"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    SESS_AlertItemEntry fine{const_cast<char *>("./Ext/D"),
                             const_cast<char *>("four"),
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};
    SESS_AlertEntry third{&fine, nullptr, nullptr};
    SESS_AlertEntry failing{&noData, nullptr, &third};
    // The order in the list is written, failing, third: one good entry before the failure and one
    // after it.
    SESS_AlertEntry written{&first, const_cast<char *>("corr-A"), &failing};

    ASSERT_EQ(0, SESS_prepareMessage(s));
    // The missing data is reported with the out-of-memory code although no allocation was refused.
    EXPECT_EQ(kQxaNoMemory, SESS_prepareMultipleAlertsWithMultipleItems(s, 1226, &written));
    const std::string xml = finish();
    const std::vector<std::string> alerts = blocks(xml, "Alert");
    // The alert before the failure stays in the message, and the failing one leaves no partial
    // Alert behind.
    ASSERT_EQ(1u, alerts.size()) << xml;
    EXPECT_EQ(std::vector<std::string>{"corr-A"}, texts(alerts[0], "Correlator"));
    const std::vector<std::string> items = blocks(alerts[0], "Item");
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(std::vector<std::string>{"./Ext/A"}, texts(block(items[0], "Source"), "LocURI"));
    EXPECT_EQ(std::vector<std::string>{"one"}, texts(items[0], "Data"));
    EXPECT_EQ(std::vector<std::string>{"org.example.a"}, texts(items[0], "Type"));
    EXPECT_EQ(std::vector<std::string>{"warning"}, texts(items[0], "Mark"));
    EXPECT_TRUE(block(items[0], "Target").empty());
    EXPECT_EQ(std::vector<std::string>{"./Ext/Target"}, texts(block(items[1], "Target"), "LocURI"));
    // With type, format and mark all null, the item gets no Meta element at all.
    EXPECT_TRUE(block(items[1], "Meta").empty()) << items[1];
    EXPECT_FALSE(xml.find("./Ext/D") != std::string::npos);
}

TEST_F(Header, WriterFailureIsReturned) {
    // A workspace too small for the header: the toolkit's failure comes back unchanged and the
    // message counter has still moved on.
    SmlInstanceId tiny = newInstance(64, "TINY");
    // The session is pointed at the small instance for this one call.
    s->instanceId = tiny;
    const uint16_t result = SESS_prepareMessage(s);
    EXPECT_NE(0, result);
    EXPECT_NE(kQxaNoMemory, result);
    EXPECT_EQ(2u, s->nextMsgId);
    // TearDown only terminates `id`, so the extra instance is closed here and the session is
    // pointed back at the fixture's own.
    EXPECT_EQ(0, TG_smlTerminateInstance(tiny));
    s->instanceId = id;
}

TEST_F(Header, VersionIndexAndContentType) {
    EXPECT_EQ(3, SESS_protoToSmlVersion());
    SmlPcdata *proto = SESS_Context_getProtoPcdata();
    // The index follows the protocol text at the time of the call: "DM/1.2" gives 3 and "DM/1.1"
    // gives 2. The text is shared through the session context, so it is set back afterwards.
    proto->content = const_cast<char *>("DM/1.1");
    EXPECT_EQ(2, SESS_protoToSmlVersion());
    proto->content = const_cast<char *>("DM/1.2");

    TDM_DmState *state = TDM_Context_getDmState();
    ASSERT_NE(nullptr, state);
    // The content type depends on this flag of the DM state, not on the encoding the fixture's
    // instance was opened with.
    state->isWbxml = 1;
    EXPECT_STREQ("application/vnd.syncml.dm+wbxml", getDmContentType());
    state->isWbxml = 0;
    EXPECT_STREQ("application/vnd.syncml.dm+xml", getDmContentType());
}

}  // namespace
