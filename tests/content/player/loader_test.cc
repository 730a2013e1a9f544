// The content loader over written projects: one sampler with every cast type the player reads,
// every loadable track type with its element blocks, labels past the score's length and every
// property tag, loaded in each compression mode under each magic from files and memory; the
// format's refusals as tables; every cut of a small project; and release after all of them.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <regex>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "content/bridge/pze_error.h"
#include "content/player/pz_image_glue.h"
#include "content/player/pz_player.h"
#include "tests/content/support/content_dump.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/picture_writer.h"
#include "tests/support/file_util.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using tavi::test::content::bitmapRecord;
using tavi::test::content::bitmapStride;
using tavi::test::content::bmpFile;
using tavi::test::content::bmzFile;
using tavi::test::content::ByteWriter;
using tavi::test::content::castBlock;
using tavi::test::content::castPacket;
using tavi::test::content::castSection;
using tavi::test::content::ContentDump;
using tavi::test::content::ContentWriter;
using tavi::test::content::GeometryBlock;
using tavi::test::content::intPack;
using tavi::test::content::jpegImage;
using tavi::test::content::ModelRecord;
using tavi::test::content::pngImage;
using tavi::test::content::scoreBlock;
using tavi::test::content::ScoreWriter;
using tavi::test::content::sectorFile;
using tavi::test::content::slotGroup;
using tavi::test::content::TrackWriter;

// Records of the small casts.
std::string cameraRecord(float fov) {
    ByteWriter w;
    // Each value follows its tag byte, and 255 closes the record. The values differ from field to
    // field so that the dump shows where each one went: tag 18 becomes the near distance 0.5, 19
    // the far distance 900, and 38 the field of view.
    w.u8(16).f32(1).u8(17).f32(2).u8(18).f32(0.5f).u8(19).f32(900).u8(32).i32(3).u8(33);
    w.u32(0x00332211).u8(34).f32(10).u8(35).f32(20).u8(36).f32(8).u8(37).i32(1).u8(38).f32(fov);
    w.u8(39).i32(13).u8(255);
    return w.bytes();
}

// Without the mask record the loaded light has the mask 01010101, and with it 00000101; the two
// lights of the sampler cover both. The tags are not in ascending order, which the loader accepts.
std::string lightRecord(bool withMask) {
    ByteWriter w;
    w.u8(16).u8(2).u8(21).f32(0.25f).u8(22).f32(0.5f).u8(17).u8(0x11).u8(0x22).u8(0x33);
    w.u8(23).f32(100).u8(24).i32(1).u8(25).f32(0.75f).u8(26).f32(0.125f).u8(27).f32(1);
    if (withMask) w.u8(28).u32(0x00000101);
    w.u8(255);
    return w.bytes();
}

// The data under tag 32 carry no length of their own, so the size under tag 16 has to come first.
// Empty data give a size of 0, which is still a valid piece.
std::string midiRecord(const std::string &data) {
    ByteWriter w;
    w.u8(16).i32(static_cast<int32_t>(data.size())).u8(32).raw(data).u8(255);
    return w.bytes();
}

// Tag 32 announces two lines and both texts follow it directly. With wide set, text() writes
// 16-bit units, so the same record serves the narrow and the wide sampler.
std::string textRecord(bool wide = false) {
    ByteWriter w;
    w.setWide(wide);
    w.u8(33).i32(120).u8(16).i32(0x00FFFFFF).u8(17).i32(0x00FFFFFF).u8(22).u8(6).u8(24).i32(7);
    w.u8(23).i32(8).u8(32).i32(2).text("hello").text("world").u8(25).i32(-1).u8(29).u8(1);
    w.u8(27).i32(15).u8(28).i32(16).u8(19).i32(12).u8(26).i32(21).u8(20).i32(22);
    w.u8(21).text("Sans").u8(18).i32(0).u8(255);
    return w.bytes();
}

// A memory sound: x extra-format bytes among n.
std::string memorySound(int x, int n) {
    ByteWriter w;
    // The format fields come first, with x and n among them, then n bytes counting up from 1. A
    // negative n writes the count but no data, which the refusal tests use.
    w.i32(0).u16(1).u16(2).i32(22050).i32(88200).u16(4).u16(16).u16(x).u16(0).i32(0).i32(n);
    for (int i = 0; i < n; ++i) w.u8(i + 1);
    return w.bytes();
}

// The two forms differ in where the film comes from: tag 32 embeds four bytes that the loader
// turns into a temporary file, while tag 248 just names a file.
std::string movieRecord(bool temporary, bool wide = false) {
    ByteWriter w;
    w.setWide(wide);
    w.u8(18).i32(3).u8(16).i32(4).u8(17).i32(5).u8(22).u8(1).u8(19).u8(2).u8(20).u8(3);
    w.u8(21).u8(4).u8(23).u8(5).u8(52).i32(8).u8(65).f32(50).u8(66).i32(11);
    w.u8(67).f32(0.5f).f32(0.25f).f32(1).f32(1).u8(71).i32(17).u8(73).f32(7).u8(48).i32(0);
    if (temporary)
        w.u8(24).u8(1).u8(32).i32(4).raw("RIFF");
    else
        w.u8(248).text("clip.mp4");
    w.u8(255);
    return w.bytes();
}

// Three blocks of lengths 2, 1 and 0, so the dump shows that each keeps its own size and that an
// empty one is accepted.
std::string effectRecord() {
    ByteWriter w;
    w.u8(17).i32(2).raw("ab").u8(128).i32(1).raw("c").u8(19).i32(0).u8(255);
    return w.bytes();
}

// Two pairs of number blocks, tags 17 and 18 and then 19 and 20, each with its count in front. The
// counts are far below the minimum sizes, so the loader has to pad them with zeros.
std::string particleRecord(bool wide = false) {
    ByteWriter w;
    w.setWide(wide);
    w.u8(16).i32(5).u8(17).i32(2).i32(10).i32(11).u8(18).i32(1).f32(1.5f);
    w.u8(19).i32(1).i32(-4).u8(20).i32(2).f32(2).f32(3).u8(33).i32(3).raw("xyz");
    w.u8(34).i32(0).u8(254).text("libtile.so").u8(255);
    return w.bytes();
}

std::string proceduralRecord(bool embeddedImage, bool wide = false) {
    ByteWriter w;
    w.setWide(wide);
    w.u8(254).text("libgen.so").u8(48).u8(1).u8(20).i32(3).u8(49).i32(1).i32(7);
    w.u8(50).i32(0).u8(51).i32(2).i32(8).i32(9).u8(52).i32(1).f32(0.5f).u8(16).i32(16);
    w.u8(17).i32(17).u8(33).i32(2).raw("zz").u8(53).i32(0);
    // The four bytes are split into two literals because E is a hexadecimal digit: written in one
    // piece, the escape would take it in.
    if (embeddedImage)
        w.u8(32).i32(4).raw(
            "\x7f"
            "ELF");
    w.u8(255);
    return w.bytes();
}

// The words `head` (space-separated) followed by zeros up to `length` words.
std::string zeroPadded(std::string head, int length) {
    // Counts the words by their spaces: "10 11" has two, so eight zeros follow for a length of 10.
    // An empty head counts as none and gets its first zero without a space in front.
    int n = head.empty() ? 0 : 1;
    for (char c : head) n += c == ' ';
    for (; n < length; ++n) head += head.empty() ? "0" : " 0";
    return head;
}

// The 3D block of a track of length 5: keys on 0 (made with the array), 2, 3 and 4.
std::string block3D() {
    ByteWriter w;
    w.u8(16).i32(5).u8(144).i32(7);
    // The bits run from the top: 0xA8 is 1010 1000, which sets elements 0, 2 and 4.
    w.u8(32).u8(0xA8);  // elements 0, 2 and 4 visible
    w.u8(48);
    // Each run is a gap and a count. This one skips two elements and fills three, so elements 2, 3
    // and 4 get positions whose x is 0, 1 and 2. It ends at element 5, the size of the block, and
    // needs nothing to close it.
    intPack(w, 2);
    intPack(w, 3);
    for (int i = 0; i < 3; ++i) w.f32(float(i)).f32(1).f32(2);
    w.u8(49);
    intPack(w, 0);
    intPack(w, 1);
    w.f32(0.1f).f32(0.2f).f32(0.3f).f32(0.9f);
    // The gap counts from the end of the run before: 0 + 1 + 3 = 4, so these four values land on
    // element 4 and not on element 3.
    intPack(w, 3);
    intPack(w, 1);
    w.f32(1).f32(2).f32(3).f32(4);
    w.u8(34).u8(0x40);  // rotation land bits for elements 0 and 4: only element 4's is set
    w.u8(64);
    intPack(w, 2);
    intPack(w, 1);
    w.u8(1).u8(2).f32(1.5f);
    // The easing run stops at element 3 of 5, so a pair of zeros has to close the list. Lists that
    // reach the end of the block go without it.
    intPack(w, 0);
    intPack(w, 0);
    w.u8(65);
    intPack(w, 4);
    intPack(w, 1);
    w.u8(0).u8(1).f32(2);  // curve type 0: no easing bit
    w.u8(68);
    // A spline names its element directly and not by a gap: the eight floats go to element 3, four
    // for each control point, and the 0 after them ends the list.
    intPack(w, 1);
    intPack(w, 3);
    w.f32(1).f32(2).f32(3).f32(4).f32(5).f32(6).f32(7).f32(8);
    intPack(w, 0);
    w.u8(255);
    return w.bytes();
}

// Pairs such as (10, -1) for frame 1, used for both positions and sizes, so a frame that is off by
// one shows in the dump.
std::string frames2D(int n) {
    ByteWriter w;
    for (int i = 0; i < n; ++i) w.i32(10 * i).i32(-i);
    return w.bytes();
}

// The first run has a gap of 1 because frame 0 is made together with the array. With two frames
// covered that run already reaches the end; with more, a second run with no gap fills frames 2 and
// up.
std::string materialBlock(int covered, int stored) {
    ByteWriter w;
    w.u8(16).i32(covered).u8(17).i32(stored).u8(48);
    intPack(w, 1);
    intPack(w, 1);
    for (int i = 0; i < stored; ++i) w.f32(0.5f + float(i));
    if (covered > 2) {
        intPack(w, 0);
        intPack(w, covered - 2);
    }
    for (int k = 0; k < covered - 2; ++k)
        for (int i = 0; i < stored; ++i) w.f32(float(k));
    w.u8(255);
    return w.bytes();
}

std::string transformFrames() {
    ByteWriter w;
    // The first frame gives nine floats. The dump shows the count 9 but lists eight values, 0 to
    // 7.
    w.u8(1).u24(0x030201).i32(7).f32(0.5f).f32(0.25f).u8(9);
    for (int i = 0; i < 9; ++i) w.f32(float(i));
    w.u8(255);  // frame 1 stays empty
    w.u8(2).u24(0).i32(0).f32(0).f32(0).u8(0);
    w.u8(3).u24(0).i32(0).f32(0).f32(0).u8(1).f32(1);  // past the track: read and dropped
    return w.bytes();
}

std::string sampleScores(bool wide) {
    TrackWriter t0;
    // The length has to come before the type, because the type is what makes the element array;
    // ScoreAndTrackRefusals checks that the other order is refused.
    t0.parent(-1).length(5).type(0).cast(1).rec(31).i32(0);
    t0.block(32, block3D());
    t0.rec(36).u8(0).i32(2).raw("qq");
    // The length is given because the flags are counted bytes and not text; all three appear in
    // the dump as [1 2 3].
    t0.rec(43).u8(0).i32(3).raw("\x01\x02\x03");
    t0.rec(44).i32(2);
    t0.tagByte(48, 1).tagByte(49, 1).tagInt(50, 5).tagInt(51, 6).tagInt(52, 0);
    t0.rec(53).i32(53);
    {
        // Only the track's name is written wide. The switch goes back at once so that it cannot
        // affect what else is written through this writer.
        ByteWriter &w = t0.rec(64);
        w.setWide(wide);
        w.text("walker");
        w.setWide(false);
    }
    ByteWriter &m = t0.rec(66);
    for (int i = 0; i < 16; ++i) m.f32(float(i));
    t0.tagByte(80, 1).tagByte(81, 0).tagByte(82, 5).tagByte(86, 86);
    t0.rec(97).i32(2).i32(40).i32(41);
    t0.tagInt(208, 0).rec(217).i32(1).i32(2);

    TrackWriter t1;
    t1.parent(0).length(3).type(2).cast(4);
    // Five positions for a track of three frames: the two beyond the length are read and dropped.
    // The blocks after it cover two or three frames, so frame 2 shows the defaults, cast -1 and
    // angle 0.
    t1.frames(33, 5, frames2D(5)).frames(37, 3, frames2D(3));
    t1.frames(46, 2, ByteWriter().f32(0.5f).f32(1.5f).bytes());
    t1.frames(42, 3, ByteWriter().u16(0x80).u16(0x1FF).u16(0).bytes());
    t1.frames(34, 2, ByteWriter().i32(6).i32(7).bytes());

    TrackWriter t2;
    t2.parent(1).length(3).type(4);
    // Three numbers but value pairs for just two frames, so the last frame reads number 3 with
    // values 0 0.
    t2.frames(34, 3, ByteWriter().i32(1).i32(2).i32(3).bytes());
    t2.frames(38, 2, ByteWriter().i32(5).i32(6).i32(7).i32(8).bytes());
    t2.rec(48).u8(9);

    TrackWriter t3;
    t3.parent(-1).length(3).type(15).block(41, materialBlock(3, 26));
    TrackWriter t4;
    // Eight values per frame are the most that this type takes; the refusal table tries nine.
    t4.length(2).type(19).block(45, materialBlock(2, 8));
    TrackWriter t5;
    t5.length(3).type(21).frames(83, 4, transformFrames());
    TrackWriter t6;
    // Script numbers are kept in 16 bits: 70000 comes back as 70000 - 65536 = 4464, while -1
    // survives as it is.
    t6.length(4).type(6).frames(35, 3, ByteWriter().i32(-1).i32(4).i32(70000).bytes());
    TrackWriter t7;
    t7.length(2).type(9);  // a nested score: stored as type 10, with 3D elements

    ScoreWriter s0(wide);
    // The track count comes before the first track, and the kinds need an explicit length because
    // the second of the three bytes is zero.
    s0.tracks(8).name("main").frameKinds(std::string("\x01\x00\x02", 3)).flags(3);
    s0.track(t0.end()).track(t1.end()).track(t2.end()).track(t3.end());
    s0.track(t4.end()).track(t5.end()).track(t6.end()).track(t7.end());
    // The list is unsorted and has a duplicate on purpose: "start2" replaces "start" on frame 1,
    // the label at -2 disappears, and the one at 7 lengthens the score to 8 frames, although its
    // longest track has 5.
    s0.labels({{"start", 1}, {"gone", -2}, {"later", 7}, {"first", 0}, {"start2", 1}});
    ScoreWriter s1(wide);
    s1.tracks(0).name("second").raw().u8(216).i32(1).i32(2);
    return scoreBlock({s0.end(), s1.end()});
}

