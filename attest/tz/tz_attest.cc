// Attestation client operations and the secure-environment routines under them: loading and
// unloading the application, plain and modified sends, and the ION buffer a modified send shares
// with the application. Reply sizes from the secure side are copy lengths and are checked against
// the caller's buffer before anything is copied; the shared ION buffer is wiped before release,
// so key material never outlives its command there.
#include "attest/tz/tz_attest.h"

#include <android/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#define TZ_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char *kTag = "TZ_Attest";
constexpr size_t kIonPage = 4096;
// The allocation request takes a bit mask of acceptable heaps, so the heap id is turned into its
// bit and no other heap can serve the request.
constexpr unsigned kIonHeapMask = ION_HEAP(ION_QSECOM_HEAP_ID);
constexpr uint32_t kMaxKeyMaterial = kTzIonLength;

#define TZ_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, kTag, __VA_ARGS__)
#define TZ_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)
// The secure-environment routines log without a tag.
#define QSC_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, nullptr, __VA_ARGS__)
#define QSC_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, nullptr, __VA_ARGS__)

// Rounds up to whole pages: 1 and 4096 both give 4096, 4097 gives 8192, and 0 stays 0. Allocation
// and release both use it, so the length wiped and unmapped is the length that was mapped.
size_t roundedLength(uint32_t size) { return (size_t(size) + kIonPage - 1) & ~(kIonPage - 1); }

// Words go through memcpy so that neither side needs an aligned pointer; the byte order is the
// processor's own.
void putWord(uint8_t *p, uint32_t v) { memcpy(p, &v, sizeof v); }
uint32_t getWord(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Fields not set here start as zero. When `inline20` is given it must point to at least sizeof
// req.data readable bytes, because the copy always takes that many.
tz_ml_req makeRequest(uint32_t command, uint32_t param, uint32_t length, const uint8_t *inline20) {
    tz_ml_req req{};
    req.cmd_id = command;
    req.param = param;
    req.data_len = length;
    if (inline20 != nullptr) memcpy(req.data, inline20, sizeof req.data);
    return req;
}

// The room the caller gave for a reply's data, by command; 0 for commands that return none.
size_t replyRoom(const tz_ml_req &req, const uint8_t *buffer) {
    // With no buffer the room is 0, so takeReply refuses a non-empty reply to any command that
    // returns data.
    if (buffer == nullptr) return 0;
    switch (req.cmd_id) {
        case CLIENT_CMD_SAVE_KEY:
            // The returned data replaces the key material in the same buffer, so the room is the
            // length that was sent: after 100 bytes in, a reply of 100 fits and 101 is refused.
            return req.data_len;
        case CLIENT_CMD_QUOTE:
            return kTzQuoteSize;
        case CLIENT_CMD_READ_PCR:
            return kTzPcrSize;
        default:
            return 0;
    }
}

// Keeps the other commands out of the size check. They pass no buffer, so a non-zero size word in
// their reply would otherwise be refused as exceeding a room of 0.
bool copiesReply(uint32_t command) {
    return command == CLIENT_CMD_SAVE_KEY || command == CLIENT_CMD_QUOTE ||
           command == CLIENT_CMD_READ_PCR;
}

// Copies a modified command's returned data into the caller's buffer and the digest; false (and
// nothing copied) when the reply claims more than the caller's buffer holds.
bool takeReply(const tz_ml_req &req, const tz_ml_rsp &rsp, const QscIonBuffer &ion, uint8_t *buffer,
               tz_ml_out *out) {
    // An empty reply is a success that copies nothing, so the buffer and out->data keep what the
    // caller put there.
    if (rsp.size == 0 || !copiesReply(req.cmd_id)) return true;
    size_t room = replyRoom(req, buffer);
    // This must come before the copies, since rsp.size is their length. For CLIENT_CMD_SAVE_KEY
    // the room is data_len, which the sender has already held to kTzIonLength, so the read from
    // the mapping stays in bounds too.
    if (rsp.size > room) {
        QSC_LOGE("reply size %u exceeds the %zu-byte buffer of command %u", rsp.size, room,
                 req.cmd_id);
        return false;
    }
    switch (req.cmd_id) {
        case CLIENT_CMD_SAVE_KEY:
            memcpy(buffer, ion.mapped, rsp.size);
            memcpy(out->data, rsp.data, sizeof out->data);
            break;
        case CLIENT_CMD_QUOTE:
            memcpy(buffer, ion.mapped, rsp.size);
            break;
        default:  // CLIENT_CMD_READ_PCR: at most 20 of the reply's 56 data bytes
            memcpy(buffer, rsp.data, rsp.size);
            break;
    }
    return true;
}

// Load, bandwidth up, one send, bandwidth down, unload: the life of every operation.
int runCommand(const tz_ml_req &req, bool modified, uint8_t *buffer, tz_ml_out *out,
               const char *passLine) {
    QSEECom_handle *handle = nullptr;
    // When loading fails there is no application to unload, so this return skips the shutdown
    // below.
    int rc = qsc_start_app(&handle, kTzAppName, kTzSharedBufferSize);
    if (rc != ATTEST_OK) {
        TZ_LOGE("Start app: fail");
        return rc;
    }
    TZ_LOGD("Start app: pass");
    // A refused vote only slows the command down; the send goes ahead.
    (void)QSEECom_set_bandwidth(handle, true);
    // The plain send has no way to return bulk data, so it takes no buffer; the modified one moves
    // data through an ION buffer of its own.
    rc = modified ? qsc_issue_send_modified_cmd_req(handle, buffer, &req, out)
                  : qsc_issue_send_cmd_req(handle, &req, out);
    (void)QSEECom_set_bandwidth(handle, false);
    if (rc != ATTEST_OK) {
        TZ_LOGE("send modified cmd : fail");
    } else {
        TZ_LOGD("%s", passLine);
    }
    // Runs whether or not the send worked, so the application does not stay loaded after a failed
    // command. A failed unload is only logged: the command's own outcome is what the caller gets.
    int down = qsc_shutdown_app(&handle);
    if (down != ATTEST_OK) TZ_LOGE("   Failed to shutdown app: %d", down);
    return rc;
}

// The outcome of a PCR command: the send's failure, else the application's result word, so that
// a command the application refused (an index it does not hold) is never taken for done.
int pcrOutcome(int sendResult, const tz_ml_out &reply) {
    // The result word counts only after a successful send, as a failed one may leave it unfilled.
    // A send result of 0 with word 5 gives 5; a send result of -1 gives -1 whatever the word
    // holds.
    return sendResult != ATTEST_OK ? sendResult : static_cast<int>(reply.result);
}

// The value travels inside the request itself, and neither command using this returns data, hence
// the null buffer.
int sendPcrValue(uint32_t command, const uint8_t *value, int pcrIndex, const char *passLine) {
    if (value == nullptr) return ATTEST_FAILED;
    tz_ml_req req = makeRequest(command, static_cast<uint32_t>(pcrIndex), kTzPcrSize, value);
    tz_ml_out out{};
    return pcrOutcome(runCommand(req, true, nullptr, &out, passLine), out);
}

}  // namespace

