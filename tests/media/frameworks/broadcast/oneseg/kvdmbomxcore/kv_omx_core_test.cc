// Tests of the broadcast OpenMAX IL core, linked into the test program, over the test component
// libraries (found through the library search path of this test only): the table walks, the
// role queries, handles and their libraries' lifetime, tunnels, the log lines and bad input.
#include <android/log.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/frameworks/broadcast/oneseg/kvdmbomxcore/kv_omx_core.h"
#include "tests/media/testlibs/media_test_util.h"
#include "tests/media/testlibs/test_libraries.h"
#include "tests/support/fault_injection.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::media::ComponentState;
using tavi::test::media::isLoaded;
using tavi::test::media::TunnelCall;

// Drives the core through its public calls and checks each outcome from several sides: the return
// code, the table row's library handle and instance count, and the captured log. KvCoreTest holds
// one OMX_Init per test and owns the handles that open() returns. Its TearDown frees them, brings
// the reference count to 0 and expects each row to be empty, so a leaked instance fails a test
// whose own checks passed. Live instances keep their library loaded through the row's count, while
// a library without instances stays until the last OMX_Deinit.
constexpr OMX_ERRORTYPE kNotFound = OMX_ErrorComponentNotFound;

// Refers to the live table, so a kept reference shows later changes of the row. The pointer is not
// checked; index must be below kKVOMXComponentCount.
const KVOMXComponent &row(size_t index) { return *kvomxTableRow(index); }

// An unknown name fails the test but still returns 0, so checks that follow then look at the first
// row instead.
size_t rowIndex(const char *name) {
    for (size_t i = 0; i < kKVOMXComponentCount; i++) {
        if (strcmp(row(i).name, name) == 0) return i;
    }
    ADD_FAILURE() << name << " is not in the table";
    return 0;
}

// Works only for handles of the test components, whose private pointer is a ComponentState, and
// only until the handle is freed.
ComponentState *stateOf(OMX_HANDLETYPE handle) {
    return static_cast<ComponentState *>(
        static_cast<OMX_COMPONENTTYPE *>(handle)->pComponentPrivate);
}

class KvCoreTest : public testing::Test {
  protected:
    void SetUp() override {
        // Cleared before the test starts, so that events of an earlier one are not counted here.
        tavi::test::media::recordedEvents().clear();
        OMX_Init();
    }
    void TearDown() override {
        // Handles go first, then the OMX_Deinit loop closes libraries that failed creations left
        // loaded without an instance. Only after both steps can each row be expected to have a
        // null library handle and a count of 0.
        for (OMX_HANDLETYPE handle : handles_) EXPECT_EQ(OMX_FreeHandle(handle), OMX_ErrorNone);
        while (kvomxReferenceCount() > 0) OMX_Deinit();
        EXPECT_TRUE(kvomxTableIsSound());
        for (size_t i = 0; i < kKVOMXComponentCount; i++) {
            EXPECT_EQ(row(i).libraryHandle, nullptr) << row(i).name;
            EXPECT_EQ(row(i).instanceCount, 0u) << row(i).name;
        }
    }

    // An instance the fixture frees at the end.
    OMX_HANDLETYPE open(const char *name, OMX_PTR appData = nullptr) {
        OMX_HANDLETYPE handle = nullptr;
        // The cast is needed because the IL call takes a non-const string. A failure here is not
        // fatal and open() then returns null, so callers assert on the handle before they use it.
        EXPECT_EQ(OMX_GetHandle(&handle, const_cast<char *>(name), appData,
                                tavi::test::media::eventCallbacks()),
                  OMX_ErrorNone)
            << name << "\n"
            << log_.dump();
        if (handle != nullptr) handles_.push_back(handle);
        return handle;
    }
    void close(OMX_HANDLETYPE handle) {
        // Taken off the list before the free, or TearDown would free the same handle again.
        std::erase(handles_, handle);
        EXPECT_EQ(OMX_FreeHandle(handle), OMX_ErrorNone);
    }

    // Constructed before SetUp runs, so it also holds the lines of the fixture's own OMX_Init.
    // Tests that look only at later lines clear it first.
    LogCapture log_;
    std::vector<OMX_HANDLETYPE> handles_;
};

