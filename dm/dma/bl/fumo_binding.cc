// The firmware-update client's binding to the engine: the operator's engine settings, Basic
// authentication from the tree, the device's leaves served from Java instead of the tree file, the
// management object with the client's callbacks, and the session-state observer that turns session
// ends into framework events for the FUMO machine.
#include "dm/dma/bl/fumo_binding.h"

#include <string.h>

#include "dm/dma/bl/dma_mmi.h"
#include "dm/dma/bl/fumo_act_common.h"
#include "dm/dma/core/dma_engine.h"
#include "dm/dma/core/dma_names.h"
#include "dm/dma/bl/fumo_bridge.h"
#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/core/qxa_downloader.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/engine/tdm/sess/sess_process.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "dm/sdk/source/platform/qxa_pl.h"

// Null until DMA_harbor_fumo_postInit creates the object, and null again if that creation fails.
// Code that uses it has to allow for null, as onDmSession does by counting no actions.
QXA_FUMO_Instance *fumoMO = nullptr;
// Set to 0 or 1 by DMA_harbor_qxa_init. In setBasicAuthFromTree it decides whether an unreadable
// password node is logged.
int g_debug_qxa = 0;

namespace {

// HTTP authentication level Basic.
constexpr int32_t kAuthBasic = 1;
// Node-name buffers, and the largest stored client password (plus its terminator).
constexpr size_t kNodeNameSize = 1024;
// Also sizes the stack buffers that hold the password, which are wiped before their functions
// return.
constexpr size_t kClientPasswordSize = 1024;
// Room for 127 characters and the terminator; a longer computed password is cut by the copy in
// getComputedAuthSecret.
constexpr size_t kComputedSecretSize = 128;

// This node names a fixed account, whereas copyClientPasswordToRegistry builds its path from the
// first account it finds under ./DMAcc.
constexpr const char kAuthSecretNode[] = "./DMAcc/HarborUser/AppAuth/ClCred/AAuthSecret";
constexpr const char kAuthNameNode[] = "./DMAcc/HarborUser/AppAuth/ClCred/AAuthName";
constexpr const char kLastSessionIdNode[] = "./Ext/LastSessionID";
constexpr const char kAccountRoot[] = "./DMAcc";
// Serves as both the read context of the secret's node and the key that externalValue compares, so
// the two cannot drift apart.
constexpr const char kAuthSecretMode[] = "aauthsecret";

// The leaves served by read_external, in registration order; the mode is the read's context.
struct ExternalLeaf {
    const char *uri;
    const char *mode;
};
// The mode pointers are handed to the engine as contexts and come back in later reads, so they
// must stay valid after registration. String literals do. A new mode also needs a branch in
// externalValue, or its reads fail as illegal.
constexpr ExternalLeaf kDeviceLeaves[] = {
    {"./DevInfo/DevId", "devid"},
    {"./DevInfo/Ext/HBR/Msisdn", "msisdn"},
    {"./DevDetail/FwV", "fwversion"},
    {"./DevDetail/SwV", "swversion"},
    {"./FwUpdate/FwPkg/PkgVersion", "pkgversion"},
};

// The engine is given the address of this table, so it has static lifetime instead of living in
// DMA_harbor_fumo_postInit.
const QXA_FUMO_Callbacks kCallbacks = {onConfirmDownload, onConfirmUpdate, onExecuteUpdate};

// The computed password of getComputedAuthSecret.
char g_computedSecret[kComputedSecretSize];

// A mandatory engine setting: logs the message and reports failure when the setter failed.
bool mandatory(uint16_t result, const char *message) {
    if (result == QXA_ERR_OK) return true;
    DMA_LOGE("%s", message);
    return false;
}

// The registry string under the empty key, or false (buffer empty) when it cannot be read whole.
bool readRegistryString(const char *name, char *buffer, uint32_t size) {
    // Goes in as the buffer's capacity and comes back as the value's length. A length above the
    // capacity means the value did not fit, and it is treated like a failed read.
    uint32_t length = size;
    buffer[0] = '\0';
    if (QXA_Client_PL_Registry_getStringValue("", name, buffer, &length) != QXA_ERR_OK ||
        length > size) {
        // Cleared again because a failed or cut read may have left part of the value behind;
        // callers test the first character to see whether there is a value.
        buffer[0] = '\0';
        return false;
    }
    return true;
}

// The value a read of an external leaf serves, or null when it cannot be had.
const char *externalValue(const char *mode, bool *known) {
    *known = true;
    // The flag separates two failures that both give null: a mode nobody serves, and a known mode
    // that has no value now. read_external logs them differently. The returned text is borrowed,
    // and the reader does not free it.
    if (strcmp(mode, "devid") == 0) return harbor_fwu_utils_get_devid();
    if (strcmp(mode, "msisdn") == 0) return harbor_fwu_utils_get_msisdn();
    if (strcmp(mode, "fwversion") == 0) return harbor_fwu_ipl_get_fw_version();
    if (strcmp(mode, "swversion") == 0) return harbor_fwu_ipl_get_sw_version();
    if (strcmp(mode, "pkgversion") == 0) return harbor_fwu_ipl_get_pkg_version();
    if (strcmp(mode, kAuthSecretMode) == 0) return getComputedAuthSecret();
    *known = false;
    return nullptr;
}

// Posts an event with the engine's error as DMA_VAR_ERROR (sign-extended), or without values.
void postSessionEvent(int eventId, bool withError, int16_t lastError) {
    // A null pointer ends the list of values. Without an error this first argument is already that
    // end, and the event goes out with no values.
    DMA_Value *error = withError ? DMA_allocVarInt(DMA_VAR_ERROR, lastError) : nullptr;
    if (DMA_postEventValues(eventId, error, static_cast<DMA_Value *>(nullptr)) != 0) {
        DMA_LOGE("sessionStateCB: could not post event %#x", static_cast<unsigned>(eventId));
    }
}

void onDmSession(int32_t state, int16_t lastError) {
    if (state == QXA_SESSION_STATE_STARTED) {
        postSessionEvent(DMA_MSG_DM_STARTED, false, 0);
    } else if (state == QXA_SESSION_STATE_COMPLETE) {
        // Without the object no actions can be queried, so a completed session then counts as one
        // that brought no update.
        const uint32_t actions = fumoMO != nullptr ? QXA_FUMO_querySessionActions(fumoMO) : 0;
        if (actions == 0) {
            DMA_LOGI("no FUMO actions were performed in this session, no update package");
            // A session without firmware actions posts two events, the no-package one first and
            // the completion after it. The completion is posted in both cases, so the order tells
            // the machine about the missing package before the session is reported as over.
            postSessionEvent(DMA_MSG_DNLD_NO_PACKAGE, false, 0);
        }
        postSessionEvent(DMA_MSG_DM_COMPLETED, false, 0);
    } else if (state == QXA_SESSION_STATE_ABORTED) {
        // A cancellation and a failed client command are picked out before the general case, so
        // that they get events of their own. The three events carry the engine's error.
        if (lastError == QXA_ERR_CANCELLED) {
            DMA_LOGI("DM session has been canceled");
            postSessionEvent(DMA_MSG_DM_CANCELED, true, lastError);
        } else if (lastError == SESS_ERR_CLIENT_CMD_FAILED) {
            DMA_LOGI("DM session error with status code 500 and other errors(except 401 or 407)");
            postSessionEvent(FWU_MSG_CHECK_FOTA_ERROR, true, lastError);
        } else {
            DMA_LOGI("DM session error with other error code");
            postSessionEvent(DMA_MSG_DM_ERROR, true, lastError);
        }
    }
}

void onDownloadSession(int32_t state, int16_t lastError) {
    // Only the end by abort is turned into an event here; the start and the completion of a
    // download session pass without one.
    if (state != QXA_SESSION_STATE_ABORTED) return;
    postSessionEvent(lastError == QXA_ERR_CANCELLED ? FWU_MSG_DOWNLOAD_CANCELED : DMA_MSG_DL_ERROR,
                     true, lastError);
}

}  // namespace

