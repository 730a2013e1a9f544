// Toolkit start and stop, instance life cycle, options and callbacks, and the workspace and
// storage managers underneath (limits, locks, consuming bytes, reuse of blocks).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dm/sdk/source/engine/syncml/sml/sml_wsm.h"
#include "tests/dm/sdk/source/engine/syncml/sml/sml_test_fixture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using namespace tavi::test::sml;

using Toolkit = ToolkitEnv;

// Follows one toolkit through its whole life. The null-options call must leave nothing started,
// because the next init returns 0 rather than SML_ERR_ALREADY_STARTED. A live instance blocks
// TG_smlTerminate, and that refusal must keep the anchor in place; only the terminate that
// succeeds clears it.
TEST_F(Toolkit, StartsOnceAndTerminatesOnlyWithoutInstances) {
    SmlOptions options{0, 0};
    EXPECT_EQ(TG_smlInit(nullptr), kQxaBusy);
    ASSERT_EQ(TG_smlInit(&options), 0);
    EXPECT_EQ(TG_smlInit(&options), SML_ERR_ALREADY_STARTED);
    SmlInstanceId id = newInstance(SML_WBXML, 100);
    EXPECT_EQ(TG_smlTerminate(), kQxaBusy);
    EXPECT_NE(TG_mgrGetSyncMLAnchor(), nullptr);
    ASSERT_EQ(TG_smlTerminateInstance(id), 0);
    EXPECT_EQ(TG_smlTerminateInstance(id), SML_ERR_NO_INSTANCE);
    ASSERT_EQ(TG_smlTerminate(), 0);
    EXPECT_EQ(TG_mgrGetSyncMLAnchor(), nullptr);
    // And again, from scratch.
    ASSERT_EQ(TG_smlInit(&options), 0);
    ASSERT_EQ(TG_smlTerminate(), 0);
}

// A plain TEST, so the ToolkitEnv fixture does not run first. Init with valid options then fails
// for lack of a context and must leave no anchor behind.
TEST(ToolkitWithoutContext, InitNeedsTheComponentSlot) {
    SmlOptions options{0, 0};
    EXPECT_EQ(TG_smlInit(&options), kQxaNoContext);
    EXPECT_EQ(TG_mgrGetSyncMLAnchor(), nullptr);
}

// Ids count up from 1, so loop indexes 0 to 3 give ids 1 to 4.
TEST_F(Toolkit, FourInstancesAndTheFifthIsRefused) {
    startToolkit();
    const char *names[] = {"A", "B", "C", "D"};
    SmlInstanceId ids[4];
    for (int i = 0; i < 4; ++i) {
        ids[i] = newInstance(SML_WBXML, 100, names[i]);
        EXPECT_EQ(ids[i], i + 1);
    }
    SmlCallbacks none{};
    SmlInstanceOptions options{SML_WBXML, 100, const_cast<char *>("E")};
    SmlInstanceId fifth = 0;
    // "E" is a new name and its options match those of the first four, so the refusal comes from
    // the number of instances alone.
    EXPECT_EQ(TG_smlInitInstance(&none, &options, nullptr, &fifth), SML_ERR_NO_FREE_WORKSPACE);
    for (SmlInstanceId id : ids) EXPECT_EQ(TG_smlGetFreeBuffer(id), 100u);
    // A freed slot is taken again.
    ASSERT_EQ(TG_smlTerminateInstance(ids[1]), 0);
    // Cleared because init refuses an id variable that already names a live instance, as
    // InstanceArgumentsAreChecked shows.
    fifth = 0;
    EXPECT_EQ(TG_smlInitInstance(&none, &options, nullptr, &fifth), 0);
    // ids[1] held id 2, the one slot now free, so "E" receives 2.
    EXPECT_EQ(fifth, 2);
}

