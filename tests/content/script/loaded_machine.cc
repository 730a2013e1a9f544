// The loaded-content fixture of the operation tests (see loaded_machine.h).
#include "tests/content/script/loaded_machine.h"

#include <android/log.h>

#include "content/bridge/pze_error.h"

namespace tavi::test::content {

namespace {

void collect(int, const char *, const char *text, void *context) {
    static const char kPrefix[] = "SCRERR: ";
    static const char kEnd[] = " [codepos=";
    const std::string line(text);
    if (line.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return;
    const size_t end = line.find(kEnd);
    static_cast<LoadedMachine *>(context)->errors.push_back(
        line.substr(sizeof kPrefix - 1,
                    end == std::string::npos ? std::string::npos : end - (sizeof kPrefix - 1)));
}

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

}  // namespace

LoadedMachine::LoadedMachine(const std::string &body, const ScriptAssembler &a, bool debugOff)
    : LoadedMachine(body, a.build(), debugOff) {}

LoadedMachine::LoadedMachine(const std::string &body, const std::vector<uint8_t> &image,
                             bool debugOff)
    : player(nullptr, 0, &stage, nullptr, nullptr) {
    tavi_log_set_sink(collect, this);
    const std::string bytes = project(body, image, debugOff);
    if (player.LoadProjectFromMem(bytes.data(), static_cast<int>(bytes.size())) != 0) return;
    stage.options = &player.stageOption;
    script = new CScript(&stage, &player, nullptr, nullptr);
    ready_ = script->InitScript(player.scriptCode, player.scriptCodeSize) == 0;
}

LoadedMachine::~LoadedMachine() {
    if (script != nullptr) {
        script->ReleaseScript();
        delete script;
    }
    player.ReleaseProject();
    tavi_log_set_sink(nullptr, nullptr);
}

std::unique_ptr<LoadedMachine> LoadedMachine::runMarked(
    ScriptAssembler &a, int entry, int mark, const std::string &body,
    const std::function<void(LoadedMachine &)> &before) {
    a.assignInt(mark, 1);
    a.endBody();
    auto m = std::make_unique<LoadedMachine>(body, a);
    if (!m->ready()) return m;
    if (before) before(*m);
    m->result = m->run(a.at(entry));
    return m;
}

bool LoadedMachine::startTimeline() { return player.InitializeTrack() == 0; }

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
    errors.clear();
    return r;
}

std::vector<std::string> LoadedMachine::texts(const std::vector<uint32_t> &codes) {
    std::vector<std::string> r;
    for (uint32_t c : codes) r.emplace_back(pzeScriptErrorText(c));
    return r;
}

}  // namespace tavi::test::content
