// Engine start-up, device account, external tree nodes and engine glue of the lock-and-wipe
// application (see app_qxa.h).
//
// The start-up steps run in the order the engine's interface asks for: create, configure and
// register, start, then the management object. Every step that fails ends qxa_init; the state
// machine then stays in its unloaded state. The account set-up after the start (externals,
// proxies, credentials) is best effort: a failure there leaves the engine running without them.
#include "dm/eraseagent/app_qxa.h"

#include <android/log.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "dm/eraseagent/app_bridge.h"
#include "dm/eraseagent/app_mmi.h"
#include "dm/eraseagent/app_wipe.h"
#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/pkg/util/hex.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/pkg/util/text.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/tg_pl_thread.h"

namespace {

constexpr const char *kQxaTag = "GENERIC_QXA";
constexpr const char *kSmTag = "SM";

constexpr uint32_t kFilesDirSize = 1024;
constexpr mode_t kFilesDirMode = 0700;  // the tree and registry files hold account secrets

constexpr int32_t kNotifStrict = 3;
constexpr int32_t kDmVersion12 = 2;
constexpr int32_t kBasicAuth = 1;
constexpr uint32_t kMaxMsgSize = 3000;
// What post1 returns when the proxies or the credentials fail. The failing step's own code is not
// passed on.
constexpr uint16_t kErrAccountSetup = 1;

// Both bounds are inclusive: lengths 6 and 21 pass, 5 and 22 are refused.
constexpr size_t kValidMin = 6;
constexpr size_t kValidMax = 21;
// Size of the text built in read_external, which leaves 127 characters including the "IMEI:"
// prefix; a longer value is cut.
constexpr size_t kExternalSize = 128;

// An external node: its URI, its mode (the read callback's context) and the getter behind it.
struct ExternalNode {
    const char *uri;
    const char *mode;
    const char *(*getter)(void);
    const char *getterName;
};

// post1 registers these rows and read_external looks them up again by mode, so a new row needs a
// mode of its own. The modes are string literals, so the pointers given to the engine as context
// stay valid for the life of the process.
constexpr ExternalNode kExternals[] = {
    {"./DevInfo/DevId", "devid", get_devid, "get_devid"},
    {"./DevInfo/Mod", "mod", get_mod, "get_mod"},
    {"./DevInfo/Ext/HBR/Msisdn", "msisdn", get_msisdn, "get_msisdn"},
    {"./DMAcc/HarborUser/AppAuth/ClCred/AAuthName", "dmauthuser", get_dmauth_user,
     "get_dmauth_user"},
    {"./DMAcc/HarborUser/AppAuth/ClCred/AAuthSecret", "dmauthpass", get_dmauth_pass,
     "get_dmauth_pass"},
};

// Filled by position, so the order must match the members of QXA_LAWMO_Callbacks. Two swapped
// entries could still compile and turn an unlock into a wipe.
constexpr QXA_LAWMO_Callbacks kLawmoCallbacks = {lawmo_fully_lock, lawmo_partial_lock, lawmo_unlock,
                                                 lawmo_factory_reset, lawmo_wipe};

TG_PL_Thread *g_engineThread = nullptr;

// Adapts the engine's callback shape to the Java cipher. The context goes unused because the key
// is not passed per block: qxa_init hands it to Java once, through jni_set_encryption_key.
uint16_t encryptBlock(void *, const uint8_t *input, uint32_t inputLength, uint8_t *output,
                      uint32_t *outputLength, int32_t last) {
    return jni_encrypt(input, inputLength, output, outputLength, last);
}

uint16_t decryptBlock(void *, const uint8_t *input, uint32_t inputLength, uint8_t *output,
                      uint32_t *outputLength, int32_t last) {
    return jni_decrypt(input, inputLength, output, outputLength, last);
}

constexpr QXA_CryptCallbacks kCrypt = {encryptBlock, decryptBlock};

int32_t runEngine(void *) { return qxa_run_wrap(); }

// The tree key from its setting into tree_crypt_key; the built-in value stays without it. A
// malformed setting fails: falling back would write the tree under the well-known default key.
bool resolveTreeKey() {
    const char *setting = getenv(APP_TREE_KEY_SETTING);
    if (setting == nullptr) return true;
    // Checked before decoding, because the decoder is told to take a fixed number of digits: 16
    // for a key of 8 bytes. A setting that is present but empty has length 0 and fails here; it
    // does not count as unset.
    if (strlen(setting) != 2 * APP_TREE_KEY_SIZE) {
        __android_log_print(ANDROID_LOG_ERROR, kQxaTag, "%s must be %d hexadecimal digits",
                            APP_TREE_KEY_SETTING, 2 * APP_TREE_KEY_SIZE);
        return false;
    }
    // Decoded into a local first, so tree_crypt_key changes only once the whole text has proved
    // valid.
    uint8_t key[APP_TREE_KEY_SIZE];
    if (QXA_UTL_hexDecode(setting, key, 2 * APP_TREE_KEY_SIZE) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kQxaTag, "%s must be %d hexadecimal digits",
                            APP_TREE_KEY_SETTING, 2 * APP_TREE_KEY_SIZE);
        return false;
    }
    memcpy(tree_crypt_key, key, sizeof key);
    return true;
}

