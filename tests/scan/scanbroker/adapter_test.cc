// The engine adapter over a scripted engine: the bound entry points are pointed at fakes, so
// detection ranking, inner items, stop and failure codes, cleaning and walk counters can be
// set up exactly.
#include "scan/scanbroker/engine.h"
#include "tests/support/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace scanbroker;

namespace {

// Runs the adapter's scan, walk and update functions against an engine made of fakes. A test fills
// g_script with results, errors and detections; the fakes, installed through the global entry
// pointers, turn it into engine structures, and a Recorder collects what the adapter passes to its
// callbacks. Detection ranking and inner item naming are plain functions and are tested without
// the fakes. Because g_script is shared, it is replaced before each fixture test and again
// wherever a test starts a fresh scenario.
struct FakeRecord {
    std::string name, variant, item;  // item "" means: the resolved path
    int kind;
    unsigned code;
};

// What the fake engine will answer, and what it saw. A negative result makes the scan fail, with
// error as the code then read through fakeLastError. lastPaths and versionCalls are written by the
// fakes and grow until the whole script is replaced.
struct Script {
    int result = 0;
    uint32_t error = 0;
    std::vector<FakeRecord> records;
    bool deleteTarget = false;
    std::vector<std::string> lastPaths;
    int versionCalls = 0;
    std::string versionBefore = "1", versionAfter = "1";
    int updateResult = 0;
} g_script;

// Appends to the caller's fixed slot array and refuses once count reaches slots, so it never
// writes past the end. The braces fill a slot in the order id, length, value, which differs from
// the argument order.
int fakeParamsAdd(ZRSParams *p, int32_t id, intptr_t value, int32_t length) {
    if (p->count >= p->slots) return -1;
    p->slot[p->count++] = {id, length, value};
    return 0;
}

// Returns the first slot with this id, or null if it was not added.
const ZRSParamSlot *param(const ZRSParams *p, int32_t id) {
    for (uint32_t i = 0; i < p->count; i++) {
        if (p->slot[i].id == id) return &p->slot[i];
    }
    return nullptr;
}

// Frees the list that fakeScanData built with calloc and strdup. next is read before its record is
// freed, and the head is cleared at the end, so a second call on the same result finds an empty
// list and does nothing.
void fakeRelease(ZRSScanResult *r) {
    for (ZRSDetection *d = r->detections; d != nullptr;) {
        ZRSDetection *next = d->next;
        free(d->name);
        free(d->variant);
        free(d->item);
        free(d);
        d = next;
    }
    r->detections = nullptr;
}

// Plays one scan of the path in the parameters, which must hold ZRS_PARAM_PATH because the lookup
// result is used unchecked. The list and release pointer are set before the scripted failure
// returns, so a failed result can be released too.
int fakeScanData(ZRSScan *, ZRSParams *p, ZRSScanResult *r) {
    const char *path = reinterpret_cast<const char *>(param(p, ZRS_PARAM_PATH)->value);
    g_script.lastPaths.push_back(path);
    r->status = 0;
    r->detections = nullptr;
    r->release = fakeRelease;
    if (g_script.result < 0) return g_script.result;
    // tail points at the link to fill next, first the list head and then each record's next, so
    // records keep the script's order. Ranking ties depend on that order.
    ZRSDetection **tail = &r->detections;
    for (const FakeRecord &f : g_script.records) {
        auto *d = static_cast<ZRSDetection *>(calloc(1, sizeof(ZRSDetection)));
        d->name = strdup(f.name.c_str());
        d->variant = f.variant.empty() ? nullptr : strdup(f.variant.c_str());
        d->kind = f.kind;
        d->code = f.code;
        std::string item = path;
        // The item is the scanned path plus the scripted suffix: "|inner/x" gives
        // "<path>|inner/x", and an empty suffix gives the path itself.
        item.append(f.item);
        d->item = strdup(item.c_str());
        *tail = d;
        tail = &d->next;
    }
    // Imitates a clean that removed the file: the target is gone and the detection list is empty,
    // yet the scan still succeeds.
    if (g_script.deleteTarget) {
        unlink(path);
        fakeRelease(r);
    }
    return 0;
}

uint32_t fakeLastError(ZRSLibrary *) { return g_script.error; }

// The first call after a script reset gives versionBefore and later calls give versionAfter, which
// lets an update appear to change the data or leave it alone.
int fakeVersion(ZRSScan *, ZRSVersion *v) {
    memset(v, 0, sizeof *v);
    const std::string &text =
        g_script.versionCalls++ == 0 ? g_script.versionBefore : g_script.versionAfter;
    snprintf(v->dataVersion, sizeof v->dataVersion, "%s", text.c_str());
    return 0;
}

int fakeUpdate(ZRSScan *, ZRSParams *) { return g_script.updateResult; }

struct Reported {
    std::string path, inner, name;
    int kind, high, low;
};

// Collects callback events. The static functions get the Recorder back through the user pointer,
// and detectionResult and errorResult let a test answer with a stop request.
struct Recorder {
    std::vector<Reported> detections;
    std::vector<std::string> errors;
    std::vector<std::vector<uint64_t>> progress;
    int detectionResult = 0, errorResult = 0;

