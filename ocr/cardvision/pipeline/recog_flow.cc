// The recognition flows after segmentation (see recog_flow.h). Each flow builds line images from
// the arena, has them read by the OCR binding, turns the characters into strings and page word
// entries, and gives every arena block back before it returns.
#include "ocr/cardvision/pipeline/recog_flow.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/pipeline/flow_lines.h"
#include "ocr/cardvision/pipeline/line_image.h"
#include "ocr/cardvision/pipeline/marks_font.h"
#include "ocr/cardvision/pipeline/result_text.h"
#include "ocr/cardvision/pipeline/word_dict.h"
#include "ocr/cardvision/pipeline/word_fit.h"

namespace tavi::cardvision {
namespace {
// Stand in for the parameter and status arrays while their pointers are null, so the flows can
// read and write elements without testing. Values written here are not carried over when a pointer
// is set later.
int g_scratchParams[kProcParamsLen];
int g_scratchStatus[kProcStatusLen];
}  // namespace
// The index is not checked; it must lie inside the array in use.
int &procParam(int i) { return T_datas != nullptr ? T_datas[i] : g_scratchParams[i]; }
int &procStatus(int i) { return T_status != nullptr ? T_status[i] : g_scratchStatus[i]; }
}  // namespace tavi::cardvision

extern "C" {
int *T_datas = nullptr;
int *T_status = nullptr;
int e2k_means_qtr = 0;
// One string per text line of the page capture, which may join several segments. captureLnidx
// keeps the segment that opened the line, and the word entries point back to it through their
// fourth field.
uint16_t captureLnStr[kCaptureLines][kCaptureLineUnits];
int captureLnNum = 0;
int captureLnidx[kCaptureLines];
}

