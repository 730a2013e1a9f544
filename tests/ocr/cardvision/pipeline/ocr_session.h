// A test fixture whose every test runs with the English engine started over the test OCR data and
// a 32 MB arena, and ends with the engine released and the stand-in reset; segment() turns a
// drawn card into the work image w_ and its lines, as the preview segments. narrow() shows a
// UTF-16 result string as ASCII ('?' for anything else).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ocr/cardvision/pipeline/ocr_engine.h"
#include "platform/engines/kelocr/kelocr_standin.h"
#include "tests/ocr/cardvision/pipeline/ocr_data_dir.h"
#include "tests/ocr/cardvision/pipeline/preview_segments.h"
#include "tests/ocr/cardvision/support/cv_pictures.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace tavi::test::cv {

inline std::string narrow(const uint16_t *s) {
    std::string out;
    for (int i = 0; s[i] != 0 && i < 600; ++i)
        out.push_back(s[i] < 0x80 ? static_cast<char>(s[i]) : '?');
    return out;
}

class OcrSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ocrEngineRelease();
        kelocr_standin::reset();
        KelVAREng_able = 1;
        whichDBStorage = 1;
        useTestOcrData(KELOCR_ENG_MODEL);
        ASSERT_EQ(Ostrel_SetCJKOCR(7), 1);
        ASSERT_TRUE(arena_.ok());
    }
    void TearDown() override {
        ocrEngineRelease();
        kelocr_standin::reset();
        restoreOcrData();
    }
    int segment(Picture &pic, DicSeg **lines) {
        work_ = pic.toImage();
        w_ = work_.view();
        return segmentLikePreview(w_, 2, 2, lines);
    }
    ScopedArena arena_{32 << 20};
    Image work_{1, 1};
    CdImage w_{};
};

}  // namespace tavi::test::cv
