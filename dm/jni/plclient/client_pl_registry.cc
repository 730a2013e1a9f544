// The registry of the lock-and-wipe client's engine release: named values in the text file
// "reg.conf", one "<full name>=<value>" line each, the full name being the key, a slash and the
// value's name (the name alone for a null key).
//
// Nothing is cached: every call reads the whole file into a list (the file's last line first; a
// name that occurs twice keeps one entry, with its later value), works on the list and, when it
// changed it, rewrites the whole file into "reg_new.conf" with synchronous writes, renames that
// over "reg.conf" and syncs the directory. A failed rewrite leaves "reg.conf" as it was and is
// returned to the caller. One process-wide lock covers each call from the read to the rename, so
// concurrent changes never undo one another.
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string_view>

#include "dm/jni/plclient/client_pl.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/qxa_pl_file.h"

namespace {

constexpr const char *kTag = "CLIENT_PL";
constexpr size_t kNameLimit = QXA_CLIENT_PL_REGISTRY_MAX_NAME;
constexpr size_t kWriteLineSize = QXA_CLIENT_PL_REGISTRY_LINE_SIZE;
constexpr size_t kReadLineSize = QXA_CLIENT_PL_REGISTRY_READ_LIMIT + 1;

std::recursive_mutex g_registryLock;

struct RegEntry {
    RegEntry *next;
    char *name;
    char *value;
};

// The file's entries for the length of one call.
class RegList {
  public:
    RegList() = default;
    RegList(const RegList &) = delete;
    RegList &operator=(const RegList &) = delete;
    ~RegList() {
        while (head != nullptr) {
            RegEntry *next = head->next;
            freeEntry(head);
            head = next;
        }
    }
    static void freeEntry(RegEntry *entry) {
        QXA_PL_free(entry->name);
        QXA_PL_free(entry->value);
        QXA_PL_free(entry);
    }
    // Puts a new entry with copies of name and value at the front; false without memory.
    bool push(const char *name, const char *value) {
        auto *entry = static_cast<RegEntry *>(QXA_UTL_calloc(sizeof(RegEntry)));
        if (entry == nullptr) return false;
        entry->name = QXA_UTL_strdup(name);
        entry->value = QXA_UTL_strdup(value);
        if (entry->name == nullptr || entry->value == nullptr) {
            freeEntry(entry);
            return false;
        }
        entry->next = head;
        head = entry;
        return true;
    }
    RegEntry *find(const char *name) const {
        for (RegEntry *entry = head; entry != nullptr; entry = entry->next) {
            if (strcmp(entry->name, name) == 0) return entry;
        }
        return nullptr;
    }
    RegEntry *head = nullptr;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char *trim(char *text) {
    while (isBlank(*text)) ++text;
    size_t length = strlen(text);
    while (length > 0 && isBlank(text[length - 1])) text[--length] = '\0';
    return text;
}

// Reads "reg.conf" into list. A missing file is an empty registry. A file that exists but cannot
// be read is an error: working on without its entries would make the next rewrite drop them.
uint16_t reg_init(RegList &list) {
    FILE *file = fopen(QXA_CLIENT_PL_REGISTRY_FILE, "re");
    if (file == nullptr) {
        const int error = errno;
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s:%d - fopen failed errno=%d", "reg_init",
                            101, error);
        return error == ENOENT ? QXA_ERR_OK : QXA_ERR_STORAGE_READ;
    }
    char *line = static_cast<char *>(QXA_PL_malloc(kReadLineSize));
    if (line == nullptr) {
        fclose(file);
        return QXA_ERR_NO_MEMORY;
    }
    uint16_t result = QXA_ERR_OK;
    int lineNumber = 0;
    bool inLongLine = false;
    while (fgets(line, static_cast<int>(kReadLineSize), file) != nullptr) {
        const size_t length = strlen(line);
        const bool ended = length > 0 && line[length - 1] == '\n';
        // A line longer than the read limit is dropped whole: its pieces are not entries.
        if (inLongLine || (!ended && length == kReadLineSize - 1)) {
            if (!inLongLine) {
                ++lineNumber;
                __android_log_print(ANDROID_LOG_WARN, kTag, "registry line %d is too long, skipped",
                                    lineNumber);
            }
            inLongLine = !ended;
            continue;
        }
        ++lineNumber;
        char *text = trim(line);
        if (text[0] == '\0' || text[0] == '#') continue;
        char *equals = strchr(text, '=');
        if (equals == nullptr) {
            printf("WARNING: line <%d> has no = sign", lineNumber);
            fflush(stdout);
            continue;
        }
        *equals = '\0';
        const char *name = trim(text);
        const char *value = trim(equals + 1);
        // A name seen before takes the later line's value, in the one entry it has: two entries
        // would swap their order with every rewrite, and the value found with them.
        RegEntry *earlier = list.find(name);
        if (earlier != nullptr) {
            char *copy = QXA_UTL_strdup(value);
            if (copy == nullptr) {
                result = QXA_ERR_NO_MEMORY;
                break;
            }
            QXA_PL_free(earlier->value);
            earlier->value = copy;
        } else if (!list.push(name, value)) {
            result = QXA_ERR_NO_MEMORY;
            break;
        }
    }
    if (result == QXA_ERR_OK && ferror(file)) result = QXA_ERR_STORAGE_READ;
    QXA_PL_free(line);
    fclose(file);
    return result;
}

bool writeAll(int fd, const char *bytes, size_t length, size_t *written) {
    *written = 0;
    while (*written < length) {
        const ssize_t n = QXA_PL_File_write(fd, bytes + *written, length - *written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        *written += static_cast<size_t>(n);
    }
    return true;
}

// Rewrites the file from list through "reg_new.conf". "reg.conf" is replaced only when every line
// was written; the result says whether it was.
uint16_t reg_save(const RegList &list) {
    const int fd = ::open(QXA_CLIENT_PL_REGISTRY_NEW_FILE,
                          O_RDWR | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s:%d - open failed errno=%d\n", "reg_save",
                            63, errno);
        return QXA_ERR_STORAGE;
    }
    // A stale temporary file keeps its old permissions through the open.
    uint16_t result = ::fchmod(fd, 0600) == 0 ? QXA_ERR_OK : QXA_ERR_STORAGE;
    char line[kWriteLineSize];
    for (const RegEntry *entry = list.head; entry != nullptr && result == QXA_ERR_OK;
         entry = entry->next) {
        const int length = QXA_PL_snprintf(line, sizeof line, "%s=%s\n", entry->name, entry->value);
        if (length < 0) {
            // The line does not fit the buffer: refused, nothing of it is written.
            __android_log_print(ANDROID_LOG_ERROR, kTag, "%s:%d - line too long for '%s'\n",
                                "reg_save", 70, entry->name);
            result = QXA_ERR_INVALID_ARG;
            break;
        }
        size_t written = 0;
        if (!writeAll(fd, line, static_cast<size_t>(length), &written)) {
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "%s:%d - write failed errno=%d, len: %d, written: %d\n", "reg_save",
                                74, errno, length, static_cast<int>(written));
            result = QXA_ERR_STORAGE;
        }
    }
    if (::close(fd) != 0 && result == QXA_ERR_OK && errno != EINTR) result = QXA_ERR_STORAGE;
    if (result != QXA_ERR_OK) return result;
    // The synchronous writes put the contents on the device; the directory sync after the rename
    // keeps a power cut from bringing the old registry back.
    switch (QXA_PL_File_replace(QXA_CLIENT_PL_REGISTRY_NEW_FILE, QXA_CLIENT_PL_REGISTRY_FILE)) {
        case QXA_PL_FILE_REPLACED:
            return QXA_ERR_OK;
        case QXA_PL_FILE_NOT_RENAMED:
            __android_log_print(ANDROID_LOG_WARN, kTag, "TG_debug:rename failed");
            return QXA_ERR_STORAGE;
        case QXA_PL_FILE_NOT_DURABLE:
            break;
    }
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s - directory sync failed errno=%d\n",
                        "reg_save", errno);
    return QXA_ERR_STORAGE;
}

