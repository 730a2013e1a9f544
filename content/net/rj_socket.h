// The content player's TCP client connection. CRJSocket resolves and connects on a connect thread,
// then drains its send ring to the socket on a send thread and fills its receive ring from it on a
// receive thread; the caller only queues bytes, takes received bytes and polls the status, the
// error code and the ring sizes, so that apart from Close no call waits on the network. Its only
// caller is the socket script service.
//
// Both rings grow in steps of 1024 bytes up to a limit (TAVI_PRISM_SOCKET_RING_MAX bytes, 64 MiB
// unless set), so that a peer cannot use up memory: at the limit the receive thread waits until the
// caller takes bytes (TCP then holds the peer back) and Send refuses more.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "content/base/pz_str.h"
#include "content/base/rj_unknown.h"

// Connection status.
constexpr int kRjSocketClosed = 0;      // before Open, after Close, or once a worker thread ended
constexpr int kRjSocketResolving = 1;   // Open started the connect thread
constexpr int kRjSocketConnecting = 3;  // a socket exists and connect is under way
constexpr int kRjSocketConnected = 16;  // the send and receive threads run

// Error codes; the first one recorded after Open stays.
constexpr int kRjSocketNoError = 0;
constexpr int kRjSocketErrorOpenThread = 1;
constexpr int kRjSocketErrorResolve = 2;
constexpr int kRjSocketErrorNoAddress = 3;
constexpr int kRjSocketErrorCreate = 4;
constexpr int kRjSocketErrorConnect = 5;
constexpr int kRjSocketErrorSendThread = 6;
constexpr int kRjSocketErrorRecvThread = 7;
constexpr int kRjSocketErrorSend = 8;
constexpr int kRjSocketErrorRecv = 9;
constexpr int kRjSocketErrorWait = 255;

// Bytes the send thread writes and the receive thread reads in one step.
constexpr int kRjSocketBlockSize = 1280;
// Initial ring size and growth step.
constexpr unsigned kRjRingAllocSize = 1024;
// Default upper bound of a ring's size.
constexpr size_t kRjRingDefaultMax = size_t{64} << 20;
// The environment variable that replaces the default upper bound (a byte count).
constexpr const char *kRjRingMaxVariable = "TAVI_PRISM_SOCKET_RING_MAX";

class IRJSocket : public IUnknown {
  public:
    // Starts connecting to host:port (family 2, IPv4); 1, or 0 when no thread could start.
    virtual int Open(int family, const char *host, int port) = 0;
    virtual int GetConnectionStatus() = 0;
    // Queues data[offset .. offset+length-1]; 1, or 0 when not connected or the ring is full.
    virtual int Send(const char *data, int offset, int length) = 0;
    virtual int GetSendSize() = 0;
    virtual int GetSendMax() = 0;
    virtual int GetRecvSize() = 0;
    virtual int GetRecvMax() = 0;
    // The queued byte at position (0 = oldest) into *out without taking it; 1, or 0.
    virtual int PeekRecvBuffer(char *out, int position) = 0;
    // Exactly length bytes into buffer + offset, or nothing (0).
    virtual int Recv(char *buffer, int offset, int length) = 0;
    virtual void Close() = 0;
    virtual int GetError() = 0;
    // Lets the send thread send what is queued even when it is less than a block.
    virtual void SendFlush() = 0;

  protected:
    ~IRJSocket() = default;
};

class CRJSocket : public IRJSocket {
  public:
    // A growable byte ring; holds at most capacity - 1 bytes.
    class CRingBuf {
      public:
        explicit CRingBuf(size_t maxCapacity = kRjRingDefaultMax);
        CRingBuf(const CRingBuf &) = delete;
        CRingBuf &operator=(const CRingBuf &) = delete;
        virtual ~CRingBuf();

        unsigned GetQueueLength() const;
        // 1, or 0 (ring unchanged) when it cannot grow enough.
        int Enqueue(const char *src, unsigned length);
        // Removes length bytes, copying them unless dst is null; 1, or 0 (ring unchanged) when
        // fewer are queued.
        int Dequeue(char *dst, unsigned length);
        // The byte at position into *out (unless null); 0 when fewer than position + 1 are queued.
        int Peek(char *out, unsigned position) const;
        void Clear();

        unsigned GetCapacity() const { return capacity_; }
        size_t GetMaxCapacity() const { return maxCapacity_; }
        // The invariant: positions inside the buffer, end = start + capacity.
        bool Check() const;

      private:
        unsigned capacity_ = 0;
        char *start_ = nullptr;
        char *end_ = nullptr;
        char *read_ = nullptr;
        char *write_ = nullptr;
        size_t maxCapacity_;
    };

    CRJSocket();
    CRJSocket(const CRJSocket &) = delete;
    CRJSocket &operator=(const CRJSocket &) = delete;

    int32_t QueryInterface(PZGUID &id, void **out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    int Open(int family, const char *host, int port) override;
    int GetConnectionStatus() override { return status_.load(); }
    int Send(const char *data, int offset, int length) override;
    int GetSendSize() override;
    int GetSendMax() override { return 0; }
    int GetRecvSize() override;
    int GetRecvMax() override { return 0; }
    int PeekRecvBuffer(char *out, int position) override;
    int Recv(char *buffer, int offset, int length) override;
    void Close() override;
    int GetError() override { return error_.load(); }
    void SendFlush() override;
    virtual ~CRJSocket();

    // Records code unless an error is already recorded; 0 clears it.
    void SetError(int code);

    // Whether the construction made its locks (CreateIRJSocket refuses the object otherwise).
    bool IsReady() const {
        return refLock_ != nullptr && sendLock_ != nullptr && recvLock_ != nullptr;
    }

  private:
    static void *openThread(void *self);
    static void *sendThread(void *self);
    static void *recvThread(void *self);
    void runConnect();
    void runSend();
    void runRecv();
    void failIfRunning(int code);
    // Wakes the send thread early: bytes to send, a flush, or the stop.
    void wakeSender();
    // The send thread's pause while nothing is to be sent: until woken, or the idle poll at most.
    void waitForWork();
    static void joinWorker(pthread_t &thread);

    int32_t refCount_ = 1;
    pthread_mutex_t *refLock_;
    CPZStr host_;
    pthread_t connectThread_ = 0;
    std::atomic<int> status_{kRjSocketClosed};
    std::atomic<int> error_{kRjSocketNoError};
    uint16_t family_ = 0;
    uint16_t port_ = 0;  // network order
    std::atomic<int> fd_{-1};
    pthread_t sendThread_ = 0;
    CRingBuf sendRing_;
    pthread_mutex_t *sendLock_;
    std::atomic<int> inFlight_{0};
    pthread_t recvThread_ = 0;
    CRingBuf recvRing_;
    pthread_mutex_t *recvLock_;
    std::atomic<uint8_t> stop_{0};
    std::atomic<uint8_t> flush_{1};
    // Guards wakeRequested_, which wake_ signals to the send thread.
    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool wakeRequested_ = false;
};

// Makes a socket with count 1 into *out; 0, or -1 (and *out null).
int CreateIRJSocket(IRJSocket **out);
// The library-wide start (1) and end hooks of the sockets.
int RJSocketInitialize();
void RJSocketUninitialize();
// The ring limit in force: TAVI_PRISM_SOCKET_RING_MAX when it holds a positive byte count, else
// 64 MiB.
size_t RJSocketRingMax();
