// The content byte stream against zlib in the same run: a 16 MB zlib section read through the
// inflate window in 64 KiB FMReadBuff steps and in FMReadInt steps, each against zlib's
// uncompress of the same bytes; and the range decoder over the same plaintext against that
// inflate. The content is made by the test content writer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "bench/support/compare.h"
#include "content/base/pz_file.h"
#include "tests/content/support/content_writer.h"

namespace {

using tavi::test::content::rangeSection;
using tavi::test::content::zlibCompress;

constexpr size_t kPlainSize = 16u << 20;
constexpr int kStep = 64 << 10;

// Text-like bytes: a skewed alphabet with runs, so that both coders have something to model.
const std::string &plain() {
    static const std::string text = [] {
        std::string s(kPlainSize, '\0');
        std::mt19937 rng(11);
        for (size_t i = 0; i < s.size(); ++i) {
            uint32_t r = rng();
            s[i] = static_cast<char>((r & 7) == 0 ? r >> 24 : 'a' + (r >> 8) % 12);
        }
        return s;
    }();
    return text;
}

const std::string &packed() {
    static const std::string bytes = zlibCompress(plain());
    return bytes;
}

void zlibUncompress(std::vector<uint8_t> &out) {
    uLongf length = static_cast<uLongf>(out.size());
    uncompress(out.data(), &length, reinterpret_cast<const Bytef *>(packed().data()),
               static_cast<uLong>(packed().size()));
    benchmark::DoNotOptimize(out.data());
}

void streamBulk(std::vector<uint8_t> &out) {
    CPZFile s;
    s.FMInit(packed().data(), static_cast<long>(packed().size()));
    s.FMEnterUncompressMode(static_cast<int>(packed().size()), nullptr, nullptr);
    for (size_t at = 0; at < out.size(); at += kStep) s.FMReadBuff(out.data() + at, kStep);
    benchmark::DoNotOptimize(out.data());
}

void BM_InflateBulk(benchmark::State &state) {
    packed();  // made before the timing starts
    std::vector<uint8_t> ours(kPlainSize), peer(kPlainSize);
    tavi::bench::compareWithPeer(
        state, "uncompress", [&] { streamBulk(ours); }, [&] { zlibUncompress(peer); });
}

void BM_InflateInts(benchmark::State &state) {
    packed();
    std::vector<uint8_t> peer(kPlainSize);
    tavi::bench::compareWithPeer(
        state, "uncompress",
        [&] {
            CPZFile s;
            s.FMInit(packed().data(), static_cast<long>(packed().size()));
            s.FMEnterUncompressMode(static_cast<int>(packed().size()), nullptr, nullptr);
            uint32_t sum = 0;
            for (size_t i = 0; i < kPlainSize / 4; ++i) sum += static_cast<uint32_t>(s.FMReadInt());
            benchmark::DoNotOptimize(sum);
        },
        [&] { zlibUncompress(peer); });
}

void BM_RangeDecode(benchmark::State &state) {
    const std::string path =
        std::string(getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp") + "/stream_bench.rc";
    tavi::test::content::ContentWriter::writeRaw(path, rangeSection(plain()));
    std::vector<uint8_t> ours(kPlainSize), peer(kPlainSize);
    tavi::bench::compareWithPeer(
        state, "uncompress",
        [&] {
            CPZFile s;
            s.FLReadOpen(nullptr, path.c_str());
            s.InitRCDecoder();
            s.FMReadBuff(ours.data(), static_cast<int>(ours.size()));
            benchmark::DoNotOptimize(ours.data());
        },
        [&] { zlibUncompress(peer); });
    remove(path.c_str());
}

BENCHMARK(BM_InflateBulk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateInts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeDecode)->Unit(benchmark::kMillisecond);

}  // namespace
