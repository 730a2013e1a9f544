// An engine with a management tree for the fuzz targets that need one, and loading a tree from a
// terminated text.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"

namespace tavi::fuzz::dm {

// Creates the engine (no thread), the tree context and its mutex; aborts when one fails.
inline bool startTreeEngine() {
    // The engine makes the tree context itself.
    if (QXA_create(nullptr) != 0 || (TREE_Context_get() == nullptr && TREE_Context_create() != 0) ||
        TREE_Mutex_create() != 0) {
        abort();
    }
    return true;
}

// Reads the tree text into the tree context; returns the reader's result.
inline uint16_t loadTreeText(const char *text) {
    struct Source {
        const char *text;
        size_t position;
        static uint16_t read(void *storage, void *buffer, uint32_t size, uint32_t *count) {
            auto *s = static_cast<Source *>(storage);
            size_t n = std::strlen(s->text + s->position);
            if (n > size) n = size;
            std::memcpy(buffer, s->text + s->position, n);
            s->position += n;
            *count = static_cast<uint32_t>(n);
            return 0;
        }
    };
    Source source{text, 0};
    return TREE_readXml(Source::read, &source);
}

}  // namespace tavi::fuzz::dm