TZ_API int qsc_start_app(QSEECom_handle **handle, const char *name, uint32_t bufferSize) {
    int rc = QSEECom_start_app(handle, kTzAppFolder, name, bufferSize);
    if (rc != 0) {
        QSC_LOGE("Loading app -%s failed", name);
        printf("%s: Loading app -%s failed\n", __func__, name);
        return rc;
    }
    QSC_LOGD("Loading app -%s succeded", name);
    return ATTEST_OK;
}

TZ_API int qsc_shutdown_app(QSEECom_handle **handle) {
    QSC_LOGD("qsc_shutdown_app: start");
    if (handle == nullptr || *handle == nullptr) {
        QSC_LOGE("cannot shutdown as the handle is NULL");
        printf("%s:cannot shutdown as the handle is NULL\n", __func__);
        // Nothing is loaded, so there is nothing to undo: the case is reported but counts as
        // success.
        return ATTEST_OK;
    }
    int rc = QSEECom_shutdown_app(handle);
    if (rc != 0) {
        QSC_LOGE("Shutdown app failed with ret = %d", rc);
        printf("%s: Shutdown app failed with ret = %d\n", __func__, rc);
    } else {
        QSC_LOGD("shutdown app: pass");
    }
    return rc;
}

TZ_API int qsc_issue_send_cmd_req(QSEECom_handle *handle, const tz_ml_req *request,
                                  tz_ml_out *out) {
    QSC_LOGD("send modified cmd: start");
    if (handle == nullptr || request == nullptr || out == nullptr) return ATTEST_FAILED;
    uint8_t *shared = handle->ion_sbuffer;
    // Request and reply use the same bytes here. Clearing them leaves the word at offset 12 as 0,
    // and nothing from request->data is sent, so this path suits only commands that need neither.
    memset(shared, 0, kTzMessageLength);
    putWord(shared + 0, request->cmd_id);
    putWord(shared + 4, request->ion_addr);
    putWord(shared + 8, request->ion_addr_copy);
    putWord(shared + 16, request->param);
    putWord(shared + 20, request->data_len);
    QSC_LOGD("req len = %d bytes", int(kTzMessageLength));
    QSC_LOGD("rsp len = %d bytes", int(kTzMessageLength));
    int rc = QSEECom_send_cmd(handle, shared, kTzMessageLength, shared, kTzMessageLength);
    if (rc != 0) {
        QSC_LOGE("send command failed with ret = %d\n", rc);
        printf("%s: Send command failed with ret = %d\n", __func__, rc);
    }
    // The reply has overwritten the start of the request: size where cmd_id was, result where
    // ion_addr was. Both words are read even after a failed send, when they may still be the
    // request's, so callers must look at the return value first.
    out->size = getWord(shared);
    out->result = getWord(shared + 4);
    QSC_LOGD("rsp data = %d", int(out->size));
    return rc;
}

