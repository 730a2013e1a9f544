// Recording doubles of the player, script machine and stage operations the frame driver calls.
// Linked into a test program beside the test build of the content player library, they take the
// place of the library's empty defaults. Each call appends an event; results come from the script.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "content/base/pz_port.h"
#include "content/base/pze_instance.h"

namespace tavi::test::content {

struct DriverScript {
    int32_t loadResult = 0;
    int32_t stageWidth = 320, stageHeight = 240;         // the stage's size, set by StageInit
    int32_t frameInterval = 0;                           // ms, set on the player by ProjectInit
    std::map<std::pair<int, int>, int32_t> execResults;  // (frame, phase) -> result
    std::string jumpName;
    std::string projectDirectory;  // set on the player by LoadProject
    bool utf8Content = false;      // LoadProject declares the content's texts UTF-8
    int catchUpFrames = 0;         // frames the player reports catching up on
    int endAtFrame = -1;           // the end callback runs after this frame renders
    uint32_t workMs = 0;           // the clock moves on by this much per rendered frame
    int textCasts = 0;             // text casts the player holds after ProjectInit
    std::vector<RECT> viewports;   // active viewports' stage rectangles, set by ProjectInit
    // Runs inside every rendered frame (within the native that runs it), with its instance.
    std::function<void(PZE_INSTANCE *)> inFrame;
    int socketInitResult = 1;               // the socket script service's start: nonzero is success
    int32_t stageInitResult = 0;            // CStageInit's result
    int socketStarts = 0, socketStops = 0;  // counted, not recorded as events
};

DriverScript &driverScript();
std::vector<std::string> &driverEvents();
// Frames rendered since the last reset; the clock the doubles drive.
int &driverFrame();
uint32_t &driverClock();
// The instance of the player that loaded last.
PZE_INSTANCE *&driverInstance();
void resetDriverDoubles();

}  // namespace tavi::test::content
