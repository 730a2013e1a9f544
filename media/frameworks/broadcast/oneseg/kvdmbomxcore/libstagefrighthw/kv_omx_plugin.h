// Media-framework plug-in of the broadcast-TV receiver, libstagefright_KVdmb.so: opens the
// broadcast OpenMAX IL core "libkvdmbomxcore.so" at construction, binds its functions by name
// and forwards the framework's calls to them. The framework gets it from the exported factory
// android::createOMXPlugin() and deletes it when done.
#pragma once

#include <media/OMXPluginBase.h>

#include "media/omx_core_binding.h"

namespace android {

class KVOMXPlugin : public OMXPluginBase {
  public:
    KVOMXPlugin();
    ~KVOMXPlugin() override;

    OMX_ERRORTYPE makeComponentInstance(const char *name, const OMX_CALLBACKTYPE *callbacks,
                                        OMX_PTR appData, OMX_COMPONENTTYPE **component) override;
    OMX_ERRORTYPE destroyComponentInstance(OMX_COMPONENTTYPE *component) override;
    OMX_ERRORTYPE enumerateComponents(OMX_STRING name, size_t size, OMX_U32 index) override;
    // The core must answer the second role query as it answered the first: anything else is a
    // broken invariant of the core, and the process stops.
    OMX_ERRORTYPE getRolesOfComponent(const char *name, Vector<String8> *roles) override;

  private:
    void *library_ = nullptr;
    OmxCoreFunctions core_;
};

OMXPluginBase *createOMXPlugin();

}  // namespace android
