// Tests of the vendor media plug-in over the test vendor core: the banner, the opening of the
// core (by name when the system path lacks it, at the system path when it is there), one
// OMX_Init, the four operations forwarded, the role answers a core may give, a core lacking one
// function, and destruction deinitialising and closing the core.
#include <string>
#include <vector>

#include "tests/media/nxomxplugin/nx_plugin_fixture.h"
#include "tests/media/testlibs/test_libraries.h"

namespace {

using tavi::test::media::isLoaded;
using tavi::test::media::NxPluginTest;
using tavi::test::media::VendorScript;

// Checks the vendor plug-in by looking at both of its sides: the results it returns, and what the
// test core behind it recorded. Creating a plug-in loads a core, after which the core's script
// object is looked up inside that loaded library; tests set answers in it and read back calls and
// arguments. The script vanishes with the core when the plug-in is destroyed, so deinitialisation
// is counted in the fixture instead. The path variable must be set before the plug-in is created.
constexpr char kCoreName[] = "libnxOMXOne.so";

// The script of the vendor core loaded from `library` (a name or a path), while it is loaded.
VendorScript *scriptOf(const char *library) {
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so looking for
    // the script never loads a core by itself.
    void *probe = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (probe == nullptr) return nullptr;
    auto script = reinterpret_cast<tavi::test::media::VendorScriptFunc>(
        dlsym(probe, tavi::test::media::kVendorScriptSymbol));
    // Gives back only the reference taken by the probe. The plug-in's own reference keeps the
    // core, and so the script function called next, in place.
    dlclose(probe);
    return script != nullptr ? script() : nullptr;
}

// Copies the roles into standard strings, which compare by content with an expected list and print
// readably on failure.
std::vector<std::string> texts(const android::Vector<android::String8> &roles) {
    std::vector<std::string> out;
    for (size_t i = 0; i < roles.size(); i++) out.push_back(roles[i].string());
    return out;
}

// Adds to the base fixture a plug-in with its core's script attached. Tests destroy the plug-in
// themselves, since TearDown only closes the plug-in library.
class NxPluginWithCoreTest : public NxPluginTest {
  protected:
    // A plug-in over the core at `library`, whose OMX_Deinit calls are counted in deinits_.
    android::OMXPluginBase *make(const char *library = kCoreName) {
        // Creation comes first because it loads the core; before it, scriptOf would find nothing
        // and return null.
        android::OMXPluginBase *plugin = create_();
        script_ = scriptOf(library);
        // The observer points into the fixture, which outlives the core, so the count can still be
        // read after destruction.
        if (script_ != nullptr) script_->deinitObserver = &deinits_;
        return plugin;
    }

