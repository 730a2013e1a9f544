// The lines the engine's configuration dump and usage list write, for the tests of both engine
// releases. The dump: the 37 keys in the dump's order, each as "name=value\n", between the dump's
// entry and exit lines. The usage list: the 32 keys that are not hidden, each as
// "name=<choices>\t(default=<text>)\n". A test names only what its release or its store shows
// apart from the lists here, so that the lists of keys are written once.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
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

// The names and texts of `keys` in their order, each name that `changed` lists with its text
// from there; a changed name that `keys` lacks fails the calling test as not being `what`.
template <size_t N>
std::vector<std::pair<std::string, std::string>> withChanges(
    const std::pair<const char *, const char *> (&keys)[N],
    std::initializer_list<std::pair<const char *, const char *>> changed, const char *what) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &[name, value] : keys) {
        std::string shown = value;
        for (const auto &[changedName, changedValue] : changed) {
            if (std::string(changedName) == name) shown = changedValue;
        }
        out.emplace_back(name, shown);
    }
    for (const auto &[changedName, changedValue] : changed) {
        bool known = false;
        for (const auto &key : keys) known = known || std::string(changedName) == key.first;
        if (!known) ADD_FAILURE() << changedName << " is not " << what;
    }
    return out;
}

// The dump's lines from "+function" to "-function", with the keys that `changed` names showing
// its values instead (a name that is not a key fails the calling test).
inline std::vector<std::string> dumpLines(
    const char *function, std::initializer_list<std::pair<const char *, const char *>> changed) {
    std::vector<std::string> lines{std::string("+") + function + "\n"};
    for (const auto &[name, shown] : withChanges(kDumpedKeys, changed, "a configuration key")) {
        lines.push_back(name + "=" + shown + "\n");
    }
    lines.push_back(std::string("-") + function + "\n");
    return lines;
}

// Every key the usage list shows, with what follows its "name=" in the engine's own release, in
// the list's order.
inline constexpr std::pair<const char *, const char *> kUsageKeys[] = {
    {"12accountroot", "<value>\t(default=./DMAcc)"},
    {"abort_if_client_command_failed", "[t|f]\t(default=False)"},
    {"absurl", "[t|f]\t(default=False)"},
    {"accountsallowed", "[single|multi]\t(default=multi)"},
    {"allow_bootstrap_overwrite_account", "[t|f]\t(default=False)"},
    {"allowchallangepkg1", "[t|f]\t(default=False)"},
    {"alternativeDL", "[dlota|harbor]\t(default=dlota)"},
    {"dd_version_check", "[t|f]\t(default=True)"},
    {"dmacc_name_is_optional", "[t|f]\t(default=False)"},
    {"dmserver", "[any|wedm|carrier2]\t(default=any)"},
    {"dmversion", "[112|1.1.2|12|1.2]\t(default=12)"},
    {"enable_tnds", "[t|f]\t(default=True)"},
    {"encode", "[xml|wbxml]\t(default=wbxml)"},
    {"if_range_instead_of_if_match", "[t|f]\t(default=True)"},
    {"ignore_missing_etag", "[t|f]\t(default=False)"},
    {"installnotifysuccessonly", "[t|f]\t(default=False)"},
    {"isForceB64EncodeBinDataOverWBXML", "[t|f]\t(default=False)"},
    {"is_client_nonce_per_message", "[t|f]\t(default=True)"},
    {"is_server_nonce_per_message", "[t|f]\t(default=True)"},
    {"maxmsgsize", "<max_message_size>\t(default=3000)"},
    {"maxnetretries", "<number of retries>\t(default=3)"},
    {"maxobjsize", "<max_object_size>\t(default=100000)"},
    {"notif", "[disabled|strict|resetnonce|reverify]\t(default=resetnonce)"},
    {"pcdataopaque", "[string|str|cdata]\t(default=cdata)"},
    {"pkgurl_is_always_dd", "[t|f]\t(default=False)"},
    {"reduced_http_errors", "[t|f]\t(default=False)"},
    {"server_202_unsupported", "[t|f]\t(default=False)"},
    {"session_id_as_dec", "[t|f]\t(default=False)"},
    {"simultaneous_sessions_disabled", "[t|f]\t(default=False)"},
    {"swap_cp_peers", "[t|f]\t(default=False)"},
    {"use_extended_fumo_status_codes", "[t|f]\t(default=False)"},
    {"wedm_place_holder_name", "<value>\t(default=)"},
};

// The usage list's lines, each after `indent`, with the keys that `changed` names showing its
// text after "name=" instead (a name that is not in the list fails the calling test).
inline std::vector<std::string> usageLines(
    const char *indent, std::initializer_list<std::pair<const char *, const char *>> changed) {
    std::vector<std::string> lines;
    for (const auto &[name, shown] : withChanges(kUsageKeys, changed, "a key of the usage list")) {
        lines.push_back(indent + name + "=" + shown + "\n");
    }
    return lines;
}

}  // namespace tavi::test::dm
