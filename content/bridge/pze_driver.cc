// The instance's objects, the project start and the frame driver.
#include "content/bridge/pze_driver.h"

#include <cstring>
#include <new>

#include "content/base/pz_andr_func.h"
#include "content/bridge/pze_error.h"
#include "content/bridge/pze_frame.h"
#include "content/bridge/pze_input.h"
#include "content/bridge/pze_neighbours.h"
#include "content/bridge/rj_browser_if.h"
#include "content/net/rj_inet.h"
#include "content/net/rj_socket_script.h"
#include "content/player/pz_player.h"
#include "content/script/pz_script.h"
#include "content/stage/pz_stage.h"

namespace {

constexpr int kStageLineCapacity = 128;

// The test for an empty path comes before the read of path[1], so that byte is read only when
// path[0] is not the terminator. A drive form such as "C:/x" counts as absolute; a path that
// starts with a backslash does not.
bool isAbsolute(const char *path) { return path[0] == '/' || (path[0] != '\0' && path[1] == ':'); }

// The start path: the project path with '/' for '\' and the player's suffix behind a name without
// extension. False when it does not fit its buffer (a cut path would name another file).
bool startPath(const PZE_INSTANCE *instance, char (&out)[kPzePathSize]) {
    // The scan is bounded, so a buffer without terminator gives n equal to kPzePathSize and is
    // refused; otherwise n + 1 bytes copy the text with its terminator.
    size_t n = strnlen(instance->projectPath, kPzePathSize);
    if (n >= kPzePathSize) return false;
    memcpy(out, instance->projectPath, n + 1);
    for (size_t i = 0; i < n; ++i) {
        if (out[i] == '\\') out[i] = '/';
    }
    const char *suffix = instance->player->projectSuffix;
    if (suffix == nullptr || n == 0) return true;
    // The search runs backwards and stops at the last '/', so only a dot in the file name counts.
    // "/a.b/game" with suffix ".x" becomes "/a.b/game.x", while "/a/game.y" stays as it is. This
    // needs the separators converted first.
    for (size_t i = n; i-- > 0;) {
        if (out[i] == '.') return true;
        if (out[i] == '/') break;
    }
    size_t s = strlen(suffix);
    // Equality is refused too, because the terminator needs one byte after the n + s characters.
    if (n + s >= kPzePathSize) return false;
    memcpy(out + n, suffix, s + 1);
    return true;
}

// Takes the jump target into the project path: a relative name behind the project directory.
// False (the path emptied) when the result does not fit.
bool takeJumpTarget(PZE_INSTANCE *instance) {
    const char *name = instance->player->GetJumpProjectName();
    if (name == nullptr) name = "";
    // A name that IsRelocName rejects gets an empty base and so replaces the whole project path.
    const char *base = IsRelocName(name) ? instance->player->projectDirectory : "";
    return PZStrCat(instance->projectPath, kPzePathSize, base, name);
}

}  // namespace

// The socket service reports success as nonzero, the reverse of the ETYPE convention where 0 is
// success.
int32_t InitApp() { return RJSocketScriptInitialize() != 0 ? ERR_OK : ERR_SYSTEMERROR; }

void ReleaseApp() { RJSocketScriptUninitialize(); }

// The order follows the constructor arguments: the player takes the stage, the browser interface
// takes the internet service, and the script takes all four. A failure returns at once and leaves
// the objects made so far in the instance, where ReleaseClass can find them.
int32_t InitClass(PZE_INSTANCE *instance) {
    instance->stage = CreateCStage();
    if (instance->stage == nullptr) return ErrorOut(ERR_NOENOUGHMEMORY, __LINE__, __FILE__);
    int32_t r = CStageInit(instance->stage, instance, &instance->stageFlag, kStageLineCapacity);
    if (r != ERR_OK) return ErrorOut(r, __LINE__, __FILE__);
    instance->player = new (std::nothrow)
        CPlayer(instance, instance->playerArg, instance->stage, nullptr, nullptr);
    if (instance->player == nullptr) return ErrorOut(ERR_NOENOUGHMEMORY, __LINE__, __FILE__);
    instance->inet = new (std::nothrow) CRJInet();
    if (instance->inet == nullptr) return ErrorOut(ERR_NOENOUGHMEMORY, __LINE__, __FILE__);
    instance->inet->SetAppContext(instance);
    instance->browser = CreateBrowserIf(instance->inet, nullptr);
    if (instance->browser == nullptr) return ErrorOut(ERR_NOENOUGHMEMORY, __LINE__, __FILE__);
    instance->script = new (std::nothrow)
        CScript(instance->stage, instance->player, instance->inet, instance->browser);
    if (instance->script == nullptr) return ErrorOut(ERR_NOENOUGHMEMORY, __LINE__, __FILE__);
    return ERR_OK;
}

void ReleaseClass(PZE_INSTANCE *instance) {
    delete instance->script;
    instance->script = nullptr;
    delete instance->browser;
    instance->browser = nullptr;
    // This object is given up through Release() instead of delete, so unlike its neighbours it
    // needs the null test. Clearing each pointer makes a second call harmless.
    if (instance->inet != nullptr) instance->inet->Release();
    instance->inet = nullptr;
    delete instance->player;
    instance->player = nullptr;
    delete instance->stage;
    instance->stage = nullptr;
}

