// The attestation client: every operation loads the secure attestation application, sends it one
// command and unloads it again, keeping no state between calls. The exported operations return
// ATTEST_OK (or their documented count) on success and ATTEST_FAILED or a platform code on failure.
//
// Commands are 64-byte requests in the shared buffer of the loaded application. A plain command
// is answered in place (word 0 a status, word 1 the application's result); a modified command
// also carries a 64 KiB ION buffer whose address the platform writes into request words 4 and 8,
// and is answered by a 64-byte reply at offset 0x700 (data size, result word, up to 56 bytes).
#pragma once

#include <QSEEComAPI.h>
#include <ion/ion.h>

#include <cstddef>
#include <cstdint>

#include "attest/attest_result.h"

// Command ids of the attestation application.
constexpr uint32_t CLIENT_CMD_VERIFY_KEY = 6;
constexpr uint32_t CLIENT_CMD_WRITE_PCR = 9;
constexpr uint32_t CLIENT_CMD_READ_PCR = 10;
constexpr uint32_t CLIENT_CMD_TPM_EXTEND = 11;
constexpr uint32_t CLIENT_CMD_SAVE_KEY = 13;
constexpr uint32_t CLIENT_CMD_QUOTE = 15;

constexpr uint32_t kTzSharedBufferSize = 2048;
constexpr uint32_t kTzReplyOffset = 0x700;
constexpr uint32_t kTzMessageLength = 64;
constexpr uint32_t kTzIonLength = 0x10000;
constexpr size_t kTzPcrSize = 20;
constexpr size_t kTzQuoteInfoSize = 48;
constexpr size_t kTzSignatureSize = 256;
constexpr size_t kTzQuoteSize = kTzQuoteInfoSize + kTzSignatureSize;  // 304
constexpr size_t kTzReplyDataSize = 56;
constexpr const char *kTzAppName = "mlserverapp";
constexpr const char *kTzAppFolder = "/system/etc/firmware";

// The request as the caller fills it; its layout is the wire layout.
struct tz_ml_req {
    uint32_t cmd_id;
    uint32_t ion_addr;
    uint32_t ion_addr_copy;
    uint32_t ion_len;
    uint32_t param;
    uint32_t data_len;
    uint8_t data[20];
    uint8_t zero[20];
};
static_assert(sizeof(tz_ml_req) == 64, "request is 64 bytes on the wire");

// The reply of a modified command, at offset 0x700 of the shared buffer.
struct tz_ml_rsp {
    uint32_t size;
    uint32_t result;
    uint8_t data[kTzReplyDataSize];
};
static_assert(sizeof(tz_ml_rsp) == 64, "reply is 64 bytes on the wire");

// What a send gives back to its operation.
struct tz_ml_out {
    uint32_t size;     // reply size (modified) or status word (plain)
    uint32_t result;   // the application's result word
    uint8_t data[20];  // the digest of a key save
};

// One ION allocation.
struct QscIonBuffer {
    int ionDeviceFd;
    int sharedFd;
    ion_user_handle_t handle;
    uint8_t *mapped;
    uint32_t size;  // requested size; the mapping is this rounded up to 4096
};

extern "C" {

// The PCR commands return 0 when the application did the command, the send's failure code, or,
// when the send succeeded but the application refused, its non-zero result word; a refused read
// copies nothing into out.
int TPM_Extend(const uint8_t *value, int pcrIndex);
int TPM_readPCR(uint8_t *out, int pcrIndex);
int TPM_writePCR(const uint8_t *value, int pcrIndex);
// On success copies 48 bytes to signatureInfo and 256 to signature and returns the result word.
int TPM_Quote(const uint8_t *externalData, int pcrIndex, uint8_t *signature,
              uint8_t *signatureInfo);
int mirrorlink_verify_keys(void);
// Encrypts `size` (at most 65536) bytes of key material in place and writes its 20-byte digest;
// returns the returned data size, or a failure code with zeros in the digest.
int encrypt_keys(uint8_t *keyMaterial, uint32_t size, uint8_t *digest);

int qsc_start_app(QSEECom_handle **handle, const char *name, uint32_t bufferSize);
int qsc_shutdown_app(QSEECom_handle **handle);
int qsc_issue_send_cmd_req(QSEECom_handle *handle, const tz_ml_req *request, tz_ml_out *out);
// `buffer` is the command's caller-side buffer: the key material (request data_len bytes) of a
// key save, the 304-byte quote, the 20-byte PCR; a reply larger than it copies nothing and fails.
// ATTEST_NOT_FREED: the command went through, but its ION buffer could not be freed.
inline constexpr int ATTEST_NOT_FREED = 1;
int qsc_issue_send_modified_cmd_req(QSEECom_handle *handle, uint8_t *buffer,
                                    const tz_ml_req *request, tz_ml_out *out);
int qsc_ION_memalloc(QscIonBuffer *ionBuffer, uint32_t size);
int qsc_ion_dealloc(QscIonBuffer *ionBuffer);

int bytesToHexString(const uint8_t *bytes, uint32_t length, char *text);
int encrypt_keys_test(const char *path);
}
