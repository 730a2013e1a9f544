// Configuration store: keys in 75 sorted bucket chains, value parsing by kind, and the typed
// getters and setters. See config.h.
#include "dm/sdk/source/engine/core/config.h"

#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

const QXA_ConfigEnumValue kPcdataOpaqueValues[] = {
    {"string", 0}, {"str", 0}, {"cdata", 1}, {nullptr, -1}};

struct KeyDefinition {
    const char *name;
    uint32_t kind;
    uint32_t flags;
    const char *usage;
    const char *defaultValue;
    const QXA_ConfigEnumValue *values;
    const char *alias;
    QXA_ConfigChangeFunc onChange;
};

// The keys, in creation order.
const KeyDefinition kKeys[] = {
    {"pcdataopaque", QXA_CONFIG_ENUM, 0, nullptr, "cdata", kPcdataOpaqueValues, nullptr, nullptr},
};

// The store: bucket heads. Kept here until the engine core holds it in its context.
QXA_ConfigItem **g_configStore = nullptr;

int bucketOf(const char *name) {
    if (name == nullptr || static_cast<unsigned char>(name[0]) < 48) return -1;
    return (static_cast<unsigned char>(name[0]) - 48) % QXA_CONFIG_BUCKETS;
}

QXA_ConfigItem *findItem(const char *name) {
    if (g_configStore == nullptr || name == nullptr) return nullptr;
    // An alias may start with another character than its key's name: search by name first, then
    // every chain by alias.
    int bucket = bucketOf(name);
    if (bucket >= 0) {
        for (QXA_ConfigItem *item = g_configStore[bucket]; item != nullptr; item = item->next) {
            if (QXA_PL_strcmp(item->name, name) == 0) return item;
        }
    }
    for (int b = 0; b < QXA_CONFIG_BUCKETS; ++b) {
        for (QXA_ConfigItem *item = g_configStore[b]; item != nullptr; item = item->next) {
            if (item->alias != nullptr && QXA_PL_strcmp(item->alias, name) == 0) return item;
        }
    }
    return nullptr;
}

const char *canonicalName(const QXA_ConfigEnumValue *values, int32_t value) {
    for (const QXA_ConfigEnumValue *row = values; row != nullptr && row->name != nullptr; ++row) {
        if (row->value == value) return row->name;
    }
    return nullptr;
}

void logChoices(const QXA_ConfigItem *item) {
    char choices[1024] = {0};
    for (const QXA_ConfigEnumValue *row = item->values; row != nullptr && row->name != nullptr;
         ++row) {
        if (row != item->values) QXA_PL_strlcat(choices, ", ", sizeof(choices));
        QXA_PL_strlcat(choices, row->name, sizeof(choices));
    }
    QXA_LOG_ERROR(E_QXA_COMPONENT_CORE_ENG, "%s must consist of one of these values: %s\n",
                  item->name, choices);
}

uint16_t setItemValue(QXA_ConfigItem *item, const char *text) {
    if (g_configStore == nullptr) return QXA_ERR_NOT_HANDLED;
    if (text == nullptr) return QXA_ERR_FAILURE;
    uint16_t result = QXA_ERR_OK;
    switch (item->kind) {
        case QXA_CONFIG_TEXT: {
            if (item->values != nullptr) {
                bool known = false;
                for (const QXA_ConfigEnumValue *row = item->values; row->name != nullptr; ++row) {
                    if (QXA_PL_strcmp(row->name, text) == 0) known = true;
                }
                if (!known) {
                    logChoices(item);
                    return QXA_ERR_FAILURE;
                }
            }
            const size_t length = QXA_PL_strlen(text);
            char *copy = static_cast<char *>(QXA_PL_malloc(length + 1));
            if (copy == nullptr) return QXA_ERR_NO_MEMORY;
            QXA_PL_memcpy(copy, text, length + 1);
            QXA_PL_free(reinterpret_cast<void *>(item->value));
            item->value = reinterpret_cast<uintptr_t>(copy);
            break;
        }
        case QXA_CONFIG_BOOL:
            if (text[0] != 'F' && text[0] != 'f' && text[0] != 'T' && text[0] != 't') {
                QXA_LOG_ERROR(E_QXA_COMPONENT_CORE_ENG,
                              "%s is a boolean value and must begin with 'F', 'f', 'T' or 't'\n",
                              item->name);
                return QXA_ERR_FAILURE;
            }
            item->value = (text[0] == 't' || text[0] == 'T') ? 1 : 0;
            break;
        case QXA_CONFIG_U32: {
            bool ok = false;
            uint32_t number = QXA_PL_atoIU32(text, 10, &ok);
            if (!ok || text[0] == '\0') return QXA_ERR_FAILURE;
            item->value = number;
            break;
        }
        case QXA_CONFIG_ENUM: {
            const QXA_ConfigEnumValue *match = nullptr;
            for (const QXA_ConfigEnumValue *row = item->values;
                 row != nullptr && row->name != nullptr; ++row) {
                if (QXA_PL_strcmp(row->name, text) == 0) {
                    match = row;
                    break;
                }
            }
            if (match == nullptr) {
                logChoices(item);
                return QXA_ERR_FAILURE;
            }
            item->value = static_cast<uintptr_t>(static_cast<uint32_t>(match->value));
            break;
        }
        default:
            return QXA_ERR_FAILURE;
    }
    if (item->onChange != nullptr) result = item->onChange(item);
    return result;
}

