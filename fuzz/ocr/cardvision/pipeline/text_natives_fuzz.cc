// Fuzz target: the C side of the text natives on fuzzed UTF-16 text, as the natives hand it over
// (at most 1000 or 200 units, a line feed and a 0 appended): the word-unit count, the word-list
// and Japanese look-ups with the span the reading native cuts from the entry, and the bounded
// copy of ByteCopyToBuffer into a destination of fuzzed size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/ocr/cardvision/analysis/fuzz_input.h"
#include "ocr/cardvision/pipeline/result_text.h"
#include "ocr/cardvision/pipeline/text_natives.h"
#include "ocr/cardvision/pipeline/word_dict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cvfuzz::Input in(data, size);
    const int index = in.range(0, 9);
    const int dstUnits = in.range(0, 40);
    std::vector<uint16_t> text;
    while (in.left() >= 2 && text.size() < 1000) text.push_back(static_cast<uint16_t>(in.word()));
    const int n = static_cast<int>(text.size());
    std::vector<uint16_t> units(text);
    units.push_back(Delimiter);
    units.push_back(0);
    const int words = Ostrel_getWordsValue(units.data(), n);
    if (words < 0 || words > n) __builtin_trap();

    std::vector<uint16_t> key(text.begin(), text.begin() + std::min(n, 200));
    key.push_back(Delimiter);
    key.push_back(0);
    int length = 0;
    if (const uint16_t *e = findidx_cDict(key.data(), &length, index)) {
        for (int i = 0; i < std::min(length, 250); ++i) (void)e[i];
    }
    for (int mode : {1, 0}) {
        length = 0;
        const uint16_t *e = findHira_jpnDict(key.data(), &length, mode);
        if (e == nullptr || length <= 0) continue;
        int end = length + 1;
        if (end <= 199)
            while (end < 200 && e[end] != Delimiter && e[end] != 0) ++end;
    }

    std::vector<uint16_t> dst(static_cast<size_t>(dstUnits) + 1, 0xABAB);
    UniStrCopy(dst.data(), units.data(), 2 * dstUnits);
    if (dstUnits >= 1 && dst[static_cast<size_t>(dstUnits)] != 0xABAB) __builtin_trap();
    return 0;
}
