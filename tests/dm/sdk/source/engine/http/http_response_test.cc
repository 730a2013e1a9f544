// HTTP response analysis: the same body, status and map whatever the calls cut (a chunked body, a
// Content-Length body, a header end split across two calls), the status mapping with and without
// "reduced_http_errors", the refusal of bad peer bytes (each refused the same way in one call or
// one byte per call), the 64 KiB header cap, and chunk decoding state that survives a call.
#include "dm/sdk/source/engine/http/http_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "tests/dm/sdk/source/engine/http/http_test_util.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::http::ContextTest;
using tavi::test::http::describe;
using tavi::test::http::everySplit;
using tavi::test::http::Fed;
using tavi::test::http::feed;

class Response : public ContextTest {
  protected:
    QXA_HTTP_Context *context(uint32_t method = QXA_HTTP_METHOD_GET) {
        return keptContext("http://server.test:8080/dm", method);
    }
    // Feeds the bytes in every split into fresh contexts and checks all give the same outcome.
    Fed feedEverySplit(const std::string &bytes, uint32_t method = QXA_HTTP_METHOD_GET) {
        const std::vector<Fed> all = feedSplits(bytes, method);
        for (size_t i = 1; i < all.size(); ++i) {
            EXPECT_EQ(all[i].body, all[0].body) << i;
            EXPECT_EQ(all[i].errors, all[0].errors) << i;
            EXPECT_EQ(all[i].contentLength, all[0].contentLength) << i;
        }
        return all[0];
    }
    std::vector<Fed> feedSplits(const std::string &bytes, uint32_t method) {
        std::vector<Fed> all;
        for (const auto &cuts : everySplit(bytes.size())) {
            SCOPED_TRACE(describe(cuts));
            all.push_back(feed(context(method), recorder_, bytes, cuts));
        }
        return all;
    }
};

// A chunked message with sizes in both cases, a chunk holding CR LF CR LF, a trailer section and
// the final blank line.
const std::string kChunked =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/plain\r\n"
    "Transfer-Encoding: chunked\r\n"
    "\r\n"
    "4\r\nWiki\r\n"
    "6\r\npedia \r\n"
    "e\r\nin \r\n\r\nchunks.\r\n"
    "0\r\n"
    "Expires: never\r\n"
    "\r\n";

TEST_F(Response, ChunkedBodyIsTheSameWhateverTheCuts) {
    const Fed fed = feedEverySplit(kChunked);
    EXPECT_EQ(fed.body, "Wikipedia in \r\n\r\nchunks.");
    EXPECT_TRUE(fed.errors.empty());
    EXPECT_EQ(fed.contentLength, 24u); /* the sum of the sizes once the last chunk came */
}

TEST_F(Response, ChunkSizeLinesEndedByABareLineFeedKeepEveryDigit) {
    const std::string body(26, 'z');
    const std::string bytes =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "1a\n" +
        body + "\n1A\r\n" + body + "\r\n0\n\n";
    const Fed fed = feedEverySplit(bytes);
    EXPECT_EQ(fed.body, body + body);
    EXPECT_TRUE(fed.errors.empty());
}

TEST_F(Response, ContentLengthBodyIsTheSameWhateverTheCuts) {
    const std::string bytes =
        "HTTP/1.1 200 OK\r\n"
        "content-length: 11\r\n"
        "X-Empty: \r\n"
        "\r\n"
        "hello world";
    const Fed fed = feedEverySplit(bytes);
    EXPECT_EQ(fed.body, "hello world");
    EXPECT_TRUE(fed.errors.empty());
    EXPECT_EQ(fed.contentLength, 11u);
}

