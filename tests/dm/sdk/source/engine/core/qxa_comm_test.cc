// HTTP parameter blocks: defaults after engine creation, the text and flag setters of both blocks,
// the credential rule (Basic stored as Base64, level 2 and unknown levels leave no credential),
// no password or credential in any log line, header observers, the retry callback, and every call
// without a comm context.
#include "dm/sdk/source/engine/core/qxa_comm.h"

#include <gtest/gtest.h>

#include <string>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::LogCapture;

// Every test in this fixture runs against a freshly created engine, so settings made in one test
// do not carry over to the next. Raising the log level to verbose lets the log checks see
// low-level lines too, and the level is put back to info afterwards because it outlives the
// engine.
class Comm : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(QXA_create(nullptr), 0);
        QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_VERBOSE);
    }
    // GoogleTest runs this even when the ASSERT in SetUp fails, so QXA_destroy can also follow a
    // failed QXA_create.
    void TearDown() override {
        QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_INFO);
        QXA_destroy();
    }
};

TEST_F(Comm, DefaultsAfterCreation) {
    // The version is read from the engine, so a version change does not break this test. As agent
    // is a std::string, the comparisons below check text, not pointers.
    const std::string agent = std::string("Tallgrass Software Skyreach(TM) ") + QXA_getVersion();
    EXPECT_EQ(QXA_Config_getOMADMUserAgentName(), agent);
    EXPECT_EQ(QXA_Config_getOMADLUserAgentName(), agent);
    EXPECT_EQ(QXA_Config_getDMProxy(), nullptr);
    EXPECT_EQ(QXA_Config_getIsHttpsMandatory(), 0);
    EXPECT_EQ(QXA_Comm_getDmParams()->connTimeoutMS, 0);
    // The two parameter blocks must be separate objects, or a DM setting would overwrite its DL
    // counterpart.
    EXPECT_NE(QXA_Comm_getDmParams(), QXA_Comm_getDlParams());
}

TEST_F(Comm, TextAndFlagSetters) {
    EXPECT_EQ(QXA_Config_setOMADMUserAgentName("dm-agent"), 0);
    EXPECT_EQ(QXA_Config_setOMADLUserAgentName("dl-agent"), 0);
    EXPECT_EQ(QXA_Config_setDMProxy("10.0.0.1:8080"), 0);
    EXPECT_EQ(QXA_Config_setDLProxy("10.0.0.2:8080"), 0);
    EXPECT_STREQ(QXA_Config_getOMADMUserAgentName(), "dm-agent");
    EXPECT_STREQ(QXA_Config_getOMADLUserAgentName(), "dl-agent");
    EXPECT_STREQ(QXA_Config_getDMProxy(), "10.0.0.1:8080");
    EXPECT_STREQ(QXA_Config_getDLProxy(), "10.0.0.2:8080");
    // Passing null clears a proxy that was set before and counts as success.
    EXPECT_EQ(QXA_Config_setDMProxy(nullptr), 0);
    EXPECT_EQ(QXA_Config_getDMProxy(), nullptr);
    EXPECT_EQ(QXA_Config_setIsHttpsMandatory(1), 0);
    EXPECT_EQ(QXA_Config_getIsHttpsMandatory(), 1);
    // The HTTPS flag and the idle timeout each have one setter for both blocks, unlike the agent
    // names and proxies, so the DL block is read directly to prove it was written too.
    EXPECT_EQ(QXA_Comm_getDlParams()->isHttpsMandatory, 1);
    EXPECT_EQ(QXA_Config_setConnIdleTimeout(30000), 0);
    EXPECT_EQ(QXA_Comm_getDmParams()->connTimeoutMS, 30000);
    EXPECT_EQ(QXA_Comm_getDlParams()->connTimeoutMS, 30000);
}

