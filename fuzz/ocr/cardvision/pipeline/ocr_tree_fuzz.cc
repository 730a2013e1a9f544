// Fuzz target: result trees of the OCR engine (declared counts that disagree with the arrays,
// negative counts, null arrays, any codes and boxes) handed through the engine stand-in's script
// to AndroidKelvarOCR, which must walk them inside their arrays, write at most 250 records and
// free every level (leak checking covers the tree).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/ocr/cardvision/analysis/fuzz_input.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/pipeline/ocr_engine.h"
#include "platform/engines/kelocr/kelocr_standin.h"

namespace ks = kelocr_standin;

namespace {

template <typename Level>
void shape(cvfuzz::Input &in, Level &level) {
    const uint8_t mode = in.byte();
    if (mode & 1) level.declaredCount = static_cast<int32_t>(in.signedWord()) % 400;
    level.nullArray = (mode & 6) == 6;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cvfuzz::Input in(data, size);
    ks::ScriptTree tree;
    const int blocks = in.range(0, 4);
    for (int b = 0; b < blocks; ++b) {
        ks::ScriptBlock block;
        const int lines = in.range(0, 4);
        for (int l = 0; l < lines; ++l) {
            ks::ScriptLine line;
            const int glyphs = in.range(0, 320);
            for (int g = 0; g < glyphs && in.left() > 0; ++g) {
                ks::ScriptGlyph glyph{static_cast<uint16_t>(in.word())};
                if (in.byte() & 1) {
                    glyph.left = in.signedWord() * 3;
                    glyph.top = in.signedWord();
                    glyph.right = static_cast<int32_t>(in.word()) << 4;
                    glyph.bottom = in.signedWord();
                }
                line.glyphs.push_back(glyph);
            }
            shape(in, line);
            block.lines.push_back(line);
        }
        shape(in, block);
        tree.blocks.push_back(block);
    }
    shape(in, tree);

    static const bool arena = Start_MemMana(1 << 20) == 1;  // one arena for the whole run
    if (!arena) __builtin_trap();
    ks::reset();
    ks::script().initResult = 0;
    KelVAREng_able = 1;
    Ostrel_SetCJKOCR(7);
    ks::script().tree = tree;
    std::vector<RcgnChar> out(kRcgnCharMax);
    std::vector<unsigned char> pixels(16 * 8, 255);
    CdImage line{pixels.data(), 16, 8, 16, 8, 0};
    const int n = AndroidKelvarOCR(&line, out.data());
    if (n < 0 || n > kRcgnCharMax) __builtin_trap();
    char text[260];
    test_Str_Space(0, n - 1, out.data(), text);
    ocrEngineRelease();
    return 0;
}