namespace {

// The capture loop stops at this many lines, whatever segments are left.
constexpr int kCaptureSlotsMax = 198;
constexpr int kDictWordMin = 3;       // words and matches count above this many letters
constexpr int kDictLinesLetters = 7;  // a dictionary line has more matched letters than this
constexpr int kDictTextParam = 4;     // ProcParams element 18 for a dictionary line

using tavi::cardvision::copyBoard;
using tavi::cardvision::FlowBuffers;
using tavi::cardvision::LineImages;
using tavi::cardvision::procParam;
using tavi::cardvision::procStatus;
using tavi::cardvision::setParamRect;
int &param(int i) { return procParam(i); }
int &status(int i) { return procStatus(i); }

// Gives cap when no terminator is found, and never reads beyond cap units.
int unitLen(const uint16_t *s, int cap) {
    int n = 0;
    while (n < cap && s[n] != 0) ++n;
    return n;
}

// Appends src to the terminated string dst of cap units, as much as fits.
void appendUnits(uint16_t *dst, int cap, const uint16_t *src) {
    // One unit is kept for the terminator and the rest of src is cut. src itself must be
    // terminated, as its length is not limited by a parameter.
    int n = unitLen(dst, cap);
    for (int i = 0; src[i] != 0 && n < cap - 1; ++i) dst[n++] = src[i];
    dst[std::min(n, cap - 1)] = 0;
}

void appendAscii(uint16_t *dst, int cap, const char *src) {
    // The buffer takes 7 characters and the terminator, so this suits separators such as ": " and
    // cuts anything longer.
    uint16_t tmp[8] = {};
    for (int i = 0; src[i] != 0 && i < 7; ++i) tmp[i] = static_cast<unsigned char>(src[i]);
    appendUnits(dst, cap, tmp);
}

// stringLength is in bytes, two to a letter.
int letters(const PageDicEntry &e) { return e.stringLength / 2; }

// Pass numbers from 10 up mark the reverse segments. The line flows and the outline drawing use
// one of these only when its state is at least 4.
bool reversePass(const DicSeg &s) { return s.pass >= 10; }

// There is no + 1 here, so boxes that only share an edge column give 0, and boxes apart give a
// negative value. The word choice asks for more than 0.
int overlapX(const CdRect &a, const CdRect &touch) {
    return std::min(a.right, touch.right) - std::max(a.left, touch.left);
}

// One point of an outline, turned about ref's centre and moved to img's centre.
struct Turned {
    int x, y;
};
// c and s are the cosine and sine scaled by 1024; dividing after the sum keeps the fraction until
// the end.
Turned turn(int x, int y, int c, int s, const CdImage &ref, const CdImage &img) {
    const int dx = x - ref.width / 2, dy = y - ref.height / 2;
    return Turned{(dx * c - dy * s) / 1024 + img.width / 2,
                  (dx * s + dy * c) / 1024 + img.height / 2};
}

void putColour(CdImage &img, int x, int y, const unsigned char bgr[3], int grayValue) {
    // Turned outline points can fall outside the image, so they are dropped here and callers need
    // not clip.
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    unsigned char *p = img.pixels + static_cast<long>(y) * img.bytesPerLine;
    if (img.bitsPerPixel == 8) {
        p[x] = static_cast<unsigned char>(grayValue);
        return;
    }
    const int bpp = img.bitsPerPixel / 8;
    unsigned char *q = p + static_cast<long>(x) * bpp;
    q[0] = bgr[0];
    q[1] = bgr[1];
    q[2] = bgr[2];
    if (bpp == 4) q[3] = 255;
}

void drawOutlines(float degrees, CdImage *img, const CdImage *ref, DicSeg *segs, int count) {
    if (img == nullptr || img->pixels == nullptr || ref == nullptr || segs == nullptr ||
        (img->bitsPerPixel != 8 && img->bitsPerPixel != 24 && img->bitsPerPixel != 32))
        return;
    // The minus sign makes positive degrees turn the outline counterclockwise on screen, the same
    // way as Get_ExpRotRect. At 90 degrees c is 0 and s is -1024, so a point 10 right of ref's
    // centre is drawn 10 above img's centre.
    const double rad = -degrees / 57.29577951;
    const int c = static_cast<int>(std::lround(std::cos(rad) * 1024));
    const int s = static_cast<int>(std::lround(std::sin(rad) * 1024));
    static const unsigned char kState2[3] = {255, 128, 64}, kNormal[3] = {0, 255, 128},
                               kReverse[3] = {64, 128, 255};
    for (int i = 0; i < count; ++i) {
        const DicSeg &g = segs[i];
        const bool rev = reversePass(g);
        if ((rev && g.state < 4) || g.upper == nullptr || g.lower == nullptr) continue;
        const unsigned char *bgr = rev ? kReverse : (g.state == 2 ? kState2 : kNormal);
        const int grayValue = rev ? 200 : (g.state == 2 ? 64 : 0);
        // upper and lower are read once per column of the box, so both must hold w entries, each a
        // row offset from the top of the box.
        const int w = g.box.right - g.box.left + 1;
        for (int j = 0; j < w; ++j) {
            // A lower value of 0 marks a column without an outline.
            if (g.lower[j] == 0) continue;
            // The outline runs one pixel outside the text: with box top 100, upper 3 and lower 12,
            // it takes rows 102 and 113 before the turn.
            Turned a = turn(g.box.left + j, g.box.top + g.upper[j] - 1, c, s, *ref, *img);
            Turned b = turn(g.box.left + j, g.box.top + g.lower[j] + 1, c, s, *ref, *img);
            putColour(*img, a.x, a.y, bgr, grayValue);
            putColour(*img, b.x, b.y, bgr, grayValue);
            // The first and last columns are closed by a vertical stroke, but only where both
            // turned points share a column; a plain vertical run could not join them otherwise.
            if ((j == 0 || j == w - 1) && a.x == b.x)
                for (int y = std::min(a.y, b.y); y <= std::max(a.y, b.y); ++y)
                    putColour(*img, a.x, y, bgr, grayValue);
        }
    }
}

// ASCII form of a word for the overlay font (other characters become '?').
std::string narrowText(const uint16_t *s) {
    std::string out;
    for (int i = 0; i < kWordUnits && s[i] != 0; ++i)
        out.push_back(s[i] < 0x80 ? static_cast<char>(s[i]) : '?');
    return out;
}

}  // namespace

