// Fuzz target of the NDEF record library: splits arbitrary bytes as a message in counting and in
// filling mode, checks that both modes agree, then parses every accepted record and checks that
// its fields lie inside the message, that records follow one another without gaps, and that
// generating the parsed description gives back the same bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "nfc/ndef/ndef_record.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 1u << 20) return 0;
    const uint32_t length = static_cast<uint32_t>(size);
    // A private copy of exactly the input's size: the library takes non-const bytes, and any read
    // past the end is caught by AddressSanitizer.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
    std::memcpy(buffer.get(), data, size);
    uint8_t *const begin = buffer.get();
    uint8_t *const end = begin + size;

    // Counting mode, both ways of asking for it.
    uint32_t counted = 0;
    const uint32_t status =
        phFriNfc_NdefRecord_GetRecords(begin, length, nullptr, nullptr, &counted);
    check(status == NDEF_STATUS_OK || status == NDEF_STATUS_INVALID_RECORD);
    check(counted <= size / 2 + 1);
    {
        uint8_t flag = 0xEE;
        uint32_t count = 1;
        check(phFriNfc_NdefRecord_GetRecords(begin, length, nullptr, &flag, &count) == status);
        check(count == counted && flag == 0xEE);
    }

    // Filling mode with room for every record, the refused one included: same result and count.
    const uint32_t capacity = counted + 1;
    std::vector<uint8_t *> records(capacity, nullptr);
    std::vector<uint8_t> chunked(capacity, 0xEE);
    uint32_t filled = capacity;
    check(phFriNfc_NdefRecord_GetRecords(begin, length, records.data(), chunked.data(), &filled) ==
          status);
    check(filled == counted);

    // Every counted record parses, lies inside the message and starts where the previous ended.
    uint8_t *expected_start = begin;
    std::vector<uint8_t> regenerated;
    for (uint32_t i = 0; i < counted; ++i) {
        uint8_t *const start = records[i];
        check(start == expected_start);
        check(chunked[i] == ((start[0] & NDEF_FLAG_CF) ? 1 : 0));
        NdefRecord rec;
        std::memset(&rec, 0, sizeof rec);
        check(phFriNfc_NdefRecord_Parse(&rec, start) == NDEF_STATUS_OK);
        check(rec.type >= start && rec.type + rec.type_length <= end);
        if (rec.flags & NDEF_FLAG_IL) {
            check(rec.id == rec.type + rec.type_length && rec.id + rec.id_length <= end);
        } else {
            check(rec.id == nullptr && rec.id_length == 0);
        }
        check(rec.payload == rec.type + rec.type_length + rec.id_length);
        check(rec.payload <= end && rec.payload_length <= static_cast<size_t>(end - rec.payload));
        uint8_t *const next = rec.payload + rec.payload_length;
        const uint32_t record_size = static_cast<uint32_t>(next - start);
        check(phFriNfc_NdefRecord_GetLength(&rec) == record_size);

        // Generating the parsed description gives the same bytes.
        regenerated.assign(record_size, 0);
        uint32_t written = 0;
        check(phFriNfc_NdefRecord_Generate(&rec, regenerated.data(), record_size, &written) ==
              NDEF_STATUS_OK);
        check(written == record_size);
        check(std::memcmp(regenerated.data(), start, record_size) == 0);
        if (record_size > 1) {
            check(phFriNfc_NdefRecord_Generate(&rec, regenerated.data(), record_size - 1,
                                               &written) == NDEF_STATUS_BUFFER_TOO_SMALL);
        }
        expected_start = next;
    }
    if (status == NDEF_STATUS_OK && counted > 0) {
        // The last record carries ME; anything after it is ignored.
        check(records[counted - 1][0] & NDEF_FLAG_ME);
    }

    // Filling mode with less room stops early and succeeds with the arrays full.
    if (counted > 0) {
        const uint32_t small = 1 + data[size - 1] % counted;
        uint32_t count = small;
        const uint32_t small_status =
            phFriNfc_NdefRecord_GetRecords(begin, length, records.data(), chunked.data(), &count);
        if (small < counted || status == NDEF_STATUS_OK) {
            check(small_status == NDEF_STATUS_OK && count == small);
        }
    }
    return 0;
}
