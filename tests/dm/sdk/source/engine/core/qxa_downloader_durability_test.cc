// The package file's durability contract, as the download client drives it: chunks go into the
// package through the downloader context with ordinary writes, and the resume record advances in
// steps, each after a data sync of the package.
// - The order of the file operations: no record rename without a data sync of the package since
//   its last write, the record's own temporary file, sync and rename kept, one step per 1 MiB,
//   or per eighth of a larger object.
// - A package that cannot be synced is reported and the record stays where it was.
// - SIGKILL at random moments: a child process runs the object's chunk path (resume from the
//   record, write, advance) and is killed, over and over. After every kill the package holds the
//   source's bytes up to the recorded offset, each child starts from the recorded offset, and the
//   package ends equal to the source.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_downloader.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "dm/sdk/source/platform/qxa_pl_file.h"
#include "tests/dm/support/file_ops_recorder.h"
#include "tests/support/case_directory.h"
#include "tests/support/file_util.h"
#include "tests/dm/support/engine_codes.h"

namespace {

using namespace tavi::test::dm::codes;

using tavi::test::slurp;

constexpr char kPackage[] = "qxa_update";  // the package layer's file without a client path
constexpr char kValidator[] = "\"pkg-1\"";
constexpr char kUrl[] = "http://127.0.0.1/dl/obj/pkg";
// The download client's receive buffer: at most this much a chunk.
constexpr uint32_t kChunk = 128000;

std::string sourceBytes(size_t size) {
    std::string bytes(size, '\0');
    std::mt19937 random(7);
    for (char &c : bytes) c = static_cast<char>(random());
    return bytes;
}

// The record's offset, or -1 without a readable record.
int64_t recordedOffset() {
    uint32_t offset = 0, size = 0;
    char *validator = nullptr, *url = nullptr;
    int32_t kind = 0;
    const uint16_t r = QXA_Downloader_getResumeInfo(&offset, &validator, &kind, &url, &size);
    QXA_PL_free(validator);
    QXA_PL_free(url);
    return r == 0 ? static_cast<int64_t>(offset) : -1;
}

// One pass of the object's chunk path, as the download client runs it: from the recorded offset
// (no further than the stored package reaches), chunk by chunk to the end, the last chunk recorded
// one byte short of the size at once, the step held back written when the object phase ends. The
// offset it started from.
uint32_t download(const std::string &source, uint32_t chunk) {
    uint32_t offset = 0;
    if (const int64_t recorded = recordedOffset(); recorded > 0) {
        uint32_t stored = 0;
        if (QXA_Client_PL_Dlpkg_getPkgSize(nullptr, &stored) == 0) {
            offset = std::min(static_cast<uint32_t>(recorded), stored);
        }
    }
    const uint32_t start = offset;
    const auto size = static_cast<uint32_t>(source.size());
    while (offset < size) {
        const uint32_t length = std::min(chunk, size - offset);
        uint32_t next = 0;
        if (QXA_Downloader_writeReceivedData(
                offset, reinterpret_cast<const uint8_t *>(source.data()) + offset, length, &next) !=
            0) {
            ADD_FAILURE() << "write at " << offset;
            return start;
        }
        offset = next;
        const bool last = offset == size;
        EXPECT_EQ(QXA_Downloader_advanceResumeInfo(last ? size - 1 : offset, kValidator,
                                                   QXA_DL_VALIDATOR_ETAG, kUrl, size, last),
                  0);
    }
    EXPECT_EQ(QXA_Downloader_flushResumeInfo(kValidator, QXA_DL_VALIDATOR_ETAG, kUrl, size), 0);
    QXA_Client_PL_Dlpkg_close();
    return start;
}

// The system's writes and renames with syncs that return at once: a SIGKILL leaves the page cache
// to the next process, so what the kill test checks (the record never ahead of the bytes written,
// the resume from it) does not depend on them, and a loaded disk would make every round slow. The
// order test above sees the real syncs' places.
int syncedAtOnce(int) { return 0; }
const QXA_PL_FileOps kNoDiskWait = {::write, syncedAtOnce, ::rename, syncedAtOnce};

// Whether the file's first n bytes are the source's (and it has that many), read through one
// buffer: the parent of the kill test allocates nothing per round, so that its forks stay cheap.
bool holdsPrefix(const char *path, const std::string &source, size_t n) {
    static std::vector<char> buffer(1 << 16);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t at = 0;
    bool same = true;
    while (same && at < n) {
        const ssize_t got = read(fd, buffer.data(), std::min(buffer.size(), n - at));
        if (got <= 0) break;
        same = source.compare(at, static_cast<size_t>(got), buffer.data(),
                              static_cast<size_t>(got)) == 0;
        at += static_cast<size_t>(got);
    }
    close(fd);
    return same && at == n;
}

off_t sizeOf(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? st.st_size : -1;
}

class PackageDurability : public testing::Test {
  protected:
    void SetUp() override {
        dir = std::make_unique<tavi::test::CaseDirectory>();
        ASSERT_TRUE(dir->ok());
        g_QXAResumeFile = nullptr;
        ASSERT_EQ(QXA_create(nullptr), 0);
        QXA_Downloader_dropResumeInfo();
    }
    void TearDown() override {
        QXA_Client_PL_Dlpkg_close();
        QXA_destroy();
        dir.reset();
    }
    std::unique_ptr<tavi::test::CaseDirectory> dir;
};

TEST_F(PackageDurability, EveryRecordFollowsADataSyncOfThePackage) {
    const std::string source = sourceBytes(3 * 1024 * 1024 + 5000);
    std::vector<std::string> calls;
    {
        tavi::test::dm::FileOpsRecorder recorder;
        EXPECT_EQ(download(source, kChunk), 0u);
        calls = recorder.calls();
    }
    EXPECT_EQ(slurp(kPackage), source);
    EXPECT_EQ(recordedOffset(), static_cast<int64_t>(source.size()) - 1);

    // Walk the calls: a package write makes the package unsynced until its next data sync; the
    // record's commit is its writes, its own sync, the rename and the directory's sync.
    bool unsynced = false;
    int records = 0, syncs = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::string &c = calls[i];
        SCOPED_TRACE(testing::Message() << "call " << i << ": " << c);
        EXPECT_NE(c, std::string("write-sync ") + kPackage) << "the package is written ordinarily";
        if (c == std::string("write ") + kPackage) unsynced = true;
        if (c == std::string("fdatasync ") + kPackage) {
            unsynced = false;
            ++syncs;
        }
        if (c == "rename dlresume.dat.new dlresume.dat") {
            EXPECT_FALSE(unsynced) << "the record counts bytes that were not synced";
            ASSERT_GE(i, 1u);
            EXPECT_EQ(calls[i - 1], "fsync dlresume.dat.new");
            ++records;
        }
    }
    // The first chunk, one record per 1 MiB (after 1,280,000 and 2,432,000 bytes) and the last
    // chunk; a loaded machine may add records at the one-second step, never fewer.
    EXPECT_GE(records, 4);
    EXPECT_LT(records, static_cast<int>(source.size() / kChunk));
    EXPECT_EQ(syncs, records);
}

