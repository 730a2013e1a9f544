// Frame scripts on the GL stage through the Java fixture: a frame-end handler of script object 0
// that acts on given runs only, the score of a camera looking at a model two units ahead, and a
// fixture that opens a written content on the 64 x 48 offscreen surface with the script log on,
// reads the surface's colours and the script's log lines, and closes the content after the test.
#pragma once

#include <GLES/gl.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "content/bridge/pze_frame.h"
#include "tests/content/script/model_content.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/prism_jvm.h"
#include "tests/content/support/script_assembler.h"
#include "tests/support/file_util.h"
#include "tests/support/gl_offscreen.h"
#include "tests/support/log_capture.h"

namespace tavi::test::content {

using FrameStep = std::pair<int, std::function<void(ScriptAssembler &)>>;

// Object 0's frame-end handler: on run r (run 0 is the first; a global counts the runs), the
// statements of each step for r.
inline void frameHandler(ScriptAssembler &a, const std::vector<FrameStep> &steps) {
    const int runs = a.global("runs", kSvInteger);
    const int l = a.newLabel();
    a.body(l);
    for (const auto &[run, emit] : steps) {
        const int skip = a.newLabel();
        a.stmt(ss::kIfNot).readGlobal(runs).pushInt(run).op(sx::kEq).end().ref(skip);
        emit(a);
        a.bind(skip);
    }
    a.stmt(ss::kSymbol).global(runs).readGlobal(runs).pushInt(1).op(sx::kAdd).end();
    a.endBody();
    a.event(0, 0, l);
}

inline void frameHandler(ScriptAssembler &a, int run,
                         const std::function<void(ScriptAssembler &)> &emit) {
    frameHandler(a, {{run, emit}});
}

inline void firstFrameHandler(ScriptAssembler &a,
                              const std::function<void(ScriptAssembler &)> &emit) {
    frameHandler(a, 0, emit);
}

// The stage and surface size of the contents these tests write.
inline constexpr int kGlFrameWidth = 64;
inline constexpr int kGlFrameHeight = 48;

class ScriptGlFrames : public PrismJvm {
  protected:
    static constexpr int kInfoLogOption = 4099;

    static void SetUpTestSuite() { loadLibrary(PRISMENGINE_GL_TEST_PATH); }
    void SetUp() override {
        PrismJvm::SetUp();
        ASSERT_TRUE(tavi::test::GlOffscreen::get(kGlFrameWidth, kGlFrameHeight).ready());
        dir_ = tavi::test::scratchDir("script_gl");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (handle_ != 0) close(handle_);
        calls();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        PrismJvm::TearDown();
    }
    // Writes `content` into the scratch folder, then opens and prepares it with the script log on
    // (closing the content opened before); false when it does not open.
    bool startContent(const std::string &content) {
        if (handle_ != 0) close(handle_);
        ContentWriter::writeRaw(dir_ + "/s.pze", content);
        handle_ = open(dir_ + "/s.pze");
        if (handle_ == 0) return false;
        setOptionInt(handle_, kInfoLogOption, 1);
        EXPECT_EQ(prepare(handle_), 0);
        setScalingParams(handle_, kPzeScalingScreen, kGlFrameWidth, kGlFrameHeight, 1.0f, 1.0f);
        return true;
    }
    // The offscreen surface's pixel at (x, y) as 0xRRGGBB.
    static int rgb(int x, int y) {
        const tavi::test::Rgba p = tavi::test::GlOffscreen::get().pixel(x, y);
        return (p.r << 16) | (p.g << 8) | p.b;
    }
    // The script's log lines, each followed by a comma.
    static std::string scriptLines(const tavi::test::LogCapture &log) {
        std::string out;
        for (const tavi::test::LogLine &line : log.lines())
            if (line.tag == "prismengine-script") out += line.text + ",";
        return out;
    }
    std::string dir_;
    int handle_ = 0;
};

}  // namespace tavi::test::content