    // Points into the loaded core and is valid only until destroy_ unloads it; null when the
    // expected core was not found.
    VendorScript *script_ = nullptr;
    int deinits_ = 0;
};

TEST_F(NxPluginWithCoreTest, LoadingPrintsTheBanner) {
    // No plug-in is made here: SetUp captured standard output around dlopen alone, so the banner
    // comes from loading the library.
    EXPECT_EQ(banner_, tavi::test::media::kBanner);
}

TEST_F(NxPluginWithCoreTest, OpensTheCoreByNameInitialisesItOnceAndClosesItOnDestroy) {
    EXPECT_FALSE(isLoaded(kCoreName));
    android::OMXPluginBase *plugin = make();
    ASSERT_NE(plugin, nullptr);
    ASSERT_NE(script_, nullptr) << "the vendor core was not loaded";
    EXPECT_EQ(script_->initCalls, 1);
    EXPECT_EQ(script_->deinitCalls, 0);

    auto lines = log_.lines();
    // Creation must log exactly one line, and the fatal check guards the reads of lines[0].
    ASSERT_EQ(lines.size(), 1u) << log_.dump();
    EXPECT_EQ(lines[0].prio, ANDROID_LOG_INFO);
    EXPECT_EQ(lines[0].tag, "");
    // Opening a loaded library again returns the same handle, so this is the value the plug-in
    // should have logged.
    void *core = dlopen(kCoreName, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(core, nullptr);
    char handle[32];
    // PRIXPTR prints upper-case hexadecimal digits without a prefix; the 0X is part of the
    // expected text below.
    snprintf(handle, sizeof handle, "%" PRIXPTR, reinterpret_cast<uintptr_t>(core));
    dlclose(core);
    EXPECT_EQ(lines[0].text, "@@@NXLOG Info THD " + tavi::test::media::threadText() +
                                 ":    nx_omx_plugin.cc  NXOMXPlugin  59    open libnxOMXOne.so "
                                 "successfully. 0X" +
                                 handle + "\n");

    destroy_(plugin);
    // Read from the fixture, because script_ points into a library that is gone by now.
    EXPECT_EQ(deinits_, 1);
    EXPECT_FALSE(isLoaded(kCoreName));
    destroy_(nullptr);
}

TEST_F(NxPluginWithCoreTest, ForwardsTheFourOperationsToTheCore) {
    android::OMXPluginBase *plugin = make();
    ASSERT_NE(script_, nullptr);

    char name[128];
    // The core offers two components, so index 1 is the last valid one and index 2 ends the
    // enumeration.
    EXPECT_EQ(plugin->enumerateComponents(name, sizeof name, 1), OMX_ErrorNone);
    EXPECT_STREQ(name, tavi::test::media::kVendorAudioDecoder);
    EXPECT_EQ(script_->lastEnumLength, sizeof name);
    EXPECT_EQ(script_->lastEnumIndex, 1u);
    EXPECT_EQ(plugin->enumerateComponents(name, sizeof name, 2), OMX_ErrorNoMore);
    // A size beyond the core's length type is offered as the largest length it can say.
    EXPECT_EQ(plugin->enumerateComponents(name, size_t{1} << 33, 0), OMX_ErrorNone);
    // Plain truncation to 32 bits would turn 2^33 into 0, an empty buffer, so the length has to be
    // clamped.
    EXPECT_EQ(script_->lastEnumLength, 0xFFFFFFFFu);

    int appData = 5;
    OMX_COMPONENTTYPE *component = nullptr;
    EXPECT_EQ(
        plugin->makeComponentInstance(tavi::test::media::kVendorVideoDecoder,
                                      tavi::test::media::eventCallbacks(), &appData, &component),
        OMX_ErrorNone);
    ASSERT_NE(component, nullptr);
    // The recorded name, application data and callbacks show that the arguments arrive unchanged,
    // which the result code alone could not tell.
    EXPECT_STREQ(script_->lastName, tavi::test::media::kVendorVideoDecoder);
    EXPECT_EQ(script_->lastAppData, &appData);
    EXPECT_EQ(script_->lastCallbacks, tavi::test::media::eventCallbacks());
    EXPECT_EQ(plugin->destroyComponentInstance(component), OMX_ErrorNone);
    EXPECT_EQ(script_->lastFreed, component);
    EXPECT_EQ(plugin->makeComponentInstance("OMX.test.nothing", tavi::test::media::eventCallbacks(),
                                            nullptr, &component),
              OMX_ErrorComponentNotFound);

    android::Vector<android::String8> roles;
    EXPECT_EQ(plugin->getRolesOfComponent(tavi::test::media::kVendorVideoDecoder, &roles),
              OMX_ErrorNone);
    EXPECT_EQ(texts(roles), (std::vector<std::string>{"video_decoder.avc", "video_decoder.mpeg4"}));
    // The list still holds the two roles from the call before, so its being empty afterwards shows
    // that a failing query clears it.
    EXPECT_EQ(plugin->getRolesOfComponent("OMX.test.nothing", &roles), OMX_ErrorComponentNotFound);
    EXPECT_TRUE(roles.isEmpty());
    // The missing output list is reported ahead of the unknown name, which would give
    // OMX_ErrorComponentNotFound.
    EXPECT_EQ(plugin->getRolesOfComponent("OMX.test.nothing", nullptr), OMX_ErrorBadParameter);
    destroy_(plugin);
}

TEST_F(NxPluginWithCoreTest, RoleAnswersAreReadNoFurtherThanTheArray) {
    // Roles are fetched in two queries, one for the count and one for the names. The smaller count
    // wins: 2 then 5 gives 2 roles, 3 then 1 gives 1. A first count of 256 is still accepted,
    // while 257 ends with OMX_ErrorUndefined after a single query.
    struct {
        const char *what;
        OMX_ERRORTYPE firstResult;
        OMX_U32 firstCount;
        OMX_ERRORTYPE secondResult;
        OMX_U32 secondCount;
        OMX_ERRORTYPE result;
        size_t roles;  // role0, role1, ... appended
        int queries;   // role queries the core saw
    } cases[] = {
        {"second answer claims more", OMX_ErrorNone, 2, OMX_ErrorNone, 5, OMX_ErrorNone, 2, 2},
        {"second answer has fewer", OMX_ErrorNone, 3, OMX_ErrorNone, 1, OMX_ErrorNone, 1, 2},
        {"second answer fails", OMX_ErrorNone, 2, OMX_ErrorInsufficientResources, 2,
         OMX_ErrorInsufficientResources, 0, 2},
        {"first answer fails", OMX_ErrorComponentNotFound, 2, OMX_ErrorNone, 2,
         OMX_ErrorComponentNotFound, 0, 1},
        {"no roles", OMX_ErrorNone, 0, OMX_ErrorNone, 0, OMX_ErrorNone, 0, 1},
        {"as many roles as believable", OMX_ErrorNone, 256, OMX_ErrorNone, 256, OMX_ErrorNone, 256,
         2},
        {"more roles than believable", OMX_ErrorNone, 257, OMX_ErrorNone, 257, OMX_ErrorUndefined,
         0, 1},
        {"count of 2^32 - 1", OMX_ErrorNone, 0xFFFFFFFFu, OMX_ErrorNone, 1, OMX_ErrorUndefined, 0,
         1},
    };
    android::OMXPluginBase *plugin = make();
    ASSERT_NE(script_, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script_->scriptRoles = true;
        script_->firstResult = c.firstResult;
        script_->firstCount = c.firstCount;
        script_->secondResult = c.secondResult;
        script_->secondCount = c.secondCount;
        // One plug-in and one core serve all the cases, so the call counter has to restart for
        // each.
        script_->roleCalls = 0;
        android::Vector<android::String8> roles;
        // Must be gone in every case, including those that fail or report no roles.
        roles.add(android::String8("stale"));
        EXPECT_EQ(plugin->getRolesOfComponent("any", &roles), c.result);
        EXPECT_EQ(script_->roleCalls, c.queries);
        // The count passed into the second query should be the capacity learned from the first;
        // without a second query there is nothing to compare.
        if (c.queries == 2) {
            EXPECT_EQ(script_->secondCountIn, c.firstCount);
        }
        ASSERT_EQ(roles.size(), c.roles);
        for (size_t i = 0; i < c.roles; i++)
            EXPECT_EQ(std::string(roles[i].string()), "role" + std::to_string(i));
    }
    destroy_(plugin);
}

TEST_F(NxPluginWithCoreTest, TheSystemPathComesFirst) {
    const std::string path = std::string(NX_WITHOUT_DIR) + "/libnxOMXOne_without_OMX_Init.so";
    // Set after SetUp opened the library but before creation, so the path has to be consulted when
    // the plug-in is made. The last argument overwrites the nonexistent path from SetUp.
    setenv(tavi::test::media::kSystemPathVariable, path.c_str(), 1);
    android::OMXPluginBase *plugin = make(path.c_str());
    EXPECT_NE(script_, nullptr);
    // With a core found at the system path, the lookup by name must not load a second one.
    EXPECT_FALSE(isLoaded(kCoreName));
    destroy_(plugin);
    EXPECT_FALSE(isLoaded(path.c_str()));
}

TEST_F(NxPluginWithCoreTest, ACoreLackingAFunctionLeavesOnlyThatOperationUndefined) {
    const char *functions[] = {"OMX_Init",      "OMX_Deinit",     "OMX_ComponentNameEnum",
                               "OMX_GetHandle", "OMX_FreeHandle", "OMX_GetRolesOfComponent"};
    for (const char *missing : functions) {
        SCOPED_TRACE(missing);
        const std::string without = missing;
        const std::string path =
            std::string(NX_WITHOUT_DIR) + "/libnxOMXOne_without_" + without + ".so";
        setenv(tavi::test::media::kSystemPathVariable, path.c_str(), 1);
        // The fixture's counter lasts over the whole loop, whereas the core and its script are
        // loaded afresh in each round.
        deinits_ = 0;
        android::OMXPluginBase *plugin = make(path.c_str());
        ASSERT_NE(script_, nullptr);
        EXPECT_EQ(script_->initCalls, without == "OMX_Init" ? 0 : 1);
        // Gives the normal result unless the named function is the one this core lacks: without
        // OMX_GetHandle, only the expectation for making an instance becomes OMX_ErrorUndefined.
        auto expected = [&](const char *function, OMX_ERRORTYPE result) {
            return without == function ? OMX_ErrorUndefined : result;
        };

        char name[128];
        EXPECT_EQ(plugin->enumerateComponents(name, sizeof name, 0),
                  expected("OMX_ComponentNameEnum", OMX_ErrorNone));
        OMX_COMPONENTTYPE *component = nullptr;
        EXPECT_EQ(
            plugin->makeComponentInstance(tavi::test::media::kVendorAudioDecoder,
                                          tavi::test::media::eventCallbacks(), nullptr, &component),
            expected("OMX_GetHandle", OMX_ErrorNone));
        // Stays null in the round without OMX_GetHandle, where there is no instance to destroy.
        if (component != nullptr) {
            EXPECT_EQ(plugin->destroyComponentInstance(component),
                      expected("OMX_FreeHandle", OMX_ErrorNone));
            if (without == "OMX_FreeHandle") free(component);  // the core cannot take it back
        }
        android::Vector<android::String8> roles;
        EXPECT_EQ(plugin->getRolesOfComponent(tavi::test::media::kVendorAudioDecoder, &roles),
                  expected("OMX_GetRolesOfComponent", OMX_ErrorNone));
        EXPECT_EQ(roles.size(), without == "OMX_GetRolesOfComponent" ? 0u : 1u);

        destroy_(plugin);
        // A core without OMX_Deinit cannot report the call, yet it must still be unloaded, as the
        // next check shows.
        EXPECT_EQ(deinits_, without == "OMX_Deinit" ? 0 : 1);
        EXPECT_FALSE(isLoaded(path.c_str()));
    }
}

}  // namespace
