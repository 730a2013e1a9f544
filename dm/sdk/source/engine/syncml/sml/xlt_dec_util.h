// Small helpers shared by the element builders of the decoder (SyncML commands, MetInf, DevInf
// and TNDS): the current token, zeroed record allocation through the toolkit's memory wrappers,
// and the walk over an element's children up to its end tag.
#pragma once

#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_dec.h"

namespace sml_dec {

inline SmlToken *cur(SmlDecoder *d) { return &d->scanner->curToken; }

template <typename T>
T *allocZeroed() {
    T *record = static_cast<T *>(TG_smlLibMalloc(sizeof(T)));
    if (record != nullptr) TG_smlLibMemset(record, 0, sizeof(T));
    return record;
}

// Reads the children of the current element until its end tag. For each start tag or empty
// element `child(tag)` reads the child (the child's token stays current while it runs); content
// directly inside the element is refused.
template <typename F>
uint16_t forEachChild(SmlDecoder *d, F &&child) {
    for (;;) {
        uint16_t result = TG_nextToken(d);
        if (result != QXA_ERR_OK) return result;
        const SmlToken *t = cur(d);
        if (t->kind == TOK_TAG_END) return QXA_ERR_OK;
        if (t->kind != TOK_TAG_START && t->kind != TOK_TAG_EMPTY) {
            return SML_ERR_XLT_MISSING_CONT;
        }
        result = child(t->tag);
        if (result != QXA_ERR_OK) return result;
    }
}

}  // namespace sml_dec