TEST_F(Response, HeaderMapKeepsEveryLineInOrderAndFindsNamesInAnyCase) {
    QXA_HTTP_Context *c = context();
    feed(c, recorder_,
         "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nContent-Length:  7\r\n"
         "X-Empty: \r\n\r\n",
         {20, 21});
    void *value = nullptr;
    ASSERT_TRUE(QXA_UTL_Map_find(c->response.headersMap, "SET-COOKIE", &value));
    EXPECT_STREQ(static_cast<const char *>(value), "a=1");
    ASSERT_TRUE(QXA_UTL_Map_find(c->response.headersMap, "x-empty", &value));
    EXPECT_STREQ(static_cast<const char *>(value), "");
    EXPECT_EQ(QXA_UTL_Map_getSize(c->response.headersMap), 4u);
    EXPECT_EQ(c->response.contentLength, 7u); /* leading spaces of the value are skipped */
    uint32_t status = 0;
    EXPECT_EQ(QXA_HTTP_getStatusCode(c, &status), 0);
    EXPECT_EQ(status, 200u);
}

TEST_F(Response, HeaderEndSplitAcrossTwoCallsIsFoundAcrossTheJoin) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n";
    const std::string bytes = head + "\r\nbody";
    // The first call ends with "\r", "\r\n" or "\r\n\r" of the closing CR LF CR LF.
    for (size_t cut : {head.size() - 1, head.size(), head.size() + 1}) {
        SCOPED_TRACE(cut);
        QXA_HTTP_Context *c = context();
        const Fed fed = feed(c, recorder_, bytes, {cut});
        EXPECT_TRUE(fed.errors.empty());
        EXPECT_EQ(fed.body, "body");
        EXPECT_EQ(fed.lengths, (std::vector<uint32_t>{0, 4}));
        EXPECT_EQ(c->response.headerLength, head.size() + 2);
    }
}

TEST_F(Response, HeaderEndingExactlyAtTheCallEndYieldsNoDataAndAZeroFilledBuffer) {
    QXA_HTTP_Context *c = context();
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";
    std::vector<uint8_t> buffer(64, 0xEE);
    std::memcpy(buffer.data(), header.data(), header.size());
    uint32_t dataLength = 1;
    uint32_t contentLength = 0;
    int32_t connId = 7;
    ASSERT_EQ(QXA_HTTP_analyzeReceive(c, &connId, buffer.data(), 64, &dataLength, &contentLength,
                                      nullptr, static_cast<int32_t>(header.size()), 0),
              0);
    EXPECT_EQ(dataLength, 0u);
    EXPECT_EQ(contentLength, 3u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0));
    const Fed next = feed(c, recorder_, "abc", {});
    EXPECT_EQ(next.body, "abc");
}

TEST_F(Response, StatusMapping) {
    struct Case {
        const char *statusLine;
        uint16_t plain;
        uint16_t reduced;
    } cases[] = {
        {"HTTP/1.1 200 OK", 0, 0},
        {"HTTP/1.1 206 Partial Content", 0, 0},
        {"HTTP/1.1 204 No Content", kQxaHttpFailed, kQxaHttpFailed},
        {"HTTP/1.1 201 Created", kQxaHttpFailed, kQxaHttpFailed},
        {"HTTP/1.1 404 Not Found", kQxaHttpNotFound, kQxaHttpFailed},
        {"HTTP/1.1 401 Unauthorized", kQxaHttpAuth, kQxaHttpAuth},
        {"HTTP/1.1 407 Proxy Authentication Required", kQxaHttpAuth, kQxaHttpAuth},
        {"HTTP/1.1 500 Internal Server Error", kQxaHttpFailed, kQxaHttpFailed},
        {"HTTP/1.1 302 Found", kQxaBadRedirect, kQxaHttpFailed}, /* no Location */
        {"HTTP/1.1", kQxaHttpFailed, kQxaHttpFailed},            /* no status number */
        {"HTTP/1.1 2OO OK", kQxaHttpFailed, kQxaHttpFailed},
    };
    for (bool reduced : {false, true}) {
        ASSERT_EQ(QXA_Config_setIBool("reduced_http_errors", reduced ? 1 : 0), 0);
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.statusLine) + (reduced ? " reduced" : ""));
            const Fed fed = feed(context(), recorder_, std::string(k.statusLine) + "\r\n\r\n", {});
            const uint16_t expected = reduced ? k.reduced : k.plain;
            if (expected == 0) {
                EXPECT_TRUE(fed.errors.empty());
            } else {
                EXPECT_EQ(fed.errors, std::vector<int32_t>{expected});
            }
        }
    }
}

