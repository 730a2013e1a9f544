// A script machine over a content the real loader read: the project's properties (the script
// flags turn the debug flag off), its casts and scores, and an assembled image. The machine's
// reports are collected from the engine's log, so a row can name the errors its operation raised.
// While a MediaDouble is current the content has an instance over it, and its sounds are made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "content/player/pz_player.h"
#include "content/script/pz_script.h"
#include "content/stage/pz_stage.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/script_assembler.h"

namespace tavi::test::content {

class LoadedMachine {
  public:
    // `body` holds the body's records before the script code (table sizes, score count, cast and
    // score sections); `debugOff` sets bit 0 of property 200.
    LoadedMachine(const std::string &body, const ScriptAssembler &a, bool debugOff = true);
    // The same with a code image given as bytes.
    LoadedMachine(const std::string &body, const std::vector<uint8_t> &image, bool debugOff = true);
    ~LoadedMachine();
    LoadedMachine(const LoadedMachine &) = delete;
    LoadedMachine &operator=(const LoadedMachine &) = delete;

    // Ends the body begun at `entry` with the marker statement mark = 1, loads the program over
    // `body` and runs it; `result` keeps what the run returned.
    // `before` runs between the load and the run.
    static std::unique_ptr<LoadedMachine> runMarked(
        ScriptAssembler &a, int entry, int mark, const std::string &body,
        const std::function<void(LoadedMachine &)> &before = nullptr);
    bool marked(int mark) { return global(mark).i == 1; }

    bool ready() const { return ready_; }
    int32_t result = -1;
    // Makes the render records of every track, as a project start does; false when refused.
    bool startTimeline();
    // The timeline record of (score, track), null for none.
    RENDERSCORE *timeline(int score, int track);
    // Runs the body at `entry` as a direct call.
    int32_t run(int32_t entry);
    Variant &global(int n) { return script->globals->at(n); }
    // The texts of the errors reported so far (and forgets them).
    std::vector<std::string> takeErrors();
    // The report text of each code, for comparing with takeErrors.
    static std::vector<std::string> texts(const std::vector<uint32_t> &codes);

    // The instance of a content loaded while a MediaDouble is current (the player has none
    // otherwise).
    PZE_INSTANCE instance{};
    CStageNull stage;
    CPlayer player;
    CScript *script = nullptr;
    std::vector<std::string> errors;

  private:
    bool ready_ = false;
};

}  // namespace tavi::test::content