TEST_F(KvCoreTest, NameEnumerationWalksTheTableThenSaysNoMore) {
    const char *expected[] = {"OMX.KV.demuxer.mhes", "OMX.KV.clock",
                              "OMX.KV.render.video.android.ti"};
    // These three positions are pinned to literal names, which catches a reordered table. The loop
    // below compares the call with the table itself and would not notice that.
    const OMX_U32 indexes[] = {0, 22, 30};
    for (size_t i = 0; i < 3; i++) {
        char name[128];
        ASSERT_EQ(OMX_ComponentNameEnum(name, sizeof name, indexes[i]), OMX_ErrorNone);
        EXPECT_STREQ(name, expected[i]);
    }
    for (OMX_U32 index = 0; index < kKVOMXComponentCount; index++) {
        char name[128];
        ASSERT_EQ(OMX_ComponentNameEnum(name, sizeof name, index), OMX_ErrorNone);
        EXPECT_STREQ(name, row(index).name);
    }
    // Index 30 is the last row, so 31 is the first one past the end. The largest value must be
    // logged as unsigned; printed as signed it would read -1. In both cases the caller's buffer
    // stays as it was.
    struct {
        OMX_U32 index;
        const char *line;
    } past[] = {{31, "Not found component #31"}, {0xFFFFFFFFu, "Not found component #4294967295"}};
    for (const auto &c : past) {
        char name[128] = "untouched";
        EXPECT_EQ(OMX_ComponentNameEnum(name, sizeof name, c.index), OMX_ErrorNoMore);
        EXPECT_STREQ(name, "untouched");
        EXPECT_TRUE(log_.contains(c.line)) << log_.dump();
    }
}

TEST_F(KvCoreTest, NameEnumerationKeepsWithinTheBuffer) {
    struct {
        OMX_U32 length;
        OMX_ERRORTYPE result;
        const char *written;  // what the buffer holds afterwards
    } cases[] = {
        {8, OMX_ErrorNone, "OMX.KV"},  // six characters and the NUL
        {1, OMX_ErrorNone, ""},
        {0, OMX_ErrorBadParameter, "XXXXXXXXXXX"},
    };
    for (const auto &c : cases) {
        // Eleven X and a NUL, so the buffer is still a valid string when the call writes nothing,
        // as with length 0, where not even a terminator fits.
        char buffer[12] = "XXXXXXXXXXX";
        EXPECT_EQ(OMX_ComponentNameEnum(buffer, c.length, 22), c.result) << c.length;
        EXPECT_STREQ(buffer, c.written) << c.length;
        if (c.length == 8) {
            // With a length of 8 the writable bytes are 0 to 7, so byte 8 is the first one that
            // must keep its fill.
            EXPECT_EQ(buffer[8], 'X');
        }
    }
    EXPECT_EQ(OMX_ComponentNameEnum(nullptr, 128, 0), OMX_ErrorBadParameter);
}