TZ_API int qsc_issue_send_modified_cmd_req(QSEECom_handle *handle, uint8_t *buffer,
                                           const tz_ml_req *request, tz_ml_out *out) {
    QSC_LOGD("send modified cmd: start");
    if (handle == nullptr || request == nullptr || out == nullptr) return ATTEST_FAILED;
    // Only a key save puts data into the ION buffer. In the PCR and quote commands data_len
    // describes the bytes inside the request, and `buffer` is for output alone.
    bool carriesKey =
        request->cmd_id == CLIENT_CMD_SAVE_KEY && buffer != nullptr && request->data_len != 0;
    // Checked before anything is allocated, so this return has nothing to release, and the later
    // copy into the mapping cannot run past its end.
    if (carriesKey && request->data_len > kTzIonLength) {
        QSC_LOGE("key material of %u bytes exceeds the ION buffer", request->data_len);
        return ATTEST_FAILED;
    }
    QscIonBuffer ion{};
    // Each modified command gets a fresh buffer, even one that sends no key material. From here
    // on, every return has to pass through qsc_ion_dealloc.
    if (qsc_ION_memalloc(&ion, kTzIonLength) != ATTEST_OK) {
        QSC_LOGE("Error allocating memory in ion\n");
        return ATTEST_FAILED;
    }
    uint8_t *shared = handle->ion_sbuffer;
    tz_ml_req wire = *request;
    wire.ion_addr = 0;  // written by the platform from the descriptors below
    wire.ion_addr_copy = 0;
    wire.ion_len = kTzIonLength;
    memset(wire.zero, 0, sizeof wire.zero);
    memcpy(shared, &wire, sizeof wire);

    QSEECom_ion_fd_info info{};
    // Offsets 4 and 8 are where ion_addr and ion_addr_copy lie in the message. Both entries carry
    // the same descriptor, so the application reads its input from and writes its output to one
    // buffer. Moving those fields means changing these offsets too.
    info.data[0] = {ion.sharedFd, 4};
    info.data[1] = {ion.sharedFd, 8};
    if (carriesKey) memcpy(ion.mapped, buffer, request->data_len);

    // Unlike the plain send, the reply has its own area behind the request. It is cleared so that
    // words the application does not write read as 0 and not as leftovers of an earlier message.
    uint8_t *reply = shared + kTzReplyOffset;
    memset(reply, 0, kTzMessageLength);
    int rc =
        QSEECom_send_modified_cmd(handle, shared, kTzMessageLength, reply, kTzMessageLength, &info);
    // `out` is left untouched on this path, but the ION buffer, which may hold key material, is
    // still wiped and released.
    if (rc != 0) {
        qsc_ion_dealloc(&ion);
        return rc;
    }
    tz_ml_rsp rsp;
    memcpy(&rsp, reply, sizeof rsp);  // one snapshot: the secure side cannot change it under us
    printf("[SFS]msg_rsp->data = %d\n", int(rsp.size));
    // Has to run before the release below, because the returned data still lies in the ION
    // mapping. A refused reply does not return early, so the buffer is freed in that case as well.
    if (!takeReply(wire, rsp, ion, buffer, out)) rc = ATTEST_FAILED;
    int freed = qsc_ion_dealloc(&ion);
    if (freed != ATTEST_OK) {
        QSC_LOGE("return value of dealloc is %d", freed);
        printf("qsc_issue_send_modified_cmd_req::fail dealloc is %d\n", freed);
        // Reported only when nothing else went wrong, so an earlier failure is not hidden. By now
        // the reply data has already reached the caller's buffer.
        if (rc == ATTEST_OK) rc = ATTEST_NOT_FREED;
    }
    out->size = rsp.size;
    out->result = rsp.result;
    return rc;
}