    static int onDetection(void *u, const char *path, const char *inner, const char *name, int kind,
                           int high, int low) {
        auto *r = static_cast<Recorder *>(u);
        r->detections.push_back({path, inner != nullptr ? inner : "<none>", name, kind, high, low});
        return r->detectionResult;
    }
    static int onError(void *u, const char *path) {
        auto *r = static_cast<Recorder *>(u);
        r->errors.push_back(path);
        return r->errorResult;
    }
    static int onProgress(void *u, const char *, const char *, uint64_t a, uint64_t b, uint64_t c) {
        static_cast<Recorder *>(u)->progress.push_back({a, b, c});
        return 0;
    }
    // The result points at this Recorder, so the Recorder must outlive every scan that uses it.
    // The path check is left null; tests that need one set it afterwards.
    ScanCallbacks callbacks() { return {this, nullptr, onError, onProgress, onDetection}; }
};

// Gives each test a fresh script, the fake entry points, a scratch directory with one small file
// and a zeroed context. The entry points are globals and are not put back afterwards.
class AdapterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_script = Script{};
        pfZRSParamsAdd = fakeParamsAdd;
        pfZRSxScanData = fakeScanData;
        pfZRSGetLastError = fakeLastError;
        pfZRSScanVersion = fakeVersion;
        pfZRSxScanUpdate = fakeUpdate;
        root_ = tavi::test::scratchDir("ad");
        ASSERT_FALSE(root_.empty());
        file_ = root_ + "/item";
        std::ofstream(file_) << "content";
        memset(&context_, 0, sizeof context_);
    }

    std::string root_, file_;
    ScanContext context_;
};

TEST(DetectionRankTest, Table) {
    // Indexed by kind; a larger number wins. Kind 5 ranks highest with 8 and kind 0 lowest with 0,
    // while kinds outside 0 to 8 give -1 and so lose to every known kind.
    const int expected[] = {0, 6, 5, 2, 4, 8, 7, 3, 1};
    for (int kind = 0; kind <= 8; kind++) EXPECT_EQ(detectionRank(kind), expected[kind]) << kind;
    EXPECT_EQ(detectionRank(9), -1);
    EXPECT_EQ(detectionRank(-1), -1);
    EXPECT_EQ(detectionRank(12), -1);
}

