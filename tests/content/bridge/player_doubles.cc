// Recording doubles of the frame driver's neighbours (see player_doubles.h).
#include "tests/content/bridge/player_doubles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "content/base/pz_port.h"
#include "content/bridge/pze_input.h"
#include "content/bridge/pze_neighbours.h"
#include "content/net/rj_socket_script.h"
#include "content/player/pz_player.h"
#include "content/script/pz_script.h"
#include "content/stage/pz_stage.h"

namespace tavi::test::content {

// Each accessor keeps its object as a function-local static, built on first use, so the doubles
// and the test program reach one shared object whatever the order of static initialisation.
DriverScript &driverScript() {
    static DriverScript s;
    return s;
}
std::vector<std::string> &driverEvents() {
    static std::vector<std::string> e;
    return e;
}
int &driverFrame() {
    static int f = 0;
    return f;
}
uint32_t &driverClock() {
    static uint32_t t = 1000;
    return t;
}
PZE_INSTANCE *&driverInstance() {
    static PZE_INSTANCE *i = nullptr;
    return i;
}
// Assigns into the existing objects, so references a test already took from the accessors stay
// valid. The socket counters live in the script and return to zero with it.
void resetDriverDoubles() {
    driverScript() = DriverScript();
    driverEvents().clear();
    driverFrame() = 0;
    driverClock() = 1000;
    driverInstance() = nullptr;
}

}  // namespace tavi::test::content

using tavi::test::content::driverEvents;
using tavi::test::content::driverFrame;
using tavi::test::content::driverInstance;
using tavi::test::content::driverScript;

namespace {

// Kept by ProjectInit so that RenderStage can end the score later, with the user pointer handed
// back unchanged.
void (*g_endCallback)(void *) = nullptr;
void *g_endUser = nullptr;
// The text casts the player holds: addresses only, the doubles never look inside.
constexpr int kMaxTextCasts = 8;
// One byte per cast gives each a distinct address, and its distance from the start of the array is
// the cast's index.
char g_textCasts[kMaxTextCasts];
TEXTDATA *g_textTable[kMaxTextCasts];

void event(std::string text) { driverEvents().push_back(std::move(text)); }

}  // namespace

