/*
 * NDEF record library: message splitting, record measuring, parsing and generation.
 *
 * Raw record layout: header byte; type length (1 byte); payload length (1 byte with SR, else 4
 * bytes big-endian); ID length (1 byte, only with IL); type; ID (only with IL); payload.
 *
 * Messages come from tags and peers, so every read of a raw message is bounded by the caller's
 * length before it happens, and record sizes are summed in 64 bits: a 4-byte payload length plus
 * the header fields does not fit in 32 bits. Parsing of a single record has no length argument;
 * it relies on the record having been accepted by the message splitter first.
 *
 * Nothing here keeps state, allocates or logs, so every function may run on any thread.
 */
#include "nfc/ndef/ndef_record.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// What the header check learns about one raw record.
struct NdefHeaderInfo {
    uint8_t header;
    uint8_t tnf;
    uint8_t type_length;
    uint8_t id_length;
    uint32_t payload_length;
    uint32_t fields_size;  // header byte up to and including the ID length byte
    uint64_t record_size;  // fields_size + type + ID + payload
};

bool ndefTnfHasType(uint8_t tnf) {
    return tnf != NDEF_TNF_EMPTY && tnf != NDEF_TNF_UNKNOWN && tnf != NDEF_TNF_UNCHANGED;
}

// Reads the header fields of the record at `raw`, of which `available` bytes may be read, and
// applies the per-record rules. Succeeds only when every header field lies within `available`;
// whether the type, ID and payload fit is left to the caller, which knows what follows.
uint32_t ndefHeaderCheck(const uint8_t *raw, uint64_t available, NdefHeaderInfo *info) {
    if (available < 2) return NDEF_STATUS_INVALID_RECORD;
    const uint8_t header = raw[0];
    const bool short_record = (header & NDEF_FLAG_SR) != 0;
    const bool has_id = (header & NDEF_FLAG_IL) != 0;
    const uint32_t fields_size = 2u + (short_record ? 1u : 4u) + (has_id ? 1u : 0u);
    if (available < fields_size) return NDEF_STATUS_INVALID_RECORD;

    info->header = header;
    info->tnf = header & NDEF_TNF_MASK;
    info->type_length = raw[1];
    if (short_record) {
        info->payload_length = raw[2];
    } else {
        info->payload_length = (uint32_t{raw[2]} << 24) | (uint32_t{raw[3]} << 16) |
                               (uint32_t{raw[4]} << 8) | uint32_t{raw[5]};
    }
    info->id_length = has_id ? raw[fields_size - 1] : 0;
    info->fields_size = fields_size;
    info->record_size =
        uint64_t{fields_size} + info->type_length + info->id_length + info->payload_length;

    if ((info->tnf == NDEF_TNF_UNKNOWN || info->tnf == NDEF_TNF_UNCHANGED) &&
        info->type_length != 0) {
        return NDEF_STATUS_INVALID_RECORD;
    }
    if (info->tnf == NDEF_TNF_EMPTY &&
        (info->type_length != 0 || info->payload_length != 0 || info->id_length != 0)) {
        return NDEF_STATUS_INVALID_RECORD;
    }
    return NDEF_STATUS_OK;
}

// Size of the record Generate writes for `record`, in 64 bits so that it cannot wrap. Type bytes
// are written only for formats that carry a type; an Empty record has no ID or payload bytes,
// only its zero length fields.
uint64_t ndefGeneratedSize(const NdefRecord &record) {
    const bool short_record = (record.flags & NDEF_FLAG_SR) != 0;
    const bool has_id = (record.flags & NDEF_FLAG_IL) != 0;
    const bool empty = record.tnf == NDEF_TNF_EMPTY;
    uint64_t size = 2u + (short_record ? 1u : 4u);
    if (ndefTnfHasType(record.tnf)) size += record.type_length;
    if (!empty) size += record.payload_length;
    if (has_id) size += 1u + (empty ? 0u : record.id_length);
    return size;
}

}  // namespace

extern "C" uint32_t phFriNfc_NdefRecord_GetRecords(uint8_t *buffer, uint32_t length,
                                                   uint8_t *records[], uint8_t chunked[],
                                                   uint32_t *count) {
    if (buffer == nullptr || length == 0 || count == nullptr) return NDEF_STATUS_INVALID_PARAMETER;
    if (*count != 0 && chunked == nullptr) return NDEF_STATUS_INVALID_PARAMETER;

    const bool filling = records != nullptr && *count != 0;
    const uint32_t capacity = *count;

    // The message must open with a record that can start it.
    const uint8_t first = buffer[0];
    const uint8_t first_tnf = first & NDEF_TNF_MASK;
    const bool first_typed = first_tnf >= NDEF_TNF_WELL_KNOWN && first_tnf <= NDEF_TNF_EXTERNAL;
    if ((first & NDEF_FLAG_MB) == 0 || first_tnf == NDEF_TNF_UNCHANGED ||
        first_tnf == NDEF_TNF_RESERVED || (first_typed && (length < 2 || buffer[1] == 0))) {
        *count = 0;
        return NDEF_STATUS_INVALID_RECORD;
    }

    uint32_t status = NDEF_STATUS_OK;
    uint32_t offset = 0;
    uint32_t index = 0;
    bool previous_chunked = false;
    while (offset < length) {
        const uint8_t header = buffer[offset];
        const bool chunk = (header & NDEF_FLAG_CF) != 0;
        const bool last = (header & NDEF_FLAG_ME) != 0;
        if (last && chunk) {
            status = NDEF_STATUS_INVALID_RECORD;
            break;
        }
        if (filling) {
            if (index >= capacity) break;
            records[index] = buffer + offset;
        }
        const uint32_t remaining = length - offset;
        NdefHeaderInfo info;
        if ((header & NDEF_TNF_MASK) == NDEF_TNF_RESERVED ||
            ndefHeaderCheck(buffer + offset, remaining, &info) != NDEF_STATUS_OK) {
            status = NDEF_STATUS_INVALID_RECORD;
            break;
        }
        if (filling) chunked[index] = chunk ? 1 : 0;

        // Rules between records. They hold in both modes, so counting a message and filling
        // arrays from it always agree.
        if (index > 0) {
            const bool unchanged = info.tnf == NDEF_TNF_UNCHANGED;
            bool valid = (header & NDEF_FLAG_MB) == 0 &&
                         !(unchanged && chunk && (header & NDEF_FLAG_IL) != 0);
            if (previous_chunked) {
                // A chunk continues as Unchanged; only the last chunk may drop CF, and then it
                // carries no type or ID.
                valid =
                    valid && unchanged && (chunk || (info.type_length == 0 && info.id_length == 0));
            } else {
                valid = valid && !unchanged;
            }
            if (!valid) {
                status = NDEF_STATUS_INVALID_RECORD;
                break;
            }
        }

        if (info.record_size == remaining) {
            if (last) {
                ++index;
            } else {
                status = NDEF_STATUS_INVALID_RECORD;
            }
            break;
        }
        if (info.record_size > remaining) {
            status = NDEF_STATUS_INVALID_RECORD;
            break;
        }
        offset += static_cast<uint32_t>(info.record_size);
        ++index;
        if (last) break;
        previous_chunked = chunk;
    }
    *count = index;
    return status;
}

