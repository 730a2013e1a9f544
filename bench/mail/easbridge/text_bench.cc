// Benchmark of the bridge's decoding of engine texts (UTF-8 or modified UTF-8 to UTF-16, what a
// text getter does before making the Java string), measured against glibc's iconv doing UTF-8 to
// UTF-16 on the same bytes. The ratio is our time over iconv's.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "mail/easbridge/easglue.h"

namespace {

// Mixed text: ASCII with accented letters and supplementary characters every few words.
std::string sampleText(size_t size) {
    static const char *kPieces[] = {"subject ", "r\xC3\xA9sum\xC3\xA9 ", "\xF0\x9F\x98\x80 ",
                                    "meeting room 4 ",
                                    "\xE2\x82\xAC"
                                    "20 "};
    std::string out;
    for (size_t i = 0; out.size() < size; ++i) out += kPieces[i % 5];
    return out;
}

void BM_DecodeEngineText(benchmark::State &state) {
    const std::string text = sampleText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::u16string units = easglue::decodeEngineText(text);
        benchmark::DoNotOptimize(units.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_IconvUtf16(benchmark::State &state) {
    const std::string text = sampleText(static_cast<size_t>(state.range(0)));
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    std::u16string units(text.size(), u'\0');
    for (auto _ : state) {
        char *in = const_cast<char *>(text.data());
        size_t inLeft = text.size();
        char *out = reinterpret_cast<char *>(units.data());
        size_t outLeft = units.size() * sizeof(char16_t);
        iconv(cd, &in, &inLeft, &out, &outLeft);
        benchmark::DoNotOptimize(units.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_DecodeEngineText)->Arg(64)->Arg(4096);
BENCHMARK(BM_IconvUtf16)->Arg(64)->Arg(4096);

}  // namespace
