// The natives of com.pix_lattice.android_jni.pz.PrismEngineJniLib: open, prepare, update, close,
// the options, the view scaling, texture names and the stage-size pre-reader. Java holds an
// instance as its id in the live-instance table; an unknown or closed id acts as a null handle.
#include <jni.h>

#include <cstdlib>
#include <cstring>

#include "content/base/pz_andr_func.h"
#include "content/base/pz_port.h"
#include "content/bridge/pz_andr_func_impl.h"
#include "content/bridge/pze_driver.h"
#include "content/bridge/pze_error.h"
#include "content/bridge/pze_frame.h"
#include "content/bridge/pze_input.h"
#include "content/bridge/pze_native.h"
#include "content/bridge/pze_neighbours.h"
#include "content/bridge/stage_size.h"
#include "content/player/pz_player.h"
#include "content/stage/pz_stage.h"

namespace {

// These numbers are the contract with the Java caller. The object option is taken by
// setOptionObject, the others by setOptionInt; a number neither knows is ignored.
constexpr int kOptionTextureDepth = 4097;
constexpr int kOptionTransparent = 4098;
constexpr int kOptionInfoLog = 4099;
constexpr int kOptionRunMode = 4100;
constexpr int kOptionCodePage = 4102;
constexpr int kOptionUserObject = 4103;
constexpr int kFramesPerFpsLine = 60;

// Live instances and instances ever opened in the process; the serial never decreases.
int g_liveInstances = 0;
// Kept apart from the live count, which falls on close: a number taken from that count could come
// round again while another instance still uses it.
int g_openSerial = 0;

// The instance of a handle, made the thread's current instance (null too), its environment
// stored.
PZE_INSTANCE *enter(JNIEnv *env, jint handle) {
    // The environment is stored anew at each entry because a JNIEnv belongs to one thread and Java
    // may call from another. An unknown handle still replaces the thread's current instance, with
    // null.
    PZE_INSTANCE *instance = PzeFindInstance(handle);
    SetThreadGlobals(instance);
    if (instance != nullptr) {
        instance->env = env;
        instance->nativeCalls++;
    }
    return instance;
}

// Frees the record and everything open or close made for it.
void destroy(PZE_INSTANCE *instance) {
    // The order matters: the class data goes while the callbacks and the record still exist, and
    // the id is withdrawn before the memory is freed. A failed open can arrive with null
    // callbacks, which delete accepts. The record came from calloc, hence free.
    ReleaseClass(instance);
    delete instance->callbacks;
    PzeReleaseInstance(instance);
    free(instance);
}

}  // namespace

// Returns the instance's id, or 0 on any failure, after undoing the steps already taken. The Java
// string's characters are released on each path that obtained them.
PZE_NATIVE(jint, open)(JNIEnv *env, jobject self, jstring path, jint playerArgument) {
    if (path == nullptr) return 0;
    const char *chars = env->GetStringUTFChars(path, nullptr);
    if (chars == nullptr) return 0;
    // A path that does not fit the project path field is refused: cut, it would name another file.
    const size_t length = strlen(chars);
    // Equality is refused too, since the terminating zero needs a byte: the longest path taken is
    // kPzePathSize - 1 bytes.
    if (length >= static_cast<size_t>(kPzePathSize)) {
        env->ReleaseStringUTFChars(path, chars);
        return 0;
    }
    // The zeroed memory is relied on: flags such as `inUpdate` and `finished` and the user object
    // need no setting here.
    auto *instance = static_cast<PZE_INSTANCE *>(calloc(1, sizeof(PZE_INSTANCE)));
    if (instance == nullptr) {
        env->ReleaseStringUTFChars(path, chars);
        return 0;
    }
    SetThreadGlobals(instance);
    ++g_liveInstances;
    ++g_openSerial;
    instance->env = env;
    instance->callbacks = CreateCPZAndrFunc(self, instance);
    instance->nextFrameDue = static_cast<int32_t>(PZGetTime());
    memcpy(instance->projectPath, chars, length + 1);
    instance->playerArg = playerArgument;
    // Each opening gets its own block of numbers: the first starts at 0, the second at 100000, the
    // third at 200000. Blocks stay apart while an instance uses fewer than 100000.
    instance->tempCounter = (g_openSerial - 1) * 100000;
    int32_t r = instance->callbacks != nullptr ? ERR_OK : ERR_NOENOUGHMEMORY;
    if (r == ERR_OK) {
        // The count already includes this instance, so 1 means no other is live. With a second one
        // open, the clearing could remove files it still uses.
        if (g_liveInstances == 1) instance->callbacks->DeleteTemporaryAll();
        instance->callbacks->GetTemporaryPath(instance->tempDir);
    }
    instance->screenOrientation = -1;
    // Starting values, which stand until Java calls setOptionInt or setScalingParams.
    instance->textureDepth = 16;
    instance->scaleX = instance->scaleY = 1.0f;
    // Remembers whether InitApp succeeded, so that the failure path calls ReleaseApp only to match
    // it.
    bool appStarted = false;
    if (r == ERR_OK) {
        r = InitApp();
        appStarted = r == ERR_OK;
    }
    if (r == ERR_OK) r = InitClass(instance);
    jint handle = 0;
    if (r == ERR_OK) {
        // Registration comes last, so Java can never hold an id of a half-built instance, and no
        // later step can fail and need the id withdrawn.
        handle = PzeRegisterInstance(instance);
        if (handle == 0) r = ERR_SYSTEMERROR;
    }
    if (r != ERR_OK) {
        // The error is reported while the instance is still current and whole; the thread's
        // pointer is cleared once the record is gone.
        ErrorOut(r, __LINE__, __FILE__);
        destroy(instance);
        SetThreadGlobals(nullptr);
        --g_liveInstances;
        if (appStarted) ReleaseApp();
        env->ReleaseStringUTFChars(path, chars);
        return 0;
    }
    instance->startPending = 1;
    AndroidLogWrite(4, "PrismEngine opened. %s", chars);
    env->ReleaseStringUTFChars(path, chars);
    return handle;
}

