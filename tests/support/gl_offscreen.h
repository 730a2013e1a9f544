// An OpenGL ES 1 context for tests, with no display: a surfaceless software pbuffer (RGBA8 with
// depth and stencil) made current on the calling thread. A test binary has one; tests share it
// and read back what they drew. Tests run with LIBGL_ALWAYS_SOFTWARE=1 so that every machine
// renders the same pixels.
//
// loseContext() destroys the context (every texture with it) the way a host loses its surface;
// recreate() makes a fresh one current, as the host does before it asks for textures again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavi::test {

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba &) const = default;
};

class GlOffscreen {
  public:
    // The binary's context, made on first use at width x height (later calls ignore the size);
    // fails the calling test (and answers false from ready()) when no context can be made.
    static GlOffscreen &get(int width = 64, int height = 48);

    bool ready() const { return context_ != nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }

    // The surface's pixels, top row first, width() per row.
    std::vector<Rgba> readPixels() const;
    Rgba pixel(int x, int y) const;  // x from the left, y from the top

    void loseContext();
    bool recreate();

    // Whether every channel of (x, y) lies within `tolerance` of `want`; on a mismatch the
    // surface is saved as <name>.png in the test's scratch folder and the message says so.
    bool pixelNear(int x, int y, Rgba want, int tolerance, const std::string &name,
                   std::string *message) const;
    // Saves the surface as a PNG; the path written, or "" when it could not be written.
    std::string savePng(const std::string &name) const;

  private:
    GlOffscreen(int width, int height);
    bool makeContext();

    int width_;
    int height_;
    void *display_ = nullptr;
    void *config_ = nullptr;
    void *surface_ = nullptr;
    void *context_ = nullptr;
};

// Expects (x, y) of the binary's surface within `tolerance` of `want` in the running test; on a
// mismatch the surface is saved under the test's name.
void expectPixel(int x, int y, Rgba want, int tolerance = 0);

}  // namespace tavi::test
