// The TCP client connection and its byte rings: the connect, send and receive threads and the
// caller's queueing and polling operations (see rj_socket.h).
#include "content/net/rj_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "content/base/pz_port.h"

namespace {

constexpr int kIdlePollMs = 10;  // the send thread's longest pause while nothing is to be sent
constexpr int kSendBatchBlocks = 512;  // blocks the send thread takes and sends at once, at most
constexpr int kRingFullPauseMs = 10;   // the receive thread's pause while its ring is full
constexpr int kConnectPollMs = 100;    // how often a pending connect looks at the stop flag

void sleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

// One poll of fd for `events`, retried when a signal interrupts it; poll's result.
int pollFor(int fd, short events, int timeoutMs) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, timeoutMs);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Waits until fd is ready for `events` or the stop flag is set; 1 ready, 0 stopped, -1 failed.
int waitReady(int fd, short events, const std::atomic<uint8_t> &stop) {
    while (stop.load() == 0) {
        int n = pollFor(fd, events, kConnectPollMs);
        if (n < 0) return -1;
        if (n > 0) return 1;
    }
    return 0;
}

}  // namespace

size_t RJSocketRingMax() {
    const char *text = getenv(kRjRingMaxVariable);
    if (text != nullptr && *text != '\0') {
        char *end = nullptr;
        errno = 0;
        unsigned long long v = strtoull(text, &end, 10);
        if (errno == 0 && *end == '\0' && v >= 2 && v <= 0x7fffffffULL)
            return static_cast<size_t>(v);
    }
    return kRjRingDefaultMax;
}

// ---- CRingBuf ----

CRJSocket::CRingBuf::CRingBuf(size_t maxCapacity)
    : maxCapacity_(maxCapacity < 2 ? 2 : maxCapacity) {
    unsigned size =
        maxCapacity_ < kRjRingAllocSize ? static_cast<unsigned>(maxCapacity_) : kRjRingAllocSize;
    start_ = static_cast<char *>(malloc(size));
    if (start_ != nullptr) capacity_ = size;
    end_ = start_ + capacity_;
    read_ = start_;
    write_ = start_;
}

CRJSocket::CRingBuf::~CRingBuf() { free(start_); }

unsigned CRJSocket::CRingBuf::GetQueueLength() const {
    if (write_ >= read_) return static_cast<unsigned>(write_ - read_);
    return static_cast<unsigned>(write_ + capacity_ - read_);
}

bool CRJSocket::CRingBuf::Check() const {
    if (end_ != start_ + capacity_) return false;
    if (capacity_ == 0) return read_ == start_ && write_ == start_;
    return read_ >= start_ && read_ < end_ && write_ >= start_ && write_ < end_ &&
           capacity_ <= maxCapacity_;
}

int CRJSocket::CRingBuf::Enqueue(const char *src, unsigned length) {
    if (length == 0) return 1;
    size_t queued = GetQueueLength();
    size_t room = capacity_ == 0 ? 0 : capacity_ - queued - 1;
    if (length > room) {
        size_t need = length - room;
        // Grows by whole allocation steps, at least by half the capacity, so that a long run of
        // small appends to a large ring does not copy it again for each one.
        size_t step = (need / kRjRingAllocSize + 1) * kRjRingAllocSize;
        size_t half = (capacity_ / 2 + kRjRingAllocSize - 1) / kRjRingAllocSize * kRjRingAllocSize;
        size_t grown = capacity_ + (step > half ? step : half);
        if (grown > maxCapacity_) grown = maxCapacity_;
        if (grown < queued + length + 1) return 0;
        size_t readAt = static_cast<size_t>(read_ - start_);
        size_t writeAt = static_cast<size_t>(write_ - start_);
        char *block = static_cast<char *>(realloc(start_, grown));
        if (block == nullptr) return 0;
        size_t growth = grown - capacity_;
        if (writeAt < readAt) {
            // The queued bytes wrap: move the stretch up to the old end so that the free gap stays
            // between the write and the read position.
            memmove(block + readAt + growth, block + readAt, capacity_ - readAt);
            readAt += growth;
        }
        start_ = block;
        capacity_ = static_cast<unsigned>(grown);
        end_ = start_ + capacity_;
        read_ = start_ + readAt;
        write_ = start_ + writeAt;
    }
    size_t first = static_cast<size_t>(end_ - write_);
    if (first > length) first = length;
    memcpy(write_, src, first);
    memcpy(start_, src + first, length - first);
    write_ = length - first > 0 ? start_ + (length - first) : write_ + first;
    if (write_ == end_) write_ = start_;
    assert(Check());
    return 1;
}

