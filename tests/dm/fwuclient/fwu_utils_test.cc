// The device-service bridge without Java: the clock it reads is the platform's one clock, which a
// test can set; the platform's random generator repeats its sequence for a seed; and before any
// Java object registered every function gives its failure result without touching the VM.
#include <gtest/gtest.h>

#include <vector>

#include "dm/fwuclient/fwu_ipl.h"
#include "dm/fwuclient/fwu_utils.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

QXA_Time g_now = 0;

TEST(UtilsClock, ReadsThePlatformClockThatTestsSet) {
    QXA_PL_setClock([](QXA_Time *seconds) -> uint16_t {
        *seconds = g_now;
        return 0;
    });
    for (QXA_Time t : {QXA_Time{0}, QXA_Time{1700000000}, QXA_Time{4294967295}}) {
        g_now = t;
        EXPECT_EQ(static_cast<uint32_t>(t), harbor_fwu_utils_get_utc_time());
        QXA_Time platform = -1;
        EXPECT_EQ(0, QXA_PL_getCurrentTime(&platform));
        EXPECT_EQ(t, platform);
    }
    // A clock that fails gives 0 and leaves the platform's output untouched.
    QXA_PL_setClock([](QXA_Time *) -> uint16_t { return 5; });
    EXPECT_EQ(0u, harbor_fwu_utils_get_utc_time());
    QXA_Time untouched = 77;
    EXPECT_EQ(5, QXA_PL_getCurrentTime(&untouched));
    EXPECT_EQ(77, untouched);
    // Null gives the system's clock back.
    QXA_PL_setClock(nullptr);
    const uint32_t now = harbor_fwu_utils_get_utc_time();
    EXPECT_GT(now, 1700000000u);
}

TEST(PlatformRandom, SeedRepeatsTheSequence) {
    auto draw = [] {
        std::vector<int32_t> values;
        for (int i = 0; i < 8; ++i) values.push_back(QXA_PL_rand());
        return values;
    };
    QXA_PL_srand(42);
    const std::vector<int32_t> first = draw();
    QXA_PL_srand(42);
    EXPECT_EQ(first, draw());
    QXA_PL_srand(43);
    EXPECT_NE(first, draw());
    for (int32_t v : first) EXPECT_GE(v, 0);
}

TEST(BridgesBeforeRegistration, GiveTheirFailureResults) {
    EXPECT_EQ(-1, harbor_fwu_utils_set_alarm(5, 0, 0));
    EXPECT_EQ(-1, harbor_fwu_utils_set_alarm(5, 100, 0));
    EXPECT_EQ(nullptr, harbor_fwu_utils_get_devid());
    EXPECT_EQ(nullptr, harbor_fwu_utils_get_msisdn());
    EXPECT_EQ(nullptr, harbor_fwu_utils_get_auth_imei());
    EXPECT_EQ(nullptr, harbor_fwu_utils_generate_authentication_password("u", "p", "1a"));
    EXPECT_EQ(0, harbor_fwu_utils_getConnectedNetworks());
    EXPECT_EQ(0, harbor_fwu_utils_is_apn_supported());
    EXPECT_EQ(0, harbor_fwu_utils_is_free_space());
    harbor_fwu_utils_acuqire_wakelock(1);
    harbor_fwu_utils_set_update_description("text");
    EXPECT_EQ(0, harbor_fwu_ipl_on_dmc_init());
    EXPECT_EQ(nullptr, harbor_fwu_ipl_get_tree_path());
    EXPECT_EQ(nullptr, harbor_fwu_ipl_get_update_package_path(1));
    EXPECT_EQ(0, harbor_fwu_ipl_get_update_result());
}

}  // namespace
