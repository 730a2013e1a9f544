// Fuzz target of the script machine. The first three bytes are the settings (number format, wide
// strings, debug flag off), the rest the code image, in a heap block of exactly its size. The
// image is started, run through three frames of phases 1, 2 and 0 over a fixed content (scripted
// cells in two scores, a nested score, pointer and key input), closed, released and started
// again. The clock is the target's own and advances 40 ms a frame; a sleep advances it by the asked
// time without waiting, and fuzzing builds give every phase a statement budget, so endless and
// sleeping scripts end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tests/content/script/script_harness.h"

namespace {

using tavi::test::content::ScriptHarness;

uint32_t g_clock = 1000;
uint32_t fuzzClock() { return g_clock; }
void fuzzSleep(uint32_t ms) { g_clock += ms; }

void setUpContent(ScriptHarness &h) {
    h.player.addScore(3, 4, 0);
    h.player.addScore(2, 4, 1);
    h.player.tables[1].assign(h.player.tables[1].size(), 2);
    h.player.tracks[0][2].type = 10;
    h.player.tracks[0][2].castIndex = 1;
    RENDERSCORE r = {};
    r.scoreNumber = 0;
    r.trackNumber = 1;
    h.player.renderStore.push_back(r);
    h.player.publish();
}

void input(ScriptHarness &h, int frame) {
    h.player.pointerEvents[0] = 0x8 | 0x200 | 0x400 | 0x800 | 0x2000 | 0x1000;
    h.player.pointerEvents[1] = 0x40;
    h.player.pickedTrack[0] = frame % 2 == 0 ? 0 : -1;
    h.player.keyDown.count = 2;
    h.player.keyDown.codes[0] = 0x141;
    h.player.keyDown.codes[1] = 0x20;
    h.player.keyUp.count = 1;
    h.player.keyUp.codes[0] = 0x41;
    h.player.charCount = 1;
    h.player.chars[0] = 'a';
    for (SCORE &s : h.player.scoreStore) {
        s.currentFrame = frame % 4;
        s.nextFrame = (frame + 1) % 4;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    g_pzGetTimeHook = fuzzClock;
    g_pzSleepHook = fuzzSleep;
    ScriptHarness h;
    setUpContent(h);
    h.player.numberFormat = data[0] % 3;
    h.player.contentEncoding = data[1] & 1;
    const bool debugOff = (data[2] & 1) != 0;
    const size_t n = size - 3;
    std::unique_ptr<uint8_t[]> image(new uint8_t[n > 0 ? n : 1]);
    if (n > 0) memcpy(image.get(), data + 3, n);
    h.player.stageOption.scriptFlags = debugOff ? 1 : 0;
    for (int round = 0; round < 2; ++round) {
        if (h.script->InitScript(image.get(), static_cast<int>(n)) != 0) break;
        for (int frame = 0; frame < 3; ++frame) {
            input(h, frame);
            g_clock += 40;
            if (frame > 0) {
                h.script->ExecScript(1);
                h.script->ExecScript(2);
            }
            h.script->ExecScript(0);
        }
        h.script->CloseScript();
        h.script->ReleaseScript();
    }
    g_pzGetTimeHook = nullptr;
    g_pzSleepHook = nullptr;
    return 0;
}