// A two-sector model: a triangle and a quad over five vertices, a slot group and a second slot on
// sector 0, and a strip geometry block on sector 1.
std::string sampleModel(bool wide) {
    ModelRecord m;
    m.vertices = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 2, 2};
    // In the polygon list each corner count stands before its corners, so the triangle and the
    // quad take 4 + 5 = 9 words. Each polygon belongs to a sector of its own.
    m.polygons = {{0, 1, 2}, {0, 2, 3, 4}};
    m.polygonSectors = {0, 1};
    ByteWriter name;
    name.setWide(wide);
    name.u8(119).text("robot").u8(158).i32(0x0F).u8(159).i32(0x03000007);
    // The last value is split when it is loaded: the low part of 0x03000007 shows up as fog 7 and
    // the top byte as skin 3.
    m.head = name.bytes();
    ByteWriter s0;
    s0.setWide(wide);
    s0.u8(112).i32(1).u8(144).f32(0.5f).f32(0.25f).f32(1).f32(1).u8(177).text("body");
    // Blend and operation tags apply to the slot being read. Inside the group they set slot 0, to
    // 0.5 and 2; after tag 192 has opened the second slot, the same tags set slot 1, to 0.75 and
    // 1.
    s0.raw(slotGroup(0, ByteWriter()
                            .u8(128)
                            .i32(3)
                            .u8(130)
                            .i32(8)
                            .u8(194)
                            .f32(0.5f)
                            .u8(195)
                            .i32(2)
                            .u8(160)
                            .f32(2)
                            .bytes()));
    s0.u8(192).i32(4).u8(194).f32(0.75f).u8(195).i32(1).u8(176).i32(3);
    GeometryBlock g;
    g.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    g.indices = {0, 1, 2, 3};
    g.polygons = 4;
    // As a strip, four indices are enough for a polygon count of 4. A block that is not a strip
    // needs more: ModelRefusals has three indices refused for two polygons.
    g.strip = true;
    ByteWriter s1;
    s1.u8(131).i32(0).u8(241).raw(g.bytes());
    m.sectors = {s0.bytes(), s1.bytes()};
    // The upper corner comes first, then the lower corner and the radius. It says (1, 2, 2) while
    // one vertex lies at (2, 2, 2), so the dump proves that the bounds are taken from the content
    // and not worked out from the vertices.
    m.tail = ByteWriter().u8(25).f32(1).f32(2).f32(2).f32(0).f32(0).f32(0).f32(3).u8(240).bytes();
    return m.bytes();
}

// Channels that differ by position.
uint8_t samplePixel(int x, int y, int c) {
    return static_cast<uint8_t>(40 + 100 * x + 60 * y + 7 * c);
}

// Bitmaps: a palette image by header tags and a 2 x 2 embedded gray JPEG with its mask; textures: a
// stored header (tag 50) with a billboard record, and a tag-49 image.
std::string sampleBitmaps(bool wide) {
    std::string out;
    // Two 8-bit pixels per row, padded to four bytes, make two rows of 4 and so 8 bytes. The
    // length is explicit because most of them are zero.
    std::string rows("\x01\x00\x00\x00\x00\x01\x00\x00", 8);
    std::string more =
        ByteWriter().u8(34).i32(1).u8(20).i32(0x123456).u8(35).u8(1).u8(113).i32(5).bytes();
    std::string jpeg = jpegImage(2, 2, 1, samplePixel);
    ByteWriter embedded;
    // The header tags come first because the image is decoded into a 24-bit buffer of that size.
    // The JPEG itself has a single gray component, so the decoder has to spread it over three
    // bytes per pixel.
    embedded.u8(16).i32(2).u8(17).i32(2).u8(18).u8(24).u8(0).u8(19).i32(0).u8(20).i32(0x00FF00FF);
    embedded.u8(64).i32(static_cast<int32_t>(jpeg.size())).raw(jpeg);
    // One mask byte for each row of two pixels, first pixel in the top bit: 0x80 keeps the first
    // pixel of its row and 0x40 the second.
    embedded.u8(80).i32(2).u8(0x80).u8(0x40).u8(254).u8(255);
    out += castSection(
        kCastBitmap,
        {{0,
          {castPacket("pal", 16, bitmapRecord(2, 2, 8, {0x00102030, 0x00405060}, rows, more), {},
                      wide)}},
         {1, {castPacket("jpeg", 16, embedded.bytes(), {}, wide)}}});
    ByteWriter stored;
    // The fields add up to the 40 bytes announced under tag 50: three 32-bit values, four single
    // bytes and six more 32-bit values. One 32-bit pixel then needs the four bytes that follow.
    stored.i32(40).i32(1).i32(1).u8(1).u8(0).u8(32).u8(0).i32(0).i32(4).i32(0).i32(0).i32(0).i32(0);
    ByteWriter texture;
    texture.u8(50).i32(0).i32(40).raw(stored.bytes()).i32(4).raw("\x01\x02\x03\x04");
    texture.u8(96).f32(2).u8(97).f32(3).u8(98).i32(1).u8(100).i32(1).u8(106).f32(0.5f);
    texture.u8(117).f32(7).u8(118).f32(5).u8(119).f32(6).u8(108).f32(8).u8(109).f32(9);
    texture.u8(27).u8(1).u8(21).i32(1).u8(255);
    ByteWriter plain;
    // Three 24-bit pixels take 9 bytes, padded to 12, hence the twelve letters under tag 49.
    plain.u8(16).i32(3).u8(17).i32(1).u8(18).u8(24).u8(0).u8(19).i32(0).u8(49).i32(0).i32(12);
    plain.raw("abcdefghijkl").u8(224).u8(1).u8(255);
    out += castSection(kCastTexture, {{0, {castPacket("tex", 16, texture.bytes(), {}, wide)}},
                                      {1, {castPacket("plain", 16, plain.bytes(), {}, wide)}}});
    return out;
}

std::string sampleCasts(bool wide) {
    std::string out;
    out += castSection(kCastModel, {{0, {castPacket("robot", 1, sampleModel(wide), {}, wide)}}});
    out += sampleBitmaps(wide);
    // Slots 0 and 1 of the camera table stay empty, so a loader that packed the casts from 0 would
    // show the wrong numbers.
    out += castSection(kCastCamera, {{2, {castPacket("cam2", 0, cameraRecord(45), {}, wide)}},
                                     {3, {castPacket("cam3", 0, cameraRecord(60), {}, wide)}}});
    out += castSection(kCastLight, {{0, {castPacket("sun", 0, lightRecord(true), "sun.bmp", wide)}},
                                    {1, {castPacket("", 0, lightRecord(false))}}});
    out += castSection(
        kCastListener,
        {{0,
          {castPacket("ear", -1,
                      ByteWriter().u8(0).u8(16).f32(1).u8(17).f32(2).u8(18).f32(3).u8(255).bytes(),
                      {}, wide)}}});
    out += castSection(kCastEffect, {{0, {castPacket("fx", -1, effectRecord(), {}, wide)}}});
    out +=
        castSection(kCastParticle, {{0, {castPacket("dust", 0, particleRecord(wide), {}, wide)}}});
    out += castSection(kCastProcedural,
                       {{0, {castPacket("gen", 0, proceduralRecord(false, wide), {}, wide)}}});
    out += castSection(kCastText, {{0, {castPacket("caption", 16, textRecord(wide), {}, wide)}}});
    // The first byte of a sound packet selects its form. 0 is followed directly by the memory
    // sound, while 2 starts a list of tagged records in which tag 32 introduces the sound and 255
    // ends the list.
    out += castSection(
        kCastSound,
        {{0, {castPacket("beep", -1, '\0' + memorySound(2, 10), {}, wide)}},
         {1,
          {castPacket(
              "tagged", -1,
              ByteWriter().u8(2).u8(128).i32(1).u8(131).f32(2).u8(133).u8(0).u8(32).bytes() +
                  memorySound(0, 3) + "\xff",
              {}, wide)}}});
    {
        ByteWriter external;
        external.setWide(wide);
        // A relative path: loaded from a file it gains the project's folder, and loaded from
        // memory it stays as it is. The first sampler test has to allow for that difference.
        external.u8(248).text("sfx/boom.wav").u8(1);
        out +=
            castSection(kCastSound3D, {{0, {castPacket("boom", -1, external.bytes(), {}, wide)}}});
    }
    out += castSection(kCastMovie,
                       {{0, {castPacket("intro", -1, movieRecord(true), {}, wide)}},
                        {1, {castPacket("clip", -1, movieRecord(false, wide), {}, wide)}}});
    out += castSection(kCastMidi, {{1, {castPacket("tune", 0, midiRecord("MThd"), {}, wide)}}});
    ByteWriter list;
    list.setWide(wide);
    list.i32(2).text("one").text("two");
    out += castSection(kCastStringList, {{0, {castPacket("strings", 0, list.bytes(), {}, wide)}}});
    out += castSection(kCastResource, {{0, {castPacket("res", 0, "", {}, wide)}}});
    return out;
}

ContentWriter sampler(int mode, const char *magic, bool wide = false) {
    ContentWriter w;
    w.magic(magic).mode(mode).headerWords(1, 2, 3);
    w.stageSize(320, 240).propInt(18, 25).propInt(20, 7).propInt(21, 21).propInt(22, 1);
    w.propInt(23, 23).propInt(24, 0).propFloats(29, 0.5f, 2.0f);
    int word = 100;
    // Each tag gets its own number from 100 up, so two settings swapped by the loader would show
    // in the dump's render line, which reads 100 to 111 and then 112.
    for (int tag : {32, 34, 35, 36, 37, 38, 41, 43, 44, 45, 46, 47, 157}) w.propInt(tag, word++);
    // The value 9 comes back as 1 in the flags that the dump shows, which proves that these
    // settings are stored as yes or no and not as numbers.
    for (int tag : {40, 69, 153, 154, 155, 156, 161, 198, 199}) w.propInt(tag, 9);
    w.propInt(104, 44100).propInt(105, 2).propInt(106, 16).propByte(149, 3);
    w.propBlock(162, "abc").propInt(196, 2).propInt(197, 197).propInt(200, 200);
    // Property 253 with the value 2 is what turns the code page into 65001, the number for UTF-8.
    w.propByte(250, 2).propByte(251, 5).propByte(252, 1).propByte(253, 2);
    w.propInt(19, 0).propText(49, "ignored").propByte(112, 0).propInt(210, 0);
    w.wideStrings(wide);
    w.propText(96, "after the wide flag");
    w.endProperties();
    for (int tag :
         {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED})
        w.tableSize(tag, tag == 0xE7 ? 4 : 2);
    w.tableSize(0xEE, 1, 0x55).scoreCount(2).ignoredTag(0x80).ignoredTag(0x8B);
    w.scriptCode(std::string("\x01\x02\x00\x03", 4));
    w.body().raw(sampleCasts(wide));
    w.section(0x20, sampleScores(wide));
    w.endBody();
    return w;
}

