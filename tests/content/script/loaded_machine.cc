// The loaded-content fixture of the operation tests (see loaded_machine.h).
#include "tests/content/script/loaded_machine.h"

#include <android/log.h>

#include <cstdio>
#include <cstdlib>

#include "content/bridge/pze_error.h"
#include "tests/content/script/media_double.h"

namespace tavi::test::content {

namespace {

// Log sink that keeps only script errors, cut down to their message: "SCRERR: Halted.
// [codepos=0x000010]" is stored as "Halted.". The context must be a live LoadedMachine.
void collect(int, const char *, const char *text, void *context) {
    static const char kPrefix[] = "SCRERR: ";
    static const char kEnd[] = " [codepos=";
    const std::string line(text);
    if (line.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return;
    const size_t end = line.find(kEnd);
    // A line without a position keeps everything after the prefix.
    static_cast<LoadedMachine *>(context)->errors.push_back(
        line.substr(sizeof kPrefix - 1,
                    end == std::string::npos ? std::string::npos : end - (sizeof kPrefix - 1)));
}

// Builds the content image in memory: properties first, then the caller's raw body sections, then
// the script code. debugOff becomes script flag 1.
std::string project(const std::string &body, const std::vector<uint8_t> &image, bool debugOff) {
    ContentWriter w;
    w.stageSize(64, 48);
    ScriptSettings{0, 0, debugOff ? 1 : 0}.properties(w);
    w.endProperties();
    w.body().raw(body);
    ScriptSettings::code(w, image);
    w.endBody();
    return w.build();
}

// The instance of a content played over the current sound double, or null.
PZE_INSTANCE *withMedia(PZE_INSTANCE *instance) {
    // A null result becomes the player's instance, and the constructor and destructor test it to
    // skip the sound and thread-global steps.
    MediaDouble *media = MediaDouble::current();
    if (media == nullptr) return nullptr;
    instance->callbacks = media;
    snprintf(instance->tempDir, sizeof instance->tempDir, "%s", media->tempDir.c_str());
    return instance;
}

}  // namespace

LoadedMachine::LoadedMachine(const std::string &body, const ScriptAssembler &a, bool debugOff)
    : LoadedMachine(body, a.build(), debugOff) {}

// withMedia writes into `instance` while `player` is being initialised, so `instance` must be
// declared before `player` in the class.
LoadedMachine::LoadedMachine(const std::string &body, const std::vector<uint8_t> &image,
                             bool debugOff)
    : player(withMedia(&instance), 0, &stage, nullptr, nullptr) {
    // Registered before loading, so that errors logged during the load are collected too.
    tavi_log_set_sink(collect, this);
    if (player.instance != nullptr) {
        instance.player = &player;
        SetThreadGlobals(&instance);
    }
    const std::string bytes = project(body, image, debugOff);
    // Each early return skips creating the script, so callers must check ready() before running
    // anything.
    if (player.LoadProjectFromMem(bytes.data(), static_cast<int>(bytes.size())) != 0) return;
    if (player.instance != nullptr && player.SoundCastInit() != 0) return;
    stage.options = &player.stageOption;
    // Created only after the load, because InitScript takes the code and size the player has
    // loaded.
    script = new CScript(&stage, &player, nullptr, nullptr);
    ready_ = script->InitScript(player.scriptCode, player.scriptCodeSize) == 0;
}

// The script goes first because it was set up on the player's code and stage. The sink is removed
// last, so messages logged during teardown still reach a live object.
LoadedMachine::~LoadedMachine() {
    if (script != nullptr) {
        script->ReleaseScript();
        delete script;
    }
    player.ReleaseProject();
    if (player.instance != nullptr) SetThreadGlobals(nullptr);
    tavi_log_set_sink(nullptr, nullptr);
}

namespace {

// With TAVI_SEED_DIR set, each row's settings, entry and code image go to a file of that folder,
// as the loaded-content fuzz target reads its input: the rows become its seeds.
void writeSeed(const std::vector<uint8_t> &image, int32_t entry) {
    // Numbering starts at 1 in each process, so another run into the same folder overwrites the
    // earlier rows.
    static int count = 0;
    const char *dir = getenv("TAVI_SEED_DIR");
    if (dir == nullptr) return;
    char path[512];
    snprintf(path, sizeof path, "%s/row%05d", dir, ++count);
    FILE *f = fopen(path, "wb");
    if (f == nullptr) return;
    const uint8_t settings[3] = {0, 0, 1};
    fwrite(settings, 1, sizeof settings, f);
    // Written byte by byte, lowest first, whatever the host's byte order: 0x1234 becomes 34 12 00
    // 00.
    const uint8_t at[4] = {static_cast<uint8_t>(entry), static_cast<uint8_t>(entry >> 8),
                           static_cast<uint8_t>(entry >> 16), static_cast<uint8_t>(entry >> 24)};
    fwrite(at, 1, sizeof at, f);
    fwrite(image.data(), 1, image.size(), f);
    fclose(f);
}

}  // namespace

// Finishes the body the caller left open, then loads and runs it. The caller must have started the
// body at `entry` and must not end it, or the mark assignment would fall outside it.
std::unique_ptr<LoadedMachine> LoadedMachine::runMarked(
    ScriptAssembler &a, int entry, int mark, const std::string &body,
    const std::function<void(LoadedMachine &)> &before) {
    a.assignInt(mark, 1);
    a.endBody();
    const std::vector<uint8_t> image = a.build();
    // Written before the machine is loaded, so a row that crashes still leaves its seed behind.
    writeSeed(image, a.at(entry));
    auto m = std::make_unique<LoadedMachine>(body, a);
    // A machine that failed to load is returned without being run, so `result` says nothing until
    // ready() has been checked.
    if (!m->ready()) return m;
    if (before) before(*m);
    m->result = m->run(a.at(entry));
    return m;
}

bool LoadedMachine::startTimeline() { return player.InitializeTrack() == 0; }

// Null when the score and track have no render score in range. The pointer leads into the player's
// own array, so the caller must not free it.
RENDERSCORE *LoadedMachine::timeline(int score, int track) {
    const int r = player.ScoreNumToRSNum(score, track);
    if (r < 0 || r >= player.renderScoreCount) return nullptr;
    return &player.renderBlock[r];
}

int32_t LoadedMachine::run(int32_t entry) {
    return script->DirectFunction(entry, nullptr, 0, nullptr);
}

std::vector<std::string> LoadedMachine::takeErrors() {
    std::vector<std::string> r = std::move(errors);
    // A moved-from vector has unspecified contents; clearing it makes sure the next call returns
    // only later errors.
    errors.clear();
    return r;
}

// Gives the texts in the order of the codes, duplicates included, without the prefix and position
// that collect strips from logged errors.
std::vector<std::string> LoadedMachine::texts(const std::vector<uint32_t> &codes) {
    std::vector<std::string> r;
    for (uint32_t c : codes) r.emplace_back(pzeScriptErrorText(c));
    return r;
}

}  // namespace tavi::test::content
