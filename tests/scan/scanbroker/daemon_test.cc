// The scan daemon as its clients see it: the real program on its real socket, with the libclamav
// engine and a small hand-written signature database, driven byte for byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "scan/scanbroker/packet.h"
#include "tests/scan/scanbroker/daemon_harness.h"
#include "tests/support/http_server.h"

using namespace scanbroker;
using namespace tavi::test::scan;

namespace {

// The digits after the last dash are the detection code in decimal: 4660 is 0x1234, which arrives
// as codeHigh 0x12 and codeLow 0x34. The word Trojan goes with kind 5; a Worm name further down
// goes with kind 6.
const std::string kEicarName = "Win.Trojan.Eicar-4660";  // kind 5, code 0x1234
// The fixture's starting database holds no hash line for this text, so a scan finds nothing in it
// until a test installs a package that carries one. The exact bytes matter, the newline included,
// because the signature is made from this same string.
const std::string kSample2 = "second sample body that only the updated signatures know\n";

// The layout is a local header, the member's name and bytes, one central directory record and the
// end record. The engine finds a member by following these offsets and sizes, so a change to one
// part must be carried through to the others.
std::string zipWith(const std::string &member, const std::string &content) {
    // A stored (uncompressed) zip with one member, written by hand.
    auto crc32 = [](const std::string &s) {
        // The standard zip CRC-32 starts from all ones and is complemented at the end; without
        // either step the stored checksum would not match the content.
        uint32_t c = 0xFFFFFFFFu;
        for (unsigned char ch : s) {
            c ^= ch;
            // 0u - (c & 1) is a mask: all ones when the low bit is set, zero when it is clear. The
            // polynomial is therefore mixed in only when a one is shifted out, with no branch.
            for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return ~c;
    };
    auto le16 = [](std::string &o, uint16_t v) {
        // Zip fields are little-endian, so the low byte goes first: 0x1234 is written as 34 12.
        o += static_cast<char>(v & 0xFF);
        o += static_cast<char>(v >> 8);
    };
    auto le32 = [&](std::string &o, uint32_t v) {
        // The low half goes first as well, so 0x04034b50 comes out as 50 4b 03 04, the "PK" mark
        // of a local header. The cast drops the upper 16 bits, which the next call writes.
        le16(o, static_cast<uint16_t>(v));
        le16(o, static_cast<uint16_t>(v >> 16));
    };
    uint32_t crc = crc32(content);
    std::string z;
    le32(z, 0x04034b50);
    // Version 1.0 is needed to extract, then no flags, method 0 (stored), and zero time and date.
    le16(z, 10), le16(z, 0), le16(z, 0), le16(z, 0), le16(z, 0);
    // A stored member takes as many bytes in the archive as outside it, so the compressed and the
    // uncompressed size are the same number.
    le32(z, crc), le32(z, static_cast<uint32_t>(content.size())),
        le32(z, static_cast<uint32_t>(content.size()));
    // The second field is the length of the extra data. It is zero, so the content starts right
    // after the name.
    le16(z, static_cast<uint16_t>(member.size())), le16(z, 0);
    z += member + content;
    // Offset of the central directory, taken before any of its bytes are added. For the member
    // "x.com" it is 30 header bytes + 5 name bytes + the content's length.
    uint32_t central = static_cast<uint32_t>(z.size());
    le32(z, 0x02014b50);
    // This record has one version field more than the local header: the version it was made by
    // comes before the version needed to extract.
    le16(z, 20), le16(z, 10), le16(z, 0), le16(z, 0), le16(z, 0), le16(z, 0);
    // The checksum and sizes repeat those of the local header; readers may go by either copy, so
    // they have to agree.
    le32(z, crc), le32(z, static_cast<uint32_t>(content.size())),
        le32(z, static_cast<uint32_t>(content.size()));
    // After the name's length come the lengths of the extra data and the comment, the disk number
    // and the internal attributes, all zero.
    le16(z, static_cast<uint16_t>(member.size())), le16(z, 0), le16(z, 0), le16(z, 0), le16(z, 0);
    // External attributes, then the offset of the local header. The offset is 0 because the single
    // member starts the archive.
    le32(z, 0), le32(z, 0);
    z += member;
    // A central record is 46 fixed bytes plus the name, so "x.com" gives 51. It must be computed
    // before the end record is appended, or that record would be counted too.
    uint32_t centralSize = static_cast<uint32_t>(z.size()) - central;
    le32(z, 0x06054b50);
    // Both disk numbers are 0, and the entry count is given twice, for this disk and for the whole
    // archive. Both counts are 1, so a second member would have to change them together.
    le16(z, 0), le16(z, 0), le16(z, 1), le16(z, 1);
    // These two values are how a reader gets from the end of the file back to the directory. The
    // final zero says that no archive comment follows.
    le32(z, centralSize), le32(z, central), le16(z, 0);
    return z;
}

// A decoded MSG_DETECTION. codeHigh and codeLow are the two bytes of one code, though each travels
// in a 16-bit field. inner is empty when the file itself matched and names the member when the
// match was inside an archive.
struct Detection {
    uint16_t kind, codeHigh, codeLow;
    std::string name, path, inner;
};

// The three numbers sit at offsets 0, 2 and 4 of the fixed part, and the strings follow it in the
// order name, path, inner. at() throws when a string is missing, so a short message fails the test
// instead of reading past the vector.
Detection detectionOf(const Reply &r) {
    std::vector<std::string> s = readStrings(r.payload, kDetectionFixedSize);
    return {readU16(r.payload, 0),
            readU16(r.payload, 2),
            readU16(r.payload, 4),
            s.at(0),
            s.at(1),
            s.at(2)};
}

// A directory that cannot be opened gives an empty list, the same as an empty one. Names come in
// the order readdir returns them, which is not sorted, so callers must not depend on it.
std::vector<std::string> listDir(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (struct dirent *e = readdir(d)) {
            // Without this check writableByOthers would descend into "." and ".." again and again,
            // and an empty directory would not give an empty list.
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

// Entries under `root` that others than the owner may write.
std::vector<std::string> writableByOthers(const std::string &root) {
    std::vector<std::string> found;
    // A std::function and not auto, because the lambda has to call itself by name. It captures by
    // reference, so results from all depths collect in the one vector.
    std::function<void(const std::string &)> visit = [&](const std::string &path) {
        struct stat st;
        // lstat looks at a link itself, not at what it points to. An entry that has gone since it
        // was listed is skipped.
        if (lstat(path.c_str(), &st) != 0) return;
        // 022 covers the write bits of group and others: mode 0664 gives 020 and is reported, 0644
        // gives 0 and is not. Links are left out because Linux shows them as 0777 whatever their
        // target allows.
        if (!S_ISLNK(st.st_mode) && (st.st_mode & 022) != 0) found.push_back(path);
        // A link to a directory does not count as a directory here, since the mode came from
        // lstat, so the visit stays below root and cannot loop.
        if (S_ISDIR(st.st_mode)) {
            for (const std::string &name : listDir(path)) visit(path + "/" + name);
        }
    };
    visit(root);
    return found;
}

// The order of arrival is kept, which expectEveryFileScanEventSent needs for its running count.
std::vector<Reply> ofType(const std::vector<Reply> &replies, uint16_t type) {
    std::vector<Reply> out;
    for (const Reply &r : replies) {
        if (r.type == type) out.push_back(r);
    }
    return out;
}

// Payload of a request whose whole content is one string. appendString adds a closing NUL, which
// the daemon insists on: the malformed request cases leave it out and lose their session.
Bytes stringPayload(const std::string &s) {
    Bytes b;
    appendString(b, s);
    return b;
}

// A file scan sends every progress event: each notice counts the earlier ones whose third
// counter was set, and the reply's events field counts them all.
void expectEveryFileScanEventSent(const std::vector<Reply> &replies) {
    // Example: if the first notice carries 0 at offset 24 and a non-zero value at offset 16, the
    // second must carry 1 at offset 24. A notice dropped between them would show up as a gap.
    uint64_t counted = 0;
    for (const Reply &notice : ofType(replies, MSG_SCAN_PROGRESS)) {
        EXPECT_EQ(readU64(notice.payload, 24), counted);
        if (readU64(notice.payload, 16) != 0) counted++;
    }
    // An ASSERT in a helper returns from the helper only. The calling test goes on after a failure
    // here.
    ASSERT_EQ(replies.back().type, RSP_SCAN_FILE);
    EXPECT_EQ(countersOf(replies.back()).events, counted);
}

// Each test gets its own Daemon, with the signatures written but the program not yet running.
// Files, configuration and environment that the daemon reads at start-up must therefore be in
// place before the test calls start().
class ScanDaemonTest : public ::testing::Test {
  protected:
    // The starting database knows one sample, kEicar. Tests that install updates rely on kSample2
    // being absent from it.
    void SetUp() override { daemon_.writeSignatures(hdbLine(kEicar, kEicarName)); }
    bool start() { return daemon_.start(); }
    // The result is plain concatenation with no normalising, so data("./") keeps its odd spelling.
    // Tests of path handling depend on that.
    std::string data(const std::string &rel) { return daemon_.data() + "/" + rel; }

    Daemon daemon_;
};

TEST_F(ScanDaemonTest, ReadyIsEchoedAndConfigHasNoReply) {
    ASSERT_TRUE(start()) << daemon_.log();
    EXPECT_TRUE(daemon_.logContains("I/scanbrokerd: version: 1.1.1.101"));
    Client c(daemon_.socketPath());
    ASSERT_TRUE(c.send(CMD_READY));
    auto r = c.receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, CMD_READY);
    EXPECT_TRUE(r->payload.empty());

    // An empty configuration and an allowed variable get no reply; the session goes on.
    ASSERT_TRUE(c.send(CMD_CONFIG));
    // A configuration payload is a flat run of strings, name then value. A name without its value
    // is a malformed packet.
    Bytes config;
    appendString(config, "EXTERNAL_STORAGE");
    appendString(config, "/sdcard");
    ASSERT_TRUE(c.send(CMD_CONFIG, config));
    ASSERT_TRUE(c.send(CMD_STOP_SCAN));  // idle stop requests are read and ignored
    ASSERT_TRUE(c.send(CMD_STOP_UPDATE));
    // The silence of the requests above is shown by order: had any of them been answered, that
    // reply would be read first and the type check below would fail.
    ASSERT_TRUE(c.send(CMD_READY));
    r = c.receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, CMD_READY);
}

TEST_F(ScanDaemonTest, ScanFileCleanAndInfected) {
    writeFile(data("clean.txt"), "nothing to see here\n");
    writeFile(data("eicar.com"), kEicar);
    ASSERT_TRUE(start()) << daemon_.log();
    Client c(daemon_.socketPath());

    auto replies = c.exchange(CMD_SCAN_FILE, c.scanFile(data("clean.txt")), RSP_SCAN_FILE);
    // Exactly two messages: one notice for the file and the closing reply. An extra notice for a
    // plain text file would fail here.
    ASSERT_EQ(replies.size(), 2u);
    ASSERT_EQ(replies[0].type, MSG_SCAN_PROGRESS);
    EXPECT_EQ(readU64(replies[0].payload, 16), 1u);
    EXPECT_EQ(readU64(replies[0].payload, 24), 0u);  // events before this one
    // The second string names an archive member. It is empty because the notice is about the file
    // itself.
    EXPECT_EQ(readStrings(replies[0].payload, kProgressFixedSize),
              (std::vector<std::string>{data("clean.txt"), ""}));
    Counters k = countersOf(replies[1]);
    EXPECT_EQ(k.status, kResultOk);
    EXPECT_EQ(k.scanned, 1u);
    EXPECT_EQ(k.failed, 0u);
    EXPECT_EQ(k.total, 1u);
    EXPECT_EQ(k.events, 1u);

    replies = c.exchange(CMD_SCAN_FILE, c.scanFile(data("eicar.com")), RSP_SCAN_FILE, kAnswerGoOn);
    auto detections = ofType(replies, MSG_DETECTION);
    ASSERT_EQ(detections.size(), 1u);
    Detection d = detectionOf(detections[0]);
    EXPECT_EQ(d.kind, 5);
    // 0x1234 arrives split in two: the high byte 0x12 here, the low byte 0x34 in the next field.
    EXPECT_EQ(d.codeHigh, 0x12);
    EXPECT_EQ(d.codeLow, 0x34);
    EXPECT_EQ(d.name, kEicarName);
    EXPECT_EQ(d.path, data("eicar.com"));
    EXPECT_EQ(d.inner, "");
    k = countersOf(replies.back());
    EXPECT_EQ(replies.back().type, RSP_SCAN_FILE);
    EXPECT_EQ(k.status, kResultOk);
    EXPECT_EQ(k.scanned, 1u);
    EXPECT_EQ(k.failed, 0u);
    EXPECT_EQ(k.total, 1u);
    // The number of notices the engine gives for this file is not fixed here. The helper call
    // below checks instead that the notices and the reported count agree.
    EXPECT_GE(k.events, 1u);
    expectEveryFileScanEventSent(replies);
    // The detection comes after the item's progress and before the reply.
    EXPECT_EQ(replies.front().type, MSG_SCAN_PROGRESS);
    EXPECT_EQ(replies[replies.size() - 2].type, MSG_DETECTION);
    EXPECT_TRUE(exists(data("eicar.com")));  // answer 0 leaves it

    // A file that does not exist cannot be scanned.
    replies = c.exchange(CMD_SCAN_FILE, c.scanFile(data("missing")), RSP_SCAN_FILE);
    auto errors = ofType(replies, MSG_SCAN_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(readStrings(errors[0].payload, 0).at(0), data("missing"));
    // The failed item still counts in the total, so scanned + failed = total: 0 + 1 = 1.
    k = countersOf(replies.back());
    EXPECT_EQ(k.status, kResultFailed);
    EXPECT_EQ(k.scanned, 0u);
    EXPECT_EQ(k.failed, 1u);
    EXPECT_EQ(k.total, 1u);
}

TEST_F(ScanDaemonTest, DetectionAnswers) {
    writeFile(data("a.com"), kEicar);
    writeFile(data("b.com"), kEicar);
    writeFile(data("c.com"), kEicar);
    // The chain is link-link-b, then link-b, then b.com. The scan below is given the outermost
    // link, so the removal has to follow two steps to reach the file.
    ASSERT_EQ(symlink(data("b.com").c_str(), data("link-b").c_str()), 0);
    ASSERT_EQ(symlink(data("link-b").c_str(), data("link-link-b").c_str()), 0);
    ASSERT_TRUE(start()) << daemon_.log();
    Client c(daemon_.socketPath());

    // 1: the engine deletes the file, and the links that led to it go too.
    auto replies =
        c.exchange(CMD_SCAN_FILE, c.scanFile(data("link-link-b")), RSP_SCAN_FILE, kAnswerRemove);
    auto removed = ofType(replies, MSG_REMOVE_RESULT);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(readU16(removed[0].payload, 0), kResultOk);
    // The detection shows the path the client asked for, not the file the links lead to.
    EXPECT_EQ(detectionOf(ofType(replies, MSG_DETECTION).at(0)).path, data("link-link-b"));
    EXPECT_FALSE(exists(data("b.com")));
    EXPECT_FALSE(exists(data("link-b")));
    EXPECT_FALSE(exists(data("link-link-b")));
    EXPECT_EQ(countersOf(replies.back()).status, kResultOk);

    // 2: the scan stops with 1001 and the session stays open.
    replies = c.exchange(CMD_SCAN_FILE, c.scanFile(data("a.com")), RSP_SCAN_FILE, kAnswerStop);
    EXPECT_EQ(countersOf(replies.back()).status, kResultStopped);
    // The item at which the client stopped is not counted as scanned, although it was examined far
    // enough to be detected.
    EXPECT_EQ(countersOf(replies.back()).scanned, 0u);
    EXPECT_TRUE(exists(data("a.com")));

    // Flag bit 0 removes without asking.
    replies = c.exchange(CMD_SCAN_FILE, c.scanFile(data("c.com"), kScanFlagRemove), RSP_SCAN_FILE);
    EXPECT_TRUE(ofType(replies, MSG_DETECTION).empty());
    ASSERT_EQ(ofType(replies, MSG_REMOVE_RESULT).size(), 1u);
    EXPECT_FALSE(exists(data("c.com")));
    EXPECT_EQ(countersOf(replies.back()).status, kResultOk);

    // A stop ends the scan and not the session, so the same connection must still answer.
    ASSERT_TRUE(c.send(CMD_READY));
    auto r = c.receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, CMD_READY);
}

TEST_F(ScanDaemonTest, ArchiveMemberIsReportedAsInnerItem) {
    writeFile(data("pack.zip"), zipWith("docs/eicar.com", kEicar));
    ASSERT_TRUE(start()) << daemon_.log();
    Client c(daemon_.socketPath());
    auto replies =
        c.exchange(CMD_SCAN_FILE, c.scanFile(data("pack.zip")), RSP_SCAN_FILE, kAnswerRemove);
    auto detections = ofType(replies, MSG_DETECTION);
    ASSERT_EQ(detections.size(), 1u);
    Detection d = detectionOf(detections[0]);
    EXPECT_EQ(d.path, data("pack.zip"));
    // The member is stored as "docs/eicar.com", but inner holds only the last part of the name.
    EXPECT_EQ(d.inner, "eicar.com");
    EXPECT_EQ(d.name, kEicarName);
    // A progress notice names the member as it is scanned.
    bool memberNotice = false;
    for (const Reply &p : ofType(replies, MSG_SCAN_PROGRESS)) {
        if (readStrings(p.payload, kProgressFixedSize).at(1) == "eicar.com") memberNotice = true;
    }
    EXPECT_TRUE(memberNotice);
    expectEveryFileScanEventSent(replies);
    EXPECT_GE(countersOf(replies.back()).events, 2u);  // the archive and its member
    // The engine does not rewrite archives: the daemon removes the whole file.
    auto removed = ofType(replies, MSG_REMOVE_RESULT);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(readU16(removed[0].payload, 0), kResultOk);
    EXPECT_FALSE(exists(data("pack.zip")));
}

TEST_F(ScanDaemonTest, DirectoryWalkWithExclusionsAndLinks) {
    // The closing slash matters: expected paths are made by appending to this string, and the
    // exclusions below also end in a slash.
    std::string root = data("tree/");
    makeDirs(root + "a/b/c");
    makeDirs(root + "skip/deeper");
    makeDirs(root + "hashed");
    writeFile(root + "top.txt", "plain\n");
    writeFile(root + "a/one.txt", "plain one\n");
    writeFile(root + "a/b/c/bad.com", kEicar);
    writeFile(root + "a/b/pack.zip", zipWith("x.com", kEicar));
    // This file and the next two would be detected if the walk entered their directories, so a
    // broken exclusion shows up as an extra entry in the set of detections.
    writeFile(root + "skip/bad.com", kEicar);
    writeFile(root + "skip/deeper/bad.com", kEicar);
    writeFile(root + "hashed/bad.com", kEicar);
    writeFile(data("outside.com"), kEicar);
    // The target lies outside the tree, yet it is scanned through the link and reported under the
    // link's path.
    ASSERT_EQ(symlink(data("outside.com").c_str(), (root + "link.com").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent/target", (root + "dangling").c_str()), 0);
    // A link into an excluded directory: its target is checked too, so it is not scanned.
    ASSERT_EQ(symlink((root + "skip/bad.com").c_str(), (root + "into-skip.com").c_str()), 0);
    ASSERT_TRUE(start()) << daemon_.log();

    Client c(daemon_.socketPath());
    // An exclusion can be given as the directory's path or as the MD5 of that path in hex. In both
    // forms the path ends with its slash. One of each is sent.
    auto replies =
        c.exchange(CMD_SCAN_DIR, c.scanDir(root, {root + "skip/", md5Hex(root + "hashed/")}),
                   RSP_SCAN_DIR, kAnswerGoOn);
    // A set, because the directory order is not fixed. The pair keeps a hit in the file itself
    // apart from a hit in one of its members.
    std::set<std::pair<std::string, std::string>> seen;
    for (const Reply &r : ofType(replies, MSG_DETECTION)) {
        Detection d = detectionOf(r);
        seen.insert({d.path, d.inner});
    }
    std::set<std::pair<std::string, std::string>> expected = {
        {root + "a/b/c/bad.com", ""}, {root + "a/b/pack.zip", "x.com"}, {root + "link.com", ""}};
    EXPECT_EQ(seen, expected);
    // top.txt, one.txt, bad.com, pack.zip, link.com, the dangling link and the link into the
    // excluded directory: seven items, of which the two last cannot be scanned.
    ASSERT_EQ(replies.back().type, RSP_SCAN_DIR);
    Counters k = countersOf(replies.back());
    // The status is that of the last item walked, which depends on the directory order.
    EXPECT_TRUE(k.status == kResultOk || k.status == kResultFailed) << k.status;
    EXPECT_EQ(k.total, 7u);
    // 5 scanned + 2 failed make the 7 items. The directories themselves and the files in the
    // excluded ones do not count.
    EXPECT_EQ(k.scanned, 5u);
    EXPECT_EQ(k.failed, 2u);
    std::set<std::string> errors;
    for (const Reply &r : ofType(replies, MSG_SCAN_ERROR))
        errors.insert(readStrings(r.payload, 0).at(0));
    // Both errors name the link and not its target, even for the link whose target exists but is
    // excluded.
    EXPECT_EQ(errors, (std::set<std::string>{root + "dangling", root + "into-skip.com"}));
    EXPECT_GE(k.events, 1u);
}

TEST_F(ScanDaemonTest, GlobalExclusionsComparedAfterNormalising) {
    std::string privateDir = data("private/");
    makeDirs(privateDir);
    // This name begins with the excluded one but has no slash there. It shows that "private/" must
    // not match "privateX/".
    makeDirs(data("privateX"));
    writeFile(privateDir + "bad.com", kEicar);
    writeFile(data("privateX/bad.com"), kEicar);
    // One setting of each sort: a usable exclusion, a relative one that is logged and skipped, and
    // an unknown key that must not stop the start-up.
    daemon_.writeConfig("# exclusions\nexclude = " + privateDir +
                        "\nexclude = relative/path\nother_key = 'ignored value'\n");
    ASSERT_TRUE(start()) << daemon_.log();
    EXPECT_TRUE(
        daemon_.logContains("skipping non absolute path in exclusion list : relative/path"));

    Client c(daemon_.socketPath());
    // Three spellings of one file: the plain path, one with "./", and one with "x/.." and a double
    // slash. The test makes no directory x, so that spelling has to be reduced as text and not by
    // asking the file system.
    for (const std::string &path :
         {privateDir + "bad.com", data("./private/bad.com"), data("x/../private//bad.com")}) {
        auto replies = c.exchange(CMD_SCAN_FILE, c.scanFile(path), RSP_SCAN_FILE);
        EXPECT_TRUE(ofType(replies, MSG_DETECTION).empty()) << path;
        EXPECT_EQ(countersOf(replies.back()).status, kResultFailed) << path;
        // A direct request for an excluded file counts as one failed item. In the directory walk
        // below, the excluded directory is left out of the total altogether.
        EXPECT_EQ(countersOf(replies.back()).failed, 1u) << path;
    }
    auto replies = c.exchange(CMD_SCAN_FILE, c.scanFile(data("privateX/bad.com")), RSP_SCAN_FILE);
    EXPECT_EQ(ofType(replies, MSG_DETECTION).size(), 1u);

    // A walk from a root spelt with "/./" presents its entries that way: they are still refused.
    replies = c.exchange(CMD_SCAN_DIR, c.scanDir(data("./")), RSP_SCAN_DIR, kAnswerGoOn);
    std::vector<std::string> found;
    for (const Reply &r : ofType(replies, MSG_DETECTION)) found.push_back(detectionOf(r).path);
    // Comparing the whole vector checks two things: privateX is the single hit, and its path keeps
    // the "./" of the requested root.
    EXPECT_EQ(found, std::vector<std::string>{data("./privateX/bad.com")});
    // Only privateX/bad.com is counted. The pipe is made further down, after this walk, and would
    // otherwise change the number.
    EXPECT_EQ(countersOf(replies.back()).total, 1u);

    // The can-scan check applies the same exclusions.
    struct Case {
        std::string path;
        uint16_t expected;
    } cases[] = {
        {data("privateX/bad.com"), kResultOk},
        {data("./private/bad.com"), kResultFailed},
        {data("privateX"), kResultFailed},  // a directory
        {data("missing"), kResultFailed},
        {data("pipe"), kResultOk}};  // not a directory; opened without waiting for a writer
    // The table above holds just the path, so the pipe can be made here, ahead of the loop that
    // uses it. Opening a pipe for reading normally blocks until a writer comes, and none ever
    // does.
    ASSERT_EQ(mkfifo(data("pipe").c_str(), 0600), 0);
    for (const Case &k : cases) {
        ASSERT_TRUE(c.send(CMD_CAN_SCAN_FILE, stringPayload(k.path)));
        auto r = c.receive();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->type, RSP_CAN_SCAN_FILE);
        EXPECT_EQ(readU16(r->payload, 0), k.expected) << k.path;
    }
}

TEST_F(ScanDaemonTest, StopScan) {
    std::string root = data("many/");
    makeDirs(root);
    // With fifty files there is plenty left to walk when the stop is found.
    for (int i = 0; i < 50; i++) writeFile(root + "f" + std::to_string(i), "x\n");
    writeFile(data("one.com"), kEicar);
    ASSERT_TRUE(start()) << daemon_.log();
    Client c(daemon_.socketPath());

    // A stop that is already waiting is found at the walk's first notice.
    Bytes both = Client::packet(CMD_SCAN_DIR, c.scanDir(root));
    Bytes stop = Client::packet(CMD_STOP_SCAN);
    // Both packets go out in one write so that the stop is waiting behind the request. Sent on its
    // own, it could arrive at any point of the walk.
    both.insert(both.end(), stop.begin(), stop.end());
    ASSERT_TRUE(c.sendRaw(both));
    std::optional<Reply> r;
    // Progress notices may come before the reply, so they are read and dropped until it arrives.
    do {
        r = c.receive();
        ASSERT_TRUE(r);
    } while (r->type != RSP_SCAN_DIR);
    EXPECT_EQ(countersOf(*r).status, kResultStopped);

    // A stop before the detection answer: the removal is still carried out.
    ASSERT_TRUE(c.send(CMD_SCAN_FILE, c.scanFile(data("one.com"))));
    std::vector<uint16_t> types;
    for (;;) {
        r = c.receive();
        ASSERT_TRUE(r);
        types.push_back(r->type);
        if (r->type == MSG_DETECTION) {
            // The stop goes ahead of the answer, so the daemon reads it while it waits for the
            // answer. It has to keep the stop in mind, go on waiting, and act on the answer first.
            ASSERT_TRUE(c.send(CMD_STOP_SCAN));
            Bytes a;
            appendU16(a, kAnswerRemove);
            ASSERT_TRUE(c.send(CMD_DETECTION_ANSWER, a));
        }
        if (r->type == RSP_SCAN_FILE) break;
    }
    // The exact sequence shows that the removal was reported before the scan ended, and that the
    // early stop did not cut the exchange short.
    EXPECT_EQ(types, (std::vector<uint16_t>{MSG_SCAN_PROGRESS, MSG_DETECTION, MSG_REMOVE_RESULT,
                                            RSP_SCAN_FILE}));
    // The scan reports stopped even though its one item was dealt with in full.
    EXPECT_EQ(countersOf(*r).status, kResultStopped);
    EXPECT_FALSE(exists(data("one.com")));

    // A stop in the middle of the walk: it arrives with the answer to the first detection and is
    // found by the poll that follows the answer, so the other infected files are never reached.
    std::string infected = data("infected/");
    makeDirs(infected);
    for (int i = 0; i < 4; i++) writeFile(infected + "bad" + std::to_string(i) + ".com", kEicar);
    ASSERT_TRUE(c.send(CMD_SCAN_DIR, c.scanDir(infected)));
    int detections = 0;
    for (;;) {
        r = c.receive();
        ASSERT_TRUE(r);
        if (r->type == MSG_DETECTION) {
            detections++;
            Bytes a;
            appendU16(a, kAnswerGoOn);
            // The order is the reverse of the case above: the answer first and the stop right
            // behind it, in one write, so the stop is there as soon as the daemon polls again.
            Bytes answerAndStop = Client::packet(CMD_DETECTION_ANSWER, a);
            Bytes stopNow = Client::packet(CMD_STOP_SCAN);
            answerAndStop.insert(answerAndStop.end(), stopNow.begin(), stopNow.end());
            ASSERT_TRUE(c.sendRaw(answerAndStop));
        }
        if (r->type == RSP_SCAN_DIR) break;
    }
    EXPECT_EQ(detections, 1);
    Counters k = countersOf(*r);
    EXPECT_EQ(k.status, kResultStopped);
    // The total takes in all four files although the walk ended at the first detection, so total
    // can be larger than scanned + failed after a stop.
    EXPECT_EQ(k.total, 4u);
    EXPECT_LT(k.scanned, 4u);
    // The answer was to go on, so neither the detected file nor those that were not reached may be
    // gone.
    for (int i = 0; i < 4; i++) EXPECT_TRUE(exists(infected + "bad" + std::to_string(i) + ".com"));

    // A stop split in two: its first half is already buffered when the daemon polls after the
    // first answer, the rest comes while it waits for the second answer. The pieces make one
    // stop, which ends the walk once the second answer has been carried out.
    std::string pair = data("pair/");
    makeDirs(pair);
    writeFile(pair + "one.com", kEicar);
    writeFile(pair + "two.com", kEicar);
    Bytes split = Client::packet(CMD_STOP_SCAN);
    ASSERT_TRUE(c.send(CMD_SCAN_DIR, c.scanDir(pair)));
    detections = 0;
    for (;;) {
        r = c.receive();
        ASSERT_TRUE(r);
        if (r->type == MSG_DETECTION) {
            Bytes a;
            appendU16(a, kAnswerGoOn);
            Bytes out;
            if (++detections == 1) {
                out = Client::packet(CMD_DETECTION_ANSWER, a);
                // The first two bytes of a packet are its payload length, so the daemon is left
                // with a length and no type. It must keep these bytes and must not take them for a
                // complete stop.
                out.insert(out.end(), split.begin(), split.begin() + 2);
            } else {
                // The rest of the stop has to come before the answer. The other way round, the
                // answer's bytes would be read as the end of the packet begun earlier.
                out.assign(split.begin() + 2, split.end());
                Bytes answer = Client::packet(CMD_DETECTION_ANSWER, a);
                out.insert(out.end(), answer.begin(), answer.end());
            }
            ASSERT_TRUE(c.sendRaw(out));
        }
        if (r->type == RSP_SCAN_DIR) break;
    }
    // Two detections show that the half packet did not stop the walk after the first one.
    EXPECT_EQ(detections, 2);
    k = countersOf(*r);
    EXPECT_EQ(k.status, kResultStopped);
    EXPECT_EQ(k.total, 2u);

    // The session still answers in step, so no byte of the split packet was lost or read twice.
    ASSERT_TRUE(c.send(CMD_READY));
    r = c.receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, CMD_READY);
}

TEST_F(ScanDaemonTest, ClearDataAndUpdateFromFile) {
    writeFile(data("eicar.com"), kEicar);
    writeFile(data("sample2"), kSample2);
    std::string pkg = daemon_.root() + "/update.pkg";
    // The main signature file is given with both lines, so the update adds kSample2 and keeps
    // kEicar. The second member stands for engine state outside the signature directory.
    Bytes package = makePackage("20", {{"sdb/main.hdb", hdbLine(kEicar, kEicarName) +
                                                            hdbLine(kSample2, "Andr.Adware.Two-2")},
                                       {"xm/state", "engine state\n"}});
    writeFile(pkg, std::string(package.begin(), package.end()));
    ASSERT_TRUE(start()) << daemon_.log();
    Client c(daemon_.socketPath());

    // Answer 0 leaves the file in place, so the same path can be scanned again after each change
    // to the signatures.
    auto scanDetections = [&](const std::string &path) {
        return ofType(c.exchange(CMD_SCAN_FILE, c.scanFile(path), RSP_SCAN_FILE, 0), MSG_DETECTION)
            .size();
    };
    // -1 means that the request could not be sent or the connection closed. It cannot be mistaken
    // for a result, since those are unsigned 16-bit values.
    auto request = [&](uint16_t type, const Bytes &payload) -> int {
        if (!c.send(type, payload)) return -1;
        auto r = c.receive();
        return r ? readU16(r->payload, 0) : -1;
    };
    // Scanned before the update as well, so that the hit afterwards can only come from the
    // installed package.
    EXPECT_EQ(scanDetections(data("sample2")), 0u);
    EXPECT_EQ(request(CMD_UPDATE_FILE, stringPayload(pkg)), kResultUpdated);
    // The new signature works in the same session, with no restart or reconnect between the two
    // scans.
    EXPECT_EQ(scanDetections(data("sample2")), 1u);
    // What the engine installed is writable by its owner only.
    EXPECT_EQ(writableByOthers(daemon_.home()), std::vector<std::string>{});
    EXPECT_EQ(writableByOthers(daemon_.temp()), std::vector<std::string>{});
    EXPECT_EQ(request(CMD_UPDATE_FILE, stringPayload(pkg)), kResultNothingNewer)
        << "same version again";
    EXPECT_EQ(request(CMD_UPDATE_FILE, stringPayload(data("sample2"))), kResultFailed)
        << "not a package";
    // Version 30 is newer than the installed 20, so a refusal cannot be put down to the version.
    // The member's path climbs out of sdb and then out of the directory above it, which is where
    // the check for "escape" looks.
    Bytes climbing = makePackage("30", {{"sdb/../../escape", "x"}});
    writeFile(pkg, std::string(climbing.begin(), climbing.end()));
    EXPECT_EQ(request(CMD_UPDATE_FILE, stringPayload(pkg)), kResultFailed);
    EXPECT_FALSE(exists(daemon_.root() + "/escape"));
    EXPECT_TRUE(daemon_.logContains("update file failed, module=3 code=7"));

    // Clearing the data forgets every signature.
    ASSERT_TRUE(c.send(CMD_CLEAR_DATA));
    auto r = c.receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, RSP_CLEAR_DATA);
    EXPECT_EQ(readU16(r->payload, 0), kResultOk);
    // The session had its engine open with this signature loaded, so the clear has to reach the
    // loaded engine as well as the files on disk.
    EXPECT_EQ(scanDetections(data("eicar.com")), 0u);
    // The clear's scratch file is gone.
    EXPECT_TRUE(listDir(daemon_.temp()).empty());
}

using tavi::test::HttpServer;

// The body is copied by range because a package may hold NUL bytes, which a C string would cut
// off. Content-Length is the body's size, and the blank line ends the headers.
std::string okResponse(const Bytes &body) {
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: application/octet-stream\r\n\r\n" +
           std::string(body.begin(), body.end());
}

TEST_F(ScanDaemonTest, UpdateOverHttp) {
    writeFile(data("sample2"), kSample2);
    Bytes package = makePackage("7", {{"sdb/extra.hdb", hdbLine(kSample2, "Andr.Adware.Two-2")}});
    // This server gives the same package to every request, which the second update below relies
    // on. The other server has nothing but a 404.
    HttpServer server(okResponse(package));
    HttpServer missing("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(start()) << daemon_.log();
    Client c(daemon_.socketPath());

    auto replies = c.exchange(CMD_UPDATE, stringPayload(server.url("/zrs/update.pkg")), RSP_UPDATE);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(readU16(replies.back().payload, 0), kResultUpdated);
    auto progress = ofType(replies, MSG_UPDATE_PROGRESS);
    ASSERT_FALSE(progress.empty());
    // The last notice must show the full size in both of its 32-bit fields, so the progress
    // reaches its end and does not stop at the last partial step.
    EXPECT_EQ(readU32(progress.back().payload, 0), package.size());
    EXPECT_EQ(readU32(progress.back().payload, 4), package.size());
    // rfind with position 0 can match only at the start, so this tests that the request begins
    // with the line given.
    EXPECT_EQ(server.lastRequest().rfind("GET /zrs/update.pkg HTTP/1.0\r\n", 0), 0u);
    EXPECT_EQ(
        ofType(c.exchange(CMD_SCAN_FILE, c.scanFile(data("sample2")), RSP_SCAN_FILE), MSG_DETECTION)
            .size(),
        1u);

    // The same package is offered again. Version 7 is already installed, so the result is neither
    // an update nor a failure.
    replies = c.exchange(CMD_UPDATE, stringPayload(server.url("/zrs/update.pkg")), RSP_UPDATE);
    EXPECT_EQ(readU16(replies.back().payload, 0), kResultNothingNewer) << "nothing newer";

    // The server cannot be had: engine error module 3 code 5.
    replies = c.exchange(CMD_UPDATE, stringPayload(missing.url("/none")), RSP_UPDATE);
    EXPECT_EQ(readU16(replies.back().payload, 0), kResultServerUnreachable);
    EXPECT_TRUE(daemon_.logContains("Update failed, module=3 code=5"));
    // An address with an unsupported scheme gives the general failure code, not the one for a
    // server that cannot be reached.
    replies = c.exchange(CMD_UPDATE, stringPayload("ftp://127.0.0.1/x"), RSP_UPDATE);
    EXPECT_EQ(readU16(replies.back().payload, 0), kResultFailed);

    // A stop that is waiting when the engine first calls back stops the update.
    Bytes both = Client::packet(CMD_UPDATE, stringPayload(server.url("/zrs/update.pkg")));
    Bytes stop = Client::packet(CMD_STOP_UPDATE);
    both.insert(both.end(), stop.begin(), stop.end());
    // The count is taken before sending so that the check below can show that the stopped update
    // made no request at all.
    int before = server.requests();
    ASSERT_TRUE(c.sendRaw(both));
    // The first message read must already be the reply: the stop takes effect before any progress
    // is reported.
    auto r = c.receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, RSP_UPDATE);
    EXPECT_EQ(readU16(r->payload, 0), kResultFailed);
    EXPECT_EQ(server.requests(), before);
    EXPECT_TRUE(daemon_.logContains("Update failed, module=3 code=9"));
}

// Two sessions share one set of signatures. An update made through one must reach the engine that
// the other already has open.
TEST_F(ScanDaemonTest, TwoClientsAndTheEngineGeneration) {
    writeFile(data("sample2"), kSample2);
    std::string pkg = daemon_.root() + "/update.pkg";
    Bytes package = makePackage("3", {{"sdb/two.hdb", hdbLine(kSample2, "Andr.Worm.Two-9")}});
    writeFile(pkg, std::string(package.begin(), package.end()));
    ASSERT_TRUE(start()) << daemon_.log();
    Client a(daemon_.socketPath());
    Client b(daemon_.socketPath());
    // Scans the second sample through b alone, so what it finds depends on the engine that b's
    // session is using at that moment.
    auto detectionsB = [&] {
        return ofType(b.exchange(CMD_SCAN_FILE, b.scanFile(data("sample2")), RSP_SCAN_FILE),
                      MSG_DETECTION);
    };
    // This scan must come before the update. If b's engine were first opened afterwards, it would
    // load the new signature anyway and the reload would go untested.
    EXPECT_TRUE(detectionsB().empty());  // b's engine is open, without the new signature

    ASSERT_TRUE(a.send(CMD_UPDATE_FILE, stringPayload(pkg)));
    auto r = a.receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(readU16(r->payload, 0), kResultUpdated);

    auto found = detectionsB();  // b sees the generation change and reloads first
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(detectionOf(found[0]).name, "Andr.Worm.Two-9");
    // The kind follows the name: Worm gives 6, where the Trojan name of the fixture gives 5.
    EXPECT_EQ(detectionOf(found[0]).kind, 6);

    // Both sessions scan at once.
    writeFile(data("e1.com"), kEicar);
    // From here until the join, client a belongs to this thread and b to the main one, so neither
    // connection is shared.
    std::thread other([&] {
        auto replies =
            a.exchange(CMD_SCAN_FILE, a.scanFile(data("e1.com")), RSP_SCAN_FILE, kAnswerGoOn);
        EXPECT_EQ(ofType(replies, MSG_DETECTION).size(), 1u);
    });
    auto replies =
        b.exchange(CMD_SCAN_FILE, b.scanFile(data("e1.com")), RSP_SCAN_FILE, kAnswerGoOn);
    // The join comes before the last check, while the client and the fixture that the thread
    // refers to still exist.
    other.join();
    EXPECT_EQ(ofType(replies, MSG_DETECTION).size(), 1u);
}

TEST_F(ScanDaemonTest, SplitPacketsAndDisconnectMidWalk) {
    std::string root = data("w/");
    makeDirs(root);
    for (int i = 0; i < 5; i++) writeFile(root + "bad" + std::to_string(i) + ".com", kEicar);
    ASSERT_TRUE(start()) << daemon_.log();

    Client c(daemon_.socketPath());
    Bytes request = Client::packet(CMD_CAN_SCAN_FILE, stringPayload(root + "bad0.com"));
    // One byte per write, with a short pause, makes the daemon see the length, type and payload in
    // pieces. It has to collect them before it acts.
    for (unsigned char byte : request) {
        ASSERT_TRUE(c.sendRaw({byte}));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto r = c.receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, RSP_CAN_SCAN_FILE);
    EXPECT_EQ(readU16(r->payload, 0), kResultOk);

    // The first client leaves while a detection awaits its answer.
    ASSERT_TRUE(c.send(CMD_SCAN_DIR, c.scanDir(root)));
    // The walk is now held at its first detection, waiting for an answer that will not come.
    do {
        r = c.receive();
        ASSERT_TRUE(r);
    } while (r->type != MSG_DETECTION);
    Client d(daemon_.socketPath());  // already connected while the other session ends
    c.close();                       // the session ends with its connection, silently

    // The second client is served although the first left in the middle of a request, so an
    // abandoned walk must not hold up or end the daemon.
    ASSERT_TRUE(d.send(CMD_READY));
    r = d.receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, CMD_READY);
    // A lost connection is not an answer: nothing may be removed without one.
    for (int i = 0; i < 5; i++) EXPECT_TRUE(exists(root + "bad" + std::to_string(i) + ".com"));
}

