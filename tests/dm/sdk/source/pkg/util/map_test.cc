// Map and string map: insertion order, duplicate handling, removal with release calls, iteration,
// string-map replacement and ownership, and out-of-memory paths.
#include "dm/sdk/source/pkg/util/map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dm/sdk/source/pkg/util/logger.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

// Keys are small integers cast to pointers; compare by value and record every release.
int compareInts(const void *sought, const void *pairKey, void *) {
    // Gives only equal (0) or different (1), never an order, so a map using it can match keys but
    // not sort them. The third parameter, the user data, is not needed here.
    return sought == pairKey ? 0 : 1;
}

// Keeps each released key and value as numbers in call order, so a test can check how many pairs
// were released and in which order. Its address is handed to the map as user data, so it must
// outlive the map; the tests declare it first.
struct Released {
    std::vector<std::pair<uintptr_t, uintptr_t>> calls;
};

// Only records the call and frees nothing, because the keys and values of these tests are numbers
// in pointer form and own no memory.
void recordRelease(void *key, void *value, void *userData) {
    static_cast<Released *>(userData)->calls.emplace_back(reinterpret_cast<uintptr_t>(key),
                                                          reinterpret_cast<uintptr_t>(value));
}

// The result must not be dereferenced. It suits only maps whose comparison and release callbacks
// treat pointers as plain numbers, not string maps.
void *asPtr(uintptr_t n) { return reinterpret_cast<void *>(n); }

// Copies the pairs of a string map in map order. Keys and values are read as C strings, so this
// must not be used on maps filled through asPtr.
std::vector<std::pair<std::string, std::string>> entries(const QXA_UTL_Map *map) {
    std::vector<std::pair<std::string, std::string>> out;
    QXA_UTL_MapCursor cursor = nullptr;
    // Counts up to the size instead of watching the cursor: getNext sets the cursor back to null
    // after the last pair, and a further call would start again at the first one.
    for (uint32_t i = 0; i < QXA_UTL_Map_getSize(map); ++i) {
        void *key = nullptr;
        void *value = nullptr;
        // A failed step ends the walk early, and the shortened list then fails the caller's
        // comparison.
        if (QXA_UTL_Map_getNext(map, &cursor, &key, &value) != 0) break;
        out.emplace_back(static_cast<char *>(key), static_cast<char *>(value));
    }
    return out;
}

using Entry = std::pair<std::string, std::string>;

TEST(Map, DuplicatesRefusedOrKept) {
    Released released;
    QXA_UTL_Map *unique = QXA_UTL_Map_create(compareInts, recordRelease, &released, false);
    ASSERT_NE(nullptr, unique);
    EXPECT_EQ(0, QXA_UTL_Map_add(unique, asPtr(1), asPtr(10)));
    // The refused add leaves the stored value at 10; it does not overwrite it with 11.
    EXPECT_EQ(kQxaOperationRefused, QXA_UTL_Map_add(unique, asPtr(1), asPtr(11)));
    EXPECT_EQ(1u, QXA_UTL_Map_getSize(unique));
    void *value = nullptr;
    EXPECT_TRUE(QXA_UTL_Map_find(unique, asPtr(1), &value));
    EXPECT_EQ(asPtr(10), value);

    QXA_UTL_Map *multi = QXA_UTL_Map_create(compareInts, recordRelease, &released, true);
    EXPECT_EQ(0, QXA_UTL_Map_add(multi, asPtr(1), asPtr(10)));
    EXPECT_EQ(0, QXA_UTL_Map_add(multi, asPtr(1), asPtr(11)));
    EXPECT_EQ(2u, QXA_UTL_Map_getSize(multi));
    EXPECT_TRUE(QXA_UTL_Map_find(multi, asPtr(1), &value));
    EXPECT_EQ(asPtr(10), value);  // the older pair
    EXPECT_FALSE(QXA_UTL_Map_find(multi, asPtr(2), &value));
    // The variable still held 10 from the find before, so null here shows that a miss clears the
    // output.
    EXPECT_EQ(nullptr, value);
    // With a null output pointer, find only answers whether the key is there.
    EXPECT_TRUE(QXA_UTL_Map_find(multi, asPtr(1), nullptr));

    QXA_UTL_Map_destroy(&unique);
    QXA_UTL_Map_destroy(&multi);
    // Destroy takes the address of the caller's pointer and sets that pointer to null.
    EXPECT_EQ(nullptr, unique);
    EXPECT_EQ(nullptr, multi);
    // Both maps record into the same object: one pair from the first map and two from the second.
    // The refused pair (1, 11) is not among them, so after a refusal key and value still belong to
    // the caller.
    EXPECT_EQ(3u, released.calls.size());
}

