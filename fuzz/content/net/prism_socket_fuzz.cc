// Fuzzing of the socket's byte ring against a model, and of the socket script service's readers
// (integers, floats, texts, peeks) over a socket double whose receive ring holds the input's bytes,
// with value types, byte orders and lengths from the input. No network is used.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "content/net/rj_socket.h"
#include "content/net/rj_socket_script.h"

namespace {

// A connected socket whose receive ring the fuzzer fills; sent bytes are counted and dropped.
class SocketDouble : public IRJSocket {
  public:
    int32_t QueryInterface(PZGUID &, void **out) override {
        *out = nullptr;
        return kRjNoInterface;
    }
    int32_t AddRef() override { return ++refs; }
    // The count starts at 1 for whoever made the object, so the release that brings it to 0
    // deletes it and no pointer to it may be used afterwards.
    int32_t Release() override {
        int32_t n = --refs;
        if (n == 0) delete this;
        return n;
    }
    int Open(int, const char *, int) override { return 1; }
    int GetConnectionStatus() override { return kRjSocketConnected; }
    int Send(const char *, int, int length) override {
        sent += static_cast<size_t>(length);
        return 1;
    }
    int GetSendSize() override { return 0; }
    int GetSendMax() override { return 0; }
    int GetRecvSize() override { return static_cast<int>(ring.GetQueueLength()); }
    int GetRecvMax() override { return 0; }
    // A negative position is refused before the cast, which would turn -1 into a huge unsigned
    // offset.
    int PeekRecvBuffer(char *out, int position) override {
        return position < 0 ? 0 : ring.Peek(out, static_cast<unsigned>(position));
    }
    // All or nothing: with fewer bytes queued than asked for, it returns 0 and leaves the ring as
    // it was. The negative test comes first because the cast would hide the sign.
    int Recv(char *buffer, int offset, int length) override {
        if (length < 0 || ring.GetQueueLength() < static_cast<unsigned>(length)) return 0;
        return ring.Dequeue(buffer + offset, static_cast<unsigned>(length));
    }
    void Close() override {}
    int GetError() override { return 0; }
    void SendFlush() override {}

    virtual ~SocketDouble() = default;

    int32_t refs = 1;
    size_t sent = 0;
    CRJSocket::CRingBuf ring{size_t{1} << 20};
};

// Borrowed pointer to the double made last; it lets the fuzz loop fill the receive ring behind the
// service's back.
SocketDouble *g_double = nullptr;

int makeDouble(IRJSocket **out) {
    g_double = new SocketDouble;
    *out = g_double;
    return 0;
}

// Aborts rather than asserts, so a mismatch still stops the run when NDEBUG is defined.
void check(bool ok) {
    if (!ok) abort();
}

// Cursor over the fuzzer's bytes. Past the end it yields zeros, so an operation cut short by the
// end of the input still runs, with zero arguments.
struct Input {
    const uint8_t *p;
    size_t n;
    size_t at = 0;
    bool more() const { return at < n; }
    uint8_t byte() { return at < n ? p[at++] : 0; }
    unsigned word() { return byte() | (unsigned{byte()} << 8); }
};

// Byte width of an integer value type; 0 marks a type that ReadInt is expected to refuse.
int valueSize(int type) {
    switch (type) {
        case 1:
        case 2:
            return 1;
        case 3:
        case 4:
            return 2;
        case 7:
            return 4;
        default:
            return 0;
    }
}

}  // namespace

