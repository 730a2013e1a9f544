// Tests of the NDEF record library: message splitting in both modes, parsing, measuring and
// generation, NFC Forum message shapes, round trips, and hostile messages (cut headers, sizes
// that wrap, broken chunk sequences). Raw messages are handed over in heap blocks of exactly
// their size, so that AddressSanitizer reports any read past the given length.

#include "nfc/ndef/ndef_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A copy of `bytes` in a heap block of exactly that size.
class ExactBuffer {
  public:
    // An empty input still gets a one-byte block, so data() is never null, while size() reports
    // the true length 0. The members are initialised in declaration order, size_ first, then
    // data_, and neither initialiser reads the other member.
    explicit ExactBuffer(const Bytes &bytes)
        : size_(static_cast<uint32_t>(bytes.size())),
          data_(new uint8_t[bytes.empty() ? 1 : bytes.size()]) {
        // The guard matters because data() of an empty vector may be null, and memcpy must not be
        // given a null pointer even for a length of zero.
        if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
    }
    uint8_t *data() { return data_.get(); }
    uint32_t size() const { return size_; }

  private:
    uint32_t size_;
    // Sole owner of the block, so the buffer cannot be copied. Parsed records point into this
    // block, which means an ExactBuffer has to outlive every NdefRecord and record start taken
    // from it.
    std::unique_ptr<uint8_t[]> data_;
};

// Joins the parts in list order, with no separator or length in between. Nested calls work because
// a part may itself be the result of concat.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A view built from a string literal ends at the first zero byte, so payloads that contain 0x00
// have to be written as Bytes lists instead.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A short record (SR set) with the given header bits, type, payload and optional ID.
Bytes shortRecord(uint8_t header, std::string_view type, const Bytes &payload,
                  std::string_view id = {}) {
    // The lengths are cut to one byte, so type, payload and id must stay at 255 bytes or less; a
    // 300-byte payload would be announced as 44. IL is set only for a non-empty id, so a record
    // with IL and an ID length of 0 has to be written out by hand. Example: MB, CF and Well-known
    // with "T" and three payload bytes gives B1 01 03 54 followed by the payload.
    Bytes out{static_cast<uint8_t>(header | NDEF_FLAG_SR | (id.empty() ? 0 : NDEF_FLAG_IL)),
              static_cast<uint8_t>(type.size()), static_cast<uint8_t>(payload.size())};
    // The ID length belongs after the payload length and before the type, while the ID bytes
    // themselves follow the type. It is left out entirely when IL is clear.
    if (!id.empty()) out.push_back(static_cast<uint8_t>(id.size()));
    return concat({out, bytesOf(type), bytesOf(id), payload});
}

// What one call to GetRecords reported, in a form that outlives the message buffer. Record starts
// are kept as offsets because the helpers free their buffer on return, which would leave raw
// pointers dangling.
struct SplitResult {
    uint32_t status;
    uint32_t count;
    std::vector<uint32_t> offsets;  // record starts, relative to the message
    // One flag per reported record, 1 where the record has CF set and 0 where it does not. Stays
    // empty, like offsets, when the result comes from countRecords.
    Bytes chunked;
};

// Runs the split in counting mode, chosen by passing null for both arrays. Only status and count
// of the result are filled.
SplitResult countRecords(const Bytes &message) {
    ExactBuffer buf(message);
    uint32_t count = 0;
    SplitResult r;
    r.status = phFriNfc_NdefRecord_GetRecords(buf.data(), buf.size(), nullptr, nullptr, &count);
    r.count = count;
    return r;
}

// Runs the split in filling mode. The count variable goes in as the capacity of the arrays and
// comes back as the number of records accepted, which on a refusal is the number before the
// refused record.
SplitResult fillRecords(const Bytes &message, uint32_t capacity) {
    ExactBuffer buf(message);
    std::vector<uint8_t *> records(capacity, nullptr);
    // 0xEE is neither 0 nor 1, so a flag the library counts but does not write shows up as a
    // mismatch in the caller's comparison.
    Bytes chunked(capacity, 0xEE);
    uint32_t count = capacity;
    SplitResult r;
    r.status = phFriNfc_NdefRecord_GetRecords(buf.data(), buf.size(), records.data(),
                                              chunked.data(), &count);
    r.count = count;
    // Bounded by the capacity as well as by the count, so that a wrong count fails an expectation
    // in the caller instead of reading past the vectors here.
    for (uint32_t i = 0; i < count && i < capacity; ++i) {
        r.offsets.push_back(static_cast<uint32_t>(records[i] - buf.data()));
        r.chunked.push_back(chunked[i]);
    }
    return r;
}

// Parse receives no length, so raw must hold a whole header and all the bytes that header
// announces. The returned record points into raw. A refusal is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value; the test then goes on with whatever Parse
// left in the zeroed record.
NdefRecord parseOrDie(uint8_t *raw) {
    NdefRecord rec{};
    EXPECT_EQ(phFriNfc_NdefRecord_Parse(&rec, raw), NDEF_STATUS_OK);
    return rec;
}

// Takes an explicit length, so zero bytes inside the field are kept and no terminator is needed.
std::string stringOf(const uint8_t *p, size_t n) {
    return std::string(reinterpret_cast<const char *>(p), n);
}

// The one-record message D1 01 03 54 02 65 6E: a short Well-known "T" record, MB and ME.
const Bytes kTextEn = {0xD1, 0x01, 0x03, 0x54, 0x02, 0x65, 0x6E};

// First chunk (Well-known "T", CF), a middle chunk (Unchanged, CF) and a last chunk (Unchanged).
const Bytes kChunkFirst =
    shortRecord(NDEF_FLAG_MB | NDEF_FLAG_CF | NDEF_TNF_WELL_KNOWN, "T", {0x02, 'e', 'n'});
// Chunks after the first carry no type of their own, hence TNF Unchanged and an empty type. The
// bytes are 36 00 02 48 65, five in all.
const Bytes kChunkMiddle = shortRecord(NDEF_FLAG_CF | NDEF_TNF_UNCHANGED, "", {'H', 'e'});
// CF is clear here, which closes the chunk sequence, and ME closes the message. The three chunks
// are 7, 5 and 4 bytes long, so they start at offsets 0, 7 and 12 when joined.
const Bytes kChunkLast = shortRecord(NDEF_FLAG_ME | NDEF_TNF_UNCHANGED, "", {'y'});

// ---------------------------------------------------------------------------------------------
// The documented edge cases, one row each.

enum class Op { kSplit, kSplitCapacity, kLength, kGenerateShort, kParse };

// One row of the table. The op decides which of the remaining fields are read: kLength uses only
// value, while kGenerateShort and kParse use only status.
struct EdgeCase {
    const char *name;
    Op op;
    Bytes bytes;
    uint32_t capacity;  // kSplitCapacity only
    uint32_t status;    // expected result
    uint32_t value;     // expected count (split) or length (kLength)
    Bytes chunked;      // expected chunk flags (split in filling mode)
};

