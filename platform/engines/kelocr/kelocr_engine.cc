// The OCR engine stand-in: KelOCR_Initialize starts a Tesseract recogniser for the engine
// language code's model, KelOCR_RecognizeDocument reads one 8-bit image as a single block of text
// and lays the recognised symbols out as the engine's result tree (blocks, lines, glyphs of one
// UTF-16 unit each, a blank glyph between words), and KelOCR_Finalize ends the recogniser. The
// test interface (kelocr_standin.h) can script starts, results and whole trees in place of the
// recogniser and records every call.
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engines/kelocr/kelocr_engine.h"
#include "platform/engines/kelocr/kelocr_standin.h"

namespace {

// Pairs an engine language code with a Tesseract model name. The name serves twice in
// KelOCR_Initialize: as the stem of the file it looks for ("eng" gives eng.traineddata) and as the
// language passed to Init.
struct LanguageModel {
    int32_t code;
    const char *model;
};

// Engine language codes and the models they load (see kelocr_engine.h).
constexpr LanguageModel kLanguages[] = {
    {11, "eng"}, {14, "fra"}, {15, "deu"}, {21, "ita"}, {31, "por"}, {37, "spa"}, {66, "kor"},
};

// State shared by the C entry points and the test interface. A non-null api implies running, but
// not the reverse: a scripted successful start sets running alone, so code that needs the
// recogniser must test api itself.
struct Engine {
    bool running = false;
    std::unique_ptr<tesseract::TessBaseAPI> api;  // null while a scripted start runs
    kelocr_standin::Script script;
    // In call order, including calls that were then rejected, because each entry point records
    // itself before checking its arguments.
    std::vector<std::string> calls;
    // Counts KelOCR_Finalize calls made while the engine was not running.
    int misuse = 0;
};

// The one instance is built on first use, which keeps it independent of the order in which other
// static objects are initialised.
Engine &engine() {
    static Engine e;
    return e;
}

// A linear search of kLanguages; null means the code has no model, which KelOCR_Initialize reports
// as KELOCR_ERR_LANGUAGE.
const char *modelFor(int32_t code) {
    for (const LanguageModel &l : kLanguages) {
        if (l.code == code) {
            return l.model;
        }
    }
    return nullptr;
}

void appendQuoted(std::string &out, std::u16string_view text) {
    out += '"';
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            // Six characters and the terminator need seven bytes; a char16_t never takes more than
            // four hex digits.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    out += '"';
}

std::u16string appIdText(const uint16_t *appId) {
    std::u16string s;
    for (size_t i = 0; appId != nullptr && appId[i] != 0 && i < 256; ++i) {
        s += static_cast<char16_t>(appId[i]);
    }
    return s;
}

// The number of entries a scripted level exposes and the number it allocates.
struct LevelSize {
    int32_t declared;
    size_t allocated;
    size_t built;  // entries whose own arrays are built (the ones a walk by count reaches)
};

// Lets a script declare a count that disagrees with its entries while keeping every walk by count
// inside the allocation. Two entries declared as 5 give 5 slots with 2 built, the rest zeroed;
// three entries declared as 1 give 3 slots with 1 built; a declared -1 is stored as it is, but
// nothing is built.
LevelSize levelSize(size_t entries, const std::optional<int32_t> &declared) {
    int32_t d = declared ? *declared : static_cast<int32_t>(entries);
    size_t visible = d > 0 ? static_cast<size_t>(d) : 0;
    size_t allocated = std::max(visible, entries);
    // At least one slot is allocated, since calloc may return null for a zero size and an empty
    // level would then look like a scripted null array.
    return {d, std::max<size_t>(allocated, 1), std::min(visible, entries)};
}

// calloc matters here: slots beyond the built entries read as zero counts and null arrays, which
// freeTree can walk and release like the others.
template <typename T>
T *allocLevel(bool nullArray, size_t count) {
    if (nullArray) {
        return nullptr;
    }
    return static_cast<T *>(std::calloc(count, sizeof(T)));
}

// A UTF-8 symbol text as UTF-16 units (malformed bytes become U+FFFD).
std::u16string utf16Of(const char *utf8) {
    std::u16string out;
    const auto *p = reinterpret_cast<const unsigned char *>(utf8);
    while (p != nullptr && *p != 0) {
        uint32_t cp;
        int more;
        if (*p < 0x80) {
            cp = *p;
            more = 0;
        } else if ((*p & 0xE0) == 0xC0) {
            cp = *p & 0x1F;
            more = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            cp = *p & 0x0F;
            more = 2;
        } else if ((*p & 0xF8) == 0xF0) {
            cp = *p & 0x07;
            more = 3;
        } else {
            cp = 0xFFFD;
            more = 0;
        }
        ++p;
        for (int i = 0; i < more; ++i) {
            // The terminating zero is not a continuation byte either, so a sequence cut short ends
            // here without reading past the text. The offending byte is not consumed and starts
            // the next character.
            if ((*p & 0xC0) != 0x80) {
                cp = 0xFFFD;
                break;
            }
            cp = (cp << 6) | (*p & 0x3F);
            ++p;
        }
        // Code points above the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600 after
        // the subtraction, giving 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

struct BuiltLine {
    std::vector<RcgnGlyph> glyphs;
};
struct BuiltBlock {
    std::vector<BuiltLine> lines;
};

// Lays the recogniser's symbols out by block, line and word; a blank glyph spans the gap
// between two words of a line.
bool readRecognised(tesseract::TessBaseAPI &api, std::vector<BuiltBlock> &blocks) {
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) {
        return true;  // nothing recognised: an empty tree
    }
    using tesseract::RIL_BLOCK;
    using tesseract::RIL_SYMBOL;
    using tesseract::RIL_TEXTLINE;
    using tesseract::RIL_WORD;
    // Inclusive right edge of the last symbol placed on the current line; it is reset for each new
    // line so that a gap never starts from the previous line's position.
    int lastWordRight = -1;
    do {
        // In a do-while loop, continue jumps to the condition, so the iterator still advances past
        // a skipped symbol.
        if (it->Empty(RIL_SYMBOL)) {
            continue;
        }
        // The emptiness test guarantees that back() has an element even if the first usable symbol
        // is not at the beginning of its block; the line test below does the same.
        if (blocks.empty() || it->IsAtBeginningOf(RIL_BLOCK)) {
            blocks.emplace_back();
        }
        BuiltBlock &block = blocks.back();
        if (block.lines.empty() || it->IsAtBeginningOf(RIL_TEXTLINE)) {
            block.lines.emplace_back();
            lastWordRight = -1;
        }
        BuiltLine &line = block.lines.back();
        int l, t, r, b;
        // The first word of a line gets no blank before it, because the line has no glyphs yet.
        if (it->IsAtBeginningOf(RIL_WORD) && !line.glyphs.empty()) {
            int wl = 0, wt = 0, wr = 0, wb = 0;
            it->BoundingBox(RIL_WORD, &wl, &wt, &wr, &wb);
            RcgnGlyph gap{};
            gap.code = 0x20;
            gap.left = lastWordRight + 1;
            // With the previous symbol ending at 39 and the next word starting at 46, the blank
            // covers 40 to 45. If the words touch or overlap, the maximum keeps it one column wide
            // instead of letting right fall below left.
            gap.right = std::max(wl - 1, gap.left);
            gap.top = wt;
            gap.bottom = wb - 1;
            line.glyphs.push_back(gap);
        }
        if (!it->BoundingBox(RIL_SYMBOL, &l, &t, &r, &b)) {
            continue;
        }
        std::unique_ptr<char[]> text(it->GetUTF8Text(RIL_SYMBOL));
        // One symbol can yield several units, such as a surrogate pair or a base letter with a
        // combining mark; each becomes its own glyph with the same box.
        for (char16_t unit : utf16Of(text.get())) {
            RcgnGlyph g{};
            g.code = unit;
            g.left = l;
            g.top = t;
            g.right = r - 1;  // the recogniser's right and bottom are exclusive
            g.bottom = b - 1;
            line.glyphs.push_back(g);
        }
        lastWordRight = r - 1;
    } while (it->Next(RIL_SYMBOL));
    return true;
}

// Goes through the script types so that recognised and scripted trees come from the same builder
// and have the same allocation layout, which freeTree relies on.
RcgnResult *treeOf(const std::vector<BuiltBlock> &built) {
    kelocr_standin::ScriptTree tree;
    for (const BuiltBlock &b : built) {
        kelocr_standin::ScriptBlock sb;
        for (const BuiltLine &l : b.lines) {
            kelocr_standin::ScriptLine sl;
            for (const RcgnGlyph &g : l.glyphs) {
                sl.glyphs.push_back({g.code, g.left, g.top, g.right, g.bottom});
            }
            sb.lines.push_back(std::move(sl));
        }
        tree.blocks.push_back(std::move(sb));
    }
    return kelocr_standin::buildTree(tree);
}

}  // namespace

extern "C" {

// Checks run in a fixed order: arguments, already running, scripted result, language, model file.
// A scripted result therefore cannot hide a null argument or a second start. The two unnamed
// parameters are neither used nor recorded.
int32_t KelOCR_Initialize(const KelOcrLangConfig *config, int32_t, const uint16_t *appId,
                          const char *dataDir, int32_t) {
    Engine &e = engine();
    std::string line = "KelOCR_Initialize(";
    line += config ? std::to_string(config->langCode) + "," + std::to_string(config->flags)
                   : std::string("null,null");
    line += ",";
    appendQuoted(line, appIdText(appId));
    line += ",";
    std::u16string dir;
    for (const char *p = dataDir; p != nullptr && *p != 0; ++p) {
        dir += static_cast<char16_t>(static_cast<unsigned char>(*p));
    }
    appendQuoted(line, dir);
    line += ")";
    e.calls.push_back(line);

    if (config == nullptr || dataDir == nullptr) {
        return KELOCR_ERR_ARGUMENT;
    }
    if (e.running) {
        return KELOCR_ERR_RUNNING;
    }
    if (e.script.initResult) {
        // Only a scripted KELOCR_OK counts as a start; any other result leaves the engine stopped,
        // so a later start is still allowed.
        e.running = *e.script.initResult == KELOCR_OK;
        return *e.script.initResult;
    }
    const char *model = modelFor(config->langCode);
    if (model == nullptr) {
        return KELOCR_ERR_LANGUAGE;
    }
    std::string path(dataDir);
    std::string file =
        path + (path.empty() || path.back() == '/' ? "" : "/") + model + ".traineddata";
    // Opened only to test that the model is readable, before a recogniser is created for it.
    if (std::FILE *f = std::fopen(file.c_str(), "rb")) {
        std::fclose(f);
    } else {
        return KELOCR_ERR_MODEL;
    }
    // Held locally until Init succeeds, so a failed start destroys it and leaves the engine state
    // unchanged.
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(path.c_str(), model, tesseract::OEM_LSTM_ONLY) != 0) {
        return KELOCR_ERR_MODEL;
    }
    api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    e.api = std::move(api);
    e.running = true;
    return KELOCR_OK;
}

// Early rejections return without calling either callback. Once past them, progress(0),
// progress(100) and done(status) run in that order even when recognition fails.
int32_t KelOCR_RecognizeDocument(const KelOcrImage *image, KelOcrProgressFn progress,
                                 KelOcrDoneFn done, RcgnResult **result) {
    Engine &e = engine();
    e.calls.push_back("KelOCR_RecognizeDocument(" +
                      (image ? std::to_string(image->width) + "," + std::to_string(image->height)
                             : std::string("null")) +
                      ")");
    if (result == nullptr) {
        return KELOCR_ERR_ARGUMENT;
    }
    *result = nullptr;
    if (!e.running) {
        return KELOCR_ERR_NOT_RUNNING;
    }
    if (image == nullptr || image->pixels == nullptr || image->width <= 0 || image->height <= 0) {
        return KELOCR_ERR_ARGUMENT;
    }
    if (progress != nullptr) {
        progress(0);
    }
    int32_t status = KELOCR_OK;
    RcgnResult *tree = nullptr;
    // Script settings take precedence in this order: a failing result, a null tree, a scripted
    // tree, then the real recogniser. The null tree case returns KELOCR_OK with a null result.
    if (e.script.recognizeResult != KELOCR_OK) {
        status = e.script.recognizeResult;
    } else if (e.script.nullTree) {
        tree = nullptr;
    } else if (e.script.tree) {
        tree = kelocr_standin::buildTree(*e.script.tree);
        status = tree ? KELOCR_OK : KELOCR_ERR_RECOGNITION;
    } else if (!e.api) {
        status = KELOCR_ERR_RECOGNITION;  // a scripted start has no recogniser behind it
    } else {
        // One byte per pixel and a row stride equal to the width: rows must be packed without
        // padding.
        e.api->SetImage(image->pixels, image->width, image->height, 1, image->width);
        std::vector<BuiltBlock> built;
        if (e.api->Recognize(nullptr) != 0 || !readRecognised(*e.api, built)) {
            status = KELOCR_ERR_RECOGNITION;
        } else {
            tree = treeOf(built);
            status = tree ? KELOCR_OK : KELOCR_ERR_RECOGNITION;
        }
        // Drops the image and the recognition results but keeps the loaded model for the next
        // document. It has to follow readRecognised, whose iterator reads those results; the tree
        // holds its own copies.
        e.api->Clear();
    }
    if (progress != nullptr) {
        progress(100);
    }
    // The callback runs before the result is handed over, so the caller's result variable is still
    // null inside it.
    if (done != nullptr) {
        done(status);
    }
    if (status == KELOCR_OK) {
        *result = tree;
    }
    return status;
}

// Trees already returned are separate allocations and stay valid after this call.
int32_t KelOCR_Finalize(void) {
    Engine &e = engine();
    e.calls.push_back("KelOCR_Finalize()");
    if (!e.running) {
        ++e.misuse;
        return KELOCR_ERR_NOT_RUNNING;
    }
    if (e.api) {
        e.api->End();
        e.api.reset();
    }
    e.running = false;
    return KELOCR_OK;
}

}  // extern "C"

