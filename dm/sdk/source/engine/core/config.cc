// Configuration store: the 37 keys with their kinds, defaults, flags and value tables, kept in 75
// sorted bucket chains in the core context; value parsing by kind under the core mutex; the typed
// getters and setters, the account-configuration calls, usage and dump. See config.h.
#include "dm/sdk/source/engine/core/config.h"

#include "dm/sdk/source/engine/core/core_neighbours.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kLog = E_QXA_COMPONENT_CORE_ENG;
// Room for the joined value names in an error or usage line; joinNames cuts a longer list to fit
// rather than overrunning the buffer.
constexpr size_t kChoicesSize = 1024;
constexpr const char *kAccountRootKey = "12accountroot";
constexpr const char *kDm11AccountRoot = "./SyncML/DMAcc";
// Must equal the number that kDmVersionValues gives "112" and "1.1.2", since
// QXA_Config_checkConfiguration compares the stored value with it.
constexpr int32_t kDmVersion112 = 1;

// In each of these tables a null name ends the list, and the loops test the name first, so the -1
// beside it is never matched as a value.
const QXA_ConfigEnumValue kEncodeValues[] = {{"xml", 0}, {"wbxml", 1}, {nullptr, -1}};
const QXA_ConfigEnumValue kAlternativeDlValues[] = {{"dlota", 0}, {"harbor", 1}, {nullptr, -1}};
const QXA_ConfigEnumValue kNotifValues[] = {
    {"disabled", 0}, {"strict", 3}, {"resetnonce", 2}, {"reverify", 1}, {nullptr, -1}};
const QXA_ConfigEnumValue kAccountsAllowedValues[] = {{"single", 0}, {"multi", 1}, {nullptr, -1}};
// Two names may share a number. Either is accepted as input, but the first row names the value on
// output: a key set to "str" stores 0 and reads back as "string".
const QXA_ConfigEnumValue kPcdataOpaqueValues[] = {
    {"string", 0}, {"str", 0}, {"cdata", 1}, {nullptr, -1}};
const QXA_ConfigEnumValue kDmVersionValues[] = {
    {"112", 1}, {"1.1.2", 1}, {"12", 2}, {"1.2", 2}, {nullptr, -1}};
const QXA_ConfigEnumValue kDmServerValues[] = {
    {"any", 0}, {"wedm", 1}, {"carrier2", 2}, {nullptr, -1}};
const QXA_ConfigEnumValue kAuthTypeValues[] = {{"syncml:auth-none", 0},
                                               {"syncml:auth-basic", 1},
                                               {"syncml:auth-md5", 2},
                                               {"syncml:auth-MAC", 3},
                                               {nullptr, -1}};

constexpr uint32_t T = QXA_CONFIG_TEXT;
constexpr uint32_t B = QXA_CONFIG_BOOL;
constexpr uint32_t N = QXA_CONFIG_U32;
constexpr uint32_t E = QXA_CONFIG_ENUM;
// A key with this flag keeps its default: QXA_Config_setValue and QXA_Config_setEnum treat it as
// unknown and the usage text leaves it out, while the getters and the dump still show it.
constexpr uint32_t H = QXA_CONFIG_HIDDEN;
// Without this flag a key is frozen once the engine has started; setItemValue then answers
// QXA_ERR_NOT_HANDLED.
constexpr uint32_t S = QXA_CONFIG_SET_AFTER_START;

// One row of the key table. addItem copies the pointers and not the texts, so the strings and
// value tables must outlive the store; literals and namespace-scope tables do.
struct KeyDefinition {
    const char *name;
    uint32_t kind;
    const char *defaultValue;
    uint32_t flags;
    const char *usage;
    const QXA_ConfigEnumValue *values;
    const char *alias;
    QXA_ConfigChangeFunc onChange;
};