PZE_NATIVE(jint, prepare)(JNIEnv *env, jobject, jint handle) {
    PZE_INSTANCE *instance = enter(env, handle);
    // An unknown handle gives 1, an instance with no start pending gives 0, and otherwise
    // DoProject's own code is returned.
    if (instance == nullptr) return 1;
    if (instance->startPending == 0) return 0;
    return DoProject(instance);
}

// Runs one step and tells Java what to do next: zero or more is the time to wait, -1 means
// finished, and an error code is returned inverted.
PZE_NATIVE(jint, update)(JNIEnv *env, jobject, jint handle) {
    PZE_INSTANCE *instance = PzeFindInstance(handle);
    if (instance == nullptr) return -2;
    SetThreadGlobals(instance);
    // A call that arrives while an update of the same instance is running leaves at once, before
    // it can replace the stored environment or run the project inside itself.
    if (instance->inUpdate != 0) return 0;
    instance->inUpdate = 1;
    instance->env = env;
    instance->nativeCalls++;
    CPlayer *player = instance->player;
    PzeHandOverPointers(instance, player);
    int32_t r = DoProject(instance);
    // Subtracting first and then reading the result as signed 32 bits survives the clock's wrap:
    // due at 0xFFFFFFF0 and now at 0x10 gives 32, not a huge negative number.
    const int32_t lateness =
        static_cast<int32_t>(PZGetTime() - static_cast<uint32_t>(instance->nextFrameDue));
    int32_t wait = 0;
    if (lateness >= 0) {
        // With an interval of 33, a lateness of 5 leaves a wait of 28, and one of 40 leaves 0. A
        // step that ends before its due time also waits 0.
        wait = player->frameInterval - lateness;
        if (wait < 0) wait = 0;
    }
    instance->nextFrameDue = static_cast<int32_t>(PZGetTime() + static_cast<uint32_t>(wait));
    jint result;
    if (r != ERR_OK && r != kPzeJumpProject) {
        // A jump to another project is no error and takes the other branch. Inversion keeps
        // positive codes clear of the -1 for finished: 5 becomes -6.
        result = ~r;
    } else {
        result = instance->finished != 0 ? -1 : wait;
    }
    instance->inUpdate = 0;
    instance->updateCount++;
    if (instance->updateCount % kFramesPerFpsLine == 0) {
        AndroidLogWrite(4, "FPS=%8.3f", static_cast<double>(player->measuredFrameRate));
    }
    return result;
}

PZE_NATIVE(void, close)(JNIEnv *env, jobject, jint handle) {
    PZE_INSTANCE *instance = enter(env, handle);
    if (instance == nullptr) return;
    AndroidLogWrite(4, "PrismEngine closing...");
    // Set before the DoProject call below, so that this last pass runs as a closing one.
    instance->closing = 1;
    CPlayer *player = instance->player;
    // Java owns the GL context and its texture names: the stage objects forget theirs.
    for (int i = 0; i < player->casts.textureCount; ++i) {
        if (player->CastCheck(i, 1)) PzeForgetCastTexture(instance, 1, i);
    }
    for (int i = 0; i < player->casts.bitmapCount; ++i) {
        if (player->CastCheck(i, 2)) PzeForgetCastTexture(instance, 2, i);
    }
    DoProject(instance);
    --g_liveInstances;
    ReleaseApp();
    // The global reference must go before `destroy` frees the record, which holds the only copy of
    // it here.
    if (instance->userObject != nullptr) env->DeleteGlobalRef(instance->userObject);
    destroy(instance);
    AndroidLogWrite(4, "PrismEngine closed.");
}

