// The socket script service: script socket handles over CRJSocket connections, and the byte
// layouts of script values on the wire (see rj_socket_script.h).
#include "content/net/rj_socket_script.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "content/base/pz_port.h"
#include "content/base/pze_instance.h"

namespace {

// Bytes of an integer value type; 0 for an unknown type.
int intSize(int type) {
    switch (type) {
        case kRjIntByte:
        case kRjIntByteToo:
            return 1;
        case kRjIntShort:
        case kRjIntUShort:
            return 2;
        case kRjIntLong:
            return 4;
        default:
            return 0;
    }
}

int floatSize(int type) {
    if (type == kRjFloatSingle) return 4;
    if (type == kRjFloatDouble) return 8;
    return 0;
}

// Multi-byte values pass this check before they are queued or taken. Later code compares only with
// kRjEndianBig, so both little codes take the same path.
bool knownEndian(int code) {
    return code == kRjEndianLittle || code == kRjEndianBig || code == kRjEndianLittleToo;
}

// Swaps the two bytes of each whole 16-bit unit in bytes[0 .. n-1].
void swapBytePairs(char *bytes, size_t n) {
    // Testing i + 1 < n leaves the last byte of an odd length alone and does nothing for n = 0.
    // With n = 5 the pairs 0-1 and 2-3 are swapped and byte 4 stays.
    for (size_t i = 0; i + 1 < n; i += 2) {
        char t = bytes[i];
        bytes[i] = bytes[i + 1];
        bytes[i + 1] = t;
    }
}

}  // namespace

CRJSocketScript::CRJSocketScript() : refLock_(PZCreateMutex()) {}

// The sockets go first because Close may hand a kept text back to converter_. The loop ends
// because Close takes each instance out of sockets_.
CRJSocketScript::~CRJSocketScript() {
    while (sockets_.Count() > 0) Close(sockets_.GetItem(0)->handle);
    if (converter_ != nullptr) converter_->Release();
    PZDeleteMutex(refLock_);
}

int CRJSocketScript::Init() {
    if (refLock_ == nullptr) return 0;
    return CreateIRJStrConverter(&converter_) == 0 ? 1 : 0;
}

// No interface can be asked for: the result is a null pointer and -1, with no reference added.
int32_t CRJSocketScript::QueryInterface(PZGUID &, void **out) {
    if (out != nullptr) *out = nullptr;
    return -1;
}

int32_t CRJSocketScript::AddRef() {
    PZMutexLock(refLock_);
    int32_t n = ++refCount_;
    PZMutexUnlock(refLock_);
    return n;
}

// The new count is copied under the lock, as another thread may change refCount_ once it is
// released. The delete comes after the unlock because the destructor deletes refLock_ itself.
int32_t CRJSocketScript::Release() {
    PZMutexLock(refLock_);
    int32_t n = --refCount_;
    PZMutexUnlock(refLock_);
    if (n == 0) delete this;
    return n;
}

RJSOCKETINSTANCE *CRJSocketScript::find(int32_t handle) {
    auto *found = static_cast<RJSOCKETINSTANCE *>(PzeFindHandle(PzeHandleKind::Socket, handle));
    if (found == nullptr) return nullptr;
    // Another service's socket is not this one's to use.
    for (int i = 0; i < sockets_.Count(); ++i) {
        if (sockets_.GetItem(i) == found) return found;
    }
    return nullptr;
}

// Returns a handle, or 0 with nothing left open. A handle means only that connecting has begun; a
// later failure to resolve or connect shows up through GetStatus.
int32_t CRJSocketScript::OpenTCPClient(const char *host, int port) {
    if (host == nullptr) return 0;
    IRJSocket *socket = nullptr;
    if (factory_(&socket) != 0 || socket == nullptr) return 0;
    if (socket->Open(kRjSocketFamilyInet, host, port) == 0) {
        socket->Release();
        return 0;
    }
    auto *instance = new (std::nothrow) RJSOCKETINSTANCE{socket, kRjEndianBig, nullptr, 0};
    if (instance != nullptr) instance->handle = PzeRegisterHandle(PzeHandleKind::Socket, instance);
    int before = sockets_.Count();
    // Add is taken to have failed when it returns the old count, for example 3 with 3 sockets
    // listed. The instance must be in the list, since find refuses any other and the destructor
    // closes sockets through it.
    if (instance == nullptr || instance->handle == 0 || sockets_.Add(instance) == before) {
        if (instance != nullptr)
            PzeReleaseHandle(PzeHandleKind::Socket, instance->handle, instance);
        socket->Close();
        socket->Release();
        delete instance;
        return 0;
    }
    return instance->handle;
}

// Also ends the life of the text last returned by ReadStr. The instance leaves the handle table
// and the list before it is deleted, so neither keeps a pointer to freed memory.
void CRJSocketScript::Close(int32_t handle) {
    RJSOCKETINSTANCE *s = find(handle);
    if (s == nullptr) return;
    s->socket->Close();
    s->socket->Release();
    if (s->lastText != nullptr) converter_->ReleaseStr(s->lastText);
    PzeReleaseHandle(PzeHandleKind::Socket, handle, s);
    sockets_.Remove(s);
    delete s;
}

