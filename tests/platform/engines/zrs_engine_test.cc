// The scan engine stand-in through its C interface: handles and parameter blocks, scans with a
// hand-written signature file, and the checks an update package and an update download pass.
#include <zrs/zrs.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/file_util.h"

namespace {

// The doubled backslash is one byte in memory, which makes the string 68 bytes long, the size that
// the signature written in SetUp gives.
const char kEicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
const char kEicarMd5[] = "44d88612fea8a8f36de82e1278abb02f";

// Appends the low bytes of v, highest first: be(out, 7, 2) adds 00 07. Bits above the given width
// are dropped, so a length must fit its field.
void be(std::string &out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One package entry: a 2-byte name length, the name, a 4-byte body length, the body.
// entry("VERSION", "5") takes 2 + 7 + 4 + 1 = 14 bytes.
std::string entry(const std::string &name, const std::string &body) {
    std::string e;
    be(e, static_cast<uint32_t>(name.size()), 2);
    e += name;
    be(e, static_cast<uint32_t>(body.size()), 4);
    e += body;
    return e;
}

// Puts an 8-byte header before the entries: the magic, a byte of 1, the flags and a 2-byte entry
// count, whose low byte is at offset 7. A flags value of 1 makes a reset package. Nothing is
// checked here, so that tests can build packages the engine must refuse.
std::string package(const std::vector<std::string> &entries, uint8_t flags = 0) {
    std::string p = "MPKG";
    p += '\x01';
    p += static_cast<char>(flags);
    be(p, static_cast<uint32_t>(entries.size()), 2);
    for (const std::string &e : entries) p += e;
    return p;
}

// Gives each test its own home directory with one signature, and a library and a scan handle
// opened on it. The handles start as null because TearDown also runs after a failed assertion in
// SetUp and must then skip what was not opened.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = tavi::test::scratchDir("zrs");
        ASSERT_FALSE(home_.empty());
        mkdir((home_ + "/sdb").c_str(), 0755);
        // The line holds MD5, file size and detection name. It has to be written before the
        // handles are opened, since a handle scans with the data it has compiled, not with
        // whatever the directory holds later.
        std::ofstream(home_ + "/sdb/main.hdb") << kEicarMd5 << ":68:Win.Trojan.Eicar-4660\n";
        // Opening the library fails without this variable, as ParameterBlocksAndOpening shows.
        setenv("XM_HOME", home_.c_str(), 1);
        unsetenv("ZRS_PGM_SWAPDIR");
        library_ = ZRSLibraryOpen("3.1");
        ASSERT_NE(library_, nullptr);
        scan_ = ZRSScanOpen(library_);
        ASSERT_NE(scan_, nullptr);
    }
    void TearDown() override {
        // The scan handle was opened on the library, so it is closed first.
        if (scan_ != nullptr) ZRSScanClose(scan_);
        if (library_ != nullptr) ZRSLibraryClose(library_);
    }
    std::string file(const std::string &name, const std::string &content) {
        std::string path = home_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the content is written
        // out before the engine opens the path. An existing file of that name is overwritten.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    int updateFrom(const std::string &bytes) {
        return ZRSScanUpdateFile(scan_, file("pkg", bytes).c_str());
    }
    // The version of the installed signature data as text; it reads "0" in a home where nothing
    // has been installed.
    std::string dataVersion() {
        ZRSVersion v;
        EXPECT_EQ(ZRSScanVersion(scan_, &v), 0);
        return v.dataVersion;
    }
    size_t detections(const std::string &path) {
        ZRSScanResult result;
        EXPECT_EQ(ZRSScanFile(scan_, path.c_str(), &result), 0);
        size_t n = 0;
        for (ZRSDetection *d = result.detections; d != nullptr; d = d->next) n++;
        // The list has to be counted before this call, which resets the detections pointer.
        result.release(&result);
        return n;
    }