TEST_F(KvCoreTest, ComponentsOfRoleCountAndFillInTableOrder) {
    // Starts at a wrong value to show that the call overwrites it. With a null list the call only
    // counts.
    OMX_U32 count = 99;
    EXPECT_EQ(OMX_GetComponentsOfRole(const_cast<char *>("video_render"), &count, nullptr),
              OMX_ErrorNone);
    EXPECT_EQ(count, 5u);

    // With a list, the incoming count is its capacity: 2 gives the first two matches in table
    // order and 7 gives the five that exist. A count of 0 is not taken as an empty list but as no
    // limit, so it gives all five, and the caller's list must be long enough for them.
    struct {
        OMX_U32 countIn;
        std::vector<std::string> names;
    } cases[] = {
        {2, {"OMX.KV.render.video.tessel", "OMX.KV.render.video.thumbnail"}},
        {0,
         {"OMX.KV.render.video.tessel", "OMX.KV.render.video.thumbnail",
          "OMX.KV.render.video.android.hc", "OMX.KV.render.video.android.ics",
          "OMX.KV.render.video.android.ti"}},
        {7,
         {"OMX.KV.render.video.tessel", "OMX.KV.render.video.thumbnail",
          "OMX.KV.render.video.android.hc", "OMX.KV.render.video.android.ics",
          "OMX.KV.render.video.android.ti"}},
    };
    for (const auto &c : cases) {
        // Sixteen entries are more than any case fills, so a write beyond the expected names lands
        // in storage that can be checked.
        std::vector<std::vector<OMX_U8>> storage(16, std::vector<OMX_U8>(128, 'X'));
        std::vector<OMX_U8 *> names;
        for (auto &entry : storage) names.push_back(entry.data());
        count = c.countIn;
        EXPECT_EQ(OMX_GetComponentsOfRole(const_cast<char *>("video_render"), &count, names.data()),
                  OMX_ErrorNone);
        // Fatal on a mismatch, since the loop below relies on that many names having been written.
        ASSERT_EQ(count, c.names.size()) << c.countIn;
        for (size_t i = 0; i < c.names.size(); i++)
            EXPECT_STREQ(reinterpret_cast<char *>(names[i]), c.names[i].c_str());
        // The first entry after the returned names must still hold its fill.
        EXPECT_EQ(storage[c.names.size()][0], 'X');
    }

    // A role that no component has is a success with a count of 0, not an error. The 3 shows that
    // the count really is written.
    count = 3;
    EXPECT_EQ(OMX_GetComponentsOfRole(const_cast<char *>("no_such_role"), &count, nullptr),
              OMX_ErrorNone);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(OMX_GetComponentsOfRole(nullptr, &count, nullptr), OMX_ErrorBadParameter);
    EXPECT_EQ(OMX_GetComponentsOfRole(const_cast<char *>("clock"), nullptr, nullptr),
              OMX_ErrorBadParameter);
    // A list whose entries are null is refused instead of being written through.
    OMX_U8 *holes[2] = {nullptr, nullptr};
    count = 2;
    EXPECT_EQ(OMX_GetComponentsOfRole(const_cast<char *>("clock"), &count, holes),
              OMX_ErrorBadParameter);
}

TEST_F(KvCoreTest, RolesOfComponentGiveTheRowsOneRole) {
    OMX_U8 entry[128];
    OMX_U8 *roles[1] = {entry};
    OMX_U32 count = 0;
    EXPECT_EQ(OMX_GetRolesOfComponent(const_cast<char *>("OMX.KV.decoder.aac"), &count, nullptr),
              OMX_ErrorNone);
    // The 1 from this query is also the capacity passed to the next call, which is the usual
    // two-step use: ask for the count, then fetch.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(OMX_GetRolesOfComponent(const_cast<char *>("OMX.KV.decoder.aac"), &count, roles),
              OMX_ErrorNone);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(reinterpret_cast<char *>(entry), "audio_decoder_aac");

    // 127 characters and the NUL fill the 128 bytes that OpenMAX IL allows for a name. This length
    // and the empty name must be handled like any other unknown name: success with a count of 0.
    const std::string longName(127, 'n');
    for (const char *unknown : {"OMX.KV.nothing", "", longName.c_str()}) {
        count = 7;
        EXPECT_EQ(OMX_GetRolesOfComponent(const_cast<char *>(unknown), &count, roles),
                  OMX_ErrorNone);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(OMX_GetRolesOfComponent(nullptr, &count, roles), OMX_ErrorBadParameter);
    EXPECT_EQ(OMX_GetRolesOfComponent(const_cast<char *>("OMX.KV.clock"), nullptr, roles),
              OMX_ErrorBadParameter);
    OMX_U8 *hole[1] = {nullptr};
    EXPECT_EQ(OMX_GetRolesOfComponent(const_cast<char *>("OMX.KV.clock"), &count, hole),
              OMX_ErrorBadParameter);
}