extern "C" {

int DMA_harbor_qxa_init(void) {
    (void)QXA_Config_setIBool("use_extended_fumo_status_codes", 1);
    int debug = 0;
    // The variable starts at 0, so a setting that is absent and leaves it untouched means
    // debugging is off.
    dmc_qxa_registry_get_is("debug_qxa", &debug);
    g_debug_qxa = debug ? 1 : 0;
    if (!debug) {
        QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_WARNING);
    }
    uint16_t result = QXA_Config_setOMADMUserAgentName("HaRbOr/UA(DM)1.2/fota");
    // A user-agent name that cannot be set is logged and start-up goes on. The account
    // configuration and the settings marked mandatory below make the function return -1 instead.
    if (result != QXA_ERR_OK) DMA_LOGE("QXA_Config_setOMADMUserAgentName() failed (%x)", result);
    result = QXA_Config_setOMADLUserAgentName("HARBOR/2.0/fota");
    if (result != QXA_ERR_OK) DMA_LOGE("QXA_Config_setOMADLUserAgentName() failed (%x)", result);
    result = QXA_Config_setDMAccountConfiguration(2, kAccountRoot);
    if (result != QXA_ERR_OK) {
        DMA_LOGE("Could not set DM account connfiuration (error %x)", result);
        return -1;
    }
    // The chain stops at the first failure, so the settings after it are not attempted and the log
    // names the one that failed.
    const bool ok =
        mandatory(QXA_DDL_create(), "QXA_ADL_create() failed") &&
        mandatory(QXA_Config_setIU32("maxnetretries", 0), "QXA_Config_setMaxNetRetries failed") &&
        mandatory(QXA_Config_setIBool("abort_if_client_command_failed", 1),
                  "QXA_Config_setAbortIfClientCommandFailed() failed") &&
        mandatory(QXA_Config_setEnum("notif", 3), "Could not set notification verification mode") &&
        mandatory(QXA_Config_setIU32("maxmsgsize", 10000), "Could not set MaxMsgSize");
    return ok ? 0 : -1;
}