    std::string home_;
    ZRSLibrary *library_ = nullptr;
    ZRSScan *scan_ = nullptr;
};

// The daemon tells a stop and an unreachable update server from other failures by these exact
// error words, and logs their module and code numbers.
TEST(ErrorWordsTest, RawValues) {
    // The module stands above the low 24 bits and the code below: module 3 with code 9 is 3 *
    // 0x1000000 + 9 = 0x3000009.
    EXPECT_EQ(ZRS_ERROR(ZRS_MOD_UPDATE, ZRS_UPD_STOPPED), 0x3000009u);
    EXPECT_EQ(ZRS_ERROR(ZRS_MOD_UPDATE, ZRS_UPD_DOWNLOAD_FAILED), 0x3000005u);
    EXPECT_EQ(ZRS_ERROR_MODULE(0x3000005u), 3u);
    EXPECT_EQ(ZRS_ERROR_CODE(0x3000005u), 5u);
}

TEST_F(EngineTest, ParameterBlocksAndOpening) {
    // Two slots take two parameters and the third add returns -1. Asking for nine slots gives no
    // block at all.
    ZRSParams *params = ZRSParamsAlloc(2);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(ZRSParamsAdd(params, ZRS_PARAM_VERSION, 0, -1), 0);
    EXPECT_EQ(ZRSParamsAdd(params, ZRS_PARAM_PATH, 0, -1), 0);
    EXPECT_EQ(ZRSParamsAdd(params, ZRS_PARAM_ACTION, 1, -1), -1);  // full
    ZRSParamsFree(params);
    EXPECT_EQ(ZRSParamsAlloc(9), nullptr);

    uint32_t error = 0;
    // A block may also live on the stack: it is zeroed, then given its version and slot count by
    // hand. With no library handle to ask after a failed open, the error word comes back through
    // the second argument.
    ZRSParams block{};
    block.version = 1;
    block.slots = 4;
    EXPECT_EQ(ZRSxLibraryOpen(&block, &error), nullptr);  // no version given
    EXPECT_EQ(error, ZRS_ERROR(ZRS_MOD_LIBRARY, ZRS_LIB_BAD_ARGUMENT));
    EXPECT_EQ(ZRSLibraryOpen("2.0"), nullptr);
    // The same version string opened in SetUp, so the missing home alone makes this call fail.
    unsetenv("XM_HOME");
    EXPECT_EQ(ZRSLibraryOpen("3.1"), nullptr);
    setenv("XM_HOME", home_.c_str(), 1);
}

TEST_F(EngineTest, ScanReportsDetectionsWithKindAndCode) {
    std::string bad = file("bad.com", kEicar);
    ZRSScanResult result;
    ASSERT_EQ(ZRSScanFile(scan_, bad.c_str(), &result), 0);
    ASSERT_NE(result.detections, nullptr);
    // The signature name Win.Trojan.Eicar-4660 comes back in parts: "Win.Trojan" as name,
    // "Eicar-4660" as variant, and the number after the dash as code.
    EXPECT_STREQ(result.detections->name, "Win.Trojan");
    EXPECT_STREQ(result.detections->variant, "Eicar-4660");
    EXPECT_EQ(result.detections->kind, 5);
    EXPECT_EQ(result.detections->code, 4660u);
    EXPECT_EQ(std::string(result.detections->item), bad);
    EXPECT_EQ(result.detections->next, nullptr);
    result.release(&result);
    EXPECT_EQ(result.detections, nullptr);

    // A directory is refused as not regular, a missing path as one that cannot be opened. Both
    // calls return just -1; the reason is kept in the library handle, not in the scan handle.
    EXPECT_EQ(ZRSScanFile(scan_, home_.c_str(), &result), -1);
    EXPECT_EQ(ZRSGetLastError(library_), ZRS_ERROR(ZRS_MOD_SCAN, ZRS_SCAN_NOT_REGULAR));
    EXPECT_EQ(ZRSScanFile(scan_, (home_ + "/none").c_str(), &result), -1);
    EXPECT_EQ(ZRSGetLastError(library_), ZRS_ERROR(ZRS_MOD_SCAN, ZRS_SCAN_CANNOT_OPEN));

    // Clean: the infected file is deleted and nothing is left to report.
    ASSERT_EQ(ZRSScanData(scan_, bad.c_str(), ZRS_ACTION_CLEAN, &result), 0);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.detections, nullptr);
    struct stat st;
    EXPECT_NE(stat(bad.c_str(), &st), 0);
}

