// Keyed configuration store of the lock-and-wipe client's engine: bucketed keys found by name or
// alias, the value setter by type under the store's lock, typed getters and setters, and the dump
// and usage lines. See qxa_utl_config.h.
#include "dm/eraseagent/qxa_utl_config.h"

#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Keeps settings as linked lists of keys in a fixed number of buckets, each value held in one
// pointer-sized field whose meaning depends on the key's type. Writes of every type are turned
// into text and pass through setKeyValue, which applies the engine-started rule, the lock, the
// parsing and the change callback in one place. Getters find the key and read the field directly,
// without the lock. Hidden keys get their value from the default given to QXA_UTL_config_add; the
// setters refuse them, but the getters and the dump still show them.
constexpr int32_t kLog = E_QXA_COMPONENT_UTIL;
constexpr size_t kNamesSize = 1024;
constexpr uint16_t kRefused = QXA_ERR_FAILURE;         // 16
constexpr uint16_t kNotNow = QXA_ERR_NOT_HANDLED;      // 0x6500
constexpr uint16_t kNoMemory = QXA_ERR_NO_MEMORY;      // 17
constexpr uint16_t kInvalidArg = QXA_ERR_INVALID_ARG;  // 0x6001

// The bucket of a name, or -1 for an empty name or one whose first character is below '0'
// (the modulo of a negative difference would index outside the table).
int bucketOf(const char *name) {
    if (name == nullptr) return -1;
    // Taken as unsigned so that a byte of 0x80 or more counts as a large positive number and does
    // not fall below '0'.
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if (first < '0') return -1;
    return (first - '0') % QXA_UTL_CONFIG_BUCKETS;
}

// Visits bucket by bucket, so the order is sorted within a bucket but not across the store. The
// visitor cannot end the walk early, and it must not free the key, because the link is read after
// the visit.
template <typename Visit>
void forEachKey(const QXA_UTL_config *store, Visit visit) {
    for (int b = 0; b < QXA_UTL_CONFIG_BUCKETS; ++b) {
        for (QXA_UTL_configKey *key = store->buckets[b]; key != nullptr; key = key->next) {
            visit(key);
        }
    }
}

// Also takes the null of a failed search, so callers need no separate test for an unknown name.
// QXA_UTL_config_add does not ask this, which is how hidden keys receive their defaults.
bool isSettable(const QXA_UTL_configKey *key) {
    return key != nullptr && (key->flags & QXA_UTL_CONFIG_HIDDEN) == 0;
}

const char *firstNameOf(const QXA_UTL_configValue *values, int32_t value) {
    for (const QXA_UTL_configValue *row = values; row != nullptr && row->name != nullptr; ++row) {
        if (row->value == value) return row->name;
    }
    return nullptr;
}

const QXA_UTL_configValue *rowNamed(const QXA_UTL_configValue *values, const char *text) {
    for (const QXA_UTL_configValue *row = values; row != nullptr && row->name != nullptr; ++row) {
        if (QXA_PL_strcmp(row->name, text) == 0) return row;
    }
    return nullptr;
}

// The table's names in table order joined by the separator, cut to the buffer.
void joinNames(const QXA_UTL_configValue *values, const char *separator, char *buffer,
               size_t size) {
    // The buffer must be a valid empty string first, since the loop only appends. The names of the
    // notif key joined with "|" give "disabled|reverify|resetnonce|strict".
    buffer[0] = '\0';
    for (const QXA_UTL_configValue *row = values; row != nullptr && row->name != nullptr; ++row) {
        if (row != values) QXA_PL_strlcat(buffer, separator, size);
        QXA_PL_strlcat(buffer, row->name, size);
    }
}

void logChoices(const QXA_UTL_configKey *key) {
    char names[kNamesSize];
    joinNames(key->values, ", ", names, sizeof(names));
    QXA_LOG_ERROR(kLog, "%s must consist of one of these values: %s\n", key->name, names);
}

