// The engine-result-to-status table: every named result, the results an Exec handler or an
// external node uses to hand back a status of its own, and results the table does not name.
#include "dm/sdk/source/engine/tdm/sess/sess_status.h"

#include <gtest/gtest.h>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/tdm/sess/sess_utils.h"
#include "tests/support/log_capture.h"

namespace {

// Runs the engine around each test. The assertion in SetUp is fatal, so a failed QXA_create skips
// the test body instead of mapping results without an engine.
class Status : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(0, QXA_create(nullptr)); }
    void TearDown() override { QXA_destroy(); }
};

TEST_F(Status, NamedResults) {
    const struct {
        uint16_t result;
        uint32_t status;
    } cases[] = {
        {0x0000, 200}, {0x610C, 200}, {0x0010, 500}, {0x0011, 500}, {0x6000, 500}, {0x6001, 500},
        {0x600A, 500}, {0x6402, 500}, {0x6002, 418}, {0x6003, 404}, {0x6004, 404}, {0x7001, 404},
        {0x6005, 405}, {0x6006, 405}, {0x6008, 405}, {0x6009, 405}, {0x600E, 405}, {0x6007, 406},
        {0x6103, 406}, {0x600D, 403}, {0x6013, 403}, {0x6014, 403}, {0x6015, 403}, {0x6012, 425},
        {0x610D, 413}, {0x7210, 210},
    };
    // One capture spans the whole table, so a single result that falls through to the
    // unexpected-code path fails the check after the loop.
    tavi::test::LogCapture log;
    for (const auto &c : cases) {
        SESS_Item item{};
        SESS_mapErrorCodeToSyncML(c.result, &item);
        EXPECT_EQ(c.status, item.statusCode) << std::hex << c.result;
        EXPECT_EQ(0, item.synchronousExec) << std::hex << c.result;
        EXPECT_EQ(c.status, SESS_errorCodeToSyncML(c.result)) << std::hex << c.result;
    }
    EXPECT_FALSE(log.contains("Mapping unexpected error code")) << log.dump();
}

// Results 0x3000 to 0x3FFF carry the status in their low 12 bits: 0x30CA gives 0x0CA, which is
// 202, and 0x3194 gives 0x194, which is 404.
TEST_F(Status, StatusesOfTheirOwn) {
    const struct {
        uint16_t result;
        uint32_t status;
    } cases[] = {{0x30CA, 202}, {0x30C8, 200}, {0x3000, 0}, {0x3FFF, 0xFFF}, {0x3194, 404}};
    for (const auto &c : cases) {
        SESS_Item item{};
        SESS_mapErrorCodeToSyncML(c.result, &item);
        EXPECT_EQ(c.status, item.statusCode) << std::hex << c.result;
        // The flag separates such a result from a named one with the same status: 0x30C8 and
        // 0x0000 both map to 200, but only the first sets it.
        EXPECT_EQ(1, item.synchronousExec) << std::hex << c.result;
        EXPECT_EQ(c.status, SESS_errorCodeToSyncML(c.result));
    }
}

TEST_F(Status, UnnamedResultsAreLoggedAndFail) {
    // Just outside the Exec range, results of other layers, and values negative as 16 bits.
    const uint16_t cases[] = {0x2FFF, 0x4000, 0x0012, 0x1234, 0x6011, 0x8000, 0xFFFF};
    for (uint16_t result : cases) {
        // A fresh capture for each result keeps an earlier case's message from satisfying this
        // one.
        tavi::test::LogCapture log;
        SESS_Item item{};
        // A preset that is neither 0 nor 500 shows that the mapping overwrites the status.
        item.statusCode = 7;
        SESS_mapErrorCodeToSyncML(result, &item);
        EXPECT_EQ(500u, item.statusCode) << std::hex << result;
        EXPECT_EQ(0, item.synchronousExec);
        char expected[64];
        // The format has no padding, so 0x0012 is expected as 0x12. A sign-extended 0x8000 would
        // be logged as 0xffff8000 and not match.
        std::snprintf(expected, sizeof expected, "Mapping unexpected error code 0x%x", result);
        EXPECT_TRUE(log.contains(expected)) << log.dump();
    }
}

}  // namespace
