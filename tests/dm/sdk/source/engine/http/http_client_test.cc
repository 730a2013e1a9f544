// HTTP client without the Java side: creation without a registered proxy makes no context, URLs
// are split and checked before they are opened, a broken connection is reported once (a peer's
// close as 0x6303), redirects are refused to plain http from https or while HTTPS is mandatory and
// beyond the limit, the server credentials stay with their origin, and the request dump in the
// log shows no credential.
#include "dm/sdk/source/engine/http/http_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "tests/dm/sdk/source/engine/http/http_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::LogCapture;
using tavi::test::http::ContextTest;
using tavi::test::http::Event;
using tavi::test::http::Fed;
using tavi::test::http::feed;

class Client : public ContextTest {
  protected:
    QXA_HTTP_Context *context(const char *url, uint32_t method = QXA_HTTP_METHOD_GET) {
        return keptContext(url, method);
    }
};

TEST_F(Client, InitWithoutARegisteredProxyMakesNoContext) {
    // The non-null start value proves that init itself writes null on failure. Starting from
    // nullptr, the check on context would pass even if init left the pointer alone.
    QXA_HTTP_Context *context = reinterpret_cast<QXA_HTTP_Context *>(&recorder_);
    EXPECT_EQ(QXA_HTTP_init(&context, &recorder_.observer(), nullptr), kQxaNoContext);
    EXPECT_EQ(context, nullptr);

    // notifyCommBroken is optional: the arguments pass and the missing proxy is the failure.
    QXA_CommObserver optional = recorder_.observer();
    optional.notifyCommBroken = nullptr;
    EXPECT_EQ(QXA_HTTP_init(&context, &optional, QXA_Comm_getDmParams()), kQxaNoContext);
    EXPECT_EQ(context, nullptr);
    EXPECT_TRUE(recorder_.events.empty());

    // Each half lacks exactly one callback, because the copy is refreshed from the recorder before
    // notifyTransport is cleared. The proxy is missing here too, so kQxaBadArgument instead of
    // kQxaNoContext shows that the arguments are checked first.
    QXA_CommObserver missing = recorder_.observer();
    missing.notifyCommClosed = nullptr;
    EXPECT_EQ(QXA_HTTP_init(&context, &missing, nullptr), kQxaBadArgument);
    missing = recorder_.observer();
    missing.notifyTransport = nullptr;
    EXPECT_EQ(QXA_HTTP_init(&context, &missing, nullptr), kQxaBadArgument);
    EXPECT_EQ(QXA_HTTP_init(&context, nullptr, nullptr), kQxaBadArgument);
    EXPECT_EQ(QXA_HTTP_init(nullptr, &recorder_.observer(), nullptr), kQxaBadArgument);

    // A Basic level without credentials fails before the layer is asked.
    QXA_CommParams params{};
    // The params are zeroed, so userNamePassword is null while the level asks for it.
    params.authLevel = 1;
    EXPECT_EQ(QXA_HTTP_init(&context, &recorder_.observer(), &params), kQxaBadArgument);
    EXPECT_EQ(context, nullptr);
    EXPECT_TRUE(recorder_.events.empty());

    // Covers both null forms: no address at all, and the address of a pointer that the failed init
    // left null. Callers can therefore clean up without checking whether init succeeded.
    QXA_HTTP_destoryContext(nullptr);
    QXA_HTTP_destoryContext(&context);
    EXPECT_EQ(QXA_HTTP_term(nullptr), 0);
}