PZE_NATIVE(void, setOptionInt)(JNIEnv *env, jobject, jint handle, jint option, jint value) {
    PZE_INSTANCE *instance = enter(env, handle);
    if (instance == nullptr) return;
    switch (option) {
        case kOptionTextureDepth:
            instance->textureDepth = value;
            break;
        case kOptionTransparent:
            instance->transparentBg = value != 0;
            break;
        case kOptionInfoLog:
            instance->infoLog = value != 0;
            break;
        case kOptionRunMode:
            instance->runMode = value;
            break;
        case kOptionCodePage:
            // A zero does not turn UTF-8 off for content that is itself UTF-8; only other content
            // gets code page 0.
            instance->player->codePage =
                (value != 0 || instance->player->contentEncoding == kPzEncodingUtf8)
                    ? kPzCodePageUtf8
                    : 0;
            break;
        default:
            break;
    }
}

PZE_NATIVE(void, setOptionObject)(JNIEnv *env, jobject, jint handle, jint option, jobject value) {
    PZE_INSTANCE *instance = enter(env, handle);
    if (instance == nullptr || option != kOptionUserObject) return;
    // The object replaced is released: the instance holds one reference at a time.
    if (instance->userObject != nullptr) env->DeleteGlobalRef(instance->userObject);
    // The argument is a local reference that ends with this call, so a global one is kept. Passing
    // null just clears the object.
    instance->userObject = value != nullptr ? env->NewGlobalRef(value) : nullptr;
}

PZE_NATIVE(void, setScalingParams)
(JNIEnv *env, jobject, jint handle, jint mode, jint width, jint height, jfloat scaleX,
 jfloat scaleY) {
    PZE_INSTANCE *instance = enter(env, handle);
    if (instance == nullptr) return;
    CStage *stage = instance->stage;
    // Only the low byte counts, so 0x102 acts as mode 2.
    instance->scalingMode = mode & 0xFF;
    if (instance->scalingMode == kPzeScalingScreen) {
        stage->screenWidth = stage->viewportWidth = width;
        stage->screenHeight = stage->viewportHeight = height;
        stage->screenOffsetX = stage->screenOffsetY = 0;
        instance->textsChanged = 1;
    }
    AndroidLogWrite(4, "setScalingParams(mode=%d): width=%d height=%d (cur:%d x %d)", mode, width,
                    height, stage->screenWidth, stage->screenHeight);
    // Mode 0 ends here and leaves the stored view size and scale as they were.
    if (instance->scalingMode == 0) return;
    instance->viewWidth = width;
    instance->viewHeight = height;
    instance->scaleX = scaleX;
    instance->scaleY = scaleY;
    // Fit is tested as a bit, so it may come combined with others.
    if ((instance->scalingMode & kPzeScalingFit) != 0) {
        FitStageToView(instance);
    } else {
        SetStageScaling(instance);
    }
}

PZE_NATIVE(void, restoreTexture)(JNIEnv *env, jobject, jint handle) {
    PZE_INSTANCE *instance = enter(env, handle);
    if (instance == nullptr) return;
    RestoreTexture(instance);
}

PZE_NATIVE(void, setTextureId)(JNIEnv *env, jobject, jint handle, jint kind, jint index, jint id) {
    PZE_INSTANCE *instance = enter(env, handle);
    if (instance == nullptr || (kind != 1 && kind != 2)) return;
    if (!instance->player->CastCheck(index, kind)) return;
    // The name is dropped when the cast has no stage object and so no slot.
    if (uint32_t *slot = PzeCastTextureId(instance, kind, index)) *slot = static_cast<uint32_t>(id);
}

// Returns 0 for an unknown handle, a wrong kind, a missing cast or one without a stage object.
PZE_NATIVE(jint, getTextureId)(JNIEnv *env, jobject, jint handle, jint kind, jint index) {
    PZE_INSTANCE *instance = enter(env, handle);
    if (instance == nullptr || (kind != 1 && kind != 2)) return 0;
    if (!instance->player->CastCheck(index, kind)) return 0;
    const uint32_t *slot = PzeCastTextureId(instance, kind, index);
    return slot != nullptr ? static_cast<jint>(*slot) : 0;
}

PZE_NATIVE(jboolean, checkStageSize)(JNIEnv *env, jclass, jstring path, jintArray out) {
    // The array is checked before the file is touched, as two elements are written at the end.
    if (path == nullptr || out == nullptr || env->GetArrayLength(out) < 2) return JNI_FALSE;
    const char *chars = env->GetStringUTFChars(path, nullptr);
    if (chars == nullptr) return JNI_FALSE;
    POINT size{0, 0};
    const int32_t r = CheckStageSize(nullptr, chars, &size, kPzeHeaderLength);
    // Released before the result is tested, so success and failure both free it.
    env->ReleaseStringUTFChars(path, chars);
    if (r != ERR_OK) return JNI_FALSE;
    const jint values[2] = {size.x, size.y};
    // Written only on success: x goes to element 0 and y to element 1.
    env->SetIntArrayRegion(out, 0, 2, values);
    return JNI_TRUE;
}