// The inner name is found by position: the character at the resolved path's length must be '|',
// with at least one character after it. "/zz/zzzz" has 8 characters like "/a/f.zip", so its "m" is
// found; with one more z, position 8 holds 'z' and the result is null.
TEST(InnerItemNameTest, Cases) {
    struct Case {
        const char *item, *resolved, *inner;
    } cases[] = {
        {"/a/f.zip|m/x.com", "/a/f.zip", "m/x.com"},
        {"/a/f.zip", "/a/f.zip", nullptr},
        {"/a/f.zip|", "/a/f.zip", nullptr},
        {"/a/f.zipXm", "/a/f.zip", nullptr},
        {"/zz/zzzz|m", "/a/f.zip", "m"},  // the prefix itself is not compared
        {"/zz/zzzzz|m", "/a/f.zip", nullptr},
        {"/b/g.zip|m", "/a/f.zip", "m"},
    };
    for (const Case &k : cases) {
        const char *inner = innerItemName(k.item, k.resolved);
        if (k.inner == nullptr) {
            EXPECT_EQ(inner, nullptr) << k.item;
        } else {
            EXPECT_STREQ(inner, k.inner) << k.item;
        }
    }
}

TEST_F(AdapterTest, OneReportPerItemAtTheHighestRank) {
    // All records of a row share one item, so one report is expected. Equal ranks keep the earlier
    // record, as in {3, 3} and {8, 4, 5, 5}. An unknown kind such as 12 is still reported when
    // alone, but gives way even to kind 0.
    struct Case {
        std::vector<int> kinds;
        size_t reported;  // index of the record reported
    } cases[] = {
        {{2, 5}, 1}, {{6, 1}, 0},  {{1, 6}, 1},  {{3, 3}, 0},
        {{12}, 0},   {{12, 0}, 1}, {{0, 12}, 0}, {{8, 4, 5, 5}, 2},
    };
    for (const Case &k : cases) {
        g_script.records.clear();
        for (size_t i = 0; i < k.kinds.size(); i++) {
            g_script.records.push_back(
                {std::string("N").append(std::to_string(i)), "", "", k.kinds[i], 0});
        }
        Recorder rec;
        ScanCallbacks cb = rec.callbacks();
        EXPECT_EQ(scanPath(&context_, file_.c_str(), 0, &cb), kScanDone);
        ASSERT_EQ(rec.detections.size(), 1u);
        EXPECT_EQ(rec.detections[0].name, std::string("N").append(std::to_string(k.reported)));
        EXPECT_EQ(rec.detections[0].kind, k.kinds[k.reported]);
    }
}

TEST_F(AdapterTest, NamesCodesAndInnerItems) {
    // Four records make three reports: the two for "|inner/x" merge, and kind 1 (rank 6) beats
    // kind 0. The record ending in a bare '|' has no inner name, yet it stays apart from the
    // file's own record, whose item text differs.
    g_script.records = {{"Trojan", "Variant", "", 5, 0xABCD},
                        {"Member", "", "|inner/x", 1, 0x12345},
                        {"Again", "", "|inner/x", 0, 0},
                        {"Empty", "", "|", 2, 0}};
    Recorder rec;
    ScanCallbacks cb = rec.callbacks();
    EXPECT_EQ(scanPath(&context_, file_.c_str(), 0, &cb), kScanDone);
    ASSERT_EQ(rec.detections.size(), 3u);
    EXPECT_EQ(rec.detections[0].name, "Trojan.Variant");
    EXPECT_EQ(rec.detections[0].inner, "<none>");
    // The code is split into bytes: 0xABCD gives high 0xAB and low 0xCD.
    EXPECT_EQ(rec.detections[0].high, 0xAB);
    EXPECT_EQ(rec.detections[0].low, 0xCD);
    EXPECT_EQ(rec.detections[1].name, "Member");
    EXPECT_EQ(rec.detections[1].inner, "inner/x");
    EXPECT_EQ(rec.detections[1].high, 0x23);  // only bits 0 to 15 are passed on
    EXPECT_EQ(rec.detections[1].low, 0x45);
    EXPECT_EQ(rec.detections[2].inner, "<none>");
    EXPECT_EQ(rec.detections[0].path, file_);

    // A detection callback that asks to stop ends the list.
    Recorder stopping;
    stopping.detectionResult = -1;
    cb = stopping.callbacks();
    EXPECT_EQ(scanPath(&context_, file_.c_str(), 0, &cb), kScanStopped);
    EXPECT_EQ(stopping.detections.size(), 1u);
}