TEST_F(Client, UrlSplit) {
    struct Case {
        // A null host marks a URL that the split rejects. A null path alone means the URL ends
        // after the host, which differs from "/" in the third row.
        const char *url;
        const char *host; /* with the port; null: none */
        const char *path;
    } cases[] = {
        {"https://dm.test:8443/a/b?c=d", "dm.test:8443", "/a/b?c=d"},
        {"http://dm.test", "dm.test", nullptr},
        {"http://dm.test/", "dm.test", "/"},
        {"HTTP://dm.test/", nullptr, nullptr},
        {"ftp://dm.test/", nullptr, nullptr},
        {"dm.test/x", nullptr, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.url);
        // The start values match no expected result, so an output that getHost leaves untouched
        // fails the case. The rejected URLs must set host and path to null and the length to 0.
        const char *host = reinterpret_cast<const char *>(1);
        const char *path = reinterpret_cast<const char *>(1);
        uint32_t length = 99;
        QXA_HTTP_getHost(k.url, &host, &length, &path);
        if (k.host == nullptr) {
            EXPECT_EQ(host, nullptr);
            EXPECT_EQ(length, 0u);
        } else {
            // The host is delivered as pointer and length, so the string is built from both. For
            // the first row the length must be 12, the size of "dm.test:8443" with its port, while
            // the path runs to its terminator.
            EXPECT_EQ(std::string(host, length), k.host);
        }
        if (k.path == nullptr) {
            EXPECT_EQ(path, nullptr);
        } else {
            EXPECT_STREQ(path, k.path);
        }
    }
    // The search is bounded by the count and not by a terminator: 'c' sits at index 3, behind the
    // zero byte at index 2. A count of 4 finds it, and a count of 3 covers only indexes 0 to 2.
    const char bytes[] = {'a', 'b', '\0', 'c'};
    EXPECT_EQ(QXA_HTTP_findchrN(bytes, 4, 'c'), bytes + 3);
    EXPECT_EQ(QXA_HTTP_findchrN(bytes, 3, 'c'), nullptr);
    EXPECT_EQ(QXA_HTTP_findchrN(nullptr, 3, 'c'), nullptr);
}

TEST_F(Client, OpenChecksTheUrl) {
    struct Case {
        const char *url;
        bool httpsMandatory;
        uint16_t result;
        // Null marks a refused URL, for which only the result and the connection id are checked.
        const char *connectionUrl;
        const char *path;
    } cases[] = {
        /* Accepted URLs reach the layer, which this context lacks (0x12). */
        {"https://dm.test:8443/a/b?c=d", false, 0x12, "https://dm.test:8443", "/a/b?c=d"},
        {"http://dm.test", false, 0x12, "http://dm.test", nullptr},
        {"https://dm.test/x", true, 0x12, "https://dm.test", "/x"},
        {"http://dm.test/x", true, kQxaNoHost, nullptr, nullptr},
        {"HTTP://dm.test/", false, kQxaNoHost, nullptr, nullptr},
        {"ftp://dm.test/", false, kQxaNoHost, nullptr, nullptr},
        {"http:///x", false, kQxaNoHost, nullptr, nullptr},
        {"http://dm.test/a b", false, kQxaNoHost, nullptr, nullptr},
        {"http://dm.test/a\r\nX-Injected: 1", false, kQxaNoHost, nullptr, nullptr},
        {"http://dm.test/a\tb", false, kQxaNoHost, nullptr, nullptr},
        {"http://dm.test/a\x7f", false, kQxaNoHost, nullptr, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.url);
        // The context starts with the URL and header length of an earlier exchange, so an accepted
        // open has to replace them and cannot pass on a blank context. The id starts at 5 because
        // both outcomes must set it to -1.
        QXA_HTTP_Context *c = context("http://previous.test/old");
        c->request.isHttpsMandatory = k.httpsMandatory;
        c->response.headerLength = 12; /* state of an earlier response */
        int32_t connId = 5;
        EXPECT_EQ(QXA_HTTP_open(c, &connId, k.url), k.result);
        EXPECT_EQ(connId, -1);
        if (k.connectionUrl != nullptr) {
            EXPECT_STREQ(c->request.url, k.connectionUrl);
            EXPECT_STREQ(c->request.path, k.path);
            EXPECT_EQ(c->response.headerLength, 0u);
        }
    }
    int32_t connId = 0;
    EXPECT_EQ(QXA_HTTP_open(nullptr, &connId, "http://h"), kQxaBadArgument);
    EXPECT_EQ(QXA_HTTP_open(context("http://h"), nullptr, "http://h"), kQxaBadArgument);
    // A failing open answers through its return value alone; the observer hears nothing of it.
    EXPECT_TRUE(recorder_.events.empty());
}

