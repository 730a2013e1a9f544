// The vendor media plug-in when no vendor core can be loaded (neither at the system path nor on
// this program's library search path): the banner and the error line, then an empty plug-in whose
// every operation says undefined error.
#include "tests/media/nxomxplugin/nx_plugin_fixture.h"

namespace {

using tavi::test::media::NxPluginTest;

TEST_F(NxPluginTest, WithoutTheVendorCoreEveryOperationIsUndefined) {
    EXPECT_EQ(banner_, tavi::test::media::kBanner);
    android::OMXPluginBase *plugin = create_();
    ASSERT_NE(plugin, nullptr);
    auto lines = log_.lines();
    ASSERT_EQ(lines.size(), 1u) << log_.dump();
    EXPECT_EQ(lines[0].prio, ANDROID_LOG_ERROR);
    EXPECT_EQ(lines[0].tag, "");
    EXPECT_EQ(lines[0].text,
              "@@@NXLOG Error THD " + tavi::test::media::threadText() +
                  ":   nx_omx_plugin.cc  NXOMXPlugin  76    open libnxOMXOne.so failed\n");

    tavi::test::media::expectCorelessPlugin(plugin, "OMX.test.video.decoder");
    destroy_(plugin);
    destroy_(nullptr);
}

}  // namespace
