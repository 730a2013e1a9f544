// Out of memory in the engine's stores: every allocation of a credential set, a text set, a
// byte-string read, an NIA add and read-back, and a resume-record read fails in turn; each call
// reports it, leaves no half-made value behind and leaks nothing (LeakSanitizer checks).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/core/qxa_downloader.h"
#include "dm/sdk/source/engine/core/qxa_nia.h"
#include "dm/sdk/source/engine/core/qxa_persistent.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/support/case_directory.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

// Runs each call again and again with a different allocation failing. The engine is created for
// every test because the setters work on its parameters, and the registry starts empty so that
// earlier values cannot hide a failure.
class StoresOom : public testing::Test {
  protected:
    void SetUp() override {
        dir = std::make_unique<tavi::test::CaseDirectory>();
        ASSERT_TRUE(dir->ok());
        g_QXAConfigFile = g_QXAResumeFile = nullptr;
        QXA_Client_PL_Registry_term();
        ASSERT_EQ(QXA_create(nullptr), 0);
    }
    void TearDown() override {
        // Comes first because a test that stopped early may leave a failure armed, and the
        // engine's shutdown would then run into it.
        tavi::test::allocFaults().disarm();
        QXA_destroy();
        QXA_Client_PL_Registry_term();
        dir.reset();
    }

    // Runs call with allocation n failing, for n = 0, 1, ... until a run needs no failure; check
    // sees each failed run's result. Returns the number of allocations the call makes.
    long everyAllocation(const std::function<uint16_t()> &call,
                         const std::function<void(uint16_t, long)> &check) {
        // The run step returns nothing, so each result passes through this variable to the check
        // that follows. A run that met no refused allocation must have succeeded.
        uint16_t result = 0;
        auto run = [&] { result = call(); };
        auto seen = [&](long n, bool refused) {
            if (refused) {
                check(result, n);
            } else {
                EXPECT_EQ(result, 0) << "without failure";
            }
        };
        return tavi::test::forEachAllocationFailure(run, seen);
    }

    std::unique_ptr<tavi::test::CaseDirectory> dir;
};

TEST_F(StoresOom, CredentialAndTextSetters) {
    // Fetched once and read after every run, so the checks look at the engine's live parameters
    // and not at a copy.
    QXA_CommParams *dm = QXA_Comm_getDmParams();
    long n = everyAllocation(
        [] { return QXA_Config_setDMHttpAuthentication(1, "Aladdin", "open sesame"); },
        [dm](uint16_t result, long at) {
            EXPECT_EQ(result, kQxaNoMemory) << at;
            // No run before the last one succeeds, so the level and the text must still have their
            // starting values. A level set without its credentials would be a half-made state.
            EXPECT_EQ(dm->authLevel, 0) << at;
            EXPECT_EQ(dm->userNamePassword, nullptr) << at;
        });
    // At least two allocations shows that the failure was tried at more than one point, not just
    // at the first.
    EXPECT_GE(n, 2);
    // The Base64 form of the name, a colon and the password: 19 characters become 28, the last
    // group padded with two equal signs.
    EXPECT_STREQ(dm->userNamePassword, "QWgmTVQrizupeAZnTFYvy4DjXS==");
    everyAllocation([] { return QXA_Config_setDMProxy("proxy:8080"); },
                    [](uint16_t result, long at) {
                        EXPECT_EQ(result, kQxaNoMemory) << at;
                        EXPECT_EQ(QXA_Config_getDMProxy(), nullptr) << at;
                    });
    EXPECT_STREQ(QXA_Config_getDMProxy(), "proxy:8080");
}

TEST_F(StoresOom, ByteStringsAndNias) {
    QXA_PersistentData *h = nullptr;
    ASSERT_EQ(QXA_PersistentData_init(&h, "K", nullptr), 0);
    const uint8_t bytes[3] = {1, 2, 3};
    // Written before any failure is armed, so the runs below exercise the read alone.
    ASSERT_EQ(QXA_PersistentData_writeBin(h, "b", bytes, 3), 0);
    uint8_t out[3] = {};
    everyAllocation(
        [&] {
            // Set anew for each run, since readBin overwrites it with the value's length.
            uint32_t length = sizeof out;
            return QXA_PersistentData_readBin(h, "b", out, &length);
        },
        [](uint16_t result, long at) { EXPECT_EQ(result, kQxaNoMemory) << at; });
    QXA_PersistentData_term(&h);

    const std::string nia = "notification";
    everyAllocation(
        [&] {
            // Only the last run adds: every failed add must leave the store as it was.
            TRG_Data record = {};
            record.data = reinterpret_cast<uint8_t *>(const_cast<char *>(nia.data()));
            record.dataLength = static_cast<uint32_t>(nia.size());
            return QXA_NIA_PS_addNIA(&record);
        },
        [](uint16_t result, long at) { EXPECT_NE(result, 0) << at; });
    // Relies on the one NIA stored by the last run above; its 12 bytes are the text
    // "notification".
    everyAllocation(
        [] {
            TRG_Data *record = nullptr;
            uint16_t result = QXA_NIA_PS_getFrontNiaFromPS(&record);
            if (result == 0) {
                EXPECT_EQ(record->dataLength, 12u);
                QXA_MQ_destroyTrgData(&record);
            }
            // Holds on both paths: a failed read hands out nothing, and destroying the record
            // after a successful one sets the pointer to null.
            EXPECT_EQ(record, nullptr);
            return result;
        },
        [](uint16_t result, long at) { EXPECT_NE(result, 0) << at; });
}

TEST_F(StoresOom, ResumeRecord) {
    // Stored once with allocations working; the runs below only read it back.
    ASSERT_EQ(QXA_Downloader_setResumeInfo(5, "etag", 0, "http://h/p", 9), 0);
    everyAllocation(
        [] {
            uint32_t offset = 0;
            uint32_t size = 0;
            int32_t kind = 0;
            char *validator = nullptr;
            char *url = nullptr;
            uint16_t result = QXA_Downloader_getResumeInfo(&offset, &validator, &kind, &url, &size);
            if (result != 0) {
                EXPECT_EQ(url, nullptr);
            }
            // Both strings belong to the caller and are freed whatever the result, so the leak
            // check also covers runs that failed part way.
            QXA_PL_free(validator);
            QXA_PL_free(url);
            return result;
        },
        [](uint16_t result, long at) {
            // The code depends on which allocation failed: some failures surface as a record that
            // could not be opened and not as lack of memory.
            EXPECT_TRUE(result == kQxaNoMemory || result == kQxaStorageOpen) << at;
        });
}

}  // namespace
