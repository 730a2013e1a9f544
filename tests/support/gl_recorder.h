// A recorder of GL calls for tests: a shared library that a test links ahead of the GL library,
// so that the entry points below reach it first; it forwards each call to the GL library (the
// next definition) and, while recording is on, notes its name. It can also make glGetError
// answer an error once, after the n-th call of one entry point, to stand for a refused upload.
//
// Interposed: glClear, glDrawArrays, glPointSizePointerOES, glDrawElements, glTexImage2D,
// glCopyTexImage2D, glGenTextures, glDeleteTextures, glGetError, and eglGetProcAddress (whose
// answers for the interposed names are the recorder's own functions).
//
// Palette mode stands for a GL library with the matrix-palette extension: glGetString lists
// "GL_OES_matrix_palette", glGetIntegerv answers the palette limits, and eglGetProcAddress hands
// out the extension's entry points. Those entry points, the palette matrix mode, the matrices
// loaded in it and the extension's enables are recorded (under their GL names) and never reach
// the GL library, which would refuse them; everything else is forwarded as usual. Also
// interposed for this: glGetString, glGetIntegerv, glEnable, glDisable, glEnableClientState,
// glDisableClientState, glMatrixMode and glLoadMatrixf.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace tavi::test::gl {

// Starts recording from an empty list (recording is off until then) and disarms any failure.
[[gnu::visibility("default")]] void startRecording();
[[gnu::visibility("default")]] void stopRecording();
// The names of the calls recorded since startRecording, in order.
[[gnu::visibility("default")]] std::vector<std::string> recordedCalls();
// How many recorded calls have this name.
[[gnu::visibility("default")]] int countOf(const std::string &name);
// After the n-th call (1 = the next) of `entry` from now, the next glGetError answers `error`
// instead of asking the GL library; then the recorder forwards again. Several failures may be
// armed at once; each counts from the moment it was armed.
[[gnu::visibility("default")]] void failGetErrorAfter(const std::string &entry, int n,
                                                      unsigned error);
// Texture names generated minus names deleted (non-zero ones) since startRecording.
[[gnu::visibility("default")]] int liveTextures();
// The point sizes (float arrays only) that the last glDrawArrays of GL_POINTS read.
[[gnu::visibility("default")]] std::vector<float> drawnPointSizes();

// Turns palette mode on or off (off at start); `matrices` and `units` are the limits answered.
[[gnu::visibility("default")]] void setPaletteMode(bool on, int matrices = 9, int units = 3);
// What the palette entry points were given since palette mode was last turned on.
struct PaletteState {
    std::vector<std::array<float, 16>> matrices;  // by palette index, loaded ones only
    std::vector<bool> loaded;
    int weightSize = 0, indexSize = 0;  // the pointers' sizes (vertex units)
    unsigned weightType = 0, indexType = 0;
    const void *weights = nullptr;
    const void *indices = nullptr;
    bool enabled = false;  // GL_MATRIX_PALETTE_OES enabled at the moment
};
[[gnu::visibility("default")]] PaletteState paletteState();

}  // namespace tavi::test::gl
