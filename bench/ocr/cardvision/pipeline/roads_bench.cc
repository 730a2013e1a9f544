// Speed and yield of the call layer's preview road against the Tesseract library alone, in the
// same run: a whole card read from its 1280 x 720 NV21 frames (a compared frame, a steady frame
// that captures it, then one document step per call until the end status) against Tesseract's own
// page layout on the card's gray frame, on the clean card and one card per distortion kind; one
// frame with recognition off (focus only); and one frame reading the line under the guide centre
// against Tesseract's single-line read of the same line. The whole-card benchmarks also report the
// fields (name, title, company, phone, e-mail, address, web) that each side read, a field counting
// when one line of the result equals it with blanks collapsed, and their ratio.
#include <benchmark/benchmark.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/pipeline_hooks.h"
#include "ocr/cardvision/pipeline/call_layer.h"
#include "ocr/cardvision/pipeline/document.h"
#include "ocr/cardvision/pipeline/ocr_engine.h"
#include "ocr/cardvision/pipeline/preview.h"
#include "ocr/cardvision/pipeline/recog_flow.h"
#include "ocr/cardvision/pipeline/result_text.h"
#include "tests/ocr/cardvision/pipeline/card_fields.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace {

namespace cv = tavi::test::cv;
namespace cvp = tavi::cardvision;

constexpr int kW = 1280, kH = 720;
using cv::cardFieldsRead;
using cv::collapseBlanks;

std::string narrow(const uint16_t *s) {
    std::string out;
    for (int i = 0; s[i] != 0 && i < 600; ++i)
        out.push_back(s[i] < 0x80 ? static_cast<char>(s[i]) : '?');
    return out;
}

// The English model in an OcrData folder of its own, for the engine stand-in and the peer.
std::string startEngine() {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / "cv_bench_roads" / "OcrData";
    std::filesystem::create_directories(dir);
    if (!std::filesystem::exists(dir / "eng.traineddata"))
        std::filesystem::create_symlink(KELOCR_ENG_MODEL, dir / "eng.traineddata");
    std::snprintf(OcrDataPath1, sizeof OcrDataPath1, "%s/", dir.string().c_str());
    KelVAREng_able = 1;
    whichDBStorage = 1;
    IS_LangType = 0;
    return Ostrel_SetCJKOCR(7) == 1 ? dir.string() : std::string();
}

std::vector<int> params(int mode) {
    std::vector<int> p(40 + 5 * 190, 0);
    p[0] = p[2] = kW;
    p[1] = p[3] = kH;
    p[4] = 40;
    p[5] = 40;
    p[6] = kW - 41;
    p[7] = kH - 41;
    p[10] = mode;
    p[33] = p[34] = 70;
    p[35] = 50;
    p[36] = 70;
    p[37] = 20;
    return p;
}

// The card drawn inside a paper margin of the frame, so that the guide rectangle holds it whole.
cv::Picture frameOf(const cv::Picture &card) {
    cv::Picture p;
    p.width = kW;
    p.height = kH;
    p.gray.assign(static_cast<size_t>(kW) * kH, 236);
    p.mask.assign(p.gray.size(), 0);
    const int ox = (kW - card.width) / 2, oy = (kH - card.height) / 2;
    for (int y = 0; y < card.height; ++y)
        for (int x = 0; x < card.width; ++x)
            p.gray[static_cast<size_t>(y + oy) * kW + x + ox] = card.at(x, y);
    return p;
}

cv::Picture distorted(int kind) {
    cv::Picture c = cv::drawCard(1120, 640);
    switch (kind) {
        case 1:
            return cv::rotate(c, 2.0);
        case 2:
            return cv::gaussianBlur(c, 1.0);
        case 3:
            return cv::lowContrast(c, 90, 200);
        case 4:
            return cv::addNoise(c, 20, 11);
        case 5:
            return cv::unevenLight(c, 0.4);
        case 6:
            return cv::jpegRoundTrip(c, 60);
        default:
            return c;
    }
}

const char *const kKindNames[] = {"clean",    "rotated 2",    "blur 1",  "low contrast",
                                  "noise 20", "uneven light", "jpeg q60"};

// One card through the preview road: frames until the capture (status 3), then document steps
// until the end status; the document lines read.
std::vector<std::string> readCard(const std::vector<unsigned char> &nv21) {
    cvp::resetPreviewState();
    cvp::resetCallLayer();
    mProcessStatus = m2ProcessStatus = 0;
    std::vector<int> p = params(0x1000);
    int status[cvp::kProcStatusLen] = {};
    p[20] = 1;
    for (int i = 0; i < 4 && p[20] != 3; ++i)
        Ostrel_imgLibJNI_cdYuvImageProcess(nullptr, nv21.data(), p.data(), status);
    std::vector<std::string> lines;
    for (int step = 0; step < 40 && p[20] == 3; ++step) {
        const int before = p[32];
        Ostrel_imgLibJNI_cdYuvImageProcess(nullptr, nv21.data(), p.data(), status);
        if (p[32] > before) lines.push_back(narrow(DocuLnStr[p[32] - 1]));
    }
    return lines;
}

