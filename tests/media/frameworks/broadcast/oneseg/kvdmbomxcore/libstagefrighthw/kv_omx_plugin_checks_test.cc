// The broadcast media plug-in over a scripted stand-in of its core (this program's library search
// path holds only that): role answers the real core never gives. A second answer that fails or
// disagrees with the first stops the process with the check's message; a first answer that fails,
// has no roles or more than can be believed is handled without stopping.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <media/OMXPluginBase.h>

#include <memory>

#include "tests/media/testlibs/test_libraries.h"

namespace {

using tavi::test::media::VendorScript;

struct Answers {
    OMX_ERRORTYPE firstResult;
    OMX_U32 firstCount;
    OMX_ERRORTYPE secondResult;
    OMX_U32 secondCount;
};

// Opens the plug-in, scripts its core's role answers and asks for the roles of a component.
OMX_ERRORTYPE queryRoles(const Answers &answers, android::Vector<android::String8> *roles) {
    void *library = dlopen(KV_PLUGIN_PATH, RTLD_NOW);
    if (library == nullptr) return OMX_ErrorMax;
    auto factory = reinterpret_cast<android::OMXPluginBase *(*)()>(
        dlsym(library, "_ZN7android15createOMXPluginEv"));
    std::unique_ptr<android::OMXPluginBase> plugin(factory());
    void *core = dlopen("libkvdmbomxcore.so", RTLD_NOW | RTLD_NOLOAD);
    if (core == nullptr) return OMX_ErrorMax;
    auto script = reinterpret_cast<tavi::test::media::VendorScriptFunc>(
        dlsym(core, tavi::test::media::kVendorScriptSymbol))();
    dlclose(core);
    script->scriptRoles = true;
    script->firstResult = answers.firstResult;
    script->firstCount = answers.firstCount;
    script->secondResult = answers.secondResult;
    script->secondCount = answers.secondCount;
    OMX_ERRORTYPE result = plugin->getRolesOfComponent("OMX.KV.clock", roles);
    plugin.reset();
    dlclose(library);
    return result;
}

TEST(KvPluginChecksDeathTest, DisagreeingSecondAnswersStopTheProcess) {
    android::Vector<android::String8> roles;
    EXPECT_DEATH(queryRoles({OMX_ErrorNone, 1, OMX_ErrorUndefined, 1}, &roles),
                 "CHECK_EQ\\( err,OMX_ErrorNone\\) failed: -2147479551 vs\\. 0");
    EXPECT_DEATH(queryRoles({OMX_ErrorNone, 2, OMX_ErrorNone, 3}, &roles),
                 "CHECK_EQ\\( numRoles,numRoles2\\) failed: 2 vs\\. 3");
    EXPECT_DEATH(queryRoles({OMX_ErrorNone, 2, OMX_ErrorNone, 1}, &roles),
                 "CHECK_EQ\\( numRoles,numRoles2\\) failed: 2 vs\\. 1");
}

TEST(KvPluginChecks, FirstAnswersNeedNoCheck) {
    struct {
        Answers answers;
        OMX_ERRORTYPE result;
        size_t roles;
    } cases[] = {
        {{OMX_ErrorNone, 2, OMX_ErrorNone, 2}, OMX_ErrorNone, 2},
        {{OMX_ErrorComponentNotFound, 1, OMX_ErrorNone, 1}, OMX_ErrorComponentNotFound, 0},
        {{OMX_ErrorNone, 0, OMX_ErrorUndefined, 5}, OMX_ErrorNone, 0},
        {{OMX_ErrorNone, 0xFFFFFFFFu, OMX_ErrorNone, 0xFFFFFFFFu}, OMX_ErrorUndefined, 0},
    };
    for (const auto &c : cases) {
        android::Vector<android::String8> roles;
        roles.add(android::String8("stale"));
        EXPECT_EQ(queryRoles(c.answers, &roles), c.result) << c.answers.firstCount;
        EXPECT_EQ(roles.size(), c.roles);
    }
}

}  // namespace
