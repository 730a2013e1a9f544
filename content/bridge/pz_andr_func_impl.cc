// CPZAndrFuncImpl: the Java callback object over JNI (see pz_andr_func_impl.h).
#include "content/bridge/pz_andr_func_impl.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "content/base/pz_str.h"
#include "content/bridge/pze_input.h"
#include "content/bridge/pze_sound.h"
#include "content/bridge/pze_text.h"

namespace {

// Method slots, in lookup order.
enum Method : int {
    // The enumeration starts at 0 and each value indexes both ids_ and kPzJavaMethodTable. A new
    // slot must go in at the same position in the table, or every later slot would call the wrong
    // Java method.
    mPzeContentLoaded,
    mPzeScalingChanged,
    mUrlExecute,
    mMessageBox,
    mTextCreate,
    mTextDelete,
    mTextSetPos,
    mTextSetVisible,
    mTextSetAlpha,
    mTextSetClipRect,
    mTextResetClipRect,
    mTextSetProperty,
    mTextCreateRenderToTextureBackup,
    mTextRenderToTexture,
    mTextReRenderToTexture,
    mTextGetFontWidth,
    mTextGetFontHeight,
    mEmbeddedGetState,
    mEmbeddedSetState,
    mEmbeddedGetByteString,
    mEmbeddedGetString,
    mEmbeddedSetString,
    mEmbeddedGetFloat,
    mEmbeddedSetFloat,
    mEmbeddedGetIntArray,
    mEmbeddedSetIntArray,
    mEmbeddedGetFloatArray,
    mEmbeddedSetFloatArray,
    mEmbeddedGetStringArray,
    mEmbeddedSetStringArray,
    mGetTemporaryPath,
    mDeleteTemporaryAll,
    mGetSoLibraryPath,
    mSoundOpen,
    mSoundGetDurationOfFile,
    mSoundClose,
    mSoundSeek,
    mSoundGetPosition,
    mSoundGetDuration,
    mSoundPlay,
    mSoundStop,
    mSoundPause,
    mSoundPauseOnly,
    mSoundGetPlaying,
    mSoundGetPlayEnd,
    mSoundClearPlayEnd,
    mSoundSetLoop,
    mSoundCreateSoundPool,
    mSoundDeleteSoundPool,
    mSoundChangeToSoundPool,
    mSoundSetVolume,
    mSoundSetStartType,
    mHttpOpen,
    mHttpClose,
    mHttpConnect,
    mHttpDisconnect,
    mHttpCombineUrl,
    mAssetOpen,
    mAssetClose,
    mAssetGetSize,
    mAssetIsEof,
    mAssetReadByte,
    mAssetReadBytes,
    mAssetGetBytes,
    mAssetSeek,
    mAssetSkip,
    mAssetGetPos,
    mGetSizeSJIStoUTF8,
    mConvertSJIStoUTF8,
    mCount,
};
// Catches a slot added on one side only; it can't notice two entries in a different order.
static_assert(mCount == kPzJavaMethods);

// The two SJIS texts converted without Java, and their UTF-8 forms.
struct KnownText {
    std::string_view sjis;
    std::string_view utf8;
};
constexpr KnownText kKnownTexts[] = {
    {"\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e",
     "\xef\xbc\xad\xef\xbc\xb3\x20\xef\xbc\xb0\xe3\x82\xb4\xe3\x82\xb7\xe3\x83\x83\xe3\x82\xaf"},
    {"\x83\x4f\x83\x8b\x81\x5b\x83\x76\x30",
     "\xe3\x82\xb0\xe3\x83\xab\xe3\x83\xbc\xe3\x83\x97\x30"},
};

// The UTF-8 form of `text` when no Java is needed (empty, ASCII or a known text).
bool convertsWithoutJava(const char *text, std::string_view *utf8) {
    // A null text becomes the empty view, which passes the ASCII test below without a single byte
    // being looked at.
    std::string_view t(text != nullptr ? text : "");
    bool ascii = true;
    // Where char is signed, a byte such as 0x82 is negative and would pass for ASCII without the
    // cast.
    for (char c : t) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        *utf8 = t;
        return true;
    }
    for (const KnownText &known : kKnownTexts) {
        // The whole text must match; one that merely contains a known text still goes to Java.
        if (t == known.sjis) {
            *utf8 = known.utf8;
            return true;
        }
    }
    return false;
}

bool empty(const char *text) { return text == nullptr || text[0] == '\0'; }

// Holds the Java callback object and one method ID per slot. Each override turns its C arguments
// into JNI values and calls through callVoid, callInt, callBool, callObject or callHandle, which
// skip methods the Java class lacks and clear any exception, so none stays pending for the next
// JNI call. Arrays made for a call are local references deleted right after it. Text, sound and
// connection handles are global references that the caller gives back through the matching delete
// or close method.
class CPZAndrFuncImpl : public CPZAndrFunc {
  public:
    CPZAndrFuncImpl(jobject javaObject, PZE_INSTANCE *instance) : instance_(instance) {
        JNIEnv *e = env();
        // The reference passed in may be a local one that ends with the current native call; the
        // global one keeps the object alive until the destructor.
        object_ = e->NewGlobalRef(javaObject);
        jclass cls = e->GetObjectClass(javaObject);
        for (int i = 0; i < mCount; ++i) {
            ids_[i] =
                e->GetMethodID(cls, kPzJavaMethodTable[i].name, kPzJavaMethodTable[i].signature);
            // A failed lookup leaves a NoSuchMethodError pending, which must be cleared before the
            // next lookup. The slot stays null and has() then answers false, so a Java class may
            // leave methods out.
            if (ids_[i] == nullptr) e->ExceptionClear();
        }
        // The method IDs outlive this reference: they stay valid while the class is loaded, and
        // the object held above keeps it loaded.
        e->DeleteLocalRef(cls);
    }

