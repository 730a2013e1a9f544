// Tests of the portability layer: a real file through every PZf function, assets through a
// folder-backed callback object, temporary names from the instance's counter, file times, local
// time round trips in two time zones, the text helpers, threads and recursive mutexes.
#include "content/base/pz_port.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "content/base/pze_instance.h"
#include "tests/content/base/folder_assets.h"
#include "tests/support/file_util.h"

namespace {

using tavi::test::content::FolderAssets;

// An instance with a folder of assets, current on this thread while the fixture lives.
class PortTest : public ::testing::Test {
  protected:
    // The scratch folder serves as both the asset folder and the instance's temporary directory.
    // The instance becomes current last, once its callbacks and directory are in place. If the
    // ASSERT fails, SetUp returns with assets_ still null; gtest skips the test body but still
    // runs TearDown.
    void SetUp() override {
        dir_ = tavi::test::scratchDir("port");
        ASSERT_FALSE(dir_.empty());
        assets_ = new FolderAssets(dir_, "/data/app/lib");
        instance_ = {};
        instance_.callbacks = assets_;
        snprintf(instance_.tempDir, sizeof instance_.tempDir, "%s", dir_.c_str());
        SetThreadGlobals(&instance_);
    }
    // The thread lets go of the instance before its callbacks object is deleted, so no current
    // instance is left with a dangling pointer. Deleting a null assets_ after a failed SetUp does
    // nothing.
    void TearDown() override {
        SetThreadGlobals(nullptr);
        delete assets_;
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }

