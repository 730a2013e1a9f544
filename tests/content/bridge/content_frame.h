// A written content played through the Java fixture over a build of the library in an offscreen
// software context: written to a scratch folder, opened, prepared and shown 1:1 on the surface;
// closed after the test, which must leave no GL error.
#pragma once

#include <GLES/gl.h>

#include <string>

#include <gtest/gtest.h>

#include "content/bridge/pze_frame.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/prism_jvm.h"
#include "tests/support/file_util.h"
#include "tests/support/gl_offscreen.h"

namespace tavi::test::content {

class ContentFrameJvm : public PrismJvm {
  protected:
    // Writes `content` as `name` in a scratch folder of `prefix` and starts it on a surface of
    // w x h; a texture depth other than 0 is set before the start.
    void start(const char *prefix, const char *name, const std::string &content, int w, int h,
               int textureDepth = 0) {
        ASSERT_TRUE(GlOffscreen::get(w, h).ready());
        const std::string dir = scratchDir(prefix);
        ASSERT_FALSE(dir.empty());
        ContentWriter::writeRaw(dir + "/" + name, content);
        handle = open(dir + "/" + name);
        ASSERT_NE(handle, 0);
        if (textureDepth != 0) setOptionInt(handle, 4097, textureDepth);
        ASSERT_EQ(prepare(handle), 0);
        setScalingParams(handle, kPzeScalingScreen, w, h, 1.0f, 1.0f);
    }
    void TearDown() override {
        if (handle) close(handle);
        calls();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        PrismJvm::TearDown();
    }
    int handle = 0;
};

}  // namespace tavi::test::content
