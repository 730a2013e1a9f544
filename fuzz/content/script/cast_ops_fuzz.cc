// Fuzz target of the operation handlers over a real player: the input is a script code image,
// loaded with the content of the camera, light, generator-cast and system operation tests (short
// and absent number blocks included, cells scripted) with a movie, a 3D sound, a listener, a MIDI
// record and the player's own file-movie record added, and start backups. The image's frame-end and
// cell phases run for three frames, then the machine is closed. The project folder does not exist,
// so data files named relatively are refused.
#include <android/log.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "content/player/pz_player.h"
#include "content/script/pz_script.h"
#include "content/stage/pz_stage.h"
#include "tests/content/script/cast_contents.h"

namespace {

using tavi::test::content::castsBody;
using tavi::test::content::ContentWriter;
using tavi::test::content::ScriptSettings;

uint32_t g_clock = 1000;
uint32_t fuzzClock() { return g_clock; }
void fuzzSleep(uint32_t ms) { g_clock += ms; }

// The MIDI record (a loaded one would need a file) and the file-movie record after the last movie
// cast, as a project start puts it there.
void addMediaRecords(CPlayer &player) {
    if (player.casts2.midis != nullptr && player.casts2.midis[0] == nullptr)
        player.casts2.midis[0] = static_cast<MIDIDATA *>(calloc(1, sizeof(MIDIDATA)));
    CASTTABLEBLOCK &c = player.casts;
    if (c.movies != nullptr && c.movies[c.movieCount] == nullptr)
        c.movies[c.movieCount] = static_cast<MOVIEDATA *>(calloc(1, sizeof(MOVIEDATA)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string kBody = castsBody(true, true);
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
        addMediaRecords(player);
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