extern "C" {

// Reads the lines that Get_LineFitIdx flags, in the order of its index list, and joins them with
// spaces into TransLineStr. The return value is status 14, which is cleared here first and then
// left to the extraction.
int Rcgn_TranslatorOneLine(const CdImage *work, const CdRect *touch, CdRect *res, DicSeg *segs,
                           int count, int) {
    if (res != nullptr) res->right = 0;
    if (work == nullptr || touch == nullptr || res == nullptr || segs == nullptr || count <= 0)
        return 0;
    count = std::min(count, static_cast<int>(INT16_MAX));
    const int lang = ValidDictLang();
    FlowBuffers buf;
    if (!buf.take(count)) return 0;
    if (Get_LineFitIdx(work, touch, segs, count, buf.index, buf.flag) == -1) return 0;
    thisDicnum = 0;
    DocuLnNum = 0;
    DocuLnStr[0][0] = 0;
    TransLineStr[0] = 0;
    status(14) = 0;
    status(16) = 0;
    int sum = 0, total = 0, characters = 0, pieces = 0;
    for (int pos = 0; pos < count; ++pos) {
        const int s = buf.index[pos];
        if (buf.flag[pos] <= 0 || s < 0 || s >= count) continue;
        const bool rev = reversePass(segs[s]);
        if (rev && segs[s].state <= 3) continue;
        // Declared inside the loop, so no line starts with the images of the one before.
        LineImages li;
        if (!Get_DicLine_CDbw(work, &li.gray, &li.bin, &li.dist, &li.box, segs, s, s, count))
            continue;
        const CdRect part = li.whole();
        // Only images more than twice as wide as high count as a line height: 60 x 20 raises the
        // value to 20, 30 x 20 is ignored.
        if (li.bin.width > 2 * li.bin.height) status(15) = std::max(status(15), li.bin.height);
        const int n = li.read(buf.chars);
        if (n > 0) {
            uint16_t text[kLineStrUnits] = {};
            Make_UniStr_Space(0, n - 1, buf.chars, text);
            // pieces counts only lines that gave characters, so an unread line leaves no double
            // space.
            if (pieces > 0) appendAscii(TransLineStr, kLineStrUnits, " ");
            appendUnits(TransLineStr, kLineStrUnits, text);
            ++pieces;
            // Remembers where this line's entries start, so the dictionary count below looks at
            // the new ones only.
            const int first = thisDicnum;
            Extract_LineStr(0, n - 1, buf.chars, &li.box, touch, text, rev ? 1 : 0, n);
            ++status(16);
            characters += n;
            // Gathers the evidence for the dictionary-line verdict: total is the letters of the
            // longer dictionary words, sum the letters Checkidx_cDict matched. Both bounds are
            // needed in case thisDicnum runs past the table size.
            for (int e = first; lang < 10 && e < thisDicnum && e < kPageDicMax; ++e) {
                if (thisPageDic[e].state == 0) continue;
                if (letters(thisPageDic[e]) > kDictWordMin) total += letters(thisPageDic[e]);
                uint16_t key[kWordUnits + 1];
                // The lookup gets a copy, so it can't alter the word in the table.
                UniStrCopy(key, thisPageDic[e].word, sizeof key);
                int m = 0;
                Checkidx_cDict(key, &m, lang);
                if (m > kDictWordMin) sum += m;
            }
        }
        // Runs for lines without characters too, and each result replaces the one before, so the
        // last line imaged sets the rectangle.
        CdRect rect{};
        CheckGroudColor(&li.box, &rect, &li.bin, &li.bin, &part);
        *res = rect;
        setParamRect(rect);
    }
    // If no line gave a character, the rectangle set in the loop is withdrawn.
    if (characters == 0) {
        *res = CdRect{0, 0, 0, 0};
        setParamRect(*res);
    }
    // More than about 70 percent of the letters must be matched, and more than 7 in all. With
    // total 20 the bound is 14, so 15 matched letters pass and 14 do not; with total 10 it takes
    // 8.
    if (lang < 10 && sum > kDictLinesLetters && total * 7 / 10 < sum) param(18) = kDictTextParam;
    UniStrCopy(TransLineStr0, TransLineStr, sizeof TransLineStr0);
    return status(14);
}

// Reads only the segment that Get_wordFitIdx picks for the touch, then chooses one of its words
// and files it in TransWord. The parameter rectangle is cleared before any check, so an early
// return leaves none from an earlier frame.
int Rcgn_DicWordViewDicLine(CdImage *canvas, const CdImage *work, const CdRect *touch, CdRect *box,
                            DicSeg *segs, int count, int) {
    setParamRect(CdRect{0, 0, 0, 0});
    if (work == nullptr || touch == nullptr || box == nullptr || segs == nullptr || count <= 0)
        return 0;
    count = std::min(count, static_cast<int>(INT16_MAX));
    FlowBuffers buf;
    if (!buf.take(count)) return 0;
    const int s = Get_wordFitIdx(touch, segs, count, buf.index, buf.flag);
    if (s < 0 || s >= count) return 0;
    thisDicnum = 0;
    TransLineStr[0] = 0;
    // These two are declared outside the block because they are needed after the line images have
    // gone out of scope.
    int binHeight = 0, chosen = -1;
    {
        LineImages li;
        // thisDicnum is already 0 here, so the board is copied on this failure as well, without
        // any words of the previous frame.
        if (!Get_DicWord_CDbw(work, &li.gray, &li.bin, &li.dist, &li.box, segs, s, s, count)) {
            status(14) = 0;
            copyBoard();
            return 0;
        }
        binHeight = li.bin.height;
        const int n = li.read(buf.chars);
        uint16_t text[kLineStrUnits] = {};
        if (n > 0) {
            Make_UniStr_Space(0, n - 1, buf.chars, text);
            Extract_WordStr(0, n - 1, buf.chars, &li.box, touch, text, reversePass(segs[s]) ? 1 : 0,
                            s);
            if (thisDicnum > 0) UniStrCopy(TransLineStr, text, sizeof TransLineStr);
        }
        const int entries = std::clamp(thisDicnum, 0, kPageDicMax);
        // The first pass looks at dictionary entries only. The second runs if none of them
        // overlaps the touch, and takes words of more than 3 letters whatever their state. As best
        // starts at 0, a word beside the touch is not chosen, and on a tie the earlier one stays.
        for (int pass = 0; pass < 2 && chosen < 0; ++pass) {
            int best = 0;
            for (int e = 0; e < entries; ++e) {
                const PageDicEntry &d = thisPageDic[e];
                if (pass == 0 ? d.state == 0 : letters(d) <= kDictWordMin) continue;
                const int ov = overlapX(d.imageBox, *touch);
                if (ov > best) {
                    best = ov;
                    chosen = e;
                }
            }
        }
        if (chosen >= 0) {
            const PageDicEntry &f = thisPageDic[chosen];
            CdRect rect{};
            CheckGroudColor(&li.box, &rect, &li.bin, &li.bin, &f.lineBox);
            setParamRect(rect);
            const int cw = canvas != nullptr ? canvas->width : 0;
            const int ch = canvas != nullptr ? canvas->height : 0;
            *box = CdRect{std::max(f.imageBox.left - 4, 0), std::max(f.imageBox.top - 2, 0),
                          std::min(f.imageBox.right + 4, cw - 1),
                          std::min(f.imageBox.bottom + 2, ch - 1)};
            if (canvas != nullptr) SetWordMarkCD24(canvas, box, 1);
        }
    }
    // The line image's height stands when no word is chosen; otherwise the word's own box height
    // replaces it, 21 for rows 40 to 60.
    status(15) = binHeight;
    status(14) = 0;
    if (chosen >= 0) {
        const PageDicEntry &f = thisPageDic[chosen];
        status(14) = f.state != 0 ? 1 : 0;
        status(15) = f.imageBox.bottom - f.imageBox.top + 1;
        // touchOffset is in bytes and is halved to a letter position. A negative one leaves both
        // elements as they were.
        if (f.touchOffset >= 0) param(26) = status(26) = f.touchOffset / 2;
        UniStrCopy(TransWord, f.word, sizeof(uint16_t) * kWordUnits);
        if (e2k_means_qtr != 0) {
            appendAscii(TransWord, kLineStrUnits, ": ");
            uint16_t dic[kDicTextUnits + 1] = {};
            UniStrCopy(dic, f.dicText, sizeof dic);
            appendUnits(TransWord, kLineStrUnits, dic);
        }
        // Empties the second and third word slots, so the history that Get_CapturePageDicLine
        // keeps there starts again from this word.
        TransWord[kLineStrUnits] = 0;
        TransWord[2 * kLineStrUnits] = 0;
    }
    copyBoard();
    return status(14);
}

// Reads the whole page rather than one touched line, fills the capture strings and draws the word
// boxes and labels. It returns 1 on each path, so a caller must look at captureLnNum or thisDicnum
// to see whether anything was read.
int Rcgn_CaptureDicLine(CdImage *canvas, const CdImage *work, const CdRect *touch, DicSeg *segs,
                        int count) {
    thisDicnum = 0;
    captureLnNum = 0;
    std::memset(captureLnStr, 0, sizeof captureLnStr);
    TransLineStr[0] = 0;
    for (int k = 0; k < 4; ++k) TransWord[k * kLineStrUnits] = 0;
    if (work == nullptr || touch == nullptr || segs == nullptr || count <= 0) return 1;
    count = std::min(count, static_cast<int>(INT16_MAX));
    FlowBuffers buf;
    if (!buf.take(count)) return 1;
    const int t = Get_wordFitIdx(touch, segs, count, buf.index, buf.flag);
    long binArea = 0, binWidth = 0;
    bool lastReverse = false;
    CdRect prev{};
    for (int i = 0; i < count && captureLnNum < kCaptureSlotsMax; ++i) {
        const bool rev = reversePass(segs[i]);
        if (rev && segs[i].state <= 3) continue;
        LineImages li;
        if (!Get_DicLine_CDbw(work, &li.gray, &li.bin, &li.dist, &li.box, segs, i, t, count))
            continue;
        // Summed before the read, so images that give no characters count in the mean height too.
        binArea += static_cast<long>(li.bin.width) * li.bin.height;
        binWidth += li.bin.width;
        lastReverse = rev;
        const int n = li.read(buf.chars);
        if (n <= 0) continue;
        uint16_t text[kLineStrUnits] = {};
        Make_UniStr_Space(0, n - 1, buf.chars, text);
        const int first = thisDicnum;
        Extract_WordStr(0, n - 1, buf.chars, &li.box, touch, text, rev ? 1 : 0, i);
        const CdRect &b = li.box;
        // A segment joins the previous one's line when they share more than half the rows of both.
        // With the previous at rows 10 to 29, one at 15 to 34 shares 15 of 20 and joins; one at 20
        // to 39 shares exactly 10 and opens a new line. The comparison is with the last segment
        // read, not with the whole line so far.
        const int ov = std::min(b.bottom, prev.bottom) - std::max(b.top, prev.top) + 1;
        const bool sameLine = captureLnNum > 0 && ov > (b.bottom - b.top + 1) / 2 &&
                              ov > (prev.bottom - prev.top + 1) / 2;
        int slot;
        if (sameLine) {
            slot = captureLnNum - 1;
            appendAscii(captureLnStr[slot], kCaptureLineUnits, " ");
        } else {
            slot = captureLnNum++;
            // Set only when a line is opened, so it names the first segment of a joined line.
            captureLnidx[slot] = i;
        }
        appendUnits(captureLnStr[slot], kCaptureLineUnits, text);
        // Links the new words to their line, through which Get_CapturePageDicLine later finds the
        // full text of a picked word.
        for (int e = first; e < thisDicnum && e < kPageDicMax; ++e) thisPageDic[e].fourth = slot;
        prev = b;
    }
    // The mean height weighted by width, so long lines count for more: images of 100 x 20 and 300
    // x 40 give 14000 / 400 = 35, not 30.
    if (binWidth > 0) status(15) = static_cast<int>(binArea / binWidth);
    const int entries = std::clamp(thisDicnum, 0, kPageDicMax);
    for (int e = 0; canvas != nullptr && e < entries; ++e) {
        const PageDicEntry &d = thisPageDic[e];
        const bool dict = d.state != 0;
        CdRect r{d.imageBox.left - 2, d.imageBox.top - 2, d.imageBox.right + 2,
                 d.imageBox.bottom + 2};
        SetBoxMarkCD24(canvas, &r, dict ? 2 : 3);
        if (dict) ++status(14);
        CdImage glyphs{};
        std::string label = narrowText(dict ? d.dicString : d.word);
        Get_LnCDimg(&glyphs, label.c_str(), 16);
        // A label without pixels is skipped, while the word's box stays drawn.
        if (glyphs.pixels != nullptr) {
            // The colour set follows the last line imaged, so all labels of a page share it,
            // whichever line their word came from.
            const uint32_t colour = lastReverse ? (dict ? 0xff50c050u : 0xffc0c0b4u)
                                                : (dict ? 0xfff05050u : 0xff203020u);
            // The label starts on the row below the enlarged box, edges inclusive: with bottom 50
            // and glyphs 16 high it takes rows 51 to 66.
            CdRect under{r.left, r.bottom + 1, r.left + glyphs.width - 1, r.bottom + glyphs.height};
            SetOverLayFont(canvas, &under, &glyphs, colour, 0, 0);
            // The label pixels belong to this loop and come from the heap, not the arena, hence
            // free rather than Mpree.
            std::free(glyphs.pixels);
        }
    }
    copyBoard();
    return 1;
}

// Takes 24 and 32-bit images itself and hands 8-bit ones to the gray variant, so callers may use
// this entry for any of the three depths.
void SetMarkCD24_DicLine(float degrees, CdImage *img, const CdImage *ref, DicSeg *segs, int count) {
    if (img != nullptr && img->bitsPerPixel == 8) {
        SetMarkCD8_DicLine(degrees, img, ref, segs, count);
        return;
    }
    drawOutlines(degrees, img, ref, segs, count);
}

void SetMarkCD8_DicLine(float degrees, CdImage *img, const CdImage *ref, DicSeg *segs, int count) {
    if (img == nullptr || img->bitsPerPixel != 8) return;
    drawOutlines(degrees, img, ref, segs, count);
}

void Test_MarkArea_ResizeConverter(const CdImage *, CdImage *flags, float) {
    if (flags == nullptr) return;
    if (flags->pixels != nullptr) Mpree(flags->pixels);
    // The null keeps a later call from giving the same block back twice.
    flags->pixels = nullptr;
}

}  // extern "C"
