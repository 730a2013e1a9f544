// Surfaceless EGL pbuffer set-up shared by the GL tests and the frame benchmark: one display,
// one RGBA8 pbuffer config and surface, and client-version-1 contexts made current on it.
#include "tests/support/egl_pbuffer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace tavi::test {

// Each step uses the result of the one before: the display must be initialised before a config can
// be chosen from it, and the surface is made with that config. makeCurrentGles1Context uses all
// three handles, so call it only after this has returned true.
bool openEglPbuffer(int width, int height, int stencilBits, EglPbuffer *out) {
    // This is an extension entry point, so it is looked up at run time; when the lookup gives
    // null, nothing has been written to out yet.
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return false;
    EGLDisplay display =
        getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
    out->display = display;
    // EGL treats the size entries as minimums: stencilBits 0 accepts a config with or without
    // stencil, 8 demands at least 8 bits.
    const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                 EGL_PBUFFER_BIT,
                                 EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_ES_BIT,
                                 EGL_RED_SIZE,
                                 8,
                                 EGL_GREEN_SIZE,
                                 8,
                                 EGL_BLUE_SIZE,
                                 8,
                                 EGL_ALPHA_SIZE,
                                 8,
                                 EGL_DEPTH_SIZE,
                                 16,
                                 EGL_STENCIL_SIZE,
                                 stencilBits,
                                 EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches and then reports a count of 0, so both
    // results are checked.
    if (!eglChooseConfig(display, attributes, &config, 1, &count) || count < 1) return false;
    out->config = config;
    const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, size);
    if (surface == EGL_NO_SURFACE) return false;
    out->surface = surface;
    eglBindAPI(EGL_OPENGL_ES_API);
    return true;
}

void *makeCurrentGles1Context(const EglPbuffer &pbuffer) {
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_NONE};
    EGLContext context = eglCreateContext(pbuffer.display, pbuffer.config, EGL_NO_CONTEXT, version);
    if (context == EGL_NO_CONTEXT) return nullptr;
    // On failure the caller gets only nullptr and could not free the context, so it is destroyed
    // here; on success the caller owns it.
    if (!eglMakeCurrent(pbuffer.display, pbuffer.surface, pbuffer.surface, context)) {
        eglDestroyContext(pbuffer.display, context);
        return nullptr;
    }
    return context;
}

}  // namespace tavi::test
