// Test pictures for the card-reading tests: text drawn with FreeType from the DejaVu fonts (Hangul
// from a CJK font) into cards and pages whose line and word boxes and ink mask are kept, the
// picture as 8-bit gray and as 24- or 32-bit B, G, R(, A), seeded distortions (rotation, blur, low
// contrast, noise, uneven light, a JPEG round trip) and NV21 frames of any picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ocr/cardvision/analysis/cdimage.h"
#include "tests/ocr/cardvision/support/cv_test_util.h"

namespace tavi::test::cv {

struct Box {
    int left, top, right, bottom;  // inclusive
};

// A drawn picture: gray pixels (paper light, ink dark), the ink mask (1 = text ink, 2 = rule or
// bar ink), and the boxes of its text lines and words.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> gray;
    std::vector<unsigned char> mask;
    std::vector<Box> lines, words;
    unsigned char at(int x, int y) const { return gray[static_cast<size_t>(y) * width + x]; }
    unsigned char maskAt(int x, int y) const { return mask[static_cast<size_t>(y) * width + x]; }
    Image toImage() const;           // 8-bit, rows padded to 4
    Image toBinary() const;          // 8-bit, ink (below 128) 0 and paper 255
    Image toColour(int bits) const;  // 24 or 32 bits; ink a dark blue, paper a warm white
};

// A card: name, title, company, phone number, e-mail address, street address, web address.
Picture drawCard(int width, int height);
// The lines of a Korean card, top to bottom: the name, title, company and street address in
// Hangul (UTF-8) and the phone number and e-mail address in ASCII.
std::vector<std::string> koreanCardLines(const std::string &name);
// A Korean card holding those lines, the name large.
Picture drawKoreanCard(int width, int height, const std::string &name);
// A page: paragraphs in two columns, a white-on-dark bar, an underlined heading and a ruled form.
Picture drawPage(int width, int height);
// A ruled form alone: a grid of lines with a word in every cell.
Picture drawForm(int width, int height);
// The code points of a UTF-8 text (a malformed byte stands for itself).
std::vector<char32_t> codePoints(const std::string &text);
// Draws one text line with its top-left at (x, y), pixel size px; returns its box.
Box drawText(Picture &pic, const std::string &text, int x, int y, int px, bool bold = false,
             bool inverse = false);

// Distortions (seeded where random). rotate turns the picture counter-clockwise on screen by deg
// degrees (text then rises to the right) about its centre, with bilinear sampling and paper
// beyond the edges; the mask follows by nearest sampling.
Picture rotate(const Picture &pic, double deg);
Picture gaussianBlur(const Picture &pic, double sigma);
Picture lowContrast(const Picture &pic, int low, int high);
Picture addNoise(const Picture &pic, int amplitude, unsigned seed);
Picture unevenLight(const Picture &pic, double strength);
Picture jpegRoundTrip(const Picture &pic, int quality);

// An NV21 frame (luma, then V/U pairs at half resolution) of a B, G, R(, A) image.
std::vector<unsigned char> toNv21(const Image &colour);

}  // namespace tavi::test::cv