// Where the record steps without writing the object: the offsets a download's chunks reach, the
// last one forced. A known size larger than eight steps stretches the byte step to an eighth of
// it; an unknown size keeps the 1 MiB step. A loaded machine may add records at the one-second
// step, so only the least number is exact; the most stays well below a record per MiB.
TEST_F(PackageDurability, TheByteStepGrowsWithTheObjectsSize) {
    struct Case {
        const char *what;
        uint32_t walked;     // bytes the chunks reach
        uint32_t totalSize;  // as the descriptor gives it, 0 unknown
        int least;           // the first chunk, each step and the last chunk
        int most;
    };
    constexpr uint32_t kMiB = 1u << 20;
    const Case cases[] = {
        {"80 MiB object: a step per 10 MiB", 80 * kMiB, 80 * kMiB, 9, 30},
        {"8 MiB object: a step per MiB", 8 * kMiB, 8 * kMiB, 9, 30},
        {"unknown size: a step per MiB", 8 * kMiB, 0, 9, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QXA_Downloader_dropResumeInfo();
        int records = 0;
        {
            tavi::test::dm::FileOpsRecorder recorder;
            for (uint32_t offset = kChunk;; offset += kChunk) {
                const bool last = offset >= c.walked;
                const uint32_t at = last ? c.walked - 1 : offset;
                ASSERT_EQ(QXA_Downloader_advanceResumeInfo(at, kValidator, QXA_DL_VALIDATOR_ETAG,
                                                           kUrl, c.totalSize, last ? 1 : 0),
                          0);
                if (last) break;
            }
            for (const std::string &call : recorder.calls()) {
                if (call == "rename dlresume.dat.new dlresume.dat") ++records;
            }
        }
        EXPECT_GE(records, c.least);
        EXPECT_LE(records, c.most);
        EXPECT_EQ(recordedOffset(), static_cast<int64_t>(c.walked) - 1);
    }
}

TEST_F(PackageDurability, APackageThatCannotBeSyncedKeepsTheRecordWhereItWas) {
    const std::string source = sourceBytes(2 * kChunk);
    uint32_t next = 0;
    ASSERT_EQ(QXA_Downloader_writeReceivedData(0, reinterpret_cast<const uint8_t *>(source.data()),
                                               kChunk, &next),
              0);
    ASSERT_EQ(QXA_Downloader_advanceResumeInfo(next, kValidator, QXA_DL_VALIDATOR_ETAG, kUrl,
                                               2 * kChunk, 0),
              0);
    ASSERT_EQ(recordedOffset(), kChunk);
    ASSERT_EQ(QXA_Downloader_writeReceivedData(
                  kChunk, reinterpret_cast<const uint8_t *>(source.data()) + kChunk, kChunk, &next),
              0);
    tavi::test::dm::FileOpsRecorder recorder;
    recorder.fail("fdatasync");
    // Forced, and held back then flushed: both refused, and neither moves the record.
    EXPECT_EQ(QXA_Downloader_advanceResumeInfo(next, kValidator, QXA_DL_VALIDATOR_ETAG, kUrl,
                                               2 * kChunk, 1),
              kQxaStorageFailure);
    EXPECT_EQ(recordedOffset(), kChunk);
    EXPECT_EQ(QXA_Downloader_advanceResumeInfo(next, kValidator, QXA_DL_VALIDATOR_ETAG, kUrl,
                                               2 * kChunk, 0),
              0);
    EXPECT_EQ(QXA_Downloader_flushResumeInfo(kValidator, QXA_DL_VALIDATOR_ETAG, kUrl, 2 * kChunk),
              kQxaStorageFailure);
    EXPECT_EQ(recordedOffset(), kChunk);
}

TEST_F(PackageDurability, KilledAtRandomMomentsItResumesFromTheRecordAndEndsWhole) {
    // Small rounds: a 3 MiB object in chunks of the client's buffer size and of odd sizes, killed
    // at a random moment within the time a whole download takes, again and again.
    const std::string source = sourceBytes(3 * 1024 * 1024 + 321);
    constexpr int kKills = 200;
    QXA_PL_setFileOps(&kNoDiskWait);
    std::mt19937 random(2026);
    // How long a whole download takes here: the kills land at random moments within that time.
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    download(source, kChunk);
    clock_gettime(CLOCK_MONOTONIC, &after);
    const long wholeUs = std::max(
        1000L, (after.tv_sec - before.tv_sec) * 1000000L + (after.tv_nsec - before.tv_nsec) / 1000);
    ASSERT_EQ(unlink(kPackage), 0);
    QXA_Client_PL_Storage_delete(QXA_CLIENT_PL_STORAGE_RESUME);
    QXA_Downloader_dropResumeInfo();
    int kills = 0, completed = 0, resumedInside = 0;
    while (kills < kKills) {
        const int64_t recorded = recordedOffset();
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const uint32_t chunk = (kills % 3 == 0) ? 4093 + (kills % 7) * 1000 : kChunk;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipeFds[0]);
            // The start is told before any write; the download itself runs until killed or done.
            uint32_t start = 0;
            if (const int64_t r = recordedOffset(); r > 0) {
                uint32_t stored = 0;
                if (QXA_Client_PL_Dlpkg_getPkgSize(nullptr, &stored) == 0) {
                    start = std::min(static_cast<uint32_t>(r), stored);
                }
            }
            if (write(pipeFds[1], &start, sizeof start) != sizeof start) _exit(2);
            const bool whole = download(source, chunk) == start && slurp(kPackage) == source;
            _exit(whole && !testing::Test::HasFailure() ? 0 : 1);
        }
        close(pipeFds[1]);
        uint32_t start = 0xFFFFFFFF;
        const bool told = read(pipeFds[0], &start, sizeof start) == sizeof start;
        close(pipeFds[0]);
        // Kill it a random moment after it started: most land between chunks, some inside a
        // record's commit, some after the end.
        const long pauseUs = static_cast<long>(random() % static_cast<unsigned long>(wholeUs));
        const timespec pause{pauseUs / 1000000, (pauseUs % 1000000) * 1000};
        nanosleep(&pause, nullptr);
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(told);
        // It began where the record (as far as the package reaches) said.
        EXPECT_EQ(start, recorded > 0 ? static_cast<uint32_t>(recorded) : 0u) << "round " << kills;
        if (start > 0) ++resumedInside;
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the child's download failed";
            ++completed;
            ASSERT_EQ(sizeOf(kPackage), static_cast<off_t>(source.size()));
            ASSERT_TRUE(holdsPrefix(kPackage, source, source.size()));
            // A finished package starts the next round afresh.
            ASSERT_EQ(unlink(kPackage), 0);
            QXA_Client_PL_Storage_delete(QXA_CLIENT_PL_STORAGE_RESUME);
            continue;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++kills;
        // Every byte the record counts is the source's.
        const int64_t now = recordedOffset();
        if (now <= 0) continue;
        ASSERT_GE(sizeOf(kPackage), static_cast<off_t>(now)) << "round " << kills;
        ASSERT_TRUE(holdsPrefix(kPackage, source, static_cast<size_t>(now)))
            << "round " << kills << ": the package differs before the recorded offset " << now;
    }
    // The last download, left to finish: the package equals the source byte for byte.
    download(source, kChunk);
    EXPECT_EQ(slurp(kPackage), source);
    // The kills did land inside downloads that had made progress.
    EXPECT_GT(resumedInside, kKills / 4);
    RecordProperty("completed", completed);
    QXA_PL_setFileOps(nullptr);
}

}  // namespace
