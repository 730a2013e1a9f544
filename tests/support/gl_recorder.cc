// The GL call recorder: definitions of the interposed entry points that note the call and pass
// it on through dlsym(RTLD_NEXT, ...), and the controls that tests use. Single-threaded, like
// the GL context it watches; a mutex still guards the list so that a stray thread cannot tear it.
#include "tests/support/gl_recorder.h"

#include <EGL/egl.h>
#include <GLES/gl.h>
#include <dlfcn.h>

#include <cstring>
#include <mutex>

namespace {

struct Recorder {
    std::mutex lock;  // guards every field
    bool on = false;
    std::vector<std::string> calls;
    struct Arm {
        std::string entry;
        int countdown;
        unsigned error;
    };
    std::vector<Arm> arms;         // armed failures, each counting its own entry's calls
    std::vector<unsigned> errors;  // errors the next glGetError calls answer, first first
    int live = 0;
};

Recorder &recorder() {
    static Recorder *r = new Recorder;
    return *r;
}

void note(const char *name) {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    if (!r.on) return;
    r.calls.emplace_back(name);
    for (auto arm = r.arms.begin(); arm != r.arms.end();) {
        if (arm->entry == name && --arm->countdown == 0) {
            r.errors.push_back(arm->error);
            arm = r.arms.erase(arm);
        } else {
            ++arm;
        }
    }
}

template <typename F>
F next(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace tavi::test::gl {

void startRecording() {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    r.on = true;
    r.calls.clear();
    r.arms.clear();
    r.errors.clear();
    r.live = 0;
}

void stopRecording() {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    r.on = false;
}

std::vector<std::string> recordedCalls() {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.calls;
}

int countOf(const std::string &name) {
    int n = 0;
    for (const std::string &c : recordedCalls()) n += c == name;
    return n;
}

void failGetErrorAfter(const std::string &entry, int n, unsigned error) {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    if (n > 0) r.arms.push_back({entry, n, error});
}

int liveTextures() {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.live;
}

}  // namespace tavi::test::gl

extern "C" {

__attribute__((visibility("default"))) void glClear(GLbitfield mask) {
    note("glClear");
    static auto real = next<void (*)(GLbitfield)>("glClear");
    real(mask);
}

__attribute__((visibility("default"))) void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    note("glDrawArrays");
    static auto real = next<void (*)(GLenum, GLint, GLsizei)>("glDrawArrays");
    real(mode, first, count);
}

__attribute__((visibility("default"))) void glDrawElements(GLenum mode, GLsizei count, GLenum type,
                                                           const void *indices) {
    note("glDrawElements");
    static auto real = next<void (*)(GLenum, GLsizei, GLenum, const void *)>("glDrawElements");
    real(mode, count, type, indices);
}

__attribute__((visibility("default"))) void glTexImage2D(GLenum target, GLint level,
                                                         GLint internalformat, GLsizei width,
                                                         GLsizei height, GLint border,
                                                         GLenum format, GLenum type,
                                                         const void *pixels) {
    note("glTexImage2D");
    static auto real =
        next<void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *)>(
            "glTexImage2D");
    real(target, level, internalformat, width, height, border, format, type, pixels);
}

__attribute__((visibility("default"))) void glCopyTexImage2D(GLenum target, GLint level,
                                                             GLenum internalformat, GLint x,
                                                             GLint y, GLsizei width, GLsizei height,
                                                             GLint border) {
    note("glCopyTexImage2D");
    static auto real = next<void (*)(GLenum, GLint, GLenum, GLint, GLint, GLsizei, GLsizei, GLint)>(
        "glCopyTexImage2D");
    real(target, level, internalformat, x, y, width, height, border);
}

__attribute__((visibility("default"))) void glGenTextures(GLsizei n, GLuint *textures) {
    note("glGenTextures");
    static auto real = next<void (*)(GLsizei, GLuint *)>("glGenTextures");
    real(n, textures);
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.on)
        for (GLsizei i = 0; i < n; ++i) r.live += textures[i] != 0;
}

__attribute__((visibility("default"))) void glDeleteTextures(GLsizei n, const GLuint *textures) {
    note("glDeleteTextures");
    static auto real = next<void (*)(GLsizei, const GLuint *)>("glDeleteTextures");
    {
        Recorder &r = recorder();
        std::lock_guard<std::mutex> hold(r.lock);
        if (r.on)
            for (GLsizei i = 0; i < n; ++i) r.live -= textures[i] != 0;
    }
    real(n, textures);
}

__attribute__((visibility("default"))) GLenum glGetError() {
    note("glGetError");
    {
        Recorder &r = recorder();
        std::lock_guard<std::mutex> hold(r.lock);
        if (!r.errors.empty()) {
            const unsigned error = r.errors.front();
            r.errors.erase(r.errors.begin());
            return error;
        }
    }
    static auto real = next<GLenum (*)()>("glGetError");
    return real();
}

__attribute__((visibility("default"))) __eglMustCastToProperFunctionPointerType eglGetProcAddress(
    const char *name) {
    note("eglGetProcAddress");
    struct Own {
        const char *name;
        __eglMustCastToProperFunctionPointerType fn;
    };
    static const Own own[] = {
        {"glClear", reinterpret_cast<__eglMustCastToProperFunctionPointerType>(&glClear)},
        {"glDrawArrays", reinterpret_cast<__eglMustCastToProperFunctionPointerType>(&glDrawArrays)},
        {"glDrawElements",
         reinterpret_cast<__eglMustCastToProperFunctionPointerType>(&glDrawElements)},
        {"glTexImage2D", reinterpret_cast<__eglMustCastToProperFunctionPointerType>(&glTexImage2D)},
        {"glCopyTexImage2D",
         reinterpret_cast<__eglMustCastToProperFunctionPointerType>(&glCopyTexImage2D)},
        {"glGenTextures",
         reinterpret_cast<__eglMustCastToProperFunctionPointerType>(&glGenTextures)},
        {"glDeleteTextures",
         reinterpret_cast<__eglMustCastToProperFunctionPointerType>(&glDeleteTextures)},
        {"glGetError", reinterpret_cast<__eglMustCastToProperFunctionPointerType>(&glGetError)},
    };
    for (const Own &o : own)
        if (name && std::strcmp(name, o.name) == 0) return o.fn;
    static auto real =
        next<__eglMustCastToProperFunctionPointerType (*)(const char *)>("eglGetProcAddress");
    return real(name);
}

}  // extern "C"
