// What the two media plug-ins share: the six OpenMAX IL core functions a plug-in binds by name
// from the core library it opens, and the role buffers it lends that core when asking for a
// component's roles. Each plug-in holds the core's library handle followed by these functions.
#pragma once

#include <OMX_Core.h>
#include <OMX_Component.h>
#include <utils/String8.h>
#include <utils/Vector.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace android {

// The core functions bound from one core library; each is null when the library lacks it.
struct OmxCoreFunctions {
    OMX_InitFunc init = nullptr;
    OMX_DeinitFunc deinit = nullptr;
    OMX_ComponentNameEnumFunc componentNameEnum = nullptr;
    OMX_GetHandleFunc getHandle = nullptr;
    OMX_FreeHandleFunc freeHandle = nullptr;
    OMX_GetRolesOfComponentFunc getRolesOfComponent = nullptr;
};

// Core libraries are bound at once, their symbols kept to themselves.
inline constexpr int kOmxCoreOpenFlags = RTLD_NOW;

// A component has a handful of roles; a core that claims more than this many is not believed,
// so that its answer never sizes an allocation beyond reason.
inline constexpr OMX_U32 kOmxMaxRoles = 256;

// Binds the six functions, in the order the plug-ins have always looked them up.
inline OmxCoreFunctions bindOmxCore(void *library) {
    OmxCoreFunctions core;
    core.init = reinterpret_cast<OMX_InitFunc>(dlsym(library, "OMX_Init"));
    core.deinit = reinterpret_cast<OMX_DeinitFunc>(dlsym(library, "OMX_Deinit"));
    core.componentNameEnum =
        reinterpret_cast<OMX_ComponentNameEnumFunc>(dlsym(library, "OMX_ComponentNameEnum"));
    core.getHandle = reinterpret_cast<OMX_GetHandleFunc>(dlsym(library, "OMX_GetHandle"));
    core.freeHandle = reinterpret_cast<OMX_FreeHandleFunc>(dlsym(library, "OMX_FreeHandle"));
    core.getRolesOfComponent =
        reinterpret_cast<OMX_GetRolesOfComponentFunc>(dlsym(library, "OMX_GetRolesOfComponent"));
    return core;
}

// Binds the core in `library` and initialises it once; a null library binds nothing.
inline OmxCoreFunctions startOmxCore(void *library) {
    if (library == nullptr) return {};
    OmxCoreFunctions core = bindOmxCore(library);
    if (core.init != nullptr) core.init();
    return core;
}

// Deinitialises and closes the core a plug-in opened; a missing OMX_Deinit is skipped.
inline void stopOmxCore(void *&library, const OmxCoreFunctions &core) {
    if (library == nullptr) return;
    if (core.deinit != nullptr) core.deinit();
    dlclose(library);
    library = nullptr;
}

// The forwarding operations of both plug-ins: the core's result, or OMX_ErrorUndefined when the
// core is not loaded or lacks the function.
inline OMX_ERRORTYPE omxMakeInstance(const void *library, const OmxCoreFunctions &core,
                                     const char *name, const OMX_CALLBACKTYPE *callbacks,
                                     OMX_PTR appData, OMX_COMPONENTTYPE **component) {
    if (library == nullptr || core.getHandle == nullptr) return OMX_ErrorUndefined;
    return core.getHandle(reinterpret_cast<OMX_HANDLETYPE *>(component), const_cast<char *>(name),
                          appData, const_cast<OMX_CALLBACKTYPE *>(callbacks));
}

inline OMX_ERRORTYPE omxDestroyInstance(const void *library, const OmxCoreFunctions &core,
                                        OMX_COMPONENTTYPE *component) {
    if (library == nullptr || core.freeHandle == nullptr) return OMX_ErrorUndefined;
    return core.freeHandle(component);
}

inline OMX_ERRORTYPE omxEnumerate(const void *library, const OmxCoreFunctions &core,
                                  OMX_STRING name, size_t size, OMX_U32 index) {
    if (library == nullptr || core.componentNameEnum == nullptr) return OMX_ErrorUndefined;
    // A buffer larger than the core's length type can say is offered at that length.
    const OMX_U32 length = size > UINT32_MAX ? UINT32_MAX : static_cast<OMX_U32>(size);
    return core.componentNameEnum(name, length, index);
}

// `count` role buffers of OMX_MAX_STRINGNAME_SIZE bytes and the array of their addresses, as
// the core's role query fills them; all freed together.
class OmxRoleBuffers {
  public:
    // False when `count` is beyond belief or memory runs out.
    bool allocate(OMX_U32 count) {
        if (count > kOmxMaxRoles) return false;
        entries_.reset(new (std::nothrow) OMX_U8 *[count]());
        if (!entries_) return false;
        count_ = count;
        for (OMX_U32 i = 0; i < count; i++) {
            entries_[i] = static_cast<OMX_U8 *>(calloc(1, OMX_MAX_STRINGNAME_SIZE));
            if (entries_[i] == nullptr) return false;
        }
        return true;
    }
    ~OmxRoleBuffers() {
        for (OMX_U32 i = 0; i < count_; i++) free(entries_[i]);
    }

    OMX_U8 **entries() { return entries_.get(); }

    // Appends the first `used` roles to `roles` (never more than were allocated), each read no
    // further than its buffer. False when memory runs out.
    bool appendTo(Vector<String8> *roles, OMX_U32 used) const {
        if (used > count_) used = count_;
        for (OMX_U32 i = 0; i < used; i++) {
            const char *text = reinterpret_cast<const char *>(entries_[i]);
            try {
                if (roles->add(String8(text, strnlen(text, OMX_MAX_STRINGNAME_SIZE))) < 0)
                    return false;
            } catch (const std::bad_alloc &) {
                return false;
            }
        }
        return true;
    }

  private:
    std::unique_ptr<OMX_U8 *[]> entries_;
    OMX_U32 count_ = 0;
};

}  // namespace android
