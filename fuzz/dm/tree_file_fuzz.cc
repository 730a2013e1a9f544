// Fuzzes the tree-file reader with arbitrary bytes handed out in small chunks: it must never read
// out of bounds or crash; whatever it accepts must write out, read back and write out again to
// the same bytes, and every node's flags must stay within the flags a file can set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"

namespace {

struct Source {
    const uint8_t *data;
    size_t size;
    size_t position;
    size_t chunk;
};

uint16_t readSource(void *storage, void *buffer, uint32_t size, uint32_t *count) {
    auto *s = static_cast<Source *>(storage);
    size_t n = s->size - s->position;
    if (n > size) n = size;
    if (n > s->chunk) n = s->chunk;
    std::memcpy(buffer, s->data + s->position, n);
    s->position += n;
    *count = static_cast<uint32_t>(n);
    return 0;
}

uint16_t writeSink(void *storage, const void *bytes, uint32_t length) {
    static_cast<std::string *>(storage)->append(static_cast<const char *>(bytes), length);
    return 0;
}

bool setUp() {
    // The engine makes the tree context itself.
    if (QXA_create(nullptr) != 0 || (TREE_Context_get() == nullptr && TREE_Context_create() != 0) ||
        TREE_Mutex_create() != 0) {
        abort();
    }
    return true;
}

uint16_t flagsWithin(TREE_Node *n, int32_t, void *) {
    const uint32_t allowed = TREE_ACCESS_ALL | TREE_FLAG_PERMANENT | TREE_FLAG_LEAF;
    return (n->flags & ~allowed) != 0 ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = setUp();
    (void)ready;
    if (size == 0) return 0;
    TREE_term();
    Source source{data + 1, size - 1, 0, static_cast<size_t>(data[0] % 64) + 1};
    const uint16_t result = TREE_readXml(readSource, &source);
    if (TREE_checkInvariants() != 1) abort();
    if (result == 0) {
        if (TREE_walkTree(".", flagsWithin, nullptr) != 0) abort();
        std::string first;
        if (TREE_writeXml(writeSink, &first) != 0) abort();
        TREE_term();
        Source again{reinterpret_cast<const uint8_t *>(first.data()), first.size(), 0, 256};
        if (TREE_readXml(readSource, &again) != 0) abort();
        std::string second;
        if (TREE_writeXml(writeSink, &second) != 0) abort();
        if (first != second) abort();
    }
    TREE_term();
    return 0;
}