    ~CPZAndrFuncImpl() override {
        if (object_ != nullptr) env()->DeleteGlobalRef(object_);
    }

    // False when the global reference could not be made; CreateCPZAndrFunc then discards the
    // object.
    bool ready() const { return object_ != nullptr; }

    // ---- content notices ----
    int PzeContentLoaded(int width, int height) override {
        return callVoid(mPzeContentLoaded, width, height);
    }
    int PzeScalingChanged(float x, float y) override {
        // The Java parameters are floats, but C variable arguments carry floating values as
        // double, and JNI reads them that way.
        return callVoid(mPzeScalingChanged, static_cast<jdouble>(x), static_cast<jdouble>(y));
    }
    int UrlExecute(const char *url) override {
        if (empty(url)) return 0;
        return withBytes(url, [&](jbyteArray a) { return callVoid(mUrlExecute, a); });
    }
    int MessageBox(const char *text) override {
        // Tested before the array is built, so that nothing is allocated for a call that can't be
        // made.
        if (!has(mMessageBox)) return 0;
        // An empty or null text is sent as one zero byte, the terminator of the literal, so Java
        // gets an array of length 1 and never null or an empty one.
        jbyteArray a = newBytes(empty(text) ? "" : text, empty(text) ? 1 : strlen(text));
        // A failed allocation leaves an OutOfMemoryError pending; settle clears it.
        if (a == nullptr) return settle(0);
        int result = callVoid(mMessageBox, a);
        env()->DeleteLocalRef(a);
        return result;
    }

    // ---- text views ----
    jobject TextCreate() override { return callHandle(mTextCreate); }
    int TextDelete(jobject text) override {
        if (text == nullptr) return 0;
        callVoid(mTextDelete, text);
        // The handle is released even when Java has no textDelete, so the caller must not use it
        // again in either case.
        env()->DeleteGlobalRef(text);
        return 0;
    }
    int TextSetPos(jobject text, int x, int y) override {
        return text != nullptr ? callVoid(mTextSetPos, text, x, y) : 0;
    }
    int TextSetVisible(jobject text, bool visible) override {
        return text != nullptr ? callVoid(mTextSetVisible, text, jbool(visible)) : 0;
    }
    int TextSetAlpha(jobject text, float alpha) override {
        return text != nullptr ? callVoid(mTextSetAlpha, text, static_cast<jdouble>(alpha)) : 0;
    }
    int TextSetClipRect(jobject text, int left, int top, int right, int bottom) override {
        return text != nullptr ? callVoid(mTextSetClipRect, text, left, top, right, bottom) : 0;
    }
    int TextResetClipRect(jobject text) override {
        return text != nullptr ? callVoid(mTextResetClipRect, text) : 0;
    }
    int TextSetProperty(jobject text, const void *string, bool wide, int width, int lineHeight,
                        uint32_t colour, int fontSize, int align) override {
        if (text == nullptr || !has(mTextSetProperty)) return 0;
        // Null for an empty text. The call is still made, so the other properties reach Java along
        // with a null text.
        jbyteArray a = textBytes(string, wide);
        int result =
            callVoid(mTextSetProperty, text, a, jbool(wide), width, lineHeight,
                     static_cast<jint>(pzJavaColour(colour)), fontSize, pzJavaGravity(align));
        if (a != nullptr) env()->DeleteLocalRef(a);
        return result;
    }
    int TextCreateRenderToTextureBackup(int count) override {
        return callVoid(mTextCreateRenderToTextureBackup, count);
    }
    int TextRenderToTexture(int backupIndex, int textureName, int width, int height,
                            const void *const *lines, int count, bool wide, int left, int top,
                            uint32_t colour, int fontSize, int lineHeight) override {
        if (!has(mTextRenderToTexture)) return 0;
        JNIEnv *e = env();
        // Without lines Java is still called, with the backup index, a null array and zeros for
        // the rest, and the result is 1.
        if (lines == nullptr) {
            callVoid(mTextRenderToTexture, backupIndex, 0, 0, 0, nullptr, JNI_FALSE, 0, 0, 0, 0, 0);
            return 1;
        }
        // A negative count gives an empty array, and the loop below then does nothing.
        jobjectArray array = newByteArrayArray(count > 0 ? count : 0);
        if (array == nullptr) return settle(0);
        for (int i = 0; i < count; ++i) {
            jbyteArray line = textBytes(lines[i], wide);
            // An empty line leaves its element null, so the later lines keep their indexes.
            if (line == nullptr) continue;
            e->SetObjectArrayElement(array, i, line);
            // Released inside the loop because local references are otherwise held until the
            // native call returns, and a long text would pile them up.
            e->DeleteLocalRef(line);
        }
        callVoid(mTextRenderToTexture, backupIndex, textureName, width, height, array, jbool(wide),
                 left, top, static_cast<jint>(pzJavaColour(colour)), fontSize, lineHeight);
        e->DeleteLocalRef(array);
        // 1 says that the call was made, whatever Java did in it; 0 is kept for a missing method
        // or an array that could not be allocated.
        return 1;
    }
    int TextReRenderToTexture(int id) override { return callInt(mTextReRenderToTexture, id); }
    int TextGetFontWidth(int size, bool wide, const void *string) override {
        if (!has(mTextGetFontWidth)) return 0;
        jbyteArray a = textBytes(string, wide);
        // An empty text has width 0 without asking Java. The same path covers a failed allocation,
        // whose exception settle clears.
        if (a == nullptr) return settle(0);
        int result = callInt(mTextGetFontWidth, size, jbool(wide), a);
        env()->DeleteLocalRef(a);
        return result;
    }
    int TextGetFontHeight(int size) override { return callInt(mTextGetFontHeight, size); }

