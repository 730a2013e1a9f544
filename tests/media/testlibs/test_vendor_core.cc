// A test build of the codec vendor's OpenMAX IL core "libnxOMXOne.so" for the vendor plug-in's
// tests: the six core functions the plug-in binds, over a scripted list of two components, with
// every call recorded in a script the tests reach through nxTestScript(). Built again without
// one of the six (NX_TEST_WITHOUT_<function>) to show how the plug-in copes with a core that
// lacks it.
#include <OMX_Component.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/media/testlibs/test_libraries.h"

#define TEST_API extern "C" __attribute__((visibility("default")))

using tavi::test::media::VendorScript;

namespace {

// Only the first roleCount entries of roles are valid; the audio decoder leaves its second one
// null.
struct VendorComponent {
    const char *name;
    const char *roles[2];
    OMX_U32 roleCount;
};

constexpr VendorComponent kComponents[] = {
    {tavi::test::media::kVendorVideoDecoder, {"video_decoder.avc", "video_decoder.mpeg4"}, 2},
    {tavi::test::media::kVendorAudioDecoder, {"audio_decoder.aac", nullptr}, 1},
};
constexpr OMX_U32 kComponentCount = sizeof kComponents / sizeof kComponents[0];

// Static storage starts zeroed, so role queries are answered from the table and no observer is
// called until a test fills the script in.
VendorScript g_script;

// The result points into the constant table and needs no freeing. A null name and an unknown name
// both give null.
const VendorComponent *findComponent(const char *name) {
    if (name == nullptr) return nullptr;
    for (const VendorComponent &component : kComponents) {
        if (strcmp(component.name, name) == 0) return &component;
    }
    return nullptr;
}

void writeRole(OMX_U8 *entry, const char *text) {
    snprintf(reinterpret_cast<char *>(entry), OMX_MAX_STRINGNAME_SIZE, "%s", text);
}

// The attribute is needed because the build without OMX_GetRolesOfComponent leaves this function
// without a caller.
[[maybe_unused]] OMX_ERRORTYPE scriptedRoles(OMX_U32 *count, OMX_U8 **roles) {
    if (roles == nullptr) {
        *count = g_script.firstCount;
        return g_script.firstResult;
    }
    g_script.secondCountIn = *count;
    // The fill stops at the caller's room, while the count reported is the scripted one. With
    // secondCount 5 and room for 2, role0 and role1 are written and 5 is reported, so a test can
    // make the two disagree.
    const OMX_U32 filled = g_script.secondCount < *count ? g_script.secondCount : *count;
    for (OMX_U32 i = 0; i < filled; i++) {
        char text[32];
        snprintf(text, sizeof text, "role%u", static_cast<unsigned>(i));
        writeRole(roles[i], text);
    }
    *count = g_script.secondCount;
    return g_script.secondResult;
}

}  // namespace

TEST_API VendorScript *nxTestScript() { return &g_script; }

#ifndef NX_TEST_WITHOUT_OMX_Init
TEST_API OMX_ERRORTYPE OMX_Init(void) {
    g_script.initCalls++;
    return OMX_ErrorNone;
}
#endif

#ifndef NX_TEST_WITHOUT_OMX_Deinit
TEST_API OMX_ERRORTYPE OMX_Deinit(void) {
    g_script.deinitCalls++;
    // The script itself lives in this library and goes when it is unloaded. The observer points to
    // a counter of the test, which can still be read then.
    if (g_script.deinitObserver != nullptr) (*g_script.deinitObserver)++;
    return OMX_ErrorNone;
}
#endif

#ifndef NX_TEST_WITHOUT_OMX_ComponentNameEnum
TEST_API OMX_ERRORTYPE OMX_ComponentNameEnum(OMX_STRING name, OMX_U32 length, OMX_U32 index) {
    // The call is recorded before the arguments are checked, so refused calls count too.
    g_script.enumCalls++;
    g_script.lastEnumLength = length;
    g_script.lastEnumIndex = index;
    if (name == nullptr || length == 0) return OMX_ErrorBadParameter;
    // With two components, indexes 0 and 1 give names and index 2 ends the enumeration.
    if (index >= kComponentCount) return OMX_ErrorNoMore;
    snprintf(name, length, "%s", kComponents[index].name);
    return OMX_ErrorNone;
}
#endif

#ifndef NX_TEST_WITHOUT_OMX_GetHandle
TEST_API OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE *handle, OMX_STRING name, OMX_PTR appData,
                                     OMX_CALLBACKTYPE *callbacks) {
    g_script.getHandleCalls++;
    // The name is copied, so the script stays readable whatever becomes of the caller's string. A
    // null name is recorded as an empty one.
    snprintf(g_script.lastName, sizeof g_script.lastName, "%s", name != nullptr ? name : "");
    g_script.lastAppData = appData;
    g_script.lastCallbacks = callbacks;
    if (handle == nullptr || name == nullptr) return OMX_ErrorBadParameter;
    *handle = nullptr;
    if (findComponent(name) == nullptr) return OMX_ErrorComponentNotFound;
    // The record is zeroed apart from its size, so its function pointers are null: a test may
    // compare it or free it but not call through it. OMX_FreeHandle releases it.
    auto *record = static_cast<OMX_COMPONENTTYPE *>(calloc(1, sizeof(OMX_COMPONENTTYPE)));
    if (record == nullptr) return OMX_ErrorInsufficientResources;
    record->nSize = sizeof *record;
    *handle = record;
    return OMX_ErrorNone;
}
#endif

#ifndef NX_TEST_WITHOUT_OMX_FreeHandle
TEST_API OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE handle) {
    g_script.freeHandleCalls++;
    // After the free this pointer serves only for comparison.
    g_script.lastFreed = handle;
    if (handle == nullptr) return OMX_ErrorBadParameter;
    free(handle);
    return OMX_ErrorNone;
}
#endif

#ifndef NX_TEST_WITHOUT_OMX_GetRolesOfComponent
TEST_API OMX_ERRORTYPE OMX_GetRolesOfComponent(OMX_STRING name, OMX_U32 *count, OMX_U8 **roles) {
    g_script.roleCalls++;
    if (count == nullptr) return OMX_ErrorBadParameter;
    // The script goes before the name lookup, so a scripted query succeeds or fails as told even
    // for a name not in the table.
    if (g_script.scriptRoles) return scriptedRoles(count, roles);
    const VendorComponent *component = findComponent(name);
    if (component == nullptr) return OMX_ErrorComponentNotFound;
    if (roles != nullptr) {
        // The count passed in is the room available and the count passed out is the full number.
        // With room for 1, the video decoder writes its first role and still reports 2.
        const OMX_U32 filled = component->roleCount < *count ? component->roleCount : *count;
        for (OMX_U32 i = 0; i < filled; i++) writeRole(roles[i], component->roles[i]);
    }
    *count = component->roleCount;
    return OMX_ErrorNone;
}
#endif