class LoaderTest : public ::testing::Test {
  protected:
    // Temporary files for embedded movies and MIDI pieces go to the folder named in the instance,
    // so the tests can find them there and check that they disappear.
    void SetUp() override {
        dir_ = tavi::test::scratchDir("loader");
        ASSERT_FALSE(dir_.empty());
        snprintf(instance_.tempDir, sizeof instance_.tempDir, "%s", dir_.c_str());
        SetThreadGlobals(&instance_);
    }
    // The thread's pointer is cleared first, because it refers to a member of this fixture.
    void TearDown() override {
        SetThreadGlobals(nullptr);
        std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    std::string file(const std::string &name, const std::string &bytes) {
        std::string path = dir_ + "/" + name;
        tavi::test::put(path.c_str(), bytes);
        return path;
    }
    int32_t loadMem(CPlayer &p, const std::string &bytes) {
        return p.LoadProjectFromMem(bytes.data(), static_cast<int>(bytes.size()));
    }
    // Every project is written under the same name, so its folder is the scratch folder and
    // relative names inside the content are looked up there.
    int32_t loadFile(CPlayer &p, const std::string &bytes) {
        return p.LoadProject(file("p.pze", bytes).c_str());
    }
    // A plain project whose body is `body` (without its closing tag) after a score count of 1.
    static std::string project(const std::string &body, bool close = true) {
        ContentWriter w;
        w.stageSize(8, 8).endProperties().scoreCount(1);
        w.body().raw(body);
        w.endBody(close);
        return w.build();
    }

    // A plain project of `count` scores whose score block holds `scores`.
    static std::string scoresProject(int32_t count, const std::vector<std::string> &scores) {
        ContentWriter w;
        w.endProperties().scoreCount(count).section(0x20, scoreBlock(scores)).endBody();
        return w.build();
    }

    std::string dir_;
    PZE_INSTANCE instance_{};
};

TEST_F(LoaderTest, TheSamplerLoadsToOneDumpInEveryModeMagicAndSource) {
    CPlayer reference(&instance_, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(loadMem(reference, sampler(0, "PZENGINEPZR").build()), ERR_OK);
    // The uncompressed load from memory is the yardstick. It is first checked against the lines
    // written out below, and then every other combination has to produce the same text, so an
    // error common to all of them would still be caught.
    const std::string expected = ContentDump::of(reference);
    for (const std::string &line : std::initializer_list<std::string>{
             "stage 320 x 240 fps 25", "screen 21 flag 1 background 23 flag24 0 skip 1 flag40 1",
             "audio 44100 2 16 flip 1 flag156 1 version 2",
             "bytes 250=2 251=5 252=1 253=2 254=0 codepage 65001",
             "options 0 0 0 0 0 0 0 0 0 0 0 1 197 200", "factors 0.5 2",
             "render 100 101 102 103 104 105 106 107 108 109 110 111 1 1 1 112 0 1 1 1",
             "script 4 [1 2 0 3]", "loaded 1 stream closed", "type 7 size 4 names 4",
             "  name 3 \"cam3\"", "type 29 size 1 names 1", "string lists 2",
             "camera 2: 1 2 near 0.5 far 900 fog 3 332211 10 20 v8 8 ind 1 fov 45 proj 13",
             "camera 3: 1 2 near 0.5 far 900 fog 3 332211 10 20 v8 8 ind 1 fov 60 proj 13",
             "light 0: kind 2 lin 0.25 inner 0.5 color 332211 range 100 ind 1 outer 0.75 quad "
             "0.125 const 1 mask 00000101",
             "light 1: kind 2 lin 0.25 inner 0.5 color 332211 range 100 ind 1 outer 0.75 quad "
             "0.125 const 1 mask 01010101",
             "listener 0: 1 2 3", "midi 1: size 4 data none file yes",
             "effect 0: flag 1\n  block 2 [97 98]\n  block 1 [99]\n  block 0 []",
             // Particle blocks hold at least 10 ints and 50 floats, generator blocks 10 of each;
             // what the content leaves out reads 0.
             "particle 0: \"libtile.so\" value 5 library 0\n  ints [" + zeroPadded("10 11", 10) +
                 "] floats [" + zeroPadded("1.5", 50) + "]\n  ints [" + zeroPadded("-4", 10) +
                 "] floats [" + zeroPadded("2 3", 50) + "]",
             "procedural 0: \"libgen.so\" option 1 library 3 values 16 17\n  a [" +
                 zeroPadded("7", 10) + "] b [" + zeroPadded("", 10) + "] c [" +
                 zeroPadded("8 9", 10) + "] f [" + zeroPadded("0.5", 10) + "]",
             "score 0 \"main\": tracks 8 length 8 flags 3 kinds [1 0 2]", "  label 0 \"first\"",
             "  label 1 \"start2\"", "  label 7 \"later\"",
             "score 1 \"second\": tracks 0 length 0 flags 0 kinds []",
             "model 0: width 0 vertices 5 polygons 2 words 9 sectors 2 uv 0 quad 1 mask 0000000f "
             "distance 1 fog 7 skin 3 name \"robot\"",
             "  vertices [0 0 0 1 0 0 1 1 0 0 1 0 2 2 2] list [3 0 1 2 4 0 2 3 4] sectors [0 1]",
             "  bounds (0 0 0) (1 2 2) 3",
             "  sector 0: kind 1 source 0 alpha -1 last -1 mask 01010101 name \"body\" "
             "colour 0.5 0.25 1 1",
             "    slot 0: texture 3 kind 0 mapping 8 blend 0.5 op 2 [2 0 0 0 0 0 0]",
             "    slot 1: texture 4 kind 1 mapping 0 blend 0.75 op 1 [0 0 0 0 0 0 0]",
             "  sector 1: kind 0 source 0 alpha -1 last -1 mask 01010101 name null colour 0 0 0 0",
             "    geometry 4 4 strip 1 positions [0 0 0 1 0 0 0 1 0 1 1 0] indices [0 1 2 3]",
             "texture 0: 1x1 bits 32 colours 0 flags 80000501 kind 0 key -1 linked -1 delayed 0 "
             "file null pixels 4",
             "  billboard 2 3 blend 1 colour 0 flags 1 depth 0 0.5 [5 6 7] [8 9]",
             "texture 1: 3x1 bits 24 colours 0 flags 00000040 kind 0 key -1 linked -1 delayed 0 "
             "file null pixels 12",
             "bitmap 0: 2x2 bits 8 colours 2 flags 00000404 kind 0 key 1193046 linked 1 delayed 0 "
             "file null pixels 8",
             "bitmap 1: 2x2 bits 24 colours 0 flags 00000400 kind 1 key 16711935 linked -1 "
             "delayed 0 file null pixels 16"}) {
        EXPECT_NE(expected.find(line), std::string::npos) << line << "\n" << expected;
    }
    for (const char *line :
         {"  track 0: type 0 cast 1 parent -1 length 5 count 5 kind 1 name \"walker\"",
          "    word 53 sector mode 2 flags [1 2 3] coord 5 byte 86 rotation 7 quat 1",
          "    link 1 1 5 6 0",
          "    data [40 41] script []",
          "    0: flags 80 key 02/00 p(0 0 0) r(0.1 0.2 0.3 0.9) s(0 0 0) e(0 0 0)(0 0 0)(0 0 0)",
          "    2: flags 80 key 01/01 p(0 1 2) r(0 0 0 0) s(0 0 0) e(1 2 1.5)(0 0 0)(0 0 0)",
          "    3: flags 00 key 01/10 p(1 1 2) r(0 0 0 0) s(0 0 0) e(0 0 0)(0 0 0)(0 0 0) "
          "p(0 0 0 0 | 0 0 0 0) r(1 2 3 4 | 5 6 7 8) s(0 0 0 0 | 0 0 0 0)",
          "    4: flags 80 key 13/00 p(2 1 2) r(1 2 3 4) s(0 0 0) e(0 0 0)(0 1 2)(0 0 0)",
          "  track 1: type 2 cast 4 parent 0 length 3 count 3 kind 2",
          "    0: cast 6 flags 128 at 0,0 size 0,0 angle 0.5",
          "    1: cast 7 flags 511 at 10,-1 size 10,-1 angle 1.5",
          "    2: cast -1 flags 0 at 20,-2 size 20,-2 angle 0",
          "    0: number 1 values 5 6",
          "    2: number 3 values 0 0",
          "  track 3: type 15 cast 0 parent -1 length 3 count 3 kind 4",
          "  track 5: type 21 cast 0 parent -1 length 3 count 0 kind 5",
          "    0: transform 01030201 7 0.5 0.25 count 9 [0 1 2 3 4 5 6 7]",
          "    2: transform 02000000 0 0 0 count 0 [0 0 0 0 0 0 0 0]",
          "  track 6: type 6 cast 0 parent -1 length 4 count 0 kind 0",
          "    data [] script [-1 4 4464]",
          "  track 7: type 10 cast 0 parent -1 length 2"}) {
        EXPECT_NE(expected.find(line), std::string::npos) << line << "\n" << expected;
    }
    // The transform for frame 3 lies past the three-frame track and must leave no trace; frame 1
    // was marked empty and must have no line either.
    EXPECT_EQ(expected.find("transform 03"), std::string::npos);
    EXPECT_EQ(expected.find("    1: transform"), std::string::npos);

    for (const char *magic : {"VORNAKELPLY", "PZENGINEPZR", "PZ-EMBEDDED"}) {
        for (int mode : {0, 17, 18, 21}) {
            SCOPED_TRACE(std::string(magic) + " mode " + std::to_string(mode));
            std::string bytes = sampler(mode, magic).build();
            CPlayer fromFile(&instance_, 0, nullptr, nullptr, nullptr);
            ASSERT_EQ(loadFile(fromFile, bytes), ERR_OK);
            // External sounds lie in the project's folder, which a memory image does not have.
            std::string fileDump = ContentDump::of(fromFile);
            const std::string folder = '"' + dir_ + "/";
            ASSERT_NE(fileDump.find(folder + "sfx/boom.wav\""), std::string::npos);
            // The search finds the opening quote along with the folder, so the erase starts one
            // character later and takes one character less. What remains is the quoted relative
            // path, as in the dump of a memory load.
            fileDump.erase(fileDump.find(folder) + 1, folder.size() - 1);
            EXPECT_EQ(fileDump, expected);
            // Mode 21 loads from files only; AMemoryImageCannotBeRangeCoded checks how a memory
            // image is refused.
            if (mode == 21) continue;
            CPlayer fromMemory(&instance_, 0, nullptr, nullptr, nullptr);
            ASSERT_EQ(loadMem(fromMemory, bytes), ERR_OK);
            EXPECT_EQ(ContentDump::of(fromMemory), expected);
        }
    }
}

// Wide texts are read as UTF-16 and turned into 8-bit text by the platform's conversion, which
// yields empty text here: the wide sampler loads to the narrow one's dump with every text empty.
TEST_F(LoaderTest, WideStringsAreReadAsSixteenBitUnits) {
    CPlayer narrow(&instance_, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(loadMem(narrow, sampler(0, "PZENGINEPZR").build()), ERR_OK);
    std::string expected =
        std::regex_replace(ContentDump::of(narrow), std::regex("\"[^\"]*\""), "\"\"");
    // The one real difference between the two contents is property 254, the mark for wide texts.
    // Everything else has to match, which shows that the reader took the right number of bytes for
    // every text and stayed in step.
    expected.replace(expected.find("254=0"), 5, "254=1");
    for (int mode : {0, 18}) {
        CPlayer wide(&instance_, 0, nullptr, nullptr, nullptr);
        ASSERT_EQ(loadMem(wide, sampler(mode, "PZENGINEPZR", true).build()), ERR_OK);
        EXPECT_EQ(ContentDump::of(wide), expected);
    }
}

TEST_F(LoaderTest, ReleaseFreesEverythingAndASecondReleaseFreesNothing) {
    CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(loadMem(p, sampler(0, "PZENGINEPZR").build()), ERR_OK);
    p.ReleaseContents();
    // The first call has to leave null pointers and zero counts behind, or this one would free the
    // same memory again.
    p.ReleaseContents();
    EXPECT_EQ(p.scores, nullptr);
    EXPECT_EQ(p.casts.cameras, nullptr);
    EXPECT_EQ(p.casts.cameraCount, 0);
    EXPECT_EQ(p.castNames[kCastCamera], nullptr);
    EXPECT_EQ(p.scriptCode, nullptr);
    // A second load into the same player, then the destructor, release what that load made.
    ASSERT_EQ(loadMem(p, sampler(17, "PZENGINEPZR").build()), ERR_OK);
    ASSERT_EQ(loadMem(p, sampler(18, "PZENGINEPZR").build()), ERR_OK);
    p.ReleaseProject();
    EXPECT_EQ(p.contentsLoaded, 0);
}

TEST_F(LoaderTest, AProjectPathOpensAsGivenOrWithItsSuffix) {
    std::string path = file("game.pze", sampler(0, "PZENGINEPZR").build());
    CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
    std::string bare = dir_ + "/game";
    // There is no file named "game", so the path opens only once the suffix has been added. Both
    // ways of opening it give the project name without the suffix.
    ASSERT_EQ(p.LoadProject(bare.c_str()), ERR_OK);
    EXPECT_EQ(std::string(p.projectDirectory), dir_ + "/");
    EXPECT_STREQ(p.projectFileName, "game");
    char name[kPzProjectNameSize];
    CPlayer q(&instance_, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(q.LoadProject(path.c_str()), ERR_OK);
    q.GetProjectName(name);
    EXPECT_STREQ(name, "game");
    EXPECT_EQ(p.GetStageSize().x, 320);
    EXPECT_EQ(p.GetStageSize().y, 240);

    CPlayer r(&instance_, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(r.LoadProject(nullptr), ERR_FILENOTFOUND);
    EXPECT_EQ(r.LoadProject(""), ERR_FILENOTFOUND);
    EXPECT_EQ(r.LoadProject((dir_ + "/missing").c_str()), ERR_FILENOTFOUND);
    // Longer than a path can be here; it has to be refused as not found and not cut short.
    std::string tooLong = dir_ + "/" + std::string(1100, 'a');
    EXPECT_EQ(r.LoadProject(tooLong.c_str()), ERR_FILENOTFOUND);

    char folder[kPzProjectNameSize], file[kPzProjectNameSize];
    ASSERT_TRUE(CPlayer::ExtractFileName("a\\b\\c.pze", folder, file));
    EXPECT_STREQ(folder, "a\\b\\");
    EXPECT_STREQ(file, "c.pze");
    // With both separators in a path, the forward slash decides: the folder ends after "x/",
    // although a backslash follows later. Backslashes alone also split a path, as the case before
    // shows, and without either the folder is empty.
    ASSERT_TRUE(CPlayer::ExtractFileName("x/y\\z", folder, file));
    EXPECT_STREQ(folder, "x/");
    ASSERT_TRUE(CPlayer::ExtractFileName("plain", folder, file));
    EXPECT_STREQ(folder, "");
}

TEST_F(LoaderTest, ChunkSizesAndPackedCounts) {
    struct Case {
        std::string bytes;
        int32_t value;
    };
    auto readWith = [&](const std::string &bytes, bool chunk) {
        CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
        // Created with new and left to the player, which releases it together with the rest.
        p.contentStream = new CPZFile();
        p.contentStream->FMInit(bytes.data(), static_cast<long>(bytes.size()));
        return chunk ? p.ReadChankSize() : p.ReadIntPack();
    };
    // A first byte with its top bit set starts a four-byte size. Its low seven bits are the
    // highest part and the other three follow lowest first: 85 01 02 03 is 0x05030201 = 84083201.
    // Below 0x80 the byte is the size itself.
    const Case chunks[] = {{std::string("\x85\x01\x02\x03", 4), 84083201},
                           {std::string("\x7f", 1), 127},
                           {std::string("\x80\x00\x00\x01", 4), 0x010000}};
    for (const Case &c : chunks) EXPECT_EQ(readWith(c.bytes, true), c.value);
    // Small counts fit in one byte. A byte with the top bit set is followed by a full 32-bit
    // value, lowest byte first, and that value counts alone: 80 05 00 00 00 is 5.
    const Case packs[] = {{std::string("\x7f", 1), 127},
                          {std::string("\x80\x05\x00\x00\x00", 5), 5},
                          {std::string("\xff\xff\xff\xff\xff", 5), -1}};
    for (const Case &c : packs) EXPECT_EQ(readWith(c.bytes, false), c.value);
}

TEST_F(LoaderTest, HeaderPropertyAndBodyRefusals) {
    // Adds one property to a project that is accepted without it, so the result depends on that
    // property alone.
    auto withProperty = [](auto add) {
        ContentWriter w;
        w.stageSize(8, 8);
        add(w);
        w.endProperties().scoreCount(1).endBody();
        return w.build();
    };
    ContentWriter noMark;
    noMark.platformBlock(false).endProperties().endBody();
    ContentWriter badMagic;
    badMagic.magic("PZENGINEPZX").endProperties().endBody();
    ContentWriter mode19;
    mode19.mode(19).endProperties().endBody();
    ContentWriter badChunk;
    badChunk.mode(17);
    std::string firstChunk = tavi::test::content::zlibCompress("\xff");
    // Put together by hand so that the byte after the chunks can be 0x22 where the format wants
    // 0x21.
    ByteWriter chunked;
    chunked.raw(badChunk.header()).chunkSize(static_cast<uint32_t>(firstChunk.size()));
    chunked.raw(firstChunk).u32(0).u8(0x22);
    struct Case {
        const char *what;
        std::string bytes;
        int32_t result;
    };
    // The error code tells the stages apart: a wrong start of the file is a type error, an unknown
    // tag an id error, and a known tag with an impossible value or place a format error. A size
    // that is valid but far too large is reported as lack of memory.
    const Case cases[] = {
        {"magic", badMagic.build(), ERR_FILETYPEERROR},
        {"no 0xC0", noMark.build(), ERR_FILETYPEERROR},
        {"mode 19", mode19.build(), ERR_FILEID},
        {"mode 17 without 0x21", chunked.bytes(), ERR_FILEFORMAT},
        {"property 30", withProperty([](ContentWriter &w) { w.propInt(30, 0); }), ERR_FILEID},
        {"property 62", withProperty([](ContentWriter &w) { w.propInt(62, 0); }), ERR_FILEID},
        {"property 249", withProperty([](ContentWriter &w) { w.propInt(249, 0); }), ERR_FILEID},
        {"property 196 = -1", withProperty([](ContentWriter &w) { w.propInt(196, -1); }),
         ERR_FILETYPEERROR},
        {"property 162 skips its bytes",
         withProperty([](ContentWriter &w) { w.propBlock(162, "\xff\xff\xff"); }), ERR_OK},
        {"cast block before 0xEF",
         [] {
             ContentWriter w;
             w.endProperties().section(0x10, "\xff").scoreCount(1).endBody();
             return w.build();
         }(),
         ERR_FILEFORMAT},
        {"cast block after 0xEF = 0",
         [] {
             ContentWriter w;
             w.endProperties().scoreCount(0).section(0x10, "\xff").endBody();
             return w.build();
         }(),
         ERR_FILEFORMAT},
        {"body tag 0x8C", project("\x8c"), ERR_FILEID},
        {"body tags 0x80-0x8B", project("\x80\x85\x8b"), ERR_OK},
        {"no closing tag", project("", false), ERR_FILEREACHDEOF},
        {"negative table size", project(ByteWriter().u8(0xE7).i32(-1).bytes()), ERR_FILEFORMAT},
        {"table beyond the ceiling", project(ByteWriter().u8(0xE7).i32(0x7FFFFFFF).bytes()),
         ERR_NOENOUGHMEMORY},
        {"negative score count", project(ByteWriter().u8(0xEF).i32(-3).bytes()), ERR_FILEFORMAT},
        {"negative script size", project(ByteWriter().u8(0x30).i32(-1).bytes()), ERR_FILEFORMAT},
        {"delayed-data extension without 0xB0", project("", true), ERR_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(loadMem(p, c.bytes), c.result);
        // Past the magic the contents count as loaded even when the load fails, so that a release
        // frees whatever was read up to that point. Only the wrong magic leaves the mark at 0.
        EXPECT_EQ(p.contentsLoaded,
                  c.result == ERR_FILETYPEERROR && std::string(c.what) == "magic" ? 0 : 1);
        p.ReleaseProject();
    }
}

TEST_F(LoaderTest, UTF8ContentSetsTheCodePageAndOtherValuesLeaveIt) {
    for (int encoding : {2, 0, 1}) {
        ContentWriter w;
        w.propByte(253, encoding).endProperties().endBody();
        CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
        // An arbitrary page set beforehand, so the test can see that encodings 0 and 1 leave it
        // alone instead of resetting it.
        p.codePage = 7;
        ASSERT_EQ(loadMem(p, w.build()), ERR_OK);
        EXPECT_EQ(p.codePage, encoding == 2 ? kPzCodePageUtf8 : 7);
    }
}

TEST_F(LoaderTest, CastBlockRefusals) {
    // Declares four camera slots, 0 to 3, which makes number 4 the first one outside the table.
    const std::string cameras = ByteWriter().u8(0xE7).i32(4).bytes();
    struct Case {
        const char *what;
        std::string body;
        int32_t result;
    };
    // Puts the table size in front and opens a cast block with 0x10, so each case supplies just
    // the part that is malformed.
    auto casts = [&](const std::string &block) { return cameras + "\x10" + block; };
    // Each refusal must come before memory is touched: the cast number is checked against the
    // declared table, names against their 1022 bytes, and block sizes for a negative or an
    // excessive count. A cast that appears twice is no error; the second replaces the first.
    const Case cases[] = {
        {"type 12 after its header", casts(castBlock(12, {{0, {castPacket("x", -1, "")}}})),
         ERR_FILEID},
        {"number outside the table", casts(castBlock(7, {{4, {castPacket("x", 0, "\xff")}}})),
         ERR_FILEFORMAT},
        {"negative number", casts(castBlock(7, {{-1, {castPacket("x", 0, "\xff")}}})),
         ERR_FILEFORMAT},
        {"type without a declared table", casts(castBlock(8, {{0, {castPacket("", 0, "\xff")}}})),
         ERR_FILEFORMAT},
        {"wrong version byte", casts(castBlock(7, {{0, {castPacket("x", 1, "\xff")}}})),
         ERR_FILEFORMAT},
        {"packets before type and number",
         casts("\x20\x10" + castPacket("", 0, "\xff") + "\xff\xff"), ERR_FILEFORMAT},
        {"packet list byte",
         casts("\x10" + ByteWriter().i32(7).bytes() + "\x11" + ByteWriter().i32(0).bytes() +
               "\x20\x11\xff"),
         ERR_FILEID},
        {"procedural tag 40",
         ByteWriter().u8(0xEE).u8(0).i32(1).bytes() +
             castSection(29, {{0, {castPacket("", 0, "\x28\xff")}}}),
         ERR_FILEID},
        {"name over 1022 bytes",
         casts(castBlock(7, {{0, {castPacket(std::string(1100, 'n'), 0, "\xff")}}})),
         ERR_FILEFORMAT},
        {"file name over 1022 bytes",
         casts(castBlock(7, {{0, {castPacket("", 0, "\xff", std::string(1022, 'f'))}}})),
         ERR_FILEFORMAT},
        {"negative effect size",
         ByteWriter().u8(0xEC).i32(1).bytes() +
             castSection(24, {{0, {castPacket("", -1, ByteWriter().u8(17).i32(-1).bytes())}}}),
         ERR_FILEFORMAT},
        {"particle block beyond the ceiling",
         ByteWriter().u8(0xED).i32(1).bytes() +
             castSection(26,
                         {{0, {castPacket("", 0, ByteWriter().u8(17).i32(0x7FFFFFF0).bytes())}}}),
         ERR_NOENOUGHMEMORY},
        {"cast given twice frees the first",
         casts(castBlock(7, {{1, {castPacket("a", 0, "\xff"), castPacket("b", 0, "\xff")}}})),
         ERR_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(loadMem(p, project(c.body)), c.result);
    }
}

// The hosts read and write fixed words of these blocks: a particle record gets all four blocks
// (10 ints, 50 floats at least) even when the content gives none, and a short block is padded;
// a generator's absent blocks stay null.
TEST_F(LoaderTest, ParticleBlocksAlwaysExistAndGeneratorBlocksOnlyWhenGiven) {
    // The generator table's tag 0xEE takes an extra byte before its size, unlike the particle
    // table's 0xED.
    std::string body = ByteWriter().u8(0xED).i32(1).u8(0xEE).u8(0).i32(1).bytes();
    body +=
        castSection(26, {{0, {castPacket("p", 0, ByteWriter().u8(16).i32(5).u8(255).bytes())}}});
    body += castSection(
        29, {{0, {castPacket("g", 0, ByteWriter().u8(50).i32(1).i32(-3).u8(255).bytes())}}});
    CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(loadMem(p, project(body)), ERR_OK);
    const PARTICLEDATA *particle = p.casts.particles[0];
    ASSERT_NE(particle, nullptr);
    ASSERT_NE(particle->intBlock, nullptr);
    ASSERT_NE(particle->floatBlock, nullptr);
    ASSERT_NE(particle->intBlock2, nullptr);
    ASSERT_NE(particle->floatBlock2, nullptr);
    EXPECT_EQ(particle->intCount, 10);
    EXPECT_EQ(particle->floatCount, 50);
    EXPECT_EQ(particle->intCount2, 10);
    EXPECT_EQ(particle->floatCount2, 50);
    EXPECT_EQ(particle->intBlock[9], 0);
    EXPECT_EQ(particle->floatBlock2[49], 0.0f);
    const PROCEDURALDATA *generator = p.casts.procedurals[0];
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(generator->blockA, nullptr);
    EXPECT_EQ(generator->blockC, nullptr);
    EXPECT_EQ(generator->floatBlock, nullptr);
    ASSERT_NE(generator->blockB, nullptr);
    // One value was given, -3; the block still has ten entries and the other nine read 0.
    EXPECT_EQ(generator->countB, 10);
    EXPECT_EQ(generator->blockB[0], -3);
    EXPECT_EQ(generator->blockB[9], 0);
}

TEST_F(LoaderTest, ATypeSixPacketStoresNothingAndAProceduralImageBecomesOnlyAName) {
    // The content of a type 6 packet is read so that the stream stays in step, but it does not
    // become a string list. The name is kept and the count stays at the declared 1.
    ByteWriter list;
    list.i32(2).text("a").text("b");
    std::string body = ByteWriter().u8(0xE6).i32(1).u8(0xEE).u8(0).i32(1).bytes();
    body += castSection(6, {{0, {castPacket("s", 0, list.bytes())}}});
    body += castSection(29, {{0, {castPacket("g", 0, proceduralRecord(true))}}});
    CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(loadMem(p, project(body)), ERR_OK);
    ASSERT_NE(p.casts.procedurals[0], nullptr);
    std::string name = p.casts.procedurals[0]->pluginName;
    // The embedded image replaces the plugin's own name with a path in the temporary folder that
    // begins with "pt" and ends in ".dll".
    EXPECT_EQ(name.rfind(dir_ + "/pt", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".dll");
    // No library file is written from content.
    EXPECT_NE(access(name.c_str(), F_OK), 0);
    ASSERT_NE(p.castNames[6], nullptr);
    EXPECT_STREQ(p.castNames[6][0], "s");
    EXPECT_EQ(p.casts2.stringListCount, 1);
}

TEST_F(LoaderTest, ScoreAndTrackRefusals) {
    auto scoresOf = scoresProject;
    // Wraps a track in a score that declares exactly one, so the refusal has to come from the
    // track.
    auto oneTrack = [&](TrackWriter t) {
        ScoreWriter s;
        s.tracks(1).track(t.end());
        return scoresOf(1, {s.end()});
    };
    auto frames = [](int tag, int32_t n) {
        TrackWriter t;
        // The type is chosen to suit the tag, so the count is the only thing out of place. The 64
        // bytes are more than four frames need, so a refusal cannot come from running out of data.
        t.length(3).type(tag == 34 || tag == 33 ? 2 : 4).frames(tag, n, std::string(64, '\0'));
        return t;
    };
    struct Case {
        const char *what;
        std::string body;
        int32_t result;
    };
    ByteWriter runPast;
    // A gap of 2 and a run of 2 end at 4, one past the three covered elements. The easing run
    // below fails in the same way with 3 + 1 = 4.
    runPast.u8(16).i32(3).u8(48);
    intPack(runPast, 2);
    intPack(runPast, 2);
    ByteWriter splineAt;
    // Element 3 of three: valid indices are 0 to 2.
    splineAt.u8(16).i32(3).u8(67);
    intPack(splineAt, 1);
    intPack(splineAt, 3);
    ByteWriter easingPast;
    easingPast.u8(16).i32(3).u8(64);
    intPack(easingPast, 3);
    intPack(easingPast, 1);
    // Counts and runs are held against the track's length and element kind before anything is
    // stored. The order of records matters as well: the track count before the tracks, the length
    // before the type, and the number of values before the material runs.
    const Case cases[] = {
        {"more scores than the count", scoresOf(1, {ScoreWriter().end(), ScoreWriter().end()}),
         ERR_FILEFORMAT},
        {"more tracks than the count",
         scoresOf(1, {ScoreWriter().tracks(0).track(TrackWriter().end()).end()}), ERR_FILEFORMAT},
        {"track before its count", scoresOf(1, {ScoreWriter().track(TrackWriter().end()).end()}),
         ERR_FILEFORMAT},
        {"second track count", scoresOf(1, {ScoreWriter().tracks(1).tracks(1).end()}),
         ERR_FILEFORMAT},
        {"negative track count", scoresOf(1, {ScoreWriter().tracks(-1).end()}), ERR_FILEFORMAT},
        {"track count beyond the ceiling", scoresOf(1, {ScoreWriter().tracks(0x7FFFFFFE).end()}),
         ERR_NOENOUGHMEMORY},
        {"unknown score tag", scoresOf(1, {ScoreWriter().tracks(0).raw().u8(99).bytes()}),
         ERR_FILEID},
        {"track type 22", oneTrack(TrackWriter().type(22)), ERR_FILEID},
        {"track type 31", oneTrack(TrackWriter().type(31)), ERR_FILEID},
        {"second type", oneTrack(TrackWriter().type(0).type(0)), ERR_FILEFORMAT},
        {"length after the type", oneTrack(TrackWriter().type(0).length(4)), ERR_FILEFORMAT},
        {"negative length", oneTrack(TrackWriter().length(-1)), ERR_FILEFORMAT},
        {"length beyond the ceiling", oneTrack(TrackWriter().length(0x7FFFFFFF).type(0)),
         ERR_NOENOUGHMEMORY},
        {"parent of itself", oneTrack(TrackWriter().parent(0)), ERR_FILEFORMAT},
        {"parent below -1", oneTrack(TrackWriter().parent(-2)), ERR_FILEFORMAT},
        {"3D marker byte", [&] {
             TrackWriter t;
             t.length(3).type(0).rec(32).u8(2);
             return oneTrack(t);
         }(), ERR_FILEFORMAT},
        {"3D block without its first record", oneTrack(TrackWriter().length(3).type(0).block(32, "\x90\x00\x00\x00\x00\xff")),
         ERR_FILEFORMAT},
        {"3D block covering past the length", oneTrack(TrackWriter().length(3).type(0).block(32, ByteWriter().u8(16).i32(4).u8(255).bytes())),
         ERR_FILEFORMAT},
        {"key run passing a", oneTrack(TrackWriter().length(3).type(0).block(32, runPast.bytes())),
         ERR_FILEFORMAT},
        {"easing run passing a",
         oneTrack(TrackWriter().length(3).type(0).block(32, easingPast.bytes())), ERR_FILEFORMAT},
        {"spline index at a", oneTrack(TrackWriter().length(3).type(0).block(32, splineAt.bytes())),
         ERR_FILEFORMAT},
        {"3D block on a 2D track", oneTrack(TrackWriter().length(3).type(2).block(32, ByteWriter().u8(16).i32(1).u8(255).bytes())),
         ERR_FILEFORMAT},
        {"3D block without an array", oneTrack(TrackWriter().length(0).type(0).block(32, ByteWriter().u8(16).i32(0).u8(255).bytes())),
         ERR_FILEFORMAT},
        {"2D block on an event track",
         oneTrack(TrackWriter().length(3).type(4).frames(33, 1, std::string(8, '\0'))),
         ERR_FILEFORMAT},
        {"cast numbers past the length", oneTrack(frames(34, 4)), ERR_FILEFORMAT},
        {"event numbers past the length", oneTrack(frames(38, 4)), ERR_FILEFORMAT},
        {"negative frame count", oneTrack(frames(33, -1)), ERR_FILEFORMAT},
        {"negative script count", oneTrack(TrackWriter().frames(35, -1, "")), ERR_FILEFORMAT},
        {"material runs before tag 17", oneTrack(TrackWriter().length(2).type(15).block(41, ByteWriter().u8(16).i32(2).u8(48).bytes())),
         ERR_FILEFORMAT},
        {"material values past 2v", oneTrack(TrackWriter().length(2).type(19).block(45, ByteWriter().u8(16).i32(2).u8(17).i32(9).bytes())),
         ERR_FILEFORMAT},
        {"material block on a 4-value track", oneTrack(TrackWriter().length(2).type(19).block(41, materialBlock(2, 4))),
         ERR_FILEFORMAT},
        {"material marker byte", [&] {
             TrackWriter t;
             t.length(2).type(15).rec(41).u8(0);
             return oneTrack(t);
         }(), ERR_FILEFORMAT},
        {"transform block on a 3D track", oneTrack(TrackWriter().length(2).type(0).frames(83, 1, "\xff")),
         ERR_FILEFORMAT},
        {"link words before tag 48 are skipped", oneTrack(TrackWriter().tagByte(49, 1).tagInt(50, 2)),
         ERR_OK},
        {"replaced labels", scoresOf(1, {ScoreWriter().labels({{"a", 0}}).labels({{"b", 0}}).end()}),
         ERR_OK},
        {"unknown track tag", [&] {
             TrackWriter t;
             t.rec(99);
             return oneTrack(t);
         }(), ERR_FILEID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(loadMem(p, c.body), c.result);
    }
}

TEST_F(LoaderTest, TrackTypesMakeTheirElementArrays) {
    struct Case {
        int32_t fileType, type, kind;
        int32_t length;
        bool array;
    };
    // Types 9 and 10 change places between the file and the player. A length of 0 makes no array,
    // and neither does type 6 whatever its length, since its frames hold script numbers and not
    // elements.
    const Case cases[] = {
        {9, 10, kElement3D, 2, true},         {10, 9, kElement2D, 2, true},
        {0, 0, kElement3D, 0, false},         {6, 6, 0, 3, false},
        {21, 21, kElementTransform, 2, true}, {19, 19, kElementLightMaterial, 1, true},
        {15, 15, kElementMaterial, 1, true},  {20, 20, kElementEtc, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fileType);
        ScoreWriter s;
        s.tracks(1).track(TrackWriter().length(c.length).type(c.fileType).end());
        CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
        ASSERT_EQ(loadMem(p, scoresProject(1, {s.end()})), ERR_OK);
        const TRACK &t = p.scores[0].tracks[0];
        EXPECT_EQ(t.type, c.type);
        EXPECT_EQ(t.elementKind, c.kind);
        EXPECT_EQ(t.elements != nullptr, c.array);
        // A 3D array comes with a key on element 0, so every later frame has one to start from
        // even when the content gives none.
        if (c.kind == kElement3D && c.array) {
            EXPECT_NE(static_cast<T3DELEMENT *>(t.elements)[0].key, nullptr);
        }
        if (c.kind == kElementLightMaterial) {
            const float *v = static_cast<MATELEMENT *>(t.elements)[0].values;
            // The values of the first light material frame are preset and not just zeroed: value 3
            // starts at 1.
            EXPECT_EQ(v[3], 1.0f);
            EXPECT_EQ(v[4], 0.0f);
        }
    }
}

TEST_F(LoaderTest, EventFramesPastTheNumberBlockCarryNoCast) {
    // Sound (4), cast-switch (17, 20) and texture-number (18) tracks of four frames whose number
    // block covers two: the frames after it must not name cast 0.
    for (int type : {4, 17, 18, 20}) {
        SCOPED_TRACE(type);
        ScoreWriter s;
        TrackWriter w;
        w.length(4).type(type).frames(34, 2, ByteWriter().i32(0).i32(5).bytes());
        s.tracks(1).track(w.end());
        CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
        ASSERT_EQ(loadMem(p, scoresProject(1, {s.end()})), ERR_OK);
        const TRACK &t = p.scores[0].tracks[0];
        ASSERT_EQ(t.elementKind, kElementEtc);
        const auto *e = static_cast<const ETCELEMENT *>(t.elements);
        EXPECT_EQ(e[0].number, 0);
        EXPECT_EQ(e[1].number, 5);
        EXPECT_EQ(e[2].number, -1);
        EXPECT_EQ(e[3].number, -1);
        // The element count is what the number block covered, not the four frames that the array
        // holds.
        EXPECT_EQ(t.elementCount, 2);
    }
}

TEST_F(LoaderTest, LabelsPastTheLengthGrowTheScore) {
    ScoreWriter s;
    s.tracks(1).track(TrackWriter().length(100).type(4).end());
    s.labels({{"five", 5}, {"far", 120}, {"neg", -1}});
    CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
    // The second score is there to show that the reader is still in step after a label list that
    // reached past the first score's end.
    ASSERT_EQ(loadMem(p, scoresProject(2, {s.end(), ScoreWriter().name("next").end()})), ERR_OK);
    const SCORE &score = p.scores[0];
    // The label on frame 120 raises the length from 100 to 120 + 1 = 121. The table has one entry
    // more, 122, and the last stays null; the label at -1 is dropped.
    EXPECT_EQ(score.length, 121);
    EXPECT_EQ(score.labelCount, 122);
    EXPECT_STREQ(score.labels[5], "five");
    EXPECT_STREQ(score.labels[120], "far");
    EXPECT_EQ(score.labels[121], nullptr);
    EXPECT_STREQ(p.scores[1].name, "next");
}

TEST_F(LoaderTest, EveryCutOfASmallProjectIsRefusedAndReleasesClean) {
    for (int mode : {0, 17, 18, 21}) {
        ContentWriter w = sampler(mode, "PZ-EMBEDDED");
        if (mode == 0) {
            // One load is run for each cut, so the size of the sampler sets how long this test
            // takes.
            ASSERT_LT(w.build().size(), 4096u);
        }
        std::vector<std::string> cuts = w.prefixes();
        for (size_t n = 0; n < cuts.size(); ++n) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " cut at " + std::to_string(n));
            CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
            // The range-coded form has to come from a file, because a memory image in that mode is
            // refused before its content is read, and the cuts would then test nothing.
            int32_t result = mode == 21 ? loadFile(p, cuts[n]) : loadMem(p, cuts[n]);
            ASSERT_NE(result, ERR_OK);
            // Whatever a broken load had already allocated must be freed exactly once. The second
            // release covers contents that the first should have emptied, and the destructor
            // follows as a third.
            p.ReleaseProject();
            p.ReleaseContents();
        }
    }
}

TEST_F(LoaderTest, MidiPiecesGetTemporaryFilesThatGoWithTheContents) {
    std::string body = ByteWriter().u8(0xE5).i32(3).bytes();
    // Slot 1 stays empty, so the pieces are found by their slot numbers and not by their order in
    // the file.
    body += castSection(kCastMidi, {{0, {castPacket("a", 0, midiRecord("one"))}},
                                    {2, {castPacket("b", 0, midiRecord(""))}}});
    CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(loadMem(p, project(body)), ERR_OK);
    std::vector<std::string> files;
    for (int i : {0, 2}) {
        const MIDIDATA *m = p.casts2.midis[i];
        ASSERT_NE(m->tempPath, nullptr);
        // Once the file is written the player no longer needs the bytes in memory, so they are
        // released and the path is what remains.
        EXPECT_EQ(m->data, nullptr);
        EXPECT_EQ(std::string(m->tempPath).rfind(dir_ + "/", 0), 0u) << m->tempPath;
        files.push_back(m->tempPath);
    }
    EXPECT_NE(files[0], files[1]);
    EXPECT_EQ(tavi::test::slurp(files[0].c_str()), "one");
    EXPECT_EQ(access(files[1].c_str(), F_OK), 0);  // an empty piece is an empty file
    EXPECT_EQ(tavi::test::slurp(files[1].c_str()), "");
    // One cast deleted alone loses its file; the rest go with the contents.
    p.DeleteCastData(kCastMidi, 0, nullptr);
    EXPECT_EQ(p.casts2.midis[0], nullptr);
    EXPECT_NE(access(files[0].c_str(), F_OK), 0);
    p.ReleaseProject();
    EXPECT_NE(access(files[1].c_str(), F_OK), 0);

    // A temporary folder that cannot take the file fails the load; the data stay with the cast.
    snprintf(instance_.tempDir, sizeof instance_.tempDir, "%s/missing", dir_.c_str());
    CPlayer q(&instance_, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(loadMem(q, project(body)), ERR_SYSTEMERROR);
    ASSERT_NE(q.casts2.midis[0], nullptr);
    // Because the path was never made, the bytes must stay with the cast, where the release can
    // find them.
    EXPECT_NE(q.casts2.midis[0]->data, nullptr);
}

TEST_F(LoaderTest, EmbeddedMoviesBecomeTemporaryFilesThatGoWithTheirCasts) {
    std::string body = ByteWriter().u8(0xE9).i32(3).bytes();
    body += castSection(kCastMovie, {{0, {castPacket("a", -1, movieRecord(false))}},
                                     {1, {castPacket("b", -1, movieRecord(true))}},
                                     {2, {castPacket("c", -1, movieRecord(true))}}});
    CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(loadMem(p, project(body)), ERR_OK);
    EXPECT_STREQ(p.casts.movies[0]->path, "clip.mp4");
    // Three movies are declared, yet index 3 may be read: the table is one entry longer than
    // declared.
    EXPECT_EQ(p.casts.movies[3], nullptr);  // the player's own slot stays empty
    std::string first = p.casts.movies[1]->path, second = p.casts.movies[2]->path;
    EXPECT_EQ(first.rfind(dir_ + "/", 0), 0u) << first;
    EXPECT_EQ(tavi::test::slurp(second.c_str()), "RIFF");
    EXPECT_EQ(p.casts.movies[2]->data, nullptr);
    p.DeleteCastData(kCastMovie, 2, nullptr);
    EXPECT_EQ(p.casts.movies[2], nullptr);
    // Deleting one cast removes its own file and nothing else; the first movie's file is still
    // there until the project is released.
    EXPECT_NE(access(second.c_str(), F_OK), 0);
    EXPECT_EQ(access(first.c_str(), F_OK), 0);
    p.ReleaseProject();
    EXPECT_NE(access(first.c_str(), F_OK), 0);
}

TEST_F(LoaderTest, MediaCastRefusals) {
    struct Case {
        const char *what;
        int tag, type;
        std::string packet;
        int32_t result;
    };
    const std::string longName(1000, 'n');
    const Case cases[] = {
        {"extra format past the data", 0xE4, kCastSound,
         castPacket("", -1, '\0' + memorySound(5, 4)), ERR_FILEFORMAT},
        {"negative sound data", 0xE4, kCastSound, castPacket("", -1, '\0' + memorySound(0, -1)),
         ERR_FILEFORMAT},
        {"sound lead 3", 0xE4, kCastSound, castPacket("", -1, "\x03"), ERR_FILEID},
        {"unknown tagged sound record", 0xE4, kCastSound, castPacket("", -1, "\x02\x99"),
         ERR_FILEID},
        {"external path past its buffer", 0xE4, kCastSound,
         castPacket("", -1, ByteWriter().u8(248).text(longName).u8(1).bytes()), ERR_FILENOTFOUND},
        {"negative line count", 0xE3, kCastText,
         castPacket("", 16, ByteWriter().u8(32).i32(-1).bytes()), ERR_FILEFORMAT},
        {"text version", 0xE3, kCastText, castPacket("", 0, "\xff"), ERR_FILEFORMAT},
        {"unknown text tag", 0xE3, kCastText, castPacket("", 16, "\x40"), ERR_FILEID},
        {"negative movie data", 0xE9, kCastMovie,
         castPacket("", -1, ByteWriter().u8(32).i32(-1).bytes()), ERR_FILEFORMAT},
        {"negative MIDI size", 0xE5, kCastMidi,
         castPacket("", 0, ByteWriter().u8(16).i32(-1).bytes()), ERR_FILEFORMAT},
        {"a MIDI size without its data", 0xE5, kCastMidi,
         castPacket("", 0, ByteWriter().u8(16).i32(4).u8(255).bytes()), ERR_FILEFORMAT},
        {"a MIDI size raised after its data", 0xE5, kCastMidi,
         castPacket("", 0,
                    ByteWriter().u8(16).i32(2).u8(32).raw("ab").u8(16).i32(9).u8(255).bytes()),
         ERR_FILEFORMAT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string body = ByteWriter().u8(c.tag).i32(1).bytes();
        body += castSection(c.type, {{0, {c.packet}}});
        CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
        // The folder is filled in by hand, 101 characters long, because a memory load does not set
        // one. Joined with the 1000-letter name it no longer fits the path buffer, and the loader
        // reports the file as not found.
        p.projectDirectory[0] = '/';
        memset(p.projectDirectory + 1, 'd', 100);
        EXPECT_EQ(loadMem(p, project(body)), c.result);
    }
}

TEST_F(LoaderTest, AMemoryImageCannotBeRangeCoded) {
    CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
    // Reported as a read error, unlike an unknown mode, which is an id error.
    EXPECT_EQ(loadMem(p, sampler(21, "PZENGINEPZR").build()), ERR_FILEREAD);
}

}  // namespace

// ---- Models ----

// A plain project whose only casts are `lists` of one type, with a table of `size` declared by
// table-size tag `sizeTag`; `after` follows the body.
std::string castProject(int sizeTag, int type,
                        const std::vector<tavi::test::content::CastList> &lists, int size = 4,
                        const std::string &after = {}) {
    ContentWriter w;
    // The table must be declared before the cast block that fills it, and the score count has to
    // be there as well, or the block is refused.
    w.stageSize(8, 8).endProperties().tableSize(sizeTag, size).scoreCount(1);
    w.body().raw(castSection(type, lists));
    w.endBody();
    if (!after.empty()) w.after(after);
    return w.build();
}

std::string modelProject(const std::string &record) {
    // Model packets carry 1 where pictures carry 16; a packet with the wrong number for its type
    // is refused.
    return castProject(0xE0, kCastModel, {{0, {castPacket("", 1, record)}}});
}

TEST_F(LoaderTest, ModelsReadPackedListsSectorNumbersAndCoordinateSets) {
    {
        SCOPED_TRACE("32-bit indices packed in three bytes");
        ByteWriter w;
        // 0x10002 vertices make 0x10001 the highest valid index, the smallest case in which 16
        // bits do not suffice. Tag 254 asks for 32-bit indices, so it has to come before the list
        // is made.
        w.u8(254).u8(16).i32(0x10002).u8(17).i32(1).u8(18).i32(4).u8(32);
        w.raw(std::string(size_t{0x10002} * 12, '\0'));
        // Packing 0x20 stores each word in three bytes, lowest first: 00 00 01 is 0x10000 and 01
        // 00 01 is 0x10001. The first word, 3, is the corner count.
        w.u8(35).u8(0x20).u8(3).u8(0).u8(0).u8(0x00).u8(0x00).u8(0x01).u8(0x01).u8(0x00).u8(0x01);
        w.u8(0x02).u8(0).u8(0).u8(255);
        CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
        ASSERT_EQ(loadMem(p, modelProject(w.bytes())), ERR_OK);
        const MODELDATA *m = p.casts.models[0];
        ASSERT_EQ(m->indexWidth, 1);
        const int32_t *list = static_cast<const int32_t *>(m->polygons);
        EXPECT_EQ(std::vector<int32_t>(list, list + 4),
                  (std::vector<int32_t>{3, 0x10000, 0x10001, 2}));
    }
    {
        SCOPED_TRACE("sector numbers in nibbles, high first");
        ByteWriter w;
        // Packing 0x10 stores two numbers per byte, so AB C0 reads as 10, 11, 12 and the last half
        // byte is filler. Thirteen sectors are declared, which makes 12 the highest number
        // allowed.
        w.u8(17).i32(3).u8(21).i32(13).u8(36).u8(0x10).u8(0xAB).u8(0xC0).u8(255);
        CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
        ASSERT_EQ(loadMem(p, modelProject(w.bytes())), ERR_OK);
        const uint16_t *n = p.casts.models[0]->polygonSectors;
        EXPECT_EQ(std::vector<uint16_t>(n, n + 3), (std::vector<uint16_t>{10, 11, 12}));
    }
    {
        SCOPED_TRACE("coordinate sets 0 and 7");
        ByteWriter w;
        // Each of the eight sets starts with a word that says whether it is there. Where that is 0
        // no coordinates follow, so the reader must not skip any; where it is 1 there is a u, v
        // pair for each of the two vertices.
        w.u8(16).i32(2).u8(20).i32(2).i32(1).f32(1).f32(2).f32(3).f32(4);
        for (int set = 1; set < 7; ++set) w.i32(0);
        w.i32(1).f32(5).f32(6).f32(7).f32(8).u8(255);
        CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
        ASSERT_EQ(loadMem(p, modelProject(w.bytes())), ERR_OK);
        const MODELDATA *m = p.casts.models[0];
        EXPECT_EQ(m->uvCount, 2);
        ASSERT_NE(m->uvSets[0], nullptr);
        ASSERT_NE(m->uvSets[7], nullptr);
        EXPECT_EQ(m->uvSets[0][1].v, 4.0f);
        EXPECT_EQ(m->uvSets[7][0].u, 5.0f);
        for (int set = 1; set < 7; ++set) EXPECT_EQ(m->uvSets[set], nullptr);
    }
    for (int sectors : {1, 2}) {
        SCOPED_TRACE("source sector of a model with " + std::to_string(sectors) + " sectors");
        ByteWriter w;
        w.u8(21).i32(sectors).u8(19).u8(255);
        CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
        ASSERT_EQ(loadMem(p, modelProject(w.bytes())), ERR_OK);
        // A lone sector is its own geometry and has no source, hence -1. With two sectors the
        // first defaults to source 0.
        EXPECT_EQ(p.casts.models[0]->sectors[0]->sourceSector, sectors == 1 ? -1 : 0);
    }
}

TEST_F(LoaderTest, ModelRefusals) {
    // Three vertices, one polygon and a list of four words, ready for the polygon list. The text
    // between goes in before the vertices, which is where a case can change the index width.
    auto triangle = [](std::string_view between = {}) {
        ByteWriter w;
        w.u8(16).i32(3).u8(17).i32(1).u8(18).i32(4).raw(between).u8(32);
        for (int i = 0; i < 9; ++i) w.f32(0);
        return w;
    };
    auto list = [](ByteWriter w, std::vector<int> words) {
        w.u8(33);
        for (int v : words) w.u16(v);
        return w;
    };
    auto geometry = [](const GeometryBlock &g) {
        return ByteWriter().u8(21).i32(1).u8(19).u8(241).raw(g.bytes()).u8(255).bytes();
    };
    // The three blocks build on one another so that each is wrong in one respect: index 3 with
    // three vertices, then valid indices with eight floats where nine are needed, then complete
    // positions with three indices for two polygons.
    GeometryBlock farIndex;
    farIndex.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    farIndex.indices = {0, 1, 3};
    farIndex.polygons = 1;
    GeometryBlock shortPositions = farIndex;
    shortPositions.indices = {0, 1, 2};
    shortPositions.positions.pop_back();
    GeometryBlock fewIndices = shortPositions;
    fewIndices.positions.push_back(0);
    fewIndices.polygons = 2;
    struct Case {
        const char *what;
        std::string record;
        int32_t result;
    };
    // Several cases change a count after its array was made. The loader has to compare them again
    // when the record ends: raising the list length from 4 to 5 leaves a word that belongs to no
    // polygon, and raising the vertex count to 4 promises a vertex that was never read.
    const Case cases[] = {
        {"a good triangle", list(triangle(), {3, 0, 1, 2}).u8(255).bytes(), ERR_OK},
        {"an index at the vertex count", list(triangle(), {3, 0, 1, 3}).u8(255).bytes(),
         ERR_FILEFORMAT},
        {"a corner count past the list", list(triangle(), {4, 0, 1, 2}).u8(255).bytes(),
         ERR_FILEFORMAT},
        {"a list with words left over",
         list(triangle(), {3, 0, 1, 2}).u8(18).i32(5).bytes() + "\xff", ERR_FILEFORMAT},
        {"vertices made before the count grew",
         list(triangle(), {3, 0, 1, 2}).u8(16).i32(4).u8(255).bytes(), ERR_FILEFORMAT},
        {"the index width changed after the list",
         list(triangle(), {3, 0, 1, 2}).u8(254).u8(255).bytes(), ERR_FILEFORMAT},
        {"a sector number past the sectors",
         list(triangle(), {3, 0, 1, 2}).u8(21).i32(1).u8(34).u8(1).u8(0).u8(255).bytes(),
         ERR_FILEFORMAT},
        {"a 16-bit list packed in three bytes",
         triangle().u8(35).u8(0x20).bytes() + std::string(12, '\0') + "\xff", ERR_FILEFORMAT},
        {"an unknown packing", triangle("\xfe").u8(35).u8(0x40).u8(255).bytes(), ERR_FILEFORMAT},
        {"an unknown nibble packing", ByteWriter().u8(17).i32(1).u8(36).u8(0x30).u8(255).bytes(),
         ERR_FILEID},
        {"tag 46", "\x2e", ERR_FILEID},
        {"a sector tag before the first 19", ByteWriter().u8(21).i32(1).u8(112).i32(0).bytes(),
         ERR_FILEFORMAT},
        {"more sectors than the count", ByteWriter().u8(21).i32(1).u8(19).u8(19).bytes(),
         ERR_FILEFORMAT},
        {"a second sector table", ByteWriter().u8(21).i32(1).u8(21).i32(1).bytes(), ERR_FILEFORMAT},
        {"slot group 8", ByteWriter().u8(21).i32(1).u8(19).u8(184).i32(8).bytes(), ERR_FILEFORMAT},
        {"a source sector past the sectors",
         ByteWriter().u8(21).i32(2).u8(19).u8(131).i32(2).u8(255).bytes(), ERR_FILEFORMAT},
        {"slot tags without a slot are skipped",
         ByteWriter()
             .u8(21)
             .i32(1)
             .u8(19)
             .u8(130)
             .i32(1)
             .u8(160)
             .f32(1)
             .u8(193)
             .i32(1)
             .u8(196)
             .f32(1)
             .u8(185)
             .i32(1)
             .u8(204)
             .i32(1)
             .u8(255)
             .bytes(),
         ERR_OK},
        {"a negative vertex count", ByteWriter().u8(16).i32(-1).bytes(), ERR_FILEFORMAT},
        {"sectors past the ceiling", ByteWriter().u8(21).i32(0x7FFFFFF0).bytes(),
         ERR_NOENOUGHMEMORY},
        {"a geometry index at the vertex count", geometry(farIndex), ERR_FILEFORMAT},
        {"geometry positions short of the vertices", geometry(shortPositions), ERR_FILEFORMAT},
        {"fewer geometry indices than the polygons", geometry(fewIndices), ERR_FILEFORMAT},
        {"geometry coordinate set 3",
         ByteWriter().u8(21).i32(1).u8(19).u8(241).u8(7).u8(3).i32(0).bytes(), ERR_FILEFORMAT},
        {"an odd geometry index byte count",
         ByteWriter().u8(21).i32(1).u8(19).u8(241).u8(4).i32(3).bytes(), ERR_FILEFORMAT},
        {"an unknown geometry tag", ByteWriter().u8(21).i32(1).u8(19).u8(241).u8(13).bytes(),
         ERR_FILEID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(loadMem(p, modelProject(c.record)), c.result);
        p.ReleaseProject();
        p.ReleaseContents();
    }
}

TEST_F(LoaderTest, ASectorFileReplacesASectorsGeometryOnlyWhenEverythingFits) {
    CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(loadMem(p, sampler(0, "PZENGINEPZR").build()), ERR_OK);
    GeometryBlock g;
    g.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    g.indices = {0, 1, 2};
    g.polygons = 1;
    std::string good = file("good.sct", sectorFile(g));
    // The geometry in this file is still the good one, so the refusal comes from the first byte.
    // The index 9 is put in only afterwards, for the next file.
    std::string wrong = file("wrong.sct", "\xF0" + g.bytes());
    g.indices = {0, 1, 9};
    std::string outside = file("outside.sct", sectorFile(g));
    struct Case {
        const char *what;
        std::string path;
        int model, sector;
        int result;
    };
    const Case cases[] = {
        {"a good file", good, 0, 1, 1},
        {"a wrong first byte", wrong, 0, 1, 0},
        {"an index past the vertices", outside, 0, 1, 0},
        {"a missing file", dir_ + "/none.sct", 0, 1, 0},
        {"a model slot without a model", good, 1, 0, 0},
        {"a model past the table", good, 9, 0, 0},
        {"a sector past the model's", good, 0, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts out zeroed so that freeing its arrays below is harmless when the call has filled
        // in nothing. After a success they belong to the caller.
        SECTDATA out{};
        EXPECT_EQ(p.ChangeModelSector(c.path.c_str(), c.model, c.sector, &out), c.result);
        if (c.result == 1) {
            EXPECT_EQ(out.geoVertexCount, 3);
            EXPECT_EQ(out.geoPolygonCount, 1);
            ASSERT_NE(out.geoIndices, nullptr);
            EXPECT_EQ(out.geoIndices[2], 2);
        }
        free(out.geoPositions);
        free(out.geoIndices);
    }
    {
        SCOPED_TRACE("while a load is running");
        CPZFile running;
        // A stream in place means that a load is under way, and reading a second file would
        // disturb it. The pointer is taken out again at the end because this stream lives on the
        // stack and the player must not release it.
        p.contentStream = &running;
        SECTDATA out{};
        EXPECT_EQ(p.ChangeModelSector(good.c_str(), 0, 1, &out), 0);
        p.contentStream = nullptr;
    }
}

// ---- Bitmaps and pictures ----

std::string bitmapProject(const std::vector<tavi::test::content::CastList> &lists,
                          const std::string &after = {}) {
    // Sixteen slots, enough for the fourteen pictures of the largest test.
    return castProject(0xE2, kCastBitmap, lists, 16, after);
}

// A header of width x height x bits made by tags 16 to 19 and 254, then `more`.
std::string headerThen(int32_t width, int32_t height, int bits, std::string_view more) {
    return ByteWriter()
               .u8(16)
               .i32(width)
               .u8(17)
               .i32(height)
               .u8(18)
               .u8(bits)
               .u8(0)
               .u8(19)
               .i32(0)
               .u8(254)
               .raw(more)
               .bytes() +
           "\xff";
}

// An external picture of kind 1 named `name`, after `before` (header tags for PNG files).
std::string externalCast(std::string_view name, std::string_view before = {}) {
    // The bytes before the end mark are tag 112 with the value 1; the file name itself goes into
    // the packet and not into the record.
    return castPacket("", 16, std::string(before) + "\x70\x01\xff", name);
}

TEST_F(LoaderTest, BitmapStridesAndDelayedPixels) {
    const struct {
        int32_t width;
        int bits;
        int32_t stride;
    } strides[] = {{3, 24, 12}, {1, 1, 4}, {9, 4, 8}, {5, 8, 8}, {2, 32, 8}, {3, 16, 8}};
    // Rows are rounded up to whole groups of four bytes: 3 pixels of 24 bits are 9 bytes and take
    // 12, and 9 pixels of 4 bits are 5 bytes and take 8.
    for (const auto &c : strides) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.bits) + " bits");
        EXPECT_EQ(bitmapStride(c.bits, c.width), c.stride);
        CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
        ASSERT_EQ(loadMem(p, bitmapProject(
                                 {{0, {castPacket("", 16, headerThen(c.width, 2, c.bits, {}))}}})),
                  ERR_OK);
        EXPECT_EQ(p.casts.bitmaps[0]->pixelSize, 2 * c.stride);
        // A header of 32 bits gets a colour count of 3 although none was given; the smaller depths
        // here keep 0.
        EXPECT_EQ(p.casts.bitmaps[0]->header->biClrUsed, c.bits > 24 ? 3u : 0u);
    }
    CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
    std::string delayed = ByteWriter()
                              .u8(16)
                              .i32(4)
                              .u8(17)
                              .i32(4)
                              .u8(18)
                              .u8(8)
                              .u8(0)
                              .u8(19)
                              .i32(0)
                              .u8(49)
                              .i32(0)
                              .i32(-1)
                              .i32(7)
                              .u8(255)
                              .bytes();
    // An empty delayed-data table follows the body.
    const std::string table = ByteWriter().u8(0xB0).i32(0).i32(0).i32(0).bytes();
    ASSERT_EQ(loadMem(p, bitmapProject({{0, {castPacket("", 16, delayed)}}}, table)), ERR_OK);
    const BMPDATA *b = p.casts.bitmaps[0];
    // A pixel size of -1 means that the pixels are not here, and the number that follows is the
    // item holding them. It is stored one higher, 7 + 1 = 8, so that 0 can mean that nothing is
    // delayed.
    EXPECT_EQ(b->delayedItem, 8);
    EXPECT_EQ(b->pixels, nullptr);
    EXPECT_EQ(p.hasDelayedData, 1);
    ASSERT_NE(b->header, nullptr);
    EXPECT_EQ(b->header->biWidth, 4);
}

TEST_F(LoaderTest, AnEmbeddedJpegIsDecodedBottomUpAndMasked) {
    // Colour blocks far apart, so that the lossy code keeps each near its value.
    auto colour = [](int x, int y, int c) -> uint8_t {
        static const uint8_t kRGB[2][2][3] = {{{250, 10, 10}, {10, 250, 10}},
                                              {{10, 10, 250}, {250, 250, 250}}};
        return kRGB[y / 8][x / 8][c];
    };
    std::string jpeg = jpegImage(16, 16, 3, colour, 100);
    // Mask rows in pixel-row order (bottom row first): the bottom row's first pixel is masked out.
    std::string mask(2 * 16, '\xff');
    mask[0] = '\x7f';
    ByteWriter w;
    w.u8(16).i32(16).u8(17).i32(16).u8(18).u8(24).u8(0).u8(19).i32(0).u8(20).i32(0x00332211);
    w.u8(64).i32(static_cast<int32_t>(jpeg.size())).raw(jpeg);
    w.u8(80).i32(static_cast<int32_t>(mask.size())).raw(mask).u8(254).u8(255);
    CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(loadMem(p, bitmapProject({{0, {castPacket("", 16, w.bytes())}}})), ERR_OK);
    const BMPDATA *b = p.casts.bitmaps[0];
    EXPECT_EQ(b->pixelKind, 1);
    const uint8_t *px = b->pixels;
    auto near = [](const uint8_t *q, int blue, int green, int red) {
        // The JPEG is lossy even at full quality, so each channel may be off by up to 11; the
        // colours are far enough apart to stay distinct.
        return std::abs(q[0] - blue) < 12 && std::abs(q[1] - green) < 12 &&
               std::abs(q[2] - red) < 12;
    };
    const int stride = 48;
    // Bottom row (buffer row 0) holds the image's last row: blue then white.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(px), 3), "\x33\x22\x11");
    EXPECT_TRUE(near(px + 3, 250, 10, 10));
    EXPECT_TRUE(near(px + 3 * 12, 250, 250, 250));
    // Top row (last buffer row): red then green, in blue-green-red byte order.
    EXPECT_TRUE(near(px + 15 * stride, 10, 10, 250));
    EXPECT_TRUE(near(px + 15 * stride + 3 * 12, 10, 250, 10));

    // The mask rules on exact pixels: cleared bits take the key, an opaque key-coloured pixel
    // gets its lowest blue bit flipped, other pixels stay.
    uint8_t pixels[8] = {0x33, 0x22, 0x11, 0x33, 0x22, 0x11, 0, 0};
    BITMAPINFOHEADER header{40, 2, 1, 1, 24, 0, 8, 0, 0, 0, 0};
    BMPDATA plain{};
    plain.header = &header;
    plain.pixels = pixels;
    const uint8_t rowMask = 0x40;  // pixel 0 masked out, pixel 1 opaque
    // Makes pixel 0 differ from the key, so that finding the key there afterwards proves the mask
    // wrote it. Pixel 1 is opaque but has the key's colour, and its blue goes from 0x33 to 0x32 so
    // that it does not turn transparent.
    pixels[0] = 9;
    p.MaskBitmap(&plain, &rowMask, 0x00332211);
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 6),
              (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x32, 0x22, 0x11}));
}

TEST_F(LoaderTest, ExternalPicturesLoadBelowTheProjectFolder) {
    auto gray = [](int x, int y, int) {
        return static_cast<uint8_t>(x < 8 ? (y < 8 ? 30 : 200) : 120);
    };
    // Every channel of every pixel can be worked out from its position: pixel (1, 1) has 61, 62
    // and 63.
    auto rgb = [](int x, int y, int c) { return static_cast<uint8_t>(10 * x + 50 * y + c + 1); };
    file("gray.jpg", jpegImage(16, 16, 1, gray, 100));
    file(
        "colour.jpg",
        jpegImage(
            8, 8, 3, [](int, int, int c) { return static_cast<uint8_t>(c == 0 ? 240 : 20); }, 100));
    file("odd.png", pngImage(3, 2, PNG_COLOR_TYPE_RGB, 8, rgb));
    file("gray.png", pngImage(2, 2, PNG_COLOR_TYPE_GRAY, 8, rgb));
    file("ga.png", pngImage(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, rgb));
    file("deep.png", pngImage(2, 2, PNG_COLOR_TYPE_RGB, 16, rgb));
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
    file("sub/PIC.PNG", pngImage(1, 1, PNG_COLOR_TYPE_RGB, 8, rgb));
    file("b1.bmp", bmpFile(9, 2, 1, {0x000000, 0xFFFFFF},
                           std::string("\x80\x00\x00\x00\x00\x80\x00\x00", 8)));
    file("b4.bmp", bmpFile(3, 1, 4, {1, 2, 3}, std::string("\x12\x00\x00\x00", 4)));
    // Two rows of three pixels, each padded to four bytes. The file is written with a colour count
    // of 0 and 1024 palette bytes, which is 256 entries of four bytes, the full palette of an
    // 8-bit picture.
    std::string rows8("\x00\x01\x02\x00\x02\x01\x00\x00", 8);
    file("b8.bmp", bmpFile(3, 2, 8, {}, std::string(1024, '\x05') + rows8));
    file("b24.bmp", bmpFile(1, 1, 24, {}, std::string("\x01\x02\x03\x00", 4)));
    file("z.bmz", bmzFile(bmpFile(1, 1, 24, {}, std::string("\x04\x05\x06\x00", 4))));
    // A PNG is decoded into a buffer that the cast already has, so its packet needs a header with
    // size and depth, made before the file is read. JPEG and BMP files bring their own header and
    // do without it.
    const std::string header24 =
        ByteWriter().u8(16).i32(1).u8(17).i32(1).u8(18).u8(24).u8(0).u8(19).i32(0).u8(254).bytes();
    const std::string header32 =
        ByteWriter().u8(16).i32(1).u8(17).i32(1).u8(18).u8(32).u8(0).u8(19).i32(0).u8(254).bytes();
    std::vector<tavi::test::content::CastList> lists = {
        {0, {externalCast("gray.jpg")}},
        {1, {externalCast("colour.jpg")}},
        {2, {externalCast("odd.png", header24)}},
        {3, {externalCast("gray.png", header24)}},
        {4, {externalCast("ga.png", header32)}},
        {5, {externalCast("deep.png", header24 + "\x30" + std::string(4, '\x07'))}},
        {6, {externalCast("b1.bmp")}},
        {7, {externalCast("b4.bmp")}},
        {8, {externalCast("b8.bmp")}},
        {9, {externalCast("b24.bmp")}},
        {10, {externalCast("z.bmz")}},
        {11, {externalCast("sub\\PIC.PNG", header24)}},
        {12, {externalCast("missing.png", header24)}},
        {13, {externalCast("odd.png")}},  // a PNG without a header to decode into
    };
    CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
    // A picture that cannot be read does not fail the project: slots 5, 12 and 13 are marked
    // instead. The load is from a file because the names are relative to the project's folder.
    ASSERT_EQ(loadFile(p, bitmapProject(lists)), ERR_OK);
    BMPDATA **t = p.casts.bitmaps;
    auto bytes = [](const BMPDATA *b) {
        return std::vector<uint8_t>(b->pixels, b->pixels + b->pixelSize);
    };
    auto failed = [](const BMPDATA *b) { return (b->flags & 0x40000000u) != 0; };
    {
        SCOPED_TRACE("gray JPEG");
        const BMPDATA *b = t[0];
        ASSERT_FALSE(failed(b));
        EXPECT_EQ(b->header->biBitCount, 24);
        EXPECT_EQ(b->pixelKind, 1);
        ASSERT_EQ(b->pixelSize, 16 * 48);
        // Equal channels in each pixel show that the single gray component was spread over blue,
        // green and red alike.
        for (int i = 0; i < 16 * 16; ++i) {
            const uint8_t *px = b->pixels + (i / 16) * 48 + (i % 16) * 3;
            ASSERT_TRUE(px[0] == px[1] && px[1] == px[2]) << i;
        }
        EXPECT_NEAR(b->pixels[0], 200, 8);  // bottom-left: the image's lower left block
        EXPECT_NEAR(b->pixels[15 * 48], 30, 8);
    }
    {
        SCOPED_TRACE("colour JPEG");
        const BMPDATA *b = t[1];
        ASSERT_FALSE(failed(b));
        EXPECT_NEAR(b->pixels[0], 20, 8);   // blue
        EXPECT_NEAR(b->pixels[2], 240, 8);  // red
    }
    {
        SCOPED_TRACE("RGB PNG of odd width: padded rows, blue-green-red, bottom-up");
        const BMPDATA *b = t[2];
        ASSERT_FALSE(failed(b));
        EXPECT_EQ(b->pixelSize, 24);
        // Bottom buffer row = image row 1; pixel (x, 1) = (10x + 51, 10x + 52, 10x + 53).
        EXPECT_EQ(bytes(b), (std::vector<uint8_t>{53, 52, 51, 63, 62, 61, 73, 72, 71, 0, 0, 0,
                                                  3,  2,  1,  13, 12, 11, 23, 22, 21, 0, 0, 0}));
        EXPECT_EQ(b->header->biWidth, 3);
        EXPECT_EQ(b->header->biHeight, 2);
    }
    {
        SCOPED_TRACE("gray PNG");
        const BMPDATA *b = t[3];
        ASSERT_FALSE(failed(b));
        // Gray 50 + 1 = 51 and 61 for the lower image row, each written three times. Six bytes of
        // pixels are padded to eight.
        EXPECT_EQ(bytes(b),
                  (std::vector<uint8_t>{51, 51, 51, 61, 61, 61, 0, 0, 1, 1, 1, 11, 11, 11, 0, 0}));
    }
    {
        SCOPED_TRACE("gray PNG with alpha");
        const BMPDATA *b = t[4];
        ASSERT_FALSE(failed(b));
        // The gray value fills the three colour channels and the alpha becomes the fourth byte, 4
        // and 14. Two 32-bit pixels need no padding.
        EXPECT_EQ(bytes(b), (std::vector<uint8_t>{1, 1, 1, 4, 11, 11, 11, 14}));
    }
    {
        SCOPED_TRACE("16-bit PNG");
        const BMPDATA *b = t[5];
        EXPECT_TRUE(failed(b));
        // The buffer was filled with sevens by the packet, and the refused image must leave them
        // as they are.
        EXPECT_EQ(bytes(b), std::vector<uint8_t>(4, 7));
        std::string deep = pngImage(2, 2, PNG_COLOR_TYPE_RGB, 16, rgb);
        EXPECT_EQ(ReadPngTest(reinterpret_cast<const uint8_t *>(deep.data()),
                              static_cast<int>(deep.size())),
                  4);
    }
    {
        SCOPED_TRACE("BMP files");
        EXPECT_EQ(bytes(t[6]), (std::vector<uint8_t>{0x80, 0, 0, 0, 0, 0x80, 0, 0}));
        EXPECT_EQ(t[6]->header->biClrUsed, 2u);
        EXPECT_EQ(reinterpret_cast<const uint32_t *>(t[6]->header + 1)[1], 0xFFFFFFu);
        EXPECT_EQ(bytes(t[7]), (std::vector<uint8_t>{0x12, 0, 0, 0}));
        EXPECT_EQ(t[7]->header->biClrUsed, 3u);
        // A colour count of 0 in the file becomes the full 256, and the rows are then found behind
        // the whole palette.
        EXPECT_EQ(t[8]->header->biClrUsed, 256u);
        EXPECT_EQ(bytes(t[8]), std::vector<uint8_t>(rows8.begin(), rows8.end()));
        EXPECT_EQ(bytes(t[9]), (std::vector<uint8_t>{1, 2, 3, 0}));
        EXPECT_EQ(bytes(t[10]), (std::vector<uint8_t>{4, 5, 6, 0}));
        for (int i = 6; i <= 10; ++i) EXPECT_EQ(t[i]->pixelKind, 0) << i;
    }
    {
        SCOPED_TRACE("a relative name with a backslash and an upper-case ending");
        EXPECT_FALSE(failed(t[11]));
        EXPECT_EQ(bytes(t[11]), (std::vector<uint8_t>{3, 2, 1, 0}));
    }
    {
        SCOPED_TRACE("a missing file is not tried again");
        EXPECT_TRUE(failed(t[12]));
        EXPECT_TRUE(failed(t[13]));
        file("missing.png", pngImage(1, 1, PNG_COLOR_TYPE_RGB, 8, rgb));
        // The file exists by now, so the 0 comes from the mark left by the first failure and not
        // from the disk.
        EXPECT_EQ(p.LoadExternalBitmap(12, false), 0);
        EXPECT_EQ(p.LoadExternalBitmap(2, false), 1);  // a good one loads again on request
    }
}

TEST_F(LoaderTest, ABrokenBmpLeavesItsCastAsItWas) {
    std::string good = bmpFile(2, 1, 24, {}, std::string(8, '\x09'));
    std::string badBits = good;
    // Changes single bytes at their places in a BMP file: 28 is the depth, 18 the low byte of the
    // width and 30 that of the compression. The rest of the file stays valid, so each case fails
    // for one reason.
    badBits[28] = 3;
    std::string zeroWidth = good;
    zeroWidth[18] = 0;
    std::string bigPalette = bmpFile(2, 1, 8, std::vector<uint32_t>(257, 0), std::string(4, '\0'));
    std::string packed = good;
    packed[30] = 1;  // run-length coded rows
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"a wrong magic", "XM" + good.substr(2)},
        {"bits 3", badBits},
        {"width 0", zeroWidth},
        {"a palette past 2^bits", bigPalette},
        {"coded rows", packed},
        {"rows cut short", good.substr(0, good.size() - 1)},
        {"a compressed file that is not one", bmzFile(good).substr(0, 20)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool bmz = strcmp(c.what, "a compressed file that is not one") == 0;
        file(bmz ? "x.bmz" : "x.bmp", c.bytes);
        CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
        // The cast is first loaded with a 1 x 1 picture and four known bytes and without an
        // external name. The broken file is then attached to it, so there is something to lose if
        // the header or the pixels were replaced too early.
        ASSERT_EQ(
            loadFile(
                p, bitmapProject(
                       {{0,
                         {castPacket(
                             "", 16,
                             headerThen(1, 1, 24,
                                        ByteWriter().u8(48).raw("\x05\x06\x07\x08").bytes()))}}})),
            ERR_OK);
        BMPDATA *b = p.casts.bitmaps[0];
        // The name belongs to the cast and lives on the heap, so the old one is freed and the new
        // one allocated in the same way for the release to free.
        free(b->externalName);
        b->externalName = strdup(bmz ? "x.bmz" : "x.bmp");
        EXPECT_EQ(p.LoadExternalBitmap(0, false), 0);
        EXPECT_EQ(b->header->biWidth, 1);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(b->pixels), 4), "\x05\x06\x07\x08");
        // The failure is recorded although the picture itself is unchanged.
        EXPECT_NE(b->flags & 0x40000000u, 0u);
    }
}

TEST_F(LoaderTest, BitmapRefusals) {
    std::string jpeg = jpegImage(2, 2, 3, samplePixel);
    // The image is 2 x 2, so a width of 3 or a depth of 8 contradicts it. Its mask needs one byte
    // for each of the two rows, which makes a single byte too short.
    auto embedded = [&](int32_t width, int bits, std::string_view mask) {
        ByteWriter w;
        w.u8(16).i32(width).u8(17).i32(2).u8(18).u8(bits).u8(0).u8(19).i32(0);
        w.u8(64).i32(static_cast<int32_t>(jpeg.size())).raw(jpeg);
        if (!mask.empty()) w.u8(80).i32(static_cast<int32_t>(mask.size())).raw(mask);
        return w.u8(254).u8(255).bytes();
    };
    // Stops before tag 254, so each case can put its own record either after the buffer has been
    // made or too early.
    auto header = [](int32_t width, int bits, int32_t colours) {
        return ByteWriter().u8(16).i32(width).u8(17).i32(1).u8(18).u8(bits).u8(0).u8(19).i32(
            colours);
    };
    ByteWriter stored;
    // Two 24-bit pixels take 6 bytes, padded to 8, so two rows need 16. The cases below try 15,
    // which is refused, and 16, which is accepted.
    stored.i32(40).i32(2).i32(2).u8(1).u8(0).u8(24).u8(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(0);
    struct Case {
        const char *what;
        std::string record;
        int32_t result;
    };
    // What these cases share is that sizes are checked against one another before bytes are
    // copied: the palette against the depth, the pixels against height times row size, and a text
    // against its buffer. A palette or pixels that arrive before their memory exists are refused
    // as well.
    const Case cases[] = {
        {"a good embedded image with its mask", embedded(2, 24, "\xc0\xc0"), ERR_OK},
        {"an embedded image of another width", embedded(3, 24, {}), ERR_FILEFORMAT},
        {"an embedded image into 8 bits", embedded(2, 8, {}), ERR_FILEFORMAT},
        {"a mask short of the rows", embedded(2, 24, "\xc0"), ERR_FILEFORMAT},
        {"embedded bytes that are no image", ByteWriter().u8(64).i32(4).raw("abcd").bytes(),
         ERR_SYSTEMERROR},
        {"width 0", header(0, 24, 0).u8(254).bytes(), ERR_FILEFORMAT},
        {"bits 3", header(1, 3, 0).u8(254).bytes(), ERR_FILEFORMAT},
        {"a palette past 2^bits", header(1, 4, 17).u8(254).bytes(), ERR_FILEFORMAT},
        {"four colours at 24 bits", header(1, 24, 4).u8(254).bytes(), ERR_FILEFORMAT},
        {"rows past the ceiling", header(0x7FFFFFFF, 32, 0).u8(254).bytes(), ERR_FILEFORMAT},
        {"pixels before their buffer", header(1, 24, 0).u8(48).bytes(), ERR_FILEFORMAT},
        {"a palette before its header", header(1, 8, 1).u8(32).bytes(), ERR_FILEFORMAT},
        {"tag-49 pixels short of the rows", header(3, 24, 0).u8(49).i32(0).i32(11).bytes(),
         ERR_FILEFORMAT},
        {"a negative delayed item", header(3, 24, 0).u8(49).i32(0).i32(-1).i32(-2).bytes(),
         ERR_FILEFORMAT},
        {"a stored header of 39 bytes", ByteWriter().u8(50).i32(0).i32(39).bytes(), ERR_FILEFORMAT},
        {"stored pixels of negative size",
         ByteWriter().u8(50).i32(0).i32(40).raw(stored.bytes()).i32(-1).bytes(), ERR_FILEFORMAT},
        {"stored pixels short of the rows",
         ByteWriter()
             .u8(50)
             .i32(0)
             .i32(40)
             .raw(stored.bytes())
             .i32(15)
             .raw(std::string(15, 'x'))
             .bytes(),
         ERR_FILEFORMAT},
        {"stored pixels that fill the rows",
         ByteWriter()
             .u8(50)
             .i32(0)
             .i32(40)
             .raw(stored.bytes())
             .i32(16)
             .raw(std::string(16, 'x'))
             .u8(255)
             .bytes(),
         ERR_OK},
        {"a text past its buffer", ByteWriter().u8(248).text(std::string(1100, 'n')).bytes(),
         ERR_FILEFORMAT},
        {"tag 25", "\x19", ERR_FILEID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(loadMem(p, bitmapProject({{0, {castPacket("", 16, c.record)}}})), c.result);
        p.ReleaseProject();
        p.ReleaseContents();
    }
}

TEST_F(LoaderTest, PictureDecodersStopAtTheEndOfTheirData) {
    auto rgb = [](int x, int y, int c) { return static_cast<uint8_t>(10 * x + 50 * y + c + 1); };
    std::string png = pngImage(5, 4, PNG_COLOR_TYPE_RGB, 8, rgb);
    const uint8_t *data = reinterpret_cast<const uint8_t *>(png.data());
    EXPECT_EQ(ReadPngTest(data, static_cast<int>(png.size())), 0);
    // The end chunk of a PNG is 12 bytes long, so the loop covers each cut that loses part of what
    // comes before it.
    for (size_t n = 0; n + 12 < png.size(); ++n) {
        // Cut anywhere before the end chunk, the image is refused without a read past the data.
        std::vector<uint8_t> cut(data, data + n);
        EXPECT_NE(ReadPngTest(cut.data(), static_cast<int>(n)), 0) << n;
    }
    // The eight bytes of a PNG signature with the last one changed from 0x0A to 0x0B; a wrong
    // signature has its own result, 1.
    EXPECT_EQ(ReadPngTest(reinterpret_cast<const uint8_t *>("\x89PNG\r\n\x1a\x0b"), 8), 1);

    // A pattern that changes sharply from pixel to pixel compresses badly, so a cut at two thirds
    // falls into the image data and not into the tables in front.
    std::string jpeg = jpegImage(16, 32, 3, [](int x, int y, int c) {
        return static_cast<uint8_t>((x * 37 + y * 91 + c * 17) * 13);
    });
    BITMAPINFOHEADER h;
    // Cut inside the image data: the header reads, the rows it cannot reach stay as they were.
    size_t keep = jpeg.size() * 2 / 3;
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<long>(keep));
    ASSERT_EQ(JPEGtoBMPHeader(nullptr, cut.data(), static_cast<int>(cut.size()), &h), 1);
    // 16 pixels of three bytes make rows of 48, already a multiple of four, and there are 32 of
    // them.
    EXPECT_EQ(h.biSizeImage, 32u * 48);
    std::vector<uint8_t> rows(h.biSizeImage, 0x55);
    // The pointer passed is the end of the buffer: the decoder starts with the top image row and
    // works backwards through memory, which leaves the picture bottom-up. The 0 reports that the
    // data ran out on the way.
    EXPECT_EQ(JPEGtoBMPData(&h, rows.data() + rows.size()), 0);
    EXPECT_EQ(rows[0], 0x55);  // the bottom row is decoded last
    // Forty bytes end before the size of the image is known, so even the header fails. The call
    // after it has no data and names a folder, which cannot be read as a picture.
    EXPECT_EQ(JPEGtoBMPHeader(nullptr, cut.data(), 40, &h), 0);
    EXPECT_EQ(JPEGtoBMPHeader(dir_.c_str(), nullptr, 0, &h), 0);
    EXPECT_EQ(JPEGtoBMPData(&h, rows.data()), 0);  // nothing open
}

TEST_F(LoaderTest, DeletingAModelOrPictureCastEmptiesItsSlot) {
    CPlayer p(&instance_, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(loadMem(p, sampler(0, "PZENGINEPZR").build()), ERR_OK);
    const struct {
        int type, slot;
        void *const *table;
    } cases[] = {
        {kCastModel, 0, reinterpret_cast<void *const *>(p.casts.models)},
        {kCastBitmap, 1, reinterpret_cast<void *const *>(p.casts.bitmaps)},
        {kCastTexture, 0, reinterpret_cast<void *const *>(p.casts.textures)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_NE(c.table[c.slot], nullptr);
        p.DeleteCastData(c.type, c.slot, nullptr);
        EXPECT_EQ(c.table[c.slot], nullptr);
    }
    EXPECT_NE(p.casts.bitmaps[0], nullptr);
    p.ReleaseProject();  // the rest goes once, the deleted casts not again
}

// Each thread has its own JPEG decoder: an image opened on one thread is not disturbed by a
// whole decode on another between its header and its rows.
TEST_F(LoaderTest, JpegDecodersOfTwoThreadsStayApart) {
    std::string first = jpegImage(
        8, 8, 1, [](int, int, int) { return uint8_t{200}; }, 100);
    std::string second = jpegImage(
        16, 4, 1, [](int, int, int) { return uint8_t{20}; }, 100);
    // Two promises fix the order: the first thread opens its image, the second decodes a whole
    // one, and only then does the first go on to its rows. With a decoder shared by both, the
    // first would read from the wrong image or from a closed one.
    std::promise<void> opened, decoded;
    // Each buffer is height times row size, 8 rows of 24 bytes and 4 rows of 48. The different
    // shapes would make a mix-up visible.
    std::vector<uint8_t> rows1(8 * 24), rows2(4 * 48);
    int result1 = -1, result2 = -1;
    std::thread one([&] {
        BITMAPINFOHEADER h;
        JPEGtoBMPHeader(nullptr, reinterpret_cast<const uint8_t *>(first.data()),
                        static_cast<int>(first.size()), &h);
        opened.set_value();
        decoded.get_future().wait();
        result1 = JPEGtoBMPData(&h, rows1.data() + rows1.size());
    });
    std::thread two([&] {
        opened.get_future().wait();
        BITMAPINFOHEADER h;
        JPEGtoBMPHeader(nullptr, reinterpret_cast<const uint8_t *>(second.data()),
                        static_cast<int>(second.size()), &h);
        result2 = JPEGtoBMPData(&h, rows2.data() + rows2.size());
        decoded.set_value();
    });
    // Both threads have to be finished before the results and rows are read, since these are plain
    // variables without a lock.
    one.join();
    two.join();
    EXPECT_EQ(result1, 1);
    EXPECT_EQ(result2, 1);
    for (uint8_t v : rows1) EXPECT_NEAR(v, 200, 3);
    for (uint8_t v : rows2) EXPECT_NEAR(v, 20, 3);
}