int setBasicAuthFromTree(int isDm) {
    // The letter picks the subtree: a non-zero isDm reads ./Ext/DMAuth/username and
    // ./Ext/DMAuth/password, and 0 reads the same leaves under ./Ext/DLAuth.
    const char letter = isDm ? 'M' : 'L';
    char userNode[kNodeNameSize];
    char passwordNode[kNodeNameSize];
    QXA_PL_snprintf(userNode, sizeof userNode, "./Ext/D%cAuth/username", letter);
    QXA_PL_snprintf(passwordNode, sizeof passwordNode, "./Ext/D%cAuth/password", letter);
    uint16_t error = QXA_ERR_OK;
    char *user = QXA_Tree_getStringValueDup(userNode, &error);
    // An empty user name is refused like a missing one, so the engine is not configured with half
    // a pair of credentials. The password gets the same test below.
    if (user == nullptr || error != QXA_ERR_OK || user[0] == '\0') {
        DMA_LOGE("Could not read node %s (%x)", userNode, error);
        QXA_PL_free(user);
        return -1;
    }
    char *password = QXA_Tree_getStringValueDup(passwordNode, &error);
    if (password == nullptr || error != QXA_ERR_OK || password[0] == '\0') {
        if (g_debug_qxa) DMA_LOGE("Could not read node %s (%x)", passwordNode, error);
        QXA_PL_free(user);
        // strlen needs a real string, hence the null check: this branch is also reached when the
        // read returned nothing.
        if (password != nullptr) QXA_PL_wipeFree(password, strlen(password));
        return -1;
    }
    const uint16_t result = isDm ? QXA_Config_setDMHttpAuthentication(kAuthBasic, user, password)
                                 : QXA_Config_setDLHttpAuthentication(kAuthBasic, user, password);
    // Both copies are released before the result is looked at, so success and failure share the
    // cleanup. The password is wiped over its length first, the name is simply freed.
    QXA_PL_free(user);
    QXA_PL_wipeFree(password, strlen(password));
    if (result != QXA_ERR_OK) {
        DMA_LOGE("Could not set basic authentication (error %x)", result);
        return -1;
    }
    return 0;
}

