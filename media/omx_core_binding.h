// What the two media plug-ins share: the six OpenMAX IL core functions a plug-in binds by name
// from the core library it opens, the plug-in base that holds the core's library handle followed
// by those functions and forwards the framework's calls to them, and the role buffers a plug-in
// lends the core when asking for a component's roles. The plug-ins and the broadcast core answer
// only with the OpenMAX IL error codes of OMX_Core.h (OMX_ErrorNone on success), never with a
// number of their own.
#pragma once

#include <OMX_Core.h>
#include <OMX_Component.h>
#include <media/OMXPluginBase.h>
#include <utils/String8.h>
#include <utils/Vector.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// `count` role buffers of OMX_MAX_STRINGNAME_SIZE bytes and the array of their addresses, as
// the core's role query fills them; all taken from one allocator (malloc unless a test gives
// another) and freed together.
class OmxRoleBuffers {
  public:
    explicit OmxRoleBuffers(void *(*allocator)(size_t) = malloc) : allocate_(allocator) {}
    ~OmxRoleBuffers() {
        for (OMX_U32 i = 0; i < count_; i++) free(entries_[i]);
        free(entries_);
    }
    OmxRoleBuffers(const OmxRoleBuffers &) = delete;
    OmxRoleBuffers &operator=(const OmxRoleBuffers &) = delete;

    // False when `count` is beyond belief or memory runs out (what was had is freed later).
    bool allocate(OMX_U32 count) {
        if (count > kOmxMaxRoles || entries_ != nullptr) return false;
        entries_ = static_cast<OMX_U8 **>(allocate_(count * sizeof(OMX_U8 *)));
        if (entries_ == nullptr) return false;
        for (; count_ < count; count_++) {
            entries_[count_] = static_cast<OMX_U8 *>(allocate_(OMX_MAX_STRINGNAME_SIZE));
            if (entries_[count_] == nullptr) return false;
            memset(entries_[count_], 0, OMX_MAX_STRINGNAME_SIZE);
        }
        return true;
    }

    OMX_U8 **entries() { return entries_; }
    OMX_U32 count() const { return count_; }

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
    void *(*allocate_)(size_t);
    OMX_U8 **entries_ = nullptr;
    OMX_U32 count_ = 0;  // buffers allocated so far
};

// A plug-in over one OpenMAX IL core library: initialised once at construction, deinitialised
// (when the core has OMX_Deinit) and closed at destruction. Each forwarding operation returns the
// core's result, or OMX_ErrorUndefined when the core is not loaded or lacks the function.
class OmxCorePlugin : public OMXPluginBase {
  public:
    ~OmxCorePlugin() override {
        if (library_ == nullptr) return;
        if (core_.deinit != nullptr) core_.deinit();
        dlclose(library_);
        library_ = nullptr;
    }

    OMX_ERRORTYPE makeComponentInstance(const char *name, const OMX_CALLBACKTYPE *callbacks,
                                        OMX_PTR appData, OMX_COMPONENTTYPE **component) override {
        if (library_ == nullptr || core_.getHandle == nullptr) return OMX_ErrorUndefined;
        return core_.getHandle(reinterpret_cast<OMX_HANDLETYPE *>(component),
                               const_cast<char *>(name), appData,
                               const_cast<OMX_CALLBACKTYPE *>(callbacks));
    }

    OMX_ERRORTYPE destroyComponentInstance(OMX_COMPONENTTYPE *component) override {
        if (library_ == nullptr || core_.freeHandle == nullptr) return OMX_ErrorUndefined;
        return core_.freeHandle(component);
    }

    OMX_ERRORTYPE enumerateComponents(OMX_STRING name, size_t size, OMX_U32 index) override {
        if (library_ == nullptr || core_.componentNameEnum == nullptr) return OMX_ErrorUndefined;
        // A buffer larger than the core's length type can say is offered at that length.
        const OMX_U32 length = size > UINT32_MAX ? UINT32_MAX : static_cast<OMX_U32>(size);
        return core_.componentNameEnum(name, length, index);
    }

  protected:
    // Takes over `library` (null when the core could not be opened).
    explicit OmxCorePlugin(void *library) : library_(library), core_(startOmxCore(library)) {}

    // The first step of a role query: empties *roles and asks the core how many roles `name`
    // has. True with *count set when the roles are to be fetched; false with *result set when
    // the answer is already final (no roles vector, no core, a core error, no roles).
    bool countRoles(const char *name, Vector<String8> *roles, OMX_U32 *count,
                    OMX_ERRORTYPE *result) {
        if (roles == nullptr) {
            *result = OMX_ErrorBadParameter;
            return false;
        }
        roles->clear();
        if (library_ == nullptr || core_.getRolesOfComponent == nullptr) {
            *result = OMX_ErrorUndefined;
            return false;
        }
        *count = 0;
        *result = core_.getRolesOfComponent(const_cast<char *>(name), count, nullptr);
        return *result == OMX_ErrorNone && *count != 0;
    }

    void *library_ = nullptr;
    OmxCoreFunctions core_;
};

}  // namespace android
