// Shared pieces of the HTTP client tests: an observer that records every event, an HTTP context
// made by hand (the connection layer needs the Java proxy, so these contexts have none), a fixture
// that holds such contexts on one recorder over a created engine, and a feeder that hands a
// response to the client's receive analysis in pieces cut where a test says; for the tests through
// a JVM, the proxy text that a context's Java connection object was made with.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/http/http_client.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/jnu.h"
#include "dm/sdk/source/platform/qxa_comm_pl_conn.h"

namespace tavi::test::http {

// The proxy text that the Java side's init got for the context's connection (its "proxy" field),
// or "(null)"; called on a thread attached to the JVM while the connection exists.
inline std::string connectionProxyText(const QXA_HTTP_Context *context) {
    JNIEnv *e = JNU_GetEnv();
    jobject connection = context->connContext->connection;
    jclass type = e->GetObjectClass(connection);
    auto proxy = static_cast<jstring>(
        e->GetObjectField(connection, e->GetFieldID(type, "proxy", "Ljava/lang/String;")));
    e->DeleteLocalRef(type);
    if (proxy == nullptr) return "(null)";
    const char *chars = e->GetStringUTFChars(proxy, nullptr);
    std::string text = chars;
    e->ReleaseStringUTFChars(proxy, chars);
    e->DeleteLocalRef(proxy);
    return text;
}

struct Event {
    std::string what;
    int32_t connId;
    int32_t error;
    bool operator==(const Event &) const = default;
};

// Records the caller-side events of one context; the observer's context word is the recorder.
class Recorder {
  public:
    Recorder() {
        observer_.context = this;
        observer_.notifyCommInit = [](void *c) { return self(c)->add("init", 0, 0); };
        observer_.notifyCommOpen = [](void *c, int32_t id) { return self(c)->add("open", id, 0); };
        observer_.notifyTransport = [](void *c, int32_t id) {
            return self(c)->add("transport", id, 0);
        };
        observer_.notifyCommBroken = [](void *c, int32_t id, int32_t fatal) {
            return self(c)->add("broken", id, fatal);
        };
        observer_.notifyCommBrokenEx = [](void *c, int32_t id, int16_t error) {
            return self(c)->add("brokenEx", id, static_cast<uint16_t>(error));
        };
        observer_.notifyCommClosed = [](void *c, int32_t id) {
            return self(c)->add("closed", id, 0);
        };
        observer_.notifyCommTerminated = [](void *c) { return self(c)->add("terminated", 0, 0); };
    }
    const QXA_CommObserver &observer() const { return observer_; }
    std::vector<Event> events;
    // The errors of every brokenEx report, in order.
    std::vector<int32_t> brokenErrors() const {
        std::vector<int32_t> errors;
        for (const Event &e : events) {
            if (e.what == "brokenEx") errors.push_back(e.error);
        }
        return errors;
    }

  private:
    static Recorder *self(void *c) { return static_cast<Recorder *>(c); }
    uint16_t add(const char *what, int32_t id, int32_t error) {
        events.push_back({what, id, error});
        return 0;
    }
    QXA_CommObserver observer_{};
};

// A context as QXA_HTTP_init leaves it, without a connection layer, after an open of url.
inline QXA_HTTP_Context *makeContext(const Recorder &recorder, const char *url,
                                     uint32_t method = QXA_HTTP_METHOD_GET) {
    auto *context = static_cast<QXA_HTTP_Context *>(QXA_UTL_calloc(sizeof(QXA_HTTP_Context)));
    context->observer = recorder.observer();
    context->connId = 7;
    context->response.maxRedirections = QXA_HTTP_DEFAULT_MAX_REDIRECTIONS;
    const char *host = nullptr;
    const char *path = nullptr;
    uint32_t hostLength = 0;
    QXA_HTTP_getHost(url, &host, &hostLength, &path);
    context->request.url = QXA_UTL_strndup(url, static_cast<uint32_t>(host + hostLength - url));
    context->request.path = path != nullptr ? QXA_UTL_strdup(path) : nullptr;
    context->request.method = method;
    return context;
}

// A test over a created engine whose hand-made contexts share one recorder and are freed after it.
class ContextTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(QXA_create(nullptr), 0); }
    void TearDown() override {
        for (QXA_HTTP_Context *&c : contexts_) QXA_HTTP_destoryContext(&c);
        QXA_destroy();
    }
    // A context on the test's recorder, freed when the test ends.
    QXA_HTTP_Context *keptContext(const char *url, uint32_t method = QXA_HTTP_METHOD_GET) {
        contexts_.push_back(makeContext(recorder_, url, method));
        return contexts_.back();
    }
    Recorder recorder_;
    std::vector<QXA_HTTP_Context *> contexts_;
};

struct Fed {
    std::string body;               // the data bytes of every call, joined
    uint32_t contentLength = 0;     // of the last call
    std::vector<int32_t> errors;    // broken reports
    std::vector<uint16_t> results;  // non-zero results of receive analysis
    std::vector<uint32_t> lengths;  // data length of every call
};

// Hands bytes to the receive analysis in pieces that end at the given cut offsets (ascending),
// each in a buffer a few bytes larger than the piece, as a receive of that many bytes would.
inline Fed feed(QXA_HTTP_Context *context, Recorder &recorder, const std::string &bytes,
                const std::vector<size_t> &cuts) {
    Fed fed;
    const size_t before = recorder.brokenErrors().size();
    size_t start = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(bytes.size());
    int32_t connId = context->connId;
    for (size_t end : ends) {
        if (end <= start) continue;
        const size_t piece = end - start;
        std::vector<uint8_t> buffer(piece + 8, 0xEE);
        std::memcpy(buffer.data(), bytes.data() + start, piece);
        uint32_t dataLength = 0xDEAD;
        uint32_t contentLength = 0xDEAD;
        QXA_UTL_StringMap *map = nullptr;
        const uint16_t result = QXA_HTTP_analyzeReceive(
            context, &connId, buffer.data(), static_cast<uint32_t>(buffer.size()), &dataLength,
            &contentLength, &map, static_cast<int32_t>(piece), 0);
        if (result != 0) fed.results.push_back(result);
        EXPECT_LE(dataLength, buffer.size());
        if (dataLength <= buffer.size()) {
            fed.body.append(reinterpret_cast<const char *>(buffer.data()), dataLength);
        }
        fed.lengths.push_back(dataLength);
        fed.contentLength = contentLength;
        start = end;
    }
    const std::vector<int32_t> all = recorder.brokenErrors();
    fed.errors.assign(all.begin() + static_cast<long>(before), all.end());
    return fed;
}

// Every cut in one place, every pair of pieces, and one byte per call.
inline std::vector<std::vector<size_t>> everySplit(size_t length) {
    std::vector<std::vector<size_t>> splits{{}};
    for (size_t cut = 1; cut < length; ++cut) splits.push_back({cut});
    std::vector<size_t> bytewise;
    for (size_t cut = 1; cut < length; ++cut) bytewise.push_back(cut);
    splits.push_back(bytewise);
    return splits;
}

inline std::string describe(const std::vector<size_t> &cuts) {
    if (cuts.empty()) return "whole";
    if (cuts.size() > 1) return "one byte per call";
    return "cut at " + std::to_string(cuts[0]);
}

}  // namespace tavi::test::http