TEST_F(Response, BadPeerBytesAreRefusedTheSameWayWhateverTheCuts) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char *name;
        std::string bytes;
        int32_t error;
        const char *bodyBefore; /* what was decoded before the failure */
    } cases[] = {
        {"line without colon", ok + "Broken\r\n\r\n", kQxaHttpFailed, ""},
        {"colon without space", ok + "Name:value\r\n\r\n", kQxaHttpFailed, ""},
        {"bare CR in a line", ok + "A: b\rc\r\n\r\n", kQxaHttpFailed, ""},
        {"Content-Length with a letter", ok + "Content-Length: 12a\r\n\r\n", kQxaHttpFailed, ""},
        {"Content-Length past 32 bits", ok + "Content-Length: 4294967296\r\n\r\n", kQxaHttpFailed,
         ""},
        {"chunk extension", chunked + "5;name=v\r\nhello\r\n0\r\n\r\n", 0x10, ""},
        {"size with a space", chunked + "5 \r\nhello\r\n0\r\n\r\n", 0x10, ""},
        {"empty size line", chunked + "\r\nhello\r\n0\r\n\r\n", 0x10, ""},
        {"size line over 12 bytes", chunked + "000000000005\r\nhello\r\n0\r\n\r\n", kQxaBadArgument,
         ""},
        {"size of nine digits", chunked + "100000000\r\n", 0x10, ""},
        {"size past the signed remainder", chunked + "80000000\r\nab", 0x10, ""},
        {"no CR LF after data", chunked + "3\r\nabcX\r\n0\r\n\r\n", kQxaBadArgument, "abc"},
        {"CR without LF after data", chunked + "3\r\nabc\rX0\r\n\r\n", kQxaBadArgument, "abc"},
        {"second chunk corrupt", chunked + "2\r\nok\r\nzz\r\n", 0x10, "ok"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A failing call delivers nothing, so what reaches the caller before the report is a
        // prefix of the bytes decoded before the failure: all of it when the cut falls just there.
        bool sawWhole = false;
        for (const Fed &fed : feedSplits(k.bytes, QXA_HTTP_METHOD_GET)) {
            EXPECT_EQ(fed.errors, std::vector<int32_t>{k.error});
            EXPECT_EQ(std::string(k.bodyBefore).substr(0, fed.body.size()), fed.body);
            sawWhole = sawWhole || fed.body == k.bodyBefore;
        }
        EXPECT_TRUE(sawWhole);
    }
}