    // ---- embedded values ----
    bool EmbeddedGetState(int id, int *out) override {
        // The orientation is answered from the instance, so it works without the Java method.
        if (id == kEmbeddedScreenOrientation) {
            if (out != nullptr) *out = instance_->screenOrientation;
            return true;
        }
        if (!has(mEmbeddedGetState)) return false;
        // Java returns the value through this one-element array, since its own return value is the
        // success flag.
        jintArray a = env()->NewIntArray(1);
        if (a == nullptr) return settle(false);
        bool result = callBool(mEmbeddedGetState, id, a);
        // Copied even when the result is false; *out then gets 0 unless Java wrote something, as a
        // new array starts zeroed.
        if (out != nullptr) env()->GetIntArrayRegion(a, 0, 1, out);
        env()->DeleteLocalRef(a);
        return result;
    }
    bool EmbeddedSetState(int id, int value) override {
        // The three sound pool ids are handled by native calls and are not passed to Java's
        // embeddedSetState.
        switch (id) {
            case kEmbeddedCreateSoundPool:
                return SoundCreateSoundPool(value);
            case kEmbeddedSoundCastToPool:
                return SoundCastChangeToSoundPool(instance_, value) != nullptr;
            case kEmbeddedSoundTrackToPool:
                // The value packs two numbers: 0x00020005 gives 2 from the high half and 5 from
                // the low half.
                return SoundTrackChangeToSoundPool(instance_, value >> 16, value & 0xFFFF) !=
                       nullptr;
            default:
                return callBool(mEmbeddedSetState, id, value);
        }
    }
    int EmbeddedGetByteString(int id, int size, char *buf) override {
        // The buffer must hold size + 1 bytes, because a full result of size bytes is followed by
        // the terminator.
        if (buf == nullptr || size < 0 || !has(mEmbeddedGetByteString)) return 0;
        buf[0] = '\0';
        jbyteArray a = env()->NewByteArray(size);
        if (a == nullptr) return settle(0);
        int length = callInt(mEmbeddedGetByteString, id, a);
        if (length < 0) length = 0;
        // Java's answer is limited to the array's length: with size 16 and an answer of 20, 16
        // bytes are copied and the zero goes to buf[16].
        if (length > size) length = size;
        env()->GetByteArrayRegion(a, 0, length, reinterpret_cast<jbyte *>(buf));
        buf[length] = '\0';
        env()->DeleteLocalRef(a);
        return length;
    }
    bool EmbeddedSetString(int id, const char *text) override {
        if (!has(mEmbeddedSetString)) return false;
        // An empty or null text reaches Java as a null array, and the call is still made.
        jbyteArray a = empty(text) ? nullptr : newBytes(text, strlen(text));
        bool result = callBool(mEmbeddedSetString, id, a);
        if (a != nullptr) env()->DeleteLocalRef(a);
        return result;
    }
    bool EmbeddedGetFloat(int id, float *out) override {
        if (!has(mEmbeddedGetFloat)) return false;
        jfloatArray a = env()->NewFloatArray(1);
        if (a == nullptr) return settle(false);
        bool result = callBool(mEmbeddedGetFloat, id, a);
        if (out != nullptr) env()->GetFloatArrayRegion(a, 0, 1, out);
        env()->DeleteLocalRef(a);
        return result;
    }
    bool EmbeddedSetFloat(int id, float value) override {
        return callBool(mEmbeddedSetFloat, id, static_cast<jdouble>(value));
    }
    int EmbeddedGetIntArray(int id, int count, int *out) override {
        int builtIn = 0;
        // The native side gets the first chance at the id; Java is asked only when it declines.
        if (pzeEmbeddedIntArray(instance_, id, count, out, &builtIn)) return builtIn;
        return arrayCall(mEmbeddedGetIntArray, id, count, out, true);
    }
    int EmbeddedSetIntArray(int id, int count, const int *values) override {
        // The const_cast is harmless because arrayCall only reads the values when copyBack is
        // false.
        return arrayCall(mEmbeddedSetIntArray, id, count, const_cast<int *>(values), false);
    }
    int EmbeddedGetFloatArray(int id, int count, float *out) override {
        return arrayCall(mEmbeddedGetFloatArray, id, count, out, true);
    }
    int EmbeddedSetFloatArray(int id, int count, const float *values) override {
        return arrayCall(mEmbeddedSetFloatArray, id, count, const_cast<float *>(values), false);
    }
    int EmbeddedGetStringArray(int id, int count, CPZStr **strings) override {
        if (count < 0 || strings == nullptr || !has(mEmbeddedGetStringArray)) return 0;
        jobjectArray array = newByteArrayArray(count);
        if (array == nullptr) return settle(0);
        int n = callInt(mEmbeddedGetStringArray, id, array);
        // Keeps the loop inside both arrays if Java reports more than it was given room for. A
        // negative answer skips the loop and is returned as 0.
        if (n > count) n = count;
        for (int i = 0; i < n; ++i) {
            // The old string is deleted, so on entry each slot must be null or own a CPZStr made
            // with new. Slots from n on are left as they were.
            delete strings[i];
            strings[i] = nullptr;
            auto element = static_cast<jbyteArray>(env()->GetObjectArrayElement(array, i));
            if (element == nullptr) continue;
            std::string bytes = copyBytes(element);
            // An empty result leaves the slot null, so the caller must expect null strings among
            // the first n.
            if (!bytes.empty())
                strings[i] =
                    new (std::nothrow) CPZStr(bytes.c_str(), 0, static_cast<int>(bytes.size()));
            env()->DeleteLocalRef(element);
        }
        env()->DeleteLocalRef(array);
        return n < 0 ? 0 : n;
    }
    int EmbeddedSetStringArray(int id, int count, CPZStr **strings) override {
        if (count < 0 || strings == nullptr || !has(mEmbeddedSetStringArray)) return 0;
        jobjectArray array = newByteArrayArray(count);
        if (array == nullptr) return settle(0);
        for (int i = 0; i < count; ++i) {
            // A null or empty string leaves its element null, and the others keep their indexes.
            if (strings[i] == nullptr || strings[i]->length() == 0) continue;
            jbyteArray element =
                newBytes(strings[i]->const_ptr(), static_cast<size_t>(strings[i]->length()));
            if (element == nullptr) continue;
            env()->SetObjectArrayElement(array, i, element);
            env()->DeleteLocalRef(element);
        }
        int result = callInt(mEmbeddedSetStringArray, id, array);
        env()->DeleteLocalRef(array);
        return result;
    }
    bool EmbeddedGetString(int id, CPZStr *string) override {
        if (string == nullptr || !has(mEmbeddedGetString)) return false;
        jobjectArray array = newByteArrayArray(1);
        if (array == nullptr) return settle(false);
        bool result = callBool(mEmbeddedGetString, id, array);
        auto element = static_cast<jbyteArray>(env()->GetObjectArrayElement(array, 0));
        if (element != nullptr) {
            std::string bytes = copyBytes(element);
            // When Java leaves the element null or empty, the caller's string keeps its old value,
            // even if the result is true.
            if (!bytes.empty()) *string = CPZStr(bytes.c_str(), 0, static_cast<int>(bytes.size()));
            env()->DeleteLocalRef(element);
        }
        env()->DeleteLocalRef(array);
        return result;
    }

