// Calls of the script machine into the layers above it: the player's records and operations, the
// host bridge's log writers, text conversion and browser interface, and the stage operations that
// are built later. The player and the bridge define them; each is declared weak, and where one is
// absent the machine takes that call's own failure case (no player record, nothing ended, nothing
// logged, the operation refused).
#pragma once

#include <cstdint>

#include "content/base/pz_port.h"
#include "content/base/render_score.h"
#include "content/base/score_records.h"
#include "content/base/stage_records.h"
#include "content/net/rj_socket_script.h"

class CPlayer;
class CStage;
class CRJBrowserIf;
class CScript;
struct Variant;

#define PZ_SCRIPT_NEIGHBOUR __attribute__((weak))

// The player's records the machine reads and writes, as addresses into the player. A field the
// player does not keep stays null, and the machine then does without it.
struct ScriptPlayerFields {
    SCORE **scores;
    int32_t *scoreCount;
    STAGEVIEWPORT *viewports;  // kStageViewports records
    int32_t *framesPerSecond;
    int32_t *frameInterval;
    uint8_t *flipOption;
    uint8_t *noClear;
    int32_t *pointerEvents;  // kScriptPointers each below
    POINT *pointerPos;
    POINT *pressPos;
    int32_t *pickedTrack;
    int32_t *pickedViewport;
    int32_t *keyDownCount;
    uint16_t *keyDownCodes;
    int32_t *keyUpCount;
    uint16_t *keyUpCodes;
    int32_t *charCount;
    uint8_t *charCodes;
    int32_t queueSize;      // entries of each key queue
    int32_t charQueueSize;  // entries of the character queue
    RENDERSCORE ***renderRecords;
    int32_t *renderCount;
    char *jumpProjectName;  // nameSize bytes each
    char *projectFileName;
    char *projectDirectory;
    int32_t nameSize;
    int32_t *startParameter;  // handed to the browser with every URL request
    uint8_t *numberFormat;    // script numbers: 1 single, 2 unsigned integer, else double
    uint8_t *stringEncoding;  // the text-encoding property: 1 UTF-16LE strings, 2 UTF-8
    // The host notification: pending byte, text and its two numbers.
    uint8_t *notifyPending;
    char **notifyText;
    int32_t *notifyNumbers;
    CASTTABLEBLOCK *casts;
};

constexpr int kScriptPointers = 5;

// Fills the fields of the player; false (fields untouched) without one.
bool ScriptBindPlayer(CPlayer *player, ScriptPlayerFields *fields) PZ_SCRIPT_NEIGHBOUR;

// The player's operations.
int ScriptPlayerEvtState(CPlayer *player, int pointer) PZ_SCRIPT_NEIGHBOUR;
uint32_t ScriptPlayerKeyState(CPlayer *player, int key) PZ_SCRIPT_NEIGHBOUR;
bool ScriptPlayerCastCheck(CPlayer *player, int index, int kind) PZ_SCRIPT_NEIGHBOUR;
int ScriptPlayerMidiStatus(CPlayer *player, int *ended) PZ_SCRIPT_NEIGHBOUR;
int ScriptPlayerMidiOpen(CPlayer *player, int cast) PZ_SCRIPT_NEIGHBOUR;
int ScriptPlayerMidiControl(CPlayer *player, int operation) PZ_SCRIPT_NEIGHBOUR;
int ScriptPlayerMidiSeek(CPlayer *player, int milliseconds) PZ_SCRIPT_NEIGHBOUR;
void ScriptPlayerMidiTempo(CPlayer *player, float tempo) PZ_SCRIPT_NEIGHBOUR;
void ScriptPlayerMidiVolume(CPlayer *player, int volume) PZ_SCRIPT_NEIGHBOUR;
// Whether sound cast `cast` has a sound object; CastSoundControll on it.
bool ScriptPlayerHasSound(CPlayer *player, int cast) PZ_SCRIPT_NEIGHBOUR;
int ScriptPlayerCastSoundControll(CPlayer *player, int cast, int operation) PZ_SCRIPT_NEIGHBOUR;
// The user word of 3D-sound cast `cast`'s sound object; null when it has none.
int32_t *ScriptPlayer3DSoundUserWord(CPlayer *player, int cast) PZ_SCRIPT_NEIGHBOUR;

// The stage's movie end report and render-target and line operations.
int ScriptStageMovieStatus(CStage *stage, int movie, int *ended) PZ_SCRIPT_NEIGHBOUR;
int ScriptStageSetRenderdTexture(CStage *stage, int kind, int cast, int width, int height,
                                 int camera, int extra1, int extra2) PZ_SCRIPT_NEIGHBOUR;
int ScriptStageSetRenderdTextureState(CStage *stage, int kind, int cast,
                                      bool on) PZ_SCRIPT_NEIGHBOUR;
int ScriptStageLine2DOff(CStage *stage, int slot) PZ_SCRIPT_NEIGHBOUR;

// The host bridge.
int32_t ErrorOut(int32_t code, int line, const char *file) PZ_SCRIPT_NEIGHBOUR;
int32_t ErrorOutScript(uint32_t code, int line, const char *file,
                       int32_t codepos) PZ_SCRIPT_NEIGHBOUR;
void AndroidScriptDebugWrite(CPlayer *player, const char *text) PZ_SCRIPT_NEIGHBOUR;
int ScriptBrowserUrlExecute(CRJBrowserIf *browser, const char *url,
                            void *startParameter) PZ_SCRIPT_NEIGHBOUR;

// The Java-access service (the socket script service is the internet library's,
// content/net/rj_socket_script.h).
class CJavaDirectAccess {
  public:
    virtual void Release() = 0;

  protected:
    virtual ~CJavaDirectAccess() = default;
};

int CreateIJavaDirectAccess(CJavaDirectAccess **out, CPlayer *player) PZ_SCRIPT_NEIGHBOUR;
