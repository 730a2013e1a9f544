// HTTP request header text: byte-exact texts for GET, POST and HEAD (header order, the User-Agent's
// trailing space, Host with its port, Basic Authorization, observer headers last, a default set
// again moving to the end), the proxy forms, credentials taken from the parameter block, observer
// failures, line breaks refused in every name and value, and the context's configuration setters.
#include "dm/sdk/source/engine/http/http_request.h"

#include <gtest/gtest.h>

#include <string>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/http/http_client.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

struct Headers {
    const char *name;
    const char *value;
};

// Header observer that sets the given headers; its context is a null-terminated Headers array.
int32_t setHeaders(void *context, void *map) {
    for (const Headers *h = static_cast<const Headers *>(context); h->name != nullptr; ++h) {
        const uint16_t result =
            QXA_UTL_StringMap_set(static_cast<QXA_UTL_StringMap *>(map), h->name, h->value);
        if (result != 0) return result;
    }
    return 0;
}

int32_t failObserver(void *, void *) { return 0x6123; }

class Request : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(QXA_create(nullptr), 0);
        observers_ = QXA_UTL_DynArray_create();
        params_.httpHeadersObservers = observers_;
    }
    void TearDown() override {
        QXA_HTTP_Request_freeParams(&request_);
        for (uint32_t i = 0; i < observers_->count; ++i) {
            QXA_PL_free(QXA_UTL_DynArray_getItem(observers_, i));
        }
        QXA_UTL_DynArray_destroy(observers_);
        QXA_destroy();
    }
    void addObserver(QXA_HttpHeadersObserverCB callback, const void *context) {
        auto *entry =
            static_cast<QXA_HttpHeadersObserver *>(QXA_UTL_calloc(sizeof(QXA_HttpHeadersObserver)));
        entry->callback = callback;
        entry->context = const_cast<void *>(context);
        QXA_UTL_DynArray_appendItem(observers_, entry);
    }
    // The request as a context's open of url leaves it.
    void open(const char *url, uint32_t method) {
        const char *host = nullptr;
        const char *path = nullptr;
        uint32_t hostLength = 0;
        QXA_HTTP_getHost(url, &host, &hostLength, &path);
        request_.url = QXA_UTL_strndup(url, static_cast<uint32_t>(host + hostLength - url));
        request_.path = path != nullptr ? QXA_UTL_strdup(path) : nullptr;
        request_.method = method;
    }
    std::string text() const { return std::string(request_.headers, request_.headersLength); }

    QXA_CommParams params_{};
    QXA_UTL_DynArray *observers_ = nullptr;
    QXA_HTTP_Request request_{};
};

TEST_F(Request, BareGetWithHostAndPort) {
    ASSERT_EQ(QXA_HTTP_Request_fillParams(&request_, &params_), 0);
    open("http://dm.example.test:8080", QXA_HTTP_METHOD_GET);
    ASSERT_EQ(QXA_HTTP_Request_createHeaders(&request_), 0);
    EXPECT_EQ(text(),
              "GET / HTTP/1.1\r\n"
              "Cache-Control: no-cache\r\n"
              "User-Agent: \r\n"
              "Accept-Language: en\r\n"
              "Accept-Charset: utf-8\r\n"
              "Host: dm.example.test:8080\r\n"
              "Connection: close\r\n"
              "\r\n");
    EXPECT_EQ(request_.headersMap, nullptr);
}

TEST_F(Request, PostWithAgentAcceptCredentialsAndObserverHeaders) {
    params_.userAgent = const_cast<char *>("Agent/1.0");
    params_.authLevel = 1;
    params_.userNamePassword = const_cast<char *>("QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    static const Headers kContent[] = {{"Content-Type", "application/vnd.syncml.dm+wbxml"},
                                       {"Content-Length", "120"},
                                       {nullptr, nullptr}};
    static const Headers kAgain[] = {{"User-Agent", "Other"}, {nullptr, nullptr}};
    addObserver(setHeaders, kContent);
    addObserver(nullptr, nullptr); /* an emptied slot */
    addObserver(setHeaders, kAgain);
    ASSERT_EQ(QXA_HTTP_Request_fillParams(&request_, &params_), 0);
    open("https://dm.example.test/path/dm?sid=1&x=%20", QXA_HTTP_METHOD_POST);
    request_.acceptMimeType = QXA_UTL_strdup("application/vnd.syncml.dm+wbxml");
    ASSERT_EQ(QXA_HTTP_Request_createHeaders(&request_), 0);
    EXPECT_EQ(text(),
              "POST /path/dm?sid=1&x=%20 HTTP/1.1\r\n"
              "Cache-Control: no-cache\r\n"
              "Accept: application/vnd.syncml.dm+wbxml, */*\r\n"
              "Accept-Language: en\r\n"
              "Accept-Charset: utf-8\r\n"
              "Host: dm.example.test\r\n"
              "Connection: close\r\n"
              "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
              "Content-Type: application/vnd.syncml.dm+wbxml\r\n"
              "Content-Length: 120\r\n"
              "User-Agent: Other\r\n"
              "\r\n");

    // Without the observer that replaces it, the agent keeps its place and its trailing space.
    QXA_PL_free(QXA_UTL_DynArray_removeItem(observers_, 2));
    ASSERT_EQ(QXA_HTTP_Request_createHeaders(&request_), 0);
    EXPECT_NE(text().find("Cache-Control: no-cache\r\nUser-Agent: Agent/1.0 \r\nAccept: "),
              std::string::npos)
        << text();

    // A redirect to another origin leaves the server credentials out.
    request_.omitAuthorization = 1;
    ASSERT_EQ(QXA_HTTP_Request_createHeaders(&request_), 0);
    EXPECT_EQ(text().find("Authorization"), std::string::npos) << text();
}

