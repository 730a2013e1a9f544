// The Java callback interface of a content instance: everything the engine needs from the
// Android side (content notices, message boxes, URLs, text views and text textures, embedded
// values exchanged with the hosting application, temporary and native-library paths, sound
// playback, HTTP transfers, asset files, SJIS-to-UTF-8 conversion). The host bridge implements it
// over JNI with methods of the Java object that opened the instance; tests implement it in C++.
//
// Java objects handed out as handles (text views, sounds, HTTP connections) are global
// references that the matching close or delete operation releases; an operation given a null
// handle does nothing and returns 0. Colours are the engine's 0x00BBGGRR. Texts are
// NUL-terminated 8-bit strings unless `wide` says they are 16-bit units. Operations run on the
// thread of the native call now running and take no locks.
//
// At most one asset is open per instance: the asset operations address the Java side's current
// asset. Results are Java's: assetOpen gives 0 when the asset is open; assetReadByte gives the
// byte, or a negative value at the end; assetReadBuf gives the number of bytes read (at most n).
#pragma once

#include <cstdint>

#include <jni.h>

class CPZStr;

// Room a native-library or temporary path may take in a caller's buffer, terminator included:
// a path of 1022 bytes or more is refused.
constexpr int kPzAndrPathSize = 1022;

class CPZAndrFunc {
  public:
    virtual ~CPZAndrFunc() = default;

    // Content notices and the browser.
    virtual int PzeContentLoaded(int width, int height) = 0;
    virtual int PzeScalingChanged(float x, float y) = 0;
    virtual int UrlExecute(const char *url) = 0;  // nothing for a null or empty URL
    virtual int MessageBox(const char *text) = 0;

    // Text views and text textures. `align`: 1 centre, 2 right, other left.
    virtual jobject TextCreate() = 0;
    virtual int TextDelete(jobject text) = 0;
    virtual int TextSetPos(jobject text, int x, int y) = 0;
    virtual int TextSetVisible(jobject text, bool visible) = 0;
    virtual int TextSetAlpha(jobject text, float alpha) = 0;
    virtual int TextSetClipRect(jobject text, int left, int top, int right, int bottom) = 0;
    virtual int TextResetClipRect(jobject text) = 0;
    virtual int TextSetProperty(jobject text, const void *string, bool wide, int width,
                                int lineHeight, uint32_t colour, int fontSize, int align) = 0;
    virtual int TextCreateRenderToTextureBackup(int count) = 0;
    virtual int TextRenderToTexture(int backupIndex, int textureName, int width, int height,
                                    const void *const *lines, int count, bool wide, int left,
                                    int top, uint32_t colour, int fontSize, int lineHeight) = 0;
    virtual int TextReRenderToTexture(int id) = 0;
    virtual int TextGetFontWidth(int size, bool wide, const void *string) = 0;
    virtual int TextGetFontHeight(int size) = 0;

    // Embedded values. EmbeddedGetByteString: `buf` holds size + 1 bytes.
    virtual bool EmbeddedGetState(int id, int *out) = 0;
    virtual bool EmbeddedSetState(int id, int value) = 0;
    virtual int EmbeddedGetByteString(int id, int size, char *buf) = 0;
    virtual bool EmbeddedSetString(int id, const char *text) = 0;
    virtual bool EmbeddedGetFloat(int id, float *out) = 0;
    virtual bool EmbeddedSetFloat(int id, float value) = 0;
    virtual int EmbeddedGetIntArray(int id, int count, int *out) = 0;
    virtual int EmbeddedSetIntArray(int id, int count, const int *values) = 0;
    virtual int EmbeddedGetFloatArray(int id, int count, float *out) = 0;
    virtual int EmbeddedSetFloatArray(int id, int count, const float *values) = 0;
    virtual int EmbeddedGetStringArray(int id, int count, CPZStr **strings) = 0;
    virtual int EmbeddedSetStringArray(int id, int count, CPZStr **strings) = 0;
    virtual bool EmbeddedGetString(int id, CPZStr *string) = 0;

    // Paths into `buf` (kPzAndrPathSize bytes), emptied first; 1 when filled, 0 when Java has no
    // path or it does not fit.
    virtual int GetTemporaryPath(char *buf) = 0;
    virtual int DeleteTemporaryAll() = 0;
    virtual int GetSoLibraryPath(char *buf) = 0;

    // Sounds. Paths are taken relative to the project directory.
    virtual jobject SoundOpen(const char *path) = 0;
    virtual int SoundGetDurationOfFile(const char *path) = 0;
    virtual int SoundClose(jobject sound) = 0;
    virtual int SoundSeek(jobject sound, int position) = 0;
    virtual int SoundGetPosition(jobject sound) = 0;
    virtual int SoundGetDuration(jobject sound) = 0;
    virtual int SoundPlay(jobject sound) = 0;
    virtual int SoundStop(jobject sound) = 0;
    virtual int SoundPause(jobject sound) = 0;
    virtual int SoundPauseOnly(jobject sound) = 0;
    virtual bool SoundGetPlaying(jobject sound) = 0;
    virtual bool SoundGetPlayEnd(jobject sound) = 0;
    virtual int SoundClearPlayEnd(jobject sound) = 0;
    virtual int SoundSetLoop(jobject sound, bool loop) = 0;
    virtual bool SoundCreateSoundPool(int count) = 0;
    virtual int SoundDeleteSoundPool() = 0;
    // The sound moves to the pool: its handle is released, the pool's (or null) returned.
    virtual jobject SoundChangeToSoundPool(jobject sound) = 0;
    virtual int SoundSetVolume(jobject sound, float volume) = 0;
    virtual int SoundSetStartType(jobject sound, int type) = 0;

    // HTTP transfers through Java. httpCombineUrl's result is freed with httpDeleteUrlStr.
    virtual jobject httpOpen(int handle, const char *url, const char *fileName, const char *user,
                             const char *password, const char *postData, int method,
                             bool cache) = 0;
    virtual int httpClose(jobject connection) = 0;
    virtual bool httpConnect(jobject connection) = 0;
    virtual int httpDisconnect(jobject connection) = 0;
    virtual char *httpCombineUrl(const char *base, const char *relative) = 0;
    virtual void httpDeleteUrlStr(char *text) = 0;

    // The current asset.
    virtual int assetOpen(const char *name) = 0;
    virtual void assetClose() = 0;
    virtual int assetGetSize() = 0;
    virtual bool assetIsEof() = 0;
    virtual int assetReadByte() = 0;
    virtual int assetReadBuf(void *buf, int n) = 0;
    virtual int assetSeek(int position) = 0;
    virtual int assetGetPos() = 0;
    virtual int assetSkip(int count) = 0;

    // SJIS to UTF-8: the UTF-8 size of `text`, and the conversion into `out` of `capacity`
    // bytes (1, or 0 when it fails or does not fit).
    virtual int getSizeSJIStoUTF8(const char *text) = 0;
    virtual int convertSJIStoUTF8(char *out, int capacity, const char *text) = 0;
};