// The keys, in creation order.
const KeyDefinition kKeys[] = {
    {"abort_if_client_command_failed", B, "False", 0, nullptr, nullptr, nullptr, nullptr},
    {"absurl", B, "False", 0, nullptr, nullptr, nullptr, nullptr},
    {"accountsallowed", E, "multi", 0, nullptr, kAccountsAllowedValues, nullptr, nullptr},
    {"allowchallangepkg1", B, "False", 0, nullptr, nullptr, "chalinpkg1", nullptr},
    {"allow_bootstrap_overwrite_account", B, "False", S, nullptr, nullptr, nullptr, nullptr},
    {"alternativeDL", E, "dlota", S, nullptr, kAlternativeDlValues, nullptr, nullptr},
    {"dd_version_check", B, "True", 0, nullptr, nullptr, nullptr, nullptr},
    {"dmacc_name_is_optional", B, "False", 0, nullptr, nullptr, nullptr, nullptr},
    {"12accountroot", T, "./DMAcc", 0, nullptr, nullptr, nullptr, nullptr},
    {"dmserver", E, "any", 0, nullptr, kDmServerValues, nullptr, dmserverConfigCB},
    {"dmversion", E, "12", 0, nullptr, kDmVersionValues, nullptr, nullptr},
    {"enable_tnds", B, "True", 0, nullptr, nullptr, nullptr, nullptr},
    {"encode", E, "wbxml", 0, nullptr, kEncodeValues, nullptr, nullptr},
    {"if_range_instead_of_if_match", B, "True", 0, nullptr, nullptr, nullptr, nullptr},
    {"ignore_missing_etag", B, "False", 0, nullptr, nullptr, nullptr, nullptr},
    {"installnotifysuccessonly", B, "False", 0, nullptr, nullptr, nullptr, nullptr},
    {"isAllow212WithHMAC", B, "False", H, nullptr, nullptr, nullptr, nullptr},
    {"isForceB64EncodeBinDataOverWBXML", B, "False", 0, nullptr, nullptr, nullptr, nullptr},
    {"isUseSequentialNonces", B, "False", H, nullptr, nullptr, nullptr, nullptr},
    {"isServerAuthRequired", B, "True", H, nullptr, nullptr, nullptr, nullptr},
    {"is_client_nonce_per_message", B, "True", 0, nullptr, nullptr, nullptr, nullptr},
    {"is_server_nonce_per_message", B, "True", 0, nullptr, nullptr, nullptr, nullptr},
    {"maxmsgsize", N, "3000", 0, "maxmsgsize=<max_message_size>", nullptr, nullptr, nullptr},
    {"maxnetretries", N, "3", 0, "maxnetretries=<number of retries>", nullptr, nullptr, nullptr},
    {"maxobjsize", N, "100000", 0, "maxobjsize=<max_object_size>", nullptr, nullptr, nullptr},
    {"max_server_auth_type", E, "syncml:auth-MAC", H, nullptr, kAuthTypeValues, nullptr, nullptr},
    {"min_server_auth_type", E, "syncml:auth-none", H, nullptr, kAuthTypeValues, nullptr, nullptr},
    {"notif", E, "resetnonce", 0, nullptr, kNotifValues, nullptr, nullptr},
    {"pcdataopaque", E, "cdata", 0, nullptr, kPcdataOpaqueValues, nullptr, nullptr},
    {"pkgurl_is_always_dd", B, "False", 0, nullptr, nullptr, nullptr, nullptr},
    {"reduced_http_errors", B, "False", 0, nullptr, nullptr, nullptr, nullptr},
    {"server_202_unsupported", B, "False", 0, nullptr, nullptr, nullptr, nullptr},
    {"session_id_as_dec", B, "False", 0, nullptr, nullptr, nullptr, nullptr},
    {"simultaneous_sessions_disabled", B, "False", S, nullptr, nullptr, nullptr, nullptr},
    {"swap_cp_peers", B, "False", 0, nullptr, nullptr, nullptr, nullptr},
    {"wedm_place_holder_name", T, "", 0, nullptr, nullptr, nullptr, nullptr},
    {"use_extended_fumo_status_codes", B, "False", 0, nullptr, nullptr, nullptr, nullptr},
};
// Adding or removing a key means changing this number too, or the build stops here.
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == 37, "the store holds 37 keys");

// Null means that no store exists at present; callers test for it before they walk the buckets.
QXA_ConfigItem **store() {
    return static_cast<QXA_ConfigItem **>(QXA_CORE_Context_getConfigContext());
}

// Hashes by the first character alone, so keys with the same initial share a chain: '1' (49) gives
// bucket 1 and 'd' (100) gives 52. A null name, an empty one, or one starting below '0' gives -1.
// The unsigned cast keeps bytes above 127 from turning negative.
int bucketOf(const char *name) {
    if (name == nullptr || static_cast<unsigned char>(name[0]) < 48) return -1;
    return (static_cast<unsigned char>(name[0]) - 48) % QXA_CONFIG_BUCKETS;
}

