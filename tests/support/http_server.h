// A loopback HTTP server for tests of clients that fetch over HTTP: it listens on a loopback
// address (127.0.0.1 unless another is given, such as 127.0.0.2 for a second host) on a port of the
// system's choosing. Constructed with one response it answers every request with it; constructed
// with a script it answers request n with reply n (the last reply repeats once the script ends),
// and each reply can be written in pieces cut at given offsets or one byte at a time (TCP_NODELAY,
// a short pause between pieces), after a stall, or cut off by a close in the middle. Requests are
// read whole (the header block and a Content-Length body) and kept in arrival order.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavi::test {

// One scripted answer.
struct HttpReply {
    std::string bytes;            // what the server writes
    std::vector<size_t> splitAt;  // ascending offsets at which one write ends and the next begins
    bool byteByByte = false;      // every byte its own write
    size_t closeAt = std::string::npos;  // close the connection after this many bytes
    int stallMs = 0;     // before writing, wait this long (or until the client closes)
    int pauseUs = 2000;  // pause between two pieces
};

class HttpServer {
  public:
    explicit HttpServer(std::string response)
        : HttpServer(std::vector<HttpReply>{HttpReply{std::move(response), {}}}) {}
    explicit HttpServer(std::vector<HttpReply> script, const char *address = "127.0.0.1")
        : script_(std::move(script)), address_(address) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        struct sockaddr_in addr {};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
        bind(fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
        socklen_t length = sizeof addr;
        getsockname(fd_, reinterpret_cast<struct sockaddr *>(&addr), &length);
        port_ = ntohs(addr.sin_port);
        listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpServer() {
        stopping_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Replaces the script; only before the first request arrives (a reply may need the server's
    // own port, as a redirect's Location does).
    void setScript(std::vector<HttpReply> script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    std::string url(const std::string &path) const {
        return "http://" + address_ + ":" + std::to_string(port_) + path;
    }
    uint16_t port() const { return port_; }
    int requests() const { return requests_.load(); }
    std::string lastRequest() const {
        std::lock_guard lock(mutex_);
        return all_.empty() ? std::string() : all_.back();
    }
    std::vector<std::string> allRequests() const {
        std::lock_guard lock(mutex_);
        return all_;
    }
    // Connections accepted, also those that sent nothing.
    int connections() const { return connections_.load(); }

  private:
    void serve() {
        for (;;) {
            int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            connections_.fetch_add(1);
            int on = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::string request = readRequest(client);
            const HttpReply *reply = nullptr;  // none: closed without an answer
            {
                std::lock_guard lock(mutex_);
                all_.push_back(request);
                if (!script_.empty()) reply = &script_[std::min(all_.size(), script_.size()) - 1];
            }
            requests_.fetch_add(1);
            if (reply != nullptr) answer(client, *reply);
            ::close(client);
            if (stopping_) return;
        }
    }

    // Waits up to ms for the client to send or close; false once the server stops.
    bool waitReadable(int client, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stopping_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) return false;
            struct pollfd p {
                client, POLLIN, 0
            };
            if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 50))) > 0) return true;
        }
        return false;
    }

    std::string readRequest(int client) {
        std::string request;
        char buffer[8192];
        size_t wanted = std::string::npos;
        while (wanted == std::string::npos || request.size() < wanted) {
            if (!waitReadable(client, 5000)) break;
            ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
            size_t end = request.find("\r\n\r\n");
            if (wanted == std::string::npos && end != std::string::npos) {
                wanted = end + 4 + contentLength(request.substr(0, end + 2));
            }
        }
        return request;
    }

    static size_t contentLength(const std::string &header) {
        size_t at = 0;
        while ((at = header.find("\r\n", at)) != std::string::npos) {
            at += 2;
            static const char kName[] = "content-length:";
            if (strncasecmp(header.c_str() + at, kName, sizeof kName - 1) == 0) {
                return std::strtoul(header.c_str() + at + sizeof kName - 1, nullptr, 10);
            }
        }
        return 0;
    }

    bool writeAll(int client, const char *bytes, size_t length) {
        while (length > 0) {
            ssize_t n = ::send(client, bytes, length, MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    void answer(int client, const HttpReply &reply) {
        if (reply.stallMs > 0) {
            // Stalls until the client gives up (closes) or the time is over.
            char scratch[256];
            if (waitReadable(client, reply.stallMs) && read(client, scratch, sizeof scratch) <= 0) {
                return;
            }
        }
        const size_t total = std::min(reply.bytes.size(), reply.closeAt);
        std::vector<size_t> cuts;
        if (reply.byteByByte) {
            for (size_t i = 1; i < total; ++i) cuts.push_back(i);
        } else {
            for (size_t cut : reply.splitAt) {
                if (cut > 0 && cut < total) cuts.push_back(cut);
            }
        }
        cuts.push_back(total);
        size_t from = 0;
        for (size_t cut : cuts) {
            if (cut <= from) continue;
            if (from != 0 && reply.pauseUs > 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(reply.pauseUs));
            }
            if (!writeAll(client, reply.bytes.data() + from, cut - from)) return;
            from = cut;
        }
    }

    std::vector<HttpReply> script_;
    std::string address_;
    int fd_;
    uint16_t port_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> all_;
};

}  // namespace tavi::test
