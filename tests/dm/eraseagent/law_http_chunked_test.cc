// The lock-and-wipe engine's HTTP client without the Java side: chunked replies decode to the same
// message wherever the receive calls cut them (a chunk's data and CR in one call and its LF in the
// next included), the hand-over of a chunked body clears the buffer of a call without body bytes,
// a reset leaves nothing of a broken response for the next one, and the connection-URL observer
// rewrites or refuses the URL of an open before any connection is made.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm/eraseagent/law_conn_url.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/http/http_client.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "tests/dm/sdk/source/engine/http/http_test_util.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::http::ContextTest;
using tavi::test::http::describe;
using tavi::test::http::everySplit;
using tavi::test::http::Fed;
using tavi::test::http::feed;

const std::string kHeader = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

class LawHttp : public ContextTest {
  protected:
    QXA_HTTP_Context *context(const char *url = "http://dm.test:8080/dm") {
        return keptContext(url);
    }
};

TEST_F(LawHttp, ChunkedRepliesDecodeTheSameWhereverTheCallsCutThem) {
    struct Case {
        const char *name;
        std::string body;  // after the header
        std::string message;
    };
    const Case cases[] = {
        {"one chunk of ten bytes", "A\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
        {"several chunks, lower and upper case sizes",
         "3\r\nabc\r\na\r\n0123456789\r\n1B\r\nthe twenty-seven byte chunk\r\n0\r\n\r\n",
         "abc0123456789the twenty-seven byte chunk"},
        {"data holding CR and LF bytes", "6\r\n\r\n\r\n\r\n\r\n0\r\n\r\n", "\r\n\r\n\r\n"},
        {"lone LF after the data and the size", "2\nab\n1\r\nc\n0\n\n", "abc"},
        {"trailer after the last chunk", "4\r\nwxyz\r\n0\r\nX-Trailer: t\r\n\r\n", "wxyz"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = kHeader + c.body;
        for (const std::vector<size_t> &cuts : everySplit(reply.size())) {
            SCOPED_TRACE(describe(cuts));
            QXA_HTTP_Context *http = context();
            const Fed fed = feed(http, recorder_, reply, cuts);
            EXPECT_EQ(fed.body, c.message);
            EXPECT_TRUE(fed.errors.empty());
            EXPECT_EQ(fed.contentLength, c.message.size());
            QXA_HTTP_destoryContext(&contexts_.back());
            contexts_.pop_back();
        }
        // Every pair of cuts within the body.
        for (size_t a = kHeader.size() + 1; a < reply.size(); ++a) {
            for (size_t b = a + 1; b < reply.size(); ++b) {
                QXA_HTTP_Context *http = context();
                const Fed fed = feed(http, recorder_, reply, {a, b});
                ASSERT_EQ(fed.body, c.message) << "cuts " << a << " " << b;
                ASSERT_TRUE(fed.errors.empty()) << "cuts " << a << " " << b;
                QXA_HTTP_destoryContext(&contexts_.back());
                contexts_.pop_back();
            }
        }
    }
}

TEST_F(LawHttp, TenDataBytesAndTheCrInOneBufferTheLfInTheNext) {
    QXA_HTTP_Context *http = context();
    const std::string first = kHeader + "A\r\n0123456789\r";
    const std::string second = "\n5\r\nabcde\r\n0\r\n\r\n";
    int32_t connId = 7;
    std::vector<uint8_t> buffer(64, 0xEE);
    memcpy(buffer.data(), first.data(), first.size());
    uint32_t length = 0, contentLength = 0;
    ASSERT_EQ(QXA_HTTP_analyzeReceive(http, &connId, buffer.data(), buffer.size(), &length,
                                      &contentLength, nullptr, first.size(), 0),
              0);
    ASSERT_EQ(length, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.data()), length), "0123456789");
    EXPECT_EQ(contentLength, 0u);
    EXPECT_EQ(http->response.chunkRemaining, 0);
    EXPECT_NE(http->response.expectChunkEnd, 0u) << "the chunk's end is pending";

    buffer.assign(64, 0xEE);
    memcpy(buffer.data(), second.data(), second.size());
    ASSERT_EQ(QXA_HTTP_analyzeReceive(http, &connId, buffer.data(), buffer.size(), &length,
                                      &contentLength, nullptr, second.size(), 0),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.data()), length), "abcde");
    EXPECT_EQ(contentLength, 15u);
    EXPECT_TRUE(recorder_.brokenErrors().empty());
}

