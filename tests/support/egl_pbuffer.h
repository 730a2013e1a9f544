// EGL's surfaceless display with one RGBA8 pbuffer (depth 16, stencil as asked) and OpenGL ES 1
// contexts on it. No test framework here: tests and benchmarks share it. Handles are EGL's own,
// kept as void * so that callers need not include EGL.
#pragma once

namespace tavi::test {

struct EglPbuffer {
    void *display = nullptr;
    void *config = nullptr;
    void *surface = nullptr;
};

// Initialises the surfaceless display, chooses a pbuffer config and makes a width x height
// pbuffer; false when any step fails (the handles made so far stay filled in).
bool openEglPbuffer(int width, int height, int stencilBits, EglPbuffer *out);

// A client-version-1 context made current on the pbuffer; nullptr when none can be made.
void *makeCurrentGles1Context(const EglPbuffer &pbuffer);

}  // namespace tavi::test