void copyClientPasswordToRegistry(void) {
    uint16_t error = QXA_ERR_OK;
    char *accounts = QXA_Tree_getStringValueDup(kAccountRoot, &error);
    if (accounts == nullptr) {
        DMA_LOGE("QXA_Tree_getStringValueDup() failed %d", error);
        return;
    }
    // Reading an interior node gives the names of its children joined by '/'. Cutting at the first
    // one keeps the first account, so "A/B" becomes "A"; a single name has no slash and stays
    // whole.
    char *slash = strchr(accounts, '/');
    if (slash != nullptr) *slash = '\0';
    char node[kNodeNameSize];
    const int written =
        QXA_PL_snprintf(node, sizeof node, "./DMAcc/%s/AppAuth/ClCred/AAuthSecret", accounts);
    QXA_PL_free(accounts);
    if (written < 0) {
        DMA_LOGE("copyClientPasswordToRegistry: account name too long");
        return;
    }
    char secret[kClientPasswordSize];
    // One byte is held back for the terminator written below. A password of up to 1023 characters
    // fits, and a longer one is logged and not stored.
    uint32_t length = sizeof secret - 1;
    error = QXA_Tree_getStringValue(node, secret, &length);
    if (error == QXA_ERR_BUFFER_TOO_SMALL) {
        DMA_LOGE("QXA_Tree_getStringValue QXA_ERR_BUFFER_OVERFLOW");
    } else if (error == QXA_ERR_OK && length > 0 && length < sizeof secret) {
        secret[length] = '\0';
        if (QXA_Client_PL_Registry_setStringValue("", "clientPassword", secret) != QXA_ERR_OK) {
            DMA_LOGE("copyClientPasswordToRegistry: could not store the client password");
        }
    }
    // Reached whether the read succeeded, failed or did not fit, so the password does not stay on
    // the stack.
    QXA_PL_wipe(secret, sizeof secret);
}

const char *getComputedAuthSecret(void) {
    uint16_t error = QXA_ERR_OK;
    char *user = QXA_Tree_getStringValueDup(kAuthNameNode, &error);
    char password[kClientPasswordSize];
    // The result is not checked because a failed read leaves the buffer empty, and an empty buffer
    // is passed on as null below.
    readRegistryString("clientPassword", password, sizeof password);
    char registrySessionId[16] = "";
    char *treeSessionId = nullptr;
    const char *sessionId = nullptr;
    // The session id comes from the registry for a push and from the tree otherwise. The actions
    // that call set_nia_session(0) therefore decide which id goes into the password. If the id
    // cannot be read, sessionId stays null.
    if (is_nia_session()) {
        if (readRegistryString("wap_session_id", registrySessionId, sizeof registrySessionId)) {
            sessionId = registrySessionId;
        }
        DMA_LOGI("LastSessionID is 0x%s", registrySessionId);
    } else {
        treeSessionId = QXA_Tree_getStringValueDup(kLastSessionIdNode, &error);
        sessionId = treeSessionId;
        DMA_LOGI("LastSessionID is  0x%s", treeSessionId != nullptr ? treeSessionId : "");
    }
    // A stored password that is missing or empty cannot give a password.
    const char *computed = harbor_fwu_utils_generate_authentication_password(
        user, password[0] != '\0' ? password : nullptr, sessionId);
    const char *result = nullptr;
    if (computed != nullptr) {
        // The result is copied to static storage so that it outlives this call. The next call
        // overwrites it, so a caller has to use it at once, as read_external does by copying it
        // out, and must not free it.
        QXA_PL_strlcpy(g_computedSecret, computed, sizeof g_computedSecret);
        result = g_computedSecret;
    } else {
        g_computedSecret[0] = '\0';
        DMA_LOGE("getComputedAuthSecret: the client password cannot be computed");
    }
    // The wipe comes after the password has been computed from this buffer, and both the success
    // and the failure path pass through it.
    QXA_PL_wipe(password, sizeof password);
    QXA_PL_free(user);
    QXA_PL_free(treeSessionId);
    return result;
}