// Runs the rows through one switch. SCOPED_TRACE adds the row's name to a failure message, because
// the line number alone would not tell which row failed.
TEST(NdefEdgeCases, Table) {
    const Bytes two_records =
        concat({shortRecord(NDEF_FLAG_MB | NDEF_TNF_WELL_KNOWN, "T", {0x02, 'e', 'n'}),
                shortRecord(NDEF_FLAG_ME | NDEF_TNF_WELL_KNOWN, "U", {0x01, 'a'})});
    // The walk ends at the first record with ME, so the second record is never looked at and the
    // expected count is 1.
    const Bytes first_has_me = concat(
        {shortRecord(NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_TNF_WELL_KNOWN, "T", {0x02, 'e', 'n'}),
         shortRecord(NDEF_FLAG_ME | NDEF_TNF_WELL_KNOWN, "U", {0x01, 'a'})});
    // After a record with CF the next one must be Unchanged. The third record says Well-known, so
    // it is refused and the two chunks before it remain counted, with flags 1 and 1.
    const Bytes bad_last_chunk = concat(
        {kChunkFirst, kChunkMiddle, shortRecord(NDEF_FLAG_ME | NDEF_TNF_WELL_KNOWN, "T", {'y'})});
    // The two records take 7 and 6 bytes. With the last byte gone, the second starts at offset 7
    // and needs 6 bytes where only 5 are left, so it is refused and the count stays at 1.
    Bytes runs_past_end = two_records;
    runs_past_end.pop_back();

    // On a refusal the expected count is the number of records accepted before the bad one. In the
    // raw headers the top five bits are flags and the low three the TNF: 0x51 is ME, SR and TNF 1
    // without MB, and 0xD5 is MB, ME, SR and TNF 5.
    const std::vector<EdgeCase> cases = {
        {"short well-known record", Op::kSplit, kTextEn, 0, NDEF_STATUS_OK, 1, {0}},
        {"first record without MB",
         Op::kSplit,
         {0x51, 0x01, 0x03, 0x54, 0x02, 0x65, 0x6E},
         0,
         NDEF_STATUS_INVALID_RECORD,
         0,
         {}},
        {"record runs past the end",
         Op::kSplit,
         runs_past_end,
         0,
         NDEF_STATUS_INVALID_RECORD,
         1,
         {0}},
        {"chunked message",
         Op::kSplit,
         concat({kChunkFirst, kChunkMiddle, kChunkLast}),
         0,
         NDEF_STATUS_OK,
         3,
         {1, 1, 0}},
        {"last chunk with TNF 1",
         Op::kSplit,
         bad_last_chunk,
         0,
         NDEF_STATUS_INVALID_RECORD,
         2,
         {1, 1}},
        {"capacity 1, two records", Op::kSplitCapacity, two_records, 1, NDEF_STATUS_OK, 1, {0}},
        {"first record has ME", Op::kSplit, first_has_me, 0, NDEF_STATUS_OK, 1, {0}},
        {"length of a short well-known record", Op::kLength, kTextEn, 0, NDEF_STATUS_OK, 7, {}},
        {"generate into a buffer one byte short",
         Op::kGenerateShort,
         kTextEn,
         0,
         NDEF_STATUS_BUFFER_TOO_SMALL,
         0,
         {}},
        {"parse TNF 5 with a type",
         Op::kParse,
         {0xD5, 0x01, 0x00, 0x54},
         0,
         NDEF_STATUS_INVALID_RECORD,
         0,
         {}},
    };

    for (const EdgeCase &c : cases) {
        SCOPED_TRACE(c.name);
        switch (c.op) {
            case Op::kSplit: {
                const SplitResult counted = countRecords(c.bytes);
                EXPECT_EQ(counted.status, c.status);
                EXPECT_EQ(counted.count, c.value);
                // Room for 8 records is more than any row holds, so the capacity cannot cut the
                // walk short and both modes must report the same status and count.
                const SplitResult filled = fillRecords(c.bytes, 8);
                EXPECT_EQ(filled.status, c.status);
                EXPECT_EQ(filled.count, c.value);
                EXPECT_EQ(filled.chunked, c.chunked);
                break;
            }
            case Op::kSplitCapacity: {
                // A full array ends the walk with OK and a count equal to the capacity. The status
                // gives no hint that a second record follows, so a caller who needs the total has
                // to use counting mode first.
                const SplitResult filled = fillRecords(c.bytes, c.capacity);
                EXPECT_EQ(filled.status, c.status);
                EXPECT_EQ(filled.count, c.value);
                EXPECT_EQ(filled.chunked, c.chunked);
                // Protects the read of offsets[0]. A failed ASSERT leaves the whole test, so the
                // rows after this one would not run.
                ASSERT_FALSE(filled.offsets.empty());
                EXPECT_EQ(filled.offsets[0], 0u);
                break;
            }
            case Op::kLength: {
                ExactBuffer buf(c.bytes);
                NdefRecord rec = parseOrDie(buf.data());
                // The 7 is header, type length and payload length at one byte each, plus 1 type
                // byte and 3 payload bytes.
                EXPECT_EQ(phFriNfc_NdefRecord_GetLength(&rec), c.value);
                break;
            }
            case Op::kGenerateShort: {
                // rec points into this buffer, so it has to stay alive until Generate has been
                // called.
                ExactBuffer buf(c.bytes);
                NdefRecord rec = parseOrDie(buf.data());
                const uint32_t need = phFriNfc_NdefRecord_GetLength(&rec);
                Bytes out(need, 0xAA);
                // An arbitrary start value that no real length here could match. It shows that a
                // refusal leaves the output length untouched, rather than setting it to 0.
                uint32_t written = 12345;
                // The vector really has need bytes, 7 here, but only 6 are declared. A write of
                // the full record would therefore change the 0xAA pattern checked below instead of
                // running off the heap block.
                EXPECT_EQ(phFriNfc_NdefRecord_Generate(&rec, out.data(), need - 1, &written),
                          c.status);
                EXPECT_EQ(written, 12345u);
                EXPECT_EQ(out, Bytes(need, 0xAA)) << "nothing is written on failure";
                break;
            }
            case Op::kParse: {
                ExactBuffer buf(c.bytes);
                NdefRecord rec{};
                EXPECT_EQ(phFriNfc_NdefRecord_Parse(&rec, buf.data()), c.status);
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Splitting: argument checks, mode agreement and hostile messages.

TEST(NdefGetRecords, RefusesBadArguments) {
    Bytes msg = kTextEn;
    uint8_t *records[2];
    uint8_t chunked[2];
    uint32_t count = 2;
    // This call and the next three each spoil a single argument: message, length, count pointer,
    // then the flag array. Sharing one count variable lets the check after them cover the calls
    // that were given it.
    EXPECT_EQ(phFriNfc_NdefRecord_GetRecords(nullptr, 7, records, chunked, &count),
              NDEF_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(phFriNfc_NdefRecord_GetRecords(msg.data(), 0, records, chunked, &count),
              NDEF_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(phFriNfc_NdefRecord_GetRecords(msg.data(), 7, records, chunked, nullptr),
              NDEF_STATUS_INVALID_PARAMETER);
    // A records array without a flag array is neither filling nor counting mode, so it is refused
    // rather than treated as a request to count.
    EXPECT_EQ(phFriNfc_NdefRecord_GetRecords(msg.data(), 7, records, nullptr, &count),
              NDEF_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(count, 2u) << "a refused call leaves the count alone";

    // A zero count with null arrays is counting mode, and so is a null records array.
    count = 0;
    EXPECT_EQ(phFriNfc_NdefRecord_GetRecords(msg.data(), 7, nullptr, nullptr, &count),
              NDEF_STATUS_OK);
    EXPECT_EQ(count, 1u);
    // Here the count is not zero and a flag array is supplied, but the null records array alone
    // still selects counting. The 0xEE mark then shows whether the flag array was written.
    count = 2;
    chunked[0] = 0xEE;
    EXPECT_EQ(phFriNfc_NdefRecord_GetRecords(msg.data(), 7, nullptr, chunked, &count),
              NDEF_STATUS_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(chunked[0], 0xEE) << "counting mode writes no array";
}

TEST(NdefGetRecords, FillsStartsAndChunkFlags) {
    const Bytes msg = concat({kChunkFirst, kChunkMiddle, kChunkLast,
                              Bytes{0x00, 0x00}});  // trailing bytes after ME are ignored
    // Capacity 4 leaves one slot free, so a walk that went on into the trailing bytes would not be
    // stopped by a full array and would be noticed.
    const SplitResult r = fillRecords(msg, 4);
    ASSERT_EQ(r.status, NDEF_STATUS_OK);
    ASSERT_EQ(r.count, 3u);
    // The sizes of the first two chunks, 7 and 5, put the starts at 0, 7 and 12.
    EXPECT_EQ(r.offsets, (std::vector<uint32_t>{
                             0, static_cast<uint32_t>(kChunkFirst.size()),
                             static_cast<uint32_t>(kChunkFirst.size() + kChunkMiddle.size())}));
    EXPECT_EQ(r.chunked, (Bytes{1, 1, 0}));
}

// Messages whose refusal or acceptance must not depend on the mode. Each row gives the result
// and count both modes must report.
TEST(NdefGetRecords, BothModesAgree) {
    // Has neither ME nor CF, so it is only valid when another record follows, and that record must
    // not be Unchanged.
    const Bytes plain_first = shortRecord(NDEF_FLAG_MB | NDEF_TNF_WELL_KNOWN, "T", {'a'});
    struct Row {
        const char *name;
        Bytes message;
        uint32_t status;
        uint32_t count;
    };
    // The counts follow from which record is refused. A record that ends exactly at the end of the
    // message but lacks ME is itself the refused one, so "ends exactly without ME" gives 0
    // although its bytes are complete. Chunk rules are judged at the continuing record, so the
    // first chunk stays counted and those rows give 1.
    const std::vector<Row> rows = {
        {"chunked message", concat({kChunkFirst, kChunkMiddle, kChunkLast}), NDEF_STATUS_OK, 3},
        {"two chunks only", concat({kChunkFirst, kChunkLast}), NDEF_STATUS_OK, 2},
        {"chunk continued by a well-known record",
         concat({kChunkFirst, shortRecord(NDEF_FLAG_ME | NDEF_TNF_WELL_KNOWN, "T", {'y'})}),
         NDEF_STATUS_INVALID_RECORD, 1},
        {"last chunk carries an ID",
         concat({kChunkFirst, shortRecord(NDEF_FLAG_ME | NDEF_TNF_UNCHANGED, "", {'y'}, "x")}),
         NDEF_STATUS_INVALID_RECORD, 1},
        {"middle chunk with IL",
         concat({kChunkFirst, shortRecord(NDEF_FLAG_CF | NDEF_TNF_UNCHANGED, "", {'y'}, "x"),
                 kChunkLast}),
         NDEF_STATUS_INVALID_RECORD, 1},
        {"unchanged record after an unchunked one",
         concat({plain_first, shortRecord(NDEF_FLAG_ME | NDEF_TNF_UNCHANGED, "", {'y'})}),
         NDEF_STATUS_INVALID_RECORD, 1},
        {"MB on a later record",
         concat({plain_first,
                 shortRecord(NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_TNF_WELL_KNOWN, "T", {'y'})}),
         NDEF_STATUS_INVALID_RECORD, 1},
        {"ME and CF together",
         concat({plain_first,
                 shortRecord(NDEF_FLAG_ME | NDEF_FLAG_CF | NDEF_TNF_WELL_KNOWN, "T", {'y'})}),
         NDEF_STATUS_INVALID_RECORD, 1},
        {"reserved TNF later",
         concat({plain_first, shortRecord(NDEF_FLAG_ME | NDEF_TNF_RESERVED, "T", {'y'})}),
         NDEF_STATUS_INVALID_RECORD, 1},
        {"ends exactly without ME", shortRecord(NDEF_FLAG_MB | NDEF_TNF_WELL_KNOWN, "T", {'y'}),
         NDEF_STATUS_INVALID_RECORD, 0},
        {"empty record after a record",
         concat({plain_first, Bytes{NDEF_FLAG_ME | NDEF_FLAG_SR | NDEF_TNF_EMPTY, 0, 0}}),
         NDEF_STATUS_OK, 2},
        {"empty record with a payload",
         concat({plain_first, Bytes{NDEF_FLAG_ME | NDEF_FLAG_SR | NDEF_TNF_EMPTY, 0, 1, 'x'}}),
         NDEF_STATUS_INVALID_RECORD, 1},
        {"unknown record with a type",
         concat({plain_first, shortRecord(NDEF_FLAG_ME | NDEF_TNF_UNKNOWN, "T", {'y'})}),
         NDEF_STATUS_INVALID_RECORD, 1},
        {"first record unchanged",
         shortRecord(NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_TNF_UNCHANGED, "", {'y'}),
         NDEF_STATUS_INVALID_RECORD, 0},
        {"first record reserved",
         shortRecord(NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_TNF_RESERVED, "", {'y'}),
         NDEF_STATUS_INVALID_RECORD, 0},
        {"first typed record without a type",
         shortRecord(NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_TNF_MEDIA_TYPE, "", {'y'}),
         NDEF_STATUS_INVALID_RECORD, 0},
        {"lone empty record", Bytes{NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_FLAG_SR, 0, 0},
         NDEF_STATUS_OK, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const SplitResult counted = countRecords(row.message);
        EXPECT_EQ(counted.status, row.status);
        EXPECT_EQ(counted.count, row.count);
        // Filling mode with room for every record, including the refused one.
        const SplitResult filled = fillRecords(row.message, row.count + 1);
        EXPECT_EQ(filled.status, row.status);
        // The arrays had one slot more than the expected count, so a bad record that was wrongly
        // accepted would raise the count here instead of being hidden by a full array.
        EXPECT_EQ(filled.count, row.count);
    }
}

// Messages cut inside a record's header: every header field is checked against the length
// before it is read. The exact-size buffers let AddressSanitizer catch a read one byte past.
TEST(NdefGetRecords, HeaderCutShortIsRefusedWithoutOverread) {
    // A complete 5-byte record without ME. The walk accepts it and must go on to offset 5, where
    // the cut header begins.
    const Bytes first = shortRecord(NDEF_FLAG_MB | NDEF_TNF_WELL_KNOWN, "T", {'a'});
    struct Row {
        const char *name;
        Bytes second_header;  // the start of the cut second record
    };
    // The fields come in the order header byte, type length, payload length of 1 or 4 bytes, and
    // ID length if IL is set. Each row stops before a different point in that order. The last one,
    // for example, has all 6 bytes up to the payload length but not the seventh, the ID length.
    const std::vector<Row> rows = {
        {"only the header byte", {NDEF_FLAG_ME | NDEF_FLAG_SR | NDEF_TNF_WELL_KNOWN}},
        {"short record without payload length",
         {NDEF_FLAG_ME | NDEF_FLAG_SR | NDEF_TNF_WELL_KNOWN, 1}},
        {"long record, 1 of 4 length bytes", {NDEF_FLAG_ME | NDEF_TNF_WELL_KNOWN, 1, 0}},
        {"long record, 3 of 4 length bytes", {NDEF_FLAG_ME | NDEF_TNF_WELL_KNOWN, 1, 0, 0, 0}},
        {"IL without the ID length",
         {NDEF_FLAG_ME | NDEF_FLAG_SR | NDEF_FLAG_IL | NDEF_TNF_WELL_KNOWN, 1, 1}},
        {"long IL without the ID length",
         {NDEF_FLAG_ME | NDEF_FLAG_IL | NDEF_TNF_WELL_KNOWN, 1, 0, 0, 0, 1}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes msg = concat({first, row.second_header});
        EXPECT_EQ(countRecords(msg).status, NDEF_STATUS_INVALID_RECORD);
        // The intact first record stays counted; only the cut one is refused.
        EXPECT_EQ(countRecords(msg).count, 1u);
        const SplitResult filled = fillRecords(msg, 4);
        EXPECT_EQ(filled.status, NDEF_STATUS_INVALID_RECORD);
        EXPECT_EQ(filled.count, 1u);
    }
    // A first record of one byte whose TNF needs a type length.
    EXPECT_EQ(countRecords({NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_TNF_WELL_KNOWN}).status,
              NDEF_STATUS_INVALID_RECORD);
    // An empty first record cut after its header byte.
    EXPECT_EQ(countRecords({NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_FLAG_SR}).status,
              NDEF_STATUS_INVALID_RECORD);
    // The type length is present but the payload length is not. Even an Empty record must contain
    // its length fields, so one or two bytes are too few for the three-byte short form.
    EXPECT_EQ(countRecords({NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_FLAG_SR, 0}).status,
              NDEF_STATUS_INVALID_RECORD);
}

// A 4-byte payload length near 2^32 makes the record size wrap in 32 bits; the wrapped size
// would land inside the buffer and let the walk go on through garbage.
TEST(NdefGetRecords, RecordSizeDoesNotWrap) {
    struct Row {
        const char *name;
        Bytes message;
    };
    // In the sums the 2 stands for the header byte and the type length, and the 4 for the long
    // payload length. The row with the long ID adds up to 2^32 + 262 against a message of 8 bytes.
    const std::vector<Row> rows = {
        // 2 + 4 + 1 + 0xFFFFFFFA = 2^32 + 1: wraps to 1.
        {"wraps to 1",
         {NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_TNF_WELL_KNOWN, 1, 0xFF, 0xFF, 0xFF, 0xFA, 'T', 'x'}},
        // 2 + 4 + 1 + 0xFFFFFFF9 = 2^32: wraps to 0 (an endless walk in 32 bits).
        {"wraps to 0",
         {NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_TNF_WELL_KNOWN, 1, 0xFF, 0xFF, 0xFF, 0xF9, 'T', 'x'}},
        // 2 + 4 + 1 + 0xFFFFFFFF + ID 0xFF + 1.
        {"with a long ID",
         {NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_FLAG_IL | NDEF_TNF_WELL_KNOWN, 1, 0xFF, 0xFF, 0xFF,
          0xFF, 0xFF, 'T'}},
        // 2 + 4 + 1 + 1 + 0xFF + 0xFFFFFF02 = 2^32 + 9: wraps exactly onto the end of this
        // 9-byte message, which carries ME, so a 32-bit sum would accept it.
        {"wraps onto the end",
         {NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_FLAG_IL | NDEF_TNF_WELL_KNOWN, 1, 0xFF, 0xFF, 0xFF,
          0x02, 0xFF, 'T', 'x'}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(countRecords(row.message).status, NDEF_STATUS_INVALID_RECORD);
        // The oversized record is the first one, so nothing has been accepted before the refusal.
        EXPECT_EQ(countRecords(row.message).count, 0u);
        EXPECT_EQ(fillRecords(row.message, 2).status, NDEF_STATUS_INVALID_RECORD);
    }
}

// ---------------------------------------------------------------------------------------------
// NFC Forum message shapes.

TEST(NdefForumExamples, WellKnownText) {
    // The payload is the status byte plus the seven characters of "enHello", 8 bytes, which makes
    // the whole message 3 + 1 + 8 = 12 bytes.
    const Bytes msg = shortRecord(NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_TNF_WELL_KNOWN, "T",
                                  concat({{0x02}, bytesOf("enHello")}));
    ExactBuffer buf(msg);
    uint8_t *records[1];
    uint8_t chunked[1];
    uint32_t count = 1;
    ASSERT_EQ(phFriNfc_NdefRecord_GetRecords(buf.data(), buf.size(), records, chunked, &count),
              NDEF_STATUS_OK);
    ASSERT_EQ(count, 1u);
    const NdefRecord rec = parseOrDie(records[0]);
    // Parse separates the header byte 0xD1 into flags 0xD0 and TNF 1, so the flags compare equal
    // without masking.
    EXPECT_EQ(rec.flags, NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_FLAG_SR);
    EXPECT_EQ(rec.tnf, NDEF_TNF_WELL_KNOWN);
    EXPECT_EQ(stringOf(rec.type, rec.type_length), "T");
    EXPECT_EQ(rec.id_length, 0);
    // Without IL the record has no ID, and Parse reports that as a null pointer together with
    // length 0.
    EXPECT_EQ(rec.id, nullptr);
    // ASSERT, because the lines below read at fixed positions up to payload byte 7.
    ASSERT_EQ(rec.payload_length, 8u);
    // The low six bits of the status byte give the length of the language code. Here that is 2, so
    // the text starts at payload offset 1 + 2 = 3.
    EXPECT_EQ(rec.payload[0] & 0x3F, 2) << "language code length";
    EXPECT_EQ(stringOf(rec.payload + 1, 2), "en");
    EXPECT_EQ(stringOf(rec.payload + 3, 5), "Hello");
    // The record points into the buffer instead of holding copies, and its last payload byte is
    // the last byte of the message. A header or type length that was off by one would move this
    // end.
    EXPECT_EQ(rec.payload + rec.payload_length, buf.data() + buf.size());
}

TEST(NdefForumExamples, UriWithAbbreviation) {
    // Identifier code 0x01 stands for "http://www." before the rest of the URI.
    const Bytes msg = shortRecord(NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_TNF_WELL_KNOWN, "U",
                                  concat({{0x01}, bytesOf("example.com")}));
    ExactBuffer buf(msg);
    EXPECT_EQ(countRecords(msg).count, 1u);
    const NdefRecord rec = parseOrDie(buf.data());
    EXPECT_EQ(stringOf(rec.type, rec.type_length), "U");
    // One identifier byte plus the 11 characters of "example.com".
    ASSERT_EQ(rec.payload_length, 12u);
    EXPECT_EQ(rec.payload[0], 0x01);
    EXPECT_EQ(stringOf(rec.payload + 1, 11), "example.com");
}

TEST(NdefForumExamples, SmartPosterWithNestedMessage) {
    // MB and ME here frame the inner message and are independent of the same flags on the outer
    // record. The inner records take 16 and 12 bytes, so the 28-byte payload still fits the
    // one-byte length of a short record.
    const Bytes nested = concat({shortRecord(NDEF_FLAG_MB | NDEF_TNF_WELL_KNOWN, "U",
                                             concat({{0x01}, bytesOf("example.com")})),
                                 shortRecord(NDEF_FLAG_ME | NDEF_TNF_WELL_KNOWN, "T",
                                             concat({{0x02}, bytesOf("enTitle")}))});
    const Bytes msg = shortRecord(NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_TNF_WELL_KNOWN, "Sp", nested);
    ExactBuffer buf(msg);
    ASSERT_EQ(countRecords(msg).count, 1u);
    const NdefRecord poster = parseOrDie(buf.data());
    EXPECT_EQ(stringOf(poster.type, poster.type_length), "Sp");
    ASSERT_EQ(poster.payload_length, nested.size());

    // The payload is a message of its own, split in place inside the outer buffer.
    uint8_t *records[4];
    uint8_t chunked[4];
    uint32_t count = 4;
    // The payload pointer and length go straight into the splitter, so the inner record starts
    // point into buf and need no buffer of their own.
    ASSERT_EQ(phFriNfc_NdefRecord_GetRecords(poster.payload, poster.payload_length, records,
                                             chunked, &count),
              NDEF_STATUS_OK);
    ASSERT_EQ(count, 2u);
    const NdefRecord uri = parseOrDie(records[0]);
    const NdefRecord title = parseOrDie(records[1]);
    EXPECT_EQ(stringOf(uri.type, uri.type_length), "U");
    EXPECT_EQ(stringOf(uri.payload + 1, uri.payload_length - 1), "example.com");
    EXPECT_EQ(stringOf(title.type, title.type_length), "T");
    // Skips the status byte and the two-letter language code.
    EXPECT_EQ(stringOf(title.payload + 3, title.payload_length - 3), "Title");
    // The last inner record ends where the outer payload ends, which is also the end of the
    // buffer.
    EXPECT_EQ(title.payload + title.payload_length, buf.data() + buf.size());
}

TEST(NdefForumExamples, MimeAndExternalRecords) {
    const Bytes msg = concat(
        {shortRecord(NDEF_FLAG_MB | NDEF_TNF_MEDIA_TYPE, "text/plain", bytesOf("hi there")),
         shortRecord(NDEF_FLAG_ME | NDEF_TNF_EXTERNAL, "example.com:kind", bytesOf("\x01\x02"))});
    const SplitResult r = fillRecords(msg, 2);
    ASSERT_EQ(r.status, NDEF_STATUS_OK);
    ASSERT_EQ(r.count, 2u);
    // fillRecords has already freed its own copy, so the offsets are applied to a fresh one. The
    // first record takes 3 + 10 + 8 = 21 bytes, which is where the second starts.
    ExactBuffer buf(msg);
    const NdefRecord mime = parseOrDie(buf.data() + r.offsets[0]);
    const NdefRecord ext = parseOrDie(buf.data() + r.offsets[1]);
    EXPECT_EQ(mime.tnf, NDEF_TNF_MEDIA_TYPE);
    EXPECT_EQ(stringOf(mime.type, mime.type_length), "text/plain");
    EXPECT_EQ(stringOf(mime.payload, mime.payload_length), "hi there");
    EXPECT_EQ(ext.tnf, NDEF_TNF_EXTERNAL);
    EXPECT_EQ(ext.flags, NDEF_FLAG_ME | NDEF_FLAG_SR);
    EXPECT_EQ(stringOf(ext.type, ext.type_length), "example.com:kind");
    EXPECT_EQ(stringOf(ext.payload, ext.payload_length), "\x01\x02");
}

TEST(NdefForumExamples, ChunkedPayloadReassembles) {
    const Bytes msg = concat({kChunkFirst, kChunkMiddle, kChunkLast});
    const SplitResult r = fillRecords(msg, 3);
    ASSERT_EQ(r.status, NDEF_STATUS_OK);
    ASSERT_EQ(r.count, 3u);
    ExactBuffer buf(msg);
    std::string payload;
    // Joins the chunk payloads in message order. Parse sees one chunk at a time and accepts
    // Unchanged by itself; whether such a record may stand at that place in the message is checked
    // by GetRecords.
    for (uint32_t i = 0; i < r.count; ++i) {
        const NdefRecord rec = parseOrDie(buf.data() + r.offsets[i]);
        EXPECT_EQ(rec.tnf, i == 0 ? NDEF_TNF_WELL_KNOWN : NDEF_TNF_UNCHANGED);
        // The chunk flag from the splitter must agree with the CF bit that Parse reports for the
        // same record.
        EXPECT_EQ((rec.flags & NDEF_FLAG_CF) != 0, r.chunked[i] == 1);
        payload += stringOf(rec.payload, rec.payload_length);
    }
    // The literal is split because a hex escape takes all hex digits that follow it: "\x02enHey"
    // would be read as the escape \x02e and then "nHey".
    EXPECT_EQ(payload,
              "\x02"
              "enHey");
}

TEST(NdefForumExamples, LongRecordAndIdField) {
    // 300 bytes do not fit the one-byte length of a short record, so the long form is needed: 300
    // = 1 * 256 + 44, which is 0x012C.
    Bytes payload(300);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    // Long record: 4-byte payload length 0x0000012C, then an ID, then a short record with an ID.
    const Bytes long_rec =
        concat({{NDEF_FLAG_MB | NDEF_FLAG_IL | NDEF_TNF_MEDIA_TYPE, 3, 0x00, 0x00, 0x01, 0x2C, 2},
                bytesOf("a/b"),
                bytesOf("#1"),
                payload});
    // Four header bytes including the ID length, then 5 type, 2 ID and 4 payload bytes make 15.
    const Bytes short_rec =
        shortRecord(NDEF_FLAG_ME | NDEF_TNF_ABSOLUTE_URI, "urn:x", bytesOf("data"), "id");
    const Bytes msg = concat({long_rec, short_rec});
    const SplitResult r = fillRecords(msg, 2);
    ASSERT_EQ(r.status, NDEF_STATUS_OK);
    // The long record takes 7 header bytes, 3 type, 2 ID and 300 payload bytes, so the short one
    // starts at offset 312.
    ASSERT_EQ(r.offsets, (std::vector<uint32_t>{0, static_cast<uint32_t>(long_rec.size())}));
    ExactBuffer buf(msg);

    NdefRecord rec = parseOrDie(buf.data());
    EXPECT_EQ(rec.flags, NDEF_FLAG_MB | NDEF_FLAG_IL);
    EXPECT_EQ(stringOf(rec.type, rec.type_length), "a/b");
    ASSERT_EQ(rec.id_length, 2);
    EXPECT_EQ(stringOf(rec.id, rec.id_length), "#1");
    ASSERT_EQ(rec.payload_length, 300u);
    EXPECT_EQ(Bytes(rec.payload, rec.payload + 300), payload);
    // GetLength works the size out again from the parsed flags and lengths. SR is clear and IL is
    // set, so it has to add 4 payload length bytes and 1 ID length byte to reach 312.
    EXPECT_EQ(phFriNfc_NdefRecord_GetLength(&rec), long_rec.size());

    rec = parseOrDie(buf.data() + r.offsets[1]);
    EXPECT_EQ(rec.tnf, NDEF_TNF_ABSOLUTE_URI);
    EXPECT_EQ(stringOf(rec.type, rec.type_length), "urn:x");
    EXPECT_EQ(stringOf(rec.id, rec.id_length), "id");
    EXPECT_EQ(stringOf(rec.payload, rec.payload_length), "data");
    EXPECT_EQ(phFriNfc_NdefRecord_GetLength(&rec), short_rec.size());
}

// ---------------------------------------------------------------------------------------------
// Parse.

TEST(NdefParse, RefusesBadArgumentsAndRecords) {
    Bytes raw = kTextEn;
    NdefRecord rec{};
    EXPECT_EQ(phFriNfc_NdefRecord_Parse(nullptr, raw.data()), NDEF_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(phFriNfc_NdefRecord_Parse(&rec, nullptr), NDEF_STATUS_INVALID_PARAMETER);

    struct Row {
        const char *name;
        Bytes raw;
        uint32_t status;
    };
    // TNF 7 is refused outright. An Unchanged record must not have a type, and an Empty one must
    // have no type, payload or ID. The two accepted rows mark the limits: an Empty record may use
    // the long form, and an Unknown record may have a payload as long as its type length is 0.
    const std::vector<Row> rows = {
        {"reserved", {0xD7, 0x00, 0x00}, NDEF_STATUS_INVALID_RECORD},
        {"unchanged with a type", {0x56, 0x01, 0x00, 'T'}, NDEF_STATUS_INVALID_RECORD},
        {"empty with a type", {0xD0, 0x01, 0x00, 'T'}, NDEF_STATUS_INVALID_RECORD},
        {"empty with a payload", {0xD0, 0x00, 0x01, 'x'}, NDEF_STATUS_INVALID_RECORD},
        {"empty with an ID", {0xD8, 0x00, 0x00, 0x01, 'x'}, NDEF_STATUS_INVALID_RECORD},
        {"empty, long form", {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00}, NDEF_STATUS_OK},
        {"unknown without a type", {0xD5, 0x00, 0x01, 'x'}, NDEF_STATUS_OK},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ExactBuffer buf(row.raw);
        NdefRecord out{};
        EXPECT_EQ(phFriNfc_NdefRecord_Parse(&out, buf.data()), row.status);
        // For 0xD7 this means flags 0xD0 and TNF 7. A caller can therefore see which kind of
        // record was refused, but must not take filled flags as a sign of success.
        EXPECT_EQ(out.flags, row.raw[0] & 0xF8) << "flags are filled even on refusal";
        EXPECT_EQ(out.tnf, row.raw[0] & 0x07);
    }
}

// ---------------------------------------------------------------------------------------------
// Generate and GetLength.

TEST(NdefGenerate, RefusesBadArguments) {
    uint8_t type[] = {'T'};
    // Large enough that the rows with 255 and 256 payload bytes describe memory that really
    // exists.
    uint8_t payload[300] = {};
    // The values are positional, in the order flags, TNF, type length, type, ID length, ID,
    // payload length, payload. The tables below use the same order.
    NdefRecord rec{NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_FLAG_SR,
                   NDEF_TNF_WELL_KNOWN,
                   1,
                   type,
                   0,
                   nullptr,
                   3,
                   payload};
    uint8_t out[512];
    uint32_t written = 0;
    EXPECT_EQ(phFriNfc_NdefRecord_Generate(nullptr, out, sizeof out, &written),
              NDEF_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(phFriNfc_NdefRecord_Generate(&rec, nullptr, sizeof out, &written),
              NDEF_STATUS_INVALID_PARAMETER);
    // A capacity of zero counts as a bad argument, not as a buffer that is too small.
    EXPECT_EQ(phFriNfc_NdefRecord_Generate(&rec, out, 0, &written), NDEF_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(phFriNfc_NdefRecord_Generate(&rec, out, sizeof out, nullptr),
              NDEF_STATUS_INVALID_PARAMETER);

    struct Row {
        const char *name;
        NdefRecord rec;
        uint32_t status;
    };
    const uint8_t sr = NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_FLAG_SR;
    const uint8_t lr = NDEF_FLAG_MB | NDEF_FLAG_ME;
    // A null pointer is refused only if its bytes would be written. An ID length without IL, a
    // type length on an Unknown record and a payload length on an Empty record are ignored, so
    // null passes there. TNF 9 has to be refused rather than masked, since 9 & 7 is 1 and would
    // pass as Well-known.
    const std::vector<Row> rows = {
        {"reserved TNF",
         {sr, NDEF_TNF_RESERVED, 1, type, 0, nullptr, 3, payload},
         NDEF_STATUS_INVALID_RECORD},
        {"TNF beyond three bits",
         {sr, 9, 1, type, 0, nullptr, 3, payload},
         NDEF_STATUS_INVALID_RECORD},
        {"short record, 256-byte payload",
         {sr, NDEF_TNF_WELL_KNOWN, 1, type, 0, nullptr, 256, payload},
         NDEF_STATUS_INVALID_RECORD},
        {"short record, 255-byte payload",
         {sr, NDEF_TNF_WELL_KNOWN, 1, type, 0, nullptr, 255, payload},
         NDEF_STATUS_OK},
        {"long record, 256-byte payload",
         {lr, NDEF_TNF_WELL_KNOWN, 1, type, 0, nullptr, 256, payload},
         NDEF_STATUS_OK},
        {"null type with a type length",
         {sr, NDEF_TNF_WELL_KNOWN, 1, nullptr, 0, nullptr, 3, payload},
         NDEF_STATUS_INVALID_PARAMETER},
        {"null payload with a length",
         {sr, NDEF_TNF_WELL_KNOWN, 1, type, 0, nullptr, 3, nullptr},
         NDEF_STATUS_INVALID_PARAMETER},
        {"null ID with an ID length",
         {sr | NDEF_FLAG_IL, NDEF_TNF_WELL_KNOWN, 1, type, 2, nullptr, 3, payload},
         NDEF_STATUS_INVALID_PARAMETER},
        {"null ID without IL is fine",
         {sr, NDEF_TNF_WELL_KNOWN, 1, type, 2, nullptr, 3, payload},
         NDEF_STATUS_OK},
        {"null type on an unknown record",
         {sr, NDEF_TNF_UNKNOWN, 4, nullptr, 0, nullptr, 3, payload},
         NDEF_STATUS_OK},
        {"null payload on an empty record",
         {sr, NDEF_TNF_EMPTY, 0, nullptr, 0, nullptr, 9, nullptr},
         NDEF_STATUS_OK},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        NdefRecord r = row.rec;
        // Refilled for each row, because the checks below depend on 0xAA both after a written
        // record and at the start of the buffer on a refusal.
        std::memset(out, 0xAA, sizeof out);
        written = 0;
        EXPECT_EQ(phFriNfc_NdefRecord_Generate(&r, out, sizeof out, &written), row.status);
        if (row.status == NDEF_STATUS_OK) {
            EXPECT_EQ(written, phFriNfc_NdefRecord_GetLength(&r));
            // The index stays in range: the largest record generated here is 1 + 1 + 4 + 1 + 256 =
            // 263 bytes, and the buffer has 512.
            EXPECT_EQ(out[written], 0xAA) << "nothing past the reported length";
        } else {
            EXPECT_EQ(written, 0u);
            EXPECT_EQ(out[0], 0xAA);
        }
    }
}

TEST(NdefGenerate, WritesTheRecordBytes) {
    uint8_t type[] = {'T'};
    uint8_t id[] = {'i', 'd'};
    uint8_t payload[] = {0x02, 'e', 'n'};
    uint32_t written = 0;
    uint8_t out[32];

    // The stray 0x07 in the flags conflicts with the TNF field. If those bits reached the header
    // byte it would become 0xD7, a reserved TNF, instead of 0xD1.
    NdefRecord text{NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_FLAG_SR | 0x07,
                    NDEF_TNF_WELL_KNOWN,
                    1,
                    type,
                    0,
                    nullptr,
                    3,
                    payload};
    // The capacity is exactly the record's 7 bytes, so a buffer with no spare room must be
    // accepted.
    ASSERT_EQ(phFriNfc_NdefRecord_Generate(&text, out, 7, &written), NDEF_STATUS_OK);
    EXPECT_EQ(Bytes(out, out + written), kTextEn) << "TNF bits of the flags are ignored";

    NdefRecord long_id{NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_FLAG_IL,
                       NDEF_TNF_WELL_KNOWN,
                       1,
                       type,
                       2,
                       id,
                       3,
                       payload};
    ASSERT_EQ(phFriNfc_NdefRecord_Generate(&long_id, out, sizeof out, &written), NDEF_STATUS_OK);
    // 0xC9 is MB, ME, IL and TNF 1. SR is clear, so the payload length 3 takes four bytes, highest
    // first, followed by the ID length 2: 13 bytes in all.
    EXPECT_EQ(Bytes(out, out + written),
              (Bytes{0xC9, 0x01, 0x00, 0x00, 0x00, 0x03, 0x02, 'T', 'i', 'd', 0x02, 'e', 'n'}));

    // Unknown and Unchanged records carry no type: the type length is written as 0 and the type
    // bytes are left out, and the reported length says so.
    NdefRecord unknown{NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_FLAG_SR,
                       NDEF_TNF_UNKNOWN,
                       1,
                       type,
                       0,
                       nullptr,
                       3,
                       payload};
    // Header, type length and payload length plus 3 payload bytes; the type length of 1 in the
    // description adds nothing.
    EXPECT_EQ(phFriNfc_NdefRecord_GetLength(&unknown), 6u);
    ASSERT_EQ(phFriNfc_NdefRecord_Generate(&unknown, out, sizeof out, &written), NDEF_STATUS_OK);
    EXPECT_EQ(Bytes(out, out + written), (Bytes{0xD5, 0x00, 0x03, 0x02, 'e', 'n'}));

    // An Empty record is its zero length fields only, whatever lengths the description holds.
    struct EmptyRow {
        uint8_t flags;
        Bytes expected;
    };
    // The size depends on the flags alone: header and type length, 1 or 4 payload length bytes,
    // and one more for the ID length if IL is set. That gives 3, 6, 4 and 7 bytes.
    const std::vector<EmptyRow> empties = {
        {NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_FLAG_SR, {0xD0, 0x00, 0x00}},
        {NDEF_FLAG_MB | NDEF_FLAG_ME, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_FLAG_SR | NDEF_FLAG_IL, {0xD8, 0x00, 0x00, 0x00}},
        {NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_FLAG_IL, {0xC8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const EmptyRow &row : empties) {
        // Type, ID and payload are all given with non-zero lengths, so any of them that leaked
        // into the output would change the length or the bytes.
        NdefRecord empty{row.flags, NDEF_TNF_EMPTY, 1, type, 2, id, 3, payload};
        std::memset(out, 0xAA, sizeof out);
        EXPECT_EQ(phFriNfc_NdefRecord_GetLength(&empty), row.expected.size());
        ASSERT_EQ(phFriNfc_NdefRecord_Generate(&empty, out, sizeof out, &written), NDEF_STATUS_OK);
        EXPECT_EQ(Bytes(out, out + written), row.expected);
        EXPECT_EQ(out[written], 0xAA);
        // The written record is accepted as a message of its own.
        EXPECT_EQ(countRecords(Bytes(out, out + written)).status, NDEF_STATUS_OK);
    }
}

// A payload length near 2^32 must not wrap the size: GetLength saturates and Generate refuses
// without writing, even when the caller claims a huge buffer.
TEST(NdefGenerate, HugePayloadDoesNotWrap) {
    // The type and the one-byte payload are real but the payload length is not, so Generate has to
    // refuse before it copies anything.
    uint8_t type[] = {'T'};
    uint8_t payload[1] = {};
    // IL with an ID length of 0 still costs the ID length byte. The part before the payload is
    // thus 2 + 4 + 1 + 1 = 8 bytes, which sets the limits tried below.
    NdefRecord rec{NDEF_FLAG_MB | NDEF_FLAG_ME | NDEF_FLAG_IL,
                   NDEF_TNF_WELL_KNOWN,
                   1,
                   type,
                   0,
                   nullptr,
                   0xFFFFFFFFu,
                   payload};
    EXPECT_EQ(phFriNfc_NdefRecord_GetLength(&rec), 0xFFFFFFFFu);
    rec.payload_length = 0xFFFFFFF8u;  // 2 + 1 + 4 + 1 + 0xFFFFFFF8 = 2^32
    EXPECT_EQ(phFriNfc_NdefRecord_GetLength(&rec), 0xFFFFFFFFu);
    rec.payload_length = 0xFFFFFFF7u;  // exactly 2^32 - 1
    // 0xFFFFFFF7 + 8 is 0xFFFFFFFF, a true size that equals the saturated value. The result
    // 0xFFFFFFFF therefore does not tell whether the size fitted.
    EXPECT_EQ(phFriNfc_NdefRecord_GetLength(&rec), 0xFFFFFFFFu);
    rec.payload_length = 0xFFFFFFF6u;
    // The largest payload length whose result is below the saturated value: 0xFFFFFFF6 + 8 =
    // 0xFFFFFFFE.
    EXPECT_EQ(phFriNfc_NdefRecord_GetLength(&rec), 0xFFFFFFFEu);

    uint8_t out[16];
    std::memset(out, 0xAA, sizeof out);
    uint32_t written = 0;
    // The true size is 2^32, one more than the claimed capacity of 0xFFFFFFFF. Comparing the
    // saturated length with that capacity would find them equal and let the copy start, so the
    // check has to use the unsaturated size.
    rec.payload_length = 0xFFFFFFF8u;
    EXPECT_EQ(phFriNfc_NdefRecord_Generate(&rec, out, 0xFFFFFFFFu, &written),
              NDEF_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(out[0], 0xAA);
    // A null record has length 0, a value no real record can have, since even an Empty one takes 3
    // bytes.
    EXPECT_EQ(phFriNfc_NdefRecord_GetLength(nullptr), 0u);
}

// ---------------------------------------------------------------------------------------------
// Round trip: Generate, then GetRecords and Parse give the description back.

struct RoundTripCase {
    uint8_t tnf;
    bool short_record;
    // Controls the IL flag, not the length: true with id_length 0 stands for a record that has the
    // ID length byte but no ID bytes.
    bool has_id;
    uint32_t payload_length;
    uint8_t type_length;
    uint8_t id_length;
};

// std::to_string has no overload for uint8_t; the value is promoted to int, so the TNF and the
// lengths print as numbers and not as characters.
std::string describe(const RoundTripCase &c) {
    return "tnf=" + std::to_string(c.tnf) + (c.short_record ? " SR" : " long") +
           (c.has_id ? " IL" : "") + " payload=" + std::to_string(c.payload_length) +
           " type=" + std::to_string(c.type_length) + " id=" + std::to_string(c.id_length);
}

// Builds the combinations of TNF, record form, IL and payload length, and leaves out those that
// could not come back unchanged. An Empty TNF gives 4 rows and each of the six others 16, that is
// (3 short + 5 long) * 2, for 100 rows.
std::vector<RoundTripCase> roundTripTable() {
    std::vector<RoundTripCase> table;
    for (uint8_t tnf = NDEF_TNF_EMPTY; tnf <= NDEF_TNF_UNCHANGED; ++tnf) {
        const bool empty = tnf == NDEF_TNF_EMPTY;
        // Relies on the four TNFs with a type having consecutive values. Unknown and Unchanged lie
        // above that range and get a type length of 0.
        const bool typed = tnf >= NDEF_TNF_WELL_KNOWN && tnf <= NDEF_TNF_EXTERNAL;
        for (bool sr : {true, false}) {
            for (bool il : {false, true}) {
                // 255 and 256 lie on either side of the short record limit, and 70000 is 0x11170,
                // which needs the third byte of the long length field.
                for (uint32_t payload : {0u, 1u, 255u, 256u, 70000u}) {
                    // Generate drops the payload of an Empty record, so the comparison with the
                    // description would fail.
                    if (empty && payload != 0) continue;
                    if (sr && payload > 255) continue;
                    // An Unchanged record here closes a chunk sequence, so it carries no ID.
                    const uint8_t id = (empty || tnf == NDEF_TNF_UNCHANGED || !il)
                                           ? 0
                                           : static_cast<uint8_t>(payload == 255 ? 255 : 3);
                    // Typed records need a non-empty type or they are refused. The longest type,
                    // 255 bytes, is paired with the 256-byte payload, and the longest ID with the
                    // 255-byte one, so both one-byte length fields are tried at their maximum.
                    const uint8_t type = typed ? static_cast<uint8_t>(payload == 256 ? 255 : 5) : 0;
                    // il is stored as it is even where the ID length was forced to 0. Empty and
                    // Unchanged rows with IL thus write an ID length byte of 0, which the splitter
                    // must accept.
                    table.push_back({tnf, sr, il, payload, type, id});
                }
            }
        }
    }
    return table;
}

TEST(NdefRoundTrip, GenerateSplitParse) {
    for (const RoundTripCase &c : roundTripTable()) {
        SCOPED_TRACE(describe(c));
        Bytes type(c.type_length), id(c.id_length), payload(c.payload_length);
        // The three fields get different patterns, so a field read from the wrong offset is
        // unlikely to compare equal. The payload step of 7 is odd, so its bytes repeat only after
        // 256 positions.
        for (size_t i = 0; i < type.size(); ++i) type[i] = static_cast<uint8_t>('a' + i % 26);
        for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0x80 + i);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);

        const bool unchanged = c.tnf == NDEF_TNF_UNCHANGED;
        uint8_t flags = static_cast<uint8_t>(NDEF_FLAG_ME | (c.short_record ? NDEF_FLAG_SR : 0) |
                                             (c.has_id ? NDEF_FLAG_IL : 0));
        // MB belongs to the record that opens the message. For an Unchanged row that is
        // kChunkFirst, placed in front below.
        if (!unchanged) flags |= NDEF_FLAG_MB;
        // For zero lengths data() of the empty vector may be null, which Generate accepts because
        // there are no bytes to copy.
        NdefRecord desc{flags,       c.tnf,     c.type_length,    type.data(),
                        c.id_length, id.data(), c.payload_length, payload.data()};

        // An Unchanged record cannot open a message: it follows a first chunk.
        Bytes message;
        // kChunkFirst has CF set and no ME, so it requires just such a record after it. The
        // generated record then starts at offset 7 instead of 0.
        if (unchanged) message = kChunkFirst;
        const uint32_t prefix = static_cast<uint32_t>(message.size());

        // The measured length becomes the exact capacity for Generate, so if the two disagreed the
        // call would either be refused or report a different number of bytes.
        const uint32_t need = phFriNfc_NdefRecord_GetLength(&desc);
        Bytes out(need);
        uint32_t written = 0;
        ASSERT_EQ(phFriNfc_NdefRecord_Generate(&desc, out.data(), need, &written), NDEF_STATUS_OK);
        ASSERT_EQ(written, need);
        message.insert(message.end(), out.begin(), out.end());

        ExactBuffer buf(message);
        // Three slots, one more than the largest expected count of 2, so an extra record would be
        // seen in the count.
        uint8_t *records[3];
        uint8_t chunked[3];
        uint32_t count = 3;
        ASSERT_EQ(phFriNfc_NdefRecord_GetRecords(buf.data(), buf.size(), records, chunked, &count),
                  NDEF_STATUS_OK);
        const uint32_t expected_count = unchanged ? 2 : 1;
        ASSERT_EQ(count, expected_count);
        // The record under test is the last one in both layouts, and its start has to lie directly
        // behind the prefix.
        ASSERT_EQ(records[count - 1], buf.data() + prefix);
        EXPECT_EQ(chunked[count - 1], 0);

        NdefRecord back{};
        ASSERT_EQ(phFriNfc_NdefRecord_Parse(&back, records[count - 1]), NDEF_STATUS_OK);
        EXPECT_EQ(back.flags, desc.flags);
        EXPECT_EQ(back.tnf, desc.tnf);
        EXPECT_EQ(Bytes(back.type, back.type + back.type_length), type);
        EXPECT_EQ(back.id_length, c.has_id ? c.id_length : 0);
        // With IL and an ID length of 0 only the empty content is compared and the pointer is left
        // open. A null ID is required only when IL is clear.
        if (c.has_id) {
            EXPECT_EQ(Bytes(back.id, back.id + back.id_length), id);
        } else {
            EXPECT_EQ(back.id, nullptr);
        }
        EXPECT_EQ(Bytes(back.payload, back.payload + back.payload_length), payload);
        EXPECT_EQ(back.payload + back.payload_length, buf.data() + buf.size());
        // Closes the loop: the description Parse produced measures the same as the bytes Generate
        // wrote from the original one.
        EXPECT_EQ(phFriNfc_NdefRecord_GetLength(&back), written);
    }
}

}  // namespace