// On success the caller owns the mapping, both descriptors and the ION handle, and gives them back
// through qsc_ion_dealloc. On failure whatever was obtained is released here and *ionBuffer is not
// written.
TZ_API int qsc_ION_memalloc(QscIonBuffer *ionBuffer, uint32_t size) {
    if (ionBuffer == nullptr) {
        QSC_LOGE("Error:: null handle received");
        printf("%s: Error:: null handle received\n", __func__);
        return ATTEST_FAILED;
    }
    int device = open(ion_device_path(), O_RDONLY | O_CLOEXEC);
    if (device < 0) {
        QSC_LOGE("Error::Cannot open ION device\n");
        printf("%s: Error:: Cannot open ION device\n", __func__);
        return ATTEST_FAILED;
    }
    size_t length = roundedLength(size);
    ion_allocation_data alloc{};
    alloc.len = length;
    alloc.align = kIonPage;
    alloc.heap_id_mask = kIonHeapMask;
    alloc.flags = 0;
    // Stays -1 until ion_map succeeds, which tells the clean-up below whether there is a
    // descriptor to close.
    int shared = -1;
    if (ion_alloc(device, &alloc) != 0) {
        QSC_LOGE("Error::Error while trying to allocate data\n");
        printf("%s: Error while trying to allocate data\n", __func__);
    } else if (alloc.handle == 0) {
        QSC_LOGE("Error::ION alloc data returned a NULL\n");
        printf("%s: Error:: ION alloc data returned a NULL\n", __func__);
    } else if (ion_map(device, alloc.handle, &shared) != 0) {
        QSC_LOGE("Error::Failed doing ION_IOC_MAP call\n");
        printf("%s: Error:: Failed doing ION_IOC_MAP call\n", __func__);
        shared = -1;
    } else {
        // MAP_SHARED is what makes writes through this pointer land in the buffer the application
        // sees; a private mapping would keep them in this process.
        void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, shared, 0);
        if (p != MAP_FAILED) {
            *ionBuffer = {device, shared, alloc.handle, static_cast<uint8_t *>(p), size};
            return ATTEST_OK;
        }
        QSC_LOGE("Error::ION MMAP failed\n");
        printf("%s: Error:: ION MMAP failed\n", __func__);
    }
    // Reached only when a step failed. It undoes the steps in reverse, and the device is closed
    // last because ion_free still needs it.
    if (shared >= 0) close(shared);
    if (alloc.handle != 0) {
        int rc = ion_free(device, alloc.handle);
        if (rc != 0) {
            QSC_LOGE("Error::ION FREE ioctl returned error = %d\n", rc);
            printf("%s: Error::ION FREE ioctl returned error = %d\n", __func__, rc);
        }
    }
    close(device);
    return ATTEST_FAILED;
}

TZ_API int qsc_ion_dealloc(QscIonBuffer *ionBuffer) {
    // A null mapping also marks a buffer already released, so a second call fails here instead of
    // closing descriptor numbers that may since belong to something else.
    if (ionBuffer == nullptr || ionBuffer->mapped == nullptr) return ATTEST_FAILED;
    size_t length = roundedLength(ionBuffer->size);
    // Whatever the command left there (key material, a quote) is not left to the next user.
    explicit_bzero(ionBuffer->mapped, length);
    // A failed unmap is logged but does not stop the release; the return value reports only the
    // outcome of ion_free.
    if (munmap(ionBuffer->mapped, length) != 0) {
        int rc = -errno;
        QSC_LOGE("Error::Unmapping ION Buffer failed with ret = %d\n", rc);
        printf("%s: Error:: Unmapping ION Buffer failed with ret = %d\n", __func__, rc);
    }
    ionBuffer->mapped = nullptr;
    close(ionBuffer->sharedFd);
    // Needs the device descriptor, which is therefore closed only afterwards.
    int rc = ion_free(ionBuffer->ionDeviceFd, ionBuffer->handle);
    if (rc != 0) {
        QSC_LOGE("Error::ION Memory FREE ioctl failed with ret = %d\n", rc);
        printf("%s: Error:: ION Memory FREE ioctl failed with ret = %d\n", __func__, rc);
    }
    close(ionBuffer->ionDeviceFd);
    return rc;
}

TZ_API int TPM_Extend(const uint8_t *value, int pcrIndex) {
    return sendPcrValue(CLIENT_CMD_TPM_EXTEND, value, pcrIndex,
                        "send modified cmd CLIENT_CMD_TPM_EXTEND: pass");
}