TEST_F(ScanDaemonTest, MalformedRequestsEndOnlyTheirSession) {
    // Builds a scan payload by hand: 16-bit flags, the path and its NUL. The cases vary one part
    // at a time, and some add bytes behind it with concat.
    auto withFlags = [](uint16_t flags, const std::string &path) {
        Bytes b;
        appendU16(b, flags);
        b.insert(b.end(), path.begin(), path.end());
        b.push_back(0);
        return b;
    };
    // The first argument is taken by value, so the append changes a copy and the caller's payload
    // stays as it was.
    auto concat = [](Bytes a, const Bytes &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // One string where a name and value pair is needed.
    Bytes configNoValue;
    appendString(configNoValue, "EXTERNAL_STORAGE");
    Bytes configNoNul = {'E', 'X', 'T'};
    Bytes configOther;
    // A well-formed pair whose name the daemon does not let a client set. The packet is read
    // correctly and the session still ends.
    appendString(configOther, "XM_HOME");
    appendString(configOther, "/tmp/elsewhere");
    struct Case {
        const char *what;
        uint16_t type;
        Bytes payload;
        // The daemon's own log line for the case, or empty when none is expected. For bad flags
        // the message shows just the bits that are not known: 0x8005 is reported as 0x8004,
        // because bit 0 is a valid flag of a file scan.
        std::string message;
    } cases[] = {
        {"ready with payload", CMD_READY, {1}, "ready command packet error"},
        {"config name without value", CMD_CONFIG, configNoValue, "config command packet error"},
        {"config without NUL", CMD_CONFIG, configNoNul, "config command packet error"},
        {"config of the engine's variable", CMD_CONFIG, configOther,
         "setting environment variable failed"},
        {"scan file too short", CMD_SCAN_FILE, {0}, "scan file command packet error"},
        {"scan file flags only", CMD_SCAN_FILE, {0, 0}, "scan file command packet error"},
        {"scan file without NUL",
         CMD_SCAN_FILE,
         {0, 0, '/', 'x'},
         "scan file command packet error"},
        {"scan file trailing bytes", CMD_SCAN_FILE, concat(withFlags(0, "/x"), {'y'}),
         "scan file command packet error"},
        {"scan file flags", CMD_SCAN_FILE, withFlags(0x8005, "/x"),
         "invalid scan file flags 0x8004"},
        {"scan file relative", CMD_SCAN_FILE, withFlags(0, "x/y"),
         "scan file path is not full path"},
        {"scan dir too short", CMD_SCAN_DIR, {}, "scan directory command packet error"},
        {"scan dir no path", CMD_SCAN_DIR, {0, 0}, "scan dir command packet error"},
        {"scan dir partial exclusion", CMD_SCAN_DIR, concat(withFlags(0, "/x/"), {'/', 'a'}),
         "scan dir command packet error"},
        {"scan dir flags", CMD_SCAN_DIR, withFlags(4, "/x/"), "invalid scan dir flags 0x4"},
        {"scan dir relative", CMD_SCAN_DIR, withFlags(0, "./x/"), "scan dir path is not full path"},
        {"clear with payload", CMD_CLEAR_DATA, {0}, "clear data command packet error"},
        {"can scan empty", CMD_CAN_SCAN_FILE, {}, "can scan file command packet error"},
        {"can scan without NUL",
         CMD_CAN_SCAN_FILE,
         {'/', 'x'},
         "can scan file command packet error"},
        {"can scan trailing",
         CMD_CAN_SCAN_FILE,
         {'/', 'x', 0, 0},
         "can scan file command packet error"},
        {"can scan relative", CMD_CAN_SCAN_FILE, stringPayload("x"),
         "can scan file path is not full path"},
        {"update empty", CMD_UPDATE, {}, "update command packet error"},
        {"update without NUL", CMD_UPDATE, {'h'}, "update command packet error"},
        {"update trailing", CMD_UPDATE, {'h', 0, 0}, "update command packet error"},
        {"update file without NUL",
         CMD_UPDATE_FILE,
         {'/', 'u'},
         "update file command packet error"},
        {"update file trailing",
         CMD_UPDATE_FILE,
         {'/', 0, 'x'},
         "update file command packet error"},
        {"update file relative", CMD_UPDATE_FILE, stringPayload("u.pkg"),
         "update file path is not full path"},
        {"unknown type", 0x1234, {}, ""},
        {"answer while idle", CMD_DETECTION_ANSWER, {0, 0}, ""},
    };
    ASSERT_TRUE(start()) << daemon_.log();
    size_t ended = 0;
    for (const Case &k : cases) {
        // Messages repeat across cases: count this case's own line.
        std::string line = "E/scanbrokerd: " + k.message + "\n";
        // Several cases share a message, so the count before the request is needed to tell this
        // case's line from earlier ones.
        size_t before = k.message.empty() ? 0 : daemon_.logCount(line);
        // Each case ends its session, so each needs a new connection.
        Client c(daemon_.socketPath());
        ASSERT_TRUE(c.send(k.type, k.payload)) << k.what;
        EXPECT_TRUE(c.closedWithoutReply()) << k.what;
        // The daemon logs one end-of-session line per case, so the expected number in the log is
        // simply how many cases have run.
        ended++;
        // Each failure logs its own message, then the end of the session.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The client can see the connection close before the log line is written. The loop waits
        // for up to ten seconds and leaves the verdict to the check after it.
        while (daemon_.logCount("error in communication") < ended &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Equality and not "at least": a session that logged its end twice would fail here.
        EXPECT_EQ(daemon_.logCount("error in communication"), ended) << k.what;
        if (!k.message.empty()) {
            // The case's own message is logged before the end of the session, so once the wait
            // above is over it must already be there.
            EXPECT_EQ(daemon_.logCount(line), before + 1) << k.what << "\n" << daemon_.log();
        }
    }
    // After all these broken sessions the daemon must still accept a client and answer it.
    Client ok(daemon_.socketPath());
    ASSERT_TRUE(ok.send(CMD_READY));
    auto r = ok.receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, CMD_READY);
}

TEST_F(ScanDaemonTest, ProtocolErrorsDuringARequest) {
    std::string root = data("p/");
    makeDirs(root);
    writeFile(root + "bad.com", kEicar);
    ASSERT_TRUE(start()) << daemon_.log();

    struct Case {
        const char *what;
        // The cases are an answer one byte too long, a value that is no known answer, and a valid
        // packet of another type. All are complete packets, so the fault lies in their meaning and
        // not in the framing.
        Bytes answer;  // whole packet sent in reply to the detection
        std::string message;
    } cases[] = {
        {"answer too long", Client::packet(CMD_DETECTION_ANSWER, {0, 0, 0}), "protocol mismatch"},
        {"answer value", Client::packet(CMD_DETECTION_ANSWER, {0, 7}), "protocol mismatch"},
        {"other packet", Client::packet(CMD_READY), "protocol mismatch"},
    };
    for (const Case &k : cases) {
        Client c(daemon_.socketPath());
        ASSERT_TRUE(c.send(CMD_SCAN_DIR, c.scanDir(root)));
        std::optional<Reply> r;
        // The bad packet has to be sent while the daemon is waiting for an answer, so the loop
        // first reads on to the detection.
        do {
            r = c.receive();
            ASSERT_TRUE(r) << k.what;
        } while (r->type != MSG_DETECTION);
        ASSERT_TRUE(c.sendRaw(k.answer));
        // The reply still comes, then the session ends.
        do {
            r = c.receive();
            ASSERT_TRUE(r) << k.what;
        } while (r->type != RSP_SCAN_DIR);
        // An answer that cannot be understood ends the walk like a stop.
        EXPECT_EQ(countersOf(*r).status, kResultStopped) << k.what;
        EXPECT_TRUE(c.closedWithoutReply()) << k.what;
        EXPECT_TRUE(daemon_.logContains(k.message)) << k.what;
    }

    // Anything but a stop while a scan polls.
    Client c(daemon_.socketPath());
    // Here the wrong packet waits behind the request and is found by the poll during the walk,
    // before any detection. That takes another path than the cases above and logs another message.
    Bytes both = Client::packet(CMD_SCAN_DIR, c.scanDir(root));
    Bytes ready = Client::packet(CMD_READY);
    both.insert(both.end(), ready.begin(), ready.end());
    ASSERT_TRUE(c.sendRaw(both));
    std::optional<Reply> r;
    do {
        r = c.receive();
        ASSERT_TRUE(r);
    } while (r->type != RSP_SCAN_DIR);
    EXPECT_EQ(countersOf(*r).status, kResultStopped);
    EXPECT_TRUE(c.closedWithoutReply());
    EXPECT_TRUE(daemon_.logContains("illegal packet received during scanning"));
}

TEST_F(ScanDaemonTest, LargestPayloadIsFramed) {
    std::string root = data("big/");
    makeDirs(root);
    writeFile(root + "f", "x\n");
    ASSERT_TRUE(start()) << daemon_.log();
    Client c(daemon_.socketPath());
    // Starts from a normal request. Everything appended after the root path is read as an
    // exclusion, so the payload can grow without changing what is scanned.
    Bytes payload = c.scanDir(root);
    // Each round adds 1000 bytes: 8 for "/unused/", 991 letters and the NUL. The loop ends with
    // between 1000 and 1999 bytes free, which leaves room for the last string.
    while (65535 - payload.size() >= 2000)
        appendString(payload, "/unused/" + std::string(991, 'e'));
    // 7 is the six characters of "/last/" plus the NUL. With 1535 bytes free, 1528 letters are
    // added and 6 + 1528 + 1 fills the payload exactly.
    appendString(payload, "/last/" + std::string(65535 - payload.size() - 7, 'l'));
    ASSERT_EQ(payload.size(), 65535u);
    // Built only to look at the length field; the exchange below makes its own packet.
    Bytes packet = Client::packet(CMD_SCAN_DIR, payload);
    // 65535 is 0xFFFF, the largest value a 16-bit length can hold. A length that also counted the
    // header would overflow here.
    EXPECT_EQ(packet[0], 0xFF);
    EXPECT_EQ(packet[1], 0xFF);
    auto replies = c.exchange(CMD_SCAN_DIR, payload, RSP_SCAN_DIR);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back().type, RSP_SCAN_DIR);
    EXPECT_EQ(countersOf(replies.back()).status, kResultOk);
    // The one file is scanned, so none of the filler exclusions matched it and the long payload
    // was read to its end.
    EXPECT_EQ(countersOf(replies.back()).scanned, 1u);
}