// The outputs are zeroed before the lookup, so an unknown handle gives zeros and status 0, the
// same value as kRjSocketClosed. The values come from separate calls while the socket's threads
// may be running, so they need not describe one moment.
int CRJSocketScript::GetStatus(int32_t handle, int *recvSize, int *sendSize, int *error) {
    if (recvSize != nullptr) *recvSize = 0;
    if (sendSize != nullptr) *sendSize = 0;
    if (error != nullptr) *error = 0;
    RJSOCKETINSTANCE *s = find(handle);
    if (s == nullptr) return 0;
    if (recvSize != nullptr) *recvSize = s->socket->GetRecvSize();
    if (sendSize != nullptr) *sendSize = s->socket->GetSendSize();
    if (error != nullptr) *error = s->socket->GetError();
    return s->socket->GetConnectionStatus();
}

int CRJSocketScript::PeekBuffer(int32_t handle, int *out, int position) {
    RJSOCKETINSTANCE *s = find(handle);
    if (s == nullptr || out == nullptr) return 0;
    // The byte goes out through unsigned char, so 0xFF arrives as 255 and not as -1.
    char c = 0;
    if (s->socket->PeekRecvBuffer(&c, position) == 0) return 0;
    *out = static_cast<unsigned char>(c);
    return 1;
}

void CRJSocketScript::SetEndian(int32_t handle, int code) {
    // Any code is stored as given; an unknown one shows only later, when a multi-byte integer is
    // read or a multi-byte number written.
    if (RJSOCKETINSTANCE *s = find(handle)) s->endian = code;
}

int CRJSocketScript::GetEndian(int32_t handle) {
    RJSOCKETINSTANCE *s = find(handle);
    return s != nullptr ? s->endian : kRjEndianBig;
}

int CRJSocketScript::GetSendMax(int32_t handle) {
    RJSOCKETINSTANCE *s = find(handle);
    return s != nullptr ? s->socket->GetSendMax() : 0;
}

int CRJSocketScript::GetRecvMax(int32_t handle) {
    RJSOCKETINSTANCE *s = find(handle);
    return s != nullptr ? s->socket->GetRecvMax() : 0;
}

int CRJSocketScript::readValue(RJSOCKETINSTANCE *s, uint64_t *value, int n, bool anyCode) {
    // A multi-byte value in an unknown byte order is refused before anything is taken, as the
    // writers refuse it.
    if (n > 1 && !anyCode && !knownEndian(s->endian)) return 0;
    unsigned char bytes[8];
    // Recv takes all n bytes or none, so a value that has only partly arrived stays queued and the
    // read can be repeated.
    if (s->socket->Recv(reinterpret_cast<char *>(bytes), 0, n) == 0) return 0;
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        // The most significant byte is picked first. The bytes 12 34 (hex) give 0x1234 in big
        // endian; any other code starts at the last byte and gives 0x3412.
        int at = s->endian == kRjEndianBig ? i : n - 1 - i;
        v = (v << 8) | bytes[at];
    }
    *value = v;
    return 1;
}

int CRJSocketScript::writeValue(RJSOCKETINSTANCE *s, uint64_t value, int n) {
    if (n > 1 && !knownEndian(s->endian)) return 0;
    char bytes[8];
    for (int i = 0; i < n; ++i) {
        // Bytes are cut off from the low end, and value bits above n bytes are dropped. With n =
        // 2, 0x12345 is sent as 23 45 in big endian and as 45 23 in little.
        auto b = static_cast<char>((value >> (8 * i)) & 0xFF);
        bytes[s->endian == kRjEndianBig ? n - 1 - i : i] = b;
    }
    return s->socket->Send(bytes, 0, n);
}

int CRJSocketScript::ReadInt(int32_t handle, int *out, int type) {
    if (out == nullptr) return 0;
    RJSOCKETINSTANCE *s = find(handle);
    int n = intSize(type);
    if (s == nullptr || n == 0) return 0;
    uint64_t v = 0;
    if (readValue(s, &v, n, false) == 0) return 0;
    // Only the short and long types carry a sign. The big-endian bytes FF FE read as -2 for
    // kRjIntShort but 65534 for kRjIntUShort, and a byte gives 0 to 255.
    switch (type) {
        case kRjIntShort:
            *out = static_cast<int16_t>(static_cast<uint16_t>(v));
            break;
        case kRjIntLong:
            *out = static_cast<int32_t>(static_cast<uint32_t>(v));
            break;
        default:
            *out = static_cast<int>(v);
            break;
    }
    return 1;
}

int CRJSocketScript::ReadFloat(int32_t handle, float *out, int type) {
    if (out == nullptr) return 0;
    RJSOCKETINSTANCE *s = find(handle);
    int n = floatSize(type);
    if (s == nullptr || n == 0) return 0;
    uint64_t v = 0;
    // Passing true accepts an unknown byte order, which is then read as little endian; WriteFloat
    // refuses the same code.
    if (readValue(s, &v, n, true) == 0) return 0;
    if (n == 4) {
        auto bits = static_cast<uint32_t>(v);
        float f;
        memcpy(&f, &bits, sizeof f);
        *out = f;
    } else {
        double d;
        memcpy(&d, &v, sizeof d);
        *out = static_cast<float>(d);
    }
    return 1;
}