TEST_F(Client, BrokenConnectionIsReportedOnce) {
    struct Case {
        const char *name;
        // The inputs are the byte count and the layer's code as handed to analyzeReceive. A code
        // from the layer wins; with code 0, a count of 0 or -1 is reported as a peer's close, and
        // 65 exceeds the 64-byte buffer and gives 0x10.
        int32_t received;
        uint16_t layerResult;
        int32_t reported;
    } cases[] = {
        {"peer closed, layer says so", -1, kQxaCommNonFatalFirst, kQxaCommNonFatalFirst},
        {"peer closed, layer silent", 0, 0, kQxaCommNonFatalFirst},
        {"no count without a code", -1, 0, kQxaCommNonFatalFirst},
        {"Java failure", -1, kQxaTransportFatal, kQxaTransportFatal},
        {"count beyond the buffer", 65, 0, 0x10},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        recorder_.events.clear();
        QXA_HTTP_Context *c = context("http://h");
        uint8_t buffer[64] = {};
        // Starts at 9 so that the expected 0 must have been written by the call.
        uint32_t dataLength = 9;
        uint32_t contentLength = 0;
        int32_t connId = 7;
        // The return value stays 0 although the connection is broken: the break reaches the caller
        // through the observer, and a caller that looks only at the result misses it.
        EXPECT_EQ(QXA_HTTP_analyzeReceive(c, &connId, buffer, sizeof buffer, &dataLength,
                                          &contentLength, nullptr, k.received, k.layerResult),
                  0);
        EXPECT_EQ(dataLength, 0u);
        EXPECT_EQ(recorder_.events, (std::vector<Event>{{"brokenEx", 7, k.reported}}));
        // Later calls neither read the connection nor report again, until the close.
        EXPECT_EQ(QXA_HTTP_receive(c, &connId, buffer, sizeof buffer, &dataLength, &contentLength,
                                   nullptr),
                  0);
        // The return is the code passed to this call, also in the rows where the first report was
        // kQxaTransportFatal or 0x10. Only the observer is kept quiet.
        EXPECT_EQ(QXA_HTTP_analyzeReceive(c, &connId, buffer, sizeof buffer, &dataLength,
                                          &contentLength, nullptr, -1, kQxaCommNonFatalFirst),
                  kQxaCommNonFatalFirst);
        // On a broken context send refuses directly with kQxaNoContext. On a fresh one, as in
        // SendFailuresAreReportedOnceAndTheDumpShowsNoCredential, it returns 0 and reports the
        // failure as an event.
        EXPECT_EQ(QXA_HTTP_send(c, 7, nullptr, 0, QXA_HTTP_METHOD_GET, nullptr), kQxaNoContext);
        EXPECT_EQ(recorder_.events.size(), 1u);
        // The close ends the broken state by setting lastError back to 0, so the context can carry
        // another exchange.
        QXA_HTTP_close(c, 7);
        EXPECT_EQ(c->lastError, 0);
    }
}

TEST_F(Client, LayerReportWithoutCodeCountsAsPeerCloseAndIsNotRepeated) {
    QXA_HTTP_Context *c = context("http://h");
    // Code 0 from the layer must not reach the observer as a success, so it is turned into
    // kQxaCommNonFatalFirst. The events are compared only after the analysis below, which sees the
    // same break and must add nothing.
    EXPECT_EQ(QXA_HTTP_onSocketBrokenEx(c, 7, 0), 0);
    uint8_t buffer[16];
    uint32_t dataLength = 0;
    uint32_t contentLength = 0;
    int32_t connId = 7;
    EXPECT_EQ(QXA_HTTP_analyzeReceive(c, &connId, buffer, sizeof buffer, &dataLength,
                                      &contentLength, nullptr, -1, 0),
              0);
    EXPECT_EQ(recorder_.events, (std::vector<Event>{{"brokenEx", 7, kQxaCommNonFatalFirst}}));

    // Without a notifyCommBroken the old-style report arrives through notifyCommBrokenEx.
    QXA_HTTP_Context *d = context("http://h");
    d->observer.notifyCommBroken = nullptr;
    recorder_.events.clear();
    // The third argument, 1, is not passed on as a code; it arrives as kQxaTransportFatal.
    EXPECT_EQ(QXA_HTTP_onSocketBroken(d, 3, 1), 0);
    EXPECT_EQ(recorder_.events, (std::vector<Event>{{"brokenEx", 3, kQxaTransportFatal}}));
}

