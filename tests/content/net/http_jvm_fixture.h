// The fixture of the internet library's JVM tests: an instance whose callback object calls the
// Java fixture class in transfer mode (Java fetches from a loopback HTTP server on a thread of its
// own and reports progress through the engine's two natives, which the test program binds to the
// fixture class), its temporary folder current on the test thread, and a URL service on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "content/base/pze_instance.h"
#include "content/bridge/pz_andr_func_impl.h"
#include "content/net/rj_http_client.h"
#include "tests/content/net/http_natives.h"
#include "tests/content/net/net_test.h"
#include "tests/content/support/prism_jvm.h"
#include "tests/support/file_util.h"

namespace tavi::test::content {

// A five-byte answer, "hello".
inline constexpr char kHello[] =
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";

// An instance with the fixture object's callback object, its temporary folder current on this
// thread, and a URL service on it.
class HttpJvmTest : public PrismJvm {
  protected:
    void SetUp() override {
        PrismJvm::SetUp();
        ASSERT_TRUE(bindHttpNatives(e_, cls_));
        dir_ = tavi::test::scratchDir("http_jvm");
        ASSERT_FALSE(dir_.empty());
        snprintf(instance_.tempDir, sizeof instance_.tempDir, "%s/", dir_.c_str());
        instance_.env = e_;
        callbacks_.reset(CreateCPZAndrFunc(host_, &instance_));
        ASSERT_NE(callbacks_, nullptr);
        instance_.callbacks = callbacks_.get();
        SetThreadGlobals(&instance_);
        service_ = new CRJInetCommon();
        service_->SetAppContext(&instance_);
        setBool("transferMode", true);
        calls();
    }
    void TearDown() override {
        service_->Release();
        callbacks_.reset();
        SetThreadGlobals(nullptr);
        PrismJvm::TearDown();
    }
    void setBool(const char *field, bool value) {
        e_->SetBooleanField(host_, e_->GetFieldID(cls_, field, "Z"), value);
    }
    CRJHttpClient *newClient() {
        IRJHttpClient *c = nullptr;
        EXPECT_EQ(RJCreateHttpClientInstance(service_, &c), 0);
        return static_cast<CRJHttpClient *>(c);
    }
    // Polls the status, as a script would, until `want` or a deadline.
    static bool waitStatus(IRJHttpClient *c, int want) {
        return tavi::test::net::waitFor([&] { return c->get_m_Status() == want; });
    }
    // A text a service handed out, freed through that service.
    template <class Owner>
    static std::string take(Owner *owner, char *text) {
        std::string s = text != nullptr ? text : "(null)";
        owner->FreeStr(text);
        return s;
    }
    static std::string fileOf(IRJHttpClient *c) {
        char *name = c->get_m_FileName();
        std::string s = tavi::test::slurp(name);
        c->FreeStr(name);
        return s;
    }

    std::string dir_;
    PZE_INSTANCE instance_{};
    std::unique_ptr<CPZAndrFunc> callbacks_;
    CRJInetCommon *service_ = nullptr;
};

}  // namespace tavi::test::content