TEST_F(KvCoreTest, GetHandleFailuresLeaveNoHandleAndNoInstance) {
    const std::string longName(127, 'n');
    // The cases fail at successively later stages. The first two names are not in the table; the
    // http source has a row, but its library cannot be loaded; the mp3 library loads but yields no
    // valid component, which is not logged; the wma component is reached and its own
    // initialization fails. The reason in the wma line is empty because the loader had no error to
    // report.
    struct {
        const char *name;
        OMX_ERRORTYPE result;
        const char *line;  // a log line holding this, or null for none
    } cases[] = {
        {"OMX.KV.nothing", kNotFound, "Not found component OMX.KV.nothing"},
        {longName.c_str(), kNotFound, "Not found component nnnnnnnn"},
        {"OMX.KV.source.http", kNotFound,
         "Not found component shared library libkvomx_source_http.so (error : "},
        {"OMX.KV.decoder.mp3", OMX_ErrorInvalidComponent, nullptr},
        {"OMX.KV.decoder.wma", tavi::test::media::kCreateFailure,
         "OMX.KV.decoder.wma component initialization fail in shared library "
         "libkvomx_decoder_wma.so (error : )"},
    };
    for (const auto &c : cases) {
        // Each case needs a fresh log, above all the one that expects no lines.
        log_.clear();
        // Any non-null value will do: it shows that the core itself sets the handle to null on
        // failure.
        OMX_HANDLETYPE handle = &handle;
        EXPECT_EQ(OMX_GetHandle(&handle, const_cast<char *>(c.name), nullptr,
                                tavi::test::media::eventCallbacks()),
                  c.result)
            << c.name;
        EXPECT_EQ(handle, nullptr);
        if (c.line != nullptr) {
            EXPECT_TRUE(log_.contains(c.line)) << log_.dump();
        } else {
            EXPECT_TRUE(log_.lines().empty()) << log_.dump();
        }
    }
    // The loader's own reason is in the line of the missing library.
    OMX_HANDLETYPE handle = nullptr;
    log_.clear();
    OMX_GetHandle(&handle, const_cast<char *>("OMX.KV.source.http"), nullptr,
                  tavi::test::media::eventCallbacks());
    EXPECT_TRUE(log_.contains("libkvomx_source_http.so: cannot open shared object file"))
        << log_.dump();
    // Loading a library does not count as an instance. The mp3 and wma libraries were loaded, yet
    // their counts must still be 0.
    for (const char *name : {"OMX.KV.decoder.mp3", "OMX.KV.decoder.wma", "OMX.KV.source.http"})
        EXPECT_EQ(row(rowIndex(name)).instanceCount, 0u) << name;

    EXPECT_EQ(OMX_GetHandle(nullptr, const_cast<char *>("OMX.KV.clock"), nullptr,
                            tavi::test::media::eventCallbacks()),
              OMX_ErrorBadParameter);
    EXPECT_EQ(OMX_GetHandle(&handle, nullptr, nullptr, tavi::test::media::eventCallbacks()),
              OMX_ErrorBadParameter);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(KvCoreTest, TwoInstancesShareOneLoadOfTheirLibrary) {
    const KVOMXComponent &clock = row(rowIndex("OMX.KV.clock"));
    // Without this check, a library already loaded by something else would make the later isLoaded
    // checks meaningless.
    EXPECT_FALSE(isLoaded("libkvomx_clock.so"));
    int first = 1, second = 2;
    OMX_HANDLETYPE a = open("OMX.KV.clock", &first);
    ASSERT_NE(a, nullptr);
    // Kept to compare after the second open: the row must hold the same library handle, with only
    // its instance count going from 1 to 2.
    void *library = clock.libraryHandle;
    EXPECT_TRUE(isLoaded("libkvomx_clock.so"));
    OMX_HANDLETYPE b = open("OMX.KV.clock", &second);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(clock.libraryHandle, library);
    EXPECT_EQ(clock.instanceCount, 2u);

    auto *record = static_cast<OMX_COMPONENTTYPE *>(a);
    EXPECT_EQ(record->nSize, sizeof(OMX_COMPONENTTYPE));
    EXPECT_EQ(record->nVersion.s.nVersionMajor, 1);
    EXPECT_EQ(record->nVersion.s.nVersionMinor, 1);
    EXPECT_EQ(record->nVersion.s.nRevision, 2);
    EXPECT_EQ(record->nVersion.s.nStep, 0);
    // The core stores the table row in this field. OMX_FreeHandle refuses a record whose field
    // points elsewhere, so a component must not overwrite it.
    EXPECT_EQ(record->pApplicationPrivate, &clock);
    char name[128];
    OMX_VERSIONTYPE componentVersion, specVersion;
    OMX_UUIDTYPE uuid;
    ASSERT_EQ(record->GetComponentVersion(a, name, &componentVersion, &specVersion, &uuid),
              OMX_ErrorNone);
    EXPECT_STREQ(name, "OMX.KV.clock");
    // nVersion is the union's view of all four version bytes at once, so one comparison covers
    // major, minor, revision and step.
    EXPECT_EQ(specVersion.nVersion, record->nVersion.nVersion);
    OMX_U8 role[128];
    EXPECT_EQ(record->ComponentRoleEnum(a, role, 0), OMX_ErrorNone);
    EXPECT_STREQ(reinterpret_cast<char *>(role), "clock");
    // A component has a single role at index 0, so index 1 is already past the end.
    EXPECT_EQ(record->ComponentRoleEnum(a, role, 1), OMX_ErrorNoMore);

    // From here the log holds only the two frees. The first takes the count from 2 to 1 and must
    // leave the library loaded; the second takes it to 0, closes the library and clears the row's
    // handle.
    log_.clear();
    close(a);
    EXPECT_TRUE(isLoaded("libkvomx_clock.so"));
    EXPECT_TRUE(log_.contains("component sharedLib : refCount(1), libkvomx_clock.so"));
    EXPECT_FALSE(log_.contains("component sharedLib closed"));
    close(b);
    EXPECT_FALSE(isLoaded("libkvomx_clock.so"));
    EXPECT_EQ(clock.libraryHandle, nullptr);
    EXPECT_TRUE(log_.contains("component sharedLib : refCount(0), libkvomx_clock.so"));
    EXPECT_TRUE(log_.contains("component sharedLib closed : libkvomx_clock.so")) << log_.dump();
}

TEST_F(KvCoreTest, StateChangesCompleteThroughTheCallbacks) {
    int appData = 7;
    OMX_HANDLETYPE handle = open("OMX.KV.clock", &appData);
    ASSERT_NE(handle, nullptr);
    auto *record = static_cast<OMX_COMPONENTTYPE *>(handle);
    tavi::test::media::expectStateWalk(handle, &appData);
    auto &events = tavi::test::media::recordedEvents();
    // The walk ends in Loaded, which is why asking for Loaded again reports the same state.
    // Executing and Pause cannot be entered directly from Loaded; the component has to go through
    // Idle first.
    struct {
        OMX_STATETYPE target;
        OMX_ERRORTYPE reported;
    } refused[] = {{OMX_StateExecuting, OMX_ErrorIncorrectStateTransition},
                   {OMX_StatePause, OMX_ErrorIncorrectStateTransition},
                   {OMX_StateLoaded, OMX_ErrorSameState}};
    for (const auto &c : refused) {
        // events refers to this same list, so clearing it here leaves exactly the events of the
        // next command.
        tavi::test::media::recordedEvents().clear();
        // The command itself is accepted; the refusal arrives as an error event carrying the
        // reason in data1. The test component sends it before SendCommand returns, so the test
        // does not have to wait.
        EXPECT_EQ(record->SendCommand(handle, OMX_CommandStateSet, c.target, nullptr),
                  OMX_ErrorNone);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event, OMX_EventError);
        EXPECT_EQ(events[0].data1, static_cast<OMX_U32>(c.reported));
        // The pointer given to OMX_GetHandle must come back unchanged with each event.
        EXPECT_EQ(events[0].appData, &appData);
    }
    EXPECT_EQ(record->GetState(handle, nullptr), OMX_ErrorBadParameter);
}

