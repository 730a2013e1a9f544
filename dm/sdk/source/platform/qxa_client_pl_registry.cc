// The registry file: an in-memory list of "<full name>=<value>" entries loaded from the registry
// storage file on first use and rewritten whole, atomically, after every change.
//
// New entries go to the front of the list and a rewrite writes it from the front, so a load
// followed by a rewrite reverses the file's lines; a changed value keeps its place.
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <string_view>

#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int kComponent = E_QXA_COMPONENT_UTIL;
constexpr size_t kNameSize = QXA_CLIENT_PL_REGISTRY_MAX_NAME + 1;
constexpr size_t kLineSize = QXA_CLIENT_PL_REGISTRY_LINE_SIZE;

struct RegEntry {
    RegEntry *next;
    char *name;
    char *value;
};

RegEntry *g_cache = nullptr;
pthread_mutex_t g_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

struct RegistryLock {
    RegistryLock() { pthread_mutex_lock(&g_lock); }
    ~RegistryLock() { pthread_mutex_unlock(&g_lock); }
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;
};

void freeEntry(RegEntry *entry) {
    QXA_PL_free(entry->name);
    QXA_PL_free(entry->value);
    QXA_PL_free(entry);
}

void freeCache() {
    while (g_cache != nullptr) {
        RegEntry *next = g_cache->next;
        freeEntry(g_cache);
        g_cache = next;
    }
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Trims white space from both ends in place; returns the first kept character.
char *trim(char *text) {
    while (isBlank(*text)) ++text;
    size_t length = strlen(text);
    while (length > 0 && isBlank(text[length - 1])) text[--length] = '\0';
    return text;
}

RegEntry *findEntry(const char *fullName) {
    for (RegEntry *entry = g_cache; entry != nullptr; entry = entry->next) {
        if (strcmp(entry->name, fullName) == 0) return entry;
    }
    return nullptr;
}

RegEntry *newEntry(const char *name, const char *value) {
    auto *entry = static_cast<RegEntry *>(QXA_UTL_calloc(sizeof(RegEntry)));
    if (entry == nullptr) return nullptr;
    entry->name = QXA_UTL_strdup(name);
    entry->value = QXA_UTL_strdup(value);
    if (entry->name == nullptr || entry->value == nullptr) {
        freeEntry(entry);
        return nullptr;
    }
    return entry;
}

// Reads the file into the (empty) cache. A missing file is an empty registry; a file that exists
// but cannot be read is an error, so that the next rewrite does not replace it with a registry
// that lost every old value.
uint16_t loadIfNeeded() {
    if (g_cache != nullptr) return QXA_ERR_OK;
    QXA_Client_PL_Storage *file = nullptr;
    uint16_t result =
        QXA_Client_PL_Storage_open(&file, QXA_CLIENT_PL_STORAGE_CONFIG, QXA_CLIENT_PL_STORAGE_READ);
    if (result == QXA_ERR_STORAGE_OPEN && errno == ENOENT) return QXA_ERR_OK;
    if (result != QXA_ERR_OK) return result;

    char *line = static_cast<char *>(QXA_PL_malloc(kLineSize));
    if (line == nullptr) {
        QXA_Client_PL_Storage_close(file, false);
        return QXA_ERR_NO_MEMORY;
    }
    int lineNumber = 0;
    bool inOverlongLine = false;
    while (QXA_Client_PL_Storage_fgets(file, line, kLineSize) != nullptr) {
        size_t pieceLength = strlen(line);
        bool endsLine = pieceLength > 0 && line[pieceLength - 1] == '\n';
        // A piece that fills the buffer without a line feed belongs to a line the file cannot
        // carry: drop the whole line rather than load its pieces as entries of their own.
        bool cut = !endsLine && pieceLength == kLineSize - 1;
        if (inOverlongLine || cut) {
            if (!inOverlongLine) {
                ++lineNumber;
                QXA_LOG_WARNING(kComponent, "registry line %d is too long, skipped\n", lineNumber);
            }
            inOverlongLine = !endsLine;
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
        RegEntry *entry = newEntry(trim(text), trim(equals + 1));
        if (entry == nullptr) {
            freeCache();
            result = QXA_ERR_NO_MEMORY;
            break;
        }
        entry->next = g_cache;
        g_cache = entry;
    }
    QXA_PL_free(line);
    QXA_Client_PL_Storage_close(file, false);
    return result;
}

// Rewrites the whole file from the cache through the temporary file. The old file is replaced
// only when every line was written. The system names this routine `reg_save` (its name stands in
// its messages), so it keeps that name among the camelCase helpers.
uint16_t reg_save() {
    QXA_Client_PL_Storage *file = nullptr;
    uint16_t result = QXA_Client_PL_Storage_open(&file, QXA_CLIENT_PL_STORAGE_CONFIG,
                                                 QXA_CLIENT_PL_STORAGE_WRITE);
    if (result != QXA_ERR_OK) {
        QXA_LOG_ERROR(kComponent, "reg_save: Failed to open file, result = 0x%x\n", result);
        return result;
    }
    char *line = static_cast<char *>(QXA_PL_malloc(kLineSize));
    if (line == nullptr) result = QXA_ERR_NO_MEMORY;
    for (RegEntry *entry = g_cache; entry != nullptr && result == QXA_ERR_OK; entry = entry->next) {
        int length = QXA_PL_snprintf(line, kLineSize, "%s=%s\n", entry->name, entry->value);
        result = length < 0
                     ? static_cast<uint16_t>(QXA_ERR_STORAGE_WRITE)
                     : QXA_Client_PL_Storage_write(file, line, static_cast<uint32_t>(length));
        if (result != QXA_ERR_OK) QXA_LOG_ERROR(kComponent, "reg_save: Failed to write file\n");
    }
    QXA_PL_free(line);
    uint16_t closed = QXA_Client_PL_Storage_close(file, result == QXA_ERR_OK);
    return result != QXA_ERR_OK ? result : closed;
}

// Builds key, slash and name (the name alone for a null key when allowed); false when it does not
// fit the registry's name size.
bool buildFullName(char *fullName, const char *key, const char *name) {
    int length = key != nullptr ? QXA_PL_snprintf(fullName, kNameSize, "%s/%s", key, name)
                                : QXA_PL_snprintf(fullName, kNameSize, "%s", name);
    return length >= 0;
}

}  // namespace

uint16_t QXA_Client_PL_Registry_createKey(const char *) { return QXA_ERR_OK; }

uint16_t QXA_Client_PL_Registry_deleteKey(const char *key) {
    RegistryLock lock;
    uint16_t result = loadIfNeeded();
    if (result != QXA_ERR_OK) return result;
    std::string_view prefix = key != nullptr ? std::string_view(key) : std::string_view();
    RegEntry **link = &g_cache;
    while (*link != nullptr) {
        std::string_view name((*link)->name);
        bool matches = name == prefix || (name.size() > prefix.size() && name.starts_with(prefix) &&
                                          name[prefix.size()] == '/');
        if (matches) {
            RegEntry *gone = *link;
            *link = gone->next;
            freeEntry(gone);
        } else {
            link = &(*link)->next;
        }
    }
    return reg_save();
}

uint16_t QXA_Client_PL_Registry_setStringValue(const char *key, const char *name,
                                               const char *value) {
    if (name == nullptr) return QXA_ERR_NO_CONTEXT;
    if (value == nullptr) value = "";
    RegistryLock lock;
    uint16_t result = loadIfNeeded();
    if (result != QXA_ERR_OK) return result;
    char fullName[kNameSize];
    if (!buildFullName(fullName, key, name)) return QXA_ERR_REG_NOT_FOUND;
    // The file has no escaping: a name with an equals sign or a line feed, or a value with a line
    // feed, would read back as other entries; a line of the line size or more cannot be read back.
    // White space at either end of a value would be trimmed away when the file is read back.
    const size_t valueLength = strlen(value);
    const bool padded = valueLength > 0 && (isBlank(value[0]) || isBlank(value[valueLength - 1]));
    if (strpbrk(fullName, "=\n") != nullptr || strchr(value, '\n') != nullptr || padded ||
        strlen(fullName) + 1 + strlen(value) + 1 >= kLineSize) {
        QXA_LOG_WARNING(kComponent, "registry value '%s' cannot be stored in the file\n", fullName);
        return QXA_ERR_INVALID_ARG;
    }
    RegEntry *entry = findEntry(fullName);
    if (entry != nullptr) {
        char *copy = QXA_UTL_strdup(value);
        if (copy == nullptr) return QXA_ERR_NO_MEMORY;
        QXA_PL_free(entry->value);
        entry->value = copy;
    } else {
        entry = newEntry(fullName, value);
        if (entry == nullptr) return QXA_ERR_NO_MEMORY;
        entry->next = g_cache;
        g_cache = entry;
    }
    return reg_save();
}

uint16_t QXA_Client_PL_Registry_getStringValue(const char *key, const char *name, char *buffer,
                                               uint32_t *length) {
    if (key == nullptr || name == nullptr || length == nullptr) return QXA_ERR_NO_CONTEXT;
    char fullName[kNameSize];
    if (!buildFullName(fullName, key, name)) return QXA_ERR_REG_NOT_FOUND;
    RegistryLock lock;
    uint16_t result = loadIfNeeded();
    if (result != QXA_ERR_OK) return result;
    const RegEntry *entry = findEntry(fullName);
    if (entry == nullptr) return QXA_ERR_REG_NOT_FOUND;
    size_t valueLength = strlen(entry->value);
    uint32_t needed = valueLength == 0 ? 0 : static_cast<uint32_t>(valueLength + 1);
    if (buffer != nullptr && needed > 0 && *length >= needed) {
        QXA_PL_memcpy(buffer, entry->value, needed);
    }
    *length = needed;
    return QXA_ERR_OK;
}

uint16_t QXA_Client_PL_Registry_setIntValue(const char *key, const char *name, uint32_t value) {
    char text[16];
    QXA_PL_IU32toa(value, text, 10);
    return QXA_Client_PL_Registry_setStringValue(key, name, text);
}

int32_t QXA_Client_PL_Registry_getIntValue(const char *key, const char *name, uint32_t *value) {
    char text[128] = "";
    uint32_t length = sizeof text;
    uint16_t result = QXA_Client_PL_Registry_getStringValue(key, name, text, &length);
    if (result != QXA_ERR_OK) return result;
    if (length > sizeof text) text[0] = '\0';  // not copied: not a number this reader can hold
    bool complete = false;
    uint32_t converted = QXA_PL_atoIU32(text, 10, &complete);
    if (value != nullptr) *value = converted;
    return complete ? 0 : -1;
}

void QXA_Client_PL_Registry_term(void) { freeCache(); }