extern "C" uint32_t phFriNfc_NdefRecord_GetLength(NdefRecord *record) {
    if (record == nullptr) return 0;
    const uint64_t size = ndefGeneratedSize(*record);
    return size > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                       : static_cast<uint32_t>(size);
}

extern "C" uint32_t phFriNfc_NdefRecord_Parse(NdefRecord *record, uint8_t *raw) {
    if (record == nullptr || raw == nullptr) return NDEF_STATUS_INVALID_PARAMETER;
    record->flags = raw[0] & static_cast<uint8_t>(~NDEF_TNF_MASK);
    record->tnf = raw[0] & NDEF_TNF_MASK;
    if (record->tnf == NDEF_TNF_RESERVED) return NDEF_STATUS_INVALID_RECORD;

    NdefHeaderInfo info;
    const uint32_t status = ndefHeaderCheck(raw, std::numeric_limits<uint64_t>::max(), &info);
    if (status != NDEF_STATUS_OK) return status;

    uint8_t *type = raw + info.fields_size;
    record->type_length = info.type_length;
    record->type = type;
    record->id_length = info.id_length;
    record->id = (info.header & NDEF_FLAG_IL) != 0 ? type + info.type_length : nullptr;
    record->payload_length = info.payload_length;
    record->payload = type + info.type_length + info.id_length;
    return NDEF_STATUS_OK;
}

extern "C" uint32_t phFriNfc_NdefRecord_Generate(NdefRecord *record, uint8_t *buffer,
                                                 uint32_t length, uint32_t *written) {
    if (record == nullptr || buffer == nullptr || written == nullptr || length == 0) {
        return NDEF_STATUS_INVALID_PARAMETER;
    }
    const uint8_t tnf = record->tnf;
    // Reserved, and anything that does not fit in three bits, has no encoding.
    if (tnf >= NDEF_TNF_RESERVED) return NDEF_STATUS_INVALID_RECORD;

    const bool short_record = (record->flags & NDEF_FLAG_SR) != 0;
    const bool has_id = (record->flags & NDEF_FLAG_IL) != 0;
    const bool empty = tnf == NDEF_TNF_EMPTY;
    const uint8_t type_length = ndefTnfHasType(tnf) ? record->type_length : 0;
    const uint8_t id_length = has_id && !empty ? record->id_length : 0;
    const uint32_t payload_length = empty ? 0 : record->payload_length;

    if ((type_length != 0 && record->type == nullptr) ||
        (id_length != 0 && record->id == nullptr) ||
        (payload_length != 0 && record->payload == nullptr)) {
        return NDEF_STATUS_INVALID_PARAMETER;
    }
    // A short record's 1-byte length cannot describe a longer payload.
    if (short_record && payload_length > 0xFF) return NDEF_STATUS_INVALID_RECORD;

    const uint64_t size = ndefGeneratedSize(*record);
    if (size > length) return NDEF_STATUS_BUFFER_TOO_SMALL;

    uint8_t *out = buffer;
    *out++ = static_cast<uint8_t>((record->flags & static_cast<uint8_t>(~NDEF_TNF_MASK)) | tnf);
    *out++ = type_length;
    if (short_record) {
        *out++ = static_cast<uint8_t>(payload_length);
    } else {
        *out++ = static_cast<uint8_t>(payload_length >> 24);
        *out++ = static_cast<uint8_t>(payload_length >> 16);
        *out++ = static_cast<uint8_t>(payload_length >> 8);
        *out++ = static_cast<uint8_t>(payload_length);
    }
    if (has_id) *out++ = id_length;
    // memmove rather than memcpy: a description that points into the output buffer must not be
    // undefined behaviour, even though its bytes may then be overwritten by the header.
    if (type_length != 0) {
        std::memmove(out, record->type, type_length);
        out += type_length;
    }
    if (id_length != 0) {
        std::memmove(out, record->id, id_length);
        out += id_length;
    }
    if (payload_length != 0) {
        std::memmove(out, record->payload, payload_length);
        out += payload_length;
    }
    assert(static_cast<uint64_t>(out - buffer) == size);
    *written = static_cast<uint32_t>(size);
    return NDEF_STATUS_OK;
}
