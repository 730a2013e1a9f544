// Fuzz target of the serial-line byte logic: a stream cut at input-chosen points, each piece read
// with or without an awaited acknowledgement. Nothing may be read or written outside the ring,
// the held buffer or the assembler, and a length above 314 must be reported, not fatal.
#include <android/log.h>

#include <cstddef>
#include <cstdint>

#include "tests/nfc/controller/urt_pipeline.h"

namespace {
void quiet(int, const char *, const char *, void *) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tavi_log_set_sink(quiet, nullptr);
    if (size < 2) return 0;
    tavi::test::nfc::UrtPipeline p;
    uint8_t seq = data[1];
    if ((data[0] & 1) != 0) p.awaitAck(seq);
    size_t off = 2;
    while (off < size) {
        const uint8_t c = data[off++];
        // Low six bits: piece length; bit 6: a frame was just written (await its acknowledgement).
        size_t len = c & 0x3F;
        if ((c & 0x40) != 0) p.awaitAck(++seq);
        if (len > size - off) len = size - off;
        p.read(data + off, len);
        off += len;
    }
    if (p.invariantBroken) __builtin_trap();
    for (const auto &packet : p.packets) {
        if (packet.size() > kUrtRecvLenMax - 2) __builtin_trap();
    }
    return 0;
}