// Key, slash and name (the name alone for a null key), in a heap block that frees itself; the
// text is null without memory.
class FullName {
  public:
    FullName(const char *key, const char *name) {
        const size_t keyLength = key != nullptr ? strlen(key) + 1 : 0;
        const size_t nameLength = strlen(name);
        text_ = static_cast<char *>(QXA_PL_malloc(keyLength + nameLength + 1));
        if (text_ == nullptr) return;
        if (key != nullptr) {
            memcpy(text_, key, keyLength - 1);
            text_[keyLength - 1] = '/';
        }
        memcpy(text_ + keyLength, name, nameLength + 1);
        length_ = keyLength + nameLength;
    }
    ~FullName() { QXA_PL_free(text_); }
    FullName(const FullName &) = delete;
    FullName &operator=(const FullName &) = delete;
    const char *c_str() const { return text_; }
    std::string_view view() const { return {text_, length_}; }

  private:
    char *text_ = nullptr;
    size_t length_ = 0;
};

// The file has no escaping: a name with an equals sign or a line feed, or a value with a line
// feed, would read back as other entries, and white space at either end would be trimmed away.
bool storable(std::string_view name, std::string_view value) {
    if (name.empty() || name.find_first_of("=\n\r") != std::string_view::npos) return false;
    if (isBlank(name.front()) || isBlank(name.back())) return false;
    if (value.find_first_of("\n\r") != std::string_view::npos) return false;
    if (!value.empty() && (isBlank(value.front()) || isBlank(value.back()))) return false;
    // "<name>=<value>\n" and its terminator must fit the line buffer of a rewrite.
    return name.size() + 1 + value.size() + 1 < kWriteLineSize;
}