int CRJSocket::CRingBuf::Dequeue(char *dst, unsigned length) {
    if (length == 0) return 1;
    if (length > GetQueueLength()) return 0;
    size_t first = static_cast<size_t>(end_ - read_);
    if (first > length) first = length;
    if (dst != nullptr) {
        memcpy(dst, read_, first);
        memcpy(dst + first, start_, length - first);
    }
    read_ = length - first > 0 ? start_ + (length - first) : read_ + first;
    if (read_ == end_) read_ = start_;
    assert(Check());
    return 1;
}

int CRJSocket::CRingBuf::Peek(char *out, unsigned position) const {
    if (position >= GetQueueLength()) return 0;
    size_t toEnd = static_cast<size_t>(end_ - read_);
    const char *p = position < toEnd ? read_ + position : start_ + (position - toEnd);
    if (out != nullptr) *out = *p;
    return 1;
}

void CRJSocket::CRingBuf::Clear() { Dequeue(nullptr, GetQueueLength()); }

// ---- CRJSocket ----

CRJSocket::CRJSocket()
    : refLock_(PZCreateMutex()),
      sendRing_(RJSocketRingMax()),
      sendLock_(PZCreateMutex()),
      recvRing_(RJSocketRingMax()),
      recvLock_(PZCreateMutex()) {}

CRJSocket::~CRJSocket() {
    Close();
    PZDeleteMutex(recvLock_);
    PZDeleteMutex(sendLock_);
    PZDeleteMutex(refLock_);
}

int32_t CRJSocket::QueryInterface(PZGUID &, void **out) {
    if (out != nullptr) *out = nullptr;
    return kRjNoInterface;
}

int32_t CRJSocket::AddRef() {
    PZMutexLock(refLock_);
    int32_t n = ++refCount_;
    PZMutexUnlock(refLock_);
    return n;
}

int32_t CRJSocket::Release() {
    PZMutexLock(refLock_);
    int32_t n = --refCount_;
    PZMutexUnlock(refLock_);
    if (n == 0) delete this;
    return n;
}

void CRJSocket::SetError(int code) {
    if (code == kRjSocketNoError) {
        error_.store(kRjSocketNoError);
        return;
    }
    int none = kRjSocketNoError;
    error_.compare_exchange_strong(none, code);
}

// Errors that a worker meets because Close shut the socket down are not recorded.
void CRJSocket::failIfRunning(int code) {
    if (stop_.load() == 0) SetError(code);
}

int CRJSocket::Open(int family, const char *host, int port) {
    Close();
    port_ = htons(static_cast<uint16_t>(port));
    host_ = CPZStr(host != nullptr ? host : "");
    family_ = static_cast<uint16_t>(family);
    SetError(kRjSocketNoError);
    AddRef();
    stop_.store(0);
    status_.store(kRjSocketResolving);
    connectThread_ = PZCreateThread(&CRJSocket::openThread, this);
    if (connectThread_ == 0) {
        Release();
        Close();
        SetError(kRjSocketErrorOpenThread);
        return 0;
    }
    return 1;
}

void *CRJSocket::openThread(void *self) {
    auto *s = static_cast<CRJSocket *>(self);
    s->runConnect();
    s->Release();
    return nullptr;
}

void CRJSocket::runConnect() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(host_.get_safe_buf(), nullptr, &hints, &found);
    if (rc != 0) {
        failIfRunning(rc == EAI_NODATA ? kRjSocketErrorNoAddress : kRjSocketErrorResolve);
        return;
    }
    sockaddr_in address{};
    bool have = false;
    for (addrinfo *a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            address.sin_addr = reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr;
            have = true;
            break;
        }
    }
    freeaddrinfo(found);
    if (!have) {
        failIfRunning(kRjSocketErrorNoAddress);
        return;
    }
    address.sin_family = family_;
    address.sin_port = port_;
    if (stop_.load() != 0) return;

    // Non-blocking while connecting, so that Close can end a connect that hangs.
    int fd = socket(family_, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failIfRunning(kRjSocketErrorCreate);
        return;
    }
    fd_.store(fd);
    status_.store(kRjSocketConnecting);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        if (errno != EINPROGRESS) {
            failIfRunning(kRjSocketErrorConnect);
            return;
        }
        int ready = waitReady(fd, POLLOUT, stop_);
        if (ready <= 0) {
            if (ready < 0) failIfRunning(kRjSocketErrorConnect);
            return;
        }
        int soError = 0;
        socklen_t len = sizeof(soError);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
            failIfRunning(kRjSocketErrorConnect);
            return;
        }
    }
    if (stop_.load() != 0) return;

    status_.store(kRjSocketConnected);
    AddRef();
    inFlight_.store(0);
    sendThread_ = PZCreateThread(&CRJSocket::sendThread, this);
    if (sendThread_ == 0) {
        Release();
        SetError(kRjSocketErrorSendThread);
        status_.store(kRjSocketClosed);
        return;
    }
    AddRef();
    recvThread_ = PZCreateThread(&CRJSocket::recvThread, this);
    if (recvThread_ == 0) {
        Release();
        SetError(kRjSocketErrorRecvThread);
        status_.store(kRjSocketClosed);
    }
}

