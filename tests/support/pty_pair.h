// A pseudo-terminal pair standing in for a serial line: both sides raw from creation (so the line
// discipline rewrites nothing), the slave kept open by the pair so that the master never reads EIO
// while the code under test closes and reopens the slave by its path.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace tavi::test {

class PtyPair {
  public:
    PtyPair() {
        char name[128] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
        slavePath_ = name;
        makeRaw(master_);
        makeRaw(slave_);
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
    }
    ~PtyPair() {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    const std::string &slavePath() const { return slavePath_; }

  private:
    static void makeRaw(int fd) {
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &t);
    }
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace tavi::test
