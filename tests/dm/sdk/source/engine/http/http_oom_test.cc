// Out of memory in the HTTP client: every allocation of a header build, of a response analysed in
// three calls, and of a send fails in turn; each failure is reported (a build returns 0x11 and
// clears the request, an analysis or a send reports 0x11 once as broken), nothing half-made stays
// and nothing leaks (LeakSanitizer checks).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/http/http_client.h"
#include "tests/dm/sdk/source/engine/http/http_test_util.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::allocFaults;
using tavi::test::http::Event;
using tavi::test::http::feed;
using tavi::test::http::makeContext;
using tavi::test::http::Recorder;

// Stops at the first failed insertion and returns its code, so running out of memory inside an
// observer reaches the build as an error and is not hidden by a later success.
int32_t contentHeaders(void *, void *map) {
    auto *headers = static_cast<QXA_UTL_StringMap *>(map);
    uint16_t result =
        QXA_UTL_StringMap_set(headers, "Content-Type", "application/vnd.syncml.dm+xml");
    if (result == 0) result = QXA_UTL_StringMap_set(headers, "User-Agent", "moved");
    return result;
}

class HttpOom : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(QXA_create(nullptr), 0);
        observers_ = QXA_UTL_DynArray_create();
        QXA_UTL_DynArray_appendItem(observers_, &entry_);
    }
    void TearDown() override {
        // Disarmed first, so that the cleanup below cannot run into an allocation fault that is
        // still armed.
        allocFaults().disarm();
        QXA_UTL_DynArray_destroy(observers_);
        QXA_destroy();
    }
    // For n = 0, 1, ...: prepare, run with allocation n failing, check(whether one failed);
    // until a run needs no failure. Returns that n.
    static long everyAllocation(const std::function<void()> &prepare,
                                const std::function<void()> &run,
                                const std::function<void(bool)> &check) {
        // Serves only the failure messages. It is moved on after each check, so the next prepare
        // and run are traced under their own number: after allocation 4 was checked, they show 5.
        long n = 0;
        return tavi::test::forEachAllocationFailure(
            [&] {
                SCOPED_TRACE(n);
                prepare();
            },
            [&] {
                SCOPED_TRACE(n);
                run();
            },
            [&](long at, bool refused) {
                SCOPED_TRACE(at);
                check(refused);
                n = at + 1;
            },
            {});
    }
    // Lives in the fixture beside the list that refers to it, so it outlasts every run and the
    // destruction of the list in TearDown.
    QXA_HttpHeadersObserver entry_{contentHeaders, nullptr};
    QXA_UTL_DynArray *observers_ = nullptr;
};

TEST_F(HttpOom, HeaderBuild) {
    QXA_CommParams params{};
    // String literals stand behind these casts, so the code that takes the params may neither
    // write to them nor free them.
    params.userAgent = const_cast<char *>("Agent");
    params.authLevel = 1;
    params.userNamePassword = const_cast<char *>("dTpw");
    params.proxy = const_cast<char *>("proxy:8080");
    params.proxyAuthLevel = 1;
    params.proxyUsernamePassword = const_cast<char *>("cDpx");
    params.httpHeadersObservers = observers_;
    QXA_HTTP_Request request{};
    uint16_t result = 0;
    const long allocations = everyAllocation(
        [&] {
            // Releases what the previous run left, whether it failed or succeeded, before the
            // struct is zeroed; zeroing first would leak the strings. In the first round the
            // request is still all zero.
            QXA_HTTP_Request_freeParams(&request);
            request = QXA_HTTP_Request{};
            ASSERT_EQ(QXA_HTTP_Request_fillParams(&request, &params), 0);
            request.url = QXA_UTL_strdup("http://dm.test:81");
            request.path = QXA_UTL_strdup("/dm");
            request.acceptMimeType = QXA_UTL_strdup("application/vnd.syncml.dm+xml");
            request.method = QXA_HTTP_METHOD_POST;
        },
        [&] { result = QXA_HTTP_Request_createHeaders(&request); },
        [&](bool failed) {
            // Holds for both outcomes: the map serves only while the headers are built and must be
            // gone afterwards.
            EXPECT_EQ(request.headersMap, nullptr);
            if (failed) {
                EXPECT_EQ(result, kQxaNoMemory);
                EXPECT_EQ(request.url, nullptr);
                EXPECT_EQ(request.headers, nullptr);
                return;
            }
            EXPECT_EQ(result, 0);
            const std::string text(request.headers, request.headersLength);
            // The observer's two entries have to come last, right before the empty line that ends
            // the headers. User-Agent carries "moved" although the params supply "Agent".
            EXPECT_NE(text.find("Content-Type: application/vnd.syncml.dm+xml\r\nUser-Agent: "
                                "moved\r\n\r\n"),
                      std::string::npos)
                << text;
        });
    // Guards against a loop that ends at once, for instance because no allocation was counted, in
    // which case the failure branch would never have been tried.
    EXPECT_GT(allocations, 10);
    QXA_HTTP_Request_freeParams(&request);
}

TEST_F(HttpOom, ResponseInThreeCalls) {
    // The first piece ends inside the status line, after "HTTP/1.1 2", and the second inside the
    // Transfer-Encoding line. Unfinished header text therefore has to be kept from one call to the
    // next, which puts those allocations under test too.
    const std::string response =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-A: 1\r\n"
        "\r\n5\r\nhello\r\n0\r\n\r\n";
    Recorder recorder;
    QXA_HTTP_Context *context = nullptr;
    tavi::test::http::Fed fed;
    everyAllocation(
        [&] {
            // Takes a null pointer in the first round. The events are cleared afterwards, so
            // nothing reported during the destruction counts for the next run.
            QXA_HTTP_destoryContext(&context);
            recorder.events.clear();
            context = makeContext(recorder, "http://dm.test/dm");
        },
        [&] {
            fed = feed(context, recorder, response, {10, 30});
        },
        [&](bool failed) {
            if (failed) {
                EXPECT_EQ(fed.errors, std::vector<int32_t>{kQxaNoMemory});
                return;
            }
            EXPECT_TRUE(fed.errors.empty());
            EXPECT_EQ(fed.body, "hello");
        });
    QXA_HTTP_destoryContext(&context);
}

TEST_F(HttpOom, Send) {
    Recorder recorder;
    QXA_HTTP_Context *context = nullptr;
    const uint8_t body[] = "<SyncML/>";
    everyAllocation(
        [&] {
            QXA_HTTP_destoryContext(&context);
            recorder.events.clear();
            context = makeContext(recorder, "http://dm.test/dm", QXA_HTTP_METHOD_POST);
            // The list belongs to the fixture and is shared by all runs. The context is destroyed
            // before TearDown releases it.
            context->request.headersObservers = observers_;
        },
        [&] {
            // The result is 0 whether or not an allocation fails, so the check below has to tell
            // the outcomes apart by the code in the event.
            EXPECT_EQ(
                QXA_HTTP_send(context, 3, body, sizeof body - 1, QXA_HTTP_METHOD_POST, "text/xml"),
                0);
        },
        [&](bool failed) {
            /* This context has no layer: a send that built everything reports 0x12. */
            EXPECT_EQ(recorder.events,
                      (std::vector<Event>{{"brokenEx", 3, failed ? kQxaNoMemory : kQxaNoContext}}));
        });
    QXA_HTTP_destoryContext(&context);
}

}  // namespace
