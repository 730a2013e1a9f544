// Fuzz target of the script machine's operation handlers over a content the real loader reads.
// The first three bytes are the settings (number format, wide strings, debug flag off), the next
// four a direct-call entry (little-endian), the rest the code image, written into a fixed content:
// sound casts (embedded and external), a MIDI piece, a text cast and a score whose tracks are of
// the kinds the handlers touch (3D, 2D bitmap, cast, MIDI, 3D-sound, sound, material and movie
// tracks). The content is loaded from memory, its sounds made over a recording Java side, its
// render records built; the entry is called as a function, then the image runs through three frames
// of phases 1, 2 and 0 with the timeline stepping between them, and everything is released. The
// operation tests' rows are the seeds (their fixture writes them with TAVI_SEED_DIR set).
//
// The image names any path: the file layer's open hook accepts only paths inside this run's
// scratch folder (which is also the instance's temporary folder), so no file outside it is read,
// written or created.
#include <android/log.h>
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "content/base/pz_port.h"
#include "content/player/pz_player.h"
#include "content/script/pz_script.h"
#include "content/stage/pz_stage.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/script_assembler.h"
#include "tests/content/support/sound_double.h"
#include "tests/support/file_util.h"

namespace {

using tavi::test::content::ByteWriter;
using tavi::test::content::castPacket;
using tavi::test::content::castSection;
using tavi::test::content::ContentWriter;
using tavi::test::content::scoreBlock;
using tavi::test::content::ScoreWriter;
using tavi::test::content::ScriptSettings;
using tavi::test::content::SoundDouble;
using tavi::test::content::TrackWriter;

uint32_t g_clock = 1000;
uint32_t fuzzClock() { return g_clock; }
void fuzzSleep(uint32_t ms) { g_clock += ms; }

const std::string &scratch() {
    static const std::string dir = tavi::test::scratchDir("loaded_ops");
    return dir;
}

// Inside the scratch folder: below it by prefix, with no ".." segment anywhere.
bool insideScratch(const char *path, const char *) {
    const std::string &dir = scratch();
    if (dir.empty() || strncmp(path, dir.c_str(), dir.size()) != 0 || path[dir.size()] != '/')
        return false;
    return strstr(path, "/..") == nullptr;
}

// Removes what a run left in the scratch folder (temporary sounds, data files), keeping the
// external sound the content names.
void sweepScratch() {
    DIR *d = opendir(scratch().c_str());
    if (d == nullptr) return;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == "music.wav") continue;
        unlink((scratch() + "/" + name).c_str());
    }
    closedir(d);
}

void quiet(int, const char *, const char *, void *) {}

std::string track(int type, int cast, const std::vector<std::pair<int32_t, int32_t>> &events = {}) {
    TrackWriter t;
    t.parent(-1).length(4).type(type).cast(cast);
    if (!events.empty()) t.events(events);
    return t.end();
}

// The body before the script code; the same for every run.
const std::string &body() {
    static const std::string b = [] {
        ByteWriter pcm;
        pcm.u8(0).i32(0).u16(1).u16(1).i32(8000).i32(8000).u16(1).u16(8).u16(0).u16(0).i32(0);
        pcm.i32(16).raw("0123456789abcdef");
        const std::string wav = scratch() + "/music.wav";
        tavi::test::put(wav.c_str(), "RIFF");
        ByteWriter external;
        external.u8(248).text(wav).u8(1);
        ByteWriter midi;
        midi.u8(16).i32(4).u8(32).raw("MThd").u8(255);
        std::string out = ByteWriter().u8(0xE4).i32(3).u8(0xE5).i32(1).u8(0xEF).i32(2).bytes();
        out += castSection(kCastSound, {{0, {castPacket("beep", -1, pcm.bytes())}},
                                        {1, {castPacket("music", -1, external.bytes())}}});
        out += castSection(kCastMidi, {{0, {castPacket("tune", 0, midi.bytes())}}});
        ScoreWriter main;
        const int types[][2] = {{0, -1}, {2, -1}, {4, -1}, {11, 0}, {12, 1}, {15, -1}, {14, 0}};
        main.tracks(static_cast<int32_t>(std::size(types)) + 1).name("main");
        main.frameKinds(std::string("\x01\x03\x01\x04", 4));
        main.track(track(
            5, 0, {{0x70000000, 0}, {0x24000000, 0}, {int32_t(0x80000000), 9}, {0x18000000, 0}}));
        for (const auto &[type, cast] : types) main.track(track(type, cast));
        ScoreWriter second;
        second.tracks(1).name("intro").frameKinds(std::string("\x01\x01", 2));
        second.track(track(12, 0, {{0x1000000, 0}, {0x1200000, 0}}));
        out += '\x20' + scoreBlock({main.end(), second.end()});
        return out;
    }();
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 7 || scratch().empty()) return 0;
    const int32_t entry = static_cast<int32_t>(data[3] | data[4] << 8 | data[5] << 16 |
                                               static_cast<uint32_t>(data[6]) << 24);
    g_pzGetTimeHook = fuzzClock;
    g_pzSleepHook = fuzzSleep;
    g_pzOpenHook = insideScratch;
    tavi_log_set_sink(quiet, nullptr);
    ContentWriter w;
    w.stageSize(64, 48).propInt(18, 30);
    ScriptSettings{data[0] % 3, data[1] & 1, (data[2] & 1) != 0 ? 1 : 0}.properties(w);
    w.endProperties();
    w.body().raw(body());
    ScriptSettings::code(w, std::vector<uint8_t>(data + 7, data + size));
    w.endBody();
    const std::string bytes = w.build();

    SoundDouble java;
    PZE_INSTANCE instance{};
    instance.callbacks = &java;
    snprintf(instance.tempDir, sizeof instance.tempDir, "%s", scratch().c_str());
    SetThreadGlobals(&instance);
    CStageNull stage;
    {
        CPlayer player(&instance, 0, &stage, nullptr, nullptr);
        instance.player = &player;
        const int32_t loaded =
            player.LoadProjectFromMem(bytes.data(), static_cast<int>(bytes.size()));
        if (loaded == 0 && player.InitializeTrack() == 0 && player.SoundCastInit() == 0) {
            stage.options = &player.stageOption;
            CScript script(&stage, &player, nullptr, nullptr);
            instance.script = &script;
            if (script.InitScript(player.scriptCode, player.scriptCodeSize) == 0) {
                // A direct call outside the phases gets the same statement budget as a phase.
                script.statementsLeft = script.statementBudget;
                script.DirectFunction(entry, nullptr, 0, nullptr);
                for (int frame = 0; frame < 3; ++frame) {
                    g_clock += 40;
                    if (frame > 0) {
                        script.ExecScript(1);
                        script.ExecScript(2);
                    }
                    script.ExecScript(0);
                    player.MakeScore();
                }
                script.CloseScript();
            }
            script.ReleaseScript();
            instance.script = nullptr;
        }
        player.ReleaseSound();
        player.ReleaseMidi();
        player.ReleaseProject();
        instance.player = nullptr;
    }
    SetThreadGlobals(nullptr);
    sweepScratch();
    tavi_log_set_sink(nullptr, nullptr);
    g_pzOpenHook = nullptr;
    g_pzGetTimeHook = nullptr;
    g_pzSleepHook = nullptr;
    return 0;
}