TEST(Map, DuplicateRefusalLogsAWarning) {
    tavi::test::LogCapture capture;
    // Log sites write nothing unless a logger is registered, and the name in "[Util]" comes from
    // the callback given here.
    ASSERT_EQ(0, QXA_UTL_Logger_init(GetStringE_QXA_COMPONENT_TYPE));
    QXA_UTL_Map *map = QXA_UTL_Map_create(compareInts, nullptr, nullptr, false);
    QXA_UTL_Map_add(map, asPtr(1), asPtr(1));
    EXPECT_EQ(kQxaOperationRefused, QXA_UTL_Map_add(map, asPtr(1), asPtr(2)));
    EXPECT_TRUE(
        capture.contains("[Util] QXA_UTL_Map_add: Trying to add duplicate key to map when "
                         "duplicates are not allowed. Pair will not be added to map."))
        << capture.dump();
    QXA_UTL_Map_destroy(&map);
    QXA_UTL_Logger_term();
}

TEST(Map, RemoveItemRemovesEveryEqualKeyAndReleasesEach) {
    Released released;
    QXA_UTL_Map *map = QXA_UTL_Map_create(compareInts, recordRelease, &released, true);
    QXA_UTL_Map_add(map, asPtr(7), asPtr(1));
    QXA_UTL_Map_add(map, asPtr(2), asPtr(2));
    QXA_UTL_Map_add(map, asPtr(7), asPtr(3));
    QXA_UTL_Map_add(map, asPtr(7), asPtr(4));
    QXA_UTL_Map_add(map, asPtr(3), asPtr(5));

    // Key 7 sits at positions 1, 3 and 4 of five, so the removal has to go on past the first
    // match, past a pair that stays, and over two matches in a row.
    QXA_UTL_Map_removeItem(map, asPtr(7));
    EXPECT_EQ(2u, QXA_UTL_Map_getSize(map));
    ASSERT_EQ(3u, released.calls.size());
    EXPECT_EQ((std::pair<uintptr_t, uintptr_t>{7, 1}), released.calls[0]);
    // Value 1 is released first and value 4 last, so releases follow the order of insertion.
    EXPECT_EQ((std::pair<uintptr_t, uintptr_t>{7, 4}), released.calls[2]);

    // The others stay in order.
    QXA_UTL_MapCursor cursor = nullptr;
    void *key;
    void *value;
    ASSERT_EQ(0, QXA_UTL_Map_getNext(map, &cursor, &key, &value));
    EXPECT_EQ(asPtr(2), key);
    ASSERT_EQ(0, QXA_UTL_Map_getNext(map, &cursor, &key, &value));
    EXPECT_EQ(asPtr(3), key);
    // The cursor turns null as the last pair is handed out, so nothing follows key 3.
    EXPECT_EQ(nullptr, cursor);

    QXA_UTL_Map_removeAll(map);
    EXPECT_EQ(0u, QXA_UTL_Map_getSize(map));
    // Three releases from removeItem plus the two pairs that were left.
    EXPECT_EQ(5u, released.calls.size());
    QXA_UTL_Map_destroy(&map);
    // The map was already empty, so destroying it releases no pair a second time.
    EXPECT_EQ(5u, released.calls.size());
}

