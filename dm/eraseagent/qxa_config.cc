// The engine configuration of the lock-and-wipe client's engine: its 37 keys with their types,
// flags and defaults declared in the keyed store (qxa_utl_config.h) kept in the core context, and
// the engine's configuration calls (engine/core/config.h) as wrappers over that store.
#include "dm/sdk/source/engine/core/config.h"

#include "dm/eraseagent/qxa_utl_config.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// Declares the engine's settings as one table, builds the store from it and publishes that store
// in the core context, where the wrappers look it up again on each call. QXA_Config_init has to
// run before the getters give real values, and before the engine starts, because the store then
// refuses defaults for keys that lack the after-start flag. A change of dmserver comes back
// through dmserverConfigCB, which sets dependent keys by the same wrappers. The account calls near
// the end store version and root first and check the pair afterwards.
constexpr int32_t kLog = E_QXA_COMPONENT_UTIL;
constexpr const char *kAccountRootKey = "12accountroot";
constexpr const char *kDm11AccountRoot = "./SyncML/DMAcc";
constexpr int32_t kDmVersion112 = 1;

const QXA_UTL_configValue kAccountsAllowedValues[] = {{"single", 0}, {"multi", 1}, {nullptr, -1}};
const QXA_UTL_configValue kAlternativeDlValues[] = {{"dlota", 0}, {"harbor", 1}, {nullptr, -1}};
const QXA_UTL_configValue kDmServerValues[] = {
    {"any", 0}, {"wedm", 1}, {"carrier2", 2}, {"carrier3", 3}, {nullptr, -1}};
// Several names may share a value, and the first one listed is the name read back: setting "1.2"
// stores 2, and QXA_Config_getStr then gives "12". The row with the null name ends each of these
// tables; its -1 is not what the searches test.
const QXA_UTL_configValue kDmVersionValues[] = {
    {"112", 1}, {"1.1.2", 1}, {"12", 2}, {"1.2", 2}, {nullptr, -1}};
const QXA_UTL_configValue kEncodeValues[] = {{"xml", 0}, {"wbxml", 1}, {nullptr, -1}};
const QXA_UTL_configValue kNotifValues[] = {
    {"disabled", 0}, {"reverify", 1}, {"resetnonce", 2}, {"strict", 3}, {nullptr, -1}};
const QXA_UTL_configValue kPcdataOpaqueValues[] = {
    {"string", 0}, {"str", 0}, {"cdata", 1}, {nullptr, -1}};
const QXA_UTL_configValue kAuthTypeValues[] = {{"syncml:auth-none", 0},
                                               {"syncml:auth-basic", 1},
                                               {"syncml:auth-md5", 2},
                                               {"syncml:auth-MAC", 3},
                                               {nullptr, -1}};

// T, B, N and E go in the type column of the key table, H and S in the flags column, where the
// store tests them as bits.
constexpr uint32_t T = QXA_UTL_CONFIG_TEXT;
constexpr uint32_t B = QXA_UTL_CONFIG_BOOL;
constexpr uint32_t N = QXA_UTL_CONFIG_U32;
constexpr uint32_t E = QXA_UTL_CONFIG_ENUM;
constexpr uint32_t H = QXA_UTL_CONFIG_HIDDEN;
constexpr uint32_t S = QXA_UTL_CONFIG_AFTER_START;

// One row of arguments for QXA_UTL_config_add, in nearly its parameter order. The store keeps
// these pointers without copying the texts, so whatever a row points to must live as long as the
// store does; literals and the constant tables above do.
struct KeyDefinition {
    const char *name;
    uint32_t type;
    uint32_t flags;
    const char *usage;
    const char *defaultValue;
    const QXA_UTL_configValue *values;
    const char *alias;
    QXA_UTL_configChangeFunc onChange;
};