TEST_F(ScanDaemonTest, ClientStorageLayoutIsPerSession) {
    // The daemon is pointed at this file through its environment, so both the file and the
    // variable must be set before start().
    writeFile(daemon_.root() + "/build.prop", "ro.build.version.sdk=17\n");
    daemon_.setEnv("TAVI_BUILD_PROP", daemon_.root() + "/build.prop");
    std::string source = data("mnt/shell/emulated/");
    makeDirs(source + "0");
    // The sample exists only below the source directory. No file is made at the path that the
    // clients ask for.
    writeFile(source + "0/bad.com", kEicar);
    ASSERT_TRUE(start()) << daemon_.log();

    // This is the target directory followed by "0/bad.com". With the client's settings it maps to
    // "0/bad.com" below the source, which is the real file.
    std::string requested = data("storage/emulated/0/bad.com");
    Client mapped(daemon_.socketPath());
    Bytes config;
    // The first pair spells out its type so that the braced list has one element type. All three
    // pairs go into a single packet.
    for (const auto &[name, value] :
         {std::pair<std::string, std::string>{"EMULATED_STORAGE_SOURCE", source},
          {"EMULATED_STORAGE_TARGET", data("storage/emulated")},
          {"EXTERNAL_STORAGE", data("sdcard")}}) {
        appendString(config, name);
        appendString(config, value);
    }
    ASSERT_TRUE(mapped.send(CMD_CONFIG, config));
    auto replies = mapped.exchange(CMD_SCAN_FILE, mapped.scanFile(requested), RSP_SCAN_FILE);
    auto found = ofType(replies, MSG_DETECTION);
    ASSERT_EQ(found.size(), 1u);
    // The client gets back the path it sent, not the place it was mapped to.
    EXPECT_EQ(detectionOf(found[0]).path, requested);

    // Another session keeps the daemon's own layout: the path does not exist for it.
    Client plain(daemon_.socketPath());
    replies = plain.exchange(CMD_SCAN_FILE, plain.scanFile(requested), RSP_SCAN_FILE);
    EXPECT_TRUE(ofType(replies, MSG_DETECTION).empty());
    // The settings sent by the first client must not leak into this session, where the same path
    // cannot be found.
    EXPECT_EQ(countersOf(replies.back()).failed, 1u);
}