TEST(Map, GetNextOnEmptyAndNullMaps) {
    QXA_UTL_Map *map = QXA_UTL_Map_create(compareInts, nullptr, nullptr, true);
    QXA_UTL_MapCursor cursor = nullptr;
    // Key and value start out non-null so that the checks below can see getNext clear them on
    // failure.
    void *key = asPtr(1);
    void *value = asPtr(1);
    EXPECT_EQ(kQxaIndexRange, QXA_UTL_Map_getNext(map, &cursor, &key, &value));
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(nullptr, value);
    // Set to non-null again, since the call before has just cleared both.
    key = value = asPtr(1);
    EXPECT_EQ(kQxaBadArgument, QXA_UTL_Map_getNext(nullptr, &cursor, &key, &value));
    EXPECT_EQ(nullptr, key);

    // A null cursor starts again at the first pair.
    QXA_UTL_Map_add(map, asPtr(5), asPtr(50));
    QXA_UTL_Map_add(map, asPtr(6), asPtr(60));
    cursor = nullptr;
    ASSERT_EQ(0, QXA_UTL_Map_getNext(map, &cursor, &key, &value));
    ASSERT_EQ(0, QXA_UTL_Map_getNext(map, &cursor, &key, &value));
    EXPECT_EQ(asPtr(60), value);
    EXPECT_EQ(nullptr, cursor);
    // The cursor became null after the second and last pair, so this third call wraps round to key
    // 5 instead of failing.
    ASSERT_EQ(0, QXA_UTL_Map_getNext(map, &cursor, &key, &value));
    EXPECT_EQ(asPtr(5), key);
    QXA_UTL_Map_destroy(&map);
}

TEST(Map, NullArguments) {
    // The comparison callback is required; the release callback and its user data may be null, as
    // other tests here do.
    EXPECT_EQ(nullptr, QXA_UTL_Map_create(nullptr, nullptr, nullptr, true));
    EXPECT_EQ(kQxaBadArgument, QXA_UTL_Map_add(nullptr, asPtr(1), asPtr(1)));
    EXPECT_FALSE(QXA_UTL_Map_find(nullptr, asPtr(1), nullptr));
    EXPECT_EQ(0u, QXA_UTL_Map_getSize(nullptr));
    QXA_UTL_Map_removeItem(nullptr, asPtr(1));
    QXA_UTL_Map_removeAll(nullptr);
    QXA_UTL_Map_destroy(nullptr);
    // A null address and the address of a null pointer are two separate cases, and destroy must
    // accept both.
    QXA_UTL_Map *none = nullptr;
    QXA_UTL_Map_destroy(&none);
    QXA_UTL_Map_freeItem(nullptr, nullptr);
}

TEST(StringMap, SetReplacesEveryPairOfTheKeyAtTheEnd) {
    QXA_UTL_StringMap *map = QXA_UTL_StringMap_create(false);
    ASSERT_NE(nullptr, map);
    // Duplicates are allowed in a string map; Map_add puts two pairs of one key in it.
    QXA_UTL_Map_add(map, strdup("Host"), strdup("a"));
    ASSERT_EQ(0, QXA_UTL_StringMap_set(map, "Accept", "*/*"));
    // The test never frees its strdup copies: Map_add stores the pointers themselves, and the map
    // releases them with the pair.
    QXA_UTL_Map_add(map, strdup("Host"), strdup("b"));
    ASSERT_EQ(3u, QXA_UTL_Map_getSize(map));

    // Both "Host" pairs go and the new one is appended, so the size falls from 3 to 2 and "Accept"
    // moves to the front.
    ASSERT_EQ(0, QXA_UTL_StringMap_set(map, "Host", "c"));
    EXPECT_EQ((std::vector<Entry>{{"Accept", "*/*"}, {"Host", "c"}}), entries(map));
    // Case-sensitive keys: "host" is another key.
    ASSERT_EQ(0, QXA_UTL_StringMap_set(map, "host", "d"));
    EXPECT_EQ(3u, QXA_UTL_Map_getSize(map));
    QXA_UTL_Map_destroy(&map);
}

