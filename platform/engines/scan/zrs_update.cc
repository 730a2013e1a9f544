// Updates of the scan engine's data: reading an update package from a file or fetching it over
// HTTP from the configured "UpdateURL", checking it, and installing its entries under XM_HOME.
// Every file is written beside its final name and renamed into place, and the version file goes
// last, so a reader sees either the old or the new data set. Installs of all handles in the
// process are serialised.
#include "platform/engines/scan/zrs_internal.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Brings the scan engine's data up to date from one package, read from a local file or downloaded
// over HTTP, and then reloads the signatures. Both sources end in the same install step, which
// parses the whole package before it touches the disk. Parsed entries are views into the package
// bytes, so that buffer has to outlive the install. Once a library handle is known, failures found
// here are recorded on it and the call returns -1. During a download the caller's callback can
// stop the update at any event up to the start of the install.
#define ZRS_API extern "C" __attribute__((visibility("default")))

namespace zrs {
namespace {

constexpr size_t kMaxPackage = 64u << 20;
// Limit for a single poll. It starts afresh with every wait, so it bounds silence on the socket,
// not the length of a whole download.
constexpr int kNetTimeoutMs = 10000;

// Held across the version check and the writes together, so two installs cannot both compare
// themselves with the same old version and then mix their files.
std::mutex g_installLock;

struct PackageEntry {
    std::string name;
    // Points into the bytes given to parsePackage and dangles once they are freed.
    std::string_view body;
};

struct Package {
    // Installs whatever the version is, and empties sdb first.
    bool reset = false;
    std::string version;
    std::vector<PackageEntry> entries;
};

// Big-endian read of n bytes, at most 4: 01 02 gives 258. The caller has already checked that the
// bytes exist.
uint32_t be(const unsigned char *p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | p[i];
    return v;
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Names are a known data directory and one plain file name: nothing that could climb out of
// the engine's home or land in a hidden file.
bool entryNameValid(const std::string &name) {
    // The trailing slash is part of the match, so "sdbx/a" does not pass as "sdb/".
    static const char *const kDirs[] = {"sdb/", "cfg/", "xlm/", "xm/"};
    for (const char *dir : kDirs) {
        size_t n = strlen(dir);
        if (name.compare(0, n, dir) != 0) continue;
        std::string_view file(name.c_str() + n);
        if (file.empty() || file.size() > 200 || file.front() == '.') return false;
        for (char c : file) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
            if (!ok) return false;
        }
        // Reserved in all four directories, because install writes the version file itself from
        // the VERSION entry.
        return file != "sdb.version";
    }
    return false;
}

// Layout: a 4-byte tag, format byte 1, a flags byte and a 2-byte entry count, then for each entry
// a 2-byte name length, the name, a 4-byte body length and the body. A package holding just
// VERSION with body "42" is 8 + 2 + 7 + 4 + 2 = 23 bytes. On false, package may be partly filled.
bool parsePackage(std::string_view bytes, Package &package) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t size = bytes.size();
    if (size < 8 || memcmp(p, "MPKG", 4) != 0 || p[4] != 1) return false;
    package.reset = (p[5] & 1) != 0;
    uint32_t count = be(p + 6, 2);
    size_t at = 8;
    bool haveVersion = false;
    for (uint32_t i = 0; i < count; i++) {
        // The bounds checks subtract from size instead of adding to at: at never passes size, so
        // this cannot wrap, while at plus a large body length could on a 32-bit size_t.
        if (size - at < 2) return false;
        uint32_t nameLength = be(p + at, 2);
        at += 2;
        if (nameLength == 0 || size - at < nameLength) return false;
        std::string name(reinterpret_cast<const char *>(p + at), nameLength);
        at += nameLength;
        if (size - at < 4) return false;
        uint32_t bodyLength = be(p + at, 4);
        at += 4;
        if (size - at < bodyLength) return false;
        std::string_view body(bytes.data() + at, bodyLength);
        at += bodyLength;
        // May stand anywhere among the entries but exactly once, with 1 to 15 digits. It becomes
        // the package version and is not installed as an entry.
        if (name == "VERSION") {
            if (haveVersion || !allDigits(body) || body.size() > 15) return false;
            package.version.assign(body);
            haveVersion = true;
        } else {
            // One bad name rejects the whole package. Repeated names are accepted, and the later
            // body is written over the earlier one.
            if (!entryNameValid(name)) return false;
            package.entries.push_back({name, body});
        }
    }
    // Bytes left over after the last entry make the package invalid.
    return at == size && haveVersion;
}

// Decimal versions compared as numbers of any length; anything else counts as 0.
std::string_view significantDigits(std::string_view v) {
    if (!allDigits(v)) return {};
    size_t first = v.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : v.substr(first);
}

int compareVersions(std::string_view a, std::string_view b) {
    a = significantDigits(a);
    b = significantDigits(b);
    // With leading zeros gone, the longer number is the larger: "0100" becomes "100" and beats
    // "99". At equal length, character order is numeric order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// The temporary file sits in the target's directory, so the rename stays on one file system and
// replaces the old file in one step. mkstemp fills in the X's inside temp, which is why the name
// needs a writable string of its own.
bool writeReplacing(const std::string &path, std::string_view body) {
    std::string temp = path + ".partXXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    size_t done = 0;
    while (done < body.size()) {
        ssize_t n = write(fd, body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure too, otherwise the loop could spin without
        // progress.
        if (n <= 0) {
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The contents are flushed before the rename, so the final name is not given to data still
    // waiting to be written.
    if (fsync(fd) != 0 || close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

void removeDataFiles(const std::string &dir) {
    for (const std::string &name : listFiles(dir)) unlink((dir + "/" + name).c_str());
}

int install(ZRSLibrary *library, std::string_view bytes) {
    Package package;
    // Done before taking the lock, as it works only on the caller's bytes.
    if (!parsePackage(bytes, package)) {
        setError(library, ZRS_MOD_UPDATE, ZRS_UPD_BAD_PACKAGE);
        return -1;
    }
    {
        std::lock_guard lock(g_installLock);
        const std::string &home = library->home;
        // Without reset the package must be strictly newer: with 120 installed, 120 is skipped and
        // 121 goes in. Skipping still counts as success.
        if (!package.reset && compareVersions(package.version, installedVersion(home)) <= 0) {
            // Nothing newer: the installed data stays as it is.
        } else {
            // Results are ignored because the directories normally exist already; one that could
            // not be made shows up when a file is written into it.
            for (const char *dir : {"sdb", "cfg", "xlm", "xm"}) {
                mkdir((home + "/" + dir).c_str(), 0755);
            }
            // Must come before the entries are written, or it would delete the new files. The
            // other three directories keep files that the package does not replace.
            if (package.reset) removeDataFiles(home + "/sdb");
            // A failure part way returns before the version file is written, so the old version
            // stays recorded and the same package can be installed again.
            for (const PackageEntry &entry : package.entries) {
                if (!writeReplacing(home + "/" + entry.name, entry.body)) {
                    setError(library, ZRS_MOD_UPDATE, ZRS_UPD_INSTALL_FAILED);
                    return -1;
                }
            }
            if (!writeReplacing(home + "/cfg/sdb.version", package.version + "\n")) {
                setError(library, ZRS_MOD_UPDATE, ZRS_UPD_INSTALL_FAILED);
                return -1;
            }
        }
    }
    // Runs after the lock is released, and also when nothing was newer: another handle may have
    // installed the data while this one still has older signatures loaded.
    return reloadSignatures(library) ? 0 : -1;
}

bool readWholeFile(const char *path, std::string &out) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // Checked on the open descriptor, so the file examined is the file that is read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) > kMaxPackage) {
        close(fd);
        return false;
    }
    out.clear();
    char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
        // Checked again while reading, since the file can grow after fstat.
        if (out.size() > kMaxPackage) {
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

// The defaults stand for the parts a URL leaves out; parseUrl overwrites only what it finds. The
// port stays text because getaddrinfo takes it that way.
struct Url {
    std::string host;
    std::string port = "80";
    std::string path = "/";
};

// After the scheme, "host:8080/a/b" splits into host "host", port "8080" and path "/a/b". The
// scheme must be in lower case. On false, url may be partly filled.
bool parseUrl(const std::string &text, Url &url) {
    static const char kScheme[] = "http://";
    if (text.compare(0, sizeof kScheme - 1, kScheme) != 0) return false;
    std::string rest = text.substr(sizeof kScheme - 1);
    size_t slash = rest.find('/');
    // Without a slash the position is npos, and substr then takes the whole rest as the authority.
    std::string authority = rest.substr(0, slash);
    if (slash != std::string::npos) url.path = rest.substr(slash);
    for (char c : url.path) {
        if (c <= ' ' || c == 0x7f) return false;  // nothing that could split the request line
    }
    if (authority.find('@') != std::string::npos) return false;
    // An IPv6 literal has colons of its own, so its brackets mark where the host ends and the
    // search for the last colon is not used.
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        url.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            url.port = authority.substr(close + 2);
        }
    } else {
        size_t colon = authority.rfind(':');
        url.host = authority.substr(0, colon);
        if (colon != std::string::npos) url.port = authority.substr(colon + 1);
    }
    // Five digits at most keep strtol in range; the check below then turns away 0 and 65536 to
    // 99999. A colon with no port after it fails allDigits.
    if (url.host.empty() || !allDigits(url.port) || url.port.size() > 5) return false;
    long port = strtol(url.port.c_str(), nullptr, 10);
    return port > 0 && port <= 65535;
}

// True means only that poll reported something, which may be an error or a hang-up; the caller's
// next socket call finds out which.
bool waitFor(int fd, short events) {
    struct pollfd p = {fd, events, 0};
    for (;;) {
        int n = poll(&p, 1, kNetTimeoutMs);
        if (n < 0 && errno == EINTR) continue;
        return n == 1;
    }
}

// Tries the resolved addresses in order until one connects. The caller owns the returned
// descriptor, which stays non-blocking.
int connectTo(const Url &url) {
    struct addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *list = nullptr;
    if (getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &list) != 0) return -1;
    int fd = -1;
    for (struct addrinfo *ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            int error = 0;
            socklen_t length = sizeof error;
            // A non-blocking connect normally reports EINPROGRESS. Becoming writable means only
            // that the attempt has ended, and SO_ERROR tells whether it succeeded.
            if (errno != EINPROGRESS || !waitFor(fd, POLLOUT) ||
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                close(fd);
                fd = -1;
            }
        }
    }
    freeaddrinfo(list);
    return fd;
}

enum class FetchResult { kOk, kFailed, kStopped };

// True means go on: a missing function counts as consent, and a nonzero return asks to stop. The
// record itself must not be null.
bool notify(const ZRSCallbackRecord *events, int kind, void *data) {
    return events->function == nullptr || events->function(events->user, kind, data) == 0;
}

// Blocks until the server closes the connection, a wait times out or the callback stops it. body
// is meaningful only with kOk.
FetchResult fetch(const Url &url, const ZRSCallbackRecord *events, std::string &body) {
    if (!notify(events, ZRS_EVENT_UPDATE_CONNECT, nullptr)) return FetchResult::kStopped;
    int fd = connectTo(url);
    if (fd < 0) return FetchResult::kFailed;
    std::string request = "GET ";
    // HTTP/1.0 keeps the server from using chunked encoding, which the reader below does not
    // decode.
    request.append(url.path).append(" HTTP/1.0\r\nHost: ").append(url.host);
    request.append("\r\nUser-Agent: zrs\r\nConnection: close\r\n\r\n");
    size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // SIGPIPE that could end the process.
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(fd, POLLOUT)) break;
            continue;
        }
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    if (sent < request.size()) {
        close(fd);
        return FetchResult::kFailed;
    }

    std::string data;
    size_t headerEnd = std::string::npos;
    size_t expected = 0;
    bool haveLength = false;
    char buffer[16384];
    FetchResult result = FetchResult::kOk;
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (!waitFor(fd, POLLIN)) {
                result = FetchResult::kFailed;
                break;
            }
            continue;
        }
        if (n < 0) {
            result = FetchResult::kFailed;
            break;
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
        if (headerEnd == std::string::npos) {
            // Searches everything received so far, so a blank line split between two receives is
            // still found.
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd == std::string::npos) {
                if (data.size() > 16384) {
                    result = FetchResult::kFailed;
                    break;
                }
                continue;
            }
            // Status line "HTTP/1.x 200 ...".
            if (data.compare(0, 5, "HTTP/") != 0 || data.size() < 12 ||
                data.compare(9, 3, "200") != 0) {
                // Redirects end here as well, since only status 200 is accepted.
                result = FetchResult::kFailed;
                break;
            }
            std::string head = data.substr(0, headerEnd);
            for (char &c : head) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            // The name was lowered because header names ignore case. The leading line break ties
            // the match to the start of a header line, and 17 is the length of this search string.
            size_t at = head.find("\r\ncontent-length:");
            if (at != std::string::npos) {
                expected = strtoull(head.c_str() + at + 17, nullptr, 10);
                haveLength = true;
            }
            if (haveLength && expected > kMaxPackage) {
                result = FetchResult::kFailed;
                break;
            }
        }
        // The 4 skips the blank line's "\r\n\r\n": with headerEnd at 150 and 1000 bytes received,
        // 846 belong to the body.
        size_t got = data.size() - (headerEnd + 4);
        if (got > kMaxPackage) {
            result = FetchResult::kFailed;
            break;
        }
        // Body bytes so far and the announced total, or 0 if none was announced. Both are within
        // kMaxPackage, so they fit 32 bits. The array is valid only during the callback.
        uint32_t progress[2] = {static_cast<uint32_t>(got),
                                static_cast<uint32_t>(haveLength ? expected : 0)};
        if (!notify(events, ZRS_EVENT_UPDATE_PROGRESS, progress)) {
            result = FetchResult::kStopped;
            break;
        }
    }
    close(fd);
    if (result != FetchResult::kOk) return result;
    if (headerEnd == std::string::npos) return FetchResult::kFailed;
    body = data.substr(headerEnd + 4);
    // Catches a body cut short or overlong. Without an announced length, a cut is left for
    // parsePackage to detect, as its entries must fill the bytes exactly.
    if (haveLength && body.size() != expected) return FetchResult::kFailed;
    return FetchResult::kOk;
}

}  // namespace
}  // namespace zrs