// On success *out belongs to the socket's instance and lasts until the next ReadStr that receives
// its bytes, ReleaseStr or Close. If the conversion fails, the result is 0 although the bytes have
// already left the receive ring.
int CRJSocketScript::ReadStr(int32_t handle, char **out, int length, int code) {
    if (out == nullptr) return 0;
    *out = nullptr;
    RJSOCKETINSTANCE *s = find(handle);
    if (s == nullptr || length < 0 || length > 0x7FFFFFF0) return 0;
    auto *block = static_cast<char *>(malloc(static_cast<size_t>(length) + 2));
    if (block == nullptr) return 0;
    if (s->socket->Recv(block, 0, length) == 0) {
        free(block);
        return 0;
    }
    block[length] = 0;
    // The second zero byte completes a 16-bit terminator for UTF-16 text of even length;
    // single-byte text needs only the first.
    block[length + 1] = 0;
    if (code == kRjCodeUtf16 && s->endian == kRjEndianBig)
        swapBytePairs(block, static_cast<size_t>(length));
    // The previous text is given back first, so that reading without ReleaseStr loses nothing.
    if (s->lastText != nullptr) {
        converter_->ReleaseStr(s->lastText);
        s->lastText = nullptr;
    }
    void *converted = nullptr;
    int ok = converter_->ConvertStr(block, code, &converted, kRjCodeNative);
    free(block);
    if (ok == 0 || converted == nullptr) return 0;
    s->lastText = static_cast<char *>(converted);
    *out = s->lastText;
    return 1;
}

void CRJSocketScript::ReleaseStr(int32_t handle) {
    RJSOCKETINSTANCE *s = find(handle);
    if (s == nullptr || s->lastText == nullptr) return;
    converter_->ReleaseStr(s->lastText);
    s->lastText = nullptr;
}

int CRJSocketScript::WriteInt(int32_t handle, int value, int type) {
    RJSOCKETINSTANCE *s = find(handle);
    int n = intSize(type);
    if (s == nullptr || n == 0) return 0;
    // Going through uint32_t keeps the two's complement bits, so -2 written as a short is sent as
    // FF FE.
    return writeValue(s, static_cast<uint32_t>(value), n);
}

int CRJSocketScript::WriteFloat(int32_t handle, float value, int type) {
    RJSOCKETINSTANCE *s = find(handle);
    int n = floatSize(type);
    if (s == nullptr || n == 0) return 0;
    uint64_t bits = 0;
    if (n == 4) {
        uint32_t b;
        memcpy(&b, &value, sizeof b);
        bits = b;
    } else {
        // The double form widens the float without loss, and ReadFloat narrows it back.
        double d = value;
        memcpy(&bits, &d, sizeof bits);
    }
    return writeValue(s, bits, n);
}

int CRJSocketScript::WriteStr(int32_t handle, const char *text, int code) {
    RJSOCKETINSTANCE *s = find(handle);
    if (s == nullptr || text == nullptr) return 0;
    void *converted = nullptr;
    if (converter_->ConvertStr(text, kRjCodeNative, &converted, code) == 0 || converted == nullptr)
        return 0;
    int result;
    if (code == kRjCodeUtf16) {
        auto *units = static_cast<uint16_t *>(converted);
        // UTF-16 is measured in units up to the zero unit because strlen would stop at the zero
        // half of a plain letter. "Hi" counts 2 units and sends 4 bytes, 00 48 00 69 in big
        // endian; the terminator is not sent.
        size_t count = 0;
        while (units[count] != 0) ++count;
        auto *bytes = static_cast<char *>(converted);
        if (s->endian == kRjEndianBig) swapBytePairs(bytes, count * 2);
        result = s->socket->Send(bytes, 0, static_cast<int>(count * 2));
    } else {
        const char *bytes = static_cast<const char *>(converted);
        result = s->socket->Send(bytes, 0, static_cast<int>(strlen(bytes)));
    }
    converter_->ReleaseStr(converted);
    return result;
}

// Lets every open socket send queued data that is still shorter than a block.
void CRJSocketScript::SendFlushAll() {
    for (int i = 0; i < sockets_.Count(); ++i) {
        sockets_.GetItem(i)->socket->SendFlush();
    }
}

extern "C" int CreateIRJSocketScript(IRJSocketScript **out) {
    if (out == nullptr) return -1;
    *out = nullptr;
    auto *service = new (std::nothrow) CRJSocketScript();
    if (service == nullptr) return -1;
    // Init does the steps that can fail, as a constructor returns no result. It reports success as
    // 1, while this function returns 0 for success and leaves *out null on failure.
    if (service->Init() == 0) {
        service->Release();
        return -1;
    }
    *out = service;
    return 0;
}

extern "C" int RJSocketScriptInitialize() { return RJSocketInitialize() != 0 ? 1 : 0; }

extern "C" void RJSocketScriptUninitialize() { RJSocketUninitialize(); }