std::vector<std::string> splitLines(const char *text) {
    std::vector<std::string> lines;
    std::istringstream in(text != nullptr ? text : "");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

void BM_WholeCard(benchmark::State &state) {
    const std::string dir = startEngine();
    if (dir.empty()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    const int kind = static_cast<int>(state.range(0));
    state.SetLabel(kKindNames[kind]);
    const cv::Picture frame = frameOf(distorted(kind));
    const std::vector<unsigned char> nv21 = cv::toNv21(frame.toColour(32));
    // The peer reads the luma plane: the gray frame the road captures.
    tesseract::TessBaseAPI peer;
    if (peer.Init(dir.c_str(), "eng", tesseract::OEM_LSTM_ONLY) != 0) {
        state.SkipWithError("the peer did not start");
        return;
    }
    peer.SetPageSegMode(tesseract::PSM_AUTO);
    int ours = 0, theirs = 0;
    tavi::bench::compareWithPeer(
        state, "tesseract", [&] { ours = cardFieldsRead(readCard(nv21)); },
        [&] {
            peer.SetImage(nv21.data(), kW, kH, 1, kW);
            char *text = peer.GetUTF8Text();
            theirs = cardFieldsRead(splitLines(text));
            delete[] text;
        });
    state.counters["ours_fields"] = ours;
    state.counters["tesseract_fields"] = theirs;
    state.counters["fields_ratio"] = theirs > 0 ? static_cast<double>(ours) / theirs : 0;
    peer.End();
    cvp::resetPreviewState();
    cvp::resetCallLayer();
    ocrEngineRelease();
}
BENCHMARK(BM_WholeCard)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(3);

// The centre card of the frame tests: the line under the guide centre.
cv::Picture centreCard(cv::Box *line) {
    cv::Picture p;
    p.width = kW;
    p.height = kH;
    p.gray.assign(static_cast<size_t>(kW) * kH, 236);
    p.mask.assign(p.gray.size(), 0);
    cv::drawText(p, "Northwind Traders", 260, 240, 40);
    *line = cv::drawText(p, "quality service daily", 330, 340, 44);
    cv::drawText(p, "call 555 0142", 260, 440, 36);
    return p;
}

std::vector<int> centreParams(int mode) {
    std::vector<int> p = params(mode);
    p[4] = 140;
    p[5] = 220;
    p[6] = 1140;
    p[7] = 500;
    p[17] = 3;  // steady: the frame is read
    return p;
}

// One steady frame with recognition off: the focus is measured and nothing is read.
void BM_FrameFocusOnly(benchmark::State &state) {
    if (startEngine().empty()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    cv::Box line{};
    const std::vector<unsigned char> nv21 = cv::toNv21(centreCard(&line).toColour(32));
    int status[cvp::kProcStatusLen] = {};
    for (auto _ : state) {
        std::vector<int> p = centreParams(0x1004);
        benchmark::DoNotOptimize(
            Ostrel_imgLibJNI_cdYuvImageProcess(nullptr, nv21.data(), p.data(), status));
    }
    cvp::resetPreviewState();
    cvp::resetCallLayer();
    ocrEngineRelease();
}
BENCHMARK(BM_FrameFocusOnly)->Unit(benchmark::kMillisecond)->Iterations(30);

// One steady frame reading the centre line, against Tesseract reading the same line's box of the
// luma plane in single-line mode.
void BM_FrameOneLine(benchmark::State &state) {
    const std::string dir = startEngine();
    if (dir.empty()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    cv::Box line{};
    const std::vector<unsigned char> nv21 = cv::toNv21(centreCard(&line).toColour(32));
    tesseract::TessBaseAPI peer;
    if (peer.Init(dir.c_str(), "eng", tesseract::OEM_LSTM_ONLY) != 0) {
        state.SkipWithError("the peer did not start");
        return;
    }
    peer.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    const int m = 6;
    const int left = line.left - m, top = line.top - m;
    const int w = line.right - line.left + 1 + 2 * m, h = line.bottom - line.top + 1 + 2 * m;
    int status[cvp::kProcStatusLen] = {};
    std::string oursText, peerText;
    tavi::bench::compareWithPeer(
        state, "tesseract",
        [&] {
            std::vector<int> p = centreParams(0x1000);
            Ostrel_imgLibJNI_cdYuvImageProcess(nullptr, nv21.data(), p.data(), status);
            oursText = narrow(TransLineStr);
        },
        [&] {
            peer.SetImage(nv21.data() + static_cast<size_t>(top) * kW + left, w, h, 1, kW);
            char *text = peer.GetUTF8Text();
            peerText = collapseBlanks(text != nullptr ? text : "");
            delete[] text;
        });
    state.counters["ours_read"] = oursText == "quality service daily";
    state.counters["tesseract_read"] = peerText == "quality service daily";
    peer.End();
    cvp::resetPreviewState();
    cvp::resetCallLayer();
    ocrEngineRelease();
}
BENCHMARK(BM_FrameOneLine)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
