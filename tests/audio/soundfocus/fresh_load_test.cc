// The state of a library that no one has called QvCreate on yet (its own process, so that no
// other test has touched the state): steering region 0 and zoom angle 0.
#include <gtest/gtest.h>

#include <vector>

#include "audio/soundfocus/qv_driver.h"
#include "audio/soundfocus/soundfocus.h"

namespace {

TEST(FreshLoad, BuildsWithLeftSteeringAndAngleZero) {
    const auto &s = qvutil::qvState();
    EXPECT_FALSE(s.initialised);
    EXPECT_EQ(s.steer_region, 0);
    EXPECT_EQ(s.zoom_angle, 0);
    EXPECT_EQ(quorvale_print(0), 1);
    EXPECT_EQ(setNSEffect(1), 1);

    std::vector<short> buf(2 * 600);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<short>((i * 37) % 2000 - 1000);
    const auto input = buf;
    ASSERT_EQ(quorvale_process(buf.data(), 600, 4), 0);
    EXPECT_EQ(buf, input);  // the building call
    EXPECT_TRUE(s.initialised);
    // Region 0: mode 4 runs the left steering chain.
    EXPECT_EQ(qvutil::convert_mode(0, 4), 2);
    ASSERT_EQ(quorvale_process(buf.data(), 600, 4), 0);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(buf[i], 0) << i;
}

}  // namespace
