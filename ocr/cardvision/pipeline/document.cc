// The document flow over the capture store (see document.h): the walk's cursor lives in
// capDic_iblk (line) and capDic_idx (next group partner); (0, 0) starts a new document.
#include "ocr/cardvision/pipeline/document.h"

#include <algorithm>

#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/pipeline_hooks.h"
#include "ocr/cardvision/pipeline/flow_lines.h"
#include "ocr/cardvision/pipeline/marks_font.h"
#include "ocr/cardvision/pipeline/preview.h"
#include "ocr/cardvision/pipeline/result_text.h"

namespace {

using tavi::cardvision::procParam;
using tavi::cardvision::procStatus;

constexpr int kMinLineHeight = 7;  // a line must be taller than this to be read
constexpr int kLastSlot = 298;     // the walk ends once more slots than this are in use
// Cursor value left in capDic_idx when a closing call met no line worth reading; otherwise the
// walk closes with the record count.
constexpr int kNoLineCursor = 300;

// Box edges are inclusive, so top 10 and bottom 17 give 8, the smallest height that is read.
int lineHeight(const DicSeg &s) { return s.box.bottom - s.box.top + 1; }

// Texts are emptied by zeroing their first unit; the units behind it keep old content.
void clearDocument() {
    thisDicnum = 0;
    DocuLnNum = 0;
    for (auto &slot : DocuLnStr) slot[0] = 0;
    TransLineStr[0] = 0;
}

}  // namespace

extern "C" {

// Cuts the line's images, recognises them and stores the text in TransLineStr and in the current
// slot. DocuLnNum moves on only once text exists, so a line that fails leaves its slot empty for
// the next one.
int Rcgn_idxDocument(int row, const CdImage *cap, const CdRect *touch, DicSeg *segs, int count) {
    if (cap == nullptr || touch == nullptr || segs == nullptr || row < 0 || row >= count ||
        DocuLnNum < 0 || DocuLnNum >= kDocuLines)
        return 0;
    DocuLnStr[DocuLnNum][0] = 0;
    TransLineStr[0] = 0;
    // The destructor gives the line's images back on each return, but chars is a bare arena block
    // and has to be released by hand on each path after its allocation.
    tavi::cardvision::LineImages li;
    if (!Get_DicLine_CDbw(cap, &li.gray, &li.bin, &li.dist, &li.box, segs, row, row, count))
        return 0;
    auto *chars = static_cast<RcgnChar *>(
        Zmallok(static_cast<int>(tavi::cardvision::kFlowChars * sizeof(RcgnChar))));
    if (chars == nullptr) return 0;
    const int n = li.read(chars);
    if (n <= 0) {
        Mpree(chars);
        return 0;
    }
    uint16_t text[kLineStrUnits] = {};
    Make_UniStr_Space(0, n - 1, chars, text);
    UniStrCopy(TransLineStr, text, sizeof TransLineStr);
    UniStrCopy(DocuLnStr[DocuLnNum], text, sizeof DocuLnStr[DocuLnNum]);
    ++DocuLnNum;
    Extract_LineStr(0, n - 1, chars, &li.box, touch, text, segs[row].pass > 9 ? 1 : 0, row);
    Mpree(chars);
    const CdRect part = li.whole();
    CdRect rect{};
    CheckGroudColor(&li.box, &rect, &li.bin, &li.bin, &part);
    tavi::cardvision::setParamRect(rect);
    procStatus(15) = li.bin.height;
    // Comes after Extract_LineStr so that the copy Java reads shows the word table as it stands
    // once this line is done.
    tavi::cardvision::copyBoard();
    for (int k = 0; k < 4; ++k) TransWord[k * kLineStrUnits] = 0;
    return 1;
}

int Rcgn_DocumentCapDic(const CdImage *cap, const CdRect *touch, int) {
    if (capDic_idx == 0 && capDic_iblk == 0) clearDocument();
    const int count = capDic != nullptr ? capDic_cnt : 0;
    bool qualified = false;
    for (int i = std::max(capDic_iblk, 0); i < count; ++i) {
        const DicSeg &line = capDic[i];
        if (line.areaCount > 0 && lineHeight(line) > kMinLineHeight) {
            qualified = true;
            for (int j = std::max(capDic_idx, 0); j < count; ++j) {
                if (capDic[j].areaId != line.areaId || capDic[j].side <= 0) continue;
                // Rcgn_idxDocument returns 0 both for a line without text and for lack of memory;
                // a changed refusal counter tells the two apart.
                const unsigned long refusals = cdArenaRefusals();
                if (Rcgn_idxDocument(j, cap, touch, capDic, count)) {
                    capDic_idx = j + 1;
                    capDic_iblk = i;
                    procParam(32) = DocuLnNum;
                    return capDic_idx;
                }
                // A line that could not get memory is not passed over: the step ends here and
                // the next one reads it again.
                if (cdArenaRefusals() != refusals) {
                    capDic_idx = j;
                    capDic_iblk = i;
                    procParam(32) = DocuLnNum;
                    return capDic_idx;
                }
            }
        }
        // The next leading line must look for its partners from record 0 again, not from where
        // this group stopped.
        capDic_idx = 0;
    }
    capDic_iblk = count;
    capDic_idx = qualified ? count : kNoLineCursor;
    procParam(32) = DocuLnNum;
    return capDic_idx;
}

// Clears the result rectangle, reads one line, closes the document when the walk is through, and
// turns the rectangle back to the unrotated page. The touch area is a centred 40 x 32 box: a 640 x
// 480 page gives 300, 224, 339, 255.
int Dic_DocumentProcessing(const CdImage *page, int mode) {
    if (page == nullptr) return 2;
    const int w = page->width, h = page->height;
    const CdRect touch{(w - 40) / 2, (h - 32) / 2, (w - 40) / 2 + 39, (h - 32) / 2 + 31};
    tavi::cardvision::setParamRect(CdRect{0, 0, 0, 0});
    procParam(26) = -1;
    // Without the captured page there is nothing to read: the document ends at once.
    if (capCDgs.pixels != nullptr) Rcgn_DocumentCapDic(&capCDgs, &touch, mode);
    const int count = capDic != nullptr && capCDgs.pixels != nullptr ? capDic_cnt : 0;
    // The status test lets the closing steps run once; later calls find 190 already set.
    if ((DocuLnNum > kLastSlot || capDic_iblk >= count) && mProcessStatus < kDocumentDone) {
        capDic_iblk = count;
        mProcessStatus = kDocumentDone;
        procParam(20) = kDocumentDone;
    }
    // A bottom edge still at 0 means no line set a rectangle in this step, so there is nothing to
    // turn. The offsets are half the size difference: a capture 700 wide for a page 640 wide gives
    // 30.
    if (capCDgs_fdeg != 0.0f && procParam(25) > 0) {
        const auto turn = tavi::cardvision::backTurn(capCDgs_fdeg, *page, (capCDgs.width - w) / 2,
                                                     (capCDgs.height - h) / 2);
        turn.mapBox(procParam(22), procParam(23), procParam(24), procParam(25));
    }
    return 2;
}

}  // extern "C"
