// Fuzzes the download descriptor parser: any bytes, copied into a block that ends with the NUL
// right after them, must parse or be refused without reading beyond the block, and every text
// field it stores must be a NUL-terminated copy no longer than the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_downloader.h"
#include "dm/sdk/source/engine/tdm/dl/omadl_parsedd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1u << 20) return 0;
    static const bool created = QXA_create(nullptr) == 0;
    if (!created) abort();
    auto document = std::make_unique<char[]>(size + 1);
    if (size > 0) memcpy(document.get(), data, size);
    document[size] = '\0';
    const int32_t result = OMADL_parseDD(document.get(), static_cast<uint32_t>(size));
    if (result != 0 && result != 1) abort();
    QXA_DownloadDescriptor *dd = QXA_Downloader_getDD();
    for (int i = 1; i < E_QXA_DDField_count; ++i) {
        const char *field = dd->fields[i - 1];
        if (field != nullptr && strlen(field) > size) abort();
    }
    // The next input starts from an empty descriptor.
    QXA_Downloader_onDownloadComplete();
    dd->size = 0;
    return 0;
}
