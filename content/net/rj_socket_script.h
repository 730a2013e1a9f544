// The socket script service: one per script machine. It opens TCP client connections for the
// content's scripts, hands each script an opaque socket handle, and turns script values into bytes
// on the wire and back (integers of 1, 2 or 4 bytes, floats of 4 or 8 bytes, strings) in the byte
// order the socket's endian code selects. Every text read from or written to a socket passes
// through the service's string converter. Everything here runs on the instance's script thread.
//
// A socket handle is a 32-bit id of the player's handle table (never 0 or -1, never reused in the
// process); a handle that is not open in this service (unknown, closed, or another service's)
// finds nothing, and the operation returns its failure value.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "content/base/rj_str_converter.h"
#include "content/base/rj_unknown.h"
#include "content/net/rj_list.h"
#include "content/net/rj_socket.h"

// Endian codes of a script socket: big-endian (network order) or little-endian.
constexpr int kRjEndianLittle = 0;
constexpr int kRjEndianBig = 1;
constexpr int kRjEndianLittleToo = 2;

// Value types of the integer operations.
constexpr int kRjIntByte = 1;
constexpr int kRjIntByteToo = 2;
constexpr int kRjIntShort = 3;
constexpr int kRjIntUShort = 4;
constexpr int kRjIntLong = 7;
// Value types of the float operations.
constexpr int kRjFloatSingle = 1;
constexpr int kRjFloatDouble = 2;

// The address family the service opens sockets with (IPv4).
constexpr int kRjSocketFamilyInet = 2;

// One script socket.
struct RJSOCKETINSTANCE {
    IRJSocket *socket;  // one reference, given back when the handle is closed
    int endian;         // 1 big-endian, 0 or 2 little-endian; 1 when opened
    char *lastText;     // the text of the last ReadStr, owned by the converter; null when none
    int32_t handle;     // what the script holds
};

class IRJSocketScript : public IUnknown {
  public:
    // A handle, or 0 when no socket could be made or opened; the connection is still being made.
    virtual int32_t OpenTCPClient(const char *host, int port) = 0;
    virtual void Close(int32_t handle) = 0;
    // The connection status; the ring sizes and the error code into the outputs (all 0 for a bad
    // handle).
    virtual int GetStatus(int32_t handle, int *recvSize, int *sendSize, int *error) = 0;
    // The received byte at position (0 to 255) into *out; 1, or 0 with *out left.
    virtual int PeekBuffer(int32_t handle, int *out, int position) = 0;
    virtual void SetEndian(int32_t handle, int code) = 0;
    // The endian code; 1 for a bad handle.
    virtual int GetEndian(int32_t handle) = 0;
    virtual int GetSendMax(int32_t handle) = 0;
    virtual int GetRecvMax(int32_t handle) = 0;
    // Takes one value's bytes (all or nothing) into *out; 1, or 0 with *out left.
    virtual int ReadInt(int32_t handle, int *out, int type) = 0;
    virtual int ReadFloat(int32_t handle, float *out, int type) = 0;
    // Takes exactly length bytes as a text of character code `code`; *out is the engine's own
    // text until ReleaseStr. 1, or 0 with *out null.
    virtual int ReadStr(int32_t handle, char **out, int length, int code) = 0;
    virtual void ReleaseStr(int32_t handle) = 0;
    // Queue the value's bytes; the socket's Send result (0 while not connected).
    virtual int WriteInt(int32_t handle, int value, int type) = 0;
    virtual int WriteFloat(int32_t handle, float value, int type) = 0;
    virtual int WriteStr(int32_t handle, const char *text, int code) = 0;
    // SendFlush of every open socket, in opening order.
    virtual void SendFlushAll() = 0;

  protected:
    ~IRJSocketScript() = default;
};

class CRJSocketScript : public IRJSocketScript {
  public:
    // Makes the sockets it opens; the socket factory unless a test gives its own.
    using SocketFactory = int (*)(IRJSocket **out);

    CRJSocketScript();
    CRJSocketScript(const CRJSocketScript &) = delete;
    CRJSocketScript &operator=(const CRJSocketScript &) = delete;

    int32_t QueryInterface(PZGUID &id, void **out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    int32_t OpenTCPClient(const char *host, int port) override;
    void Close(int32_t handle) override;
    int GetStatus(int32_t handle, int *recvSize, int *sendSize, int *error) override;
    int PeekBuffer(int32_t handle, int *out, int position) override;
    void SetEndian(int32_t handle, int code) override;
    int GetEndian(int32_t handle) override;
    int GetSendMax(int32_t handle) override;
    int GetRecvMax(int32_t handle) override;
    int ReadInt(int32_t handle, int *out, int type) override;
    int ReadFloat(int32_t handle, float *out, int type) override;
    int ReadStr(int32_t handle, char **out, int length, int code) override;
    void ReleaseStr(int32_t handle) override;
    int WriteInt(int32_t handle, int value, int type) override;
    int WriteFloat(int32_t handle, float value, int type) override;
    int WriteStr(int32_t handle, const char *text, int code) override;
    void SendFlushAll() override;
    virtual ~CRJSocketScript();
    // Makes the string converter; 1, or 0.
    virtual int Init();

    void SetSocketFactory(SocketFactory factory) { factory_ = factory; }

  private:
    RJSOCKETINSTANCE *find(int32_t handle);
    // Sends n bytes of value, most significant first for big-endian; 0 for a refused code.
    int writeValue(RJSOCKETINSTANCE *instance, uint64_t value, int n);
    // Takes n bytes as one value; 0 (nothing taken) when fewer are queued or the code is refused.
    int readValue(RJSOCKETINSTANCE *instance, uint64_t *value, int n, bool anyCode);

    int32_t refCount_ = 1;
    pthread_mutex_t *refLock_;
    CRJList<RJSOCKETINSTANCE *> sockets_;
    IRJStrConverter *converter_ = nullptr;
    SocketFactory factory_ = &CreateIRJSocket;
};

// Exported by the content player's library.
#define RJ_SOCKET_SCRIPT_EXPORT __attribute__((visibility("default")))
extern "C" {
// Makes the service and its converter into *out; 0, or -1 (and *out null).
RJ_SOCKET_SCRIPT_EXPORT int CreateIRJSocketScript(IRJSocketScript **out);
// The library-wide start (1 when the sockets started, else 0) and end hooks.
RJ_SOCKET_SCRIPT_EXPORT int RJSocketScriptInitialize();
RJ_SOCKET_SCRIPT_EXPORT void RJSocketScriptUninitialize();
}
