// Pieces the lock-and-wipe application's tests share: the marker of the visible definitions that
// stand in for the Java side of the bridge, a tree cipher that copies its input through, the data
// root with the package's directory, and the application's management tree.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "tests/dm/support/lawmo_tree.h"
#include "tests/dm/support/tree_text.h"

// A definition of the program that takes the place of the bridge's function of that name.
#define TEST_STAND_IN extern "C" __attribute__((visibility("default")))

namespace law_app_test {

// The tree cipher's stand-in: the output is the input (16 when it does not fit, as the bridge
// answers then).
inline uint16_t copyThrough(const uint8_t *in, uint32_t length, uint8_t *out, uint32_t *outLength) {
    if (length > *outLength) return 16;
    if (length > 0) memcpy(out, in, length);
    *outLength = length;
    return 0;
}

// A fresh data root below TAVI_TEST_TMPDIR (else /tmp) named after prefix, holding the package's
// directory (0700), made the application's data root (TAVI_ERASEAGENT_DATA_ROOT); "" when a
// directory could not be made.
inline std::string makeDataRoot(const std::string &prefix, const std::string &package) {
    const char *tmp = getenv("TAVI_TEST_TMPDIR");
    std::string root = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
    if (mkdtemp(root.data()) == nullptr) return std::string();
    if (mkdir((root + "/" + package).c_str(), 0700) != 0) return std::string();
    setenv("TAVI_ERASEAGENT_DATA_ROOT", root.c_str(), 1);
    return root;
}

// The application's tree: the Lock And Wipe object (LAWMOConfig only with withLawmoConfig),
// ./DevInfo with DevId, Mod and Ext/HBR/Msisdn (empty: the external nodes answer them), the
// HarborUser account's empty client credentials, ./Ext with the proxies and the DMAuth user name
// and password, and the wipe password under ./DevDetail/Ext/HBR_WIPE.
inline std::string applicationTreeText(bool withLawmoConfig, const std::string &user,
                                       const std::string &password,
                                       const std::string &wipePassword) {
    using tavi::test::dm::leaf;
    using tavi::test::dm::node;
    tavi::test::dm::LawmoShape lawmo;
    lawmo.withConfig = withLawmoConfig;
    const std::string devInfo = node("DevInfo", leaf("DevId", "") + leaf("Mod", "") +
                                                    node("Ext", node("HBR", leaf("Msisdn", ""))));
    const std::string dmAcc = node(
        "DMAcc", node("HarborUser", node("AppAuth", node("ClCred", leaf("AAuthName", "") +
                                                                       leaf("AAuthSecret", "")))));
    const std::string ext =
        node("Ext", leaf("DMProxy", "") + leaf("DLProxy", "") +
                        node("DMAuth", leaf("username", user) + leaf("password", password)));
    const std::string devDetail =
        node("DevDetail", node("Ext", node("HBR_WIPE", leaf("Password", wipePassword))));
    return tavi::test::dm::treeFileText(tavi::test::dm::lawmoSubtree(lawmo) + devInfo + dmAcc +
                                        ext + devDetail);
}

}  // namespace law_app_test