// Tries one bad argument at a time while id stays 0. Asking for the free space of id 1 shows
// whether a refused call left a workspace behind, since a live one would report 100.
TEST_F(Toolkit, InstanceArgumentsAreChecked) {
    startToolkit();
    SmlCallbacks none{};
    SmlInstanceId id = 0;
    SmlInstanceOptions noName{SML_WBXML, 100, nullptr};
    EXPECT_EQ(TG_smlInitInstance(&none, &noName, nullptr, &id), kQxaBusy);
    EXPECT_EQ(TG_smlInitInstance(&none, nullptr, nullptr, &id), kQxaBusy);
    EXPECT_EQ(TG_smlGetFreeBuffer(1), 0u);  // no workspace was made
    SmlInstanceOptions ok{SML_WBXML, 100, const_cast<char *>("TDM")};
    EXPECT_EQ(TG_smlInitInstance(nullptr, &ok, nullptr, &id), kQxaBusy);
    EXPECT_EQ(TG_smlGetFreeBuffer(1), 0u);  // the workspace was destroyed again
    SmlInstanceOptions zeroEncoding{0, 100, const_cast<char *>("TDM")};
    EXPECT_EQ(TG_smlInitInstance(&none, &zeroEncoding, nullptr, &id), kQxaBusy);
    // A zero size gets its own code, the same one TG_smCreate gives for size 0 in
    // StorageManagerStates, while the other bad arguments here give kQxaBusy.
    SmlInstanceOptions zeroSize{SML_WBXML, 0, const_cast<char *>("TDM")};
    EXPECT_EQ(TG_smlInitInstance(&none, &zeroSize, nullptr, &id), SML_ERR_BAD_SIZE);
    // The value already in id must not name a live instance.
    ASSERT_EQ(TG_smlInitInstance(&none, &ok, nullptr, &id), 0);
    // These options are valid and the name is new, so the only thing wrong with the next call is
    // that id still names the instance just made.
    SmlInstanceOptions other{SML_WBXML, 100, const_cast<char *>("T2")};
    EXPECT_EQ(TG_smlInitInstance(&none, &other, nullptr, &id), kQxaBusy);
    EXPECT_EQ(TG_smlTerminate(), kQxaBusy);
}

TEST_F(Toolkit, OptionsUserDataAndCallbacks) {
    startToolkit();
    char name[] = "TDM";
    SmlInstanceOptions options{SML_XML, 300, name};
    SmlCallbacks callbacks{};
    int userData = 5;
    SmlInstanceId id = 0;
    ASSERT_EQ(TG_smlInitInstance(&callbacks, &options, &userData, &id), 0);
    name[0] = 'X';  // the instance keeps its own copy of the name
    SmlInstanceInfo *info = TG_findInfo(id);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->options->workspaceName, "TDM");
    // An id of 1 becomes 0x10001 here, and its low 16 bits are again 1, so the same record is
    // found.
    EXPECT_EQ(TG_findInfo(id + 0x10000), info);  // only the low 16 bits count
    void *got = nullptr;
    ASSERT_EQ(TG_smlGetUserData(id, &got), 0);
    EXPECT_EQ(got, &userData);
    ASSERT_EQ(TG_smlSetUserData(id, nullptr), 0);
    uint32_t encoding = 0;
    ASSERT_EQ(TG_smlGetEncoding(id, &encoding), 0);
    EXPECT_EQ(encoding, static_cast<uint32_t>(SML_XML));
    // Zero is refused here just as it is when an instance is created, and the encoding can then
    // still be switched from XML to WBXML on the live instance.
    EXPECT_EQ(TG_smlSetEncoding(id, 0), kQxaBusy);
    ASSERT_EQ(TG_smlSetEncoding(id, SML_WBXML), 0);
    ASSERT_EQ(TG_smlGetEncoding(id, &encoding), 0);
    EXPECT_EQ(encoding, static_cast<uint32_t>(SML_WBXML));
    EXPECT_EQ(TG_smlSetCallbacks(id, nullptr), kQxaBusy);
    // Id 9 lies beyond the four slots, so the lookups below all end in SML_ERR_NO_INSTANCE.
    EXPECT_EQ(TG_smlSetCallbacks(9, &callbacks), SML_ERR_NO_INSTANCE);
    EXPECT_EQ(TG_smlSetUserData(9, nullptr), SML_ERR_NO_INSTANCE);
    EXPECT_EQ(TG_smlGetEncoding(9, &encoding), SML_ERR_NO_INSTANCE);
    EXPECT_EQ(TG_removeInfo(9), SML_ERR_NO_INSTANCE);
    EXPECT_EQ(TG_addInfo(nullptr), SML_ERR_NO_INSTANCE);
}