TEST_F(Request, HeadThroughAProxy) {
    params_.proxy = const_cast<char *>("10.0.0.1:8080");
    params_.proxyAuthLevel = 1;
    params_.proxyUsernamePassword = const_cast<char *>("cHJveHk6cGFzcw==");
    ASSERT_EQ(QXA_HTTP_Request_fillParams(&request_, &params_), 0);
    open("http://pkg.example.test:81/fw/update.bin", QXA_HTTP_METHOD_HEAD);
    ASSERT_EQ(QXA_HTTP_Request_createHeaders(&request_), 0);
    EXPECT_EQ(text(),
              "HEAD http://pkg.example.test:81/fw/update.bin HTTP/1.1\r\n"
              "Cache-Control: no-cache\r\n"
              "User-Agent: \r\n"
              "Accept-Language: en\r\n"
              "Accept-Charset: utf-8\r\n"
              "Host: pkg.example.test:81\r\n"
              "Connection: close\r\n"
              "Proxy-Authorization: Basic cHJveHk6cGFzcw==\r\n"
              "\r\n");
    // The proxy credentials never go along with an https URL.
    QXA_HTTP_Request_reset(&request_, 0);
    open("https://pkg.example.test", QXA_HTTP_METHOD_GET);
    ASSERT_EQ(QXA_HTTP_Request_createHeaders(&request_), 0);
    EXPECT_EQ(text().rfind("GET https://pkg.example.test/ HTTP/1.1\r\n", 0), 0u) << text();
    EXPECT_EQ(text().find("Proxy-Authorization"), std::string::npos);
}

// An empty proxy text (an empty "./Ext/DMProxy" leaf) is no proxy: the request line toward the
// origin server is origin-form, whether the text came with the parameter block or later.
TEST_F(Request, AnEmptyProxyIsNoProxy) {
    params_.proxy = const_cast<char *>("");
    ASSERT_EQ(QXA_HTTP_Request_fillParams(&request_, &params_), 0);
    EXPECT_EQ(request_.proxy, nullptr);
    open("http://dm.example.test:8080/dm?s=1", QXA_HTTP_METHOD_POST);
    ASSERT_EQ(QXA_HTTP_Request_createHeaders(&request_), 0);
    EXPECT_EQ(text().rfind("POST /dm?s=1 HTTP/1.1\r\n", 0), 0u) << text();
    EXPECT_NE(text().find("Host: dm.example.test:8080\r\n"), std::string::npos) << text();

    QXA_HTTP_Context context{};
    ASSERT_EQ(QXA_HTTP_Config_setProxy(&context, "p:1"), 0);
    ASSERT_EQ(QXA_HTTP_Config_setProxy(&context, ""), 0);
    EXPECT_EQ(context.request.proxy, nullptr);
    QXA_HTTP_Request_freeParams(&context.request);
}

TEST_F(Request, CredentialsFromTheParameterBlock) {
    struct Case {
        int32_t authLevel;
        const char *credential;
        int32_t proxyLevel;
        const char *proxyCredential;
        uint16_t result;
        bool copied;
    } cases[] = {
        {1, nullptr, 0, nullptr, kQxaBadArgument, false},
        {0, nullptr, 1, nullptr, kQxaBadArgument, false},
        {0, "dTpw", 0, "dTpw", 0, false},
        {2, "dTpw", 2, "dTpw", 0, false},
        {1, "dTpw", 1, "cDpx", 0, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.authLevel * 10 + k.proxyLevel);
        QXA_HTTP_Request request{};
        params_.authLevel = k.authLevel;
        params_.userNamePassword = const_cast<char *>(k.credential);
        params_.proxyAuthLevel = k.proxyLevel;
        params_.proxyUsernamePassword = const_cast<char *>(k.proxyCredential);
        EXPECT_EQ(QXA_HTTP_Request_fillParams(&request, &params_), k.result);
        EXPECT_EQ(request.userNamePassword != nullptr, k.copied);
        EXPECT_EQ(request.proxyUsernamePassword != nullptr, k.copied);
        QXA_HTTP_Request_freeParams(&request);
    }
    EXPECT_EQ(QXA_HTTP_Request_fillParams(&request_, nullptr), 0);
}