    // ---- paths ----
    int GetTemporaryPath(char *buf) override { return pathCall(mGetTemporaryPath, buf); }
    int DeleteTemporaryAll() override { return callVoid(mDeleteTemporaryAll); }
    int GetSoLibraryPath(char *buf) override { return pathCall(mGetSoLibraryPath, buf); }

    // ---- sounds ----
    jobject SoundOpen(const char *path) override {
        char full[kPzeNormalPathSize];
        // The path is normalised into the local buffer first, and Java sees only that form. If
        // that fails, no sound is opened.
        if (empty(path) || !has(mSoundOpen) || !NormalizePath(instance_, path, full))
            return nullptr;
        jbyteArray a = newBytes(full, strlen(full));
        if (a == nullptr) return settle(nullptr);
        // The result is a global reference owned by the caller, to be ended by SoundClose or
        // exchanged by SoundChangeToSoundPool.
        jobject sound = callHandle(mSoundOpen, a);
        env()->DeleteLocalRef(a);
        return sound;
    }
    int SoundGetDurationOfFile(const char *path) override {
        char full[kPzeNormalPathSize];
        if (empty(path) || !NormalizePath(instance_, path, full)) return 0;
        return withBytes(full, [&](jbyteArray a) { return callInt(mSoundGetDurationOfFile, a); });
    }
    int SoundClose(jobject sound) override {
        if (sound == nullptr) return 0;
        callVoid(mSoundClose, sound);
        // Must come after the Java call, which still needs the reference. From here on the handle
        // is dead, whatever Java did.
        env()->DeleteGlobalRef(sound);
        return 0;
    }
    int SoundSeek(jobject s, int position) override {
        return s != nullptr ? callVoid(mSoundSeek, s, position) : 0;
    }
    int SoundGetPosition(jobject s) override {
        return s != nullptr ? callInt(mSoundGetPosition, s) : 0;
    }
    int SoundGetDuration(jobject s) override {
        return s != nullptr ? callInt(mSoundGetDuration, s) : 0;
    }
    int SoundPlay(jobject s) override { return s != nullptr ? callVoid(mSoundPlay, s) : 0; }
    int SoundStop(jobject s) override { return s != nullptr ? callVoid(mSoundStop, s) : 0; }
    int SoundPause(jobject s) override { return s != nullptr ? callVoid(mSoundPause, s) : 0; }
    int SoundPauseOnly(jobject s) override {
        return s != nullptr ? callVoid(mSoundPauseOnly, s) : 0;
    }
    bool SoundGetPlaying(jobject s) override {
        return s != nullptr && callBool(mSoundGetPlaying, s);
    }
    bool SoundGetPlayEnd(jobject s) override {
        return s != nullptr && callBool(mSoundGetPlayEnd, s);
    }
    int SoundClearPlayEnd(jobject s) override {
        return s != nullptr ? callVoid(mSoundClearPlayEnd, s) : 0;
    }
    int SoundSetLoop(jobject s, bool loop) override {
        return s != nullptr ? callVoid(mSoundSetLoop, s, jbool(loop)) : 0;
    }
    bool SoundCreateSoundPool(int count) override { return callBool(mSoundCreateSoundPool, count); }
    int SoundDeleteSoundPool() override { return callVoid(mSoundDeleteSoundPool); }
    jobject SoundChangeToSoundPool(jobject sound) override {
        if (sound == nullptr) return nullptr;
        jobject pooled = callHandle(mSoundChangeToSoundPool, sound);
        // The old handle is used up even when Java returns null, so the caller must replace its
        // handle with the result and must not close the old one.
        env()->DeleteGlobalRef(sound);
        return pooled;
    }
    int SoundSetVolume(jobject s, float volume) override {
        return s != nullptr ? callVoid(mSoundSetVolume, s, static_cast<jdouble>(volume)) : 0;
    }
    int SoundSetStartType(jobject s, int type) override {
        return s != nullptr ? callVoid(mSoundSetStartType, s, type) : 0;
    }