namespace kelocr_standin {

// Ends a running recogniser directly, so the cleanup is neither recorded as a call nor counted as
// misuse. Trees already handed out are not released here.
void reset() {
    Engine &e = engine();
    if (e.api) {
        e.api->End();
        e.api.reset();
    }
    e.running = false;
    e.calls.clear();
    e.misuse = 0;
    e.script = Script{};
}

// Returns a reference, so a test's changes apply to the next engine call; calls() below returns a
// copy that later calls do not alter.
Script &script() { return engine().script; }
std::vector<std::string> calls() { return engine().calls; }
void forgetCalls() { engine().calls.clear(); }
int misuseCount() { return engine().misuse; }
bool running() { return engine().running; }

// Builds from the root down. An array left null keeps its declared count beside it, so a tree can
// claim entries it does not have; null comes back only if the root itself cannot be allocated.
RcgnResult *buildTree(const ScriptTree &tree) {
    auto *root = static_cast<RcgnResult *>(std::calloc(1, sizeof(RcgnResult)));
    if (root == nullptr) {
        return nullptr;
    }
    LevelSize bs = levelSize(tree.blocks.size(), tree.declaredCount);
    root->blockCount = bs.declared;
    root->blocks = allocLevel<RcgnBlock>(tree.nullArray, bs.allocated);
    if (root->blocks == nullptr) {
        return root;
    }
    for (size_t bi = 0; bi < bs.built; ++bi) {
        const ScriptBlock &sb = tree.blocks[bi];
        RcgnBlock &block = root->blocks[bi];
        LevelSize ls = levelSize(sb.lines.size(), sb.declaredCount);
        block.lineCount = ls.declared;
        block.lines = allocLevel<RcgnLine>(sb.nullArray, ls.allocated);
        if (block.lines == nullptr) {
            continue;
        }
        for (size_t li = 0; li < ls.built; ++li) {
            const ScriptLine &sl = sb.lines[li];
            RcgnLine &line = block.lines[li];
            LevelSize gs = levelSize(sl.glyphs.size(), sl.declaredCount);
            line.glyphCount = gs.declared;
            line.glyphs = allocLevel<RcgnGlyph>(sl.nullArray, gs.allocated);
            if (line.glyphs == nullptr) {
                continue;
            }
            // Fills every scripted glyph, even beyond the declared count: the allocation covers
            // them all, and glyphs own no arrays that a walk by count could miss.
            for (size_t gi = 0; gi < sl.glyphs.size(); ++gi) {
                const ScriptGlyph &g = sl.glyphs[gi];
                line.glyphs[gi].code = g.code;
                line.glyphs[gi].left = g.left;
                line.glyphs[gi].top = g.top;
                line.glyphs[gi].right = g.right;
                line.glyphs[gi].bottom = g.bottom;
            }
        }
    }
    return root;
}

// Walks by the stored counts, so they must be unchanged since buildTree. Entries beyond a smaller
// declared count never received arrays, and a negative count skips its loop, so nothing is left
// behind in either case.
void freeTree(RcgnResult *tree) {
    if (tree == nullptr) {
        return;
    }
    if (tree->blocks != nullptr) {
        for (int32_t b = 0; b < tree->blockCount; ++b) {
            RcgnBlock &block = tree->blocks[b];
            if (block.lines != nullptr) {
                for (int32_t l = 0; l < block.lineCount; ++l) {
                    std::free(block.lines[l].glyphs);
                }
            }
            std::free(block.lines);
        }
    }
    std::free(tree->blocks);
    std::free(tree);
}

}  // namespace kelocr_standin
