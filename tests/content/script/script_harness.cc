// The script machine's test harness (see script_harness.h) and its answers to the machine's
// neighbours.
#include "tests/content/script/script_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tavi::test::content {

HarnessPlayer *&currentHarnessPlayer() {
    static HarnessPlayer *p = nullptr;
    return p;
}

int HarnessPlayer::addScore(int trackCount, int frames, int object) {
    SCORE s = {};
    s.trackCount = trackCount;
    s.length = frames;
    s.nextFrame = 1;
    scores.push_back(s);
    std::vector<TRACK> list(static_cast<size_t>(trackCount) + 1);
    for (int t = 0; t < trackCount; ++t) {
        tables.emplace_back(static_cast<size_t>(frames) + 1, static_cast<int16_t>(object));
        list[t].scriptCount = frames;
        list[t].renderIndex = -1;
    }
    tracks.push_back(std::move(list));
    publish();
    return static_cast<int>(scores.size()) - 1;
}

void HarnessPlayer::publish() {
    size_t table = 0;
    for (size_t s = 0; s < scores.size(); ++s) {
        scores[s].tracks = tracks[s].data();
        for (int t = 0; t < scores[s].trackCount; ++t)
            tracks[s][t].scriptTable = tables[table++].data();
    }
    scoreTable = scores.data();
    scoreCount = static_cast<int32_t>(scores.size());
    renderTable.clear();
    for (RENDERSCORE &r : renderStore) renderTable.push_back(&r);
    renderRecords = renderTable.data();
    renderCount = static_cast<int32_t>(renderTable.size());
}

ScriptHarness::ScriptHarness() {
    currentHarnessPlayer() = &player;
    stage.options = &options;
    script = new CScript(&stage, reinterpret_cast<CPlayer *>(&player), nullptr,
                         reinterpret_cast<CRJBrowserIf *>(&player));
}

ScriptHarness::~ScriptHarness() {
    script->ReleaseScript();
    delete script;
    currentHarnessPlayer() = nullptr;
}

namespace {

// With TAVI_SCRIPT_SEED_DIR set, every image a test loads is also written there, behind the fuzz
// target's three settings bytes, as a seed of the image fuzzer's corpus.
void writeSeed(const std::vector<uint8_t> &bytes, const HarnessPlayer &p, bool debugOff) {
    const char *dir = getenv("TAVI_SCRIPT_SEED_DIR");
    if (dir == nullptr) return;
    static int counter = 0;
    const std::string path = std::string(dir) + "/seed_" + std::to_string(counter++);
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr) return;
    const uint8_t settings[3] = {p.numberFormat, p.stringEncoding, static_cast<uint8_t>(debugOff)};
    fwrite(settings, 1, sizeof settings, out);
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
}

}  // namespace

int32_t ScriptHarness::loadBytes(std::vector<uint8_t> bytes, bool debugOff) {
    options.scriptFlags = debugOff ? 1 : 0;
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
    std::vector<RaisedCode> r = std::move(player.raised);
    player.raised.clear();
    return r;
}

bool ScriptHarness::raisedCode(uint32_t code) const {
    for (const RaisedCode &r : player.raised) {
        if (r.code == code) return true;
    }
    return false;
}

}  // namespace tavi::test::content

using tavi::test::content::currentHarnessPlayer;
using tavi::test::content::HarnessPlayer;

bool ScriptBindPlayer(CPlayer *player, ScriptPlayerFields *f) {
    HarnessPlayer *p = reinterpret_cast<HarnessPlayer *>(player);
    if (p == nullptr) return false;
    *f = ScriptPlayerFields{};
    f->scores = &p->scoreTable;
    f->scoreCount = &p->scoreCount;
    f->viewports = p->viewports;
    f->framesPerSecond = &p->framesPerSecond;
    f->frameInterval = &p->frameInterval;
    f->flipOption = &p->flipOption;
    f->noClear = &p->noClear;
    f->pointerEvents = p->pointerEvents;
    f->pointerPos = p->pointerPos;
    f->pressPos = p->pressPos;
    f->pickedTrack = p->pickedTrack;
    f->pickedViewport = p->pickedViewport;
    f->keyDownCount = &p->keyDownCount;
    f->keyDownCodes = p->keyDown;
    f->keyUpCount = &p->keyUpCount;
    f->keyUpCodes = p->keyUp;
    f->charCount = &p->charCount;
    f->charCodes = p->chars;
    f->queueSize = 16;
    f->renderRecords = &p->renderRecords;
    f->renderCount = &p->renderCount;
    f->jumpProjectName = p->jumpName;
    f->projectFileName = p->fileName;
    f->projectDirectory = p->directory;
    f->nameSize = 1022;
    f->numberFormat = &p->numberFormat;
    f->stringEncoding = &p->stringEncoding;
    f->notifyPending = &p->notifyPending;
    f->notifyText = &p->notifyText;
    f->notifyNumbers = p->notifyNumbers;
    return true;
}

int32_t ErrorOutScript(uint32_t code, int, const char *, int32_t codepos) {
    if (HarnessPlayer *p = currentHarnessPlayer()) p->raised.push_back({code, codepos});
    return 17;
}

int32_t ErrorOut(int32_t code, int, const char *) { return code; }

void AndroidScriptDebugWrite(CPlayer *, const char *text) {
    if (HarnessPlayer *p = currentHarnessPlayer()) p->debugLines.emplace_back(text);
}

int ScriptBrowserUrlExecute(CRJBrowserIf *, const char *url, void *) {
    if (HarnessPlayer *p = currentHarnessPlayer()) p->urls.emplace_back(url);
    return 0;
}

int ScriptPlayerEvtState(CPlayer *player, int pointer) {
    HarnessPlayer *p = reinterpret_cast<HarnessPlayer *>(player);
    return ((p->pointerEvents[pointer] & 8) != 0 ? 8 : 0) + (pointer << 16);
}

uint32_t ScriptPlayerKeyState(CPlayer *player, int) {
    HarnessPlayer *p = reinterpret_cast<HarnessPlayer *>(player);
    ++p->keyStateAsks;
    return p->keyDown255 != 0 ? 0xFFFF8000u : 0;
}

int ScriptPlayerMidiStatus(CPlayer *player, int *ended) {
    HarnessPlayer *p = reinterpret_cast<HarnessPlayer *>(player);
    *ended = p->midiEnded;
    p->midiEnded = 0;
    return 0;
}
