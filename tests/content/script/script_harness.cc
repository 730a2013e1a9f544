// The script machine's test harness (see script_harness.h): the player set-up, the log reader that
// turns the bridge's report lines back into codes, and the planted MIDI status.
#include "tests/content/script/script_harness.h"

#include <android/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "content/bridge/pze_error.h"

namespace tavi::test::content {

namespace {

// The machine's codes, each with its own lowest bit, so that a report's text names one of them.
constexpr uint32_t kReportedCodes[] = {
    kScErrInvalidType,  kScErrInvalidOperation, kScErrInvalidValue,   kScErrInvalidTrack,
    kScErrInvalidScore, kScErrInvalidCast,      kScErrStringPosition, kScErrArrayIndex,
    kScErrHalted,       kScErrNotImplemented,   kScErrVarType,        kScErrEvaluate,
    kScErrCode,         kScErrCallStack,        kScErrStack,
};

// Reads "SCRERR: <text> [codepos=0x<position>] ..." lines back into codes and keeps the lines
// the script writes under its own tag.
void readLog(int, const char *tag, const char *text, void *context) {
    ScriptHarness *h = static_cast<ScriptHarness *>(context);
    if (strcmp(tag, "prismengine-script") == 0) {
        h->debugLines.emplace_back(text);
        return;
    }
    static const char kPrefix[] = "SCRERR: ";
    static const char kPosition[] = " [codepos=0x";
    const std::string line(text);
    if (line.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return;
    const size_t at = line.find(kPosition);
    if (at == std::string::npos) return;
    const std::string name = line.substr(sizeof kPrefix - 1, at - (sizeof kPrefix - 1));
    uint32_t code = 0;
    for (uint32_t c : kReportedCodes) {
        if (name == pzeScriptErrorText(c)) code = c;
    }
    const int32_t position =
        static_cast<int32_t>(strtol(line.c_str() + at + sizeof kPosition - 1, nullptr, 16));
    h->raised.push_back({code, position});
}

// With TAVI_SCRIPT_SEED_DIR set, every image a test loads is also written there, behind the fuzz
// target's three settings bytes, as a seed of the image fuzzer's corpus.
void writeSeed(const std::vector<uint8_t> &bytes, const CPlayer &p, bool debugOff) {
    const char *dir = getenv("TAVI_SCRIPT_SEED_DIR");
    if (dir == nullptr) return;
    static int counter = 0;
    const std::string path = std::string(dir) + "/seed_" + std::to_string(counter++);
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr) return;
    const uint8_t settings[3] = {p.numberFormat, p.contentEncoding, static_cast<uint8_t>(debugOff)};
    fwrite(settings, 1, sizeof settings, out);
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
}

}  // namespace

HarnessPlayer::HarnessPlayer(PZE_INSTANCE *owner, CStage *stageOf)
    : CPlayer(owner, 0, stageOf, nullptr, nullptr) {
    snprintf(projectFileName, sizeof projectFileName, "a.pze");
    snprintf(projectDirectory, sizeof projectDirectory, "/p/");
    for (int32_t &t : pickedTrack) t = -1;
    // A started project of 30 frames a second.
    framesPerSecond = 30;
    frameInterval = 1000 / 30;
}

HarnessPlayer::~HarnessPlayer() {
    // Everything lent stays the test's own.
    scores = nullptr;
    scoreCount = 0;
    renderScores = nullptr;
    renderScoreCount = 0;
}

int HarnessPlayer::addScore(int trackCount, int frames, int object) {
    SCORE s = {};
    s.trackCount = trackCount;
    s.length = frames;
    s.nextFrame = 1;
    scoreStore.push_back(s);
    std::vector<TRACK> list(static_cast<size_t>(trackCount) + 1);
    for (int t = 0; t < trackCount; ++t) {
        tables.emplace_back(static_cast<size_t>(frames) + 1, static_cast<int16_t>(object));
        list[t].scriptCount = frames;
        list[t].renderIndex = -1;
    }
    tracks.push_back(std::move(list));
    publish();
    return static_cast<int>(scoreStore.size()) - 1;
}

void HarnessPlayer::publish() {
    size_t table = 0;
    for (size_t s = 0; s < scoreStore.size(); ++s) {
        scoreStore[s].tracks = tracks[s].data();
        for (int t = 0; t < scoreStore[s].trackCount; ++t)
            tracks[s][t].scriptTable = tables[table++].data();
    }
    scores = scoreStore.data();
    scoreCount = static_cast<int32_t>(scoreStore.size());
    renderTable_.clear();
    for (RENDERSCORE &r : renderStore) renderTable_.push_back(&r);
    renderScores = renderTable_.data();
    renderScoreCount = static_cast<int32_t>(renderTable_.size());
}

int RecordingBrowser::Script_URLExecute(const char *url, void *context) {
    urls.emplace_back(url);
    contexts.push_back(context);
    return 0;
}

ScriptHarness::ScriptHarness() : player(&instance, &stage) {
    instance.infoLog = 1;  // the script's debug lines are written
    stage.options = &player.stageOption;
    tavi_log_set_sink(readLog, this);
    script = new CScript(&stage, &player, nullptr, &browser);
}

ScriptHarness::~ScriptHarness() {
    script->ReleaseScript();
    delete script;
    tavi_log_set_sink(nullptr, nullptr);
}

int32_t ScriptHarness::loadBytes(std::vector<uint8_t> bytes, bool debugOff) {
    player.stageOption.scriptFlags = debugOff ? 1 : 0;
    writeSeed(bytes, player, debugOff);
    image = std::move(bytes);
    return script->InitScript(image.data(), static_cast<int>(image.size()));
}

int32_t ScriptHarness::load(const ScriptAssembler &a, bool debugOff) {
    return loadBytes(a.build(), debugOff);
}

int32_t ScriptHarness::run(int entry, std::vector<int> args) {
    std::vector<Variant> values(args.size());
    for (size_t k = 0; k < args.size(); ++k) values[k] = args[k];
    return script->DirectFunction(entry, values.data(), static_cast<int>(values.size()), nullptr);
}

std::vector<RaisedCode> ScriptHarness::takeRaised() {
    std::vector<RaisedCode> r = std::move(raised);
    raised.clear();
    return r;
}

bool ScriptHarness::raisedCode(uint32_t code) const {
    for (const RaisedCode &r : raised) {
        if (r.code == code) return true;
    }
    return false;
}

}  // namespace tavi::test::content

// The MIDI end has no player operation yet: the harness plants it.
int ScriptPlayerMidiStatus(CPlayer *player, int *ended) {
    auto *p = static_cast<tavi::test::content::HarnessPlayer *>(player);
    *ended = p->midiEnded;
    p->midiEnded = 0;
    return 0;
}
