// Fuzz target: the engine's text functions on one input: an option text with its word count,
// the start text split into words, URL decoding, UTF-8 to UCS-2, hexadecimal digest text and the
// shortening of alarm texts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 2048) return -1;
    int count = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.substr(0, strnlen(text.c_str(), text.size()));

    std::vector<char> work(text.begin(), text.end());
    work.push_back('\0');
    mn_app_node record{};
    mn_client_setting_parameter_processing(count, work.data(), &record);

    work.assign(text.begin(), text.end());
    work.push_back('\0');
    std::vector<char> store(static_cast<size_t>(count ? count : 1) * 256);
    std::vector<char *> words(static_cast<size_t>(count ? count : 1));
    for (size_t i = 0; i < words.size(); ++i) words[i] = store.data() + i * 256;
    mn_util_string_to_argv(count, work.data(), words.data(), 256, " ");

    std::vector<char> decoded(text.size() + 1);
    mn_util_url_decode(text.c_str(), decoded.data());
    std::vector<uint16_t> units(text.size() + 1);
    mn_util_utf8_to_ucs2(text.c_str(), units.data());
    uint8_t digest[16];
    mn_util_hex32_md5_string_to_hex16_md5(text.c_str(), digest, sizeof digest);
    std::vector<char> cut(static_cast<size_t>(count) + 1);
    mn_util_omit_string(text.c_str(), cut.data(), count);
    return 0;
}
