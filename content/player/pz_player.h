// The content player as far as it exists so far: the player record with the fields the host
// bridge, the stage and the Java access service read or write, its construction, and the path
// helpers the bridge and the loaders share. Loading, the timeline and frame pacing are the
// player's own operations, built with the loader.
#pragma once

#include <cstdint>

#include "content/base/pz_port.h"
#include "content/base/pze_instance.h"
#include "content/base/stage_records.h"

struct SCORE;

// Encoding byte of UTF-8 content, and the code page that asks for SJIS-to-UTF-8 conversion.
constexpr uint8_t kPzEncodingUtf8 = 2;
constexpr int32_t kPzCodePageUtf8 = 65001;
// Room of the project directory and file name buffers, terminator included.
constexpr int kPzProjectNameSize = 1022;
constexpr int kPzKeyQueueSize = 256;

struct PZKEYQUEUE {
    int32_t count;
    uint16_t codes[kPzKeyQueueSize];
};

class CPlayer {
  public:
    // Zero-filled; keeps the instance, the player argument (also in the stage options) and the
    // stage; frame rate 30.0; the random generator seeded from PZGetTime.
    CPlayer(PZE_INSTANCE *instance, int32_t playerArgument, CStage *stage, void *, void *);
    ~CPlayer();
    CPlayer(const CPlayer &) = delete;
    CPlayer &operator=(const CPlayer &) = delete;

    // The player's operations that the host bridge calls. They are built with the loader and
    // the timeline; until then the host bridge's defaults (content/bridge/pze_neighbours.cc)
    // answer as an empty player: nothing loads (ERR_FILENOTFOUND), the other steps succeed doing
    // nothing, sizes are 0 and queries false. Results are ETYPE codes.
    int32_t LoadProject(const char *path);
    int32_t StageInit(const RECT *window, const RECT *view, bool flag);
    int32_t ProjectInit(void (*endCallback)(void *), void *user, int backup, bool keepLoaded);
    POINT GetStageSize();
    // True when the player has a stage with a size.
    bool IsStageOK();
    void MakeScore();
    int32_t RenderStage();
    void FrameTimeWait(void (*messagePump)());
    // The project name a script's jump asked for ("" for none).
    const char *GetJumpProjectName();
    void ReleaseProject();
    // True when `index` names an existing cast of that kind (track-type numbering).
    bool CastCheck(int index, int kind);
    // Moves the pending input of one pointer (and for pointer 0 the keys) into the player.
    int32_t DLWindowProc(void *window, uint32_t message, intptr_t wParam, intptr_t lParam,
                         int pointer);

    PZE_INSTANCE *instance = nullptr;
    CStage *stage = nullptr;
    int32_t frameInterval = 0;  // milliseconds
    float frameRate = 30.0f;
    uint8_t catchingUp = 0;
    uint8_t contentEncoding = 0;  // kPzEncodingUtf8: the content's texts are UTF-8
    uint8_t stringEncoding = 0;   // kPzEncodingUtf8: the strings are UTF-8
    int32_t codePage = 0;         // kPzCodePageUtf8: SJIS texts are converted to UTF-8
    char projectDirectory[kPzProjectNameSize] = {};
    char *projectSuffix = nullptr;  // appended to a start path without extension; may be null
    uint8_t *scriptCode = nullptr;  // the script code image
    CASTTABLEBLOCK casts = {};
    int32_t scoreCount = 0;
    SCORE *scores = nullptr;
    STAGEVIEWPORT viewports[kStageViewports] = {};
    STAGEOPTION stageOption = {};
    RENDERSTATE renderState = {};
    int32_t pointerEvents[kPzePointers] = {};
    POINT pointerPos[kPzePointers] = {};
    POINT pressPos[kPzePointers] = {};
    uint8_t pressed[kPzePointers] = {};
    int32_t pickedTrack[kPzePointers] = {};
    int32_t pickedSector[kPzePointers] = {};
    int32_t pickedViewport[kPzePointers] = {};
    uint8_t keyState[256] = {};
    PZKEYQUEUE keyDown = {};
    PZKEYQUEUE keyUp = {};
    int32_t playerArgument = 0;
    uint8_t stageFlag = 0;  // the value of the stage's flag byte at construction
    uint32_t randomSeed = 0;
};

// True when a file name is relative: it does not begin with '/' or '\' and has no ':' as its
// second character.
bool IsRelocName(const char *name);
// Writes `first` followed by `second` into `out` of `size` bytes; false (out emptied) when they
// do not fit.
bool PZStrCat(char *out, int size, const char *first, const char *second);
