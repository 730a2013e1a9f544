// Key provisioning tool: with one argument it runs the key verification (printing the security
// level the argument names); without one it removes the outside key library from the system
// partition once the fuses are blown and the keys were verified, remounting the partition
// read-write only for the removal. The exit status says whether the requested work succeeded.
#include <android/log.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "attest/prov/attest_prov.h"
#include "attest/prov/attest_settings.h"
#include "attest/tool/attest_tool.h"

extern char **environ;

#define TOOL_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, "mlkey", __VA_ARGS__)
#define TOOL_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, "mlkey", __VA_ARGS__)

namespace {

struct LevelWord {
    const char *word;
    int level;  // -1: verification only
};

// Matched in this order against the start of the argument.
constexpr LevelWord kWords[] = {
    {"pem", 0}, {"pfx", 1}, {"en_pem", 2}, {"en_pfx", 3}, {"mod", 4}, {"exp", 5}, {"verify", -1},
};

constexpr const char *kRemountRw =
    "mount -t ext4 -o remount,rw /dev/block/platform/msm_sdcc.1/by-name/system /system";
constexpr const char *kRemountRo =
    "mount -t ext4 -o remount,ro /dev/block/platform/msm_sdcc.1/by-name/system /system";

const char *setting(const char *name, const char *fallback) {
    const char *value = getenv(name);
    return (value != nullptr && value[0] != '\0') ? value : fallback;
}

// "/sys/devices/platform/kve-apq8064-qfprom/qfusing", or TAVI_ATTEST_QFUSE.
const char *qfusePath() {
    return setting("TAVI_ATTEST_QFUSE", "/sys/devices/platform/kve-apq8064-qfprom/qfusing");
}

// "/system/lib/libmlkey.so", or TAVI_ATTEST_KEYLIB.
const char *keyLibPath() { return setting("TAVI_ATTEST_KEYLIB", "/system/lib/libmlkey.so"); }

}  // namespace

void MLTool_Log(const char *format, ...) {
    char buffer[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    TOOL_LOGD("%s", buffer);
    printf("%s\r\n", buffer);
    fflush(stdout);
}

int MLTool_ReadQfuse() {
    int fd = open(qfusePath(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        TOOL_LOGE("Qfuse state file open error");
        return ATTEST_FAILED;
    }
    char state[2];
    ssize_t n = read(fd, state, sizeof state);
    close(fd);
    if (n < 1) {
        TOOL_LOGE("Qfuse state file read error : nRet: %d", static_cast<int>(n));
        return ATTEST_FAILED;
    }
    TOOL_LOGD("retval 0: %c \n", state[0]);
    if (state[0] == '1') {
        TOOL_LOGD("Qfuse blow is done");
        return 1;
    }
    if (state[0] == '0') {
        TOOL_LOGD("Qfuse blow is not done");
        return 0;
    }
    TOOL_LOGE("qfusing have unexpected result");
    return ATTEST_FAILED;
}

int MLTool_HasKeyLib() {
    bool present = access(keyLibPath(), F_OK) == 0;
    TOOL_LOGD(present ? "ml key lib is existed" : "ml key lib is removed");
    return present ? 1 : 0;
}

int MLTool_HasPrOk() {
    bool present = access(attest::markerPath().c_str(), F_OK) == 0;
    TOOL_LOGD(present ? "ML_OK file is existed" : "ML_OK file is not existed");
    return present ? 1 : 0;
}

namespace {

// Runs one remount: the configured program with "rw" or "ro" (TAVI_ATTEST_REMOUNT), or the
// device's mount command through the shell. True when it exited with status 0.
bool remount(bool writable) {
    const char *program = getenv("TAVI_ATTEST_REMOUNT");
    int status = -1;
    if (program == nullptr || program[0] == '\0') {
        status = system(writable ? kRemountRw : kRemountRo);
    } else {
        char *argv[] = {const_cast<char *>(program), const_cast<char *>(writable ? "rw" : "ro"),
                        nullptr};
        pid_t pid;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
        if (waitpid(pid, &status, 0) != pid) return false;
    }
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int MLTool_CleanUp() {
    int fuse = MLTool_ReadQfuse();
    int keyLib = MLTool_HasKeyLib();
    int marker = MLTool_HasPrOk();
    if (fuse != 1 || keyLib != 1 || marker != 1) return kExitOk;
    TOOL_LOGD("Remove mlkeylib");
    if (!remount(true)) {
        TOOL_LOGE("Fail to remount system read-write");
        return kExitFailed;
    }
    int rc = kExitOk;
    if (remove(keyLibPath()) != 0) {
        TOOL_LOGE("Fail to remove %s", keyLibPath());
        rc = kExitFailed;
    }
    if (!remount(false)) {
        TOOL_LOGE("Fail to remount system read-only");
        rc = kExitFailed;
    }
    return rc;
}

int MLTool_Provision(int level) {
    MLTool_Log("Key Provisioning Start!! Security Level = %d", level);
    int rc = MLProv_Verify(1);
    TOOL_LOGD("MLProv_Verify : %08x", static_cast<unsigned>(rc));
    if (rc != ATTEST_OK) {
        TOOL_LOGE("MLProv_Verify failed");
        return kExitFailed;
    }
    MLTool_Log("Key Provisioning Success!");
    return kExitOk;
}

int MLTool_Main(int argc, char **argv) {
    if (argc < 2) return MLTool_CleanUp();
    const char *arg = argv[1];
    TOOL_LOGD("argv[1] : %s", arg);
    for (const LevelWord &w : kWords) {
        if (strncmp(arg, w.word, strlen(w.word)) != 0) continue;
        if (w.level >= 0) return MLTool_Provision(w.level);
        return MLProv_Verify(1) == ATTEST_OK ? kExitOk : kExitFailed;
    }
    TOOL_LOGE("Wrong argument");
    return kExitFailed;
}
