// A neutral Java callback object for C++ tests: every operation answers as a Java side with
// nothing to offer (0, false, null, an emptied path buffer, no asset). Tests derive from it and
// override the operations they exercise, as FolderAssets does for assets.
#pragma once

#include "content/base/pz_andr_func.h"

namespace tavi::test::content {

// Answers calls with fixed values and keeps no state, so calls may come in any order and an
// earlier call never changes a later answer. Handles come back null, queries give 0 or false, and
// the asset group reports failure with -1. Output arguments stay untouched except for character
// buffers, which receive a terminator when they are given. A derived class replaces operations one
// by one, so related ones, such as opening and reading an asset, have to be overridden together to
// agree with each other.
class AndrFuncStub : public CPZAndrFunc {
  public:
    int PzeContentLoaded(int, int) override { return 0; }
    int PzeScalingChanged(float, float) override { return 0; }
    int UrlExecute(const char *) override { return 0; }
    int MessageBox(const char *) override { return 0; }

    jobject TextCreate() override { return nullptr; }
    int TextDelete(jobject) override { return 0; }
    int TextSetPos(jobject, int, int) override { return 0; }
    int TextSetVisible(jobject, bool) override { return 0; }
    int TextSetAlpha(jobject, float) override { return 0; }
    int TextSetClipRect(jobject, int, int, int, int) override { return 0; }
    int TextResetClipRect(jobject) override { return 0; }
    int TextSetProperty(jobject, const void *, bool, int, int, uint32_t, int, int) override {
        return 0;
    }
    int TextCreateRenderToTextureBackup(int) override { return 0; }
    int TextRenderToTexture(int, int, int, int, const void *const *, int, bool, int, int, uint32_t,
                            int, int) override {
        return 0;
    }
    int TextReRenderToTexture(int) override { return 0; }
    int TextGetFontWidth(int, bool, const void *) override { return 0; }
    int TextGetFontHeight(int) override { return 0; }

    // The false answer is the only sign that nothing was stored: the int behind the pointer keeps
    // its old value, so a caller has to test the result before reading it. The float and string
    // getters below work the same way.
    bool EmbeddedGetState(int, int *) override { return false; }
    bool EmbeddedSetState(int, int) override { return false; }
    // The buffer is terminated even though the answer is 0, so code that reads it without checking
    // the result finds an empty string. The two int arguments are ignored, so a buffer that is not
    // null needs room for at least one byte.
    int EmbeddedGetByteString(int, int, char *buf) override {
        if (buf != nullptr) buf[0] = '\0';
        return 0;
    }
    bool EmbeddedSetString(int, const char *) override { return false; }
    bool EmbeddedGetFloat(int, float *) override { return false; }
    bool EmbeddedSetFloat(int, float) override { return false; }
    int EmbeddedGetIntArray(int, int, int *) override { return 0; }
    int EmbeddedSetIntArray(int, int, const int *) override { return 0; }
    int EmbeddedGetFloatArray(int, int, float *) override { return 0; }
    int EmbeddedSetFloatArray(int, int, const float *) override { return 0; }
    int EmbeddedGetStringArray(int, int, CPZStr **) override { return 0; }
    int EmbeddedSetStringArray(int, int, CPZStr **) override { return 0; }
    bool EmbeddedGetString(int, CPZStr *) override { return false; }

    int GetTemporaryPath(char *buf) override { return emptyPath(buf); }
    int DeleteTemporaryAll() override { return 0; }
    int GetSoLibraryPath(char *buf) override { return emptyPath(buf); }

    jobject SoundOpen(const char *) override { return nullptr; }
    int SoundGetDurationOfFile(const char *) override { return 0; }
    int SoundClose(jobject) override { return 0; }
    int SoundSeek(jobject, int) override { return 0; }
    int SoundGetPosition(jobject) override { return 0; }
    int SoundGetDuration(jobject) override { return 0; }
    int SoundPlay(jobject) override { return 0; }
    int SoundStop(jobject) override { return 0; }
    int SoundPause(jobject) override { return 0; }
    int SoundPauseOnly(jobject) override { return 0; }
    // Both this and the end query stay false, so a sound looks neither playing nor finished. A
    // test whose code waits for the end of playback needs its own SoundGetPlayEnd.
    bool SoundGetPlaying(jobject) override { return false; }
    bool SoundGetPlayEnd(jobject) override { return false; }
    int SoundClearPlayEnd(jobject) override { return 0; }
    int SoundSetLoop(jobject, bool) override { return 0; }
    bool SoundCreateSoundPool(int) override { return false; }
    int SoundDeleteSoundPool() override { return 0; }
    jobject SoundChangeToSoundPool(jobject) override { return nullptr; }
    int SoundSetVolume(jobject, float) override { return 0; }
    int SoundSetStartType(jobject, int) override { return 0; }

    jobject httpOpen(int, const char *, const char *, const char *, const char *, const char *, int,
                     bool) override {
        return nullptr;
    }
    int httpClose(jobject) override { return 0; }
    bool httpConnect(jobject) override { return false; }
    int httpDisconnect(jobject) override { return 0; }
    char *httpCombineUrl(const char *, const char *) override { return nullptr; }
    // Releases with delete[], so an override of httpCombineUrl that keeps this release must
    // allocate its result with new char[]. The null that the stub's own httpCombineUrl returns may
    // be passed here, since delete[] on null does nothing.
    void httpDeleteUrlStr(char *text) override { delete[] text; }

    int assetOpen(const char *) override { return -1; }
    void assetClose() override {}
    int assetGetSize() override { return -1; }
    // Reports the end from the start, so a loop that reads until the end stops before its first
    // byte. A derived class that supplies bytes has to override this along with the read calls.
    bool assetIsEof() override { return true; }
    int assetReadByte() override { return -1; }
    int assetReadBuf(void *, int) override { return -1; }
    int assetSeek(int) override { return -1; }
    int assetGetPos() override { return -1; }
    int assetSkip(int) override { return -1; }

    int getSizeSJIStoUTF8(const char *) override { return 0; }
    int convertSJIStoUTF8(char *out, int capacity, const char *) override {
        // Writes the terminator only if the capacity leaves room for it; with a capacity of 0 the
        // buffer is not touched.
        if (out != nullptr && capacity > 0) out[0] = '\0';
        return 0;
    }

  private:
    static int emptyPath(char *buf) {
        if (buf != nullptr) buf[0] = '\0';
        return 0;
    }
};

}  // namespace tavi::test::content