void *CRJSocket::sendThread(void *self) {
    auto *s = static_cast<CRJSocket *>(self);
    s->runSend();
    s->status_.store(kRjSocketClosed);
    s->Release();
    return nullptr;
}

void CRJSocket::wakeSender() {
    {
        std::lock_guard<std::mutex> hold(wakeLock_);
        wakeRequested_ = true;
    }
    wake_.notify_one();
}

void CRJSocket::waitForWork() {
    std::unique_lock<std::mutex> hold(wakeLock_);
    wake_.wait_for(hold, std::chrono::milliseconds(kIdlePollMs), [this] { return wakeRequested_; });
    wakeRequested_ = false;
}

void CRJSocket::SendFlush() {
    flush_.store(1);
    wakeSender();
}

void CRJSocket::runSend() {
    // Whole blocks go as soon as they are queued, a short tail only after a flush; several blocks
    // go in one send, so the bytes on the wire are the same stream in fewer system calls.
    constexpr unsigned kBatch = static_cast<unsigned>(kSendBatchBlocks * kRjSocketBlockSize);
    std::unique_ptr<char[]> block(new (std::nothrow) char[kBatch]);
    if (block == nullptr) {
        failIfRunning(kRjSocketErrorSend);
        return;
    }
    int fd = fd_.load();
    while (status_.load() == kRjSocketConnected && stop_.load() == 0) {
        int taken = 0;
        PZMutexLock(sendLock_);
        unsigned queued = sendRing_.GetQueueLength();
        const bool flushing = flush_.load() != 0;
        if (queued > 0 && (flushing || queued >= static_cast<unsigned>(kRjSocketBlockSize))) {
            unsigned n = queued < kBatch ? queued : kBatch;
            // Without a flush only whole blocks go; the tail waits for more bytes or a flush.
            if (!flushing) n -= n % static_cast<unsigned>(kRjSocketBlockSize);
            // A flush holds until everything queued when it came has gone.
            if (n == queued) flush_.store(0);
            sendRing_.Dequeue(block.get(), n);
            taken = static_cast<int>(n);
            inFlight_.store(taken);
        }
        PZMutexUnlock(sendLock_);
        if (taken == 0) {
            waitForWork();
            continue;
        }
        int sent = 0;
        while (inFlight_.load() > 0 && stop_.load() == 0) {
            if (pollFor(fd, POLLOUT, -1) < 0) {
                failIfRunning(kRjSocketErrorWait);
                return;
            }
            ssize_t w =
                send(fd, block.get() + sent, static_cast<size_t>(taken - sent), MSG_NOSIGNAL);
            if (w < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                failIfRunning(kRjSocketErrorSend);
                return;
            }
            sent += static_cast<int>(w);
            inFlight_.fetch_sub(static_cast<int>(w));
        }
    }
}

void *CRJSocket::recvThread(void *self) {
    auto *s = static_cast<CRJSocket *>(self);
    s->runRecv();
    s->status_.store(kRjSocketClosed);
    s->Release();
    return nullptr;
}