// Enum values are stored as 32 unsigned bits, so this cast pair brings a negative number back
// unchanged where the field is wider: -1 is held as 0xFFFFFFFF and read as -1.
int32_t enumValueOf(const QXA_UTL_configKey *key) {
    return static_cast<int32_t>(static_cast<uint32_t>(key->value));
}

// Parses the text by the key's type and stores it; any refusal keeps the value as it was.
uint16_t parseAndStore(QXA_UTL_configKey *key, const char *text) {
    switch (key->type) {
        case QXA_UTL_CONFIG_TEXT: {
            // A text key takes free text unless it was declared with a value table, which then
            // limits it to the names listed there.
            if (key->values != nullptr && rowNamed(key->values, text) == nullptr) {
                logChoices(key);
                return kRefused;
            }
            // Copying before freeing keeps the old value when memory runs out, and also allows
            // text to be the key's own current value as returned by QXA_UTL_config_getStr.
            char *copy = QXA_UTL_strdup(text);
            if (copy == nullptr) return kNoMemory;
            QXA_PL_free(reinterpret_cast<void *>(key->value));
            key->value = reinterpret_cast<uintptr_t>(copy);
            return QXA_ERR_OK;
        }
        case QXA_UTL_CONFIG_BOOL:
            // Only the first letter decides: "True", "t" and "tomorrow" all store 1, while "1" or
            // "yes" is refused.
            if (text[0] != 'F' && text[0] != 'f' && text[0] != 'T' && text[0] != 't') {
                QXA_LOG_ERROR(kLog,
                              "%s is a boolean value and must begin with 'F', 'f', 'T' or 't'\n",
                              key->name);
                return kRefused;
            }
            key->value = (text[0] == 't' || text[0] == 'T') ? 1 : 0;
            return QXA_ERR_OK;
        case QXA_UTL_CONFIG_U32: {
            // Only a text that is wholly a decimal number is taken; a partial conversion of a
            // refused text is not stored.
            bool whole = false;
            // "32768" is stored as 32768; "32k" leaves whole false and is refused with 16.
            const uint32_t number = QXA_PL_atoIU32(text, 10, &whole);
            if (!whole) return kRefused;
            key->value = number;
            return QXA_ERR_OK;
        }
        case QXA_UTL_CONFIG_ENUM: {
            const QXA_UTL_configValue *row = rowNamed(key->values, text);
            if (row == nullptr) {
                logChoices(key);
                return kRefused;
            }
            key->value = static_cast<uint32_t>(row->value);
            return QXA_ERR_OK;
        }
        default:
            return kRefused;
    }
}

// The value setter shared by add and setValue.
uint16_t setKeyValue(const QXA_UTL_config *store, QXA_UTL_configKey *key, const char *text) {
    if (store == nullptr) return kNotNow;
    // Once the engine runs, only keys flagged for change after start can still be set. This
    // applies to defaults too, so such a key added late keeps the value 0.
    if ((key->flags & QXA_UTL_CONFIG_AFTER_START) == 0 && TDM_Context_isEngineStarted() != 0) {
        return kNotNow;
    }
    if (text == nullptr) return kRefused;
    // A store from QXA_UTL_config_create has no lock, and its users must keep threads apart
    // themselves.
    if (store->lock != nullptr) QXA_UTL_Mutex_lock(store->lock);
    uint16_t result = parseAndStore(key, text);
    // The callback sees the new value and runs under the lock. One that sets other keys of this
    // store enters this function again, so the lock must be one its holder can take twice. If the
    // callback fails, its code is returned but the new value stays.
    if (result == QXA_ERR_OK && key->onChange != nullptr) result = key->onChange(key);
    if (store->lock != nullptr) QXA_UTL_Mutex_unlock(store->lock);
    return result;
}