    std::string dir_;
    // Owned by the fixture; instance_.callbacks only borrows it.
    FolderAssets *assets_ = nullptr;
    PZE_INSTANCE instance_{};
};

TEST_F(PortTest, StdioFileThroughEveryFunction) {
    std::string name = path("plain.txt");
    // The mode "w+b" creates or empties the file and allows reading, so one handle can write the
    // text and read it back.
    PZFILE *f = PZfopen(name.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, kPzFileStdio);
    EXPECT_EQ(PZfwrite("hello\n", 1, 6, f), 6u);
    EXPECT_EQ(PZfputc('x', f), 'x');
    EXPECT_GE(PZfputs("yz\nlast", f), 0);
    // The size counts what was just written through this handle: 6 bytes of "hello\n", 1 of 'x'
    // and 7 of "yz\nlast". The position checked next must still be at the end, so asking for the
    // size may not move it.
    EXPECT_EQ(PZfgetsize(f), 14);
    long pos = -1;
    EXPECT_EQ(PZfgetpos(f, &pos), 0);
    EXPECT_EQ(pos, 14);
    // C requires a seek or flush between writing and reading on the same update stream.
    EXPECT_EQ(PZfseek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(PZfgetc(f), 'h');
    // Reading 'h' left the position at 1; two more bytes skip "el", so the next line starts at
    // offset 3 and gives "lo\n".
    EXPECT_EQ(PZfseek(f, 2, SEEK_CUR), 0);
    char line[16];
    EXPECT_EQ(PZfgets(line, sizeof line, f), line);
    EXPECT_STREQ(line, "lo\n");
    char buf[4] = {};
    EXPECT_EQ(PZfread(buf, 1, 3, f), 3);
    EXPECT_STREQ(buf, "xyz");
    EXPECT_EQ(PZfgets(line, 0, f), nullptr);  // no room: nothing stored
    // Four bytes back from the end is offset 10, the start of "last". That line has no newline, so
    // the read ends at end of file and the next PZfgetc finds nothing.
    EXPECT_EQ(PZfseek(f, -4, SEEK_END), 0);
    EXPECT_EQ(PZfgets(line, sizeof line, f), line);
    EXPECT_STREQ(line, "last");
    EXPECT_EQ(PZfgetc(f), EOF);
    EXPECT_NE(PZfeof(f), 0);
    EXPECT_EQ(PZferror(f), 0);
    EXPECT_EQ(PZfclose(f), 0);
    // The file is compared only after the close, because buffered output need not have reached the
    // disk before it.
    EXPECT_EQ(tavi::test::slurp(name.c_str()), "hello\nxyz\nlast");
    EXPECT_EQ(PZfopen(path("missing/file").c_str(), "rb"), nullptr);
    EXPECT_EQ(PZfclose(nullptr), 0);
}

TEST_F(PortTest, AssetsNeedACurrentInstance) {
    tavi::test::put(path("a.bin").c_str(), "abc");
    SetThreadGlobals(nullptr);
    // The file exists in the folder, so this open can only fail for want of a current instance,
    // whose callbacks serve the assets.
    EXPECT_EQ(PZfopen("/assets/a.bin", "rb"), nullptr);
    SetThreadGlobals(&instance_);
    EXPECT_EQ(PZfopen("/assets/missing", "rb"), nullptr);
    PZFILE *f = PZfopen("/assets/a.bin", "wb");  // the mode is ignored
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, kPzFileAsset);
    // The callbacks get the name with the "/assets/" prefix removed.
    EXPECT_EQ(assets_->openName(), "a.bin");
    EXPECT_EQ(PZfclose(f), 0);
    EXPECT_EQ(assets_->closes(), 1);
}

TEST_F(PortTest, AssetLinesDropCarriageReturns) {
    tavi::test::put(path("lines").c_str(), "a\r\nb");
    PZFILE *f = PZfopen("/assets/lines", "r");
    ASSERT_NE(f, nullptr);
    char line[8];
    // The four stored bytes come back as "a\n" and then "b": the last line needs no newline to be
    // returned, and only the call after it answers null.
    EXPECT_EQ(PZfgets(line, sizeof line, f), line);
    EXPECT_STREQ(line, "a\n");
    EXPECT_EQ(PZfgets(line, sizeof line, f), line);
    EXPECT_STREQ(line, "b");
    EXPECT_EQ(PZfgets(line, sizeof line, f), nullptr);
    PZfclose(f);

    tavi::test::put(path("long").c_str(), "abcdef");
    f = PZfopen("/assets/long", "r");
    ASSERT_NE(f, nullptr);
    char guard[6] = {'#', '#', '#', '#', '#', '#'};
    EXPECT_EQ(PZfgets(guard, 0, f), nullptr);  // size 0 stores nothing, not even a terminator
    EXPECT_EQ(guard[0], '#');
    EXPECT_EQ(PZfgets(guard, 4, f), guard);  // size - 1 bytes stored
    EXPECT_STREQ(guard, "abc");
    // Size 1 has room for the terminator alone, so no input is consumed; the next call still
    // starts at 'd'.
    EXPECT_EQ(PZfgets(guard, 1, f), guard);
    EXPECT_STREQ(guard, "");
    EXPECT_EQ(PZfgets(guard, 6, f), guard);
    EXPECT_STREQ(guard, "def");
    PZfclose(f);
}

TEST_F(PortTest, AssetOperationsAnswerAsTheTableSays) {
    tavi::test::put(path("data").c_str(), "0123456789");
    PZFILE *f = PZfopen("/assets/data", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(PZfgetsize(f), 10);
    char buf[8] = {};
    EXPECT_EQ(PZfread(buf, 1, 4, f), 4);
    EXPECT_STREQ(buf, "0123");
    // Each digit equals its own offset in the file, so the character read shows the position it
    // was read from.
    EXPECT_EQ(PZfgetc(f), '4');
    long pos = -1;
    EXPECT_EQ(PZfgetpos(f, &pos), 0);
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(PZfseek(f, 2, SEEK_SET), 0);
    EXPECT_EQ(PZfgetc(f), '2');
    // Reading '2' left the position at 3, so moving on by 3 reaches offset 6.
    EXPECT_EQ(PZfseek(f, 3, SEEK_CUR), 0);
    EXPECT_EQ(PZfgetc(f), '6');
    // An asset cannot be sought from its end. This and the two refusals below leave the position
    // at 7, as the later read of "789" shows.
    EXPECT_EQ(PZfseek(f, 0, SEEK_END), -1);
    EXPECT_EQ(PZfseek(f, 0, 7), -1);
    EXPECT_EQ(PZfseek(f, 99, SEEK_SET), -1);  // Java's refusal is passed on
    EXPECT_EQ(PZfeof(f), 0);
    EXPECT_EQ(PZferror(f), 0);
    EXPECT_EQ(PZfwrite("x", 1, 1, f), 0u);
    // The refused write is what sets the error state: PZferror answered 0 just before it.
    EXPECT_EQ(PZferror(f), -1);
    EXPECT_EQ(PZfputc('x', f), -1);
    EXPECT_EQ(PZfputs("x", f), -1);
    // Eight bytes are asked for and three are left, so the short count is returned. End of file is
    // reported after this, although it was not while bytes remained.
    EXPECT_EQ(PZfread(buf, 1, 8, f), 3);
    EXPECT_EQ(PZfgetc(f), -1);
    EXPECT_EQ(PZfeof(f), 1);
    EXPECT_EQ(PZfclose(f), 0);

    // A handle of any other kind.
    PZFILE other{7, nullptr, 0};
    char line[4];
    // The answers for an unknown kind differ by function. Reading, seeking and the position and
    // status queries give -1, PZfgets gives null, and the writers, PZfgetc and PZfgetsize give 0,
    // so PZfgetc does not answer EOF here.
    EXPECT_EQ(PZfread(buf, 1, 1, &other), -1);
    EXPECT_EQ(PZfwrite("x", 1, 1, &other), 0u);
    EXPECT_EQ(PZfgetc(&other), 0);
    EXPECT_EQ(PZfgets(line, 4, &other), nullptr);
    EXPECT_EQ(PZfputc('x', &other), 0);
    EXPECT_EQ(PZfputs("x", &other), 0);
    EXPECT_EQ(PZfseek(&other, 0, SEEK_SET), -1);
    EXPECT_EQ(PZfgetpos(&other, &pos), -1);
    EXPECT_EQ(PZfgetsize(&other), 0);
    EXPECT_EQ(PZfeof(&other), -1);
    EXPECT_EQ(PZferror(&other), -1);
    // The handle is allocated so that a wrong free inside PZfclose would show as a double free at
    // the free below.
    auto *heap = static_cast<PZFILE *>(malloc(sizeof(PZFILE)));
    *heap = other;
    EXPECT_EQ(PZfclose(heap), -1);  // not ours to free
    free(heap);
}

TEST_F(PortTest, TempFileNames) {
    char out[kPzTempNameSize];
    struct Case {
        const char *dir;
        const char *prefix;
        unsigned int number;
        const char *want;
    } cases[] = {
        {"/tmp/", "p", 7, "/tmp/p00000007"},
        {"/tmp", "p", 7, "/tmp/p00000007"},
        {"/x", nullptr, 123456789, "/x/123456789"},
    };
    for (const Case &c : cases) {
        // A nonzero number is used as given and returned. It is padded to eight digits but not
        // cut, so 123456789 keeps all nine; a slash is added only where the directory lacks one,
        // and a null prefix counts as empty.
        EXPECT_EQ(GetTempFileName(c.dir, c.prefix, c.number, out), c.number);
        EXPECT_STREQ(out, c.want);
    }
    // Number 0 takes the next value of the instance's counter, which is raised before use: 100000
    // becomes 100001. A null directory means the instance's tempDir.
    instance_.tempCounter = 100000;
    EXPECT_EQ(GetTempFileName(nullptr, "snd", 0, out), 100001u);
    EXPECT_EQ(std::string(out), dir_ + "/snd00100001");
    EXPECT_EQ(instance_.tempCounter, 100001);
    instance_.tempCounter = -1;  // wraps to 0, which restarts at 1
    EXPECT_EQ(GetTempFileName("/t", "", 0, out), 1u);
    EXPECT_STREQ(out, "/t/00000001");

    std::string dir(1006, 'd');  // 1006 + 16 = 1022 fits; one more byte does not
    EXPECT_EQ(GetTempFileName(dir.c_str(), "", 5, out), 5u);
    // The nine extra characters are the slash and eight digits.
    EXPECT_EQ(strlen(out), 1006u + 9u);
    EXPECT_EQ(GetTempFileName(dir.c_str(), "q", 5, out), 0u);
    // A current instance is required even when directory, prefix and number are all given.
    SetThreadGlobals(nullptr);
    EXPECT_EQ(GetTempFileName("/tmp", "p", 7, out), 0u);
}

TEST_F(PortTest, SoLibraryPathIsBounded) {
    char big[64];
    EXPECT_EQ(PZGetSoLibraryPath(big, sizeof big), 13);
    EXPECT_STREQ(big, "/data/app/lib");
    // Filled with seven marks so that the empty string expected below must have been written by
    // the call.
    char small[8] = "#######";
    EXPECT_EQ(PZGetSoLibraryPath(small, sizeof small), 0);  // does not fit: empty, no overrun
    EXPECT_STREQ(small, "");
    EXPECT_EQ(PZGetSoLibraryPath(small, 0), 0);
    SetThreadGlobals(nullptr);
    EXPECT_EQ(PZGetSoLibraryPath(big, sizeof big), 0);
}

TEST(PortFormat, BoundedPrintf) {
    char buf[8];
    EXPECT_EQ(PZsprintfd(buf, sizeof buf, "%.2f", 3.14159), 4);
    EXPECT_STREQ(buf, "3.14");
    // The whole text "123456-789" has ten characters. Seven and the terminator fit, and the result
    // is the stored length 7, not the 10 that snprintf would return.
    EXPECT_EQ(PZsprintf2(buf, sizeof buf, "%d-%d", 123456, 789), 7);  // cut to the buffer
    EXPECT_STREQ(buf, "123456-");
    char guard[2] = {'#', '#'};
    EXPECT_EQ(PZsprintf2(guard, 0, "%d", 1, 2), 0);
    EXPECT_EQ(PZsprintfd(guard, -5, "%f", 1.0), 0);
    EXPECT_EQ(guard[0], '#');
    float f = 0;
    EXPECT_EQ(PZsscanff("2.5", "%f", &f), 1);
    EXPECT_FLOAT_EQ(f, 2.5f);
}

TEST(PortTime, FileTimes) {
    // The low word holds milliseconds and the high word seconds. The high words decide first, so
    // 100 seconds and 999 ms comes before 101 seconds and 0 ms.
    FILETIME a{999, 100}, b{0, 101};
    EXPECT_EQ(CompareFileTime(&a, &b), -1);
    EXPECT_EQ(CompareFileTime(&b, &a), 1);
    FILETIME c{5, 0xFFFFFFF0u}, d{6, 0xFFFFFFF0u};  // unsigned words
    EXPECT_EQ(CompareFileTime(&c, &d), -1);
    EXPECT_EQ(CompareFileTime(&c, &c), 0);
    // Read as signed, 0xFFFFFFF0 would be -16 and sort before 101; the expected -1 holds only for
    // an unsigned comparison.
    EXPECT_EQ(CompareFileTime(&b, &c), -1);
    EXPECT_EQ(FileTimeToFloat(&a), 0.0);
    FloatToFileTime(12.5, &a);
    EXPECT_EQ(a.dwLowDateTime, 0u);
    EXPECT_EQ(a.dwHighDateTime, 0u);
}

// Local time conversions round-trip in a zone without and one with daylight saving, in winter and
// in summer.
TEST(PortTime, RoundTripsInTwoZones) {
    const char *saved = getenv("TZ");
    // Copied because setenv may invalidate the pointer from getenv. After this, saved is only
    // tested for null.
    std::string old = saved != nullptr ? saved : "";
    // The second zone is spelled out as a POSIX rule, so it needs no zone database: UTC+1, and
    // UTC+2 from the last Sunday of March to the last Sunday of October.
    for (const char *zone : {"UTC", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ value before the conversions run.
        tzset();
        for (uint32_t seconds : {1700000000u, 1720000000u, 0u, 2000000000u}) {
            FILETIME in{321, seconds}, back{};
            SYSTEMTIME st{};
            ASSERT_EQ(FileTimeToSystemTime(&in, &st), 1);
            EXPECT_EQ(st.wMilliseconds, 321);
            SystemTimeToFileTime(&st, &back);
            EXPECT_EQ(back.dwHighDateTime, seconds) << zone;
            EXPECT_EQ(back.dwLowDateTime, 321u);
            FILETIME viaTimeT{};
            // A time_t holds whole seconds, so the millisecond word must come out as 0.
            TIME_TtoFILETIME(&viaTimeT, static_cast<time_t>(seconds));
            EXPECT_EQ(viaTimeT.dwHighDateTime, seconds) << zone;
            EXPECT_EQ(viaTimeT.dwLowDateTime, 0u);
        }
    }
    // The calendar fields checked below hold only in UTC, whatever zone the machine uses.
    setenv("TZ", "UTC", 1);
    tzset();
    FILETIME known{7, 1720000000u};  // 2024-07-03 09:46:40 UTC, a Wednesday
    SYSTEMTIME st{};
    FileTimeToSystemTime(&known, &st);
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 7);
    EXPECT_EQ(st.wDay, 3);
    EXPECT_EQ(st.wDayOfWeek, 3);
    EXPECT_EQ(st.wHour, 9);
    EXPECT_EQ(st.wMinute, 46);
    EXPECT_EQ(st.wSecond, 40);
    struct tm tm {};
    int ms = 0;
    SYSTEMTIMEtoTM(&st, &tm, &ms);
    // struct tm counts years from 1900 and months from 0, so 2024 becomes 124 and July becomes 6.
    // It has no milliseconds, which travel separately in ms.
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 6);
    EXPECT_EQ(ms, 7);
    SYSTEMTIME again{};
    TMtoSYSTEMTIME(&tm, ms, &again);
    EXPECT_EQ(memcmp(&again, &st, sizeof st), 0);
    GetLocalTime(&st);
    EXPECT_GE(st.wYear, 2024);
    EXPECT_LT(st.wMilliseconds, 1000);
    // TZ belongs to the whole process, so later tests would otherwise run in the zone set here.
    if (saved != nullptr) {
        setenv("TZ", old.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(PortTime, ClockAndSleep) {
    uint32_t before = PZGetTime();
    PZSleep(20);
    // Unsigned subtraction gives the right interval even if the 32-bit clock wraps between the two
    // readings.
    uint32_t elapsed = PZGetTime() - before;
    EXPECT_GE(elapsed, 19u);
    EXPECT_LT(elapsed, 5000u);

    // The test hook replaces the clock while set; the wrap of 32 bits comes through unchanged.
    g_pzGetTimeHook = [] { return 0xFFFFFFF0u; };
    EXPECT_EQ(PZGetTime(), 0xFFFFFFF0u);
    g_pzGetTimeHook = nullptr;
    EXPECT_NE(PZGetTime(), 0xFFFFFFF0u);

    // The sleep hook takes the asked time instead of waiting.
    static uint32_t slept;
    // A lambda without captures can reach a static local. It is cleared by hand because its value
    // survives when the test is repeated in one process.
    slept = 0;
    g_pzSleepHook = [](uint32_t ms) { slept += ms; };
    before = PZGetTime();
    PZSleep(60000);
    EXPECT_EQ(slept, 60000u);
    // A real sleep of 60000 ms would break this bound.
    EXPECT_LT(PZGetTime() - before, 30000u);
    g_pzSleepHook = nullptr;
}

TEST(PortText, Helpers) {
    struct Case {
        const char *a, *b;
        size_t n;
        int want;
    } cases[] = {
        {"abc", "ABCD", 10, 0}, {"abd", "ABC", 10, 1}, {"abc", "abd", 2, 0},   {"a", "b", 1, -1},
        {"", "xyz", 5, 0},      {"\xe0", "a", 1, 1},   {"Zeta", "zetA", 4, 0}, {"[", "{", 1, -1},
    };
    // Bytes compare as unsigned, so 0xE0 is above 'a', and only letters fold: '[' and '{' differ
    // by 0x20 just as letter cases do, yet stay unequal. The comparison ends with the shorter
    // string, so "abc" equals "ABCD" and "" equals "xyz".
    for (const Case &c : cases) EXPECT_EQ(PZtcsnicmp(c.a, c.b, c.n), c.want) << c.a << " " << c.b;

    char sjis[] =
        "a\\b\x95\\c\\\x81";  // '\' as the trail byte of 0x95 stays; a lone lead byte ends
    // The result is the length of 8 bytes, not the number of changes. The backslashes at offsets 1
    // and 6 become slashes, while the one at 4 belongs to a two-byte character.
    EXPECT_EQ(ChangeSlash(sjis), 8);
    EXPECT_STREQ(sjis, "a/b\x95\\c/\x81");

    char mixed[] = "MiXeD 9!";
    EXPECT_STREQ(_strlwr(mixed), "mixed 9!");
    EXPECT_STREQ(_strupr(mixed), "MIXED 9!");

    const uint16_t units[] = {0x3042, 0x0041, 0xFFFF, 0};
    // This overload counts 16-bit units up to the zero; 0xFFFF is counted like any other.
    EXPECT_EQ(wcslen(units), 3u);
    EXPECT_EQ(wcslen(L"abcd"), 4u);  // the C library's, for wchar_t

    // Prefilled so that a terminator stored at index 0 can be told from an untouched buffer.
    char narrow[4] = "xyz";
    wchar_t wide[4] = L"xyz";
    EXPECT_EQ(PZwcstombs(narrow, L"ab", 4), 0u);
    EXPECT_EQ(narrow[0], '\0');
    EXPECT_EQ(PZmbstowcs(wide, "ab", 4), 0u);
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(PZwcstombs(nullptr, L"ab", 0), 0u);

    RECT out{};
    RECT a{0, 0, 10, 10}, b{5, 2, 20, 8}, c{10, 0, 12, 5};
    // The overlap takes the larger left and top and the smaller right and bottom: 5 and 2, then 10
    // and 8.
    EXPECT_TRUE(IntersectRect2(&out, &a, &b));
    EXPECT_EQ(out.left, 5);
    EXPECT_EQ(out.top, 2);
    EXPECT_EQ(out.right, 10);
    EXPECT_EQ(out.bottom, 8);
    EXPECT_FALSE(IntersectRect2(&out, &a, &c));  // touching edges: empty, but written
    EXPECT_EQ(out.left, 10);
    EXPECT_EQ(out.right, 10);

    EXPECT_EQ(GetKeyState(65), 0);
    EXPECT_EQ(DeleteObject(nullptr), 0);
    EXPECT_EQ(SendMessage(nullptr, 1, 2, 3), 0);
    FreeLibrary(nullptr);
}

TEST(PortThreads, JoinedThreadAndRecursiveMutex) {
    pthread_mutex_t *mutex = PZCreateMutex();
    ASSERT_NE(mutex, nullptr);
    static int counter;
    counter = 0;
    struct Arg {
        pthread_mutex_t *mutex;
    } arg{mutex};
    auto body = [](void *p) -> void * {
        auto *a = static_cast<Arg *>(p);
        for (int i = 0; i < 1000; ++i) {
            PZMutexLock(a->mutex);
            // The second lock would deadlock on a plain mutex. The other thread can enter only
            // after both unlocks.
            PZMutexLock(a->mutex);  // relocked by its owner
            ++counter;
            PZMutexUnlock(a->mutex);
            PZMutexUnlock(a->mutex);
        }
        return reinterpret_cast<void *>(static_cast<intptr_t>(42));
    };
    // Both threads use arg on this test's stack, so they must be joined before it goes out of
    // scope.
    pthread_t t1 = PZCreateThread(body, &arg);
    pthread_t t2 = PZCreateThread(body, &arg);
    void *r1 = nullptr;
    EXPECT_EQ(PZJoinThread(t1, &r1), 1);
    EXPECT_EQ(PZJoinThread(t2, nullptr), 1);
    EXPECT_EQ(reinterpret_cast<intptr_t>(r1), 42);
    // Both joins have finished, so the counter can be read without the lock: 2 threads times 1000
    // rounds.
    EXPECT_EQ(counter, 2000);

    // The body has no return statement, so PZExitThread must end the thread itself; its argument
    // becomes the result seen by the join.
    auto exits = [](void *) -> void * { PZExitThread(reinterpret_cast<void *>(7)); };
    pthread_t t3 = PZCreateThread(exits, nullptr);
    void *r3 = nullptr;
    EXPECT_EQ(PZJoinThread(t3, &r3), 1);
    EXPECT_EQ(reinterpret_cast<intptr_t>(r3), 7);
    EXPECT_EQ(PZJoinThread(pthread_self(), nullptr), 0);  // a thread cannot join itself
    PZDeleteMutex(mutex);
    PZDeleteMutex(nullptr);
}

}  // namespace