TEST_F(Client, RedirectsThatAreRefused) {
    struct Case {
        const char *name;
        const char *from;
        bool httpsMandatory;
        const char *location;
        int32_t error;
    } cases[] = {
        {"https to http", "https://dm.test/a", false, "http://dm.test/b", kQxaBadRedirect},
        {"http while https is mandatory", "https://dm.test/a", true, "http://other.test/",
         kQxaBadRedirect},
        {"space in the location", "http://dm.test/a", false, "http://dm.test/a b", kQxaBadRedirect},
        {"control byte in the location", "http://dm.test/a", false, "http://dm.test/\x01",
         kQxaBadRedirect},
        {"empty location", "http://dm.test/a", false, "", kQxaBadRedirect},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        recorder_.events.clear();
        QXA_HTTP_Context *c = context(k.from, QXA_HTTP_METHOD_POST);
        c->request.isHttpsMandatory = k.httpsMandatory;
        // The response is well formed apart from the location, so the refusal can come only from
        // the redirect rules. A redirect that is followed would leave kQxaNoContext in
        // fed.results, as the next test shows.
        const Fed fed = feed(c, recorder_,
                             std::string("HTTP/1.1 302 Found\r\nLocation: ") + k.location +
                                 "\r\nContent-Length: 0\r\n\r\n",
                             {});
        /* Refused before the connection is closed: no close, no open, one report. */
        EXPECT_EQ(recorder_.events, (std::vector<Event>{{"brokenEx", 7, k.error}}));
        EXPECT_TRUE(fed.results.empty());
        // A refused redirect leaves the request in place, unlike a failed header build, which
        // clears it.
        EXPECT_NE(c->request.url, nullptr);
    }
}

TEST_F(Client, SixthRedirectOfAContextIsRefusedWithStatus404) {
    QXA_HTTP_Context *c = context("http://dm.test/a", QXA_HTTP_METHOD_POST);
    const std::string redirect =
        "HTTP/1.1 302 Found\r\nLocation: http://dm.test/b\r\nContent-Length: 0\r\n\r\n";
    // Five redirects are followed and the sixth is refused. Each round closes the connection, so
    // the count has to survive QXA_HTTP_close; a close that reset it would let a redirect loop run
    // on.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // Followed: this context has no layer, so the new open fails and the receive says so.
        const Fed fed = feed(c, recorder_, redirect, {});
        EXPECT_EQ(fed.results, std::vector<uint16_t>{kQxaNoContext});
        EXPECT_TRUE(fed.errors.empty());
        EXPECT_TRUE(QXA_HTTP_isRedirect(c));
        QXA_HTTP_close(c, 7);
    }
    const Fed sixth = feed(c, recorder_, redirect, {});
    EXPECT_EQ(sixth.errors, std::vector<int32_t>{kQxaBadRedirect});
    // The status is 404 although the server answered 302, so a caller that reads only the status
    // still sees a failed request.
    uint32_t status = 0;
    ASSERT_EQ(QXA_HTTP_getStatusCode(c, &status), 0);
    EXPECT_EQ(status, 404u);
    EXPECT_EQ(QXA_HTTP_getStatusCode(nullptr, &status), kQxaBadArgument);
    EXPECT_FALSE(QXA_HTTP_isRedirect(nullptr));

    // A limit lowered after a redirect was counted stops the following too.
    QXA_HTTP_Context *d = context("http://dm.test/a");
    // The count of 3 is already past the limit of 2, so a check for equality would let this
    // redirect through.
    d->response.redirectCount = 3;
    d->response.maxRedirections = 2;
    d->response.redirectUrl = QXA_UTL_strdup("http://dm.test/c");
    int32_t connId = 7;
    EXPECT_EQ(QXA_HTTP_redirectRequest(d, &connId, nullptr), kQxaBadRedirect);
    // The refusal also drops the stored location. The second call then has no URL to follow and
    // fails with kQxaBadArgument, not with kQxaBadRedirect again.
    EXPECT_EQ(d->response.redirectUrl, nullptr);
    EXPECT_EQ(QXA_HTTP_redirectRequest(d, &connId, nullptr), kQxaBadArgument);
}

