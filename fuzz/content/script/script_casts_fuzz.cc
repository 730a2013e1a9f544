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

#include "tests/content/script/cast_property_contents.h"
#include "tests/content/script/loaded_machine.h"

namespace {

using namespace tavi::test::content;

std::string castsBody() {
    std::string body =
        ByteWriter().u8(0xE0).i32(1).u8(0xE1).i32(1).u8(0xE2).i32(2).u8(0xE3).i32(2).bytes();
    body += ByteWriter().u8(0xEF).i32(1).bytes();
    body += castSection(0, {{0, {castPacket("robot", 1, casts::twoSectorModel(0))}}});
    body += castSection(1, {{0, {castPacket("tex", 16, casts::textureWithParams())}}});
    body += castSection(2, {{0, {castPacket("pal", 16, casts::paletteBitmap(false))}},
                            {1, {castPacket("ext", 16, casts::paletteBitmap(true), "ext.bmp")}}});
    body += castSection(3, {{0, {castPacket("letters", 16, casts::lettersText())}},
                            {1, {castPacket("wide", 16, casts::oneLineText("x"))}}});
    return body + casts::emptyScoreSection();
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
