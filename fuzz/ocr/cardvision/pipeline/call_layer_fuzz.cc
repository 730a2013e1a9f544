// Fuzz target: fuzzed ProcParams and ProcStatus (sizes, screen, guide, direction, statuses, mode
// bits, tolerances) with small frames and pages of matching length, through the preview, still-page
// and document roads of the call layer over the scripted engine. Each call must write nothing
// outside the params and status copies, end the arena it opened (the still-page set-up may keep
// the one its rotation started), and leave the statuses within the protocol.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/ocr/cardvision/analysis/fuzz_input.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/pipeline_hooks.h"
#include "ocr/cardvision/pipeline/call_layer.h"
#include "ocr/cardvision/pipeline/document.h"
#include "ocr/cardvision/pipeline/frame_convert.h"
#include "ocr/cardvision/pipeline/ocr_engine.h"
#include "ocr/cardvision/pipeline/preview.h"
#include "ocr/cardvision/pipeline/recog_flow.h"
#include "platform/engines/kelocr/kelocr_standin.h"

namespace ks = kelocr_standin;
using tavi::cardvision::kProcParamsLen;
using tavi::cardvision::kProcStatusLen;

namespace {

constexpr int kGuard = 16;
// The arena a step starts on its own when no call's arena runs (a frame's turn, for one). Its 64
// MiB default, mapped and its shadow written for every input, cost far more than the small fuzzed
// frames need. 64 KiB comes from the heap's small blocks, with no mapping of its own; a larger
// request still grows it as in use, so that path is taken too. Set afresh for each input, so that
// a size one input grew to does not carry into the next.
constexpr int kAutoArena = 64 << 10;
constexpr int kCanary = 0x5EC0FFEE;

// An int array with canaries on both sides.
struct Guarded {
    explicit Guarded(int n) : v(static_cast<size_t>(n) + 2 * kGuard, kCanary), n(n) {}
    int *data() { return v.data() + kGuard; }
    void check() const {
        for (int i = 0; i < kGuard; ++i)
            if (v[static_cast<size_t>(i)] != kCanary ||
                v[v.size() - 1 - static_cast<size_t>(i)] != kCanary)
                __builtin_trap();
    }
    std::vector<int> v;
    int n;
};

int fuzzValue(cvfuzz::Input &in) {
    switch (in.byte() % 8) {
        case 0:
            return 0;
        case 1:
            return -1;
        case 2:
            return INT32_MAX;
        case 3:
            return INT32_MIN;
        default:
            return in.signedWord();
    }
}

bool withinProtocol(int before, int after) {
    if (before < 0 || before > 3) return true;  // the caller's own value may stay
    return (after >= 0 && after <= 3) || after == kDocumentDone;
}

}  // namespace

// Every call's arena spans at least 4 MiB, so poisoning it, the heap's own poisoning and their
// undoing each rewrite half a megabyte of shadow. Above 64 KiB the runtime clears shadow by
// remapping it, which hands the pages back to the kernel, and the next poisoning faults every one
// of them in again: that was most of an input's time. Clearing in place keeps the pages; what is
// poisoned, and so what is caught, stays the same.
extern "C" const char *__asan_default_options() { return "clear_shadow_mmap_threshold=1073741824"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cvfuzz::Input in(data, size);
    Set_MemSize = kAutoArena;
    static const bool engine = [] {
        ks::reset();
        ks::script().initResult = 0;
        KelVAREng_able = 1;
        return Ostrel_SetCJKOCR(7) == 1;
    }();
    if (!engine) __builtin_trap();

    const int road = in.byte() % 4;
    const int w = in.range(1, 48), h = in.range(1, 48);
    Guarded params(kProcParamsLen), status(kProcStatusLen);
    int *p = params.data();
    for (int i = 0; i < kProcParamsLen; ++i) p[i] = 0;
    for (int i = 0; i < kProcStatusLen; ++i) status.data()[i] = 0;
    p[0] = w;
    p[1] = h;
    const int count = in.range(0, 40);
    for (int k = 0; k < count; ++k) p[in.range(2, 39)] = fuzzValue(in);
    if (in.byte() & 1) p[27] = in.range(0, 3) * 90;
    if (in.byte() & 1) p[2] = w, p[3] = h;
    const int before20 = p[20], before17 = p[17];

    std::vector<unsigned char> nv21(static_cast<size_t>(tavi::cardvision::nv21Bytes(w, h)));
    for (unsigned char &b : nv21) b = in.byte();
    // The still page also fills the caller's pixel array at screen size.
    const long long screen =
        p[2] > 0 && p[3] > 0 && p[2] <= 64 && p[3] <= 64 ? static_cast<long long>(p[2]) * p[3] : 0;
    std::vector<int> pixels(static_cast<size_t>(std::max<long long>(screen, w * h)), 0x00E0E0E0);
    for (size_t i = 0; i < pixels.size() && in.left() > 0; ++i) pixels[i] = in.byte() * 0x010101;

    switch (road) {
        case 0:
        case 1: {
            std::vector<int> argb(static_cast<size_t>(w) * h);
            Ostrel_imgLibJNI_cdYuvImageProcess(road == 0 ? argb.data() : nullptr, nv21.data(), p,
                                               status.data());
            if (MemMana_Ptr != nullptr) __builtin_trap();
            break;
        }
        case 2:
            if (screen > 0 || p[2] <= 0 || p[3] <= 0) {
                if (screen > 0) Ostrel_imgLibJNI_JpgImg32CdImage(nullptr, pixels.data(), 0, p);
                Ostrel_imgLibJNI_CdImage2DocuArea(p);
                if (MemMana_Ptr != nullptr) __builtin_trap();
            }
            break;
        default:
            Ostrel_imgLibJNI_cdDocuRcgnProcess(p);
            if (MemMana_Ptr != nullptr) __builtin_trap();
            break;
    }
    params.check();
    status.check();
    if (!withinProtocol(before20, p[20]) || !withinProtocol(before17, p[17])) __builtin_trap();
    if (T_datas != nullptr || T_status != nullptr) __builtin_trap();
    End_MemMana();
    return 0;
}