// Ends the failing steps of qxa_init with one common log line and -1. The specific reason, where
// there is one, has been logged just before.
int32_t initFailed() {
    __android_log_write(ANDROID_LOG_ERROR, kQxaTag, "qxa_init()");
    return -1;
}

void setLogLevels() {
    for (int32_t c = 0; c < E_QXA_COMPONENT_COUNT; ++c) {
        // The DMC component is skipped so that it gets no level of its own and is left to the
        // verbose default set below, while the others are held at warnings.
        if (c != E_QXA_COMPONENT_DMC) QXA_UTL_Logger_setComponentLevel(c, QXA_LOG_LEVEL_WARNING);
    }
    QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_VERBOSE);
}

// Checks a text of the account set-up; a secret's characters and length are never logged.
bool validText(const char *text, bool secret) {
    // A null text counts as length 0 and is refused as too short, so the loop below runs on a real
    // string.
    const size_t length = text != nullptr ? strlen(text) : 0;
    if (length < kValidMin || length > kValidMax) {
        if (secret) {
            __android_log_write(ANDROID_LOG_WARN, kSmTag, "Length is invalid");
        } else {
            __android_log_print(ANDROID_LOG_WARN, kSmTag, "Length is invalid %d",
                                static_cast<int>(length));
        }
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        // Plain char may be signed, which would make bytes from 0x80 up negative. As unsigned, the
        // first byte of a UTF-8 "é" is 0xC3, is caught by the first test below and is logged as
        // 0xc3.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // HTTP basic authentication joins user name and password with a ':', so a colon inside the
        // user name would move the point where they are split.
        if (c >= 0x80 || c < 0x20 || c == 0x7F || c == ':' || c == '\\' || c == '~') {
            // Of the refused characters, only ':', '\\' and '~' are printable and logged as they
            // are. Control bytes and bytes from 0x7F up appear in hexadecimal, so a line feed
            // shows as 0x0a and does not break the log line.
            if (secret) {
                __android_log_write(ANDROID_LOG_WARN, kSmTag, "Invalid char");
            } else if (c >= 0x20 && c < 0x7F) {
                __android_log_print(ANDROID_LOG_WARN, kSmTag, "Invalid char (%c)", c);
            } else {
                __android_log_print(ANDROID_LOG_WARN, kSmTag, "Invalid char (0x%02x)", c);
            }
            return false;
        }
    }
    return true;
}

