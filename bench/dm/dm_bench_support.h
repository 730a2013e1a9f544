// What the whole-run DM benchmarks share: running a command, the program's scratch directory (the
// engine keeps its files in the current directory), the scripted server of the end-to-end tests
// (tests/dm/support/dm_server.py) started on a scenario, and the VM with the engine's natives and
// the Java connection proxy fixture (or, for a program with fixtures of its own, a VM on its jar).
// A program including it defines COMM_FIXTURES_JAR, TDM_ENGINE_LIBRARY and TAVI_SOURCE_ROOT.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <jni.h>
#include <poll.h>
#include <signal.h>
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

#include "dm/sdk/source/platform/jnu.h"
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

class Server {
  public:
    ~Server() { stop(); }
    bool start(const std::string &name, const std::string &scenarioJson) {
        stop();
        dir_ = workDirectory() + "/" + name + "-" + std::to_string(++serial_);
        if (mkdir(dir_.c_str(), 0700) != 0) return false;
        const std::string scenario = dir_ + "/scenario.json";
        if (!writeFile(scenario, scenarioJson)) return false;
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string errors = dir_ + "/server.stderr";
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const std::string script = std::string(TAVI_SOURCE_ROOT) + "/tests/dm/support/dm_server.py";
        const std::string log = dir_ + "/server.log";
        std::vector<std::string> args = {"python3", "-B",    script, "--scenario",
                                         scenario,  "--log", log};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            pid_ = -1;
            close(out[0]);
            return false;
        }
        std::string line;
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos && Clock::now() < end) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[128];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<size_t>(n));
        }
        close(out[0]);
        if (line.rfind("PORT ", 0) != 0) {
            std::fprintf(stderr, "dm_server.py did not start: %s\n", fileText(errors).c_str());
            stop();
            return false;
        }
        port_ = std::stoi(line.substr(5));
        return true;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0) {
        }
        pid_ = -1;
    }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    const std::string &directory() const { return dir_; }
    std::string log() const { return fileText(dir_ + "/server.log"); }
    int count(const std::string &word) const {
        std::istringstream s(log());
        int n = 0;
        for (std::string line; std::getline(s, line);) n += line.rfind(word + " ", 0) == 0;
        return n;
    }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string dir_;
    static inline int serial_ = 0;
};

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

// Creates a VM with the jar on its class path into *vm; the creating thread's environment, or null
// when no VM could be made.
inline JNIEnv *createJavaVm(JavaVM **vm, const char *jar) {
    std::string classPath = std::string("-Djava.class.path=") + jar;
    JavaVMOption options[1];
    options[0].optionString = classPath.data();
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 1;
    args.options = options;
    JNIEnv *env = nullptr;
    if (JNI_CreateJavaVM(vm, reinterpret_cast<void **>(&env), &args) != JNI_OK) return nullptr;
    return env;
}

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