TEST_F(EngineTest, StopFromTheEventCallback) {
    std::string bad = file("bad.com", kEicar);
    // Returning 1 asks the engine to stop, and this callback does so for events of kind 3 only. It
    // captures nothing, so it converts to the plain function pointer that the record holds.
    ZRSCallbackRecord events = {nullptr,
                                [](void *, int kind, void *) { return kind == 3 ? 1 : 0; }};
    ZRSParams block{};
    block.version = 1;
    block.slots = 8;
    // Pointers travel as integers in the block, so the path string and the event record must
    // outlive the scan call.
    ZRSParamsAdd(&block, ZRS_PARAM_PATH, reinterpret_cast<intptr_t>(bad.c_str()), -1);
    ZRSParamsAdd(&block, ZRS_PARAM_SCAN_EVENTS, reinterpret_cast<intptr_t>(&events), -1);
    ZRSScanResult result;
    EXPECT_EQ(ZRSxScanData(scan_, &block, &result), -1);
    // A stopped scan reports the update module's stop word, 0x3000009, so a caller has one value
    // to compare for both operations.
    EXPECT_EQ(ZRSGetLastError(library_), ZRS_ERROR(ZRS_MOD_UPDATE, ZRS_UPD_STOPPED));
}

TEST_F(EngineTest, PackagesAreCheckedBeforeAnythingIsInstalled) {
    // In the case cut to 30 bytes, the header and the VERSION entry fill 8 + 14 = 22 bytes, which
    // leaves 8 bytes of this entry: its name length and 6 of the name's 12 characters.
    std::string sig = entry("sdb/more.hdb", "00000000000000000000000000000000:1:Test.X-1\n");
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"bad magic", "MPKX" + package({entry("VERSION", "5")}).substr(4)},
        {"no version", package({sig})},
        {"two versions", package({entry("VERSION", "5"), entry("VERSION", "6")})},
        {"version not digits", package({entry("VERSION", "5a")})},
        {"climbing name", package({entry("VERSION", "5"), entry("sdb/../../x", "x")})},
        {"hidden name", package({entry("VERSION", "5"), entry("sdb/.x", "x")})},
        {"unknown directory", package({entry("VERSION", "5"), entry("bin/x", "x")})},
        {"nested name", package({entry("VERSION", "5"), entry("sdb/a/b", "x")})},
        {"version file", package({entry("VERSION", "5"), entry("cfg/sdb.version", "9")})},
        {"truncated body", package({entry("VERSION", "5"), sig}).substr(0, 30)},
        {"trailing bytes", package({entry("VERSION", "5")}) + "x"},
        {"count too high", package({entry("VERSION", "5")}).replace(7, 1, "\x02")},
    };
    // All cases run in one home, and most carry a well-formed VERSION entry. The version must
    // still read "0" after each, so a package is refused as a whole and not installed up to its
    // bad entry.
    for (const Case &k : cases) {
        EXPECT_EQ(updateFrom(k.bytes), -1) << k.what;
        EXPECT_EQ(ZRSGetLastError(library_), ZRS_ERROR(ZRS_MOD_UPDATE, ZRS_UPD_BAD_PACKAGE))
            << k.what;
        EXPECT_EQ(dataVersion(), "0") << k.what;
    }
    struct stat st;
    EXPECT_NE(stat((home_ + "/x").c_str(), &st), 0);
}

