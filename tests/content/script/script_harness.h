// The script machine's test harness: a machine over a real player and a stage without a back end,
// as the player's own timeline tests set them up (scores, tracks and render records owned by the
// test and borrowed by the player), bound through the host bridge's own binding. The bridge's
// reporters write to the engine's log, which the harness reads back: raised codes with their code
// positions, the script's debug lines; URL requests reach a recording browser, and the MIDI end is
// planted. Tests load an assembled image, run phases, single bodies or expressions, and read
// globals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "content/base/pze_instance.h"
#include "content/bridge/rj_browser_if.h"
#include "content/player/pz_player.h"
#include "content/script/pz_script.h"
#include "content/stage/pz_stage.h"
#include "tests/content/support/script_assembler.h"

namespace tavi::test::content {

struct RaisedCode {
    uint32_t code;
    int32_t position;
};

// The player the machine runs over, with the scores and tracks it borrows from the test.
class HarnessPlayer : public CPlayer {
  public:
    HarnessPlayer(PZE_INSTANCE *instance, CStage *stage);
    ~HarnessPlayer();

    // Adds a score of `tracks` tracks whose cells at every frame run object `object` (-1: none);
    // returns its number.
    int addScore(int trackCount, int frames, int object);
    // Lends the player the score, track and render tables (after every change to them).
    void publish();

    std::vector<SCORE> scoreStore;
    std::vector<std::vector<TRACK>> tracks;
    std::vector<std::vector<int16_t>> tables;  // one per track, by score then track
    std::vector<RENDERSCORE> renderStore;
    int midiEnded = 0;  // what the next MIDI status query reports (then cleared)

  private:
    std::vector<RENDERSCORE *> renderTable_;
};

// A browser that keeps the URLs it is asked to open and the context given with each.
class RecordingBrowser : public CRJBrowserIf {
  public:
    int Script_URLExecute(const char *url, void *context) override;
    int Script_URLJumpRequest(const char *, const char *) override { return 0; }
    std::vector<std::string> urls;
    std::vector<void *> contexts;
};

class ScriptHarness {
  public:
    ScriptHarness();
    ~ScriptHarness();
    ScriptHarness(const ScriptHarness &) = delete;
    ScriptHarness &operator=(const ScriptHarness &) = delete;

    // Loads an image (kept by the harness); debugOff sets bit 0 of the stage's script flags.
    int32_t load(const ScriptAssembler &a, bool debugOff = false);
    int32_t loadBytes(std::vector<uint8_t> image, bool debugOff = false);
    // Runs the body at code position `entry` as a direct call with integer arguments.
    int32_t run(int entry, std::vector<int> args = {});
    int32_t phase(int type) { return script->ExecScript(type); }
    Variant &global(int n) { return script->globals->at(n); }
    // The raised codes so far (and clears them).
    std::vector<RaisedCode> takeRaised();
    bool raisedCode(uint32_t code) const;

    CStageNull stage;
    PZE_INSTANCE instance = {};
    HarnessPlayer player;
    RecordingBrowser browser;
    CScript *script = nullptr;
    std::vector<uint8_t> image;
    std::vector<RaisedCode> raised;
    std::vector<std::string> debugLines;
};

}  // namespace tavi::test::content
