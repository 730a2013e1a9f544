// A test fixture for the preview pipeline and the document flow over its capture: the OCR session
// of ocr_session.h with ProcParams and ProcStatus of the call, phrase-box and coverage settings,
// the one-line mode and no word list; frame() runs one preview frame and feeds elements 17 and 20
// back as the application does. card() draws the test card with kLine through its centre.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ocr/cardvision/analysis/mem_mana.h"
#include "ocr/cardvision/analysis/pipeline_hooks.h"
#include "ocr/cardvision/pipeline/marks_font.h"
#include "ocr/cardvision/pipeline/preview.h"
#include "ocr/cardvision/pipeline/recog_flow.h"
#include "ocr/cardvision/pipeline/result_text.h"
#include "tests/ocr/cardvision/pipeline/ocr_session.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"

namespace tavi::test::cv {

namespace cvp = tavi::cardvision;

constexpr int kW = 900, kH = 380;
constexpr const char *kLine = "quality service daily";

// A card of paper without ink.
inline Picture blankCard(int width = kW, int height = kH) {
    Picture p;
    p.width = width;
    p.height = height;
    p.gray.assign(static_cast<size_t>(p.width) * p.height, 236);
    p.mask.assign(p.gray.size(), 0);
    return p;
}

// A card with a title line and the line kLine through the centre, shifted by dx and dy pixels.
inline Picture card(int dx = 0, Box *centreLine = nullptr, int dy = 0) {
    Picture p = blankCard();
    drawText(p, "Northwind Traders", 90 + dx, 60 + dy, 36);
    Box b = drawText(p, kLine, 180 + dx, 168 + dy, 40);
    drawText(p, "call 555 0142", 90 + dx, 280 + dy, 32);
    if (centreLine != nullptr) *centreLine = b;
    return p;
}

class Preview : public OcrSession {
  protected:
    void SetUp() override {
        OcrSession::SetUp();
        cvp::resetPreviewState();
        T_datas = params_.data();
        T_status = status_;
        params_[33] = params_[34] = 70;
        params_[35] = 50;
        params_[36] = 70;
        params_[37] = 20;
        status_[10] = 100;
        IS_LangType = 0;  // no word list
        Tch_Mode = 0x1000;
        mProcessStatus = m2ProcessStatus = 0;
        MarginTopDn = 0;
    }
    void TearDown() override {
        cvp::resetPreviewState();
        cvp::heapAlloc = std::malloc;
        mProcessStatus = m2ProcessStatus = 0;
        T_datas = T_status = nullptr;
        Tch_Mode = 0;
        IS_LangType = 0;
        thisDicnum = boardDicNum = DocuLnNum = 0;
        OcrSession::TearDown();
    }
    // One frame of the picture; its elements 17 and 20 are fed back as the application does.
    int frame(const Picture &p, float *angle = nullptr) {
        Image im = p.toImage();
        CdImage v = im.view();
        float a = 0;
        const long inUse = useMsize;
        const int r = Dic_PreViewProcess(&v, 10, angle != nullptr ? angle : &a);
        EXPECT_EQ(useMsize, inUse) << "the frame gives back its arena blocks";
        params_[17] = m2ProcessStatus;
        params_[20] = mProcessStatus;
        return r;
    }
    std::vector<int> params_ = std::vector<int>(cvp::kProcParamsLen, 0);
    int status_[cvp::kProcStatusLen] = {};
};

}  // namespace tavi::test::cv
