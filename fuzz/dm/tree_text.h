// Loading a management tree from a terminated text, for the fuzz targets that need one.
#pragma once

#include <cstdint>
#include <cstring>

#include "dm/sdk/source/engine/tdm/tree/tree.h"

namespace tavi::fuzz::dm {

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
