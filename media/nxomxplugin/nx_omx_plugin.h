// Media-framework plug-in over the codec vendor's OpenMAX IL core, libnxomxplugin.so: opens
// "libnxOMXOne.so" at construction (first at its system path, then by name through the library
// search path), binds its functions by name and forwards the framework's calls to them. The
// framework gets it from createOMXPlugin() and hands it back to destroyOMXPlugin().
//
// The system path "/system/lib/libnxOMXOne.so" can be pointed elsewhere with the environment
// variable TAVI_NXOMX_SYSTEM_PATH.
#pragma once

#include "media/omx_core_binding.h"

namespace android {

class NXOMXPlugin : public OmxCorePlugin {
  public:
    NXOMXPlugin();

    // The roles the vendor core reports; its second answer is read no further than the roles
    // its first answer made room for.
    OMX_ERRORTYPE getRolesOfComponent(const char *name, Vector<String8> *roles) override;
};

}  // namespace android

extern "C" {
android::OMXPluginBase *createOMXPlugin();
void destroyOMXPlugin(android::OMXPluginBase *plugin);
}