TEST_F(LawHttp, ACallWithoutBodyBytesHandsOverAClearedBuffer) {
    struct Case {
        const char *name;
        std::string bytes;
    };
    const Case cases[] = {{"header incomplete", "HTTP/1.1 200 OK\r\nTransfer-Enc"},
                          {"header ends with the call", kHeader}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QXA_HTTP_Context *http = context();
        int32_t connId = 7;
        std::vector<uint8_t> buffer(96, 0xEE);
        memcpy(buffer.data(), c.bytes.data(), c.bytes.size());
        uint32_t length = 99, contentLength = 99;
        ASSERT_EQ(QXA_HTTP_analyzeReceive(http, &connId, buffer.data(), buffer.size(), &length,
                                          &contentLength, nullptr, c.bytes.size(), 0),
                  0);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(contentLength, 0u);
        EXPECT_EQ(std::vector<uint8_t>(buffer.size(), 0), buffer);
    }
}

TEST_F(LawHttp, AResetLeavesNothingOfABrokenChunkedResponse) {
    QXA_HTTP_Context *http = context();
    // Broken off in the middle of a size line and, on another context, in a chunk's data.
    Fed fed = feed(http, recorder_, kHeader + "5\r\nab", {});
    EXPECT_EQ(fed.body, "ab");
    QXA_HTTP_Response_reset(&http->response);
    EXPECT_EQ(http->response.chunkRemaining, 0);
    EXPECT_EQ(http->response.isChunked, 0u);
    EXPECT_EQ(http->response.chunkedTotal, 0u);
    EXPECT_EQ(http->response.headerEnd, nullptr);
    fed = feed(http, recorder_, kHeader + "3\r\nxyz\r\n0\r\n\r\n", {});
    EXPECT_EQ(fed.body, "xyz");
    EXPECT_EQ(fed.contentLength, 3u);

    QXA_HTTP_Context *other = context();
    fed = feed(other, recorder_, kHeader + "3\r\nabc\r\n1", {});
    EXPECT_EQ(fed.body, "abc");
    QXA_HTTP_Response_reset(&other->response);
    EXPECT_EQ(other->response.chunkSizeHoldLength, 0u);
    fed = feed(other, recorder_, kHeader + "2\r\nok\r\n0\r\n\r\n", {});
    EXPECT_EQ(fed.body, "ok");
    EXPECT_TRUE(fed.errors.empty());
}

// What the observer of these tests saw and does.
struct Watch {
    std::vector<std::string> seen;
    const char *replacement = nullptr;  // a heap copy of it is put in place
    uint16_t result = 0;
    bool clear = false;  // leaves no URL
};

uint16_t watchUrl(void *context, char **url) {
    auto *watch = static_cast<Watch *>(context);
    watch->seen.push_back(*url != nullptr ? *url : "<null>");
    if (watch->replacement != nullptr) {
        QXA_PL_free(*url);  // the replaced text is the observer's to dispose of
        *url = QXA_UTL_strdup(watch->replacement);
    }
    if (watch->clear) {
        QXA_PL_free(*url);
        *url = nullptr;
    }
    return watch->result;
}