// Reads a leaf of "./Ext/DMAuth": the value, or null (logged with the read's result).
char *readAuthLeaf(const char *uri, uint16_t *result) {
    *result = 0;
    char *value = QXA_Tree_getStringValueDup(uri, result);
    if (value == nullptr || *result != 0 || value[0] == '\0') {
        __android_log_print(ANDROID_LOG_ERROR, kSmTag, "Could not read node %s (%x)", uri, *result);
        // This helper reads the password as well as the user name, so a value it drops is released
        // as a secret in both cases.
        app_free_secret(value);
        return nullptr;
    }
    return value;
}

// Copies one proxy setting from the tree into the engine's configuration. When the read fails, the
// setter is not called and the read's error is returned.
uint16_t setOneProxy(const char *uri, uint16_t (*set)(const char *)) {
    uint16_t result = 0;
    char *value = QXA_Tree_getStringValueDup(uri, &result);
    if (result != 0) {
        QXA_PL_free(value);
        return result;
    }
    // A leaf that reads without error but has no value is passed on as "", so the setter gets a
    // string in either case.
    result = set(value != nullptr ? value : "");
    QXA_PL_free(value);
    return result;
}

const char *sessionTypeName(int32_t type) {
    // The type is the index, so the names must stay in the order of the engine's session type
    // numbers. The range test turns other numbers into "unknown" instead of reading past the
    // table.
    static const char *const kNames[] = {"boot", "DM", "DL", "DS"};
    return type >= 0 && type < 4 ? kNames[type] : "unknown";
}

const char *sessionStateName(int32_t state) {
    static const char *const kNames[] = {"started", "complete", "aborted"};
    return state >= 0 && state < 3 ? kNames[state] : "unknown";
}

}  // namespace

extern "C" {

// Holds the built-in value until resolveTreeKey replaces it. qxa_init hands it to Java once, so a
// change made after that does not reach the cipher.
uint8_t tree_crypt_key[APP_TREE_KEY_SIZE] = {0x5D, 0x13, 0xA8, 0x4E, 0xC7, 0x02, 0x9B, 0x61};
// Null until qxa_init has passed QXA_start and afterStart, so code that runs from those steps
// cannot count on it.
QXA_LAWMO *lawmo_handle = nullptr;

/* ---- Start-up -------------------------------------------------------------------------------- */

int32_t qxa_init(const char *lawmoRoot, AppStartHook beforeStart, AppStartHook afterStart) {
    char path[kFilesDirSize];
    if (app_files_dir(path, sizeof path) != 0) {
        __android_log_write(ANDROID_LOG_ERROR, kQxaTag, "Could not make the files directory path");
        return initFailed();
    }
    // A failure is only a warning, because mkdir also fails when the directory is left from an
    // earlier start. Whether the directory can be used is decided by the chdir that follows.
    if (mkdir(path, kFilesDirMode) != 0) {
        __android_log_print(ANDROID_LOG_WARN, kQxaTag, "Could not mkdir %s", path);
    }
    // The working directory belongs to the whole process: relative paths opened from here on, on
    // whichever thread, resolve in the files directory.
    if (chdir(path) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kQxaTag, "Could not chdir to %s", path);
        return initFailed();
    }
    // Done before the engine thread is created, so a malformed key setting ends the start-up with
    // no engine in place and no tree file touched by it.
    if (!resolveTreeKey()) return initFailed();

    g_engineThread = TG_PL_Thread_createEx("QXA_THREAD");
    if (g_engineThread == nullptr) {
        __android_log_write(ANDROID_LOG_ERROR, kQxaTag, "TG_PL_Thread_createEx() failed");
        return initFailed();
    }
    // The event function is in place before QXA_create receives the thread, so an event the engine
    // posts to it finds runEngine.
    TG_PL_Thread_setEventFunc(g_engineThread, runEngine, nullptr);
    if (QXA_create(g_engineThread) != 0) {
        __android_log_write(ANDROID_LOG_ERROR, kQxaTag, "QXA_create() failed");
        return initFailed();
    }
    setLogLevels();
    // This setting is mandatory, unlike those made in the hooks: if it cannot be set, the engine
    // is not started.
    uint16_t result = QXA_Config_setEnum("notif", kNotifStrict);
    if (result != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kQxaTag,
                            "Could not set notification verification mode to %d (error %x)",
                            kNotifStrict, result);
        return initFailed();
    }
    if (beforeStart != nullptr) beforeStart();
    // Java must hold the key before the engine can call the cipher. Once the callbacks are
    // registered and QXA_start runs, tree blocks may pass through jni_encrypt and jni_decrypt.
    jni_set_encryption_key(tree_crypt_key);
    result = QXA_registerCryptCallbacks(&kCrypt, nullptr);
    if (result != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kQxaTag, "Could not set tree encryption (%x)",
                            result);
        return initFailed();
    }
    result = QXA_start();
    if (result != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kQxaTag, "QXA_start() failed (%x)", result);
        return initFailed();
    }
    if (afterStart != nullptr) afterStart();
    QXA_LAWMO_Callbacks callbacks = kLawmoCallbacks;
    lawmo_handle = QXA_LAWMO_create(lawmoRoot, &callbacks, nullptr);
    if (lawmo_handle == nullptr) {
        __android_log_write(ANDROID_LOG_ERROR, kQxaTag, "QXA_LAWMO_create() failed");
        return initFailed();
    }
    if (QXA_registerSessionStateObserver(qxa_session_state_cb) != 0) return initFailed();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Attaching to the VM applies to the thread that asks for it, so this has to run as an event
    // on the engine thread; a direct call would attach the caller instead. EVENT_QXA_LOADED is
    // posted from there, so it arrives independently of this function's return.
    QXA_triggerPostponedEvent(0, set_qxa_thread_vm, nullptr);
    return 0;
}

