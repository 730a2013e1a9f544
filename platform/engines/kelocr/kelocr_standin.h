// What the OCR engine stand-in offers tests besides the engine's three calls: scripted starts,
// results and trees (including malformed ones: declared counts that disagree with the arrays,
// negative counts, null arrays), the record of every call, and the count of misuse (a finalise
// with no engine running).
//
// A call line reads `KelOCR_Initialize(code,flags,"appId","dataDir")`,
// `KelOCR_RecognizeDocument(width,height)` or `KelOCR_Finalize()`; texts outside printable ASCII
// are written \uXXXX.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/engines/kelocr/kelocr_engine.h"

namespace kelocr_standin {

struct ScriptGlyph {
    uint16_t code;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// One level of a scripted tree: its entries, and optionally a declared count that differs from
// them and an array left null. The array always holds at least max(declared, entries) zeroed
// entries, so that a walk by the declared count stays inside it; a null array holds none.
struct ScriptLine {
    std::vector<ScriptGlyph> glyphs;
    std::optional<int32_t> declaredCount;
    bool nullArray = false;
};
struct ScriptBlock {
    std::vector<ScriptLine> lines;
    std::optional<int32_t> declaredCount;
    bool nullArray = false;
};
struct ScriptTree {
    std::vector<ScriptBlock> blocks;
    std::optional<int32_t> declaredCount;
    bool nullArray = false;
};

struct Script {
    // When set, KelOCR_Initialize returns this without loading a model (0 starts the engine).
    std::optional<int32_t> initResult;
    // When non-zero, the next recognitions return it (with no tree).
    int32_t recognizeResult = 0;
    // The next recognitions return 0 with a null tree.
    bool nullTree = false;
    // When set, recognitions return this tree instead of reading the image.
    std::optional<ScriptTree> tree;
};

// Ends a running engine, forgets the calls and the misuse count and restores the default script.
KELOCR_API void reset();
KELOCR_API Script &script();
KELOCR_API std::vector<std::string> calls();
KELOCR_API void forgetCalls();
// Finalise calls made with no engine running.
KELOCR_API int misuseCount();
KELOCR_API bool running();
// The tree the script would hand out, built as the engine builds it (for a caller that frees it
// itself, such as a fuzz target).
KELOCR_API RcgnResult *buildTree(const ScriptTree &tree);
// Frees a tree by walking it as the engine laid it out (null arrays and negative counts hold no
// entries).
KELOCR_API void freeTree(RcgnResult *tree);

}  // namespace kelocr_standin