uint16_t setLocked(const char *key, const char *name, const char *value) {
    const FullName fullName(key, name);
    if (fullName.c_str() == nullptr) return QXA_ERR_NO_MEMORY;
    // A longer name would have to be cut, and the value would never be found by its name again.
    if (fullName.view().size() > kNameLimit || !storable(fullName.view(), value)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "registry value '%.*s' cannot be stored",
                            static_cast<int>(kNameLimit), fullName.c_str());
        return QXA_ERR_INVALID_ARG;
    }
    RegList list;
    uint16_t result = reg_init(list);
    if (result != QXA_ERR_OK) return result;
    RegEntry *entry = list.find(fullName.c_str());
    if (entry != nullptr) {
        char *copy = QXA_UTL_strdup(value);
        if (copy == nullptr) return QXA_ERR_NO_MEMORY;
        QXA_PL_free(entry->value);
        entry->value = copy;
    } else if (!list.push(fullName.c_str(), value)) {
        return QXA_ERR_NO_MEMORY;
    }
    return reg_save(list);
}

uint16_t getLocked(const char *key, const char *name, char *buffer, uint32_t *size) {
    if (key == nullptr || name == nullptr || size == nullptr) return QXA_ERR_NO_CONTEXT;
    const FullName fullName(key, name);
    if (fullName.c_str() == nullptr) return QXA_ERR_NO_MEMORY;
    RegList list;
    const uint16_t result = reg_init(list);
    if (result != QXA_ERR_OK) return result;
    if (list.head == nullptr) return QXA_CLIENT_PL_REGISTRY_EMPTY;
    const RegEntry *entry = list.find(fullName.c_str());
    if (entry == nullptr) return QXA_ERR_REG_NOT_FOUND;
    const size_t length = strlen(entry->value);
    const uint32_t needed = length == 0 ? 0 : static_cast<uint32_t>(length + 1);
    if (buffer != nullptr && needed > 0 && *size >= needed) memcpy(buffer, entry->value, needed);
    *size = needed;
    return QXA_ERR_OK;
}

}  // namespace

