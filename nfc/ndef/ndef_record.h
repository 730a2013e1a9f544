/*
 * NDEF record library: splits a raw NDEF message into its records, measures a described record,
 * parses one raw record into a description and generates a raw record from a description.
 *
 * The library is stateless and allocates nothing. A parsed description points into the caller's
 * bytes; nothing is copied. It is loaded beside the NFC stack by the phone's NFC service, which
 * hands it NDEF data read from tags and peers: every byte it reads is treated as hostile.
 *
 * Results are 32-bit values holding one of the NDEF_STATUS_ codes below.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NDEF_EXPORT __attribute__((visibility("default")))

/* Results. */
#define NDEF_STATUS_OK 0x0000u
#define NDEF_STATUS_INVALID_PARAMETER 0x2201u
#define NDEF_STATUS_BUFFER_TOO_SMALL 0x2203u
#define NDEF_STATUS_INVALID_RECORD 0x221Cu

/* Bits of a record's header byte. */
#define NDEF_FLAG_MB 0x80u  /* message begin */
#define NDEF_FLAG_ME 0x40u  /* message end */
#define NDEF_FLAG_CF 0x20u  /* chunk flag: the payload continues in the next record */
#define NDEF_FLAG_SR 0x10u  /* short record: 1-byte payload length */
#define NDEF_FLAG_IL 0x08u  /* ID length field and ID present */
#define NDEF_TNF_MASK 0x07u /* type name format in the low three bits */

/* Type name formats. */
#define NDEF_TNF_EMPTY 0u
#define NDEF_TNF_WELL_KNOWN 1u
#define NDEF_TNF_MEDIA_TYPE 2u
#define NDEF_TNF_ABSOLUTE_URI 3u
#define NDEF_TNF_EXTERNAL 4u
#define NDEF_TNF_UNKNOWN 5u
#define NDEF_TNF_UNCHANGED 6u
#define NDEF_TNF_RESERVED 7u

/* Description of one record. `flags` is the header byte with the TNF bits cleared. */
typedef struct NdefRecord {
    uint8_t flags;
    uint8_t tnf;
    uint8_t type_length;
    uint8_t *type;
    uint8_t id_length;
    uint8_t *id;
    uint32_t payload_length;
    uint8_t *payload;
} NdefRecord;

/*
 * Splits the message in buffer[0, length) into records.
 *
 * Filling mode (records non-null and *count > 0): the start of record i is stored in records[i]
 * and chunked[i] is 1 when that record has CF set, else 0, for at most *count records; when the
 * arrays are full the call stops with NDEF_STATUS_OK. Counting mode (records null or *count 0):
 * no array is written. On return *count holds the number of records found (or stored); a record
 * that fails a check is not counted. A non-zero *count needs a non-null chunked array.
 *
 * Both modes apply the same checks: with arrays that have room for every record the message holds,
 * a refused record included, they return the same result and the same count (a caller that sizes
 * the arrays from a successful count gets the same answer again). Bytes after the record carrying
 * ME are ignored.
 */
NDEF_EXPORT uint32_t phFriNfc_NdefRecord_GetRecords(uint8_t *buffer, uint32_t length,
                                                    uint8_t *records[], uint8_t chunked[],
                                                    uint32_t *count);

/*
 * Raw size in bytes of the record that phFriNfc_NdefRecord_Generate writes for this description.
 * A size beyond 32 bits is reported as UINT32_MAX; a null record has size 0.
 */
NDEF_EXPORT uint32_t phFriNfc_NdefRecord_GetLength(NdefRecord *record);

/*
 * Fills a description from the raw record at `raw`. There is no length: `raw` must be a record
 * start that phFriNfc_NdefRecord_GetRecords accepted, which vouches that the whole record lies
 * inside the message. The flags and TNF are filled even when the record is refused.
 */
NDEF_EXPORT uint32_t phFriNfc_NdefRecord_Parse(NdefRecord *record, uint8_t *raw);

/*
 * Writes the described record into buffer[0, length) and sets *written to its size. A record with
 * SR set must have a payload of at most 255 bytes. Type, ID and payload pointers may be null only
 * when the matching length is 0 or the bytes are not written for that TNF.
 */
NDEF_EXPORT uint32_t phFriNfc_NdefRecord_Generate(NdefRecord *record, uint8_t *buffer,
                                                  uint32_t length, uint32_t *written);

#ifdef __cplusplus
}
#endif