using namespace zrs;

// A package path wins over an events record when both are given. Slot values carry pointers as
// integers, and 0 is treated like a missing slot.
ZRS_API int ZRSxScanUpdate(ZRSScan *scan, ZRSParams *params) {
    if (scan == nullptr) return -1;
    ZRSLibrary *library = scan->library;
    const ZRSParamSlot *package = findParam(params, ZRS_PARAM_PACKAGE);
    const ZRSParamSlot *events = findParam(params, ZRS_PARAM_UPDATE_EVENTS);
    if (package != nullptr && package->value != 0) {
        std::string bytes;
        if (!readWholeFile(reinterpret_cast<const char *>(package->value), bytes)) {
            setError(library, ZRS_MOD_UPDATE, ZRS_UPD_BAD_PACKAGE);
            return -1;
        }
        return install(library, bytes);
    }
    if (events != nullptr && events->value != 0) {
        auto *record = reinterpret_cast<const ZRSCallbackRecord *>(events->value);
        std::string text;
        {
            // The URL is copied and the lock released before the download, so configuration calls
            // do not wait for the network.
            std::lock_guard lock(library->configLock);
            auto it = library->config.find("UpdateURL");
            if (it != library->config.end()) text = it->second;
        }
        Url url;
        if (!parseUrl(text, url)) {
            setError(library, ZRS_MOD_UPDATE, ZRS_UPD_BAD_URL);
            return -1;
        }
        std::string body;
        switch (fetch(url, record, body)) {
            case FetchResult::kFailed:
                setError(library, ZRS_MOD_UPDATE, ZRS_UPD_DOWNLOAD_FAILED);
                return -1;
            case FetchResult::kStopped:
                setError(library, ZRS_MOD_UPDATE, ZRS_UPD_STOPPED);
                return -1;
            case FetchResult::kOk:
                break;
        }
        // The last point where the callback can stop the update, as install reports no events.
        if (!notify(record, ZRS_EVENT_UPDATE_INSTALL, nullptr)) {
            setError(library, ZRS_MOD_UPDATE, ZRS_UPD_STOPPED);
            return -1;
        }
        return install(library, body);
    }
    // Reached when neither slot is usable; a configured URL alone does not start a download.
    setError(library, ZRS_MOD_LIBRARY, ZRS_LIB_BAD_ARGUMENT);
    return -1;
}