// Calls visit(item) for every key in iteration order.
template <typename Visit>
void forEachItem(QXA_ConfigItem **buckets, Visit visit) {
    for (int b = 0; b < QXA_CONFIG_BUCKETS; ++b) {
        // The link to the next item is read after the visit, so a visitor must not free its item;
        // QXA_Config_term has its own loop for that reason.
        for (QXA_ConfigItem *item = buckets[b]; item != nullptr; item = item->next) visit(item);
    }
}

// Looks for the real name in its one bucket first, then for an alias across the whole store, so a
// real name wins over an equal alias. "chalinpkg1" hashes to the bucket of 'c', yet its key
// "allowchallangepkg1" sits under 'a', which is why the second pass cannot use the hash.
QXA_ConfigItem *findItem(const char *name) {
    QXA_ConfigItem **buckets = store();
    if (buckets == nullptr || name == nullptr) return nullptr;
    const int bucket = bucketOf(name);
    if (bucket >= 0) {
        for (QXA_ConfigItem *item = buckets[bucket]; item != nullptr; item = item->next) {
            if (QXA_PL_strcmp(item->name, name) == 0) return item;
        }
    }
    // An alias may begin with another character than its key's name.
    QXA_ConfigItem *found = nullptr;
    forEachItem(buckets, [&](QXA_ConfigItem *item) {
        // The walk cannot be stopped early, so this test keeps the first match and lets the
        // remaining items pass.
        if (found == nullptr && item->alias != nullptr && QXA_PL_strcmp(item->alias, name) == 0) {
            found = item;
        }
    });
    return found;
}

// Also covers a failed lookup, so callers can pass the result of findItem straight in.
bool isSettable(const QXA_ConfigItem *item) {
    return item != nullptr && (item->flags & QXA_CONFIG_HIDDEN) == 0;
}

// Returns the first row with the number, which makes row order significant: 2 in kDmVersionValues
// gives "12", not "1.2". A null table or a number without a row gives null.
const char *canonicalName(const QXA_ConfigEnumValue *values, int32_t value) {
    for (const QXA_ConfigEnumValue *row = values; row != nullptr && row->name != nullptr; ++row) {
        if (row->value == value) return row->name;
    }
    return nullptr;
}

const QXA_ConfigEnumValue *rowNamed(const QXA_ConfigEnumValue *values, const char *text) {
    for (const QXA_ConfigEnumValue *row = values; row != nullptr && row->name != nullptr; ++row) {
        if (QXA_PL_strcmp(row->name, text) == 0) return row;
    }
    return nullptr;
}

// The table's names in table order, joined by the separator, cut to the buffer.
void joinNames(const QXA_ConfigEnumValue *values, const char *separator, char *buffer,
               size_t size) {
    // strlcat appends to an existing string, so the buffer has to be terminated before the first
    // name. With "|" the encode table becomes "xml|wbxml".
    buffer[0] = '\0';
    for (const QXA_ConfigEnumValue *row = values; row != nullptr && row->name != nullptr; ++row) {
        if (row != values) QXA_PL_strlcat(buffer, separator, size);
        QXA_PL_strlcat(buffer, row->name, size);
    }
}

void logChoices(const QXA_ConfigItem *item) {
    char choices[kChoicesSize];
    joinNames(item->values, ", ", choices, sizeof(choices));
    QXA_LOG_ERROR(kLog, "%s must consist of one of these values: %s\n", item->name, choices);
}

// The value field is pointer-sized because it also holds text pointers. Narrowing to 32 bits
// before the change of sign mirrors how parseAndStore stores an enum number, so a negative one
// would survive the round trip.
int32_t valueOf(const QXA_ConfigItem *item) {
    return static_cast<int32_t>(static_cast<uint32_t>(item->value));
}