TZ_API int TPM_writePCR(const uint8_t *value, int pcrIndex) {
    return sendPcrValue(CLIENT_CMD_WRITE_PCR, value, pcrIndex,
                        "send modified cmd CLIENT_CMD_WRITE_PCR: pass");
}

TZ_API int TPM_readPCR(uint8_t *out, int pcrIndex) {
    if (out == nullptr) return ATTEST_FAILED;
    tz_ml_req req =
        makeRequest(CLIENT_CMD_READ_PCR, static_cast<uint32_t>(pcrIndex), kTzPcrSize, nullptr);
    tz_ml_out reply{};
    // The reply lands in a local buffer first, so `out` changes only when both the send and the
    // application's result word are 0. A reply shorter than kTzPcrSize leaves zeros at the end.
    uint8_t value[kTzPcrSize] = {};
    int rc = pcrOutcome(
        runCommand(req, true, value, &reply, "send modified cmd CLIENT_CMD_READ_PCR: pass"), reply);
    if (rc == 0) memcpy(out, value, sizeof value);
    return rc;
}

TZ_API int TPM_Quote(const uint8_t *externalData, int pcrIndex, uint8_t *signature,
                     uint8_t *signatureInfo) {
    TZ_LOGD("%s start", __func__);
    if (externalData == nullptr || signature == nullptr || signatureInfo == nullptr)
        return ATTEST_FAILED;
    tz_ml_req req =
        makeRequest(CLIENT_CMD_QUOTE, static_cast<uint32_t>(pcrIndex), kTzPcrSize, externalData);
    tz_ml_out reply{};
    uint8_t quote[kTzQuoteSize] = {};
    int rc = runCommand(req, true, quote, &reply, "send modified cmd CLIENT_CMD_QUOTE: pass");
    // Only a failed send stops here. After a successful one both outputs are written whatever the
    // result word says, so the caller must check for 0 before using them.
    if (rc != 0) return rc;
    // The quote arrives as one block: the first kTzQuoteInfoSize bytes are the signature info, and
    // the signature follows directly.
    memcpy(signatureInfo, quote, kTzQuoteInfoSize);
    memcpy(signature, quote + kTzQuoteInfoSize, kTzSignatureSize);
    return static_cast<int>(reply.result);
}

TZ_API int mirrorlink_verify_keys(void) {
    TZ_LOGD("%s start", __func__);
    tz_ml_req req = makeRequest(CLIENT_CMD_VERIFY_KEY, 0, 0, nullptr);
    tz_ml_out reply{};
    int rc =
        runCommand(req, false, nullptr, &reply, "send modified cmd CLIENT_CMD_VERIFY_KEY: pass");
    // 0 means that the command was delivered and the application reported success; MLProv_Verify
    // writes its marker only on that value.
    return rc != 0 ? rc : static_cast<int>(reply.result);
}

// Works in place: the returned data overwrites `keyMaterial`, and the return value is its length,
// at most `size` because takeReply refuses more. A null `keyMaterial` is accepted only with size
// 0.
TZ_API int encrypt_keys(uint8_t *keyMaterial, uint32_t size, uint8_t *digest) {
    if (digest == nullptr || (keyMaterial == nullptr && size != 0)) return ATTEST_FAILED;
    // Cleared before the size check and the send, so a failure in either leaves a digest of zeros
    // and not an old one.
    memset(digest, 0, kTzPcrSize);
    if (size > kMaxKeyMaterial) {
        TZ_LOGE("key material of %u bytes exceeds the %u-byte buffer", size, kMaxKeyMaterial);
        return ATTEST_FAILED;
    }
    tz_ml_req req = makeRequest(CLIENT_CMD_SAVE_KEY, 0, size, nullptr);
    tz_ml_out reply{};
    int rc =
        runCommand(req, true, keyMaterial, &reply, "send modified cmd CLIENT_CMD_SAVE_KEY: pass");
    if (rc != 0) return rc;
    memcpy(digest, reply.data, kTzPcrSize);
    return static_cast<int>(reply.size);
}

// `text` needs room for 2 * length + 1 characters: 3 bytes take 7. The high half comes first, so
// 0x4F becomes "4F", and length 0 gives an empty string.
TZ_API int bytesToHexString(const uint8_t *bytes, uint32_t length, char *text) {
    if (bytes == nullptr || text == nullptr) return ATTEST_FAILED;
    static const char kDigits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    text[2 * size_t(length)] = '\0';
    return ATTEST_OK;
}
