// Calls of the script machine into the layers above it: the player's records and operations, the
// host bridge's log writers, text conversion and browser interface, and the stage operations that
// are built later. The player and the bridge define them; each is declared weak, and where one is
// absent the machine takes that call's own failure case (no player record, nothing ended, nothing
// logged, the operation refused).
#pragma once

#include <cstdint>

#include <jni.h>

#include "content/base/pz_port.h"
#include "content/base/render_score.h"
#include "content/base/score_records.h"
#include "content/base/rj_unknown.h"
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
// content/net/rj_socket_script.h): the host bridge builds it. Classes, objects and field and
// method identifiers cross the script as 32-bit handles (0 for none), never as JNI values; an
// unknown, released or stale handle, or one of the wrong kind for the operation, gives the empty
// result (0, false, 0.0 or an empty text) and calls nothing in Java. Without a binding every
// operation gives its empty result. Method arguments are queued with the Add...Param operations and
// consumed by the next call, whatever its outcome.
using JdaHandle = int32_t;

class IJavaDirectAccess : public IUnknown {
  public:
    // Binds to the Java side of the player's instance; `options` is not used. Always 0.
    virtual int32_t CreateJavaVM(const char *options) = 0;
    // Unbinds: every handle handed out so far is released.
    virtual void DestroyJavaVM() = 0;
    virtual JdaHandle FindClass(const char *name) = 0;
    // The object's class, valid only during the current call from Java.
    virtual JdaHandle GetObjectClass(JdaHandle obj) = 0;
    virtual JdaHandle NewObject(JdaHandle cls, JdaHandle ctor) = 0;
    virtual JdaHandle GetStaticFieldID(JdaHandle cls, const char *name, const char *sig) = 0;
    virtual JdaHandle GetFieldID(JdaHandle cls, const char *name, const char *sig) = 0;
    virtual JdaHandle GetStaticMethodID(JdaHandle cls, const char *name, const char *sig) = 0;
    virtual JdaHandle GetMethodID(JdaHandle cls, const char *name, const char *sig) = 0;
    virtual bool GetStaticBooleanField(JdaHandle cls, JdaHandle field) = 0;
    virtual int32_t GetStaticIntField(JdaHandle cls, JdaHandle field) = 0;
    virtual float GetStaticFloatField(JdaHandle cls, JdaHandle field) = 0;
    // The string getters' texts stay valid until the next string getter runs.
    virtual const char *GetStaticStringField(JdaHandle cls, JdaHandle field) = 0;
    virtual JdaHandle GetStaticObjectField(JdaHandle cls, JdaHandle field) = 0;
    virtual void SetStaticBooleanField(JdaHandle cls, JdaHandle field, bool value) = 0;
    virtual void SetStaticIntField(JdaHandle cls, JdaHandle field, int32_t value) = 0;
    virtual void SetStaticFloatField(JdaHandle cls, JdaHandle field, float value) = 0;
    virtual void SetStaticStringField(JdaHandle cls, JdaHandle field, const char *value) = 0;
    virtual void SetStaticObjectField(JdaHandle cls, JdaHandle field, JdaHandle value) = 0;
    virtual bool GetBooleanField(JdaHandle obj, JdaHandle field) = 0;
    virtual int32_t GetIntField(JdaHandle obj, JdaHandle field) = 0;
    virtual float GetFloatField(JdaHandle obj, JdaHandle field) = 0;
    virtual const char *GetStringField(JdaHandle obj, JdaHandle field) = 0;
    virtual JdaHandle GetObjectField(JdaHandle obj, JdaHandle field) = 0;
    virtual void SetBooleanField(JdaHandle obj, JdaHandle field, bool value) = 0;
    virtual void SetIntField(JdaHandle obj, JdaHandle field, int32_t value) = 0;
    virtual void SetFloatField(JdaHandle obj, JdaHandle field, float value) = 0;
    virtual void SetStringField(JdaHandle obj, JdaHandle field, const char *value) = 0;
    virtual void SetObjectField(JdaHandle obj, JdaHandle field, JdaHandle value) = 0;
    virtual void CallStaticVoidMethod(JdaHandle cls, JdaHandle method) = 0;
    virtual bool CallStaticBooleanMethod(JdaHandle cls, JdaHandle method) = 0;
    virtual int32_t CallStaticIntMethod(JdaHandle cls, JdaHandle method) = 0;
    virtual float CallStaticFloatMethod(JdaHandle cls, JdaHandle method) = 0;
    virtual const char *CallStaticStringMethod(JdaHandle cls, JdaHandle method) = 0;
    virtual JdaHandle CallStaticObjectMethod(JdaHandle cls, JdaHandle method) = 0;
    virtual void CallVoidMethod(JdaHandle obj, JdaHandle method) = 0;
    virtual bool CallBooleanMethod(JdaHandle obj, JdaHandle method) = 0;
    virtual int32_t CallIntMethod(JdaHandle obj, JdaHandle method) = 0;
    virtual float CallFloatMethod(JdaHandle obj, JdaHandle method) = 0;
    virtual const char *CallStringMethod(JdaHandle obj, JdaHandle method) = 0;
    virtual JdaHandle CallObjectMethod(JdaHandle obj, JdaHandle method) = 0;
    // Releases a global reference the script received; any other handle is ignored.
    virtual void DeleteGlobalRef(JdaHandle ref) = 0;
    virtual JdaHandle GetUserObject() = 0;
    virtual void SetProjectPath(const char *path) = 0;
    virtual void SetUserObject(jobject obj) = 0;
    virtual void DeleteAllGlobalRef() = 0;
    virtual void SetJNIEnv(JNIEnv *env) = 0;
    virtual void SetCharCode(int code) = 0;
    virtual void SetScriptArrayBooleanSize(int bytes) = 0;
    virtual void SetScriptArrayFloatSize(int bytes) = 0;
    virtual void AddIntParam(int value) = 0;
    virtual void AddFloatParam(float value) = 0;
    virtual void AddBoolParam(bool value) = 0;
    virtual void AddStringParam(const char *text) = 0;
    // `data` stays the caller's and must stay valid until the next call consumes the queue.
    virtual void AddArrayParam(int elementType, int count, void *data) = 0;

  protected:
    ~IJavaDirectAccess() = default;
};

#define PZ_JAVA_ACCESS_EXPORT __attribute__((visibility("default")))
extern "C" {
// Makes the service of `player` into *out (count 1, unbound); 0, or 0x80004005 (and *out null).
// The host bridge defines it; the script machine's one call refers to it weakly.
PZ_JAVA_ACCESS_EXPORT int32_t CreateIJavaDirectAccess(IJavaDirectAccess **out, CPlayer *player);
}