    // ---- HTTP ----
    jobject httpOpen(int handle, const char *url, const char *fileName, const char *user,
                     const char *password, const char *postData, int method, bool cache) override {
        // The URL and the file name are required; user, password and post data may be missing.
        if (empty(url) || empty(fileName) || !has(mHttpOpen)) return nullptr;
        const char *texts[] = {url, fileName, user, password, postData};
        jbyteArray arrays[5] = {};
        for (int i = 0; i < 5; ++i) {
            // Missing texts stay null in the array and reach Java as null.
            if (!empty(texts[i])) arrays[i] = newBytes(texts[i], strlen(texts[i]));
        }
        jobject connection = nullptr;
        // Only the two required arrays are checked, since null is an ordinary value for the other
        // three.
        if (arrays[0] != nullptr && arrays[1] != nullptr)
            connection = callHandle(mHttpOpen, handle, arrays[0], arrays[1], arrays[2], arrays[3],
                                    arrays[4], method, jbool(cache));
        for (jbyteArray a : arrays) {
            if (a != nullptr) env()->DeleteLocalRef(a);
        }
        // Clears an exception left by a failed allocation above; callHandle has already cleared
        // those of the call itself.
        return settle(connection);
    }
    int httpClose(jobject connection) override {
        if (connection == nullptr) return 0;
        callVoid(mHttpClose, connection);
        env()->DeleteGlobalRef(connection);
        return 0;
    }
    bool httpConnect(jobject c) override { return c != nullptr && callBool(mHttpConnect, c); }
    int httpDisconnect(jobject c) override {
        return c != nullptr ? callVoid(mHttpDisconnect, c) : 0;
    }
    char *httpCombineUrl(const char *base, const char *relative) override {
        if (empty(relative) || !has(mHttpCombineUrl)) return nullptr;
        // The base may be missing and is then passed as null; without a relative part there is no
        // result at all.
        jbyteArray b = empty(base) ? nullptr : newBytes(base, strlen(base));
        jbyteArray r = newBytes(relative, strlen(relative));
        char *out = nullptr;
        if (r != nullptr) {
            auto joined = static_cast<jbyteArray>(callObject(mHttpCombineUrl, b, r));
            if (joined != nullptr) {
                std::string bytes = copyBytes(joined);
                // Made with new[] because httpDeleteUrlStr frees it with delete[]. The extra byte
                // is for the terminator that c_str supplies.
                out = new (std::nothrow) char[bytes.size() + 1];
                if (out != nullptr) memcpy(out, bytes.c_str(), bytes.size() + 1);
                env()->DeleteLocalRef(joined);
            }
            env()->DeleteLocalRef(r);
        }
        if (b != nullptr) env()->DeleteLocalRef(b);
        return settle(out);
    }
    void httpDeleteUrlStr(char *text) override { delete[] text; }

    // ---- assets ----
    int assetOpen(const char *name) override {
        if (empty(name) || !has(mAssetOpen)) return -1;
        jbyteArray a = newBytes(name, strlen(name));
        // -1 is the failure value here, as it is for an empty name or a missing method.
        if (a == nullptr) return settle(-1);
        int result = callInt(mAssetOpen, a);
        env()->DeleteLocalRef(a);
        return result;
    }
    void assetClose() override { callVoid(mAssetClose); }
    int assetGetSize() override { return callInt(mAssetGetSize); }
    bool assetIsEof() override { return callBool(mAssetIsEof); }
    // callInt would answer 0 for a missing method, which looks like a zero byte; the test turns
    // that into -1.
    int assetReadByte() override { return has(mAssetReadByte) ? callInt(mAssetReadByte) : -1; }
    int assetReadBuf(void *buf, int n) override {
        if (buf == nullptr || n <= 0) return 0;
        // A single byte goes through assetReadByte, which needs no array. Its negative end or
        // error value becomes a count of 0.
        if (n == 1) {
            int c = assetReadByte();
            if (c < 0) return 0;
            *static_cast<uint8_t *>(buf) = static_cast<uint8_t>(c);
            return 1;
        }
        // Tested before assetReadBytes is called, since the bytes it reads can be fetched only
        // through assetGetBytes.
        if (!has(mAssetGetBytes)) return 0;
        // Reading takes two calls in this order: the first returns the count, the second the array
        // with the bytes. A negative count is handed to the caller as it is.
        int count = callInt(mAssetReadBytes, n);
        if (count < 0) return count;
        auto bytes = static_cast<jbyteArray>(callObject(mAssetGetBytes));
        if (bytes == nullptr) return 0;
        // Java's count and its array are both taken at their word only up to the caller's n.
        jsize have = env()->GetArrayLength(bytes);
        // With n 100, a count of 120 and an array of 80, the count becomes 100 and then 80, so
        // neither the buffer nor the array is overrun.
        if (count > n) count = n;
        if (count > have) count = have;
        env()->GetByteArrayRegion(bytes, 0, count, static_cast<jbyte *>(buf));
        env()->DeleteLocalRef(bytes);
        return count;
    }
    int assetSeek(int position) override { return callInt(mAssetSeek, position); }
    int assetGetPos() override { return callInt(mAssetGetPos); }
    int assetSkip(int count) override { return callInt(mAssetSkip, count); }

