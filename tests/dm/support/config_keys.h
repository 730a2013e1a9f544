// The configuration store's 37 keys as the engine's own release defines them, for the tests of
// both engine releases: each key's kind, flags, default, value names, alias and usage text, and a
// valid other value with what the store makes of it. The lock-and-wipe release's test names only
// the rows its release defines apart (withRowChanges), so that the keys are written once.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tavi::test::dm {

struct ConfigKey {
    const char *name;
    char kind;                 // 'T' text, 'B' boolean, 'N' number, 'E' enumeration
    bool hidden;               // refused by the setters
    bool afterStart;           // may still change once the protocol engine has started
    const char *defaultText;   // the store's default text
    int64_t defaultWord;       // boolean, number or enumeration value after creation
    const char *values;        // the value table's names joined by '|', or null
    const char *alias;         // a second name of the key, or null
    const char *usage;         // the key's own usage text, or null
    const char *otherText;     // a valid other text, set to test the setter
    int64_t otherWord;         // its word value (text keys: unused)
    const char *otherReadsAs;  // getStr after the set (text and enumeration keys), else null
};

inline constexpr const char *kAuthTypes =
    "syncml:auth-none|syncml:auth-basic|syncml:auth-md5|syncml:auth-MAC";

// In the store's creation order.
inline constexpr ConfigKey kConfigKeys[] = {
    {"abort_if_client_command_failed", 'B', false, false, "False", 0, nullptr, nullptr, nullptr,
     "t", 1, nullptr},
    {"absurl", 'B', false, false, "False", 0, nullptr, nullptr, nullptr, "True", 1, nullptr},
    {"accountsallowed", 'E', false, false, "multi", 1, "single|multi", nullptr, nullptr, "single",
     0, "single"},
    {"allowchallangepkg1", 'B', false, false, "False", 0, nullptr, "chalinpkg1", nullptr, "T", 1,
     nullptr},
    {"allow_bootstrap_overwrite_account", 'B', false, true, "False", 0, nullptr, nullptr, nullptr,
     "true", 1, nullptr},
    {"alternativeDL", 'E', false, true, "dlota", 0, "dlota|harbor", nullptr, nullptr, "harbor", 1,
     "harbor"},
    {"dd_version_check", 'B', false, false, "True", 1, nullptr, nullptr, nullptr, "f", 0, nullptr},
    {"dmacc_name_is_optional", 'B', false, false, "False", 0, nullptr, nullptr, nullptr, "True", 1,
     nullptr},
    {"12accountroot", 'T', false, false, "./DMAcc", 0, nullptr, nullptr, nullptr, "./Other", 0,
     "./Other"},
    {"dmserver", 'E', false, false, "any", 0, "any|wedm|carrier2", nullptr, nullptr, "carrier2", 2,
     "carrier2"},
    {"dmversion", 'E', false, false, "12", 2, "112|1.1.2|12|1.2", nullptr, nullptr, "1.1.2", 1,
     "112"},
    {"enable_tnds", 'B', false, false, "True", 1, nullptr, nullptr, nullptr, "False", 0, nullptr},
    {"encode", 'E', false, false, "wbxml", 1, "xml|wbxml", nullptr, nullptr, "xml", 0, "xml"},
    {"if_range_instead_of_if_match", 'B', false, false, "True", 1, nullptr, nullptr, nullptr, "F",
     0, nullptr},
    {"ignore_missing_etag", 'B', false, false, "False", 0, nullptr, nullptr, nullptr, "T", 1,
     nullptr},
    {"installnotifysuccessonly", 'B', false, false, "False", 0, nullptr, nullptr, nullptr, "T", 1,
     nullptr},
    {"isAllow212WithHMAC", 'B', true, false, "False", 0, nullptr, nullptr, nullptr, "True", 1,
     nullptr},
    {"isForceB64EncodeBinDataOverWBXML", 'B', false, false, "False", 0, nullptr, nullptr, nullptr,
     "T", 1, nullptr},
    {"isUseSequentialNonces", 'B', true, false, "False", 0, nullptr, nullptr, nullptr, "True", 1,
     nullptr},
    {"isServerAuthRequired", 'B', true, false, "True", 1, nullptr, nullptr, nullptr, "False", 0,
     nullptr},
    {"is_client_nonce_per_message", 'B', false, false, "True", 1, nullptr, nullptr, nullptr, "F", 0,
     nullptr},
    {"is_server_nonce_per_message", 'B', false, false, "True", 1, nullptr, nullptr, nullptr, "F", 0,
     nullptr},
    {"maxmsgsize", 'N', false, false, "3000", 3000, nullptr, nullptr,
     "maxmsgsize=<max_message_size>", "10000", 10000, nullptr},
    {"maxnetretries", 'N', false, false, "3", 3, nullptr, nullptr,
     "maxnetretries=<number of retries>", "0", 0, nullptr},
    {"maxobjsize", 'N', false, false, "100000", 100000, nullptr, nullptr,
     "maxobjsize=<max_object_size>", "4294967295", 4294967295LL, nullptr},
    {"max_server_auth_type", 'E', true, false, "syncml:auth-MAC", 3, kAuthTypes, nullptr, nullptr,
     "syncml:auth-md5", 2, nullptr},
    {"min_server_auth_type", 'E', true, false, "syncml:auth-none", 0, kAuthTypes, nullptr, nullptr,
     "syncml:auth-basic", 1, nullptr},
    {"notif", 'E', false, false, "resetnonce", 2, "disabled|strict|resetnonce|reverify", nullptr,
     nullptr, "strict", 3, "strict"},
    {"pcdataopaque", 'E', false, false, "cdata", 1, "string|str|cdata", nullptr, nullptr, "str", 0,
     "string"},
    {"pkgurl_is_always_dd", 'B', false, false, "False", 0, nullptr, nullptr, nullptr, "T", 1,
     nullptr},
    {"reduced_http_errors", 'B', false, false, "False", 0, nullptr, nullptr, nullptr, "T", 1,
     nullptr},
    {"server_202_unsupported", 'B', false, false, "False", 0, nullptr, nullptr, nullptr, "T", 1,
     nullptr},
    {"session_id_as_dec", 'B', false, false, "False", 0, nullptr, nullptr, nullptr, "T", 1,
     nullptr},
    {"simultaneous_sessions_disabled", 'B', false, true, "False", 0, nullptr, nullptr, nullptr, "T",
     1, nullptr},
    {"swap_cp_peers", 'B', false, false, "False", 0, nullptr, nullptr, nullptr, "T", 1, nullptr},
    {"wedm_place_holder_name", 'T', false, false, "", 0, nullptr, nullptr, nullptr, "holder", 0,
     "holder"},
    {"use_extended_fumo_status_codes", 'B', false, false, "False", 0, nullptr, nullptr, nullptr,
     "T", 1, nullptr},
};

// The rows of `keys` in their order, each one whose name `changed` lists replaced by that row;
// a changed row whose name `keys` lacks fails the calling test.
template <size_t N>
std::vector<ConfigKey> withRowChanges(const ConfigKey (&keys)[N],
                                      std::initializer_list<ConfigKey> changed) {
    std::vector<ConfigKey> out(keys, keys + N);
    for (const ConfigKey &row : changed) {
        bool known = false;
        for (ConfigKey &key : out) {
            if (std::string(key.name) != row.name) continue;
            key = row;
            known = true;
        }
        if (!known) ADD_FAILURE() << row.name << " is not a configuration key";
    }
    return out;
}

}  // namespace tavi::test::dm
