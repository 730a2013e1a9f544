// The internet service of an instance, bare so far: it keeps the application context (the
// instance) that its HTTP, download and URL operations will use.
#pragma once

class CRJInet {
  public:
    CRJInet() = default;
    CRJInet(const CRJInet &) = delete;
    CRJInet &operator=(const CRJInet &) = delete;
    void SetApplicationContext(void *context) { context_ = context; }
    void *GetApplicationContext() const { return context_; }

  private:
    void *context_ = nullptr;
};
