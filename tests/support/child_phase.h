// A child process that runs one phase of a test: this program again, with a filter that selects
// the phase's (disabled) test, in a directory of its own, with extra environment entries and its
// output in a log file. Tests whose check needs a second process (a new VM, a new library load,
// state read back from files) run their phases this way.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace tavi::test {

// One phase: this program run again with a filter that selects the phase's test, in the directory
// given, with extra environment entries; its standard output and error go to logPath.
class Phase {
  public:
    bool start(const std::string &filter, const std::string &directory, const std::string &logPath,
               const std::vector<std::string> &environment) {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return false;
        self[n] = '\0';
        std::vector<std::string> args = {self, "--gtest_also_run_disabled_tests",
                                         "--gtest_filter=" + filter};
        std::vector<std::string> env;
        for (char **e = environ; *e != nullptr; e++) env.emplace_back(*e);
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<char *> argv, envp;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // The child starts in the phase's directory (the client works there anyway); the parent's
        // own directory stays as it is.
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        const int spawned = posix_spawn(&pid_, self, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        log_ = logPath;
        return spawned == 0;
    }

    // Waits for the end; the exit status (128 + signal when killed), -1 on time-out (the child is
    // killed then).
    int wait(int timeoutMs = 300000) {
        if (pid_ <= 0) return -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        for (;;) {
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (std::chrono::steady_clock::now() > end) {
                kill();
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // False once the child has ended (it is reaped then).
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = -1;
        return false;
    }

    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    const std::string &logPath() const { return log_; }
    ~Phase() { kill(); }

  private:
    pid_t pid_ = -1;
    std::string log_;
};

// The value of an environment variable ("" when unset).
inline std::string environment(const char *name) {
    const char *v = std::getenv(name);
    return v != nullptr ? v : "";
}

}  // namespace tavi::test
