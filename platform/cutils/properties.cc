// System-property reads over a property file: lines of "name=value", '#' comments and blank lines
// ignored, the last line that sets a name wins (as with the phone's layered property files).
#include <cutils/properties.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

const char *propertyFilePath() {
    const char *override_path = getenv("TAVI_BUILD_PROP");
    return (override_path != nullptr && override_path[0] != '\0') ? override_path
                                                                  : "/system/build.prop";
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

int copyOut(char *value, std::string_view text) {
    size_t n = text.size() < PROPERTY_VALUE_MAX - 1 ? text.size() : PROPERTY_VALUE_MAX - 1;
    memcpy(value, text.data(), n);
    value[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int property_get(const char *key, char *value,
                                                                   const char *default_value) {
    if (value == nullptr) return 0;
    std::string_view fallback = default_value != nullptr ? default_value : "";
    if (key == nullptr || key[0] == '\0') return copyOut(value, fallback);

    FILE *file = fopen(propertyFilePath(), "re");
    if (file == nullptr) return copyOut(value, fallback);
    std::string found;
    bool have = false;
    char line[1024];
    while (fgets(line, sizeof line, file) != nullptr) {
        std::string_view text(line);
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        text = trim(text);
        if (text.empty() || text.front() == '#') continue;
        size_t eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        if (trim(text.substr(0, eq)) != key) continue;
        found.assign(trim(text.substr(eq + 1)));
        have = true;
    }
    fclose(file);
    // As on the phone, a property set to an empty value reads as its default.
    return copyOut(value, (have && !found.empty()) ? std::string_view(found) : fallback);
}
