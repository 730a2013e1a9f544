// End-to-end accuracy of the still-page road: fixed-seed drawn cards, clean and one set per
// distortion kind, each set on a paper margin as a 32-bit page, captured and read to the end
// status through the call layer over the Tesseract-backed engine stand-in. A field (name, title,
// company, phone, e-mail, address, web) counts as read when one document line equals it with
// blanks collapsed; clean cards must give at least 95 % of their fields, each distorted set 80 %.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ocr/cardvision/pipeline/call_layer.h"
#include "ocr/cardvision/pipeline/document.h"
#include "tests/ocr/cardvision/pipeline/call_session.h"
#include "tests/ocr/cardvision/pipeline/card_fields.h"
#include "tests/ocr/cardvision/pipeline/card_frames.h"

namespace {

namespace cv = tavi::test::cv;

// Card sizes of a business card's proportions, at which every field is drawn whole.
constexpr int kSizes[][2] = {{1050, 600}, {1190, 680}};
constexpr int kMargin = 40;

class Accuracy : public cv::CallSession {
  protected:
    // The card on a paper margin, through set-up, capture and document steps; the fields read.
    int fieldsRead(const cv::Picture &card) {
        const int w = card.width + 2 * kMargin, h = card.height + 2 * kMargin;
        cv::Picture page;
        page.width = w;
        page.height = h;
        page.gray.assign(static_cast<size_t>(w) * h, 236);
        page.mask.assign(page.gray.size(), 0);
        for (int y = 0; y < card.height; ++y)
            for (int x = 0; x < card.width; ++x)
                page.gray[static_cast<size_t>(y + kMargin) * w + x + kMargin] = card.at(x, y);
        const cv::Image colour = page.toColour(32);
        std::vector<int> pixels(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            std::memcpy(&pixels[static_cast<size_t>(y) * w],
                        &colour.data[static_cast<size_t>(y) * colour.bpl],
                        static_cast<size_t>(w) * 4);
        std::vector<int> p = cv::callParams(w, h, w, h, {0, 0, w - 1, h - 1});
        if (Ostrel_imgLibJNI_JpgImg32CdImage(nullptr, pixels.data(), 0, p.data()) != 1 ||
            Ostrel_imgLibJNI_CdImage2DocuArea(p.data()) != 1) {
            ADD_FAILURE() << "the page was not captured";
            return 0;
        }
        std::vector<std::string> lines;
        for (int step = 0; step < 30 && p[20] != kDocumentDone; ++step) {
            const int before = p[32];
            Ostrel_imgLibJNI_cdDocuRcgnProcess(p.data());
            if (p[32] > before) lines.push_back(cv::narrow(DocuLnStr[p[32] - 1]));
        }
        EXPECT_EQ(p[20], kDocumentDone);
        return cv::cardFieldsRead(lines);
    }
};

TEST_F(Accuracy, FieldsReadOnCleanAndDistortedCards) {
    struct Kind {
        const char *name;
        double needed;
        std::vector<std::function<cv::Picture(const cv::Picture &)>> variants;
    };
    const Kind kinds[] = {
        {"clean", 0.95, {[](const cv::Picture &c) { return c; }}},
        {"rotated 2 degrees",
         0.80,
         {[](const cv::Picture &c) { return cv::rotate(c, 2.0); },
          [](const cv::Picture &c) { return cv::rotate(c, -2.0); }}},
        {"blur 1", 0.80, {[](const cv::Picture &c) { return cv::gaussianBlur(c, 1.0); }}},
        {"low contrast", 0.80, {[](const cv::Picture &c) { return cv::lowContrast(c, 90, 200); }}},
        {"noise 20", 0.80, {[](const cv::Picture &c) { return cv::addNoise(c, 20, 11); }}},
        {"uneven light", 0.80, {[](const cv::Picture &c) { return cv::unevenLight(c, 0.4); }}},
        {"jpeg q60", 0.80, {[](const cv::Picture &c) { return cv::jpegRoundTrip(c, 60); }}},
    };
    for (const auto &size : kSizes) {
        const cv::Picture card = cv::drawCard(size[0], size[1]);
        ASSERT_EQ(static_cast<int>(card.lines.size()), cv::kCardFieldCount);
        for (const cv::Box &b : card.lines)
            ASSERT_LT(b.right, card.width - 1) << "every field is drawn whole";
    }
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        int read = 0, total = 0;
        for (const auto &size : kSizes) {
            const cv::Picture card = cv::drawCard(size[0], size[1]);
            for (const auto &variant : k.variants) {
                read += fieldsRead(variant(card));
                total += cv::kCardFieldCount;
            }
        }
        std::printf("%-18s %d / %d fields\n", k.name, read, total);
        EXPECT_GE(read, k.needed * total);
    }
}

}  // namespace
