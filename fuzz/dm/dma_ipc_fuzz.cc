// Fuzzes the event-byte reader: any bytes must be read within their own length, and every event
// the reader accepts must write back to exactly the bytes it came from (the reader takes only the
// canonical form), and the writer must report the full length to a buffer one byte short.
#include <android/log.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dm/dma/core/dma_ipc.h"
#include "dm/dma/core/dma_sm.h"

// The reader logs why it refuses input; at a million runs the lines would only slow the fuzzer.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    tavi_log_set_sink([](int, const char *, const char *, void *) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > INT32_MAX) return 0;
    // An exactly sized copy, so that any read past the end is caught.
    std::vector<uint8_t> input(data, data + size);
    DMA_Event *event = ipc_parseEvent(input.data(), static_cast<int>(input.size()));
    if (event == nullptr) return 0;
    if (event->sender != nullptr) abort();
    for (const DMA_Value *value = event->values; value != nullptr; value = value->next) {
        if (value->kind == DMA_KIND_BIN && value->value.size > 0 && value->data == nullptr) abort();
        if (value->kind == DMA_KIND_BIN && value->value.size == 0 && value->data != nullptr)
            abort();
        if (value->kind == DMA_KIND_STR && value->value.text != nullptr &&
            value->value.text[0] == '\0') {
            abort();
        }
    }
    const int length = ipc_genEvent(event, nullptr, 0);
    if (length != static_cast<int>(size)) abort();
    std::vector<uint8_t> output(size);
    if (ipc_genEvent(event, output.data(), length) != length) abort();
    if (memcmp(output.data(), input.data(), size) != 0) abort();
    // A buffer one byte short still gives the full length.
    std::vector<uint8_t> shorter(size, 0xA5);
    if (ipc_genEvent(event, shorter.data(), length - 1) != length) abort();
    DMA_freeEvent(event);
    return 0;
}
