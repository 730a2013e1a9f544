// Media-framework plug-in over the broadcast OpenMAX IL core: construction opens and
// initialises the core, destruction deinitialises and closes it, and the four operations
// forward to the bound core functions.
#include "media/frameworks/broadcast/oneseg/kvdmbomxcore/libstagefrighthw/kv_omx_plugin.h"

#include <media/foundation/ADebug.h>

namespace android {

namespace {
constexpr char kCoreLibrary[] = "libkvdmbomxcore.so";
}

KVOMXPlugin::KVOMXPlugin()
    : library_(dlopen(kCoreLibrary, kOmxCoreOpenFlags)), core_(startOmxCore(library_)) {}

KVOMXPlugin::~KVOMXPlugin() { stopOmxCore(library_, core_); }

OMX_ERRORTYPE KVOMXPlugin::makeComponentInstance(const char *name,
                                                 const OMX_CALLBACKTYPE *callbacks, OMX_PTR appData,
                                                 OMX_COMPONENTTYPE **component) {
    return omxMakeInstance(library_, core_, name, callbacks, appData, component);
}

OMX_ERRORTYPE KVOMXPlugin::destroyComponentInstance(OMX_COMPONENTTYPE *component) {
    return omxDestroyInstance(library_, core_, component);
}

OMX_ERRORTYPE KVOMXPlugin::enumerateComponents(OMX_STRING name, size_t size, OMX_U32 index) {
    return omxEnumerate(library_, core_, name, size, index);
}

OMX_ERRORTYPE KVOMXPlugin::getRolesOfComponent(const char *name, Vector<String8> *roles) {
    if (roles == nullptr) return OMX_ErrorBadParameter;
    roles->clear();
    if (library_ == nullptr || core_.getRolesOfComponent == nullptr) return OMX_ErrorUndefined;
    char *queried = const_cast<char *>(name);
    OMX_U32 numRoles = 0;
    OMX_ERRORTYPE err = core_.getRolesOfComponent(queried, &numRoles, nullptr);
    if (err != OMX_ErrorNone) return err;
    if (numRoles == 0) return OMX_ErrorNone;
    OmxRoleBuffers buffers;
    if (!buffers.allocate(numRoles)) return OMX_ErrorUndefined;
    OMX_U32 numRoles2 = numRoles;
    err = core_.getRolesOfComponent(queried, &numRoles2, buffers.entries());
    CHECK_EQ(err, OMX_ErrorNone);
    CHECK_EQ(numRoles, numRoles2);
    if (!buffers.appendTo(roles, numRoles)) {
        roles->clear();
        return OMX_ErrorUndefined;
    }
    return OMX_ErrorNone;
}

__attribute__((visibility("default"))) OMXPluginBase *createOMXPlugin() {
    return new (std::nothrow) KVOMXPlugin;
}

}  // namespace android