TEST_F(EngineTest, VersionsOrderInstalls) {
    std::string sample = file("sample", "a sample\n");
    std::string sig = "e8f41af0a85b0e2c9a1b0a6a8b7f16ee:9:Test.Sample-2\n";
    // The MD5 above is not the sample's: the first install adds a signature that misses.
    EXPECT_EQ(updateFrom(package({entry("VERSION", "9"), entry("sdb/s.hdb", sig)})), 0);
    EXPECT_EQ(dataVersion(), "9");
    EXPECT_EQ(updateFrom(package({entry("VERSION", "10")})), 0);
    // Versions compare as numbers; as text, "10" would sort before "9".
    EXPECT_EQ(dataVersion(), "10") << "10 is newer than 9";
    // Leading zeros do not count, so "0010" equals 10. Offering an equal version is a success, not
    // an error, and the stored text stays "10".
    EXPECT_EQ(updateFrom(package({entry("VERSION", "0010")})), 0);
    EXPECT_EQ(dataVersion(), "10") << "equal: nothing changes";
    // Ordinary installs add to the signature data: the one from SetUp still matches after three of
    // them. The reset package below removes it, and the same file then gives no detection.
    EXPECT_EQ(detections(file("bad.com", kEicar)), 1u);
    // A reset package replaces the signature data even with a lower version.
    EXPECT_EQ(updateFrom(package({entry("VERSION", "0"), entry("xlm/state", "")}, 1)), 0);
    EXPECT_EQ(dataVersion(), "0");
    EXPECT_EQ(detections(home_ + "/bad.com"), 0u);
    (void)sample;
}

TEST_F(EngineTest, OtherHandlesPickUpInstallsWhenTheirConfigurationCloses) {
    // This handle is opened before the update, so it has compiled the signature that the reset
    // package then removes.
    ZRSLibrary *other = ZRSLibraryOpen("3.1");
    ASSERT_NE(other, nullptr);
    ZRSScan *otherScan = ZRSScanOpen(other);
    std::string bad = file("bad.com", kEicar);
    EXPECT_EQ(updateFrom(package({entry("VERSION", "1"), entry("xm/x", "")}, 1)), 0);
    // The answer is saved in n before the release clears the list.
    auto count = [&](ZRSScan *s) {
        ZRSScanResult r;
        EXPECT_EQ(ZRSScanFile(s, bad.c_str(), &r), 0);
        size_t n = r.detections != nullptr ? 1 : 0;
        r.release(&r);
        return n;
    };
    EXPECT_EQ(count(scan_), 0u);
    EXPECT_EQ(count(otherScan), 1u) << "still the data it compiled";
    // No setting is changed: closing a configuration of this library is enough to make its scan
    // handle take up the installed data.
    ZRSConfig *config = ZRSConfigOpen(other);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(ZRSConfigClose(config), 0);
    EXPECT_EQ(count(otherScan), 0u);
    ZRSScanClose(otherScan);
    ZRSLibraryClose(other);
}

using tavi::test::HttpServer;

