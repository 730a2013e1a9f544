// Fuzz target of the cast-property operations: any code image whose handler of object 0's event 0
// runs three times over a
// content the real loader read, with a model of two sectors (texture slots, names), a bitmap, a
// bitmap naming an external file, a texture with a parameter record, a text of three lines and a
// text made of 32-bit characters, and the player's backup copies. The first byte holds the debug
// flag; the rest is the image, whose handler of object 0's event 0 runs three times. Only the
// model, bitmap, texture and text handlers are linked, so every other operation is absent and ends
// the run; a fuzzed file name can only be read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/content/script/loaded_machine.h"

namespace {

using namespace tavi::test::content;

std::string castsBody() {
    ByteWriter header;
    header.i32(40).i32(1).i32(1).u8(1).u8(0).u8(32).u8(0).i32(0).i32(4).i32(0).i32(0).i32(0).i32(0);
    ByteWriter texture;
    texture.u8(50).i32(0).i32(40).raw(header.bytes()).i32(4).raw("\x01\x02\x03\x04");
    texture.u8(96).f32(2).u8(97).f32(3).u8(98).i32(1).u8(100).i32(1).u8(106).f32(0.5f).u8(255);
    ModelRecord m;
    m.vertices = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    m.polygons = {{0, 1, 2}, {0, 2, 3}};
    m.polygonSectors = {0, 1};
    ByteWriter s0;
    s0.u8(145).f32(0.25f).f32(0.5f).f32(0.75f).f32(1).u8(177).text("body");
    s0.u8(128).i32(0).u8(192).i32(0);
    ByteWriter s1;
    s1.u8(145).f32(0.1f).f32(0.2f).f32(0.3f).f32(1).u8(177).text("arm");
    m.sectors = {s0.bytes(), s1.bytes()};
    ByteWriter t0;
    t0.u8(33).i32(120).u8(16).i32(0x00332211).u8(17).i32(0x00665544);
    t0.u8(32).i32(3).text("a").text("b").text("c").u8(255);
    ByteWriter t1;
    t1.u8(33).i32(120).u8(16).i32(0).u8(17).i32(1).u8(32).i32(1).text("x").u8(255);
    const std::string rows("\x01\x00\x00\x00\x00\x01\x00\x00", 8);
    std::string body = ByteWriter()
                           .u8(0xE0)
                           .i32(1)
                           .u8(0xE1)
                           .i32(1)
                           .u8(0xE2)
                           .i32(2)
                           .u8(0xE3)
                           .i32(2)
                           .u8(0xEF)
                           .i32(1)
                           .bytes();
    body += castSection(0, {{0, {castPacket("robot", 1, m.bytes())}}});
    body += castSection(1, {{0, {castPacket("tex", 16, texture.bytes())}}});
    body += castSection(
        2, {{0, {castPacket("pal", 16, bitmapRecord(2, 2, 8, {0x102030, 0x405060}, rows, ""))}},
            {1,
             {castPacket("ext", 16,
                         bitmapRecord(2, 2, 8, {0x102030, 0x405060}, "",
                                      ByteWriter().u8(112).u8(1).bytes()),
                         "ext.bmp")}}});
    body += castSection(3, {{0, {castPacket("letters", 16, t0.bytes())}},
                            {1, {castPacket("wide", 16, t1.bytes())}}});
    ScoreWriter score;
    score.tracks(0).name("main");
    return body + std::string(1, '\x20') + scoreBlock({score.end()});
}

void makeWide(TEXTDATA *t) {
    t->style |= static_cast<int32_t>(0x80000000u);
    const uint32_t chars[] = {'a', 'b', 'c', 0};
    free(t->lines[0]);
    t->lines[0] = static_cast<char *>(malloc(sizeof chars));
    memcpy(t->lines[0], chars, sizeof chars);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const std::string body = castsBody();
    const std::vector<uint8_t> image(data + 1, data + size);
    LoadedMachine m(body, image, (data[0] & 1) != 0);
    if (!m.ready() || !m.player.CastCheck(1, 3)) return 0;
    makeWide(m.player.casts.texts[1]);
    m.player.MakeBackupCast();
    // Object 0's handler of event 0, three times: the state it leaves is met again.
    for (int round = 0; round < 3; ++round) {
        // A handler run directly takes a phase's statement budget.
        m.script->statementsLeft = m.script->statementBudget;
        if (m.script->ScriptExecute(0, 0, nullptr, 0) != 0 && m.script->fatal()) break;
    }
    m.script->CloseScript();
    return 0;
}
