// NIA store on a real reg.conf: numbering, the index text, removal of a number and every older
// one, raw pushes, the full index, re-queueing after a restart through the engine's own entry
// points, concurrent adds during removals, and the NIA context's one-shot callback.
#include "dm/sdk/source/engine/core/qxa_nia.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/core/qxa_persistent.h"
#include "dm/sdk/source/engine/core/qxa_trigger.h"
#include "dm/sdk/source/platform/qxa_client_pl_registry.h"
#include "dm/sdk/source/platform/qxa_client_pl_storage.h"
#include "dm/sdk/source/platform/qxa_pl.h"
#include "tests/support/case_directory.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

// Opens the root NIA key on a fresh handle each time, so the text comes from the store and not
// from state kept by a test. A failed read gives "<absent>", which lets tests tell an index that
// was never written from the empty one a removal leaves behind.
std::string indexText() {
    QXA_PersistentData *h = nullptr;
    EXPECT_EQ(QXA_PersistentData_init(&h, QXA_NIA_KEY, nullptr), 0);
    // readString returns 0 and leaves the buffer alone when the value does not fit, so this must
    // be large enough, with the closing zero, for the longest index a test needs to see.
    char buffer[128] = {};
    uint32_t size = sizeof buffer;
    uint16_t r = QXA_PersistentData_readString(h, "index", buffer, &size);
    QXA_PersistentData_term(&h);
    return r == 0 ? std::string(buffer) : std::string("<absent>");
}

// Asks only for the length (null buffer) of the "buffer" value under the number's own subkey.
// Success means the NIA's bytes are stored, whatever the index says, so tests can compare the two.
bool hasKey(uint32_t number) {
    QXA_PersistentData *h = nullptr;
    EXPECT_EQ(QXA_PersistentData_init(&h, QXA_NIA_KEY, std::to_string(number).c_str()), 0);
    uint32_t length = 0;
    uint16_t r = QXA_PersistentData_readBin(h, "buffer", nullptr, &length);
    QXA_PersistentData_term(&h);
    return r == 0;
}

// Stores the bytes as an NIA through a zeroed record that only borrows them, so the record is
// never destroyed here. The number comes back in the record's niaNumber field and is copied out
// even when the add fails; check the result before using it.
uint16_t add(const std::string &bytes, int32_t *number = nullptr) {
    TRG_Data record = {};
    record.type = TDM_TRG_INIT_DM_SERVER;
    record.data = reinterpret_cast<uint8_t *>(const_cast<char *>(bytes.data()));
    record.dataLength = static_cast<uint32_t>(bytes.size());
    uint16_t r = QXA_NIA_PS_addNIA(&record);
    if (number != nullptr) *number = record.niaNumber;
    return r;
}

// Gives each test its own directory and an empty in-memory registry. The registry is dropped both
// before and after a test, because entries cached from one directory would otherwise show up in
// the next.
class NiaStore : public testing::Test {
  protected:
    void SetUp() override {
        dir = std::make_unique<tavi::test::CaseDirectory>();
        ASSERT_TRUE(dir->ok());
        g_QXAConfigFile = nullptr;
        QXA_Client_PL_Registry_term();
    }
    void TearDown() override {
        // Goes before the directory is released, so the registry holds nothing that belongs to a
        // directory already gone.
        QXA_Client_PL_Registry_term();
        dir.reset();
    }
    std::unique_ptr<tavi::test::CaseDirectory> dir;
};

