// The OCR engine binding: language options to engine configurations, the recognition of one line
// image into RcgnChar records, and the recovery from a failed recognition. The engine is
// finalised only while it runs (a flag beside setLangOpt), so a restart after a session close
// does not end the released engine a second time.
#include "ocr/cardvision/pipeline/ocr_engine.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "ocr/cardvision/analysis/image_util.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "platform/engines/kelocr/kelocr_engine.h"

namespace {

// Starts the engine for a language option and turns the result tree it returns for one line image
// into a flat array of RcgnChar records. Ostrel_SetCJKOCR must succeed before recognition can
// work, and it remembers the option so that AndroidKelvarOCR can restart the engine after a
// failure. The tree is walked block by block and line by line with one running record count, then
// freed here. Blanks and line ends rarely become records: they are counted on the record before
// them, and test_Str_Space turns those counts back into text.
struct LangEntry {
    int32_t code;
    int32_t flags;
};

// Option i starts the engine with kLangTable[i].
constexpr LangEntry kLangTable[kOcrLangOptions] = {
    {2, 0},  {3, 0},  {4, 0},  {6, 0},  {8, 0},   {66, 16}, {67, 16}, {11, 0}, {12, 0},
    {13, 0}, {14, 0}, {16, 0}, {17, 0}, {19, 0},  {20, 0},  {21, 0},  {23, 0}, {25, 0},
    {26, 0}, {27, 0}, {28, 0}, {29, 0}, {68, 16}, {69, 16}, {31, 0},  {32, 0}, {33, 0},
    {34, 0}, {35, 0}, {40, 0}, {44, 0}, {45, 0},  {49, 0},  {50, 0},  {52, 0}, {53, 0},
    {54, 0}, {55, 0}, {56, 0}, {57, 0}, {58, 0},  {60, 0},  {61, 0},  {62, 0}, {63, 0},
};

constexpr char32_t kAppId[] = U"com.pelican.OrVanta";
constexpr size_t kAppIdMax = 64;

constexpr uint16_t kKaKatakana = 0x30AB;  // read after 0x52AA as the ideograph 0x529B
constexpr uint16_t kLiIdeograph = 0x52AA;
constexpr uint16_t kLiReplacement = 0x529B;
constexpr int16_t kLineBreakBlanks = 100;
constexpr int16_t kAsciiConfidence = 50;
constexpr int16_t kOtherConfidence = 20;
constexpr int kSpareRows = 16;

// True only between a successful KelOCR_Initialize and the matching KelOCR_Finalize;
// ocrEngineRelease relies on it to do nothing when called twice.
bool g_engineRunning = false;

// The ranges do not overlap, so the order of the tests does not affect the result. Codes outside
// them, 0x7F included, fall into class 5.
int16_t scriptClassOf(uint16_t c) {
    if (c < 0x7F) {
        return 1;
    }
    if (c >= 0xAC00 && c <= 0xD7A3) {
        return 2;
    }
    if (c >= 0x3400 && c <= 0x9FBB) {
        return 3;
    }
    if (c >= 0x3040 && c <= 0x30FF) {
        return 4;
    }
    return 5;
}

void fillBox(RcgnChar &r, const RcgnGlyph &g) {
    r.left = static_cast<int16_t>(g.left);
    r.top = static_cast<int16_t>(g.top);
    r.right = static_cast<int16_t>(g.right);
    r.bottom = static_cast<int16_t>(g.bottom);
}

RcgnChar &newRecord(RcgnChar *chars, int n) {
    RcgnChar &r = chars[n];
    r.second = 0;
    r.blanksAfter = 0;
    r.left = r.top = r.right = r.bottom = 0;
    return r;
}

// Stops at INT16_MAX, since a wrapped negative count would read as no blank at all.
void addBlank(RcgnChar &r) {
    if (r.blanksAfter < INT16_MAX) {
        ++r.blanksAfter;
    }
}

// The entries of one level of the tree: none for a null array or a count of 0 or below.
template <typename T>
std::span<T> entries(T *array, int32_t count) {
    if (array == nullptr || count <= 0) {
        return {};
    }
    return {array, static_cast<size_t>(count)};
}

// Writes the records of one engine line; returns the new count.
int readLine(const RcgnLine &line, RcgnChar *chars, int n) {
    std::span<const RcgnGlyph> glyphs = entries<const RcgnGlyph>(line.glyphs, line.glyphCount);
    for (size_t i = 0; i < glyphs.size(); ++i) {
        // Checked before each glyph, because n runs on across lines and blocks and chars has no
        // other bound.
        if (n >= kRcgnCharMax) {
            break;  // the rest of the tree is only freed
        }
        const RcgnGlyph &g = glyphs[i];
        uint16_t c = g.code;
        // Compares the engine's own codes within one line, so a pair split over two lines stays as
        // read. For 0x52AA, 0x30AB the first record keeps 0x52AA and the second becomes 0x529B.
        if (i > 0 && c == kKaKatakana && glyphs[i - 1].code == kLiIdeograph) {
            c = kLiReplacement;
        }
        // The first glyph of a line marks the break on the last record written, replacing any
        // blanks counted there. A line without glyphs leaves no mark.
        if (i == 0 && n > 0) {
            chars[n - 1].blanksAfter = kLineBreakBlanks;
        }
        // A blank needs an earlier record to be counted on; with n at 0 it falls through and gets
        // a record of its own.
        if (c <= 0x20 && n > 0) {
            addBlank(chars[n - 1]);
            continue;
        }
        RcgnChar &r = newRecord(chars, n);
        r.code = c;
        if (c <= 0x7E) {  // an ASCII character, or a leading blank
            r.scriptClass = 1;
            r.confidence = kAsciiConfidence;
            r.lowCode = static_cast<uint8_t>(c);
            r.highCode = 0;
        } else {
            r.scriptClass = scriptClassOf(c);
            r.confidence = kOtherConfidence;
            // The code is split into bytes: 0x529B gives lowCode 0x9B and highCode 0x52.
            r.lowCode = static_cast<uint8_t>(c & 0xFF);
            r.highCode = static_cast<uint8_t>(c >> 8);
        }
        fillBox(r, g);
        ++n;
    }
    return n;
}

// Frees from the leaves up, as each array is reached through its parent. Arrays with a count of 0
// are still freed, and a null tree is accepted.
void freeTree(RcgnResult *tree) {
    if (tree == nullptr) {
        return;
    }
    for (RcgnBlock &block : entries(tree->blocks, tree->blockCount)) {
        for (RcgnLine &line : entries(block.lines, block.lineCount)) {
            std::free(line.glyphs);
        }
        std::free(block.lines);
    }
    std::free(tree->blocks);
    std::free(tree);
}

const char *dataDirectory() { return whichDBStorage == 1 ? OcrDataPath1 : OcrDataPath2; }

}  // namespace