TEST_F(ScanDaemonTest, PeersAreCheckedBeforeAnyPacket) {
    // Only uid 4242 may connect, so the uid running the tests is turned away first and a child
    // takes the allowed one later.
    daemon_.writeConfig("allowed_uid = 4242\n");
    ASSERT_TRUE(start()) << daemon_.log();
    Client refused(daemon_.socketPath());
    refused.send(CMD_READY);  // may already meet a closed socket
    EXPECT_TRUE(refused.closedWithoutReply());
    // The log is waited for because the line may be written after the client has seen its
    // connection close.
    EXPECT_TRUE(daemon_.waitForLog("refusing client with uid " + std::to_string(getuid())));

    if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another uid";
    // Let the other uid reach the socket.
    for (std::string dir = daemon_.root(); dir.size() > 1; dir = dir.substr(0, dir.rfind('/'))) {
        struct stat st;
        // A directory needs its search bit before another user can pass through it. The bits are
        // added to the present mode, so nothing else about the directory changes.
        if (stat(dir.c_str(), &st) == 0) chmod(dir.c_str(), (st.st_mode & 07777) | 0111);
    }
    chmod(daemon_.socketPath().c_str(), 0777);
    // A child process is used because giving up root cannot be undone, and the parent still has to
    // clean up.
    pid_t child = fork();
    if (child == 0) {
        // The child leaves with _exit throughout, so it does not run the fixture's clean-up or the
        // test runner's exit code. The exit status tells where it failed: 2 for the uid, 3 for
        // sending, 4 for the reply.
        if (setuid(4242) != 0) _exit(2);
        Client c(daemon_.socketPath());
        if (!c.send(CMD_READY)) _exit(3);
        auto r = c.receive();
        _exit(r && r->type == CMD_READY ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so WIFEXITED is checked first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ScanDaemonTest, StartUpPreparesTheEngineData) {
    // The tree is made before the daemon starts, with modes that differ from the wanted ones, so
    // that the checks below show start-up correcting existing files and not merely creating new
    // ones.
    makeDirs(daemon_.home() + "/xm");
    makeDirs(daemon_.home() + "/sdb/sub");
    makeDirs(daemon_.temp() + "/old/dir");
    // Starts too open: 0666 must be cut down to 0600.
    writeFile(daemon_.home() + "/xm/state", "s", 0666);
    // Starts too closed: 0600 must be widened to 0644, and this two levels down, so the correction
    // has to go through subdirectories.
    writeFile(daemon_.home() + "/sdb/sub/x.hdb", "", 0600);
    writeFile(daemon_.temp() + "/old/dir/leftover", "x");
    ASSERT_TRUE(start()) << daemon_.log();
    auto modeOf = [](const std::string &path) {
        struct stat st;
        // A missing path gives -1, which matches no mode and so fails the comparison.
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    };
    EXPECT_EQ(modeOf(daemon_.home() + "/xm/state"), 0600);
    EXPECT_EQ(modeOf(daemon_.home() + "/xm"), 0700);
    EXPECT_EQ(modeOf(daemon_.home() + "/sdb/sub/x.hdb"), 0644);
    EXPECT_EQ(modeOf(daemon_.home() + "/sdb/sub"), 0755);
    // The temporary directory is emptied, nested directories included, but is itself kept.
    EXPECT_FALSE(exists(daemon_.temp() + "/old"));
    EXPECT_TRUE(exists(daemon_.temp()));
}

TEST(ScanDaemonStartTest, MissingEngineDirectoriesAreMadeWithTheirModes) {
    Daemon d;
    // None of these levels exists yet, so the daemon has to make the whole chain.
    std::string home = d.root() + "/misc/veltra/zrs/zrs.fs";
    std::string temp = d.root() + "/swap";  // made without parents
    d.setEnv("TAVI_ZRS_HOME", home);
    d.setEnv("TAVI_SCANBROKERD_TEMP", temp);
    ASSERT_TRUE(d.start()) << d.log();
    auto modeOf = [](const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    };
    for (const std::string &dir :
         {d.root() + "/misc", d.root() + "/misc/veltra", d.root() + "/misc/veltra/zrs", home}) {
        // 0711 lets other users pass through a directory but not list it. The levels above the
        // home get the same mode as the home itself.
        EXPECT_EQ(modeOf(dir), 0711) << dir;
    }
    EXPECT_EQ(modeOf(home + "/xlm"), 0755);
    EXPECT_EQ(modeOf(temp), 0700);
}

TEST(ScanDaemonStartTest, FailuresEndStartUp) {
    struct Case {
        const char *what;
        // A configuration that cannot be read or parsed exits with 255; the other cases exit with
        // 1. A file that parses but holds a bad allowed_uid value belongs to the second group.
        int status;
        std::string message;
        // Applied to a new Daemon before it is run. Each case spoils one thing and leaves the rest
        // as the harness sets it up.
        std::function<void(Daemon &)> setUp;
    } cases[] = {
        {"no socket", 1, "Failed to get socket from environment",
         [](Daemon &d) { d.setSocketEnv("-"); }},
        {"socket not a number", 1, "Failed to get socket from environment",
         [](Daemon &d) { d.setSocketEnv("12x"); }},
        {"socket that cannot listen", 1,
         "Listen on socket failed: ", [](Daemon &d) { d.setSocketEnv("2"); }},  // the log file
        {"config that cannot be read", 255, "cannot read config file",
         [](Daemon &d) { makeDirs(d.configPath()); }},
        {"no engine", 1, "zrs stub init failed",
         [](Daemon &d) { d.setEngineDir(d.root() + "/no-engine-here"); }},
        {"config with CR-LF", 255, "parse error in config file",
         [](Daemon &d) { d.writeConfig("exclude = /a/\r\n"); }},
        {"config key without value", 255, "parse error in config file",
         [](Daemon &d) { d.writeConfig("exclude =\n"); }},
        {"config text after value", 255, "parse error in config file",
         [](Daemon &d) { d.writeConfig("exclude = /a b/\n"); }},
        {"config with an escaped blank in a bare value", 255, "parse error in config file",
         [](Daemon &d) { d.writeConfig("exclude = /a\\ b/\n"); }},
        {"config with an escape before the line end", 255, "parse error in config file",
         [](Daemon &d) { d.writeConfig("exclude = /a/\\\r\n"); }},
        {"allowed uid setting that is not a uid list", 1,
         "invalid allowed_uid value in config file",
         [](Daemon &d) { d.writeConfig("allowed_uid = 1000;0\n"); }},
        {"config scrambled with another seed", 255, "parse error in config file",
         [](Daemon &d) {
             // The text itself is valid, so the failure comes from the seed alone: undone with a
             // different seed, it no longer parses.
             writeFile(d.configPath(), scramble("exclude = /a/\n", "another seed text!"));
         }},
    };
    for (const Case &k : cases) {
        Daemon d;
        k.setUp(d);
        // Runs the program until it ends by itself, unlike start(), since here ending is what is
        // wanted.
        EXPECT_EQ(d.runToExit(), k.status) << k.what << "\n" << d.log();
        EXPECT_TRUE(d.logContains(k.message)) << k.what << "\n" << d.log();
        // The failure has to come before the daemon announces itself, not after a short time in
        // service.
        EXPECT_FALSE(d.logContains("has booted up")) << k.what;
    }
}

TEST(ScanDaemonStartTest, SeedIsASetting) {
    Daemon d;
    // The same seed is given to the daemon and used to scramble the file below; start-up succeeds
    // only if the two agree.
    d.setEnv("SCANBROKERD_CONFIG_SEED", "a site-chosen seed");
    // The quotes let the value hold a blank. Without them, text after a blank is a parse error, as
    // one of the failure cases shows.
    writeFile(d.configPath(), scramble("exclude = '/with space/'\n", "a site-chosen seed"));
    ASSERT_TRUE(d.start()) << d.log();
}

}  // namespace