void CRJSocket::runRecv() {
    char block[kRjSocketBlockSize];
    int fd = fd_.load();
    while (stop_.load() == 0) {
        if (pollFor(fd, POLLIN, -1) < 0) {
            failIfRunning(kRjSocketErrorWait);
            return;
        }
        ssize_t r = recv(fd, block, sizeof(block), 0);
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            failIfRunning(kRjSocketErrorRecv);
            return;
        }
        if (r == 0) return;  // the peer closed
        // A full ring waits for the caller to take bytes: nothing is dropped, and TCP holds the
        // peer back meanwhile.
        while (stop_.load() == 0) {
            PZMutexLock(recvLock_);
            int ok = recvRing_.Enqueue(block, static_cast<unsigned>(r));
            PZMutexUnlock(recvLock_);
            if (ok != 0) break;
            sleepMs(kRingFullPauseMs);
        }
    }
}

int CRJSocket::Send(const char *data, int offset, int length) {
    if (status_.load() != kRjSocketConnected) return 0;
    if (length <= 0) return 1;
    if (data == nullptr || offset < 0) return 0;
    const char *p = data + offset;
    unsigned queued = 0;
    while (length > 0) {
        int piece = length < kRjSocketBlockSize ? length : kRjSocketBlockSize;
        PZMutexLock(sendLock_);
        // The bytes the send thread has taken and not yet written count against the limit too,
        // so that what waits to be sent stays within it however many blocks go at once.
        const size_t pending =
            sendRing_.GetQueueLength() + static_cast<size_t>(inFlight_.load()) + piece;
        const int ok = pending < sendRing_.GetMaxCapacity() &&
                       sendRing_.Enqueue(p, static_cast<unsigned>(piece)) != 0;
        queued = sendRing_.GetQueueLength();
        PZMutexUnlock(sendLock_);
        if (ok == 0) return 0;
        p += piece;
        length -= piece;
    }
    // A whole block can go now; a shorter tail waits for a flush anyway.
    if (queued >= static_cast<unsigned>(kRjSocketBlockSize)) wakeSender();
    return 1;
}

int CRJSocket::GetSendSize() {
    if (status_.load() != kRjSocketConnected) return 0;
    PZMutexLock(sendLock_);
    int n = static_cast<int>(sendRing_.GetQueueLength()) + inFlight_.load();
    PZMutexUnlock(sendLock_);
    return n;
}

int CRJSocket::GetRecvSize() {
    PZMutexLock(recvLock_);
    int n = static_cast<int>(recvRing_.GetQueueLength());
    PZMutexUnlock(recvLock_);
    return n;
}

int CRJSocket::PeekRecvBuffer(char *out, int position) {
    if (position < 0) return 0;
    PZMutexLock(recvLock_);
    int ok = recvRing_.Peek(out, static_cast<unsigned>(position));
    PZMutexUnlock(recvLock_);
    return ok;
}

int CRJSocket::Recv(char *buffer, int offset, int length) {
    if (length < 0 || offset < 0) return 0;
    if (length > 0 && buffer == nullptr) return 0;
    PZMutexLock(recvLock_);
    int ok =
        recvRing_.Dequeue(length > 0 ? buffer + offset : nullptr, static_cast<unsigned>(length));
    PZMutexUnlock(recvLock_);
    return ok;
}

// Joins a worker thread; one that is the caller itself (the last reference dropped on a worker
// thread) is left to end on its own.
void CRJSocket::joinWorker(pthread_t &thread) {
    if (thread == 0) return;
    if (pthread_equal(thread, pthread_self()) != 0) {
        pthread_detach(thread);
    } else {
        PZJoinThread(thread, nullptr);
    }
    thread = 0;
}

void CRJSocket::Close() {
    // Stop first, then wake the workers with a shutdown, join them, and only then give the
    // descriptor back, so that no worker can touch a number the system has reused.
    stop_.store(1);
    wakeSender();
    int fd = fd_.load();
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    joinWorker(connectThread_);
    fd = fd_.load();
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    status_.store(kRjSocketClosed);
    joinWorker(recvThread_);
    PZMutexLock(recvLock_);
    recvRing_.Clear();
    PZMutexUnlock(recvLock_);
    joinWorker(sendThread_);
    PZMutexLock(sendLock_);
    sendRing_.Clear();
    inFlight_.store(0);
    PZMutexUnlock(sendLock_);
    fd = fd_.exchange(-1);
    if (fd >= 0) close(fd);
}

int CreateIRJSocket(IRJSocket **out) {
    if (out == nullptr) return -1;
    auto *s = new (std::nothrow) CRJSocket();
    if (s == nullptr || !s->IsReady()) {
        delete s;
        *out = nullptr;
        return -1;
    }
    *out = s;
    return 0;
}

int RJSocketInitialize() { return 1; }

void RJSocketUninitialize() {}
