// Shared pieces of the state-machine framework tests: a user-interface sink that records what
// reaches it (through the event bytes, so the events are seen as Java would see them), polling with
// a deadline, and a queue thread run for one test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dm/dma/core/dma_engine.h"
#include "dm/dma/core/dma_ipc.h"
#include "dm/dma/core/dma_names.h"
#include "dm/dma/core/dma_sm.h"

namespace dma_test {

struct Val {
    int id = 0;
    int kind = 0;
    int32_t integer = 0;
    std::string text;
    bool hasText = false;
    std::vector<unsigned char> bytes;
};

struct Recorded {
    int id = 0;
    std::vector<Val> values;
    const Val *find(int varId) const {
        for (const Val &v : values) {
            if (v.id == varId) return &v;
        }
        return nullptr;
    }
};

inline std::vector<Val> toVals(const DMA_Value *list) {
    std::vector<Val> out;
    for (const DMA_Value *v = list; v != nullptr; v = v->next) {
        Val val;
        val.id = v->id;
        val.kind = v->kind;
        if (v->kind == DMA_KIND_INT) val.integer = v->value.integer;
        if (v->kind == DMA_KIND_STR && v->value.text != nullptr) {
            val.text = v->value.text;
            val.hasText = true;
        }
        if (v->kind == DMA_KIND_BIN && v->data != nullptr) {
            val.bytes.assign(v->data, v->data + v->value.size);
        }
        out.push_back(val);
    }
    return out;
}

class Sink {
  public:
    static Sink &get() {
        static Sink sink;
        return sink;
    }
    static void receive(DMA_Event *event) { get().add(event); }

    void add(DMA_Event *event) {
        Recorded r;
        int length = ipc_genEvent(event, nullptr, 0);
        std::vector<uint8_t> bytes(length > 0 ? static_cast<size_t>(length) : 0);
        ASSERT_GT(length, 0);
        ASSERT_EQ(ipc_genEvent(event, bytes.data(), length), length);
        DMA_Event *back = ipc_parseEvent(bytes.data(), length);
        ASSERT_NE(back, nullptr);
        r.id = back->id;
        r.values = toVals(back->values);
        DMA_freeEvent(back);
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(r);
    }
    std::vector<Recorded> events() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    std::vector<Recorded> withId(int id) {
        std::vector<Recorded> out;
        for (const Recorded &r : events()) {
            if (r.id == id) out.push_back(r);
        }
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        events_.clear();
    }

  private:
    std::mutex lock_;
    std::vector<Recorded> events_;
};

// Polls until the condition holds or the time is up; the condition's last result.
inline bool waitFor(const std::function<bool()> &condition, int milliseconds = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// The framework's queue thread for one test: started on demand, stopped and joined on destruction.
class QueueThread {
  public:
    void start() {
        thread_ = std::thread([] { runQueue(); });
    }
    void stop() {
        if (thread_.joinable()) {
            DMA_stop();
            thread_.join();
        }
    }
    ~QueueThread() { stop(); }

  private:
    std::thread thread_;
};

inline int post(int id, DMA_Value *v1 = nullptr, DMA_Value *v2 = nullptr) {
    return DMA_postEventValues(id, v1, v2, static_cast<DMA_Value *>(nullptr));
}

}  // namespace dma_test