    // ---- SJIS to UTF-8 ----
    int getSizeSJIStoUTF8(const char *text) override {
        std::string_view utf8;
        // The size leaves out the terminator, so convertSJIStoUTF8 needs a capacity at least one
        // greater.
        if (convertsWithoutJava(text, &utf8)) return static_cast<int>(utf8.size());
        // The text can't be null here, because a null one was already answered as empty above.
        return withBytes(text, [&](jbyteArray a) { return callInt(mGetSizeSJIStoUTF8, a); });
    }
    int convertSJIStoUTF8(char *out, int capacity, const char *text) override {
        if (out == nullptr || capacity <= 0) return 0;
        std::string_view utf8;
        // Declared outside the block because utf8 points into it until the copy at the end.
        std::string fromJava;
        if (!convertsWithoutJava(text, &utf8)) {
            if (!has(mConvertSJIStoUTF8)) return emptied(out);
            jbyteArray a = newBytes(text, strlen(text));
            if (a == nullptr) return settle(emptied(out));
            auto converted = static_cast<jbyteArray>(callObject(mConvertSJIStoUTF8, a));
            env()->DeleteLocalRef(a);
            if (converted == nullptr) return emptied(out);
            fromJava = copyBytes(converted);
            env()->DeleteLocalRef(converted);
            utf8 = fromJava;
        }
        // The result is copied whole or not at all: 9 bytes fit a capacity of 10, while a capacity
        // of 9 gives an empty text and 0.
        if (utf8.size() + 1 > static_cast<size_t>(capacity)) return emptied(out);
        memcpy(out, utf8.data(), utf8.size());
        out[utf8.size()] = '\0';
        return 1;
    }

  private:
    // Fetched from the instance for each use and not stored here, because a JNIEnv is valid only
    // on its own thread. The instance must hold the one of the calling thread.
    JNIEnv *env() const { return instance_->env; }
    // The call helpers test this themselves; the overrides also ask it first where they would
    // otherwise build arrays in vain or need another failure value.
    bool has(int m) const { return object_ != nullptr && ids_[m] != nullptr; }
    static jboolean jbool(bool b) { return b ? JNI_TRUE : JNI_FALSE; }
    // Returns 0 so that a failing conversion can empty the buffer and report failure in one
    // expression.
    static int emptied(char *out) {
        out[0] = '\0';
        return 0;
    }

    // Clears an exception Java left pending, passing `result` through.
    template <typename T>
    T settle(T result) {
        // Most JNI functions must not be called while an exception is pending, so each path that
        // may have raised one ends here.
        if (env()->ExceptionCheck()) env()->ExceptionClear();
        return result;
    }

    template <typename... A>
    int callVoid(int m, A... args) {
        if (!has(m)) return 0;
        // The arguments pass unchecked as C variable arguments, so their types must fit the
        // signature in the table: jdouble for F, jboolean for Z, an object reference for the rest
        // that are not I.
        env()->CallVoidMethod(object_, ids_[m], args...);
        // The result is 0 whether the method ran, threw or was missing, so callers learn nothing
        // from it.
        return settle(0);
    }
    template <typename... A>
    int callInt(int m, A... args) {
        if (!has(m)) return 0;
        jint v = env()->CallIntMethod(object_, ids_[m], args...);
        // The returned value means nothing after an exception. The test is evaluated before settle
        // clears the exception, so a throwing method gives 0.
        return settle(env()->ExceptionCheck() ? 0 : static_cast<int>(v));
    }
    template <typename... A>
    bool callBool(int m, A... args) {
        if (!has(m)) return false;
        jboolean v = env()->CallBooleanMethod(object_, ids_[m], args...);
        // As in callInt, the test runs before the clearing, and a method that threw counts as
        // false.
        return settle(!env()->ExceptionCheck() && v == JNI_TRUE);
    }
    // A local reference, or null (also after an exception).
    template <typename... A>
    jobject callObject(int m, A... args) {
        if (!has(m)) return nullptr;
        jobject v = env()->CallObjectMethod(object_, ids_[m], args...);
        // Tested here and not through settle because the reference must be dropped as well.
        if (env()->ExceptionCheck()) {
            env()->ExceptionClear();
            if (v != nullptr) env()->DeleteLocalRef(v);
            return nullptr;
        }
        return v;
    }
    // A Java object kept as a handle: a new global reference, or null.
    template <typename... A>
    jobject callHandle(int m, A... args) {
        jobject local = callObject(m, args...);
        if (local == nullptr) return nullptr;
        // A local reference ends when the native call returns to Java, so a handle kept between
        // calls has to be global. The local one is then no longer needed.
        jobject global = env()->NewGlobalRef(local);
        env()->DeleteLocalRef(local);
        return global;
    }

