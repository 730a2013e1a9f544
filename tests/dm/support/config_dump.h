// The lines the engine's configuration dump writes, for the tests of both engine releases: the
// 37 keys in the dump's order, each as "name=value\n", between the dump's entry and exit lines.
// A test names only the values its store holds apart from the keys' creation values, so that the
// list of keys is written once.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace tavi::test::dm {

// Every key with the text the dump shows right after the store is created, in the dump's order.
inline constexpr std::pair<const char *, const char *> kDumpedKeys[] = {
    {"12accountroot", "./DMAcc"},
    {"abort_if_client_command_failed", "False"},
    {"absurl", "False"},
    {"accountsallowed", "multi"},
    {"allow_bootstrap_overwrite_account", "False"},
    {"allowchallangepkg1", "False"},
    {"alternativeDL", "dlota"},
    {"dd_version_check", "True"},
    {"dmacc_name_is_optional", "False"},
    {"dmserver", "any"},
    {"dmversion", "12"},
    {"enable_tnds", "True"},
    {"encode", "wbxml"},
    {"if_range_instead_of_if_match", "True"},
    {"ignore_missing_etag", "False"},
    {"installnotifysuccessonly", "False"},
    {"isAllow212WithHMAC", "False"},
    {"isForceB64EncodeBinDataOverWBXML", "False"},
    {"isServerAuthRequired", "True"},
    {"isUseSequentialNonces", "False"},
    {"is_client_nonce_per_message", "True"},
    {"is_server_nonce_per_message", "True"},
    {"max_server_auth_type", "syncml:auth-MAC"},
    {"maxmsgsize", "32768"},
    {"maxnetretries", "3"},
    {"maxobjsize", "100000"},
    {"min_server_auth_type", "syncml:auth-md5"},
    {"notif", "resetnonce"},
    {"pcdataopaque", "cdata"},
    {"pkgurl_is_always_dd", "False"},
    {"reduced_http_errors", "False"},
    {"server_202_unsupported", "False"},
    {"session_id_as_dec", "False"},
    {"simultaneous_sessions_disabled", "False"},
    {"swap_cp_peers", "False"},
    {"use_extended_fumo_status_codes", "False"},
    {"wedm_place_holder_name", ""},
};

// The dump's lines from "+function" to "-function", with the keys that `changed` names showing
// its values instead (a name that is not a key fails the calling test).
inline std::vector<std::string> dumpLines(
    const char *function, std::initializer_list<std::pair<const char *, const char *>> changed) {
    std::vector<std::string> lines{std::string("+") + function + "\n"};
    for (const auto &[name, value] : kDumpedKeys) {
        std::string shown = value;
        for (const auto &[changedName, changedValue] : changed) {
            if (std::string(changedName) == name) shown = changedValue;
        }
        lines.push_back(std::string(name) + "=" + shown + "\n");
    }
    for (const auto &[changedName, changedValue] : changed) {
        bool known = false;
        for (const auto &key : kDumpedKeys) known = known || std::string(changedName) == key.first;
        if (!known) ADD_FAILURE() << changedName << " is not a configuration key";
    }
    lines.push_back(std::string("-") + function + "\n");
    return lines;
}

}  // namespace tavi::test::dm
