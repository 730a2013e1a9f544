// A loopback TCP peer for tests of TCP clients: it listens on 127.0.0.1 on a port of the system's
// choosing, accepts one connection at a time, records every byte it receives (unless told to stop
// reading, so that the client's writes back up), sends the bytes a test gives it, and closes or
// resets the connection on demand. Waits take generous deadlines, as the tests run under load.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace tavi::test {

// Binds the socket to 127.0.0.1 on a port of the system's choosing; that port.
inline uint16_t bindLoopback(int fd) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
    return ntohs(addr.sin_port);
}

class TcpPeer {
  public:
    TcpPeer() {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        port_ = bindLoopback(listen_);
        listen(listen_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~TcpPeer() {
        stopping_ = true;
        shutdown(listen_, SHUT_RDWR);
        thread_.join();
        close(listen_);
        std::lock_guard lock(mutex_);
        if (conn_ >= 0) close(conn_);
    }
    TcpPeer(const TcpPeer &) = delete;
    TcpPeer &operator=(const TcpPeer &) = delete;

    uint16_t port() const { return port_; }

    // Waits until a client is connected; false at the deadline.
    bool waitAccepted(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [this] { return accepted_ > 0; });
    }
    int accepted() {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    // Waits until at least n bytes have arrived in all.
    bool waitReceived(size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return received_.size() >= n; });
    }
    // Waits until the client ended its side of the stream.
    bool waitEndOfStream(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [this] { return ended_; });
    }
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // While false the peer reads nothing, so the client's writes fill the buffers.
    void setReading(bool on) { reading_ = on; }

    // Writes all bytes to the connection (blocking); false when that failed.
    bool send(const std::string &bytes) {
        int fd = connection();
        size_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return fd >= 0;
    }
    // Ends the connection with a FIN, or with a reset (linger 0).
    void closeConnection(bool reset = false) {
        std::lock_guard lock(mutex_);
        if (conn_ < 0) return;
        if (!reset) {
            shutdown(conn_, SHUT_WR);
            return;
        }
        linger l{1, 0};
        setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(conn_);
        conn_ = -1;
    }

  private:
    int connection() {
        std::lock_guard lock(mutex_);
        return conn_;
    }
    void serve() {
        while (!stopping_) {
            int fd = connection();
            if (fd < 0) {
                pollfd p{listen_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                std::lock_guard lock(mutex_);
                conn_ = c;
                ++accepted_;
                ended_ = false;
                changed_.notify_all();
                continue;
            }
            if (!reading_ || ended_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            std::lock_guard lock(mutex_);
            if (n <= 0) {
                ended_ = true;
            } else {
                received_.append(buffer, static_cast<size_t>(n));
            }
            changed_.notify_all();
        }
    }

    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> reading_{true};
    std::mutex mutex_;
    std::condition_variable changed_;
    int conn_ = -1;
    int accepted_ = 0;
    bool ended_ = false;
    std::string received_;
};

}  // namespace tavi::test
