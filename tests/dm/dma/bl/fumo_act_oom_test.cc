// The firmware-update actions when memory runs out: each allocation of a run is refused in turn
// (the posted event's value, the registry's copies, the logger's lines), and every run still
// returns the action's own result, leaks nothing (LeakSanitizer) and leaves the registry readable.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/dm/dma/bl/fumo_act_fakes.h"
#include "tests/support/fault_injection.h"

extern "C" __attribute__((visibility("default"))) void *QXA_PL_malloc(size_t size) {
    return tavi::test::faultyMalloc(size);
}

namespace {

using fumo_fake::ActionTest;
using fumo_fake::state;
using tavi::test::allocFaults;

struct OomCase {
    const char *name;
    std::function<int()> run;
    int result;
};

TEST_F(ActionTest, EveryRefusedAllocationKeepsTheResult) {
    const uint32_t now = state().now;
    state().engine.intLeaves[FWU_BEARER_LEAF] = 100000;
    const std::vector<OomCase> cases = {
        {"interrupted download",
         [now] { return fwu_setResumeDl(0, 0x80000, now - 10800, now + 1000); },
         static_cast<int>(now - 10800 + 28800)},
        {"power-on resume",
         [now] { return fwu_autoResumeDownload(DMA_MSG_STS_POWERED, 5000, 0, 0, 1, now + 1000); },
         0},
        {"install in a call",
         [] {
             state().java.inCall = 1;
             const int r = fwu_checkUpdateCondition(0);
             state().java.inCall = 0;
             return r;
         },
         0x8000000},
        {"user check", [] { return DMA_tallgrass_FUMO_userCheck(0); }, 0},
    };
    for (const auto &c : cases) {
        for (long allowed = 0;; ++allowed) {
            allocFaults().failOnce(allowed);
            const int result = c.run();
            const bool refused = allocFaults().failed();
            allocFaults().disarm();
            EXPECT_EQ(result, c.result) << c.name << " with allocation " << allowed << " refused";
            // The registry still answers after the refusal.
            EXPECT_GE(is_wifi_only_mode(), 0);
            if (!refused) {
                EXPECT_GT(allowed, 0) << c.name << ": nothing was allocated, nothing tested";
                break;
            }
            ASSERT_LT(allowed, 500) << c.name;
        }
    }
}

}  // namespace
