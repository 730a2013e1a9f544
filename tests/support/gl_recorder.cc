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

// One instance holds the state of all interposed functions. The mutex is not recursive, and note()
// and paletteOn() take it themselves, so neither may be called while it is held.
struct Recorder {
    std::mutex lock;  // guards every field
    // Gates the call list, the armed failures and the texture count; palette state and point sizes
    // are kept whether it is set or not.
    bool on = false;
    std::vector<std::string> calls;
    struct Arm {
        std::string entry;
        int countdown;
        unsigned error;
    };
    std::vector<Arm> arms;         // armed failures, each counting its own entry's calls
    std::vector<unsigned> errors;  // errors the next glGetError calls answer, first first
    // Deleting a texture that was generated before startRecording() also counts, so this can drop
    // below zero.
    int live = 0;
    // Palette mode.
    bool palette = false;
    int paletteMatrices = 0, paletteUnits = 0;
    bool paletteMatrixMode = false;  // the palette is the current matrix mode
    // The index that the next glLoadMatrixf stores under while the palette is the matrix mode.
    unsigned currentPalette = 0;
    tavi::test::gl::PaletteState state;
    std::string extensions;  // the GL library's list with the palette extension added
    // The point-size array as last given, and the sizes the last point draw read from it.
    const GLfloat *pointSizes = nullptr;
    // In bytes, as GL takes it; 0 means the sizes are tightly packed.
    GLsizei pointSizeStride = 0;
    std::vector<float> drawnPointSizes;
};

// The instance is never deleted, so GL calls made while the program shuts down still find it.
Recorder &recorder() {
    static Recorder *r = new Recorder;
    return *r;
}

