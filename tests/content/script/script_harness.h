// The script machine's test harness: a machine over a stage without a back end and a player
// record of the harness's own (scores, tracks, viewports, pointers and key queues), with the
// machine's neighbours answered here: raised codes are recorded with their code positions, debug
// lines and URL requests are kept, the MIDI end is planted. Tests load an assembled image, run
// phases, single bodies or expressions, and read globals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "content/script/pz_script.h"
#include "content/stage/pz_stage.h"
#include "tests/content/support/script_assembler.h"

namespace tavi::test::content {

struct RaisedCode {
    uint32_t code;
    int32_t position;
};

// The player record the harness binds the machine to.
struct HarnessPlayer {
    std::vector<SCORE> scores;
    std::vector<std::vector<TRACK>> tracks;
    std::vector<std::vector<int16_t>> tables;  // one per track, by score then track
    SCORE *scoreTable = nullptr;
    int32_t scoreCount = 0;
    STAGEVIEWPORT viewports[kStageViewports] = {};
    int32_t framesPerSecond = 30;
    int32_t frameInterval = 33;
    uint8_t flipOption = 0;
    uint8_t noClear = 0;
    int32_t pointerEvents[kScriptPointers] = {};
    POINT pointerPos[kScriptPointers] = {};
    POINT pressPos[kScriptPointers] = {};
    int32_t pickedTrack[kScriptPointers] = {-1, -1, -1, -1, -1};
    int32_t pickedViewport[kScriptPointers] = {};
    int32_t keyDownCount = 0;
    uint16_t keyDown[16] = {};
    int32_t keyUpCount = 0;
    uint16_t keyUp[16] = {};
    int32_t charCount = 0;
    uint16_t chars[16] = {};
    std::vector<RENDERSCORE> renderStore;
    std::vector<RENDERSCORE *> renderTable;
    RENDERSCORE **renderRecords = nullptr;
    int32_t renderCount = 0;
    char jumpName[1022] = {};
    char fileName[1022] = "a.pze";
    char directory[1022] = "/p/";
    uint8_t numberFormat = 0;
    uint8_t stringEncoding = 0;
    uint8_t notifyPending = 0;
    char *notifyText = nullptr;
    int32_t notifyNumbers[2] = {};
    int midiEnded = 0;
    uint8_t keyDown255 = 0;
    int keyStateAsks = 0;
    std::vector<std::string> urls;
    std::vector<std::string> debugLines;
    std::vector<RaisedCode> raised;

    // Adds a score of `tracks` tracks whose cells at every frame run object `object` (-1: none);
    // returns its number.
    int addScore(int trackCount, int frames, int object);
    // Makes the score and track tables the machine sees (after every addScore).
    void publish();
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

    HarnessPlayer player;
    CStageNull stage;
    STAGEOPTION options = {};
    CScript *script = nullptr;
    std::vector<uint8_t> image;
};

// The harness the neighbours answer for.
HarnessPlayer *&currentHarnessPlayer();

}  // namespace tavi::test::content
