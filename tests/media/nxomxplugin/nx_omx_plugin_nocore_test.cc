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

    char name[128];
    EXPECT_EQ(plugin->enumerateComponents(name, sizeof name, 0), OMX_ErrorUndefined);
    OMX_COMPONENTTYPE *component = nullptr;
    EXPECT_EQ(
        plugin->makeComponentInstance("OMX.test.video.decoder", tavi::test::media::eventCallbacks(),
                                      nullptr, &component),
        OMX_ErrorUndefined);
    EXPECT_EQ(component, nullptr);
    OMX_COMPONENTTYPE stranger = {};
    EXPECT_EQ(plugin->destroyComponentInstance(&stranger), OMX_ErrorUndefined);
    android::Vector<android::String8> roles;
    roles.add(android::String8("stale"));
    EXPECT_EQ(plugin->getRolesOfComponent("OMX.test.video.decoder", &roles), OMX_ErrorUndefined);
    EXPECT_TRUE(roles.isEmpty());
    destroy_(plugin);
    destroy_(nullptr);
}

}  // namespace