// The keys, in declaration order. The lowest server authentication a session accepts, when
// neither the account nor the tree names one, is MD5 digest: a server that authenticates itself
// with nothing may not run the lock and wipe operations.
const KeyDefinition kKeys[] = {
    {"abort_if_client_command_failed", B, 0, nullptr, "False", nullptr, nullptr, nullptr},
    {"absurl", B, 0, nullptr, "False", nullptr, nullptr, nullptr},
    {"accountsallowed", E, 0, nullptr, "multi", kAccountsAllowedValues, nullptr, nullptr},
    {"allowchallangepkg1", B, 0, nullptr, "False", nullptr, "chalinpkg1", nullptr},
    {"allow_bootstrap_overwrite_account", B, S, nullptr, "False", nullptr, nullptr, nullptr},
    {"alternativeDL", E, S, nullptr, "dlota", kAlternativeDlValues, nullptr, nullptr},
    {"dd_version_check", B, 0, nullptr, "True", nullptr, nullptr, nullptr},
    {"dmacc_name_is_optional", B, 0, nullptr, "False", nullptr, nullptr, nullptr},
    {"12accountroot", T, 0, nullptr, "./DMAcc", nullptr, nullptr, nullptr},
    {"dmserver", E, 0, nullptr, "any", kDmServerValues, nullptr, dmserverConfigCB},
    {"dmversion", E, 0, nullptr, "12", kDmVersionValues, nullptr, nullptr},
    {"enable_tnds", B, 0, nullptr, "True", nullptr, nullptr, nullptr},
    {"encode", E, 0, nullptr, "wbxml", kEncodeValues, nullptr, nullptr},
    {"if_range_instead_of_if_match", B, 0, nullptr, "True", nullptr, nullptr, nullptr},
    {"ignore_missing_etag", B, 0, nullptr, "False", nullptr, nullptr, nullptr},
    {"installnotifysuccessonly", B, 0, nullptr, "False", nullptr, nullptr, nullptr},
    {"isAllow212WithHMAC", B, H, nullptr, "False", nullptr, nullptr, nullptr},
    {"isForceB64EncodeBinDataOverWBXML", B, 0, nullptr, "False", nullptr, nullptr, nullptr},
    {"isUseSequentialNonces", B, H, nullptr, "False", nullptr, nullptr, nullptr},
    {"isServerAuthRequired", B, H, nullptr, "True", nullptr, nullptr, nullptr},
    {"is_client_nonce_per_message", B, 0, nullptr, "True", nullptr, nullptr, nullptr},
    {"is_server_nonce_per_message", B, 0, nullptr, "True", nullptr, nullptr, nullptr},
    {"maxmsgsize", N, 0, "maxmsgsize=<max_message_size>", "32768", nullptr, nullptr, nullptr},
    {"maxnetretries", N, 0, "maxnetretries=<number of retries>", "3", nullptr, nullptr, nullptr},
    {"maxobjsize", N, 0, "maxobjsize=<max_object_size>", "100000", nullptr, nullptr, nullptr},
    {"max_server_auth_type", E, H, nullptr, "syncml:auth-MAC", kAuthTypeValues, nullptr, nullptr},
    {"min_server_auth_type", E, H, nullptr, "syncml:auth-md5", kAuthTypeValues, nullptr, nullptr},
    {"notif", E, 0, nullptr, "resetnonce", kNotifValues, nullptr, nullptr},
    {"pcdataopaque", E, 0, nullptr, "cdata", kPcdataOpaqueValues, nullptr, nullptr},
    {"pkgurl_is_always_dd", B, 0, nullptr, "False", nullptr, nullptr, nullptr},
    {"reduced_http_errors", B, 0, nullptr, "False", nullptr, nullptr, nullptr},
    {"server_202_unsupported", B, 0, nullptr, "False", nullptr, nullptr, nullptr},
    {"session_id_as_dec", B, 0, nullptr, "False", nullptr, nullptr, nullptr},
    {"simultaneous_sessions_disabled", B, S, nullptr, "False", nullptr, nullptr, nullptr},
    {"swap_cp_peers", B, 0, nullptr, "False", nullptr, nullptr, nullptr},
    {"wedm_place_holder_name", T, 0, nullptr, "", nullptr, nullptr, nullptr},
    {"use_extended_fumo_status_codes", B, 0, nullptr, "False", nullptr, nullptr, nullptr},
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == 37, "the engine declares 37 keys");

// Null until QXA_Config_init has published a store and again after QXA_Config_term. The store's
// functions accept null: getters then give null or 0, and the typed setters give 0x6500.
QXA_UTL_config *store() {
    return static_cast<QXA_UTL_config *>(QXA_CORE_Context_getConfigContext());
}

}  // namespace

