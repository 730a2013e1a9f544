// The content loader against zlib, libjpeg and libpng in the same run: a 20 MB project of bitmaps
// and a 100,000-vertex model loaded from a mode-18 file against zlib's uncompress of the same
// plain bytes, and the same project range-coded (mode 21); a JPEG and a PNG through the loader's
// picture decoders against direct library calls that deliver the same pixels. The projects and
// pictures are made by the test writers before the timing starts.
#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "bench/support/compare.h"
#include "content/player/pz_image_glue.h"
#include "content/player/pz_player.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/picture_writer.h"

namespace {

namespace w = tavi::test::content;

// The bitmaps make up nearly all of the plain size: 24 * 512 * 512 * 3 = 18,874,368 bytes of
// pixels.
constexpr int kBitmaps = 24;
constexpr int kSide = 512;
constexpr int kVertices = 100000;

// A smooth gradient with a disturbance of 0 to 15 on top, so the pictures are neither flat nor
// pure noise for the compressors. The shift binds tighter than the mask: for x = 1, y = 0, c = 0
// the disturbance is 7919 >> 5 = 247, & 15 = 7, and the texel is 1 + 7 = 8. Larger sums wrap
// modulo 256 in the cast.
uint8_t texel(int x, int y, int c) {
    return static_cast<uint8_t>((x * (c + 1) + y * 3 + ((x * 7919 + y * 104729) >> 5 & 15)));
}

// The seed shifts the pattern sideways, so the bitmaps of a project differ from each other. A row
// is 512 * 3 = 1536 bytes, already a multiple of four, so the rows need no padding.
std::string bitmapCast(int seed) {
    std::string rows(static_cast<size_t>(kSide) * kSide * 3, '\0');
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            for (int c = 0; c < 3; ++c)
                rows[(static_cast<size_t>(y) * kSide + x) * 3 + c] =
                    static_cast<char>(texel(x + seed, y, c));
    return w::castPacket("", 16, w::bitmapRecord(kSide, kSide, 24, {}, rows));
}

std::string modelCast() {
    w::ModelRecord m;
    // A fixed seed gives the same vertices at every call, which project() relies on to produce
    // equal content for each mode.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> at(-10, 10);
    for (int i = 0; i < 3 * kVertices; ++i) m.vertices.push_back(at(rng));
    // Each triangle starts one vertex after the previous one, so neighbours share two vertices.
    // The last is 99997, 99998, 99999, which makes 99,998 triangles with no index past the end.
    for (int p = 0; p + 2 < kVertices; p += 1) m.polygons.push_back({p, p + 1, p + 2});
    m.sectors = {""};
    return w::castPacket("model", 1, m.bytes());
}

// Only the mode differs between calls; everything else is generated deterministically, so the mode
// 0 bytes stand for the same project as the two files. The size given for table 0xE2 has to cover
// the bitmap numbers 0 to kBitmaps - 1 written below.
w::ContentWriter project(int mode) {
    w::ContentWriter c;
    c.mode(mode).stageSize(640, 480).endProperties();
    c.tableSize(0xE0, 1).tableSize(0xE2, kBitmaps).scoreCount(1);
    c.body().raw(w::castSection(kCastModel, {{0, {modelCast()}}}));
    std::vector<w::CastList> lists;
    for (int i = 0; i < kBitmaps; ++i) lists.push_back({i, {bitmapCast(i)}});
    c.body().raw(w::castSection(kCastBitmap, lists));
    c.endBody();
    return c;
}

struct Projects {
    std::string plain;   // mode 0 bytes: what the peer inflates into
    std::string packed;  // their zlib image
    std::string zlibPath, rangePath;
};

// The first call builds the project three times and writes both files; later calls return the kept
// result. The load benchmarks call it before they start comparing, so this work is not timed.
const Projects &projects() {
    static const Projects p = [] {
        Projects made;
        const char *dir = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp";
        made.plain = project(0).build();
        made.packed = w::zlibCompress(made.plain);
        made.zlibPath = std::string(dir) + "/loader_bench18.pze";
        made.rangePath = std::string(dir) + "/loader_bench21.pze";
        w::ContentWriter::writeRaw(made.zlibPath, project(18).build());
        w::ContentWriter::writeRaw(made.rangePath, project(21).build());
        return made;
    }();
    return p;
}

void uncompressPlain(std::vector<uint8_t> &out) {
    const Projects &p = projects();
    // The length is passed in as the capacity of the buffer and comes back as the number of bytes
    // written, so out must already have the full plain size.
    uLongf length = static_cast<uLongf>(out.size());
    uncompress(out.data(), &length, reinterpret_cast<const Bytef *>(p.packed.data()),
               static_cast<uLong>(p.packed.size()));
    benchmark::DoNotOptimize(out.data());
}

// Each run makes a new player, loads and releases, so all three are part of the measured time. A
// failed load aborts the process, since giving up early would otherwise count as a very fast load.
void loadFile(PZE_INSTANCE *instance, const std::string &path) {
    CPlayer player(instance, 0, nullptr, nullptr, nullptr);
    if (player.LoadProject(path.c_str()) != 0) abort();
    benchmark::DoNotOptimize(player.casts.bitmaps);
    player.ReleaseProject();
}

void BM_LoadZlibProject(benchmark::State &state) {
    const Projects &p = projects();
    PZE_INSTANCE instance{};
    // The peer's buffer is allocated once, outside the timing, and reused by each run.
    std::vector<uint8_t> peer(p.plain.size());
    tavi::bench::compareWithPeer(
        state, "uncompress", [&] { loadFile(&instance, p.zlibPath); },
        [&] { uncompressPlain(peer); });
    state.counters["plain_MB"] = static_cast<double>(p.plain.size()) / 1e6;
}

// The peer is again zlib's uncompress of the same plain bytes, so this ratio and that of
// BM_LoadZlibProject can be set side by side.
void BM_LoadRangeProject(benchmark::State &state) {
    const Projects &p = projects();
    PZE_INSTANCE instance{};
    std::vector<uint8_t> peer(p.plain.size());
    tavi::bench::compareWithPeer(
        state, "uncompress", [&] { loadFile(&instance, p.rangePath); },
        [&] { uncompressPlain(peer); });
}

const std::string &jpeg() {
    static const std::string bytes = w::jpegImage(1024, 1024, 3, texel, 90);
    return bytes;
}

// Direct libjpeg: the same decode into bottom-up rows of blue, green, red.
void jpegDirect(std::vector<uint8_t> &out) {
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    // libjpeg needs the error manager in place before the decompressor is created, because
    // creation itself can report errors.
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(jpeg().data()),
                 static_cast<unsigned long>(jpeg().size()));
    jpeg_read_header(&info, TRUE);
    // jpeg_read_header fills in default decoding settings, so these two are set after it and
    // before jpeg_start_decompress, which acts on them. JCS_EXT_BGR is a libjpeg-turbo extension
    // that delivers blue, green, red without a separate swap.
    info.dct_method = JDCT_ISLOW;
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    // Rounds a row up to a multiple of four bytes: a width of 1024 gives 3072, and a width of 1022
    // gives 3066, rounded to 3068.
    size_t stride = (info.output_width * 3 + 3) & ~size_t{3};
    while (info.output_scanline < info.output_height) {
        // The first scanline goes to the last row of the buffer, at 1023 * 3072 = 3,142,656, and
        // the last scanline to offset 0. The buffer must hold stride times height bytes.
        JSAMPROW row = out.data() + (info.output_height - 1 - info.output_scanline) * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(out.data());
}

void BM_JpegDecode(benchmark::State &state) {
    std::vector<uint8_t> ours(1024 * 1024 * 3), peer(ours.size());
    tavi::bench::compareWithPeer(
        state, "libjpeg",
        [&] {
            BITMAPINFOHEADER h;
            // The header has to be read first: its biSizeImage gives the image size, and the
            // decoder is handed the address just past the image instead of its start. The buffer
            // therefore needs at least biSizeImage bytes.
            JPEGtoBMPHeader(nullptr, reinterpret_cast<const uint8_t *>(jpeg().data()),
                            static_cast<int>(jpeg().size()), &h);
            JPEGtoBMPData(&h, ours.data() + h.biSizeImage);
            benchmark::DoNotOptimize(ours.data());
        },
        [&] { jpegDirect(peer); });
}

const std::string &png() {
    static const std::string bytes = w::pngImage(1024, 1024, PNG_COLOR_TYPE_RGB, 8, texel);
    return bytes;
}

// libpng's simplified reader: the same pixels, bottom-up, blue, green, red.
void pngDirect(std::vector<uint8_t> &out) {
    png_image image{};
    // The simplified API expects a zeroed structure with the version set before reading begins.
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, png().data(), png().size());
    // Beginning the read fills in the file's own format, so the wanted one is set afterwards and
    // finish_read converts to it.
    image.format = PNG_FORMAT_BGR;
    // A negative stride makes libpng store the rows bottom-up while the pointer still names the
    // start of the buffer. The stride counts components, here one byte each.
    png_image_finish_read(&image, nullptr, out.data(), -static_cast<png_int_32>(1024 * 3), nullptr);
    benchmark::DoNotOptimize(out.data());
}

void BM_PngDecode(benchmark::State &state) {
    std::vector<uint8_t> peer(1024 * 1024 * 3);
    tavi::bench::compareWithPeer(
        state, "libpng",
        [&] {
            int width = 0, height = 0, rowBytes = 0, bits = 0;
            uint8_t *pixels = nullptr;
            ReadPngFromMemory(reinterpret_cast<const uint8_t *>(png().data()),
                              static_cast<int>(png().size()), &width, &height, &rowBytes, &bits,
                              &pixels);
            benchmark::DoNotOptimize(pixels);
            // The reader hands over a pixel buffer that the caller frees, so this side's time
            // includes the free, while the peer writes into one reused buffer. The pointer starts
            // as null, which free accepts.
            free(pixels);
        },
        [&] { pngDirect(peer); });
}

BENCHMARK(BM_LoadZlibProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRangeProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecode)->Unit(benchmark::kMillisecond);

}  // namespace