TEST_F(Comm, CredentialRule) {
    using Setter = uint16_t (*)(int32_t, const char *, const char *);
    // Four setters write to only two blocks: each block holds an HTTP credential and a proxy
    // credential side by side. The proxy flag tells the loop which pair of fields to read back.
    struct Block {
        const char *name;
        Setter set;
        QXA_CommParams *params;
        bool proxy;
    } blocks[] = {
        {"dm http", QXA_Config_setDMHttpAuthentication, QXA_Comm_getDmParams(), false},
        {"dl http", QXA_Config_setDLHttpAuthentication, QXA_Comm_getDlParams(), false},
        {"dm proxy", QXA_Config_setDMProxyAuthentication, QXA_Comm_getDmParams(), true},
        {"dl proxy", QXA_Config_setDLProxyAuthentication, QXA_Comm_getDlParams(), true},
    };
    // The stored text is Base64 of user, colon, password, with null taken as empty: "u" and "p"
    // give "u:p", stored as "dTpw"; "u" and null give "u:", stored as "dTo="; two nulls leave ":",
    // stored as "Og==". Level 0 succeeds but stores nothing, while refused levels return an error
    // and also end at level 0 with a null credential.
    struct Case {
        int32_t level;
        const char *user;
        const char *password;
        uint16_t result;
        int32_t storedLevel;
        const char *stored;
    } cases[] = {
        {1, "Aladdin", "open sesame", 0, 1, "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {2, "Aladdin", "open sesame", kQxaNotSupported, 0, nullptr},
        {1, "u", "p", 0, 1, "dTpw"},
        {1, "u", nullptr, 0, 1, "dTo="},
        {1, nullptr, nullptr, 0, 1, "Og=="},
        {3, "u", "p", kQxaBadArgument, 0, nullptr},
        {-1, "u", "p", kQxaBadArgument, 0, nullptr},
        {0, "u", "p", 0, 0, nullptr},
    };
    for (const Block &b : blocks) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(b.name) + " level " + std::to_string(c.level));
            // Created before the first setter call, so log lines about the old credential are
            // checked as well as those about the new one.
            LogCapture cap;
            // Start from a Basic credential each time: every outcome must replace it.
            ASSERT_EQ(b.set(1, "old", "secret-old"), 0);
            EXPECT_EQ(b.set(c.level, c.user, c.password), c.result);
            int32_t level = b.proxy ? b.params->proxyAuthLevel : b.params->authLevel;
            const char *stored =
                b.proxy ? b.params->proxyUsernamePassword : b.params->userNamePassword;
            EXPECT_EQ(level, c.storedLevel);
            // EXPECT_STREQ accepts null only against null, so an empty string left behind in place
            // of a cleared credential would fail.
            EXPECT_STREQ(stored, c.stored);
            EXPECT_FALSE(cap.contains("open sesame")) << cap.dump();
            EXPECT_FALSE(cap.contains("secret-old")) << cap.dump();
            if (c.stored != nullptr) {
                // Base64 can be decoded by anyone, so the encoded form must stay out of the log
                // just like the password.
                EXPECT_FALSE(cap.contains(c.stored)) << cap.dump();
            }
            // Proves that the setter did log and the capture worked; without it, the absence
            // checks above would pass on an empty log.
            EXPECT_TRUE(cap.contains("level=")) << cap.dump();
        }
    }
}

TEST_F(Comm, DumpShowsNoCredential) {
    ASSERT_EQ(QXA_Config_setDMHttpAuthentication(1, "Aladdin", "open sesame"), 0);
    LogCapture cap;
    QXA_Config_dumpCommConfiguration();
    EXPECT_TRUE(cap.contains("+QXA_Config_dumpCommConfiguration")) << cap.dump();
    EXPECT_TRUE(cap.contains("dmParams->authLevel=1")) << cap.dump();
    EXPECT_TRUE(cap.contains("dmParams->proxy=[null]")) << cap.dump();
    EXPECT_TRUE(cap.contains("dlParams->connTimeoutMS=0")) << cap.dump();
    // The dump may tell whether a credential exists, but not its text: DM was given one above and
    // DL was not.
    EXPECT_TRUE(cap.contains("dmParams->userNamePassword=[set]")) << cap.dump();
    EXPECT_TRUE(cap.contains("dlParams->userNamePassword=[not set]")) << cap.dump();
    EXPECT_FALSE(cap.contains("QWxhZGRpbjpvcGVuIHNlc2FtZQ==")) << cap.dump();
    EXPECT_FALSE(cap.contains("open sesame")) << cap.dump();
    EXPECT_TRUE(cap.contains("-QXA_Config_dumpCommConfiguration")) << cap.dump();
}

int32_t observerA(void *, void *) { return 0; }
int32_t observerB(void *, void *) { return 0; }

// Counts the registrations of one callback. Unregistering leaves a null item in the list, so count
// covers emptied slots too and each item needs the null check before it is read.
size_t liveEntries(const QXA_CommParams *p, QXA_HttpHeadersObserverCB cb) {
    size_t n = 0;
    for (uint32_t i = 0; i < p->httpHeadersObservers->count; ++i) {
        auto *e = static_cast<QXA_HttpHeadersObserver *>(p->httpHeadersObservers->items[i]);
        if (e != nullptr && e->callback == cb) ++n;
    }
    return n;
}

