// Written 3D contents whose frame scripts call the stage's services, played through the Java
// fixture over the GL test build of the library: model casts of one flat colour and a fixture
// that starts a content, draws frames over a black surface, reads the script's globals and
// classifies the colour of a pixel.
#pragma once

#include <GLES/gl.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "content/base/pze_instance.h"
#include "content/bridge/pze_frame.h"
#include "content/script/pz_script.h"
#include "tests/content/bridge/engine_gl_hooks.h"
#include "tests/content/script/script_gl_frames.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/prism_jvm.h"
#include "tests/content/support/script_assembler.h"
#include "tests/support/file_util.h"
#include "tests/support/gl_offscreen.h"
#include "tests/support/log_capture.h"

namespace tavi::test::content::frames {

// A square of side 2 × half about the model's origin in the z = 0 plane, facing both ways, in
// one sector whose diffuse and emissive colours are (r, g, b): drawn in that colour with or
// without lights. `extra` adds records to the sector.
inline std::string flatSquareModel(float half, float r, float g, float b,
                                   const std::string &extra = {}) {
    ModelRecord m;
    m.vertices = {-half, -half, 0, half, -half, 0, half, half, 0, -half, half, 0};
    m.polygons = {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}};
    m.polygonSectors = {0, 0, 0, 0};
    ByteWriter sector;
    sector.u8(112).i32(0);
    for (int which : {0, 2}) sector.u8(144 + which).f32(r).f32(g).f32(b).f32(1);
    sector.raw(extra);
    m.sectors = {sector.bytes()};
    return m.bytes();
}

// The colour class of a pixel: which of red, green and blue alone is bright, white when all
// three are, none otherwise.
enum class Hue { kNone, kRed, kGreen, kBlue, kWhite, kOther };

inline Hue hueOf(const Rgba &p) {
    const bool r = p.r > 150, g = p.g > 150, b = p.b > 150;
    const bool anyDim = p.r < 90 || p.g < 90 || p.b < 90;
    if (r && g && b) return Hue::kWhite;
    if (!r && !g && !b) return p.r < 40 && p.g < 40 && p.b < 40 ? Hue::kNone : Hue::kOther;
    if (!anyDim) return Hue::kOther;
    if (r && p.g < 90 && p.b < 90) return Hue::kRed;
    if (g && p.r < 90 && p.b < 90) return Hue::kGreen;
    if (b && p.r < 90 && p.g < 90) return Hue::kBlue;
    return Hue::kOther;
}

inline const char *hueName(Hue h) {
    switch (h) {
        case Hue::kNone:
            return "black";
        case Hue::kRed:
            return "red";
        case Hue::kGreen:
            return "green";
        case Hue::kBlue:
            return "blue";
        case Hue::kWhite:
            return "white";
        default:
            return "mixed";
    }
}

// Starts written contents on a w x h surface with the script log on and draws their frames.
class StageFramesJvm : public PrismJvm {
  protected:
    static constexpr int kInfoLog = 4099;

    void startOn(int w, int h, const char *prefix) {
        PrismJvm::SetUp();
        width_ = w;
        height_ = h;
        ASSERT_TRUE(GlOffscreen::get(w, h).ready());
        dir_ = scratchDir(prefix);
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (handle_ != 0) close(handle_);
        calls();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        PrismJvm::TearDown();
    }
    // Opens and prepares `content` (closing the last one), shown 1:1; its instance, null when it
    // did not open.
    PZE_INSTANCE *play(const std::string &content) {
        if (handle_ != 0) close(handle_);
        handle_ = 0;
        ContentWriter::writeRaw(dir_ + "/c.pze", content);
        handle_ = open(dir_ + "/c.pze");
        if (handle_ == 0) return nullptr;
        setOptionInt(handle_, kInfoLog, 1);
        if (prepare(handle_) != 0) return nullptr;
        setScalingParams(handle_, kPzeScalingScreen, width_, height_, 1.0f, 1.0f);
        return pzeGlTestInstance(handle_);
    }
    // `n` updates, each over a black surface; the last update's answer.
    int frames(int n) {
        int wait = 0;
        for (int i = 0; i < n; ++i) {
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            wait = update(handle_);
        }
        glFinish();
        return wait;
    }
    static Variant &global(PZE_INSTANCE *instance, int n) {
        return instance->script->globals->at(n);
    }
    static Rgba pixel(int x, int y) { return GlOffscreen::get().pixel(x, y); }
    static Hue hue(int x, int y) { return hueOf(pixel(x, y)); }

    std::string dir_;
    int handle_ = 0;
    int width_ = 0, height_ = 0;
};

}  // namespace tavi::test::content::frames