TEST_F(KvCoreTest, LastDeinitKeepsLibrariesOfLiveInstances) {
    OMX_HANDLETYPE handle = open("OMX.KV.clock");
    ASSERT_NE(handle, nullptr);
    OMX_HANDLETYPE none = nullptr;
    // A library loaded by a failed creation has no live instance.
    EXPECT_EQ(OMX_GetHandle(&none, const_cast<char *>("OMX.KV.decoder.wma"), nullptr,
                            tavi::test::media::eventCallbacks()),
              tavi::test::media::kCreateFailure);
    EXPECT_TRUE(isLoaded("libkvomx_decoder_wma.so"));
    // Fatal, because the next OMX_Deinit has to be the one that reaches 0; with a higher count it
    // would close nothing.
    ASSERT_EQ(kvomxReferenceCount(), 1u);
    EXPECT_EQ(OMX_Deinit(), OMX_ErrorNone);
    EXPECT_EQ(kvomxReferenceCount(), 0u);
    // The two libraries part here. The wma one has no instance and is closed, while the clock one
    // stays because its code is still in use by the open handle.
    EXPECT_FALSE(isLoaded("libkvomx_decoder_wma.so"));
    EXPECT_TRUE(isLoaded("libkvomx_clock.so"));
    EXPECT_TRUE(kvomxTableIsSound());
    // The instance still runs, and its last free closes its library.
    auto *record = static_cast<OMX_COMPONENTTYPE *>(handle);
    // This runs code inside the clock library, so it works only if the last OMX_Deinit left that
    // library mapped.
    EXPECT_EQ(record->SendCommand(handle, OMX_CommandStateSet, OMX_StateIdle, nullptr),
              OMX_ErrorNone);
    // Freeing must work with the reference count already at 0, and closing the library is then up
    // to this call alone.
    close(handle);
    EXPECT_FALSE(isLoaded("libkvomx_clock.so"));
}

