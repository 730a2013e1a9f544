// Cast records of the cast-property tests and their fuzz target: a texture with a parameter
// record, a two-sector model, a palette bitmap and one naming an external file, texts, and the
// body's closing score block of one empty score.
#pragma once

#include <string>

#include "tests/content/support/content_writer.h"

namespace tavi::test::content::casts {

// A 1 x 1 32-bit texture with billboard factors 2 and 3, blend mode 1, flag bit 0 and depth
// scale 0.5.
inline std::string textureWithParams() {
    ByteWriter header;
    header.i32(40).i32(1).i32(1).u8(1).u8(0).u8(32).u8(0).i32(0).i32(4).i32(0).i32(0).i32(0).i32(0);
    ByteWriter texture;
    texture.u8(50).i32(0).i32(40).raw(header.bytes()).i32(4).raw("\x01\x02\x03\x04");
    texture.u8(96).f32(2).u8(97).f32(3).u8(98).i32(1).u8(100).i32(1).u8(106).f32(0.5f).u8(255);
    return texture.bytes();
}

// Sector 0 "body" (colour 1 = 0.25, 0.5, 0.75, 1; slot 0 showing texture 0, slot 1 showing
// `slot1Texture`) and sector 1 "arm" (colour 1 = 0.1, 0.2, 0.3, 1) without slots.
inline std::string twoSectorModel(int slot1Texture) {
    ModelRecord m;
    m.vertices = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    m.polygons = {{0, 1, 2}, {0, 2, 3}};
    m.polygonSectors = {0, 1};
    ByteWriter s0;
    s0.u8(145).f32(0.25f).f32(0.5f).f32(0.75f).f32(1).u8(177).text("body");
    s0.u8(128).i32(0).u8(192).i32(slot1Texture);
    ByteWriter s1;
    s1.u8(145).f32(0.1f).f32(0.2f).f32(0.3f).f32(1).u8(177).text("arm");
    m.sectors = {s0.bytes(), s1.bytes()};
    return m.bytes();
}

// A 2 x 2 8-bit bitmap with its pixels, or, external, naming the packet's file instead.
inline std::string paletteBitmap(bool external) {
    const std::string rows("\x01\x00\x00\x00\x00\x01\x00\x00", 8);
    if (!external) return bitmapRecord(2, 2, 8, {0x102030, 0x405060}, rows, "");
    return bitmapRecord(2, 2, 8, {0x102030, 0x405060}, "", ByteWriter().u8(112).u8(1).bytes());
}

// A text of lines a, b, c with colours 0x00332211 and 0x00665544.
inline std::string lettersText() {
    ByteWriter t;
    t.u8(33).i32(120).u8(16).i32(0x00332211).u8(17).i32(0x00665544);
    t.u8(32).i32(3).text("a").text("b").text("c").u8(255);
    return t.bytes();
}

// A text of one line.
inline std::string oneLineText(const std::string &line) {
    ByteWriter t;
    t.u8(33).i32(120).u8(16).i32(0).u8(17).i32(1).u8(32).i32(1).text(line).u8(255);
    return t.bytes();
}

// The score section of one score without tracks.
inline std::string emptyScoreSection() {
    ScoreWriter score;
    score.tracks(0).name("main");
    return std::string(1, '\x20') + scoreBlock({score.end()});
}

}  // namespace tavi::test::content::casts
