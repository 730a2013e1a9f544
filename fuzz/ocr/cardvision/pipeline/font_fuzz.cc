// Fuzz target: font images of any content loaded and rendered with any text; the loader must
// read only within the image and refuse glyphs past it or past the declared bitmap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ocr/cardvision/pipeline/marks_font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const size_t textLen = data[0] % 32;
    if (size < 1 + textLen) return 0;
    std::vector<char> text(data + 1, data + 1 + textLen);
    text.push_back(0);
    std::vector<unsigned char> image(data + 1 + textLen, data + size);
    gulrim16_fnt = image.data();
    gulrim16_fnt_len = image.size();
    if (Font_Load("gulrim16.fnt", 16)) {
        CdImage out{};
        Get_LnCDimg(&out, text.data(), 16);
        std::free(out.pixels);
        for (unsigned code : {0u, 65u, 0xFFFFu}) font_SearchIndex(&CDFont[0], code);
    }
    fontUnloadAll();
    gulrim16_fnt = nullptr;
    gulrim16_fnt_len = 0;
    return 0;
}