TEST_F(Toolkit, TerminatingAnInstanceReleasesAnOpenMessage) {
    startToolkit();
    SmlInstanceId id = newInstance(SML_WBXML, 1000);
    SmlSyncHdr *h = TG_smlAllocSyncHdr();
    setStr(&h->verDTD, "1.2");
    setStr(&h->verProto, "DM/1.2");
    setStr(&h->sessionID, "1");
    setStr(&h->msgID, "1");
    setStr(&h->target->locURI, "s");
    setStr(&h->source->locURI, "c");
    // The message is started but TG_smlEndMessage is never called, which leaves the encoder state
    // for the instance's termination to release.
    ASSERT_EQ(TG_smlStartMessageExt(id, h, 3), 0);
    ASSERT_EQ(TG_smlStartEvaluation(id), 0);
    // The caller still owns the header after the start call. Freeing it before the instance ends
    // also means termination must not depend on it.
    TG_smlFreeSyncHdr(h);
    // Ends with the encoder and its evaluation alive; LeakSanitizer checks they go with it.
    ASSERT_EQ(TG_smlTerminateInstance(id), 0);
}

// ---- Workspace manager ---------------------------------------------------------------------

TEST_F(Toolkit, WorkspaceMemoryLimit) {
    // The limit covers all workspaces together: after 6000 of 10000 bytes, 5000 no longer fit but
    // exactly 4000 do. The refused create must leave its handle at 0.
    startToolkit(10000);
    int16_t a = 0, b = 0;
    ASSERT_EQ(TG_wsmCreate("a", 6000, &a), 0);
    EXPECT_EQ(TG_wsmCreate("b", 5000, &b), kQxaNoMemory);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(TG_wsmCreate("b", 4000, &b), 0);
    EXPECT_EQ(TG_wsmDestroy("a"), 0);
    EXPECT_EQ(TG_wsmDestroy("b"), 0);
    EXPECT_EQ(TG_wsmDestroy("b"), SML_ERR_WS_NOT_VALID);
}

