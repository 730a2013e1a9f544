// The GL back end's picture conversion and upload against peers in the same run: CreateBitmapBuf
// of a 1024 x 1024 24-bit picture in 32-bit mode against libyuv's RGB24ToARGB (negative height,
// so that it also turns the rows top first), and in 16-bit mode against RGB24ToARGB followed by
// ARGBToARGB1555; and Prepare of a texture cast (conversion and upload) against GL's own
// glTexImage2D of the ready texels, in a surfaceless software context. Reports the ratio
// ours / peer's (below 1: ours is faster).
#include <GLES/gl.h>
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/support/compare.h"
#include "content/gl/gl_bitmap.h"
#include "content/gl/gl_texels.h"
#include "tests/content/support/scene_builder.h"
#include "tests/support/egl_pbuffer.h"

namespace {

using tavi::test::content::PictureRecord;

constexpr int kSide = 1024;
constexpr TexelFormats kMode32{GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE};
constexpr TexelFormats kMode16{GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1,
                               GL_UNSIGNED_SHORT_4_4_4_4};

struct Cast : CBitmapCast {
    explicit Cast(BMPDATA *r) { castRecord = r; }
    ~Cast() override { DeletePixBuffer(); }
};

PictureRecord &picture() {
    static PictureRecord *p = new PictureRecord(kSide, kSide, 24, [](int x, int y) {
        return static_cast<uint32_t>((x * 7) << 16 ^ (y * 5) << 8 ^ (x + y));
    });
    return *p;
}

// `freshPeer`: the peer also allocates its output each time, as CreateBitmapBuf must (the first
// touch of a fresh 4 MB buffer costs about as much as the conversion itself).
void convertBoth(benchmark::State &state, const TexelFormats &mode, bool to1555,
                 bool freshPeer = false) {
    PictureRecord &pic = picture();
    const int stride = kSide * 3;
    std::vector<uint8_t> argb(static_cast<size_t>(kSide) * kSide * 4);
    std::vector<uint8_t> argb1555(static_cast<size_t>(kSide) * kSide * 2);
    tavi::bench::compareWithPeer(
        state, "libyuv",
        [&] {
            Cast cast(&pic.record);
            GLPicture state16;
            CreateBitmapBuf(&cast, &state16, mode, nullptr, 4096);
            benchmark::DoNotOptimize(cast.pixBuffer);
        },
        [&] {
            std::unique_ptr<uint8_t[]> fresh;
            uint8_t *dst = argb.data();
            if (freshPeer) {
                fresh.reset(new uint8_t[argb.size()]);
                dst = fresh.get();
            }
            libyuv::RGB24ToARGB(pic.record.pixels, stride, dst, kSide * 4, kSide, -kSide);
            if (to1555)
                libyuv::ARGBToARGB1555(dst, kSide * 4, argb1555.data(), kSide * 2, kSide, kSide);
            benchmark::DoNotOptimize(dst);
        });
}

void BM_CreateBitmapBuf32(benchmark::State &state) { convertBoth(state, kMode32, false); }
void BM_CreateBitmapBuf16(benchmark::State &state) { convertBoth(state, kMode16, true); }
void BM_CreateBitmapBuf32FreshPeer(benchmark::State &state) {
    convertBoth(state, kMode32, false, true);
}

// A surfaceless software GL ES 1 context, made once.
bool glContext() {
    static const bool made = [] {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        tavi::test::EglPbuffer pbuffer;
        return tavi::test::openEglPbuffer(16, 16, 0, &pbuffer) &&
               tavi::test::makeCurrentGles1Context(pbuffer) != nullptr;
    }();
    return made;
}

void BM_Prepare(benchmark::State &state) {
    if (!glContext()) {
        state.SkipWithError("no GL context");
        return;
    }
    PZE_INSTANCE instance{};
    instance.textureDepth = 32;
    CStageGL stage;
    stage.instance = &instance;
    stage.EXCreateStage();
    PictureRecord &pic = picture();
    BMPDATA *table[1] = {&pic.record};
    stage.casts.textureCount = 1;
    stage.casts.textures = table;
    Cast ready(&pic.record);
    GLPicture readyState;
    CreateBitmapBuf(&ready, &readyState, stage.texelFormats(), nullptr, stage.maxTextureSize);
    GLuint name = 0;
    glGenTextures(1, &name);
    tavi::bench::compareWithPeer(
        state, "glTexImage2D",
        [&] {
            CTextureGL texture;
            texture.CreateNormalTexture(&stage, &pic.record, false);
            benchmark::DoNotOptimize(texture.texture);
            glFinish();
        },
        [&] {
            glBindTexture(GL_TEXTURE_2D, name);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         ready.pixBuffer);
            glFinish();
        });
    glDeleteTextures(1, &name);
}

}  // namespace

BENCHMARK(BM_CreateBitmapBuf32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateBitmapBuf16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateBitmapBuf32FreshPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
