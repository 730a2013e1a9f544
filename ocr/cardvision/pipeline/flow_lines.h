// What the recognition flows share when they read one line: the arena blocks of a flow (the
// character records and the index and flag arrays), the images of one line with its recognition
// through the OCR binding, the result rectangle in ProcParams and the copy of the page word table
// that Java reads. Internal to the pipeline.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ocr/cardvision/analysis/cdimage.h"
#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/pipeline/line_image.h"
#include "ocr/cardvision/pipeline/recog_flow.h"
#include "ocr/cardvision/pipeline/result_text.h"

namespace tavi::cardvision {

constexpr int kFlowChars = 512;  // character records a flow gives the recogniser

inline void setParamRect(const CdRect &r) {
    procParam(22) = r.left;
    procParam(23) = r.top;
    procParam(24) = r.right;
    procParam(25) = r.bottom;
}

// boardPageDic becomes a copy of thisPageDic.
inline void copyBoard() {
    const int n = std::clamp(thisDicnum, 0, kPageDicMax);
    std::memcpy(boardPageDic, thisPageDic, sizeof(PageDicEntry) * n);
    boardDicNum = n;
}

// The arena blocks of one flow: the character records and the index and flag arrays.
struct FlowBuffers {
    RcgnChar *chars = nullptr;
    int16_t *index = nullptr;
    int16_t *flag = nullptr;
    bool take(int count) {
        chars = static_cast<RcgnChar *>(Zmallok(static_cast<int>(kFlowChars * sizeof(RcgnChar))));
        index = static_cast<int16_t *>(Mallok(count * 4));
        if (chars == nullptr || index == nullptr) return false;
        flag = index + count;
        return true;
    }
    ~FlowBuffers() {
        if (index != nullptr) Mpree(index);
        if (chars != nullptr) Mpree(chars);
    }
};

// The images of one line (gray cut, binary line image, distance pattern), given back at the end.
struct LineImages {
    CdImage gray{}, bin{}, dist{};
    CdRect box{};
    ~LineImages() {
        if (dist.pixels != nullptr) Mpree(dist.pixels);
        if (bin.pixels != nullptr) Mpree(bin.pixels);
        if (gray.pixels != nullptr) Mpree(gray.pixels);
    }
    CdRect whole() const { return CdRect{0, 0, bin.width - 1, bin.height - 1}; }
    // Reads the whole binary line image; records whose code is 0 take the value of their code
    // bytes.
    int read(RcgnChar *chars) {
        NetCDImages *saved = NetCDp;
        NetCDImages set{&gray, gray, &bin};
        NetCDp = &set;
        RcgnLineInfo info{0, chars};
        const CdRect part = whole();
        int n = ZTCDP_Recog_RectLine(0, &info, 7, &part, 7, 100, 0, chars);
        NetCDp = saved;
        n = std::clamp(n, 0, kFlowChars);
        for (int i = 0; i < n; ++i)
            if (chars[i].code == 0)
                chars[i].code = static_cast<uint16_t>(chars[i].highCode << 8 | chars[i].lowCode);
        return n;
    }
};

}  // namespace tavi::cardvision