QXA_UTL_config *newStore(QXA_UTL_Mutex *lock) {
    // The zeroed memory is what makes every bucket an empty list.
    auto *store = static_cast<QXA_UTL_config *>(QXA_UTL_calloc(sizeof(QXA_UTL_config)));
    // The lock is borrowed: QXA_UTL_config_term frees the store but leaves the lock to its owner.
    if (store != nullptr) store->lock = lock;
    return store;
}

// Writes one usage line to the log output at information level, without the engine's prefix:
// the line is itself the call that sets the level, so it is one entry of the log.
void writeUsageLine(const char *format, const char *a, const char *b, const char *c = nullptr) {
    QXA_UTL_Logger_lock();
    // The format must hold as many %s as there are texts: two, or three when c is given.
    if (c == nullptr) {
        QXA_Client_PL_logPrefix(QXA_LOG_LEVEL_INFO, format, a, b);
    } else {
        QXA_Client_PL_logPrefix(QXA_LOG_LEVEL_INFO, format, a, b, c);
    }
    QXA_UTL_Logger_unlock();
}

}  // namespace

extern "C" {

QXA_UTL_config *QXA_UTL_config_init(QXA_UTL_Mutex *lock) { return newStore(lock); }

QXA_UTL_config *QXA_UTL_config_create(void) { return newStore(nullptr); }

// Takes no lock, so no other thread may be using the store. Names, usage texts, value tables and
// aliases belong to the caller of QXA_UTL_config_add and are not freed.
void QXA_UTL_config_term(QXA_UTL_config *store) {
    if (store == nullptr) return;
    for (int b = 0; b < QXA_UTL_CONFIG_BUCKETS; ++b) {
        QXA_UTL_configKey *key = store->buckets[b];
        while (key != nullptr) {
            // The link is read before the key that holds it is freed.
            QXA_UTL_configKey *next = key->next;
            // For text keys the field is an owned heap copy; for the other types it is a plain
            // number and must not reach the free.
            if (key->type == QXA_UTL_CONFIG_TEXT) QXA_PL_free(reinterpret_cast<void *>(key->value));
            QXA_PL_free(key);
            key = next;
        }
    }
    QXA_PL_free(store);
}

void QXA_UTL_config_destroy(QXA_UTL_config *store) { QXA_UTL_config_term(store); }

// A key's own name is matched before any alias. "chalinpkg1" matches no name in its bucket, so the
// walk over all buckets finds it as the alias of "allowchallangepkg1".
QXA_UTL_configKey *QXA_UTL_config_find(const QXA_UTL_config *store, const char *name) {
    if (store == nullptr) return nullptr;
    const int bucket = bucketOf(name);
    // This also ends the search for aliases, so an alias has to begin with '0' or a later
    // character to be found.
    if (bucket < 0) return nullptr;
    for (QXA_UTL_configKey *key = store->buckets[bucket]; key != nullptr; key = key->next) {
        if (QXA_PL_strcmp(key->name, name) == 0) return key;
    }
    // An alias may begin with another character than its key's name.
    QXA_UTL_configKey *found = nullptr;
    forEachKey(store, [&](QXA_UTL_configKey *key) {
        // The walk cannot stop, so the test on found makes the first match win.
        if (found == nullptr && key->alias != nullptr && QXA_PL_strcmp(key->alias, name) == 0) {
            found = key;
        }
    });
    return found;
}

// The key is linked before its default is applied, so an error from the default leaves a findable
// key with value 0, whereas an error before that adds nothing. Names are not checked for
// duplicates: a second key of the same name goes in front of the first and hides it from
// QXA_UTL_config_find.
uint16_t QXA_UTL_config_add(QXA_UTL_config *store, const char *name, uint32_t type, uint32_t flags,
                            const char *usage, const char *defaultValue,
                            const QXA_UTL_configValue *values, const char *alias,
                            QXA_UTL_configChangeFunc onChange) {
    if (store == nullptr) return kNotNow;
    const int bucket = bucketOf(name);
    if (bucket < 0) return kInvalidArg;
    auto *key = static_cast<QXA_UTL_configKey *>(QXA_UTL_calloc(sizeof(QXA_UTL_configKey)));
    if (key == nullptr) return kNoMemory;
    key->name = name;
    key->type = type;
    key->flags = flags;
    key->usage = usage;
    key->defaultValue = defaultValue;
    key->values = values;
    key->alias = alias;
    key->onChange = onChange;
    // Walking the address of the link lets one insertion serve the head and the middle of the
    // list. "encode" sorts after "enable_tnds", so the walk passes that key and links the new one
    // behind it.
    QXA_UTL_configKey **link = &store->buckets[bucket];
    while (*link != nullptr && QXA_PL_strcmp((*link)->name, name) < 0) link = &(*link)->next;
    key->next = *link;
    *link = key;
    // Without a default the value stays 0 and the change callback is not run.
    if (defaultValue == nullptr) return QXA_ERR_OK;
    return setKeyValue(store, key, defaultValue);
}

int QXA_UTL_config_setValue(QXA_UTL_config *store, const char *name, const char *text,
                            uint16_t *result) {
    QXA_UTL_configKey *key = QXA_UTL_config_find(store, name);
    // A null store ends here as well, because the search in it finds nothing.
    if (!isSettable(key)) return 0;
    const uint16_t r = setKeyValue(store, key, text);
    if (result != nullptr) *result = r;
    QXA_LOG_VERBOSE(kLog, "QXA_UTL_config_setValue('%s', '%s') returned 0x%x\n", name,
                    QXA_UTL_stringPrintNull(text), static_cast<unsigned>(r));
    return 1;
}

uint16_t QXA_UTL_config_setStr(QXA_UTL_config *store, const char *name, const char *text) {
    if (store == nullptr) return kNotNow;
    // QXA_UTL_config_setValue writes the result only when it returns 1.
    uint16_t result = kRefused;
    if (!QXA_UTL_config_setValue(store, name, text, &result)) return kRefused;
    return result;
}

uint16_t QXA_UTL_config_setIBool(QXA_UTL_config *store, const char *name, uint32_t flag) {
    // Going through text keeps the type check: on a number key "True" is no decimal number and is
    // refused. Any non-zero flag stores 1.
    return QXA_UTL_config_setStr(store, name, flag != 0 ? "True" : "False");
}

uint16_t QXA_UTL_config_setIU32(QXA_UTL_config *store, const char *name, uint32_t number) {
    // Large enough for the longest number, 4294967295, which is ten digits and the terminator.
    char text[16];
    QXA_PL_snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(number));
    return QXA_UTL_config_setStr(store, name, text);
}