// Walks one store through its life: 1,2,3 are added, removing 2 also takes 1, the next add becomes
// 4, and removing 4 empties the store so that numbering starts at 1 again.
TEST_F(NiaStore, NumbersIndexAndRemoval) {
    EXPECT_EQ(indexText(), "<absent>");
    for (int32_t expected : {1, 2, 3}) {
        int32_t number = 0;
        ASSERT_EQ(add("nia" + std::to_string(expected), &number), 0);
        EXPECT_EQ(number, expected);
    }
    EXPECT_EQ(indexText(), "1,2,3");
    ASSERT_EQ(QXA_NIA_PS_removeFromPs(2), 0);
    EXPECT_EQ(indexText(), "3");
    EXPECT_FALSE(hasKey(1));
    EXPECT_FALSE(hasKey(2));
    EXPECT_TRUE(hasKey(3));

    int32_t number = 0;
    // The new number follows the last one in the index, not the count of entries: one NIA is left,
    // number 3, and the next becomes 4.
    ASSERT_EQ(add("four", &number), 0);
    EXPECT_EQ(number, 4);
    ASSERT_EQ(QXA_NIA_PS_removeFromPs(0), 0);  // older than every stored one
    EXPECT_EQ(indexText(), "3,4");

    TRG_Data *front = nullptr;
    // The front is the lowest number still stored. The caller gets a record it must destroy, and
    // the NIA itself stays in the store.
    ASSERT_EQ(QXA_NIA_PS_getFrontNiaFromPS(&front), 0);
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->niaNumber, 3);
    EXPECT_EQ(front->type, static_cast<uint32_t>(TDM_TRG_INIT_DM_SERVER));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(front->data), front->dataLength), "nia3");
    // Also sets front to null, so the later call on the empty store starts from a clean pointer.
    QXA_MQ_destroyTrgData(&front);

    ASSERT_EQ(QXA_NIA_PS_removeFromPs(4), 0);
    // An emptied store keeps its index entry with no text in it, unlike the "<absent>" seen at the
    // start.
    EXPECT_EQ(indexText(), "");
    EXPECT_EQ(QXA_NIA_PS_getFrontNiaFromPS(&front), kQxaNoContext);
    ASSERT_EQ(add("again", &number), 0);
    // With no last number to continue from, the count restarts, so a number is unique only among
    // the NIAs stored at the same time.
    EXPECT_EQ(number, 1);
    ASSERT_EQ(QXA_NIA_PS_removeAllNias(), 0);
    EXPECT_EQ(indexText(), "");
    EXPECT_FALSE(hasKey(1));
}

// Covers the three ways a raw push is taken: bytes that do not parse as a push are stored whole, a
// parsed push is stored as its body alone, and the bootstrap content type is refused and not
// stored.
TEST_F(NiaStore, RawPushes) {
    // The second byte is 0x34 where a push has 0x06, so the header parser refuses it and the
    // entire text becomes the NIA.
    const std::string bare = "\x12\x34 not a push";
    ASSERT_EQ(QXA_NIA_PS_addNiaToPS(reinterpret_cast<const uint8_t *>(bare.data()),
                                    static_cast<uint32_t>(bare.size())),
              0);
    // The literal is split because a hex escape swallows every hex digit after it, and the B of
    // BODY is one. The length 10 is six header bytes plus four of body; the third byte, 3, counts
    // the content type 0xC4 and the two bytes after it.
    const std::string push(
        "\x01\x06\x03\xC4\xAF\x87"
        "BODY",
        10);
    ASSERT_EQ(QXA_NIA_PS_addNiaToPS(reinterpret_cast<const uint8_t *>(push.data()),
                                    static_cast<uint32_t>(push.size())),
              0);
    // Here the headers length is 1, just the content type 0xD8, so four header bytes and BODY make
    // 8. The parser accepts this type; the refusal comes from the NIA store.
    const std::string bootstrap(
        "\x01\x06\x01\xD8"
        "BODY",
        8);
    EXPECT_EQ(QXA_NIA_PS_addNiaToPS(reinterpret_cast<const uint8_t *>(bootstrap.data()),
                                    static_cast<uint32_t>(bootstrap.size())),
              0x6211);
    QXA_UTL_DynArray *records = nullptr;
    ASSERT_EQ(QXA_NIA_PS_readNIAArray(&records), 0);
    // Three pushes went in and the bootstrap one was refused, which leaves numbers 1 and 2.
    ASSERT_EQ(records->count, 2u);
    auto *first = static_cast<TRG_Data *>(QXA_UTL_DynArray_getItem(records, 0));
    auto *second = static_cast<TRG_Data *>(QXA_UTL_DynArray_getItem(records, 1));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(first->data), first->dataLength), bare);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(second->data), second->dataLength), "BODY");
    // The records are freed through local pointers, so the array still holds their old addresses
    // and may only be destroyed after this, not read.
    QXA_MQ_destroyTrgData(&first);
    QXA_MQ_destroyTrgData(&second);
    QXA_UTL_DynArray_destroy(records);

    TRG_Data *one = nullptr;
    EXPECT_EQ(QXA_NIA_PS_readNIA("2", &one), 0);
    QXA_MQ_destroyTrgData(&one);
    // The whole string must be a number: "2x" is a bad argument although NIA 2 exists, while "9"
    // is well formed and fails only because nothing is stored under it.
    EXPECT_EQ(QXA_NIA_PS_readNIA("2x", &one), kQxaBadArgument);
    EXPECT_EQ(QXA_NIA_PS_readNIA("9", &one), kQxaStorageFailure);
    EXPECT_EQ(one, nullptr);
}