// Parses the text by the key's kind and stores it; the value stays on any refusal.
uint16_t parseAndStore(QXA_ConfigItem *item, const char *text) {
    // The caller must have ruled out a null text and should hold the core mutex, as setItemValue
    // does.
    switch (item->type) {
        case QXA_CONFIG_TEXT: {
            if (item->values != nullptr && rowNamed(item->values, text) == nullptr) {
                logChoices(item);
                return QXA_ERR_FAILURE;
            }
            // The copy is made before the old text is freed, so running out of memory leaves the
            // key with its previous value.
            char *copy = QXA_UTL_strdup(text);
            if (copy == nullptr) return QXA_ERR_NO_MEMORY;
            QXA_PL_free(reinterpret_cast<void *>(item->value));
            item->value = reinterpret_cast<uintptr_t>(copy);
            return QXA_ERR_OK;
        }
        case QXA_CONFIG_BOOL:
            // Only the first character decides: "true", "T" and "talk" all store 1, while "1",
            // "yes" and an empty text are refused.
            if (text[0] != 'F' && text[0] != 'f' && text[0] != 'T' && text[0] != 't') {
                QXA_LOG_ERROR(kLog,
                              "%s is a boolean value and must begin with 'F', 'f', 'T' or 't'\n",
                              item->name);
                return QXA_ERR_FAILURE;
            }
            item->value = (text[0] == 't' || text[0] == 'T') ? 1 : 0;
            return QXA_ERR_OK;
        case QXA_CONFIG_U32: {
            // Success is reported separately because 0 is itself a valid number and could not
            // serve as an error mark.
            bool ok = false;
            const uint32_t number = QXA_PL_atoIU32(text, 10, &ok);
            if (!ok) return QXA_ERR_FAILURE;
            item->value = number;
            return QXA_ERR_OK;
        }
        case QXA_CONFIG_ENUM: {
            const QXA_ConfigEnumValue *row = rowNamed(item->values, text);
            if (row == nullptr) {
                logChoices(item);
                return QXA_ERR_FAILURE;
            }
            // The number is stored and the spelling is lost: "1.1.2" and "112" both leave 1.
            item->value = static_cast<uint32_t>(row->value);
            return QXA_ERR_OK;
        }
        default:
            return QXA_ERR_FAILURE;
    }
}

bool engineStarted() { return TDM_Context_isEngineStarted() != 0; }

// The common path of every change of a value, defaults included. The checks for a store, a started
// engine and a null text come before the lock, so those refusals return without having to unlock
// anything.
uint16_t setItemValue(QXA_ConfigItem *item, const char *text) {
    if (store() == nullptr) return QXA_ERR_NOT_HANDLED;
    if ((item->flags & QXA_CONFIG_SET_AFTER_START) == 0 && engineStarted()) {
        return QXA_ERR_NOT_HANDLED;
    }
    if (text == nullptr) return QXA_ERR_FAILURE;
    QXA_UTL_Mutex *mutex = QXA_CORE_Mutex_getLocked_Impl();
    uint16_t result = parseAndStore(item, text);
    // The callback runs with the new value already stored and the mutex still held.
    // dmserverConfigCB sets further keys from here and so comes back through this function, which
    // relies on the core mutex letting its holder lock it again. If the callback fails, its error
    // is returned but the new value stays.
    if (result == QXA_ERR_OK && item->onChange != nullptr) result = item->onChange(item);
    // Without a mutex the change is still made, just unguarded, and there is nothing to unlock.
    if (mutex != nullptr) QXA_UTL_Mutex_unlock(mutex);
    return result;
}

// 17 when the key or its default's copy cannot be made; any other result of applying the default
// is the key's own and is ignored.
uint16_t addItem(QXA_ConfigItem **buckets, const KeyDefinition &key) {
    const int bucket = bucketOf(key.name);
    // A name that cannot be hashed is skipped and still counts as success, so a new key must start
    // with '0' or a later character.
    if (bucket < 0) return QXA_ERR_OK;
    auto *item = static_cast<QXA_ConfigItem *>(QXA_UTL_calloc(sizeof(QXA_ConfigItem)));
    if (item == nullptr) return QXA_ERR_NO_MEMORY;
    item->name = key.name;
    item->type = key.kind;
    item->flags = key.flags;
    item->usage = key.usage;
    item->defaultValue = key.defaultValue;
    item->values = key.values;
    item->alias = key.alias;
    item->onChange = key.onChange;
    // Walks the links rather than the items, so that inserting at the head needs no special case.
    // The chain stays sorted by name: under 'd', "dmserver" lands between "dmacc_name_is_optional"
    // and "dmversion".
    QXA_ConfigItem **link = &buckets[bucket];
    while (*link != nullptr && QXA_PL_strcmp((*link)->name, key.name) < 0) link = &(*link)->next;
    item->next = *link;
    *link = item;
    // The item is already linked at this point, so if copying its default fails, QXA_Config_term
    // finds and frees it with the rest.
    if (key.defaultValue == nullptr) return QXA_ERR_OK;
    return setItemValue(item, key.defaultValue) == QXA_ERR_NO_MEMORY ? QXA_ERR_NO_MEMORY
                                                                     : QXA_ERR_OK;
}