TEST_F(KvCoreTest, InitAndDeinitCountReferencesAndSayWhere) {
    // SetUp called OMX_Init once.
    auto lines = log_.lines();
    // Exactly the three lines of one OMX_Init: IN, the version, and OUT with the new count. The
    // size is asserted because the lines are read by index below.
    ASSERT_EQ(lines.size(), 3u) << log_.dump();
    for (const auto &line : lines) EXPECT_EQ(line.tag, "KVOMXCore");
    EXPECT_EQ(lines[0].prio, ANDROID_LOG_DEBUG);
    EXPECT_EQ(lines[0].text, "KV OMX Core OMX_Init IN");
    EXPECT_EQ(lines[1].prio, ANDROID_LOG_INFO);
    EXPECT_EQ(lines[1].text, "VXP.KVOMX.Version : KVOMX.20131204.ver0.9.0.tavi");
    EXPECT_EQ(lines[2].prio, ANDROID_LOG_DEBUG);
    EXPECT_EQ(lines[2].text, "KV OMX Core OMX_Init OUT (referenceCount : 1)");

    OMX_HANDLETYPE handle = open("OMX.KV.clock");
    OMX_FreeHandle(handle);
    // The handle was freed directly, so it has to leave the list or TearDown would free it twice.
    std::erase(handles_, handle);
    // A loaded library at reference count 2 is not touched by OMX_Deinit.
    OMX_HANDLETYPE none = nullptr;
    // This creation fails but leaves the mp3 library loaded without an instance, which makes it a
    // candidate for the last OMX_Deinit.
    OMX_GetHandle(&none, const_cast<char *>("OMX.KV.decoder.mp3"), nullptr,
                  tavi::test::media::eventCallbacks());
    // The count goes from 1 to 2, so the first OMX_Deinit below only lowers it to 1 and the
    // second, reaching 0, closes the mp3 library.
    EXPECT_EQ(OMX_Init(), OMX_ErrorNone);
    log_.clear();
    EXPECT_EQ(OMX_Deinit(), OMX_ErrorNone);
    EXPECT_TRUE(isLoaded("libkvomx_decoder_mp3.so"));
    lines = log_.lines();
    ASSERT_EQ(lines.size(), 2u) << log_.dump();
    EXPECT_EQ(lines[0].text, "KV OMX Core OMX_Deinit IN");
    EXPECT_EQ(lines[1].text, "KV OMX Core OMX_Deinit OUT (referenceCount : 1)");
    EXPECT_EQ(OMX_Deinit(), OMX_ErrorNone);
    EXPECT_FALSE(isLoaded("libkvomx_decoder_mp3.so"));
    // Without an OMX_Init the count stays at 0.
    log_.clear();
    // The surplus call succeeds without moving the count below 0, so a later OMX_Init would start
    // from 0 again.
    EXPECT_EQ(OMX_Deinit(), OMX_ErrorNone);
    EXPECT_EQ(kvomxReferenceCount(), 0u);
    EXPECT_TRUE(log_.contains("KV OMX Core OMX_Deinit OUT (referenceCount : 0)"));
}