// A missing buffer is skipped when all are read; a corrupt index is refused, not guessed at.
TEST_F(NiaStore, DamagedStore) {
    ASSERT_EQ(add("a"), 0);
    ASSERT_EQ(add("b"), 0);
    QXA_PersistentData *h = nullptr;
    // Deletes the subkey of NIA 1 but not its mention in the index, which still reads "1,2".
    ASSERT_EQ(QXA_PersistentData_init(&h, QXA_NIA_KEY, "1"), 0);
    ASSERT_EQ(QXA_PersistentData_deleteKey(h), 0);
    QXA_PersistentData_term(&h);
    QXA_UTL_DynArray *records = nullptr;
    ASSERT_EQ(QXA_NIA_PS_readNIAArray(&records), 0);
    ASSERT_EQ(records->count, 1u);
    auto *only = static_cast<TRG_Data *>(QXA_UTL_DynArray_getItem(records, 0));
    EXPECT_EQ(only->niaNumber, 2);
    QXA_MQ_destroyTrgData(&only);
    QXA_UTL_DynArray_destroy(records);

    ASSERT_EQ(QXA_PersistentData_init(&h, QXA_NIA_KEY, nullptr), 0);
    // An empty entry, a non-digit, a number above the 32-bit limit of 4294967295 and a trailing
    // comma. An add has to read the index to find the next number, so each one makes it fail.
    for (const char *bad : {"1,,2", "1,x", "99999999999", "1,2,"}) {
        SCOPED_TRACE(bad);
        ASSERT_EQ(QXA_PersistentData_writeString(h, "index", bad), 0);
        EXPECT_EQ(add("c"), kQxaStorageFailure);
    }
    QXA_PersistentData_term(&h);
}

// The index never holds a cut number: the NIA that would not fit is refused.
TEST_F(NiaStore, FullIndexRefusesTheNext) {
    QXA_PersistentData *h = nullptr;
    ASSERT_EQ(QXA_PersistentData_init(&h, QXA_NIA_KEY, nullptr), 0);
    std::string index;
    // Every number here has ten digits, so each further one costs 11 characters with its comma.
    // The loop ends when fewer than 11 are left, which means the next number cannot fit.
    for (uint32_t n = 1000000000; index.size() + 11 <= QXA_NIA_INDEX_MAX; ++n) {
        index += (index.empty() ? "" : ",") + std::to_string(n);
    }
    ASSERT_EQ(QXA_PersistentData_writeString(h, "index", index.c_str()), 0);
    QXA_PersistentData_term(&h);
    const std::string before = indexText();
    EXPECT_EQ(add("x"), kQxaStorageFailure);
    // A refused add must leave the old index as it was, neither shortened nor extended.
    EXPECT_EQ(indexText(), before);
}

// Does nothing; the restart test only needs a callback to hand over while it counts queued
// sessions.
uint16_t niaCallback(int32_t, uint16_t, const uint8_t *, uint16_t, QXA_SessionContext *) {
    return 0;
}

// After a restart (registry dropped and read again from the file) the stored NIAs are queued again.
TEST_F(NiaStore, StoredNiasAreQueuedAgainAfterARestart) {
    ASSERT_EQ(QXA_create(nullptr), 0);
    ASSERT_EQ(add("first"), 0);
    ASSERT_EQ(add("second"), 0);
    QXA_destroy();
    // Without this the second QXA_create could be served from memory, and the test would not show
    // that the NIAs survive in the file.
    QXA_Client_PL_Registry_term();

    ASSERT_EQ(QXA_create(nullptr), 0);
    // Creating the engine does not queue stored NIAs by itself; the explicit trigger call below
    // does.
    EXPECT_EQ(QXA_NIADMSessionCount(), 0u);
    ASSERT_EQ(QXA_triggerPsNIADMSession("restart", niaCallback, nullptr), 0);
    EXPECT_EQ(QXA_NIADMSessionCount(), 2u);
    // Queueing leaves the NIAs in the store, so they would be found again after another restart;
    // only a removal takes them out.
    EXPECT_EQ(indexText(), "1,2");
    EXPECT_EQ(QXA_removeAllNiasFromPs(), 0);
    EXPECT_EQ(indexText(), "");
    QXA_destroy();
}

