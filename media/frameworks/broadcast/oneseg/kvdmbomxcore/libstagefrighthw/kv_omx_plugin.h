// Media-framework plug-in of the broadcast-TV receiver, libstagefright_KVdmb.so: opens the
// broadcast OpenMAX IL core "libkvdmbomxcore.so" at construction, binds its functions by name
// and forwards the framework's calls to them. The framework gets it from the exported factory
// android::createOMXPlugin() and deletes it when done.
#pragma once

#include "media/omx_core_binding.h"

namespace android {

class KVOMXPlugin : public OmxCorePlugin {
  public:
    KVOMXPlugin();

    // The core must answer the second role query as it answered the first: anything else is a
    // broken invariant of the core, and the process stops.
    OMX_ERRORTYPE getRolesOfComponent(const char *name, Vector<String8> *roles) override;
};

OMXPluginBase *createOMXPlugin();

}  // namespace android
