// Fuzz target for the provisioning decoder: any bytes as a WBXML provisioning document, decoded
// into a tree that is then released. The decoder context lives in its component slot
// as in the engine.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <vector>

#include "dm/sdk/source/engine/tdm/wbxml/wbxml_omacp.h"
#include "dm/sdk/source/pkg/util/dynarray.h"
#include "dm/sdk/source/platform/qxa_pl_global.h"

namespace {

bool setUp() {
    QXA_UTL_DynArray *slots = QXA_UTL_DynArray_create();
    return slots != nullptr && QXA_Client_PL_Global_set(slots) && WBXML_Context_create() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = setUp();
    if (!ready) __builtin_trap();
    // An exactly sized copy, so that any read past the document is caught.
    std::vector<uint8_t> document(data, data + size);
    WbxmlBuffer cursor;
    WBXML_initBuffer(&cursor, document.data(), static_cast<uint32_t>(document.size()));
    OmaCpCharacteristic root;
    WBXML_decodeOMACPMessage(&cursor, &root);
    WBXML_destroyTree(&root);
    return 0;
}
