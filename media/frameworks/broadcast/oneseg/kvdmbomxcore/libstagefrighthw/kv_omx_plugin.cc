// Media-framework plug-in over the broadcast OpenMAX IL core: construction opens the core by
// name; the role query insists that the core's two answers agree.
#include "media/frameworks/broadcast/oneseg/kvdmbomxcore/libstagefrighthw/kv_omx_plugin.h"

#include <media/foundation/ADebug.h>

namespace android {

namespace {
constexpr char kCoreLibrary[] = "libkvdmbomxcore.so";
}

KVOMXPlugin::KVOMXPlugin() : OmxCorePlugin(dlopen(kCoreLibrary, kOmxCoreOpenFlags)) {}

OMX_ERRORTYPE KVOMXPlugin::getRolesOfComponent(const char *name, Vector<String8> *roles) {
    OMX_U32 numRoles = 0;
    OMX_ERRORTYPE err = OMX_ErrorNone;
    if (!countRoles(name, roles, &numRoles, &err)) return err;
    OmxRoleBuffers buffers;
    if (!buffers.allocate(numRoles)) return OMX_ErrorUndefined;
    OMX_U32 numRoles2 = numRoles;
    err = core_.getRolesOfComponent(const_cast<char *>(name), &numRoles2, buffers.entries());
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