extern "C" {

// Changes only after a successful start and survives a release, so it names the last option that
// worked; -1 means none has yet.
int setLangOpt = -1;
// Holds up to kAppIdMax (64) units plus the terminating 0.
uint16_t destination[65];
const char32_t *source = kAppId;
char OcrDataPath1[1024] = "/sdcard/OrVanta/OcrData/";
char OcrDataPath2[512] = "/data/data/com.pelican.OrVnta/OcrData/";
int whichDBStorage = 1;
int KelVAREng_able = 0;
int mOCRcb_flg = 0;
int mOCRcb_c_flg = 0;

int Ostrel_SetCJKOCR(int option) {
    // The id is converted once; later calls find the first unit set and skip this.
    if (destination[0] == 0 && source != nullptr) {
        size_t i = 0;
        for (; i < kAppIdMax && source[i] != 0; ++i) {
            destination[i] = static_cast<uint16_t>(source[i]);
        }
        destination[i] = 0;
    }
    // A negative option returns before the release and leaves a running engine alone, whereas one
    // past the table stops it first.
    if (option < 0) {
        return OCR_FAILED;
    }
    ocrEngineRelease();
    if (option >= kOcrLangOptions) {
        return OCR_FAILED;
    }
    KelOcrLangConfig config{kLangTable[option].code, kLangTable[option].flags, 0};
    if (KelOCR_Initialize(&config, 0, destination, dataDirectory(), 0) != KELOCR_OK) {
        return OCR_FAILED;
    }
    g_engineRunning = true;
    setLangOpt = option;
    return OCR_OK;
}

// Returns the number of records written, 0 for unusable input or a failed recognition. chars needs
// room for kRcgnCharMax records.
int AndroidKelvarOCR(const CdImage *line, RcgnChar *chars) {
    if (KelVAREng_able == 0) {
        return 0;
    }
    if (line == nullptr || chars == nullptr || line->pixels == nullptr || line->bytesPerLine <= 0 ||
        line->height <= 0) {
        return 0;
    }
    // The size is computed in 64 bits, and the spare rows lie behind the image; the height given
    // to the engine does not include them.
    unsigned char *buffer =
        cdimg::arenaBytes(static_cast<long long>(line->bytesPerLine) * (line->height + kSpareRows));
    if (buffer == nullptr) {
        return 0;
    }
    std::memcpy(buffer, line->pixels,
                static_cast<size_t>(line->bytesPerLine) * static_cast<size_t>(line->height));

    mOCRcb_flg = 0;
    KelOcrImage image{buffer, line->bytesPerLine, line->height};
    RcgnResult *tree = nullptr;
    int n = 0;
    if (KelOCR_RecognizeDocument(&image, mOCRcb, mOCRcb_c, &tree) != KELOCR_OK || tree == nullptr) {
        // Restarts the engine for the next call; this line is not tried again and yields 0
        // records.
        Ostrel_SetCJKOCR(setLangOpt);
    } else {
        for (const RcgnBlock &block : entries(tree->blocks, tree->blockCount)) {
            for (const RcgnLine &l : entries(block.lines, block.lineCount)) {
                n = readLine(l, chars, n);
            }
        }
    }
    // Runs on both paths, so a tree delivered along with an error status is released too.
    freeTree(tree);
    Mpree(buffer);
    return n;
}

int mOCRcb(int32_t) {
    mOCRcb_flg = 1;
    return 0;
}

void mOCRcb_c(int32_t) { mOCRcb_c_flg = 1; }

// Both first and last are inclusive, and a run of blanks gives one space. Records A (2 blanks), B
// (100) and C give "A B\rC" and return 5; blanks after the last record are dropped.
int test_Str_Space(int first, int last, const RcgnChar *chars, char *out) {
    constexpr int kMaxText = 249;
    int len = 0;
    if (out == nullptr) {
        return 0;
    }
    for (int i = std::max(first, 0); chars != nullptr && i <= last && len <= kMaxText; ++i) {
        const RcgnChar &r = chars[i];
        if (r.lowCode >= 1 && r.lowCode <= 127) {
            out[len++] = static_cast<char>(r.lowCode);
        }
        // Tests the length again because the character above may have taken the last place. Text
        // therefore ends at 250 characters, and out needs 251 bytes with the terminator.
        if (i < last && r.blanksAfter > 0 && len <= kMaxText) {
            out[len++] = r.blanksAfter == kLineBreakBlanks ? '\r' : ' ';
        }
    }
    out[len] = 0;
    return len;
}

}  // extern "C"

void ocrEngineRelease() {
    if (g_engineRunning) {
        KelOCR_Finalize();
        g_engineRunning = false;
    }
}

bool ocrEngineRunning() { return g_engineRunning; }
