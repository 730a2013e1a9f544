// Fuzz target of the operation handlers over a real player: the input is a script code image,
// loaded with a fixed content that has one cast of each kind the cast, viewport and system
// operations reach (a texture, a camera, a light, particle and procedural casts, one of each
// with short or absent number blocks) and start backups. The image's frame-end and cell phases
// run for three frames, then the machine is closed. The project folder does not exist, so data
// files named relatively are refused.
#include <android/log.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "content/player/pz_player.h"
#include "content/script/pz_script.h"
#include "content/stage/pz_stage.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/script_assembler.h"

namespace {

using tavi::test::content::ByteWriter;
using tavi::test::content::castPacket;
using tavi::test::content::castSection;
using tavi::test::content::ContentWriter;
using tavi::test::content::scoreBlock;
using tavi::test::content::ScoreWriter;
using tavi::test::content::ScriptSettings;
using tavi::test::content::TrackWriter;

uint32_t g_clock = 1000;
uint32_t fuzzClock() { return g_clock; }
void fuzzSleep(uint32_t ms) { g_clock += ms; }

void block(ByteWriter &w, int tag, int count) {
    w.u8(tag).i32(count);
    for (int i = 0; i < count; ++i) w.i32(i);
}

std::string body() {
    ByteWriter header;
    header.i32(40).i32(1).i32(1).u8(1).u8(0).u8(32).u8(0).i32(0).i32(4).i32(0).i32(0).i32(0).i32(0);
    ByteWriter texture;
    texture.u8(50).i32(0).i32(40).raw(header.bytes()).i32(4).raw("\x01\x02\x03\x04").u8(255);
    ByteWriter camera;
    camera.u8(38).f32(90.0f).u8(33).i32(0x332211).u8(255);
    ByteWriter light;
    light.u8(16).u8(2).u8(17).u8(1).u8(2).u8(3).u8(255);
    ByteWriter particle;
    particle.u8(16).i32(0);
    block(particle, 17, 4);
    block(particle, 18, 2);
    block(particle, 19, 10);
    block(particle, 20, 50);
    particle.u8(255);
    ByteWriter procedural;
    block(procedural, 49, 10);
    block(procedural, 50, 4);
    block(procedural, 51, 10);
    block(procedural, 52, 10);
    procedural.u8(255);
    ByteWriter shortProcedural;
    block(shortProcedural, 49, 2);
    shortProcedural.u8(255);
    ScoreWriter s;
    s.tracks(2).name("main").frameKinds(std::string("\x00\x00", 2));
    for (int k = 0; k < 2; ++k) {
        TrackWriter t;
        t.parent(-1).length(2).type(0).cast(-1);
        tavi::test::content::scriptTrack(t, {0, 0});
        s.track(t.end());
    }
    ByteWriter sizes;
    sizes.u8(0xE1).i32(1).u8(0xE7).i32(1).u8(0xE8).i32(1).u8(0xED).i32(2);
    sizes.u8(0xEE).u8(0).i32(2).u8(0xEF).i32(1);
    std::string out = sizes.bytes();
    out += castSection(1, {{0, {castPacket("tex", 16, texture.bytes())}}});
    out += castSection(7, {{0, {castPacket("cam", 0, camera.bytes())}}});
    out += castSection(8, {{0, {castPacket("lamp", 0, light.bytes())}}});
    out += castSection(26, {{0, {castPacket("p", 0, particle.bytes())}},
                            {1, {castPacket("bare", 0, ByteWriter().u8(255).bytes())}}});
    out += castSection(29, {{0, {castPacket("g", 0, procedural.bytes())}},
                            {1, {castPacket("short", 0, shortProcedural.bytes())}}});
    return out + std::string(1, '\x20') + scoreBlock({s.end()});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string kBody = body();
    tavi_log_set_sink([](int, const char *, const char *, void *) {}, nullptr);
    g_pzGetTimeHook = fuzzClock;
    g_pzSleepHook = fuzzSleep;
    ContentWriter w;
    w.stageSize(64, 48);
    ScriptSettings{0, 0, 1}.properties(w);
    w.endProperties();
    w.body().raw(kBody);
    ScriptSettings::code(
        w, std::vector<uint8_t>(data, data + size));  // the image, as the content carries it
    w.endBody();
    const std::string bytes = w.build();
    CStageNull stage;
    CPlayer player(nullptr, 0, &stage, nullptr, nullptr);
    if (player.LoadProjectFromMem(bytes.data(), static_cast<int>(bytes.size())) == 0) {
        snprintf(player.projectDirectory, sizeof player.projectDirectory, "%s",
                 "/nonexistent-fuzz-folder/");
        stage.options = &player.stageOption;
        if (player.InitializeTrack() == 0 && player.MakeBackupCast() == 0) {
            CScript script(&stage, &player, nullptr, nullptr);
            if (script.InitScript(player.scriptCode, player.scriptCodeSize) == 0) {
                for (int frame = 0; frame < 3; ++frame) {
                    g_clock += 40;
                    if (frame > 0) {
                        script.ExecScript(1);
                        script.ExecScript(2);
                    }
                    script.ExecScript(0);
                }
                script.CloseScript();
            }
            script.ReleaseScript();
        }
    }
    player.ReleaseProject();
    return 0;
}