TEST_F(Toolkit, LocksAndUsedBytes) {
    startToolkit();
    int16_t h = 0;
    ASSERT_EQ(TG_wsmCreate("w", 200, &h), 0);
    uint8_t *position = nullptr;
    // Without a lock, both unlocking and claiming written bytes are refused.
    EXPECT_EQ(TG_wsmUnlockH(h), kQxaBusy);
    EXPECT_EQ(TG_wsmSetUsedSize(h, 1), kQxaBusy);
    ASSERT_EQ(TG_wsmLockH(h, WSM_LOCK_WRITE, &position), 0);
    EXPECT_EQ(TG_wsmLockH(h, WSM_LOCK_WRITE, &position), kQxaBusy);
    // Each byte holds its index plus one, so a later read can tell which bytes were consumed.
    for (int i = 0; i < 100; ++i) position[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(TG_wsmSetUsedSize(h, 100), 0);
    EXPECT_EQ(TG_wsmSetUsedSize(h, 101), SML_ERR_BAD_SIZE);  // one more than free
    ASSERT_EQ(TG_wsmUnlockH(h), 0);

    uint32_t unread = 0;
    ASSERT_EQ(TG_smlLockReadBuffer(h, &position, &unread), 0);
    EXPECT_EQ(unread, 100u);
    EXPECT_EQ(TG_wsmProcessedBytes(h, 101), SML_ERR_BAD_SIZE);
    uint32_t used = 0;
    ASSERT_EQ(TG_wsmGetUsedSize(h, &used), 0);
    EXPECT_EQ(used, 100u);  // the refused call changed nothing
    // Unlocking with a count consumes that many bytes from the front: 100 written less 40 read
    // leaves 60.
    ASSERT_EQ(TG_smlUnlockReadBuffer(h, 40), 0);

    uint32_t length = 0;
    ASSERT_EQ(TG_smlLockReadBuffer(h, &position, &length), 0);
    EXPECT_EQ(length, 60u);
    // The first unread byte was written at index 40 and holds 41; the last, from index 99, holds
    // 100.
    EXPECT_EQ(position[0], 41);
    EXPECT_EQ(position[59], 100);
    // The plain unlock consumes nothing, so the 60 bytes stay and the next write lock offers 200 -
    // 60 = 140. The space of the 40 consumed bytes is therefore usable again.
    ASSERT_EQ(TG_wsmUnlockH(h), 0);

    uint32_t free = 0;
    ASSERT_EQ(TG_smlLockWriteBuffer(h, &position, &free), 0);
    EXPECT_EQ(free, 140u);
    ASSERT_EQ(TG_smlUnlockWriteBuffer(h, 140), 0);  // exactly the free size
    EXPECT_EQ(TG_smlGetFreeBuffer(h), 0u);
    ASSERT_EQ(TG_mgrResetWorkspace(h), 0);
    EXPECT_EQ(TG_smlGetFreeBuffer(h), 200u);
    EXPECT_EQ(TG_wsmLockH(h, 7, &position), kQxaFailure);  // unknown mode, stays locked
    // Returns 0 only because the failed call above took the lock; unlocking an unlocked workspace
    // gives kQxaBusy.
    EXPECT_EQ(TG_wsmUnlockH(h), 0);
    EXPECT_EQ(TG_wsmLockH(9, WSM_LOCK_READ, &position), kQxaFailure);
    EXPECT_EQ(TG_wsmGetFreeSize(9, &free), kQxaFailure);
}

TEST_F(Toolkit, ReusedBlockIsResized) {
    startToolkit();
    int16_t h = 0, again = 0;
    ASSERT_EQ(TG_wsmCreate("w", 100, &h), 0);
    // Creating a workspace under an existing name succeeds with the same handle and the new size,
    // whereas TG_smCreate refuses a name that is in use.
    ASSERT_EQ(TG_wsmCreate("w", 300, &again), 0);
    EXPECT_EQ(again, h);
    uint32_t size = 0;
    ASSERT_EQ(TG_smGetSize(h, &size), 0);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(TG_smlGetFreeBuffer(h), 300u);
    // Closing keeps the block listed until it is destroyed.
    ASSERT_EQ(TG_wsmClose(h), 0);
    int16_t opened = 0;
    EXPECT_EQ(TG_smOpen("w", &opened), 0);
    EXPECT_EQ(TG_smDestroy("w"), 0);
    EXPECT_EQ(TG_smOpen("w", &opened), kQxaNoStorageBlock);
}

TEST_F(Toolkit, StorageManagerStates) {
    startToolkit();
    int16_t h = 0;
    EXPECT_EQ(TG_smCreate("s", 0, &h), SML_ERR_BAD_SIZE);
    ASSERT_EQ(TG_smCreate("s", 10, &h), 0);
    EXPECT_EQ(TG_smCreate("s", 10, &h), kQxaBusy);
    uint8_t *memory = nullptr;
    ASSERT_EQ(TG_smLock(h, &memory), 0);
    EXPECT_EQ(TG_smLock(h, &memory), kQxaBusy);
    // 20 is a valid size, so the lock is what blocks the resize. The same lock blocks a second
    // lock and the destroy.
    EXPECT_EQ(TG_smSetSize(h, 20), kQxaBusy);
    EXPECT_EQ(TG_smDestroy("s"), kQxaBusy);
    ASSERT_EQ(TG_smUnlock(h), 0);
    EXPECT_EQ(TG_smUnlock(h), kQxaBusy);
    EXPECT_EQ(TG_smSetSize(h, 0), SML_ERR_BAD_SIZE);
    // An unknown handle is reported differently by each call: lock gives kQxaNoStorageBlock, close
    // gives kQxaBusy.
    EXPECT_EQ(TG_smLock(99, &memory), kQxaNoStorageBlock);
    EXPECT_EQ(TG_smClose(99), kQxaBusy);
    ASSERT_EQ(TG_smClose(h), 0);
    ASSERT_EQ(TG_smDestroy("s"), 0);
}

}  // namespace