    jbyteArray newBytes(const char *data, size_t n) {
        jbyteArray a = env()->NewByteArray(static_cast<jsize>(n));
        // The exception stays pending here; callers clear it with settle.
        if (a == nullptr) return nullptr;
        env()->SetByteArrayRegion(a, 0, static_cast<jsize>(n),
                                  reinterpret_cast<const jbyte *>(data));
        return a;
    }
    // A text as Java receives it: 16-bit units (little-endian) when wide, else its bytes; null
    // when empty.
    jbyteArray textBytes(const void *string, bool wide) {
        if (string == nullptr) return nullptr;
        if (!wide) {
            const char *text = static_cast<const char *>(string);
            // The same null stands for an empty text and for a failed allocation, so callers that
            // go on without the text treat both alike.
            return empty(text) ? nullptr : newBytes(text, strlen(text));
        }
        const wchar_t *units = static_cast<const wchar_t *>(string);
        std::string bytes;
        for (size_t i = 0; units[i] != 0; ++i) {
            // Low byte first: the unit 0x3042 is sent as 0x42, 0x30. Taking the bytes by shifts
            // keeps this independent of the size of wchar_t.
            bytes.push_back(static_cast<char>(units[i] & 0xFF));
            bytes.push_back(static_cast<char>((units[i] >> 8) & 0xFF));
        }
        return bytes.empty() ? nullptr : newBytes(bytes.data(), bytes.size());
    }
    template <typename F>
    int withBytes(const char *text, F call) {
        // The text must not be null, because its length is taken at once; the callers rule that
        // out beforehand.
        jbyteArray a = newBytes(text, strlen(text));
        if (a == nullptr) return settle(0);
        int result = call(a);
        // The array lives only for the call, so the callback must not keep it.
        env()->DeleteLocalRef(a);
        return result;
    }
    std::string copyBytes(jbyteArray array) {
        // The array must not be null. The length comes from Java, so the copy may contain zero
        // bytes and callers use size() to get all of it.
        jsize n = env()->GetArrayLength(array);
        std::string out(static_cast<size_t>(n), '\0');
        env()->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte *>(out.data()));
        return out;
    }
    jobjectArray newByteArrayArray(int count) {
        // The element class is itself a byte array, which makes the result a byte[][] as the
        // signatures with [[B expect.
        jclass byteArray = env()->FindClass("[B");
        if (byteArray == nullptr) return nullptr;
        // All elements start as null, which is how empty entries reach Java when the caller skips
        // them.
        jobjectArray array = env()->NewObjectArray(count, byteArray, nullptr);
        env()->DeleteLocalRef(byteArray);
        return array;
    }
    // An int or float array call: `values` go to Java, or come back from it with `copyBack`.
    template <typename T>
    int arrayCall(int m, int id, int count, T *values, bool copyBack) {
        // A count of 0 is allowed and gives Java an empty array.
        if (count < 0 || !has(m)) return 0;
        JNIEnv *e = env();
        using Array = std::conditional_t<std::is_same_v<T, float>, jfloatArray, jintArray>;
        Array a;
        // The branch for the other type is discarded at compile time; an ordinary if would not
        // compile, as the array types differ.
        if constexpr (std::is_same_v<T, float>)
            a = e->NewFloatArray(count);
        else
            a = e->NewIntArray(count);
        if (a == nullptr) return settle(0);
        // Null values are accepted in both directions: Java then gets a zeroed array, or its
        // answer is not copied back.
        if (!copyBack && values != nullptr) {
            if constexpr (std::is_same_v<T, float>)
                e->SetFloatArrayRegion(a, 0, count, values);
            else
                e->SetIntArrayRegion(a, 0, count, values);
        }
        int result = callInt(m, id, a);
        // All count elements are copied whatever the result says, so the caller's values are
        // overwritten with zeros where Java wrote nothing. This is legal after an exception too,
        // since callInt has cleared it.
        if (copyBack && values != nullptr) {
            if constexpr (std::is_same_v<T, float>)
                e->GetFloatArrayRegion(a, 0, count, values);
            else
                e->GetIntArrayRegion(a, 0, count, values);
        }
        e->DeleteLocalRef(a);
        return result;
    }
    int pathCall(int m, char *buf) {
        if (buf == nullptr) return 0;
        // Set first, so that every failure below leaves an empty path.
        buf[0] = '\0';
        auto path = static_cast<jbyteArray>(callObject(m));
        if (path == nullptr) return 0;
        std::string bytes = copyBytes(path);
        env()->DeleteLocalRef(path);
        // Equal is already too long, because the terminator needs a byte: the longest path has
        // kPzAndrPathSize - 1 bytes. The buffer must have room for kPzAndrPathSize.
        if (bytes.size() >= static_cast<size_t>(kPzAndrPathSize)) return 0;
        memcpy(buf, bytes.c_str(), bytes.size() + 1);
        return 1;
    }

    // Not owned: the destructor still reads its env, so the instance must outlive this object.
    PZE_INSTANCE *instance_;
    jobject object_ = nullptr;
    // Indexed by Method; null marks a method that the Java class does not have.
    jmethodID ids_[mCount] = {};
};

}  // namespace

