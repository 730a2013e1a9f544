// The broadcast media plug-in when its core cannot be loaded (this program's library search path
// lacks it): the plug-in is made, offers nothing, and every operation says undefined error.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <media/OMXPluginBase.h>

#include "tests/media/testlibs/media_test_util.h"

namespace {

TEST(KvPluginWithoutCore, EveryOperationIsUndefined) {
    void *library = dlopen(KV_PLUGIN_PATH, RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    auto factory = reinterpret_cast<android::OMXPluginBase *(*)()>(
        dlsym(library, "_ZN7android15createOMXPluginEv"));
    ASSERT_NE(factory, nullptr);
    android::OMXPluginBase *plugin = factory();
    ASSERT_NE(plugin, nullptr);
    EXPECT_FALSE(tavi::test::media::isLoaded("libkvdmbomxcore.so"));

    tavi::test::media::expectCorelessPlugin(plugin, "OMX.KV.clock");
    delete plugin;
    dlclose(library);
}

}  // namespace