// Logs one call and moves the armed failures on by one step. It runs before the call is forwarded,
// so an error that falls due is already queued when the caller next asks glGetError. While
// recording is off, armed failures do not count down.
void note(const char *name) {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    if (!r.on) return;
    r.calls.emplace_back(name);
    for (auto arm = r.arms.begin(); arm != r.arms.end();) {
        // The name is tested first, so calls of other entries leave the countdown alone. Armed
        // with 2 for glTexImage2D, the first upload brings it to 1 and the second to 0, which
        // queues the error and removes the arm. erase() yields the following element, hence the
        // step forward in the other branch alone.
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
    // RTLD_NEXT looks in the libraries loaded after this one; an ordinary lookup could find the
    // recorder's own function, which would then call itself without end. Callers keep the result
    // in a local static, so the search is done once per entry point.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The extension's names, which GLES/gl.h does not carry without its extension header.
constexpr GLenum kMatrixPalette = 0x8840;
constexpr GLenum kMaxVertexUnits = 0x86A4;
constexpr GLenum kMaxPaletteMatrices = 0x8842;
constexpr GLenum kMatrixIndexArray = 0x8844;
constexpr GLenum kWeightArray = 0x86AD;

// Takes the lock just for this read, so callers must not hold it.
bool paletteOn() {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.palette;
}

}  // namespace

namespace tavi::test::gl {

// Palette mode, its state and the drawn point sizes are left as they are. Failures have to be
// armed after this call, since it drops earlier ones.
void startRecording() {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    r.on = true;
    r.calls.clear();
    r.arms.clear();
    r.errors.clear();
    r.live = 0;
}

// The list stays readable afterwards, and errors already queued are still answered by glGetError.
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

// Works on the copy from recordedCalls(), so the lock is not held while counting.
int countOf(const std::string &name) {
    int n = 0;
    for (const std::string &c : recordedCalls()) n += c == name;
    return n;
}

void failGetErrorAfter(const std::string &entry, int n, unsigned error) {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    // A count of 0 or less would be decremented past zero and never fire, so it is not armed.
    if (n > 0) r.arms.push_back({entry, n, error});
}

int liveTextures() {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.live;
}

// Turning the mode on or off both start from an empty state, so paletteState() has to be read
// before the mode is switched off.
void setPaletteMode(bool on, int matrices, int units) {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    r.palette = on;
    r.paletteMatrices = matrices;
    r.paletteUnits = units;
    r.paletteMatrixMode = false;
    r.currentPalette = 0;
    r.state = {};
}

// The matrices are copied, but the weight and index pointers still refer to the memory of whoever
// set them.
PaletteState paletteState() {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.state;
}

std::vector<float> drawnPointSizes() {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.drawnPointSizes;
}

}  // namespace tavi::test::gl

extern "C" {

// Shows the pattern of the plain forwarders below: note the name, look up the real function once,
// pass the arguments on unchanged. Default visibility exports the symbol, so that the program's
// calls bind to it ahead of the GL library's.
__attribute__((visibility("default"))) void glClear(GLbitfield mask) {
    note("glClear");
    static auto real = next<void (*)(GLbitfield)>("glClear");
    real(mask);
}

__attribute__((visibility("default"))) void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    note("glDrawArrays");
    {
        Recorder &r = recorder();
        std::lock_guard<std::mutex> hold(r.lock);
        // The sizes are read now because the array belongs to the caller, who may change or free
        // it after the draw. Draws of other modes leave the last list in place.
        if (mode == GL_POINTS) {
            r.drawnPointSizes.clear();
            // Turns the byte stride into a step in floats: stride 8 gives 2, so with first = 2 the
            // point i = 3 reads element (2 + 3) * 2 = 10. Stride 0 gives step 1.
            const size_t step = r.pointSizeStride > 0 ? r.pointSizeStride / sizeof(GLfloat) : 1;
            for (GLsizei i = 0; r.pointSizes && first >= 0 && i < count; ++i)
                r.drawnPointSizes.push_back(r.pointSizes[(first + i) * step]);
        }
    }
    static auto real = next<void (*)(GLenum, GLint, GLsizei)>("glDrawArrays");
    real(mode, first, count);
}

__attribute__((visibility("default"))) void glPointSizePointerOES(GLenum type, GLsizei stride,
                                                                  const void *pointer) {
    note("glPointSizePointerOES");
    {
        Recorder &r = recorder();
        std::lock_guard<std::mutex> hold(r.lock);
        // Other types than float drop the array, so the next point draw records no sizes. The
        // pointer is kept without copying and must stay valid until that draw.
        r.pointSizes = type == GL_FLOAT ? static_cast<const GLfloat *>(pointer) : nullptr;
        r.pointSizeStride = stride;
    }
    static auto real = next<void (*)(GLenum, GLsizei, const void *)>("glPointSizePointerOES");
    real(type, stride, pointer);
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
    // Counted after the forwarded call, since the names exist only once the library has filled
    // them in.
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.on)
        for (GLsizei i = 0; i < n; ++i) r.live += textures[i] != 0;
}

__attribute__((visibility("default"))) void glDeleteTextures(GLsizei n, const GLuint *textures) {
    note("glDeleteTextures");
    static auto real = next<void (*)(GLsizei, const GLuint *)>("glDeleteTextures");
    {
        // The block ends before the call is forwarded, so the lock is not held inside the GL
        // library. Name 0 is skipped because GL ignores it.
        Recorder &r = recorder();
        std::lock_guard<std::mutex> hold(r.lock);
        if (r.on)
            for (GLsizei i = 0; i < n; ++i) r.live -= textures[i] != 0;
    }
    real(n, textures);
}

__attribute__((visibility("default"))) GLenum glGetError() {
    // Noted before the queue is looked at, so a failure armed on glGetError itself with count 1 is
    // answered by this very call.
    note("glGetError");
    {
        Recorder &r = recorder();
        std::lock_guard<std::mutex> hold(r.lock);
        if (!r.errors.empty()) {
            // One queued error per call, oldest first. The GL library is not asked, so an error of
            // its own stays pending for a later call.
            const unsigned error = r.errors.front();
            r.errors.erase(r.errors.begin());
            return error;
        }
    }
    static auto real = next<GLenum (*)()>("glGetError");
    return real();
}

