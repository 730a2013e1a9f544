// What the firmware-update road tests and the road benchmark share: the device's management tree
// (the account HarborUser, the firmware-update object, the Basic credentials of the DM and download
// servers and the bearer leaf), the registry file the road starts from, the client password as the
// test computes it (MD5 through Python's hashlib, independent of the client's own MD5), readers of
// the client's files (registry values, the resume record's offset, file modes), log lines kept in
// memory while they still go to standard error; the phases run as child processes (child_phase.h).
#pragma once

#include <android/log.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_phase.h"
#include "tests/support/text_codec.h"

namespace tavi::test::fwu::road {

// ---- Identities of the road -------------------------------------------------------------------

inline constexpr char kServerId[] = "harbor-srv";
inline constexpr char kServerSecret[] = "srv-secret-5150";
inline constexpr char kServerNonceText[] = "server-nonce";  // raw bytes of SrvCred/AAuthData
inline constexpr char kClientName[] = "harbor-client";
// The tree file's AAuthSecret: the client copies it to the registry as "clientPassword".
inline constexpr char kStoredPassword[] = "stored-secret-7731";
inline constexpr char kClientNonceText[] = "client-nonce";  // raw bytes of ClCred/AAuthData
inline constexpr char kDeviceId[] = "IMEI:123456789012345";
inline constexpr char kAuthImei[] = "12345678901234";  // the 14 characters after "IMEI:"
inline constexpr char kDmUser[] = "dm-basic-user";
inline constexpr char kDmPassword[] = "dm-basic-pass";
inline constexpr char kDlUser[] = "dl-basic-user";
inline constexpr char kDlPassword[] = "dl-basic-pass";
inline constexpr char kFumoRoot[] = "./FwUpdate/FwPkg";
inline constexpr char kSecretUri[] = "./DMAcc/HarborUser/AppAuth/ClCred/AAuthSecret";
// ./Ext/LastSessionID before the first user-started session, which then runs as 0x2B.
inline constexpr char kLastSessionId[] = "2A";

// ---- Text helpers -----------------------------------------------------------------------------

inline std::string fileText(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool writeFile(const std::string &path, const std::string &bytes, mode_t mode = 0600) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = close(fd) == 0 && ok;
    return ok && chmod(path.c_str(), mode) == 0;
}

inline bool exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The permission bits of the file, or -1 when it is missing.
inline int modeOf(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// The standard output of a command (trailing line feeds removed); nullopt when it fails.
inline std::optional<std::string> commandOutput(const std::string &command) {
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char chunk[512];
    while (fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
    if (pclose(pipe) != 0) return std::nullopt;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The DM client password for the session id text (hexadecimal, as the client reads it): hex
// MD5(hex MD5(name ":" stored password) ":" decimal session id ":" authentication IMEI), computed
// by Python's hashlib. The arguments are plain words, so the shell needs no quoting.
inline std::string clientPassword(const std::string &sessionIdHex) {
    const std::string script =
        "import hashlib,sys; a=hashlib.md5(('%s:%s'%(sys.argv[1],sys.argv[2])).encode())"
        ".hexdigest(); print(hashlib.md5(('%s:%d:%s'%(a,int(sys.argv[3],16),sys.argv[4]))"
        ".encode()).hexdigest())";
    return commandOutput("python3 -B -c \"" + script + "\" " + kClientName + " " + kStoredPassword +
                         " " + sessionIdHex + " " + kAuthImei)
        .value_or("(python3 failed)");
}

// ---- The device's files -----------------------------------------------------------------------

namespace detail {
inline std::string leaf(const std::string &name, const std::string &value,
                        const char *format = "chr", const char *acl = nullptr) {
    std::string s = "<leaf><name>" + name + "</name><add/><copy/><delete/><exec/><get/><replace/>";
    if (acl != nullptr) s += std::string("<acl>") + acl + "</acl>";
    return s + "<format>" + format + "</format><value>" + value + "</value></leaf>";
}
inline std::string node(const std::string &name, const std::string &children,
                        const char *acl = nullptr) {
    std::string s = "<node><name>" + name + "</name><add/><copy/><delete/><exec/><get/><replace/>";
    if (acl != nullptr) s += std::string("<acl>") + acl + "</acl>";
    return s + children + "</node>";
}
}  // namespace detail

// The tree file of the road: the DM 1.2 account HarborUser on the server at url (port its port),
// its client secret readable by nobody (no Get in its ACL), the firmware-update object, the device
// leaves that the client serves from Java, the Basic credentials and the bearer leaf 100000 (Wi-Fi
// only).
inline std::string treeText(const std::string &url, int port) {
    using detail::leaf;
    using detail::node;
    const std::string account = node(
        "HarborUser",
        leaf("AppID", "w7") + leaf("ServerID", kServerId) + leaf("Name", "Harbor DM") +
            leaf("AAuthPref", "DIGEST") +
            node("AppAddr",
                 node("A1", leaf("Addr", url) + leaf("AddrType", "URI") +
                                node("Port", node("P1", leaf("PortNbr", std::to_string(port)))))) +
            node("AppAuth",
                 node("ClCred", leaf("AAuthLevel", "CLCRED") + leaf("AAuthType", "DIGEST") +
                                    leaf("AAuthName", kClientName) +
                                    leaf("AAuthSecret", kStoredPassword, "chr", "Replace=*") +
                                    leaf("AAuthData", base64(kClientNonceText), "bin")) +
                     node("SrvCred", leaf("AAuthLevel", "SRVCRED") + leaf("AAuthType", "DIGEST") +
                                         leaf("AAuthName", kServerId) +
                                         leaf("AAuthSecret", kServerSecret) +
                                         leaf("AAuthData", base64(kServerNonceText), "bin"))));
    const std::string fumo =
        node("FwUpdate", node("FwPkg", leaf("PkgName", "harbor-fw") + leaf("PkgVersion", "") +
                                           leaf("State", "10", "int") +
                                           node("Update", leaf("PkgData", "", "bin")) +
                                           node("DownloadAndUpdate", leaf("PkgURL", "")) +
                                           node("Download", leaf("PkgURL", ""))));
    const std::string devInfo =
        node("DevInfo", leaf("DevId", "") + leaf("Man", "Harbor") + leaf("Mod", "HB-1") +
                            leaf("DmV", "1.2") + leaf("Lang", "en-US") +
                            node("Ext", node("HBR", leaf("Msisdn", ""))));
    const std::string devDetail =
        node("DevDetail", leaf("FwV", "") + leaf("SwV", "") +
                              node("Ext", node("HBR_FWU", leaf("Bearer", "100000", "int") +
                                                              leaf("Message", "Road update 21"))));
    const std::string ext =
        node("Ext", node("DMAuth", leaf("username", kDmUser) + leaf("password", kDmPassword)) +
                        node("DLAuth", leaf("username", kDlUser) + leaf("password", kDlPassword)) +
                        leaf("LastSessionID", kLastSessionId) + leaf("MinServerAuth", "DIGEST"));
    return "<tdmtree><version>1.02</version>\n" +
           node(".", node("DMAcc", account) + fumo + devInfo + devDetail + ext,
                "Add=*&amp;Copy=*&amp;Delete=*&amp;Exec=*&amp;Get=*&amp;Replace=*") +
           "\n</tdmtree>\n";
}

// A registry value by its full name ("/clientPassword" for the client's own values under the empty
// key, "SMM\\FUMO/state" for the machine's state); nullopt when the file has no such line.
inline std::optional<std::string> registryValue(const std::string &text, const std::string &name) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
    }
    return std::nullopt;
}

// The offset field of the download-resume record (its first four bytes, little-endian).
inline std::optional<uint32_t> resumeOffset(const std::string &record) {
    if (record.size() < 4) return std::nullopt;
    return uint32_t(uint8_t(record[0])) | uint32_t(uint8_t(record[1])) << 8 |
           uint32_t(uint8_t(record[2])) << 16 | uint32_t(uint8_t(record[3])) << 24;
}

// Pseudo-random package bytes of the size (a fixed sequence, so that a copy can be compared).
inline std::string packageBytes(size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = 0x2545F491u;
    for (size_t i = 0; i < size; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

// ---- Log lines --------------------------------------------------------------------------------

// While it lives, every log line goes on to standard error (the phase's log file) and is kept, so
// that a phase can wait for the client to have done something it shows only in its log.
class LogWatch {
  public:
    LogWatch() { tavi_log_set_sink(&LogWatch::sink, this); }
    ~LogWatch() { tavi_log_set_sink(nullptr, nullptr); }
    LogWatch(const LogWatch &) = delete;
    LogWatch &operator=(const LogWatch &) = delete;

    // True once count lines holding the text have come (counting from the start), false after the
    // time.
    bool waitFor(const std::string &text, int count = 1, int timeoutMs = 60000) {
        std::unique_lock hold(lock_);
        return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
            int n = 0;
            for (const std::string &line : lines_) n += line.find(text) != std::string::npos;
            return n >= count;
        });
    }
    size_t count(const std::string &text) {
        std::lock_guard hold(lock_);
        size_t n = 0;
        for (const std::string &line : lines_) n += line.find(text) != std::string::npos;
        return n;
    }
    // The position of the first line holding the text at or after from; npos when none.
    size_t find(const std::string &text, size_t from = 0) {
        std::lock_guard hold(lock_);
        for (size_t i = from; i < lines_.size(); i++) {
            if (lines_[i].find(text) != std::string::npos) return i;
        }
        return std::string::npos;
    }

  private:
    static void sink(int prio, const char *tag, const char *text, void *context) {
        auto *self = static_cast<LogWatch *>(context);
        std::string line = std::string(1, "??VDIWEFS"[prio >= 0 && prio <= 8 ? prio : 0]) + "/" +
                           (tag != nullptr ? tag : "") + ": " + (text != nullptr ? text : "");
        while (!line.empty() && line.back() == '\n') line.pop_back();
        std::fprintf(stderr, "%s\n", line.c_str());
        {
            std::lock_guard hold(self->lock_);
            self->lines_.push_back(std::move(line));
        }
        self->changed_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// Polls until the predicate holds; false after the time.
template <typename Predicate>
bool eventually(Predicate predicate, int timeoutMs = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

using tavi::test::base64;
using tavi::test::environment;
using tavi::test::hex;
using tavi::test::Phase;
using tavi::test::unbase64;

}  // namespace tavi::test::fwu::road