uint16_t read_external(void *context, uint32_t offset, uint8_t *buffer, uint32_t size,
                       uint32_t *length) {
    const char *mode = static_cast<const char *>(context);
    DMA_LOGI("%s called with mode %s", "read_external", mode != nullptr ? mode : "<null>");
    bool known = false;
    const char *value = mode != nullptr ? externalValue(mode, &known) : nullptr;
    if (!known) {
        DMA_LOGE("%s: Illegal mode '%s'", "read_external", mode != nullptr ? mode : "<null>");
        return QXA_ERR_FAILURE;
    }
    if (value == nullptr) {
        DMA_LOGE("%s: no value for mode '%s'", "read_external", mode);
        return QXA_ERR_FAILURE;
    }
    const size_t full = strlen(value);
    // The length of the whole value is reported, not of the part that is copied, and it is set
    // before the size checks so that a caller whose buffer is too small learns how much it needs.
    if (length != nullptr) *length = static_cast<uint32_t>(full);
    // Reading at or past the end succeeds without writing, which also covers an empty value: the
    // length is then 0 and the buffer is left alone.
    if (offset >= full) return QXA_ERR_OK;
    const size_t part = full - offset;
    // The rest must fit in one go; nothing is copied in part. For the value "ABCDE", offset 0 with
    // size 3 fails, while offset 2 with size 3 copies "CDE" and reports length 5. No terminator is
    // added.
    if (part > size) return QXA_ERR_BUFFER_TOO_SMALL;
    if (buffer == nullptr) return QXA_ERR_BUFFER_TOO_SMALL;
    memcpy(buffer, value + offset, part);
    return QXA_ERR_OK;
}

int DMA_harbor_fumo_postInit(const char *root) {
    // Both logins are needed before anything else happens. If either is missing, no leaf is
    // registered and no object is created, so fumoMO stays null.
    if (setBasicAuthFromTree(1) != 0 || setBasicAuthFromTree(0) != 0) return -1;
    for (const ExternalLeaf &leaf : kDeviceLeaves) {
        uint16_t result = QXA_Tree_registerExternalStorage(leaf.uri, read_external, nullptr,
                                                           const_cast<char *>(leaf.mode));
        if (result != QXA_ERR_OK) {
            DMA_LOGE("Could not register %s", leaf.mode);
            return -1;
        }
    }
    // This has to come before the secret's node is registered below. Afterwards a read of that
    // node is answered by read_external with the computed password, and that would be stored as
    // the client password instead of the original.
    copyClientPasswordToRegistry();
    int disabled = 0;
    dmc_qxa_registry_get_is("disable_dmpasswd", &disabled);
    // With the setting on, the secret's node is left unregistered, so its reads are served by the
    // tree and not by getComputedAuthSecret.
    if (disabled) {
        DMA_LOGI("Disable DM passwd");
    } else if (QXA_Tree_registerExternalStorage(kAuthSecretNode, read_external, nullptr,
                                                const_cast<char *>(kAuthSecretMode)) !=
               QXA_ERR_OK) {
        DMA_LOGE("Could not register %s", kAuthSecretMode);
        return -1;
    }
    uint16_t result = QXA_registerSessionStateObserver(sessionStateCB);
    // A failure here is only logged and the set-up goes on to create the object, so the function
    // can still return 0 without the observer.
    if (result != QXA_ERR_OK)
        DMA_LOGE("Could not register the session-state observer (%#x)", result);
    fumoMO = QXA_FUMO_createInstance(root, &kCallbacks, nullptr);
    if (fumoMO == nullptr) {
        // The actions that need the object then fail with their failure result.
        DMA_LOGE("Could not create the firmware-update object on %s", root != nullptr ? root : "");
        return -1;
    }
    return 0;
}

