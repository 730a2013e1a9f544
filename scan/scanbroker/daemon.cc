// Start-up and accept loop of the scan daemon (see daemon.h). The main thread only accepts; each
// client is served to the end by a detached thread of its own.
#include "scan/scanbroker/daemon.h"

#include <android/log.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scan/scanbroker/engine.h"
#include "scan/scanbroker/packet.h"
#include "scan/scanbroker/session.h"
#include "scan/scanbroker/settings.h"

// Starts the daemon and hands accepted clients to threads. daemonMain takes the listening socket
// from the environment, loads the configuration, prepares the shared state and then accepts for
// ever. A failure before the loop ends the program with an exit status; one inside it costs that
// client alone. The exclusion list and the allowed uids are filled before the first accept, so the
// threads find them complete.
extern char **environ;

namespace scanbroker {

const char szVersion[] = "1.1.1";
const char szBuild[] = "101";

namespace {

constexpr char kTag[] = "scanbrokerd";

#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

// Filled by prepareDaemon and read by the accept loop, both on the main thread, so it needs no
// lock.
std::vector<uid_t> g_allowedUids;

}  // namespace

// Looks for the entry ANDROID_SOCKET_<name> and returns its value as a descriptor. Failures give
// -1, with errno ENOENT when no entry matches and EINVAL when the value is not a decimal number in
// the range of int.
int socketFromEnvironment(const char *name) {
    static const char kPrefix[] = "ANDROID_SOCKET_";
    size_t prefixLength = sizeof kPrefix - 1;
    size_t nameLength = strlen(name);
    for (char **entry = environ; entry != nullptr && *entry != nullptr; entry++) {
        const char *text = *entry;
        if (strncmp(text, kPrefix, prefixLength) != 0) continue;
        if (strncmp(text + prefixLength, name, nameLength) != 0) continue;
        // Without this test a longer socket name that begins with the wanted one would match as
        // well.
        if (text[prefixLength + nameLength] != '=') continue;
        const char *digits = text + prefixLength + nameLength + 1;
        long value = 0;
        for (const char *p = digits; *p != '\0'; p++) {
            if (*p < '0' || *p > '9') {
                errno = EINVAL;
                return -1;
            }
            value = value * 10 + (*p - '0');
            if (value > 0x7FFFFFFF) {
                errno = EINVAL;
                return -1;
            }
        }
        return static_cast<int>(value);
    }
    errno = ENOENT;
    return -1;
}

int prepareDaemon(const ConfigEntry *configuration) {
    freeExclusionList();
    if (buildExclusionList(configuration) != kBrokerOk) {
        LOGE("short memory");
        return kBrokerFailed;
    }
    if (buildAllowedUids(configuration, g_allowedUids) != kBrokerOk) {
        LOGE("invalid allowed_uid value in config file");
        return kBrokerFailed;
    }
    if (prepareEnvironment() != kBrokerOk) return kBrokerFailed;
    // Opens and frees one context as a trial, so that an unusable engine stops the start and not
    // the first client's scan. It has to follow prepareEnvironment, which binds the engine's entry
    // points.
    ScanContext *context = scanContextOpen();
    if (context == nullptr) return kBrokerFailed;
    scanContextFree(context);
    return kBrokerOk;
}

int loadConfiguration(ConfigEntry **list) {
    *list = nullptr;
    std::string path = configFilePath();
    struct stat st;
    // A null list is a valid result: the builders then make an empty exclusion list and the
    // default uids.
    if (stat(path.c_str(), &st) != 0) return kBrokerOk;  // no configuration
    size_t size = static_cast<size_t>(st.st_size);
    // malloc may answer null for zero bytes, which would pass for a memory shortage with an empty
    // file.
    auto *buffer = static_cast<unsigned char *>(malloc(size > 0 ? size : 1));
    if (buffer == nullptr) {
        LOGE("short memory for config buffer");
        return kBrokerFailed;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        LOGE("cannot open config file");
        free(buffer);
        return kBrokerFailed;
    }
    ssize_t n = read(fd, buffer, size);
    close(fd);
    // A short read counts as a failure, since parsing it would lose the last lines of the file.
    if (n < 0 || static_cast<size_t>(n) != size) {
        LOGE("cannot read config file");
        free(buffer);
        return kBrokerFailed;
    }
    // Seeded right before use, because descramble continues from whatever state the generator is
    // in.
    seedDescrambler(configSeed().c_str());
    descramble(buffer, buffer, size);
    bool ok = false;
    *list = configParse(reinterpret_cast<const char *>(buffer), size, &ok);
    // The entries hold their own copies, so the buffer can go before the result is looked at.
    free(buffer);
    if (!ok) {
        LOGE("parse error in config file");
        return kBrokerFailed;
    }
    return kBrokerOk;
}

// Compares the uid the kernel recorded for the peer, not anything the client sends. When the
// credentials cannot be read in full, the client is refused.
bool peerAllowed(int socket, const std::vector<uid_t> &allowed) {
    struct ucred credentials;
    socklen_t length = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return false;
    }
    for (uid_t uid : allowed) {
        if (credentials.uid == uid) return true;
    }
    LOGE("refusing client with uid %u", static_cast<unsigned>(credentials.uid));
    return false;
}

int daemonMain() {
    LOGI("version: %s.%s", szVersion, szBuild);
    int listener = socketFromEnvironment("scanbrokerd");
    if (listener < 0) {
        LOGE("Failed to get socket from environment: %s\n", strerror(errno));
        return kExitStartFailed;
    }
    if (listen(listener, 5) != 0) {
        LOGE("Listen on socket failed: %s\n", strerror(errno));
        close(listener);
        return kExitStartFailed;
    }
    ConfigEntry *configuration = nullptr;
    if (loadConfiguration(&configuration) != kBrokerOk) {
        close(listener);
        return kExitBadConfiguration;
    }
    if (prepareDaemon(configuration) != kBrokerOk) {
        configFree(configuration);
        freeExclusionList();
        close(listener);
        return kExitStartFailed;
    }
    LOGI("scanbrokerd has booted up\n");

    for (;;) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            LOGE("Accept failed: %s\n", strerror(errno));
            continue;
        }
        // Checked before a connection or thread exists, so a refused client needs nothing but its
        // descriptor closed.
        if (!peerAllowed(client, g_allowedUids)) {
            close(client);
            continue;
        }
        Connection *connection = connNew(client);
        if (connection == nullptr) {
            close(client);
            LOGE("Invoking connection failed: short memory\n");
            continue;
        }
        pthread_t thread;
        if (pthread_create(&thread, nullptr, clientThreadMain, connection) != 0) {
            // Once connNew has succeeded the descriptor is left to the connection, so this path
            // does not close it separately.
            connFree(connection);
            LOGE("Invoking connection failed: creating thread failed\n");
            continue;
        }
        // The threads are not joined; detaching lets the system release each one when it ends.
        pthread_detach(thread);
    }
}

}  // namespace scanbroker
