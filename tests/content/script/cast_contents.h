// The content of the camera, light, generator-cast and system operation tests and of their fuzz
// target: one cast of each kind those operations reach, with full, short and absent number blocks
// in the particle and procedural casts, and a score of two tracks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "content/base/cast_records.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/script_assembler.h"

namespace tavi::test::content {

namespace castcontents {

inline void intBlock(ByteWriter &w, int tag, const std::vector<int32_t> &v) {
    w.u8(tag).i32(static_cast<int32_t>(v.size()));
    for (int32_t x : v) w.i32(x);
}

inline void floatBlock(ByteWriter &w, int tag, const std::vector<float> &v) {
    w.u8(tag).i32(static_cast<int32_t>(v.size()));
    for (float x : v) w.f32(x);
}

inline std::vector<int32_t> counting(int n, int from) {
    std::vector<int32_t> v;
    for (int i = 0; i < n; ++i) v.push_back(from + i);
    return v;
}

inline std::vector<float> halves(int n) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i) v.push_back(0.5f * static_cast<float>(i));
    return v;
}

}  // namespace castcontents

// Texture 0; camera 0 (90 degrees, fog colour 0x7F332211, flags 3); light 0 (colour red 0x33,
// green 0x22, blue 0x11, last value 0x08); particle 0 with full blocks, particle 1 with none;
// procedural 0 with full blocks, procedural 1 with a two-value block A only; one score of two
// tracks, whose cells name script object 0 when `scriptedCells`. With `mediaCasts`, also movie 0
// "clip", 3D sound 0 "boom" (no sound object is made without a sound layer) and listener 0 "ear",
// and a MIDI table of one.
inline std::string castsBody(bool scriptedCells = false, bool mediaCasts = false) {
    ByteWriter header;
    header.i32(40).i32(1).i32(1).u8(1).u8(0).u8(32).u8(0).i32(0).i32(4).i32(0).i32(0).i32(0).i32(0);
    ByteWriter texture;
    texture.u8(50).i32(0).i32(40).raw(header.bytes()).i32(4).raw("\x01\x02\x03\x04").u8(255);
    ByteWriter camera;
    camera.u8(16).f32(2.0f).u8(18).f32(1.0f).u8(19).f32(500.0f).u8(32).i32(3);
    camera.u8(33).u32(0x7F332211u).u8(34).f32(10.0f).u8(35).f32(90.0f).u8(37).i32(0);
    camera.u8(38).f32(90.0f).u8(255);
    ByteWriter light;
    light.u8(16).u8(2).u8(17).u8(0x11).u8(0x22).u8(0x33).u8(21).f32(0.25f).u8(22).f32(0.5f);
    light.u8(23).f32(100.0f).u8(25).f32(0.75f).u8(28).i32(0x08).u8(255);
    ByteWriter particle;
    particle.u8(16).i32(3);
    castcontents::intBlock(particle, 17, castcontents::counting(4, 1));
    castcontents::floatBlock(particle, 18, {0.0f, 1.25f});
    castcontents::intBlock(particle, 19, castcontents::counting(10, 100));
    castcontents::floatBlock(particle, 20, castcontents::halves(50));
    particle.u8(255);
    ByteWriter procedural;
    castcontents::intBlock(procedural, 49, castcontents::counting(10, 10));
    castcontents::intBlock(procedural, 50, castcontents::counting(4, 20));
    castcontents::intBlock(procedural, 51, castcontents::counting(10, 30));
    castcontents::floatBlock(procedural, 52, castcontents::halves(10));
    procedural.u8(255);
    ByteWriter shortProcedural;
    castcontents::intBlock(shortProcedural, 49, {5, 6});
    shortProcedural.u8(255);
    ScoreWriter s;
    s.tracks(2).name("main").frameKinds(std::string("\x00\x00", 2));
    for (int k = 0; k < 2; ++k) {
        TrackWriter t;
        t.parent(-1).length(2).type(0).cast(-1);
        if (scriptedCells) scriptTrack(t, {0, 0});
        s.track(t.end());
    }
    // Cast counts by kind (the procedural count carries a byte first), then the score count.
    ByteWriter counts;
    counts.u8(0xE1).i32(1);
    if (mediaCasts) counts.u8(0xE5).i32(1);
    counts.u8(0xE7).i32(1).u8(0xE8).i32(1);
    if (mediaCasts) counts.u8(0xE9).i32(1).u8(0xEA).i32(1).u8(0xEB).i32(1);
    counts.u8(0xED).i32(2).u8(0xEE).u8(0).i32(2).u8(0xEF).i32(1);
    std::string body = counts.bytes();
    body += castSection(1, {{0, {castPacket("tex", 16, texture.bytes())}}});
    body += castSection(7, {{0, {castPacket("cam", 0, camera.bytes())}}});
    body += castSection(8, {{0, {castPacket("lamp", 0, light.bytes())}}});
    if (mediaCasts) {
        ByteWriter movie;
        movie.u8(17).i32(1).u8(248).text("clip.mp4").u8(255);
        ByteWriter sound;
        sound.u8(248).text("boom.wav").u8(1);
        ByteWriter ear;
        ear.u8(16).f32(1.0f).u8(255);
        body += castSection(kCastMovie, {{0, {castPacket("clip", -1, movie.bytes())}}});
        body += castSection(kCastSound3D, {{0, {castPacket("boom", -1, sound.bytes())}}});
        body += castSection(kCastListener, {{0, {castPacket("ear", -1, ear.bytes())}}});
    }
    body += castSection(26, {{0, {castPacket("sparks", 0, particle.bytes())}},
                             {1, {castPacket("bare", 0, ByteWriter().u8(255).bytes())}}});
    body += castSection(29, {{0, {castPacket("tiles", 0, procedural.bytes())}},
                             {1, {castPacket("short", 0, shortProcedural.bytes())}}});
    return body + std::string(1, '\x20') + scoreBlock({s.end()});
}

}  // namespace tavi::test::content