uint16_t configure_engine(void) {
    // A failure here is logged and nothing more, as the next call overwrites the result. The later
    // settings each return their error to the caller.
    uint16_t result = QXA_Config_setOMADMUserAgentName("HaRbOr/UA(DM)1.2/lock_provision");
    if (result != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kSmTag,
                            "QXA_Config_setOMADMUserAgentName() failed (%x)", result);
    }
    result = QXA_Config_setDMAccountConfiguration(kDmVersion12, "./DMAcc");
    if (result != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kSmTag,
                            "Could not set DM account connfiuration (error %x)", result);
        return result;
    }
    result = QXA_Config_setIBool("abort_if_client_command_failed", 1);
    if (result != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kSmTag,
                            "QXA_Config_setAbortIfClientCommandFailed() failed (%x)", result);
        return result;
    }
    result = QXA_Config_setIU32("maxmsgsize", kMaxMsgSize);
    if (result != 0) __android_log_write(ANDROID_LOG_ERROR, kSmTag, "Could not set MaxMsgSize");
    return result;
}

uint16_t post1(void) {
    // The first failure ends the loop and the whole set-up: nodes registered before it stay
    // registered, and the proxies and credentials are not reached.
    for (const ExternalNode &node : kExternals) {
        const uint16_t result = QXA_Tree_registerExternalStorage(node.uri, read_external, nullptr,
                                                                 const_cast<char *>(node.mode));
        if (result != 0) {
            __android_log_print(ANDROID_LOG_ERROR, kSmTag, "Could not register %s (error %x)",
                                node.uri, result);
            __android_log_print(ANDROID_LOG_ERROR, kSmTag, "%s() - register_externals()", "post1");
            return QXA_ERR_FAILURE;
        }
    }
    if (set_proxy() != 0) return kErrAccountSetup;
    if (set_auth() != 0) return kErrAccountSetup;
    return 0;
}

uint16_t set_proxy(void) {
    const uint16_t result = setOneProxy("./Ext/DMProxy", QXA_Config_setDMProxy);
    if (result != 0) return result;
    // Not reached when the DM proxy fails, so an error there also leaves the download proxy as it
    // was.
    return setOneProxy("./Ext/DLProxy", QXA_Config_setDLProxy);
}

