// The browser interface through which the script machine asks to open URLs, and the hand-over
// of an instance's JNI environment and user object to the scripts' direct Java access.
#pragma once

#include <jni.h>

#include "content/base/pze_instance.h"

class CRJBrowserIf {
  public:
    virtual ~CRJBrowserIf() = default;
    // Opens `url` (context unused here); the callback object's answer.
    virtual int Script_URLExecute(const char *url, void *context) = 0;
    virtual int Script_URLJumpRequest(const char *url, const char *target) = 0;
};

// The Android browser: URLs go to the instance's Java object; jump requests do nothing (0).
class CRJBrowserIf_Android : public CRJBrowserIf {
  public:
    CRJBrowserIf_Android(PZE_INSTANCE *instance, CRJInet *inet, void *browserInfo)
        : instance_(instance), inet_(inet), browserInfo_(browserInfo) {}
    int Script_URLExecute(const char *url, void *context) override;
    int Script_URLJumpRequest(const char *url, const char *target) override;

    CRJInet *inet() const { return inet_; }
    void *browserInfo() const { return browserInfo_; }

  private:
    PZE_INSTANCE *instance_;
    CRJInet *inet_;
    void *browserInfo_;
};

// A browser interface for the calling thread's current instance; null without one or when it
// cannot be made.
CRJBrowserIf *CreateBrowserIf(CRJInet *inet, void *browserInfo);

// The instance's current JNI environment and its user object (option 4103, may be null) into
// the outputs given; 1, or 0 (outputs nulled) for a null instance.
int AndroidJNI_GetJNIInfo(PZE_INSTANCE *instance, JNIEnv **env, jobject *userObject);