TEST(StringMap, CaseInsensitiveKeysForReceivedHeaders) {
    QXA_UTL_StringMap *map = QXA_UTL_StringMap_create(true);
    ASSERT_EQ(0, QXA_UTL_StringMap_set(map, "Content-Length", "10"));
    // The spelling differs only in case, so this replaces the pair above. The new pair brings its
    // own key, which is why the list below shows the lower-case form.
    ASSERT_EQ(0, QXA_UTL_StringMap_set(map, "content-length", "12"));
    EXPECT_EQ((std::vector<Entry>{{"content-length", "12"}}), entries(map));
    void *value = nullptr;
    EXPECT_TRUE(QXA_UTL_Map_find(map, "CONTENT-LENGTH", &value));
    EXPECT_STREQ("12", static_cast<char *>(value));
    QXA_UTL_Map_destroy(&map);
}

TEST(StringMap, SetCopiesItsArguments) {
    QXA_UTL_StringMap *map = QXA_UTL_StringMap_create(false);
    char key[] = "Key";
    char value[] = "Value";
    ASSERT_EQ(0, QXA_UTL_StringMap_set(map, key, value));
    // Changing the caller's buffers after the call would show up as "Xey" and "Xalue" if the map
    // had kept the pointers.
    key[0] = 'X';
    value[0] = 'X';
    EXPECT_EQ((std::vector<Entry>{{"Key", "Value"}}), entries(map));
    QXA_UTL_Map_destroy(&map);
}

TEST(StringMap, SetWithTheMapsOwnKeyAndValue) {
    // Re-setting a pair from the map's own strings (as read back by getNext) must copy them
    // before the old pair, which owns them, is released.
    QXA_UTL_StringMap *map = QXA_UTL_StringMap_create(false);
    ASSERT_EQ(0, QXA_UTL_StringMap_set(map, "Key", "Value"));
    QXA_UTL_MapCursor cursor = nullptr;
    void *key;
    void *value;
    ASSERT_EQ(0, QXA_UTL_Map_getNext(map, &cursor, &key, &value));
    // After this call key and value dangle, because the pair they pointed into has been replaced;
    // the check below therefore reads the map afresh.
    ASSERT_EQ(0, QXA_UTL_StringMap_set(map, static_cast<char *>(key), static_cast<char *>(value)));
    EXPECT_EQ((std::vector<Entry>{{"Key", "Value"}}), entries(map));
    QXA_UTL_Map_destroy(&map);
}

TEST(StringMap, NullArgumentsAndOutOfMemory) {
    QXA_UTL_StringMap *map = QXA_UTL_StringMap_create(false);
    EXPECT_EQ(kQxaBadArgument, QXA_UTL_StringMap_set(nullptr, "k", "v"));
    EXPECT_EQ(kQxaBadArgument, QXA_UTL_StringMap_set(map, nullptr, "v"));
    EXPECT_EQ(kQxaBadArgument, QXA_UTL_StringMap_set(map, "k", nullptr));
    ASSERT_EQ(0, QXA_UTL_StringMap_set(map, "k", "old"));

    // Each of the three allocations (key copy, value copy, pair) fails in turn: 0x11, nothing
    // leaks (LeakSanitizer), and the pair already there is kept.
    for (long allowed = 0; allowed < 3; ++allowed) {
        // Lets the given number of allocations succeed and fails the next: 0 hits the key copy, 1
        // the value copy, 2 the pair.
        tavi::test::allocFaults().failFrom(allowed);
        EXPECT_EQ(kQxaNoMemory, QXA_UTL_StringMap_set(map, "k", "new")) << allowed;
        // Disarmed before the checks, so that the fault can reach only the call under test.
        tavi::test::allocFaults().disarm();
        // The old pair survives only if set makes all three allocations before it removes
        // anything.
        EXPECT_EQ((std::vector<Entry>{{"k", "old"}}), entries(map)) << allowed;
    }
    tavi::test::allocFaults().failFrom(0);
    EXPECT_EQ(nullptr, QXA_UTL_StringMap_create(false));
    tavi::test::allocFaults().disarm();
    QXA_UTL_Map_destroy(&map);
}

}  // namespace