int32_t InitProject(PZE_INSTANCE *instance) {
    // An empty path is what a refused (too long) path leaves: it names no file.
    if (instance->projectPath[0] == '\0') return ERR_FILENOTFOUND;
    // The raw path is tested here, before startPath turns backslashes into '/'.
    if (!isAbsolute(instance->projectPath)) return ERR_SYSTEMERROR;
    char path[kPzePathSize];
    if (!startPath(instance, path)) return ERR_FILENOTFOUND;
    CPlayer *player = instance->player;
    // Each step runs only if the one before it returned ERR_OK, so r keeps the first failure.
    // Nothing is undone here; DoProject releases the project and script when this function fails.
    int32_t r = player->LoadProject(path);
    if (r == ERR_OK) r = player->StageInit(nullptr, nullptr, false);
    if (r == ERR_OK)
        r = player->ProjectInit(ContentsFinishFunc, instance, 1,
                                instance->runMode == kPzeRunModeKeepCasts);
    if (r == ERR_OK) r = instance->script->InitScript(player->scriptCode, player->scriptCodeSize);
    if (r != ERR_OK) return r;
    POINT size = player->GetStageSize();
    // Java hears of the content only after the script has started too, so a failed start never
    // reaches this call.
    instance->callbacks->PzeContentLoaded(size.x, size.y);
    if (instance->runMode == kPzeRunModeKeepCasts) {
        instance->callbacks->TextCreateRenderToTextureBackup(player->casts.textureCount);
    }
    if ((instance->scalingMode & kPzeScalingFit) != 0) FitStageToView(instance);
    AndroidLogWrite(4, "PrismEngine contents: code=%s, debug=%s",
                    player->contentEncoding == kPzEncodingUtf8 ? "utf8" : "sjis",
                    instance->script->IsDebug() ? "yes" : "no");
    return ERR_OK;
}

int32_t MainTask(PZE_INSTANCE *instance, bool *rendered) {
    CPlayer *player = instance->player;
    CScript *script = instance->script;
    SetStageWindowRect(instance, player, instance->stage);
    for (int pointer = 0; pointer < kPzePointers; ++pointer) {
        player->DLWindowProc(nullptr, 0, 0, 0, pointer);
    }
    CheckCastPick(instance);
    // The first frame after a start skips script passes 1 and 2 and runs only pass 0.
    if (instance->firstFrame != 0) {
        instance->firstFrame = 0;
    } else {
        int32_t r = script->ExecScript(1);
        if (r != ERR_OK && r != kPzeJumpProject) return r;
        r = script->ExecScript(2);
        // Unlike passes 1 and 0, where a jump result lets the frame go on, a jump from pass 2 ends
        // the frame before anything is rendered.
        if (r != ERR_OK) return r;
    }
    player->MakeScore();
    int32_t r = script->ExecScript(0);
    if (r != ERR_OK && r != kPzeJumpProject) return r;
    UserTask(instance, instance->projectPath);
    // *rendered is set before the result is tested, so it is true even when RenderStage fails.
    r = player->RenderStage();
    *rendered = true;
    if (r != ERR_OK) return r;
    // textsChanged is cleared only after a presented frame, so a change made during an unpresented
    // one is still passed on later.
    if (player->frameNotPresented == 0) {
        for (int i = 0; i < player->casts.textCount; ++i) {
            if (player->casts.texts != nullptr) {
                UpdateTextVisible(player->casts.texts[i], instance->textsChanged != 0);
            }
        }
        instance->textsChanged = 0;
    }
    return ERR_OK;
}

int32_t DoProject(PZE_INSTANCE *instance) {
    CPlayer *player = instance->player;
    if (instance->startPending != 0) {
        // Cleared before the attempt, so a failed start is not repeated by the next call unless
        // something sets it again.
        instance->startPending = 0;
        // This counts attempts, not successes: the logo is drawn only when the very first attempt
        // succeeds.
        instance->projectStarts++;
        int32_t r = InitProject(instance);
        if (r != ERR_OK) {
            ErrorOut(r, __LINE__, __FILE__);
            player->ReleaseProject();
            instance->script->ReleaseScript();
            return r;
        }
        if (instance->projectStarts == 1) RenderLogo(instance->stage);
        UserInit(instance, instance->projectPath);
        instance->firstFrame = 1;
        return ERR_OK;
    }
    for (;;) {
        bool frameRendered = false;
        int32_t r = ERR_OK;
        if (instance->closing == 0) {
            r = MainTask(instance, &frameRendered);
            if (r != ERR_OK) {
                // The target is read from the player here, before ReleaseProject runs further
                // down.
                if (r == kPzeJumpProject) {
                    // A target that does not fit leaves the path empty: the next start finds no
                    // file.
                    takeJumpTarget(instance);
                } else {
                    ErrorOut(r, __LINE__, __FILE__);
                }
                instance->closing = 1;
                // With closing also set, this same pass tears the project down, and the next
                // DoProject call starts whatever the project path then names.
                instance->startPending = 1;
            }
        }
        player->FrameTimeWait(ProcessMessage);
        const bool rendered = frameRendered && player->frameNotPresented == 0;
        if (instance->closing != 0) {
            // CloseScript runs only when closing was requested from outside the frame; after an
            // error or a jump r is not ERR_OK and it is skipped.
            if (r == ERR_OK) instance->script->CloseScript();
            instance->callbacks->SoundDeleteSoundPool();
            player->ReleaseProject();
            instance->script->ReleaseScript();
            instance->closing = 0;
            return r;
        }
        if (r != ERR_OK && r != kPzeJumpProject) return r;
        // A frame that was rendered but not presented does not count, so the loop runs another
        // one.
        if (rendered) return r;
    }
}
