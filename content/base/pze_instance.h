// The content instance record and the per-thread current instance that code not handed the
// instance finds it by.
//
// Every native entry of the player stores its instance with SetThreadGlobals before anything
// else; code that is not handed the instance (file layer, temporary names, string conversion)
// finds it with GetCurrentPzeInstance. The record is plain data, zero-filled at open; the host
// bridge owns its life cycle (open, prepare, update, close).
#pragma once

#include <cstdint>

#include <jni.h>

class CPZAndrFunc;
class CStage;
class CPlayer;
class CScript;
class CRJInet;
class CRJBrowserIf;

// Room of the temporary directory field, terminator included (Java's path is at most 1021
// characters).
constexpr int kPzeTempDirSize = 1023;
// Room of every project path (the open path, a start with its suffix, a jump target), terminator
// included. A longer path is refused, never cut.
constexpr int kPzePathSize = 1024;
constexpr int kPzePointers = 5;
constexpr int kPzeGestureTypes = 9;

// A sensor reading: a status word and up to three values.
struct PZESENSOR3 {
    int32_t status;
    float value[3];
};

struct PZESENSOR1 {
    int32_t status;
    float value;
};

struct PZEWALLPAPER {
    uint8_t changed;
    float offset[4];
    int32_t step[2];
};

// One gesture type's last values; types other than 4 and 5 use the first two.
struct PZEGESTURE {
    uint8_t changed;
    float value[6];
};

struct PZE_INSTANCE {
    JNIEnv *env;                    // environment of the native call now running
    CPZAndrFunc *callbacks;         // this instance's Java callback object
    char tempDir[kPzeTempDirSize];  // NUL-terminated path of the instance's temporary folder
    int32_t tempCounter;            // last number handed out by GetTempFileName
    CStage *stage;
    CPlayer *player;
    CScript *script;
    CRJInet *inet;
    CRJBrowserIf *browser;
    char projectPath[kPzePathSize];  // the content file to load next
    int32_t projectStarts;           // projects started in this instance
    uint8_t inUpdate;                // update is running (a nested update returns 0)
    uint8_t startPending;            // a project (re)start is due
    uint8_t closing;                 // the running project closes at the end of this step
    uint8_t firstFrame;              // the next frame is the first after a start
    int32_t playerArg;               // open's second argument, for the player
    uint8_t stageFlag;               // stays 0; its address goes to the stage
    uint8_t finished;                // the content's end callback ran
    uint8_t infoLog;                 // option 4099
    uint8_t textsChanged;            // text visibility is refreshed on the next rendered frame
    int32_t runMode;                 // option 4100
    int32_t nextFrameDue;            // PZGetTime value of the next frame
    int32_t keyCode[3];              // last key-down, key-up and key-trigger codes
    uint8_t keyPending[3];
    int32_t pointerEvents[kPzePointers];  // pending event bits per pointer
    uint8_t downPending[kPzePointers];    // the next move also records the press position
    uint8_t transparentBg;                // option 4098
    int32_t textureDepth;                 // option 4097, default 16
    int32_t scalingMode;                  // low byte of the last setScalingParams mode
    int32_t viewWidth;
    int32_t viewHeight;
    float scaleX;  // default 1.0
    float scaleY;
    jobject midiSound;  // global reference
    uint8_t midiLoop;
    PZESENSOR3 deviceOrientation;
    int32_t screenOrientation;  // -1 until Java sends one
    PZESENSOR3 accelerometer;
    PZESENSOR3 magneticField;
    PZESENSOR1 light;
    PZESENSOR1 proximity;
    PZESENSOR1 temperature;
    PZEWALLPAPER wallpaper;
    int32_t updateCount;  // update calls that ran a driver step
    PZEGESTURE gesture[kPzeGestureTypes];
    jobject userObject;  // option 4103, global reference
    int32_t handle;      // its id in the live-instance table; 0 while not registered
    // Calls from Java entered so far: a local reference made in one call is dead in a later one.
    uint32_t nativeCalls;  // wraps
};

// The calling thread's current instance, or null. A registered instance that has been released
// since it was made current answers null: its record is gone.
PZE_INSTANCE *GetCurrentPzeInstance();

// Makes `instance` (null allowed) the calling thread's current instance.
void SetThreadGlobals(PZE_INSTANCE *instance);

// The player's handle table: Java and the content's scripts hold instances, script sockets, HTTP
// requests, HTTP clients and the Java classes, objects and identifiers of direct Java access as
// 32-bit ids, never as addresses. Every kind draws from one counter,
// so ids are positive (never 0 or -1) and never reused within a process; an unknown or released
// id, or an id of another kind, finds nothing. The table has its own lock, so natives of different
// instances and Java's own threads may use it at once. The table only maps ids: the owner of an
// object keeps it alive while its id is registered and releases the id before freeing it.
enum class PzeHandleKind : uint8_t { Instance, Socket, Http, HttpClient, JavaAccess };

// Registers `object` (not null) under a fresh id of `kind`; the id, or 0 when every id has been
// used or the table cannot grow.
int32_t PzeRegisterHandle(PzeHandleKind kind, void *object);
// The object registered under `id` as `kind`, or null.
void *PzeFindHandle(PzeHandleKind kind, int32_t id);
// Removes `id` when it is registered as `kind` for `object`; the id is never handed out again.
void PzeReleaseHandle(PzeHandleKind kind, int32_t id, const void *object);
// Runs visit(object, context) with the table's lock held when `id` is registered as `kind`, so that
// the object cannot be released (and freed by its owner) meanwhile; true when it ran. `visit` must
// not call the table.
bool PzeVisitHandle(PzeHandleKind kind, int32_t id, void (*visit)(void *object, void *context),
                    void *context);

// The live instances, in the same table:
//
// Registers `instance` and stores its id in instance->handle; the id, or 0 when every id has been
// used.
int32_t PzeRegisterInstance(PZE_INSTANCE *instance);
// The live instance of an id, or null.
PZE_INSTANCE *PzeFindInstance(int32_t id);
// Removes the instance from the table (its id is never handed out again) and, when it is the
// calling thread's current instance, clears that.
void PzeReleaseInstance(PZE_INSTANCE *instance);