extern "C" {

uint16_t QXA_Client_PL_Registry_createKey(const char *) { return QXA_ERR_OK; }

void QXA_Client_PL_Registry_term(void) {}

uint16_t QXA_Client_PL_Registry_setStringValue(const char *key, const char *name,
                                               const char *value) {
    if (name == nullptr) return QXA_ERR_NO_CONTEXT;
    std::lock_guard guard(g_registryLock);
    return setLocked(key, name, value != nullptr ? value : "");
}

uint16_t QXA_Client_PL_Registry_getStringValue(const char *key, const char *name, char *buffer,
                                               uint32_t *size) {
    std::lock_guard guard(g_registryLock);
    return getLocked(key, name, buffer, size);
}

uint16_t QXA_Client_PL_Registry_setIntValue(const char *key, const char *name, uint32_t value) {
    char text[16];
    QXA_PL_IU32toa(value, text, 10);
    return QXA_Client_PL_Registry_setStringValue(key, name, text);
}

int32_t QXA_Client_PL_Registry_getIntValue(const char *key, const char *name, uint32_t *value) {
    char text[128] = "";
    uint32_t size = sizeof text;
    const uint16_t result = QXA_Client_PL_Registry_getStringValue(key, name, text, &size);
    if (result != QXA_ERR_OK) return result;
    if (value == nullptr) return 0;
    if (size > sizeof text) text[0] = '\0';  // not copied: no number this reader can hold
    bool whole = false;
    const uint32_t converted = QXA_PL_atoIU32(text, 10, &whole);
    if (!whole) return -1;
    *value = converted;
    return 0;
}

uint16_t QXA_Client_PL_Registry_deleteKeyValue(const char *key, const char *name) {
    if (name == nullptr) return QXA_ERR_NO_CONTEXT;
    const FullName fullName(key, name);
    if (fullName.c_str() == nullptr) return QXA_ERR_NO_MEMORY;
    std::lock_guard guard(g_registryLock);
    RegList list;
    const uint16_t result = reg_init(list);
    if (result != QXA_ERR_OK) return result;
    bool removed = false;
    for (RegEntry **link = &list.head; *link != nullptr;) {
        if (strcmp((*link)->name, fullName.c_str()) == 0) {
            RegEntry *gone = *link;
            *link = gone->next;
            RegList::freeEntry(gone);
            removed = true;
        } else {
            link = &(*link)->next;
        }
    }
    if (!removed) return QXA_ERR_REG_NOT_FOUND;
    return reg_save(list);
}

uint16_t QXA_Client_PL_Registry_deleteKey(const char *key) {
    const std::string_view prefix = key != nullptr ? key : "";
    std::lock_guard guard(g_registryLock);
    RegList list;
    const uint16_t result = reg_init(list);
    if (result != QXA_ERR_OK) return result;
    for (RegEntry **link = &list.head; *link != nullptr;) {
        const std::string_view name((*link)->name);
        const bool matches =
            name == prefix ||
            (name.size() > prefix.size() && name.starts_with(prefix) && name[prefix.size()] == '/');
        if (matches) {
            RegEntry *gone = *link;
            *link = gone->next;
            RegList::freeEntry(gone);
        } else {
            link = &(*link)->next;
        }
    }
    return reg_save(list);
}

uint16_t registry_set_is(const char *name, int32_t flag) {
    return QXA_Client_PL_Registry_setStringValue("", name, flag ? "y" : "n");
}

uint16_t registry_get_is(const char *name, int32_t *out) {
    char text[8] = "";
    uint32_t size = sizeof text;
    const uint16_t result = QXA_Client_PL_Registry_getStringValue("", name, text, &size);
    if (result != QXA_ERR_OK) return result;
    if (out != nullptr) *out = size != 0 && size <= sizeof text && text[0] == 'y' ? 1 : 0;
    return result;
}

}  // extern "C"
