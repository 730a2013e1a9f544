// The surfaceless OpenGL ES 1 test context: EGL's surfaceless platform, a pbuffer config with
// depth and stencil, a client-version-1 context, read-back with rows turned top first, and PNG
// dumps of failed pixel checks.
#include "tests/support/gl_offscreen.h"

#include "tests/support/egl_pbuffer.h"

#include <EGL/egl.h>
#include <GLES/gl.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace tavi::test {

GlOffscreen &GlOffscreen::get(int width, int height) {
    // Built once and never deleted, so the size of the first call holds for the whole run and no
    // destructor tears the context down at exit.
    static GlOffscreen *surface = new GlOffscreen(width, height);
    // ADD_FAILURE does not stop the test, so the caller still gets a surface. The check runs on
    // every call: after loseContext() without recreate() it fails again.
    if (!surface->ready()) ADD_FAILURE() << "no OpenGL ES 1 context could be made";
    return *surface;
}

GlOffscreen::GlOffscreen(int width, int height) : width_(width), height_(height) {
    // The last argument 0 keeps a value the environment already has. It has to be set before EGL
    // is opened, because the driver reads it while loading.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    EglPbuffer pbuffer;
    const bool opened = openEglPbuffer(width, height, 8, &pbuffer);
    display_ = pbuffer.display;
    config_ = pbuffer.config;
    surface_ = pbuffer.surface;
    if (!opened) return;
    makeContext();
}

bool GlOffscreen::makeContext() {
    context_ = makeCurrentGles1Context({display_, config_, surface_});
    return context_ != nullptr;
}

void GlOffscreen::loseContext() {
    if (!context_) return;
    // EGL puts off destroying a context that is still current, so it is released first; otherwise
    // its textures would outlive this call.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
    context_ = nullptr;
}

bool GlOffscreen::recreate() {
    loseContext();
    // Display, config and surface survive loseContext(), so a new context is all that has to be
    // made.
    return surface_ && makeContext();
}

std::vector<Rgba> GlOffscreen::readPixels() const {
    std::vector<Rgba> bottomUp(static_cast<size_t>(width_) * height_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    std::vector<Rgba> topDown(bottomUp.size());
    // GL counts rows from the bottom: at height 48, output row 0 is copied from row 47.
    for (int y = 0; y < height_; ++y)
        std::memcpy(&topDown[static_cast<size_t>(y) * width_],
                    &bottomUp[static_cast<size_t>(height_ - 1 - y) * width_],
                    width_ * sizeof(Rgba));
    return topDown;
}

Rgba GlOffscreen::pixel(int x, int y) const {
    Rgba p{};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, height_ - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &p);
    return p;
}

bool GlOffscreen::pixelNear(int x, int y, Rgba want, int tolerance, const std::string &name,
                            std::string *message) const {
    const Rgba got = pixel(x, y);
    // The channels are compared as int, so 0 against 255 differs by 255 instead of wrapping. The
    // tolerance itself still passes.
    auto near = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    if (near(got.r, want.r) && near(got.g, want.g) && near(got.b, want.b) && near(got.a, want.a))
        return true;
    // With a null message the PNG is not written either.
    if (message) {
        char text[160];
        std::snprintf(text, sizeof text, "(%d, %d) is %d %d %d %d, want %d %d %d %d (within %d)", x,
                      y, got.r, got.g, got.b, got.a, want.r, want.g, want.b, want.a, tolerance);
        *message = text;
        const std::string path = savePng(name);
        if (!path.empty()) *message += "; surface saved as " + path;
    }
    return false;
}

void expectPixel(int x, int y, Rgba want, int tolerance) {
    std::string message;
    EXPECT_TRUE(GlOffscreen::get().pixelNear(
        x, y, want, tolerance, testing::UnitTest::GetInstance()->current_test_info()->name(),
        &message))
        << message;
}

std::string GlOffscreen::savePng(const std::string &name) const {
    const char *dir = std::getenv("TAVI_TEST_TMPDIR");
    std::string path = std::string(dir && *dir ? dir : ".") + "/" + name + ".png";
    std::vector<Rgba> pixels = readPixels();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width_;
    image.height = height_;
    image.format = PNG_FORMAT_RGBA;
    // A positive row stride tells libpng that the first row is the top one, which is the order
    // readPixels() returns.
    if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), width_ * 4, nullptr))
        return "";
    return path;
}

}  // namespace tavi::test