// Owns two heap strings, and each way out must free those read so far: the password with
// app_free_secret, the user name with QXA_PL_free. The user name may appear in the log when
// refused, the password may not.
uint16_t set_auth(void) {
    uint16_t result = 0;
    char *user = readAuthLeaf("./Ext/DMAuth/username", &result);
    if (user == nullptr) return result;
    if (!validText(user, false)) {
        __android_log_print(ANDROID_LOG_WARN, kSmTag, "Invalid data configured (%s)", user);
        QXA_PL_free(user);
        return QXA_ERR_INVALID_ARG;
    }
    char *password = readAuthLeaf("./Ext/DMAuth/password", &result);
    if (password == nullptr) {
        QXA_PL_free(user);
        return result;
    }
    if (!validText(password, true)) {
        __android_log_write(ANDROID_LOG_WARN, kSmTag, "Invalid data configured");
        app_free_secret(password);
        QXA_PL_free(user);
        return QXA_ERR_INVALID_ARG;
    }
    result = QXA_Config_setDMHttpAuthentication(kBasicAuth, user, password);
    // A failure does not return here, so that both strings are freed on the common path below and
    // the setter's code still reaches the caller.
    if (result != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kSmTag,
                            "Could not set basic authentication (error %x)", result);
    }
    app_free_secret(password);
    QXA_PL_free(user);
    return result;
}

// Checks as non-secret text, which means the length or the offending character is logged. A
// password must not be tested through this function.
int32_t is_valid_data(const char *text) { return validText(text, false) ? 1 : 0; }

uint16_t read_external(void *mode, uint32_t offset, uint8_t *buffer, uint32_t size,
                       uint32_t *length) {
    const char *modeText = static_cast<const char *>(mode);
    const ExternalNode *node = nullptr;
    for (const ExternalNode &candidate : kExternals) {
        // Modes are compared by content, not by pointer. A null mode matches no row and ends in
        // the illegal-mode branch below.
        if (modeText != nullptr && strcmp(candidate.mode, modeText) == 0) node = &candidate;
    }
    if (node == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kSmTag, "%s: Illegal mode '%s'", "read_external",
                            modeText != nullptr ? modeText : "(null)");
        return QXA_ERR_INVALID_ARG;
    }
    const char *value = node->getter();
    // An empty value is treated like a missing one: the read fails, and the engine does not get a
    // node with an empty text.
    if (value == nullptr || value[0] == '\0') {
        __android_log_print(ANDROID_LOG_ERROR, kSmTag, "%s() returned NULL", node->getterName);
        return QXA_ERR_INVALID_ARG;
    }
    char text[kExternalSize];
    const bool devid = strcmp(node->mode, "devid") == 0;
    // Only the device id gets a prefix: a 15-digit value becomes a text of 20 characters. The
    // other values are passed on unchanged.
    snprintf(text, sizeof text, devid ? "IMEI:%s" : "%s", value);
    const uint32_t total = static_cast<uint32_t>(strlen(text));
    // This is the full length, whatever the offset, without the terminator. It is set before the
    // size check, so a caller whose buffer is missing or too small still learns how much room it
    // needs.
    if (length != nullptr) *length = total;
    uint16_t result = 0;
    // The rest is delivered whole or not at all. With a total of 20 and an offset of 15, a size of
    // 10 receives 5 bytes, while a size of 4 gets QXA_ERR_BUFFER_TOO_SMALL and no data. An offset
    // at or past the end succeeds and copies nothing.
    if (offset < total) {
        const uint32_t remaining = total - offset;
        if (buffer == nullptr || remaining > size) {
            result = QXA_ERR_BUFFER_TOO_SMALL;
        } else {
            memcpy(buffer, text + offset, remaining);
        }
    }
    if (!devid) memset(text, 0, sizeof text);  // the account values include the DM password
    return result;
}