// The entries stand in the order of Method. Name and signature must both match the Java
// declaration exactly, or the lookup fails and the slot stays null without any message. A changed
// signature also needs the matching change in the arguments of its override.
const PzJavaMethod kPzJavaMethodTable[kPzJavaMethods] = {
    {"pzeContentLoaded", "(II)V"},
    {"pzeScalingChanged", "(FF)V"},
    {"urlExecute", "([B)V"},
    {"messageBox", "([B)V"},
    {"textCreate", "()Ljava/lang/Object;"},
    {"textDelete", "(Ljava/lang/Object;)V"},
    {"textSetPos", "(Ljava/lang/Object;II)V"},
    {"textSetVisible", "(Ljava/lang/Object;Z)V"},
    {"textSetAlpha", "(Ljava/lang/Object;F)V"},
    {"textSetClipRect", "(Ljava/lang/Object;IIII)V"},
    {"textResetClipRect", "(Ljava/lang/Object;)V"},
    {"textSetProperty", "(Ljava/lang/Object;[BZIIIII)V"},
    {"textCreateRenderToTextureBackup", "(I)V"},
    {"textRenderToTexture", "(IIII[[BZIIIII)V"},
    {"textReRenderToTexture", "(I)I"},
    {"textGetFontWidth", "(IZ[B)I"},
    {"textGetFontHeight", "(I)I"},
    {"embeddedGetState", "(I[I)Z"},
    {"embeddedSetState", "(II)Z"},
    {"embeddedGetByteString", "(I[B)I"},
    {"embeddedGetString", "(I[[B)Z"},
    {"embeddedSetString", "(I[B)Z"},
    {"embeddedGetFloat", "(I[F)Z"},
    {"embeddedSetFloat", "(IF)Z"},
    {"embeddedGetIntArray", "(I[I)I"},
    {"embeddedSetIntArray", "(I[I)I"},
    {"embeddedGetFloatArray", "(I[F)I"},
    {"embeddedSetFloatArray", "(I[F)I"},
    {"embeddedGetStringArray", "(I[[B)I"},
    {"embeddedSetStringArray", "(I[[B)I"},
    {"getTemporaryPath", "()[B"},
    {"deleteTemporaryAll", "()V"},
    {"getSoLibraryPath", "()[B"},
    {"soundOpen", "([B)Ljava/lang/Object;"},
    {"soundGetDurationOfFile", "([B)I"},
    {"soundClose", "(Ljava/lang/Object;)V"},
    {"soundSeek", "(Ljava/lang/Object;I)V"},
    {"soundGetPosition", "(Ljava/lang/Object;)I"},
    {"soundGetDuration", "(Ljava/lang/Object;)I"},
    {"soundPlay", "(Ljava/lang/Object;)V"},
    {"soundStop", "(Ljava/lang/Object;)V"},
    {"soundPause", "(Ljava/lang/Object;)V"},
    {"soundPauseOnly", "(Ljava/lang/Object;)V"},
    {"soundGetPlaying", "(Ljava/lang/Object;)Z"},
    {"soundGetPlayEnd", "(Ljava/lang/Object;)Z"},
    {"soundClearPlayEnd", "(Ljava/lang/Object;)V"},
    {"soundSetLoop", "(Ljava/lang/Object;Z)V"},
    {"soundCreateSoundPool", "(I)Z"},
    {"soundDeleteSoundPool", "()V"},
    {"soundChangeToSoundPool", "(Ljava/lang/Object;)Ljava/lang/Object;"},
    {"soundSetVolume", "(Ljava/lang/Object;F)V"},
    {"soundSetStartType", "(Ljava/lang/Object;I)V"},
    {"httpOpen", "(I[B[B[B[B[BIZ)Ljava/lang/Object;"},
    {"httpClose", "(Ljava/lang/Object;)V"},
    {"httpConnect", "(Ljava/lang/Object;)Z"},
    {"httpDisconnect", "(Ljava/lang/Object;)V"},
    {"httpCombineUrl", "([B[B)[B"},
    {"assetOpen", "([B)I"},
    {"assetClose", "()V"},
    {"assetGetSize", "()I"},
    {"assetIsEof", "()Z"},
    {"assetReadByte", "()I"},
    {"assetReadBytes", "(I)I"},
    {"assetGetBytes", "()[B"},
    {"assetSeek", "(I)I"},
    {"assetSkip", "(I)I"},
    {"assetGetPos", "()I"},
    {"getSizeSJIStoUTF8", "([B)I"},
    {"convertSJIStoUTF8", "([B)[B"},
};

uint32_t pzJavaColour(uint32_t bgr) {
    // Exchanges the lowest and third bytes, keeps the second and sets the top byte to full alpha:
    // 0x00112233 becomes 0xFF332211. The top byte of the input is dropped.
    return 0xFF000000u | ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
}

// The results are Android's Gravity values: 1 is CENTER_HORIZONTAL, 5 is RIGHT and 3 is LEFT,
// which any other alignment falls back to.
int pzJavaGravity(int align) { return align == 1 ? 1 : align == 2 ? 5 : 3; }

CPZAndrFunc *CreateCPZAndrFunc(jobject javaObject, PZE_INSTANCE *instance) {
    // The environment must be set before this is called, because the constructor makes JNI calls
    // at once.
    if (instance == nullptr || instance->env == nullptr || javaObject == nullptr) return nullptr;
    auto *callbacks = new (std::nothrow) CPZAndrFuncImpl(javaObject, instance);
    // The global reference can fail for lack of memory. The destructor copes with the null
    // reference, so the object can be deleted normally.
    if (callbacks != nullptr && !callbacks->ready()) {
        delete callbacks;
        return nullptr;
    }
    // Null if the allocation failed; otherwise the caller owns the object and must delete it while
    // the instance and its environment are still valid.
    return callbacks;
}