TEST_F(Request, FailuresClearTheRequest) {
    struct Case {
        const char *name;
        Headers header;
        bool failingObserver;
        uint16_t result;
    } cases[] = {
        {"observer fails", {nullptr, nullptr}, true, 0x6123},
        {"LF in a value", {"X-Location", "a\nSet-Cookie: x"}, false, kQxaBadArgument},
        {"CR in a value", {"X-Location", "a\r"}, false, kQxaBadArgument},
        {"CR LF in a name", {"X\r\nInjected", "1"}, false, kQxaBadArgument},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        QXA_HTTP_Request request{};
        QXA_UTL_DynArray *list = QXA_UTL_DynArray_create();
        const Headers headers[] = {k.header, {nullptr, nullptr}};
        QXA_HttpHeadersObserver entry = {k.failingObserver ? failObserver : setHeaders,
                                         const_cast<Headers *>(headers)};
        QXA_UTL_DynArray_appendItem(list, &entry);
        request.headersObservers = list;
        request.url = QXA_UTL_strdup("http://h");
        request.path = QXA_UTL_strdup("/p");
        request.body = static_cast<uint8_t *>(QXA_UTL_calloc(4));
        request.bodyLength = 4;
        request.acceptMimeType = QXA_UTL_strdup("text/plain");
        EXPECT_EQ(QXA_HTTP_Request_createHeaders(&request), k.result);
        EXPECT_EQ(request.url, nullptr);
        EXPECT_EQ(request.path, nullptr);
        EXPECT_EQ(request.headers, nullptr);
        EXPECT_EQ(request.body, nullptr);
        EXPECT_EQ(request.acceptMimeType, nullptr);
        QXA_HTTP_Request_freeParams(&request);
        QXA_UTL_DynArray_destroy(list);
    }
    QXA_HTTP_Request request{};
    EXPECT_EQ(QXA_HTTP_Request_createHeaders(&request), kQxaBadRedirect); /* not opened */
    request.url = QXA_UTL_strdup("h");
    EXPECT_EQ(QXA_HTTP_Request_createHeaders(&request), kQxaBadRedirect); /* no "://" */
    QXA_HTTP_Request_freeParams(&request);
    EXPECT_EQ(QXA_HTTP_Request_createHeaders(nullptr), kQxaBadArgument);
}

TEST_F(Request, ObserversRegisteredLaterTakePart) {
    ASSERT_EQ(QXA_HTTP_Request_fillParams(&request_, &params_), 0);
    static const Headers kLate[] = {{"X-Late", "1"}, {nullptr, nullptr}};
    addObserver(setHeaders, kLate);
    open("http://h", QXA_HTTP_METHOD_GET);
    ASSERT_EQ(QXA_HTTP_Request_createHeaders(&request_), 0);
    EXPECT_NE(text().find("Connection: close\r\nX-Late: 1\r\n\r\n"), std::string::npos) << text();
}

TEST_F(Request, ContextConfiguration) {
    QXA_HTTP_Context context{};
    context.response.maxRedirections = 5;
    EXPECT_EQ(QXA_HTTP_Config_setMaxRedirections(&context, 2), 0);
    EXPECT_EQ(QXA_HTTP_Config_getMaxRedirections(&context), 2u);
    EXPECT_EQ(QXA_HTTP_Config_setUserAgent(&context, "a"), 0);
    EXPECT_EQ(QXA_HTTP_setUserAgent(&context, nullptr), 0);
    EXPECT_STREQ(QXA_HTTP_getUserAgent(&context), "a");
    EXPECT_EQ(QXA_HTTP_getUserAgent(&context), context.request.userAgent);
    EXPECT_EQ(QXA_HTTP_setProxy(&context, "p:1"), 0);
    EXPECT_STREQ(context.request.proxy, "p:1");
    EXPECT_EQ(QXA_HTTP_Config_setProxy(&context, nullptr), 0);
    EXPECT_EQ(context.request.proxy, nullptr);
    int word = 0;
    EXPECT_EQ(QXA_HTTP_Config_setContext(&context, &word), 0);
    EXPECT_EQ(QXA_HTTP_Config_getContext(&context), &word);
    QXA_HTTP_Request_freeParams(&context.request);

    EXPECT_EQ(QXA_HTTP_Config_setMaxRedirections(nullptr, 1), kQxaBadArgument);
    EXPECT_EQ(QXA_HTTP_Config_getMaxRedirections(nullptr), 0u);
    EXPECT_EQ(QXA_HTTP_Config_setUserAgent(nullptr, "a"), kQxaBadArgument);
    EXPECT_EQ(QXA_HTTP_Config_getUserAgent(nullptr), nullptr);
    EXPECT_EQ(QXA_HTTP_Config_setProxy(nullptr, "a"), kQxaBadArgument);
    EXPECT_EQ(QXA_HTTP_Config_setContext(nullptr, &word), kQxaBadArgument);
    EXPECT_EQ(QXA_HTTP_Config_getContext(nullptr), nullptr);
}

}  // namespace