TEST_F(Client, ServerCredentialsStayWithTheirOrigin) {
    struct Case {
        const char *from;
        const char *location;
        bool omitted;
    } cases[] = {
        {"http://dm.test", "http://dm.test/next", false},
        {"http://DM.Test", "http://dm.test:80/next", false},
        {"https://dm.test:443", "https://DM.TEST/x", false},
        {"http://dm.test:8080", "http://dm.test:8080?x", false},
        {"http://dm.test", "http://other.test/", true},
        {"http://dm.test", "http://dm.test:8080/", true},
        {"http://dm.test", "https://dm.test/", true},
        {"http://dm.test:8080", "http://dm.test/", true},
        {"http://dm.test", "http://dm.test.evil/", true},
        {"http://[::1]:80", "http://[::1]/x", false},
        {"http://[::1]", "http://[::2]/x", true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.from) + " -> " + k.location);
        QXA_HTTP_Context *c = context(k.from, QXA_HTTP_METHOD_POST);
        c->request.authLevel = 1;
        c->request.userNamePassword = QXA_UTL_strdup("dTpw");
        // The new open fails for lack of a layer, but the decision about the credentials is
        // already made by then and can be read from the flag.
        feed(c, recorder_,
             std::string("HTTP/1.1 302 Found\r\nLocation: ") + k.location + "\r\n\r\n", {});
        EXPECT_EQ(c->request.omitAuthorization != 0, k.omitted);
        // The exchange ends: the next one sends the credentials again.
        c->response.isRedirect = 0;
        QXA_HTTP_close(c, 7);
        EXPECT_EQ(c->request.omitAuthorization, 0u);
    }
}

// An observer result other than 0 stops the send. The value is used for nothing else here, so
// finding it in the event proves that it was passed on unchanged.
int32_t failingHeaders(void *, void *) { return 0x6123; }