TEST_F(AdapterTest, EngineFailures) {
    struct Case {
        uint32_t error;
        int errorResult;
        int expected;
        size_t errorsReported;
    } cases[] = {
        {ZRS_ERROR(ZRS_MOD_UPDATE, ZRS_UPD_STOPPED), 0, kScanStopped, 0},  // stopped by a callback
        // Any other error is a scan failure.
        {ZRS_ERROR(ZRS_MOD_UPDATE, ZRS_UPD_DOWNLOAD_FAILED), 0, kScanNotScanned, 1},
        {ZRS_ERROR(ZRS_MOD_SCAN, ZRS_SCAN_CANNOT_OPEN), 0, kScanNotScanned, 1},
        // The error report asks to stop.
        {ZRS_ERROR(ZRS_MOD_SCAN, ZRS_SCAN_CANNOT_OPEN), -1, kScanStopped, 1},
    };
    for (const Case &k : cases) {
        g_script.result = -1;
        g_script.error = k.error;
        Recorder rec;
        rec.errorResult = k.errorResult;
        ScanCallbacks cb = rec.callbacks();
        EXPECT_EQ(scanPath(&context_, file_.c_str(), 0, &cb), k.expected) << std::hex << k.error;
        EXPECT_EQ(rec.errors.size(), k.errorsReported);
    }

    // A refused path is reported as progress and a scan error without reaching the engine.
    g_script = Script{};
    Recorder rec;
    ScanCallbacks cb = rec.callbacks();
    cb.pathCheck = [](void *, const char *) { return 0; };
    EXPECT_EQ(scanPath(&context_, file_.c_str(), 0, &cb), kScanNotScanned);
    EXPECT_TRUE(g_script.lastPaths.empty());
    EXPECT_EQ(rec.errors, std::vector<std::string>{file_});
    // The single event counts the refused file as an item of the total, with neither of the first
    // two counters raised.
    EXPECT_EQ(rec.progress, (std::vector<std::vector<uint64_t>>{{0, 0, 1}}));
}