int32_t qxa_session_state_cb(int32_t sessionType, int32_t sessionState, int16_t lastError,
                             uintptr_t errorText, void *sessionContext) {
    auto *record = static_cast<AppSessionRecord *>(QXA_PL_malloc(sizeof(AppSessionRecord)));
    // Running out of memory does not stop the report: the event is still posted, with null data,
    // so its handler must accept a missing record.
    if (record != nullptr) {
        record->sessionType = static_cast<uint32_t>(sessionType);
        record->lastError = static_cast<uint16_t>(lastError);
    }
    __android_log_print(ANDROID_LOG_INFO, kQxaTag,
                        "Session state change: type %s state %s error %d errorStr %s context %p",
                        sessionTypeName(sessionType), sessionStateName(sessionState), lastError,
                        QXA_UTL_stringPrintNull(reinterpret_cast<const char *>(errorText)),
                        sessionContext);
    // Session types other than DM take the download events below. The record still carries the
    // real type for a handler that needs to tell them apart.
    const bool dm = sessionType == QXA_SESSION_TYPE_DM;
    int32_t event = 0;
    if (sessionState == QXA_SESSION_STATE_STARTED) {
        // The flag has to be read before it is cleared below. For example, a DM session ending
        // with error 5 sets it to 1; the download that starts next is cancelled here, and the flag
        // returns to 0. If another DM session starts first, the flag is cleared and no download is
        // cancelled.
        if (sessionType == QXA_SESSION_TYPE_DL && is_qxa_auto_cancel_requested() != 0) {
            QXA_cancelSession();
        }
        set_auto_qxa_cancel(0);
        event = dm ? EVENT_DM_STARTED : EVENT_DL_STARTED;
    } else {
        // A DM session that ends with an error cancels the download session that follows it.
        if (dm && lastError != 0) set_auto_qxa_cancel(1);
        if (sessionState == QXA_SESSION_STATE_COMPLETE) {
            event = dm ? EVENT_DM_COMPLETE : EVENT_DL_COMPLETE;
        } else {
            event = dm ? EVENT_DM_ABORTED : EVENT_DL_ABORTED;
        }
    }
    // Ownership of the record passes on here, so it must not be used afterwards; if the event
    // cannot be queued, sm frees it.
    sm(event, reinterpret_cast<uintptr_t>(record));
    return 0;
}

// Turns the engine's 0 for success into 1, the value with which mq_dispatcher, too, keeps its
// thread going. Any error from QXA_run becomes 0.
int32_t qxa_run_wrap(void) { return QXA_run() == 0 ? 1 : 0; }

/* ---- Glue ------------------------------------------------------------------------------------ */

uint16_t qxa_start_dm_session(void) {
    return QXA_triggerDMSession(nullptr, nullptr, nullptr, 0, nullptr);
}
uint16_t qxa_cancel_session(void) { return QXA_cancelSession(); }
uint16_t qxa_auto_cancel_session(void) {
    // Set before the cancel, so that a download starting right after the cancelled session already
    // finds the flag and is cancelled too.
    set_auto_qxa_cancel(1);
    return QXA_cancelSession();
}
uint16_t qxa_user_cancel_session(void) {
    // Cleared before the cancel, so that an automatic cancel requested earlier does not carry over
    // from here to the next download.
    set_auto_qxa_cancel(0);
    return QXA_cancelSession();
}
uint16_t qxa_nia_proceed(void) { return QXA_notifyNIASessionProceed(); }
uint16_t qxa_start_download(void) { return QXA_notifyDLSessionProceed(); }
int32_t is_qxa_idle(void) { return QXA_isIdle(); }
void qxa_status_free(void *record) { QXA_PL_free(record); }
uint16_t qxa_notify_closed(int32_t arg1, int32_t arg2, int32_t arg3) {
    return mmi_notify_closed(arg1, arg2, arg3);
}

}  // extern "C"
