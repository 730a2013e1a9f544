// Fuzz target for the XML side of the SyncML decoder: any bytes as a received XML message
// through TG_smlProcessData, and the same bytes as a TNDS document.
#include "fuzz/dm/sml_dec_fuzz_common.h"

#include <vector>

#include "dm/sdk/source/engine/syncml/sml/xlt_tnds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const SmlInstanceId id = tavi::test::sml::startInstance(SML_XML, "XML");
    tavi::test::sml::decodeMessage(id, data, size);

    if (size > 0) {
        std::vector<uint8_t> text(data, data + size);  // exactly sized
        TndsMgmtTree *tree = nullptr;
        TG_buildTndsCmdXML(text.data() + text.size() - 1, text.data(), &tree);
        TG_TNDS_freeMgmtTree(tree);
    }
    return 0;
}
