// The fixture of the JVM tests of the content player library's test build: the library loaded into
// the Java fixture's class, the recording doubles reset before each test, the library's clock
// restored after it, and helpers to script Java's answers and to run code inside a frame.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "content/base/pz_andr_func.h"
#include "tests/content/bridge/engine_test_hooks.h"
#include "tests/content/bridge/player_doubles.h"
#include "tests/content/support/prism_jvm.h"

namespace tavi::test::content {

// The doubles' events since the last take, separated by spaces.
inline std::string takeEvents() {
    std::string out;
    for (const auto &e : driverEvents()) out += (out.empty() ? "" : " ") + e;
    driverEvents().clear();
    return out;
}

inline size_t occurrences(const std::string &text, const std::string &word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

class DriverTest : public PrismJvm {
  protected:
    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_TEST_PATH); }
    void SetUp() override {
        PrismJvm::SetUp();
        resetDriverDoubles();
    }
    void TearDown() override {
        pzeTestSetClock(nullptr);
        driverScript().inFrame = nullptr;
        PrismJvm::TearDown();
    }

    // Runs `body` inside one rendered frame of `update(handle)`, with the instance's callback
    // object and the environment of that native; the update's result.
    int inFrame(int handle, const std::function<void(CPZAndrFunc &, PZE_INSTANCE &)> &body) {
        bool ran = false;
        driverScript().inFrame = [&](PZE_INSTANCE *instance) {
            if (ran) return;  // once, even when the player catches up
            ran = true;
            body(*instance->callbacks, *instance);
        };
        int r = update(handle);
        driverScript().inFrame = nullptr;
        EXPECT_TRUE(ran) << "no frame rendered";
        return r;
    }

    // Stores byte arrays of `texts` as Java's embedded string array `id`, empty ones included.
    void putEmbeddedStrings(int id, const std::vector<std::string> &texts) {
        jclass byteArray = e_->FindClass("[B");
        jobjectArray array =
            e_->NewObjectArray(static_cast<jsize>(texts.size()), byteArray, nullptr);
        for (size_t i = 0; i < texts.size(); ++i) {
            jbyteArray a = e_->NewByteArray(static_cast<jsize>(texts[i].size()));
            e_->SetByteArrayRegion(a, 0, static_cast<jsize>(texts[i].size()),
                                   reinterpret_cast<const jbyte *>(texts[i].data()));
            e_->SetObjectArrayElement(array, static_cast<jsize>(i), a);
            e_->DeleteLocalRef(a);
        }
        e_->CallVoidMethod(host_, method("putEmbedded", "(ILjava/lang/Object;)V"), id, array);
        noException();
        e_->DeleteLocalRef(array);
        e_->DeleteLocalRef(byteArray);
    }
};

}  // namespace tavi::test::content