TEST_F(KvCoreTest, TunnelSetupAsksBothSidesAndUndoesTheOutputOnFailure) {
    OMX_HANDLETYPE clock = open("OMX.KV.clock");
    OMX_HANDLETYPE aac = open("OMX.KV.decoder.aac");
    OMX_HANDLETYPE failing = open("OMX.KV.decoder.dts");
    ASSERT_TRUE(clock != nullptr && aac != nullptr && failing != nullptr);
    // Returns a copy of the recorded calls, so a later reset does not change a result already
    // taken.
    auto calls = [](OMX_HANDLETYPE h) {
        ComponentState *state = stateOf(h);
        return std::vector<TunnelCall>(state->tunnelCalls,
                                       state->tunnelCalls + state->tunnelCallCount);
    };
    // Only the counters go back to 0. Old entries stay in the arrays but lie beyond the count,
    // where calls() does not read them.
    auto reset = [&] {
        for (OMX_HANDLETYPE h : {clock, aac, failing}) stateOf(h)->tunnelCallCount = 0;
        log_.clear();
    };
    auto expectCall = [](const TunnelCall &call, OMX_U32 port, OMX_HANDLETYPE peer,
                         OMX_U32 peerPort) {
        EXPECT_EQ(call.port, port);
        EXPECT_EQ(call.peer, peer);
        EXPECT_EQ(call.peerPort, peerPort);
        EXPECT_EQ(call.setupFlags, 0u);
        EXPECT_EQ(call.setupSupplier, OMX_BufferSupplyUnspecified);
    };

    // Each side is told its own port and the other's: the clock gets port 1 with peer aac and port
    // 0, and aac gets port 0 with peer clock and port 1.
    EXPECT_EQ(OMX_SetupTunnel(clock, 1, aac, 0), OMX_ErrorNone);
    ASSERT_EQ(calls(clock).size(), 1u);
    expectCall(calls(clock)[0], 1, aac, 0);
    ASSERT_EQ(calls(aac).size(), 1u);
    expectCall(calls(aac)[0], 0, clock, 1);

    reset();
    // The output side is asked first. When it refuses, the input side must not be called at all,
    // so there is nothing to undo.
    EXPECT_EQ(OMX_SetupTunnel(failing, 3, clock, 4), tavi::test::media::kTunnelFailure);
    EXPECT_EQ(calls(failing).size(), 1u);
    EXPECT_TRUE(calls(clock).empty());
    EXPECT_TRUE(log_.contains("SetupTunnel Error : 0x8000100C")) << log_.dump();

    reset();
    // Here the output side has already agreed when the input side refuses. The clock therefore
    // gets a second call for port 5 with a null peer and port 0, which takes its half of the
    // tunnel down again. The caller still receives the input side's error.
    EXPECT_EQ(OMX_SetupTunnel(clock, 5, failing, 6), tavi::test::media::kTunnelFailure);
    ASSERT_EQ(calls(clock).size(), 2u);
    expectCall(calls(clock)[0], 5, failing, 6);
    expectCall(calls(clock)[1], 5, nullptr, 0);
    ASSERT_EQ(calls(failing).size(), 1u);
    expectCall(calls(failing)[0], 6, clock, 5);
    EXPECT_TRUE(log_.contains("SetupTunnel Error : 0x8000100C")) << log_.dump();

    reset();
    // A null side is skipped. With both null nothing is asked and the result is success; with one
    // null the other side is still called and its result returned. The component then sees a null
    // peer, but the port number passed for it, 9 in the last call, arrives unchanged.
    EXPECT_EQ(OMX_SetupTunnel(nullptr, 0, nullptr, 0), OMX_ErrorNone);
    EXPECT_EQ(OMX_SetupTunnel(nullptr, 0, failing, 2), tavi::test::media::kTunnelFailure);
    EXPECT_EQ(OMX_SetupTunnel(aac, 2, nullptr, 9), OMX_ErrorNone);
    ASSERT_EQ(calls(aac).size(), 1u);
    expectCall(calls(aac)[0], 2, nullptr, 9);
}