uint16_t QXA_UTL_config_setEnum(QXA_UTL_config *store, const char *name, int32_t value) {
    if (store == nullptr) return kNotNow;
    const QXA_UTL_configKey *key = QXA_UTL_config_find(store, name);
    if (!isSettable(key)) return kRefused;
    // The number is turned into a name that the setter turns back into the same number, so a value
    // absent from the table is refused, as is a key without a table.
    const char *text = firstNameOf(key->values, value);
    if (text == nullptr) return kRefused;
    return QXA_UTL_config_setStr(store, name, text);
}

// A text result is the store's own copy and stays valid only until the key is set again or the
// store is freed. An enum gives the first name listed for its value; boolean and number keys give
// null.
const char *QXA_UTL_config_getStr(const QXA_UTL_config *store, const char *name) {
    const QXA_UTL_configKey *key = QXA_UTL_config_find(store, name);
    if (key == nullptr) return nullptr;
    if (key->type == QXA_UTL_CONFIG_ENUM) return firstNameOf(key->values, enumValueOf(key));
    if (key->type == QXA_UTL_CONFIG_TEXT) return reinterpret_cast<const char *>(key->value);
    return nullptr;
}

// The key's type is not checked, so callers must ask only for keys declared boolean. An unknown
// name reads as 0, the same as a stored false.
uint32_t QXA_UTL_config_getIBool(const QXA_UTL_config *store, const char *name) {
    const QXA_UTL_configKey *key = QXA_UTL_config_find(store, name);
    return key == nullptr ? 0 : static_cast<uint32_t>(key->value);
}