TEST_F(EngineTest, DownloadChecks) {
    // This package is 22 bytes long, so the case that announces 999 bytes ends early and counts as
    // a failed download.
    std::string body = package({entry("VERSION", "4")});
    struct Case {
        const char *what;
        // The error word is compared only where the result is not 0; the successful cases leave it
        // at 0.
        std::string response;
        int result;
        uint32_t error;
    } cases[] = {
        {"whole body",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, 0,
         0},
        {"no length, ends at close", "HTTP/1.0 200 OK\r\n\r\n" + body, 0, 0},
        {"short body", "HTTP/1.0 200 OK\r\nContent-Length: 999\r\n\r\n" + body, -1,
         ZRS_ERROR(ZRS_MOD_UPDATE, ZRS_UPD_DOWNLOAD_FAILED)},
        {"server error", "HTTP/1.0 500 Oops\r\n\r\n", -1,
         ZRS_ERROR(ZRS_MOD_UPDATE, ZRS_UPD_DOWNLOAD_FAILED)},
        {"not http", "SSH-2.0-x\r\n\r\n", -1, ZRS_ERROR(ZRS_MOD_UPDATE, ZRS_UPD_DOWNLOAD_FAILED)},
        {"bad package", "HTTP/1.0 200 OK\r\n\r\nMPKG", -1,
         ZRS_ERROR(ZRS_MOD_UPDATE, ZRS_UPD_BAD_PACKAGE)},
    };
    for (const Case &k : cases) {
        // Each case has a server of its own that gives one fixed response, and the URL is set anew
        // to point at it.
        HttpServer server(k.response);
        ZRSConfig *config = ZRSConfigOpen(library_);
        ASSERT_EQ(ZRSConfigSet(config, "UpdateURL", server.url("/p").c_str()), 0);
        ASSERT_EQ(ZRSConfigClose(config), 0);
        std::vector<std::pair<uint32_t, uint32_t>> progress;
        ZRSCallbackRecord events = {
            &progress, [](void *user, int kind, void *data) {
                // What data points to depends on the kind of event, so it is read as two numbers
                // only after this check. The callback returns 0 for every event, which lets the
                // update run on.
                if (kind == ZRS_EVENT_UPDATE_PROGRESS) {
                    auto *v = static_cast<uint32_t *>(data);
                    static_cast<std::vector<std::pair<uint32_t, uint32_t>> *>(user)->emplace_back(
                        v[0], v[1]);
                }
                return 0;
            }};
        int result = ZRSScanUpdate(scan_, &events);
        EXPECT_EQ(result, k.result) << k.what;
        if (result != 0) {
            EXPECT_EQ(ZRSGetLastError(library_), k.error) << k.what;
        }
    }
    // The first case installs version 4 and the second offers it again. The failed downloads and
    // the bad package after them leave it in place.
    EXPECT_EQ(dataVersion(), "4");

    // Another scheme, an empty host, a user name, a space and a port above 65535 are each refused
    // as a bad URL, which is a different error from a failed download.
    for (const char *url : {"ftp://127.0.0.1/x", "http://", "http://user@127.0.0.1/x",
                            "http://127.0.0.1/a b", "http://127.0.0.1:99999/x"}) {
        ZRSConfig *config = ZRSConfigOpen(library_);
        ZRSConfigSet(config, "UpdateURL", url);
        ZRSConfigClose(config);
        ZRSCallbackRecord events = {nullptr, nullptr};
        EXPECT_EQ(ZRSScanUpdate(scan_, &events), -1) << url;
        EXPECT_EQ(ZRSGetLastError(library_), ZRS_ERROR(ZRS_MOD_UPDATE, ZRS_UPD_BAD_URL)) << url;
    }

    // Nothing listens on the port: the server cannot be reached, which is code 5 as well.
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(probe, 0);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so the system picks a free port and getsockname tells
    // which. Closing the socket then leaves a port number on which nothing listens.
    ASSERT_EQ(bind(probe, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
    socklen_t length = sizeof addr;
    ASSERT_EQ(getsockname(probe, reinterpret_cast<struct sockaddr *>(&addr), &length), 0);
    close(probe);
    ZRSConfig *config = ZRSConfigOpen(library_);
    // The port is in network byte order and must be converted before it is printed.
    std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
    ASSERT_EQ(ZRSConfigSet(config, "UpdateURL", closed.c_str()), 0);
    ASSERT_EQ(ZRSConfigClose(config), 0);
    ZRSCallbackRecord events = {nullptr, nullptr};
    EXPECT_EQ(ZRSScanUpdate(scan_, &events), -1);
    EXPECT_EQ(ZRSGetLastError(library_), ZRS_ERROR(ZRS_MOD_UPDATE, ZRS_UPD_DOWNLOAD_FAILED));
    EXPECT_EQ(dataVersion(), "4");
}

}  // namespace
