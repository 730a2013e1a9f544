// Speed of the line recognition core against peers in the same run: word-list look-ups of
// 100,000 keys (list words, and altered copies of them) against std::lower_bound on a sorted
// vector of the same words, and one drawn line read through AndroidKelvarOCR and the engine
// stand-in against the Tesseract library alone in single-line mode.
#include <benchmark/benchmark.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/pipeline/ocr_engine.h"
#include "ocr/cardvision/pipeline/word_dict.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace {

constexpr int kKeys = 100000;

// The English list's entries, in list order (sorted by code units).
std::vector<std::u16string> englishWords() {
    // init_cDict comes first because the loop below reads p_dict[0] and dicts_Size[0] directly.
    init_cDict();
    std::vector<std::u16string> words;
    const uint16_t *d = p_dict[0];
    // Unit 0 is skipped and entries are split at line feeds. With "the" in units 1 to 3 and 0x0A
    // in unit 4, the word is [1, 4) and the next starts at 5. The inner scan has no bound of its
    // own, so the last entry must end with a line feed too.
    for (int32_t p = 1; p < dicts_Size[0];) {
        int32_t q = p;
        while (d[q] != 0x0A) ++q;
        words.emplace_back(d + p, d + q);
        p = q + 1;
    }
    return words;
}

// Keys as the natives send them: text, line feed, 0.
std::vector<std::vector<uint16_t>> keysOf(const std::vector<std::u16string> &texts) {
    std::vector<std::vector<uint16_t>> keys;
    for (const auto &t : texts) {
        std::vector<uint16_t> k(t.begin(), t.end());
        k.push_back(0x0A);
        k.push_back(0);
        keys.push_back(std::move(k));
    }
    return keys;
}

void lookUps(benchmark::State &state, bool altered) {
    // Built on the first call and shared by both look-up benchmarks, outside the timed part.
    static const std::vector<std::u16string> words = englishWords();
    // The fixed seed gives the same keys on every run, so runs can be compared.
    std::mt19937 rng(7);
    std::vector<std::u16string> texts;
    for (int i = 0; i < kKeys; ++i) {
        std::u16string w = words[rng() % words.size()];
        // Words of one or two units stay as they are. The drawn letter may equal the old one or
        // make another list word, so an altered key can still be found.
        if (altered && w.size() > 2) w[rng() % w.size()] = static_cast<char16_t>(u'a' + rng() % 26);
        texts.push_back(w);
    }
    const auto keys = keysOf(texts);
    // std::copy checks no bounds, so the longest word plus its line feed and 0 must fit in 256
    // units.
    std::vector<uint16_t> scratch(256);
    long found = 0;
    tavi::bench::compareWithPeer(
        state, "lower_bound",
        [&] {
            for (const auto &k : keys) {
                // The look-up gets a writable copy and the stored keys stay unchanged; this copy
                // counts in our time.
                std::copy(k.begin(), k.end(), scratch.begin());
                int len = 0;
                found += findidx_cDict(scratch.data(), &len, 0) != nullptr;
            }
        },
        [&] {
            for (const auto &t : texts) {
                // lower_bound gives the first word not less than the key, so a hit also needs the
                // equality test.
                auto it = std::lower_bound(words.begin(), words.end(), t);
                found += it != words.end() && *it == t;
            }
        });
    benchmark::DoNotOptimize(found);
}

void BM_LookUpExact(benchmark::State &state) { lookUps(state, false); }
void BM_LookUpAltered(benchmark::State &state) { lookUps(state, true); }
BENCHMARK(BM_LookUpExact)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LookUpAltered)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadOneLine(benchmark::State &state) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "cv_bench_ocr" / "OcrData";
    std::filesystem::create_directories(dir);
    if (!std::filesystem::exists(dir / "eng.traineddata")) {
        std::filesystem::create_symlink(KELOCR_ENG_MODEL, dir / "eng.traineddata");
    }
    // The path and the two flags are set before the engine is started, and the path ends with a
    // slash.
    std::snprintf(OcrDataPath1, sizeof OcrDataPath1, "%s/", dir.string().c_str());
    KelVAREng_able = 1;
    whichDBStorage = 1;
    if (Ostrel_SetCJKOCR(7) != 1) {
        state.SkipWithError("the engine did not start");
        return;
    }
    tavi::test::cv::Picture pic;
    pic.width = 480;
    pic.height = 60;
    pic.gray.assign(static_cast<size_t>(pic.width) * pic.height, 255);
    pic.mask.assign(pic.gray.size(), 0);
    tavi::test::cv::drawText(pic, "Harbour Design Studio 2024", 12, 14, 26);
    tavi::test::cv::Image line = pic.toImage();
    // Leaves two levels only: 127 becomes 0 and 128 becomes 255. Both readers get this image.
    for (auto &v : line.data) v = v < 128 ? 0 : 255;
    CdImage view = line.view();

    tesseract::TessBaseAPI peer;
    if (peer.Init(dir.string().c_str(), "eng", tesseract::OEM_LSTM_ONLY) != 0) {
        state.SkipWithError("the peer did not start");
        return;
    }
    peer.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    // Started after the early returns, so neither of them has to end it.
    Start_MemMana(8 << 20);
    std::vector<RcgnChar> chars(kRcgnCharMax);
    tavi::bench::compareWithPeer(
        state, "tesseract",
        [&] { benchmark::DoNotOptimize(AndroidKelvarOCR(&view, chars.data())); },
        [&] {
            // At one byte per pixel the stride serves as the width, so any row padding is read as
            // part of the line.
            peer.SetImage(view.pixels, view.bytesPerLine, view.height, 1, view.bytesPerLine);
            // The text is a new[] array owned by the caller, hence the delete[] in each pass.
            char *text = peer.GetUTF8Text();
            benchmark::DoNotOptimize(text);
            delete[] text;
        });
    End_MemMana();
    peer.End();
    ocrEngineRelease();
}
BENCHMARK(BM_ReadOneLine)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