TEST_F(Comm, HeaderObservers) {
    int token = 0;
    QXA_CommParams *dm = QXA_Comm_getDmParams();
    EXPECT_EQ(QXA_Comm_unregisterHttpHeadersObserver(observerA, dm), kQxaNotHandled);
    EXPECT_EQ(QXA_Comm_registerHttpHeadersObserver(observerA, &token, dm), 0);
    EXPECT_EQ(QXA_Comm_registerHttpHeadersObserver(observerA, &token, dm), 0);
    EXPECT_EQ(QXA_Comm_registerHttpHeadersObserver(observerB, nullptr, dm), 0);
    // Registering the same callback twice makes two entries, and unregistering removes just one:
    // A, A, B becomes one A and one B in three slots.
    EXPECT_EQ(QXA_Comm_unregisterHttpHeadersObserver(observerA, dm), 0);
    EXPECT_EQ(liveEntries(dm, observerA), 1u);
    EXPECT_EQ(liveEntries(dm, observerB), 1u);
    EXPECT_EQ(dm->httpHeadersObservers->count, 3u);  // the emptied slot stays
    EXPECT_EQ(QXA_Comm_registerHttpHeadersObserver(observerA, nullptr, nullptr), kQxaNotHandled);
    EXPECT_EQ(QXA_Comm_registerHttpHeadersObserver(nullptr, nullptr, dm), kQxaBadArgument);
    EXPECT_EQ(QXA_Comm_unregisterHttpHeadersObserver(observerA, nullptr), kQxaNotHandled);

    // The public entry points act on both blocks.
    EXPECT_EQ(QXA_registerHttpHeadersObserver(observerB, nullptr), 0);
    // DM still had one observerB from the direct registration, so the public call brings it to
    // two, while DL goes from none to one.
    EXPECT_EQ(liveEntries(dm, observerB), 2u);
    EXPECT_EQ(liveEntries(QXA_Comm_getDlParams(), observerB), 1u);
    EXPECT_EQ(QXA_unregisterHttpHeadersObserver(observerB), 0);
    EXPECT_EQ(liveEntries(QXA_Comm_getDlParams(), observerB), 0u);
}

// Used only for its address; the tests check that it is stored and returned, not that it is
// called.
int32_t retry(void *, int32_t, int16_t, int32_t) { return 1; }

TEST_F(Comm, RetryCallback) {
    int token = 0;
    EXPECT_EQ(QXA_Comm_getConnectionRetryNotifyCB(), nullptr);
    EXPECT_EQ(QXA_registerConnectionRetryNotify(retry, &token), 0);
    EXPECT_EQ(QXA_Comm_getConnectionRetryNotifyCB(), retry);
    EXPECT_EQ(QXA_Comm_getConnectionRetryNotifyContext(), &token);
}

// Uses plain TEST instead of the fixture so that no engine is created here. It relies on the
// fixture's TearDown having destroyed the engine of any test that ran earlier in the same process.
TEST(CommWithoutContext, EveryCallReportsIt) {
    EXPECT_EQ(QXA_Comm_getDmParams(), nullptr);
    EXPECT_EQ(QXA_Config_setOMADMUserAgentName("a"), kQxaNotHandled);
    EXPECT_EQ(QXA_Config_setDLProxy("a"), kQxaNotHandled);
    EXPECT_EQ(QXA_Config_setIsHttpsMandatory(1), kQxaNotHandled);
    EXPECT_EQ(QXA_Config_setConnIdleTimeout(1), kQxaNotHandled);
    EXPECT_EQ(QXA_Config_setDMHttpAuthentication(1, "u", "p"), kQxaNotHandled);
    // Registering the retry callback reports a missing context with its own code, unlike the
    // configuration setters above.
    EXPECT_EQ(QXA_Comm_registerConnectionRetryNotify(retry, nullptr), kQxaNoContext);
    // Getters have no error code to return, so without a context they give null or 0, the same
    // values as an unset option.
    EXPECT_EQ(QXA_Config_getDMProxy(), nullptr);
    EXPECT_EQ(QXA_Config_getIsHttpsMandatory(), 0);
    EXPECT_EQ(QXA_Comm_getConnectionRetryNotifyCB(), nullptr);
    LogCapture cap;
    QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_VERBOSE);
    QXA_Config_dumpCommConfiguration();
    // There is no TearDown here to restore the level, so it is done by hand.
    QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_INFO);
    QXA_Comm_term();
}

}  // namespace