// Adds on another thread while this one removes: the index and the keys stay consistent.
TEST_F(NiaStore, ConcurrentAddsAndRemovals) {
    constexpr int kAdds = 25;  // "1,...,25" fits the index even if no removal has run
    std::thread adder([] {
        // A failed ASSERT in the lambda returns from the lambda only, so the thread still ends and
        // the join below completes.
        for (int i = 0; i < kAdds; ++i) ASSERT_EQ(add("n" + std::to_string(i)), 0);
    });
    // Removes up to 1, 4, 7 and so on to 25. The result is ignored because a removal may run
    // before the adder has stored anything.
    for (int i = 1; i <= kAdds; i += 3) (void)QXA_NIA_PS_removeFromPs(i);
    adder.join();
    // Every number in the index has its key; every number below the first has none.
    std::string index = indexText();
    std::vector<uint32_t> listed;
    size_t pos = 0;
    while (pos < index.size()) {
        size_t comma = index.find(',', pos);
        if (comma == std::string::npos) comma = index.size();
        listed.push_back(static_cast<uint32_t>(std::stoul(index.substr(pos, comma - pos))));
        pos = comma + 1;
    }
    // Adds append the last number plus one and removals cut only from the front, so whatever
    // remains must be an unbroken run.
    for (size_t i = 1; i < listed.size(); ++i) EXPECT_EQ(listed[i], listed[i - 1] + 1) << index;
    for (uint32_t n : listed) EXPECT_TRUE(hasKey(n)) << n;
    // For an empty index this is 26, so the loop below checks that none of the numbers 1 to 25
    // left a key behind.
    const uint32_t first = listed.empty() ? kAdds + 1 : listed.front();
    for (uint32_t n = 1; n < first; ++n) EXPECT_FALSE(hasKey(n)) << n;
    // A removal that empties the store restarts the numbering at 1, so the last number is 25
    // only when no removal caught the adder up; it can never pass the number of adds.
    if (!listed.empty()) {
        EXPECT_LE(listed.back(), static_cast<uint32_t>(kAdds)) << index;
    }
}

int g_calls = 0;
int32_t g_seenMode = 0;
uint16_t g_seenLength = 0;
QXA_SessionContext *g_seenSession = nullptr;
// The callback is a plain function without captures, so what it saw goes into globals. The odd
// return value 0x77 shows that the caller gets the callback's own result back.
uint16_t recordingCallback(int32_t uiMode, uint16_t, const uint8_t *, uint16_t length,
                           QXA_SessionContext *session) {
    ++g_calls;
    g_seenMode = uiMode;
    g_seenLength = length;
    g_seenSession = session;
    return 0x77;
}

// Setting a context arms one call: the first notification reaches the callback, the second gets
// the same result as before any callback was set. Setting a null callback removes the context
// altogether, which gives a different error.
TEST_F(NiaStore, ContextCallsTheCallbackOnce) {
    g_calls = 0;
    ASSERT_EQ(QXA_create(nullptr), 0);
    const uint8_t body[3] = {1, 2, 3};
    TDM_TRG_NotificationData data = {2, 0x12, 3, body};
    EXPECT_EQ(TDM_TRG_setNotificationData(&data), kQxaNoMemory);
    // Only an address to compare; the callback stores the pointer and never follows it.
    auto *session = reinterpret_cast<QXA_SessionContext *>(&g_calls);
    ASSERT_EQ(QXA_NIA_setContext(recordingCallback, session), 0);
    EXPECT_EQ(TDM_TRG_setNotificationData(&data), 0x77);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_seenMode, 2);
    EXPECT_EQ(g_seenLength, 3);
    EXPECT_EQ(g_seenSession, session);
    EXPECT_EQ(TDM_TRG_setNotificationData(&data), kQxaNoMemory);
    ASSERT_EQ(QXA_NIA_setContext(nullptr, nullptr), 0);
    EXPECT_EQ(TDM_TRG_setNotificationData(&data), kQxaFailure);
    EXPECT_EQ(QXA_CORE_Context_getNIAContext(), nullptr);
    QXA_destroy();
}

}  // namespace