// Writes one line straight to the log output, without prefix.
void writeUsageLine(const char *format, const char *a, const char *b, const char *c = nullptr) {
    // The lock spans both the prefix and the message, so that other users of the logger lock
    // cannot write between them. The format must hold two %s, or three when c is given.
    QXA_UTL_Logger_lock();
    QXA_Client_PL_logPrefix(QXA_LOG_LEVEL_INFO, "%s", "");
    if (c == nullptr) {
        QXA_Client_PL_logMsg(format, a, b);
    } else {
        QXA_Client_PL_logMsg(format, a, b, c);
    }
    QXA_UTL_Logger_unlock();
}

}  // namespace

extern "C" {

// Call this before the engine starts: afterwards setItemValue refuses the defaults of keys without
// QXA_CONFIG_SET_AFTER_START, addItem ignores that result, and those keys would stay at 0.
uint16_t QXA_Config_init(void) {
    if (QXA_CORE_Context_get() == nullptr) return QXA_ERR_NO_CONTEXT;
    // A second call starts afresh: the old store is freed and values set since then go back to
    // their defaults.
    if (store() != nullptr) QXA_Config_term();
    auto **buckets = static_cast<QXA_ConfigItem **>(
        QXA_UTL_calloc(sizeof(QXA_ConfigItem *) * QXA_CONFIG_BUCKETS));
    if (buckets == nullptr) return QXA_ERR_NO_MEMORY;
    // The store is published before it is filled, because addItem applies defaults through
    // setItemValue, which refuses to work while store() is null.
    QXA_CORE_Context_setConfigContext(buckets);
    // A store with a key missing would read 0 for it: out of memory fails the whole store.
    for (const KeyDefinition &key : kKeys) {
        if (addItem(buckets, key) == QXA_ERR_NO_MEMORY) {
            QXA_Config_term();
            return QXA_ERR_NO_MEMORY;
        }
    }
    return QXA_ERR_OK;
}

// Does nothing without a store, so it may be called twice. Texts handed out by QXA_Config_getStr
// for text keys die with the store.
void QXA_Config_term(void) {
    QXA_ConfigItem **buckets = store();
    if (buckets == nullptr) return;
    for (int b = 0; b < QXA_CONFIG_BUCKETS; ++b) {
        QXA_ConfigItem *item = buckets[b];
        while (item != nullptr) {
            QXA_ConfigItem *next = item->next;
            // Only a text key owns memory through its value; for the other kinds the field is a
            // plain number and must not be freed.
            if (item->type == QXA_CONFIG_TEXT) QXA_PL_free(reinterpret_cast<void *>(item->value));
            QXA_PL_free(item);
            item = next;
        }
    }
    QXA_PL_free(buckets);
    // Clearing the pointer makes later lookups find no key instead of reaching freed buckets.
    QXA_CORE_Context_setConfigContext(nullptr);
}

// The return value says whether the name is a settable key, not whether the text was accepted:
// setting "encode" to "json" returns 1 with QXA_ERR_FAILURE in *result. For an unknown or hidden
// key it returns 0 and leaves *result alone.
int QXA_Config_setValue(const char *name, const char *text, uint16_t *result) {
    QXA_ConfigItem *item = findItem(name);
    if (!isSettable(item)) return 0;
    const uint16_t r = setItemValue(item, text);
    if (result != nullptr) *result = r;
    // The address is tested before the value because a weak symbol that nothing defines has a null
    // address, and reading it would crash.
    if (&g_debug_qxa != nullptr && g_debug_qxa != 0) {
        QXA_LOG_VERBOSE(kLog, "QXA_Config_setValue('%s', '%s') returned 0x%x\n", name,
                        text != nullptr ? text : "[null]", static_cast<unsigned>(r));
    }
    return 1;
}

// Folds both answers of QXA_Config_setValue into one code, so an unknown or hidden key looks the
// same as a refused text.
uint16_t QXA_Config_setStr(const char *name, const char *text) {
    uint16_t result = QXA_ERR_FAILURE;
    if (!QXA_Config_setValue(name, text, &result)) return QXA_ERR_FAILURE;
    return result;
}

uint16_t QXA_Config_setIBool(const char *name, uint32_t flag) {
    return QXA_Config_setStr(name, flag != 0 ? "True" : "False");
}

// Goes through text so that the start check, the lock and the callback apply here too. The largest
// number, 4294967295, needs 11 bytes with its terminator. On a boolean key the call fails, as a
// digit is no valid first character.
uint16_t QXA_Config_setIU32(const char *name, uint32_t number) {
    char text[16];
    QXA_PL_snprintf(text, sizeof(text), "%u", number);
    return QXA_Config_setStr(name, text);
}

// Turns the number into its canonical name and sets that, so 1 for "dmversion" is stored by way of
// "112". A key without a value table has no name for any number and is refused.
uint16_t QXA_Config_setEnum(const char *name, int32_t value) {
    QXA_ConfigItem *item = findItem(name);
    if (!isSettable(item)) return QXA_ERR_FAILURE;
    const char *text = canonicalName(item->values, value);
    if (text == nullptr) {
        logChoices(item);
        return QXA_ERR_FAILURE;
    }
    return QXA_Config_setStr(name, text);
}

// Gives text for text and enum keys; a boolean or number key gives null, so "maxmsgsize" does not
// read as "3000". The result for a text key belongs to the store and is freed by the next
// successful set of that key.
const char *QXA_Config_getStr(const char *name) {
    const QXA_ConfigItem *item = findItem(name);
    if (item == nullptr) return nullptr;
    if (item->type == QXA_CONFIG_ENUM) return canonicalName(item->values, valueOf(item));
    if (item->type == QXA_CONFIG_TEXT) return reinterpret_cast<const char *>(item->value);
    return nullptr;
}

uint32_t QXA_Config_getIBool(const char *name) {
    const QXA_ConfigItem *item = findItem(name);
    // A missing key reads as 0, the same as False. The kind is not checked, so the caller must
    // name a key of the right one.
    return item == nullptr ? 0 : static_cast<uint32_t>(item->value);
}

uint32_t QXA_Config_getIU32(const char *name) {
    const QXA_ConfigItem *item = findItem(name);
    return item == nullptr ? 0 : static_cast<uint32_t>(item->value);
}

int32_t QXA_Config_getEnum(const char *name) {
    const QXA_ConfigItem *item = findItem(name);
    // 0 is also a real value in these tables, such as "xml" for encode, so a misspelt key name
    // cannot be told from it.
    return item == nullptr ? 0 : valueOf(item);
}

// The two settings are not undone together: a refused version leaves the root untouched, but a
// refused root, for instance a null one, leaves the new version in place.
uint16_t QXA_Config_setDMAccountConfiguration(int32_t version, const char *accountRoot) {
    const uint16_t result = QXA_Config_setEnum("dmversion", version);
    if (result != QXA_ERR_OK) return result;
    QXA_ConfigItem *root = findItem(kAccountRootKey);
    return root != nullptr ? setItemValue(root, accountRoot) : QXA_ERR_FAILURE;
}

void QXA_Config_getDMAccountConfiguration(int32_t *version, const char **accountRoot) {
    if (version != nullptr) *version = QXA_Config_getEnum("dmversion");
    if (accountRoot != nullptr) *accountRoot = QXA_Config_getStr(kAccountRootKey);
}

// The order matters: setting dmserver to 1 makes dmserverConfigCB write its own placeholder name,
// and the caller's name then replaces it. The other way round the caller's name would be lost. A
// null name fails after dmserver has already changed.
uint16_t QXA_Config_setIsUsingWEDMServer(uint32_t flag, const char *placeHolderName) {
    const uint16_t result = QXA_Config_setEnum("dmserver", flag != 0 ? 1 : 0);
    if (result != QXA_ERR_OK) return result;
    return QXA_Config_setStr("wedm_place_holder_name", placeHolderName);
}

// Catches what the setters let through: "112" is a valid dmversion to them and is refused only
// here. The defaults, "./DMAcc" and "12", pass.
uint16_t QXA_Config_checkConfiguration(void) {
    const char *root = QXA_Config_getStr(kAccountRootKey);
    if (root != nullptr && QXA_PL_strcmp(root, kDm11AccountRoot) == 0) return QXA_ERR_INVALID_ARG;
    if (QXA_Config_getEnum("dmversion") == kDmVersion112) {
        QXA_LOG_ERROR(kLog, "DM 1.1.2 is not supported\n");
        return QXA_ERR_INVALID_ARG;
    }
    if (root == nullptr || root[0] == '\0') {
        QXA_LOG_ERROR(kLog, "DM Account root must be specified\n");
        return QXA_ERR_INVALID_ARG;
    }
    return QXA_ERR_OK;
}

// Called by setItemValue after a new dmserver value is stored; the case numbers are those of
// kDmServerValues. The default "any" changes nothing, which matters during initialisation, since
// "wedm_place_holder_name" is added later than dmserver and could not be found yet.
uint16_t dmserverConfigCB(QXA_ConfigItem *item) {
    switch (valueOf(item)) {
        case 1: {
            const uint16_t result = QXA_Config_setStr("wedm_place_holder_name", "IBM");
            // The second key is set only if the first succeeded, and the first error becomes the
            // result of setting dmserver.
            return result != QXA_ERR_OK ? result : QXA_Config_setIBool("dmacc_name_is_optional", 1);
        }
        case 2:
            return QXA_Config_setIBool("allow_bootstrap_overwrite_account", 1);
        default:
            return QXA_ERR_OK;
    }
}

// Prints the defaults from the key table, not the current values, so the output does not depend on
// what has been set.
void QXA_Config_usage(void) {
    QXA_ConfigItem **buckets = store();
    if (buckets == nullptr) return;
    forEachItem(buckets, [](QXA_ConfigItem *item) {
        // Returning from the lambda skips this one key; the walk goes on with the next.
        if ((item->flags & QXA_CONFIG_HIDDEN) != 0) return;
        // A key's own usage text takes the place of the form derived from its kind, as with
        // "maxnetretries=<number of retries>".
        if (item->usage != nullptr) {
            writeUsageLine("%s\t(default=%s)\n", item->usage, item->defaultValue);
            return;
        }
        switch (item->type) {
            case QXA_CONFIG_TEXT:
                writeUsageLine("%s=<value>\t(default=%s)\n", item->name, item->defaultValue);
                break;
            case QXA_CONFIG_BOOL:
                writeUsageLine("%s=[t|f]\t(default=%s)\n", item->name, item->defaultValue);
                break;
            case QXA_CONFIG_U32:
                writeUsageLine("%s=<number>\t(default=%s)\n", item->name, item->defaultValue);
                break;
            default: {
                char names[kChoicesSize];
                // Alternative spellings are listed as well, so pcdataopaque shows
                // [string|str|cdata].
                joinNames(item->values, "|", names, sizeof(names));
                writeUsageLine("%s=[%s]\t(default=%s)\n", item->name, names, item->defaultValue);
                break;
            }
        }
    });
}

void QXA_Config_dumpConfiguration(void) {
    QXA_LOG_VERBOSE(kLog, "+QXA_Config_dumpConfiguration\n");
    QXA_ConfigItem **buckets = store();
    if (buckets == nullptr) {
        QXA_LOG_VERBOSE(kLog, "config context is null\n");
    } else {
        // Unlike the usage text, this shows current values and includes the hidden keys.
        forEachItem(buckets, [](QXA_ConfigItem *item) {
            switch (item->type) {
                case QXA_CONFIG_TEXT: {
                    const char *text = reinterpret_cast<const char *>(item->value);
                    QXA_LOG_VERBOSE(kLog, "%s=%s\n", item->name, text != nullptr ? text : "[null]");
                    break;
                }
                case QXA_CONFIG_BOOL:
                    QXA_LOG_VERBOSE(kLog, "%s=%s\n", item->name,
                                    item->value != 0 ? "True" : "False");
                    break;
                case QXA_CONFIG_U32:
                    QXA_LOG_VERBOSE(kLog, "%s=%d\n", item->name, static_cast<int>(item->value));
                    break;
                default: {
                    // Shows the canonical name rather than the spelling used to set the key, or
                    // "[null]" for a number that its table lacks.
                    const char *name = canonicalName(item->values, valueOf(item));
                    QXA_LOG_VERBOSE(kLog, "%s=%s\n", item->name, name != nullptr ? name : "[null]");
                    break;
                }
            }
        });
    }
    QXA_LOG_VERBOSE(kLog, "-QXA_Config_dumpConfiguration\n");
}

}  // extern "C"