TEST_F(LawHttp, TheObserverSeesTheConnectionUrlAndMayReplaceOrRefuseIt) {
    struct Case {
        const char *name;
        const char *replacement;
        uint16_t observerResult;
        bool clear;
        uint16_t openResult;  // 0x12: no connection layer in these tests, so nothing is opened
        const char *connectionUrl;
    };
    const Case cases[] = {
        {"unchanged", nullptr, 0, false, 0x12, "http://dm.invalid:8080"},
        {"replaced", "http://127.0.0.1:4000", 0, false, 0x12, "http://127.0.0.1:4000"},
        {"refused", nullptr, kQxaTransportFatal, false, kQxaTransportFatal,
         "http://dm.invalid:8080"},
        {"cleared", nullptr, 0, true, kQxaNoHost, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QXA_HTTP_Context *http = context();
        Watch watch{{}, c.replacement, c.observerResult, c.clear};
        http->connUrlObserver = watchUrl;
        http->connUrlObserverContext = &watch;
        int32_t connId = 5;
        EXPECT_EQ(QXA_HTTP_open(http, &connId, "http://dm.invalid:8080/dm?x"), c.openResult);
        EXPECT_EQ(connId, -1);
        EXPECT_EQ(watch.seen, std::vector<std::string>{"http://dm.invalid:8080"});
        if (c.connectionUrl != nullptr) {
            ASSERT_NE(http->request.url, nullptr);
            EXPECT_STREQ(http->request.url, c.connectionUrl);
        } else {
            EXPECT_EQ(http->request.url, nullptr);
        }
        EXPECT_STREQ(http->request.path, "/dm?x") << "the path stays the request's";
        ASSERT_NE(http->host, nullptr);
        EXPECT_STREQ(http->host, "dm.invalid:8080");
    }
    // Without an observer the connection URL is scheme, host and port.
    QXA_HTTP_Context *plain = context();
    int32_t connId = 5;
    EXPECT_EQ(QXA_HTTP_open(plain, &connId, "https://dm.test:443/a/b?c=d"), kQxaNoContext);
    EXPECT_STREQ(plain->request.url, "https://dm.test:443");
    EXPECT_STREQ(plain->request.path, "/a/b?c=d");
    // A URL without a host never reaches the observer.
    Watch watch;
    plain->connUrlObserver = watchUrl;
    plain->connUrlObserverContext = &watch;
    EXPECT_EQ(QXA_HTTP_open(plain, &connId, "ftp://dm.test/x"), kQxaNoHost);
    EXPECT_TRUE(watch.seen.empty());
}

TEST_F(LawHttp, TheOpenLogsTheConnectionUrlWithoutItsUserInformation) {
    ASSERT_EQ(QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_VERBOSE), 0);
    tavi::test::LogCapture capture;
    QXA_HTTP_Context *http = context();
    int32_t connId = 5;
    EXPECT_EQ(QXA_HTTP_open(http, &connId, "http://user:secret@dm.test:81/x"), kQxaNoContext);
    EXPECT_TRUE(capture.contains("inUrl=***@dm.test:81")) << capture.dump();
    EXPECT_FALSE(capture.contains("secret")) << capture.dump();
}

TEST_F(LawHttp, AnOpenWithoutMemoryFailsAndKeepsNothingHalfMade) {
    Watch watch{{}, "http://127.0.0.1:4000", 0, false};
    for (long allowed = 0;; ++allowed) {
        QXA_HTTP_Context *http = context();
        http->connUrlObserver = watchUrl;
        http->connUrlObserverContext = &watch;
        int32_t connId = 5;
        tavi::test::allocFaults().failOnce(allowed);
        const uint16_t result = QXA_HTTP_open(http, &connId, "http://dm.invalid:8080/dm?x");
        tavi::test::allocFaults().disarm();
        EXPECT_EQ(connId, -1);
        if (!tavi::test::allocFaults().failed()) {
            EXPECT_EQ(result, kQxaNoContext);  // no connection layer here
            EXPECT_STREQ(http->request.url, "http://127.0.0.1:4000");
            break;
        }
        // The observer's own copy may fail too: it then leaves no URL.
        EXPECT_TRUE(result == kQxaNoMemory || result == kQxaNoHost) << allowed << " " << result;
        ASSERT_LT(allowed, 50);
    }
}

TEST_F(LawHttp, RegistrationStoresTheObserverInBothBlocks) {
    Watch watch;
    ASSERT_EQ(QXA_registerConnUrlObserver(watchUrl, &watch), 0);
    for (const QXA_CommParams *block : {QXA_Comm_getDmParams(), QXA_Comm_getDlParams()}) {
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->connUrlObserver, watchUrl);
        EXPECT_EQ(block->connUrlObserverContext, &watch);
    }
    ASSERT_EQ(QXA_unregisterConnUrlObserver(), 0);
    EXPECT_EQ(QXA_Comm_getDmParams()->connUrlObserver, nullptr);
    EXPECT_EQ(QXA_Comm_getDlParams()->connUrlObserverContext, nullptr);
    EXPECT_EQ(QXA_Comm_registerConnUrlObserver(watchUrl, &watch, nullptr), kQxaNotHandled);

    // Any block takes the observer; without an engine there are no blocks at all.
    QXA_CommParams dm = {};
    EXPECT_EQ(QXA_Comm_registerConnUrlObserver(watchUrl, &watch, &dm), 0);
    EXPECT_EQ(dm.connUrlObserver, watchUrl);
    QXA_destroy();
    EXPECT_EQ(QXA_registerConnUrlObserver(watchUrl, &watch), kQxaNotHandled);
    ASSERT_EQ(QXA_create(nullptr), 0);
}

}  // namespace