TEST_F(KvCoreTest, FreeHandleRefusesWhatTheCoreDidNotHandOut) {
    EXPECT_EQ(OMX_FreeHandle(nullptr), OMX_ErrorBadParameter);
    // A zeroed record has no ComponentDeInit to call, so the refusal must come before the core
    // uses any of its functions. The field set below is not null but points to a local int instead
    // of a table row.
    OMX_COMPONENTTYPE stranger = {};
    int other = 0;
    stranger.pApplicationPrivate = &other;
    EXPECT_EQ(OMX_FreeHandle(&stranger), OMX_ErrorBadParameter);
    OMX_HANDLETYPE pipe = nullptr;
    // The answer is the same whatever the arguments, null ones included.
    EXPECT_EQ(OMX_GetContentPipe(&pipe, const_cast<char *>("file:///x")), OMX_ErrorNotImplemented);
    EXPECT_EQ(OMX_GetContentPipe(nullptr, nullptr), OMX_ErrorNotImplemented);
}

TEST_F(KvCoreTest, CreateComponentCallsTheNamedFactoryWithFlagOne) {
    // The test opens the libraries itself because createOMXComponent works on a loader handle and
    // bypasses the table. The rows therefore stay empty for TearDown, and the test has to close
    // what it opened.
    void *library = dlopen("libkvomx_clock.so", RTLD_NOW);
    void *failing = dlopen("libkvomx_decoder_wma.so", RTLD_NOW);
    ASSERT_TRUE(library != nullptr && failing != nullptr) << dlerror();
    OMX_COMPONENTTYPE *record = createOMXComponent(library, tavi::test::media::kFactorySymbol);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->nSize, sizeof(OMX_COMPONENTTYPE));
    EXPECT_EQ(record->nVersion.s.nRevision, 2);
    EXPECT_EQ(stateOf(record)->factoryFlags, 1u);
    // A record obtained this way belongs to the caller. ComponentDeInit comes first so that the
    // component can release its own state, then the record's memory is freed.
    EXPECT_EQ(record->ComponentDeInit(record), OMX_ErrorNone);
    free(record);
    // Failures return null and leave nothing allocated (the leak checker watches).
    EXPECT_EQ(createOMXComponent(failing, tavi::test::media::kFactorySymbol), nullptr);
    // An unknown symbol, a null symbol and a null library each give null instead of a crash.
    EXPECT_EQ(createOMXComponent(library, "noSuchFactory"), nullptr);
    EXPECT_EQ(createOMXComponent(library, nullptr), nullptr);
    EXPECT_EQ(createOMXComponent(nullptr, tavi::test::media::kFactorySymbol), nullptr);
    // The record's functions live in the library, so it may be closed only after the record has
    // been deinitialized.
    dlclose(failing);
    dlclose(library);
}

TEST_F(KvCoreTest, RecordsThatCannotBeAllocatedLeaveNothingBehind) {
    // Replaces the allocator the core uses for its records. Until it is restored below, avoid
    // fatal assertions: an early return would leave the failing allocator in place for later
    // tests.
    g_kvomxMalloc = tavi::test::faultyMalloc;
    tavi::test::allocFaults().failOnce(0);
    OMX_HANDLETYPE handle = &handle;
    EXPECT_EQ(OMX_GetHandle(&handle, const_cast<char *>("OMX.KV.clock"), nullptr,
                            tavi::test::media::eventCallbacks()),
              OMX_ErrorInsufficientResources);
    // Shows that the injected fault was really hit, so the error above has no other cause.
    EXPECT_TRUE(tavi::test::allocFaults().failed());
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(row(rowIndex("OMX.KV.clock")).instanceCount, 0u);
    // The library stays loaded without an instance until the last OMX_Deinit closes it.
    EXPECT_TRUE(isLoaded("libkvomx_clock.so"));

    // The core still holds this library, so dlopen only adds a reference, and the dlclose below
    // drops just that one.
    void *library = dlopen("libkvomx_clock.so", RTLD_NOW);
    // The first fault is used up, so it is armed again, this time for the direct call.
    tavi::test::allocFaults().failOnce(0);
    EXPECT_EQ(createOMXComponent(library, tavi::test::media::kFactorySymbol), nullptr);
    EXPECT_TRUE(tavi::test::allocFaults().failed());
    tavi::test::allocFaults().disarm();
    // Restored before the final open(), which needs a working allocator.
    g_kvomxMalloc = malloc;
    dlclose(library);
    // And a later attempt succeeds.
    EXPECT_NE(open("OMX.KV.clock"), nullptr);
}

}  // namespace