uint16_t addItem(const KeyDefinition &key) {
    QXA_ConfigItem *item = static_cast<QXA_ConfigItem *>(QXA_PL_malloc(sizeof(QXA_ConfigItem)));
    if (item == nullptr) return QXA_ERR_NO_MEMORY;
    QXA_PL_memset(item, 0, sizeof(QXA_ConfigItem));
    item->name = key.name;
    item->kind = key.kind;
    item->flags = key.flags;
    item->usage = key.usage;
    item->defaultValue = key.defaultValue;
    item->values = key.values;
    item->alias = key.alias;
    item->onChange = key.onChange;
    int bucket = bucketOf(key.name);
    if (bucket < 0) {
        QXA_PL_free(item);
        return QXA_ERR_FAILURE;
    }
    QXA_ConfigItem **link = &g_configStore[bucket];
    while (*link != nullptr && QXA_PL_strcmp((*link)->name, key.name) < 0) link = &(*link)->next;
    item->next = *link;
    *link = item;
    return key.defaultValue == nullptr ? QXA_ERR_OK : setItemValue(item, key.defaultValue);
}

}  // namespace

extern "C" {

uint16_t QXA_Config_init(void) {
    if (g_configStore != nullptr) QXA_Config_term();
    const size_t bytes = sizeof(QXA_ConfigItem *) * QXA_CONFIG_BUCKETS;
    g_configStore = static_cast<QXA_ConfigItem **>(QXA_PL_malloc(bytes));
    if (g_configStore == nullptr) return QXA_ERR_NO_MEMORY;
    QXA_PL_memset(g_configStore, 0, bytes);
    for (const KeyDefinition &key : kKeys) (void)addItem(key);
    return QXA_ERR_OK;
}

void QXA_Config_term(void) {
    if (g_configStore == nullptr) return;
    for (int b = 0; b < QXA_CONFIG_BUCKETS; ++b) {
        QXA_ConfigItem *item = g_configStore[b];
        while (item != nullptr) {
            QXA_ConfigItem *next = item->next;
            if (item->kind == QXA_CONFIG_TEXT) QXA_PL_free(reinterpret_cast<void *>(item->value));
            QXA_PL_free(item);
            item = next;
        }
    }
    QXA_PL_free(g_configStore);
    g_configStore = nullptr;
}

int QXA_Config_setValue(const char *name, const char *text, uint16_t *result) {
    QXA_ConfigItem *item = findItem(name);
    if (item == nullptr || (item->flags & QXA_CONFIG_HIDDEN) != 0) return 0;
    uint16_t r = setItemValue(item, text);
    if (result != nullptr) *result = r;
    return 1;
}

uint16_t QXA_Config_setStr(const char *name, const char *text) {
    uint16_t result = QXA_ERR_FAILURE;
    if (!QXA_Config_setValue(name, text, &result)) return QXA_ERR_FAILURE;
    return result;
}

uint16_t QXA_Config_setIBool(const char *name, uint32_t flag) {
    return QXA_Config_setStr(name, flag != 0 ? "True" : "False");
}

uint16_t QXA_Config_setIU32(const char *name, uint32_t number) {
    char text[16];
    QXA_PL_snprintf(text, sizeof(text), "%u", number);
    return QXA_Config_setStr(name, text);
}

uint16_t QXA_Config_setEnum(const char *name, int32_t value) {
    QXA_ConfigItem *item = findItem(name);
    if (item == nullptr || (item->flags & QXA_CONFIG_HIDDEN) != 0) return QXA_ERR_FAILURE;
    const char *text = canonicalName(item->values, value);
    if (text == nullptr) {
        logChoices(item);
        return QXA_ERR_FAILURE;
    }
    return QXA_Config_setStr(name, text);
}

const char *QXA_Config_getStr(const char *name) {
    QXA_ConfigItem *item = findItem(name);
    if (item == nullptr) return nullptr;
    if (item->kind == QXA_CONFIG_ENUM) {
        return canonicalName(item->values,
                             static_cast<int32_t>(static_cast<uint32_t>(item->value)));
    }
    if (item->kind == QXA_CONFIG_TEXT) return reinterpret_cast<const char *>(item->value);
    return nullptr;
}

uint32_t QXA_Config_getIBool(const char *name) {
    QXA_ConfigItem *item = findItem(name);
    return item == nullptr ? 0 : static_cast<uint32_t>(item->value);
}

uint32_t QXA_Config_getIU32(const char *name) {
    QXA_ConfigItem *item = findItem(name);
    return item == nullptr ? 0 : static_cast<uint32_t>(item->value);
}

int32_t QXA_Config_getEnum(const char *name) {
    QXA_ConfigItem *item = findItem(name);
    return item == nullptr ? 0 : static_cast<int32_t>(static_cast<uint32_t>(item->value));
}

}  // extern "C"