TEST_F(Response, ChunkTotalPastThirtyTwoBitsIsRefused) {
    QXA_HTTP_Context *c = context();
    feed(c, recorder_, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", {});
    c->response.chunkedTotal = 0xFFFFFFEFu; /* as after chunks of nearly 4 GiB */
    const Fed fed = feed(c, recorder_, "10\r\n0123456789abcdef\r\n", {});
    EXPECT_EQ(fed.errors, std::vector<int32_t>{});
    const Fed over = feed(c, recorder_, "1\r\nx\r\n", {});
    EXPECT_EQ(over.errors, std::vector<int32_t>{kQxaFailure});
}

TEST_F(Response, HeaderBlockIsCappedAt64KiB) {
    const std::string status = "HTTP/1.1 200 OK\r\n";
    auto headerOf = [&](size_t blockLength) {
        std::string block = status;
        const std::string line = "X-Pad: " + std::string(100, 'p') + "\r\n";
        const size_t last = std::string("X: \r\n").size();
        while (block.size() + line.size() + last + 2 <= blockLength) block += line;
        block += "X: " + std::string(blockLength - block.size() - last - 2, 'q') + "\r\n\r\n";
        return block;
    };
    const std::string fits = headerOf(QXA_HTTP_MAX_HEADER_BLOCK);
    const std::string over = headerOf(QXA_HTTP_MAX_HEADER_BLOCK + 1);
    ASSERT_EQ(fits.size(), QXA_HTTP_MAX_HEADER_BLOCK);
    ASSERT_EQ(over.size(), QXA_HTTP_MAX_HEADER_BLOCK + 1);
    std::vector<size_t> cuts;
    for (size_t cut = 4096; cut < over.size(); cut += 4096) cuts.push_back(cut);
    EXPECT_TRUE(feed(context(), recorder_, fits + "ok", cuts).errors.empty());
    EXPECT_TRUE(feed(context(), recorder_, fits, {}).errors.empty());
    EXPECT_EQ(feed(context(), recorder_, over, cuts).errors, std::vector<int32_t>{kQxaHttpFailed});
    EXPECT_EQ(feed(context(), recorder_, over, {}).errors, std::vector<int32_t>{kQxaHttpFailed});

    // A header that never ends is refused once it passes the cap, and the connection is not
    // analysed again.
    QXA_HTTP_Context *endless = context();
    std::string chunk(4096, 'a');
    std::vector<int32_t> errors;
    for (int i = 0; i < 20; ++i) {
        const Fed fed = feed(endless, recorder_, chunk, {});
        errors.insert(errors.end(), fed.errors.begin(), fed.errors.end());
    }
    EXPECT_EQ(errors, std::vector<int32_t>{kQxaHttpFailed});
    EXPECT_EQ(endless->response.partialHeaderLength, QXA_HTTP_MAX_HEADER_BLOCK);
}

TEST_F(Response, HeadAnswerAnnouncingChunksIsNotDecoded) {
    QXA_HTTP_Context *c = context(QXA_HTTP_METHOD_HEAD);
    const Fed fed =
        feed(c, recorder_,
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 9\r\n\r\n", {10});
    EXPECT_TRUE(fed.errors.empty());
    EXPECT_EQ(fed.body, "");
    EXPECT_EQ(fed.contentLength, 9u);
}

TEST_F(Response, TransferEncodingIsCaseSensitiveAndBytesAfterTheLastChunkAreDropped) {
    const Fed capital =
        feed(context(), recorder_,
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", {});
    EXPECT_EQ(capital.body, "3\r\nabc\r\n0\r\n\r\n");
    QXA_HTTP_Context *c = context();
    const Fed fed = feed(c, recorder_, kChunked + "garbage", {kChunked.size() - 3});
    EXPECT_EQ(fed.body, "Wikipedia in \r\n\r\nchunks.");
    EXPECT_TRUE(fed.errors.empty());
    EXPECT_EQ(feed(c, recorder_, "more garbage", {}).body, "");
}

TEST_F(Response, ResetBetweenResponsesDropsHeldChunkState) {
    QXA_HTTP_Context *c = context();
    // Broken in the middle of a size line and of a chunk end.
    feed(c, recorder_, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r", {});
    EXPECT_EQ(c->response.expectChunkEnd, 2u);
    QXA_HTTP_postClose(c);
    EXPECT_EQ(c->response.expectChunkEnd, 0u);
    EXPECT_EQ(c->response.chunkSizeHoldLength, 0u);
    EXPECT_EQ(c->response.headerEnd, nullptr);
    const Fed fed = feed(c, recorder_, kChunked, {});
    EXPECT_EQ(fed.body, "Wikipedia in \r\n\r\nchunks.");
}

TEST_F(Response, ContentLengthOfAHeldMap) {
    QXA_UTL_StringMap *map = QXA_UTL_StringMap_create(true);
    uint32_t length = 99;
    EXPECT_EQ(QXA_HTTP_Response_handleContentLength(map, &length), 0);
    EXPECT_EQ(length, 0u);
    struct Case {
        const char *value;
        uint16_t result;
        uint32_t length;
    } cases[] = {{"42", 0, 42},
                 {" \t42", 0, 42},
                 {"42 ", 0, 42},
                 {"4294967295", 0, ~0u},
                 {"", kQxaHttpFailed, 0},
                 {"-1", kQxaHttpFailed, 0},
                 {"0x10", kQxaHttpFailed, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value);
        ASSERT_EQ(QXA_UTL_StringMap_set(map, "Content-Length", k.value), 0);
        EXPECT_EQ(QXA_HTTP_Response_handleContentLength(map, &length), k.result);
        EXPECT_EQ(length, k.length);
    }
    QXA_UTL_Map_destroy(&map);
    EXPECT_EQ(QXA_HTTP_Response_analyze(nullptr, 0), kQxaBadArgument);
}

}  // namespace