int32_t CPlayer::LoadProject(const char *path) {
    event(std::string("LoadProject(") + path + ")");
    const std::string &dir = driverScript().projectDirectory;
    strncpy(projectDirectory, dir.c_str(), sizeof projectDirectory - 1);
    // Set before the result is returned, so a test can reach the instance even when the scripted
    // load fails.
    driverInstance() = instance;
    if (driverScript().utf8Content) {  // as the loader does for content declaring UTF-8 texts
        contentEncoding = kPzEncodingUtf8;
        codePage = kPzCodePageUtf8;
    }
    return driverScript().loadResult;
}
int32_t CPlayer::StageInit(const RECT *window, const RECT *view, bool flag) {
    // Only whether each rectangle was given goes into the event, not its coordinates.
    event(std::string("StageInit(") + (window ? "rect" : "null") + ", " + (view ? "rect" : "null") +
          ", " + (flag ? "true" : "false") + ")");
    stage->stageWidth = driverScript().stageWidth;
    stage->stageHeight = driverScript().stageHeight;
    return 0;
}
int32_t CPlayer::ProjectInit(void (*endCallback)(void *), void *user, int backup, bool keep) {
    event("ProjectInit(" + std::to_string(backup) + ", " + (keep ? "true" : "false") + ")");
    g_endCallback = endCallback;
    g_endUser = user;
    frameInterval = driverScript().frameInterval;
    // The table has eight entries, so a script asking for 12 casts gets 8.
    casts.textCount = std::min(driverScript().textCasts, kMaxTextCasts);
    for (int i = 0; i < casts.textCount; ++i) {
        g_textTable[i] = reinterpret_cast<TEXTDATA *>(&g_textCasts[i]);
    }
    casts.texts = casts.textCount > 0 ? g_textTable : nullptr;
    const auto &rects = driverScript().viewports;
    // Rectangles beyond kStageViewports are dropped, and viewports without a rectangle keep their
    // earlier state.
    for (size_t i = 0; i < rects.size() && i < kStageViewports; ++i) {
        viewports[i].stageRect = rects[i];
        viewports[i].enabled = 1;
    }
    return 0;
}
POINT CPlayer::GetStageSize() {
    return POINT{driverScript().stageWidth, driverScript().stageHeight};
}
bool CPlayer::IsStageOK() { return stage != nullptr && stage->stageWidth > 0; }
void CPlayer::MakeScore() { event("MakeScore"); }
int32_t CPlayer::RenderStage() {
    event("RenderStage");
    // Counted before the hook and the end check, so the first rendered frame is 1 and the default
    // endAtFrame of -1 never matches.
    ++driverFrame();
    tavi::test::content::driverClock() += driverScript().workMs;
    // Runs before endAtFrame is read, so the hook can still choose the current frame as the last.
    if (driverScript().inFrame) driverScript().inFrame(instance);
    if (driverFrame() == driverScript().endAtFrame && g_endCallback != nullptr) {
        g_endCallback(g_endUser);
    }
    return 0;
}
void CPlayer::FrameTimeWait(void (*)()) {
    event("FrameTimeWait");
    // With catchUpFrames at 2, two calls set frameNotPresented to 1 and the third sets it to 0.
    // The callback argument is not used.
    if (driverScript().catchUpFrames > 0) {
        --driverScript().catchUpFrames;
        frameNotPresented = 1;
    } else {
        frameNotPresented = 0;
    }
}
// The pointer is into the script's own string, so changing jumpName or resetting the doubles can
// invalidate it.
const char *CPlayer::GetJumpProjectName() { return driverScript().jumpName.c_str(); }
void CPlayer::ReleaseProject() { event("ReleaseProject"); }
int32_t CPlayer::DLWindowProc(void *, uint32_t, intptr_t, intptr_t, int pointer) {
    event("DLWindowProc(" + std::to_string(pointer) + ")");
    return 0;
}

int32_t CScript::InitScript(uint8_t *, int) {
    event("InitScript");
    return 0;
}
int32_t CScript::ExecScript(int phase) {
    event("ExecScript(" + std::to_string(phase) + ")");
    // The key holds the frames rendered so far: a script run before the first RenderStage looks up
    // frame 0, not 1. A pair with no entry gives 0.
    auto found = driverScript().execResults.find({driverFrame(), phase});
    return found != driverScript().execResults.end() ? found->second : 0;
}
int CScript::CloseScript() {
    event("CloseScript");
    return 0;
}
void CScript::ReleaseScript() { event("ReleaseScript"); }

int32_t CStageInit(CStage *, PZE_INSTANCE *, uint8_t *, int) {
    return driverScript().stageInitResult;
}
int RJSocketScriptInitialize() {
    // Counts the attempt even when the scripted result is a failure.
    ++driverScript().socketStarts;
    return driverScript().socketInitResult;
}
void RJSocketScriptUninitialize() { ++driverScript().socketStops; }
void RenderLogo(CStage *) { event("RenderLogo"); }
void CheckCastPick(PZE_INSTANCE *) { event("CheckCastPick"); }
void UpdateTextVisible(TEXTDATA *text, bool rescaled) {
    const auto *at = reinterpret_cast<const char *>(text);
    // Subtracting the array's start turns the address back into an index, so the third cast prints
    // as 2. This holds only for pointers that ProjectInit put in the table.
    event("UpdateTextVisible(" + std::to_string(at - g_textCasts) + ", " +
          (rescaled ? "true" : "false") + ")");
}
void SetStageScaling(PZE_INSTANCE *instance) {
    char text[64];
    // %g drops trailing zeros, so scales of 1.5 and 1 are recorded as "SetStageScaling(1.5, 1)".
    snprintf(text, sizeof text, "SetStageScaling(%g, %g)", static_cast<double>(instance->scaleX),
             static_cast<double>(instance->scaleY));
    event(text);
}
