// Fuzz target: look-up keys as Java sends them (any units, up to 200, then the natives' line feed
// and 0, or ending early at any terminator) against every built word list, in every look-up
// mode. Every result must point at a head word inside its list.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/ocr/cardvision/analysis/fuzz_input.h"
#include "ocr/cardvision/pipeline/word_dict.h"

namespace {

void checkInside(const uint16_t *r, int len, int index) {
    if (r == nullptr) {
        if (len != 0) __builtin_trap();
        return;
    }
    const uint16_t *start = p_dict[index], *end = start + dicts_Size[index];
    if (r < start || r + len > end || len < 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cvfuzz::Input in(data, size);
    const int index = in.range(-1, 9);
    const int mode = in.byte();
    std::vector<uint16_t> key;
    while (in.left() >= 2 && key.size() < 200) key.push_back(static_cast<uint16_t>(in.word()));
    // Some keys borrow a list's own entry so that the search goes deep.
    init_cDict();
    if ((mode & 0x10) && index >= 0 && index < 9 && dicts_Size[index] > 0 && !key.empty()) {
        const uint16_t *list = p_dict[index];
        size_t at = (static_cast<size_t>(key[0]) * 2654435761u) % dicts_Size[index];
        while (at < static_cast<size_t>(dicts_Size[index]) && list[at] != 0x0A) ++at;
        key.clear();
        for (++at;
             at < static_cast<size_t>(dicts_Size[index]) && list[at] != 0x0A && key.size() < 200;
             ++at) {
            key.push_back(list[at]);
        }
        if (mode & 0x20 && !key.empty()) key.back() ^= 1;
    }
    key.push_back(0x0A);
    key.push_back(0);
    std::vector<uint16_t> copy = key;
    int len = -1;
    const uint16_t *r = findidx_cDict(copy.data(), &len, index);
    if (index >= 0 && index < 9) checkInside(r, len, index);
    copy = key;
    r = Checkidx_cDict(copy.data(), &len, index);
    if (index >= 0 && index < 9) checkInside(r, len, index);
    for (int m : {0, 1}) {
        copy = key;
        r = findHira_jpnDict(copy.data(), &len, m);
        checkInside(r, len, 8);
    }
    return 0;
}
