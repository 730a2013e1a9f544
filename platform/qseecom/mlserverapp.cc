// The attestation application "mlserverapp" as this machine runs it behind the QSEECom stand-in:
// 20-byte PCRs kept as files in its store folder so that they outlive each load; write, read and
// extend (SHA-1 of the old value and the new one); a quote of one PCR as the 48-byte quote
// information of a TPM 1.2 quote signed with the store's RSA-2048 key (PKCS #1 v1.5, SHA-1);
// verification of the store's key pair; and the key save, which encrypts key material in place
// without changing its length under the store's device key and returns its SHA-1 digest.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/qseecom/qsee_internal.h"

namespace tavi::qsee {
namespace {

// Command ids of the application.
constexpr uint32_t kCmdVerifyKey = 6;
constexpr uint32_t kCmdWritePcr = 9;
constexpr uint32_t kCmdReadPcr = 10;
constexpr uint32_t kCmdExtend = 11;
constexpr uint32_t kCmdSaveKey = 13;
constexpr uint32_t kCmdQuote = 15;

// Word 0 of an answered plain command: the command was processed (its outcome is word 1).
constexpr uint32_t kPlainStatusAnswered = 0x00010000;

constexpr uint32_t kPcrCount = 24;
constexpr size_t kPcrSize = 20;
constexpr size_t kQuoteInfoSize = 48;
constexpr size_t kSignatureSize = 256;
constexpr size_t kDeviceKeySize = 32;

// Request offsets.
constexpr size_t kReqCommand = 0, kReqIonAddress = 4, kReqIonLength = 12, kReqParam = 16,
                 kReqDataLength = 20, kReqInline = 24;
// Reply offsets.
constexpr size_t kRspSize = 0, kRspResult = 4, kRspData = 8;

std::string storeFile(const std::string &name) { return storePath() + "/" + name; }

bool readFile(const std::string &path, std::vector<uint8_t> *out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out->clear();
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
    bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

bool writeFile(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

std::string pcrFile(uint32_t index) { return storeFile("pcr" + std::to_string(index)); }

// A PCR never written reads as 20 zero bytes, as after a reset.
bool readPcr(uint32_t index, uint8_t out[kPcrSize]) {
    std::vector<uint8_t> bytes;
    if (!readFile(pcrFile(index), &bytes)) {
        memset(out, 0, kPcrSize);
        return true;
    }
    if (bytes.size() != kPcrSize) return false;
    memcpy(out, bytes.data(), kPcrSize);
    return true;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PkeyPtr loadKey(const std::string &path, bool isPrivate) {
    PkeyPtr none(nullptr, &EVP_PKEY_free);
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) return none;
    EVP_PKEY *key = isPrivate ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr)
                              : PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
    fclose(f);
    return PkeyPtr(key, &EVP_PKEY_free);
}

uint32_t verifyKeys() {
    PkeyPtr priv = loadKey(storeFile("attest_key.pem"), true);
    PkeyPtr pub = loadKey(storeFile("attest_pub.pem"), false);
    if (!priv || !pub) return kResultNoKey;
    return EVP_PKEY_eq(priv.get(), pub.get()) == 1 ? kResultOk : kResultKeyMismatch;
}

// The quote information of a TPM 1.2 quote of one PCR: version 1.1.0.0, "QUOT", the SHA-1 of the
// PCR composite (selection of 3 bytes with the PCR's bit, value size 20, the value) and the
// external data.
void quoteInfo(uint32_t index, const uint8_t pcr[kPcrSize], const uint8_t *external,
               uint8_t out[kQuoteInfoSize]) {
    uint8_t composite[2 + 3 + 4 + kPcrSize] = {0, 3, 0, 0, 0, 0, 0, 0, kPcrSize};
    composite[2 + index / 8] = uint8_t(1u << (index % 8));
    memcpy(composite + 9, pcr, kPcrSize);
    static const uint8_t head[8] = {1, 1, 0, 0, 'Q', 'U', 'O', 'T'};
    memcpy(out, head, sizeof head);
    SHA1(composite, sizeof composite, out + 8);
    memcpy(out + 28, external, kPcrSize);
}

bool signSha1(EVP_PKEY *key, const uint8_t *data, size_t size, uint8_t out[kSignatureSize]) {
    if (EVP_PKEY_get_size(key) != static_cast<int>(kSignatureSize)) return false;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    size_t length = kSignatureSize;
    bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
              EVP_DigestSign(ctx, out, &length, data, size) == 1 && length == kSignatureSize;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// Length-preserving encryption: AES-256 in counter mode under the device key, the counter block
// starting from the first 16 bytes of the plain text's SHA-1 digest, which is returned with it.
uint32_t saveKey(std::span<uint8_t> material, uint8_t digest[kPcrSize]) {
    std::vector<uint8_t> deviceKey;
    if (!readFile(storeFile("device.key"), &deviceKey) || deviceKey.size() != kDeviceKeySize) {
        return kResultNoKey;
    }
    SHA1(material.data(), material.size(), digest);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int produced = 0;
    bool ok =
        ctx != nullptr &&
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, deviceKey.data(), digest) == 1 &&
        (material.empty() || EVP_EncryptUpdate(ctx, material.data(), &produced, material.data(),
                                               static_cast<int>(material.size())) == 1);
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(deviceKey.data(), deviceKey.size());
    return ok ? kResultOk : kResultCryptoError;
}

struct Answer {
    uint32_t result = kResultOk;
    uint32_t size = 0;
};

Answer runModified(uint32_t command, uint32_t index, uint32_t length, const uint8_t *inline_data,
                   uint8_t *replyData, std::span<uint8_t> ion) {
    Answer a;
    uint8_t pcr[kPcrSize];
    switch (command) {
        case kCmdWritePcr:
        case kCmdExtend:
            if (index >= kPcrCount || length != kPcrSize) return {kResultBadRequest, 0};
            if (command == kCmdExtend) {
                if (!readPcr(index, pcr)) return {kResultStoreError, 0};
                uint8_t chain[2 * kPcrSize];
                memcpy(chain, pcr, kPcrSize);
                memcpy(chain + kPcrSize, inline_data, kPcrSize);
                SHA1(chain, sizeof chain, pcr);
            } else {
                memcpy(pcr, inline_data, kPcrSize);
            }
            if (!writeFile(pcrFile(index), pcr, kPcrSize)) return {kResultStoreError, 0};
            return a;
        case kCmdReadPcr:
            if (index >= kPcrCount) return {kResultBadRequest, 0};
            if (!readPcr(index, replyData)) return {kResultStoreError, 0};
            return {kResultOk, kPcrSize};
        case kCmdQuote: {
            if (index >= kPcrCount || ion.size() < kQuoteInfoSize + kSignatureSize) {
                return {kResultBadRequest, 0};
            }
            PkeyPtr key = loadKey(storeFile("attest_key.pem"), true);
            if (!key) return {kResultNoKey, 0};
            if (!readPcr(index, pcr)) return {kResultStoreError, 0};
            quoteInfo(index, pcr, inline_data, ion.data());
            if (!signSha1(key.get(), ion.data(), kQuoteInfoSize, ion.data() + kQuoteInfoSize)) {
                return {kResultCryptoError, 0};
            }
            return {kResultOk, kQuoteInfoSize + kSignatureSize};
        }
        case kCmdSaveKey: {
            if (length > ion.size()) return {kResultBadRequest, 0};
            uint32_t r = saveKey(ion.first(length), replyData);
            return {r, r == kResultOk ? length : 0};
        }
        default:
            return {kResultBadRequest, 0};
    }
}

}  // namespace

void appPlainCommand(std::span<uint8_t, 64> request) {
    uint32_t command = loadWord(request.data() + kReqCommand);
    uint32_t result = command == kCmdVerifyKey ? verifyKeys() : kResultBadRequest;
    storeWord(request.data(), kPlainStatusAnswered);
    storeWord(request.data() + 4, result);
}

void appModifiedCommand(std::span<const uint8_t, 64> request, std::span<uint8_t, 64> reply,
                        std::span<uint8_t> ion) {
    const uint8_t *req = request.data();
    memset(reply.data(), 0, reply.size());
    Answer a;
    uint32_t ionLength = loadWord(req + kReqIonLength);
    if (ion.empty() || loadWord(req + kReqIonAddress) == 0 || ionLength > ion.size()) {
        a = {kResultBadRequest, 0};
    } else {
        a = runModified(loadWord(req + kReqCommand), loadWord(req + kReqParam),
                        loadWord(req + kReqDataLength), req + kReqInline, reply.data() + kRspData,
                        ion.first(ionLength));
    }
    storeWord(reply.data() + kRspSize, a.size);
    storeWord(reply.data() + kRspResult, a.result);
}

}  // namespace tavi::qsee
