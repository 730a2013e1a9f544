// The content instance as the foundation layer sees it: the per-thread current instance and the
// fields of the instance record that the file layer and temporary names read.
//
// Every native entry of the player stores its instance with SetThreadGlobals before anything
// else; code that is not handed the instance (file layer, temporary names, string conversion)
// finds it with GetCurrentPzeInstance. The record here holds its leading fields only, in their
// order; the instance's life cycle (open, prepare, update, close) adds the rest behind them.
#pragma once

#include <cstdint>

#include <jni.h>

class CPZAndrFunc;

// Room of the temporary directory field, terminator included (Java's path is at most 1021
// characters).
constexpr int kPzeTempDirSize = 1023;

struct PZE_INSTANCE {
    JNIEnv *env;                    // environment of the native call now running
    CPZAndrFunc *callbacks;         // this instance's Java callback object
    char tempDir[kPzeTempDirSize];  // NUL-terminated path of the instance's temporary folder
    int32_t tempCounter;            // last number handed out by GetTempFileName
};

// The calling thread's current instance, or null.
PZE_INSTANCE *GetCurrentPzeInstance();

// Makes `instance` (null allowed) the calling thread's current instance.
void SetThreadGlobals(PZE_INSTANCE *instance);