uint16_t DMA_harbor_fumo_unInit(void) {
    if (fumoMO != nullptr) QXA_FUMO_destroyInstance(&fumoMO);
    // The returned code is that of removing the observer; destroying the object does not affect
    // it.
    return QXA_unregisterSessionStateObserver(sessionStateCB);
}

// Prepares the offer and posts it; the decision is not made here. The 0 returned does not mean the
// download was accepted: the size goes out with the event, and fwu_onConfirmDownload applies the
// limits to it.
int32_t onConfirmDownload(QXA_DownloadDescriptor *descriptor, QXA_FUMO_Instance *, void *) {
    DMA_LOGI("FUMO download requested user confirmation\n");
    char *description = get_update_description_dup();
    DMA_LOGI("%s: get_update_description_dup %s", "onConfirmDownload",
             description != nullptr ? description : "");
    harbor_fwu_utils_set_update_description(description);
    // The description is a copy owned by this function and is freed right after it was handed on,
    // so the setter must not keep the pointer.
    QXA_PL_free(description);
    // A missing descriptor becomes size 0, which fwu_onConfirmDownload refuses as an empty
    // package.
    const uint32_t size = descriptor != nullptr ? descriptor->size : 0;
    // The package path is set before the event is posted, so it is in place by the time the
    // machine handles the offer. DMA_tallgrass_FUMO_triggerReport empties it again at the end.
    setDPFileName(harbor_fwu_ipl_get_update_package_path(static_cast<int32_t>(size)));
    const uint32_t bearer = fwu_getRequiredBearer();
    DMA_LOGI("%s: acceptable bearer 0x%x", "onConfirmDownload", bearer);
    if (DMA_postEventValues(
            DMA_MSG_DNLD_DETAILS, DMA_allocVarInt(DMA_VAR_DP_SIZE, static_cast<int32_t>(size)),
            DMA_allocVarInt(FWU_VAR_ACCEPTABLE_BEARER, static_cast<int32_t>(bearer)),
            static_cast<DMA_Value *>(nullptr)) != 0) {
        DMA_LOGE("onConfirmDownload: could not post the download details");
    }
    return 0;
}

int32_t onConfirmUpdate(QXA_FUMO_Instance *, void *) {
    DMA_LOGI("FUMO update requested user confirmation\n");
    postSessionEvent(DMA_MSG_UPD_CONFIRM_UPDATE, false, 0);
    return 0;
}

int32_t onExecuteUpdate(const char *, QXA_FUMO_Instance *, void *, int32_t *) {
    DMA_LOGI("onExecuteUpdate\n");
    return 0;
}

int32_t sessionStateCB(int32_t sessionType, int32_t sessionState, int16_t lastError,
                       uintptr_t extra, void *wrapper) {
    // Both the record and the session inside it may be null, and each is checked before use. The
    // extra argument is taken as a text pointer and is only logged.
    const auto *record = static_cast<const QXA_SessionStateWrapper *>(wrapper);
    const QXA_SessionContext *session = record != nullptr ? record->sessionContext : nullptr;
    const char *dataText = reinterpret_cast<const char *>(extra);
    const char *initiator = session == nullptr                  ? "<null-context>"
                            : session->initiatorName != nullptr ? session->initiatorName
                                                                : "<null>";
    DMA_LOGI("sessionStateCB: type: %d, state: %d, err: 0x%x, dataStr: %s, initiater: %s",
             sessionType, sessionState, static_cast<unsigned>(static_cast<uint16_t>(lastError)),
             dataText != nullptr ? dataText : "<null>", initiator);
    if (sessionType == QXA_SESSION_TYPE_DM) {
        // Sessions that another part of the client started by name are not the machine's.
        if (session == nullptr || session->initiatorName == nullptr) {
            onDmSession(sessionState, lastError);
        }
    } else if (sessionType == QXA_SESSION_TYPE_DL) {
        onDownloadSession(sessionState, lastError);
    }
    return 0;
}

}  // extern "C"
