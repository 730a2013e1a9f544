// Fuzz target for the WBXML side of the SyncML decoder: any bytes as a received WBXML message
// through TG_smlProcessData, and the same bytes as an opaque DevInf document.
#include "fuzz/dm/sml_dec_fuzz_common.h"

#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"
#include "dm/sdk/source/engine/syncml/sml/xlt_devinf_dec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const SmlInstanceId id = tavi::test::sml::startInstance(SML_WBXML, "WBXML");
    tavi::test::sml::decodeMessage(id, data, size);

    SmlPcdata *opaque = TG_smlAllocPcdata();
    if (opaque == nullptr) return 0;
    TG_smlLibFree(opaque->content);
    opaque->contentType = SML_PCDATA_OPAQUE;
    opaque->length = static_cast<uint32_t>(size);
    opaque->content = TG_smlLibMalloc(size + 1);
    if (opaque->content != nullptr) {
        if (size > 0) std::memcpy(opaque->content, data, size);
        TG_subdtdDecodeWbxml(0, &opaque);
    }
    TG_smlFreePcdata(opaque);
    return 0;
}