uint32_t QXA_UTL_config_getIU32(const QXA_UTL_config *store, const char *name) {
    const QXA_UTL_configKey *key = QXA_UTL_config_find(store, name);
    return key == nullptr ? 0 : static_cast<uint32_t>(key->value);
}

// An unknown name gives 0, which can also be a real choice, such as "any" for dmserver.
int32_t QXA_UTL_config_getEnum(const QXA_UTL_config *store, const char *name) {
    const QXA_UTL_configKey *key = QXA_UTL_config_find(store, name);
    return key == nullptr ? 0 : enumValueOf(key);
}

void QXA_UTL_config_dumpConfiguration(const QXA_UTL_config *store) {
    QXA_LOG_VERBOSE(kLog, "+QXA_UTL_config_dumpConfiguration\n");
    if (store == nullptr) {
        QXA_LOG_VERBOSE(kLog, "config context is null\n");
        QXA_LOG_VERBOSE(kLog, "-QXA_UTL_config_dumpConfiguration\n");
        return;
    }
    forEachKey(store, [](QXA_UTL_configKey *key) {
        switch (key->type) {
            case QXA_UTL_CONFIG_TEXT:
                QXA_LOG_VERBOSE(
                    kLog, "%s=%s\n", key->name,
                    QXA_UTL_stringPrintNull(reinterpret_cast<const char *>(key->value)));
                break;
            case QXA_UTL_CONFIG_BOOL:
                QXA_LOG_VERBOSE(kLog, "%s=%s\n", key->name, key->value != 0 ? "True" : "False");
                break;
            case QXA_UTL_CONFIG_U32:
                QXA_LOG_VERBOSE(kLog, "%s=%d\n", key->name, static_cast<int>(key->value));
                break;
            // Enum keys come here and are shown by name; a value that no row carries is passed to
            // the printer as null.
            default:
                QXA_LOG_VERBOSE(
                    kLog, "%s=%s\n", key->name,
                    QXA_UTL_stringPrintNull(firstNameOf(key->values, enumValueOf(key))));
                break;
        }
    });
    QXA_LOG_VERBOSE(kLog, "-QXA_UTL_config_dumpConfiguration\n");
}

void QXA_UTL_config_usage(const QXA_UTL_config *store) {
    if (store == nullptr) return;
    forEachKey(store, [](QXA_UTL_configKey *key) {
        // Leaves only the visitor, so the walk goes on with the next key.
        if ((key->flags & QXA_UTL_CONFIG_HIDDEN) != 0) return;
        const char *defaultText = QXA_UTL_stringPrintNull(key->defaultValue);
        // A declared usage text replaces the generated left side, as in
        // "maxmsgsize=<max_message_size>" followed by "(default=32768)". The default shown is the
        // declared one, not the current value.
        if (key->usage != nullptr) {
            writeUsageLine("  %s\t(default=%s)\n", key->usage, defaultText);
            return;
        }
        switch (key->type) {
            case QXA_UTL_CONFIG_TEXT:
                writeUsageLine("  %s=<value>\t(default=%s)\n", key->name, defaultText);
                break;
            case QXA_UTL_CONFIG_BOOL:
                writeUsageLine("  %s=[t|f]\t(default=%s)\n", key->name, defaultText);
                break;
            case QXA_UTL_CONFIG_U32:
                writeUsageLine("  %s=<number>\t(default=%s)\n", key->name, defaultText);
                break;
            default: {
                char names[kNamesSize];
                // For the encode key this yields "encode=[xml|wbxml]" with the default "wbxml".
                joinNames(key->values, "|", names, sizeof(names));
                writeUsageLine("  %s=[%s]\t(default=%s)\n", key->name, names, defaultText);
                break;
            }
        }
    });
}

}  // extern "C"
