// The Android browser interface and the JNI hand-over to direct Java access.
#include "content/bridge/rj_browser_if.h"

#include <new>

#include "content/base/pz_andr_func.h"

// Passes URL requests to the callbacks of the current instance and hands out an instance's JNI
// state. The browser object borrows its instance pointer and never frees it, so the instance must
// outlive the object.
int CRJBrowserIf_Android::Script_URLExecute(const char *url, void *) {
    if (instance_ == nullptr || instance_->callbacks == nullptr) return 0;
    return instance_->callbacks->UrlExecute(url);
}

int CRJBrowserIf_Android::Script_URLJumpRequest(const char *, const char *) { return 0; }

CRJBrowserIf *CreateBrowserIf(CRJInet *inet, void *browserInfo) {
    PZE_INSTANCE *instance = GetCurrentPzeInstance();
    if (instance == nullptr) return nullptr;
    // The caller owns the result; nothrow makes an allocation failure look like a missing
    // instance.
    return new (std::nothrow) CRJBrowserIf_Android(instance, inet, browserInfo);
}

int AndroidJNI_GetJNIInfo(PZE_INSTANCE *instance, JNIEnv **env, jobject *userObject) {
    if (env != nullptr) *env = instance != nullptr ? instance->env : nullptr;
    if (userObject != nullptr) *userObject = instance != nullptr ? instance->userObject : nullptr;
    return instance != nullptr ? 1 : 0;
}
