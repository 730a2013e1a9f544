// Recording doubles of the frame driver's neighbours (see player_doubles.h).
#include "tests/content/bridge/player_doubles.h"

#include <cstring>

#include "content/base/pz_port.h"
#include "content/bridge/pze_neighbours.h"
#include "content/player/pz_player.h"
#include "content/script/pz_script.h"

namespace tavi::test::content {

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
void resetDriverDoubles() {
    driverScript() = DriverScript();
    driverEvents().clear();
    driverFrame() = 0;
    driverClock() = 1000;
}

}  // namespace tavi::test::content

using tavi::test::content::driverEvents;
using tavi::test::content::driverFrame;
using tavi::test::content::driverScript;

namespace {

void (*g_endCallback)(void *) = nullptr;
void *g_endUser = nullptr;

void event(std::string text) { driverEvents().push_back(std::move(text)); }

}  // namespace

int32_t CPlayer::LoadProject(const char *path) {
    event(std::string("LoadProject(") + path + ")");
    const std::string &dir = driverScript().projectDirectory;
    strncpy(projectDirectory, dir.c_str(), sizeof projectDirectory - 1);
    return driverScript().loadResult;
}
int32_t CPlayer::StageInit(const RECT *window, const RECT *view, bool flag) {
    event(std::string("StageInit(") + (window ? "rect" : "null") + ", " + (view ? "rect" : "null") +
          ", " + (flag ? "true" : "false") + ")");
    return 0;
}
int32_t CPlayer::ProjectInit(void (*endCallback)(void *), void *user, int backup, bool keep) {
    event("ProjectInit(" + std::to_string(backup) + ", " + (keep ? "true" : "false") + ")");
    g_endCallback = endCallback;
    g_endUser = user;
    frameInterval = driverScript().frameInterval;
    return 0;
}
POINT CPlayer::GetStageSize() {
    return POINT{driverScript().stageWidth, driverScript().stageHeight};
}
void CPlayer::MakeScore() { event("MakeScore"); }
int32_t CPlayer::RenderStage() {
    event("RenderStage");
    ++driverFrame();
    tavi::test::content::driverClock() += driverScript().workMs;
    if (driverFrame() == driverScript().endAtFrame && g_endCallback != nullptr) {
        g_endCallback(g_endUser);
    }
    return 0;
}
void CPlayer::FrameTimeWait(void (*)()) {
    event("FrameTimeWait");
    if (driverScript().catchUpFrames > 0) {
        --driverScript().catchUpFrames;
        catchingUp = 1;
    } else {
        catchingUp = 0;
    }
}
const char *CPlayer::GetJumpProjectName() { return driverScript().jumpName.c_str(); }
void CPlayer::ReleaseProject() { event("ReleaseProject"); }
int32_t CPlayer::DLWindowProc(void *, uint32_t, intptr_t, intptr_t, int pointer) {
    event("DLWindowProc(" + std::to_string(pointer) + ")");
    return 0;
}

int32_t CScript::InitScript(uint8_t *) {
    event("InitScript");
    return 0;
}
int32_t CScript::ExecScript(int phase) {
    event("ExecScript(" + std::to_string(phase) + ")");
    auto found = driverScript().execResults.find({driverFrame(), phase});
    return found != driverScript().execResults.end() ? found->second : 0;
}
int CScript::CloseScript() {
    event("CloseScript");
    return 0;
}
void CScript::ReleaseScript() { event("ReleaseScript"); }

void RenderLogo(CStage *) { event("RenderLogo"); }
void CheckCastPick(PZE_INSTANCE *) { event("CheckCastPick"); }