// Two pairs are kept in step: the bare ring with model, and the double's ring with queued. Each
// round takes at least the operation byte, so the loop ends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    CRJSocket::CRingBuf ring(size_t{1} << 16);
    std::deque<char> model;
    // Running byte pattern, so that lost, repeated or reordered bytes differ from the model.
    char counter = 0;

    IRJSocketScript *service = nullptr;
    check(CreateIRJSocketScript(&service) == 0);
    // Must come before OpenTCPClient, which then gets its socket from makeDouble.
    static_cast<CRJSocketScript *>(service)->SetSocketFactory(&makeDouble);
    int32_t h = service->OpenTCPClient("fuzz", 1);
    check(h != 0 && g_double != nullptr);
    SocketDouble *sock = g_double;
    std::deque<char> queued;  // what the double's ring should hold

    while (in.more()) {
        switch (in.byte() % 8) {
            case 0: {  // ring: enqueue
                unsigned len = in.word() % 5000;
                std::string bytes(len, '\0');
                for (auto &c : bytes) c = counter++;
                int ok = ring.Enqueue(bytes.data(), len);
                if (ok != 0) model.insert(model.end(), bytes.begin(), bytes.end());
                // A refusal is accepted only when the bytes plus one spare would not fit in 65536:
                // with 60000 held, 4999 more must go in; with 61000 held they may be refused.
                check(ok != 0 || model.size() + len + 1 > (size_t{1} << 16));
                break;
            }
            case 1: {  // ring: dequeue
                unsigned len = in.word() % 5000;
                // Cut to what is held, so the dequeue must succeed, even for length 0.
                if (len > model.size()) len = static_cast<unsigned>(model.size());
                std::string out(len, '\0');
                check(ring.Dequeue(out.data(), len) == 1);
                check(std::equal(out.begin(), out.end(), model.begin()));
                model.erase(model.begin(), model.begin() + len);
                break;
            }
            case 2: {  // ring: peek
                unsigned pos = in.word();
                char c = 0;
                int ok = ring.Peek(&c, pos);
                check(ok == (pos < model.size() ? 1 : 0));
                if (ok != 0) check(c == model[pos]);
                break;
            }
            case 3: {  // bytes from the input arrive on the socket
                size_t len = in.byte();
                if (len > in.n - in.at) len = in.n - in.at;
                // The model grows only if the ring took the bytes; the input cursor moves on
                // either way.
                if (sock->ring.Enqueue(reinterpret_cast<const char *>(in.p + in.at),
                                       static_cast<unsigned>(len)) != 0) {
                    queued.insert(queued.end(), in.p + in.at, in.p + in.at + len);
                }
                in.at += len;
                break;
            }
            case 4: {  // ReadInt
                // The signed remainder gives -3 to 3, so byte orders outside the known 0 to 2 are
                // tried too.
                int endian = static_cast<int8_t>(in.byte()) % 4;
                int type = in.byte() % 9;
                service->SetEndian(h, endian);
                // Marker value: a failed read must leave the output untouched.
                int out = 0x5A5A5A5A;
                size_t before = queued.size();
                int ok = service->ReadInt(h, &out, type);
                int n = valueSize(type);
                bool known = endian >= 0 && endian <= 2;
                // A single byte needs no byte order, so it must be read even under an unknown one;
                // wider values need a known order and all their bytes queued.
                bool expect = n > 0 && before >= static_cast<size_t>(n) && (n == 1 || known);
                check(ok == (expect ? 1 : 0));
                if (ok == 0) {
                    check(out == 0x5A5A5A5A);
                    break;
                }
                uint32_t v = 0;
                for (int i = 0; i < n; ++i) {
                    // Order 1 takes the first queued byte as the most significant, orders 0 and 2
                    // the last: bytes 12 34 (hex) give 0x1234 or 0x3412.
                    auto b =
                        static_cast<uint8_t>(queued[endian == 1 ? static_cast<size_t>(i)
                                                                : static_cast<size_t>(n - 1 - i)]);
                    v = (v << 8) | b;
                }
                // Only type 3 is sign-extended: 0xFFFE reads as -2, but as 65534 for type 4.
                // Single bytes stay 0 to 255 for both types.
                if (type == 3) {
                    check(out == static_cast<int16_t>(v));
                } else {
                    check(out == static_cast<int>(v));
                }
                queued.erase(queued.begin(), queued.begin() + n);
                break;
            }
            case 5: {  // ReadFloat
                service->SetEndian(h, static_cast<int8_t>(in.byte()) % 4);
                int type = in.byte() % 4;
                float out = 0;
                int ok = service->ReadFloat(h, &out, type);
                size_t n = type == 1 ? 4 : type == 2 ? 8 : 0;
                // Success depends on type and queued bytes alone, whatever the byte order; the
                // value itself is not compared.
                check(ok == (n > 0 && queued.size() >= n ? 1 : 0));
                if (ok != 0) queued.erase(queued.begin(), queued.begin() + static_cast<long>(n));
                break;
            }
            case 6: {  // ReadStr
                service->SetEndian(h, in.byte() % 3);
                // Ranges from -2 to 253, so negative lengths are tried as well.
                int length = static_cast<int>(in.byte()) - 2;
                int code = in.byte() % 4;
                char *text = nullptr;
                size_t before = queued.size();
                int ok = service->ReadStr(h, &text, length, code);
                check((ok != 0) == (text != nullptr));
                // Does not look at ok: once enough bytes are queued they count as consumed, even
                // if no text comes back.
                if (length >= 0 && before >= static_cast<size_t>(length)) {
                    queued.erase(queued.begin(), queued.begin() + length);
                }
                check(queued.size() == sock->ring.GetQueueLength());
                if (ok != 0) {
                    check(strlen(text) <= static_cast<size_t>(length));
                    // Released only sometimes, so that a later ReadStr or the final Release also
                    // meets a text still held.
                    if (in.byte() % 2 == 0) service->ReleaseStr(h);
                }
                break;
            }
            default: {  // PeekBuffer
                // Starts at -8, to cover positions before the queue as well as past its end.
                int pos = static_cast<int>(in.word()) - 8;
                int out = -7;
                int ok = service->PeekBuffer(h, &out, pos);
                bool inside = pos >= 0 && static_cast<size_t>(pos) < queued.size();
                check(ok == (inside ? 1 : 0));
                if (ok != 0) {
                    // The byte must arrive unsigned, 0xFF as 255, so a successful peek can never
                    // equal the -7 marker.
                    check(out == static_cast<uint8_t>(queued[static_cast<size_t>(pos)]));
                } else {
                    check(out == -7);
                }
                break;
            }
        }
        // Run after every operation, so a refused or failed one that still moved bytes shows at
        // once.
        check(ring.Check() && ring.GetQueueLength() == model.size());
        check(queued.size() == sock->ring.GetQueueLength());
    }
    service->Release();  // closes the socket, releasing the double
    // Without this, the next run's check after OpenTCPClient could pass on a stale pointer.
    g_double = nullptr;
    return 0;
}
