// The media framework's OpenMAX plug-in interface of this machine's platform layer. A plug-in
// library exports a factory that returns an object derived from android::OMXPluginBase; the
// framework enumerates and instantiates components through its four operations. The virtual
// slots keep the framework's order (destructor, deleting destructor, makeComponentInstance,
// destroyComponentInstance, enumerateComponents, getRolesOfComponent), since framework and
// plug-in are built apart and meet only through this table.
#pragma once

#include <OMX_Component.h>
#include <utils/String8.h>
#include <utils/Vector.h>

#include <cstddef>

namespace android {

class OMXPluginBase {
  public:
    OMXPluginBase() = default;
    virtual ~OMXPluginBase() {}

    // Makes an instance of the named component and stores it in *component; returns an OpenMAX
    // IL error code. The framework frees the instance with destroyComponentInstance.
    virtual OMX_ERRORTYPE makeComponentInstance(const char *name, const OMX_CALLBACKTYPE *callbacks,
                                                OMX_PTR appData, OMX_COMPONENTTYPE **component) = 0;
    virtual OMX_ERRORTYPE destroyComponentInstance(OMX_COMPONENTTYPE *component) = 0;
    // Writes the name of component `index` into `name` (`size` bytes); OMX_ErrorNoMore past
    // the last one.
    virtual OMX_ERRORTYPE enumerateComponents(OMX_STRING name, size_t size, OMX_U32 index) = 0;
    // Replaces the contents of *roles with the roles of the named component.
    virtual OMX_ERRORTYPE getRolesOfComponent(const char *name, Vector<String8> *roles) = 0;

  private:
    OMXPluginBase(const OMXPluginBase &) = delete;
    OMXPluginBase &operator=(const OMXPluginBase &) = delete;
};

}  // namespace android