// Scans through a chain, link2 to link1 to the file, and expects both links to go once the target
// has been removed. It also shows that a callback record with every entry null is accepted.
TEST_F(AdapterTest, CleanedTargetTakesItsLinksAlong) {
    std::string link1 = root_ + "/l1", link2 = root_ + "/l2";
    ASSERT_EQ(symlink(file_.c_str(), link1.c_str()), 0);
    ASSERT_EQ(symlink(link1.c_str(), link2.c_str()), 0);
    g_script.records = {{"X", "", "", 5, 0}};
    g_script.deleteTarget = true;
    ScanCallbacks none = {nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(scanPath(&context_, link2.c_str(), kScanClean, &none), kScanDone);
    EXPECT_EQ(g_script.lastPaths, std::vector<std::string>{file_});  // the resolved path
    struct stat st;
    // lstat looks at the link itself. stat would also fail on a link left dangling, and so could
    // not tell it from a removed one.
    EXPECT_NE(lstat(link1.c_str(), &st), 0);
    EXPECT_NE(lstat(link2.c_str(), &st), 0);
}

// The last progress event carries the totals: items scanned, items failed, items in all. Three
// failures give 0, 3, 3, and the same directory with a working engine gives 3, 0, 3.
TEST_F(AdapterTest, WalkWhereEveryItemFails) {
    std::string dir = root_ + "/walk/";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (const char *name : {"a", "b", "c"}) std::ofstream(dir + name) << "x";
    g_script.result = -1;
    g_script.error = ZRS_ERROR(ZRS_MOD_SCAN, ZRS_SCAN_CANNOT_OPEN);
    Recorder rec;
    ScanCallbacks cb = rec.callbacks();
    EXPECT_EQ(scanDirectory(&context_, dir.c_str(), 0, &cb), kScanNotScanned);
    EXPECT_EQ(rec.errors.size(), 3u);
    ASSERT_FALSE(rec.progress.empty());
    EXPECT_EQ(rec.progress.back(), (std::vector<uint64_t>{0, 3, 3}));

    g_script = Script{};
    Recorder clean;
    cb = clean.callbacks();
    EXPECT_EQ(scanDirectory(&context_, dir.c_str(), 0, &cb), kScanDone);
    EXPECT_EQ(clean.progress.back(), (std::vector<uint64_t>{3, 0, 3}));
    // Counting pass: one (0, 0, 0) event per item before the scans.
    EXPECT_EQ(clean.progress[0], (std::vector<uint64_t>{0, 0, 0}));

    // A directory that does not exist counts as not scanned, even though the script no longer
    // fails.
    EXPECT_EQ(scanDirectory(&context_, (root_ + "/none/").c_str(), 0, &cb), kScanNotScanned);
}

// Runs each row once from a file and once from a URL. A successful update counts as applied only
// if the version text changed. A failed one ignores the versions, and only the URL form singles
// out a download failure; a stopped update is a plain failure in both.
TEST_F(AdapterTest, UpdateResults) {
    struct Case {
        std::string before, after;
        int updateResult;
        uint32_t error;
        int fromFile, fromUrl;
    } cases[] = {
        {"1", "2", 0, 0, kUpdateApplied, kUpdateApplied},
        {"1", "1", 0, 0, kUpdateUnchanged, kUpdateUnchanged},
        {"1", "2", -1, ZRS_ERROR(ZRS_MOD_UPDATE, ZRS_UPD_DOWNLOAD_FAILED), kUpdateFailed,
         kUpdateServerUnreachable},
        {"1", "2", -1, ZRS_ERROR(ZRS_MOD_UPDATE, ZRS_UPD_STOPPED), kUpdateFailed, kUpdateFailed},
    };
    std::string pkg = root_ + "/pkg";
    for (const Case &k : cases) {
        for (int url = 0; url < 2; url++) {
            // Brings versionCalls back to 0, without which fakeVersion would skip versionBefore
            // from the second run on.
            g_script = Script{};
            g_script.versionBefore = k.before;
            g_script.versionAfter = k.after;
            g_script.updateResult = k.updateResult;
            g_script.error = k.error;
            ZRSCallbackRecord events = {nullptr, nullptr};
            int result =
                url ? updateFromUrl(&context_, &events) : updateFromFile(&context_, pkg.c_str());
            EXPECT_EQ(result, url ? k.fromUrl : k.fromFile) << k.before << k.after << url;
        }
    }
}

// Zero means the file can be scanned and 1 that it cannot: a directory, a missing path, or a path
// the check refuses by returning 0.
TEST_F(AdapterTest, CanScanFile) {
    ScanCallbacks none = {nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(canScanFile(file_.c_str(), &none), 0);
    EXPECT_EQ(canScanFile(root_.c_str(), &none), 1);
    EXPECT_EQ(canScanFile((root_ + "/missing").c_str(), &none), 1);
    ScanCallbacks refuse = none;
    refuse.pathCheck = [](void *, const char *) { return 0; };
    EXPECT_EQ(canScanFile(file_.c_str(), &refuse), 1);
}

TEST(WipePackageTest, FormatOfTheResetPackage) {
    // Must stop the test when it fails, since the checks below read up to byte 7.
    ASSERT_GE(wipedatSize, 8u);
    EXPECT_EQ(memcmp(wipedat, "MPKG", 4), 0);
    EXPECT_EQ(wipedat[5] & 1, 1);                  // reset flag
    // The entry count is stored high byte first in bytes 6 and 7.
    EXPECT_EQ((wipedat[6] << 8) | wipedat[7], 3);  // three named entries
}

}  // namespace