__attribute__((visibility("default"))) const GLubyte *glGetString(GLenum name) {
    static auto real = next<const GLubyte *(*)(GLenum)>("glGetString");
    const GLubyte *answer = real(name);
    // paletteOn() takes the lock, so it is asked before the lock is taken here.
    if (name != GL_EXTENSIONS || !paletteOn()) return answer;
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    // Built in the recorder because the caller gets a bare pointer; the text stays valid until the
    // next extension query in palette mode. A list "A B" becomes "A B GL_OES_matrix_palette", and
    // a null or empty answer gives the new name alone.
    r.extensions = answer ? reinterpret_cast<const char *>(answer) : "";
    if (!r.extensions.empty() && r.extensions.back() != ' ') r.extensions += ' ';
    r.extensions += "GL_OES_matrix_palette";
    return reinterpret_cast<const GLubyte *>(r.extensions.c_str());
}

__attribute__((visibility("default"))) void glGetIntegerv(GLenum name, GLint *out) {
    {
        Recorder &r = recorder();
        std::lock_guard<std::mutex> hold(r.lock);
        // Reads the palette flag directly, because paletteOn() would lock the held mutex again.
        // Queries other than the two limits go on to the library.
        if (r.palette && out && (name == kMaxPaletteMatrices || name == kMaxVertexUnits)) {
            *out = name == kMaxPaletteMatrices ? r.paletteMatrices : r.paletteUnits;
            return;
        }
    }
    static auto real = next<void (*)(GLenum, GLint *)>("glGetIntegerv");
    real(name, out);
}

namespace {

// Whether a capability or client array belongs to the extension (and so stays here).
bool paletteEnum(GLenum e) {
    return e == kMatrixPalette || e == kMatrixIndexArray || e == kWeightArray;
}

// Records an enable or disable of the extension's capability or arrays; true when it was one.
bool notePaletteSwitch(const char *name, GLenum what, bool on) {
    // False tells the caller to forward the call, and nothing is noted then. So glEnable and its
    // kin appear in the list just for the extension's values in palette mode.
    if (!paletteEnum(what) || !paletteOn()) return false;
    note(name);
    // The two arrays leave nothing but their call name; the enabled flag follows the capability.
    if (what == kMatrixPalette) {
        Recorder &r = recorder();
        std::lock_guard<std::mutex> hold(r.lock);
        r.state.enabled = on;
    }
    return true;
}

// Keeps the pointer without copying what it points to. The stride is dropped by both callers.
void pointerOf(bool weights, GLint size, GLenum type, const void *pointer) {
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    (weights ? r.state.weightSize : r.state.indexSize) = size;
    (weights ? r.state.weightType : r.state.indexType) = type;
    (weights ? r.state.weights : r.state.indices) = pointer;
}

// Reached through eglGetProcAddress, as are the two pointer functions below. The index is stored
// without a check against the limit given to setPaletteMode().
void currentPaletteMatrix(GLuint index) {
    note("glCurrentPaletteMatrixOES");
    Recorder &r = recorder();
    std::lock_guard<std::mutex> hold(r.lock);
    r.currentPalette = index;
}

void weightPointer(GLint size, GLenum type, GLsizei, const void *pointer) {
    note("glWeightPointerOES");
    pointerOf(true, size, type, pointer);
}

void matrixIndexPointer(GLint size, GLenum type, GLsizei, const void *pointer) {
    note("glMatrixIndexPointerOES");
    pointerOf(false, size, type, pointer);
}

}  // namespace

__attribute__((visibility("default"))) void glEnable(GLenum cap) {
    if (notePaletteSwitch("glEnable", cap, true)) return;
    static auto real = next<void (*)(GLenum)>("glEnable");
    real(cap);
}

