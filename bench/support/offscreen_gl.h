// The offscreen GL ES 1 context of the benchmarks that draw whole frames, and a check that a
// timed frame drew something.
#pragma once

#include <GLES/gl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/egl_pbuffer.h"

namespace tavi::bench {

// A surfaceless width x height pbuffer context made current on the calling thread, made once per
// program (later calls answer the first one's result); false when none can be made.
inline bool makeOffscreenContext(int width, int height) {
    static const bool made = [width, height] {
        tavi::test::EglPbuffer pbuffer;
        return tavi::test::openEglPbuffer(width, height, 0, &pbuffer) &&
               tavi::test::makeCurrentGles1Context(pbuffer) != nullptr;
    }();
    return made;
}

// Pixels of the width x height surface that differ from black: a frame that drew nothing would
// time nothing.
inline long litPixels(int width, int height) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    long lit = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) lit += (rgba[i] | rgba[i + 1] | rgba[i + 2]) != 0;
    return lit;
}

}  // namespace tavi::bench
