// The live-instance table and the per-thread current instance: ids are nonzero and never
// reused, released ids find nothing, and a released instance stops being anyone's current one.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "content/base/pze_instance.h"

namespace {

TEST(InstanceTableTest, IdsAreNonzeroAndNeverReused) {
    auto a = std::make_unique<PZE_INSTANCE>();
    auto b = std::make_unique<PZE_INSTANCE>();
    int32_t ida = PzeRegisterInstance(a.get());
    ASSERT_NE(ida, 0);
    EXPECT_EQ(a->handle, ida);
    EXPECT_EQ(PzeFindInstance(ida), a.get());
    PzeReleaseInstance(a.get());
    EXPECT_EQ(PzeFindInstance(ida), nullptr);
    // The same record registered again gets a new id; the old one stays dead.
    int32_t again = PzeRegisterInstance(a.get());
    int32_t idb = PzeRegisterInstance(b.get());
    EXPECT_NE(again, ida);
    EXPECT_NE(idb, ida);
    EXPECT_NE(idb, again);
    EXPECT_EQ(PzeFindInstance(ida), nullptr);
    EXPECT_EQ(PzeFindInstance(0), nullptr);
    EXPECT_EQ(PzeFindInstance(idb + 1000), nullptr);
    EXPECT_EQ(PzeRegisterInstance(nullptr), 0);
    PzeReleaseInstance(a.get());
    PzeReleaseInstance(b.get());
}

// Sockets, HTTP requests and clients share the table and its one counter: an id answers only for
// its own kind and object, and a release with the wrong kind or object leaves it registered.
TEST(InstanceTableTest, HandlesOfEveryKindShareOneCounter) {
    int socket = 0, http = 0;
    PZE_INSTANCE instance{};
    int32_t is = PzeRegisterHandle(PzeHandleKind::Socket, &socket);
    int32_t ih = PzeRegisterHandle(PzeHandleKind::Http, &http);
    int32_t ii = PzeRegisterInstance(&instance);
    ASSERT_GT(is, 0);
    EXPECT_GT(ih, is);
    EXPECT_GT(ii, ih);
    EXPECT_EQ(PzeRegisterHandle(PzeHandleKind::HttpClient, nullptr), 0);
    EXPECT_EQ(PzeFindHandle(PzeHandleKind::Socket, is), &socket);
    EXPECT_EQ(PzeFindHandle(PzeHandleKind::Http, is), nullptr);
    EXPECT_EQ(PzeFindInstance(is), nullptr);
    EXPECT_EQ(PzeFindHandle(PzeHandleKind::Socket, ii), nullptr);
    EXPECT_EQ(PzeFindHandle(PzeHandleKind::Socket, -1), nullptr);
    PzeReleaseHandle(PzeHandleKind::Http, is, &socket);
    PzeReleaseHandle(PzeHandleKind::Socket, is, &http);
    EXPECT_EQ(PzeFindHandle(PzeHandleKind::Socket, is), &socket);
    PzeReleaseHandle(PzeHandleKind::Socket, is, &socket);
    EXPECT_EQ(PzeFindHandle(PzeHandleKind::Socket, is), nullptr);
    int32_t again = PzeRegisterHandle(PzeHandleKind::Socket, &socket);
    EXPECT_GT(again, ii);
    PzeReleaseHandle(PzeHandleKind::Socket, again, &socket);
    PzeReleaseHandle(PzeHandleKind::Http, ih, &http);
    PzeReleaseInstance(&instance);
}

TEST(InstanceTableTest, AReleasedInstanceIsNoLongerCurrent) {
    auto a = std::make_unique<PZE_INSTANCE>();
    PzeRegisterInstance(a.get());
    SetThreadGlobals(a.get());
    EXPECT_EQ(GetCurrentPzeInstance(), a.get());

    // Another thread made it current too; its release on this thread leaves that thread's key,
    // but the key answers null from then on.
    PZE_INSTANCE *seen = a.get();
    bool released = false;
    std::thread other([&] {
        SetThreadGlobals(a.get());
        while (!__atomic_load_n(&released, __ATOMIC_ACQUIRE)) std::this_thread::yield();
        seen = GetCurrentPzeInstance();
    });
    PzeReleaseInstance(a.get());
    __atomic_store_n(&released, true, __ATOMIC_RELEASE);
    other.join();
    EXPECT_EQ(GetCurrentPzeInstance(), nullptr);
    EXPECT_EQ(seen, nullptr);

    // An instance never registered (a test's record) is current as set.
    PZE_INSTANCE plain{};
    SetThreadGlobals(&plain);
    EXPECT_EQ(GetCurrentPzeInstance(), &plain);
    SetThreadGlobals(nullptr);
}

}  // namespace