__attribute__((visibility("default"))) void glDisable(GLenum cap) {
    if (notePaletteSwitch("glDisable", cap, false)) return;
    static auto real = next<void (*)(GLenum)>("glDisable");
    real(cap);
}

__attribute__((visibility("default"))) void glEnableClientState(GLenum array) {
    if (notePaletteSwitch("glEnableClientState", array, true)) return;
    static auto real = next<void (*)(GLenum)>("glEnableClientState");
    real(array);
}

__attribute__((visibility("default"))) void glDisableClientState(GLenum array) {
    if (notePaletteSwitch("glDisableClientState", array, false)) return;
    static auto real = next<void (*)(GLenum)>("glDisableClientState");
    real(array);
}

__attribute__((visibility("default"))) void glMatrixMode(GLenum mode) {
    {
        Recorder &r = recorder();
        std::lock_guard<std::mutex> hold(r.lock);
        // Set on every mode change, so switching to another mode sends later glLoadMatrixf calls
        // back to the GL library.
        r.paletteMatrixMode = r.palette && mode == kMatrixPalette;
    }
    // The library is not told of the palette mode and keeps its previous matrix mode. Other modes
    // are forwarded without being noted.
    if (mode == kMatrixPalette && paletteOn()) {
        note("glMatrixMode");
        return;
    }
    static auto real = next<void (*)(GLenum)>("glMatrixMode");
    real(mode);
}

__attribute__((visibility("default"))) void glLoadMatrixf(const GLfloat *m) {
    {
        Recorder &r = recorder();
        // A unique_lock, because it has to be released before note() locks the same mutex.
        std::unique_lock<std::mutex> hold(r.lock);
        if (r.paletteMatrixMode) {
            const size_t i = r.currentPalette;
            // Grows to fit the index: loading palette 4 first gives five entries, with 0 to 3 all
            // zero and not marked as loaded.
            if (r.state.matrices.size() <= i) {
                r.state.matrices.resize(i + 1);
                r.state.loaded.resize(i + 1);
            }
            // Copied, so the caller may reuse its array at once.
            for (int k = 0; k < 16; ++k) r.state.matrices[i][k] = m[k];
            r.state.loaded[i] = true;
            hold.unlock();
            note("glLoadMatrixf");
            return;
        }
    }
    static auto real = next<void (*)(const GLfloat *)>("glLoadMatrixf");
    real(m);
}

__attribute__((visibility("default"))) __eglMustCastToProperFunctionPointerType eglGetProcAddress(
    const char *name) {
    note("eglGetProcAddress");
    struct Own {
        const char *name;
        __eglMustCastToProperFunctionPointerType fn;
    };
    // A program that fetches its functions by name would bypass the recorder if it got the
    // library's pointers, so these names are answered with the functions above.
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
    // A null name matches nothing here or below and is passed on to EGL.
    for (const Own &o : own)
        if (name && std::strcmp(name, o.name) == 0) return o.fn;
    // Answered while palette mode is on; with it off, these names go to EGL like any other.
    if (paletteOn() && name) {
        static const Own palette[] = {
            {"glCurrentPaletteMatrixOES",
             reinterpret_cast<__eglMustCastToProperFunctionPointerType>(&currentPaletteMatrix)},
            {"glWeightPointerOES",
             reinterpret_cast<__eglMustCastToProperFunctionPointerType>(&weightPointer)},
            {"glMatrixIndexPointerOES",
             reinterpret_cast<__eglMustCastToProperFunctionPointerType>(&matrixIndexPointer)},
        };
        for (const Own &o : palette)
            if (std::strcmp(name, o.name) == 0) return o.fn;
    }
    static auto real =
        next<__eglMustCastToProperFunctionPointerType (*)(const char *)>("eglGetProcAddress");
    return real(name);
}

}  // extern "C"
