// What the whole-run DM benchmarks share: running a command, the program's scratch directory (the
// engine keeps its files in the current directory), the scripted server of the end-to-end tests
// (tests/dm/support/dm_server.py) started on a scenario, and the VM with the engine's natives and
// the Java connection proxy fixture (or, for a program with fixtures of its own, a VM on its jar).
// A program including it defines COMM_FIXTURES_JAR, TDM_ENGINE_LIBRARY and TAVI_SOURCE_ROOT.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <jni.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/java_vm.h"
#include "dm/sdk/source/platform/jnu.h"
#include "tests/dm/support/dm_server_driver.h"
#include "tests/dm/support/session_tree.h"

extern char **environ;

namespace tavi::bench::dm {

using Clock = std::chrono::steady_clock;

// ---- Process helpers --------------------------------------------------------------------------

inline std::string fileText(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    f.close();
    return static_cast<bool>(f);
}

// Runs the command to its end; true when it exited with 0.
inline bool run(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// curl's "-o" fetch of the URL into the file, timed: the seconds it took, and in *fetched whether
// it exited with 0.
struct CurlFetch {
    double seconds = 0;
    bool fetched = false;
};
inline CurlFetch fetchToFileWithCurl(const std::string &url, const std::string &file) {
    const auto t0 = Clock::now();
    CurlFetch out;
    out.fetched = run({"curl", "-s", "-o", file, url});
    out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return out;
}

// The scratch directory the whole program works in (the engine keeps its files in the current
// directory); removed with everything in it when the program ends.
struct ScratchDirectory {
    std::string path;
    ~ScratchDirectory() {
        if (path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

inline const std::string &workDirectory() {
    static ScratchDirectory scratch{[] {
        const std::string name = std::string(program_invocation_short_name) + ".XXXXXX";
        std::string pattern = "/tmp/" + name;
        if (const char *t = getenv("TMPDIR"); t != nullptr && *t != '\0') {
            pattern = std::string(t) + "/" + name;
        }
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const char *made = mkdtemp(buffer.data());
        if (made == nullptr || chdir(made) != 0) return std::string();
        return std::string(made);
    }()};
    return scratch.path;
}

// ---- The scripted server ----------------------------------------------------------------------

// The end-to-end tests' driver of dm_server.py (tests/dm/support/dm_server_driver.cc, compiled
// into each benchmark that uses it); its log counted by the first word of the lines.
using Server = tavi::test::dm::DmServer;

inline int count(const Server &server, const std::string &word) {
    return static_cast<int>(server.lines(word).size());
}
inline std::string logText(const Server &server) {
    return fileText(server.directory() + "/server.log");
}

// ---- The tree file ---------------------------------------------------------------------------

// Replaces every occurrence of from in text by to.
inline void replaceAll(std::string &text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The session tree pointed at the server (plain HTTP on its port), with the least server
// authentication the session accepts (DIGEST), which the account leaves to ./Ext.
inline std::string benchTreeText(const std::string &serverUrl) {
    std::string text = tavi::test::dm::sessionTreeText();
    replaceAll(text, tavi::test::dm::kServerUri, serverUrl);
    // The account's PortNbr names the server's port as well.
    const size_t colon = serverUrl.find(':', serverUrl.find("://") + 3);
    const std::string port = serverUrl.substr(colon + 1, serverUrl.find('/', colon) - colon - 1);
    replaceAll(text, "<format>chr</format><value>443</value>",
               "<format>chr</format><value>" + port + "</value>");
    const size_t ext = text.find("<leaf><name>Leaf1</name>");
    if (ext != std::string::npos) {
        text.insert(ext,
                    "<leaf><name>MinServerAuth</name><add/><copy/><delete/><exec/><get/>"
                    "<replace/><format>chr</format><value>DIGEST</value></leaf>");
    }
    return text;
}

// ---- The VM and the engine --------------------------------------------------------------------

inline JavaVM *g_vm = nullptr;

inline bool startJava() {
    if (g_vm != nullptr) return true;
    JNIEnv *env = createJavaVm(&g_vm, COMM_FIXTURES_JAR);
    if (env == nullptr) return false;
    JNU_SetJVM(g_vm);
    jclass loader = env->FindClass("tavi/test/NativeLoader");
    jstring path = env->NewStringUTF(TDM_ENGINE_LIBRARY);
    env->CallStaticVoidMethod(
        loader, env->GetStaticMethodID(loader, "loadNative", "(Ljava/lang/String;)V"), path);
    if (env->ExceptionCheck()) return false;
    jclass proxyClass = env->FindClass("com/tallgrass/qxa/comm/CommConnProxy");
    env->CallStaticVoidMethod(proxyClass, env->GetStaticMethodID(proxyClass, "initIDs", "()V"));
    jobject proxy = env->NewObject(proxyClass, env->GetMethodID(proxyClass, "<init>", "()V"));
    proxy = env->NewGlobalRef(proxy);
    env->CallVoidMethod(proxy, env->GetMethodID(proxyClass, "initInstance", "()V"));
    return !env->ExceptionCheck();
}

}  // namespace tavi::bench::dm
