// Fuzz target of the cast-property operations: any code image whose handler of object 0's event 0
// runs three times over a
// content the real loader read, with a model of two sectors (texture slots, names), a bitmap, a
// bitmap naming an external file, a texture with a parameter record, a text of three lines and a
// text made of 32-bit characters, and the player's backup copies. The run's working folder holds
// a sector file "g.sec" (one triangle) and a broken one "bad.sec", so sector files named
// relatively are read. The first byte holds the debug flag; the rest is the image, whose handler
// of object 0's event 0 runs three times. Only the model, bitmap, texture and text handlers are
// linked, so every other operation is absent and ends the run; a fuzzed file name can only be
// read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "tests/content/script/cast_property_contents.h"
#include "tests/content/script/loaded_machine.h"
#include "tests/content/support/content_writer.h"
#include "tests/support/file_util.h"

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

// A scratch folder with the two sector files, made once per process and removed when it exits.
// Each run works in it and goes back to the fuzzer's own folder afterwards, where the fuzzer keeps
// its corpus by relative names.
struct SectorFolder {
    std::string dir = tavi::test::scratchDir("script_casts");
    int fd = dir.empty() ? -1 : make(dir);
    ~SectorFolder() {
        if (fd >= 0) close(fd);
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    static int make(const std::string &dir);
};

int SectorFolder::make(const std::string &dir) {
    GeometryBlock g;
    g.positions = {0, 0, 0, 2, 0, 0, 0, 2, 0};
    g.indices = {0, 1, 2};
    g.polygons = 1;
    std::ofstream(dir + "/g.sec", std::ios::binary) << sectorFile(g);
    std::ofstream(dir + "/bad.sec", std::ios::binary) << "not a sector file";
    return open(dir.c_str(), O_RDONLY | O_DIRECTORY);
}

void fuzzOne(const std::string &body, const uint8_t *data, size_t size) {
    const std::vector<uint8_t> image(data + 1, data + size);
    LoadedMachine m(body, image, (data[0] & 1) != 0);
    if (!m.ready() || !m.player.CastCheck(1, 3)) return;
    makeWide(m.player.casts.texts[1]);
    m.player.MakeBackupCast();
    // Object 0's handler of event 0, three times: the state it leaves is met again.
    for (int round = 0; round < 3; ++round) {
        // A handler run directly takes a phase's statement budget.
        m.script->statementsLeft = m.script->statementBudget;
        if (m.script->ScriptExecute(0, 0, nullptr, 0) != 0 && m.script->fatal()) break;
    }
    m.script->CloseScript();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const std::string body = castsBody();
    static const SectorFolder folder;
    static const int home = open(".", O_RDONLY | O_DIRECTORY);
    if (folder.fd < 0 || home < 0 || fchdir(folder.fd) != 0) abort();
    fuzzOne(body, data, size);
    if (fchdir(home) != 0) abort();
    return 0;
}