extern "C" {

uint16_t QXA_Config_init(void) {
    if (QXA_CORE_Context_get() == nullptr) return QXA_ERR_NO_CONTEXT;
    // A second init starts over: the old store is freed with all values set since, and the
    // defaults apply again.
    if (store() != nullptr) QXA_Config_term();
    QXA_UTL_config *config = QXA_UTL_config_init(QXA_CORE_Mutex_get());
    if (config == nullptr) return QXA_ERR_NO_MEMORY;
    // The store is published before the keys are added because a default may run a change
    // callback, and dmserverConfigCB reaches the store only through the core context.
    QXA_CORE_Context_setConfigContext(config);
    // A refused default keeps its key with a zero value; but a key missing for want of memory
    // would read 0 (isServerAuthRequired false, a zero message size), so that fails the store.
    for (const KeyDefinition &key : kKeys) {
        const uint16_t result =
            QXA_UTL_config_add(config, key.name, key.type, key.flags, key.usage, key.defaultValue,
                               key.values, key.alias, key.onChange);
        // Running out of memory can also come from copying a text default, after the key was
        // linked; dropping the whole store covers both cases. Other refusals pass, so the loop
        // goes on to the next key.
        if (result == QXA_ERR_NO_MEMORY) {
            QXA_Config_term();
            return QXA_ERR_NO_MEMORY;
        }
    }
    return QXA_ERR_OK;
}

void QXA_Config_term(void) {
    QXA_UTL_config *config = store();
    if (config == nullptr) return;
    // The context lets go of the store before the memory is freed, so a later lookup finds null
    // and not a dangling pointer. The core mutex given to the store is not freed with it.
    QXA_CORE_Context_setConfigContext(nullptr);
    QXA_UTL_config_term(config);
}

void QXA_Config_usage(void) { QXA_UTL_config_usage(store()); }

void QXA_Config_dumpConfiguration(void) { QXA_UTL_config_dumpConfiguration(store()); }

// Returns 1 when the name belongs to a key that may be set, with the outcome in *result, and 0 for
// an unknown or hidden key, leaving *result as it was.
int QXA_Config_setValue(const char *name, const char *text, uint16_t *result) {
    return QXA_UTL_config_setValue(store(), name, text, result);
}

uint16_t QXA_Config_setStr(const char *name, const char *text) {
    return QXA_UTL_config_setStr(store(), name, text);
}

uint16_t QXA_Config_setIBool(const char *name, uint32_t flag) {
    return QXA_UTL_config_setIBool(store(), name, flag);
}

uint16_t QXA_Config_setIU32(const char *name, uint32_t number) {
    return QXA_UTL_config_setIU32(store(), name, number);
}

uint16_t QXA_Config_setEnum(const char *name, int32_t value) {
    return QXA_UTL_config_setEnum(store(), name, value);
}

const char *QXA_Config_getStr(const char *name) { return QXA_UTL_config_getStr(store(), name); }

uint32_t QXA_Config_getIBool(const char *name) { return QXA_UTL_config_getIBool(store(), name); }

uint32_t QXA_Config_getIU32(const char *name) { return QXA_UTL_config_getIU32(store(), name); }

int32_t QXA_Config_getEnum(const char *name) { return QXA_UTL_config_getEnum(store(), name); }

// The values stay stored even when the final check refuses them. Version 2 is turned into "12" and
// stored as 2; version 1 becomes "112", is stored as 1 and then fails the check. Once the engine
// runs, the first setter already returns 0x6500 and the root is not touched.
uint16_t QXA_Config_setDMAccountConfiguration(int32_t version, const char *accountRoot) {
    uint16_t result = QXA_Config_setEnum("dmversion", version);
    if (result != QXA_ERR_OK) return result;
    result = QXA_Config_setStr(kAccountRootKey, accountRoot);
    if (result != QXA_ERR_OK) return result;
    return QXA_Config_checkConfiguration();
}

uint16_t QXA_Config_checkConfiguration(void) {
    const char *root = QXA_Config_getStr(kAccountRootKey);
    // The null test matters when there is no store: root is then null and the version reads 0, so
    // the first two tests pass and the empty-root test below gives the refusal.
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

// Called by the store's setter after the new dmserver value is in place and while the store's lock
// is still held, so the setters used here take that lock again on the same thread. What this
// returns becomes the result of setting dmserver. Going back to "any" does not undo the dependent
// keys.
uint16_t dmserverConfigCB(QXA_ConfigItem *item) {
    // The numbers are those of kDmServerValues: "wedm" is 1 and "carrier2" is 2, while "any" and
    // "carrier3" have no dependent keys.
    switch (static_cast<int32_t>(static_cast<uint32_t>(item->value))) {
        case 1: {
            const uint16_t result = QXA_Config_setStr("wedm_place_holder_name", "IBM");
            return result != QXA_ERR_OK ? result : QXA_Config_setIBool("dmacc_name_is_optional", 1);
        }
        case 2:
            return QXA_Config_setIBool("allow_bootstrap_overwrite_account", 1);
        default:
            return QXA_ERR_OK;
    }
}

}  // extern "C"
