// System-property reads over a property file: lines of "name=value", '#' comments and blank lines
// ignored, the last line that sets a name wins (as with the phone's layered property files).
//
// The phone's property service keeps its properties in memory, so a read costs no file access.
// This stand-in does the same: the file is parsed once into a table, and a call afterwards only
// checks with one stat that the file is still the one it read (same name, inode, size and
// times). The file is read again only when TAVI_BUILD_PROP names another file or the file was
// replaced or rewritten, which is how a test sets properties between calls (on the phone a
// property set at run time is seen by the next read in the same way).
#include <cutils/properties.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/cutils/properties_internal.h"

namespace {

// What identifies the contents read: a file replaced, rewritten or touched differs in one field.
struct FileStamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    struct timespec changed = {};
};

bool sameTime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameStamp(const FileStamp &a, const FileStamp &b) {
    if (a.present != b.present) return false;
    if (!a.present) return true;
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           sameTime(a.modified, b.modified) && sameTime(a.changed, b.changed);
}

FileStamp stampOf(const struct stat &st) {
    FileStamp stamp;
    stamp.present = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
}

// The properties in memory, and which file they came from. Guarded by `lock`; never destroyed,
// so a thread still reading while the process exits finds it intact.
struct PropertyStore {
    std::mutex lock;
    bool loaded = false;
    std::string path;
    FileStamp stamp;
    std::map<std::string, std::string, std::less<>> values;  // empty values kept: they hide
    unsigned long loads = 0;
};

PropertyStore &store() {
    static PropertyStore *const s = new PropertyStore;
    return *s;
}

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

// Reads the file into the store (called with the lock held). The stamp is taken from the open
// file, so a change between this read and the next call's stat is noticed then. A file that
// cannot be opened or read leaves no properties.
void loadFile(PropertyStore &s, const char *path, const FileStamp &seen) {
    s.values.clear();
    s.path = path;
    s.stamp = seen;
    s.loaded = true;
    if (!seen.present) return;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0) s.stamp = stampOf(st);
    FILE *file = fdopen(fd, "r");
    if (file == nullptr) {
        close(fd);
        return;
    }
    s.loads++;
    // Lines are taken in pieces of at most 1023 bytes, each piece parsed as a line of its own.
    char line[1024];
    while (fgets(line, sizeof line, file) != nullptr) {
        std::string_view text(line);
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        text = trim(text);
        if (text.empty() || text.front() == '#') continue;
        size_t eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = trim(text.substr(0, eq));
        std::string_view setting = trim(text.substr(eq + 1));
        auto found = s.values.find(name);
        if (found != s.values.end()) {
            found->second.assign(setting);
        } else {
            s.values.emplace(std::string(name), std::string(setting));
        }
    }
    fclose(file);
}

}  // namespace

namespace tavi::cutils {

unsigned long propertyFileLoads() {
    PropertyStore &s = store();
    std::lock_guard guard(s.lock);
    return s.loads;
}

}  // namespace tavi::cutils

extern "C" __attribute__((visibility("default"))) int property_get(const char *key, char *value,
                                                                   const char *default_value) {
    if (value == nullptr) return 0;
    std::string_view fallback = default_value != nullptr ? default_value : "";
    if (key == nullptr || key[0] == '\0') return copyOut(value, fallback);

    const char *path = propertyFilePath();
    struct stat st;
    FileStamp seen;
    if (stat(path, &st) == 0) seen = stampOf(st);

    PropertyStore &s = store();
    std::lock_guard guard(s.lock);
    if (!s.loaded || s.path != path || !sameStamp(s.stamp, seen)) loadFile(s, path, seen);
    auto found = s.values.find(std::string_view(key));
    // As on the phone, a property set to an empty value reads as its default.
    if (found == s.values.end() || found->second.empty()) return copyOut(value, fallback);
    return copyOut(value, found->second);
}