TEST_F(Client, SendFailuresAreReportedOnceAndTheDumpShowsNoCredential) {
    // The level is global, so it is raised before the send that should be dumped and set to INFO
    // at the end for the tests that follow.
    QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_VERBOSE);
    LogCapture capture;
    QXA_HTTP_Context *c = context("http://dm.test/dm", QXA_HTTP_METHOD_POST);
    c->request.authLevel = 1;
    c->request.userNamePassword = QXA_UTL_strdup("QWgmTVQrizupeAZnTFYvy4DjXS==");
    const uint8_t body[] = "<SyncML/>";
    // The size leaves out the terminator of the literal, giving 9 bytes. The send returns 0, and
    // the missing layer shows only in the event.
    EXPECT_EQ(QXA_HTTP_send(c, 7, body, sizeof body - 1, QXA_HTTP_METHOD_POST, "text/xml"), 0);
    EXPECT_EQ(recorder_.events, (std::vector<Event>{{"brokenEx", 7, kQxaNoContext}}));
    // This check has to hold for the next two to mean anything: an empty log would show no
    // credential either. The dump is written as hex bytes, so the credential is searched for both
    // as the text "QWxh" and as its bytes 51 57 78 68.
    EXPECT_TRUE(capture.contains("50 4F 53 54 20 2F 64 6D")) << capture.dump(); /* "POST /dm" */
    EXPECT_FALSE(capture.contains("QWxh")) << capture.dump();
    EXPECT_FALSE(capture.contains("51 57 78 68")) << capture.dump();
    // The body and Accept type are kept for a redirect.
    ASSERT_EQ(c->request.bodyLength, sizeof body - 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(c->request.body), c->request.bodyLength),
              "<SyncML/>");
    EXPECT_STREQ(c->request.acceptMimeType, "text/xml");
    // An unknown method and a null context are refused by the return value, without a further
    // event.
    EXPECT_EQ(QXA_HTTP_send(c, 7, nullptr, 0, 3, nullptr), kQxaBadArgument);
    EXPECT_EQ(QXA_HTTP_send(nullptr, 7, nullptr, 0, 0, nullptr), kQxaBadArgument);
    EXPECT_EQ(recorder_.events.size(), 1u);

    // A header observer that fails makes the send report its result.
    QXA_HTTP_Context *d = context("http://dm.test/dm", QXA_HTTP_METHOD_POST);
    QXA_UTL_DynArray *list = QXA_UTL_DynArray_create();
    QXA_HttpHeadersObserver entry = {failingHeaders, nullptr};
    QXA_UTL_DynArray_appendItem(list, &entry);
    // The context only borrows the list; the test destroys it itself once the send is over.
    d->request.headersObservers = list;
    recorder_.events.clear();
    EXPECT_EQ(QXA_HTTP_send(d, 4, body, sizeof body - 1, QXA_HTTP_METHOD_POST, nullptr), 0);
    EXPECT_EQ(recorder_.events, (std::vector<Event>{{"brokenEx", 4, 0x6123}}));
    // A failed header build clears the request, so the context needs a new URL before it can send
    // again.
    EXPECT_EQ(d->request.url, nullptr);
    QXA_UTL_DynArray_destroy(list);
    QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_INFO);
}

}  // namespace

TEST_F(Client, ANewExchangeDropsWhatAnUnansweredRedirectKept) {
    QXA_HTTP_Context *c = context("http://dm.test/a", QXA_HTTP_METHOD_POST);
    c->request.authLevel = 1;
    c->request.userNamePassword = QXA_UTL_strdup("dTpw");
    // The Accept type and a 3-byte body are planted as an earlier send would have kept them for a
    // redirect. They are allocated with the QXA_UTL functions because the open below releases
    // them.
    c->request.acceptMimeType = QXA_UTL_strdup("text/old");
    c->request.body = static_cast<uint8_t *>(QXA_UTL_calloc(3));
    c->request.bodyLength = 3;
    // The redirect's open fails (no layer here): the chain ends without an answer.
    const Fed fed =
        feed(c, recorder_, "HTTP/1.1 302 Found\r\nLocation: http://b.test/\r\n\r\n", {});
    EXPECT_EQ(fed.results, std::vector<uint16_t>{kQxaNoContext});
    QXA_HTTP_close(c, 7);
    // The close alone does not end the chain: the redirect flag and the omitted credentials are
    // both still set, which leaves the cleanup to the next open.
    ASSERT_TRUE(QXA_HTTP_isRedirect(c));
    ASSERT_EQ(c->request.omitAuthorization, 1u);

    int32_t connId = 0;
    // The open drops the old state even though it fails itself, and stores the new URL. If the
    // state stayed, the request to dm.test would go out without its credentials and could carry
    // the old body and Accept type.
    EXPECT_EQ(QXA_HTTP_open(c, &connId, "http://dm.test/next"), kQxaNoContext);
    EXPECT_FALSE(QXA_HTTP_isRedirect(c));
    EXPECT_EQ(c->request.omitAuthorization, 0u);
    EXPECT_EQ(c->request.acceptMimeType, nullptr);
    EXPECT_EQ(c->request.body, nullptr);
    EXPECT_STREQ(c->request.url, "http://dm.test");
}
