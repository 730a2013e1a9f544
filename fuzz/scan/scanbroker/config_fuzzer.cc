// Fuzzes the configuration parser on descrambled and plain text, the exclusion list built from
// what it accepts, and the path check and path normalisation on text taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "scan/scanbroker/config.h"
#include "scan/scanbroker/fsops.h"

using namespace scanbroker;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    for (int pass = 0; pass < 2; pass++) {
        std::string input = text;
        if (pass == 1) {
            seedDescrambler("fuzzing seed text");
            auto *bytes = reinterpret_cast<unsigned char *>(input.data());
            descramble(bytes, bytes, input.size());
        }
        bool ok = false;
        ConfigEntry *list = configParse(input.data(), input.size(), &ok);
        if (ok && buildExclusionList(list) == 0) {
            std::vector<uid_t> uids;
            buildAllowedUids(list, uids);
            // Check every line of the input as a path against the list it built.
            size_t start = 0;
            while (start <= text.size()) {
                size_t end = text.find('\n', start);
                if (end == std::string::npos) end = text.size();
                std::string path = text.substr(start, end - start);
                path.resize(strlen(path.c_str()));
                char *request[] = {path.data(), nullptr};
                isPathAllowedWith(request, path.c_str());
                normalizePath(path.data());
                while (parentDir(path.data()) != 0) {
                }
                start = end + 1;
            }
            freeExclusionList();
        }
        configFree(list);
    }
    return 0;
}
