// A test fixture for the call layer: the OCR session of ocr_session.h with the preview and call
// layer state reset before and after each test, no word list, and the heap hook restored.
#pragma once

#include <cstdlib>

#include "ocr/cardvision/analysis/pipeline_hooks.h"
#include "ocr/cardvision/pipeline/call_layer.h"
#include "ocr/cardvision/pipeline/marks_font.h"
#include "ocr/cardvision/pipeline/preview.h"
#include "ocr/cardvision/pipeline/recog_flow.h"
#include "ocr/cardvision/pipeline/result_text.h"
#include "tests/ocr/cardvision/pipeline/ocr_session.h"

namespace tavi::test::cv {

class CallSession : public OcrSession {
  protected:
    void SetUp() override {
        OcrSession::SetUp();
        tavi::cardvision::resetPreviewState();
        tavi::cardvision::resetCallLayer();
        IS_LangType = 0;
    }
    void TearDown() override {
        tavi::cardvision::resetPreviewState();
        tavi::cardvision::resetCallLayer();
        tavi::cardvision::heapAlloc = std::malloc;
        mProcessStatus = m2ProcessStatus = 0;
        Tch_Mode = 0;
        thisDicnum = boardDicNum = DocuLnNum = 0;
        OcrSession::TearDown();
    }
};

}  // namespace tavi::test::cv
